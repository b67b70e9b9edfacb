// The program exports from C against the instrument emulator over TCP: the
// C99 client (program_c_client.c) creates, selects, renames, lists, saves
// and deletes programs on a ZT4803LC; the emulator receives the names as
// string data, and the status poll after every member but the two
// Selected ones. Then the stored programs as a test engineer uses them:
// each keeps its own steps and runs with them, also in a later session
// (whose Initialize resets the instrument), and a name never created is
// not selected; and, message by message, what a deletion and a reset do
// to the programs, the selection and the steps. A start with no program to
// run is refused and judged by nobody; a step is judged by the limits of
// its own function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "MelcaroZt48Enums.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

class ProgramEmulatorTest : public test::DriverTest {};

TEST_F(ProgramEmulatorTest, CClientManagesProgramsOverTcp) {
  test::EmulatorProcess emulator(test::EmulatorOptions().WithModel("ZT4803LC").WithLog());
  std::string command = "MEZT48_REGISTRY_DIR='" + dir_.File("c-registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/program/mezt48_program_client' '" + emulator.Resource() + "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string poll = "*ESR?";
  const std::vector<std::string> expected = {
      "PROG:CRE \"P1\"", poll, "PROG:CRE \"Say \"\"hi\"\" 100%\"", poll, "PROG:CRE \"P3\"", poll,
      "PROG:LIST?", poll, "PROG:LIST?", poll,
      "PROG \"Say \"\"hi\"\" 100%\"", "PROG?", "PROG:REN \"P2\"", poll, "PROG?",
      "PROG:INT:TIM 0.5", poll, "PROG:INT:TIM?", poll, "PROG:FAIL:CONT 1", poll, "PROG:FAIL:CONT?", poll,
      "PROG:OUTP:CONT OFF", poll, "PROG:OUTP:CONT?", poll, "PROG:SAVE", poll,
      "PROG:DEL \"P1\"", poll, "PROG \"\"", "PROG?", "PROG:LIST?", poll};
  auto received = emulator.Received();
  std::size_t first = 0;
  while (first < received.size() && !received[first].starts_with("PROG:CRE")) ++first;
  ASSERT_LE(first + expected.size(), received.size());
  EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(first),
                                     received.begin() + static_cast<std::ptrdiff_t>(first + expected.size())),
            expected);
  // The Step count is the driver's own: nothing after the last list query
  // but the close.
  for (std::size_t i = first + expected.size(); i < received.size(); ++i)
    EXPECT_TRUE(received[i].starts_with("*") || received[i].starts_with("SYST")) << received[i];
}

// One C session on the emulator, with the status checked after every call
// that polls it, and the steps of its stored programs.
class StoredPrograms : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS) << test::ErrorRecord(vi_); }

  // A session with the identity query and a reset ("*RST;*OPC?").
  void Open() {
    ASSERT_EQ(mezt48_InitWithOptions(emulator_.Resource().c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=true", &vi_),
              VI_SUCCESS)
        << test::ErrorRecord(VI_NULL);
  }

  // Creates the program, selects it, gives it one ACW step at `volts` and
  // saves it.
  void Store(const char* program, double volts) {
    ASSERT_EQ(mezt48_Create(vi_, program), VI_SUCCESS) << test::ErrorRecord(vi_);
    Select(program);
    ASSERT_EQ(mezt48_SetCount(vi_, 1), VI_SUCCESS) << test::ErrorRecord(vi_);
    ASSERT_EQ(mezt48_SetFunctionMode2(vi_, "Step1", MelcaroZt48FunctionModeDCW), VI_SUCCESS) << test::ErrorRecord(vi_);
    ASSERT_EQ(mezt48_SetVoltageLevel(vi_, "Step1", volts), VI_SUCCESS) << test::ErrorRecord(vi_);
    ASSERT_EQ(mezt48_Save(vi_), VI_SUCCESS) << test::ErrorRecord(vi_);
  }
  void Select(const char* program) {
    ASSERT_EQ(mezt48_SetSelected(vi_, program), VI_SUCCESS) << test::ErrorRecord(vi_);
  }
  std::string Selected() {
    ViChar name[256] = "";
    EXPECT_EQ(mezt48_GetSelected(vi_, sizeof name, name), VI_SUCCESS) << test::ErrorRecord(vi_);
    return name;
  }
  // Step1's level of the selected program, as the instrument reads it back.
  double Level() {
    ViReal64 volts = -1;
    EXPECT_EQ(mezt48_GetVoltageLevel(vi_, "Step1", &volts), VI_SUCCESS) << test::ErrorRecord(vi_);
    return volts;
  }
  ViInt32 FunctionMode() {
    ViInt32 mode = -1;
    EXPECT_EQ(mezt48_GetFunctionMode2(vi_, "Step1", &mode), VI_SUCCESS) << test::ErrorRecord(vi_);
    return mode;
  }
  // Runs the selected program (its step time is 0: the test is over by the
  // next message) and gives the voltage it measured.
  double TestVolts() {
    EXPECT_EQ(mezt48_SetFunctionMode(vi_, MelcaroZt48FunctionModeProgram), VI_SUCCESS) << test::ErrorRecord(vi_);
    EXPECT_EQ(mezt48_InitTest(vi_), VI_SUCCESS) << test::ErrorRecord(vi_);
    ViInt32 condition = -1;
    EXPECT_EQ(mezt48_GetConditionRegister3(vi_, &condition), VI_SUCCESS) << test::ErrorRecord(vi_);
    EXPECT_EQ(condition, 0) << "the test still runs";
    ViReal64 volts = -1;
    EXPECT_EQ(mezt48_Fetch(vi_, MelcaroZt48MeasurementTypeVolatage, &volts), VI_SUCCESS) << test::ErrorRecord(vi_);
    return volts;
  }
  // The instrument's next error, "<code>|<text>".
  std::string NextError() {
    ViInt32 code = 0;
    ViChar text[256] = "";
    EXPECT_EQ(mezt48_error_query(vi_, &code, text), VI_SUCCESS) << test::ErrorRecord(vi_);
    return std::to_string(code) + "|" + text;
  }

  test::EmulatorProcess emulator_;
  ViSession vi_ = 0;
};

// Two programs saved with other levels: each, selected, reads back its own
// and runs its test at it, whichever was saved last.
TEST_F(StoredPrograms, EachKeepsItsOwnStepsAndRunsWithThem) {
  Store("P1", 1000);
  Store("P2", 2000);
  Select("P1");
  EXPECT_EQ(Level(), 1000);
  EXPECT_EQ(TestVolts(), 1000);
  Select("P2");
  EXPECT_EQ(Level(), 2000);
  EXPECT_EQ(TestVolts(), 2000);
}

// A program created after another has steps of its own with their
// defaults, and so has one deleted and created again.
TEST_F(StoredPrograms, ANewProgramStartsFromTheStepsDefaults) {
  Store("P1", 1000);
  ASSERT_EQ(mezt48_Create(vi_, "P2"), VI_SUCCESS) << test::ErrorRecord(vi_);
  Select("P2");
  EXPECT_EQ(Level(), 0);
  EXPECT_EQ(FunctionMode(), MelcaroZt48FunctionModeACW);
  ASSERT_EQ(mezt48_Delete(vi_, 0, "P1"), VI_SUCCESS) << test::ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Create(vi_, "P1"), VI_SUCCESS) << test::ErrorRecord(vi_);
  Select("P1");
  EXPECT_EQ(Level(), 0);
  EXPECT_EQ(FunctionMode(), MelcaroZt48FunctionModeACW);
}

// A program saved in one session, and a new session, whose Initialize
// resets the instrument: the program is stored still, nothing is selected,
// and selected again it runs with its own steps (the instrument keeps
// stored programs through a reset).
TEST_F(StoredPrograms, ANewSessionRunsAProgramSavedInAnEarlierOne) {
  Store("P1", 1500);
  ASSERT_EQ(mezt48_close(vi_), VI_SUCCESS) << test::ErrorRecord(vi_);
  Open();
  EXPECT_EQ(Selected(), "");
  Select("P1");
  EXPECT_EQ(FunctionMode(), MelcaroZt48FunctionModeDCW);
  EXPECT_EQ(Level(), 1500);
  EXPECT_EQ(TestVolts(), 1500);
}

// Selecting a name never created: the instrument refuses it with -224 and
// keeps the program selected. An empty name clears the selection.
// (Selected never polls the status: the refusal is read from the error
// queue, and no call here polls the status after it.)
TEST_F(StoredPrograms, ANameNeverCreatedIsNotSelected) {
  Store("P1", 1000);
  Select("P9");
  EXPECT_EQ(NextError(), "-224|Illegal parameter value");
  EXPECT_EQ(Selected(), "P1");
  Select("");
  EXPECT_EQ(NextError(), "0|No error");
  EXPECT_EQ(Selected(), "");
}

// Nothing to run: the function Program with no program selected, or a
// program of no steps. The instrument refuses the start (-221), so that
// InitTest fails with message 3 where it polls the status; where it does
// not, it succeeds all the same, and the judgement read after it is none,
// not the PASS of the test before.
class NothingToRun : public StoredPrograms, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
 protected:
  std::string Judgement() {
    ViChar text[64] = "?";
    EXPECT_EQ(mezt48_GetResult(vi_, sizeof text, text), VI_SUCCESS) << test::ErrorRecord(vi_);
    return text;
  }
};

TEST_P(NothingToRun, FailsTheStartWhereThatIsPolledAndIsNeverJudged) {
  const auto& [selected, queryStatus] = GetParam();
  Store("P1", 500);  // one step of no time and no limit: it passes
  ASSERT_EQ(mezt48_Create(vi_, "EMPTY"), VI_SUCCESS) << test::ErrorRecord(vi_);
  Select("P1");
  EXPECT_EQ(TestVolts(), 500);
  ASSERT_EQ(Judgement(), "PASS");
  Select(selected);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, "", MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, queryStatus ? VI_TRUE : VI_FALSE),
            VI_SUCCESS);
  EXPECT_EQ(mezt48_InitTest(vi_), queryStatus ? MEZT48_ERROR_INSTRUMENT_STATUS : VI_SUCCESS) << test::ErrorRecord(vi_);
  EXPECT_EQ(Judgement(), "");
  EXPECT_EQ(NextError(), "-221|Settings conflict");
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingToRun,
                         ::testing::Combine(::testing::Values("", "EMPTY"), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(*std::get<0>(info.param) ? "ProgramOfNoSteps" : "NoProgramSelected") +
                                  (std::get<1>(info.param) ? "_QueryInstrStatus" : "_NoStatusQuery");
                         });

// A step is judged by the limits of its own function, as a tester judges
// it: an insulation-resistance step by its lower resistance limit, a
// withstanding step by its upper current limit, each against a device on
// either side of it (EMU:DUT:RES, a test control sent as a command). The
// resistance read back is the device's.
struct JudgedStep {
  const char* name;
  ViInt32 function;
  ViReal64 volts;
  ViStatus (*limit)(ViSession, ViConstString, ViReal64);
  ViReal64 value;
  ViReal64 ohms;
  const char* judgement;
};

class StepJudgement : public StoredPrograms, public ::testing::WithParamInterface<JudgedStep> {};

TEST_P(StepJudgement, IsByTheLimitsOfItsFunction) {
  const JudgedStep& c = GetParam();
  char device[64];
  std::snprintf(device, sizeof device, "EMU:DUT:RES %.17g\n", c.ohms);
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi_, static_cast<ViInt64>(std::strlen(device)), reinterpret_cast<const ViByte*>(device),
                           &written),
            VI_SUCCESS)
      << test::ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Create(vi_, "NIGHT"), VI_SUCCESS) << test::ErrorRecord(vi_);
  Select("NIGHT");
  ASSERT_EQ(mezt48_SetCount(vi_, 1), VI_SUCCESS) << test::ErrorRecord(vi_);
  ASSERT_EQ(mezt48_SetFunctionMode2(vi_, "Step1", c.function), VI_SUCCESS) << test::ErrorRecord(vi_);
  ASSERT_EQ(mezt48_SetVoltageLevel(vi_, "Step1", c.volts), VI_SUCCESS) << test::ErrorRecord(vi_);
  ASSERT_EQ(c.limit(vi_, "Step1", c.value), VI_SUCCESS) << test::ErrorRecord(vi_);
  EXPECT_EQ(TestVolts(), c.volts);
  ViChar judgement[64] = "?";
  EXPECT_EQ(mezt48_GetResult(vi_, sizeof judgement, judgement), VI_SUCCESS) << test::ErrorRecord(vi_);
  EXPECT_STREQ(judgement, c.judgement);
  ViReal64 ohms = -1;
  EXPECT_EQ(mezt48_Fetch(vi_, MelcaroZt48MeasurementTypeResistance, &ohms), VI_SUCCESS) << test::ErrorRecord(vi_);
  EXPECT_EQ(ohms, c.ohms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepJudgement,
    ::testing::Values(
        JudgedStep{"InsulationBelowItsLowerLimit", MelcaroZt48FunctionModeIR, 500, &mezt48_SetJudgementResistanceLower,
                   5e5, 1e5, "FAIL"},
        JudgedStep{"InsulationAboveItsLowerLimit", MelcaroZt48FunctionModeIR, 500, &mezt48_SetJudgementResistanceLower,
                   5e5, 1e6, "PASS"},
        JudgedStep{"WithstandingOverItsCurrentLimit", MelcaroZt48FunctionModeACW, 1500,
                   &mezt48_SetJudgementCurrentUpper, 1e-3, 1e6, "FAIL"},
        JudgedStep{"WithstandingUnderItsCurrentLimit", MelcaroZt48FunctionModeACW, 1500,
                   &mezt48_SetJudgementCurrentUpper, 1e-3, 2e6, "PASS"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48
