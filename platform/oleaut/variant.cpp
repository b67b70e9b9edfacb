// VARIANT: initialisation, clearing, copying and type conversion.
//
// Conversions run through one intermediate number (signed, unsigned or
// real), so every pair of numeric types shares the same range checks.
// Text is read and written without the C library's locale: '.' is the
// decimal separator and there are no group separators.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "vartypes.h"

namespace mezt48::oleaut {
namespace {

// Where a value lives: its base type and the address of its bytes (the
// union of a VARIANT or the target of a by-reference VARIANT).
struct ValueRef {
  VARTYPE vt;
  const void* p;
};

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Number {
  enum Tag { Signed, Unsigned, Real } tag = Signed;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  // A whole number from text beyond 64 bits, whose double may round to a
  // value that would fit an integer type.
  bool beyondIntegers = false;

  static Number Of(std::int64_t v) { return {Signed, v, 0, 0}; }
  static Number Of(std::uint64_t v) { return {Unsigned, 0, v, 0}; }
  static Number Of(double v) { return {Real, 0, 0, v}; }
  bool IsZero() const { return tag == Signed ? i == 0 : tag == Unsigned ? u == 0 : d == 0; }
  double AsDouble() const {
    return tag == Signed ? static_cast<double>(i) : tag == Unsigned ? static_cast<double>(u) : d;
  }
};

template <class T>
Number ToNumber(T v) {
  if constexpr (std::is_floating_point_v<T>) return Number::Of(static_cast<double>(v));
  else if constexpr (std::is_signed_v<T>) return Number::Of(static_cast<std::int64_t>(v));
  else return Number::Of(static_cast<std::uint64_t>(v));
}

Number LoadNumber(VARTYPE vt, const void* p) {
  switch (vt) {
#define MEZT48_ROW(t, type) \
  case t:                   \
    return ToNumber(Load<type>(p));
    MEZT48_NUMERIC_VARTYPES(MEZT48_ROW)
#undef MEZT48_ROW
    default: return {};
  }
}

// Rounds to the nearest integer, halves to the even one, independent of
// the floating-point rounding mode.
double RoundHalfEven(double d) {
  double r = std::floor(d);
  double diff = d - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// Stores `n` as a T; DISP_E_OVERFLOW when it does not fit.
template <class T>
HRESULT StoreAs(const Number& n, void* p) {
  T v{};
  if constexpr (std::is_floating_point_v<T>) {
    double d = n.AsDouble();
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
      return DISP_E_OVERFLOW;
    v = static_cast<T>(d);
  } else {
    using L = std::numeric_limits<T>;
    switch (n.tag) {
      case Number::Signed:
        if constexpr (std::is_unsigned_v<T>) {
          if (n.i < 0 || static_cast<std::uint64_t>(n.i) > L::max()) return DISP_E_OVERFLOW;
        } else {
          if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
            return DISP_E_OVERFLOW;
        }
        v = static_cast<T>(n.i);
        break;
      case Number::Unsigned:
        if (n.u > static_cast<std::uint64_t>(L::max())) return DISP_E_OVERFLOW;
        v = static_cast<T>(n.u);
        break;
      case Number::Real: {
        if (n.beyondIntegers) return DISP_E_OVERFLOW;
        double r = RoundHalfEven(n.d);
        // L::max() + 1 and L::min() are powers of two, exact as doubles.
        double upper = static_cast<double>(L::max() / 2 + 1) * 2.0;
        if (!(r >= static_cast<double>(L::min()) && r < upper)) return DISP_E_OVERFLOW;
        v = static_cast<T>(r);
        break;
      }
    }
  }
  std::memcpy(p, &v, sizeof v);
  return S_OK;
}

HRESULT StoreNumber(const Number& n, VARTYPE vt, void* p) {
  switch (vt) {
#define MEZT48_ROW(t, type) \
  case t:                   \
    return StoreAs<type>(n, p);
    MEZT48_NUMERIC_VARTYPES(MEZT48_ROW)
#undef MEZT48_ROW
    default: return DISP_E_TYPEMISMATCH;
  }
}

// ---------------------------------------------------------------------------
// Text

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::u16string_view s, const char* word) {
  std::size_t n = std::strlen(word);
  if (s.size() != n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    char16_t c = s[k];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[k])) return false;
  }
  return true;
}

// Parses "[+|-]digits[.digits][(e|E)[+|-]digits]" (digits on at least one
// side of the point), blanks around it allowed. Whole numbers that fit 64
// bits stay exact; others become doubles. A magnitude too small for a double
// reads as 0.
HRESULT ParseNumber(std::u16string_view text, Number* out) {
  text = Trim(text);
  char buf[400];
  if (text.empty() || text.size() >= sizeof buf) {
    // Very long texts are not numbers anyone writes; refuse rather than guess.
    return DISP_E_TYPEMISMATCH;
  }
  std::size_t n = 0;
  for (char16_t c : text) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    buf[n++] = static_cast<char>(c);
  }
  const char* s = buf;
  const char* end = buf + n;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const char* digits = s;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const char* intStart = s;
  while (s < end && isDigit(*s)) ++s;
  const char* intEnd = s;
  const char* fracStart = s;
  const char* fracEnd = s;
  if (s < end && *s == '.') {
    fracStart = ++s;
    while (s < end && isDigit(*s)) ++s;
    fracEnd = s;
  }
  if (intStart == intEnd && fracStart == fracEnd) return DISP_E_TYPEMISMATCH;
  const bool hasPoint = intEnd != fracEnd;
  bool hasExponent = false;
  long long exponent = 0;
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool negExp = false;
    if (s < end && (*s == '+' || *s == '-')) negExp = *s++ == '-';
    if (s == end || !isDigit(*s)) return DISP_E_TYPEMISMATCH;
    while (s < end && isDigit(*s)) {
      if (exponent < 100000) exponent = exponent * 10 + (*s - '0');
      ++s;
    }
    if (negExp) exponent = -exponent;
    hasExponent = true;
  }
  if (s != end) return DISP_E_TYPEMISMATCH;

  if (!hasPoint && !hasExponent) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(digits - 1, end, v);
      if (r.ec == std::errc() && r.ptr == end) {
        *out = Number::Of(v);
        return S_OK;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(digits, end, v);
      if (r.ec == std::errc() && r.ptr == end) {
        *out = Number::Of(v);
        return S_OK;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(digits, end, d);
  if (r.ptr != end) return DISP_E_TYPEMISMATCH;
  if (r.ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the value: position of its first significant
    // digit relative to the point, plus the exponent.
    long long magnitude = 0;
    const char* p = intStart;
    while (p < intEnd && *p == '0') ++p;
    if (p < intEnd) {
      magnitude = intEnd - p;
    } else {
      const char* q = fracStart;
      while (q < fracEnd && *q == '0') ++q;
      if (q == fracEnd) return DISP_E_TYPEMISMATCH;  // all zeros cannot be out of range
      magnitude = -(q - fracStart);
    }
    if (magnitude + exponent > 0) return DISP_E_OVERFLOW;
    d = 0;
  } else if (r.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = Number::Of(negative ? -d : d);
  out->beyondIntegers = !hasPoint && !hasExponent;
  return S_OK;
}

template <class T>
std::size_t Format(char* buf, std::size_t size, T v) {
  return static_cast<std::size_t>(std::to_chars(buf, buf + size, v).ptr - buf);
}

// Text of a number: integers in decimal, reals in the shortest form that
// reads back as the same value ("0.1", "1e+20").
BSTR FormatNumber(VARTYPE vt, const void* p) {
  char buf[64];
  std::size_t n = 0;
  switch (vt) {
#define MEZT48_ROW(t, type)                      \
  case t:                                        \
    n = Format(buf, sizeof buf, Load<type>(p));  \
    break;
    MEZT48_NUMERIC_VARTYPES(MEZT48_ROW)
#undef MEZT48_ROW
    default: return nullptr;
  }
  OLECHAR wide[64];
  for (std::size_t k = 0; k < n; ++k) wide[k] = static_cast<OLECHAR>(buf[k]);
  return SysAllocStringLen(wide, static_cast<UINT>(n));
}

// ---------------------------------------------------------------------------
// Copy and conversion

HRESULT CopyInterface(IUnknown* p, IUnknown** out) {
  *out = p;
  if (p) p->AddRef();
  return S_OK;
}

// Copies the value at `r` into `out` (VT_EMPTY, owning nothing) as an owned
// value of the same type.
HRESULT CopyValue(ValueRef r, VARIANT* out) {
  VARIANT v{};
  v.vt = r.vt;
  if (r.vt & VT_ARRAY) {
    HRESULT hr = SafeArrayCopy(Load<SAFEARRAY*>(r.p), &v.parray);
    if (FAILED(hr)) return hr;
  } else {
    switch (Describe(r.vt).kind) {
      case Kind::Bstr: {
        BSTR s = Load<BSTR>(r.p);
        v.bstrVal = s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
        if (s && !v.bstrVal) return E_OUTOFMEMORY;
        break;
      }
      case Kind::Unknown: CopyInterface(Load<IUnknown*>(r.p), &v.punkVal); break;
      case Kind::Invalid:
      case Kind::Variant: return DISP_E_BADVARTYPE;
      default: std::memcpy(&v.llVal, r.p, Describe(r.vt).size); break;
    }
  }
  *out = v;
  return S_OK;
}

ValueRef RefOf(const VARIANT* v) {
  if (v->vt & VT_BYREF) return {static_cast<VARTYPE>(v->vt & ~VT_BYREF), v->byref};
  return {v->vt, &v->llVal};
}

// The value a VARIANT stands for, following VT_BYREF and one referenced
// VARIANT.
HRESULT Resolve(const VARIANT* v, ValueRef* out) {
  if (!IsVariantType(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;
    if (!v) return E_INVALIDARG;
    if (!IsVariantType(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
  }
  if ((v->vt & VT_BYREF) && !v->byref) return E_INVALIDARG;
  *out = RefOf(v);
  return S_OK;
}

HRESULT ToBool(const Number& n, VARIANT* out) {
  out->vt = VT_BOOL;
  out->boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT Convert(ValueRef src, USHORT flags, VARTYPE vt, VARIANT* out);

// Reads the default value of an object (its DISPID_VALUE property).
HRESULT ValueProperty(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  mezt48::Variant value;
  HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                              nullptr, nullptr);
  if (FAILED(hr)) return hr;
  ValueRef r;
  hr = Resolve(&value, &r);
  if (FAILED(hr)) return hr;
  return Convert(r, flags | VARIANT_NOVALUEPROP, vt, out);
}

HRESULT Convert(ValueRef src, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (src.vt == vt) return CopyValue(src, out);
  if (!IsVariantType(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  if (vt == VT_EMPTY) {
    out->vt = VT_EMPTY;
    return S_OK;
  }
  if ((vt | src.vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  const Kind from = Describe(src.vt).kind;
  const Kind to = Describe(vt).kind;

  if (to == Kind::Unknown) {
    if (from != Kind::Unknown) return DISP_E_TYPEMISMATCH;
    IUnknown* object = Load<IUnknown*>(src.p);
    out->vt = vt;
    if (!object) {
      out->punkVal = nullptr;
      return S_OK;
    }
    HRESULT hr = object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                        reinterpret_cast<void**>(&out->punkVal));
    if (FAILED(hr)) {
      out->vt = VT_EMPTY;
      return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
    }
    return S_OK;
  }
  if (src.vt == VT_DISPATCH) return ValueProperty(Load<IDispatch*>(src.p), flags, vt, out);

  Number n;
  switch (from) {
    case Kind::Empty: n = Number::Of(std::int64_t{0}); break;
    case Kind::Number: n = LoadNumber(src.vt, src.p); break;
    case Kind::Bool: n = Number::Of(std::int64_t{Load<VARIANT_BOOL>(src.p)}); break;
    case Kind::Bstr: {
      std::u16string_view text = Trim(BstrView(Load<BSTR>(src.p)));
      if (to == Kind::Bool && (EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "false"))) {
        out->vt = VT_BOOL;
        out->boolVal = EqualsIgnoringCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      }
      HRESULT hr = ParseNumber(text, &n);
      if (FAILED(hr)) return hr;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }

  switch (to) {
    case Kind::Number: {
      HRESULT hr = StoreNumber(n, vt, &out->llVal);
      if (SUCCEEDED(hr)) out->vt = vt;
      return hr;
    }
    case Kind::Bool: return ToBool(n, out);
    case Kind::Bstr: {
      BSTR text = nullptr;
      if (from == Kind::Empty) {
        text = SysAllocStringLen(nullptr, 0);
      } else if (from == Kind::Bool) {
        bool value = Load<VARIANT_BOOL>(src.p) != VARIANT_FALSE;
        text = SysAllocString((flags & VARIANT_ALPHABOOL) ? (value ? u"True" : u"False") : (value ? u"-1" : u"0"));
      } else {
        text = FormatNumber(src.vt, src.p);
      }
      if (!text) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = text;
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Replaces *dest with the owned value `fresh`; `fresh` is cleared when
// *dest cannot be cleared.
HRESULT Assign(VARIANT* dest, VARIANT* fresh) {
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(fresh);
    return hr;
  }
  *dest = *fresh;
  return S_OK;
}

}  // namespace
}  // namespace mezt48::oleaut

using namespace mezt48::oleaut;

void VariantInit(VARIANTARG* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!IsVariantType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (Describe(v->vt).kind == Kind::Unknown && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsVariantType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT fresh{};
  if (src->vt & VT_BYREF) {
    fresh = *src;  // a reference is copied as a reference
  } else {
    HRESULT hr = CopyValue(RefOf(src), &fresh);
    if (FAILED(hr)) return hr;
  }
  return Assign(dest, &fresh);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  ValueRef r;
  HRESULT hr = Resolve(src, &r);
  if (FAILED(hr)) return hr;
  VARIANT fresh{};
  hr = CopyValue(r, &fresh);
  if (FAILED(hr)) return hr;
  return Assign(dest, &fresh);
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  ValueRef r;
  HRESULT hr = Resolve(src, &r);
  if (FAILED(hr)) return hr;
  VARIANT fresh{};
  hr = Convert(r, flags, vt, &fresh);
  if (FAILED(hr)) return hr;
  if (dest == src && (src->vt & VT_BYREF)) {
    *dest = fresh;  // the reference owned nothing
    return S_OK;
  }
  return Assign(dest, &fresh);
}
