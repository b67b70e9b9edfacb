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

// An insert that ends its sentence (a VISA description) ends the text: one
// full stop, not two; other inserts keep the text's own.
TEST(MessageText, AnInsertEndingInAFullStopTakesTheTextsOwn) {
  EXPECT_EQ(Format(msg::IoGeneral, {"Could not connect to 127.0.0.1 port 9: Connection refused."}),
            "MelcaroZt48: I/O error: Could not connect to 127.0.0.1 port 9: Connection refused.");
  EXPECT_EQ(Format(msg::IoGeneral, {"Cannot open 'GPIB0::7::INSTR': GPIB resources are not supported by this build."}),
            "MelcaroZt48: I/O error: Cannot open 'GPIB0::7::INSTR': GPIB resources are not supported by this build.");
  EXPECT_EQ(Format(msg::IoTimeout, {"read"}), "MelcaroZt48: I/O timeout error: read.");
  EXPECT_EQ(Format(msg::ModelNotSupported, {"put_X"}),
            "MelcaroZt48: Instrument model does not support this feature: put_X.");
}

TEST(MessageText, UnknownIdLeavesTheOutputAlone) {
  std::string text = "untouched";
  EXPECT_FALSE(FormatMessageText(46, {}, &text));
  EXPECT_FALSE(FormatMessageText(0, {}, &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace mezt48
