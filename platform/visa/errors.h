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
// status's own text when `detail` is empty.
HRESULT ReportError(HRESULT hr, REFIID iid, const char* source, std::string_view detail);

// Runs a member body, turning escaping exceptions into HRESULTs: no
// exception leaves a COM member.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  return GuardedHresult(std::forward<Body>(body));
}

}  // namespace mezt48::visa
