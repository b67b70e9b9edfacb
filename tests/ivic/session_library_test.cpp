// The IVI-C session library: handles, data pointers, the re-entrant session
// lock with the caller-has-lock flag, error records (per thread for handle
// 0) and the string-return rule they share with the C interface.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mezt48/platform/ivisession.h"

namespace {

constexpr ViStatus kInvalidSession = IVISESSION_ERROR_INVALID_SESSION;

ViSession NewSession() {
  ViSession vi = 0;
  EXPECT_EQ(IviSession_New(&vi), VI_SUCCESS);
  EXPECT_NE(vi, 0u);
  return vi;
}

// Returns once `count` threads wait for the session lock of `vi` (true),
// or after a minute (false): the waiters are blocked, and a release or a
// disposal from now on reaches them.
bool WaitersReach(ViSession vi, int count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (mezt48::IviSessionWaiters(vi) != count) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// The record of a session as text: "<status>|<description>".
std::string Record(ViSession vi) {
  ViStatus status = 12345;
  char text[256];
  ViStatus rc = IviSession_GetError(vi, sizeof text, &status, text);
  if (rc != VI_SUCCESS) return "rc=" + std::to_string(rc);
  return std::to_string(status) + "|" + text;
}

TEST(IviSessionTest, HandlesAreNeverReused) {
  std::set<ViSession> seen;
  for (int i = 0; i < 50; ++i) {
    ViSession vi = NewSession();
    EXPECT_TRUE(seen.insert(vi).second) << vi;
    if (i % 2 == 0) {
      EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    }
  }
  for (ViSession vi : seen) IviSession_Dispose(vi);
}

TEST(IviSessionTest, NewSessionHasNullDataAndEmptyRecord) {
  ViSession vi = NewSession();
  ViAddr data = &vi;
  EXPECT_EQ(IviSession_GetDataPtr(vi, &data), VI_SUCCESS);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(Record(vi), "0|");
  int cookie = 0;
  EXPECT_EQ(IviSession_SetDataPtr(vi, &cookie), VI_SUCCESS);
  EXPECT_EQ(IviSession_GetDataPtr(vi, &data), VI_SUCCESS);
  EXPECT_EQ(data, &cookie);
  ViUInt64 tag = 7;
  EXPECT_EQ(IviSession_GetTag(vi, &tag), VI_SUCCESS);
  EXPECT_EQ(tag, 0u);
  EXPECT_EQ(IviSession_SetTag(vi, 0xFFFFFFFF00000001ull), VI_SUCCESS);
  EXPECT_EQ(IviSession_GetTag(vi, &tag), VI_SUCCESS);
  EXPECT_EQ(tag, 0xFFFFFFFF00000001ull);
  EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
}

TEST(IviSessionTest, NullOutPointersAreRefused) {
  EXPECT_EQ(IviSession_New(nullptr), IVISESSION_ERROR_NULL_POINTER);
  ViSession vi = NewSession();
  EXPECT_EQ(IviSession_GetDataPtr(vi, nullptr), IVISESSION_ERROR_NULL_POINTER);
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, nullptr), IVISESSION_ERROR_NULL_POINTER);
  EXPECT_EQ(IviSession_GetTag(vi, nullptr), IVISESSION_ERROR_NULL_POINTER);
  IviSession_Dispose(vi);
}

// A disposed handle is told from one never handed out: handles are never
// handed out twice, so it stands for a session that was closed.
TEST(IviSessionTest, TellsADisposedHandleFromOneNeverHandedOut) {
  ViSession vi = NewSession();
  EXPECT_FALSE(mezt48::IviSessionWasDisposed(vi)) << "open";
  ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
  EXPECT_TRUE(mezt48::IviSessionWasDisposed(vi));
  EXPECT_FALSE(mezt48::IviSessionWasDisposed(vi + 1)) << "the next handle, not handed out yet";
  EXPECT_FALSE(mezt48::IviSessionWasDisposed(vi + 100000)) << "never handed out";
  EXPECT_FALSE(mezt48::IviSessionWasDisposed(0));
}

// Every function refuses a handle it does not know and changes nothing.
struct UnknownHandleCase {
  const char* name;
  std::function<ViStatus(ViSession)> call;
  bool acceptsZero;  // the error functions have a record for handle 0
};

class UnknownHandleTest : public ::testing::TestWithParam<UnknownHandleCase> {};

TEST_P(UnknownHandleTest, GivesInvalidSession) {
  const auto& c = GetParam();
  ViSession disposed = NewSession();
  ASSERT_EQ(IviSession_Dispose(disposed), VI_SUCCESS);
  EXPECT_EQ(c.call(disposed), kInvalidSession) << "disposed";
  EXPECT_EQ(c.call(disposed + 100000), kInvalidSession) << "never handed out";
  if (!c.acceptsZero) {
    EXPECT_EQ(c.call(0), kInvalidSession) << "zero";
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllFunctions, UnknownHandleTest,
    ::testing::Values(
        UnknownHandleCase{"Dispose", [](ViSession vi) { return IviSession_Dispose(vi); }, false},
        UnknownHandleCase{"SetDataPtr", [](ViSession vi) { return IviSession_SetDataPtr(vi, nullptr); }, false},
        UnknownHandleCase{"GetDataPtr",
                          [](ViSession vi) {
                            ViAddr data = nullptr;
                            return IviSession_GetDataPtr(vi, &data);
                          },
                          false},
        UnknownHandleCase{"SetTag", [](ViSession vi) { return IviSession_SetTag(vi, 1); }, false},
        UnknownHandleCase{"GetTag",
                          [](ViSession vi) {
                            ViUInt64 tag = 0;
                            return IviSession_GetTag(vi, &tag);
                          },
                          false},
        UnknownHandleCase{"GetDataPtrWhenUnlocked",
                          [](ViSession vi) {
                            ViAddr data = nullptr;
                            return IviSession_GetDataPtrWhenUnlocked(vi, &data);
                          },
                          false},
        UnknownHandleCase{"Lock", [](ViSession vi) { return IviSession_Lock(vi, nullptr); }, false},
        UnknownHandleCase{"Unlock", [](ViSession vi) { return IviSession_Unlock(vi, nullptr); }, false},
        UnknownHandleCase{"SetError", [](ViSession vi) { return IviSession_SetError(vi, -1, "x"); }, true},
        UnknownHandleCase{"GetError",
                          [](ViSession vi) {
                            ViStatus status = 0;
                            char text[8];
                            return IviSession_GetError(vi, sizeof text, &status, text);
                          },
                          true},
        UnknownHandleCase{"ClearError", [](ViSession vi) { return IviSession_ClearError(vi); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IviSessionTest, LockIsReentrantAndExcludesOtherThreads) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
    acquired = true;
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  });
  // A thread that does not hold the lock cannot release it.
  std::thread stranger([&] { EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_FAILURE); });
  stranger.join();
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  EXPECT_FALSE(acquired) << "one hold is still left";
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_FAILURE) << "nothing left to release";
  IviSession_Dispose(vi);
}

TEST(IviSessionTest, CallerHasLockFlagSkipsRedundantCalls) {
  ViSession vi = NewSession();
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  // Already true: no second hold is taken.
  ASSERT_EQ(IviSession_Lock(vi, &hasLock), VI_SUCCESS);
  ASSERT_EQ(IviSession_Unlock(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_FALSE);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_FAILURE) << "the lock was taken once only";
  // False: nothing to release, even while this thread holds the lock.
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Unlock(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS) << "the hold was still there";
  // A flag that claims a lock the thread does not hold releases nothing.
  hasLock = VI_TRUE;
  EXPECT_EQ(IviSession_Unlock(vi, &hasLock), IVISESSION_ERROR_FAILURE);
  EXPECT_EQ(hasLock, VI_TRUE);
  IviSession_Dispose(vi);
}

// The data pointer behind the lock: at once while the lock is free or
// held by the caller, after the release while another thread holds it, and
// never for a session disposed meanwhile, even one this thread just read.
TEST(IviSessionTest, DataPtrWhenUnlockedWaitsForOtherThreadsLocks) {
  ViSession vi = NewSession();
  int cookie = 0;
  ASSERT_EQ(IviSession_SetDataPtr(vi, &cookie), VI_SUCCESS);
  ViAddr data = nullptr;
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
  EXPECT_EQ(data, &cookie);
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  data = nullptr;
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS) << "the caller's own lock";
  EXPECT_EQ(data, &cookie);
  std::atomic<bool> read{false};
  std::thread other([&] {
    ViAddr seen = nullptr;
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &seen), VI_SUCCESS);
    EXPECT_EQ(seen, &cookie);
    read = true;
  });
  EXPECT_TRUE(WaitersReach(vi, 1)) << "the other thread waits for the lock";
  EXPECT_FALSE(read);
  ASSERT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  other.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS) << "no hold was left behind";
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);

  ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
  data = &cookie;
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), kInvalidSession);
  EXPECT_EQ(data, &cookie) << "left as it was";
  EXPECT_FALSE(mezt48::IviSessionDisposedMeanwhile()) << "disposed before the lookup began";
}

TEST(IviSessionTest, DataPtrWhenUnlockedWaiterSeesADisposal) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  ViStatus waited = VI_SUCCESS;
  bool meanwhile = false;
  std::thread waiter([&] {
    ViAddr data = nullptr;
    waited = IviSession_GetDataPtrWhenUnlocked(vi, &data);
    meanwhile = mezt48::IviSessionDisposedMeanwhile();
  });
  EXPECT_TRUE(WaitersReach(vi, 1));
  EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, kInvalidSession);
  EXPECT_TRUE(meanwhile);
}

TEST(IviSessionTest, DisposeReleasesWaiters) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  ViStatus waited = VI_SUCCESS;
  bool meanwhile = false;
  std::thread waiter([&] {
    waited = IviSession_Lock(vi, nullptr);
    meanwhile = mezt48::IviSessionDisposedMeanwhile();
  });
  EXPECT_TRUE(WaitersReach(vi, 1));
  EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, kInvalidSession);
  EXPECT_TRUE(meanwhile);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), kInvalidSession);
  EXPECT_EQ(IviSession_Lock(vi, nullptr), kInvalidSession);
  EXPECT_FALSE(mezt48::IviSessionDisposedMeanwhile()) << "disposed before the lock was asked for";
}

// A release reaches every kind of waiter: one that only reads the data
// pointer (and takes no hold) does not keep one that locks waiting.
TEST(IviSessionTest, ReleaseWakesReadersAndLockers) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  std::thread reader([&] {
    ViAddr data = nullptr;
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
  });
  EXPECT_TRUE(WaitersReach(vi, 1));
  std::thread locker([&] {
    EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  });
  EXPECT_TRUE(WaitersReach(vi, 2));
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  reader.join();
  locker.join();
  EXPECT_EQ(mezt48::IviSessionWaiters(vi), 0);
  IviSession_Dispose(vi);
  EXPECT_EQ(mezt48::IviSessionWaiters(vi), -1);
}

// A call under way on another thread (from its lookup of the session to
// its end) holds the lock up: IviSession_Lock returns once the outermost
// IviSession_EndCall has run. The call's own lookups go on meanwhile, and a
// call that starts while the lock waits waits for the release.
TEST(IviSessionTest, LockWaitsForCallsUnderWayOnOtherThreads) {
  ViSession vi = NewSession();
  ViAddr data = nullptr;
  std::promise<void> found;
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    IviSession_BeginCall();
    IviSession_BeginCall();  // nested: the outer pair is the call
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
    IviSession_EndCall();
    found.set_value();
    EXPECT_TRUE(WaitersReach(vi, 1)) << "the lock waits for this call";
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS) << "the call's own lookup goes on";
    ended = true;
    IviSession_EndCall();
  });
  found.get_future().wait();
  EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  EXPECT_TRUE(ended);
  caller.join();

  std::atomic<bool> lateCallFound{false};
  std::thread lateCaller([&] {
    IviSession_BeginCall();
    ViAddr seen = nullptr;
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &seen), VI_SUCCESS);
    lateCallFound = true;
    IviSession_EndCall();
  });
  EXPECT_TRUE(WaitersReach(vi, 1)) << "a call that starts under the lock waits";
  EXPECT_FALSE(lateCallFound);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  lateCaller.join();
  EXPECT_TRUE(lateCallFound);
  IviSession_Dispose(vi);
}

// What holds no lock up: the locking thread's own call (it could not end
// while the thread waits), a lookup outside any call, and a call that has
// ended. The lock is then taken at once, again and again.
TEST(IviSessionTest, LockPassesItsOwnCallAndLookupsOutsideCalls) {
  ViSession vi = NewSession();
  ViAddr data = nullptr;
  std::thread([&] {
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);  // outside any call
    IviSession_BeginCall();
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
    IviSession_EndCall();
    IviSession_EndCall();  // one too many: nothing to end
  }).join();
  IviSession_BeginCall();
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
  EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
  IviSession_EndCall();
  IviSession_Dispose(vi);
}

// A session disposed by the call that a lock waits for (a close from
// another thread): the lock fails as on any disposed session, and the call
// still ends.
TEST(IviSessionTest, LockWaitingForACallSeesADisposal) {
  ViSession vi = NewSession();
  ViStatus locked = VI_SUCCESS;
  bool lockSawIt = false;
  std::thread caller([&] {
    IviSession_BeginCall();
    ViAddr data = nullptr;
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), VI_SUCCESS);
    std::thread locker([&] {
      locked = IviSession_Lock(vi, nullptr);
      lockSawIt = mezt48::IviSessionDisposedMeanwhile();
    });
    EXPECT_TRUE(WaitersReach(vi, 1));
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    locker.join();
    EXPECT_EQ(IviSession_GetDataPtrWhenUnlocked(vi, &data), kInvalidSession);
    EXPECT_TRUE(mezt48::IviSessionDisposedMeanwhile()) << "found earlier in the same call";
    IviSession_EndCall();
  });
  caller.join();
  EXPECT_EQ(locked, kInvalidSession);
  EXPECT_TRUE(lockSawIt);
}

TEST(IviSessionTest, ErrorRecordIsKeptUntilCleared) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_SetError(vi, -7, "Some failure."), VI_SUCCESS);
  EXPECT_EQ(Record(vi), "-7|Some failure.");
  EXPECT_EQ(Record(vi), "-7|Some failure.") << "reading does not clear";
  ASSERT_EQ(IviSession_SetError(vi, 5, nullptr), VI_SUCCESS);
  EXPECT_EQ(Record(vi), "5|");
  ASSERT_EQ(IviSession_ClearError(vi), VI_SUCCESS);
  EXPECT_EQ(Record(vi), "0|");
  // A null status pointer asks for the text only.
  ASSERT_EQ(IviSession_SetError(vi, -1, "abc"), VI_SUCCESS);
  EXPECT_EQ(IviSession_GetError(vi, 0, nullptr, nullptr), 4);
  IviSession_Dispose(vi);
}

TEST(IviSessionTest, GetErrorFollowsTheStringReturnRule) {
  ViSession vi = NewSession();
  ASSERT_EQ(IviSession_SetError(vi, -3, "hello"), VI_SUCCESS);
  ViStatus status = 0;
  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(IviSession_GetError(vi, 3, &status, text), 6);
  EXPECT_STREQ(text, "he");
  EXPECT_EQ(status, -3);
  EXPECT_EQ(IviSession_GetError(vi, 6, &status, text), VI_SUCCESS);
  EXPECT_STREQ(text, "hello");
  IviSession_Dispose(vi);
}

TEST(IviSessionTest, RecordOfHandleZeroIsPerThread) {
  ASSERT_EQ(IviSession_SetError(0, -11, "main thread"), VI_SUCCESS);
  ViSession vi = NewSession();
  EXPECT_EQ(Record(vi), "0|") << "sessions have records of their own";
  std::thread other([] {
    EXPECT_EQ(Record(0), "0|");
    EXPECT_EQ(IviSession_SetError(0, -12, "other thread"), VI_SUCCESS);
    EXPECT_EQ(Record(0), "-12|other thread");
  });
  other.join();
  EXPECT_EQ(Record(0), "-11|main thread");
  EXPECT_EQ(IviSession_ClearError(0), VI_SUCCESS);
  EXPECT_EQ(Record(0), "0|");
  IviSession_Dispose(vi);
}

// The string-return rule, case by case. Buffers start filled with '#'; the
// expected content is what the buffer holds up to its first NUL, or
// "untouched".
struct CopyCase {
  const char* name;
  std::string text;
  ViInt32 size;
  bool nullBuffer;
  ViInt32 result;
  std::string content;
};

class CopyTextTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTextTest, Copies) {
  const auto& c = GetParam();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ViInt32 result = mezt48::IviCopyTextToBuffer(c.text, c.size, c.nullBuffer ? nullptr : buffer);
  EXPECT_EQ(result, c.result);
  if (c.content == "untouched") {
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
  } else {
    ASSERT_NE(std::memchr(buffer, '\0', sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), c.content);
    // Nothing is written past the buffer's size.
    if (c.size > 0) {
      for (std::size_t i = static_cast<std::size_t>(c.size); i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], '#');
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, CopyTextTest,
    ::testing::Values(CopyCase{"ExactFitPlusOne", "abcde", 6, false, 0, "abcde"},
                      CopyCase{"OneShort", "abcde", 5, false, 6, "abcd"},
                      CopyCase{"SizeOne", "abcde", 1, false, 6, ""},
                      CopyCase{"SizeZero", "abcde", 0, false, 6, "untouched"},
                      CopyCase{"NullBuffer", "abcde", 10, true, 6, "untouched"},
                      CopyCase{"NegativeSize", "abcde", -1, false, 0, "abcde"},
                      CopyCase{"EmptyIntoOne", "", 1, false, 0, ""},
                      CopyCase{"EmptySizeZero", "", 0, false, 1, "untouched"},
                      CopyCase{"EmptyNullBuffer", "", 10, true, 1, "untouched"},
                      // "aé€": the cut never splits a UTF-8 sequence.
                      CopyCase{"CutBeforeTwoByteCharacter", "a\xC3\xA9", 3, false, 4, "a"},
                      CopyCase{"CutBeforeThreeByteCharacter", "a\xC3\xA9\xE2\x82\xAC", 6, false, 7, "a\xC3\xA9"},
                      CopyCase{"ThreeByteCharacterFits", "a\xC3\xA9\xE2\x82\xAC", 7, false, 0, "a\xC3\xA9\xE2\x82\xAC"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
