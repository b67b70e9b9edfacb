// Sessions of the C interface over a fake driver: opening and closing, the
// Global Interface Table and its failures, apartments of the calling
// threads, the user lock and mezt48_error_query.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "ivic/ivic.h"
#include "ivic_test_support.h"
#include "mezt48/platform/ivisession.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::FakeDriverClass;
using test::Hex;

constexpr const char* kResource = "TCPIP::fake::5025::SOCKET";
constexpr ViStatus kInvalidSession = MEZT48_ERROR_INVALID_SESSION;
// The text of a call on a handle that mezt48_close closed.
constexpr const char* kClosedText =
    "Invalid session handle: the session was closed (mezt48_close), and a closed session's handle is never valid "
    "again.";
constexpr ViStatus kCannotRecover = MEZT48_ERROR_CANNOT_RECOVER;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fake_.Registered(), S_OK);
    mezt48_ClearError(0);
    baseEntries_ = GlobalInterfaceTableSize();
  }
  void TearDown() override { EXPECT_EQ(GlobalInterfaceTableSize(), baseEntries_) << "no entry is left behind"; }

  ViSession Open(const char* options = "") {
    ViSession vi = 0;
    EXPECT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, options, &vi), VI_SUCCESS);
    EXPECT_NE(vi, 0u);
    return vi;
  }
  ViBoolean ReadCache(ViSession vi, ViStatus* status) {
    ViBoolean value = 3;
    *status = mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, &value);
    return value;
  }

  FakeDriverClass fake_;
  std::size_t baseEntries_ = 0;
};

TEST_F(SessionTest, OpenInitialisesAndCloseReleases) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_init(kResource, 2, VI_FALSE, &vi), VI_SUCCESS);
  test::FakeDriver* driver = fake_.Last();
  ASSERT_NE(driver, nullptr);
  EXPECT_TRUE(driver->Initialized());
  EXPECT_EQ(driver->ResourceName(), kResource);
  EXPECT_EQ(driver->OptionString(), "") << "mezt48_init passes an empty, non-null option string";
  EXPECT_EQ(driver->IdQuery(), VARIANT_TRUE) << "any nonzero ViBoolean";
  EXPECT_EQ(driver->ResetArg(), VARIANT_FALSE);
  EXPECT_EQ(GlobalInterfaceTableSize(), baseEntries_ + 1);
  EXPECT_EQ(ErrorRecord(vi), "0x00000000|");
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
  EXPECT_EQ(fake_.Alive(), 0) << "the last reference went with the session";
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kInvalidSession)) << "a second close";
}

TEST_F(SessionTest, OptionStringReachesInitialize) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, 7, "Simulate=true, Cache=false", &vi), VI_SUCCESS);
  EXPECT_EQ(fake_.Last()->OptionString(), "Simulate=true, Cache=false");
  EXPECT_EQ(fake_.Last()->ResetArg(), VARIANT_TRUE);
  mezt48_close(vi);
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, nullptr, &vi), VI_SUCCESS);
  EXPECT_EQ(fake_.Last()->OptionString(), "<null>");
  mezt48_close(vi);
}

// Every failure of opening leaves its own record on session 0, never an
// older one.
TEST_F(SessionTest, NullSessionPointerIsRecordedOnSessionZero) {
  for (auto open : {+[] { return mezt48_init(kResource, VI_FALSE, VI_FALSE, nullptr); },
                    +[] { return mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "", nullptr); }}) {
    IviCSetError(0, 1, "before");
    EXPECT_EQ(Hex(open()), Hex(MEZT48_ERROR_NULL_POINTER));
    EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_NULL_POINTER) + "|Parameter Vi is VI_NULL.");
  }
  EXPECT_EQ(fake_.Created(), 0);
}

TEST_F(SessionTest, FailedInitializeReportsOnSessionZero) {
  fake_.Fail("Initialize", static_cast<HRESULT>(0x80047060u), "MelcaroZt48: Unknown resource.");
  ViSession vi = 99;
  EXPECT_EQ(Hex(mezt48_init(nullptr, VI_FALSE, VI_FALSE, &vi)), "0xBFFA0060");
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(fake_.Alive(), 0) << "the driver is released";
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0060|MelcaroZt48: Unknown resource.");
}

TEST_F(SessionTest, NullResourceReachesInitializeAsNullBstr) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_init(nullptr, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  EXPECT_EQ(fake_.Last()->ResourceName(), "<null>");
  mezt48_close(vi);
}

TEST_F(SessionTest, InitializeWarningIsStoredOnTheNewSession) {
  fake_.Fail("Initialize", 0x00047065, "MelcaroZt48: ID Query is not supported by this instrument.");
  ViSession vi = 0;
  EXPECT_EQ(Hex(mezt48_init(kResource, VI_TRUE, VI_FALSE, &vi)), "0x3FFA0065");
  ASSERT_NE(vi, 0u);
  EXPECT_EQ(ErrorRecord(vi), "0x3FFA0065|MelcaroZt48: ID Query is not supported by this instrument.");
  ViStatus st = 0;
  ReadCache(vi, &st);
  EXPECT_EQ(st, VI_SUCCESS) << "the session is open";
  mezt48_close(vi);
}

TEST_F(SessionTest, CreationFailureIsRecordedOnSessionZero) {
  fake_.Fail("CreateInstance", E_FAIL);
  ViSession vi = 5;
  EXPECT_EQ(Hex(mezt48_init(kResource, VI_FALSE, VI_FALSE, &vi)), Hex(kIviCUnmappedStatus));
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(ErrorRecord(0), "0x80000000|Could not create the IVI-COM driver object.");
  // Memory running out is said as such, with its own status.
  fake_.Fail("CreateInstance", E_OUTOFMEMORY);
  EXPECT_EQ(Hex(mezt48_init(kResource, VI_FALSE, VI_FALSE, &vi)), Hex(MEZT48_ERROR_OUT_OF_MEMORY));
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0056|Could not allocate necessary memory.");
}

// A creation that says why (the class table on a registry file that does
// not parse) has its description after the text, from both opens; an
// error object an earlier call left on the thread is not taken for it.
TEST_F(SessionTest, CreationFailureGoesOnWithWhatTheCreationSaid) {
  const std::string why = "Registry file /r/HKEY_LOCAL_MACHINE.reg is damaged: line 1: expected a [key] line or a "
                          "value line.";
  fake_.Fail("CreateInstance", REGDB_E_READREGDB, why);
  for (auto open : {+[](ViSession* vi) { return mezt48_init(kResource, VI_FALSE, VI_FALSE, vi); },
                    +[](ViSession* vi) { return mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "", vi); }}) {
    ViSession vi = 5;
    EXPECT_EQ(Hex(open(&vi)), Hex(kIviCUnmappedStatus));
    EXPECT_EQ(ErrorRecord(0), "0x80000000|Could not create the IVI-COM driver object. " + why);
  }
  fake_.Fail("CreateInstance", E_FAIL);
  test::FakeAnswer older{S_OK, "an older failure"};
  test::Answer(older);
  ViSession vi = 5;
  EXPECT_EQ(Hex(mezt48_init(kResource, VI_FALSE, VI_FALSE, &vi)), Hex(kIviCUnmappedStatus));
  EXPECT_EQ(ErrorRecord(0), "0x80000000|Could not create the IVI-COM driver object.");
}

TEST_F(SessionTest, TwoSessionsHoldTwoDrivers) {
  ViSession a = Open(), b = Open();
  EXPECT_NE(a, b);
  EXPECT_EQ(fake_.Created(), 2);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(a, VI_NULL, MEZT48_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(b, VI_NULL, MEZT48_ATTR_CACHE, VI_FALSE), VI_SUCCESS);
  ViStatus st = 0;
  EXPECT_EQ(ReadCache(a, &st), VI_TRUE);
  EXPECT_EQ(ReadCache(b, &st), VI_FALSE);
  EXPECT_EQ(mezt48_close(a), VI_SUCCESS);
  EXPECT_EQ(fake_.Alive(), 1);
  EXPECT_EQ(ReadCache(b, &st), VI_FALSE);
  EXPECT_EQ(st, VI_SUCCESS);
  EXPECT_EQ(mezt48_close(b), VI_SUCCESS);
}

// The replies a session kept for its next calls go with it: nothing is
// kept for a closed session, whichever function kept it.
TEST_F(SessionTest, CloseDropsTheRepliesTheSessionKept) {
  static const char result = 0, data = 0;
  ViSession vi = Open();
  for (const char* function : {&result, &data}) {
    IviCKeptReply reply(vi, function);
    *reply.TextOut() = BstrFromUtf8("STEP1,PASS");
    reply.Delivered(false);
  }
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
  for (const char* function : {&result, &data}) {
    IviCKeptReply reply(vi, function);
    EXPECT_FALSE(reply.Answers());
    reply.Delivered(true);
  }
  IviCKeptReply::DropAll(vi);
}

TEST_F(SessionTest, FailedCloseStillDisposes) {
  ViSession vi = Open();
  fake_.Fail("Close", static_cast<HRESULT>(0x8004701Du), "MelcaroZt48: not initialised");
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(fake_.Alive(), 0);
  // The session's record went with it; the calling thread keeps the text.
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_NOT_INITIALIZED) + "|MelcaroZt48: not initialised");
  // A second close cannot resolve the session: its own failure replaces the
  // first one's on session 0.
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kInvalidSession));
  EXPECT_EQ(ErrorRecord(0), Hex(kInvalidSession) + "|" + kClosedText);
}

// A session that cannot be resolved reports to session 0, each failure
// with its own record: handle 0 as an unknown handle, a closed session's
// handle saying that the session was closed.
TEST_F(SessionTest, FunctionsOnSessionZeroOrAClosedSession) {
  const std::string invalid = Hex(kInvalidSession) + "|Invalid session handle.";
  const std::string closed = Hex(kInvalidSession) + "|" + kClosedText;
  ViStatus st = 0;
  IviCSetError(0, 1, "older");
  ReadCache(0, &st);
  EXPECT_EQ(Hex(st), Hex(kInvalidSession));
  EXPECT_EQ(ErrorRecord(0), invalid);
  ViSession vi = Open();
  mezt48_close(vi);
  IviCSetError(0, 1, "older");
  EXPECT_EQ(ReadCache(vi, &st), 3) << "the value is left alone";
  EXPECT_EQ(Hex(st), Hex(kInvalidSession));
  EXPECT_EQ(ErrorRecord(0), closed);
  IviCSetError(0, 1, "older");
  EXPECT_EQ(Hex(mezt48_LockSession(vi, nullptr)), Hex(kInvalidSession));
  EXPECT_EQ(ErrorRecord(0), closed);
  IviCSetError(0, 1, "older");
  EXPECT_EQ(Hex(mezt48_LockSession(0, nullptr)), Hex(kInvalidSession));
  EXPECT_EQ(ErrorRecord(0), invalid);
  mezt48_ClearError(0);
}

// Faults of the Global Interface Table while opening: the new handle is
// returned with the text; the driver is closed and released; mezt48_close
// disposes of the handle and reports the lookup's status.
struct FaultCase {
  const char* name;
  unsigned fault;
  const char* text;
};

class OpenFaultTest : public SessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OpenFaultTest, LeavesAHandleWithoutDriver) {
  SetGlobalInterfaceTableFaults(GetParam().fault);
  ViSession vi = 0;
  EXPECT_EQ(Hex(mezt48_init(kResource, VI_FALSE, VI_FALSE, &vi)), Hex(kCannotRecover));
  SetGlobalInterfaceTableFaults(0);
  ASSERT_NE(vi, 0u);
  EXPECT_EQ(ErrorRecord(vi), Hex(kCannotRecover) + "|" + GetParam().text);
  EXPECT_EQ(fake_.Alive(), 0) << "the driver is released";
  EXPECT_EQ(fake_.ReleasedOpen(), 0) << "after it was closed";
  ViStatus st = 0;
  ReadCache(vi, &st);
  EXPECT_EQ(Hex(st), Hex(kCannotRecover));
  EXPECT_EQ(ErrorRecord(vi),
            Hex(kCannotRecover) + "|Could not retrieve pointer to IVI-COM driver from global interface table.");
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kCannotRecover));
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kInvalidSession)) << "the first close disposed of the handle";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OpenFaultTest,
    ::testing::Values(FaultCase{"NoTable", kGitFaultCreate, "Could not access global interface table."},
                      FaultCase{"RegistrationRefused", kGitFaultRegister,
                                    "Could not register IVI-COM driver pointer in global interface table."}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults of the table on an open session: its calls ask the driver that
// the session's entry keeps, so that no call of any thread passes the
// table's lock; the table is asked again only to remove the driver at the
// close. A close whose table cannot be had closes the driver and disposes
// of the session, reporting the table's failure, as a refused removal does
// (below).
struct OpenSessionFaultCase {
  const char* name;
  unsigned fault;
  ViStatus close;      // what the close under the fault returns
  const char* record;  // and leaves on session 0 ("" where it succeeds)
};

class OpenSessionFaultTest : public SessionTest, public ::testing::WithParamInterface<OpenSessionFaultCase> {};

TEST_P(OpenSessionFaultTest, LeavesTheCallsAloneAndTouchesOnlyTheClose) {
  ViSession vi = Open();
  ViAddr data = nullptr;
  ASSERT_EQ(IviSession_GetDataPtr(vi, &data), VI_SUCCESS);
  DWORD cookie = 0;
  std::memcpy(&cookie, data, sizeof cookie);
  SetGlobalInterfaceTableFaults(GetParam().fault);
  ViStatus st = 0;
  ReadCache(vi, &st);
  EXPECT_EQ(st, VI_SUCCESS) << "a call does not ask the table";
  std::thread other([&] {
    ViStatus otherStatus = 0;
    ReadCache(vi, &otherStatus);
    EXPECT_EQ(otherStatus, VI_SUCCESS) << "nor does another thread's";
  });
  other.join();
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(GetParam().close));
  SetGlobalInterfaceTableFaults(0);
  if (*GetParam().record) {
    EXPECT_EQ(ErrorRecord(0), Hex(GetParam().close) + "|" + GetParam().record);
  }
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kInvalidSession)) << "the close disposed of the session";
  if (GetParam().close != VI_SUCCESS) {
    // The entry stayed in the table, with the driver's last reference;
    // drop it here.
    ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(git.GetAddressOf())),
              S_OK);
    EXPECT_EQ(fake_.Alive(), 1);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  }
  EXPECT_EQ(fake_.Alive(), 0) << "the session's references are gone";
  EXPECT_EQ(fake_.ReleasedOpen(), 0) << "the driver was closed before its release";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OpenSessionFaultTest,
    ::testing::Values(
        OpenSessionFaultCase{"NoTable", kGitFaultCreate, kCannotRecover, "Could not access global interface table."},
        OpenSessionFaultCase{"NoEntry", kGitFaultGet, VI_SUCCESS, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, RevocationFailureAtCloseIsReportedAndTheSessionDisposed) {
  ViSession vi = Open();
  // The session's data pointer leads with its driver's cookie in the Global
  // Interface Table (ivic/session.cpp); the entry goes with the session.
  ViAddr data = nullptr;
  ASSERT_EQ(IviSession_GetDataPtr(vi, &data), VI_SUCCESS);
  DWORD cookie = 0;
  std::memcpy(&cookie, data, sizeof cookie);
  SetGlobalInterfaceTableFaults(kGitFaultRevoke);
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kCannotRecover));
  SetGlobalInterfaceTableFaults(0);
  EXPECT_EQ(ErrorRecord(0),
            Hex(kCannotRecover) + "|Could not remove IVI-COM driver pointer from global interface table.");
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(kInvalidSession));
  EXPECT_FALSE(fake_.Last()->Initialized()) << "Close was called";
  // The entry stayed in the table; drop it here.
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(git.GetAddressOf())),
            S_OK);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(fake_.Alive(), 0);
}

TEST_F(SessionTest, SingleThreadedApartmentIsKept) {
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ViSession vi = Open();
    ViStatus st = 0;
    ReadCache(vi, &st);
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_STA);
    CoUninitialize();
  }).join();
}

TEST_F(SessionTest, CallersMultithreadedCountIsLeftAsItWas) {
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ViSession vi = Open();
    EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
    CoUninitialize();
    // One CoUninitialize balanced the caller's entry: the thread is out of
    // the apartment again, so entering it counts as the first entry.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

TEST_F(SessionTest, ThreadWithoutApartmentEntersTheMultithreadedOne) {
  ViSession vi = Open();
  std::thread([&] {
    ViStatus st = 0;
    ReadCache(vi, &st);
    EXPECT_EQ(st, VI_SUCCESS);
    // The layer's entry stays: the thread is in the apartment for good.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
  }).join();
  mezt48_close(vi);
}

TEST_F(SessionTest, UserLockKeepsOtherThreadsOut) {
  ViSession vi = Open();
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(mezt48_LockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  ViStatus st = 0;
  ReadCache(vi, &st);
  EXPECT_EQ(st, VI_SUCCESS) << "the thread holding the lock gets through";
  std::atomic<bool> done{false};
  std::thread other([&] {
    ViStatus otherStatus = 0;
    ReadCache(vi, &otherStatus);
    EXPECT_EQ(otherStatus, VI_SUCCESS);
    done = true;
  });
  ReadCache(vi, &st);
  EXPECT_FALSE(done) << "the other thread waits for the lock";
  ASSERT_EQ(mezt48_UnlockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_FALSE);
  other.join();
  EXPECT_TRUE(done);
  mezt48_close(vi);
}

// A call that waits for a session that another thread closes meanwhile
// (here the thread that holds the session lock, which the close waits for
// as any call does) fails as on a closed handle, its text on session 0
// saying that the session was closed during the call; a lock that waits
// likewise.
struct WaitingCallCase {
  const char* name;
  ViStatus (*call)(ViSession);
};

class CallDuringClose : public SessionTest, public ::testing::WithParamInterface<WaitingCallCase> {};

TEST_P(CallDuringClose, FailsSayingThatTheSessionWasClosed) {
  ViSession vi = Open();
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(mezt48_LockSession(vi, &hasLock), VI_SUCCESS);
  ViStatus status = VI_SUCCESS;
  std::string record;
  std::thread caller([&] {
    status = GetParam().call(vi);
    record = ErrorRecord(0);
  });
  // Once the caller waits for the lock, the close reaches it.
  while (IviSessionWaiters(vi) != 1) std::this_thread::yield();
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(VI_SUCCESS)) << ErrorRecord(0);
  caller.join();
  EXPECT_EQ(Hex(status), Hex(kInvalidSession));
  EXPECT_EQ(record,
            Hex(kInvalidSession) + "|Invalid session handle: another thread closed the session during this call.");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallDuringClose,
    ::testing::Values(WaitingCallCase{"AFunction",
                                      [](ViSession vi) {
                                        ViBoolean value = VI_FALSE;
                                        return mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, &value);
                                      }},
                      WaitingCallCase{"LockSession", [](ViSession vi) { return mezt48_LockSession(vi, nullptr); }},
                      WaitingCallCase{"AnotherClose", [](ViSession vi) { return mezt48_close(vi); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ErrorQuery) {
  ViSession vi = Open();
  fake_.SetText("ErrorQuery", "-113,\"Undefined header\"");
  ViInt32 code = 7;
  char message[256];
  ASSERT_EQ(mezt48_error_query(vi, &code, message), VI_SUCCESS);
  EXPECT_EQ(fake_.Last()->ErrorCodeIn(), 7) << "the code starts as the caller's value";
  EXPECT_EQ(code, -113);
  EXPECT_STREQ(message, "-113,\"Undefined header\"");
  code = 0;
  EXPECT_EQ(mezt48_error_query(vi, &code, nullptr), 24) << "a null buffer asks for the size";
  EXPECT_EQ(code, -113);
  std::size_t calls = fake_.Last()->Calls().size();
  EXPECT_EQ(Hex(mezt48_error_query(vi, nullptr, message)), Hex(MEZT48_ERROR_NULL_POINTER));
  EXPECT_EQ(ErrorRecord(vi), Hex(MEZT48_ERROR_NULL_POINTER) + "|Parameter ErrorCode is VI_NULL.");
  EXPECT_EQ(fake_.Last()->Calls().size(), calls);
  fake_.Fail("ErrorQuery", static_cast<HRESULT>(0x80044215u), "MelcaroZt48: I/O timeout error: read.");
  code = 5;
  EXPECT_EQ(Hex(mezt48_error_query(vi, &code, message)), "0xBFFA4215");
  EXPECT_EQ(code, 5);
  EXPECT_STREQ(message, "-113,\"Undefined header\"");
  EXPECT_EQ(ErrorRecord(vi), "0xBFFA4215|MelcaroZt48: I/O timeout error: read.");
  mezt48_close(vi);
}

}  // namespace
}  // namespace mezt48
