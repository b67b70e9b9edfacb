// The repeated-capability selector as text (ivic/selector_parser.h): one
// table of selectors with the names each gives or the error it fails with,
// with and without ranges; and the bound on the number of names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ivic/selector_parser.h"

namespace mezt48 {
namespace {

constexpr ViStatus kLevels = static_cast<ViStatus>(0xBFFA0063u);
constexpr ViStatus kRange = static_cast<ViStatus>(0xBFFA0064u);
constexpr ViStatus kBadlyFormed = static_cast<ViStatus>(0xBFFA0066u);

// The selector's own texts, which are not the status table's.
std::string TextOf(ViStatus status) {
  switch (status) {
    case kLevels: return "Invalid or inconsistent number of levels specified in repeated capability selector.";
    case kRange: return "Invalid range specified in repeated capability selector.";
    case kBadlyFormed: return "The repeated capability selector is badly-formed.";
    default: return "";
  }
}

struct SelectorCase {
  const char* selector;
  std::vector<std::string> names;  // each name's levels joined with ':'
  ViStatus status = VI_SUCCESS;
  bool rangesOnly = false;  // it holds a range, so that without ranges it is badly formed
};

std::ostream& operator<<(std::ostream& os, const SelectorCase& c) { return os << "\"" << c.selector << "\""; }

std::vector<std::string> Joined(const SelectorParse& parse) {
  std::vector<std::string> names;
  for (const auto& levels : parse.names) {
    std::string name;
    for (std::size_t d = 0; d < levels.size(); ++d) name += (d ? ":" : "") + levels[d];
    names.push_back(name);
  }
  return names;
}

// clang-format off
const SelectorCase kCases[] = {
    // One name; white space around a level does not count.
    {"Step1", {"Step1"}},
    {" Step1 ", {"Step1"}},
    {"\tStep1\n", {"Step1"}},
    {"Step007", {"Step007"}},
    {"A_b!9", {"A_b!9"}},
    // Lists and groups; empty items are skipped, blanks around an item are not part of it.
    {"Step1,Step3", {"Step1", "Step3"}},
    {"[Step1,Step3]", {"Step1", "Step3"}},
    {"Step1,,Step3,", {"Step1", "Step3"}},
    {"Step3,Step1", {"Step3", "Step1"}},
    {"Step1, Step3", {"Step1", "Step3"}},
    {"[ Step1 ,\tStep3 ]", {"Step1", "Step3"}},
    {"[Step1]", {"Step1"}},
    // Ranges: ascending, the start name as written, numbers without leading zeros.
    {"Step1-Step3", {"Step1", "Step2", "Step3"}, VI_SUCCESS, true},
    {"Step3-Step3", {"Step3"}, VI_SUCCESS, true},
    {"step01-STEP03", {"step1", "step2", "step3"}, VI_SUCCESS, true},
    {"Step1-St3", {"Step1", "Step2", "Step3"}, VI_SUCCESS, true},
    {" Step1 -\tStep2 ", {"Step1", "Step2"}, VI_SUCCESS, true},
    {"Step0-Step1", {"Step0", "Step1"}, VI_SUCCESS, true},
    {"Step2147483647-Step99999999999", {"Step2147483647"}, VI_SUCCESS, true},
    {"Step1,Step3-Step4", {"Step1", "Step3", "Step4"}, VI_SUCCESS, true},
    {"[Step1-Step2,Step5]", {"Step1", "Step2", "Step5"}, VI_SUCCESS, true},
    {"Step3-Step1", {}, kRange, true},
    {"Step1-Stop3", {}, kRange, true},
    {"St1-Step3", {}, kRange, true},
    {"Step99999999999-Step5", {}, kRange, true},
    // Items the pattern refuses.
    {"Step 1", {}, kBadlyFormed},
    {"Step1-3", {}, kBadlyFormed},
    {"Step-1", {}, kBadlyFormed},
    {"1-Step3", {}, kBadlyFormed},
    {"Step1 Step2", {}, kBadlyFormed},
    {"Step1-Step2-Step3", {}, kBadlyFormed},
    {"Step1\n,Step2", {}, kBadlyFormed},
    {"Step1.5", {}, kBadlyFormed},
    {"[Step1,Step2", {}, kBadlyFormed},
    {"[", {}, kBadlyFormed},
    {"]", {}, kBadlyFormed},
    {"Step1]", {}, kBadlyFormed},
    {"Step1,[Step2,Step3]", {}, kBadlyFormed},
    {"[ ]", {}, kBadlyFormed},
    {", ,", {}, kBadlyFormed},
    {"Step1, ,Step2", {}, kBadlyFormed},
    // Nothing named: no entries and no error; the empty text is the empty name.
    {" ", {}},
    {",", {}},
    {":", {}},
    {"::", {}},
    {"[]", {}},
    {"", {""}},
    // The same instance twice, compared with case, the levels joined with ':'.
    {"Step1,Step1", {}, kBadlyFormed},
    {"[Step1,Step1]", {}, kBadlyFormed},
    {"Step1-Step3,Step2", {}, kBadlyFormed, true},
    {"Step1,STEP1", {"Step1", "STEP1"}},
    {"A1:B1,A1:B1", {}, kBadlyFormed},
    {"A:B1,AB:1", {"A:B1", "AB:1"}},
    // Levels: ':' binds more tightly than a comma outside brackets.
    {"Step1:Step2", {"Step1:Step2"}},
    {"A1::B1", {"A1:B1"}},
    {":Step1", {"Step1"}},
    {"A1:[B1,B2]", {"A1:B1", "A1:B2"}},
    {"A1:B1,A2:B2", {"A1:B1", "A2:B2"}},
    {"[A1,A2]:[B1,B2]", {"A1:B1", "A1:B2", "A2:B1", "A2:B2"}},
    {"[A1-A2]:B1", {"A1:B1", "A2:B1"}, VI_SUCCESS, true},
    {"A1:[]", {}},
    {"Step1:Step2,Step3", {}, kLevels},
    {"A1,A2:B1", {}, kLevels},
    {"A1:B1,A2", {}, kLevels},
    {"[A1:B1]", {}, kBadlyFormed},
};
// clang-format on

class SelectorCaseTest : public ::testing::TestWithParam<SelectorCase> {};

void ExpectParse(const SelectorCase& c, bool allowRange, const std::vector<std::string>& names, ViStatus status) {
  SCOPED_TRACE(allowRange ? "with ranges" : "without ranges");
  SelectorParse parse = ParseSelector(c.selector, allowRange);
  EXPECT_EQ(parse.status, status);
  EXPECT_EQ(parse.text ? parse.text : "", TextOf(status));
  EXPECT_EQ(Joined(parse), names) << "a failure leaves no names";
}

TEST_P(SelectorCaseTest, NamesOrFails) {
  const SelectorCase& c = GetParam();
  ExpectParse(c, true, c.names, c.status);
  if (c.rangesOnly)
    ExpectParse(c, false, {}, kBadlyFormed);
  else
    ExpectParse(c, false, c.names, c.status);
}

INSTANTIATE_TEST_SUITE_P(Selectors, SelectorCaseTest, ::testing::ValuesIn(kCases));

// "A1,A2,...": `count` plain names from `first`.
std::string List(int first, int count, const char* prefix = "A") {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + (prefix + std::to_string(first + i));
  return text;
}

// A selector names at most 1,000 instances; more fails as an invalid range
// before the names are made, so that a range up to the largest number
// fails at once.
TEST(SelectorBound, AtMostAThousandNames) {
  struct Bound {
    std::string selector;
    std::size_t count;  // 0: fails as an invalid range
  };
  const Bound bounds[] = {
      {"Step1-Step1000", 1000},
      {"Step0-Step999", 1000},
      {"Step1-Step1001", 0},
      {"Step1-Step600,Step601-Step1000", 1000},
      {"Step1-Step600,Step601-Step1001", 0},
      {"[Step1-Step600,Step601-Step1001]", 0},
      {"Step1000,Step1-Step999", 1000},
      {"Step1000,Step1-Step1000", 0},
      {"[A1-A40]:[B1-B25]", 1000},
      {"[A1-A40]:[B1-B26]", 0},
      {"[A1-A1000]:[B1-B1000]", 0},
      {"[A1-A1000]:[B1-B1000]:[C1-C1000]", 0},
      {List(1, 1000), 1000},
      {List(1, 1001), 0},
      {"[" + List(1, 1001) + "]", 0},
      {"[" + List(1, 1000) + "]:[B1,B2]", 0},
      {"Step1-Step2147483647", 0},
      {"Step0-Step99999999999", 0},
      {"Step1-Step2147483647,Step1-Step2147483647", 0},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.selector.substr(0, 60));
    SelectorParse parse = ParseSelector(b.selector, true);
    if (b.count) {
      EXPECT_EQ(parse.status, VI_SUCCESS);
      EXPECT_EQ(parse.names.size(), b.count);
    } else {
      EXPECT_EQ(parse.status, kRange);
      EXPECT_EQ(parse.text, TextOf(kRange));
      EXPECT_TRUE(parse.names.empty());
    }
  }
  SelectorParse all = ParseSelector("Step1-Step1000", true);
  ASSERT_EQ(all.names.size(), 1000u);
  EXPECT_EQ(all.names.front(), std::vector<std::string>{"Step1"});
  EXPECT_EQ(all.names.back(), std::vector<std::string>{"Step1000"});
}

// A name has at most 16 levels; a selector of more fails as an invalid
// number of levels, however long it is, so that a thousand names of a
// million levels each are never made.
TEST(SelectorBound, AtMostSixteenLevels) {
  auto levels = [](int count) {
    std::string text = "[" + List(1, 1000) + "]";
    for (int i = 1; i < count; ++i) text += ":B";
    return text;
  };
  SelectorParse parse = ParseSelector(levels(16), true);
  ASSERT_EQ(parse.status, VI_SUCCESS);
  ASSERT_EQ(parse.names.size(), 1000u);
  EXPECT_EQ(parse.names.front().size(), 16u);
  for (int count : {17, 500000}) {
    SCOPED_TRACE(count);
    parse = ParseSelector(levels(count), true);
    ASSERT_EQ(parse.status, kLevels);
    EXPECT_EQ(parse.text, TextOf(kLevels));
    EXPECT_TRUE(parse.names.empty());
  }
  // Empty levels do not count.
  EXPECT_EQ(ParseSelector("A" + std::string(100, ':') + "B", true).status, VI_SUCCESS);
}

}  // namespace
}  // namespace mezt48
