// IMelcaroZt48Calculate beyond its golden lines (tests/members/golden/calculate.h):
// the partial-discharge pre-calibration as a client runs it (mode, start,
// state read until it ends) with its exact messages and result states, the
// pre-calibration when simulating, the touch-current offset under its two
// names, and the order of the frame's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_info.h"
#include "support/hresults.h"
#include "support/scripted_driver_test.h"
#include "support/simulating_text.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

constexpr HRESULT kInstrumentStatusHr = static_cast<HRESULT>(0x80047001u);  // message 3

class CalculateTest : public test::ScriptedDriverTest {
 protected:
  ComPtr<IMelcaroZt48Calculate> Calculate() {
    ComPtr<IMelcaroZt48Calculate> calculate;
    EXPECT_EQ(driver_.As(&calculate), S_OK);
    return calculate;
  }
};

// The client's sequence: the mode, the start, then the state until it is no
// longer Executing. Each message goes out once, followed by the status
// poll; the start does not wait for the calibration.
struct PreCalibrationCase {
  const char* finalReply;
  MelcaroZt48CalculatePDPreCalibrationStateEnum finalState;
};

class PreCalibrationTest : public CalculateTest, public ::testing::WithParamInterface<PreCalibrationCase> {};

TEST_P(PreCalibrationTest, RunsAndEndsInTheStateTheInstrumentReports) {
  Open("ZT4801PD", false, "QueryInstrStatus=true");
  auto calculate = Calculate();
  ASSERT_EQ(calculate->put_PDPreCalibration(MelcaroZt48CalculatePDPreCalibrationOnce), S_OK);
  ASSERT_EQ(calculate->ExecPDPreCalibration(), S_OK);
  std::vector<MelcaroZt48CalculatePDPreCalibrationStateEnum> states;
  for (const char* reply : {"EXEC", "EXEC", GetParam().finalReply}) {
    dev_->QueueReply(reply);
    MelcaroZt48CalculatePDPreCalibrationStateEnum state{};
    ASSERT_EQ(calculate->get_PDPreCalibrationState(&state), S_OK) << reply;
    states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<MelcaroZt48CalculatePDPreCalibrationStateEnum>{
                        MelcaroZt48CalculatePDPreCalibrationStateExecuting,
                        MelcaroZt48CalculatePDPreCalibrationStateExecuting, GetParam().finalState}));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC ONCE", "*ESR?", "CALC:PD:PREC:EXEC", "*ESR?",
                                              "CALC:PD:PREC:STAT?", "*ESR?", "CALC:PD:PREC:STAT?", "*ESR?",
                                              "CALC:PD:PREC:STAT?", "*ESR?"}));
}

INSTANTIATE_TEST_SUITE_P(Ends, PreCalibrationTest,
                         ::testing::Values(PreCalibrationCase{"SUCC", MelcaroZt48CalculatePDPreCalibrationStateSuccess},
                                           PreCalibrationCase{"UNS", MelcaroZt48CalculatePDPreCalibrationStateNotSuccess},
                                           PreCalibrationCase{"NOTC",
                                                              MelcaroZt48CalculatePDPreCalibrationStateNotCalibrated}));

// An instrument that flags an error after the start: the start fails with
// message 3 once the command is out.
TEST_F(CalculateTest, StartFailsWithTheInstrumentsStatusError) {
  Open("ZT4800", false, "QueryInstrStatus=true");
  esr_ = "16";  // execution error
  EXPECT_EQ(Calculate()->ExecPDPreCalibration(), kInstrumentStatusHr);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC:EXEC", "*ESR?"}));
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
}

// Simulating, the calibration never runs: the start fails with message 12
// and the state stays NotCalibrated on every model, whatever the mode.
TEST_F(CalculateTest, SimulatedPreCalibrationNeverRuns) {
  for (const char* model : {"ZT4800", "ZT4801PD", "ZT4803LC"}) {
    Open(model, true);
    auto calculate = Calculate();
    ASSERT_EQ(calculate->put_PDPreCalibration(MelcaroZt48CalculatePDPreCalibrationOnce), S_OK);
    EXPECT_EQ(calculate->ExecPDPreCalibration(), test::kNotInitializedHr) << model;
    EXPECT_EQ(TakeThreadError().description,
              test::NeedsTheTesterText("ExecPDPreCalibration", true));
    auto state = MelcaroZt48CalculatePDPreCalibrationStateSuccess;
    EXPECT_EQ(calculate->get_PDPreCalibrationState(&state), S_OK);
    EXPECT_EQ(state, MelcaroZt48CalculatePDPreCalibrationStateNotCalibrated) << model;
    MelcaroZt48CalculatePDPreCalibrationEnum mode{};
    EXPECT_EQ(calculate->get_PDPreCalibration(&mode), S_OK);
    EXPECT_EQ(mode, MelcaroZt48CalculatePDPreCalibrationOnce);
    // A value without a keyword is kept as given, until a reset.
    ASSERT_EQ(calculate->put_PDPreCalibration(static_cast<MelcaroZt48CalculatePDPreCalibrationEnum>(7)), S_OK);
    EXPECT_EQ(calculate->get_PDPreCalibration(&mode), S_OK);
    EXPECT_EQ(mode, 7);
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver_.As(&utility), S_OK);
    ASSERT_EQ(utility->Reset(), S_OK);
    EXPECT_EQ(calculate->get_PDPreCalibration(&mode), S_OK);
    EXPECT_EQ(mode, MelcaroZt48CalculatePDPreCalibrationEvery);
  }
  EXPECT_TRUE(dev_->Writes().empty());
}

// TCCurrentScaleOffset and TCScaleOffset: one command on the instrument, two
// values when simulating.
TEST_F(CalculateTest, TouchCurrentOffsetHasTwoNamesForOneSetting) {
  Open("ZT4803LC", false);
  auto calculate = Calculate();
  ASSERT_EQ(calculate->put_TCCurrentScaleOffset(2.5), S_OK);
  ASSERT_EQ(calculate->put_TCScaleOffset(2.5), S_OK);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:TC:SCAL:OFFS 2.5", "CALC:TC:SCAL:OFFS 2.5"}));

  Open("ZT4803LC", true);
  ASSERT_EQ(calculate->put_TCCurrentScaleOffset(2.5), S_OK);
  double value = -1;
  ASSERT_EQ(calculate->get_TCScaleOffset(&value), S_OK);
  EXPECT_EQ(value, 0.0);
  ASSERT_EQ(calculate->put_TCScaleOffset(-4), S_OK);
  ASSERT_EQ(calculate->get_TCCurrentScaleOffset(&value), S_OK);
  EXPECT_EQ(value, 2.5);
  ASSERT_EQ(calculate->get_TCScaleOffset(&value), S_OK);
  EXPECT_EQ(value, -4.0);
  EXPECT_TRUE(dev_->Writes().empty());
}

// The frame's order: not initialised (message 12) before a null output
// (message 22) before the gate (message 44); a refused getter leaves its
// output cleared.
TEST_F(CalculateTest, RefusalsComeInTheFramesOrder) {
  auto calculate = Calculate();
  EXPECT_EQ(calculate->get_PatientScale(nullptr), test::kNotInitializedHr);
  EXPECT_EQ(calculate->get_PDPreCalibrationState(nullptr), test::kNotInitializedHr);
  EXPECT_EQ(calculate->ExecPDPreCalibration(), test::kNotInitializedHr);
  TakeThreadError();

  Open("ZT4800", true);
  EXPECT_EQ(calculate->get_PatientScale(nullptr), test::kNullPointerHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Null pointer passed for method 'get_PatientScale', parameter 'val'.");
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(calculate->get_PatientScale(&flag), test::kModelNotSupportedHr);
  EXPECT_EQ(flag, VARIANT_FALSE);
  double offset = 1;
  EXPECT_EQ(calculate->get_DCWScaleOffset(&offset), test::kModelNotSupportedHr);
  EXPECT_EQ(offset, 0.0);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Instrument model does not support this feature: get_DCWScaleOffset.");
}

}  // namespace
}  // namespace mezt48
