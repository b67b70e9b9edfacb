// An attribute row whose C type does not fit its property (a ViInt32 over a
// double) does not compile.
#include "ivic/accessors.h"

namespace mezt48 {
#ifdef MEZT48_COMPILE_FAIL
auto* const kGetter = &ivic_accessors::PlainGetter<ViInt32, IMelcaroZt48SourceACW, &IMelcaroZt48SourceACW::get_Voltage>;
auto* const kSetter = &ivic_accessors::PlainSetter<ViBoolean, IMelcaroZt48SourceACW, &IMelcaroZt48SourceACW::put_Voltage>;
#else
auto* const kGetter = &ivic_accessors::PlainGetter<ViReal64, IMelcaroZt48SourceACW, &IMelcaroZt48SourceACW::get_Voltage>;
auto* const kSetter = &ivic_accessors::PlainSetter<ViReal64, IMelcaroZt48SourceACW, &IMelcaroZt48SourceACW::put_Voltage>;
#endif
}  // namespace mezt48
