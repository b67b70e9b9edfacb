// Sessions of the C interface over the real driver in simulation.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

// Each session that opens below is given this resource name together with kSimulate, so no
// instrument has to listen on the port. Simulation does not excuse a null name, as the null
// resource test shows.
constexpr const char* kResource = "TCPIP::localhost::5025::SOCKET";
constexpr const char* kSimulate = "Simulate=true";

class SimulationTest : public ::testing::Test {
 protected:
  // Session 0's record belongs to the thread and outlives a test. Cleared here, a record left by
  // an earlier test cannot turn up in ErrorRecord(0).
  void SetUp() override { mezt48_ClearError(0); }
};

TEST_F(SimulationTest, SessionOpensReadsAndCloses) {
  ViSession vi = 0;
  // A failed open yields no session to ask, so the message reads session 0. Once the session is
  // open, failures are read from `vi` itself.
  ASSERT_EQ(Hex(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &vi)), "0x00000000")
      << ErrorRecord(0);
  ViBoolean flag = 0;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_SIMULATE, &flag), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(flag, VI_TRUE);
  // 2 is neither VI_TRUE nor VI_FALSE. The setter accepts it and the getter below gives VI_TRUE,
  // so a caller's nonzero value does not come back as it was passed.
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, 2), VI_SUCCESS) << ErrorRecord(vi);
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_TRUE);
  // The handle is gone once this succeeds, which is why the message asks session 0. The second
  // close then shows that a closed handle is answered with a status of its own, not with success.
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS) << ErrorRecord(0);
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(MEZT48_ERROR_INVALID_SESSION));
}

TEST_F(SimulationTest, TwoSessionsHoldTwoDrivers) {
  ViSession a = 0, b = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &a), VI_SUCCESS) << ErrorRecord(0);
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &b), VI_SUCCESS) << ErrorRecord(0);
  // Both writes come before both reads. With one shared driver the VI_FALSE written through `b`
  // would replace the VI_TRUE of `a`, and the first read would show it.
  ASSERT_EQ(mezt48_SetAttributeViBoolean(a, VI_NULL, MEZT48_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(b, VI_NULL, MEZT48_ATTR_CACHE, VI_FALSE), VI_SUCCESS);
  // 7 is neither boolean value, so a getter that succeeds without writing its result fails the
  // comparison.
  ViBoolean flag = 7;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(a, VI_NULL, MEZT48_ATTR_CACHE, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_TRUE) << "each session has its own driver";
  ASSERT_EQ(mezt48_GetAttributeViBoolean(b, VI_NULL, MEZT48_ATTR_CACHE, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_FALSE);
  EXPECT_EQ(mezt48_close(a), VI_SUCCESS);
  EXPECT_EQ(mezt48_close(b), VI_SUCCESS);
}

TEST_F(SimulationTest, NullResourceFailsWithTheDriversTextOnSessionZero) {
  // Starts nonzero so that the check for 0 below proves that a failed open writes the handle, not
  // merely that it left it alone.
  ViSession vi = 42;
  ViStatus status = mezt48_InitWithOptions(nullptr, VI_FALSE, VI_FALSE, kSimulate, &vi);
  EXPECT_EQ(Hex(status), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(vi, 0u);
  // ErrorRecord joins the status in hex and the text with a bar. The null pointer appears as '0'
  // in the driver's text.
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_INVALID_VALUE) +
                                "|MelcaroZt48: Invalid value '0' for method 'Initialize', parameter 'ResourceName'.");
}

// A trace file that cannot be created: the driver's Win32 HRESULT has no
// status of its own, and the text says that the trace is the cause.
TEST_F(SimulationTest, ATraceFileThatCannotBeCreatedIsNamedInTheText) {
  ViSession vi = 42;
  // The trace settings follow DriverSetup= within the same option string. TraceName carries no
  // extension: the name ending in /run is reported below as /run.xml.
  const char* options = "Simulate=true, DriverSetup=Trace=true, TraceName=/nonexistent-mezt48-folder/run";
  EXPECT_EQ(Hex(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, options, &vi)), "0x80000000");
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(ErrorRecord(0), "0x80000000|MelcaroZt48: Cannot open file.\r\nThe trace file "
                            "'/nonexistent-mezt48-folder/run.xml' cannot be created: No such file or directory.");
}

// Handle 0 stands for no session. The revision and the description can be read that way, while the
// group capabilities need an open session and otherwise give MEZT48_ERROR_NOT_INITIALIZED,
// recorded on session 0.
TEST_F(SimulationTest, IdentityWithoutSession) {
  char buffer[256];
  ASSERT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_REVISION, sizeof buffer, buffer),
            VI_SUCCESS)
      << ErrorRecord(0);
  EXPECT_STREQ(buffer, "1.2.2.0");
  ASSERT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_DESCRIPTION, sizeof buffer, buffer),
            VI_SUCCESS);
  EXPECT_GT(std::strlen(buffer), 0u);
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_GROUP_CAPABILITIES, sizeof buffer, buffer)),
            Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_NOT_INITIALIZED) +
                                "|MelcaroZt48: A connection to the instrument has not been established.");
}

TEST_F(SimulationTest, ErrorQueryWhenSimulating) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &vi), VI_SUCCESS) << ErrorRecord(0);
  // 99 makes the 0 expected below a value the call must have written.
  ViInt32 code = 99;
  char message[256];
  EXPECT_EQ(mezt48_error_query(vi, &code, message), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error.");
  mezt48_close(vi);
}

// The inherent utility and operation functions on the real driver: the
// reset family and the self-test answer in simulation, the interchange
// functions are not supported, and no coercion record is an empty text.
TEST_F(SimulationTest, InherentFunctionsOnTheDriver) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &vi), VI_SUCCESS) << ErrorRecord(0);
  EXPECT_EQ(mezt48_reset(vi), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(mezt48_ResetWithDefaults(vi), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(mezt48_Disable(vi), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(mezt48_InvalidateAllAttributes(vi), VI_SUCCESS) << ErrorRecord(vi);
  // Starts at 5, since 0 is the result of a passed self-test and must come from the call.
  ViInt16 result = 5;
  char text[256];
  EXPECT_EQ(mezt48_self_test(vi, &result, text), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(text, "Selftest passed");
  char driverRevision[256], firmware[256];
  EXPECT_EQ(mezt48_revision_query(vi, driverRevision, firmware), VI_SUCCESS) << ErrorRecord(vi);
  // The same revision that IdentityWithoutSession reads as an attribute on handle 0, so a new
  // driver version changes both expectations.
  EXPECT_STREQ(driverRevision, "1.2.2.0");
  EXPECT_EQ(Hex(mezt48_ClearInterchangeWarnings(vi)), Hex(MEZT48_ERROR_FUNCTION_NOT_SUPPORTED));
  // Read straight after the failing call, before the next call can put its own record on the
  // session.
  EXPECT_EQ(ErrorRecord(vi), Hex(MEZT48_ERROR_FUNCTION_NOT_SUPPORTED) +
                                 "|MelcaroZt48: Does not support this class-compliant feature: method "
                                 "'ClearInterchangeWarnings'.");
  EXPECT_EQ(Hex(mezt48_ResetInterchangeCheck(vi)), Hex(MEZT48_ERROR_FUNCTION_NOT_SUPPORTED));
  // A marker for two opposite checks: the unsupported call must leave the buffer as it is, and the
  // coercion call after it must replace the marker with an empty text.
  std::strcpy(text, "kept");
  EXPECT_EQ(Hex(mezt48_GetNextInterchangeWarning(vi, 10, text)), Hex(MEZT48_ERROR_FUNCTION_NOT_SUPPORTED));
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(mezt48_GetNextCoercionRecord(vi, 10, text), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_STREQ(text, "");
  mezt48_close(vi);
}

}  // namespace
}  // namespace mezt48
