// How a keyword in an instrument's reply reads: the one rule for every
// keyword the driver reads back (the getters of enumerated and Boolean
// settings, "%{Name}s", "%{Name}[...]", keyword lists, the scanner
// catalogue, the node's Boolean reply).
//
//   1. White space before the reply's word is skipped; the word ends at the
//      line end, at white space or at a comma. The rest of the reply plays
//      no part (the reader discards it with the rest of the message).
//   2. The word reads as the keyword it equals, letter case included.
//   3. Failing that, a word of letters only reads as the longest keyword of
//      letters only that it begins with: the instrument's long form of the
//      keyword, as SCPI writes "NORMal" for "NORM" ("NORMAL", "REVERSE").
//   4. Anything else is no keyword ("10", "1X", "OFF1", "+1011", "on"); the
//      report quotes the reply as received up to its line end, at most
//      kKeywordReplyWidth characters (QuotedReply). A reply that does not
//      read as a number or a block is quoted the same way.
//
// A reader keeps at most kKeywordReplyWidth characters of a reply for one
// keyword (more only for a table whose keyword is longer), and one more
// when the word goes on past them (ReplyWordPastField), so that no reply
// makes the field grow and the rules hold at every length of the word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "platform/outside_text.h"

namespace mezt48 {

inline constexpr std::size_t kKeywordReplyWidth = 64;

// Whether `c` ends a reply's word (rule 1): white space or a comma.
constexpr bool EndsReplyWord(char c) { return IsAsciiSpace(c) || c == ','; }

// The word of a reply (rule 1); empty when the reply has none.
constexpr std::string_view ReplyWord(std::string_view reply) {
  std::size_t begin = 0;
  while (begin < reply.size() && IsAsciiSpace(reply[begin])) ++begin;
  std::size_t end = begin;
  while (end < reply.size() && !EndsReplyWord(reply[end])) ++end;
  return reply.substr(begin, end - begin);
}

// The reply as a report quotes it (rule 4): up to its line end, at most
// kKeywordReplyWidth characters.
constexpr std::string_view ReplyQuote(std::string_view reply) {
  std::size_t end = 0;
  while (end < reply.size() && end < kKeywordReplyWidth && reply[end] != '\r' && reply[end] != '\n') ++end;
  return reply.substr(0, end);
}

// `before`, the reply as far as it is quoted (ReplyQuote) with its control
// characters written out (AppendOutsideText), and `after`.
inline std::string QuotedReply(std::string_view before, std::string_view reply, std::string_view after) {
  std::string s(before);
  AppendOutsideText(ReplyQuote(reply), &s);
  s.append(after);
  return s;
}

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool IsAsciiLetters(std::string_view text) {
  for (char c : text)
    if (!IsAsciiLetter(c)) return false;
  return !text.empty();
}

// What a reader keeps of a reply's word past its full field. A field of
// kKeywordReplyWidth characters (or of the longest keyword of a table with
// a longer one) that the word fills to its end may not hold all of the
// word: the reader reads on to the word's end and keeps one character of
// what lay past the field, the first that is no letter, else the first.
// The field and that character make a word longer than every keyword, so
// it equals none (rule 2), and it is letters only exactly when the whole
// word is, beginning with the same keywords (rule 3): the field reads as
// the whole reply would, and is quoted the same (rule 4, which quotes no
// more than the field's first kKeywordReplyWidth characters), at every
// length of the word, while it never holds more than one character past
// its width.
class ReplyWordPastField {
 public:
  // Whether the word of `field`, which is full, reaches its end, so that
  // the reply's word may go on past it.
  static constexpr bool GoesOn(std::string_view field) {
    const std::string_view word = ReplyWord(field);
    return !word.empty() && word.data() + word.size() == field.data() + field.size();
  }

  // The next character of the word past the field.
  constexpr void Take(char c) {
    if (!any_ || (IsAsciiLetter(kept_) && !IsAsciiLetter(c))) kept_ = c;
    any_ = true;
  }

  // Whether a character was taken, and the one the field keeps.
  constexpr bool Any() const { return any_; }
  constexpr char Kept() const { return kept_; }

 private:
  bool any_ = false;
  char kept_ = 0;
};

// Rules 1 to 3 over a table: `find(keyword)` looks one keyword up and tells
// whether the table has it (and keeps what it found). True when the reply
// reads as a keyword of the table.
template <class Find>
constexpr bool MatchReplyKeyword(std::string_view reply, Find&& find) {
  const std::string_view word = ReplyWord(reply);
  if (word.empty()) return false;
  if (find(word)) return true;
  if (!IsAsciiLetters(word)) return false;
  // Every beginning of a word of letters is letters only: the longest one
  // that is a keyword wins.
  for (std::size_t n = word.size() - 1; n > 0; --n)
    if (find(word.substr(0, n))) return true;
  return false;
}

}  // namespace mezt48
