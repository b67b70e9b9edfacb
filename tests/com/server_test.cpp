// The test server: registered with the registrar, found through the
// registry, created in this process and in another one.
#include <gtest/gtest.h>

#include <memory>

#include "com_test_support.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/typelib.h"
#include "test_server.h"

namespace {

using mezt48::ComPtr;
using mezt48::RegKey;
using namespace mezt48::test;

std::string ProgIdOf(REFCLSID clsid) {
  LPOLESTR text = nullptr;
  HRESULT hr = ProgIDFromCLSID(clsid, &text);
  if (FAILED(hr)) return "<none>";
  std::string out = mezt48::Utf16ToUtf8(text);
  CoTaskMemFree(text);
  return out;
}

HRESULT ClsidOf(const char* progId, CLSID* clsid) {
  // The temporary UTF-16 string lives until the end of the full expression, so its pointer stays
  // valid throughout the call.
  return CLSIDFromProgID(mezt48::Utf8ToUtf16(progId).c_str(), clsid);
}

// Tests on this fixture expect the server's classes to be registered when they start; those on
// Unregistered do their own registering.
class Server : public RegisteredServer {};
class Unregistered : public TempRegistry {};

TEST_F(Server, BothProgIdsResolveAndTheClassNamesItsVersionedOne) {
  CLSID clsid{};
  ASSERT_EQ(ClsidOf(kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kCounterClsid);
  // The lower-case spelling shows that ProgIDs are matched without regard to case.
  ASSERT_EQ(ClsidOf("mezt48test.counter.1", &clsid), S_OK);
  EXPECT_EQ(clsid, kCounterClsid);
  // The reverse lookup gives the versioned name because the class script stores that one under the
  // class's ProgID key.
  EXPECT_EQ(ProgIdOf(kCounterClsid), kCounterProgId1);
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, std::string(kCounterProgId) + "\\CurVer"), kCounterProgId1);
  std::string clsidKey = "CLSID\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A10}";
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"), CanonicalServerPath());
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, clsidKey, "AppID"), "{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A40}");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "AppID\\mezt48_test_server.so", "AppID"),
            "{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A40}");
}

// Redirects the unversioned ProgID through CurVer three ways: to another class, to a missing name
// and into a loop.
TEST_F(Server, CurVerIsFollowedWhenItResolves) {
  RegKey key;
  // Counter.2 gets the listener's class ID, so a result of kListenerClsid can only have come
  // through CurVer, not from the ProgID's own CLSID key.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "Mezt48Test.Counter.2\\CLSID"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A11}"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "Mezt48Test.Counter\\CurVer"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "Mezt48Test.Counter.2"), ERROR_SUCCESS);
  CLSID clsid{};
  ASSERT_EQ(ClsidOf(kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kListenerClsid);
  // A CurVer naming nothing falls back to the key's own CLSID; loops end.
  ASSERT_EQ(key.SetString("", "No.Such.ProgId"), ERROR_SUCCESS);
  ASSERT_EQ(ClsidOf(kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kCounterClsid);
  ASSERT_EQ(key.SetString("", kCounterProgId1), ERROR_SUCCESS);
  // Closes a loop: Counter points to Counter.1, which points back. Both carry the counter's class
  // ID, so the expected answer is the same wherever the search stops.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, std::string(kCounterProgId1) + "\\CurVer"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", kCounterProgId), ERROR_SUCCESS);
  ASSERT_EQ(ClsidOf(kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kCounterClsid);
}

TEST_F(Server, ProgIdFailures) {
  // Starts as a real, recognizable ID so that the check further down can show that none of the
  // failed lookups wrote to it.
  CLSID clsid = kListenerClsid;
  EXPECT_EQ(ClsidOf("No.Such.ProgId", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(ClsidOf("", &clsid), CO_E_CLASSSTRING);
  // A backslash separates registry key names, so it cannot be part of a ProgID.
  EXPECT_EQ(ClsidOf("Bad\\Name", &clsid), CO_E_CLASSSTRING);
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "Broken.ProgId\\CLSID"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "not a guid"), ERROR_SUCCESS);
  EXPECT_EQ(ClsidOf("Broken.ProgId", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, kListenerClsid) << "unchanged on failure";
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  // Any non-null address will do: it is never read through, and the null check below then proves
  // that the call cleared it.
  LPOLESTR text = reinterpret_cast<LPOLESTR>(&clsid);
  // The library ID is a well-formed GUID but is not registered as a class.
  EXPECT_EQ(ProgIDFromCLSID(kServerLibid, &text), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ProgIDFromCLSID(kServerLibid, nullptr), E_INVALIDARG);
}

TEST_F(Server, CreatesThroughTheRegistryWithEveryInprocContext) {
  // Each mask allows an in-process server, alone or with other kinds, so each must lead to the
  // same library.
  for (DWORD clsctx : {0x17u, CLSCTX_INPROC_SERVER, CLSCTX_ALL, CLSCTX_SERVER}) {
    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(kCounterClsid, nullptr, clsctx, ITestCounter::iid,
                               reinterpret_cast<void**>(counter.GetAddressOf())),
              S_OK)
        << clsctx;
    // The start value -1 would expose a get_Value that reports success without writing. Reading 4
    // in every pass also shows that each pass got a new counter starting at 0.
    LONG value = -1;
    ASSERT_EQ(counter->Add(4), S_OK);
    ASSERT_EQ(counter->get_Value(&value), S_OK);
    EXPECT_EQ(value, 4);
  }
  // Each pass releases its counter when the ComPtr leaves scope, so a count other than 0 means a
  // leaked reference.
  EXPECT_EQ(ServerFunction<LiveObjectsFn>("Mezt48TestLiveObjects")(), 0);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kCounterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
}

// An object that aggregates the counter.
class Outer final : public mezt48::ComObject<Outer, IUnknown> {
 public:
  // Creates the counter with this object as its outer. It must ask for IID_IUnknown, the only
  // interface the server's factory hands out under aggregation.
  HRESULT FinalConstruct() {
    return CoCreateInstance(kCounterClsid, GetUnknown(), CLSCTX_ALL, IID_IUnknown,
                            reinterpret_cast<void**>(inner_.GetAddressOf()));
  }
  // Offers ITestCounter by passing the request to the inner object; null tells the caller that the
  // interface is not supported.
  void* QueryInterfaceExtra(REFIID riid) {
    void* p = nullptr;
    if (IsEqualIID(riid, ITestCounter::iid) && SUCCEEDED(inner_->QueryInterface(riid, &p))) {
      // The inner object's QueryInterface added a reference to us (the
      // outer); ComObject adds its own, so drop that one.
      Release();
      return p;
    }
    return nullptr;
  }

 private:
  // Holds the counter's own IUnknown, which does not delegate to Outer. Releasing it along with
  // Outer is what destroys the counter.
  ComPtr<IUnknown> inner_;
};

TEST_F(Server, ClassesThatAllowItAreAggregated) {
  ComPtr<IUnknown> outer;
  ASSERT_EQ(mezt48::CreateComObjectAs<Outer>(IID_IUnknown, reinterpret_cast<void**>(outer.GetAddressOf())), S_OK);
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(mezt48::QueryInterfaceTo(outer.Get(), &counter), S_OK);
  ComPtr<IUnknown> identity;
  // COM requires one IUnknown pointer per object, whichever interface is asked. An aggregate must
  // look like a single object, so the counter has to return the outer's.
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())), S_OK);
  EXPECT_EQ(identity.Get(), outer.Get()) << "the counter answers with the outer object's identity";
  counter = nullptr;
  identity = nullptr;
  // Drops the last outside reference. A reference cycle between the outer and inner objects would
  // keep the counter alive and the count below above 0.
  outer = nullptr;
  EXPECT_EQ(ServerFunction<LiveObjectsFn>("Mezt48TestLiveObjects")(), 0);

  ComPtr<IUnknown> someOuter;
  ASSERT_EQ(mezt48::CreateComObjectAs<Outer>(IID_IUnknown, reinterpret_cast<void**>(someOuter.GetAddressOf())), S_OK);
  // Points at itself just to be non-null, so the later null check has something to detect.
  void* out = &out;
  // Refused for the interface asked: the counter can be aggregated, but only through IID_IUnknown.
  EXPECT_EQ(CoCreateInstance(kCounterClsid, someOuter.Get(), CLSCTX_ALL, ITestCounter::iid, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // Here the interface is the permitted one, and the refusal comes from the listener, which
  // accepts no outer object.
  EXPECT_EQ(CoCreateInstance(kListenerClsid, someOuter.Get(), CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

// One way for creation to fail: what is written under InprocServer32, the contexts asked for and
// the result expected.
struct Broken {
  const char* name;
  const char* inprocServer;  // null: no key; "@RUNTIME": the runtime library itself
  // REG_EXPAND_SZ makes the path subject to environment variable expansion; REG_SZ is taken
  // literally.
  DWORD type;
  DWORD clsctx;
  HRESULT expected;
  // Lets GoogleTest print the case name instead of the raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& o, const Broken& b) { return o << b.name; }
};
class ServerFailure : public RegisteredServer, public ::testing::WithParamInterface<Broken> {};
TEST_P(ServerFailure, IsReportedAndLeavesTheOutputNull) {
  const Broken& b = GetParam();
  // Neither the server nor its scripts know this class ID, so each result depends only on the key
  // written below.
  constexpr CLSID kOther = mezt48::MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5AFF");
  if (b.inprocServer) {
    std::string path = b.inprocServer;
    // Finds the library that contains CoCreateInstance. It can be loaded, but the expected
    // CO_E_ERRORINDLL depends on it not offering a class object entry point.
    if (path == "@RUNTIME") path = mezt48::ModuleFileName(reinterpret_cast<const void*>(&CoCreateInstance));
    // The real server loads, but its DllGetClassObject rejects kOther with
    // CLASS_E_CLASSNOTAVAILABLE.
    if (path == "@SERVER") path = CanonicalServerPath();
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5AFF}\\InprocServer32"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("", path, b.type), ERROR_SUCCESS);
  }
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(kOther, nullptr, b.clsctx, IID_IUnknown, &out), b.expected);
  EXPECT_EQ(out, nullptr);
  // That one code comes from the server's own entry point, so error text from the runtime is not
  // demanded for it.
  if (b.expected != CLASS_E_CLASSNOTAVAILABLE) {
    EXPECT_FALSE(mezt48::ComRuntimeErrorText().empty());
  }
}
// The last argument turns each case name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFailure,
    ::testing::Values(Broken{"NotRegistered", nullptr, REG_SZ, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
                      Broken{"MissingLibrary", "/no/such/libserver.so", REG_SZ, CLSCTX_ALL, CO_E_DLLNOTFOUND},
                      Broken{"NoEntryPoint", "@RUNTIME", REG_SZ, CLSCTX_ALL, CO_E_ERRORINDLL},
                      Broken{"ServerDoesNotServeIt", "@SERVER", REG_SZ, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
                      Broken{"OnlyLocalServersAsked", "@SERVER", REG_SZ, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
                      Broken{"UnknownVariable", "%MEZT48_NO_SUCH_VARIABLE%/lib.so", REG_EXPAND_SZ, CLSCTX_ALL,
                             CO_E_DLLNOTFOUND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Server, ExpandablePathsUseTheEnvironment) {
  std::filesystem::path server = CanonicalServerPath();
  setenv("MEZT48_TEST_SERVER_DIR", server.parent_path().c_str(), 1);
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A10}\\InprocServer32",
                     KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  // Splits the real path at its last slash: "/x/lib/server.so" would become
  // "%MEZT48_TEST_SERVER_DIR%/server.so", with the variable set to "/x/lib".
  ASSERT_EQ(key.SetString("", "%MEZT48_TEST_SERVER_DIR%/" + server.filename().string(), REG_EXPAND_SZ),
            ERROR_SUCCESS);
  ComPtr<ITestCounter> counter;
  // EXPECT rather than ASSERT, so a failure still reaches the unsetenv below and the variable does
  // not leak into later tests.
  EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, ITestCounter::iid,
                             reinterpret_cast<void**>(counter.GetAddressOf())),
            S_OK);
  unsetenv("MEZT48_TEST_SERVER_DIR");
}

// A factory registered in the process for the counter's CLSID.
class LocalFactory final : public mezt48::ComObject<LocalFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    *object = nullptr;
    ++created;
    // The server's factory never returns this code itself, so E_ABORT tells the tests which
    // factory was reached.
    return E_ABORT;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // Counts the calls made to CreateInstance, although each of them fails.
  int created = 0;
};

TEST_F(Server, ProcessRegistrationsComeFirstUntilRevoked) {
  LocalFactory* raw = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&raw), S_OK);
  ComPtr<IClassFactory> factory;
  // Attach takes over the creation reference without adding one. That is why the count is expected
  // to be exactly 1 after both revocations.
  factory.Attach(raw);
  DWORD first = 0, second = 0;
  ASSERT_EQ(CoRegisterClassObject(kCounterClsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &first),
            S_OK);
  // Registering the same factory for the same class again is allowed and yields a second,
  // independent cookie.
  ASSERT_EQ(CoRegisterClassObject(kCounterClsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &second),
            S_OK);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), E_ABORT);
  EXPECT_EQ(raw->created, 1);
  EXPECT_EQ(CoRevokeClassObject(second), S_OK);
  // One registration is left after the first revocation, so the class must still be answered by
  // LocalFactory.
  EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), E_ABORT);
  EXPECT_EQ(CoRevokeClassObject(first), S_OK);
  // A cookie is good for one revocation; using it again is an invalid argument.
  EXPECT_EQ(CoRevokeClassObject(first), E_INVALIDARG);
  EXPECT_EQ(raw->RefCount(), 1u) << "revocation released the table's references";
  ComPtr<IUnknown> fromRegistry;
  // With no process registration left, success can only mean that the lookup went on to the
  // registry and the real server.
  EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(fromRegistry.GetAddressOf())),
            S_OK);
  // Starts non-zero so that the check for 0 shows that a failed registration clears the cookie.
  DWORD cookie = 5;
  EXPECT_EQ(CoRegisterClassObject(kCounterClsid, nullptr, CLSCTX_INPROC_SERVER, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(CoRegisterClassObject(kCounterClsid, factory.Get(), CLSCTX_LOCAL_SERVER, 0, &cookie), E_INVALIDARG);
}

// A class that lookups did not find is found as soon as it is registered,
// and is gone again once revoked.
TEST_F(Server, RegistrationAfterAFailedLookupIsFound) {
  constexpr CLSID kLate = mezt48::MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5AEE");
  void* out = nullptr;
  // This miss comes first on purpose: if the runtime remembered it, the registration below would
  // go unnoticed.
  EXPECT_EQ(CoCreateInstance(kLate, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  LocalFactory* raw = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&raw), S_OK);
  ComPtr<IClassFactory> factory;
  factory.Attach(raw);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLate, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_EQ(CoCreateInstance(kLate, nullptr, CLSCTX_ALL, IID_IUnknown, &out), E_ABORT);
  EXPECT_EQ(raw->created, 1);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The reverse case: a successful lookup must not be remembered past its revocation.
  EXPECT_EQ(CoCreateInstance(kLate, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST(ServerWithoutApartment, CreationNeedsAnApartment) {
  DWORD cookie = 0;
  void* out = &out;
  // A new thread has not entered an apartment, whatever the main thread has done. Joining it makes
  // out safe to read afterwards.
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
    // The address of cookie only serves as a non-null pointer. It is not a COM object, so the call
    // has to fail before using it.
    EXPECT_EQ(CoRegisterClassObject(kCounterClsid, reinterpret_cast<IUnknown*>(&cookie), CLSCTX_INPROC_SERVER, 0,
                                    &cookie),
              CO_E_NOTINITIALIZED);
  }).join();
  EXPECT_EQ(out, nullptr);
}

TEST_F(Server, UnregistrationRemovesWhatRegistrationWrote) {
  RegKey other;
  // An unrelated class next to the server's own. It must survive, which shows that only the
  // server's entries under CLSID are removed.
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}"), ERROR_SUCCESS);
  other.Close();
  ASSERT_EQ(ServerFunction<HRESULT (*)()>("DllUnregisterServer")(), S_OK) << mezt48::ComRuntimeErrorText();
  CLSID clsid{};
  EXPECT_EQ(ClsidOf(kCounterProgId, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(ProgIdOf(kCounterClsid), "<none>");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A10}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A30}"));
  // The scripts never mention this key. It comes from registering the type library, so its absence
  // shows that this part was undone too.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A01}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "AppID\\mezt48_test_server.so"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID")) << "never removed";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}"));
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST_F(Server, CreatedByProgIdInAnotherProcess) {
  // A separate process shares no memory with this one, so it can find the class only through the
  // stored registration.
  Child child({"create", kCounterProgId});
  ASSERT_EQ(child.Wait(), 0) << child.Output();
  EXPECT_EQ(child.Output(), "value=12 module=" + CanonicalServerPath() + "\n");
}

TEST_F(Unregistered, PerUserRegistrationServesAnotherProcessOfThatUser) {
  // Registering creates the category manager through COM, which fails on a thread without an
  // apartment.
  mezt48::ComApartment apartment;
  ASSERT_NE(TestServer(), nullptr);
  auto install = ServerFunction<HRESULT (*)(BOOL, LPCOLESTR)>("DllInstall");
  // Upper case here and lower case below cover DllInstall's case folding in both directions.
  ASSERT_EQ(install(1, u"USER"), S_OK) << mezt48::ComRuntimeErrorText();
  // The machine-wide store must not even be created by a per-user registration.
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\TypeLib\\{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A30}\\1.2"));
  Child child({"create", kCounterProgId1});
  ASSERT_EQ(child.Wait(), 0) << child.Output();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // ignores the module path after it.
  EXPECT_EQ(child.Output().rfind("value=12 ", 0), 0u) << child.Output();
  ASSERT_EQ(install(0, u"user"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCounterProgId));
}

TEST_F(Unregistered, ConcurrentRegistrationsFromTwoProcessesKeepBothSets) {
  constexpr int kRuns = 30;
  // Both children are started before either is waited for, so that their registry writes can
  // overlap.
  Child a({"register", "A", std::to_string(kRuns)});
  Child b({"register", "B", std::to_string(kRuns)});
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);
  // The keys were written by other processes, so this one refreshes its view before checking them.
  Reload();
  for (const char* tag : {"A", "B"}) {
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, std::string("Software\\Mezt48Stress\\") + tag), ERROR_SUCCESS) << tag;
    std::vector<std::string> values;
    ASSERT_EQ(key.ValueNames(&values), ERROR_SUCCESS);
    // Each child should leave 30 values. If one process overwrote the store with an older copy,
    // some of the other's would be lost.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kRuns)) << tag;
    // Checks the keys by name as well, from Mezt48Stress.A.0 to Mezt48Stress.A.29 and likewise for
    // B.
    for (int i = 0; i < kRuns; ++i)
      EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::string("Mezt48Stress.") + tag + "." + std::to_string(i)))
          << tag << i;
  }
}

}  // namespace
