// The messages the driver sends by itself, not from a member's command
// template: the IEEE 488.2 common commands and queries and the error queue
// query. The code that sends each takes it from here, and so do the member
// rows that say what their hooks send (MEZT48_SENDS, core/member_sends.h),
// from which the reference of the C interface is written. The identity
// query, which the stream sessions also send by themselves, is shared with
// them (platform/ieee4882_queries.h).
#pragma once

#include "platform/ieee4882_queries.h"

namespace mezt48 {

// The reset, whose reply says that it is complete.
inline constexpr char kResetQuery[] = "*RST;*OPC?";
// The reset alone, where the session holds the query back.
inline constexpr char kResetCommand[] = "*RST";
// Clears every event register and the error queue.
inline constexpr char kClearStatusCommand[] = "*CLS";
// The status poll after a call's exchange: the standard event status
// register, which reading clears.
inline constexpr char kEventStatusQuery[] = "*ESR?";
inline constexpr char kSelfTestQuery[] = "*TST?";
// One entry of the error queue: a code, a comma and the message.
inline constexpr char kErrorQueueQuery[] = ":SYST:ERR?";

}  // namespace mezt48
