// Program names on the wire: IEEE 488.2 string data. A name goes out
// between double quotes with every double quote in it doubled, so that
// whatever it holds stays one argument of its command; the instrument's
// replies come back the same way.
#pragma once

#include <string>
#include <string_view>

#include "io/io_session.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

class CNode;

// `name` as string data, appended to `out`: "A\"B" becomes "\"A\"\"B\"".
// False, with `out` unchanged, for a name holding a control character
// (below 0x20, or 0x7F), which string data cannot carry; "%" and every
// other character pass as they are.
bool AppendProgramName(std::string_view name, std::string* out);

// The name in a reply: string data between double quotes loses them and
// reads a doubled quote as one, and what follows its closing quote (",..."
// of a longer reply) is not part of it; a reply without a leading quote is
// taken up to its first comma as it stands.
std::string ProgramNameOfReply(std::string_view reply);

// What a null name means to a member: refused as the formatter refuses a
// null text (E_INVALIDARG, no error information), or the empty name.
enum class NullName : bool { Refused, Empty };

// The hook of a member that sends a program name: the node's pending
// command, a blank and the name as string data, written with END, then
// the status poll when `poll` says so. A name with a control character is
// refused with message 8 (the name, the current member, `parameter`) and
// nothing is sent.
HRESULT SendProgramName(CNode& node, BSTR name, std::string_view parameter, NullName null, IoPoll poll);

}  // namespace mezt48
