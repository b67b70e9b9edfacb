// Component categories: the standard category manager
// (CLSID_StdComponentCategoriesMgr, created with CoCreateInstance) with
// ICatRegister and ICatInformation, over these registry keys:
//   HKEY_CLASSES_ROOT\Component Categories\{CATID}     named values "<lcid
//                                                      in hex>" (e.g. "409")
//                                                      = description
//   HKEY_CLASSES_ROOT\CLSID\{CLSID}\Implemented Categories\{CATID}
//   HKEY_CLASSES_ROOT\CLSID\{CLSID}\Required Categories\{CATID}
// Writes go through the merged HKEY_CLASSES_ROOT view: to the user part for
// a class registered per user, otherwise to the machine part.
//
// Enumerations (IEnumGUID, IEnumCATEGORYINFO) are snapshots taken when they
// are created. Next(n, out, fetched) copies up to n items and returns S_OK
// when it copied n, S_FALSE when fewer (0 at the end); `fetched` may be null
// only when n is 1 (E_POINTER otherwise).
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include "mezt48/platform/com.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

constexpr HRESULT CAT_E_CATIDNOEXIST = static_cast<HRESULT>(0x80040160u);
constexpr HRESULT CAT_E_NODESCRIPTION = static_cast<HRESULT>(0x80040161u);

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

struct IEnumGUID : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0002E000-0000-0000-C000-000000000046");
  virtual HRESULT Next(ULONG count, GUID* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;  // S_FALSE when fewer were left
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** copy) = 0;  // at the same position

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0002E011-0000-0000-C000-000000000046");
  virtual HRESULT Next(ULONG count, CATEGORYINFO* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumCATEGORYINFO** copy) = 0;

 protected:
  ~IEnumCATEGORYINFO() = default;
};

// Registration of categories and of the categories classes implement or
// require. Unregistering something that is not registered succeeds.
// E_INVALIDARG for a null array with a nonzero count.
struct ICatRegister : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0002E012-0000-0000-C000-000000000046");
  virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
  // Removes the categories' descriptions (the Component Categories keys).
  virtual HRESULT UnRegisterCategories(ULONG count, CATID* ids) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;

 protected:
  ~ICatRegister() = default;
};

// Queries.
//   EnumClassesOfCategories: the classes (in CLSID key order) that implement
//     at least one of the `implemented` categories and require no category
//     outside `required`. A count of (ULONG)-1 drops that condition; a
//     `required` count of 0 keeps only classes that require nothing.
//   GetCategoryDesc: the description for `lcid`, else the category's first
//     description, in task memory; CAT_E_CATIDNOEXIST for an unknown
//     category, CAT_E_NODESCRIPTION when it has none.
//   IsClassOfCategories: S_OK or S_FALSE under the same rule.
struct ICatInformation : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0002E013-0000-0000-C000-000000000046");
  virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** result) = 0;
  virtual HRESULT GetCategoryDesc(REFGUID catid, LCID lcid, LPOLESTR* description) = 0;
  virtual HRESULT EnumClassesOfCategories(ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                                          const CATID* required, IEnumGUID** result) = 0;
  virtual HRESULT IsClassOfCategories(REFCLSID clsid, ULONG implementedCount, const CATID* implemented,
                                      ULONG requiredCount, const CATID* required) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** result) = 0;
  virtual HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** result) = 0;

 protected:
  ~ICatInformation() = default;
};

inline constexpr IID IID_IEnumGUID = IEnumGUID::iid;
inline constexpr IID IID_IEnumCLSID = IEnumGUID::iid;
inline constexpr IID IID_IEnumCATEGORYINFO = IEnumCATEGORYINFO::iid;
inline constexpr IID IID_ICatRegister = ICatRegister::iid;
inline constexpr IID IID_ICatInformation = ICatInformation::iid;
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = mezt48::MakeGuid("0002E005-0000-0000-C000-000000000046");

#endif  // MEZT48_CXX_TOO_OLD
