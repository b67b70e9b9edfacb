/*
 * Binds the base reporter to the driver's class.
 */
#include "core/error_reporter.h"

#include "MelcaroZt48.h"

namespace mezt48 {

// The driver passes itself as provider and owns the reporter.
CMelcaroZt48ErrorReporter::CMelcaroZt48ErrorReporter(ICallContextProvider* provider)
    : CErrorReporter(CLSID_MelcaroZt48, provider) {}

}  // namespace mezt48
