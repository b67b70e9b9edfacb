// Error information of the VISA COM objects.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

// Sets the thread's error information for a failure of a member of the
// interface `iid` and returns `hr`. The description is `detail`, or the
// status's own text when `detail` is empty. Memory running out, the
// failure's (E_OUTOFMEMORY) or the description's, gives E_OUTOFMEMORY with
// the error information that says so (SetOutOfMemoryErrorInfo), which
// takes no memory: never an earlier failure's, nor none.
HRESULT ReportError(HRESULT hr, REFIID iid, const char* source, std::string_view detail) noexcept;

// Runs a member body, turning escaping exceptions into HRESULTs: no
// exception leaves a COM member.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  return GuardedHresult(std::forward<Body>(body));
}

// Runs a member body that describes its failure in a detail of its own
// (`body(std::string* detail)`), Guarded, and reports a failure with it
// (ReportError).
template <class Body>
HRESULT Reported(REFIID iid, const char* source, Body&& body) noexcept {
  std::string detail;
  const HRESULT hr = Guarded([&] { return body(&detail); });
  return FAILED(hr) ? ReportError(hr, iid, source, detail) : hr;
}

}  // namespace mezt48::visa
