/*
 * Turns the member tables and the enumeration table into two COM type libraries, one for the
 * interfaces whose names start with IIvi and one for everything else plus the two classes. A
 * request goes through a cache that each library has for itself, which runs the builder under a
 * lock and afterwards hands out further references to the same object. Building the driver's
 * library first requests the IVI one, because it imports it. Type information is looked up by GUID
 * in the driver's library.
 */
#include "resources/type_library.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/member_typelib.h"
#include "tables/enums.h"

namespace mezt48 {
namespace {

// The IVI inherent interfaces are those of the IVI library; every other
// interface of the member tables is the driver's.
bool IsIviInterface(const InterfaceTable& table) { return std::string_view(table.info->name).starts_with("IIvi"); }

HRESULT BuildIviLibrary(ITypeLib** lib) {
  CMemberTypeLibTypes types;
  for (const InterfaceTable& table : MemberInterfaces())
    if (IsIviInterface(table)) types.AddInterface(table);
  TypeLibData data{"IviDriverLib", LIBID_IviDriverLib};
  data.help = "IVI Driver Type Library";
  data.types = types.Types();
  return BuildTypeLib(data, lib);
}

// Types go in as enumerations, then interfaces, then the two classes. The local vectors filled
// here stay in scope until BuildTypeLib returns.
HRESULT BuildDriverLibrary(ITypeLib* ivi, ITypeLib** lib) {
  std::vector<TypeLibType> types;

  // The enumerations, from the table the driver's code shares.
  std::vector<std::vector<TypeLibConst>> constants;
  constants.reserve(ComEnumerations().size());
  for (const ComEnumInfo& e : ComEnumerations()) {
    auto& values = constants.emplace_back();
    for (const ComEnumValue& v : e.values) values.push_back(TypeLibConst{v.name, v.value});
    TypeLibType t{TKIND_ENUM, e.name};
    t.help = e.help;
    t.constants = values;
    types.push_back(t);
  }

  // The interfaces, with their members, from the member tables.
  CMemberTypeLibTypes interfaces;
  for (const InterfaceTable& table : MemberInterfaces())
    if (!IsIviInterface(table)) interfaces.AddInterface(table);
  types.insert(types.end(), interfaces.Types().begin(), interfaces.Types().end());

  std::vector<TypeLibImpl> driverImpl = {{"IMelcaroZt48", IMPLTYPEFLAG_FDEFAULT},
                                         {"IIviDriver"},
                                         {"IIviDriverOperation"},
                                         {"IIviDriverIdentity"},
                                         {"IIviComponentIdentity"},
                                         {"IIviDriverUtility"}};
  // Every interface that is not an IIvi one is added to the driver class, except IMelcaroZt48,
  // already listed above as the default, and IMelcaroZt48Step, which belongs to the step class. A
  // new interface table therefore joins the driver class without a change here.
  for (const TypeLibType& t : interfaces.Types())
    if (!IsEqualIID(t.guid, IID_IMelcaroZt48) && !IsEqualIID(t.guid, IID_IMelcaroZt48Step)) driverImpl.push_back({t.name});
  TypeLibType driverClass{TKIND_COCLASS, "MelcaroZt48", CLSID_MelcaroZt48, "MelcaroZt48 Class"};
  driverClass.interfaces = driverImpl;
  types.push_back(driverClass);

  static constexpr TypeLibImpl kStepImpl[] = {{"IMelcaroZt48Step", IMPLTYPEFLAG_FDEFAULT}};
  TypeLibType stepClass{TKIND_COCLASS, "MelcaroZt48Step", CLSID_MelcaroZt48Step, "MelcaroZt48Step Class"};
  stepClass.interfaces = kStepImpl;
  stepClass.noCreate = true;  // Steps exist only inside a driver
  types.push_back(stepClass);

  // The IIvi interfaces the driver class names were filtered out of this library's own types, so
  // they have to come from the import.
  ITypeLib* const imports[] = {ivi};
  TypeLibData data{"MelcaroZt48Lib", LIBID_MelcaroZt48Lib, MelcaroZt48LibMajorVersion, MelcaroZt48LibMinorVersion};
  data.help = "IVI MelcaroZt48 1.2.2 Type Library";
  data.helpFile = "MelcaroZt48.chm";
  data.types = types;
  data.imports = imports;
  return BuildTypeLib(data, lib);
}

// A library built once; a failed build is tried again on the next request.
class CachedLibrary {
 public:
  template <class Build>
  HRESULT Get(ITypeLib** lib, Build build) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    // Held during the build too, so simultaneous first requests build once and the others wait.
    // The mutex is not recursive: a builder must not request its own library.
    std::lock_guard hold(lock_);
    if (!lib_) {
      // Building allocates; memory exhaustion fails the request, not the caller.
      HRESULT hr = GuardedHresult([&] { return build(lib_.GetAddressOf()); });
      // Dropping whatever a failed build left behind keeps lib_ null, which is what makes the next
      // request build again.
      if (FAILED(hr)) {
        lib_ = nullptr;
        return hr;
      }
    }
    return lib_.CopyTo(lib);
  }

 private:
  std::mutex lock_;
  ComPtr<ITypeLib> lib_;
};

}  // namespace

HRESULT GetIviDriverTypeLib(ITypeLib** lib) {
  static CachedLibrary* cache = new CachedLibrary();  // kept for the life of the process
  return cache->Get(lib, BuildIviLibrary);
}

HRESULT GetMelcaroZt48TypeLib(ITypeLib** lib) {
  static CachedLibrary* cache = new CachedLibrary();
  // Runs with this cache's lock held and takes the IVI cache's lock inside it. The IVI builder
  // never requests the driver's library, so the two locks are always taken in this order.
  return cache->Get(lib, [](ITypeLib** out) {
    ComPtr<ITypeLib> ivi;
    HRESULT hr = GetIviDriverTypeLib(ivi.GetAddressOf());
    if (FAILED(hr)) return hr;
    return BuildDriverLibrary(ivi.Get(), out);
  });
}

HRESULT GetMelcaroZt48TypeInfo(REFGUID guid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ComPtr<ITypeLib> lib;
  HRESULT hr = GetMelcaroZt48TypeLib(lib.GetAddressOf());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(guid, info);
}

}  // namespace mezt48

MEZT48_DRIVER_API HRESULT DllGetTypeLib(ITypeLib** lib) { return mezt48::GetMelcaroZt48TypeLib(lib); }
