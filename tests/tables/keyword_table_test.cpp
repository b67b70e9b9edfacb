// Keyword tables and converters over constant rows, as the catalogue builds
// them: rows, reading and writing, the keyword reply rule, 16-bit values.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "tables/enum_command.h"

namespace {

using namespace mezt48;

// Values 1 and -1 share the keyword "1", so a write is unambiguous while a read has to choose: the
// row listed later wins, which gives -1.
constexpr auto kSharedRows = SortEnumRows(std::array<CEnumRow, 3>{{{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}}});
constexpr auto kTwoKeywordRows =
    SortEnumRows(std::array<CEnumRow, 3>{{{1, {"ON", "1"}}, {-1, {"ON", "1"}}, {0, {"OFF", "0"}}}});
// Value 5 stands in two rows, so a write has to pick one of them. kSameKeywordRows turns this
// round, with "A" listed under both 5 and 6.
constexpr auto kSameValueRows =
    SortEnumRows(std::array<CEnumRow, 3>{{{5, {"FIRST", "F"}}, {5, {"SECOND", "F"}}, {6, {"SIX"}}}});
constexpr auto kSameKeywordRows = SortEnumRows(std::array<CEnumRow, 3>{{{5, {"A"}}, {6, {"A"}}, {6, {"B"}}}});
constexpr auto kNoKeywordRows = SortEnumRows(std::array<CEnumRow, 2>{{{0, {}}, {1, {"ONE"}}}});
constexpr auto kNoneRows = SortEnumRows(std::array<CEnumRow, 2>{{{0, {}}, {1, {}}}});
// Keywords of which one begins another, and one that is not letters only.
constexpr auto kFormRows = SortEnumRows(
    std::array<CEnumRow, 5>{{{0, {"NORM"}}, {1, {"REV"}}, {2, {"NORMX"}}, {3, {"+101"}}, {4, {"1"}}}});

// The tables are constexpr, so a change that keeps SortEnumRows or Table() from being evaluated as
// a constant stops the build.
constexpr CEnumCommand kShared = kSharedRows.Table();
constexpr CEnumCommand kTwoKeywords = kTwoKeywordRows.Table();
constexpr CEnumCommand kSameValue = kSameValueRows.Table();
constexpr CEnumCommand kSameKeyword = kSameKeywordRows.Table();
constexpr CEnumCommand kNoKeyword = kNoKeywordRows.Table();
constexpr CEnumCommand kNone = kNoneRows.Table();
constexpr CEnumCommand kForms = kFormRows.Table();

// Folds the converter's result and its out-parameter into one string. A failure gives "<no row>"
// only if the keyword was left untouched, else "<changed>", so expecting "<no row>" checks both.
std::string Write(const IEnumCommandConverter& c, LONG value) {
  std::string keyword = "<untouched>";
  return c.ValueToCommand("", value, &keyword) ? keyword : (keyword == "<untouched>" ? "<no row>" : "<changed>");
}
// 777 is no row's value in these tables, so a failed read that still stores a table value trips
// the EXPECT_EQ. That check does not end the function, and the caller still gets nullopt.
std::optional<LONG> Read(const IEnumCommandConverter& c, std::string_view text) {
  LONG value = 777;
  if (c.CommandToValue("", text, &value)) return value;
  EXPECT_EQ(value, 777);
  return std::nullopt;
}

TEST(KeywordTable, SharedKeywordReadsAsTheLaterRow) {
  CEnumCommandConverter c(kShared, false);
  EXPECT_EQ(Write(c, 1), "1");
  EXPECT_EQ(Write(c, -1), "1");
  EXPECT_EQ(Write(c, 0), "0");
  EXPECT_EQ(Read(c, "1"), -1);
  EXPECT_EQ(Read(c, "0"), 0);
}

TEST(KeywordTable, EveryKeywordReadsTheFirstIsWritten) {
  CEnumCommandConverter c(kTwoKeywords, false);
  EXPECT_EQ(Write(c, -1), "ON");
  EXPECT_EQ(Write(c, 0), "OFF");
  EXPECT_EQ(Read(c, "ON"), -1);
  EXPECT_EQ(Read(c, "1"), -1);
  EXPECT_EQ(Read(c, "OFF"), 0);
  EXPECT_EQ(Read(c, "0"), 0);
  // The length counts characters without a terminator: "OFF" gives 3.
  EXPECT_EQ(c.GetMaxCommandLength(), 3);
}

TEST(KeywordTable, SameValueTwiceWritesTheLaterRowsKeyword) {
  CEnumCommandConverter c(kSameValue, false);
  EXPECT_EQ(Write(c, 5), "SECOND");
  EXPECT_EQ(Read(c, "FIRST"), 5);
  EXPECT_EQ(Read(c, "F"), 5);
  CEnumCommandConverter d(kSameKeyword, false);
  EXPECT_EQ(Read(d, "A"), 6) << "the later row takes a keyword both list";
  EXPECT_EQ(Write(d, 6), "B");
}

TEST(KeywordTable, RowWithoutKeywordWritesEmptyAndNeverReads) {
  CEnumCommandConverter c(kNoKeyword, false);
  // A row without keywords is still a row: the write succeeds with an empty string, while value 2
  // below has no row and fails.
  EXPECT_EQ(Write(c, 0), "");
  EXPECT_EQ(Read(c, ""), std::nullopt);
  EXPECT_EQ(Read(c, " \r\n"), std::nullopt);
  EXPECT_EQ(Write(c, 2), "<no row>");
  EXPECT_EQ(CEnumCommandConverter(kNone, false).GetMaxCommandLength(), 0);
}

// The keyword reply rule: the reply's word (blanks before it skipped, ended
// by white space, a comma or the line end) equals a keyword, or is a word
// of letters that begins with the longest keyword of letters it can.
TEST(KeywordTable, RepliesReadByTheKeywordReplyRule) {
  CEnumCommandConverter c(kTwoKeywords, false);
  EXPECT_EQ(Read(c, "  ON\r\n"), -1);
  EXPECT_EQ(Read(c, "\t\v\fOFF \n"), 0);
  EXPECT_EQ(Read(c, "OFF,ON"), 0);
  EXPECT_EQ(Read(c, "O N"), std::nullopt) << "the word is 'O'";
  EXPECT_EQ(Read(c, "on"), std::nullopt) << "letter case counts";
  EXPECT_EQ(Read(c, "\"ON\""), std::nullopt);
  // A semicolon does not end the word, so the word is "ON;", which neither equals a keyword nor
  // consists of letters only.
  EXPECT_EQ(Read(c, "ON;"), std::nullopt);
  // The explicit length keeps the NUL in the view; built from the literal alone, the view would
  // stop before it and read as ON.
  EXPECT_EQ(Read(c, std::string_view("ON\0", 3)), std::nullopt);
  EXPECT_EQ(Read(c, "10"), std::nullopt) << "a keyword of digits has no long form";
  EXPECT_EQ(Read(c, "OFF1"), std::nullopt);
  CEnumCommandConverter forms(kForms, false);
  EXPECT_EQ(Read(forms, "NORMAL"), 0);
  EXPECT_EQ(Read(forms, "REVERSE"), 1);
  EXPECT_EQ(Read(forms, "NORMXYZ"), 2) << "the longest keyword it begins with";
  EXPECT_EQ(Read(forms, "NORMX"), 2);
  EXPECT_EQ(Read(forms, "NOR"), std::nullopt);
  // The comma ends the word at "+101", an exact match. The word "+1011" below fails because a
  // keyword that is not all letters has no long form.
  EXPECT_EQ(Read(forms, "+101,+102"), 3);
  EXPECT_EQ(Read(forms, "+1011"), std::nullopt);
  EXPECT_EQ(Read(forms, "1X"), std::nullopt);
}

TEST(KeywordTable, VariantBoolValuesTravelIn16Bits) {
  CEnumCommandConverter c(kTwoKeywords, true);
  // 65535 is 0xFFFF, which is -1 as a signed 16-bit value; 65536 has its low 16 bits all zero and
  // so finds the row of 0.
  EXPECT_EQ(Write(c, 65535), "ON");
  EXPECT_EQ(Write(c, 65536), "OFF");
  EXPECT_EQ(Write(c, -65535), "ON") << "-65535 is 1 in 16 bits";
  EXPECT_EQ(Read(c, "ON"), -1);
  // A 32-bit converter keeps the whole value.
  CEnumCommandConverter wide(kTwoKeywords, false);
  EXPECT_EQ(Write(wide, 65535), "<no row>");
}

}  // namespace
