// What the VARIANT and SAFEARRAY code needs to know about each VARTYPE:
// one row per type, read by both.
#pragma once

#include <cstdint>

#include "mezt48/platform/oleauto.h"

namespace mezt48::oleaut {

enum class Kind : std::uint8_t {
  Invalid,
  Empty,
  Null,
  Number,    // the integer and real types of MEZT48_NUMERIC_VARTYPES
  Bool,
  Bstr,
  Unknown,   // IUnknown* or IDispatch*
  Variant,
  Raw,       // held and copied as bytes only (ERROR, CY, DATE)
};

struct VarTypeInfo {
  Kind kind = Kind::Invalid;
  std::uint8_t size = 0;   // bytes of one value (an array element)
  bool plain = false;      // allowed in a VARIANT without VT_ARRAY / VT_BYREF
  bool inArray = false;    // allowed as a SAFEARRAY element and with VT_ARRAY / VT_BYREF
};

// Numeric types with the C type that holds their value.
#define MEZT48_NUMERIC_VARTYPES(X) \
  X(VT_I1, std::int8_t)            \
  X(VT_I2, std::int16_t)           \
  X(VT_I4, std::int32_t)           \
  X(VT_INT, std::int32_t)          \
  X(VT_I8, std::int64_t)           \
  X(VT_UI1, std::uint8_t)          \
  X(VT_UI2, std::uint16_t)         \
  X(VT_UI4, std::uint32_t)         \
  X(VT_UINT, std::uint32_t)        \
  X(VT_UI8, std::uint64_t)         \
  X(VT_R4, float)                  \
  X(VT_R8, double)

// Facts about a base type (without VT_ARRAY / VT_BYREF).
constexpr VarTypeInfo Describe(VARTYPE base) {
  switch (base) {
#define MEZT48_ROW(vt, type) \
  case vt:                   \
    return {Kind::Number, sizeof(type), true, true};
    MEZT48_NUMERIC_VARTYPES(MEZT48_ROW)
#undef MEZT48_ROW
    case VT_EMPTY: return {Kind::Empty, 0, true, false};
    case VT_NULL: return {Kind::Null, 0, true, false};
    case VT_BOOL: return {Kind::Bool, sizeof(VARIANT_BOOL), true, true};
    case VT_BSTR: return {Kind::Bstr, sizeof(BSTR), true, true};
    case VT_UNKNOWN:
    case VT_DISPATCH: return {Kind::Unknown, sizeof(IUnknown*), true, true};
    case VT_VARIANT: return {Kind::Variant, sizeof(VARIANT), false, true};
    case VT_ERROR: return {Kind::Raw, sizeof(SCODE), true, true};
    case VT_CY: return {Kind::Raw, 8, true, true};
    case VT_DATE: return {Kind::Raw, sizeof(DATE), true, true};
    default: return {};
  }
}

// True when `vt` may be the type of a VARIANT.
constexpr bool IsVariantType(VARTYPE vt) {
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  VarTypeInfo info = Describe(vt & VT_TYPEMASK);
  return (vt & (VT_ARRAY | VT_BYREF)) ? info.inArray : info.plain;
}

}  // namespace mezt48::oleaut
