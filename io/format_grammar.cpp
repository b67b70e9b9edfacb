#include "io/format_grammar.h"

#include <array>
#include <new>
#include <string>
#include <type_traits>

#include "platform/thread_owned.h"


namespace mezt48 {
namespace {

// The pieces the patterns are made of. Every piece but Pct, Sep1, SepN,
// Name, ScanSet and Conv is optional and matches whole or not at all.
enum class Pc : std::uint8_t {
  End,
  Pct,        // "%"
  Blanks,     // blanks and tabs, any number
  Flags,      // any of "-", "+", "0", blank, any number
  Minus,      // "-", optional
  Form,       // "@" and one of 1 2 3 H Q B, then blanks
  WidthNum,   // digits, or "*" after any number of "0"; then blanks
  Field,      // digits or "*", then blanks (width or count)
  Prec,       // "." then digits or "*", then blanks
  Sep1,       // "," or "(" one separator letter ")"
  SepN,       // "," or "(" one or more separator letters ")"
  SafeArray,  // "$S" then blanks
  StrMod,     // "$B" or "$C" then blanks
  Quote,      // "q" or "Q"
  Order,      // "!ob" or "!ol" then blanks
  Suppress,   // "*" then blanks
  HashField,  // digits or "#", then blanks (width or count)
  Name,       // "{" blanks name blanks "}" blanks
  ScanSet,    // "[" up to the first "]" after it
  Size,       // one letter of the set, optional
  Conv,       // one letter of the set
};

enum Slot : std::uint8_t { kWidth, kCount };

// A set of ASCII characters as a bit mask.
struct CharSet {
  std::uint64_t lo = 0, hi = 0;
  constexpr CharSet() = default;
  constexpr CharSet(const char* chars) {  // NOLINT: tables spell sets as text
    for (; *chars; ++chars) {
      unsigned c = static_cast<unsigned char>(*chars);
      if (c < 64) lo |= std::uint64_t{1} << c;
      else if (c < 128) hi |= std::uint64_t{1} << (c - 64);
    }
  }
  constexpr bool Has(char ch) const {
    unsigned c = static_cast<unsigned char>(ch);
    return c < 64 ? (lo >> c) & 1 : c < 128 ? (hi >> (c - 64)) & 1 : false;
  }
};

struct Piece {
  Pc pc;
  Slot slot = kWidth;
  CharSet set = {};
};

struct Pattern {
  Piece pieces[14];
};

constexpr CharSet kSeparatorLetters(",;:strn");
constexpr CharSet kFormLetters("123HQB");

// Writer patterns, kinds 1 to 12 (kind 0, literal text, is matched apart).
constexpr Pattern kWriterPatterns[] = {
    // 1: one whole number
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Flags}, {Pc::Form}, {Pc::WidthNum}, {Pc::Prec},
      {Pc::Size, kWidth, "lhbI"}, {Pc::Conv, kWidth, "dioux"}}},
    // 2: list of whole numbers
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Flags}, {Pc::Form}, {Pc::WidthNum}, {Pc::Prec}, {Pc::Sep1}, {Pc::Blanks},
      {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "lhbI"}, {Pc::Conv, kWidth, "dioux"}}},
    // 3: one real number
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Flags}, {Pc::Form}, {Pc::WidthNum}, {Pc::Prec},
      {Pc::Size, kWidth, "lL"}, {Pc::Conv, kWidth, "feEgG"}}},
    // 4: list of real numbers
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Flags}, {Pc::Form}, {Pc::WidthNum}, {Pc::Prec}, {Pc::Sep1}, {Pc::Blanks},
      {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "lL"}, {Pc::Conv, kWidth, "feEgG"}}},
    // 5: definite-length block
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "hlzZI"},
      {Pc::Conv, kWidth, "b"}}},
    // 6: indefinite-length block
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "hlzZI"},
      {Pc::Conv, kWidth, "B"}}},
    // 7: raw binary
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Field, kCount}, {Pc::Order}, {Pc::SafeArray}, {Pc::Size, kWidth, "hlI"},
      {Pc::Conv, kWidth, "y"}}},
    // 8: one character
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Minus}, {Pc::Blanks}, {Pc::Field, kWidth}, {Pc::Prec}, {Pc::Conv, kWidth, "c"}}},
    // 9: one string
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Minus}, {Pc::Blanks}, {Pc::Field, kWidth}, {Pc::Prec}, {Pc::StrMod}, {Pc::Quote},
      {Pc::Conv, kWidth, "s"}}},
    // 10: list of strings
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Minus}, {Pc::Blanks}, {Pc::Field, kWidth}, {Pc::Prec}, {Pc::Sep1}, {Pc::Blanks},
      {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::StrMod}, {Pc::Quote}, {Pc::Conv, kWidth, "s"}}},
    // 11: one enumeration keyword
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Name}, {Pc::Minus}, {Pc::Blanks}, {Pc::Field, kWidth}, {Pc::Prec}, {Pc::Quote},
      {Pc::Conv, kWidth, "s"}}},
    // 12: list of enumeration keywords
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Name}, {Pc::Minus}, {Pc::Blanks}, {Pc::Field, kWidth}, {Pc::Prec}, {Pc::Sep1},
      {Pc::Blanks}, {Pc::Field, kCount}, {Pc::SafeArray}, {Pc::Quote}, {Pc::Conv, kWidth, "s"}}},
};

// Reader patterns, kinds 1 to 15.
constexpr Pattern kReaderPatterns[] = {
    // 1: one whole number
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::Form}, {Pc::HashField, kWidth}, {Pc::Size, kWidth, "lhbI"},
      {Pc::Conv, kWidth, "dioux"}}},
    // 2: list of whole numbers
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::Form}, {Pc::HashField, kWidth}, {Pc::SepN}, {Pc::Blanks},
      {Pc::HashField, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "lhbI"}, {Pc::Conv, kWidth, "dioux"}}},
    // 3: one real number
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::Form}, {Pc::HashField, kWidth}, {Pc::Size, kWidth, "lL"},
      {Pc::Conv, kWidth, "feEgG"}}},
    // 4: list of real numbers
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::Form}, {Pc::HashField, kWidth}, {Pc::SepN}, {Pc::Blanks},
      {Pc::HashField, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "lL"}, {Pc::Conv, kWidth, "feEgG"}}},
    // 5: definite-length block
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kCount}, {Pc::SafeArray}, {Pc::Size, kWidth, "hlzZI"},
      {Pc::Conv, kWidth, "b"}}},
    // 6: raw binary
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kCount}, {Pc::Order}, {Pc::SafeArray},
      {Pc::Size, kWidth, "hlI"}, {Pc::Conv, kWidth, "y"}}},
    // 7: characters
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::Conv, kWidth, "c"}}},
    // 8: text up to the end of the line
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::StrMod}, {Pc::Conv, kWidth, "T"}}},
    // 9: text up to the end of the message
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::StrMod}, {Pc::Conv, kWidth, "t"}}},
    // 10: one word
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::StrMod}, {Pc::Conv, kWidth, "s"}}},
    // 11: scan set
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::StrMod}, {Pc::ScanSet}}},
    // 12: list of strings
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::SepN}, {Pc::Blanks},
      {Pc::HashField, kCount}, {Pc::SafeArray}, {Pc::StrMod}, {Pc::Quote}, {Pc::Conv, kWidth, "s"}}},
    // 13: one enumeration keyword
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Name}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::Quote},
      {Pc::Conv, kWidth, "s"}}},
    // 14: one enumeration keyword through a scan set
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Name}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::ScanSet}}},
    // 15: list of enumeration keywords
    {{{Pc::Pct}, {Pc::Blanks}, {Pc::Name}, {Pc::Suppress}, {Pc::HashField, kWidth}, {Pc::SepN}, {Pc::Blanks},
      {Pc::HashField, kCount}, {Pc::SafeArray}, {Pc::Quote}, {Pc::Conv, kWidth, "s"}}},
};

static_assert(std::size(kWriterPatterns) == wkind::Count - 1);
static_assert(std::size(kReaderPatterns) == rkind::Count - 1);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

class Matcher {
 public:
  Matcher(std::string_view s, ConvSpec* spec) : s_(s), spec_(spec) {}

  // Length of the match of the pattern at the start, or 0.
  // The spec starts empty; it holds rubbish when the pattern does not match.
  std::size_t Run(const Pattern& pattern) {
    std::size_t n = RunOnce(pattern);
    if (n || lastZero_ == std::string_view::npos || flagsEnd_ >= s_.size() || s_[flagsEnd_] != '\t') return n;
    // The flags ended in a zero and blanks, and a tab follows, which the
    // flags cannot take. A backtracking matcher gives the zero and blanks
    // back to the width (digits, then blanks and tabs): try that.
    *spec_ = ConvSpec{};
    flagsLimit_ = lastZero_;
    lastZero_ = std::string_view::npos;
    p_ = 0;
    return RunOnce(pattern);
  }

 private:
  bool Has(std::size_t k = 0) const { return p_ + k < s_.size(); }
  char At(std::size_t k = 0) const { return s_[p_ + k]; }
  bool Is(char c, std::size_t k = 0) const { return Has(k) && At(k) == c; }

  void Blanks() {
    while (Has() && IsBlank(At())) ++p_;
  }
  bool Digits(SpecNumber* n) {
    std::size_t begin = p_;
    std::int64_t v = 0;
    while (Has() && IsDigit(At())) {
      v = v * 10 + (At() - '0');
      if (v > INT32_MAX) v = INT32_MAX;
      ++p_;
    }
    if (p_ == begin) return false;
    n->source = SpecNumber::Digits;
    n->value = static_cast<std::int32_t>(v);
    return true;
  }
  SpecNumber& SlotOf(Slot slot) { return slot == kCount ? spec_->count : spec_->width; }
  // The list separator: "," or "(" letters ")", one letter when `many` is
  // false. The element count after it is the next piece's.
  bool ParseParenthesisedSpec(bool many) {
    if (Is(',')) {
      spec_->hasSeparator = true;
      spec_->separators = s_.substr(p_, 1);
      ++p_;
      return true;
    }
    if (!Is('(')) return false;
    std::size_t q = p_ + 1;
    while (q < s_.size() && kSeparatorLetters.Has(s_[q]) && (many || q == p_ + 1)) ++q;
    if (q == p_ + 1 || q >= s_.size() || s_[q] != ')') return false;
    spec_->hasSeparator = true;
    spec_->separators = s_.substr(p_ + 1, q - p_ - 1);
    p_ = q + 1;
    return true;
  }

  bool Step(const Piece& piece) {
    switch (piece.pc) {
      case Pc::End:
        return true;
      case Pc::Pct:
        if (!Is('%')) return false;
        ++p_;
        // A blank right after "%" is the blank flag of a number conversion,
        // as the C library reads it.
        for (std::size_t q = p_; q < s_.size() && IsBlank(s_[q]); ++q)
          if (s_[q] == ' ') spec_->space = true;
        return true;
      case Pc::Blanks:
        Blanks();
        return true;
      case Pc::Flags:
        for (; Has() && p_ < flagsLimit_; ++p_) {
          char c = At();
          if (c == '-') spec_->minus = true;
          else if (c == '+') spec_->plus = true;
          else if (c == '0') spec_->zero = true;
          else if (c == ' ') spec_->space = true;
          else break;
          if (c == '0') lastZero_ = p_;
          else if (c != ' ') lastZero_ = std::string_view::npos;
        }
        flagsEnd_ = p_;
        return true;
      case Pc::Minus:
        if (Is('-')) {
          spec_->minus = true;
          ++p_;
        }
        return true;
      case Pc::Form:
        if (Is('@') && Has(1) && kFormLetters.Has(At(1))) {
          spec_->form = At(1);
          p_ += 2;
          // The text after the form letter keeps its C meaning: a blank
          // there is the blank flag ("%@1 d" writes " 5").
          for (; Has() && IsBlank(At()); ++p_)
            if (At() == ' ') spec_->space = true;
        }
        return true;
      case Pc::WidthNum: {
        // Digits that are all zeros and followed by "*" can only match as
        // the "0*\*" alternative, since nothing after a width starts with "*".
        std::size_t zeros = 0;
        while (Has(zeros) && At(zeros) == '0') ++zeros;
        if (Is('*', zeros)) {
          if (zeros) spec_->zero = true;
          spec_->width.source = SpecNumber::Star;
          p_ += zeros + 1;
          Blanks();
        } else if (Digits(&spec_->width)) {
          Blanks();
        }
        return true;
      }
      case Pc::Field:
        if (Digits(&SlotOf(piece.slot))) {
          Blanks();
        } else if (Is('*')) {
          SlotOf(piece.slot).source = SpecNumber::Star;
          ++p_;
          Blanks();
        }
        return true;
      case Pc::Prec:
        if (Is('.') && Has(1) && (IsDigit(At(1)) || At(1) == '*')) {
          ++p_;
          if (!Digits(&spec_->precision)) {
            spec_->precision.source = SpecNumber::Star;
            ++p_;
          }
          Blanks();
        }
        return true;
      case Pc::Sep1:
        return ParseParenthesisedSpec(false);
      case Pc::SepN:
        return ParseParenthesisedSpec(true);
      case Pc::SafeArray:
        if (Is('$') && Is('S', 1)) {
          spec_->safeArray = true;
          p_ += 2;
          Blanks();
        }
        return true;
      case Pc::StrMod:
        if (Is('$') && Has(1) && (At(1) == 'B' || At(1) == 'C')) {
          spec_->strMod = At(1);
          p_ += 2;
          Blanks();
        }
        return true;
      case Pc::Quote:
        if (Has() && (At() == 'q' || At() == 'Q')) spec_->quote = s_[p_++];
        return true;
      case Pc::Order:
        if (Is('!') && Is('o', 1) && Has(2) && (At(2) == 'b' || At(2) == 'l')) {
          spec_->order = At(2);
          p_ += 3;
          Blanks();
        }
        return true;
      case Pc::Suppress:
        if (Is('*')) {
          spec_->suppress = true;
          ++p_;
          Blanks();
        }
        return true;
      case Pc::HashField:
        if (Digits(&SlotOf(piece.slot))) {
          Blanks();
        } else if (Is('#')) {
          SlotOf(piece.slot).source = SpecNumber::Hash;
          ++p_;
          Blanks();
        }
        return true;
      case Pc::Name: {
        std::size_t length = 0;
        if (!ExtractBraced(s_.substr(p_), &spec_->name, &length)) return false;
        p_ += length;
        Blanks();
        return true;
      }
      case Pc::ScanSet: {
        if (!Is('[')) return false;
        std::size_t close = s_.find(']', p_ + 1);
        if (close == std::string_view::npos) return false;
        spec_->scanSet = s_.substr(p_, close + 1 - p_);
        spec_->conv = '[';
        p_ = close + 1;
        return true;
      }
      case Pc::Size:
        if (Has() && piece.set.Has(At())) spec_->size = s_[p_++];
        return true;
      case Pc::Conv:
        if (!Has() || !piece.set.Has(At())) return false;
        spec_->conv = s_[p_++];
        return true;
    }
    return false;
  }

  std::size_t RunOnce(const Pattern& pattern) {
    for (const Piece& piece : pattern.pieces) {
      if (piece.pc == Pc::End) return p_;
      if (!Step(piece)) return 0;
    }
    return p_;
  }

  std::string_view s_;
  ConvSpec* spec_;
  std::size_t p_ = 0;
  std::size_t flagsLimit_ = std::string_view::npos;  // flags end at most here
  // The last "0" of the flags when only blanks follow it there.
  std::size_t lastZero_ = std::string_view::npos;
  std::size_t flagsEnd_ = 0;
};

// A quick test that rules a pattern out without running it: its text can
// only be characters that its pieces take before the conversion letter,
// then the conversion letter.
struct Filter {
  CharSet inner, final;
  bool any = false;  // a scan set takes any character: no filtering
};

constexpr CharSet Union(CharSet a, CharSet b) {
  a.lo |= b.lo;
  a.hi |= b.hi;
  return a;
}

constexpr Filter FilterOf(const Pattern& pattern) {
  Filter f;
  const CharSet digits("0123456789");
  for (const Piece& piece : pattern.pieces) {
    CharSet add;
    switch (piece.pc) {
      case Pc::End:
      case Pc::Pct:
        break;
      case Pc::Blanks:
        add = CharSet(" \t");
        break;
      case Pc::Flags:
        add = CharSet("-+0 ");
        break;
      case Pc::Minus:
        add = CharSet("-");
        break;
      case Pc::Form:
        add = Union(CharSet("@"), kFormLetters);
        break;
      case Pc::WidthNum:
      case Pc::Field:
        add = Union(digits, CharSet("*"));
        break;
      case Pc::Prec:
        add = Union(digits, CharSet(".*"));
        break;
      case Pc::Sep1:
      case Pc::SepN:
        add = Union(kSeparatorLetters, CharSet("()"));
        break;
      case Pc::SafeArray:
        add = CharSet("$S");
        break;
      case Pc::StrMod:
        add = CharSet("$BC");
        break;
      case Pc::Quote:
        add = CharSet("qQ");
        break;
      case Pc::Order:
        add = CharSet("!obl");
        break;
      case Pc::Suppress:
        add = CharSet("*");
        break;
      case Pc::HashField:
        add = Union(digits, CharSet("#"));
        break;
      case Pc::Name:
        add = Union(CharSet("{} \t_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), digits);
        break;
      case Pc::ScanSet:
        f.any = true;
        break;
      case Pc::Size:
        add = piece.set;
        break;
      case Pc::Conv:
        f.final = piece.set;
        break;
    }
    f.inner = Union(f.inner, add);
  }
  return f;
}

template <std::size_t N>
constexpr std::array<Filter, N> FiltersOf(const Pattern (&patterns)[N]) {
  std::array<Filter, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = FilterOf(patterns[i]);
  return out;
}

constexpr auto kWriterFilters = FiltersOf(kWriterPatterns);
constexpr auto kReaderFilters = FiltersOf(kReaderPatterns);

// False when the pattern cannot match `text` (which starts with "%").
bool MayMatch(const Filter& f, std::string_view text) {
  if (f.any) return true;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (f.final.Has(text[i])) return true;
    if (!f.inner.Has(text[i])) return false;
  }
  return false;
}

const Pattern* PatternsOf(FormatSide side, std::size_t* n) {
  if (side == FormatSide::Writer) {
    *n = std::size(kWriterPatterns);
    return kWriterPatterns;
  }
  *n = std::size(kReaderPatterns);
  return kReaderPatterns;
}

}  // namespace

char SeparatorChar(char letter) {
  switch (letter) {
    case 's':
      return ' ';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'n':
      return '\n';
    default:
      return letter;
  }
}

bool ExtractBraced(std::string_view text, std::string_view* name, std::size_t* length) {
  std::size_t p = 0;
  auto blanks = [&] {
    while (p < text.size() && IsBlank(text[p])) ++p;
  };
  if (text.empty() || text[0] != '{') return false;
  ++p;
  blanks();
  std::size_t begin = p;
  while (p < text.size() && IsNameChar(text[p])) ++p;
  if (p == begin) return false;
  *name = text.substr(begin, p - begin);
  blanks();
  if (p >= text.size() || text[p] != '}') return false;
  *length = p + 1;
  return true;
}

std::size_t MatchToken(FormatSide side, std::string_view text, int* kind, ConvSpec* spec) {
  if (text.empty()) return 0;
  if (text[0] != '%') {
    *kind = 0;
    std::size_t end = text.find('%');
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text.size() >= 2 && text[1] == '%') {
    *kind = 0;
    return 2;
  }
  std::size_t n = 0;
  const Pattern* patterns = PatternsOf(side, &n);
  const Filter* filters = side == FormatSide::Writer ? kWriterFilters.data() : kReaderFilters.data();
  ConvSpec scratch;
  if (!spec) spec = &scratch;
  for (std::size_t i = 0; i < n; ++i) {
    if (!MayMatch(filters[i], text)) continue;
    *spec = ConvSpec{};
    std::size_t length = Matcher(text, spec).Run(patterns[i]);
    if (length) {
      *kind = static_cast<int>(i + 1);
      spec->kind = *kind;
      return length;
    }
  }
  return 0;
}

bool ParseConvSpec(FormatSide side, int kind, std::string_view text, ConvSpec* spec) {
  std::size_t n = 0;
  const Pattern* patterns = PatternsOf(side, &n);
  if (kind < 1 || static_cast<std::size_t>(kind) > n) return false;
  *spec = ConvSpec{};
  bool whole = Matcher(text, spec).Run(patterns[kind - 1]) == text.size();
  spec->kind = kind;
  return whole;
}

bool IsValidFormat(FormatSide side, std::string_view format) {
  while (!format.empty()) {
    int kind = 0;
    std::size_t length = MatchToken(side, format, &kind);
    if (!length) return false;
    format.remove_prefix(length);
  }
  return true;
}

namespace {

HRESULT Tokenize(FormatSide side, std::string_view format, std::vector<CFormatToken>* tokens) {
  if (!tokens) return E_POINTER;
  while (!format.empty()) {
    int kind = 0;
    std::size_t length = MatchToken(side, format, &kind);
    if (!length) return E_UNEXPECTED;
    tokens->push_back({kind, format.data(), static_cast<std::int32_t>(length)});
    format.remove_prefix(length);
  }
  return S_OK;
}

}  // namespace

HRESULT TokenizePrintfFormat(std::string_view format, std::vector<CFormatToken>* tokens) {
  return Tokenize(FormatSide::Writer, format, tokens);
}

HRESULT TokenizeScanfFormat(std::string_view format, std::vector<CFormatToken>* tokens) {
  return Tokenize(FormatSide::Reader, format, tokens);
}

namespace {

// The texts inside a token point into its format; a copy of the format
// takes them along.
std::string_view Rebase(std::string_view v, const char* from, const char* to) {
  return v.data() ? std::string_view(to + (v.data() - from), v.size()) : v;
}

void Rebase(TokenList::Entry* e, const char* from, const char* to) {
  e->token.text = to + (e->token.text - from);
  e->spec.separators = Rebase(e->spec.separators, from, to);
  e->spec.name = Rebase(e->spec.name, from, to);
  e->spec.scanSet = Rebase(e->spec.scanSet, from, to);
}

// The last format split on this thread, per side: commands and replies use
// the same few formats again and again, and a repeated one is not scanned
// again. Its tokens point into the cache's own copy of the format. While a
// list reads them (`readers`), a format split meanwhile (by a conversion's
// own formatted I/O) is not remembered in their place.
struct SplitCache {
  static constexpr std::size_t kMaxFormat = 256;
  std::string format;
  std::vector<TokenList::Entry> entries;
  bool valid = false;
  int readers = 0;
};

// Equality of two short texts without a library call: formats are a few
// characters long and compared on every formatted write and read.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The calling thread's caches, one per side, kept as ThreadOwned keeps
// state: a thread whose first formatted I/O meets no memory to register a
// destructor splits its formats without a cache rather than end.
struct SplitCaches {
  SplitCache sides[2];
};
using ThreadSplitCaches = ThreadOwned<SplitCaches>;

SplitCache* CacheOf(FormatSide side) noexcept {
  try {
    return &ThreadSplitCaches::Get().sides[side == FormatSide::Writer ? 0 : 1];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Remembers the tokens of `format` in `cache`; where memory runs out, the
// cache remembers nothing, and the tokens stay the list's own.
void Remember(SplitCache& cache, std::string_view format, const TokenList& list) noexcept {
  cache.valid = false;
  try {
    cache.format.assign(format);
    cache.entries.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      TokenList::Entry& e = cache.entries.emplace_back(list[i]);
      Rebase(&e, format.data(), cache.format.data());
    }
    cache.valid = true;
  } catch (const std::bad_alloc&) {
    cache.entries.clear();
  }
}

}  // namespace

void TokenList::Release() {
  if (cache_) --static_cast<SplitCache*>(cache_)->readers;
  cache_ = nullptr;
  remembered_ = nullptr;
}

HRESULT TokenList::Split(FormatSide side, std::string_view format) {
  static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>);
  Release();
  size_ = 0;
  more_.clear();
  SplitCache* cache = CacheOf(side);
  if (cache && cache->valid && SameText(cache->format, format)) {
    remembered_ = cache->entries.data();
    size_ = cache->entries.size();
    cache_ = cache;
    ++cache->readers;
    return S_OK;
  }
  for (std::string_view rest = format; !rest.empty();) {
    Entry* e = size_ < kInline ? new (inline_ + size_ * sizeof(Entry)) Entry : &more_.emplace_back();
    int kind = 0;
    std::size_t length = MatchToken(side, rest, &kind, &e->spec);
    if (!length) {
      size_ = 0;
      more_.clear();
      return E_UNEXPECTED;
    }
    e->token = {kind, rest.data(), static_cast<std::int32_t>(length)};
    ++size_;
    rest.remove_prefix(length);
  }
  if (cache && format.size() <= SplitCache::kMaxFormat && cache->readers == 0) Remember(*cache, format, *this);
  return S_OK;
}

}  // namespace mezt48
