// The IEEE 488.2 queries that a session sends by itself as well as the
// driver: a stream session (raw socket, serial) out of step with its
// instrument's replies asks the identity, with status byte queries in front
// where it needs them ("*STB?;*IDN?"), to come back in step; the driver asks
// the identity when it opens a session (core/common_commands.h). The
// sessions and the driver take them from here, and so does the reference
// of the C interface, which says what goes out.
#pragma once

namespace mezt48 {

// The identity: manufacturer, model, serial number, firmware revision.
inline constexpr char kIdentityQuery[] = "*IDN?";
// The status byte, a number of 0 to 255.
inline constexpr char kStatusByteQuery[] = "*STB?";

}  // namespace mezt48
