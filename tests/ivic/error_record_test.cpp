// Every failing C function leaves its own status and text on the record it
// reports to, over the real driver in simulation: one case per shape of
// function (the session, error and attribute functions, each parameter kind
// of the function rows, the Step selector), each started with an older,
// unrelated record in place. A session that cannot be resolved reports to
// session 0; no text keeps a raw "%1".
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ivic/ivic.h"
#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

constexpr const char* kResource = "TCPIP::localhost::5025::SOCKET";
// What a call on a handle that mezt48_close closed reads.
constexpr const char* kClosed =
    "Invalid session handle: the session was closed (mezt48_close), and a closed session's handle is never valid "
    "again.";

// The sessions a case may call: an open simulated one and a closed handle.
struct Sessions {
  ViSession open;
  ViSession closed;
};

struct RecordCase {
  const char* name;
  bool toSessionZero;  // reports to session 0 (else to the open session)
  std::function<ViStatus(const Sessions&)> call;
  const char* text;  // the record's text
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

// An open simulated session and a closed handle for each case.
class WithSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=true", &s_.open), VI_SUCCESS)
        << ErrorRecord(0);
    ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=true", &s_.closed), VI_SUCCESS);
    ASSERT_EQ(mezt48_close(s_.closed), VI_SUCCESS);
  }
  void TearDown() override {
    mezt48_close(s_.open);
    mezt48_ClearError(0);
  }
  Sessions s_{};
};

class ErrorRecordTest : public WithSessions, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ErrorRecordTest, TheFailureLeavesItsOwnRecord) {
  const RecordCase& c = GetParam();
  // An older, unrelated record that the failure must replace.
  for (ViSession vi : {ViSession{0}, s_.open}) IviCSetError(vi, 1, "older");
  const ViStatus status = c.call(s_);
  ASSERT_LT(status, 0) << Hex(status);
  const std::string record = ErrorRecord(c.toSessionZero ? 0 : s_.open);
  EXPECT_EQ(record, Hex(status) + "|" + c.text);
  EXPECT_FALSE(std::regex_search(record, std::regex("%[1-9]"))) << record;
}

ViInt32 int32Value;
ViReal64 realValues[4];
ViByte bytes[16];
char text[256];

const RecordCase kCases[] = {
    // Sessions.
    {"init_NullSession", true, [](const Sessions&) { return mezt48_init(kResource, VI_FALSE, VI_FALSE, nullptr); },
     "Parameter Vi is VI_NULL."},
    {"InitWithOptions_BadOptionValue", true,
     [](const Sessions&) {
       ViSession vi = 0;
       return mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=maybe", &vi);
     },
     "MelcaroZt48: The 'maybe' value in the option string is unknown."},
    {"close_Closed", true, [](const Sessions& s) { return mezt48_close(s.closed); }, kClosed},
    {"LockSession_Closed", true, [](const Sessions& s) { return mezt48_LockSession(s.closed, nullptr); },
     kClosed},
    {"UnlockSession_NotHeld", false, [](const Sessions& s) { return mezt48_UnlockSession(s.open, nullptr); },
     "The session is not locked by this thread."},
    // Errors.
    {"GetError_Closed", true,
     [](const Sessions& s) {
       ViStatus code = 0;
       return mezt48_GetError(s.closed, &code, sizeof text, text);
     },
     kClosed},
    {"ClearError_Closed", true, [](const Sessions& s) { return mezt48_ClearError(s.closed); }, kClosed},
    {"error_query_NullCode", false, [](const Sessions& s) { return mezt48_error_query(s.open, nullptr, text); },
     "Parameter ErrorCode is VI_NULL."},
    {"error_query_Closed", true, [](const Sessions& s) { return mezt48_error_query(s.closed, &int32Value, text); },
     kClosed},
    {"revision_query_Closed", true, [](const Sessions& s) { return mezt48_revision_query(s.closed, text, text); },
     kClosed},
    // Attributes: the table's checks, the accessors, a typed export.
    {"GetAttribute_UnknownId", false,
     [](const Sessions& s) { return mezt48_GetAttributeViInt32(s.open, VI_NULL, 7, &int32Value); },
     "Attribute ID '7' not recognized."},
    {"SetAttribute_ReadOnly", false,
     [](const Sessions& s) { return mezt48_SetAttributeViInt32(s.open, VI_NULL, MEZT48_ATTR_CONDITION_REGISTER2, 1); },
     "Attribute '1150227' is read-only."},
    {"GetAttribute_WrongType", false,
     [](const Sessions& s) {
       return mezt48_GetAttributeViReal64(s.open, VI_NULL, MEZT48_ATTR_CONDITION_REGISTER2, realValues);
     },
     "GetAttributeViReal64 called for attribute '1150227' of type 'ViInt32'."},
    {"GetAttribute_NullValue", false,
     [](const Sessions& s) {
       return mezt48_GetAttributeViInt32(s.open, VI_NULL, MEZT48_ATTR_CONDITION_REGISTER2, nullptr);
     },
     "Parameter AttributeValue is VI_NULL."},
    {"GetAttribute_LateNullValue", false,
     [](const Sessions& s) {
       return mezt48_GetAttributeViBoolean(s.open, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, nullptr);
     },
     "Parameter AttributeValue is VI_NULL."},
    {"TypedExport_Closed", true, [](const Sessions& s) { return mezt48_GetConditionRegister2(s.closed, &int32Value); },
     kClosed},
    {"TypedExport_NeverOpened", true,
     [](const Sessions&) { return mezt48_GetConditionRegister2(ViSession{0x7FFFFFF0}, &int32Value); },
     "Invalid session handle."},
    {"StepAttribute_RangeForOne", false,
     [](const Sessions& s) { return mezt48_GetCondition(s.open, "Step1-Step3", &int32Value); },
     "The repeated capability selector is badly-formed."},
    {"StepAttribute_UnknownStep", false,
     [](const Sessions& s) { return mezt48_SetCondition(s.open, "Step999", 1); },
     "MelcaroZt48: Unknown physical repeated capability selector.\r\nThe selector 'Step999' names no Step: the Steps "
     "are Step1 to Step100, and no virtual names are defined."},
    // The parameter kinds of the function rows.
    {"Out_Null", false, [](const Sessions& s) { return mezt48_QueryScannerChannels(s.open, nullptr); },
     "Parameter Catalog is VI_NULL."},
    {"InOut_Null", false, [](const Sessions& s) { return mezt48_self_test(s.open, nullptr, text); },
     "Parameter TestResult is VI_NULL."},
    {"ArrayOut_NullCount", false, [](const Sessions& s) { return mezt48_FetchAll(s.open, 4, realValues, nullptr); },
     "Parameter MeasurementActualSize is VI_NULL."},
    {"BytesOut_NullCount", false, [](const Sessions& s) { return mezt48_viRead(s.open, 16, bytes, nullptr); },
     "Parameter ReturnCount is VI_NULL."},
    {"BytesIn_NullCount", false, [](const Sessions& s) { return mezt48_viWrite(s.open, 16, bytes, nullptr); },
     "Parameter ReturnCount is VI_NULL."},
    {"Name_Null", false, [](const Sessions& s) { return mezt48_Create(s.open, nullptr); },
     "HRESULT 0x80070057 has no IVI-C status."},
    {"StringOut_Closed", true, [](const Sessions& s) { return mezt48_GetStepName(s.closed, 1, sizeof text, text); },
     kClosed},
    {"StepCall_BadSelector", false, [](const Sessions& s) { return mezt48_SetTerminal5(s.open, "Step1-", 1, 1); },
     "The repeated capability selector is badly-formed."},
    {"StepCall_UnknownStep", false, [](const Sessions& s) { return mezt48_SetTerminal5(s.open, "Step0", 1, 1); },
     "MelcaroZt48: Unknown physical repeated capability selector.\r\nThe selector 'Step0' names no Step: the Steps "
     "are Step1 to Step100, and no virtual names are defined."},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ErrorRecordTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// mezt48_GetError asked with a handle that has no record, as a caller asks
// right after a call on it failed, fails as that call did and hands out
// the failure that such a call leaves (on session 0, which keeps it).
struct NoRecordCase {
  const char* name;
  bool closed;  // the handle that mezt48_close closed (else one never opened)
  ViInt32 size;  // the description's buffer size
  const char* text;  // what the buffer holds afterwards
};

std::ostream& operator<<(std::ostream& os, const NoRecordCase& c) { return os << c.name; }

class GetErrorWithoutRecordTest : public WithSessions, public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(GetErrorWithoutRecordTest, HandsOutTheFailureOfACallOnTheHandle) {
  const NoRecordCase& c = GetParam();
  const ViSession vi = c.closed ? s_.closed : ViSession{0x7FFFFFF0};
  IviCSetError(0, 1, "older");
  ViStatus code = 0;
  char buffer[256] = "untouched";
  EXPECT_EQ(Hex(mezt48_GetError(vi, &code, c.size, c.size > 0 ? buffer : nullptr)), Hex(MEZT48_ERROR_INVALID_SESSION));
  EXPECT_EQ(Hex(code), Hex(MEZT48_ERROR_INVALID_SESSION));
  EXPECT_STREQ(buffer, c.text);
  const std::string whole = c.closed ? kClosed : "Invalid session handle.";
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_INVALID_SESSION) + "|" + whole);
}

const NoRecordCase kNoRecordCases[] = {
    {"Closed", true, 256, kClosed},
    {"ClosedSmallBuffer", true, 15, "Invalid sessio"},
    {"ClosedNoBuffer", true, 0, "untouched"},
    {"NeverOpened", false, 256, "Invalid session handle."},
};

INSTANTIATE_TEST_SUITE_P(Handles, GetErrorWithoutRecordTest, ::testing::ValuesIn(kNoRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48
