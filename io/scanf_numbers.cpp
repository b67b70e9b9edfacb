// The number readers of the scanf engine: whole numbers ("%d", "%i", "%u",
// "%o", "%x" with the size letters b, h, l, I), reals ("%f", "%e", "%g"
// with l or L) and lists of either, in the C forms, the IEEE 488.2 decimal
// forms (NR1, NR2, NR3) and the non-decimal forms "#H", "#Q", "#B".
//
// A field's text is taken as far as it can form a number; the character
// that ends it is pushed back for the next token. The value is converted
// and checked against the destination's range before anything is stored.
#include <bit>
#include <cfloat>
#include <cstring>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <type_traits>
#include <vector>

#include "io/scanf_reader.h"

namespace mezt48::fio {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// True for a digit of the base (2, 8, 10 or 16; hexadecimal digits in
// either case).
bool IsDigitInBase(char c, int base) { return DigitValue(c) < base; }

// A whole number as read: magnitude and sign. Its value must lie in the
// signed 64-bit range without either end, which the C library's conversion
// also returns for values beyond the range.
struct WholeNumber {
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  int digits = 0;

  void Add(int digit, int base) {
    ++digits;
    if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      overflow = true;
    else
      magnitude = magnitude * base + digit;
  }
  bool Value(std::int64_t* v) const {
    if (!digits || overflow) return false;
    if (negative) {
      if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
      *v = -static_cast<std::int64_t>(magnitude);
    } else {
      if (magnitude >= static_cast<std::uint64_t>(INT64_MAX)) return false;
      *v = static_cast<std::int64_t>(magnitude);
    }
    return true;
  }
};

template <class T>
constexpr bool kIsReal = std::is_floating_point_v<T>;

// The failure of a number that T cannot hold, noted as such.
HRESULT OutOfRange(ScanfInput& in) { return in.NoteFault(E_UNEXPECTED, ReplyFault::kNumberRange); }

// Stores a whole number into T when it fits T's range; `status` on success.
template <class T>
HRESULT StoreWhole(ScanfInput& in, const WholeNumber& n, HRESULT status, T* out) {
  std::int64_t v = 0;
  if (!n.digits) return E_UNEXPECTED;
  if (!n.Value(&v)) return OutOfRange(in);
  if constexpr (kIsReal<T>) {
    *out = static_cast<T>(v);
  } else {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return OutOfRange(in);
    *out = static_cast<T>(v);
  }
  return status;
}

// The C locale, for the rare reals the fast conversion reports out of range.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// When the eight characters at `p` are decimal digits, their value (SWAR:
// the digits are added up pairwise within one 64-bit word).
bool EightDigits(const char* p, std::uint64_t* value) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
  // Every byte 0x30 to 0x39: its high nibble is 3, and adding 6 keeps it so.
  if ((w & 0xF0F0F0F0F0F0F0F0u) != 0x3030303030303030u ||
      ((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) != 0x3030303030303030u)
    return false;
  w -= 0x3030303030303030u;
  w = w * 10 + (w >> 8);  // pairs of digits in every other byte
  w = (((w & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  *value = w;
  return true;
}

// A decimal numeric field (NR1, NR2, NR3) as far as it was scanned: the
// state it is in and what its characters say. The field takes a sign,
// digits, a point and digits, and an exponent mark with a sign and digits,
// as strtod would read them, except that a mark (and its sign) without
// digits is taken as well and then counts for nothing, as in strtod.
struct DecimalScan {
  enum State : std::uint8_t { kStart, kMantissa, kFraction, kExponentMark, kExponent };
  State state = kStart;
  std::size_t length = 0;  // characters taken
  std::size_t mark = 0;    // characters taken before the exponent mark
  bool negative = false;
  std::uint64_t m = 0;   // the first 19 digits of the mantissa
  int digits = 0;        // digits of the mantissa, leading zeros included
  int scale = 0;         // the power of ten of m's last digit
  int exponent = 0;      // held far beyond any double's
  int exponentDigits = 0;
  bool exponentNegative = false;
};

// Takes the characters of `text` that the field takes next, and returns
// their number: at the first other character the field ends.
std::size_t ScanDecimal(std::string_view text, DecimalScan* d) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto mark = [](char c) { return c == 'e' || c == 'E'; };
  auto sign = [](char c) { return c == '+' || c == '-'; };
  const std::size_t n = text.size();
  std::size_t i = 0;
  // A run of mantissa digits: eight at a time while they fit m, the rest
  // one by one (in local variables, which stay in registers).
  auto run = [&](bool fraction) {
    std::uint64_t m = d->m, eight = 0;
    int digits = d->digits, scale = d->scale;
    while (digits <= 11 && n - i >= 8 && EightDigits(text.data() + i, &eight)) {
      m = m * 100000000u + eight;
      digits += 8;
      scale -= fraction ? 8 : 0;
      i += 8;
    }
    for (; i < n && digit(text[i]); ++i, ++digits)
      if (digits < 19) m = m * 10 + static_cast<std::uint64_t>(text[i] - '0'), scale -= fraction;
    d->m = m;
    d->digits = digits;
    d->scale = scale;
  };
  // A sign, taken, or a digit, left for its run, begins the mantissa or
  // the exponent.
  auto begins = [&](bool* negative, DecimalScan::State next) {
    if (i < n && sign(text[i])) *negative = text[i++] == '-';
    else if (i >= n || !digit(text[i])) return false;
    d->state = next;
    return true;
  };
  auto exponentMark = [&] {
    if (i >= n || !mark(text[i])) return false;
    d->mark = d->length + i++;
    d->state = DecimalScan::kExponentMark;
    return true;
  };
  for (bool more = true; more;) {
    switch (d->state) {
      case DecimalScan::kStart:
        if (begins(&d->negative, DecimalScan::kMantissa)) break;
        if (i < n && text[i] == '.') d->state = DecimalScan::kFraction, ++i;
        else more = false;
        break;
      case DecimalScan::kMantissa:
        run(false);
        if (i < n && text[i] == '.') d->state = DecimalScan::kFraction, ++i;
        else more = exponentMark();
        break;
      case DecimalScan::kFraction:
        run(true);
        more = exponentMark();
        break;
      case DecimalScan::kExponentMark:
        more = begins(&d->exponentNegative, DecimalScan::kExponent);
        break;
      default:
        for (; i < n && digit(text[i]); ++i, ++d->exponentDigits)
          if (d->exponent < 100000) d->exponent = d->exponent * 10 + (text[i] - '0');
        more = false;
    }
  }
  d->length += i;
  return i;
}

// The number of a whole field (`text`, its characters, and `d`, its scan)
// without its sign, and without an exponent mark that has no digits.
std::string_view UnsignedNumber(std::string_view text, const DecimalScan& d) {
  const std::size_t begin = text[0] == '+' || text[0] == '-' ? 1 : 0;
  const std::size_t end = d.state < DecimalScan::kExponentMark || d.exponentDigits ? d.length : d.mark;
  return text.substr(begin, end - begin);
}

// The T nearest to an unsigned decimal number (the C library's strtod or
// strtof): underflow gives zero or a subnormal number, overflow infinity.
template <class T>
T Nearest(std::string_view number) {
  T v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    std::string copy(number);
    if constexpr (std::is_same_v<T, float>) v = strtof_l(copy.c_str(), nullptr, CLocale());
    else v = strtod_l(copy.c_str(), nullptr, CLocale());
  }
  return v;
}

// The value of a whole field (`text`, its characters, and `d`, its scan),
// as strtod gives it. False when the mantissa has no digit or the value is
// too large for a double.
//
// The common numbers go without the general conversion: when the digits
// (at most 15) make an exact double and the power of ten is at most 22, so
// that it is exact as well, one multiplication or division rounds the
// exact value once, as the general conversion does.
bool DecimalValue(std::string_view text, const DecimalScan& d, double* value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!d.digits) return false;
  const int scale = d.scale + (d.exponentNegative ? -d.exponent : d.exponent);
  if (d.digits <= 15 && scale >= -22 && scale <= 22) {
    const double v = static_cast<double>(d.m);
    *value = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
    if (d.negative) *value = -*value;
    return true;
  }
  const double v = Nearest<double>(UnsignedNumber(text, d));
  if (std::isinf(v)) return false;
  *value = d.negative ? -v : v;
  return true;
}

// The longest decimal field without a width (1 MiB): a number longer than
// any buffer keeps its meaning (leading zeros, say), and a run of digits
// that never ends is not kept however long it goes on.
constexpr std::size_t kLongestDecimal = 1 << 20;

// One decimal numeric field of at most `width` characters (-1: up to
// kLongestDecimal, beyond which it does not read), white space before it
// skipped: its text, its scan and the status of its last read. The
// characters in memory are scanned in place; when the field lies there
// whole (the common case) its text points into the buffer's memory and
// nothing is copied, else it is collected in in.Field(). The character
// that ends the field is left for the next token.
HRESULT ReadDecimalText(ScanfInput& in, int width, DecimalScan* d, std::string_view* text, HRESULT* status) {
  const std::size_t limit = width < 0 ? kLongestDecimal + 1 : static_cast<std::size_t>(width);
  TextBuf& field = in.Field();
  field.clear();
  *status = kMoreData;
  bool primed = false;  // a character was read to bring the message into memory
  while (field.size() < limit) {
    bool ends = false;
    const std::string_view memory = in.Peek(&ends);
    // The status a read of the character at `k` gives.
    auto statusAt = [&](std::size_t k) { return ends && k + 1 == memory.size() ? S_OK : kMoreData; };
    std::size_t i = 0;
    // White space is skipped while the message goes on after it.
    if (d->state == DecimalScan::kStart)
      while (i + ends < memory.size() && IsAsciiSpace(memory[i])) ++i;
    const std::size_t begin = i;
    const std::size_t room = limit - field.size();
    if (begin < memory.size()) i += ScanDecimal(memory.substr(begin, std::min(memory.size() - begin, room)), d);
    const std::size_t taken = i - begin;
    bool done = true;
    if (taken == room) *status = statusAt(i - 1);  // the width is reached
    else if (i < memory.size()) *status = statusAt(i);  // a character the field does not take
    else if (ends && i > 0) *status = S_OK;  // the message ended with the field
    else done = false;
    in.Take(i);
    if (done && field.empty()) {
      *text = memory.substr(begin, taken);
      return width < 0 && taken > kLongestDecimal ? E_UNEXPECTED : S_OK;
    }
    field.append(memory.substr(begin, taken));
    if (done) break;
    // The memory ran out inside the field: one character through the
    // buffer, which tells whether it ends the message (and may fetch more).
    char c = 0;
    HRESULT st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) {
      *status = S_OK;
      break;
    }
    *status = st;
    if (!primed && field.empty()) {
      // That read brought the message into memory: the field is scanned
      // there, from this character on.
      primed = true;
      HRESULT hr = in.Unget();
      if (FAILED(hr)) return hr;
      continue;
    }
    if (d->state == DecimalScan::kStart && IsAsciiSpace(c) && st == kMoreData) continue;  // skipped, not taken
    if (!ScanDecimal({&c, 1}, d)) {  // the character that ends the field is read again by the next token
      HRESULT hr = in.Unget();
      if (FAILED(hr)) return hr;
      break;
    }
    field.push_back(c);
    if (st != kMoreData) break;
  }
  if (width < 0 && field.size() > kLongestDecimal) return E_UNEXPECTED;
  *text = field.view();
  return S_OK;
}

// One decimal numeric field (NR1, NR2, NR3) into T. Whole numbers take the
// sign and digits and ignore a fraction and exponent read after them.
template <class T>
HRESULT ReadDecimalValue(ScanfInput& in, int width, T* out) {
  DecimalScan d;
  std::string_view text;
  HRESULT status = kMoreData;
  HRESULT hr = ReadDecimalText(in, width, &d, &text, &status);
  if (FAILED(hr)) return hr;
  if constexpr (kIsReal<T>) {
    double v = 0;
    if (!DecimalValue(text, d, &v)) return d.digits ? OutOfRange(in) : E_UNEXPECTED;
    if constexpr (std::is_same_v<T, float>) {
      double a = std::fabs(v);
      if (a > FLT_MAX || (a > DBL_MIN && a < FLT_MIN)) return OutOfRange(in);
      // Rounded from the text: the double rounded again could miss the
      // nearest float where it lies halfway between two.
      const float f = Nearest<float>(UnsignedNumber(text, d));
      *out = d.negative ? -f : f;
    } else {
      *out = v;
    }
    return status;
  } else {
    WholeNumber n;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n.Add(text[i] - '0', 10);
    return StoreWhole(in, n, status, out);
  }
}

// Reads characters while they are white space; the first other one must be
// "#" and the next the form letter. *status is the status of the last read.
HRESULT ReadNonDecimalPrefix(ScanfInput& in, char form, HRESULT* status) {
  char c = 0;
  HRESULT st;
  for (;;) {
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) return E_UNEXPECTED;
    if (!IsAsciiSpace(c) || st != kMoreData) break;
  }
  if (c != '#' || st != kMoreData) return E_UNEXPECTED;
  st = in.Get(&c);
  if (FAILED(st)) return st;
  if (st == S_FALSE || c != form) return E_UNEXPECTED;
  *status = st;
  return S_OK;
}

template <class T>
HRESULT ReadNumberValue(ScanfInput& in, char form, int width, T* out);

// A field with a number form: "@1", "@2" and "@3" read a decimal field;
// "@H", "@Q" and "@B" read "#H", "#Q" or "#B" and digits of that base, no
// sign, not limited by the width. A real takes the digits as a signed
// 32-bit number.
template <class T>
HRESULT ReadNrNumber(ScanfInput& in, char form, int width, T* out) {
  if (form == '1' || form == '2' || form == '3') return ReadNumberValue(in, 0, width, out);
  int base = form == 'H' ? 16 : form == 'Q' ? 8 : form == 'B' ? 2 : 0;
  if (!base) return E_UNEXPECTED;
  HRESULT st = kMoreData;
  HRESULT hr = ReadNonDecimalPrefix(in, form, &st);
  if (FAILED(hr)) return hr;
  WholeNumber n;
  while (st == kMoreData) {
    char c = 0;
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) {
      st = S_OK;
      break;
    }
    if (!IsDigitInBase(c, base)) {
      hr = in.Unget();
      if (FAILED(hr)) return hr;
      break;
    }
    n.Add(DigitValue(c), base);
  }
  if constexpr (kIsReal<T>) {
    if (!n.digits) return E_UNEXPECTED;
    if (n.overflow || n.magnitude >= 2147483647u) return OutOfRange(in);
    *out = static_cast<T>(n.magnitude);
    return st;
  } else {
    return StoreWhole(in, n, st, out);
  }
}

// One decimal numeric field, or a field of the conversion's number form ("%@H", "%@1" ...).
template <class T>
HRESULT ReadNumberValue(ScanfInput& in, char form, int width, T* out) {
  if (form) return ReadNrNumber(in, form, width, out);
  return ReadDecimalValue(in, width, out);
}

// A whole number in base 16, 8 or 10 by the conversion letter: an optional
// sign, "0x" (lower case) in base 16, digits; or the number form's field.
template <class T>
HRESULT ScanfInteger(ScanfInput& in, const ConvSpec& s, int width, T* out) {
  if (s.form) return ReadNrNumber(in, s.form, width, out);
  int base = s.conv == 'x' ? 16 : s.conv == 'o' ? 8 : 10;
  char c = 0;
  HRESULT st;
  for (;;) {  // white space before the field
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) return E_UNEXPECTED;
    if (!IsAsciiSpace(c) || st != kMoreData) break;
  }
  int counted = 1;
  auto roomFor = [&] { return width < 0 || counted < width; };
  WholeNumber n;
  if (c == '+' || c == '-') {
    if (width == 1 || st != kMoreData) return E_UNEXPECTED;
    n.negative = c == '-';
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) return E_UNEXPECTED;
    ++counted;
    if (!IsDigitInBase(c, base)) return E_UNEXPECTED;
  }
  if (base == 16 && c == '0' && roomFor() && st == kMoreData) {
    n.Add(0, base);
    char next = 0;
    HRESULT st2 = in.Get(&next);
    if (FAILED(st2)) return st2;
    if (st2 == S_FALSE) return StoreWhole(in, n, S_OK, out);
    ++counted;
    if (next == 'x') {
      if (!roomFor() || st2 != kMoreData) return E_UNEXPECTED;
      st = in.Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) return E_UNEXPECTED;
      ++counted;
      if (!IsDigitInBase(c, base)) return E_UNEXPECTED;
    } else {
      c = next;
      st = st2;
    }
  }
  for (;;) {
    if (!IsDigitInBase(c, base)) {
      HRESULT hr = in.Unget();
      if (FAILED(hr)) return hr;
      break;
    }
    n.Add(DigitValue(c), base);
    if (st != kMoreData || !roomFor()) break;
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) {
      st = S_OK;
      break;
    }
    ++counted;
  }
  return StoreWhole(in, n, st, out);
}

// One element of type T for the conversion; a reply that does not read as
// one is noted on the buffer.
template <class T>
HRESULT ReadElement(ScanfInput& in, const ConvSpec& s, int width, T* out) {
  if constexpr (kIsReal<T>) return in.NoteFault(ReadNumberValue(in, s.form, width, out), ReplyFault::kNumber);
  else return in.NoteFault(ScanfInteger(in, s, width, out), ReplyFault::kNumber);
}

// One number: read first, then its destination taken (not when
// suppressed) and the value stored.
template <class T>
HRESULT ScanfNumber(ScanfInput& in, const ConvSpec& s, ElemType elem) {
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  T value{};
  HRESULT status = ReadElement(in, s, r.width, &value);
  if (FAILED(status) || r.suppress) return status;
  T* dest = nullptr;
  hr = TakeDestination(in.Args(), elem, &dest);
  if (FAILED(hr)) return hr;
  *dest = value;
  return status;
}

// After an element of a number list: white space is passed over and the
// next character must be a separator (it is consumed either way). True
// in *more when the list goes on; in *cut when it ends at a character that
// is no white space (no separator, or one that ended the message).
HRESULT ReadNumberSeparator(ScanfInput& in, const Terminator& seps, HRESULT* status, bool* more, bool* cut) {
  *more = false;
  *cut = false;
  char c = 0;
  do {
    *status = in.Get(&c);
    if (FAILED(*status)) return *status;
    if (*status == S_FALSE) {
      *status = S_OK;
      return S_OK;
    }
  } while (IsAsciiSpace(c) && *status == kMoreData);
  *more = !IsAsciiSpace(c) && seps.Ends(c) && *status == kMoreData;
  *cut = !IsAsciiSpace(c) && !*more;
  return S_OK;
}

// A list of numbers into a C array or a new SAFEARRAY of `vt`.
template <class T>
HRESULT ScanfNumberList(ScanfInput& in, const ConvSpec& s, ElemType elem, VARTYPE vt) {
  ReaderSpec r;
  SAFEARRAY** psa = nullptr;
  void* array = nullptr;
  HRESULT hr = ParseListReaderSpec(in.Args(), s, elem, true, &r, &psa, &array);
  if (FAILED(hr)) return hr;
  Terminator seps = Terminator::Separators(s.separators);
  std::vector<T> collected;
  std::size_t n = 0;
  HRESULT status = kMoreData;
  bool cut = false;
  auto counted = [&] { return r.count >= 0 && n >= static_cast<std::size_t>(r.count); };
  while (!counted()) {
    T value{};
    status = ReadElement(in, s, r.width, &value);
    if (FAILED(status)) return status;
    if (array) static_cast<T*>(array)[n] = value;
    else if (psa) collected.push_back(value);
    ++n;
    // No separator is read after the last element.
    if (status != kMoreData || counted()) break;
    bool more = false;
    hr = ReadNumberSeparator(in, seps, &status, &more, &cut);
    if (FAILED(hr)) return hr;
    if (!more) break;
  }
  status = EndList(in, status, cut, counted());
  if (FAILED(status)) return status;
  if (r.suppress) return status;
  if (psa && n) {
    hr = ReplaceArray(psa, NewVector(vt, collected.data(), collected.size(), sizeof(T)));
    if (FAILED(hr)) return hr;
  }
  r.SetCount(n);
  return status;
}

}  // namespace

HRESULT ScanfIntegerConversion(ScanfInput& in, const ConvSpec& s) {
  switch (s.size) {
    case 'b':
      return ScanfNumber<BYTE>(in, s, ElemType::Byte);
    case 'h':
      return ScanfNumber<std::int16_t>(in, s, ElemType::Int16);
    case 'I':
      return ScanfNumber<std::int64_t>(in, s, ElemType::Int64);
    default:
      return ScanfNumber<std::int32_t>(in, s, ElemType::Int32);
  }
}

HRESULT ScanfRealConversion(ScanfInput& in, const ConvSpec& s) {
  if (s.size == 'l' || s.size == 'L') return ScanfNumber<double>(in, s, ElemType::Double);
  return ScanfNumber<float>(in, s, ElemType::Float);
}

HRESULT ScanfIntegerListConversion(ScanfInput& in, const ConvSpec& s) {
  switch (s.size) {
    case 'b':
      return ScanfNumberList<BYTE>(in, s, ElemType::Byte, VT_UI1);
    case 'h':
      return ScanfNumberList<std::int16_t>(in, s, ElemType::Int16, VT_I2);
    case 'I':
      return ScanfNumberList<std::int64_t>(in, s, ElemType::Int64, VT_I8);
    default:
      return ScanfNumberList<std::int32_t>(in, s, ElemType::Int32, VT_I4);
  }
}

HRESULT ScanfRealListConversion(ScanfInput& in, const ConvSpec& s) {
  if (s.size == 'l' || s.size == 'L') return ScanfNumberList<double>(in, s, ElemType::Double, VT_R8);
  return ScanfNumberList<float>(in, s, ElemType::Float, VT_R4);
}

HRESULT ReadDecimalNumber(ScanfInput& in, int width, double* value) {
  return in.NoteFault(ReadDecimalValue(in, width, value), ReplyFault::kNumber);
}

}  // namespace mezt48::fio
