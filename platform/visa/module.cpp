// Class objects and entry points of the VISA COM library.
#include <mutex>
#include <vector>

#include "errors.h"
#include "mezt48/platform/com.h"
#include "resource_manager.h"

namespace mezt48::visa {
namespace {

using Creator = HRESULT (*)(REFIID, void**);

struct ClassRow {
  const CLSID* clsid;
  Creator create;
};

// Both resource-manager classes create the same resource manager.
const ClassRow kClasses[] = {
    {&CLSID_VisaGlobalResourceManager, &CreateResourceManager},
    {&CLSID_VisaResourceManager, &CreateResourceManager},
    {&CLSID_FormattedIO488, &CreateFormattedIo},
};

Creator FindClass(REFCLSID clsid) {
  for (const ClassRow& row : kClasses)
    if (IsEqualCLSID(*row.clsid, clsid)) return row.create;
  return nullptr;
}

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(Creator create) : create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Guarded([&] { return create_(riid, object); });
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  Creator create_;
};

// Cookies of the class objects registered in the process class table.
std::mutex g_registrationMutex;
std::vector<DWORD> g_cookies;

HRESULT RegisterClasses() {
  std::lock_guard lock(g_registrationMutex);
  if (!g_cookies.empty()) return S_FALSE;
  // Registering needs an apartment: enter the multithreaded one for the
  // time of the registration when the thread is in none. The registrations
  // stay in the table when the thread leaves it again.
  ComApartment apartment(COINIT_MULTITHREADED);
  for (const ClassRow& row : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = CreateComObjectAs<ClassFactory>(IClassFactory::iid, reinterpret_cast<void**>(factory.GetAddressOf()),
                                                 row.create);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = CoRegisterClassObject(*row.clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      for (DWORD c : g_cookies) CoRevokeClassObject(c);
      g_cookies.clear();
      return hr;
    }
    g_cookies.push_back(cookie);
  }
  return S_OK;
}

HRESULT RevokeClasses() {
  std::lock_guard lock(g_registrationMutex);
  if (g_cookies.empty()) return S_FALSE;
  for (DWORD c : g_cookies) CoRevokeClassObject(c);
  g_cookies.clear();
  return S_OK;
}

// The classes are available through CoCreateInstance as soon as the
// library is loaded, as an installed VISA COM would be.
[[maybe_unused]] const bool g_registeredAtLoad = SUCCEEDED(RegisterClasses());

}  // namespace
}  // namespace mezt48::visa

using mezt48::visa::FindClass;

HRESULT VisaCom_RegisterClassObjects() { return mezt48::visa::Guarded(mezt48::visa::RegisterClasses); }
HRESULT VisaCom_RevokeClassObjects() { return mezt48::visa::Guarded(mezt48::visa::RevokeClasses); }

HRESULT VisaCom_GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto create = FindClass(clsid);
  if (!create) return CLASS_E_CLASSNOTAVAILABLE;
  return mezt48::visa::Guarded(
      [&] { return mezt48::CreateComObjectAs<mezt48::visa::ClassFactory>(riid, object, create); });
}

HRESULT VisaCom_CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto create = FindClass(clsid);
  if (!create) return REGDB_E_CLASSNOTREG;
  return mezt48::visa::Guarded([&] { return create(riid, object); });
}
