#include "base/messages.h"

#include <array>

#include "base/ascii_text.h"

namespace mezt48 {
namespace {

constexpr std::array kMessages = {
#define MEZT48_STOP_OWN false
#define MEZT48_STOP_SHARED true
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, text) \
  MessageInfo{id, #Name, static_cast<HRESULT>(hr##u), static_cast<LONG>(status##u), inserts, MEZT48_STOP_##stop, text},
#include "base/messages.def"
};
#undef MEZT48_STOP_OWN
#undef MEZT48_STOP_SHARED

constexpr bool IdsAreDense() {
  for (std::size_t i = 0; i < kMessages.size(); ++i)
    if (kMessages[i].id != static_cast<LONG>(i) + kFirstMessageId) return false;
  return kMessages.back().id == kLastMessageId;
}
static_assert(IdsAreDense(), "message ids run from 1 to 45 without gaps");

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
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

void AppendOutsideText(std::string_view text, std::string* out) {
  // Characters (not bytes) are counted, and a cut falls between them, so a
  // UTF-8 sequence is never split.
  auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; };
  std::size_t characters = 0;
  for (char c : text) characters += isLead(c);
  std::size_t headEnd = text.size(), tailStart = text.size();
  if (characters > kOutsideTextMax) {
    constexpr std::size_t kKeep = kOutsideTextMax / 2;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!isLead(text[i])) continue;
      if (seen == kKeep) headEnd = i;
      if (seen == characters - kKeep) {
        tailStart = i;
        break;
      }
      ++seen;
    }
  }
  auto append = [out](std::string_view part) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\n') {
        out->append("\\n");
      } else if (c == '\r') {
        out->append("\\r");
      } else if (c == '\t') {
        out->append("\\t");
      } else if (u < 0x20 || u == 0x7F) {
        out->append("\\x");
        out->push_back(kHex[u >> 4]);
        out->push_back(kHex[u & 0xF]);
      } else {
        out->push_back(c);
      }
    }
  };
  append(text.substr(0, headEnd));
  if (headEnd == text.size()) return;
  out->append("[... ").append(std::to_string(characters - kOutsideTextMax)).append(" characters cut ...]");
  append(text.substr(tailStart));
}

void AppendWithInserts(std::string_view text, std::span<const std::string_view> inserts, std::string* out,
                       bool sharedStop) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      std::string_view insert = n < inserts.size() ? inserts[n] : std::string_view();
      AppendOutsideText(insert, out);
      ++i;
      if (sharedStop && insert.ends_with('.') && i + 2 == text.size() && text[i + 1] == '.') ++i;
    } else {
      *out += text[i];
    }
  }
}

bool FormatMessageText(LONG id, std::span<const std::string_view> inserts, std::string* out) {
  const MessageInfo* m = FindMessage(id);
  if (!m) return false;
  std::string text(kMessagePrefix);
  AppendWithInserts(m->text, inserts, &text, m->sharedStop);
  *out = TrimBlanks(text);
  return true;
}

}  // namespace mezt48
