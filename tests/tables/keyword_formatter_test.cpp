// The keyword formatter: converter lookup by type name and the current
// member, the instrument model, and the reports it raises.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tables/enums.h"
#include "tables/keyword_formatter.h"

namespace {

using namespace mezt48;

// Distinct HRESULTs standing for the three messages.
constexpr HRESULT kMessage2 = static_cast<HRESULT>(0x80047002u);
// Each code differs from the others and from S_OK and E_FAIL, so the returned value alone tells
// which report was raised.
constexpr HRESULT kMessage8 = static_cast<HRESULT>(0x80047008u);
constexpr HRESULT kMessage23 = static_cast<HRESULT>(0x80047023u);

// One record serves all three messages. Fields that a message does not use stay empty or 0.
struct Report {
  int message;
  std::string detail;     // messages 2 and 23
  std::string parameter;  // message 8
  LONG value = 0;         // message 8
};

// Plays both roles that the reader needs, which is why the tests pass the same object twice. Each
// report is recorded and answered with its own code, so a test can check the call and the returned
// result separately.
class FakeDriver : public IKeywordFormatterHost, public IPendingStringQuery {
 public:
  // No key and an empty key are not the same. Without a key the formatter fails with E_FAIL and
  // reports nothing; an empty key selects the first table of the type.
  std::optional<std::string> memberKey;  // none: no member call under way
  std::string model;
  std::vector<Report> reports;
  // The node's string query.
  std::string reply;
  HRESULT queryResult = S_OK;
  // Counts the queries, so a test can show that none was sent.
  int queries = 0;

  bool GetCurrentMemberKey(std::string* key) override {
    if (!memberKey) return false;
    *key = *memberKey;
    return true;
  }
  std::string GetInstrumentModel() override { return model; }
  HRESULT ReportCannotRecover(std::string_view detail) override {
    reports.push_back({2, std::string(detail), {}, 0});
    return kMessage2;
  }
  HRESULT ReportInvalidValue(std::string_view parameter, LONG value) override {
    reports.push_back({8, {}, std::string(parameter), value});
    return kMessage8;
  }
  HRESULT ReportUnexpectedResponse(std::string_view detail) override {
    reports.push_back({23, std::string(detail), {}, 0});
    return kMessage23;
  }
  HRESULT QueryPendingStringBuffer(std::string* out, LONG, LONG) override {
    // Counted before the result is looked at, so a query that fails is included.
    ++queries;
    // The reply is handed over for every success code, not just S_OK, and the output is left alone
    // on failure.
    if (SUCCEEDED(queryResult)) *out = reply;
    return queryResult;
  }
};

class KeywordFormatter : public ::testing::Test {
 protected:
  FakeDriver driver;
  void InMember(const char* key) { driver.memberKey = key; }
};

TEST_F(KeywordFormatter, AnySpellingOfTheTypeWritesTheSameKeyword) {
  InMember("IMelcaroZt48SenseACW.CurrentFilterType");
  for (const char* type : {"FilterType", "MelcaroZt48FilterTypeEnum", "FILTERTYPE", "melcarozt48filtertype",
                           "FilterTypeEnum"}) {
    std::string keyword;
    EXPECT_EQ(FormatEnumKeyword(driver, type, MelcaroZt48FilterTypeHigh, &keyword), S_OK) << type;
    EXPECT_EQ(keyword, "HIGH") << type;
  }
  EXPECT_TRUE(driver.reports.empty());
}

TEST_F(KeywordFormatter, UnknownTypeOrNoTableForTheMemberIsMessage2) {
  InMember("IMelcaroZt48SenseACW.CurrentFilterType");
  // The names fail for different reasons but are reported alike. "Timeout", the error codes and
  // "NoSuchEnum" have no converter at all, while "Polarity" is a known type without a table for
  // this member.
  for (const char* type : {"Timeout", "MelcaroZt48ErrorCodesEnum", "Polarity", "NoSuchEnum"}) {
    // Cleared on each pass because exactly two reports are expected per type, one from formatting
    // and one from parsing.
    driver.reports.clear();
    std::string keyword = "kept";
    LONG value = 42;
    EXPECT_EQ(FormatEnumKeyword(driver, type, 0, &keyword), kMessage2) << type;
    EXPECT_EQ(ParseEnumKeyword(driver, type, "NORM", &value), kMessage2) << type;
    EXPECT_EQ(keyword, "kept");
    EXPECT_EQ(value, 42);
    ASSERT_EQ(driver.reports.size(), 2u);
    EXPECT_EQ(driver.reports[0].message, 2);
    // The detail quotes the type name as the caller spelled it.
    EXPECT_EQ(driver.reports[0].detail, std::string("Unrecognized enum name '") + type + "'.");
    EXPECT_EQ(driver.reports[1].detail, driver.reports[0].detail);
    // The length query has no error code to return, so 0 is its answer when no table is found.
    EXPECT_EQ(GetEnumKeywordMaxLength(driver, type), 0);
  }
}

TEST_F(KeywordFormatter, ValueWithoutRowIsMessage8NamingNVal) {
  InMember("IMelcaroZt48RouteACW.SetTerminal");
  std::string keyword = "kept";
  // The value 16 has no row in this table, so it is refused just like -5, which no table holds.
  // Both leave the output as it was.
  EXPECT_EQ(FormatEnumKeyword(driver, "Terminal", MelcaroZt48TerminalNotConnected, &keyword), kMessage8);
  EXPECT_EQ(FormatEnumKeyword(driver, "Terminal", -5, &keyword), kMessage8);
  EXPECT_EQ(keyword, "kept");
  ASSERT_EQ(driver.reports.size(), 2u);
  EXPECT_EQ(driver.reports[0].message, 8);
  EXPECT_EQ(driver.reports[0].parameter, "nVal");
  EXPECT_EQ(driver.reports[0].value, 16);
  EXPECT_EQ(driver.reports[1].value, -5);
  // The step's table writes it as the empty keyword.
  InMember("IMelcaroZt48Step.SetRouteTerminal");
  // Here an empty keyword is a success: it replaces the earlier "kept" and returns S_OK.
  EXPECT_EQ(FormatEnumKeyword(driver, "Terminal", MelcaroZt48TerminalNotConnected, &keyword), S_OK);
  EXPECT_EQ(keyword, "");
}

// The detail quotes the reply as received up to its line end.
TEST_F(KeywordFormatter, ReplyIsTrimmedAndTheDetailShowsItAsReceived) {
  InMember("IMelcaroZt48SourceACW.VoltageEndState");
  LONG value = 0;
  EXPECT_EQ(ParseEnumKeyword(driver, "VARIANT_BOOL", " ON\r\n", &value), S_OK);
  EXPECT_EQ(value, -1);
  // Set to a number that is no Boolean, so the check after the failed call can tell that nothing
  // was written.
  value = 9;
  // Spaces and the line end are ignored for matching, but case is not. The detail drops the "\r\n"
  // and keeps the leading space, so " on\r\n" is quoted as ' on'.
  EXPECT_EQ(ParseEnumKeyword(driver, "VARIANT_BOOL", " on\r\n", &value), kMessage23);
  EXPECT_EQ(value, 9);
  ASSERT_EQ(driver.reports.size(), 1u);
  EXPECT_EQ(driver.reports[0].message, 23);
  EXPECT_EQ(driver.reports[0].detail, "Unexpected value ' on' for enum 'VARIANT_BOOL'.");
}

TEST_F(KeywordFormatter, BooleanOfAMemberWithoutItsOwnTableUsesTheDefault) {
  InMember("IMelcaroZt48SourceACW.Voltage");
  std::string keyword;
  // VARIANT_TRUE is -1. The member has no table of its own, so the shared default writes it as
  // "1".
  EXPECT_EQ(FormatEnumKeyword(driver, "VARIANT_BOOL", VARIANT_TRUE, &keyword), S_OK);
  EXPECT_EQ(keyword, "1");
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "VARIANT_BOOL"), 1);
  InMember("IMelcaroZt48Sample.TestEnable");
  EXPECT_EQ(FormatEnumKeyword(driver, "variant_bool", VARIANT_TRUE, &keyword), S_OK);
  EXPECT_EQ(keyword, "OFF");
  // "OFF" is the longest keyword of this table, so the length follows the member even though the
  // type is the same.
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "VARIANT_BOOL"), 3);
}

TEST_F(KeywordFormatter, OutsideAMemberCallFailsWithoutReport) {
  driver.memberKey.reset();
  std::string keyword = "kept";
  LONG value = 3;
  EXPECT_EQ(FormatEnumKeyword(driver, "VARIANT_BOOL", 0, &keyword), E_FAIL);
  EXPECT_EQ(ParseEnumKeyword(driver, "FilterType", "LOW", &value), E_FAIL);
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "Terminal"), 0);
  VARIANT_BOOL b = 5;
  // A reply that would be valid shows that the failure comes only from the absent member call.
  driver.reply = "1";
  EXPECT_EQ(QueryPendingBool(driver, driver, &b, 2000), E_FAIL);
  // The reader clears its output even when it fails. Formatting and parsing leave theirs
  // untouched, as the next two checks show.
  EXPECT_EQ(b, 0);
  EXPECT_EQ(keyword, "kept");
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(driver.reports.empty());
}

TEST_F(KeywordFormatter, MaxLengthIsTheLongestKeywordOfTheMembersTable) {
  InMember("IMelcaroZt48Route.QueryScannerChannels");
  // "+203" has four characters, sign included; the network keywords such as "PCC-1" have five.
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "MelcaroZt48TerminalEnum"), 4);
  InMember("IMelcaroZt48Step.Network");
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "ProgStepTCPCCPATNetwork"), 5);
  InMember("IMelcaroZt48Step.SetRouteTerminal");
  // A type without a table for the current member gives 0, and asking for the length raises no
  // report.
  EXPECT_EQ(GetEnumKeywordMaxLength(driver, "ProgStepTCPCCPATNetwork"), 0);
  EXPECT_TRUE(driver.reports.empty());
}

TEST_F(KeywordFormatter, EmptyMemberKeySelectsTheFirstTable) {
  InMember("");
  std::string keyword;
  EXPECT_EQ(FormatEnumKeyword(driver, "ConditionFault", MelcaroZt48ConditionFaultPEArth, &keyword), S_OK);
  EXPECT_EQ(keyword, "PEAR");
}

TEST_F(KeywordFormatter, ModelBeforeAndAfterInitialisationUsesTheTableForEveryModel) {
  InMember("IMelcaroZt48Source.FunctionMode");
  // An empty, a known and an unknown model name all have to lead to the same keywords.
  for (const char* model : {"", "ZT4801PD", "unknown"}) {
    driver.model = model;
    std::string keyword;
    LONG value = 0;
    EXPECT_EQ(FormatEnumKeyword(driver, "FunctionMode", MelcaroZt48FunctionModePD, &keyword), S_OK);
    EXPECT_EQ(keyword, "PD");
    EXPECT_EQ(ParseEnumKeyword(driver, "FunctionMode", "EC", &value), S_OK);
    EXPECT_EQ(value, MelcaroZt48FunctionModeECAC);
  }
}

// ---------------------------------------------------------------------------
// The node's Boolean reply reader.

struct BoolReplyCase {
  const char* memberKey;
  const char* reply;
  HRESULT expected;
  VARIANT_BOOL value;  // the output after the call
};

void PrintTo(const BoolReplyCase& c, std::ostream* os) { *os << c.memberKey << " \"" << c.reply << "\""; }

class BoolReply : public ::testing::TestWithParam<BoolReplyCase> {};

TEST_P(BoolReply, ReadsWithTheMembersTable) {
  const BoolReplyCase& c = GetParam();
  FakeDriver driver;
  driver.memberKey = c.memberKey;
  driver.reply = c.reply;
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check below proves that the output was
  // written in every case, refused replies included.
  VARIANT_BOOL value = 7;
  EXPECT_EQ(QueryPendingBool(driver, driver, &value, 2000), c.expected);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(driver.queries, 1);
  if (c.expected == kMessage23) {
    ASSERT_EQ(driver.reports.size(), 1u);
    std::string line = c.reply;
    // Without a line end find_first_of gives npos, and substr then keeps the whole reply.
    line = line.substr(0, line.find_first_of("\r\n"));
    // The wording differs from that of ParseEnumKeyword: it names the member and not the type, in
    // the spelling that the host supplied.
    EXPECT_EQ(driver.reports[0].detail,
              std::string("Method ") + c.memberKey + " received unrecognized string '" + line + "'.");
  } else {
    EXPECT_TRUE(driver.reports.empty());
  }
}

// The rows contrast the tables. "ON" is refused for the buzzer, true for OutputContinue and false
// for the inverted TestEnable, where "0" reads as true. The lower-case key shows that case does
// not matter, and an empty reply is refused.
INSTANTIATE_TEST_SUITE_P(
    KeywordFormatter, BoolReply,
    ::testing::Values(BoolReplyCase{"IMelcaroZt48System.Beep", "1\n", S_OK, VARIANT_TRUE},
                      BoolReplyCase{"IMelcaroZt48System.Beep", "0", S_OK, VARIANT_FALSE},
                      BoolReplyCase{"IMelcaroZt48System.Beep", "ON\n", kMessage23, VARIANT_FALSE},
                      BoolReplyCase{"IMelcaroZt48Program.OutputContinue", " ON\r\n", S_OK, VARIANT_TRUE},
                      BoolReplyCase{"IMelcaroZt48Sample.TestEnable", "ON", S_OK, VARIANT_FALSE},
                      BoolReplyCase{"IMelcaroZt48Sample.TestEnable", "0", S_OK, VARIANT_TRUE},
                      BoolReplyCase{"IMelcaroZt48Calculate.ECACScale", "0", S_OK, VARIANT_TRUE},
                      BoolReplyCase{"imelcarozt48calculate.ecacscale", "1", S_OK, VARIANT_FALSE},
                      BoolReplyCase{"IMelcaroZt48SourceACW.Voltage", "", kMessage23, VARIANT_FALSE}));

TEST(BoolReplyReader, QueryFailurePassesThroughAndSuccessCodesAreKept) {
  FakeDriver driver;
  driver.memberKey = "IMelcaroZt48System.Beep";
  VARIANT_BOOL value = 7;
  driver.queryResult = static_cast<HRESULT>(0x80044215u);
  // A failed query returns its own code without the reply being read. The output is still cleared,
  // and no report is added.
  EXPECT_EQ(QueryPendingBool(driver, driver, &value, 2000), static_cast<HRESULT>(0x80044215u));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(driver.reports.empty());
  driver.queryResult = static_cast<HRESULT>(0x00040102);
  driver.reply = "1";
  // 0x00040102 is a success code other than S_OK. The reply is read as usual, and the code is
  // passed on and not flattened to S_OK.
  EXPECT_EQ(QueryPendingBool(driver, driver, &value, 2000), static_cast<HRESULT>(0x00040102));
  EXPECT_EQ(value, VARIANT_TRUE);
}

TEST(BoolReplyReader, NullOutputIsRefusedBeforeAnyIo) {
  FakeDriver driver;
  driver.memberKey = "IMelcaroZt48System.Beep";
  EXPECT_EQ(QueryPendingBool(driver, driver, nullptr, 2000), E_POINTER);
  // The pointer is checked before the query, so a refused call sends nothing to the instrument.
  EXPECT_EQ(driver.queries, 0);
}

}  // namespace
