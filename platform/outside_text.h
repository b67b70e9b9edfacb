// Text from outside the program (a value, a name, an instrument's reply, a
// description another library wrote) as error texts show it, shared by the
// driver's messages and the platform libraries' own error descriptions: on
// one line and of bounded length, so that one bad input cannot make every
// log line a megabyte. The bound applies to each outside part where a text
// is composed, never to a whole text of the driver's or its libraries' own
// words: such a text stays bounded because each outside part in it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mezt48 {

// Appends `text` to `out`: a line feed, carriage return and tab become
// "\n", "\r", "\t", the other control characters (and DEL) "\xNN"; text of
// more than `most` characters keeps its first and last `most` / 2 with
// "[... N characters cut ...]" between them, so that the beginning and the
// end (a reason after a long name) both stay.
//
// kOutsideTextMax bounds a part (a name, a value, a reply, a system's error
// text). kOutsideDescriptionMax bounds a whole description that another
// library wrote (a COM error description quoted in a message): it is above
// the longest that the platform libraries write, whose outside parts are
// bounded each, so that their words are never cut, and it still keeps a
// log line from growing without end.
inline constexpr std::size_t kOutsideTextMax = 256;
inline constexpr std::size_t kOutsideDescriptionMax = 32 * kOutsideTextMax;
inline void AppendOutsideText(std::string_view text, std::string* out, std::size_t most = kOutsideTextMax) {
  // Characters (not bytes) are counted, and a cut falls between them, so a
  // UTF-8 sequence is never split.
  auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; };
  std::size_t characters = 0;
  for (char c : text) characters += isLead(c);
  std::size_t headEnd = text.size(), tailStart = text.size();
  const std::size_t keep = most / 2;
  if (characters > most) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!isLead(text[i])) continue;
      if (seen == keep) headEnd = i;
      if (seen == characters - keep) {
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
  out->append("[... ").append(std::to_string(characters - 2 * keep)).append(" characters cut ...]");
  append(text.substr(tailStart));
}

// `text` as AppendOutsideText shows it.
inline std::string OutsideText(std::string_view text, std::size_t most = kOutsideTextMax) {
  std::string out;
  AppendOutsideText(text, &out, most);
  return out;
}

}  // namespace mezt48
