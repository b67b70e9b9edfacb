// Automation types: BSTR strings, VARIANT, SAFEARRAY, thread error
// information (IErrorInfo) and IDispatch, with RAII holders and UTF-8 /
// UTF-16 conversion. The functions live in libmezt48_oleaut.so and have C
// linkage, so C and C++ clients share one implementation.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

// ---------------------------------------------------------------------------
// BSTR: UTF-16 text preceded by a 4-byte byte length and followed by a NUL
// character. A null BSTR reads as the empty string for SysStringLen and
// SysStringByteLen. Embedded NULs are kept.

MEZT48_PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
MEZT48_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Raw bytes (odd lengths allowed); `bytes` may be null for a zeroed string.
MEZT48_PLATFORM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replace *target with a copy of `text`; returns FALSE (0) on failure,
// leaving *target as it was.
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

MEZT48_PLATFORM_API void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, interface reference, array) and makes it
// VT_EMPTY. By-reference variants own nothing.
MEZT48_PLATFORM_API HRESULT VariantClear(VARIANTARG* v);
// Deep copy (BSTRs and arrays copied, interfaces AddRef'ed); dest is cleared first.
MEZT48_PLATFORM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Copy that follows one level of VT_BYREF.
MEZT48_PLATFORM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts between BSTR, the integer types, R4, R8 and BOOL. Text to number
// is locale-independent; DISP_E_TYPEMISMATCH for text that is not a number,
// DISP_E_OVERFLOW for values out of the target's range. dest may equal src.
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

MEZT48_PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
MEZT48_PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
MEZT48_PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
MEZT48_PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* array);
MEZT48_PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
MEZT48_PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
MEZT48_PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
MEZT48_PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
MEZT48_PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* array);
MEZT48_PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
MEZT48_PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
MEZT48_PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Copies out of the array (a BSTR element as a new string, an interface
// AddRef'ed, a VARIANT by VariantCopy).
MEZT48_PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
// Copies into the array (the same owned copies; the old element is freed).
MEZT48_PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
// Changes the last dimension's bounds, keeping the elements that remain.
MEZT48_PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* newBound);
MEZT48_PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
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

// A new, empty error object.
MEZT48_PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Sets the calling thread's error object (null clears it); `reserved` is 0.
MEZT48_PLATFORM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the calling thread's error object and clears it; S_FALSE with
// *info null when there is none.
MEZT48_PLATFORM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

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
// A new BSTR from UTF-8 text; null only when memory runs out.
MEZT48_PLATFORM_CXX_API BSTR BstrFromUtf8(std::string_view text);
// UTF-8 text of a BSTR; a null BSTR gives "".
MEZT48_PLATFORM_CXX_API std::string BstrToUtf8(BSTR text);

inline std::u16string_view BstrView(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(); }

// Owns one BSTR.
class BStr {
 public:
  BStr() = default;
  explicit BStr(std::string_view utf8) : s_(BstrFromUtf8(utf8)) {}
  explicit BStr(std::u16string_view utf16) : s_(SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size()))) {}
  BStr(const BStr& o) : s_(o.s_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(o.s_), SysStringByteLen(o.s_)) : nullptr) {}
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
  // A new copy for an output argument (null stays null).
  BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  UINT Length() const { return SysStringLen(s_); }
  std::u16string_view View() const { return BstrView(s_); }
  std::string Utf8() const { return BstrToUtf8(s_); }

 private:
  BSTR s_ = nullptr;
};

// A VARIANT that clears itself.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
  Variant& operator=(const Variant& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  ~Variant() { VariantClear(this); }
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
