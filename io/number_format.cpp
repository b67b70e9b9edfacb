/*
 * Turns one value and its conversion settings into padded text at the end of a TextBuf. The number
 * functions build the digits without a sign, choose the sign separately and hand both to Pad,
 * which alone places blanks and zeros. Nothing is kept between calls, so results can be appended
 * one after another to the same buffer.
 */
#include "io/number_format.h"

#include <charconv>
#include <cmath>
#include <memory>

namespace mezt48 {
namespace {

// Pads `body` (after an optional sign or prefix) to the width.
void Pad(TextBuf& out, const PrintfSpec& spec, std::string_view sign, std::size_t zeros, std::string_view body,
         bool zeroPad) {
  std::size_t length = sign.size() + zeros + body.size();
  // Comparing before subtracting keeps the unsigned difference from wrapping when the text already
  // fills the width.
  std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > length ? spec.width - length : 0;
  if (spec.minus) {
    out.append(sign);
    out.append(zeros, '0');
    out.append(body);
    out.append(pad, ' ');
  } else if (zeroPad) {
    out.append(sign);
    // Zeros go between sign and digits: -42 at width 6 becomes "-00042".
    out.append(pad + zeros, '0');
    out.append(body);
  } else {
    out.append(pad, ' ');
    out.append(sign);
    out.append(zeros, '0');
    out.append(body);
  }
}

std::string_view SignOf(const PrintfSpec& spec, bool negative) {
  if (negative) return "-";
  if (spec.plus) return "+";
  if (spec.space) return " ";
  return {};
}

}  // namespace

void AppendInteger(TextBuf& out, const PrintfSpec& spec, char conv, std::int64_t value, int bits) {
  bool isSigned = conv == 'd' || conv == 'i';
  bool negative = false;
  std::uint64_t magnitude;
  if (isSigned) {
    negative = value < 0;
    // Negating as unsigned keeps the smallest 64-bit value defined; its magnitude is 2^63.
    magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  } else {
    magnitude = static_cast<std::uint64_t>(value);
    // Drops sign-extension bits, so a 16-bit -1 becomes 65535; 64 is excluded because shifting by
    // the full width is undefined.
    if (bits < 64) magnitude &= (std::uint64_t{1} << bits) - 1;
  }
  int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  char digits[24];
  std::size_t n = 0;
  // Zero with precision 0 yields no digits, leaving just sign and padding.
  if (!(spec.precision == 0 && magnitude == 0)) {
    n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
    if (conv == 'X')
      for (std::size_t i = 0; i < n; ++i)
        if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
  std::size_t zeros = spec.precision > 0 && static_cast<std::size_t>(spec.precision) > n ? spec.precision - n : 0;
  // An explicit precision disables zero padding to the width.
  Pad(out, spec, isSigned ? SignOf(spec, negative) : std::string_view(), zeros, {digits, n},
      spec.zero && spec.precision < 0);
}

void AppendReal(TextBuf& out, const PrintfSpec& spec, char conv, double value) {
  bool upper = conv == 'E' || conv == 'G';
  // signbit also catches -0.0, which a comparison with zero would miss.
  std::string_view sign = SignOf(spec, std::signbit(value));
  if (!std::isfinite(value)) {
    std::string_view word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    Pad(out, spec, sign, 0, word, false);
    return;
  }
  int precision = spec.precision < 0 ? 6 : spec.precision;
  std::chars_format format = (conv == 'f') ? std::chars_format::fixed
                             : (conv == 'e' || conv == 'E') ? std::chars_format::scientific
                                                            : std::chars_format::general;
  // Fixed notation of the largest double has 309 digits before the point.
  std::size_t room = static_cast<std::size_t>(precision) + 330;
  char local[512];
  std::unique_ptr<char[]> big;
  char* buffer = local;
  // Precisions up to 182 fit the local array (182 + 330 = 512).
  if (room > sizeof local) {
    big.reset(new char[room]);
    buffer = big.get();
  }
  char* end = std::to_chars(buffer, buffer + room, std::fabs(value), format, precision).ptr;
  if (upper)
    for (char* p = buffer; p < end; ++p)
      if (*p == 'e') *p = 'E';
  Pad(out, spec, sign, 0, {buffer, static_cast<std::size_t>(end - buffer)}, spec.zero);
}

void AppendText(TextBuf& out, const PrintfSpec& spec, std::string_view text) {
  // Cutting precedes padding: "abcd" with width 5 and precision 2 gives three blanks and "ab".
  if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision))
    text = text.substr(0, spec.precision);
  Pad(out, spec, {}, 0, text, false);
}

void AppendChar(TextBuf& out, const PrintfSpec& spec, char c) {
  Pad(out, spec, {}, 0, {&c, 1}, false);
}

}  // namespace mezt48
