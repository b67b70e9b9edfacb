// The keyword formatter on the driver's object tree: commands formatted
// with the driver's enumeration formatter name a type in any spelling, the
// member key and model come from the driver (for a Step, from its driver),
// and the reports reach the thread's COM error information with the
// driver's message texts.
#include <gtest/gtest.h>

#include <string>

#include "core/error_info.h"
#include "core/melcaro_zt48.h"
#include "core/node_keyword_host.h"
#include "core/step.h"
#include "io/formatted_io.h"
#include "tables/enums.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

// Each test gets a driver of its own. A failed ASSERT in SetUp makes gtest skip the test body, so
// the bodies use driver_ without checking it.
class NodeKeywordHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK); }
  ComPtr<MelcaroZt48> driver_;
};

TEST_F(NodeKeywordHost, CommandsNameTheTypeInAnySpelling) {
  static const CCallContext context(IID_IMelcaroZt48SenseACW, "IMelcaroZt48SenseACW", "put_CurrentFilterType");
  IEnumFormatter& formatter = *driver_->GetEnumFormatter();
  CCallContextScope scope(driver_->CallContexts(), context);
  // The short name, the full name with its prefix and Enum suffix, and an all lower-case form must
  // lead to the same keyword.
  for (const char* format : {"SENS:CURR:FILT:TYPE %{FilterType}s", "SENS:CURR:FILT:TYPE %{MelcaroZt48FilterTypeEnum}s",
                             "SENS:CURR:FILT:TYPE %{filtertypeenum}s"}) {
    std::string command;
    EXPECT_EQ(FormatCommand(&command, &formatter, format, MelcaroZt48FilterTypeHigh), S_OK) << format;
    EXPECT_EQ(command, "SENS:CURR:FILT:TYPE HIGH") << format;
  }
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(NodeKeywordHost, FailuresReportWithTheDriversTexts) {
  static const CCallContext context(IID_IMelcaroZt48SenseACW, "IMelcaroZt48SenseACW", "put_CurrentFilterType");
  IEnumFormatter& formatter = *driver_->GetEnumFormatter();
  // While this scope lives, failures are reported as coming from put_CurrentFilterType: the method
  // name appears in the invalid-value text, and the IID in the error information checked below.
  CCallContextScope scope(driver_->CallContexts(), context);
  std::string command;

  EXPECT_EQ(FormatCommand(&command, &formatter, "X %{Polarity}s", 0), static_cast<HRESULT>(0x80047000u));
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Unrecoverable failure.\r\nUnrecognized enum name 'Polarity'.");
  EXPECT_EQ(FormatCommand(&command, &formatter, "X %{Timeout}s", 0), static_cast<HRESULT>(0x80047000u));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Unrecoverable failure.\r\nUnrecognized enum name 'Timeout'.");

  // The enum name is known here but 7 has no keyword in it, so the code and text differ from those
  // for an unknown name.
  EXPECT_EQ(FormatCommand(&command, &formatter, "X %{FilterType}s", 7), static_cast<HRESULT>(0x80047010u));
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Invalid value '7' for method 'put_CurrentFilterType', parameter 'nVal'.");

  LONG value = 0;
  // Letter case counts, so "low" is refused. The message quotes the reply with its leading blank
  // but without the line end; " LOW\r\n" below is read despite both.
  EXPECT_EQ(formatter.ParseEnum("FilterType", " low\r\n", &value), static_cast<HRESULT>(0x80047059u));
  auto error = TakeThreadError();
  EXPECT_EQ(error.description,
            "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value ' low' for enum 'FilterType'.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48SenseACW));
  EXPECT_EQ(formatter.ParseEnum("FilterType", " LOW\r\n", &value), S_OK);
  EXPECT_EQ(value, MelcaroZt48FilterTypeLow);
}

TEST_F(NodeKeywordHost, OutsideAMemberCallNothingIsReported) {
  IEnumFormatter& formatter = *driver_->GetEnumFormatter();
  std::string command;
  // No CCallContextScope is open here, so formatting fails with plain E_FAIL instead of one of the
  // driver's codes, the length query answers 0, and the thread gets no error information.
  EXPECT_EQ(FormatCommand(&command, &formatter, "X %{VARIANT_BOOL}s", VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(formatter.GetEnumKeywordMaxLength("VARIANT_BOOL"), 0);
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(NodeKeywordHost, AStepSeesItsDriversCallAndModel) {
  // The model is set on the driver alone; the host built from the Step has to return this same
  // string.
  driver_->SetInstrumentModel("ZT4801PD");
  driver_->SetInitialized(true);
  ASSERT_EQ(CNode::InitializeNodeTree(driver_.Get(), driver_.Get(), nullptr), S_OK);
  auto steps = driver_->Children("MelcaroZt48Step");
  ASSERT_FALSE(steps.empty());
  auto* step = static_cast<MelcaroZt48Step*>(steps[0]);
  {
    static const CCallContext context(IID_IMelcaroZt48Step, "IMelcaroZt48Step", "get_Network");
    // The host, the context scope and this lock end in that order at the closing brace, before
    // ReleaseChildren lets go of the Step they work on.
    CStepCallLock lock(*step);
    CCallContextScope scope(lock.Driver()->CallContexts(), context);
    CNodeKeywordHost host(*step);
    EXPECT_EQ(host.GetInstrumentModel(), "ZT4801PD");
    LONG value = 0;
    EXPECT_EQ(ParseEnumKeyword(host, "ProgStepTCPCCPATNetwork", "PCC-1\n", &value), S_OK);
    EXPECT_EQ(value, MelcaroZt48ProgStepTCPCCPATNetworkPCC_1);
    // The longest keyword of this enum has five characters, as "PCC-1" does.
    EXPECT_EQ(GetEnumKeywordMaxLength(host, "ProgStepTCPCCPATNetwork"), 5);
  }
  CNode::ReleaseChildren(driver_.Get());
  driver_->SetInitialized(false);
}

}  // namespace
}  // namespace mezt48
