// Class objects and entry points of the VISA COM library.
#include "errors.h"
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

}  // namespace
}  // namespace mezt48::visa

using mezt48::visa::FindClass;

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
