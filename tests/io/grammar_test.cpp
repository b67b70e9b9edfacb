/*
 * Tests the format scanner in two ways: against the reference regular expressions on generated
 * input, and against tables of expected results. The agreement test feeds fixed and random texts
 * to MatchToken and to the reference patterns and compares the kind and length of the first token.
 * The split test runs whole formats through the tokenizers and checks the pieces, the HRESULT and
 * IsValidFormat together. The last test looks at the fields that MatchToken and ParseConvSpec fill
 * in for single conversions. Kinds are indices into the reference tables, so a number has its
 * meaning only together with its side.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/dialect_regex.h"
#include "io/format_grammar.h"

namespace mezt48 {
namespace {

struct Piece {
  std::string text;
  int kind;
};

// Returns the pieces even when tokenizing fails, so a test can check what was split off before the
// error: the writer format "A%(st)d" fails but still yields "A".
std::vector<Piece> Split(FormatSide side, std::string_view format, HRESULT* hr) {
  std::vector<CFormatToken> tokens;
  *hr = side == FormatSide::Writer ? TokenizePrintfFormat(format, &tokens) : TokenizeScanfFormat(format, &tokens);
  std::vector<Piece> out;
  for (const CFormatToken& t : tokens) out.push_back({std::string(t.text, t.length), t.kind});
  return out;
}

// The first match of the reference expressions at the start of `text`.
std::pair<int, long> ReferenceMatch(FormatSide side, std::string_view text) {
  const auto& patterns = side == FormatSide::Writer ? test::WriterReference() : test::ReaderReference();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    long n = patterns[i].MatchPrefix(text);
    // Patterns are tried in kind order and the first that matches wins, even if a later one would
    // match more. For "%5,3d" pattern 1 stops at the comma and gives -1, so pattern 2 decides with
    // length 5.
    if (n > 0) return {static_cast<int>(i), n};
  }
  return {-1, 0};
}

// Compares only the token at the start of `text`; what follows it is not looked at. Where no
// pattern matches, the scanner has to report length 0, and its kind is printed but not checked.
void ExpectSameAsReference(FormatSide side, const std::string& text) {
  int kind = -1;
  std::size_t length = MatchToken(side, text, &kind);
  auto [refKind, refLength] = ReferenceMatch(side, text);
  if (refKind < 0) {
    EXPECT_EQ(length, 0u) << "side " << int(side) << " text '" << text << "' kind " << kind;
  } else {
    EXPECT_EQ(static_cast<long>(length), refLength) << "side " << int(side) << " text '" << text << "'";
    EXPECT_EQ(kind, refKind) << "side " << int(side) << " text '" << text << "'";
  }
}

// Formats built from the characters the grammar cares about, plus mutations
// of realistic conversions, tokenised by the scanner and by the reference
// matcher of the original expressions: kind and length must agree. One case
// per side and kind of format, so that the shards of the program share them.
enum class Made { FromAlphabet, BySeedMutation };
struct AgreementCase {
  FormatSide side;
  Made made;
};
class ScannerAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(ScannerAgreement, WithReferenceExpressions) {
  const auto [side, made] = GetParam();
  // Characters listed more than once are drawn more often; "%" appears three times here, for
  // example.
  const std::string alphabet = "%%%-+0  \t159**##..,,(());:strn$$SBCqQ@@H123lhbIdiouxfeEgGzZyy!!cTt{}{}[]^a_XL";
  const std::vector<std::string> seeds = {
      "%d", "%-5d", "%0@H8d", "%@B.6d", "%5,3d", "%(;)3ld", "%,$Sle", "%@3lf", "%0.15lg", "%*.*f",
      "%3!olhy", "%!olly", "%$Sb", "%2$Shb", "%0B", "%-8.3c", "%8qs", "%$Bs", "%,3$S$Bqs",
      "%{VARIANT_BOOL}s", "%{ Name }-4.2Qs", "%{E},$Ss", "%*ld", "%#$Cs", "%(,s)ld", "%{VARIANT_BOOL}[^\n]",
      "%$B[^\n]", "%*#,#$Sle", "%10[0-9]", "%@H #5Id", "%#lb", "%!ob$Sly", "%{A}*#Qs", "%{A}(st),#$SQs",
      "%0*d", "%00*d", "% 0 5d", "%(n)3s", "% @1 3 .2 lf",
  };
  // The fixed seed makes a failing run repeatable with the same standard library. `made` adds 0 or
  // 1 and the side counts double, so no two of the four cases share a seed.
  std::mt19937 rng(12345 + 2 * static_cast<unsigned>(side) + static_cast<unsigned>(made));
  // Gives an index from 0 to n - 1. n must not be 0, because n - 1 would wrap around to the
  // largest size_t.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // The unchanged seeds run in both modes, before any random text.
  for (const std::string& s : seeds) ExpectSameAsReference(side, s);
  // Stops at the first disagreement, so one scanner error does not flood the log with thousands of
  // messages.
  for (int i = 0; i < 40000 && !HasFailure(); ++i) {
    std::string text;
    if (made == Made::FromAlphabet) {
      text = "%";
      // One to ten characters follow the "%", so these texts are 2 to 11 characters long.
      std::size_t n = 1 + pick(10);
      for (std::size_t j = 0; j < n; ++j) text += alphabet[pick(alphabet.size())];
    } else {
      text = seeds[pick(seeds.size())];
      for (int m = 1 + static_cast<int>(pick(3)); m > 0; --m) {
        // The position may be one past the end: an insertion then appends, while erasing and
        // replacing do nothing. The + 1 also keeps the argument of pick above 0 when earlier edits
        // have emptied the text, as two erasures can do to "%d".
        std::size_t at = pick(text.size() + 1);
        switch (pick(3)) {
          case 0:
            text.insert(at, 1, alphabet[pick(alphabet.size())]);
            break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            if (at < text.size()) text[at] = alphabet[pick(alphabet.size())];
        }
      }
    }
    ExpectSameAsReference(side, text);
  }
}

INSTANTIATE_TEST_SUITE_P(FormatGrammar, ScannerAgreement,
                         ::testing::Values(AgreementCase{FormatSide::Writer, Made::FromAlphabet},
                                           AgreementCase{FormatSide::Writer, Made::BySeedMutation},
                                           AgreementCase{FormatSide::Reader, Made::FromAlphabet},
                                           AgreementCase{FormatSide::Reader, Made::BySeedMutation}));

// One format with its expected outcome. For a format that fails, `pieces` lists the tokens in
// front of the failure.
struct SplitCase {
  FormatSide side;
  std::string format;
  HRESULT hr;
  std::vector<Piece> pieces;
};

class FormatSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FormatSplit, Tokens) {
  const SplitCase& c = GetParam();
  HRESULT hr = S_OK;
  std::vector<Piece> got = Split(c.side, c.format, &hr);
  EXPECT_EQ(hr, c.hr) << c.format;
  // Has to be an ASSERT: the loop below indexes both vectors with the same i.
  ASSERT_EQ(got.size(), c.pieces.size()) << c.format;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, c.pieces[i].text) << c.format << " token " << i;
    EXPECT_EQ(got[i].kind, c.pieces[i].kind) << c.format << " token " << i;
  }
  // The validity check must give the same verdict as the tokenizer on every row.
  EXPECT_EQ(IsValidFormat(c.side, c.format), c.hr == S_OK);
}

constexpr FormatSide W = FormatSide::Writer;
constexpr FormatSide R = FormatSide::Reader;

// Literal text and "%%" share kind 0 but stay separate tokens: "50%%%d" gives "50", "%%" and "%d".
// An E_UNEXPECTED row without pieces fails at its first token.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatSplit,
    ::testing::Values(
        SplitCase{W, "", S_OK, {}},
        SplitCase{W, "%%", S_OK, {{"%%", 0}}},
        SplitCase{W, "50%%%d", S_OK, {{"50", 0}, {"%%", 0}, {"%d", 1}}},
        SplitCase{W, "VOLT %0.15lg", S_OK, {{"VOLT ", 0}, {"%0.15lg", 3}}},
        SplitCase{W, "TRIG:ACQ:COUN %d\n", S_OK, {{"TRIG:ACQ:COUN ", 0}, {"%d", 1}, {"\n", 0}}},
        SplitCase{W, "%5,3d", S_OK, {{"%5,3d", 2}}},
        SplitCase{W, "%,$Sle", S_OK, {{"%,$Sle", 4}}},
        SplitCase{W, "%@3lf", S_OK, {{"%@3lf", 3}}},
        SplitCase{W, "%{MelcaroZt48DataFormatEnum},$Ss", S_OK, {{"%{MelcaroZt48DataFormatEnum},$Ss", 12}}},
        SplitCase{W, "%{ VARIANT_BOOL }s", S_OK, {{"%{ VARIANT_BOOL }s", 11}}},
        SplitCase{W, "%3b%0B%3!olhy%c%8qs%,3s", S_OK,
                  {{"%3b", 5}, {"%0B", 6}, {"%3!olhy", 7}, {"%c", 8}, {"%8qs", 9}, {"%,3s", 10}}},
        SplitCase{W, "%@H8d %0@H8d %-@H8d", S_OK,
                  {{"%@H8d", 1}, {" ", 0}, {"%0@H8d", 1}, {" ", 0}, {"%-@H8d", 1}}},
        // A width before the number form does not split.
        SplitCase{W, "%8@Hd", E_UNEXPECTED, {}},
        // The writer takes one separator letter in parentheses, the reader several.
        SplitCase{W, "A%(st)d", E_UNEXPECTED, {{"A", 0}}},
        SplitCase{R, "%(st)d", S_OK, {{"%(st)d", 2}}},
        SplitCase{W, "VOLT %0.15lg%q", E_UNEXPECTED, {{"VOLT ", 0}, {"%0.15lg", 3}}},
        SplitCase{W, "%", E_UNEXPECTED, {}},
        SplitCase{W, "%X", E_UNEXPECTED, {}},
        SplitCase{W, "%F", E_UNEXPECTED, {}},
        SplitCase{W, "%lld", E_UNEXPECTED, {}},
        SplitCase{W, "%I64d", E_UNEXPECTED, {}},
        SplitCase{W, "%n", E_UNEXPECTED, {}},
        SplitCase{W, "%p", E_UNEXPECTED, {}},
        SplitCase{R, "%lf,%le", S_OK, {{"%lf", 3}, {",", 0}, {"%le", 3}}},
        SplitCase{R, "%{VARIANT_BOOL}[^\n]", S_OK, {{"%{VARIANT_BOOL}[^\n]", 14}}},
        SplitCase{R, "%$B[^\n]%$C[^,]%#$Cs", S_OK, {{"%$B[^\n]", 11}, {"%$C[^,]", 11}, {"%#$Cs", 10}}},
        SplitCase{R, "%@3(,)$Sle", S_OK, {{"%@3(,)$Sle", 4}}},
        SplitCase{R, "%*ld,%ld", S_OK, {{"%*ld", 1}, {",", 0}, {"%ld", 1}}},
        SplitCase{R, "%T%t%s%3c%$Sb%!ol$Sly", S_OK,
                  {{"%T", 8}, {"%t", 9}, {"%s", 10}, {"%3c", 7}, {"%$Sb", 5}, {"%!ol$Sly", 6}}},
        // The scan set ends at the first "]" after "[".
        SplitCase{R, "%[]a]", S_OK, {{"%[]", 11}, {"a]", 0}}},
        SplitCase{R, "%{E},$Ss%{E}Qs", S_OK, {{"%{E},$Ss", 15}, {"%{E}Qs", 13}}},
        SplitCase{R, "%B", E_UNEXPECTED, {}},
        SplitCase{R, "%5.2f", E_UNEXPECTED, {}}));

// Checks how a conversion is taken apart into flags, width, precision, separators, count and
// modifiers. One ConvSpec is reused throughout, so every parse must also clear what the one before
// it left behind.
TEST(FormatGrammar, ConversionPieces) {
  ConvSpec s;
  int kind = 0;
  // 12 is the length of the whole text, so the blank among the flags and both stars belong to the
  // token.
  ASSERT_EQ(MatchToken(W, "%-+0 @H*.*lx", &kind, &s), 12u);
  EXPECT_EQ(kind, 1);
  EXPECT_TRUE(s.minus && s.plus && s.zero && s.space);
  EXPECT_EQ(s.form, 'H');
  EXPECT_EQ(s.width.source, SpecNumber::Star);
  EXPECT_EQ(s.precision.source, SpecNumber::Star);
  EXPECT_EQ(s.size, 'l');
  EXPECT_EQ(s.conv, 'x');

  ASSERT_TRUE(ParseConvSpec(W, 10, "%-8.2(n)*$S$BQs", &s));
  EXPECT_TRUE(s.minus);
  EXPECT_EQ(s.width.value, 8);
  EXPECT_EQ(s.precision.value, 2);
  // The spec keeps the letter as written; SeparatorChar turns it into the line feed it stands for.
  EXPECT_EQ(s.separators, "n");
  EXPECT_EQ(SeparatorChar(s.separators[0]), '\n');
  EXPECT_EQ(s.count.source, SpecNumber::Star);
  EXPECT_TRUE(s.safeArray);
  EXPECT_EQ(s.strMod, 'B');
  EXPECT_EQ(s.quote, 'Q');

  // The blanks inside the braces are not part of the name. The "*" suppresses, the "#" before the
  // separator list is the width and the one after it is the count.
  ASSERT_TRUE(ParseConvSpec(R, 15, "%{ VARIANT_BOOL }*#(,;s)#$Sqs", &s));
  EXPECT_EQ(s.name, "VARIANT_BOOL");
  EXPECT_TRUE(s.suppress);
  EXPECT_EQ(s.width.source, SpecNumber::Hash);
  EXPECT_EQ(s.count.source, SpecNumber::Hash);
  EXPECT_EQ(s.separators, ",;s");

  ASSERT_TRUE(ParseConvSpec(W, 7, "%3!olly", &s));
  EXPECT_EQ(s.order, 'l');
  EXPECT_EQ(s.size, 'l');
  // With a single "l" after "!o" the letter belongs to the byte order and no size is left. `s`
  // still holds size 'l' from "%3!olly", so this passes only if parsing resets it.
  ASSERT_TRUE(ParseConvSpec(W, 7, "%3!oly", &s));
  EXPECT_EQ(s.order, 'l');
  EXPECT_EQ(s.size, 0);

  // A "#" between the brackets is a member of the scan set, not a width.
  ASSERT_TRUE(ParseConvSpec(R, 11, "%10[^,#]", &s));
  EXPECT_EQ(s.width.value, 10);
  EXPECT_EQ(s.scanSet, "[^,#]");

  // Widths beyond 32 bits saturate rather than wrap.
  ASSERT_TRUE(ParseConvSpec(W, 1, "%99999999999d", &s));
  EXPECT_EQ(s.width.value, INT32_MAX);

  // The text must be exactly one conversion of the given kind: a trailing blank is refused, and so
  // is "%d" as kind 2, which needs a separator.
  EXPECT_FALSE(ParseConvSpec(W, 1, "%d ", &s));
  EXPECT_FALSE(ParseConvSpec(W, 2, "%d", &s));
}

}  // namespace
}  // namespace mezt48
