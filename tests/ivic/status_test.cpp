// Statuses of the C interface: the HRESULT map over the driver's message
// table, the status texts, error records through the exported error
// functions, and mezt48_error_message.
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "ivic/ivic.h"
#include "ivic_test_support.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

// Leaves an error object with `description` on the calling thread.
void SetThreadError(const std::string& description) {
  // The text is set through ICreateErrorInfo, but the thread takes an IErrorInfo, hence the second
  // pointer. SetErrorInfo holds its own reference, so both pointers may release theirs on return.
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
  std::u16string text = Utf8ToUtf16(description);
  create->SetDescription(text.data());
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.As(&info), S_OK);
  SetErrorInfo(0, info.Get());
}

// GetErrorInfo hands the object over and clears it from the thread, so asking also removes it: a
// second call gives false until another error is set.
bool ThreadHasError() {
  ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.GetAddressOf()) == S_OK;
}

// Takes its expectations from the message table itself, so a new row is covered without a change
// here. The fixed cases below add codes outside the table and pin some values by hand.
TEST(StatusMapTest, EveryDriverMessageMapsToItsStatus) {
  for (const MessageInfo& m : AllMessages())
    EXPECT_EQ(Hex(IviCStatusOfHresult(m.hr)), Hex(m.ivicStatus)) << "message " << m.id;
}

// One HRESULT and the status expected for it. The name becomes the last part of the test's name,
// so it must be unique within its list and hold only letters, digits and underscores.
struct MapCase {
  const char* name;
  HRESULT hr;
  ViStatus status;
};

class StatusOfHresultTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(StatusOfHresultTest, Maps) {
  EXPECT_EQ(Hex(IviCStatusOfHresult(GetParam().hr)), Hex(GetParam().status));
}

// The cases show that the status is not a plain copy of the low part: 0x80047058 becomes
// 0xBFFA0058, while 0x80044214 keeps 4214 and becomes 0xBFFA4214. The success code 0x00047066
// becomes the positive warning 0x3FFA0066. 0x80047005 looks like its neighbours but has no table
// row, so it gets kIviCUnmappedStatus.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusOfHresultTest,
    ::testing::Values(MapCase{"NullPointer", static_cast<HRESULT>(0x80047058u), static_cast<ViStatus>(0xBFFA0058u)},
                      MapCase{"CannotRecover", static_cast<HRESULT>(0x80047000u), static_cast<ViStatus>(0xBFFA0000u)},
                      MapCase{"DriverIoError", static_cast<HRESULT>(0x80044214u), static_cast<ViStatus>(0xBFFA4214u)},
                      MapCase{"DataNotAvailable", static_cast<HRESULT>(0x80044001u), static_cast<ViStatus>(0xBFFA4001u)},
                      MapCase{"Warning", 0x00047066, 0x3FFA0066},
                      MapCase{"LowPartNotInTable", static_cast<HRESULT>(0x80047005u), kIviCUnmappedStatus},
                      MapCase{"NoInterface", E_NOINTERFACE, kIviCUnmappedStatus},
                      MapCase{"OtherFacility", E_FAIL, kIviCUnmappedStatus},
                      // Memory running out has a status of its own, from COM and VISA COM alike.
                      MapCase{"OutOfMemory", E_OUTOFMEMORY, MEZT48_ERROR_OUT_OF_MEMORY},
                      MapCase{"VisaOutOfMemory", VISA_E_ALLOC, MEZT48_ERROR_OUT_OF_MEMORY},
                      MapCase{"Success", S_OK, VI_SUCCESS},
                      // Success codes outside the table have no status either.
                      MapCase{"SFalse", S_FALSE, kIviCUnmappedStatus},
                      MapCase{"ReadLeftData", 0x00040102, kIviCUnmappedStatus}),
    [](const auto& info) { return std::string(info.param.name); });

// IviCMapHresult on a session: what it returns and what it leaves as the
// session's error record (which starts as "0xBFFA0066|older").
struct RecordCase {
  const char* name;
  HRESULT hr;
  const char* description;  // the thread's error object, or none
  ViStatus status;
  // Compared with the whole output of ErrorRecord, the status in hex, a bar and the text, so a row
  // checks the stored status as well as the returned one.
  const char* record;
};

// A session whose error record holds an older warning, "0x3FFA0066|older".
template <class Case>
class SessionWithOlderRecord : public ::testing::TestWithParam<Case> {
 protected:
  // The record must not start empty: only then can a test tell a record that was kept from one
  // that was cleared or replaced. If IviSession_New fails, the test body is skipped, but TearDown
  // still runs with `vi` at 0.
  void SetUp() override {
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    IviSession_SetError(vi, 0x3FFA0066, "older");
  }
  void TearDown() override { IviSession_Dispose(vi); }
  ViSession vi = 0;
};

class MapHresultTest : public SessionWithOlderRecord<RecordCase> {};

TEST_P(MapHresultTest, StoresTheDescription) {
  const auto& c = GetParam();
  // Drops an error object left on this thread by earlier code. Without this, a row with no
  // description could pick up a stale text instead of the fallback it is meant to test.
  SetErrorInfo(0, nullptr);
  if (c.description) SetThreadError(c.description);
  EXPECT_EQ(Hex(IviCMapHresult(vi, c.hr)), Hex(c.status));
  EXPECT_EQ(ErrorRecord(vi), c.record);
  // This tells something for the rows that set a description: IviCMapHresult must have fetched the
  // object, or a later failure on the thread could find the old text. The S_OK row sets none and
  // is passed over.
  if (c.hr != S_OK) {
    EXPECT_FALSE(ThreadHasError()) << "the error object is taken";
  }
  SetErrorInfo(0, nullptr);
}

// The rows fix the order in which a text is chosen. A description that is not empty wins, even for
// an unmapped HRESULT. Otherwise a mapped one gets the text of its status, as 0x80047064 does with
// "". An unmapped one names itself, so E_NOINTERFACE gives "HRESULT 0x80004002 has no IVI-C
// status." S_OK alone leaves the older record in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapHresultTest,
    ::testing::Values(
        RecordCase{"SuccessKeepsTheRecord", S_OK, nullptr, VI_SUCCESS, "0x3FFA0066|older"},
        RecordCase{"OtherSuccessIsUnmapped", S_FALSE, nullptr, kIviCUnmappedStatus,
                   "0x80000000|HRESULT 0x00000001 has no IVI-C status."},
        RecordCase{"MappedFailureStoresTheDescription", static_cast<HRESULT>(0x80047058u),
                   "MelcaroZt48: Null pointer passed for method 'get_Item', parameter 'val'.",
                   static_cast<ViStatus>(0xBFFA0058u),
                   "0xBFFA0058|MelcaroZt48: Null pointer passed for method 'get_Item', parameter 'val'."},
        RecordCase{"DetailAfterLineBreakIsKept", static_cast<HRESULT>(0x8004705Cu),
                   "MelcaroZt48: Invalid file format.\r\nstore.xml:3: bad", static_cast<ViStatus>(0xBFFA005Cu),
                   "0xBFFA005C|MelcaroZt48: Invalid file format.\r\nstore.xml:3: bad"},
        RecordCase{"WarningIsStoredLikeAnError", 0x00047066, "MelcaroZt48: Reset is not supported by this instrument.",
                   0x3FFA0066, "0x3FFA0066|MelcaroZt48: Reset is not supported by this instrument."},
        RecordCase{"MappedFailureWithoutErrorObjectStoresTheStatusText", static_cast<HRESULT>(0x8004701Du), nullptr,
                   static_cast<ViStatus>(0xBFFA001Du),
                   "0xBFFA001D|A connection to the instrument has not been established."},
        // Inserts the COM side did not fill are left out, never "%1".
        RecordCase{"MappedFailureWithoutErrorObjectLeavesInsertsOut", static_cast<HRESULT>(0x80047058u), nullptr,
                   static_cast<ViStatus>(0xBFFA0058u), "0xBFFA0058|Null pointer passed for function, parameter."},
        RecordCase{"EmptyDescriptionGivesTheStatusText", static_cast<HRESULT>(0x80047064u), "",
                   static_cast<ViStatus>(0xBFFA0064u),
                   "0xBFFA0064|The range is not valid for the repeated capability."},
        RecordCase{"UnmappedFailureStoresTheDescription", E_NOINTERFACE, "no such interface", kIviCUnmappedStatus,
                   "0x80000000|no such interface"},
        RecordCase{"UnmappedFailureWithoutErrorObjectNamesTheHresult", E_NOINTERFACE, nullptr, kIviCUnmappedStatus,
                   "0x80000000|HRESULT 0x80004002 has no IVI-C status."},
        RecordCase{"OutOfMemoryWithoutErrorObjectSaysSo", E_OUTOFMEMORY, nullptr, MEZT48_ERROR_OUT_OF_MEMORY,
                   "0xBFFA0056|Could not allocate necessary memory."}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard of the exported functions over a body that throws: the status
// of the exception, and that status's record on the session, also when the
// body stored a warning before it threw; a failure the body recorded itself
// keeps the body's text.
struct GuardCase {
  const char* name;
  const char* stored;  // a record the body stores first: "warning" or "failure"
  // A plain function pointer, so the lambdas in the rows must not capture. It lets a row throw a
  // value of any type, such as the int 7.
  void (*raise)();     // null: the body returns the failure it stored
  ViStatus status;
  const char* record;
};

// GoogleTest finds this by argument lookup and prints the name. Without it the parameter would be
// shown as raw bytes, among them pointer values that can differ from run to run.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTest : public SessionWithOlderRecord<GuardCase> {};

TEST_P(GuardTest, ReturnsTheStatusAndLeavesItsRecord) {
  const auto& c = GetParam();
  // The body runs inside IviCGuard on the fixture's session. It may store a record first and then
  // either throw or return normally, which gives the combinations the rows need.
  ViStatus status = IviCGuard(vi, [&]() -> ViStatus {
    ViStatus stored = VI_SUCCESS;
    if (std::string_view(c.stored) == "warning") stored = IviCSetError(vi, 0x3FFA0066, "a warning of the body");
    if (std::string_view(c.stored) == "failure")
      stored = IviCSetError(vi, MEZT48_ERROR_OUT_OF_MEMORY, "the body's own words");
    // A throw leaves the lambda before `stored` is returned. The guard then has to take the status
    // from the exception and replace a warning that is already on the session.
    if (c.raise) c.raise();
    return stored;
  });
  EXPECT_EQ(Hex(status), Hex(c.status));
  EXPECT_EQ(ErrorRecord(vi), c.record);
}

// The last row uses the same status as the out-of-memory rows but another text, so a guard that
// rewrote the record of a returned failure would show up in the text alone. The int thrown in the
// fourth row shows that exceptions not derived from std::exception are caught too.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTest,
    ::testing::Values(
        GuardCase{"OutOfMemory", "", [] { throw std::bad_alloc(); }, MEZT48_ERROR_OUT_OF_MEMORY,
                  "0xBFFA0056|Could not allocate necessary memory."},
        GuardCase{"OutOfMemoryAfterAWarning", "warning", [] { throw std::bad_alloc(); }, MEZT48_ERROR_OUT_OF_MEMORY,
                  "0xBFFA0056|Could not allocate necessary memory."},
        GuardCase{"OtherException", "", [] { throw std::runtime_error("broken"); }, MEZT48_ERROR_CANNOT_RECOVER,
                  "0xBFFA0000|Failure cannot recover."},
        GuardCase{"OtherExceptionAfterAWarning", "warning", [] { throw 7; }, MEZT48_ERROR_CANNOT_RECOVER,
                  "0xBFFA0000|Failure cannot recover."},
        GuardCase{"FailureTheBodyRecorded", "failure", nullptr, MEZT48_ERROR_OUT_OF_MEMORY,
                  "0xBFFA0056|the body's own words"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorFunctionsTest, GetErrorAndClearErrorReachTheSessionRecord) {
  ViSession vi = 0;
  ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
  IviSession_SetError(vi, static_cast<ViStatus>(0xBFFA0010u), "hello");
  ViStatus status = 0;
  // Too small on purpose. "hello" needs 5 characters and a terminator, so both calls answer 6,
  // while these 4 bytes take "hel" and the terminator.
  char text[4];
  EXPECT_EQ(mezt48_GetError(vi, &status, sizeof text, text), 6) << "the size the text needs";
  EXPECT_STREQ(text, "hel");
  EXPECT_EQ(Hex(status), "0xBFFA0010");
  // A size of 0 with a null buffer only asks for the size. The answer is still 6, so the read
  // before it did not clear the record; that takes mezt48_ClearError.
  EXPECT_EQ(mezt48_GetError(vi, &status, 0, nullptr), 6);
  EXPECT_EQ(mezt48_ClearError(vi), VI_SUCCESS);
  EXPECT_EQ(ErrorRecord(vi), "0x00000000|");
  IviSession_Dispose(vi);
  // The return value carries either a size or an error status. 0xBFFA1190 is negative as a
  // ViStatus, so a caller can tell it from a needed size, which is positive.
  EXPECT_EQ(Hex(mezt48_GetError(vi, &status, sizeof text, text)), "0xBFFA1190");
  EXPECT_EQ(Hex(mezt48_ClearError(vi)), "0xBFFA1190");
}

TEST(ErrorFunctionsTest, SessionZeroRecordIsPerThread) {
  // -5 is shown as its 32-bit two's complement, 0xFFFFFFFB.
  IviCSetError(0, -5, "here");
  EXPECT_EQ(ErrorRecord(0), "0xFFFFFFFB|here");
  // The new thread starts with an empty record of its own. It is joined before the clear below, so
  // this thread's record is still set while the other one looks.
  std::thread([] { EXPECT_EQ(ErrorRecord(0), "0x00000000|"); }).join();
  mezt48_ClearError(0);
}

TEST(ErrorFunctionsTest, NullParameterText) {
  // The helper does two things in one call: it stores the text with the parameter's name and
  // returns the status, so a function can return its result directly.
  EXPECT_EQ(Hex(IviCNullParameter(0, "Measurement")), "0xBFFA0058");
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0058|Parameter Measurement is VI_NULL.");
  mezt48_ClearError(0);
}

struct MessageCase {
  const char* name;
  ViStatus status;
  bool nullBuffer;
  // 0 when the text was copied. With a null buffer it is the size needed, terminator included.
  ViStatus result;
  const char* text;
};

class ErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, CopiesTheText) {
  const auto& c = GetParam();
  char buffer[256];
  // Fills the buffer with a character that is no terminator. For an unknown status the expected
  // text is "", which a zeroed buffer would match even if nothing had been written.
  std::memset(buffer, '#', sizeof buffer);
  // The session plays no part: a handle that never existed does as well.
  EXPECT_EQ(mezt48_error_message(424242, c.status, c.nullBuffer ? nullptr : buffer), c.result);
  if (!c.nullBuffer) {
    EXPECT_STREQ(buffer, c.text);
  }
}

// The two null buffer rows show the size count: "Success." has 8 characters, so 9 is returned, and
// an unknown status has an empty text, so 1. An unknown status is not an error here: with a buffer
// the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMessageTest,
    ::testing::Values(
        MessageCase{"LongestText", static_cast<ViStatus>(0xBFFA0013u), false, 0,
                    "Does not support this class-compliant feature:  Enumeration value '%1' passed as the value for "
                    "parameter '%2' in function '%3'."},
        MessageCase{"PlaceholdersStayUnfilled", static_cast<ViStatus>(0xBFFA000Cu), false, 0,
                    "Attribute ID '%1' not recognized."},
        MessageCase{"TypeMismatch", static_cast<ViStatus>(0xBFFA0015u), false, 0,
                    "%1Attribute%2 called for attribute '%3' of type '%4'."},
        MessageCase{"InvalidSession", static_cast<ViStatus>(0xBFFA1190u), false, 0, "Invalid session handle."},
        MessageCase{"Success", 0, false, 0, "Success."},
        MessageCase{"Warning", 0x3FFA0069, false, 0, "Firmware revision query is not supported by this instrument."},
        MessageCase{"DriverOwnError", static_cast<ViStatus>(0xBFFA4216u), false, 0,
                    "Instrument model does not support this feature."},
        MessageCase{"UnknownStatus", 2, false, 0, ""},
        MessageCase{"Unmapped", kIviCUnmappedStatus, false, 0, ""},
        MessageCase{"NullBufferAsksForTheSize", 0, true, 9, ""},
        MessageCase{"NullBufferUnknownStatus", 2, true, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorMessageTest, LongestTextHas127Characters) {
  // With its terminator this text needs 128 bytes. The loop below holds the other messages to the
  // same limit, so a longer text in the table means changing both numbers.
  EXPECT_EQ(IviCGetErrorMessage(static_cast<ViStatus>(0xBFFA0013u)).size(), 127u);
  for (const MessageInfo& m : AllMessages()) {
    std::string_view text = IviCGetErrorMessage(m.ivicStatus);
    // An empty text is the answer for an unknown status, so a message without text could not be
    // told from one.
    EXPECT_FALSE(text.empty()) << "message " << m.id;
    EXPECT_LE(text.size(), 127u) << "message " << m.id;
  }
}

}  // namespace
}  // namespace mezt48
