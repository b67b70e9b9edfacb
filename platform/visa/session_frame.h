// The common frame of the session members (for the session's sources).
#pragma once

#include "call_text.h"
#include "session.h"

namespace mezt48::visa {

inline constexpr char kSessionErrorSource[] = "VISA.GlobalRM";

template <class Body, class... Args>
HRESULT Session::Member(REFIID iid, const char* member, Body&& body, const Args&... args) {
  return Guarded([&]() -> HRESULT {
    std::string detail;
    HRESULT hr = S_OK;
    if (closed_.load(std::memory_order_acquire)) {
      hr = VISA_E_INV_OBJECT;
      detail = "The session is closed.";
    } else if (transport_->TracesCalls()) {
      hr = transport_->OnCall(member, CallArguments(args...), &detail);
    }
    if (SUCCEEDED(hr)) {
      detail.clear();
      hr = body(&detail);
    }
    lastStatus_.store(hr, std::memory_order_relaxed);
    if (FAILED(hr)) ReportError(hr, iid, kSessionErrorSource, detail);
    return hr;
  });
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
    } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
      *out = v.boolVal;
    } else if constexpr (std::is_same_v<T, BYTE>) {
      *out = v.bVal;
    } else if constexpr (std::is_same_v<T, SHORT>) {
      *out = v.iVal;
    } else {
      *out = static_cast<T>(v.lVal);
    }
    return S_OK;
  });
}

}  // namespace mezt48::visa
