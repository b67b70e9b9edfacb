#include "base/messages.h"

#include <array>

namespace mezt48 {
namespace {

constexpr std::array kMessages = {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, text) \
  MessageInfo{id, #Name, static_cast<HRESULT>(hr##u), static_cast<LONG>(status##u), inserts, text},
#include "base/messages.def"
};

constexpr bool IdsAreDense() {
  for (std::size_t i = 0; i < kMessages.size(); ++i)
    if (kMessages[i].id != static_cast<LONG>(i) + kFirstMessageId) return false;
  return kMessages.back().id == kLastMessageId;
}
static_assert(IdsAreDense(), "message ids run from 1 to 45 without gaps");

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::span<const MessageInfo> AllMessages() { return kMessages; }

const MessageInfo* FindMessage(LONG id) {
  if (id < kFirstMessageId || id > kLastMessageId) return nullptr;
  return &kMessages[static_cast<std::size_t>(id - kFirstMessageId)];
}

HRESULT HresultOfMessage(LONG id) {
  const MessageInfo* m = FindMessage(id);
  if (!m) return DISP_E_EXCEPTION;
  return m->hr == 0 ? DISP_E_EXCEPTION : m->hr;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void AppendWithInserts(std::string_view text, std::span<const std::string_view> inserts, std::string* out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      std::string_view insert = n < inserts.size() ? inserts[n] : std::string_view();
      *out += insert;
      ++i;
      // An insert that ends a sentence ends it for the text too: "I/O error:
      // %1." with "Connection refused." has one full stop, not two.
      if (insert.ends_with('.') && i + 1 < text.size() && text[i + 1] == '.') ++i;
    } else {
      *out += text[i];
    }
  }
}

bool FormatMessageText(LONG id, std::span<const std::string_view> inserts, std::string* out) {
  const MessageInfo* m = FindMessage(id);
  if (!m) return false;
  std::string text(kMessagePrefix);
  AppendWithInserts(m->text, inserts, &text);
  *out = TrimBlanks(text);
  return true;
}

}  // namespace mezt48
