// What the members whose hooks are code of their own send to the tester.
// A member with a default hook sends the command of its row, which says it
// all; a CUSTOM hook makes its own exchanges, so its row is followed, in
// the same row file, by a MEZT48_SENDS row that says what goes out
// (core/member_rows.h):
//
//   MEZT48_SENDS(Reset, Sends(kResetQuery, kThenPoll, "its reply awaited ..."),
//                Sends(kResetCommand, kNoPoll, "alone, where ..."), Simulating("the values kept ..."))
//   MEZT48_SENDS(put_Name, Sends("PROG:REN \"<name>\"", kThenPoll, "the name as string data"))
//   MEZT48_SENDS(get_InstrumentModel, AnswersFrom(kIdentityQuery, "the reply's second field"))
//   MEZT48_SENDS(SelfTest, ..., Simulating(), SimulatedAnswer("0"), SimulatedAnswer("Selftest passed"))
//   MEZT48_SENDS(ReadBytes, RefusedSimulating("IoGeneral", "direct I/O needs the instrument"))
//   MEZT48_SENDS(get_Cache)                              sends nothing
//   MEZT48_SENDS(LockObject, Fails("FunctionNotSupported", "always"))
//
// A message is written as the tester receives it, with <name>, <value>,
// <keyword>, <n> and <text> for what the call puts in ("<bytes>" for the
// caller's own message of direct I/O); where the hook
// sends a constant of its own (core/common_commands.h), the row names that
// constant, so that what the hook sends and what the row says are one. The
// reference of the C interface is written from these rows, and the member
// tests hold them to what the hooks do: every message a hook sends in its
// golden lines is one its row names, the status poll follows each as the
// row says (kThenPoll, kNoPoll), and when simulating the call sends nothing
// and answers or fails as the row says. What a row says in those columns
// it says nowhere in its texts: the reference refuses a text that speaks of
// the status poll following, of a number's format or of a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mezt48 {

struct MemberDesc;

enum class SendsKind : std::uint8_t {
  None,               // an empty place of the row's items
  Sends,              // the call sends `text`, the status poll after it or not (`poll`); `when` says when and how
  AnswersFrom,        // the call sends nothing: it answers from the reply Initialize had to `text`
  Simulating,         // when the driver simulates, the call sends nothing; `when` says what it does instead
  SimulatedAnswer,    // when the driver simulates, the call's next output (in parameter order) is `text`
  RefusedSimulating,  // when the driver simulates, the call sends nothing and fails with the message named
                      // `text` (base/messages.def); `when` says why
  Note,               // `when` adds what else the caller sees
  Fails,              // the call fails with the message named `text` (base/messages.def) `when`
};

// Whether the status poll (the event status query, while
// QueryInstrumentStatus is on) follows a message a hook sends.
enum class Poll : std::uint8_t {
  kNotSaid,  // no message (an item other than Sends)
  kThen,     // it follows the message's exchange
  kNone,     // it never does
};

struct SendsItem {
  SendsKind kind;
  const char* text;  // the message, the message name or the output, or null (Simulating, Note)
  const char* when;  // or null
  Poll poll = Poll::kNotSaid;
};

// The row's items.
namespace member_sends {
inline constexpr Poll kThenPoll = Poll::kThen;
inline constexpr Poll kNoPoll = Poll::kNone;
constexpr SendsItem Sends(const char* text, Poll poll, const char* when = nullptr) {
  return {SendsKind::Sends, text, when, poll};
}
constexpr SendsItem AnswersFrom(const char* text, const char* when = nullptr) {
  return {SendsKind::AnswersFrom, text, when};
}
constexpr SendsItem Simulating(const char* what = nullptr) { return {SendsKind::Simulating, nullptr, what}; }
constexpr SendsItem SimulatedAnswer(const char* output) { return {SendsKind::SimulatedAnswer, output, nullptr}; }
constexpr SendsItem RefusedSimulating(const char* message, const char* why) {
  return {SendsKind::RefusedSimulating, message, why};
}
constexpr SendsItem Note(const char* what) { return {SendsKind::Note, nullptr, what}; }
constexpr SendsItem Fails(const char* message, const char* when) { return {SendsKind::Fails, message, when}; }
}  // namespace member_sends

inline constexpr std::size_t kMaxSendsItems = 8;

// One MEZT48_SENDS row.
struct MemberSends {
  const char* interface;  // "IIviDriverUtility"
  const char* method;     // "Reset", "put_Name"
  SendsItem items[kMaxSendsItems];

  constexpr std::span<const SendsItem> Items() const {
    std::size_t n = 0;
    while (n < kMaxSendsItems && items[n].kind != SendsKind::None) ++n;
    return {items, n};
  }
  // Whether the call itself sends a message.
  constexpr bool SendsAnything() const {
    for (const SendsItem& item : Items())
      if (item.kind == SendsKind::Sends) return true;
    return false;
  }
  // Whether the row says what the call does when the driver simulates.
  constexpr bool SaysSimulated() const {
    for (const SendsItem& item : Items())
      if (item.kind == SendsKind::Simulating || item.kind == SendsKind::RefusedSimulating) return true;
    return false;
  }
};

// Whether a member's hook is code of its own (a CUSTOM row), which its
// MEZT48_SENDS row describes: no default hook and no child getter.
bool HasHookOfItsOwn(const MemberDesc& m);

// Every MEZT48_SENDS row, in the order of the row files.
std::span<const MemberSends> MemberSendsRows();
// The row of a member (`method` with its accessor prefix), or null.
const MemberSends* FindMemberSends(std::string_view interface, std::string_view method);

}  // namespace mezt48
