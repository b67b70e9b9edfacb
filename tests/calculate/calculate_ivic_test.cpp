// The Calculate attributes and mezt48_ExecPDPreCalibration through the C
// interface: the conversions at the C boundary, the read-only state, the
// two touch-current offsets, the selector that these attributes ignore, and
// the driver's failures as IVI-C statuses with their texts. (Every row's
// export against its own ID, on every model: tests/members.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "support/ivic_session_test.h"
#include "support/simulating_text.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

// The session's driver as IMelcaroZt48Calculate, for the COM side of a check.
class CalculateIviCTest : public test::IviCSessionTest {
 protected:
  void OnOpen() override {
    ComPtr<IUnknown> driver;
    ASSERT_EQ(IviCGetDriver(vi_, driver.GetAddressOf()), VI_SUCCESS);
    ASSERT_EQ(driver.As(&calculate_), S_OK);
  }
  void OnClose() override { calculate_ = nullptr; }

  ComPtr<IMelcaroZt48Calculate> calculate_;
};

// A ViBoolean goes in as VARIANT_TRUE when nonzero; any nonzero
// VARIANT_BOOL comes out as VI_TRUE.
TEST_F(CalculateIviCTest, BooleansCrossTheBoundaryAsTruth) {
  Simulate("ZT4800");
  ASSERT_EQ(mezt48_SetAcwScale(vi_, 2), VI_SUCCESS) << ErrorRecord(vi_);
  VARIANT_BOOL com = 0;
  ASSERT_EQ(calculate_->get_ACWScale(&com), S_OK);
  EXPECT_EQ(com, VARIANT_TRUE);
  ASSERT_EQ(calculate_->put_ACWScale(1), S_OK);
  ViBoolean value = 99;
  ASSERT_EQ(mezt48_GetAcwScale(vi_, &value), VI_SUCCESS);
  EXPECT_EQ(value, VI_TRUE);
  ASSERT_EQ(calculate_->put_ACWScale(VARIANT_FALSE), S_OK);
  ASSERT_EQ(mezt48_GetAcwScale(vi_, &value), VI_SUCCESS);
  EXPECT_EQ(value, VI_FALSE);
}

// The state is read-only: no setter by any function, the type compared
// before the setter is looked for.
TEST_F(CalculateIviCTest, PreCalibrationStateIsReadOnly) {
  Simulate("ZT4800");
  ViInt32 state = 99;
  ASSERT_EQ(mezt48_GetPdPreCalibrationState(vi_, &state), VI_SUCCESS);
  EXPECT_EQ(state, MelcaroZt48CalculatePDPreCalibrationStateNotCalibrated);
  EXPECT_EQ(Hex(mezt48_SetAttributeViInt32(vi_, VI_NULL, 1150348, 2)), Hex(MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE));
  EXPECT_EQ(Hex(mezt48_SetAttributeViReal64(vi_, VI_NULL, 1150348, 2)), Hex(MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH));
  EXPECT_EQ(mezt48_GetPdPreCalibrationState(vi_, nullptr), MEZT48_ERROR_NULL_POINTER);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0058|Parameter AttributeValue is VI_NULL.");
}

// 1150025 and 1150028 are two properties: simulated, each keeps its value.
TEST_F(CalculateIviCTest, TheTwoTouchCurrentOffsetsReachTwoProperties) {
  Simulate("ZT4803LC");
  ASSERT_EQ(mezt48_SetTcCurrentScaleOffset(vi_, 1.5), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_SetTcScaleOffset(vi_, -2.25), VI_SUCCESS);
  double current = 0, scale = 0;
  ASSERT_EQ(calculate_->get_TCCurrentScaleOffset(&current), S_OK);
  ASSERT_EQ(calculate_->get_TCScaleOffset(&scale), S_OK);
  EXPECT_EQ(current, 1.5);
  EXPECT_EQ(scale, -2.25);
  ViReal64 byId = 0;
  ASSERT_EQ(mezt48_GetAttributeViReal64(vi_, VI_NULL, 1150025, &byId), VI_SUCCESS);
  EXPECT_EQ(byId, 1.5);
  ASSERT_EQ(mezt48_GetAttributeViReal64(vi_, VI_NULL, 1150028, &byId), VI_SUCCESS);
  EXPECT_EQ(byId, -2.25);
}

// No Calculate attribute takes a selector: a Step name is ignored.
TEST_F(CalculateIviCTest, ASelectorIsIgnored) {
  Simulate("ZT4800");
  ASSERT_EQ(mezt48_SetAttributeViReal64(vi_, "Step7", 1150004, 0.0015), VI_SUCCESS) << ErrorRecord(vi_);
  for (const char* selector : {static_cast<const char*>(nullptr), "Step1", "NoSuchStep"}) {
    ViReal64 value = 0;
    ASSERT_EQ(mezt48_GetAttributeViReal64(vi_, selector, 1150004, &value), VI_SUCCESS) << ErrorRecord(vi_);
    EXPECT_EQ(value, 0.0015);
  }
}

// A mode outside the enumeration reaches the property unchanged: kept when
// simulating, refused by the instrument's keyword table otherwise.
TEST_F(CalculateIviCTest, AModeOutsideTheEnumerationIsThePropertysToJudge) {
  Simulate("ZT4800");
  ASSERT_EQ(mezt48_SetPdPreCalibration(vi_, 2), VI_SUCCESS);
  ViInt32 mode = 0;
  ASSERT_EQ(mezt48_GetPdPreCalibration(vi_, &mode), VI_SUCCESS);
  EXPECT_EQ(mode, 2);
  Close();

  OnInstrument("ZT4800");
  EXPECT_EQ(Hex(mezt48_SetPdPreCalibration(vi_, 2)), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|MelcaroZt48: Invalid value '2' for method 'PDPreCalibration', parameter 'nVal'.");
  ASSERT_EQ(mezt48_SetPdPreCalibration(vi_, MelcaroZt48CalculatePDPreCalibrationOnce), VI_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC ONCE"}));
}

// A gate's refusal and an instrument's reply come back as statuses with the
// driver's text; a failed get leaves the caller's variable alone.
TEST_F(CalculateIviCTest, FailuresBecomeStatusesAndLeaveTheValue) {
  OnInstrument("ZT4800");
  ViBoolean flag = 7;
  EXPECT_EQ(Hex(mezt48_GetMeterScale(vi_, &flag)), Hex(MEZT48_ERROR_MODEL_NOT_SUPPORTED));
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA4216|MelcaroZt48: Instrument model does not support this feature: MeterScale.");
  dev_->QueueReply("SUCC");
  ViInt32 state = 7;
  ASSERT_EQ(mezt48_GetPdPreCalibrationState(vi_, &state), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(state, MelcaroZt48CalculatePDPreCalibrationStateSuccess);
  dev_->QueueReply("DONE");
  EXPECT_EQ(Hex(mezt48_GetPdPreCalibrationState(vi_, &state)), Hex(MEZT48_ERROR_UNEXPECTED_RESPONSE));
  EXPECT_EQ(state, MelcaroZt48CalculatePDPreCalibrationStateSuccess);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0059|MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value "
                              "'DONE' for enum 'MelcaroZt48CalculatePDPreCalibrationStateEnum'.");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC:STAT?", "CALC:PD:PREC:STAT?"}));
}

// mezt48_ExecPDPreCalibration: one message on an instrument; simulated, the
// driver's refusal (message 12) with its text.
TEST_F(CalculateIviCTest, ExecPDPreCalibrationStartsTheCalibration) {
  OnInstrument("ZT4801PD");
  ASSERT_EQ(mezt48_ExecPDPreCalibration(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC:EXEC"}));
  Close();

  Simulate("ZT4801PD");
  EXPECT_EQ(Hex(mezt48_ExecPDPreCalibration(vi_)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA001D|" + test::NeedsTheTesterText("ExecPDPreCalibration", true));
  EXPECT_EQ(Hex(mezt48_ExecPDPreCalibration(0)), Hex(MEZT48_ERROR_INVALID_SESSION));
}

}  // namespace
}  // namespace mezt48
