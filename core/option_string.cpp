/*
 * Splits an option string into its initialisation part and its DriverSetup part, and turns either
 * into name and value pairs. SplitOptionString comes first, since the setup text holds pairs of
 * its own that would otherwise mix with the options. The parts are views of the caller's text,
 * which must outlive them, while the parsed pairs own their strings.
 */
#include "core/option_string.h"

#include <limits>
#include <unordered_map>

#include "base/ascii_text.h"

namespace mezt48 {

namespace {

constexpr bool IsPairSeparator(char c) { return c == ',' || c == '='; }

}  // namespace

std::string_view TrimOptionSpace(std::string_view text) {
  while (!text.empty() && IsOptionSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOptionSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Everything after the marker belongs to the setup: "Simulate=1,DriverSetup=Model=X,Trace=1" gives
// "Simulate=1," and "Model=X,Trace=1". An option meant for initialisation must therefore stand
// before the marker.
OptionStringParts SplitOptionString(std::string_view text) {
  constexpr std::string_view kWord = "DRIVERSETUP";
  OptionStringParts parts;
  parts.initOptions = text;

  std::size_t markerEnd = std::string_view::npos;
  std::size_t start = FindIgnoreAsciiCase(text, "DRIVERSETUP=");
  if (start != std::string_view::npos) {
    markerEnd = start + kWord.size() + 1;
  } else {
    start = FindIgnoreAsciiCase(text, "DRIVERSETUP ");
    if (start == std::string_view::npos) return parts;
    // Allows spaces before the '=', or a marker that ends the text, which gives an empty setup.
    std::size_t i = start + kWord.size() + 1;
    while (i < text.size() && IsOptionSpace(text[i])) ++i;
    if (i == text.size())
      markerEnd = i;
    else if (text[i] == '=')
      markerEnd = i + 1;
    else
      return parts;  // "DriverSetup Model=..." is an ordinary option name
  }
  parts.hasDriverSetup = true;
  parts.initOptions = text.substr(0, start);
  parts.driverSetup = text.substr(markerEnd);
  return parts;
}

// Malformed pieces are skipped without an error: "a=,b=2" gives b alone, and "a=b=c" gives a=b.
std::vector<OptionPair> ParseOptionString(std::string_view text) {
  std::vector<OptionPair> pairs;
  // Where each name is in `pairs`, so that a string of many pairs is read
  // in linear time.
  std::unordered_map<std::string_view, std::size_t> index;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (IsPairSeparator(text[pos])) {
      ++pos;
      continue;
    }
    // A name run: as long as possible. No shorter name can be followed by
    // '=', so the run either forms a pair or is skipped as a whole.
    std::size_t nameEnd = pos;
    while (nameEnd < n && !IsPairSeparator(text[nameEnd])) ++nameEnd;
    if (nameEnd + 1 >= n || text[nameEnd] != '=' || IsPairSeparator(text[nameEnd + 1])) {
      pos = nameEnd + 1;
      continue;
    }
    std::size_t valueEnd = nameEnd + 1;
    while (valueEnd < n && !IsPairSeparator(text[valueEnd])) ++valueEnd;

    std::string_view name = TrimOptionSpace(text.substr(pos, nameEnd - pos));
    std::string_view value = TrimOptionSpace(text.substr(nameEnd + 1, valueEnd - nameEnd - 1));
    // The keys are views of text, so growth of pairs cannot invalidate them. A repeated name keeps
    // its first place and takes the last value: "a=1,b=2,a=3" gives a=3, b=2. Names differing in
    // case stay separate pairs.
    auto [at, added] = index.try_emplace(name, pairs.size());
    if (added) pairs.push_back({std::string(name), std::string(value)});
    else pairs[at->second].value = std::string(value);
    pos = valueEnd;
  }
  return pairs;
}

// Matches the whole value without trimming; nullopt lets callers tell a bad value from false.
std::optional<bool> ParseOptionBool(std::string_view value) {
  for (std::string_view t : {"true", "VI_TRUE", "1"})
    if (EqualsIgnoreAsciiCase(value, t)) return true;
  for (std::string_view f : {"false", "VI_FALSE", "0"})
    if (EqualsIgnoreAsciiCase(value, f)) return false;
  return std::nullopt;
}

// Reads the leading number and ignores what follows: "12abc" gives 12.
std::int32_t ParseOptionInt(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && IsOptionSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t magnitude = 0;  // stops growing once past the 32-bit range
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (value[i] - '0');
  std::int64_t v = negative ? -magnitude : magnitude;
  // "99999999999" stops growing at 9999999999 and is clamped here to 2147483647.
  if (v > kMax) return static_cast<std::int32_t>(kMax);
  if (v < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(v);
}

}  // namespace mezt48
