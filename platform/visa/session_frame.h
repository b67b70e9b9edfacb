// The common frame of the session members (for the session's sources).
#pragma once

#include "call_text.h"
#include "session.h"

namespace mezt48::visa {

inline constexpr char kSessionErrorSource[] = "VISA.GlobalRM";

template <class Body, class... Args>
HRESULT Session::Member(REFIID iid, const char* member, Body&& body, const Args&... args) {
  const HRESULT hr = Reported(iid, kSessionErrorSource, [&](std::string* detail) -> HRESULT {
    HRESULT hr = Unusable(detail);
    if (SUCCEEDED(hr) && transport_->TracesCalls()) hr = transport_->OnCall(member, CallArguments(args...), detail);
    if (SUCCEEDED(hr)) {
      detail->clear();
      hr = body(detail);
    }
    return hr;
  });
  lastStatus_.store(hr, std::memory_order_relaxed);
  return hr;
}

// The member of a VARIANT's value that holds a scalar of type T (VT_BOOL
// and VT_I2 share one, as VARIANT_BOOL and SHORT do); LONG and the
// enumerations use lVal.
template <class T>
auto& ScalarSlot(VARIANT& v) {
  if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    return v.boolVal;
  } else if constexpr (std::is_same_v<T, BYTE>) {
    return v.bVal;
  } else {
    return v.lVal;
  }
}

// Reads an attribute converted to the output's type.
template <class T>
HRESULT Session::GetTyped(REFIID iid, const char* member, LONG attribute, VARTYPE vt, T* out) {
  return Member(iid, member, [&](std::string* detail) -> HRESULT {
    if (!out) return E_POINTER;
    Variant v;
    HRESULT hr = AttributeValue(attribute, &v, detail);
    if (FAILED(hr)) return hr;
    if (FAILED(VariantChangeType(&v, &v, 0, vt))) {
      *detail = AttributeText(attribute) + " has a value of another type.";
      return VISA_E_NSUP_ATTR_STATE;
    }
    if constexpr (std::is_same_v<T, BSTR>) {
      *out = v.bstrVal;
      v.vt = VT_EMPTY;  // ownership passes to the caller
    } else {
      *out = static_cast<T>(ScalarSlot<T>(v));
    }
    return S_OK;
  });
}

// Sets an attribute from a scalar of the member's type, as a VARIANT of
// type `vt`.
template <class T>
HRESULT Session::PutTyped(REFIID iid, const char* member, LONG attribute, VARTYPE vt, T value) {
  Variant v;
  v.vt = vt;
  auto& slot = ScalarSlot<T>(v);
  slot = static_cast<std::remove_reference_t<decltype(slot)>>(value);
  return PutTyped(iid, member, attribute, v);
}

}  // namespace mezt48::visa
