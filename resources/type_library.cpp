#include "resources/type_library.h"

#include <mutex>
#include <vector>

#include "tables/enums.h"

namespace mezt48 {
namespace {

// Parameters of the inherent members, by shape.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr TypeLibParam kGetBstr[] = {{"val", VT_BSTR, kRetval}};
constexpr TypeLibParam kGetBool[] = {{"val", VT_BOOL, kRetval}};
constexpr TypeLibParam kPutBool[] = {{"val", VT_BOOL, PARAMFLAG_FIN}};
constexpr TypeLibParam kGetLong[] = {{"val", VT_I4, kRetval}};
constexpr TypeLibParam kGetOperation[] = {{"val", VT_USERDEFINED, kRetval, "IIviDriverOperation"}};
constexpr TypeLibParam kGetIdentity[] = {{"val", VT_USERDEFINED, kRetval, "IIviDriverIdentity"}};
constexpr TypeLibParam kGetUtility[] = {{"val", VT_USERDEFINED, kRetval, "IIviDriverUtility"}};
constexpr TypeLibParam kInitialize[] = {{"ResourceName", VT_BSTR},
                                        {"IdQuery", VT_BOOL},
                                        {"Reset", VT_BOOL},
                                        {"OptionString", VT_BSTR}};
constexpr TypeLibParam kSelfTest[] = {{"TestResult", VT_I4, kInOut}, {"TestMessage", VT_BSTR, kInOut}};
constexpr TypeLibParam kErrorQuery[] = {{"ErrorCode", VT_I4, kInOut}, {"ErrorMessage", VT_BSTR, kInOut}};

struct Shape {
  INVOKEKIND invkind;
  std::span<const TypeLibParam> params;
};
constexpr Shape GET_BSTR{INVOKE_PROPERTYGET, kGetBstr};
constexpr Shape GET_BOOL{INVOKE_PROPERTYGET, kGetBool};
constexpr Shape GET_LONG{INVOKE_PROPERTYGET, kGetLong};
constexpr Shape GET_OPERATION{INVOKE_PROPERTYGET, kGetOperation};
constexpr Shape GET_IDENTITY{INVOKE_PROPERTYGET, kGetIdentity};
constexpr Shape GET_UTILITY{INVOKE_PROPERTYGET, kGetUtility};
constexpr Shape PUT_BOOL{INVOKE_PROPERTYPUT, kPutBool};
constexpr Shape BSTR_OUT{INVOKE_FUNC, kGetBstr};
constexpr Shape METHOD{INVOKE_FUNC, {}};
constexpr Shape INITIALIZE{INVOKE_FUNC, kInitialize};
constexpr Shape SELF_TEST{INVOKE_FUNC, kSelfTest};
constexpr Shape ERROR_QUERY{INVOKE_FUNC, kErrorQuery};

struct InherentRow {
  const char* interfaceName;
  const char* method;
  Shape shape;
};
constexpr InherentRow kInherent[] = {
#define MEZT48_INHERENT(I, M, before, shape, params, args) {#I, #M, shape},
#include "core/inherent_members.def"
};

// A property's name without its accessor prefix.
const char* MemberName(const InherentRow& row) {
  return row.shape.invkind == INVOKE_FUNC ? row.method : row.method + 4;
}

HRESULT BuildIviLibrary(ITypeLib** lib) {
  struct Itf {
    const char* name;
    GUID iid;
    const char* base;
  };
  const Itf interfaces[] = {
      {"IIviDriver", IID_IIviDriver, nullptr},
      {"IIviDriverOperation", IID_IIviDriverOperation, nullptr},
      {"IIviComponentIdentity", IID_IIviComponentIdentity, nullptr},
      {"IIviDriverIdentity", IID_IIviDriverIdentity, "IIviComponentIdentity"},
      {"IIviDriverUtility", IID_IIviDriverUtility, nullptr},
  };
  std::vector<std::vector<TypeLibMember>> members(std::size(interfaces));
  std::vector<TypeLibType> types;
  for (std::size_t i = 0; i < std::size(interfaces); ++i) {
    for (const InherentRow& row : kInherent)
      if (std::string_view(row.interfaceName) == interfaces[i].name)
        members[i].push_back(TypeLibMember{MemberName(row), row.shape.invkind, row.shape.params});
    TypeLibType t{TKIND_INTERFACE, interfaces[i].name, interfaces[i].iid};
    t.flags = TYPEFLAG_FOLEAUTOMATION;
    t.base = interfaces[i].base;
    t.members = members[i];
    types.push_back(t);
  }
  TypeLibData data{"IviDriverLib", LIBID_IviDriverLib};
  data.help = "IVI Driver Type Library";
  data.types = types;
  return BuildTypeLib(data, lib);
}

HRESULT BuildDriverLibrary(ITypeLib* ivi, ITypeLib** lib) {
  struct Itf {
    const char* name;
    GUID iid;
  };
  const Itf instrument[] = {
      {"IMelcaroZt48", IID_IMelcaroZt48},
#define MEZT48_DRIVER_INTERFACE(I) {#I, IID_##I},
#include "core/driver_interfaces.def"
      {"IMelcaroZt48Step", IID_IMelcaroZt48Step},
  };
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

  for (const Itf& itf : instrument) {
    TypeLibType t{TKIND_INTERFACE, itf.name, itf.iid};
    t.flags = TYPEFLAG_FOLEAUTOMATION;
    if (IsEqualIID(itf.iid, IID_IMelcaroZt48)) t.base = "IIviDriver";
    types.push_back(t);
  }

  std::vector<TypeLibImpl> driverImpl = {{"IMelcaroZt48", IMPLTYPEFLAG_FDEFAULT},
                                         {"IIviDriver"},
                                         {"IIviDriverOperation"},
                                         {"IIviDriverIdentity"},
                                         {"IIviComponentIdentity"},
                                         {"IIviDriverUtility"}};
  for (const Itf& itf : instrument)
    if (!IsEqualIID(itf.iid, IID_IMelcaroZt48) && !IsEqualIID(itf.iid, IID_IMelcaroZt48Step))
      driverImpl.push_back({itf.name});
  TypeLibType driverClass{TKIND_COCLASS, "MelcaroZt48", CLSID_MelcaroZt48, "MelcaroZt48 Class"};
  driverClass.interfaces = driverImpl;
  types.push_back(driverClass);

  static constexpr TypeLibImpl kStepImpl[] = {{"IMelcaroZt48Step", IMPLTYPEFLAG_FDEFAULT}};
  TypeLibType stepClass{TKIND_COCLASS, "MelcaroZt48Step", CLSID_MelcaroZt48Step, "MelcaroZt48Step Class"};
  stepClass.interfaces = kStepImpl;
  stepClass.noCreate = true;  // Steps exist only inside a driver
  types.push_back(stepClass);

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
    std::lock_guard hold(lock_);
    if (!lib_) {
      HRESULT hr = build(lib_.GetAddressOf());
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
