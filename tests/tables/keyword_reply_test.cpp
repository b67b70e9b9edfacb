// Keyword replies through the driver's own members, from a scripted
// instrument that sends each reply as it stands (blanks, carriage returns
// and letter case included): every keyword read follows one rule
// (base/keyword_reply.h), a reply that holds no keyword fails with
// message 23 quoting it, and the next query of the same member gets its
// own value.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/error_info.h"
#include "support/scripted_driver_test.h"

namespace mezt48 {
namespace {

constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);

// A keyword getter: its value as a LONG.
using Getter = HRESULT (*)(IUnknown* driver, LONG* value);

template <class I, class T, HRESULT (I::*Get)(T*)>
HRESULT Read(IUnknown* driver, LONG* value) {
  ComPtr<I> itf;
  HRESULT hr = ComPtr<IUnknown>(driver).As(&itf);
  if (FAILED(hr)) return hr;
  T v = static_cast<T>(99);
  hr = (itf.Get()->*Get)(&v);
  *value = static_cast<LONG>(v);
  return hr;
}

const Getter kLowPass = Read<IMelcaroZt48SenseACW, MelcaroZt48LowPassFilterEnum,
                             &IMelcaroZt48SenseACW::get_CurrentFilterLowPass>;       // SLOW MED FAST
const Getter kTimerState = Read<IMelcaroZt48SourceACW, VARIANT_BOOL,
                                &IMelcaroZt48SourceACW::get_VoltageTimerState>;     // 1 0
const Getter kEndState = Read<IMelcaroZt48SourceACW, VARIANT_BOOL,
                              &IMelcaroZt48SourceACW::get_VoltageEndState>;         // ON OFF 1 0
const Getter kPolarity = Read<IMelcaroZt48Output, MelcaroZt48PolarityEnum,
                              &IMelcaroZt48Output::get_TerminalPolarity>;           // NORM REV
const Getter kCatalogue = Read<IMelcaroZt48Route, MelcaroZt48TerminalEnum,
                               &IMelcaroZt48Route::QueryScannerChannels>;            // +101 ... +404, +0

struct ReplyCase {
  const char* reply;  // sent with a line feed after it
  Getter get;
  LONG value;          // what the reply reads as
  const char* quoted;  // the reply as message 23 quotes it, or null when it reads
  const char* type;    // the type message 23 names
  const char* good;    // the next reply of the same member, and its value
  LONG goodValue;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << '"' << c.reply << '"'; }

class KeywordReplyTest : public test::ScriptedDriverTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(KeywordReplyTest, ReadsByTheOneRuleAndTheNextQueryGetsItsOwnValue) {
  const ReplyCase& c = GetParam();
  Open();
  LONG value = 0;
  dev_->QueueReply(c.reply);
  HRESULT hr = c.get(Object(), &value);
  if (c.quoted) {
    EXPECT_EQ(hr, kUnexpectedResponse);
    EXPECT_EQ(test::TakeThreadError().description,
              std::string("MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '") + c.quoted +
                  "' for enum '" + c.type + "'.");
  } else {
    EXPECT_EQ(hr, S_OK) << test::TakeThreadError().description;
    EXPECT_EQ(value, c.value);
  }
  dev_->QueueReply(c.good);
  EXPECT_EQ(c.get(Object(), &value), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(value, c.goodValue);
  EXPECT_EQ(dev_->QueuedReads(), 0u);
}

constexpr const char* kLowPassType = "MelcaroZt48LowPassFilterEnum";
constexpr const char* kBool = "VARIANT_BOOL";
constexpr const char* kTerminal = "MelcaroZt48TerminalEnum";

INSTANTIATE_TEST_SUITE_P(
    Replies, KeywordReplyTest,
    ::testing::Values(
        // Blanks before the word are skipped; white space ends it.
        ReplyCase{" FAST ", kLowPass, MelcaroZt48LowPassFilterFast, nullptr, kLowPassType, "SLOW", 0},
        ReplyCase{"FAST\r", kLowPass, MelcaroZt48LowPassFilterFast, nullptr, kLowPassType, "MED", 1},
        ReplyCase{" 1", kTimerState, VARIANT_TRUE, nullptr, kBool, "0", VARIANT_FALSE},
        // A word that is no keyword fails whole, quoted as received.
        ReplyCase{"10", kTimerState, 0, "10", kBool, "1", VARIANT_TRUE},
        ReplyCase{"1X", kTimerState, 0, "1X", kBool, "0", VARIANT_FALSE},
        ReplyCase{"OFF1", kEndState, 0, "OFF1", kBool, "ON", VARIANT_TRUE},
        ReplyCase{"on", kEndState, 0, "on", kBool, "OFF", VARIANT_FALSE},
        ReplyCase{"PEAR", kLowPass, 0, "PEAR", kLowPassType, "FAST", MelcaroZt48LowPassFilterFast},
        ReplyCase{" PEAR x\r", kLowPass, 0, " PEAR x", kLowPassType, "FAST", MelcaroZt48LowPassFilterFast},
        // Control characters are written out in the quote, so that it stays one line.
        ReplyCase{"FA\x1bST\t", kLowPass, 0, "FA\\x1BST\\t", kLowPassType, "SLOW", 0},
        // The long forms of keywords of letters.
        ReplyCase{"NORMAL", kPolarity, MelcaroZt48PolarityNormal, nullptr, "", "REV", MelcaroZt48PolarityReverse},
        ReplyCase{" NORM", kPolarity, MelcaroZt48PolarityNormal, nullptr, "", "REV", MelcaroZt48PolarityReverse},
        ReplyCase{"REVERSE", kPolarity, MelcaroZt48PolarityReverse, nullptr, "", "NORM", MelcaroZt48PolarityNormal},
        // A comma ends the word: the catalogue's first channel.
        ReplyCase{"+101,+102", kCatalogue, MelcaroZt48TerminalScanner1Channel1, nullptr, kTerminal, "+203",
                  MelcaroZt48TerminalScanner2Channel3},
        ReplyCase{"+1011", kCatalogue, 0, "+1011", kTerminal, "+0", MelcaroZt48TerminalNotConnected}));

using KeywordListReplyTest = test::ScriptedDriverTest;

// The elements of a keyword list follow the same rule, each on its own:
// blanks around it skipped, the long form of a keyword of letters read; an
// element that is no keyword fails with message 23 quoting it, and the next
// query gets its own list.
TEST_F(KeywordListReplyTest, EachElementReadsByTheOneRule) {
  Open();
  ComPtr<IMelcaroZt48Data> data;
  ASSERT_EQ(ComPtr<IUnknown>(Object()).As(&data), S_OK);
  auto read = [&](const char* reply, std::vector<LONG>* values) {
    dev_->QueueReply(reply);
    SAFEARRAY* format = nullptr;
    HRESULT hr = data->GetDataFormat(&format);
    SafeArrayPtr held(format);
    values->clear();
    LONG upper = -1;
    if (format && SUCCEEDED(SafeArrayGetUBound(format, 1, &upper)))
      for (LONG i = 0; i <= upper; ++i) {
        LONG v = 0;
        SafeArrayGetElement(format, &i, &v);
        values->push_back(v);
      }
    return hr;
  };
  std::vector<LONG> values;
  EXPECT_EQ(read(" VOLT , CURRENT ,ETIM\r", &values), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(values, (std::vector<LONG>{MelcaroZt48DataFormatVoltage, MelcaroZt48DataFormatCurrent,
                                       MelcaroZt48DataFormatETime}));
  EXPECT_EQ(read("VOLT,CURR1", &values), kUnexpectedResponse);
  EXPECT_EQ(test::TakeThreadError().description,
            "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value 'CURR1' for enum "
            "'MelcaroZt48DataFormatEnum'.");
  // An element longer than the keyword field reads as the whole element
  // would, quoted to its first 64 characters.
  const std::string longElement = "CURR" + std::string(61, 'E') + "1";
  EXPECT_EQ(read(("VOLT," + longElement + ",ETIM").c_str(), &values), kUnexpectedResponse);
  EXPECT_EQ(test::TakeThreadError().description,
            "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '" + longElement.substr(0, 64) +
                "' for enum 'MelcaroZt48DataFormatEnum'.");
  EXPECT_EQ(read("RES", &values), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(values, (std::vector<LONG>{MelcaroZt48DataFormatResistance}));
  EXPECT_EQ(dev_->QueuedReads(), 0u);
}

using LongKeywordReplyTest = test::ScriptedDriverTest;

// However long the reply, the keyword field stays bounded and the report
// quotes at most 64 characters of it.
TEST_F(LongKeywordReplyTest, IsQuotedCutAndTheNextQueryGetsItsOwnValue) {
  Open();
  const std::string reply = "Z" + std::string(100000, 'Q');
  dev_->QueueReply(reply);
  LONG value = 0;
  EXPECT_EQ(kLowPass(Object(), &value), kUnexpectedResponse);
  EXPECT_EQ(test::TakeThreadError().description,
            "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '" + reply.substr(0, 64) +
                "' for enum 'MelcaroZt48LowPassFilterEnum'.");
  dev_->QueueReply("MED");
  EXPECT_EQ(kLowPass(Object(), &value), S_OK);
  EXPECT_EQ(value, MelcaroZt48LowPassFilterMedium);
}

// A word longer than the keyword field reads as the whole word would, at
// every length: of letters only, as the keyword it begins with; with
// anything else in it, past the field too, as no keyword, quoted to its
// first 64 characters. The next query gets its own value.
struct LongWordCase {
  const char* name;
  std::size_t letters;  // after "FAST"
  const char* tail;     // after the letters
  bool reads;           // reads as FAST; else message 23
};
void PrintTo(const LongWordCase& c, std::ostream* os) { *os << c.name; }

class LongWordReplyTest : public test::ScriptedDriverTest, public ::testing::WithParamInterface<LongWordCase> {};

TEST_P(LongWordReplyTest, ReadsAsTheWholeWord) {
  const LongWordCase& c = GetParam();
  Open();
  const std::string reply = "FAST" + std::string(c.letters, 'Q') + c.tail;
  dev_->QueueReply(reply);
  LONG value = 0;
  HRESULT hr = kLowPass(Object(), &value);
  if (c.reads) {
    EXPECT_EQ(hr, S_OK) << test::TakeThreadError().description;
    EXPECT_EQ(value, MelcaroZt48LowPassFilterFast);
  } else {
    EXPECT_EQ(hr, kUnexpectedResponse);
    EXPECT_EQ(test::TakeThreadError().description,
              "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '" + reply.substr(0, 64) +
                  "' for enum 'MelcaroZt48LowPassFilterEnum'.");
  }
  dev_->QueueReply("MED");
  EXPECT_EQ(kLowPass(Object(), &value), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(value, MelcaroZt48LowPassFilterMedium);
  EXPECT_EQ(dev_->QueuedReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongWordReplyTest,
                         ::testing::Values(LongWordCase{"Digit64", 59, "1", false},
                                           LongWordCase{"Digit65", 60, "1", false},
                                           LongWordCase{"Digit205", 200, "1", false},
                                           LongWordCase{"DigitInside", 60, "1QQQ", false},
                                           LongWordCase{"Letters205", 201, "", true},
                                           LongWordCase{"BlankThenDigit", 200, " 1", true},
                                           LongWordCase{"CommaThenDigit", 61, ",1", true}),
                         [](const ::testing::TestParamInfo<LongWordCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mezt48
