// The inherent utility and operation functions against a fake driver: each
// reaches its one COM member, checks what it must before the call, and
// delivers its results by the rules of the C interface.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "ivic/ivic.h"
#include "ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::FakeDriverClass;
using test::Hex;

// The tests below expect this HRESULT to come back from the C interface as status 0xBFFA0011.
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80047011u);

// GoogleTest builds a new fixture for each test, so every test starts with its own fake class and
// a session opened through the C interface, and no recorded calls or planned failures carry over.
class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the session is opened, because mezt48_InitWithOptions creates its driver
    // from the registered class.
    ASSERT_EQ(fake_.Registered(), S_OK);
    ASSERT_EQ(mezt48_InitWithOptions("TCPIP::fake::5025::SOCKET", VI_FALSE, VI_FALSE, "", &vi_), VI_SUCCESS);
  }
  // Runs even when an ASSERT in SetUp has failed; vi_ is then still its initial 0 unless the init
  // call wrote it.
  void TearDown() override { mezt48_close(vi_); }
  // The members the driver saw after Initialize.
  std::vector<std::string> Calls() {
    // Dropping the first entry relies on SetUp having opened a session: erasing from an empty list
    // would be undefined.
    auto all = fake_.Last()->Calls();
    all.erase(all.begin());
    return all;
  }

  FakeDriverClass fake_;
  ViSession vi_ = 0;
};

struct PlainCase {
  const char* name;
  // Only exports that take nothing but the session fit this pointer type.
  ViStatus (*function)(ViSession);
  // Used both to plan the failure and to check the recorded calls, so it must match the fake's
  // spelling exactly.
  const char* member;
};
// The parameter comes in through WithParamInterface because FunctionsTest already derives from
// ::testing::Test; TestWithParam would add a second Test base.
class PlainFunctionTest : public FunctionsTest, public ::testing::WithParamInterface<PlainCase> {};

// Each failure leaves its own status and text on the record it reports to:
// the driver's description; without one the status's text with its insert
// left out; for a session that cannot be resolved, session 0's record.
TEST_P(PlainFunctionTest, CallsItsMemberAndMapsItsFailure) {
  const PlainCase& c = GetParam();
  EXPECT_EQ(c.function(vi_), VI_SUCCESS);
  fake_.Fail(c.member, kNotSupported, "MelcaroZt48: Operation not supported.");
  EXPECT_EQ(Hex(c.function(vi_)), "0xBFFA0011");
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0011|MelcaroZt48: Operation not supported.");
  fake_.Fail(c.member, kNotSupported);
  EXPECT_EQ(Hex(c.function(vi_)), "0xBFFA0011");
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0011|Does not support this class-compliant feature: function");
  // One success and two failures: a failing call is recorded too, and each export reaches its
  // member exactly once.
  EXPECT_EQ(Calls(), (std::vector<std::string>{c.member, c.member, c.member}));
  // An older record on session 0 shows that the failure below replaces what was there.
  IviCSetError(0, 1, "older");
  EXPECT_EQ(Hex(c.function(0)), Hex(MEZT48_ERROR_INVALID_SESSION));
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_INVALID_SESSION) + "|Invalid session handle.");
  // Session 0's record belongs to the thread, not to a session, so it would outlast this test.
  mezt48_ClearError(0);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, PlainFunctionTest,
    ::testing::Values(PlainCase{"reset", &mezt48_reset, "Reset"},
                      PlainCase{"ResetWithDefaults", &mezt48_ResetWithDefaults, "ResetWithDefaults"},
                      PlainCase{"Disable", &mezt48_Disable, "Disable"},
                      PlainCase{"InvalidateAllAttributes", &mezt48_InvalidateAllAttributes, "InvalidateAllAttributes"},
                      PlainCase{"ClearInterchangeWarnings", &mezt48_ClearInterchangeWarnings, "ClearInterchangeWarnings"},
                      PlainCase{"ResetInterchangeCheck", &mezt48_ResetInterchangeCheck, "ResetInterchangeCheck"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

TEST_F(FunctionsTest, SelfTest) {
  // 5 differs from the expected 0, so the check shows that the result was really written.
  ViInt16 result = 5;
  char message[256];
  EXPECT_EQ(mezt48_self_test(vi_, &result, message), VI_SUCCESS);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(message, "Self test passed.");
  result = 5;
  // "Self test passed." has 17 characters, so a null message buffer gives 18, a positive count and
  // not an error.
  EXPECT_EQ(mezt48_self_test(vi_, &result, nullptr), 18) << "the message's length plus one";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Hex(mezt48_self_test(vi_, nullptr, message)), Hex(MEZT48_ERROR_NULL_POINTER));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0058|Parameter TestResult is VI_NULL.");
  // Three calls were made so far, but the one with the null result was refused before it reached
  // the driver.
  EXPECT_EQ(Calls().size(), 2u) << "a null result makes no call";
  fake_.Fail("SelfTest", kNotSupported, "MelcaroZt48: Operation not supported.");
  result = 5;
  std::strcpy(message, "kept");
  EXPECT_EQ(Hex(mezt48_self_test(vi_, &result, message)), "0xBFFA0011");
  EXPECT_EQ(result, 5);
  EXPECT_STREQ(message, "kept");
}

TEST_F(FunctionsTest, RevisionQueryFillsTheDriverRevisionBeforeTheFirmwareFails) {
  fake_.SetText("Revision", "1.2.2.0");
  fake_.SetText("InstrumentFirmwareRevision", "2.07");
  char driver[256], firmware[256];
  EXPECT_EQ(mezt48_revision_query(vi_, driver, firmware), VI_SUCCESS);
  EXPECT_STREQ(driver, "1.2.2.0");
  EXPECT_STREQ(firmware, "2.07");
  // Only the second of the two reads fails, so the driver revision is already delivered when the
  // error comes back.
  fake_.Fail("get_InstrumentFirmwareRevision", static_cast<HRESULT>(0x8004701Du),
             "MelcaroZt48: A connection to the instrument has not been established.");
  std::strcpy(driver, "old");
  std::strcpy(firmware, "old");
  EXPECT_EQ(Hex(mezt48_revision_query(vi_, driver, firmware)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_STREQ(driver, "1.2.2.0");
  EXPECT_STREQ(firmware, "old");
  // Now the first read fails: its status is the one returned, and neither buffer is written.
  fake_.Fail("get_Revision", kNotSupported, "MelcaroZt48: Operation not supported.");
  std::strcpy(driver, "old");
  EXPECT_EQ(Hex(mezt48_revision_query(vi_, driver, firmware)), "0xBFFA0011");
  EXPECT_STREQ(driver, "old");
}

TEST_F(FunctionsTest, NextCoercionRecordAndInterchangeWarningFollowTheStringRule) {
  // Ten bytes hold nine characters and the NUL, so the 23-character record below is cut to
  // "Voltage c" and the call returns 23 + 1 = 24.
  char buffer[10];
  fake_.SetText("CoercionRecord", "");
  EXPECT_EQ(mezt48_GetNextCoercionRecord(vi_, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "") << "no record";
  fake_.SetText("CoercionRecord", "Voltage coerced to 5000");
  EXPECT_EQ(mezt48_GetNextCoercionRecord(vi_, sizeof buffer, buffer), 24);
  EXPECT_STREQ(buffer, "Voltage c");
  // Size 0 with a null buffer asks for the needed size only.
  EXPECT_EQ(mezt48_GetNextCoercionRecord(vi_, 0, nullptr), 24);
  fake_.Fail("GetNextInterchangeWarning", kNotSupported, "MelcaroZt48: Operation not supported.");
  std::strcpy(buffer, "kept");
  EXPECT_EQ(Hex(mezt48_GetNextInterchangeWarning(vi_, sizeof buffer, buffer)), "0xBFFA0011");
  EXPECT_STREQ(buffer, "kept");
}

// The fake answers none of the instrument interfaces: the function fails
// with the unmapped status and calls nothing.
TEST_F(FunctionsTest, AnInterfaceTheDriverRefusesGivesTheUnmappedStatus) {
  EXPECT_EQ(Hex(mezt48_SetCount(vi_, 5)), "0x80000000");
  EXPECT_EQ(ErrorRecord(vi_), "0x80000000|HRESULT 0x80004002 has no IVI-C status.");
  // A value the function would not deliver, to show that the count stays untouched on failure.
  ViInt32 actual = -7;
  ViInt32 format[4];
  EXPECT_EQ(Hex(mezt48_GetDataFormat(vi_, 4, format, &actual)), "0x80000000");
  EXPECT_EQ(actual, -7);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace mezt48
