// IDispatch from a table: an object whose GetIDsOfNames and Invoke are
// answered from a list of named handlers, for late-bound callbacks such as
// trace listeners, and a helper that reads the arguments of an Invoke call.
//
// The object made by CreateDispatchObject:
//   - GetIDsOfNames: names[0] is matched ignoring ASCII case; the DISPIDs
//     are 1, 2, ... in table order. An unknown name, and any further names
//     (parameter names are not known), give DISP_E_UNKNOWNNAME with
//     DISPID_UNKNOWN in their slots. `riid` must be IID_NULL
//     (DISP_E_UNKNOWNINTERFACE).
//   - Invoke: DISP_E_UNKNOWNINTERFACE for a `riid` other than IID_NULL;
//     DISP_E_MEMBERNOTFOUND for an unknown DISPID or when `flags` shares no
//     bit with the entry's flags; DISP_E_NONAMEDARGS for named arguments
//     (except DISPID_PROPERTYPUT with DISPATCH_PROPERTYPUT); a null
//     `params` counts as no arguments. The handler's HRESULT is returned; a
//     handler that throws gives DISP_E_EXCEPTION, with the EXCEPINFO (when
//     given) describing it.
//   - GetTypeInfoCount: 0; GetTypeInfo: DISP_E_BADINDEX.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <functional>
#include <string>
#include <vector>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"

constexpr DISPID DISPID_PROPERTYPUT = -3;

namespace mezt48 {

// `result` may be null (the caller wants no result).
using DispatchHandler = std::function<HRESULT(const DISPPARAMS& params, VARIANT* result)>;

struct DispatchEntry {
  std::string name;
  DispatchHandler handler;
  WORD flags = DISPATCH_METHOD;  // the DISPATCH_* kinds the entry answers
};

MEZT48_PLATFORM_CXX_API HRESULT CreateDispatchObject(std::vector<DispatchEntry> entries, IDispatch** out);

// The argument at `position` (0 = the first parameter of the method, which
// DISPPARAMS stores last) converted to `vt` (VariantChangeType, following
// one VT_BYREF level) into `out`, which must be initialised (VariantInit or
// mezt48::Variant) and which the caller clears.
// DISP_E_PARAMNOTFOUND when there are not that many arguments;
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it does not convert, with
// `*argError` (may be null) set to the argument's index in rgvarg.
MEZT48_PLATFORM_CXX_API HRESULT GetDispatchArgument(const DISPPARAMS& params, UINT position, VARTYPE vt,
                                                    VARIANT* out, UINT* argError);

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
