// The error reporter of the MelcaroZt48 driver class: the driver's class
// (whose registered ProgID is the error source) and its own operations.
#pragma once

#include "base/error_reporter.h"

namespace mezt48 {

class CMelcaroZt48ErrorReporter : public CErrorReporter {
 public:
  explicit CMelcaroZt48ErrorReporter(ICallContextProvider* provider);

  // Message 45, which has no insert. The driver itself never raises it.
  HRESULT DataNotAvailable(std::string_view detail = {}) { return ReportWithDetail(msg::DataNotAvailable, detail); }
};

}  // namespace mezt48
