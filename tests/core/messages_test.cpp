#include <gtest/gtest.h>

#include <string>

#include "base/messages.h"

namespace mezt48 {
namespace {

std::string Format(LONG id, std::initializer_list<std::string_view> inserts = {}) {
  std::string text = "untouched";
  EXPECT_TRUE(FormatMessageText(id, std::span(inserts.begin(), inserts.size()), &text));
  return text;
}

TEST(MessageTable, HasFortyFiveMessagesInIdOrder) {
  auto all = AllMessages();
  ASSERT_EQ(all.size(), 45u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, static_cast<LONG>(i + 1));
  EXPECT_EQ(FindMessage(0), nullptr);
  EXPECT_EQ(FindMessage(46), nullptr);
  EXPECT_EQ(FindMessage(-1), nullptr);
}

// Each group of ids maps to its HRESULT range and to the IVI-C status with the
// same low part.
TEST(MessageTable, HresultsAndStatusesFollowTheirGroups) {
  for (const MessageInfo& m : AllMessages()) {
    SCOPED_TRACE(m.name);
    const auto hr = static_cast<std::uint32_t>(m.hr);
    const auto status = static_cast<std::uint32_t>(m.ivicStatus);
    if (m.id == 1) {
      EXPECT_EQ(hr, 0u);
      EXPECT_EQ(status, 0u);
    } else if (m.id <= 36) {
      EXPECT_EQ(hr & 0xFFFFF000u, 0x80047000u);
      EXPECT_EQ(status, 0xBFFA0000u + (hr - 0x80047000u));
    } else if (m.id <= 41) {
      EXPECT_EQ(hr, 0x00047065u + static_cast<std::uint32_t>(m.id - 37));
      EXPECT_EQ(status, 0x3FFA0000u + (hr - 0x00047000u));
    } else {
      EXPECT_EQ(status, 0xBFFA0000u + (hr - 0x80040000u));
    }
  }
  EXPECT_EQ(static_cast<std::uint32_t>(FindMessage(msg::IoGeneral)->hr), 0x80044214u);
  EXPECT_EQ(static_cast<std::uint32_t>(FindMessage(msg::ModelNotSupported)->hr), 0x80044216u);
  EXPECT_EQ(static_cast<std::uint32_t>(FindMessage(msg::DataNotAvailable)->hr), 0x80044001u);
  EXPECT_EQ(static_cast<std::uint32_t>(FindMessage(msg::UnknownPhysicalIdentifier)->hr), 0x80047067u);
  EXPECT_EQ(static_cast<std::uint32_t>(FindMessage(msg::NotInitialized)->hr), 0x8004701Du);
}

// The insert count of each row matches the inserts its text uses.
TEST(MessageTable, InsertCountsMatchTheTexts) {
  for (const MessageInfo& m : AllMessages()) {
    int highest = 0;
    for (std::size_t i = 0; i + 1 < m.text.size(); ++i)
      if (m.text[i] == '%' && m.text[i + 1] >= '1' && m.text[i + 1] <= '3') highest = std::max(highest, m.text[i + 1] - '0');
    EXPECT_EQ(highest, m.inserts) << m.name;
  }
}

TEST(MessageText, EveryTextHasThePrefixAndNoEdgeBlanks) {
  for (const MessageInfo& m : AllMessages()) {
    std::string text = Format(m.id, {"a", "b", "c"});
    EXPECT_TRUE(text.starts_with("MelcaroZt48:")) << m.name;
    EXPECT_EQ(TrimBlanks(text), text) << m.name;
  }
}

TEST(MessageText, SpecialTexts) {
  EXPECT_EQ(Format(msg::DataNotAvailable), "MelcaroZt48:");
  EXPECT_EQ(Format(msg::InstrumentStatus),
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  EXPECT_EQ(Format(msg::NotInitialized), "MelcaroZt48: A connection to the instrument has not been established.");
}

TEST(MessageText, InsertsAreSubstitutedInOnePass) {
  EXPECT_EQ(Format(msg::InvalidValue, {"%2", "get_X", "val"}),
            "MelcaroZt48: Invalid value '%2' for method 'get_X', parameter 'val'.");
  EXPECT_EQ(Format(msg::ValueNotSupported, {"VARIANT_TRUE", "val", "put_InterchangeCheck"}),
            "MelcaroZt48: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as "
            "the value for parameter 'val' in method 'put_InterchangeCheck'.");
  // A missing insert is empty.
  EXPECT_EQ(Format(msg::NullPointer, {"get_X"}), "MelcaroZt48: Null pointer passed for method 'get_X', parameter ''.");
}

// An insert that ends its sentence (a VISA description) ends the text of the
// rows marked SHARED: one full stop, not two; other inserts, and other rows,
// keep the text's own.
TEST(MessageText, AnInsertEndingInAFullStopTakesTheSharedOne) {
  EXPECT_EQ(Format(msg::IoGeneral, {"Could not connect to 127.0.0.1 port 9: Connection refused."}),
            "MelcaroZt48: I/O error: Could not connect to 127.0.0.1 port 9: Connection refused.");
  EXPECT_EQ(Format(msg::IoGeneral, {"Cannot open 'GPIB0::7::INSTR': GPIB resources are not supported by this build."}),
            "MelcaroZt48: I/O error: Cannot open 'GPIB0::7::INSTR': GPIB resources are not supported by this build.");
  EXPECT_EQ(Format(msg::IoTimeout, {"read"}), "MelcaroZt48: I/O timeout error: read.");
  EXPECT_EQ(Format(msg::ModelNotSupported, {"put_X"}),
            "MelcaroZt48: Instrument model does not support this feature: put_X.");
  EXPECT_EQ(Format(msg::BadOptionValue, {"x."}), "MelcaroZt48: The 'x.' value in the option string is unknown.");
  // The rule is the row's, not the formatter's: a text without it keeps both.
  std::string text;
  const std::string_view inserts[] = {"done."};
  AppendWithInserts("Step %1.", inserts, &text);
  EXPECT_EQ(text, "Step done..");
  for (const MessageInfo& m : AllMessages())
    EXPECT_EQ(m.sharedStop, m.id >= msg::IoGeneral && m.id <= msg::ModelNotSupported) << m.name;
}

// Outside text in an insert stays on one line and within a bounded length.
struct OutsideCase {
  const char* name;
  std::string insert;
  std::string shown;
};

class OutsideText : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideText, IsShownOnOneLineAndCutWhenLong) {
  EXPECT_EQ(Format(msg::BadOptionValue, {GetParam().insert}),
            "MelcaroZt48: The '" + GetParam().shown + "' value in the option string is unknown.");
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideText,
    ::testing::Values(
        OutsideCase{"LineEnds", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        OutsideCase{"OtherControls", std::string("x\0y\x1b\x7f", 5), "x\\x00y\\x1B\\x7F"},
        OutsideCase{"Utf8Kept", "Spannung \xC3\xBC \xE2\x82\xAC", "Spannung \xC3\xBC \xE2\x82\xAC"},
        OutsideCase{"ExactlyTheLimit", std::string(256, 'a'), std::string(256, 'a')},
        OutsideCase{"OneMegabyte", "TCPIP::" + std::string(1 << 20, 'h') + "::INSTR",
                    "TCPIP::" + std::string(121, 'h') + "[... " + std::to_string((1 << 20) + 14 - 256) +
                        " characters cut ...]" + std::string(121, 'h') + "::INSTR"},
        // Characters are counted, not bytes, and never split.
        OutsideCase{"Utf8Cut", Repeat("\xC3\xBC", 300),
                    Repeat("\xC3\xBC", 128) + "[... 44 characters cut ...]" + Repeat("\xC3\xBC", 128)},
        // Control characters in the kept ends are written out as well.
        OutsideCase{"CutAndEscaped", "\n" + std::string(400, 'z') + "\t",
                    "\\n" + std::string(127, 'z') + "[... 146 characters cut ...]" + std::string(127, 'z') + "\\t"}),
    [](const auto& info) { return std::string(info.param.name); });

// The insert of messages 42 and 43 is a description that another library
// wrote (VISA COM's), of its own words and its own bounded parts: it keeps
// its words far past the bound of one part, which a value or a name gets,
// and is cut only when it is longer than any such description.
TEST(MessageText, ADescriptionInsertIsCutOnlyPastTheBoundOfADescription) {
  std::string sentence = "The connection to " + std::string(kOutsideTextMax, 'h') + " port 5025 is lost";
  while (sentence.size() < 4 * kOutsideTextMax) sentence += ", and the words go on";
  sentence += "; open the resource again.";
  EXPECT_EQ(Format(msg::IoGeneral, {sentence}), "MelcaroZt48: I/O error: " + sentence);
  EXPECT_EQ(Format(msg::IoTimeout, {sentence}), "MelcaroZt48: I/O timeout error: " + sentence);
  EXPECT_NE(Format(msg::BadOptionValue, {sentence}).find(" characters cut ...]"), std::string::npos);

  const std::string huge = "Begins " + std::string(1 << 20, 'x') + " ends.";
  const std::string text = Format(msg::IoGeneral, {huge});
  EXPECT_LT(text.size(), kOutsideDescriptionMax + 64);
  EXPECT_EQ(text.rfind("MelcaroZt48: I/O error: Begins xxx", 0), 0u);
  EXPECT_NE(text.find("[... " + std::to_string(huge.size() - kOutsideDescriptionMax) + " characters cut ...]"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("xxx ends.")) << text.substr(text.size() - 40);
  for (const MessageInfo& m : AllMessages())
    EXPECT_EQ(m.insertMost, m.id == msg::IoGeneral || m.id == msg::IoTimeout ? kOutsideDescriptionMax : kOutsideTextMax)
        << m.name;
}

TEST(MessageText, UnknownIdLeavesTheOutputAlone) {
  std::string text = "untouched";
  EXPECT_FALSE(FormatMessageText(46, {}, &text));
  EXPECT_FALSE(FormatMessageText(0, {}, &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace mezt48
