// A function row whose parameter does not fit its COM method's (a real
// number for a count) does not compile.
#include "ivic/calls.h"

namespace mezt48 {
ViStatus SetCount(ViSession vi, ViInt32 count) {
#ifdef MEZT48_COMPILE_FAIL
  return IviCCall<&IMelcaroZt48Steps::SetCount>(vi, ivic_calls::Value<ViReal64>{{}, static_cast<ViReal64>(count)});
#else
  return IviCCall<&IMelcaroZt48Steps::SetCount>(vi, ivic_calls::Value<ViInt32>{{}, count});
#endif
}
}  // namespace mezt48
