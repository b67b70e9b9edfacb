/*
 * Prints one number with a caller's printf format after checking it. FormatNumber asks FormatFits
 * whether the format takes exactly one argument of the value's kind, and otherwise uses a fixed
 * format, because a mismatched conversion would make snprintf read an argument that was not
 * passed. Print then puts the calling thread in the C locale, formats, and restores the previous
 * locale.
 */
#include "base/number_text.h"

#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace mezt48 {
namespace {

enum class Kind { Whole, Real };

// True when `format` has exactly one conversion of the kind and no '*'.
bool FormatFits(const char* format, Kind kind) {
  if (!format) return false;
  std::string_view f(format);
  int conversions = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i >= f.size()) return false;
    if (f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    // For whole numbers an 'l' stays and fails the test below, so "%ld" falls back to "%d": the
    // value is passed as an int.
    if (kind == Kind::Real && i < f.size() && f[i] == 'l') ++i;
    if (i >= f.size()) return false;
    const char* allowed = kind == Kind::Whole ? "diouxX" : "fFeEgGaA";
    if (!std::strchr(allowed, f[i])) return false;
    ++conversions;
  }
  return conversions == 1;
}

// The C locale, made once and kept for the life of the process.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

template <class T>
std::string Print(const char* format, T value) {
  locale_t c = CLocale();
  locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
  char small[64];
  int n = std::snprintf(small, sizeof small, format, value);
  std::string out;
  // n leaves out the terminator, so 63 characters still fit in small and 64 take the second pass.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // The extra character is room for the terminator, dropped again by the second resize.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data(), out.size(), format, value);
    out.resize(static_cast<std::size_t>(n));
  }
  if (c) uselocale(previous);
  return out;
}

}  // namespace

std::string FormatNumber(const char* format, LONG value) {
  return Print(FormatFits(format, Kind::Whole) ? format : "%d", static_cast<int>(value));
}

std::string FormatNumber(const char* format, double value) {
  return Print(FormatFits(format, Kind::Real) ? format : "%.15g", value);
}

}  // namespace mezt48
