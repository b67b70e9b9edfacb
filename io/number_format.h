// printf-style formatting of single values with the C locale's output, byte
// for byte, whatever locale the host process has set: numbers are made with
// std::to_chars, never with the C library's locale-dependent printf.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/text_buf.h"

namespace mezt48 {

// Flags, width and precision of one conversion, as the C library reads them.
struct PrintfSpec {
  bool minus = false;  // left-justify
  bool plus = false;   // sign on positive numbers
  bool space = false;  // blank before positive numbers
  bool zero = false;   // pad numbers with zeros
  int width = 0;
  int precision = -1;  // -1: none
};

// Whole numbers: conv is d or i (signed) or u, o, x, X (unsigned). `bits`
// (16, 32 or 64) is the width the unsigned conversions see the value in, as
// "%hu", "%u" and "%I64u" do.
void AppendInteger(TextBuf& out, const PrintfSpec& spec, char conv, std::int64_t value, int bits = 32);

// Reals: conv is f, e, E, g or G; precision 6 when none. Infinities and NaN
// are written "inf" and "nan" ("INF", "NAN" for E and G), padded with blanks.
void AppendReal(TextBuf& out, const PrintfSpec& spec, char conv, double value);

// "%s": precision cuts the text, width pads it with blanks.
void AppendText(TextBuf& out, const PrintfSpec& spec, std::string_view text);

// "%c": one character padded to the width (precision plays no part).
void AppendChar(TextBuf& out, const PrintfSpec& spec, char c);

}  // namespace mezt48
