// Automation types: BSTR strings, VARIANT, SAFEARRAY, thread error
// information (IErrorInfo) and IDispatch, with RAII holders and UTF-8 /
// UTF-16 conversion. The functions live in libmezt48_oleaut.so and have C
// linkage, so C and C++ clients share one implementation.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

namespace mezt48 {
// The most characters a BSTR holds: its byte length, with room for the
// terminator, fits the 4-byte prefix.
inline constexpr UINT kBstrMaxLength = 0x7FFFFFF8;
// The description of the error object that says memory ran out
// (SetOutOfMemoryErrorInfo).
inline constexpr char16_t kOutOfMemoryDescription[] = u"Memory ran out, and the call could not be completed.";
}  // namespace mezt48

// ---------------------------------------------------------------------------
// BSTR: UTF-16 text preceded by a 4-byte byte length and followed by a NUL
// character. A null BSTR reads as the empty string for SysStringLen and
// SysStringByteLen. Embedded NULs are kept. Allocation functions return null
// when memory runs out or the length does not fit the 4-byte prefix: a BSTR
// holds at most kBstrMaxLength characters.

// A copy of NUL-terminated text; null for null text.
MEZT48_PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
// `length` characters from `text` (NULs included); zeros when `text` is null.
MEZT48_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Raw bytes (odd lengths allowed); `bytes` may be null for a zeroed string.
MEZT48_PLATFORM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replace *target with a copy of `text` (which may point into *target);
// returns FALSE (0) on failure, leaving *target as it was. A null `text`
// gives an empty string; for SysReAllocStringLen it keeps the old contents
// up to `length` characters and zero-fills the rest.
MEZT48_PLATFORM_API INT SysReAllocString(BSTR* target, const OLECHAR* text);
MEZT48_PLATFORM_API INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
MEZT48_PLATFORM_API void SysFreeString(BSTR text);
MEZT48_PLATFORM_API UINT SysStringLen(BSTR text);
MEZT48_PLATFORM_API UINT SysStringByteLen(BSTR text);

// ---------------------------------------------------------------------------
// VARIANT

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  // Type descriptions only (type libraries), never in a VARIANT:
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct SAFEARRAY;
struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    CHAR cVal;
    SHORT iVal;
    USHORT uiVal;
    INT intVal;
    UINT uintVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    LONG* plVal;
    ULONG* pulVal;
    BYTE* pbVal;
    CHAR* pcVal;
    SHORT* piVal;
    USHORT* puiVal;
    INT* pintVal;
    UINT* puintVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;  // booleans as "True"/"False" text

// Every function below returns E_INVALIDARG for null pointers and
// DISP_E_BADVARTYPE for a `vt` that is not a valid VARIANT type. On failure
// the destination is left as it was.

MEZT48_PLATFORM_API void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, interface reference, array) and makes it
// VT_EMPTY. By-reference variants own nothing. DISP_E_ARRAYISLOCKED (and no
// change) for an array that is still locked.
MEZT48_PLATFORM_API HRESULT VariantClear(VARIANTARG* v);
// Deep copy (BSTRs and arrays copied, interfaces AddRef'ed); dest is cleared
// first. A by-reference variant is copied as the reference.
MEZT48_PLATFORM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Copy that follows one level of VT_BYREF (VT_BYREF | VT_VARIANT gives a copy
// of the referenced variant, which must not itself be by-reference).
MEZT48_PLATFORM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts the value of `src` (following VT_BYREF) to the type `vt`; dest may
// equal src. Conversions:
//   - between the numeric types (I1, I2, I4, INT, I8, UI1, UI2, UI4, UINT,
//     UI8, R4, R8), BOOL, BSTR and from EMPTY (0, VARIANT_FALSE or "");
//     reals become integers rounded to nearest, halves to even;
//     DISP_E_OVERFLOW when the value is outside the target's range (BOOL's
//     VARIANT_TRUE is the number -1, so it overflows the unsigned types);
//   - any number to BOOL: VARIANT_TRUE when not zero;
//   - text to number, independent of any locale: blanks around the text,
//     an optional sign, decimal digits with an optional '.' fraction and
//     'e' exponent ("12", "-0.5", "1e3"); anything else, including the empty
//     text and a null BSTR, is DISP_E_TYPEMISMATCH; a magnitude too small
//     for R8 reads as 0;
//   - text to BOOL: "true" or "false" in any case, or a number;
//   - number to text: integers in decimal, reals in the shortest text that
//     reads back as the same value ("0.1", "1e+20", "inf", "nan");
//   - BOOL to text: "-1" / "0", or "True" / "False" with VARIANT_ALPHABOOL;
//   - UNKNOWN and DISPATCH to each other through QueryInterface;
//     DISPATCH to a value through its DISPID_VALUE property unless
//     VARIANT_NOVALUEPROP is set;
//   - any type to EMPTY; a type to itself is a VariantCopy.
// Every other pair (NULL, ERROR, CY, DATE, arrays to another type) is
// DISP_E_TYPEMISMATCH.
MEZT48_PLATFORM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                                              VARTYPE vt);

// ---------------------------------------------------------------------------
// SAFEARRAY
//
// Bounds are stored in dimension order: rgsabound[0] describes dimension 1,
// the dimension whose index is rgIndices[0] in SafeArrayGetElement and
// nDim 1 in SafeArrayGetLBound. Elements are stored with the first
// dimension varying fastest. The element VARTYPE is kept by the library
// (SafeArrayGetVartype).
//
// Element types: I1, I2, I4, INT, I8, UI1, UI2, UI4, UINT, UI8, R4, R8,
// BOOL, ERROR, CY, DATE, BSTR, UNKNOWN, DISPATCH and VARIANT. The array
// owns its BSTR, interface and VARIANT elements and frees them with the
// array. The functions work on arrays that SafeArrayCreate and its
// siblings made. Each dimension's indices lLbound .. lLbound + cElements - 1
// (the upper bound of an empty dimension is lLbound - 1) must lie within
// LONG, and the data within 4 GiB; creation refuses anything else (so a
// count that is a negative LONG is refused). Functions return E_INVALIDARG
// for null pointers, DISP_E_BADINDEX for an index or dimension number out
// of range, DISP_E_ARRAYISLOCKED when destroying or resizing a locked array.

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// A zeroed array (VARIANT elements VT_EMPTY); null when the type, the number
// of dimensions (1 to 65535) or the bounds are refused or memory runs out.
MEZT48_PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
MEZT48_PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// A descriptor of `dims` dimensions of `vt` with no data (pvData null,
// bounds zero), for an array over memory of the caller's own: the caller
// sets the bounds and pvData, and marks it FADF_STATIC (or FADF_AUTO,
// FADF_EMBEDDED). Such data is never freed nor moved by the array
// (SafeArrayRedim gives E_FAIL); its BSTR, interface and VARIANT elements
// are released with it as any array's.
MEZT48_PLATFORM_API HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array);
// A null array is S_OK.
MEZT48_PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
MEZT48_PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* array);
MEZT48_PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
MEZT48_PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
MEZT48_PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
MEZT48_PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Locks keep the data in place (at most 65535; E_UNEXPECTED beyond, and
// for unlocking an unlocked array).
MEZT48_PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* array);
MEZT48_PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and gives its data (never null, also for empty arrays).
MEZT48_PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
MEZT48_PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// `indices` holds one index per dimension, dimension 1 first.
// Copies out of the array into *value: a BSTR element as a new string
// (value is a BSTR*), an interface AddRef'ed (IUnknown**), a VARIANT by
// VariantCopy into a VARIANT* that is overwritten without being cleared,
// other types as their bytes.
MEZT48_PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
// Copies into the array, freeing the old element: for BSTR arrays `value`
// is the BSTR itself and for UNKNOWN / DISPATCH arrays the interface pointer
// itself (either may be null); otherwise it points to the value.
MEZT48_PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
// Changes the bounds of the last dimension (the slowest-varying one),
// keeping the elements that remain and zeroing new ones. E_FAIL for an array
// with FADF_FIXEDSIZE, and for one over memory of its creator's own.
MEZT48_PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* newBound);
// Deep copy with the same type, bounds and FADF_FIXEDSIZE; a null array gives
// a null copy and S_OK.
MEZT48_PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Address of one element (no lock taken).
MEZT48_PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);

// ---------------------------------------------------------------------------
// Error information: one object per thread.

struct IErrorInfo : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("1CF2B120-547D-101B-8E65-08002B2BD119");
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("22F03340-547D-101B-8E65-08002B2BD119");
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("DF0B3D60-548F-101B-8E65-08002B2BD119");
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::iid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;

// A new, empty error object; it also answers IErrorInfo. Its text getters
// give a null BSTR for a text that was never set.
MEZT48_PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Sets the calling thread's error object, taking a reference (null clears
// it); `reserved` is 0. Each thread has its own; a thread's object is
// released when the thread ends.
MEZT48_PLATFORM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the calling thread's error object (the caller now owns that
// reference) and clears it; S_FALSE with *info null when there is none.
MEZT48_PLATFORM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// Sets the calling thread's error object to one that says memory ran out
// (kOutOfMemoryDescription), for a failure
// whose own description could not be made: the object is a constant one
// that takes no memory, so that it can be set when nothing else can (a
// thread whose error slot cannot be made is left without one).
MEZT48_PLATFORM_API void SetOutOfMemoryErrorInfo() noexcept;

// ---------------------------------------------------------------------------
// IDispatch

struct ITypeInfo;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct IDispatch : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("00020400-0000-0000-C000-000000000046");
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};
inline constexpr IID IID_IDispatch = IDispatch::iid;

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16 and RAII holders (C++ only).

namespace mezt48 {

// Pure conversions: no locale, no global state. Malformed input (bad UTF-8
// sequences, unpaired surrogates) becomes U+FFFD.
MEZT48_PLATFORM_CXX_API std::u16string Utf8ToUtf16(std::string_view text);
MEZT48_PLATFORM_CXX_API std::string Utf16ToUtf8(std::u16string_view text);
// The same into `out`, with no memory of its own: the first characters,
// as many whole ones as fit in `room` bytes (*written: their bytes). The
// length of the whole UTF-8 text.
MEZT48_PLATFORM_CXX_API std::size_t Utf16ToUtf8(std::u16string_view text, char* out, std::size_t room,
                                                std::size_t* written) noexcept;
// A new BSTR from UTF-8 text; null when memory runs out or the text is
// longer than a BSTR holds.
MEZT48_PLATFORM_CXX_API BSTR BstrFromUtf8(std::string_view text);
// UTF-8 text of a BSTR; a null BSTR gives "".
MEZT48_PLATFORM_CXX_API std::string BstrToUtf8(BSTR text);

inline std::u16string_view BstrView(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(); }

// The SAFEARRAY of a VARIANT tagged VT_ARRAY (followed through VT_BYREF),
// or null for a VARIANT that holds no array. The elements are the array's
// own (SafeArrayGetVartype): a tag that names another element type
// (VT_ARRAY | VT_R8 over an array of bytes), or an array whose type cannot
// be told, gives E_INVALIDARG, so that no array is read with another
// type's element size.
inline HRESULT VariantArray(const VARIANT& v, SAFEARRAY** array) {
  *array = nullptr;
  if ((v.vt & VT_ARRAY) == 0) return S_OK;
  SAFEARRAY* held = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  if (!held) return S_OK;
  VARTYPE own = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(held, &own)) || own != (v.vt & VT_TYPEMASK)) return E_INVALIDARG;
  *array = held;
  return S_OK;
}

// Owns one BSTR.
class BStr {
 public:
  BStr() = default;
  // A text that cannot be made throws: std::bad_alloc where memory ran
  // out, std::bad_array_new_length (a std::bad_alloc) for one longer than
  // a BSTR holds; never a null string that reads as an empty text. UTF-8
  // that is not well formed is no failure: each bad sequence becomes
  // U+FFFD, as in Utf8ToUtf16.
  explicit BStr(std::string_view utf8) : BStr(std::u16string_view(Utf8ToUtf16(utf8))) {}
  explicit BStr(std::u16string_view utf16) : s_(Made(utf16)) {}
  // A copy that cannot be made (memory ran out) throws std::bad_alloc:
  // never an empty string in place of a text.
  BStr(const BStr& o) : s_(o.Copy()) {
    if (o.s_ && !s_) throw std::bad_alloc();
  }
  BStr(BStr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  BStr& operator=(BStr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BStr() { SysFreeString(s_); }

  static BStr Attach(BSTR s) {
    BStr b;
    b.s_ = s;
    return b;
  }
  BSTR Get() const { return s_; }
  // Frees the held string and returns the address for an output argument.
  BSTR* Out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR Detach() { return std::exchange(s_, nullptr); }
  // A new copy for an output argument (null stays null); null also where
  // memory ran out, which a caller tells by Get() not being null.
  BSTR Copy() const { return s_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(s_), SysStringByteLen(s_)) : nullptr; }
  UINT Length() const { return SysStringLen(s_); }
  std::u16string_view View() const { return BstrView(s_); }
  std::string Utf8() const { return BstrToUtf8(s_); }

 private:
  static BSTR Made(std::u16string_view utf16) {
    if (utf16.size() > kBstrMaxLength) throw std::bad_array_new_length();
    BSTR s = SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size()));
    if (!s) throw std::bad_alloc();
    return s;
  }

  BSTR s_ = nullptr;
};

// A VARIANT that clears itself.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  // A copy that cannot be made (memory ran out) throws std::bad_alloc,
  // and an assignment leaves the value as it was: never VT_EMPTY or the
  // old value in place of the copy.
  Variant(const Variant& o) : Variant() {
    if (VariantCopy(this, &o) == E_OUTOFMEMORY) throw std::bad_alloc();
  }
  Variant(Variant&& o) noexcept : VARIANT(o) { VariantInit(&o); }
  Variant& operator=(const Variant& o) {
    if (this != &o) *this = Variant(o);
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = o;
      VariantInit(&o);
    }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  // Typed values: VT_I4, VT_R8, VT_BOOL and VT_BSTR (from UTF-8 text; a
  // text that cannot be made throws, as BStr's does).
  explicit Variant(LONG v) : Variant() {
    vt = VT_I4;
    lVal = v;
  }
  explicit Variant(double v) : Variant() {
    vt = VT_R8;
    dblVal = v;
  }
  explicit Variant(bool v) : Variant() {
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  }
  explicit Variant(std::string_view utf8) : Variant() {
    bstrVal = BStr(utf8).Detach();
    vt = VT_BSTR;
  }
  explicit Variant(const char* utf8) : Variant(std::string_view(utf8)) {}
  // Takes over `v`'s contents, leaving it VT_EMPTY.
  static Variant Attach(VARIANT* v) {
    Variant out;
    static_cast<VARIANT&>(out) = *v;
    VariantInit(v);
    return out;
  }
  // Hands the contents over to `out` (which must own nothing) and becomes
  // VT_EMPTY.
  void Detach(VARIANT* out) {
    *out = *this;
    VariantInit(this);
  }
  VARIANT* Out() {
    VariantClear(this);
    return this;
  }
};

// Owns one SAFEARRAY.
class SafeArrayPtr {
 public:
  SafeArrayPtr() = default;
  explicit SafeArrayPtr(SAFEARRAY* a) : a_(a) {}
  SafeArrayPtr(const SafeArrayPtr&) = delete;
  SafeArrayPtr& operator=(const SafeArrayPtr&) = delete;
  SafeArrayPtr(SafeArrayPtr&& o) noexcept : a_(std::exchange(o.a_, nullptr)) {}
  SafeArrayPtr& operator=(SafeArrayPtr&& o) noexcept {
    Reset(std::exchange(o.a_, nullptr));
    return *this;
  }
  ~SafeArrayPtr() { Reset(); }
  SAFEARRAY* Get() const { return a_; }
  SAFEARRAY** Out() {
    Reset();
    return &a_;
  }
  SAFEARRAY* Detach() { return std::exchange(a_, nullptr); }
  void Reset(SAFEARRAY* a = nullptr) {
    if (a_) SafeArrayDestroy(a_);
    a_ = a;
  }
  explicit operator bool() const { return a_ != nullptr; }

 private:
  SAFEARRAY* a_ = nullptr;
};

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
