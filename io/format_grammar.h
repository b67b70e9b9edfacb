// The grammar of the formatted-I/O formats: the printf (writer) side with 13
// token kinds and the scanf (reader) side with 16, and the structured form of
// one conversion.
//
// A format splits into tokens from left to right; at each position the first
// kind, in kind order, whose pattern matches decides the token. The patterns
// are written below as sequences of pieces (see kWriterPatterns and
// kReaderPatterns in format_grammar.cpp); an optional piece either matches
// whole or not at all, which for these patterns gives the same tokens as a
// backtracking regular-expression matcher (the tests check this against a
// reference matcher of the original expressions).
//
// Scanning allocates nothing: a token is a kind and a length into the
// caller's text, and a conversion's pieces are recorded in a ConvSpec whose
// texts point into the format.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mezt48/platform/types.h"

namespace mezt48 {

enum class FormatSide : std::uint8_t { Writer, Reader };

// Token kinds, by side. The numbers are the kind indexes of the grammar.
namespace wkind {
enum : int {
  Literal = 0,
  Integer = 1,
  IntegerList = 2,
  Real = 3,
  RealList = 4,
  Block = 5,
  IndefiniteBlock = 6,
  Raw = 7,
  Char = 8,
  String = 9,
  StringList = 10,
  Enum = 11,
  EnumList = 12,
  Count = 13,
};
}  // namespace wkind

namespace rkind {
enum : int {
  Literal = 0,
  Integer = 1,
  IntegerList = 2,
  Real = 3,
  RealList = 4,
  Block = 5,
  Raw = 6,
  Char = 7,
  Line = 8,        // %T
  Rest = 9,        // %t
  Word = 10,       // %s
  ScanSet = 11,    // %[...]
  StringList = 12,
  Enum = 13,
  EnumScanSet = 14,
  EnumList = 15,
  Count = 16,
};
}  // namespace rkind

// One piece of the format, as the engines receive it.
struct CFormatToken {
  std::int32_t kind;
  const char* text;      // inside the format; the format outlives the token
  std::int32_t length;   // at least 1
};

// A number written in a conversion: digits, "*" (writer: the next int
// argument) or "#" (reader: the int an argument points to).
struct SpecNumber {
  enum Source : std::uint8_t { None, Digits, Star, Hash };
  Source source = None;
  std::int32_t value = 0;  // Digits: the value, saturated at INT32_MAX
};

// The pieces of one conversion token. Absent pieces keep their defaults.
struct ConvSpec {
  int kind = 0;
  bool minus = false, plus = false, space = false, zero = false;  // writer flags
  bool suppress = false;   // reader "*" after "%"
  bool safeArray = false;  // "$S"
  char form = 0;           // "@1", "@2", "@3", "@H", "@Q", "@B": the letter
  char strMod = 0;         // "$B" or "$C": the letter
  char quote = 0;          // 'q' or 'Q'
  char order = 0;          // "!ob" or "!ol": 'b' or 'l'
  char size = 0;           // the size letter before the conversion letter
  char conv = 0;           // the conversion letter ('[' for a scan set)
  SpecNumber width, precision, count;
  bool hasSeparator = false;
  // The separator characters as written between "(" and ")", or "," for
  // the comma form. SeparatorChar maps each to the character it stands for.
  std::string_view separators;
  std::string_view name;     // braced enumeration name, blanks trimmed
  std::string_view scanSet;  // "[" ... "]" inclusive
};

// The character a separator letter stands for: "s" blank, "t" tab, "r"
// carriage return, "n" line feed; ",", ";" and ":" themselves.
char SeparatorChar(char letter);

// The braced enumeration name at the start of `text` ("{", blanks, letters,
// digits and "_", blanks, "}"): the name without its blanks, and the length
// of the text through "}". False when `text` does not start so.
bool ExtractBraced(std::string_view text, std::string_view* name, std::size_t* length);

// Matches one token at the start of `text`. Returns its length (0 when no
// pattern matches, or `text` is empty) and sets *kind; fills *spec for a
// conversion when spec is given.
std::size_t MatchToken(FormatSide side, std::string_view text, int* kind, ConvSpec* spec = nullptr);

// Parses one conversion token again (text from its "%" to its letter) as the
// given kind. False when the text is not exactly one token of that kind.
bool ParseConvSpec(FormatSide side, int kind, std::string_view text, ConvSpec* spec);

// True when the whole format splits into tokens.
bool IsValidFormat(FormatSide side, std::string_view format);

// Split the format and append its tokens: writer tokens, reader tokens. S_OK,
// or E_UNEXPECTED when text is left that no pattern matches (the tokens
// before it are appended).
HRESULT TokenizePrintfFormat(std::string_view format, std::vector<CFormatToken>* tokens);
HRESULT TokenizeScanfFormat(std::string_view format, std::vector<CFormatToken>* tokens);

// The tokens of a whole format with their conversion pieces, split in one
// pass: the first kInline tokens are kept in the object, more on the heap.
// The last format split on each thread is remembered per side, so that a
// format used again is not scanned again: a list of that format reads the
// remembered tokens in place (their texts are the remembered copy's, equal
// to the format's), and they stay while any list reads them.
class TokenList {
 public:
  static constexpr std::size_t kInline = 16;
  struct Entry {
    CFormatToken token;
    ConvSpec spec;
  };

  TokenList() = default;
  ~TokenList() { Release(); }
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;

  // S_OK, or E_UNEXPECTED when text is left that no pattern matches; the
  // list is then empty.
  HRESULT Split(FormatSide side, std::string_view format);
  std::size_t size() const { return size_; }
  const Entry& operator[](std::size_t i) const {
    if (remembered_) return remembered_[i];
    return i < kInline ? reinterpret_cast<const Entry*>(inline_)[i] : more_[i - kInline];
  }

 private:
  // Lets go of the remembered tokens.
  void Release();

  alignas(Entry) unsigned char inline_[kInline * sizeof(Entry)];
  std::vector<Entry> more_;
  std::size_t size_ = 0;
  const Entry* remembered_ = nullptr;  // the remembered tokens this list reads
  void* cache_ = nullptr;              // where they are remembered
};

}  // namespace mezt48
