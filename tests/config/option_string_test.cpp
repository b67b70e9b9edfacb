// The option-string scanner: the DriverSetup marker, the pair grammar and
// the value readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ascii_text.h"
#include "core/option_string.h"

namespace mezt48 {
namespace {

struct SplitCase {
  const char* text;
  bool hasDriverSetup;
  const char* initOptions;
  const char* driverSetup;
};

class SplitOptionStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitOptionStringTest, CutsAtTheMarker) {
  const SplitCase& c = GetParam();
  OptionStringParts parts = SplitOptionString(c.text);
  EXPECT_EQ(parts.hasDriverSetup, c.hasDriverSetup);
  EXPECT_EQ(parts.initOptions, c.initOptions);
  EXPECT_EQ(parts.driverSetup, c.driverSetup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitOptionStringTest,
    ::testing::Values(
        SplitCase{"", false, "", ""}, SplitCase{"Simulate=true", false, "Simulate=true", ""},
        SplitCase{"Simulate=true, DriverSetup=Model=ZT4801, Cache=false", true, "Simulate=true, ",
                  "Model=ZT4801, Cache=false"},
        // Any letter case; the parts keep the text as received.
        SplitCase{"driversetup=Model=zt4801", true, "", "Model=zt4801"},
        // Found inside a longer word.
        SplitCase{"MyDriverSetup=1", true, "My", "1"},
        // Blanks before '=' after one blank.
        SplitCase{"DriverSetup  =Model=ZT4801", true, "", "Model=ZT4801"},
        SplitCase{"Cache=0,DriverSetup \t\r\n= Trace=true", true, "Cache=0,", " Trace=true"},
        // One blank and then something else: no DriverSetup part at all.
        SplitCase{"DriverSetup Model=ZT4801", false, "DriverSetup Model=ZT4801", ""},
        // Only white space up to the end: an empty DriverSetup part.
        SplitCase{"Simulate=1, DriverSetup   ", true, "Simulate=1, ", ""},
        // "DRIVERSETUP=" wins over an earlier "DRIVERSETUP ".
        SplitCase{"DriverSetup x, DriverSetup=a=b", true, "DriverSetup x, ", "a=b"},
        // The word without a blank or '=' is no marker.
        SplitCase{"DriverSetup", false, "DriverSetup", ""}));

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Parse(const char* text) {
  Pairs out;
  for (const OptionPair& p : ParseOptionString(text)) out.emplace_back(p.name, p.value);
  return out;
}

struct PairCase {
  const char* text;
  Pairs pairs;
};

class ParseOptionStringTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(ParseOptionStringTest, ReadsPairs) { EXPECT_EQ(Parse(GetParam().text), GetParam().pairs); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionStringTest,
    ::testing::Values(PairCase{"", {}}, PairCase{"Simulate=true", {{"Simulate", "true"}}},
                      PairCase{" simulate = TRUE ,CACHE=0", {{"simulate", "TRUE"}, {"CACHE", "0"}}},
                      PairCase{"a=b=c", {{"a", "b"}}}, PairCase{"a=b=c=d", {{"a", "b"}, {"c", "d"}}},
                      PairCase{"a=", {}}, PairCase{"a", {}}, PairCase{"a=,b=2", {{"b", "2"}}},
                      PairCase{"a==b,c=d", {{"c", "d"}}}, PairCase{",,=,a=1,,", {{"a", "1"}}},
                      // A semicolon is an ordinary character.
                      PairCase{"Model=ZT4801; Trace=true", {{"Model", "ZT4801; Trace"}}},
                      // Blanks only: empty name or value after trimming.
                      PairCase{"  =x, y=  ", {{"", "x"}, {"y", ""}}},
                      // Same name replaces in place; another case is another pair.
                      PairCase{"Simulate=1, Cache=1, Simulate=0", {{"Simulate", "0"}, {"Cache", "1"}}},
                      PairCase{"Simulate=1, simulate=0", {{"Simulate", "1"}, {"simulate", "0"}}},
                      // Multi-byte text passes through untouched.
                      PairCase{"Name=\xC3\xA9t\xC3\xA9", {{"Name", "\xC3\xA9t\xC3\xA9"}}}));

TEST(ParseOptionBool, AcceptsTheSixSpellingsInAnyCase) {
  for (const char* t : {"true", "TRUE", "vi_true", "VI_TRUE", "1"}) EXPECT_EQ(ParseOptionBool(t), true) << t;
  for (const char* f : {"false", "False", "vi_false", "0"}) EXPECT_EQ(ParseOptionBool(f), false) << f;
  for (const char* other : {"", "yes", "01", "true ", "2", "-1"}) EXPECT_EQ(ParseOptionBool(other), std::nullopt) << other;
}

struct IntCase {
  const char* text;
  std::int32_t value;
};

class ParseOptionIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseOptionIntTest, ReadsLikeAtoiAndClamps) { EXPECT_EQ(ParseOptionInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionIntTest,
                         ::testing::Values(IntCase{"abc", 0}, IntCase{"", 0}, IntCase{"-5", -5}, IntCase{"+7", 7},
                                           IntCase{" \t42xyz", 42}, IntCase{"12 34", 12}, IntCase{"- 3", 0},
                                           IntCase{"2147483647", 2147483647}, IntCase{"2147483648", 2147483647},
                                           IntCase{"-2147483648", -2147483647 - 1},
                                           IntCase{"-2147483649", -2147483647 - 1},
                                           IntCase{"99999999999999999999999999", 2147483647},
                                           IntCase{"-99999999999999999999999999", -2147483647 - 1}));

TEST(OptionText, TrimsAndLowersWithoutLocale) {
  EXPECT_EQ(TrimOptionSpace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(AsciiLower("DriverSetup \xC3\x89"), "driversetup \xC3\x89");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("QueryInstrStatus", "queryinstrstatus"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("Cache", "Cach"));
}

}  // namespace
}  // namespace mezt48
