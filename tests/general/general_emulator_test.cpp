// The general instrument operations from C against the instrument emulator
// over TCP: every operation end to end with the status poll on, the direct
// I/O functions (a response longer than the count asked for is cut to it,
// and the next response arrives intact), the settings the emulator refuses
// as a tester does, the calls refused before anything goes out, and the
// judgement before and after a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;

class GeneralEmulatorTest : public test::DriverTest {
 protected:
  static void SetUpTestSuite() {
    emulator_ = new test::EmulatorProcess(test::EmulatorOptions().WithModel("ZT4801").WithLog());
  }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource().c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=true", &vi_),
              VI_SUCCESS)
        << ErrorRecord(0);
  }
  void TearDown() override {
    EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    DriverTest::TearDown();
  }
  // Writes `command` with viWrite and reads the response with viRead of at
  // most `count` bytes.
  std::string Exchange(const std::string& command, ViInt64 count) {
    ViInt64 written = 0;
    EXPECT_EQ(mezt48_viWrite(vi_, static_cast<ViInt64>(command.size()),
                             reinterpret_cast<const ViByte*>(command.data()), &written),
              VI_SUCCESS)
        << ErrorRecord(vi_);
    EXPECT_EQ(written, static_cast<ViInt64>(command.size()));
    std::vector<ViByte> buffer(static_cast<std::size_t>(count > 0 ? count : 64));
    ViInt64 read = -1;
    EXPECT_EQ(mezt48_viRead(vi_, count, buffer.data(), &read), VI_SUCCESS) << ErrorRecord(vi_);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(read > 0 ? read : 0));
  }

  static test::EmulatorProcess* emulator_;
  ViSession vi_ = 0;
};
test::EmulatorProcess* GeneralEmulatorTest::emulator_ = nullptr;

// Each operation is answered, and the status poll after the polled ones
// finds no instrument error.
TEST_F(GeneralEmulatorTest, EveryOperationRunsEndToEnd) {
  for (auto* f : {&mezt48_Abort, &mezt48_AbortAcquire, &mezt48_AbortTest, &mezt48_InitAcquire, &mezt48_InitTest,
                  &mezt48_InitAll, &mezt48_TriggerTest, &mezt48_TriggerAcquire, &mezt48_Clear, &mezt48_Preset})
    EXPECT_EQ(f(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetTerminal(vi_, 0, 0), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetTerminal2(vi_, 5, 1), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetTerminal3(vi_, 15, 2), VI_SUCCESS) << ErrorRecord(vi_);
  ViInt32 catalog = -1;
  EXPECT_EQ(mezt48_QueryScannerChannels(vi_, &catalog), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(catalog, MelcaroZt48TerminalScanner1Channel1);
  ViInt32 channels[4] = {};
  ViInt32 actual = 0;
  EXPECT_EQ(mezt48_QueryTerminalsContactFail(vi_, 4, channels, &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(channels[1], 203);
  const ViInt32 format[] = {MelcaroZt48DataFormatResistance, MelcaroZt48DataFormatETime};
  EXPECT_EQ(mezt48_SetDataFormat(vi_, 2, format), VI_SUCCESS) << ErrorRecord(vi_);
  ViInt32 read[4] = {};
  EXPECT_EQ(mezt48_GetDataFormat(vi_, 4, read, &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(read[0], MelcaroZt48DataFormatResistance);
  ViReal64 values[8] = {};
  EXPECT_EQ(mezt48_Remove(vi_, 3, 8, values, &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(actual, 3);
  for (ViInt32 type = MelcaroZt48MeasurementTypeImaginaryCurrent; type <= MelcaroZt48MeasurementTypeVolatage; ++type) {
    ViReal64 value = 99;
    EXPECT_EQ(mezt48_Fetch(vi_, type, &value), VI_SUCCESS) << type << ErrorRecord(vi_);
    EXPECT_EQ(mezt48_Meas(vi_, type, &value), VI_SUCCESS) << type << ErrorRecord(vi_);
    EXPECT_EQ(mezt48_Read(vi_, type, &value), VI_SUCCESS) << type << ErrorRecord(vi_);
    EXPECT_EQ(value, 0);
  }
  for (auto* f : {&mezt48_FetchAll, &mezt48_MeasAll, &mezt48_ReadAll}) {
    EXPECT_EQ(f(vi_, 8, values, &actual), VI_SUCCESS) << ErrorRecord(vi_);
    EXPECT_EQ(actual, 2);
  }
  ViInt32 count = -1;
  EXPECT_EQ(mezt48_SetCount2(vi_, 0), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_GetCount2(vi_, &count), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(count, 0) << "INF both ways";
  ViReal64 hold = -1;
  EXPECT_EQ(mezt48_SetPassHold(vi_, 0.25), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_GetPassHold(vi_, &hold), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(hold, 0.25);
  // What the no-poll operations sent is polled now: no error was queued.
  ViInt32 code = -1;
  char message[256];
  EXPECT_EQ(mezt48_error_query(vi_, &code, message), VI_SUCCESS);
  EXPECT_EQ(code, 0) << message;
}

// A 10-byte response read with a count of 4 gives its first 4 bytes; the
// rest of it is dropped, and the next response arrives whole.
TEST_F(GeneralEmulatorTest, ViReadCutsOneResponseAndTheNextArrivesIntact) {
  std::string set = "EMU:VAL FETC:VOLT,123456789\n";
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi_, static_cast<ViInt64>(set.size()), reinterpret_cast<const ViByte*>(set.data()),
                           &written),
            VI_SUCCESS);
  EXPECT_EQ(Exchange("FETC:VOLT?\n", 4), "1234");
  EXPECT_EQ(Exchange("FETC:VOLT?\n", 100), "123456789\n");
  EXPECT_EQ(Exchange("*IDN?\n", 64), "MELCARO,ZT4801,EMU00001,1.00\n") << "a count beyond it takes it all";
}

// The instrument sets the length of a response; the count is the only
// bound on the caller's buffer. A count below 0 is refused before anything
// is read: nothing is written around the buffer (its guard bytes stay),
// nothing is delivered, and the text names Count and what to pass. The
// response stays for a read with the buffer's size.
TEST_F(GeneralEmulatorTest, ViReadRefusesANegativeCount) {
  const std::string query = "EMU:BLOCK? 1000\n";
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi_, static_cast<ViInt64>(query.size()), reinterpret_cast<const ViByte*>(query.data()),
                           &written),
            VI_SUCCESS)
      << ErrorRecord(vi_);
  constexpr std::size_t kGuard = 64;
  for (ViInt64 count : {ViInt64{-1}, ViInt64{-64}}) {
    SCOPED_TRACE(count);
    std::vector<ViByte> memory(kGuard + 64 + kGuard, 0xA5);
    ViInt64 read = 77;
    EXPECT_EQ(mezt48_viRead(vi_, count, memory.data() + kGuard, &read), MEZT48_ERROR_INVALID_VALUE);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0xA5), static_cast<std::ptrdiff_t>(memory.size()))
        << "a byte of the buffer or its guard was written";
    EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|Parameter Count is " + std::to_string(count) +
                                    ": pass the size of Buffer in bytes. A count below 0 is refused, for the "
                                    "instrument sets the length of a response, and nothing would bound what is "
                                    "written into Buffer.");
  }
  std::vector<ViByte> buffer(2000);
  ViInt64 read = 0;
  ASSERT_EQ(mezt48_viRead(vi_, static_cast<ViInt64>(buffer.size()), buffer.data(), &read), VI_SUCCESS)
      << ErrorRecord(vi_);
  EXPECT_EQ(read, 1007) << "the block \"#41000\", its data and the line end";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 6), "#41000");
}

// A response longer than one read comes back whole through viRead.
TEST_F(GeneralEmulatorTest, LongResponsesComeBackWhole) {
  std::string format(6000, 'F');
  ASSERT_EQ(mezt48_SetFormat(vi_, format.c_str()), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Exchange("RES:FORM?\n", 10000), format + "\n");
}

// What a tester refuses, the emulator refuses too: a value that is no
// number, and a level, a limit, a time or a count below zero. The driver
// sends what it is given (it checks no ranges); the emulator keeps the
// value it had and queues the error, so that the call, polling the status,
// fails with message 3, the value reads as it was, and the error query
// names the error. An offset may be below zero.
struct Refusal {
  const char* name;
  const char* step;  // the Step of a Step attribute, else ""
  ViAttr attribute;
  ViReal64 value;  // of a ViInt32 attribute, a whole number
  const char* sent;
  ViInt32 error;       // the error queued; 0: the value is taken
  bool whole = false;  // a ViInt32 attribute (a count), else a ViReal64 one
};

class Refusals : public GeneralEmulatorTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  // The attribute set and read through the C function of its type.
  ViStatus Set(ViReal64 value) {
    const Refusal& c = GetParam();
    return c.whole ? mezt48_SetAttributeViInt32(vi_, c.step, c.attribute, static_cast<ViInt32>(value))
                   : mezt48_SetAttributeViReal64(vi_, c.step, c.attribute, value);
  }
  ViStatus Get(ViReal64* value) {
    const Refusal& c = GetParam();
    if (!c.whole) return mezt48_GetAttributeViReal64(vi_, c.step, c.attribute, value);
    ViInt32 whole = 0;
    const ViStatus status = mezt48_GetAttributeViInt32(vi_, c.step, c.attribute, &whole);
    *value = whole;
    return status;
  }
};

TEST_P(Refusals, KeepTheValueAndFailThePolledCall) {
  const Refusal& c = GetParam();
  const ViReal64 kept = c.whole ? 12 : 12.5;
  ASSERT_EQ(Set(kept), VI_SUCCESS) << ErrorRecord(vi_);
  const std::size_t before = emulator_->Received().size();
  EXPECT_EQ(Set(c.value), c.error ? MEZT48_ERROR_INSTRUMENT_STATUS : VI_SUCCESS) << ErrorRecord(vi_);
  const std::vector<std::string> received = emulator_->Received();
  ASSERT_GT(received.size(), before);
  EXPECT_EQ(received[before], c.sent);
  ViReal64 read = 0;
  ASSERT_EQ(Get(&read), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(read, c.error ? kept : c.value);
  ViInt32 code = -1;
  char message[256];
  ASSERT_EQ(mezt48_error_query(vi_, &code, message), VI_SUCCESS);
  EXPECT_EQ(code, c.error) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(Refusal{"NotANumber", "", MEZT48_ATTR_VOLTAGE, NAN, "VOLT nan", -104},
                      Refusal{"Infinite", "", MEZT48_ATTR_VOLTAGE, INFINITY, "VOLT inf", -104},
                      Refusal{"NegativeLevel", "", MEZT48_ATTR_VOLTAGE, -1500, "VOLT -1500", -222},
                      Refusal{"NegativeStepLevel", "Step1", MEZT48_ATTR_VOLTAGE_LEVEL, -1500, "PROG:STEP1 -1500", -222},
                      Refusal{"NegativeStepTime", "Step1", MEZT48_ATTR_VOLTAGE_TIME2, -2, "PROG:STEP1:TIM -2", -222},
                      Refusal{"NegativeLimit", "", MEZT48_ATTR_JUDGMENT_CURRENT_UPPER, -0.001, "SENS:JUDG -0.001",
                              -222},
                      Refusal{"NegativeOffset", "", MEZT48_ATTR_ACW_SCALE_OFFSET, -3.25, "CALC:SCAL:OFFS -3.25", 0},
                      Refusal{"NegativePassHold", "", MEZT48_ATTR_PASS_HOLD, -3, "SYST:CONF:PHOLD -3.00", -222},
                      Refusal{"PassHoldNotANumber", "", MEZT48_ATTR_PASS_HOLD, NAN, "SYST:CONF:PHOLD nan", -104},
                      Refusal{"PassHold", "", MEZT48_ATTR_PASS_HOLD, 2.5, "SYST:CONF:PHOLD 2.50", 0},
                      Refusal{"NegativeAcquireCount", "", MEZT48_ATTR_ACQUIRE_COUNT, -1, "TRIG:ACQ:COUN -1", -222, true},
                      Refusal{"NegativeSampleCount", "", MEZT48_ATTR_COUNT2, -5, "SAMP:COUN -5", -222, true},
                      Refusal{"AcquireCount", "", MEZT48_ATTR_ACQUIRE_COUNT, 7, "TRIG:ACQ:COUN 7", 0, true},
                      Refusal{"SampleCountInf", "", MEZT48_ATTR_COUNT2, 0, "SAMP:COUN INF", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A PASS hold the tester refuses fails its own call with message 3 (the
// status poll after it), not the next setting that polls.
TEST_F(GeneralEmulatorTest, ARefusedPassHoldFailsItsOwnCall) {
  EXPECT_EQ(mezt48_SetPassHold(vi_, -1.0), MEZT48_ERROR_INSTRUMENT_STATUS) << ErrorRecord(vi_);
  EXPECT_EQ(ErrorRecord(vi_), test::Hex(MEZT48_ERROR_INSTRUMENT_STATUS) +
                                  "|MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  EXPECT_EQ(mezt48_SetVoltage(vi_, 1500), VI_SUCCESS) << ErrorRecord(vi_);
  ViInt32 code = -1;
  char message[256];
  ASSERT_EQ(mezt48_error_query(vi_, &code, message), VI_SUCCESS);
  EXPECT_EQ(code, -222) << message;
}

// A call that cannot say what it asks is refused before anything goes
// out: a type or function without a keyword (a bare "FETC:" would be a
// command error at the tester, which the next call's status poll would
// report as its own), and a null array for a list the tester measures for
// the call (nobody would take it). Nothing reaches the emulator, the next
// call, which polls the status, succeeds, and no error is queued.
struct Unsent {
  const char* name;
  ViStatus (*call)(ViSession vi);
  ViStatus status;
  const char* error;  // the session's error text
};

class RefusedBeforeSending : public GeneralEmulatorTest, public ::testing::WithParamInterface<Unsent> {};

TEST_P(RefusedBeforeSending, SendsNothingAndTheNextPolledCallSucceeds) {
  const Unsent& c = GetParam();
  const std::size_t before = emulator_->Received().size();
  EXPECT_EQ(test::Hex(c.call(vi_)), test::Hex(c.status));
  EXPECT_EQ(ErrorRecord(vi_), test::Hex(c.status) + "|" + c.error);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 1500), VI_SUCCESS) << ErrorRecord(vi_);
  const std::vector<std::string> received = emulator_->Received();
  ASSERT_GT(received.size(), before);
  EXPECT_EQ(received[before], "VOLT 1500") << "the refused call sent nothing before it";
  ViInt32 code = -1;
  char message[256];
  ASSERT_EQ(mezt48_error_query(vi_, &code, message), VI_SUCCESS);
  EXPECT_EQ(code, 0) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeSending,
    ::testing::Values(
        Unsent{"Fetch", [](ViSession vi) { ViReal64 v = 0; return mezt48_Fetch(vi, 99, &v); }, MEZT48_ERROR_INVALID_VALUE,
               "MelcaroZt48: Invalid value '99' for method 'Fetch', parameter 'nVal'."},
        Unsent{"FetchNegative", [](ViSession vi) { ViReal64 v = 0; return mezt48_Fetch(vi, -1, &v); },
               MEZT48_ERROR_INVALID_VALUE, "MelcaroZt48: Invalid value '-1' for method 'Fetch', parameter 'nVal'."},
        Unsent{"Read", [](ViSession vi) { ViReal64 v = 0; return mezt48_Read(vi, 99, &v); }, MEZT48_ERROR_INVALID_VALUE,
               "MelcaroZt48: Invalid value '99' for method 'Read', parameter 'nVal'."},
        Unsent{"Meas", [](ViSession vi) { ViReal64 v = 0; return mezt48_Meas(vi, 99, &v); }, MEZT48_ERROR_INVALID_VALUE,
               "MelcaroZt48: Invalid value '99' for method 'Meas', parameter 'nVal'."},
        Unsent{"SetFunctionMode", [](ViSession vi) { return mezt48_SetFunctionMode(vi, 99); },
               MEZT48_ERROR_INVALID_VALUE, "MelcaroZt48: Invalid value '99' for method 'FunctionMode', parameter 'nVal'."},
        Unsent{"FetchAll", [](ViSession vi) { ViInt32 n = 0; return mezt48_FetchAll(vi, 8, nullptr, &n); },
               MEZT48_ERROR_NULL_POINTER, "Parameter Measurement is VI_NULL."},
        Unsent{"MeasAll", [](ViSession vi) { ViInt32 n = 0; return mezt48_MeasAll(vi, 8, nullptr, &n); },
               MEZT48_ERROR_NULL_POINTER, "Parameter Measurement is VI_NULL."},
        Unsent{"ReadAll", [](ViSession vi) { ViInt32 n = 0; return mezt48_ReadAll(vi, 8, nullptr, &n); },
               MEZT48_ERROR_NULL_POINTER, "Parameter Measurement is VI_NULL."}),
    [](const auto& info) { return std::string(info.param.name); });

// The judgement before any test has ended: none, on an emulator just
// started and after a reset, read as the simulated session reads it; a
// test that has ended gives its own.
class JudgementTest : public test::DriverTest {
 protected:
  // mezt48_GetResult on `vi`, or the failure's record.
  static std::string Judgement(ViSession vi) {
    char text[64];
    if (mezt48_GetResult(vi, sizeof text, text) != VI_SUCCESS) return ErrorRecord(vi);
    return text;
  }
};

TEST_F(JudgementTest, NoneBeforeATestHasEnded) {
  ViSession simulated = 0;
  ASSERT_EQ(mezt48_InitWithOptions("SimTester", VI_FALSE, VI_FALSE, "Simulate=true", &simulated), VI_SUCCESS)
      << ErrorRecord(0);
  const std::string none = Judgement(simulated);
  EXPECT_EQ(none, "");
  EXPECT_EQ(mezt48_close(simulated), VI_SUCCESS);

  test::EmulatorProcess emulator;
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(emulator.Resource().c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS)
      << ErrorRecord(0);
  EXPECT_EQ(Judgement(vi), none) << "just started";
  // The panel's test with no time and no limit ends at once, with PASS.
  const std::string run = "FUNC ACW;VOLT 1000;VOLT:TIM 0;SENS:JUDG 0;INIT:TEST\n";
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi, static_cast<ViInt64>(run.size()), reinterpret_cast<const ViByte*>(run.data()), &written),
            VI_SUCCESS)
      << ErrorRecord(vi);
  EXPECT_EQ(Judgement(vi), "PASS");
  ASSERT_EQ(mezt48_reset(vi), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(Judgement(vi), none) << "after a reset";
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace mezt48
