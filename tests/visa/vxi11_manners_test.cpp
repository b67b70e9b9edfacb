// VXI-11 sessions through the driver's C interface against a VXI-11 peer in
// the manners of other makers' servers and of hostile ones (vxi11_peer.h):
// every operation ends within its time-out and a second, memory stays
// bounded, no call succeeds with a wrong value, and the calls after a fault
// read their own replies once the peer behaves again.
#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "mezt48/platform/visacom_bytes.h"
#include "support/resident_memory.h"
#include "visa_test_util.h"
#include "vxi11_peer.h"
#include "vxi11_peer_session.h"

namespace mezt48::visa::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using mezt48::test::ErrorRecord;

constexpr char kIdentity[] = "MELCARO,ZT4803LC,VXI00001,1.00";
constexpr ViInt32 kTimeoutMs = 1000;
// An operation's bound: its time-out and the second for the abort, with
// the slack of a busy machine.
constexpr milliseconds kBound{kTimeoutMs + 1000 + 1500};

// What a program does while the peer misbehaves.
enum class Call {
  kGetVoltage,
  kSetVoltage,
  kDirectRead,
  kLongWrite,
  kHugeWrite,  // a message longer than the largest piece a write sends
};

class Vxi11Manners : public Vxi11PeerSession {
 protected:
  Vxi11Manners() : Vxi11PeerSession(kIdentity) {}

  void Open(const char* options = kQuiet) { OpenSession(options, kTimeoutMs); }

  // Runs `call`, which must end within the bound.
  ViStatus Bounded(const std::function<ViStatus()>& call) {
    const Clock::time_point start = Clock::now();
    const ViStatus status = call();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LE(took, kBound) << "took " << took.count() << " ms: " << Error();
    return status;
  }

  ViStatus Make(Call call, ViReal64* volts, std::string* reply) {
    switch (call) {
      case Call::kGetVoltage: return mezt48_GetVoltage(vi_, volts);
      case Call::kSetVoltage: return mezt48_SetVoltage(vi_, 150);
      case Call::kDirectRead: {
        const ViStatus written = WriteBytes("LONG? 200\n");
        return written < VI_SUCCESS ? written : ReadBytes(reply);
      }
      case Call::kLongWrite: return WriteBytes("VOLT:FREQ 60" + std::string(285, ' ') + "\n");
      case Call::kHugeWrite: return WriteBytes("VOLT:FREQ 60" + std::string(1 << 20, ' ') + "\n");
    }
    return VI_SUCCESS;
  }

  // Wherever the driver's value is read with success, it is the
  // instrument's; and within two rounds every call succeeds again.
  void ExpectRightAndBack() {
    std::string failures;
    int inARow = 0;
    for (int round = 0; round < 5; ++round) {
      const double volts = 200 + round;
      const ViStatus set = mezt48_SetVoltage(vi_, volts);
      if (set < VI_SUCCESS) failures += "SetVoltage " + Error() + "\n";
      ViReal64 got = -1;
      const ViStatus get = mezt48_GetVoltage(vi_, &got);
      if (get < VI_SUCCESS) failures += "GetVoltage " + Error() + "\n";
      if (get >= VI_SUCCESS) {
        EXPECT_EQ(got, std::stod("0" + peer_.Setting("VOLT"))) << "round " << round << ": another value";
      }
      inARow = set >= VI_SUCCESS && get >= VI_SUCCESS && got == volts ? inARow + 1 : 0;
    }
    EXPECT_GE(inARow, 3) << failures;
  }
};

struct Fault {
  const char* name;
  std::function<void(Manners&)> manners;  // while the fault lasts
  Call call;
  const char* text;                       // in the call's failure ("" where it succeeds)
  const char* options = kQuiet;
  // What stays of the manners once the peer is otherwise normal again.
  std::function<void(Manners&)> after = [](Manners&) {};
  // Manners the link is made with.
  std::function<void(Manners&)> atOpen = [](Manners&) {};
  // The driver's connection to the core channel keeps few bytes unsent,
  // so that a call longer than that waits for the peer to read it.
  bool smallSendBuffer = false;
  // What the failure says instead where the call's time-out comes before
  // the bound `text` names (a machine too busy to take pieces up to it).
  const char* orText = nullptr;
};
std::ostream& operator<<(std::ostream& os, const Fault& f) { return os << f.name; }

class Vxi11Faults : public Vxi11Manners, public ::testing::WithParamInterface<Fault> {};

// The process's connections to `port` (the driver's, found among its
// descriptors) keep at most a few KiB unsent.
void ShrinkSendBuffers(int port) {
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_TRUE(fds);
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != port)
      continue;
    const int size = 4096;
    EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  }
  closedir(fds);
}

// The fault comes once the session runs: the call it hits ends within the
// bound, fails (or where the data allow, succeeds with the right value),
// keeps memory bounded, and the calls after it are right.
TEST_P(Vxi11Faults, EndWithinTheBoundAndComeBack) {
  const Fault& f = GetParam();
  peer_.Set(f.atOpen);
  Open(f.options);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 100.5), VI_SUCCESS) << Error();
  peer_.TakeMessages();
  if (f.smallSendBuffer) ShrinkSendBuffers(peer_.CorePort());
  peer_.Set(f.manners);
  // The most the process holds while the fault lasts.
  const long before = mezt48::test::MemoryInUseMiB();
  std::atomic<long> most{before};
  std::atomic<bool> calling{true};
  std::thread look([&] {
    while (calling) {
      most = std::max(most.load(), mezt48::test::MemoryInUseMiB());
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  ViReal64 volts = -1;
  std::string reply;
  const ViStatus status = Bounded([&] { return Make(f.call, &volts, &reply); });
  calling = false;
  look.join();
  EXPECT_LE(most - before, 64) << "memory grew while the fault lasted";
  if (*f.text) {
    EXPECT_LT(status, VI_SUCCESS);
    if (f.orText) {
      EXPECT_THAT(Error(), ::testing::AnyOf(HasSubstr(f.text), HasSubstr(f.orText)));
    } else {
      EXPECT_THAT(Error(), HasSubstr(f.text));
    }
  } else {
    EXPECT_EQ(status, VI_SUCCESS) << Error();
    EXPECT_EQ(volts, 100.5);
  }
  peer_.Normal();
  peer_.Set(f.after);
  ExpectRightAndBack();
  // No part of a message cut short reached the instrument, alone or in
  // front of another.
  for (const std::string& message : peer_.TakeMessages()) {
    EXPECT_THAT(message, Not(HasSubstr("VOLT:FREQ 60 ")));
  }
  // The link is destroyed, whatever came before.
  const int destroyed = peer_.Counts().linksDestroyed;
  EXPECT_EQ(mezt48_close(std::exchange(vi_, 0)), VI_SUCCESS);
  EXPECT_EQ(peer_.Counts().linksDestroyed, destroyed + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11Faults,
    ::testing::Values(
        // A reply in pieces that never ends: a run of digits that a number
        // read gives up after 1 MiB, or at the time-out where the pieces
        // up to that come too slowly.
        Fault{.name = "EndlessReply",
              .manners = [](Manners& m) { m.endless = true, m.chunk = 4096; },
              .call = Call::kGetVoltage,
              .text = "could not be read as a number",
              .orText = "No complete reply"},
        // The status poll reads its answer as text, which keeps what comes
        // within the time-out: pieces of 1 KiB keep that well inside the
        // bound.
        Fault{"EndlessReplyToTheStatusPoll", [](Manners& m) { m.endless = true, m.chunk = 1024; },
              Call::kSetVoltage, "No complete reply", "Cache=false, QueryInstrStatus=true"},
        Fault{"EndlessReplyToADirectRead", [](Manners& m) { m.endless = true, m.chunk = 4096; }, Call::kDirectRead,
              "No complete reply"},
        // Pieces that keep coming slowly, each within the time left.
        Fault{"SlowPieces", [](Manners& m) { m.chunk = 3, m.chunkDelayMs = 200; }, Call::kDirectRead,
              "No complete reply"},
        Fault{"SlowPiecesOfANumber", [](Manners& m) { m.chunk = 1, m.chunkDelayMs = 200; }, Call::kGetVoltage,
              "No complete reply"},
        Fault{"SlowWrite", [](Manners& m) { m.writeTake = 1, m.writeDelayMs = 20; }, Call::kLongWrite,
              "bytes of the message within 1000 ms"},
        // Records at the RPC level that end no call.
        Fault{"StrangersWithoutEnd", [](Manners& m) { m.misdeed = Misdeed::kStrangers; }, Call::kGetVoltage,
              "records that answer no call"},
        // Records that keep coming faster than the call takes them (the
        // call ends inside one, or between two).
        Fault{"RecordsBackToBack", [](Manners& m) { m.misdeed = Misdeed::kFlood; }, Call::kGetVoltage,
              "so the session makes a new link"},
        Fault{"RecordWithoutEnd", [](Manners& m) { m.misdeed = Misdeed::kNonLast; }, Call::kGetVoltage,
              "out of step"},
        Fault{"AnswerADripAtATime", [](Manners& m) { m.misdeed = Misdeed::kDrip; }, Call::kGetVoltage,
              "has begun and not ended"},
        // A piece said to end at the termination character that does not.
        Fault{"TermCharReasonWithoutTheTermChar",
              [](Manners& m) { m.chunk = 2, m.chunkReason = vxi11::kReasonTermChar; }, Call::kGetVoltage, ""},
        // One call unanswered, or answered with what is no answer to it.
        Fault{"OneCallUnanswered", [](Manners& m) { m.misdeed = Misdeed::kSilent; }, Call::kGetVoltage,
              "the call was aborted"},
        // A write unanswered after the instrument took the start of its
        // message: the start is cleared before the next message.
        Fault{"WriteUnanswered",
              [](Manners& m) { m.misdeed = Misdeed::kSilent, m.misdeedProc = vxi11::kDeviceWrite, m.writeTake = 13; },
              Call::kLongWrite, "the call was aborted"},
        // A call of which the instrument reads only a part in time.
        Fault{.name = "CallSentInPart",
              .manners = [](Manners& m) { m.deaf = true; },
              .call = Call::kHugeWrite,
              .text = "went out of step during device_write (the server took ",
              .smallSendBuffer = true},
        Fault{"ARecordThatIsNoReply", [](Manners& m) { m.misdeed = Misdeed::kCallRecord; }, Call::kGetVoltage,
              "records that answer no call"},
        Fault{"ThePreviousCallsAnswer", [](Manners& m) { m.misdeed = Misdeed::kOldXid; }, Call::kGetVoltage,
              "records that answer no call"},
        // A reply later than the time-out and a second, and no abort
        // channel to end the call with.
        Fault{"LateReplyWithoutAbortChannel",
              [](Manners& m) { m.abortChannel = false, m.replyDelayMs = 3500, m.ignoreTimeout = true; },
              Call::kGetVoltage, "no abort channel", kQuiet, [](Manners&) {},
              [](Manners& m) { m.abortChannel = false; }},
        // device_clear refused for good, after one reply that came late.
        Fault{"ClearRefusedForGood",
              [](Manners& m) { m.replyDelayMs = 1500, m.errors = {{vxi11::kDeviceClear, vxi11::kOperationNotSupported}}; },
              Call::kGetVoltage, "No complete reply", kQuiet,
              [](Manners& m) { m.errors = {{vxi11::kDeviceClear, vxi11::kOperationNotSupported}}; }}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A write the instrument took part of before it failed says how much went,
// and the part is cleared before the next message: the instrument never
// runs it, alone or completed by the next message.
TEST_F(Vxi11Manners, WriteCutShortIsClearedBeforeTheNextMessage) {
  Open();
  peer_.TakeMessages();
  const int clears = peer_.Counts().clears;
  peer_.Set([](Manners& m) {
    m.errors = {{vxi11::kDeviceWrite, vxi11::kIoTimeout}};
    m.errorCount = 1;
    m.writeErrorTake = 6;
  });
  EXPECT_LT(mezt48_SetVoltage(vi_, 123), VI_SUCCESS);
  EXPECT_THAT(Error(), AllOf(HasSubstr("refused device_write with its I/O time-out (VXI-11 error 15)"),
                             HasSubstr("(6 of the 9 bytes of this write) is cleared")));
  EXPECT_EQ(mezt48_SetVoltage(vi_, 456), VI_SUCCESS) << Error();
  EXPECT_EQ(peer_.Counts().clears, clears + 1);
  EXPECT_THAT(peer_.TakeMessages(), ::testing::ElementsAre("VOLT 456"));
  ViReal64 volts = 0;
  EXPECT_EQ(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
  EXPECT_EQ(volts, 456);
  // The clear ended what was cut short: the messages after it go out with
  // no clear in front, so that a query's reply waits through a command
  // written behind it.
  ASSERT_EQ(WriteBytes("VOLT?\n"), VI_SUCCESS) << Error();
  ASSERT_EQ(WriteBytes("*OPC\n"), VI_SUCCESS) << Error();
  std::string reply;
  EXPECT_EQ(ReadBytes(&reply), VI_SUCCESS) << Error();
  EXPECT_EQ(reply, "456\n");
  EXPECT_EQ(peer_.Counts().clears, clears + 1);
}

// A session whose link is to be made anew makes it also in an operation
// with no time to spare.
TEST_F(Vxi11Manners, ANewLinkIsMadeAlsoUnderATimeOutOf0) {
  peer_.Set([](Manners& m) { m.abortChannel = false; });
  Open();
  peer_.Set([](Manners& m) { m.misdeed = Misdeed::kSilent; });
  ViReal64 volts = 0;
  EXPECT_LT(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("the session makes a new link"));
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, 0), VI_SUCCESS);
  const int links = peer_.Counts().linksCreated;
  EXPECT_EQ(mezt48_SetVoltage(vi_, 7), VI_SUCCESS) << Error();
  EXPECT_EQ(peer_.Counts().linksCreated, links + 1);
  // The instrument is given that grace as the link's time-out too.
  EXPECT_GT(peer_.Counts().linkLockTimeout, 0u);
  EXPECT_EQ(peer_.Setting("VOLT"), "7");
}

// Writes go in pieces no longer than the size the link was made with,
// however small, to an instrument that refuses longer ones; one that names
// no size (0) takes the 1024 bytes every VXI-11 device takes.
class Vxi11ReceiveSize : public Vxi11Manners, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(Vxi11ReceiveSize, WritesGoInPiecesTheInstrumentTakes) {
  const std::uint32_t size = GetParam();
  const std::uint32_t takes = size == 0 ? 1024 : size;
  peer_.Set([&](Manners& m) { m.maxRecvSize = size, m.refuseOverMaxRecv = true; });
  // A message of 1013 bytes in pieces of one is as many calls: time enough
  // for them on a busy machine.
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQuiet, 30000));
  EXPECT_EQ(mezt48_Create(vi_, "HIPOT"), VI_SUCCESS) << Error();
  // Longer than one piece: 1013 bytes, or 2053 where pieces are of 1024.
  std::string message = "VOLT:FREQ 50";
  for (int i = 0; i < (takes < 1024 ? 200 : 408); ++i) message += ";*OPC";
  EXPECT_EQ(WriteBytes(message + "\n"), VI_SUCCESS) << Error();
  ViReal64 hertz = 0;
  EXPECT_EQ(mezt48_GetVoltageFrequency(vi_, &hertz), VI_SUCCESS) << Error();
  EXPECT_EQ(hertz, 50);
  EXPECT_LE(peer_.Counts().largestWrite, takes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Vxi11ReceiveSize, ::testing::Values(1u, 16u, 512u, 0u));

// Messages that fill whole pieces of the link's receive size exactly, or
// the driver's write buffer (4096 bytes each here), and one byte either
// side: each has reached the peer, which takes a message only at END,
// whole and once when its call returns, in pieces the peer takes; the next
// query is answered.
class Vxi11WholePieces : public Vxi11Manners, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Vxi11WholePieces, MessageEndsWithItsLastPiece) {
  const std::size_t n = GetParam();
  peer_.Set([](Manners& m) { m.maxRecvSize = 4096, m.refuseOverMaxRecv = true; });
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQuiet, 30000));
  static_cast<void>(peer_.TakeMessages());
  // Direct I/O: `n` bytes, its line feed the last.
  const std::string direct = "VOLT:FREQ 50" + std::string(n - 13, ' ');
  EXPECT_EQ(WriteBytes(direct + "\n"), VI_SUCCESS) << Error();
  std::vector<std::string> messages = peer_.TakeMessages();
  EXPECT_TRUE(messages == std::vector<std::string>{direct}) << messages.size() << " messages";
  // Through the driver's write buffer, `n` bytes and the line feed it adds.
  const std::string program(n - 11, 'p');
  const std::string create = "PROG:CRE \"" + program + "\"";
  EXPECT_EQ(mezt48_Create(vi_, program.c_str()), VI_SUCCESS) << Error();
  messages = peer_.TakeMessages();
  EXPECT_TRUE(messages == std::vector<std::string>{create}) << messages.size() << " messages";
  ViReal64 hertz = 0;
  EXPECT_EQ(mezt48_GetVoltageFrequency(vi_, &hertz), VI_SUCCESS) << Error();
  EXPECT_EQ(hertz, 50);
  EXPECT_LE(peer_.Counts().largestWrite, 4096u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Vxi11WholePieces, ::testing::Values(4095u, 4096u, 4097u, 8192u, 12288u));

// The texts of failures say what happened: what refused what, and where a
// port came from.
struct Told {
  const char* name;
  std::function<void(Manners&)> manners;
  enum { kOpen, kSetVoltage, kReadStatusByte } call;
  const char* text;
  const char* not_ = "\x01";
  HRESULT status = VISA_E_TMO;  // of the status byte's read
};
std::ostream& operator<<(std::ostream& os, const Told& t) { return os << t.name; }

class Vxi11Texts : public Vxi11Manners, public ::testing::WithParamInterface<Told> {};

TEST_P(Vxi11Texts, SayWhatHappened) {
  const Told& t = GetParam();
  std::string text;
  if (t.call == Told::kOpen) {
    peer_.Set(t.manners);
    EXPECT_LT(mezt48_InitWithOptions(kResource, VI_TRUE, VI_TRUE, kQuiet, &vi_), VI_SUCCESS);
    text = ErrorRecord(0);
  } else if (t.call == Told::kSetVoltage) {
    Open();
    peer_.Set(t.manners);
    EXPECT_LT(mezt48_SetVoltage(vi_, 10), VI_SUCCESS);
    text = Error();
  } else {
    ComPtr<IMessage> m;
    ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
    peer_.Set(t.manners);
    SHORT stb = 0;
    EXPECT_EQ(m->ReadSTB(&stb), t.status);
    text = ErrorDescription();
  }
  EXPECT_THAT(text, AllOf(HasSubstr(t.text), Not(HasSubstr(t.not_))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11Texts,
    ::testing::Values(
        Told{"WriteRefusedWithTheTimeOut",
             [](Manners& m) { m.errors = {{vxi11::kDeviceWrite, vxi11::kIoTimeout}}; }, Told::kSetVoltage,
             "refused device_write with its I/O time-out (VXI-11 error 15)", "No complete reply"},
        Told{"StatusByteRefusedWithTheTimeOut",
             [](Manners& m) { m.errors = {{vxi11::kDeviceReadStb, vxi11::kIoTimeout}}; }, Told::kReadStatusByte,
             "refused device_readstb with its I/O time-out (VXI-11 error 15)", "No complete reply"},
        Told{"LockedByAnotherLink",
             [](Manners& m) { m.errors = {{vxi11::kDeviceWrite, vxi11::kDeviceLocked}}; }, Told::kSetVoltage,
             "refused device_write: the device is locked by another link (VXI-11 error 11)", "waited"},
        Told{"PortBeyondTcp", [](Manners& m) { m.portmapperPort = 70000; }, Told::kOpen,
             "named port 70000 for the VXI-11 core channel, which is no TCP port"},
        Told{"StatusByteLockedByAnotherLink",
             [](Manners& m) { m.errors = {{vxi11::kDeviceReadStb, vxi11::kDeviceLocked}}; }, Told::kReadStatusByte,
             "refused device_readstb: the device is locked by another link (VXI-11 error 11)", "\x01",
             VISA_E_RSRC_LOCKED},
        // An accepted reply that is no success carries no results.
        Told{"ProcedureNotOffered",
             [](Manners& m) { m.misdeed = Misdeed::kRefused, m.misdeedProc = vxi11::kDeviceWrite; }, Told::kSetVoltage, "refused device_write: the server does not offer the procedure"},
        Told{"PortJustBeyondTcp", [](Manners& m) { m.portmapperPort = 65536; }, Told::kOpen,
             "named port 65536 for the VXI-11 core channel, which is no TCP port"},
        Told{"PortWhereNothingListens",
             [](Manners& m) { m.portmapperPort = static_cast<std::uint32_t>(mezt48::test::ClosedLoopbackPort()); },
             Told::kOpen, "(which MEZT48_VXI11_PORTMAPPER_PORT names) named port"}),
    [](const ::testing::TestParamInfo<Told>& info) { return std::string(info.param.name); });

// Calls in a row, the later ones timing out: what an earlier call heard,
// and a call left unanswered before, say something of the peer only while
// they hold. Records that answered no call, heard by a call that then got
// its answer, are not held against the next call; an unanswered call that
// an answered one followed is not counted against a later one; two calls
// unanswered in a row are (a read, then the device_clear that the next
// message sends in front of it for the reply the read gave up).
struct Step {
  std::function<void(Manners&)> manners;
  Call call;
  const char* text;  // in the call's failure ("" where it succeeds)
};
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};
std::ostream& operator<<(std::ostream& os, const Sequence& s) { return os << s.name; }

class Vxi11CallsInARow : public Vxi11Manners, public ::testing::WithParamInterface<Sequence> {};

TEST_P(Vxi11CallsInARow, EachTimeOutSaysWhatHoldsThen) {
  Open();
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, 200), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 100.5), VI_SUCCESS) << Error();
  int number = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    peer_.Normal();
    peer_.Set(step.manners);
    ViReal64 volts = -1;
    std::string reply;
    const ViStatus status = Make(step.call, &volts, &reply);
    if (*step.text) {
      EXPECT_LT(status, VI_SUCCESS);
      EXPECT_THAT(Error(), HasSubstr(step.text));
    } else {
      EXPECT_EQ(status, VI_SUCCESS) << Error();
    }
  }
}

void Unanswered(Manners& m) { m.misdeed = Misdeed::kSilent; }
void ClearUnanswered(Manners& m) { m.misdeed = Misdeed::kSilent, m.misdeedProc = vxi11::kDeviceClear; }
void Answered(Manners&) {}
// Each answer with the connection's previous one in front, a call answered
// already: a record that answers no call of the session's.
void StaleAnswerInFront(Manners& m) { m.staleFirst = true; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11CallsInARow,
    ::testing::Values(Sequence{"ReadAndClearUnanswered",
                               {{Unanswered, Call::kDirectRead, "the call was aborted"},
                                {ClearUnanswered, Call::kDirectRead,
                                 "to device_clear within 200 ms; it has not answered an earlier call either"}}},
                      Sequence{"UnansweredAfterAnAnsweredCall",
                               {{Unanswered, Call::kGetVoltage, "the call was aborted"},
                                {Answered, Call::kGetVoltage, ""},
                                {Unanswered, Call::kGetVoltage, "the call was aborted"}}},
                      Sequence{"UnansweredAfterAStrangerInFrontOfAnAnswer",
                               {{StaleAnswerInFront, Call::kGetVoltage, ""},
                                {Unanswered, Call::kGetVoltage, "the call was aborted"}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The status byte is read whole, all eight bits of it.
TEST_F(Vxi11Manners, StatusByteReadsAllItsBits) {
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
  for (int sent : {0x00, 0x41, 0xFF}) {
    peer_.Set([&](Manners& n) { n.statusByte = static_cast<std::uint8_t>(sent); });
    SHORT stb = -1;
    EXPECT_EQ(m->ReadSTB(&stb), S_OK) << ErrorDescription();
    EXPECT_EQ(stb, sent);
  }
}

// A write that fails inside a message an earlier write began (END off)
// leaves that start at the instrument, though the write itself took
// nothing: it is cleared before the next message, which goes out alone.
TEST_F(Vxi11Manners, WriteFailingInsideAnOpenMessageIsClearedBeforeTheNextMessage) {
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "VOLT:FREQ 60 "), S_OK) << ErrorDescription();
  const int clears = peer_.Counts().clears;
  peer_.Set([](Manners& n) {
    n.errors = {{vxi11::kDeviceWrite, vxi11::kIoError}};
    n.errorCount = 1;
  });
  EXPECT_EQ(WriteText(m.Get(), ";VOLT 1"), VISA_E_IO);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(WriteText(m.Get(), "VOLT 456\n"), S_OK) << ErrorDescription();
  EXPECT_EQ(peer_.Counts().clears, clears + 1);
  EXPECT_THAT(peer_.TakeMessages(), ::testing::ElementsAre("VOLT 456"));
}

// A piece said to end at the termination character that does not end with
// it ends no read of the caller's: the read goes on to the character.
TEST_F(Vxi11Manners, TermCharReasonWithoutTheTermCharEndsNoDirectRead) {
  peer_.Set([](Manners& n) { n.chunk = 2, n.chunkReason = vxi11::kReasonTermChar; });
  ComPtr<IMessage> m = MustOpen(kResource);
  ASSERT_TRUE(m);
  HRESULT status = S_OK;
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), std::string(kIdentity) + "\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
}

// A device_clear in front of a message that the instrument refuses because
// another link holds its lock fails the operation and keeps the link (a
// new one would find the same lock); the next message clears again.
TEST_F(Vxi11Manners, ClearRefusedForAnotherLinksLockKeepsTheLink) {
  Open();
  peer_.TakeMessages();
  peer_.Set([](Manners& n) {
    n.errors = {{vxi11::kDeviceWrite, vxi11::kIoTimeout}};
    n.errorCount = 1;
    n.writeErrorTake = 6;
  });
  EXPECT_LT(mezt48_SetVoltage(vi_, 123), VI_SUCCESS);
  const int links = peer_.Counts().linksCreated;
  peer_.Set([](Manners& n) { n.errors = {{vxi11::kDeviceClear, vxi11::kDeviceLocked}}; });
  EXPECT_LT(mezt48_SetVoltage(vi_, 456), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("refused device_clear: the device is locked by another link (VXI-11 error 11)"));
  peer_.Normal();
  EXPECT_EQ(mezt48_SetVoltage(vi_, 789), VI_SUCCESS) << Error();
  EXPECT_EQ(peer_.Counts().linksCreated, links);
  EXPECT_THAT(peer_.TakeMessages(), ::testing::ElementsAre("VOLT 789"));
}

// A driver call reads its reply to the end under the time-out of its first
// read (here 0): a read of it once that has passed sends nothing and fails
// at once, and the reply is given up, cleared before the next message; the
// next call reads its own reply.
TEST_F(Vxi11Manners, DriverCallReadsNothingPastItsFirstReadsTimeOut) {
  peer_.Set([](Manners& n) { n.chunk = 1u << 16; });
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
  HRESULT status = S_OK;
  {
    VisaCom_CallScope scope(true, true);
    ASSERT_EQ(WriteText(m.Get(), "LONG? 700000\n"), S_OK) << ErrorDescription();
    ASSERT_EQ(m->put_Timeout(0), S_OK);
    EXPECT_EQ(ReadText(m.Get(), &status, 4096), std::string(4096, 'L'));
    EXPECT_EQ(status, VISA_S_MAX_CNT) << ErrorDescription();
    const int reads = peer_.Counts().calls[vxi11::kDeviceRead];
    EXPECT_EQ(ReadText(m.Get(), &status, 1 << 20), "");
    EXPECT_EQ(status, VISA_E_TMO);
    EXPECT_THAT(ErrorDescription(), HasSubstr("No complete reply from 127.0.0.1 (VXI-11 device inst0) within 0 ms."));
    EXPECT_EQ(peer_.Counts().calls[vxi11::kDeviceRead], reads);
  }
  ASSERT_EQ(m->put_Timeout(kTimeoutMs), S_OK);
  const int clears = peer_.Counts().clears;
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), std::string(kIdentity) + "\n");
  EXPECT_EQ(status, S_OK) << ErrorDescription();
  EXPECT_EQ(peer_.Counts().clears, clears + 1);
}

// A new link that cannot be made fails the operation with an I/O error:
// the resource was found when it was opened.
TEST_F(Vxi11Manners, NewLinkThatCannotBeMadeIsAnIoError) {
  peer_.Set([](Manners& n) { n.abortChannel = false; });
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  peer_.Set([](Manners& n) { n.misdeed = Misdeed::kSilent; });
  HRESULT status = S_OK;
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), "");
  EXPECT_THAT(ErrorDescription(), HasSubstr("the session makes a new link"));
  const auto nobody = static_cast<std::uint32_t>(mezt48::test::ClosedLoopbackPort());
  peer_.Set([&](Manners& n) { n.misdeed = Misdeed::kNone, n.portmapperPort = nobody; });
  EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), VISA_E_IO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("a new one could not be made"));
}

// A read of the largest piece a device_read asks for (1 MiB) takes it in
// one reply, whose record holds the piece and the reply's header.
TEST_F(Vxi11Manners, LargestPieceOfAReadFitsItsRecord) {
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(kResource, &m), S_OK) << ErrorDescription();
  ASSERT_EQ(WriteText(m.Get(), "LONG? 1048576\n"), S_OK) << ErrorDescription();
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status, 2 << 20).size(), (1u << 20) + 1);
  EXPECT_EQ(status, S_OK) << ErrorDescription();
}

}  // namespace
}  // namespace mezt48::visa::test
