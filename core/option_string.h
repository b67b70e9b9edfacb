// The option-string scanner: splits the option string of Initialize into its
// initialisation options and its DriverSetup part, and reads name=value
// pairs. Pure text functions; applying the pairs is DriverConfiguration's job
// (core/configuration.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mezt48 {

// Blank, tab, carriage return, line feed, vertical tab and form feed.
constexpr bool IsOptionSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// The text without white space at either end.
std::string_view TrimOptionSpace(std::string_view text);

// An option string cut at its DriverSetup marker. The marker is the first
// "DRIVERSETUP=" in any letter case (also inside a longer word), or else the
// first "DRIVERSETUP" followed by one blank, then any white space and '='
// (or only white space up to the end, which gives an empty DriverSetup part).
struct OptionStringParts {
  bool hasDriverSetup = false;
  std::string_view initOptions;  // the text before the marker (all of it without one)
  std::string_view driverSetup;  // the text after the marker
};
OptionStringParts SplitOptionString(std::string_view text);

struct OptionPair {
  std::string name;   // trimmed, case kept
  std::string value;  // trimmed, case kept
};

// Reads the pairs of an option text. A pair is the leftmost run of
// characters other than ',' and '=' that is directly followed by '=' and a
// second such run; the next search starts after that second run. So commas
// separate pairs, a semicolon is an ordinary character, "a=" and "a" give
// nothing, "a=b=c" gives a=b and "a=b=c=d" gives a=b and c=d. Names and
// values are trimmed and keep their case. Pairs come in the order of the
// first appearance of their name; a later pair with the same name (same
// case) replaces the earlier value in place. Never fails.
std::vector<OptionPair> ParseOptionString(std::string_view text);

// "true", "VI_TRUE", "1" give true; "false", "VI_FALSE", "0" give false (any
// letter case); anything else gives nothing.
std::optional<bool> ParseOptionBool(std::string_view value);

// A decimal number read the way atoi reads it (leading white space, an
// optional sign, the digits up to the first other character; no digits give
// 0), except that values beyond the 32-bit range clamp to it.
std::int32_t ParseOptionInt(std::string_view value);

}  // namespace mezt48
