// ASCII-only text helpers for keywords, member keys, option names and type
// names: they fold only the letters A to Z, so they never depend on the C
// library's locale, and every other character (UTF-8 bytes and UTF-16 units
// included) stays as it is. The driver's one case-insensitive comparison.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace mezt48 {

// The letter lowered (raised); any other character of any character type
// unchanged.
template <class C>
constexpr C AsciiToLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c - C('A') + C('a')) : c;
}
template <class C>
constexpr C AsciiToUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - C('a') + C('A')) : c;
}

// White space as the C library's isspace sees it in the C locale: blank,
// tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An ASCII control character (below 0x20, or 0x7F) of any character type:
// the bytes of UTF-8 and the units of UTF-16 beyond ASCII are none.
template <class C>
constexpr bool IsAsciiControl(C c) {
  const auto unit = static_cast<std::make_unsigned_t<C>>(c);
  return unit < 0x20 || unit == 0x7F;
}

// Whole-string equality ignoring the case of the letters A to Z.
constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  return true;
}

// The position of the first `needle` in `text` ignoring ASCII case, or npos.
constexpr std::size_t FindIgnoreAsciiCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (EqualsIgnoreAsciiCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// The text with its ASCII letters lowered, as a key for maps that ignore case.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

// Hash for maps keyed by std::string that are looked up by string_view
// without building a string.
struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace mezt48
