// The driver's message table: texts, HRESULTs and IVI-C statuses of the 45
// numbered messages (rows in base/messages.def), and the formatting of a
// message with its inserts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mezt48/platform/types.h"
#include "platform/outside_text.h"

namespace mezt48 {

// Message ids by name: msg::NotInitialized is 12, and so on.
namespace msg {
enum : LONG {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, quotes, text) Name = id,
#include "base/messages.def"
};
}  // namespace msg

struct MessageInfo {
  LONG id;
  const char* name;
  HRESULT hr;
  LONG ivicStatus;
  int inserts;             // how many of %1..%3 the text uses
  bool sharedStop;         // the text ends "%N." and shares its full stop with that insert
  std::size_t insertMost;  // characters an insert keeps before it is cut (the row's quotes)
  std::string_view text;   // without the "MelcaroZt48: " prefix
};

// Every text begins with this prefix.
inline constexpr std::string_view kMessagePrefix = "MelcaroZt48: ";
inline constexpr LONG kFirstMessageId = 1;
inline constexpr LONG kLastMessageId = 45;

// The rows in id order.
std::span<const MessageInfo> AllMessages();
// The row of an id, or null when the table has no such message.
const MessageInfo* FindMessage(LONG id);
// The HRESULT that a member failing with message `id` returns: the
// message's own, DISP_E_EXCEPTION for message 1 (whose HRESULT is S_OK) and
// for an id outside the table.
HRESULT HresultOfMessage(LONG id);
// Whether a failure is memory running out: COM's E_OUTOFMEMORY, VISA's
// VISA_E_ALLOC or message 20. A step that fails so fails its call so, as it
// is: a message that would name the step (an instrument status, a reply
// that did not read) needs memory for its text, and would say something
// else.
bool IsOutOfMemory(HRESULT hr);

// The finished text of a message: the prefix, the text with "%1".."%3"
// replaced by the inserts as AppendWithInserts replaces them, white space
// trimmed from both ends. False when the id is not in the table (the output
// is then untouched).
bool FormatMessageText(LONG id, std::span<const std::string_view> inserts, std::string* out);

// Appends `text` to `out` with "%1".."%9" replaced by the inserts in one
// pass (an insert's own "%2" stays as it is; a missing insert is empty),
// each insert as AppendOutsideText (platform/outside_text.h) shows it, cut
// past `insertMost` characters. With `sharedStop` (the rows marked SHARED
// in base/messages.def) a full stop right after the last insert is left
// out when the insert ends with one.
void AppendWithInserts(std::string_view text, std::span<const std::string_view> inserts, std::string* out,
                       bool sharedStop = false, std::size_t insertMost = kOutsideTextMax);

// White space in the sense of the message formatter: blank, tab, CR, LF,
// vertical tab and form feed.
std::string_view TrimBlanks(std::string_view text);

}  // namespace mezt48
