// The reading half of the formatted-I/O engine: literal text, whole and
// real numbers in the C forms and the IEEE 488.2 decimal and non-decimal
// forms, lists, characters, strings, scan sets, enumeration keywords,
// IEEE 488.2 blocks and raw binary data.
//
// Every read goes through IIoBuffer::ReadChar (or ReadCounted and ReadRaw
// for binary data): kMoreData lets the engine go on, S_OK means the
// character just read ended the instrument's message, S_FALSE that the
// message ended without one. A conversion that has seen the end of the
// message reads nothing further, and the engine stops after it, unless
// that end was the termination character's and data of a known length
// follow (a counted raw read).
#include <algorithm>
#include <bitset>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

#include "base/ascii_text.h"
#include "io/engine_support.h"
#include "io/format_grammar.h"
#include "io/formatted_io.h"
#include "io/text_buf.h"

namespace mezt48 {
namespace {

// White space as the C library's isspace sees it in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}
bool IsDigitInBase(char c, int base) { return DigitValue(c) < base; }

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
  return t;
}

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

// Stores a whole number into T when it fits T's range.
template <class T>
HRESULT StoreWhole(std::int64_t v, T* out) {
  if constexpr (kIsReal<T>) {
    *out = static_cast<T>(v);
  } else {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return E_UNEXPECTED;
    *out = static_cast<T>(v);
  }
  return S_OK;
}

// The C locale, for the rare reals the fast conversion reports out of range.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The common short numbers without the general conversion: `mantissa`
// holds at most 15 digits (and maybe a point), so that its digits make an
// exact double, and `exponent` is empty or "E", a sign and digits. When the
// power of ten is at most 22 it is exact as well, and one multiplication or
// division rounds the exact value once, as the general conversion does.
bool FastDecimal(std::string_view mantissa, std::string_view exponent, double* value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::uint64_t m = 0;
  int scale = 0;
  bool fraction = false;
  for (char c : mantissa) {
    if (c == '.') {
      fraction = true;
      continue;
    }
    m = m * 10 + static_cast<std::uint64_t>(c - '0');
    if (fraction) --scale;
  }
  if (!exponent.empty()) {
    std::size_t k = 1;
    bool negative = exponent[k] == '-';
    if (exponent[k] == '+' || exponent[k] == '-') ++k;
    int e = 0;
    for (; k < exponent.size(); ++k) {
      if (e > 1000) return false;  // far outside the fast range
      e = e * 10 + (exponent[k] - '0');
    }
    scale += negative ? -e : e;
  }
  if (scale < -22 || scale > 22) return false;
  const double v = static_cast<double>(m);
  *value = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  return true;
}

// A decimal number as strtod reads it: a sign, digits with a point, and an
// exponent that counts only with digits. False when there is no digit in
// the mantissa or the value is too large for a double.
bool ParseDecimal(std::string_view text, double* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t mantissa = i;
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (!digits) return false;
  const std::size_t mantissaEnd = i;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      end = j;
    }
  }
  if (digits <= 15 && FastDecimal(text.substr(mantissa, mantissaEnd - mantissa), text.substr(mantissaEnd, end - mantissaEnd),
                                  value)) {
    if (negative) *value = -*value;
    return true;
  }
  std::string_view number = text.substr(mantissa, end - mantissa);
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range || ptr != number.data() + number.size()) {
    // Underflow gives zero or a subnormal number; overflow gives infinity.
    std::string copy(number);
    v = strtod_l(copy.c_str(), nullptr, CLocale());
  } else if (ec != std::errc()) {
    return false;
  }
  if (std::isinf(v)) return false;
  *value = negative ? -v : v;
  return true;
}

// The states of a decimal numeric field (NR1, NR2, NR3) and, for each state
// and character, the state after taking it, or kEnd when the character ends
// the field. White space before the field is skipped apart.
enum : std::uint8_t { kStart, kMantissa, kFraction, kExponentMark, kExponent, kEnd };

struct DecimalSteps {
  std::uint8_t next[5][256];
};

constexpr DecimalSteps MakeDecimalSteps() {
  DecimalSteps t{};
  for (int s = 0; s < 5; ++s)
    for (int c = 0; c < 256; ++c) {
      bool sign = c == '+' || c == '-', point = c == '.', mark = c == 'e' || c == 'E';
      bool digit = c >= '0' && c <= '9';
      std::uint8_t next = kEnd;
      switch (s) {
        case kStart:
          if (sign || digit) next = kMantissa;
          else if (point) next = kFraction;
          break;
        case kMantissa:
          if (digit) next = kMantissa;
          else if (point) next = kFraction;
          else if (mark) next = kExponentMark;
          break;
        case kFraction:
          if (digit) next = kFraction;
          else if (mark) next = kExponentMark;
          break;
        case kExponentMark:
          if (sign || digit) next = kExponent;
          break;
        default:
          if (digit) next = kExponent;
      }
      t.next[s][c] = next;
    }
  return t;
}

constexpr DecimalSteps kDecimalSteps = MakeDecimalSteps();

// The test that ends a string field: a set of characters.
struct Terminator {
  std::bitset<256> ends;
  bool singleBlank = false;

  static Terminator None() { return {}; }
  static Terminator Char(char c) {
    Terminator t;
    t.ends.set(static_cast<unsigned char>(c));
    t.singleBlank = c == ' ';
    return t;
  }
  // A scan set "[...]": "[^c]" ends at c alone; any other set ends at every
  // character the C library's "%1[...]" would not accept (ranges such as
  // a-z, a leading "^" for the complement, a zero byte always), and a set
  // the C library cannot read ("[]", "[^]") at every character.
  static Terminator ScanSet(std::string_view set) {
    std::string_view body = set.substr(1, set.size() - 2);
    if (body.size() == 2 && body[0] == '^') return Char(body[1]);
    Terminator t;
    bool negate = !body.empty() && body[0] == '^';
    if (negate) body.remove_prefix(1);
    if (body.empty()) {
      t.ends.set();
      return t;
    }
    std::bitset<256> accept;
    for (std::size_t i = 0; i < body.size(); ++i) {
      auto c = static_cast<unsigned char>(body[i]);
      if (c == '-' && i > 0 && i + 1 < body.size() &&
          static_cast<unsigned char>(body[i - 1]) <= static_cast<unsigned char>(body[i + 1])) {
        for (unsigned x = static_cast<unsigned char>(body[i - 1]); x <= static_cast<unsigned char>(body[i + 1]); ++x)
          accept.set(x);
        ++i;
      } else {
        accept.set(c);
      }
    }
    if (negate) accept.flip();
    accept.reset(0);
    t.ends = ~accept;
    return t;
  }
  // The separators of a list: "(,;s)" or ",".
  static Terminator Separators(std::string_view letters) {
    Terminator t;
    for (char l : letters) t.ends.set(static_cast<unsigned char>(SeparatorChar(l)));
    return t;
  }
  bool Ends(char c) const { return ends.test(static_cast<unsigned char>(c)); }
};

// Flags of the string field reader.
enum : unsigned {
  kSkipSpace = 0x01,     // white space before the field is skipped and not counted
  kDropRest = 0x02,      // a field cut by the width has its rest read and dropped
  kZero = 0x04,          // a char* destination gets a terminating zero
  kQuotes = 0x08,        // double and single quotes group text
  kNoQuoteChars = 0x10,  // in quote mode the quote characters are not stored
  kWidthStores = 0x20,   // a width in digits counts the characters to store
  kKeepNext = 0x40,      // after a dropped rest, the next character is not pushed back
  kKeepTerminator = 0x80,  // the terminator is stored and not pushed back
};

enum class FieldEnd { Message, Terminator, Width };

struct FieldResult {
  FieldEnd how = FieldEnd::Message;
  char terminator = 0;
  bool readAny = false;  // a character was read (the message had not ended before the field)
};

// What a conversion's specification gives once its "#" arguments are taken.
struct Field {
  bool suppress = false;
  int width = -1;  // -1: no width
  bool hashWidth = false;
  int count = -1;  // -1: no count
  std::int32_t* countArg = nullptr;
};

struct BinaryElem {
  ElemType type;
  std::size_t size;
  VARTYPE vt;
};

BinaryElem BinaryElemOf(char size) {
  switch (size) {
    case 'h':
      return {ElemType::Int16, 2, VT_I2};
    case 'l':
      return {ElemType::Int32, 4, VT_I4};
    case 'I':
      return {ElemType::Int64, 8, VT_I8};
    case 'z':
      return {ElemType::Float, 4, VT_R4};
    case 'Z':
      return {ElemType::Double, 8, VT_R8};
    default:
      return {ElemType::Byte, 1, VT_UI1};
  }
}

// A new one-dimensional, zero-based array holding `n` elements of `size`
// bytes, or null.
SAFEARRAY* NewVector(VARTYPE vt, const void* data, std::size_t n, std::size_t size) {
  if (n > INT32_MAX) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
  if (!array) return nullptr;
  if (n) {
    void* target = nullptr;
    if (FAILED(SafeArrayAccessData(array, &target))) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    std::memcpy(target, data, n * size);
    SafeArrayUnaccessData(array);
  }
  return array;
}

// Puts `fresh` where `dest` points after destroying the array held there; a
// failure to destroy it destroys `fresh` instead.
HRESULT ReplaceArray(SAFEARRAY** dest, SAFEARRAY* fresh) {
  if (!fresh) return E_OUTOFMEMORY;
  if (*dest) {
    HRESULT hr = SafeArrayDestroy(*dest);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *dest = fresh;
  return S_OK;
}

class Reader {
 public:
  Reader(IIoBuffer* in, IEnumFormatter* formatter, ArgCursor& args) : in_(in), formatter_(formatter), args_(args) {}

  ~Reader() { Sync(); }

  // The next character, with the buffer's status: from the characters the
  // buffer offers in memory while there are any, else through ReadChar.
  HRESULT Get(char* c) {
    if (pos_ < span_.size()) {
      *c = span_[pos_++];
      return kMoreData;
    }
    Sync();
    HRESULT st = in_->ReadChar(c);
    span_ = in_->PeekBuffered();
    return st;
  }

  // Hands the characters taken from memory back to the buffer's count,
  // before any other operation on the buffer.
  void Sync() {
    if (pos_) in_->ConsumeBuffered(pos_);
    span_ = {};
    pos_ = 0;
  }

  // `status` is that of the token before (kMoreData for the first).
  HRESULT Token(const FormatToken& token, const ConvSpec& s, HRESULT status) {
    switch (token.kind) {
      case rkind::Literal:
        return Literal(std::string_view(token.text, token.length));
      case rkind::Integer:
        return Integer(s);
      case rkind::Real:
        return Real(s);
      case rkind::IntegerList:
      case rkind::RealList:
        return NumberList(s);
      case rkind::Block:
        return Block(s);
      case rkind::Raw:
        return Raw(s, status);
      case rkind::Char:
        return Chars(s);
      case rkind::Line:
        return String(s, Terminator::Char('\n'), kKeepTerminator | kZero | kDropRest);
      case rkind::Rest:
        return String(s, Terminator::None(), kZero | kDropRest);
      case rkind::Word:
        return String(s, Terminator::Char(' '), kZero | kDropRest | kSkipSpace);
      case rkind::ScanSet:
        return String(s, Terminator::ScanSet(s.scanSet), kWidthStores | kZero);
      case rkind::StringList:
        return StringList(s, false);
      case rkind::Enum:
      case rkind::EnumScanSet:
        return Enum(s);
      case rkind::EnumList:
        return StringList(s, true);
      default:
        return E_INVALIDARG;
    }
  }

  // Whether a token reads data of a known length that may begin with the
  // termination character which ended the message softly just before it:
  // a raw read with an element count (its "#" arguments are looked at, not
  // taken).
  bool ReadsOnAfterSoftEnd(const FormatToken& token, const ConvSpec& s) {
    if (token.kind != rkind::Raw) return false;
    ArgCursor probe = args_;
    Field f;
    if (FAILED(Resolve(s, &f, probe)) || f.count <= 0) return false;
    Sync();
    return in_->EndedSoftly();
  }

  // One decimal numeric field (NR1, NR2, NR3) into T, or a non-decimal
  // field when the specification has a number form.
  template <class T>
  HRESULT DecimalField(char form, int width, T* out) {
    if (form && form != '1' && form != '2' && form != '3') return NonDecimalField(form, out);
    TextBuf& text = field_;
    text.clear();
    HRESULT status = kMoreData;
    int state = kStart;
    for (;;) {
      if (width >= 0 && static_cast<int>(text.size()) >= width) break;
      char c = 0;
      HRESULT st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) {
        status = S_OK;
        break;
      }
      status = st;
      if (state == kStart && IsSpace(c) && st == kMoreData) continue;  // skipped, not taken
      std::uint8_t step = kDecimalSteps.next[state][static_cast<unsigned char>(c)];
      if (step == kEnd) {  // the character that ends the field is read again by the next token
        HRESULT hr = Unget(&status);
        if (FAILED(hr)) return hr;
        break;
      }
      text.push_back(c);
      state = step;
      if (st != kMoreData) break;
    }
    if constexpr (kIsReal<T>) {
      double v = 0;
      if (!ParseDecimal(text.view(), &v)) return E_UNEXPECTED;
      if constexpr (std::is_same_v<T, float>) {
        double a = std::fabs(v);
        if (a > FLT_MAX || (a > DBL_MIN && a < FLT_MIN)) return E_UNEXPECTED;
      }
      *out = static_cast<T>(v);
    } else {
      // The whole part: an optional sign and digits; a fraction or exponent
      // after them is read and ignored.
      WholeNumber n;
      std::string_view t = text.view();
      std::size_t i = 0;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) n.negative = t[i++] == '-';
      for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n.Add(t[i] - '0', 10);
      std::int64_t v = 0;
      if (!n.Value(&v)) return E_UNEXPECTED;
      HRESULT hr = StoreWhole(v, out);
      if (FAILED(hr)) return hr;
    }
    return status;
  }

 private:
  HRESULT Unget(HRESULT* status) {
    HRESULT hr = S_OK;
    if (pos_ > 0) {
      --pos_;
    } else {
      Sync();
      hr = in_->UngetChar();
      span_ = in_->PeekBuffered();
    }
    if (SUCCEEDED(hr)) *status = kMoreData;
    return hr;
  }

  // Literal text: white space matches any amount of white space (a
  // literal that ends in white space takes at most one character); any
  // other character must match exactly.
  HRESULT Literal(std::string_view lit) {
    if (lit == "%%") lit = "%";
    HRESULT status = kMoreData;
    for (std::size_t i = 0; i < lit.size();) {
      char c = 0;
      HRESULT st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) return S_OK;  // the input ended before the literal did
      status = st;
      if (IsSpace(lit[i])) {
        std::size_t j = i;
        while (j < lit.size() && IsSpace(lit[j])) ++j;
        if (j == lit.size()) {
          if (!IsSpace(c)) {
            HRESULT hr = Unget(&status);
            if (FAILED(hr)) return hr;
          }
          return status;
        }
        while (IsSpace(c)) {
          if (status != kMoreData) return S_OK;
          status = Get(&c);
          if (FAILED(status)) return status;
          if (status == S_FALSE) return S_OK;
        }
        i = j;
      }
      if (c != lit[i]) return E_UNEXPECTED;
      ++i;
      if (status != kMoreData) return S_OK;
    }
    return status;
  }

  // Takes the "#" arguments (width, then count) and gives the field's
  // settings. A "#" whose pointer is null is E_INVALIDARG.
  HRESULT Resolve(const ConvSpec& s, Field* f) { return Resolve(s, f, args_); }
  HRESULT Resolve(const ConvSpec& s, Field* f, ArgCursor& args) {
    *f = Field{};
    f->suppress = s.suppress;
    auto number = [&](const SpecNumber& n, int* value) -> HRESULT {
      if (n.source == SpecNumber::Digits) {
        *value = n.value;
      } else if (n.source == SpecNumber::Hash) {
        void* p = nullptr;
        HRESULT hr = fio::TakePointer(args, ElemType::Int32, true, &p);
        if (FAILED(hr)) return hr;
        f->countArg = static_cast<std::int32_t*>(p);
        *value = *f->countArg;
      }
      return S_OK;
    };
    HRESULT hr = number(s.width, &f->width);
    if (FAILED(hr)) return hr;
    f->hashWidth = s.width.source == SpecNumber::Hash;
    if (f->width <= 0) f->width = -1;  // 0 (or less) means no width
    hr = number(s.count, &f->count);
    if (FAILED(hr)) return hr;
    if (s.count.source == SpecNumber::None) f->count = -1;
    return S_OK;
  }

  void SetCount(const Field& f, std::size_t n) {
    if (f.countArg) *f.countArg = static_cast<std::int32_t>(n);
  }

  template <class T>
  HRESULT TakeDestination(ElemType elem, T** out) {
    void* p = nullptr;
    HRESULT hr = fio::TakePointer(args_, elem, true, &p);
    *out = static_cast<T*>(p);
    return hr;
  }

  // --- numbers -------------------------------------------------------------

  // A whole number in base 16, 8 or 10 by the conversion letter: an
  // optional sign, "0x" (lower case) in base 16, digits.
  template <class T>
  HRESULT IntegerField(const ConvSpec& s, int width, T* out) {
    if (s.form) return DecimalField(s.form, width, out);
    int base = s.conv == 'x' ? 16 : s.conv == 'o' ? 8 : 10;
    char c = 0;
    HRESULT st;
    for (;;) {  // white space before the field
      st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) return E_UNEXPECTED;
      if (!IsSpace(c) || st != kMoreData) break;
    }
    int counted = 1;
    auto roomFor = [&] { return width < 0 || counted < width; };
    WholeNumber n;
    if (c == '+' || c == '-') {
      if (width == 1 || st != kMoreData) return E_UNEXPECTED;
      n.negative = c == '-';
      st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) return E_UNEXPECTED;
      ++counted;
      if (!IsDigitInBase(c, base)) return E_UNEXPECTED;
    }
    if (base == 16 && c == '0' && roomFor() && st == kMoreData) {
      n.Add(0, base);
      char next = 0;
      HRESULT st2 = Get(&next);
      if (FAILED(st2)) return st2;
      if (st2 == S_FALSE) return Convert(n, S_OK, out);
      ++counted;
      if (next == 'x') {
        if (!roomFor() || st2 != kMoreData) return E_UNEXPECTED;
        st = Get(&c);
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
        HRESULT hr = Unget(&st);
        if (FAILED(hr)) return hr;
        break;
      }
      n.Add(DigitValue(c), base);
      if (st != kMoreData || !roomFor()) break;
      st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) {
        st = S_OK;
        break;
      }
      ++counted;
    }
    return Convert(n, st, out);
  }

  template <class T>
  HRESULT Convert(const WholeNumber& n, HRESULT status, T* out) {
    std::int64_t v = 0;
    if (!n.Value(&v)) return E_UNEXPECTED;
    HRESULT hr = StoreWhole(v, out);
    return FAILED(hr) ? hr : status;
  }

  // "#H", "#Q" or "#B" and digits of that base, no sign; the width does not
  // limit it. A real takes the digits as a signed 32-bit number.
  template <class T>
  HRESULT NonDecimalField(char form, T* out) {
    int base = form == 'H' ? 16 : form == 'Q' ? 8 : form == 'B' ? 2 : 0;
    if (!base) return E_UNEXPECTED;
    char c = 0;
    HRESULT st;
    for (;;) {
      st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) return E_UNEXPECTED;
      if (!IsSpace(c) || st != kMoreData) break;
    }
    if (c != '#' || st != kMoreData) return E_UNEXPECTED;
    st = Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE || c != form) return E_UNEXPECTED;
    WholeNumber n;
    while (st == kMoreData) {
      st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) {
        st = S_OK;
        break;
      }
      if (!IsDigitInBase(c, base)) {
        HRESULT hr = Unget(&st);
        if (FAILED(hr)) return hr;
        break;
      }
      n.Add(DigitValue(c), base);
    }
    if constexpr (kIsReal<T>) {
      if (!n.digits || n.overflow || n.magnitude >= 2147483647u) return E_UNEXPECTED;
      *out = static_cast<T>(n.magnitude);
      return st;
    } else {
      return Convert(n, st, out);
    }
  }

  // Reads one element of type T for the conversion (kinds 1 to 4).
  template <class T>
  HRESULT NumberField(const ConvSpec& s, int width, T* out) {
    if constexpr (kIsReal<T>) return DecimalField(s.form, width, out);
    else return IntegerField(s, width, out);
  }

  template <class T>
  HRESULT ScalarOf(const ConvSpec& s, ElemType elem) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    T value{};
    HRESULT status = NumberField(s, f.width, &value);
    if (FAILED(status) || f.suppress) return status;
    T* dest = nullptr;
    hr = TakeDestination(elem, &dest);
    if (FAILED(hr)) return hr;
    *dest = value;
    return status;
  }

  HRESULT Integer(const ConvSpec& s) {
    switch (s.size) {
      case 'b':
        return ScalarOf<BYTE>(s, ElemType::Byte);
      case 'h':
        return ScalarOf<std::int16_t>(s, ElemType::Int16);
      case 'I':
        return ScalarOf<std::int64_t>(s, ElemType::Int64);
      default:
        return ScalarOf<std::int32_t>(s, ElemType::Int32);
    }
  }

  HRESULT Real(const ConvSpec& s) {
    if (s.size == 'l' || s.size == 'L') return ScalarOf<double>(s, ElemType::Double);
    return ScalarOf<float>(s, ElemType::Float);
  }

  // The destination of a list: a SAFEARRAY** ("$S") or a C array, which
  // needs an element count. A suppressed list takes none.
  HRESULT ListDestination(const ConvSpec& s, const Field& f, ElemType elem, bool writable, SAFEARRAY*** psa,
                          void** array) {
    *psa = nullptr;
    *array = nullptr;
    if (f.suppress) return S_OK;
    if (s.safeArray) return TakeDestination(ElemType::SafeArray, psa);
    if (f.count < 0) return E_UNEXPECTED;
    return fio::TakePointer(args_, elem, writable, array);
  }

  // After an element of a number list: white space is passed over and the
  // next character must be a separator (it is consumed either way). True
  // in *more when the list goes on.
  HRESULT NumberSeparator(const Terminator& seps, HRESULT* status, bool* more) {
    *more = false;
    char c = 0;
    do {
      *status = Get(&c);
      if (FAILED(*status)) return *status;
      if (*status == S_FALSE) {
        *status = S_OK;
        return S_OK;
      }
    } while (IsSpace(c) && *status == kMoreData);
    *more = !IsSpace(c) && seps.Ends(c) && *status == kMoreData;
    return S_OK;
  }

  template <class T>
  HRESULT NumberListOf(const ConvSpec& s, ElemType elem, VARTYPE vt) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    Terminator seps = Terminator::Separators(s.separators);
    SAFEARRAY** psa = nullptr;
    void* array = nullptr;
    hr = ListDestination(s, f, elem, true, &psa, &array);
    if (FAILED(hr)) return hr;
    std::vector<T> collected;
    std::size_t n = 0;
    HRESULT status = kMoreData;
    while (f.count < 0 || n < static_cast<std::size_t>(f.count)) {
      T value{};
      status = NumberField(s, f.width, &value);
      if (FAILED(status)) return status;
      if (array) static_cast<T*>(array)[n] = value;
      else if (psa) collected.push_back(value);
      ++n;
      // No separator is read after the last element.
      if (status != kMoreData || (f.count >= 0 && n >= static_cast<std::size_t>(f.count))) break;
      bool more = false;
      hr = NumberSeparator(seps, &status, &more);
      if (FAILED(hr)) return hr;
      if (!more) break;
    }
    if (f.suppress) return status;
    if (psa && n) {
      hr = ReplaceArray(psa, NewVector(vt, collected.data(), collected.size(), sizeof(T)));
      if (FAILED(hr)) return hr;
    }
    SetCount(f, n);
    return status;
  }

  HRESULT NumberList(const ConvSpec& s) {
    if (s.kind == rkind::RealList) {
      if (s.size == 'l' || s.size == 'L') return NumberListOf<double>(s, ElemType::Double, VT_R8);
      return NumberListOf<float>(s, ElemType::Float, VT_R4);
    }
    switch (s.size) {
      case 'b':
        return NumberListOf<BYTE>(s, ElemType::Byte, VT_UI1);
      case 'h':
        return NumberListOf<std::int16_t>(s, ElemType::Int16, VT_I2);
      case 'I':
        return NumberListOf<std::int64_t>(s, ElemType::Int64, VT_I8);
      default:
        return NumberListOf<std::int32_t>(s, ElemType::Int32, VT_I4);
    }
  }

  // --- text ----------------------------------------------------------------

  // The common string field reader, without its ending (see FinishField):
  // the field's stored characters go to field_.
  HRESULT ReadField(int width, const Terminator& term, unsigned flags, FieldResult* result, HRESULT* status) {
    field_.clear();
    *result = FieldResult{};
    *status = kMoreData;
    if (width == 0) {
      result->how = FieldEnd::Width;
      return S_OK;
    }
    bool inDouble = false, inSingle = false, started = false;
    int counted = 0;
    for (;;) {
      char c = 0;
      HRESULT st = Get(&c);
      if (FAILED(st)) return st;
      if (st == S_FALSE) {
        *status = S_OK;
        break;
      }
      *status = st;
      result->readAny = true;
      if ((flags & kSkipSpace) && !started && IsSpace(c)) {
        if (st != kMoreData) break;
        continue;
      }
      started = true;
      bool quoted = inDouble || inSingle;
      if (!quoted && term.Ends(c)) {
        result->how = FieldEnd::Terminator;
        result->terminator = c;
        break;
      }
      bool store = true;
      if (flags & kQuotes) {
        bool quoteChar = (c == '"' && !inSingle) || (c == '\'' && !inDouble);
        store = quoteChar ? !(flags & kNoQuoteChars) : quoted;
        if (c == '"' && !inSingle) inDouble = !inDouble;
        else if (c == '\'' && !inDouble) inSingle = !inSingle;
      }
      if (store && (width < 0 || static_cast<int>(field_.size()) < width)) field_.push_back(c);
      ++counted;
      if (width >= 0 && counted >= width) {
        result->how = FieldEnd::Width;
        break;
      }
      if (st != kMoreData) break;
    }
    if (result->how == FieldEnd::Terminator && (flags & kKeepTerminator)) field_.push_back(result->terminator);
    return S_OK;
  }

  // The end of a string field: the terminator is pushed back (unless the
  // flags keep it), and the rest of a field cut by its width is dropped
  // when the flags say so.
  HRESULT FinishField(const FieldResult& r, const Terminator& term, unsigned flags, HRESULT status) {
    if (status != kMoreData) return status;
    if (r.how == FieldEnd::Terminator && !(flags & (kKeepNext | kKeepTerminator))) {
      HRESULT hr = Unget(&status);
      if (FAILED(hr)) return hr;
    }
    if (r.how != FieldEnd::Width || !(flags & kDropRest)) return status;
    char c = 0;
    for (;;) {
      status = Get(&c);
      if (FAILED(status)) return status;
      if (status == S_FALSE) return S_OK;
      if (term.Ends(c)) break;
      if (status != kMoreData) return status;
    }
    if (!term.singleBlank) return status;
    while (status == kMoreData) {
      status = Get(&c);
      if (FAILED(status)) return status;
      if (status == S_FALSE) return S_OK;
      if (!IsSpace(c)) {
        if (!(flags & kKeepNext)) {
          HRESULT hr = Unget(&status);
          if (FAILED(hr)) return hr;
        }
        break;
      }
    }
    return status;
  }

  // "%s", "%t", "%T" and "%[...]" into a char buffer, a BSTR or a string.
  HRESULT String(const ConvSpec& s, const Terminator& term, unsigned flags) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    int width = f.width;
    if (width > 0 && !((flags & kWidthStores) && !f.hashWidth)) --width;  // room for the zero
    BSTR* bstr = nullptr;
    std::string* text = nullptr;
    char* chars = nullptr;
    if (!f.suppress) {
      if (s.strMod == 'B') {
        hr = TakeDestination(ElemType::Bstr, &bstr);
      } else if (s.strMod == 'C') {
        hr = TakeDestination(ElemType::String, &text);
      } else {
        hr = TakeDestination(ElemType::Char, &chars);
        // A char buffer of unknown size is refused rather than overrun.
        if (SUCCEEDED(hr) && f.width < 1) hr = E_INVALIDARG;
      }
      if (FAILED(hr)) return hr;
    }
    FieldResult r;
    HRESULT status;
    hr = ReadField(width, term, flags, &r, &status);
    if (FAILED(hr)) return hr;
    std::string_view value = field_.view();
    if (bstr) {
      BSTR fresh = BstrFromUtf8(value);
      if (!fresh) return E_OUTOFMEMORY;
      SysFreeString(*bstr);
      *bstr = fresh;
    } else if (text) {
      text->assign(value);
    } else if (chars) {
      std::memcpy(chars, value.data(), value.size());
      if (flags & kZero) chars[value.size()] = '\0';
    }
    if (!f.suppress) SetCount(f, value.size());
    return FinishField(r, term, flags, status);
  }

  // "%c": the width's number of characters (one without a width), white
  // space included, no terminating zero.
  HRESULT Chars(const ConvSpec& s) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    int n = f.width > 0 ? f.width : 1;
    char* dest = nullptr;
    if (!f.suppress) {
      hr = TakeDestination(ElemType::Char, &dest);
      if (FAILED(hr)) return hr;
    }
    HRESULT status = kMoreData;
    int got = 0;
    while (got < n && status == kMoreData) {
      char c = 0;
      status = Get(&c);
      if (FAILED(status)) return status;
      if (status == S_FALSE) {
        status = S_OK;
        break;
      }
      if (dest) dest[got] = c;
      ++got;
    }
    SetCount(f, static_cast<std::size_t>(got));
    return status;
  }

  bool IsVariantBool(std::string_view name) const { return EqualsIgnoreAsciiCase(name, fio::kVariantBoolName); }

  // "%{Name}s" and "%{Name}[...]": the keyword, at most as long as the
  // longest keyword of the enumeration, converted by the formatter.
  HRESULT Enum(const ConvSpec& s) {
    if (!formatter_) return E_INVALIDARG;
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    bool scanSet = s.kind == rkind::EnumScanSet;
    int limit = std::max(formatter_->GetEnumKeywordMaxLength(s.name), 0);
    unsigned flags = kSkipSpace | kZero;
    if (!scanSet && s.quote) {
      limit += 2;
      flags |= s.quote == 'q' ? kQuotes : kQuotes | kNoQuoteChars;
    }
    if (scanSet) flags = 0;
    Terminator term = scanSet ? Terminator::ScanSet(s.scanSet) : Terminator::Char(' ');
    FieldResult r;
    HRESULT status;
    hr = ReadField(limit, term, flags, &r, &status);
    if (FAILED(hr)) return hr;
    SetCount(f, field_.size());
    status = FinishField(r, term, flags, status);
    if (FAILED(status) || f.suppress) return status;
    LONG value = 0;
    if (IsVariantBool(s.name)) {
      VARIANT_BOOL* dest = nullptr;
      hr = TakeDestination(ElemType::Int16, &dest);
      if (FAILED(hr)) return hr;
      hr = formatter_->ParseEnum(s.name, field_.view(), &value);
      if (FAILED(hr)) return hr;
      *dest = static_cast<VARIANT_BOOL>(value);
    } else {
      std::int32_t* dest = nullptr;
      hr = TakeDestination(ElemType::Int32, &dest);
      if (FAILED(hr)) return hr;
      hr = formatter_->ParseEnum(s.name, field_.view(), &value);
      if (FAILED(hr)) return hr;
      *dest = value;
    }
    return status;
  }

  // String lists ("%,s") and enumeration lists ("%{Name},s").
  HRESULT StringList(const ConvSpec& s, bool isEnum) {
    if (isEnum && !formatter_) return E_INVALIDARG;
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    bool boolean = isEnum && IsVariantBool(s.name);
    ElemType elem = isEnum ? (boolean ? ElemType::Int16 : ElemType::Int32)
                    : s.strMod == 'B' ? ElemType::Bstr
                    : s.strMod == 'C' ? ElemType::String
                                      : ElemType::CharPtr;
    if (!f.suppress && s.safeArray && !isEnum && s.strMod != 'B') return E_UNEXPECTED;
    if (!f.suppress && !s.safeArray && elem == ElemType::CharPtr && f.width < 1) return E_UNEXPECTED;
    SAFEARRAY** psa = nullptr;
    void* array = nullptr;
    hr = ListDestination(s, f, elem, elem != ElemType::CharPtr, &psa, &array);
    if (FAILED(hr)) return hr;

    Terminator seps = Terminator::Separators(s.separators);
    unsigned flags = isEnum ? kNoQuoteChars | kZero | kSkipSpace : 0;
    if (s.quote) flags |= s.quote == 'q' ? kQuotes : kQuotes | kNoQuoteChars;
    if (seps.Ends(' ')) flags |= kSkipSpace;

    std::vector<std::string> texts;  // for a SAFEARRAY of BSTR
    std::vector<LONG> values;        // for a SAFEARRAY of enumeration values
    std::size_t n = 0;
    HRESULT status = kMoreData;
    while (status == kMoreData && (f.count < 0 || n < static_cast<std::size_t>(f.count))) {
      FieldResult r;
      hr = ReadField(f.width, seps, flags, &r, &status);
      if (FAILED(hr)) return hr;
      if (!r.readAny) break;  // the message had ended: no element
      std::string_view item = field_.view();
      if (flags & kSkipSpace) item = Trim(item);
      if ((flags & kNoQuoteChars) && item.size() >= 2 && (item.front() == '"' || item.front() == '\'') &&
          item.back() == item.front())
        item = Trim(item.substr(1, item.size() - 2));
      if (isEnum) {
        LONG value = 0;
        hr = formatter_->ParseEnum(s.name, item, &value);
        if (FAILED(hr)) return hr;
        if (psa) values.push_back(value);
        else if (array && boolean) static_cast<VARIANT_BOOL*>(array)[n] = static_cast<VARIANT_BOOL>(value);
        else if (array) static_cast<std::int32_t*>(array)[n] = value;
      } else if (psa) {
        texts.emplace_back(item);
      } else if (array) {
        hr = StoreText(elem, array, n, f.width, item);
        if (FAILED(hr)) return hr;
      }
      ++n;
      // The list goes on after a separator; after a blank separator only
      // when a separator follows the white space.
      if (r.how != FieldEnd::Terminator || status != kMoreData) break;
      if (IsSpace(r.terminator)) {
        char c = 0;
        do {
          status = Get(&c);
          if (FAILED(status)) return status;
          if (status == S_FALSE) status = S_OK;
        } while (status == kMoreData && IsSpace(c));
        if (status != kMoreData || !seps.Ends(c) || IsSpace(c)) break;
      }
    }
    SetCount(f, n);
    if (psa && n) {
      SAFEARRAY* fresh = nullptr;
      if (!isEnum) {
        fresh = NewBstrVector(texts);
      } else if (boolean) {
        std::vector<VARIANT_BOOL> narrow(values.begin(), values.end());
        fresh = NewVector(VT_I2, narrow.data(), narrow.size(), sizeof(VARIANT_BOOL));
      } else {
        fresh = NewVector(VT_I4, values.data(), values.size(), sizeof(LONG));
      }
      hr = ReplaceArray(psa, fresh);
      if (FAILED(hr)) return hr;
    }
    return status;
  }

  // One element of a string list into a C array.
  static HRESULT StoreText(ElemType elem, void* array, std::size_t i, int width, std::string_view item) {
    switch (elem) {
      case ElemType::Bstr: {
        BSTR fresh = BstrFromUtf8(item);
        if (!fresh) return E_OUTOFMEMORY;
        BSTR& slot = static_cast<BSTR*>(array)[i];
        SysFreeString(slot);  // the string it replaces
        slot = fresh;
        return S_OK;
      }
      case ElemType::String:
        static_cast<std::string*>(array)[i].assign(item);
        return S_OK;
      default: {
        char* buffer = static_cast<char* const*>(array)[i];
        if (!buffer) return E_INVALIDARG;
        std::size_t n = std::min(item.size(), static_cast<std::size_t>(width));
        std::memcpy(buffer, item.data(), n);
        buffer[n] = '\0';
        return S_OK;
      }
    }
  }

  static SAFEARRAY* NewBstrVector(const std::vector<std::string>& texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    if (!array) return nullptr;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
      BStr b(texts[i]);
      if (!b.Get() || FAILED(SafeArrayPutElement(array, &i, b.Get()))) {
        SafeArrayDestroy(array);
        return nullptr;
      }
    }
    return array;
  }

  // --- binary data ---------------------------------------------------------

  // One piece of binary data. With a `known` length (a definite block, a
  // counted raw read) the read goes on past a termination character in the
  // data; otherwise it stops at the end of the message as text does. *more
  // tells whether another piece may follow.
  HRESULT ReadPiece(unsigned char* to, std::size_t want, bool known, LONG* n, HRESULT* status, bool* more) {
    *n = 0;
    Sync();
    HRESULT st = known ? in_->ReadCounted(to, static_cast<LONG>(want), n, *status)
                       : in_->ReadRaw(to, static_cast<LONG>(want), n, false);
    if (FAILED(st)) return st;
    *status = st;
    *n = std::clamp<LONG>(*n, 0, static_cast<LONG>(want));
    *more = known ? static_cast<std::size_t>(*n) == want : *n > 0 && st == kMoreData;
    return S_OK;
  }

  // Reads up to `bytes` bytes (all of the message when `bytes` is -1) with
  // exact-count reads; the first `keep` bytes go to `to` (when given), the
  // rest through a bounded scratch area. *got receives the bytes read.
  HRESULT ReadBytes(std::int64_t bytes, bool known, unsigned char* to, std::size_t keep, std::size_t* got,
                    HRESULT* status) {
    *got = 0;
    unsigned char scratch[4096];
    bool more = known || *status == kMoreData;
    while (more && (bytes < 0 || static_cast<std::int64_t>(*got) < bytes)) {
      std::size_t want = sizeof scratch;
      if (bytes >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(want, bytes - *got));
      unsigned char* target = scratch;
      if (to && *got < keep) {
        target = to + *got;
        want = std::min(want, keep - *got);
      }
      LONG n = 0;
      HRESULT hr = ReadPiece(target, want, known, &n, status, &more);
      if (FAILED(hr)) return hr;
      *got += static_cast<std::size_t>(n);
    }
    return S_OK;
  }

  // Binary data into a new SAFEARRAY: up to `bytes` bytes (-1: to the end
  // of the message), at most `keep` elements (-1: all); the array grows
  // with the data that really arrive.
  HRESULT ReadItems(const BinaryElem& e, std::int64_t bytes, bool known, std::int64_t keep, bool reverse,
                    const Field& f, HRESULT* status) {
    SAFEARRAY** dest = nullptr;
    HRESULT hr = TakeDestination(ElemType::SafeArray, &dest);
    if (FAILED(hr)) return hr;
    std::vector<unsigned char> data;
    std::size_t keepBytes = keep < 0 ? SIZE_MAX : static_cast<std::size_t>(keep) * e.size;
    unsigned char piece[500 * 8];
    std::size_t pieceBytes = 500 * e.size;
    std::int64_t total = 0;
    bool more = known || *status == kMoreData;
    while (more && (bytes < 0 || total < bytes)) {
      std::size_t want = bytes < 0 ? pieceBytes : static_cast<std::size_t>(std::min<std::int64_t>(pieceBytes, bytes - total));
      LONG n = 0;
      hr = ReadPiece(piece, want, known, &n, status, &more);
      if (FAILED(hr)) return hr;
      total += n;
      std::size_t room = keepBytes > data.size() ? keepBytes - data.size() : 0;
      data.insert(data.end(), piece, piece + std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    std::size_t elements = data.size() / e.size;
    if (reverse) CFormattedIo::SwapBytes(data.data(), elements, e.size);
    hr = ReplaceArray(dest, NewVector(e.vt, data.data(), elements, e.size));
    if (FAILED(hr)) return hr;
    SetCount(f, elements);
    return S_OK;
  }

  // "%b": "#", the digit count and the length; "#0" has no length.
  HRESULT Block(const ConvSpec& s) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    BinaryElem e = BinaryElemOf(s.size);
    char c = 0;
    HRESULT status = Get(&c);
    if (FAILED(status)) return status;
    if (status == S_FALSE || c != '#' || status != kMoreData) return E_UNEXPECTED;
    status = Get(&c);
    if (FAILED(status)) return status;
    int digits = c - '0';
    if (status == S_FALSE || digits < 0 || digits > 19) return E_UNEXPECTED;
    std::int64_t length = 0;
    for (int i = 0; i < digits; ++i) {
      if (status != kMoreData) return E_UNEXPECTED;
      status = Get(&c);
      if (FAILED(status)) return status;
      if (status == S_FALSE || c < '0' || c > '9') return E_UNEXPECTED;
      length = length * 10 + (c - '0');
      // The instrument's length is not trusted beyond a signed 32-bit count.
      if (length > INT32_MAX) return E_UNEXPECTED;
    }
    if (status == S_FALSE) status = S_OK;
    // A definite block of length 0 ("#10") has no data; "#0" runs to the
    // end of the message, or for the element count.
    bool definite = digits > 0;
    std::int64_t counted = f.count > 0 ? static_cast<std::int64_t>(f.count) * e.size : -1;
    Sync();
    // Should the conversion fail before its data are read, the flush that
    // ends the reply skips them by their length.
    if (definite) in_->ExpectCountedData(static_cast<LONG>(length));
    bool swap = in_->GetSwapBytes();
    // The length of a definite block decides how much is data; the data of
    // "#0" end with the message.
    if (f.suppress) return Skip(f, e, definite ? length : std::max<std::int64_t>(counted, 0), definite, status);
    return BinaryData(s, f, e, definite ? length : counted, definite, swap, status);
  }

  // "%y": raw binary data without a header; with an element count their
  // length is known. `status` is that of the token before.
  HRESULT Raw(const ConvSpec& s, HRESULT status) {
    Field f;
    HRESULT hr = Resolve(s, &f);
    if (FAILED(hr)) return hr;
    BinaryElem e = BinaryElemOf(s.size);
    std::int64_t counted = f.count > 0 ? static_cast<std::int64_t>(f.count) * e.size : -1;
    if (f.suppress && f.count < 0) {  // drops the rest of the message
      SetCount(f, 0);
      Sync();
      return in_->FlushRead();
    }
    if (f.suppress) return Skip(f, e, std::max<std::int64_t>(counted, 0), counted > 0, status);
    return BinaryData(s, f, e, counted, counted > 0, s.order != 'l', status);
  }

  // Reads and drops `bytes` bytes of a suppressed conversion; the count
  // argument receives the whole elements read.
  HRESULT Skip(const Field& f, const BinaryElem& e, std::int64_t bytes, bool known, HRESULT status) {
    std::size_t got = 0;
    HRESULT hr = ReadBytes(bytes, known, nullptr, 0, &got, &status);
    if (FAILED(hr)) return hr;
    SetCount(f, got / e.size);
    return status;
  }

  // The data of a block or raw conversion, `bytes` long (-1: to the end of
  // the message), into a new SAFEARRAY ("$S") or into a C array of the
  // element count; bytes beyond the array are read and dropped.
  HRESULT BinaryData(const ConvSpec& s, const Field& f, const BinaryElem& e, std::int64_t bytes, bool known,
                     bool reverse, HRESULT status) {
    if (s.safeArray) {
      HRESULT hr = ReadItems(e, bytes, known, f.count > 0 ? f.count : -1, reverse, f, &status);
      return FAILED(hr) ? hr : status;
    }
    if (f.count < 0) return E_UNEXPECTED;
    void* array = nullptr;
    HRESULT hr = fio::TakePointer(args_, e.type, true, &array);
    if (FAILED(hr)) return hr;
    std::size_t room = static_cast<std::size_t>(f.count) * e.size;
    std::size_t got = 0;
    hr = ReadBytes(bytes < 0 ? static_cast<std::int64_t>(room) : bytes, known, static_cast<unsigned char*>(array),
                   room, &got, &status);
    if (FAILED(hr)) return hr;
    std::size_t elements = std::min(got, room) / e.size;
    if (reverse) CFormattedIo::SwapBytes(array, elements, e.size);
    SetCount(f, elements);
    return status;
  }

  IIoBuffer* in_;
  IEnumFormatter* formatter_;
  ArgCursor& args_;
  TextBuf field_;
  std::string_view span_;  // characters the buffer offered from memory
  std::size_t pos_ = 0;    // of those, the ones taken
};

}  // namespace

HRESULT CFormattedIo::Scanf(IIoBuffer* in, IEnumFormatter* formatter, std::string_view format, ArgCursor& args) {
  if (!in) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  try {
    TokenList tokens;
    HRESULT status = tokens.Split(FormatSide::Reader, format);
    if (FAILED(status)) return status;
    Reader reader(in, formatter, args);
    status = kMoreData;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // Only the more-data status lets the engine go on, or a soft end of
      // message in front of data of a known length.
      if (status != kMoreData &&
          !((status == S_OK || status == S_FALSE) && reader.ReadsOnAfterSoftEnd(tokens[i].token, tokens[i].spec)))
        break;
      status = reader.Token(tokens[i].token, tokens[i].spec, status);
    }
    return status == S_FALSE ? S_OK : status;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFormattedIo::ReadNumberValue(IIoBuffer* in, int width, double* value) {
  if (!in || !value) return E_POINTER;
  ArgCursor none;
  try {
    Reader reader(in, nullptr, none);
    double v = 0;
    HRESULT hr = reader.DecimalField(0, width, &v);
    if (SUCCEEDED(hr)) *value = v;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace mezt48
