// The trace with the COM runtime: listeners found through the component
// category and called through IDispatch, and the stylesheet folder below
// the IVI root folder of the registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/method_trace.h"
#include "core/trace_state.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/dispatch.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/registry.h"
#include "mezt48/trace_listener.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

using test::FixedTraceEnvironment;
using test::ParsesAsXml;
using test::ReadFile;
using test::TempDir;
using test::TraceEvent;

// The first two classes are the listeners that must be found. The other four each miss one
// condition of the lookup and must be left out.
constexpr CLSID kListenerA = MakeGuid("6A1E0000-0000-4000-8000-00000000000A");
constexpr CLSID kListenerB = MakeGuid("6A1E0000-0000-4000-8000-00000000000B");
constexpr CLSID kNoDispatch = MakeGuid("6A1E0000-0000-4000-8000-000000000001");
constexpr CLSID kNotCreatable = MakeGuid("6A1E0000-0000-4000-8000-000000000002");
constexpr CLSID kNeedsMore = MakeGuid("6A1E0000-0000-4000-8000-000000000003");
constexpr CLSID kOtherCategory = MakeGuid("6A1E0000-0000-4000-8000-000000000004");
constexpr CATID kSomeCategory = MakeGuid("6A1E0000-0000-4000-8000-0000000000CA");

// Makes objects of one class; `make` gives them out.
class Factory : public ComObject<Factory, IClassFactory> {
 public:
  // `make` may be empty as long as nobody creates an object through the factory; calling an empty
  // std::function throws.
  explicit Factory(std::function<HRESULT(REFIID, void**)> make) : make_(std::move(make)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return make_(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::function<HRESULT(REFIID, void**)> make_;
};

// A listener built with the runtime's IDispatch helper.
HRESULT MakeListener(std::vector<TraceEvent>* events, REFIID riid, void** object) {
  std::vector<DispatchEntry> entries;
  // The handler keeps a pointer to the test's vector, so the vector must outlive the last record
  // sent to the listener.
  entries.push_back({"OnTraceEvent", [events](const DISPPARAMS& p, VARIANT*) -> HRESULT {
                       // Checked first because the loop below reads rgvarg[3] down to rgvarg[0].
                       if (p.cArgs != 4) return DISP_E_BADPARAMCOUNT;
                       TraceEvent e;
                       // IDispatch passes arguments in reverse: rgvarg[3] is the process id,
                       // rgvarg[0] the record. The types are noted as sent, before the reads below
                       // ask for types of their own.
                       for (UINT i = 0; i < 4; ++i) e.types[i] = p.rgvarg[3 - i].vt;
                       Variant pid, id, one, record;
                       HRESULT hr = GetDispatchArgument(p, 0, VT_UI4, &pid, nullptr);
                       // Each read runs only if the one before succeeded. The first failure
                       // becomes the handler's result, and no event is recorded.
                       if (SUCCEEDED(hr)) hr = GetDispatchArgument(p, 1, VT_BSTR, &id, nullptr);
                       if (SUCCEEDED(hr)) hr = GetDispatchArgument(p, 2, VT_I4, &one, nullptr);
                       if (SUCCEEDED(hr)) hr = GetDispatchArgument(p, 3, VT_BSTR, &record, nullptr);
                       if (FAILED(hr)) return hr;
                       e.processId = pid.ulVal;
                       e.identifier = BstrToUtf8(id.bstrVal);
                       e.one = one.lVal;
                       e.record = BstrToUtf8(record.bstrVal);
                       events->push_back(std::move(e));
                       return S_OK;
                     }});
  ComPtr<IDispatch> dispatch;
  HRESULT hr = CreateDispatchObject(std::move(entries), dispatch.GetAddressOf());
  if (FAILED(hr)) return hr;
  // The caller gets its own reference; the local one is dropped on return, whether the query
  // succeeds or not.
  return dispatch->QueryInterface(riid, object);
}

class TraceListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the category manager is created, so that what a test registers goes to its own
    // temporary folder.
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                               reinterpret_cast<void**>(categories_.GetAddressOf())),
              S_OK);
    state_ = std::make_unique<CTraceState>(env_);
    // A path that is set, though no such file exists, keeps the default stylesheet out;
    // StylesheetFolderTest empties it to get the default.
    state_->settings.stylesheetPath = dir_.File("absent.xslt");
    state_->settings.fileName = dir_.File("trace");
  }
  void TearDown() override {
    // The state goes before its listeners' classes are revoked, and before the apartment ends,
    // which is destroyed only after TearDown.
    state_.reset();
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    unsetenv("MEZT48_REGISTRY_DIR");
  }

  // Enters the class in the category but does not make it creatable; that takes Serve, and a
  // listener needs both. A failed ASSERT in either helper leaves the helper only, and the test
  // goes on.
  void Implements(REFCLSID clsid, CATID category) {
    ASSERT_EQ(categories_->RegisterClassImplCategories(clsid, 1, &category), S_OK);
  }
  void Serve(REFCLSID clsid, std::function<HRESULT(REFIID, void**)> make) {
    ComPtr<Factory> factory;
    ASSERT_EQ(CreateComObject(factory.GetAddressOf(), std::move(make)), S_OK);
    DWORD cookie = 0;
    // With REGCLS_MULTIPLEUSE one factory serves repeated creations until TearDown revokes it by
    // its cookie.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }

  void Call(std::string_view method, const std::function<void()>& body = {}) {
    HRESULT result = S_OK;
    // The trace object spans the scope, so a Call made by `body` is nested in this one. `result`
    // is declared first because the trace holds its address and must be destroyed before it.
    CMethodTrace trace(state_.get(), "IIviDriverUtility", method, &result);
    if (body) body();
  }

  // Members are destroyed in reverse order: the category manager is released while the apartment
  // still exists, and the folder is removed last.
  TempDir dir_;
  ComApartment apartment_;
  FixedTraceEnvironment env_;
  ComPtr<ICatRegister> categories_;
  std::unique_ptr<CTraceState> state_;
  std::vector<DWORD> cookies_;
};

TEST_F(TraceListenerTest, ListenersOfTheCategoryGetEachTopLevelRecord) {
  std::vector<TraceEvent> a, b;
  Implements(kListenerA, CATID_Mezt48TraceListener);
  Implements(kListenerB, CATID_Mezt48TraceListener);
  Serve(kListenerA, [&](REFIID riid, void** object) { return MakeListener(&a, riid, object); });
  Serve(kListenerB, [&](REFIID riid, void** object) { return MakeListener(&b, riid, object); });
  // Left out: an object without IDispatch, a class that cannot be created,
  // one that requires another category, one of another category.
  Implements(kNoDispatch, CATID_Mezt48TraceListener);
  Serve(kNoDispatch, [](REFIID riid, void** object) {
    // A Factory serves as the object without IDispatch, since IClassFactory is the interface it
    // implements. Its `make` stays empty because nothing is created through it.
    ComPtr<Factory> plain;
    HRESULT hr = CreateComObject(plain.GetAddressOf(), nullptr);
    return SUCCEEDED(hr) ? plain->QueryInterface(riid, object) : hr;
  });
  // In the category but never served, so creating it fails.
  Implements(kNotCreatable, CATID_Mezt48TraceListener);
  Implements(kNeedsMore, CATID_Mezt48TraceListener);
  ASSERT_EQ(categories_->RegisterClassReqCategories(kNeedsMore, 1, const_cast<CATID*>(&kSomeCategory)), S_OK);
  std::vector<TraceEvent> wrong;
  // A working listener is served here, so the required category alone can keep it out; were it
  // called, `wrong` would hold the event.
  Serve(kNeedsMore, [&](REFIID riid, void** object) { return MakeListener(&wrong, riid, object); });
  Implements(kOtherCategory, kSomeCategory);
  Serve(kOtherCategory, [&](REFIID riid, void** object) { return MakeListener(&wrong, riid, object); });

  state_->settings.trace = true;
  ASSERT_EQ(state_->StartTrace("MelcaroZt48"), S_OK);
  // Six classes are entered, five of them in the listener category, and two remain.
  EXPECT_EQ(state_->ListenerCount(), 2u);
  // Three calls but two top-level ones: Reset runs inside ResetWithDefaults and gets no event of
  // its own.
  Call("ResetWithDefaults", [&] { Call("Reset"); });
  Call("Disable");
  state_->RequestStop();

  std::string file = ReadFile(state_->FilePath());
  for (const std::vector<TraceEvent>* events : {&a, &b}) {
    ASSERT_EQ(events->size(), 2u);
    for (const TraceEvent& e : *events) test::ExpectEventOf(e, file);
    // The inner call is part of its caller's record. The closing quote in the search text keeps it
    // from matching "ResetWithDefaults".
    EXPECT_NE((*events)[0].record.find("Name=\"Reset\""), std::string::npos);
    EXPECT_NE((*events)[1].record.find("Name=\"Disable\""), std::string::npos);
  }
  EXPECT_TRUE(wrong.empty());
}

TEST_F(TraceListenerTest, ListenersAreLookedUpEvenWithTheTraceOff) {
  std::vector<TraceEvent> a;
  Implements(kListenerA, CATID_Mezt48TraceListener);
  Serve(kListenerA, [&](REFIID riid, void** object) { return MakeListener(&a, riid, object); });
  // settings.trace is left at its default here; the listener is still counted, but no file is
  // opened and no record is sent.
  ASSERT_EQ(state_->StartTrace("MelcaroZt48"), S_OK);
  EXPECT_EQ(state_->ListenerCount(), 1u);
  EXPECT_FALSE(state_->FileOpen());
  Call("Reset");
  EXPECT_TRUE(a.empty());
}

// Does without the fixture, whose ComApartment member would give the process an apartment.
TEST(TraceListenerLookupTest, FailingCategoryManagerFailsTheStart) {
  TempDir dir;
  // A thread outside any apartment (and no multithreaded apartment in the
  // process) cannot create the category manager.
  for (bool traceOn : {false, true}) {
    HRESULT hr = S_OK;
    CTraceState state;
    state.settings.trace = traceOn;
    state.settings.fileName = dir.File("trace");
    // The join comes before `hr` is read, so the thread's write to it is complete.
    std::thread([&] { hr = state.StartTrace("MelcaroZt48"); }).join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED) << traceOn;
    EXPECT_EQ(state.Status(), TraceSettings::kStopped);
    // A failed start leaves no file behind, even with the trace on.
    EXPECT_FALSE(std::filesystem::exists(dir.File("trace.xml")));
  }
}

// The default stylesheet lives in <IVI root>/Components/<company>, else in
// <IVI root>/Components/Nordale Quantafy.
struct FolderCase {
  const char* label;
  const char* companyFolder;  // created below <root>/Components ("" for none)
  const char* expected;       // below <root>/Components
};

// The fixture is already a Test, so the parameter comes through WithParamInterface; TestWithParam
// would bring in Test a second time.
class StylesheetFolderTest : public TraceListenerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(StylesheetFolderTest, ComesFromTheIviRootFolder) {
  const FolderCase& c = GetParam();
  std::string root = dir_.File("ivi");
  RegKey ivi;
  ASSERT_EQ(ivi.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"), ERROR_SUCCESS);
  ASSERT_EQ(ivi.SetString("IviStandardRootDir", root), ERROR_SUCCESS);
  std::string components = root + "/Components";
  // Without a folder name nothing is created, so even the root folder is absent and the fallback
  // path must come back all the same.
  if (*c.companyFolder) {
    std::filesystem::create_directories(components + "/" + c.companyFolder);
    test::WriteFile(components + "/" + c.companyFolder + "/trace.xslt", "<xsl/>");
  }
  EXPECT_EQ(GetIviStandardRootDir(), root);
  EXPECT_EQ(GetStylesheetFolder("Melcaro"), components + "/" + c.expected);

  // An empty path makes StartTrace fill in the default, trace.xslt in the stylesheet folder.
  state_->settings.stylesheetPath = "";
  state_->settings.trace = true;
  ASSERT_EQ(state_->StartTrace("MelcaroZt48"), S_OK);
  std::string stylesheet = components + "/" + c.expected + "/trace.xslt";
  EXPECT_EQ(state_->settings.stylesheetPath, stylesheet);
  bool exists = std::filesystem::exists(stylesheet);
  std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\" + stylesheet + "\"?>\r\n";
  // Checks both directions: the line is written when the stylesheet exists and left out when it
  // does not. In NeitherExists the path is set, yet the line must be missing.
  EXPECT_EQ(ReadFile(state_->FilePath()).find(line) != std::string::npos, exists);
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetFolderTest,
                         ::testing::Values(FolderCase{"Company", "Melcaro", "Melcaro"},
                                           FolderCase{"Fallback", "Nordale Quantafy", "Nordale Quantafy"},
                                           FolderCase{"NeitherExists", "", "Nordale Quantafy"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TraceListenerTest, IviRootIsTakenAsStored) {
  RegKey ivi;
  ASSERT_EQ(ivi.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"), ERROR_SUCCESS);
  // REG_EXPAND_SZ marks text with variables to expand; the reader must return "%HOME%/ivi"
  // unchanged.
  ASSERT_EQ(ivi.SetString("IviStandardRootDir", "%HOME%/ivi", REG_EXPAND_SZ), ERROR_SUCCESS);
  EXPECT_EQ(GetIviStandardRootDir(), "%HOME%/ivi");
  // Replaces the string with a number under the same name; a value that is no string reads as
  // empty.
  ASSERT_EQ(ivi.SetDword("IviStandardRootDir", 5), ERROR_SUCCESS);
  EXPECT_EQ(GetIviStandardRootDir(), "");
}

}  // namespace
}  // namespace mezt48
