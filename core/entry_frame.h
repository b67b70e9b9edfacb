// The entry frame of the COM members: one generic routine that every member
// of the driver class and of the Step class runs, driven by the member's
// static descriptor (core/member_table.h).
//
// In order: on the copy of an initialised driver that fork() gave another
// process than the one that initialised it, message 12 saying so and
// nothing else (but Close, which lets go of the copy); the object lock (a
// Step member takes its driver's lock, then its own; a Step that no longer
// belongs to a driver answers message 12 and touches nothing else), the
// member's call context made current on the driver's list, the
// initialisation check (message 12), the thread's error information
// cleared, the output pointers checked in declaration order (message 22
// names the first null one), the return value cleared, the
// method trace opened, the model and family gates (message 44, also when
// simulating), the simulated form when simulating, else the command
// formatted with FormatCommand and pushed on the node's pending lists with
// the read format, and the hook; a VISA time-out (VISA_E_TMO), also one of
// the status query after the exchange (message 3), then gets a last
// sentence that says what gives the instrument more time (a longer
// IOTimeout, or none for the members that wait a time-out of their own,
// kOwnTimeout). Everything is undone in reverse order on
// every path; no exception leaves: memory exhaustion gives E_OUTOFMEMORY,
// anything else E_FAIL. A call that ends with E_OUTOFMEMORY has the error
// information that says memory ran out (SetOutOfMemoryErrorInfo).
#pragma once

#include "core/member_table.h"

namespace mezt48 {

class MelcaroZt48;
class MelcaroZt48Step;

// One member call on the driver object or on a Step. `args` holds the
// addresses of the member's arguments in declaration order (for an output,
// the address of the caller's pointer).
HRESULT EnterMember(MelcaroZt48* driver, const MemberDesc& member, void* const* args) noexcept;
HRESULT EnterMember(MelcaroZt48Step* step, const MemberDesc& member, void* const* args) noexcept;

// The default hooks. The command hook sends the node's pending command; the
// query hook sends it and reads the reply with the pending read format into
// the member's first output.
HRESULT DefaultCommandHook(CNode* node, const MemberDesc& member, void* const* args);
HRESULT DefaultQueryHook(CNode* node, const MemberDesc& member, void* const* args);
// The same query without the instrument status poll (QUERY_NO_POLL rows):
// for members whose reply the instrument gives by itself, such as a
// measurement query, so that no "*ESR?" follows it.
HRESULT DefaultQueryNoPollHook(CNode* node, const MemberDesc& member, void* const* args);
// The query of an event register (QUERY_LATCHED rows, read as one SHORT),
// which reading clears at the instrument, then the poll: the events of a
// read whose poll failed are kept (CDriver::KeptEvents) and added to what
// the next read of that register reads, so that none is lost.
HRESULT LatchedQueryHook(CNode* node, const MemberDesc& member, void* const* args);

}  // namespace mezt48
