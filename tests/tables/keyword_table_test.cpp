// Keyword tables and converters: rows, reading and writing, trimming, and
// the choice of a table by instrument model and family.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tables/enum_command.h"

namespace {

using namespace mezt48;
using Entries = std::vector<CEnumEntry<LONG>>;

std::unique_ptr<CEnumCommand<LONG>> Table(std::string model, const Entries& entries) {
  return std::make_unique<CEnumCommand<LONG>>(std::move(model), entries);
}

template <class... Tables>
std::unique_ptr<CEnumCommandConverter<LONG>> Converter(Tables... tables) {
  std::vector<std::unique_ptr<CEnumCommand<LONG>>> list;
  (list.push_back(std::move(tables)), ...);
  return std::make_unique<CEnumCommandConverter<LONG>>(std::move(list));
}

std::string Write(const IEnumCommandConverter& c, LONG value, std::string_view model = "") {
  std::string keyword = "<untouched>";
  return c.ValueToCommand(model, value, &keyword) ? keyword : (keyword == "<untouched>" ? "<no row>" : "<changed>");
}
std::optional<LONG> Read(const IEnumCommandConverter& c, std::string_view text, std::string_view model = "") {
  LONG value = 777;
  if (c.CommandToValue(model, text, &value)) return value;
  EXPECT_EQ(value, 777);
  return std::nullopt;
}

TEST(KeywordTable, SharedKeywordReadsAsTheLaterRow) {
  auto c = Converter(Table("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}}));
  EXPECT_EQ(Write(*c, 1), "1");
  EXPECT_EQ(Write(*c, -1), "1");
  EXPECT_EQ(Write(*c, 0), "0");
  EXPECT_EQ(Read(*c, "1"), -1);
  EXPECT_EQ(Read(*c, "0"), 0);
}

TEST(KeywordTable, EveryKeywordReadsTheFirstIsWritten) {
  auto c = Converter(Table("", {{1, {"ON", "1"}}, {-1, {"ON", "1"}}, {0, {"OFF", "0"}}}));
  EXPECT_EQ(Write(*c, -1), "ON");
  EXPECT_EQ(Write(*c, 0), "OFF");
  EXPECT_EQ(Read(*c, "ON"), -1);
  EXPECT_EQ(Read(*c, "1"), -1);
  EXPECT_EQ(Read(*c, "OFF"), 0);
  EXPECT_EQ(Read(*c, "0"), 0);
  EXPECT_EQ(c->GetMaxCommandLength(), 3);
}

TEST(KeywordTable, SameValueTwiceWritesTheLaterRowsKeyword) {
  auto c = Converter(Table("", {{5, {"FIRST", "F"}}, {5, {"SECOND", "F"}}, {6, {"SIX"}}}));
  EXPECT_EQ(Write(*c, 5), "SECOND");
  EXPECT_EQ(Read(*c, "FIRST"), 5);
  EXPECT_EQ(Read(*c, "F"), 5);
  auto d = Converter(Table("", {{5, {"A"}}, {6, {"A"}}, {6, {"B"}}}));
  EXPECT_EQ(Read(*d, "A"), 6) << "the later row takes a keyword both list";
  EXPECT_EQ(Write(*d, 6), "B");
}

TEST(KeywordTable, RowWithoutKeywordWritesEmptyAndNeverReads) {
  auto c = Converter(Table("", {{0, {}}, {1, {"ONE"}}}));
  EXPECT_EQ(Write(*c, 0), "");
  EXPECT_EQ(Read(*c, ""), std::nullopt);
  EXPECT_EQ(Read(*c, " \r\n"), std::nullopt);
  EXPECT_EQ(Write(*c, 2), "<no row>");
  auto none = Converter(Table("", {{0, {}}, {1, {}}}));
  EXPECT_EQ(none->GetMaxCommandLength(), 0);
}

TEST(KeywordTable, RepliesAreTrimmedButOtherwiseExact) {
  auto c = Converter(Table("", {{-1, {"ON"}}, {0, {"OFF"}}}));
  EXPECT_EQ(Read(*c, "  ON\r\n"), -1);
  EXPECT_EQ(Read(*c, "\t\v\fOFF \n"), 0);
  EXPECT_EQ(Read(*c, "on"), std::nullopt);
  EXPECT_EQ(Read(*c, "\"ON\""), std::nullopt);
  EXPECT_EQ(Read(*c, "O N"), std::nullopt);
  EXPECT_EQ(Read(*c, "ON;"), std::nullopt);
  EXPECT_EQ(Read(*c, std::string_view("ON\0", 3)), std::nullopt);
}

TEST(KeywordTable, VariantBoolValuesTravelIn16Bits) {
  std::vector<std::unique_ptr<CEnumCommand<VARIANT_BOOL>>> tables;
  tables.push_back(std::make_unique<CEnumCommand<VARIANT_BOOL>>(
      "", std::vector<CEnumEntry<VARIANT_BOOL>>{{1, {"ON"}}, {-1, {"ON"}}, {0, {"OFF"}}}));
  CEnumCommandConverter<VARIANT_BOOL> c(std::move(tables));
  EXPECT_EQ(Write(c, 65535), "ON");
  EXPECT_EQ(Write(c, 65536), "OFF");
  EXPECT_EQ(Write(c, -65535), "ON") << "-65535 is 1 in 16 bits";
  EXPECT_EQ(Read(c, "ON"), -1);
  // A 32-bit converter keeps the whole value.
  auto wide = Converter(Table("", {{-1, {"ON"}}, {0, {"OFF"}}}));
  EXPECT_EQ(Write(*wide, 65535), "<no row>");
}

// ---------------------------------------------------------------------------
// Choosing a table by model.

TEST(ModelBasedMap, ModelOfAFamilyUsesTheFamilysTable) {
  auto c = Converter(Table("", {{0, {"ALL"}}}), Table("LC", {{0, {"LC"}}}));
  EXPECT_EQ(Write(*c, 0, "ZT4803LC"), "LC");
  EXPECT_EQ(Write(*c, 0, "ZT4800"), "ALL");
  EXPECT_EQ(Write(*c, 0, ""), "ALL");
  EXPECT_EQ(Read(*c, "LC", "ZT4803LC"), 0);
  EXPECT_EQ(Read(*c, "LC", "ZT4800"), std::nullopt);
}

TEST(ModelBasedMap, WithoutATableForEveryModelOtherModelsFindNone) {
  auto c = Converter(Table("LC", {{0, {"LC"}}}));
  EXPECT_EQ(Write(*c, 0, "ZT4800"), "<no row>");
  EXPECT_EQ(Read(*c, "LC", "ZT4800"), std::nullopt);
  EXPECT_EQ(Write(*c, 0, ""), "<no row>");
  EXPECT_EQ(Write(*c, 0, "ZT4803LC"), "LC");
}

TEST(ModelBasedMap, ModelsOwnTableWinsOverItsFamilyInEitherOrder) {
  auto modelFirst = Converter(Table("ZT4801PD", {{0, {"MODEL"}}}), Table("PD", {{0, {"FAMILY"}}}));
  auto familyFirst = Converter(Table("PD", {{0, {"FAMILY"}}}), Table("ZT4801PD", {{0, {"MODEL"}}}));
  EXPECT_EQ(Write(*modelFirst, 0, "ZT4801PD"), "MODEL");
  EXPECT_EQ(Write(*familyFirst, 0, "ZT4801PD"), "MODEL");
}

TEST(ModelBasedMap, FamilyTableCoversEachModelOfTheFamily) {
  auto c = Converter(Table("", {{0, {"ALL"}}}), Table("ZT4802", {{0, {"Z2"}}}),
                     Table("DefaultFamily", {{0, {"DEF"}}}), Table("DefaultFamily", {{0, {"DEF2"}}}));
  for (const char* m : {"ZT4800", "ZT4801", "ZT4803", "ZT4811"}) EXPECT_EQ(Write(*c, 0, m), "DEF") << m;
  EXPECT_EQ(Write(*c, 0, "ZT4802"), "Z2");
  EXPECT_EQ(Write(*c, 0, "ZT4801PD"), "ALL");
  EXPECT_EQ(c->Map().Commands().size(), 4u) << "a family table is owned once, also when it stands for no model";
}

TEST(ModelBasedMap, LaterTableForTheSameNameStays) {
  auto c = Converter(Table("", {{0, {"A1"}}}), Table("", {{0, {"A2"}}}), Table("ZT4800", {{0, {"M1"}}}),
                     Table("ZT4800", {{0, {"M2"}}}));
  EXPECT_EQ(Write(*c, 0, "ZT4811"), "A2");
  EXPECT_EQ(Write(*c, 0, "ZT4800"), "M2");
}

TEST(ModelBasedMap, ModelNamesAreExact) {
  auto c = Converter(Table("", {{0, {"ALL"}}}), Table("ZT4803LC", {{0, {"LC"}}}));
  EXPECT_EQ(Write(*c, 0, "zt4803lc"), "ALL");
  EXPECT_EQ(Write(*c, 0, "ZT4803LC "), "ALL");
  EXPECT_EQ(Write(*c, 0, "ZT4803LC"), "LC");
}

TEST(ModelBasedMap, TableForAnUnknownNameIsNeverChosenButCountsForLength) {
  auto c = Converter(Table("", {{0, {"A"}}}), Table("ZT9999", {{0, {"LONGKEYWORD"}}}), Table("lc", {{0, {"X"}}}));
  EXPECT_EQ(Write(*c, 0, "ZT9999"), "A");
  EXPECT_EQ(Write(*c, 0, "ZT4803LC"), "A");
  EXPECT_EQ(c->GetMaxCommandLength(), 11);
  EXPECT_EQ(c->Map().Commands().size(), 1u);
}

TEST(ModelBasedMap, LongestKeywordCountsEveryKeywordOfEveryTable) {
  auto c = Converter(Table("", {{0, {"AB", "ABCDE"}}}), Table("PD", {{0, {"ABC"}}}));
  EXPECT_EQ(c->GetMaxCommandLength(), 5);
}

}  // namespace
