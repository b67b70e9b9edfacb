// Type libraries: an in-memory ITypeLib / ITypeInfo built from a data
// description (mezt48::BuildTypeLib), the registration of type libraries in
// the registry, and IProvideClassInfo / IProvideClassInfo2.
//
// A library describes enumerations, interfaces, dispatch interfaces and
// classes (coclasses): names, GUIDs, type flags, help strings, the members of
// interfaces with their parameters and member ids, the constants of
// enumerations and the interfaces a class implements. That is what a client
// needs to list a class's interfaces and their members; there is no layout
// information, ITypeInfo::Invoke is not offered, and type libraries are
// never read from or written to files.
//
// Memory: the TYPEATTR, FUNCDESC and VARDESC pointers handed out point into
// the type information itself and stay valid while the caller holds a
// reference to it; the Release... members accept them and do nothing.
// Strings handed out are BSTRs the caller frees.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <span>

#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

using HREFTYPE = DWORD;

constexpr HRESULT TYPE_E_WRONGTYPEKIND = static_cast<HRESULT>(0x8002802Au);

enum TYPEKIND : int {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum SYSKIND : int { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum INVOKEKIND : int {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND : int { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
enum VARKIND : int { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };
enum CALLCONV : int { CC_CDECL = 1, CC_STDCALL = 4 };
enum DESCKIND : int { DESCKIND_NONE = 0, DESCKIND_FUNCDESC = 1, DESCKIND_VARDESC = 2, DESCKIND_TYPECOMP = 3 };

constexpr MEMBERID MEMBERID_NIL = -1;

// Type flags (TYPEATTR::wTypeFlags).
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// Flags of the interfaces a class implements.
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;

// Parameter flags.
constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;

// Function and variable flags.
constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
constexpr WORD VARFLAG_FREADONLY = 0x1;

// Library flags.
constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
constexpr WORD LIBFLAG_FCONTROL = 0x2;
constexpr WORD LIBFLAG_FHIDDEN = 0x4;
constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

// A type: vt, with VT_PTR / VT_SAFEARRAY pointing at the element type and
// VT_USERDEFINED naming another type through `hreftype` (resolve it with
// ITypeInfo::GetRefTypeInfo on the type information that handed it out).
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};

struct PARAMDESC {
  void* pparamdescex;  // always null: no default values
  USHORT wParamFlags;
};
struct IDLDESC {
  std::uintptr_t dwReserved;
  USHORT wIDLFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;  // MEMBERID_NIL
  MEMBERID memidDestructor;   // MEMBERID_NIL
  LPOLESTR lpstrSchema;       // null
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;  // the base interface (1, 0 for IUnknown) or a class's interfaces
  WORD cbSizeVft;   // interfaces: 8 bytes per function, inherited ones included
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;  // null
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;  // null
  union {
    ULONG oInst;
    VARIANT* lpvarValue;  // VAR_CONST: the constant, VT_I4
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib;

// Type information of one type.
//   GetNames: the member's name, then its parameter names.
//   GetIDsOfNames: names[0] is a member name (any case, inherited members
//     included), the others its parameter names, which get their zero-based
//     positions; DISP_E_UNKNOWNNAME with MEMBERID_NIL for names not found.
//   GetDocumentation: MEMBERID_NIL describes the type itself; each output
//     pointer may be null.
//   GetRefTypeOfImplType: index 0 of an interface is its base; of a class,
//     its implemented interfaces in order. TYPE_E_ELEMENTNOTFOUND past the end.
//   CreateInstance: classes only, through CoCreateInstance(CLSCTX_ALL).
struct ITypeInfo : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("00020401-0000-0000-C000-000000000046");
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // E_NOTIMPL: calls go through the interfaces themselves.
  virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) = 0;
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

// A type library.
//   GetDocumentation: index -1 describes the library itself.
//   IsName: whether a type or member of that name (any case) exists; with
//     `hash` ignored; the name's spelling in the library is copied back
//     into `name` when it has the same length.
//   FindName: up to *found types that define a type or member of that
//     name, with the member id (MEMBERID_NIL for a type name); *found is set
//     to the number returned.
struct ITypeLib : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("00020402-0000-0000-C000-000000000046");
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

// Class information of an object.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISPIID = 1;

struct IProvideClassInfo : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("B196B283-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
  using Base = IProvideClassInfo;
  MEZT48_INTERFACE_ID("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

inline constexpr IID IID_ITypeInfo = ITypeInfo::iid;
inline constexpr IID IID_ITypeLib = ITypeLib::iid;
inline constexpr IID IID_IProvideClassInfo = IProvideClassInfo::iid;
inline constexpr IID IID_IProvideClassInfo2 = IProvideClassInfo2::iid;

// ---------------------------------------------------------------------------
// Registration.
//
// RegisterTypeLib writes, under HKEY_CLASSES_ROOT's machine part
// (HKEY_LOCAL_MACHINE\Software\Classes):
//   TypeLib\{LIBID}\<major>.<minor>           default: the library's help string, else its name
//     ...\FLAGS                               default: the library flags in hex ("0")
//     ...\HELPDIR                             default: helpDir (or the empty text)
//     ...\<lcid in hex>\win64                 default: fullPath
//   Interface\{IID}                           default: the interface name, for every
//     ...\TypeLib                             interface and dispatch interface of the
//                                             library: default {LIBID}, value Version
//                                             "<major>.<minor>"
// Versions are written in hex without leading zeros ("1.0", "2.a").
// RegisterTypeLibForUser writes the same under
// HKEY_CURRENT_USER\Software\Classes. Both return E_INVALIDARG for a null
// library or path, and HRESULT_FROM_WIN32 of a registry failure.
//
// UnRegisterTypeLib(ForUser) removes the version key and every
// Interface\{IID} whose TypeLib subkey names that library and version, then
// the TypeLib\{LIBID} key when no other version is left;
// TYPE_E_LIBNOTREGISTERED when the version key does not exist.

MEZT48_PLATFORM_API HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
MEZT48_PLATFORM_API HRESULT RegisterTypeLibForUser(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
MEZT48_PLATFORM_API HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
MEZT48_PLATFORM_API HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                                     SYSKIND syskind);

// Loading. A library file here is a shared library that exports
//   extern "C" HRESULT DllGetTypeLib(ITypeLib** lib);
// LoadTypeLib loads it with dlopen (kept loaded) and asks it for its type
// library: TYPE_E_CANTLOADLIBRARY when the file cannot be loaded or has no
// such export. LoadRegTypeLib reads the path registered for the library
// (the version given, or the highest minor version of that major version)
// from HKEY_CLASSES_ROOT and loads it; TYPE_E_LIBNOTREGISTERED when none is
// registered.
MEZT48_PLATFORM_API HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
MEZT48_PLATFORM_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);

// ---------------------------------------------------------------------------
// Building a library from data. Strings are UTF-8 and are copied: the data
// need not outlive the call.

namespace mezt48 {

// One parameter of a member.
//   vt: the type; VT_ARRAY | t for a SAFEARRAY of t; VT_USERDEFINED with
//     `typeName` for an enumeration, record or interface of this library
//     (or of an imported one; "IUnknown" and "IDispatch" are always known);
//     VT_BYREF | t for a pointer to t that is not an output (such as
//     [in] GUID*). An interface is passed by pointer, so it gets one VT_PTR
//     level, and PARAMFLAG_FOUT adds one more: [out, retval] long* is
//     VT_PTR to VT_I4, [out, retval] IFoo** is VT_PTR to VT_PTR to
//     VT_USERDEFINED.
struct TypeLibParam {
  const char* name;
  VARTYPE vt;
  USHORT flags = PARAMFLAG_FIN;
  const char* typeName = nullptr;
};

// One member of an interface or dispatch interface. Property accessors are
// separate members with the same name and id (invkind PROPERTYGET and
// PROPERTYPUT). With `id` MEMBERID_NIL an id is assigned: in an interface
// 0x60000000 + (depth << 16) + n, where depth counts the interfaces below it
// down to IUnknown (IUnknown 0, an interface derived from it 1, ...) and n
// numbers the member names of this interface from 0 in order; in a dispatch
// interface 1 + n.
struct TypeLibMember {
  const char* name;
  INVOKEKIND invkind = INVOKE_FUNC;
  std::span<const TypeLibParam> params = {};
  const char* help = nullptr;
  MEMBERID id = MEMBERID_NIL;
  VARTYPE returns = VT_HRESULT;  // the result type; in a dispatch interface
                                 // VT_HRESULT and VT_EMPTY mean none (VT_VOID)
  DWORD helpContext = 0;
  WORD flags = 0;  // FUNCFLAG_*
};

// One constant of an enumeration; with `id` MEMBERID_NIL the id is
// 0x40000000 + its index.
struct TypeLibConst {
  const char* name;
  LONG value;
  const char* help = nullptr;
  MEMBERID id = MEMBERID_NIL;
};

// One interface a class implements.
struct TypeLibImpl {
  const char* name;
  INT flags = 0;  // IMPLTYPEFLAG_*
};

// One type. Enumerations use `constants`; interfaces and dispatch
// interfaces use `base` (default "IUnknown", "IDispatch" for dispatch
// interfaces; an interface whose name is "IUnknown" has none) and `members`;
// classes use `interfaces` (TYPEFLAG_FCANCREATE is set for them unless
// `noCreate`).
struct TypeLibType {
  TYPEKIND kind;
  const char* name;
  GUID guid = GUID_NULL;
  const char* help = nullptr;
  WORD flags = 0;  // TYPEFLAG_*
  const char* base = nullptr;
  std::span<const TypeLibMember> members = {};
  std::span<const TypeLibConst> constants = {};
  std::span<const TypeLibImpl> interfaces = {};
  DWORD helpContext = 0;
  bool noCreate = false;
};

struct TypeLibData {
  const char* name;
  GUID libid;
  WORD major = 1;
  WORD minor = 0;
  const char* help = nullptr;
  const char* helpFile = nullptr;
  std::span<const TypeLibType> types = {};
  // Libraries whose types this one refers to by name, searched in order
  // after this one (the standard library with IUnknown and IDispatch comes
  // last, always).
  std::span<ITypeLib* const> imports = {};
  LCID lcid = 0;
  WORD flags = LIBFLAG_FHASDISKIMAGE;  // LIBFLAG_*
  DWORD helpContext = 0;
};

// Builds the library. E_INVALIDARG (with ComRuntimeErrorText() naming the
// fault) for a library, type, member or parameter without a name, two
// types of one name or GUID, a reference to a type that neither this
// library nor its imports define, a base or implemented interface that is
// not an interface, interfaces that derive from each other in a circle, a
// VT_USERDEFINED parameter without a type name, or a property put with no
// parameter.
MEZT48_PLATFORM_CXX_API HRESULT BuildTypeLib(const TypeLibData& data, ITypeLib** lib);

// The standard library (stdole, {00020430-0000-0000-C000-000000000046} 2.0)
// with the types IUnknown and IDispatch; one instance per process.
MEZT48_PLATFORM_CXX_API HRESULT GetStandardTypeLib(ITypeLib** lib);

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
