/*
 * Expands the rows of base/messages.def into one constant array and answers lookups and formatting
 * from it. The static_asserts prove the table's shape at compile time, and FindMessage relies on
 * that: it turns an id into an index by subtraction alone. FormatMessageText finds the row, hands
 * its text and its two insert settings to AppendWithInserts, then trims the result.
 */
#include "base/messages.h"

#include <array>

#include "base/ascii_text.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {
namespace {

// Each row pastes u onto hr and status, so a hex code with the top bit set is an unsigned literal
// that the cast turns into a negative value.
constexpr std::array kMessages = {
#define MEZT48_STOP_OWN false
#define MEZT48_STOP_SHARED true
#define MEZT48_QUOTES_PART kOutsideTextMax
#define MEZT48_QUOTES_DESCRIPTION kOutsideDescriptionMax
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, quotes, text)                                 \
  MessageInfo{id, #Name, static_cast<HRESULT>(hr##u), static_cast<LONG>(status##u), inserts, MEZT48_STOP_##stop, \
              MEZT48_QUOTES_##quotes, text},
#include "base/messages.def"
};
#undef MEZT48_STOP_OWN
#undef MEZT48_STOP_SHARED
#undef MEZT48_QUOTES_PART
#undef MEZT48_QUOTES_DESCRIPTION

// Index 0 must hold id 1, index 1 id 2, and so on; a gap or two swapped rows would make
// FindMessage return the wrong row.
constexpr bool IdsAreDense() {
  for (std::size_t i = 0; i < kMessages.size(); ++i)
    if (kMessages[i].id != static_cast<LONG>(i) + kFirstMessageId) return false;
  return kMessages.back().id == kLastMessageId;
}
static_assert(IdsAreDense(), "message ids run from 1 to 45 without gaps");

// The size check comes first because the tests after it index back from the end; "%1." is the
// shortest text that passes.
constexpr bool EndsWithInsertAndStop(std::string_view text) {
  return text.size() >= 3 && text.ends_with('.') && text[text.size() - 3] == '%' && text[text.size() - 2] >= '1' &&
         text[text.size() - 2] <= '9';
}
constexpr bool StopsAreMarked() {
  for (const MessageInfo& m : kMessages)
    if (m.sharedStop != EndsWithInsertAndStop(m.text)) return false;
  return true;
}
static_assert(StopsAreMarked(), "a row is SHARED exactly when its text ends with an insert and a full stop");

// A row has one insertMost for all its inserts, so a second insert would get the description's
// limit too.
constexpr bool DescriptionsStandAlone() {
  for (const MessageInfo& m : kMessages)
    if (m.insertMost == kOutsideDescriptionMax && m.inserts != 1) return false;
  return true;
}
static_assert(DescriptionsStandAlone(), "a DESCRIPTION row quotes one description, its only insert");

}  // namespace

std::span<const MessageInfo> AllMessages() { return kMessages; }

const MessageInfo* FindMessage(LONG id) {
  if (id < kFirstMessageId || id > kLastMessageId) return nullptr;
  return &kMessages[static_cast<std::size_t>(id - kFirstMessageId)];
}

HRESULT HresultOfMessage(LONG id) {
  const MessageInfo* m = FindMessage(id);
  if (!m) return DISP_E_EXCEPTION;
  // An hr of 0 is S_OK, which would report the failed call as a success.
  return m->hr == 0 ? DISP_E_EXCEPTION : m->hr;
}

bool IsOutOfMemory(HRESULT hr) {
  return hr == E_OUTOFMEMORY || hr == VISA_E_ALLOC || hr == HresultOfMessage(msg::OutOfMemory);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

void AppendWithInserts(std::string_view text, std::span<const std::string_view> inserts, std::string* out,
                       bool sharedStop, std::size_t insertMost) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      std::string_view insert = n < inserts.size() ? inserts[n] : std::string_view();
      AppendOutsideText(insert, out, insertMost);
      ++i;
      // Here i is on the digit. For "%1." and the insert "No reply.", i is 1 and i + 2 is the size
      // 3, so the row's own stop is skipped and the text ends in one stop.
      if (sharedStop && insert.ends_with('.') && i + 2 == text.size() && text[i + 1] == '.') ++i;
    } else {
      *out += text[i];
    }
  }
}

bool FormatMessageText(LONG id, std::span<const std::string_view> inserts, std::string* out) {
  const MessageInfo* m = FindMessage(id);
  if (!m) return false;
  // Built apart from out, so an insert may view out's old characters.
  std::string text(kMessagePrefix);
  AppendWithInserts(m->text, inserts, &text, m->sharedStop, m->insertMost);
  *out = TrimBlanks(text);
  return true;
}

}  // namespace mezt48
