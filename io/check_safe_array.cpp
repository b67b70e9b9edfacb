/*
 * Accepts a SAFEARRAY only if it is one-dimensional, zero-based and of the expected element type,
 * reporting the first rule it breaks.
 */
#include "base/error_reporter.h"
#include "io/formatted_io.h"

namespace mezt48 {

HRESULT CFormattedIo::CheckSafeArray(SAFEARRAY* array, VARTYPE expected, IErrorReporter* reporter) {
  // Without a reporter the detail text is lost and the caller gets a bare E_INVALIDARG.
  auto invalid = [&](std::string_view detail) {
    return reporter ? reporter->InvalidValueCurrentMethod("psa", std::string_view("<Unknown Value>"), detail)
                    : E_INVALIDARG;
  };
  if (!array) return reporter ? reporter->NullPointerCurrentMethod("SAFEARRAY is NULL.") : E_POINTER;
  if (SafeArrayGetDim(array) != 1) return invalid("SAFEARRAY is not one-dimensional.");
  LONG lower = 0;
  HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
  if (FAILED(hr) || lower != 0) return invalid("SAFEARRAY is not zero-based.");
  // kAnyType skips the element type check, but shape and lower bound have been checked by now.
  if (expected == kAnyType) return hr;
  VARTYPE vt = VT_EMPTY;
  hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr) || vt != expected) return invalid("SAFEARRAY was not of the expected type.");
  return hr;
}

}  // namespace mezt48
