// ASCII-only text helpers for keywords, member keys and type names: these
// compare without regard to the C library's locale.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace mezt48 {

constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-string equality ignoring the case of the letters A to Z.
constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  return true;
}

// Three-way comparison ignoring ASCII case (for sorted lookups).
constexpr int CompareIgnoreAsciiCase(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char x = AsciiToLower(a[i]), y = AsciiToLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Hash for maps keyed by std::string that are looked up by string_view
// without building a string.
struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace mezt48
