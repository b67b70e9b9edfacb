// VXI-11 sessions through the driver's C interface against a VXI-11 peer in
// the manners of other makers' servers and of hostile ones (vxi11_peer.h):
// every operation ends within its time-out and a second, memory stays
// bounded, no call succeeds with a wrong value, and the calls after a fault
// read their own replies once the peer behaves again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "support/resident_memory.h"
#include "visa_test_util.h"
#include "vxi11_peer.h"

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
constexpr char kResource[] = "TCPIP::127.0.0.1::inst0::INSTR";
constexpr char kQuiet[] = "Cache=false, QueryInstrStatus=false";
constexpr ViInt32 kTimeoutMs = 1000;
// An operation's bound: its time-out and the second for the abort, with
// the slack of a busy machine.
constexpr milliseconds kBound{kTimeoutMs + 1000 + 1500};

class Vxi11Manners : public ::testing::Test {
 protected:
  Vxi11Manners() : peer_(kIdentity), portmapper_("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(peer_.PortmapperPort())) {}
  ~Vxi11Manners() override {
    if (vi_) mezt48_close(vi_);
  }

  void Open(const char* options = kQuiet) {
    ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_TRUE, VI_TRUE, options, &vi_), VI_SUCCESS) << ErrorRecord(0);
    ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, kTimeoutMs), VI_SUCCESS);
  }
  std::string Error() { return ErrorRecord(vi_); }

  // Runs `call`, which must end within the bound.
  ViStatus Bounded(const std::function<ViStatus()>& call) {
    const Clock::time_point start = Clock::now();
    const ViStatus status = call();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LE(took, kBound) << "took " << took.count() << " ms: " << Error();
    return status;
  }
  ViStatus WriteBytes(const std::string& text) {
    ViInt64 written = 0;
    return mezt48_viWrite(vi_, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()),
                          &written);
  }
  ViStatus ReadBytes(std::string* reply, ViInt64 count = 4096) {
    std::vector<ViByte> buffer(static_cast<std::size_t>(count));
    ViInt64 got = 0;
    const ViStatus status = mezt48_viRead(vi_, count, buffer.data(), &got);
    reply->assign(reinterpret_cast<const char*>(buffer.data()), status >= VI_SUCCESS ? static_cast<std::size_t>(got) : 0);
    return status;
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

  Vxi11Peer peer_;
  ScopedEnv portmapper_;
  ViSession vi_ = 0;
};

// What a program does while the peer misbehaves.
enum class Call { kGetVoltage, kSetVoltage, kDirectRead, kLongWrite };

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
};
std::ostream& operator<<(std::ostream& os, const Fault& f) { return os << f.name; }

class Vxi11Faults : public Vxi11Manners, public ::testing::WithParamInterface<Fault> {};

// The fault comes once the session runs: the call it hits ends within the
// bound, fails (or where the data allow, succeeds with the right value),
// keeps memory bounded, and the calls after it are right.
TEST_P(Vxi11Faults, EndWithinTheBoundAndComeBack) {
  const Fault& f = GetParam();
  peer_.Set(f.atOpen);
  Open(f.options);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 100.5), VI_SUCCESS) << Error();
  peer_.TakeMessages();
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
  const ViStatus status = Bounded([&] {
    switch (f.call) {
      case Call::kGetVoltage: return mezt48_GetVoltage(vi_, &volts);
      case Call::kSetVoltage: return mezt48_SetVoltage(vi_, 150);
      case Call::kDirectRead: {
        const ViStatus written = WriteBytes("LONG? 200\n");
        return written < VI_SUCCESS ? written : ReadBytes(&reply);
      }
      case Call::kLongWrite: return WriteBytes("VOLT:FREQ 60" + std::string(285, ' ') + "\n");
    }
    return VI_SUCCESS;
  });
  calling = false;
  look.join();
  EXPECT_LE(most - before, 64) << "memory grew while the fault lasted";
  if (*f.text) {
    EXPECT_LT(status, VI_SUCCESS);
    EXPECT_THAT(Error(), HasSubstr(f.text));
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
        // A reply in pieces that never ends.
        Fault{"EndlessReply", [](Manners& m) { m.endless = true, m.chunk = 4096; }, Call::kGetVoltage,
              "could not be read as a number"},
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
  EXPECT_EQ(peer_.Setting("VOLT"), "7");
}

// Writes go in pieces no longer than the size the link was made with,
// however small, to an instrument that refuses longer ones.
class Vxi11ReceiveSize : public Vxi11Manners, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(Vxi11ReceiveSize, WritesGoInPiecesTheInstrumentTakes) {
  const std::uint32_t size = GetParam();
  peer_.Set([&](Manners& m) { m.maxRecvSize = size, m.refuseOverMaxRecv = true; });
  Open();
  EXPECT_EQ(mezt48_Create(vi_, "HIPOT"), VI_SUCCESS) << Error();
  std::string message = "VOLT:FREQ 50";
  for (int i = 0; i < 200; ++i) message += ";*OPC";
  EXPECT_EQ(WriteBytes(message + "\n"), VI_SUCCESS) << Error();
  ViReal64 hertz = 0;
  EXPECT_EQ(mezt48_GetVoltageFrequency(vi_, &hertz), VI_SUCCESS) << Error();
  EXPECT_EQ(hertz, 50);
  EXPECT_LE(peer_.Counts().largestWrite, size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Vxi11ReceiveSize, ::testing::Values(1u, 16u, 512u));

// The texts of failures say what happened: what refused what, and where a
// port came from.
struct Told {
  const char* name;
  std::function<void(Manners&)> manners;
  enum { kOpen, kSetVoltage, kReadStatusByte } call;
  const char* text;
  const char* not_ = "\x01";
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
    EXPECT_EQ(m->ReadSTB(&stb), VISA_E_TMO);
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
        Told{"PortWhereNothingListens",
             [](Manners& m) { m.portmapperPort = static_cast<std::uint32_t>(mezt48::test::ClosedLoopbackPort()); },
             Told::kOpen, "(which MEZT48_VXI11_PORTMAPPER_PORT names) named port"}),
    [](const ::testing::TestParamInfo<Told>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::visa::test
