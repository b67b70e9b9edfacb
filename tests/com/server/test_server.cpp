// A small in-process COM server for the runtime's tests.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "mezt48/platform/com.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/dispatch.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/typelib.h"
#include "test_server.h"

namespace {

using mezt48::ComPtr;
using namespace mezt48::test;

// Raised in Counter's constructor and lowered in its destructor, so tests can compare it with 0 to
// prove that no counter outlived its last reference.
std::atomic<LONG> gLive{0};
// Run reads this to choose the registry side. DllInstall sets it just for its own call, so
// DllRegisterServer and DllUnregisterServer work machine-wide.
bool gPerUser = false;

class Counter final : public mezt48::ComObject<Counter, ITestCounter> {
 public:
  Counter() { ++gLive; }
  ~Counter() override { --gLive; }
  HRESULT Add(LONG amount) override {
    value_ += amount;
    return S_OK;
  }
  HRESULT get_Value(LONG* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }

 private:
  LONG value_ = 0;
};

// One instance per listener, held jointly by that listener's handlers, so two listeners keep
// separate counts and records.
struct ListenerState {
  LONG calls = 0;
  std::string last;
};

// Builds the listener as a table of named handlers instead of a class. The lambdas capture the
// shared pointer by value, which keeps the state alive after this function returns.
HRESULT CreateListener(IDispatch** out) {
  auto state = std::make_shared<ListenerState>();
  std::vector<mezt48::DispatchEntry> entries;
  entries.push_back({"OnTraceEvent", [state](const DISPPARAMS& p, VARIANT*) -> HRESULT {
                       mezt48::Variant pid, id, one, text;
                       UINT bad = 0;
                       HRESULT hr = S_OK;
                       if (p.cArgs != 4) return DISP_E_BADPARAMCOUNT;
                       // Each step runs only if the one before succeeded. The pid never reaches
                       // the record, but a value that cannot be read as VT_UI4 still fails the
                       // call.
                       if (SUCCEEDED(hr)) hr = mezt48::GetDispatchArgument(p, 0, VT_UI4, &pid, &bad);
                       if (SUCCEEDED(hr)) hr = mezt48::GetDispatchArgument(p, 1, VT_BSTR, &id, &bad);
                       if (SUCCEEDED(hr)) hr = mezt48::GetDispatchArgument(p, 2, VT_I4, &one, &bad);
                       if (SUCCEEDED(hr)) hr = mezt48::GetDispatchArgument(p, 3, VT_BSTR, &text, &bad);
                       if (FAILED(hr)) return hr;
                       // Reached only after all four arguments convert, so a rejected call changes
                       // neither the count nor the last record.
                       ++state->calls;
                       // With id "abc", one 7 and text "hi" the record becomes "abc|7|hi".
                       state->last = mezt48::BstrToUtf8(id.bstrVal) + "|" + std::to_string(one.lVal) + "|" +
                                     mezt48::BstrToUtf8(text.bstrVal);
                       return S_OK;
                     }});
  entries.push_back({"Calls",
                     [state](const DISPPARAMS&, VARIANT* result) -> HRESULT {
                       // A caller may pass no result. The call then succeeds without delivering a
                       // value.
                       if (result) {
                         result->vt = VT_I4;
                         result->lVal = state->calls;
                       }
                       return S_OK;
                     },
                     DISPATCH_PROPERTYGET});
  entries.push_back({"LastRecord",
                     [state](const DISPPARAMS&, VARIANT* result) -> HRESULT {
                       if (result) {
                         result->vt = VT_BSTR;
                         // Allocates a new string for each read; it belongs to the caller, who
                         // frees it by clearing the VARIANT.
                         result->bstrVal = mezt48::BstrFromUtf8(state->last);
                       }
                       return S_OK;
                     },
                     DISPATCH_PROPERTYGET});
  // Throws rather than returning a failure code, so calling it shows how the dispatch object
  // treats a C++ exception from a handler.
  entries.push_back({"Fail", [](const DISPPARAMS&, VARIANT*) -> HRESULT { throw std::runtime_error("listener failure"); }});
  return mezt48::CreateDispatchObject(std::move(entries), out);
}

// Serves both classes: the flag passed by DllGetClassObject is true for the counter and false for
// the listener.
class Factory final : public mezt48::ComObject<Factory, IClassFactory> {
 public:
  explicit Factory(bool counter) : counter_(counter) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!counter_) {
      if (outer) return CLASS_E_NOAGGREGATION;
      ComPtr<IDispatch> listener;
      HRESULT hr = CreateListener(listener.GetAddressOf());
      // QueryInterface takes the caller's reference before the ComPtr drops the creation one. If
      // riid is refused, that drop destroys the listener.
      return FAILED(hr) ? hr : listener->QueryInterface(riid, object);
    }
    // COM lets an outer object ask only for IID_IUnknown at creation, because it must receive the
    // inner object's own IUnknown and not one that delegates back to it.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Counter* counter = nullptr;
    HRESULT hr = mezt48::CreateComObject(&counter);
    if (FAILED(hr)) return hr;
    if (outer) {
      // From here the counter's ITestCounter answers with the outer object's identity, so the
      // outer gets the separate inner IUnknown to control the counter's lifetime.
      counter->SetOuterUnknown(outer);
      *object = counter->InnerUnknown();  // takes over the creation reference
      return S_OK;
    }
    // On success the count goes from 1 to 2 and back to 1, leaving the caller's reference. On
    // failure the Release destroys the counter.
    hr = counter->QueryInterface(riid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  bool counter_;
};

// Kept apart from the class script so that Run can write it first and remove it last. Run supplies
// the values for the names between percent signs.
constexpr const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'Mezt48TestServer'
    'mezt48_test_server.so'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// One script for both classes, written like a generated one.
constexpr const char* kClassScript = R"(
HKCR
{
  Mezt48Test.Counter.1 = s 'Mezt48Test Counter'
  {
    CLSID = s '%COUNTER%'
  }
  Mezt48Test.Counter = s 'Mezt48Test Counter'
  {
    CLSID = s '%COUNTER%'
    CurVer = s 'Mezt48Test.Counter.1'
  }
  Mezt48Test.Listener = s 'Mezt48Test Listener'
  {
    CLSID = s '%LISTENER%'
  }
  NoRemove CLSID
  {
    ForceRemove %COUNTER% = s 'Mezt48Test Counter'
    {
      val AppID = s '%APPID%'
      ProgID = s 'Mezt48Test.Counter.1'
      VersionIndependentProgID = s 'Mezt48Test.Counter'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '%LIBID%'
    }
    ForceRemove %LISTENER% = s 'Mezt48Test Listener'
    {
      ProgID = s 'Mezt48Test.Listener'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
}
)";

using mezt48::TypeLibData;
using mezt48::TypeLibImpl;
using mezt48::TypeLibMember;
using mezt48::TypeLibParam;
using mezt48::TypeLibType;

constexpr TypeLibParam kAddParams[] = {{"amount", VT_I4}};
constexpr TypeLibParam kValueParams[] = {{"Val", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// Listed in the order of ITestCounter's virtual methods; keep the two in step when adding one.
constexpr TypeLibMember kCounterMembers[] = {
    {.name = "Add", .params = kAddParams, .help = "Adds to the counter."},
    {.name = "Value", .invkind = INVOKE_PROPERTYGET, .params = kValueParams, .help = "The count."},
};
// Refers by name to the ITestCounter entry in kTypes, so renaming one means renaming the other.
constexpr TypeLibImpl kCounterImpls[] = {{"ITestCounter", IMPLTYPEFLAG_FDEFAULT}};
constexpr TypeLibType kTypes[] = {
    {.kind = TKIND_INTERFACE,
     .name = "ITestCounter",
     .guid = ITestCounter::iid,
     .help = "Counter interface.",
     .flags = TYPEFLAG_FOLEAUTOMATION,
     .members = kCounterMembers},
    {.kind = TKIND_COCLASS, .name = "TestCounter", .guid = kCounterClsid, .interfaces = kCounterImpls},
};

std::string Text(REFGUID g) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminating null.
  char text[39];
  mezt48::GuidToString(g, text);
  return text;
}

// The version 1.2 given here must match the 1, 2 that Run passes when it unregisters the library.
HRESULT BuildLibrary(ITypeLib** lib) {
  TypeLibData data{.name = "Mezt48TestServerLib", .libid = kServerLibid, .major = 1, .minor = 2,
                   .help = "Mezt48 test server 1.2 Type Library", .types = kTypes};
  return mezt48::BuildTypeLib(data, lib);
}

// Registers or unregisters everything the server owns. Each step is skipped once hr holds a
// failure, so the first error is the one returned and earlier steps are not rolled back.
HRESULT Run(bool registering) {
  mezt48::Registrar r;
  r.SetPerUser(gPerUser);
  // The address of a function in this library identifies the server's own file, not the program
  // that loaded it.
  HRESULT hr = r.AddModuleReplacement(reinterpret_cast<const void*>(&Run));
  r.AddReplacement("APPID", Text(kServerAppid));
  r.AddReplacement("COUNTER", Text(kCounterClsid));
  r.AddReplacement("LISTENER", Text(kListenerClsid));
  r.AddReplacement("LIBID", Text(kServerLibid));
  std::u16string module = mezt48::Utf8ToUtf16(mezt48::ModuleFileName(reinterpret_cast<const void*>(&Run)));
  if (registering) {
    if (SUCCEEDED(hr)) hr = r.Register(kAppIdScript);
    if (SUCCEEDED(hr)) hr = r.Register(kClassScript);
    ComPtr<ICatRegister> cats;
    // Needs an initialized apartment on the calling thread, since the category manager is itself
    // created through COM.
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                            reinterpret_cast<void**>(cats.GetAddressOf()));
    CATID category = kListenerCategory;
    if (SUCCEEDED(hr)) hr = cats->RegisterClassImplCategories(kListenerClsid, 1, &category);
    ComPtr<ITypeLib> lib;
    if (SUCCEEDED(hr)) hr = BuildLibrary(lib.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = gPerUser ? RegisterTypeLibForUser(lib.Get(), module.c_str(), nullptr)
                    : RegisterTypeLib(lib.Get(), module.c_str(), nullptr);
    return hr;
  }
  // Undoes registration in reverse: classes, then type library, then AppID. A failure leaves the
  // later items registered.
  if (SUCCEEDED(hr)) hr = r.Unregister(kClassScript);
  if (SUCCEEDED(hr))
    hr = gPerUser ? UnRegisterTypeLibForUser(kServerLibid, 1, 2, 0, SYS_WIN64)
                  : UnRegisterTypeLib(kServerLibid, 1, 2, 0, SYS_WIN64);
  if (SUCCEEDED(hr)) hr = r.Unregister(kAppIdScript);
  return hr;
}

}  // namespace

MEZT48_PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  bool counter = IsEqualCLSID(clsid, kCounterClsid);
  // Only the two class IDs are served; the output is already null when another one is refused.
  if (!counter && !IsEqualCLSID(clsid, kListenerClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return mezt48::CreateComObjectAs<Factory>(riid, object, counter);
}

MEZT48_PLATFORM_API HRESULT DllCanUnloadNow() { return gLive.load() == 0 ? S_OK : S_FALSE; }

MEZT48_PLATFORM_API HRESULT DllRegisterServer() { return Run(true); }

MEZT48_PLATFORM_API HRESULT DllUnregisterServer() { return Run(false); }

// "user" (any case) registers per user; anything else machine-wide.
MEZT48_PLATFORM_API HRESULT DllInstall(BOOL install, LPCOLESTR command) {
  std::string c = command ? mezt48::Utf16ToUtf8(command) : std::string();
  // Folds ASCII letters only: 'U' is 85, plus 32 gives 117, 'u', so "USER" matches "user".
  for (char& ch : c) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  gPerUser = c == "user";
  HRESULT hr = Run(install != 0);
  // Reset on success and failure alike, so a later DllRegisterServer does not inherit the per-user
  // choice.
  gPerUser = false;
  return hr;
}

MEZT48_PLATFORM_API HRESULT DllGetTypeLib(ITypeLib** lib) { return BuildLibrary(lib); }

MEZT48_PLATFORM_API LONG Mezt48TestLiveObjects() { return gLive.load(); }
