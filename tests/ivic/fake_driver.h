// A stand-in for the driver class in tests of the C interface: a COM object
// with the four IVI inherent interfaces that keeps its values in memory,
// records the calls it gets and fails any member on request with an error
// object, as the driver does. FakeDriverClass registers its class object
// under the driver's CLSID in the process's class table for the life of the
// object, so that the C interface creates fakes instead of drivers.
//
//   FakeDriverClass fake;                        // new sessions get fakes
//   fake.Fail("get_Cache", 0x8004701D, "MelcaroZt48: ...");
//   mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, &value);
//   fake.Last()->Calls();                        // {"Initialize", "get_Cache"}
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MelcaroZt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48::test {

// What a member answers: its HRESULT and, when not empty, the description
// of the error object it leaves on the thread.
struct FakeAnswer {
  HRESULT hr = S_OK;
  std::string description;
};

// Gives the answer: its HRESULT, with its error object on the thread.
inline HRESULT Answer(const FakeAnswer& answer) {
  if (!answer.description.empty()) {
    ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.GetAddressOf());
    std::u16string text = Utf8ToUtf16(answer.description);
    create->SetDescription(text.data());
    ComPtr<IErrorInfo> info;
    create.As(&info);
    SetErrorInfo(0, info.Get());
  }
  return answer.hr;
}

// State shared by the fakes of one FakeDriverClass.
struct FakeShared {
  std::mutex mutex;
  std::map<std::string, FakeAnswer> answers;  // by member name
  std::map<std::string, std::string> texts;   // string properties by name
  int created = 0;
  int alive = 0;
  int releasedOpen = 0;  // fakes released while initialised (never closed)
  class FakeDriver* last = nullptr;
};

class FakeDriver final : public ComObject<FakeDriver, IIviDriver, IIviDriverOperation, IIviDriverIdentity,
                                          IIviDriverUtility> {
 public:
  explicit FakeDriver(std::shared_ptr<FakeShared> shared) : shared_(std::move(shared)) {
    std::lock_guard hold(shared_->mutex);
    ++shared_->created;
    ++shared_->alive;
    shared_->last = this;
  }
  ~FakeDriver() override {
    std::lock_guard hold(shared_->mutex);
    --shared_->alive;
    if (initialized_) ++shared_->releasedOpen;
    if (shared_->last == this) shared_->last = nullptr;
  }

  std::vector<std::string> Calls() {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  VARIANT_BOOL Flag(const std::string& name) {
    std::lock_guard hold(mutex_);
    return flags_[name];
  }
  void SetFlag(const std::string& name, VARIANT_BOOL value) {
    std::lock_guard hold(mutex_);
    flags_[name] = value;
  }
  bool Initialized() const { return initialized_; }
  // The arguments of the last Initialize: null BSTRs as "<null>".
  std::string ResourceName() const { return resource_; }
  std::string OptionString() const { return options_; }
  VARIANT_BOOL IdQuery() const { return idQuery_; }
  VARIANT_BOOL ResetArg() const { return reset_; }

  // IIviDriver
  HRESULT get_DriverOperation(IIviDriverOperation** val) override { return Hand(val, "get_DriverOperation"); }
  HRESULT get_Identity(IIviDriverIdentity** val) override { return Hand(val, "get_Identity"); }
  HRESULT get_Utility(IIviDriverUtility** val) override { return Hand(val, "get_Utility"); }
  HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) override {
    resource_ = ResourceName ? BstrToUtf8(ResourceName) : "<null>";
    options_ = OptionString ? BstrToUtf8(OptionString) : "<null>";
    idQuery_ = IdQuery;
    reset_ = Reset;
    HRESULT hr = Enter("Initialize");
    if (SUCCEEDED(hr)) initialized_ = true;
    return hr;
  }
  HRESULT get_Initialized(VARIANT_BOOL* val) override {
    *val = initialized_ ? VARIANT_TRUE : VARIANT_FALSE;
    return Enter("get_Initialized");
  }
  HRESULT Close() override {
    HRESULT hr = Enter("Close");
    if (SUCCEEDED(hr)) initialized_ = false;
    return hr;
  }

  // IIviDriverOperation
  HRESULT get_LogicalName(BSTR* val) override { return Text("get_LogicalName", "LogicalName", val); }
  HRESULT get_IoResourceDescriptor(BSTR* val) override {
    return Text("get_IoResourceDescriptor", "IoResourceDescriptor", val);
  }
#define MEZT48_FAKE_FLAG(Name)                                                                \
  HRESULT get_##Name(VARIANT_BOOL* val) override { return GetFlag("get_" #Name, #Name, val); } \
  HRESULT put_##Name(VARIANT_BOOL val) override { return PutFlag("put_" #Name, #Name, val); }
  MEZT48_FAKE_FLAG(Cache)
  MEZT48_FAKE_FLAG(InterchangeCheck)
  MEZT48_FAKE_FLAG(QueryInstrumentStatus)
  MEZT48_FAKE_FLAG(RangeCheck)
  MEZT48_FAKE_FLAG(RecordCoercions)
  MEZT48_FAKE_FLAG(Simulate)
#undef MEZT48_FAKE_FLAG
  HRESULT get_DriverSetup(BSTR* val) override { return Text("get_DriverSetup", "DriverSetup", val); }
  HRESULT InvalidateAllAttributes() override { return Enter("InvalidateAllAttributes"); }
  HRESULT ClearInterchangeWarnings() override { return Enter("ClearInterchangeWarnings"); }
  HRESULT GetNextInterchangeWarning(BSTR* val) override {
    return Text("GetNextInterchangeWarning", "InterchangeWarning", val);
  }
  HRESULT ResetInterchangeCheck() override { return Enter("ResetInterchangeCheck"); }
  HRESULT GetNextCoercionRecord(BSTR* val) override { return Text("GetNextCoercionRecord", "CoercionRecord", val); }

  // IIviComponentIdentity and IIviDriverIdentity
  HRESULT get_Description(BSTR* val) override { return Text("get_Description", "Description", val); }
  HRESULT get_Revision(BSTR* val) override { return Text("get_Revision", "Revision", val); }
  HRESULT get_Vendor(BSTR* val) override { return Text("get_Vendor", "Vendor", val); }
  HRESULT get_InstrumentManufacturer(BSTR* val) override {
    return Text("get_InstrumentManufacturer", "InstrumentManufacturer", val);
  }
  HRESULT get_InstrumentModel(BSTR* val) override { return Text("get_InstrumentModel", "InstrumentModel", val); }
  HRESULT get_InstrumentFirmwareRevision(BSTR* val) override {
    return Text("get_InstrumentFirmwareRevision", "InstrumentFirmwareRevision", val);
  }
  HRESULT get_Identifier(BSTR* val) override { return Text("get_Identifier", "Identifier", val); }
  HRESULT get_SupportedInstrumentModels(BSTR* val) override {
    return Text("get_SupportedInstrumentModels", "SupportedInstrumentModels", val);
  }
  HRESULT get_SpecificationMajorVersion(LONG* val) override {
    HRESULT hr = Enter("get_SpecificationMajorVersion");
    if (SUCCEEDED(hr)) *val = 1;
    return hr;
  }
  HRESULT get_SpecificationMinorVersion(LONG* val) override {
    HRESULT hr = Enter("get_SpecificationMinorVersion");
    if (SUCCEEDED(hr)) *val = -4;
    return hr;
  }
  HRESULT get_GroupCapabilities(BSTR* val) override {
    return Text("get_GroupCapabilities", "GroupCapabilities", val);
  }

  // IIviDriverUtility
  HRESULT Reset() override { return Enter("Reset"); }
  HRESULT ResetWithDefaults() override { return Enter("ResetWithDefaults"); }
  HRESULT Disable() override { return Enter("Disable"); }
  HRESULT SelfTest(LONG* TestResult, BSTR* TestMessage) override {
    HRESULT hr = Enter("SelfTest");
    if (SUCCEEDED(hr)) {
      *TestResult = 0;
      *TestMessage = BstrFromUtf8("Self test passed.");
    }
    return hr;
  }
  HRESULT ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) override {
    errorCodeIn_ = *ErrorCode;
    HRESULT hr = Enter("ErrorQuery");
    if (SUCCEEDED(hr)) {
      *ErrorCode = -113;
      *ErrorMessage = BstrFromUtf8(TextOf("ErrorQuery"));
    }
    return hr;
  }
  HRESULT LockObject() override { return Enter("LockObject"); }
  HRESULT UnlockObject() override { return Enter("UnlockObject"); }

  LONG ErrorCodeIn() const { return errorCodeIn_; }

 private:
  // Records the call, clears the thread's error object as the driver's
  // members do, and answers as configured.
  HRESULT Enter(const std::string& member) {
    {
      std::lock_guard hold(mutex_);
      calls_.push_back(member);
    }
    SetErrorInfo(0, nullptr);
    FakeAnswer answer;
    {
      std::lock_guard hold(shared_->mutex);
      auto it = shared_->answers.find(member);
      if (it == shared_->answers.end()) return S_OK;
      answer = it->second;
    }
    return Answer(answer);
  }
  std::string TextOf(const std::string& name) {
    std::lock_guard hold(shared_->mutex);
    auto it = shared_->texts.find(name);
    return it == shared_->texts.end() ? name + " text" : it->second;
  }
  HRESULT Text(const std::string& member, const std::string& name, BSTR* val) {
    HRESULT hr = Enter(member);
    if (SUCCEEDED(hr)) *val = BstrFromUtf8(TextOf(name));
    return hr;
  }
  HRESULT GetFlag(const std::string& member, const std::string& name, VARIANT_BOOL* val) {
    HRESULT hr = Enter(member);
    if (SUCCEEDED(hr)) *val = Flag(name);
    return hr;
  }
  HRESULT PutFlag(const std::string& member, const std::string& name, VARIANT_BOOL val) {
    HRESULT hr = Enter(member);
    if (SUCCEEDED(hr)) SetFlag(name, val);
    return hr;
  }
  template <class I>
  HRESULT Hand(I** val, const std::string& member) {
    HRESULT hr = Enter(member);
    if (SUCCEEDED(hr)) hr = QueryInterface(I::iid, reinterpret_cast<void**>(val));
    return hr;
  }

  std::shared_ptr<FakeShared> shared_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, VARIANT_BOOL> flags_;
  bool initialized_ = false;
  std::string resource_, options_;
  VARIANT_BOOL idQuery_ = 0, reset_ = 0;
  LONG errorCodeIn_ = 0;
};

class FakeDriverFactory final : public ComObject<FakeDriverFactory, IClassFactory> {
 public:
  explicit FakeDriverFactory(std::shared_ptr<FakeShared> shared) : shared_(std::move(shared)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    {
      std::lock_guard hold(shared_->mutex);
      auto it = shared_->answers.find("CreateInstance");
      if (it != shared_->answers.end()) return Answer(it->second);
    }
    FakeDriver* fake = nullptr;
    HRESULT hr = CreateComObject(&fake, shared_);
    if (FAILED(hr)) return hr;
    hr = fake->QueryInterface(riid, object);
    fake->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<FakeShared> shared_;
};

// Registers the fakes' class object for the life of the object; the
// calling thread must be in an apartment (it is put into the
// multithreaded apartment for the life of the object).
class FakeDriverClass {
 public:
  FakeDriverClass() {
    FakeDriverFactory* factory = nullptr;
    registered_ = CreateComObject(&factory, shared_);
    if (FAILED(registered_)) return;
    registered_ = CoRegisterClassObject(CLSID_MelcaroZt48, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_);
    factory->Release();
  }
  ~FakeDriverClass() {
    if (cookie_) CoRevokeClassObject(cookie_);
    SetGlobalInterfaceTableFaults(0);
  }
  FakeDriverClass(const FakeDriverClass&) = delete;
  FakeDriverClass& operator=(const FakeDriverClass&) = delete;

  // Makes a member answer `hr`, with an error object when `description`
  // is not empty ("CreateInstance": the class object refuses to create).
  void Fail(const std::string& member, HRESULT hr, std::string description = {}) {
    std::lock_guard hold(shared_->mutex);
    shared_->answers[member] = {hr, std::move(description)};
  }
  void SetText(const std::string& name, std::string text) {
    std::lock_guard hold(shared_->mutex);
    shared_->texts[name] = std::move(text);
  }
  // S_OK when the class object is registered.
  HRESULT Registered() const { return registered_; }
  FakeDriver* Last() {
    std::lock_guard hold(shared_->mutex);
    return shared_->last;
  }
  int Created() {
    std::lock_guard hold(shared_->mutex);
    return shared_->created;
  }
  int Alive() {
    std::lock_guard hold(shared_->mutex);
    return shared_->alive;
  }
  int ReleasedOpen() {
    std::lock_guard hold(shared_->mutex);
    return shared_->releasedOpen;
  }

 private:
  ComApartment apartment_;
  std::shared_ptr<FakeShared> shared_ = std::make_shared<FakeShared>();
  HRESULT registered_ = E_FAIL;
  DWORD cookie_ = 0;
};

}  // namespace mezt48::test
