// VXI-11 sessions through the driver's C interface against the VXI-11 peer
// (vxi11_peer.h), on what bounds an operation and what a session keeps: a
// read with no reply due fails at once, as over a socket, also where the
// reply was lost in the middle or taken over by another thread's read; a
// new link waits for the old link's destroy_link on an instrument that
// allows one link at a time, asks once more where create_link is refused
// for want of resources, and after the deadline keeps to the grace after
// it; create_link's answer is checked field by field (abort port 65535
// taken), and a link it made is destroyed before the open fails; a whole
// block is held once, in the caller's buffer; empty replies are not asked
// again and again; a call whose status query fails ends within the bounds
// of its operations, the device clear after the status query included;
// and in a seeded run of mixed manners every operation returns within its
// time-out and a second, new links and clears included, and no call
// succeeds with a wrong value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "support/resident_memory.h"
#include "visa_test_util.h"
#include "vxi11_peer.h"
#include "vxi11_peer_session.h"

namespace mezt48::visa::test {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using mezt48::test::ErrorRecord;

constexpr char kIdentity[] = "MELCARO,ZT4803LC,VXI00002,1.00";
// What a busy machine (two processors, sanitizers) may add to an
// operation's bound of its time-out and a second.
constexpr milliseconds kSlack{750};

class Vxi11Bounds : public Vxi11PeerSession {
 protected:
  Vxi11Bounds() : Vxi11PeerSession(kIdentity) {}

  void Open(ViInt32 timeoutMs) {
    timeoutMs_ = timeoutMs;
    OpenSession(kQuiet, timeoutMs);
  }
  void SetTimeout(ViInt32 timeoutMs) {
    timeoutMs_ = timeoutMs;
    ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, timeoutMs), VI_SUCCESS);
  }
  int Calls(rpcproc_t procedure) { return peer_.Counts().calls[procedure]; }
  // A session at IOTimeout 100 ms whose read gave a reply up (the peer
  // answers a minute late, long after any read): a device_clear goes
  // before the next message.
  void OpenWithAReplyGivenUp() {
    Open(100);
    peer_.Set([](Manners& m) { m.replyDelayMs = 60000; });
    ASSERT_EQ(WriteBytes("VOLT?\n"), VI_SUCCESS) << Error();
    std::string reply;
    EXPECT_LT(ReadBytes(&reply), VI_SUCCESS);
  }

  // The next device_clear is refused (not supported) `clearMs` late, and
  // the new link made in its place answered `linkMs` late.
  static void ClearRefusedLate(Manners& m, int clearMs, int linkMs) {
    m.errors = {{vxi11::kDeviceClear, vxi11::kOperationNotSupported}};
    m.errorCount = 1;
    m.callDelayMs = {{vxi11::kDeviceClear, clearMs}, {vxi11::kCreateLink, linkMs}};
  }

  // Runs `call` of `operations` operations, each of which must end within
  // the time-out and a second; `what` names it in a failure.
  ViStatus Timed(const std::string& what, const std::function<ViStatus()>& call, int operations = 1) {
    const Clock::time_point start = Clock::now();
    const ViStatus status = call();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LE(took, operations * milliseconds(timeoutMs_ + 1000) + kSlack)
        << what << " at IOTimeout " << timeoutMs_ << " ms took " << took.count() << " ms: " << Error();
    return status;
  }
  // The instrument's voltage setting as the driver reads it back.
  double Setting() { return std::atof(("0" + peer_.Setting("VOLT")).c_str()); }

  ViInt32 timeoutMs_ = 0;
};

// ---------------------------------------------------------------------------
// A read with no reply due

struct NothingDue {
  const char* name;
  const char* before;  // written first ("" for nothing), with END
  bool readFirst;      // its reply read first
  const char* text;    // how the read's failure text ends
};
void PrintTo(const NothingDue& c, std::ostream* os) { *os << c.name; }

constexpr char kNoReplyDue[] =
    "No reply is due from 127.0.0.1 (VXI-11 device inst0): the replies to the queries written have been read or "
    "given up, so nothing that comes can be this read's.";

class Vxi11NoReplyDue : public Vxi11Bounds, public ::testing::WithParamInterface<NothingDue> {};

// It fails at once, asking the instrument nothing, with the text of a
// socket session and no advice of a longer IOTimeout.
TEST_P(Vxi11NoReplyDue, ReadFailsAtOnce) {
  const NothingDue& c = GetParam();
  Open(3000);
  std::string reply;
  if (*c.before) {
    ASSERT_EQ(WriteBytes(c.before), VI_SUCCESS) << Error();
  }
  if (c.readFirst) {
    ASSERT_EQ(ReadBytes(&reply), VI_SUCCESS) << Error();
  }
  const int reads = Calls(vxi11::kDeviceRead);
  const Clock::time_point start = Clock::now();
  EXPECT_LT(ReadBytes(&reply), VI_SUCCESS);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_THAT(Error(), AllOf(EndsWith(c.text), Not(HasSubstr("longer IOTimeout"))));
  EXPECT_EQ(Calls(vxi11::kDeviceRead), reads);
  // The session goes on.
  EXPECT_EQ(mezt48_SetVoltage(vi_, 12), VI_SUCCESS) << Error();
  ViReal64 volts = 0;
  EXPECT_EQ(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS) << Error();
  EXPECT_EQ(volts, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11NoReplyDue,
    ::testing::Values(NothingDue{"NothingWritten", "", false, kNoReplyDue},
                      NothingDue{"CommandWritten", "VOLT 1\n", false, kNoReplyDue},
                      NothingDue{"ReplyReadToItsEnd", "VOLT?\n", true, kNoReplyDue}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole read whose next piece goes unanswered (the call aborted) loses
// the reply: the piece the instrument took off it never came. Whether the
// read took the reply into the caller's buffer or kept the start that a
// small buffer holds, the read after it has no reply due and fails at
// once, asking nothing: neither the rest of the reply nor that start is
// read as a reply. The next query reads its own.
struct LostReply {
  const char* name;
  ViInt64 room;        // of the lost read's buffer
  int piecesAnswered;  // before the one unanswered (pieces of at most 100 bytes)
};
void PrintTo(const LostReply& c, std::ostream* os) { *os << c.name; }

class Vxi11ReplyLost : public Vxi11Bounds, public ::testing::WithParamInterface<LostReply> {};

TEST_P(Vxi11ReplyLost, IsNoLongerDue) {
  const LostReply& c = GetParam();
  Open(200);
  ASSERT_EQ(WriteBytes("LONG? 250\n"), VI_SUCCESS) << Error();
  peer_.Set([&](Manners& m) {
    m.chunk = 100;
    m.misdeed = Misdeed::kSilent;
    m.misdeedAfter = c.piecesAnswered;
  });
  std::string reply;
  EXPECT_LT(ReadBytes(&reply, c.room), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("to device_read within 200 ms; the call was aborted."));
  peer_.Normal();
  const int reads = Calls(vxi11::kDeviceRead);
  EXPECT_LT(ReadBytes(&reply), VI_SUCCESS) << reply;
  EXPECT_THAT(Error(), EndsWith(kNoReplyDue));
  EXPECT_EQ(Calls(vxi11::kDeviceRead), reads);
  ASSERT_EQ(WriteBytes("*IDN?\n"), VI_SUCCESS) << Error();
  EXPECT_EQ(ReadBytes(&reply), VI_SUCCESS) << Error();
  EXPECT_EQ(reply, std::string(kIdentity) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11ReplyLost,
                         ::testing::Values(LostReply{"InTheCallersBuffer", 4096, 1},
                                           // 16 bytes kept, 100 more dropped as they came
                                           LostReply{"StartKeptOfALongerReply", 16, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that timed out keeps the I/O only for its retry: another thread's
// read takes it over at once, and the reply given up with it is nobody's.
// That read has no reply due and fails at once, asking nothing, rather than
// read the other thread's reply as its own.
TEST_F(Vxi11Bounds, AReadThatTakesTheIoOverHasNoReplyDue) {
  ASSERT_NO_FATAL_FAILURE(OpenWithAReplyGivenUp());
  SetTimeout(2000);
  const int reads = Calls(vxi11::kDeviceRead);
  ViStatus status = VI_SUCCESS;
  std::string reply, text;
  std::thread([&] {
    status = ReadBytes(&reply);
    text = Error();
  }).join();
  EXPECT_LT(status, VI_SUCCESS) << reply;
  EXPECT_THAT(text, EndsWith(kNoReplyDue));
  EXPECT_EQ(Calls(vxi11::kDeviceRead), reads);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 7), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 7);
}

// ---------------------------------------------------------------------------
// New links

// An instrument that allows one link at a time: each round a call goes
// unanswered (no abort channel to end it with), so that the next call
// makes a new link; the instrument takes the old link's destroy_link
// late, and refuses a new link while the old one stands.
TEST_F(Vxi11Bounds, AnInstrumentThatAllowsOneLinkTakesEachNewLink) {
  peer_.Set([](Manners& m) {
    m.abortChannel = false;
    m.maxLinks = 1;
    m.callDelayMs = {{vxi11::kDestroyLink, 50}};
  });
  Open(50);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 3), VI_SUCCESS) << Error();
  int right = 0;
  std::string failures;
  for (int round = 0; round < 20; ++round) {
    peer_.Set([](Manners& m) { m.misdeed = Misdeed::kSilent; });
    ViReal64 volts = 0;
    EXPECT_LT(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
    EXPECT_THAT(Error(), HasSubstr("the session makes a new link"));
    peer_.Set([](Manners& m) { m.misdeed = Misdeed::kNone; });
    const ViStatus set = mezt48_SetVoltage(vi_, 100 + round);
    if (set < VI_SUCCESS) failures += "SetVoltage: " + Error() + "\n";
    right += set >= VI_SUCCESS && Setting() == 100 + round;
    const ViStatus get = mezt48_GetVoltage(vi_, &volts);
    if (get < VI_SUCCESS) failures += "GetVoltage: " + Error() + "\n";
    right += get >= VI_SUCCESS && volts == 100 + round;
  }
  EXPECT_EQ(right, 40) << failures;
  const Vxi11Peer::Stats counts = peer_.Counts();
  EXPECT_EQ(counts.linksCreated, 21);
  EXPECT_EQ(counts.linksDestroyed, 20);
}

// create_link refused for want of resources (VXI-11 error 9) right after
// the old link went: asked once more, so that one refusal costs nothing; a
// second one fails the call, and the next call makes the link.
struct Refusals {
  const char* name;
  int refusals;
};
void PrintTo(const Refusals& c, std::ostream* os) { *os << c.name; }

class Vxi11LinkRefused : public Vxi11Bounds, public ::testing::WithParamInterface<Refusals> {};

TEST_P(Vxi11LinkRefused, IsAskedOnceMore) {
  Open(1000);
  peer_.Set([](Manners& m) {
    m.errors = {{vxi11::kDeviceWrite, vxi11::kInvalidLinkId}};
    m.errorCount = 1;
  });
  EXPECT_LT(mezt48_SetVoltage(vi_, 5), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("no longer knows the link"));
  peer_.Set([&](Manners& m) {
    m.errors = {{vxi11::kCreateLink, vxi11::kOutOfResources}};
    m.errorCount = GetParam().refusals;
  });
  const int asked = Calls(vxi11::kCreateLink);
  if (GetParam().refusals == 1) {
    EXPECT_EQ(mezt48_SetVoltage(vi_, 6), VI_SUCCESS) << Error();
    EXPECT_EQ(Calls(vxi11::kCreateLink), asked + 2);
  } else {
    EXPECT_LT(mezt48_SetVoltage(vi_, 6), VI_SUCCESS);
    EXPECT_THAT(Error(), HasSubstr("a new one could not be made: The instrument at 127.0.0.1 refused a link to the "
                                   "device 'inst0': out of resources (VXI-11 error 9)."));
    EXPECT_EQ(mezt48_SetVoltage(vi_, 6), VI_SUCCESS) << Error();
  }
  EXPECT_EQ(Setting(), 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11LinkRefused, ::testing::Values(Refusals{"Once", 1}, Refusals{"Twice", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// create_link's answer, field by field: a link it made and then named
// what no session can use with, or whose answer is cut short after the
// link's id, is destroyed before the open fails (or the new link of a
// running session).
struct LinkAnswer {
  const char* name;
  std::function<void(Manners&)> manners;
  const char* text;
  bool atOpen;
};
void PrintTo(const LinkAnswer& c, std::ostream* os) { *os << c.name; }

class Vxi11LinkAnswer : public Vxi11Bounds, public ::testing::WithParamInterface<LinkAnswer> {};

TEST_P(Vxi11LinkAnswer, LinkMadeIsDestroyedBeforeTheFailure) {
  const LinkAnswer& c = GetParam();
  if (c.atOpen) {
    peer_.Set(c.manners);
    EXPECT_LT(mezt48_InitWithOptions(kResource, VI_TRUE, VI_TRUE, kQuiet, &vi_), VI_SUCCESS);
    EXPECT_THAT(ErrorRecord(0), HasSubstr(c.text));
  } else {
    Open(1000);
    peer_.Set([](Manners& m) {
      m.errors = {{vxi11::kDeviceWrite, vxi11::kInvalidLinkId}};
      m.errorCount = 1;
    });
    EXPECT_LT(mezt48_SetVoltage(vi_, 5), VI_SUCCESS);
    peer_.Set(c.manners);
    EXPECT_LT(mezt48_SetVoltage(vi_, 6), VI_SUCCESS);
    EXPECT_THAT(Error(), AllOf(HasSubstr("a new one could not be made"), HasSubstr(c.text)));
  }
  const Vxi11Peer::Stats counts = peer_.Counts();
  EXPECT_EQ(counts.linksDestroyed, counts.linksCreated);
  if (!c.atOpen) {
    peer_.Normal();
    EXPECT_EQ(mezt48_SetVoltage(vi_, 7), VI_SUCCESS) << Error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11LinkAnswer,
    ::testing::Values(
        LinkAnswer{"AbortPortBeyondTcp", [](Manners& m) { m.abortPortNamed = 70000; },
                   "named abort port 70000, which is no TCP port; the link it made is destroyed.", true},
        LinkAnswer{"AbortPortJustBeyondTcp", [](Manners& m) { m.abortPortNamed = 65536; },
                   "named abort port 65536, which is no TCP port; the link it made is destroyed.", true},
        LinkAnswer{"AnswerCutAfterTheLink",
                   [](Manners& m) {
                     m.misdeed = Misdeed::kShortAnswer;
                     m.misdeedProc = vxi11::kCreateLink;
                   },
                   "the reply's results do not decode; the link it made is destroyed.", true},
        LinkAnswer{"AbortPortBeyondTcpAtANewLink", [](Manners& m) { m.abortPortNamed = 70000; },
                   "named abort port 70000, which is no TCP port; the link it made is destroyed.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The last TCP port is a port: an instrument whose create_link names abort
// port 65535 is opened and used.
TEST_F(Vxi11Bounds, AbortPortAtTheTopOfTcpIsTaken) {
  peer_.Set([](Manners& m) { m.abortPortNamed = 65535; });
  ASSERT_NO_FATAL_FAILURE(Open(1000));
  EXPECT_EQ(mezt48_SetVoltage(vi_, 5), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 5);
}

// ---------------------------------------------------------------------------
// What a read keeps, and what it asks

// A 16 MiB block read whole by mezt48_viRead from an instrument that takes
// writes of 1024 bytes and answers device_read in pieces of 4 KiB, or from
// one that answers each device_read whole (as much as it asks, 1 MiB): the
// most the process holds while it reads, the caller's buffer and the peer's
// replies included, is at most 2.2 times the block (the response goes into
// the caller's buffer, each reply's record through the room the session
// keeps for it).
class Vxi11WholeBlock : public Vxi11Bounds, public ::testing::WithParamInterface<bool> {};

TEST_P(Vxi11WholeBlock, IsHeldOnceOnItsWayToTheCaller) {
  constexpr std::size_t kBlock = 16 << 20;
  const bool whole = GetParam();
  peer_.Set([&](Manners& m) {
    m.maxRecvSize = whole ? 1u << 20 : 1024;
    m.chunk = whole ? 0 : 4096;
  });
  Open(60000);
  ASSERT_EQ(WriteBytes("BLOCK? " + std::to_string(kBlock) + "\n"), VI_SUCCESS) << Error();
  mezt48::test::PeakMemory peak;
  std::vector<ViByte> buffer(kBlock + 64);
  ViInt64 got = 0;
  ASSERT_EQ(mezt48_viRead(vi_, static_cast<ViInt64>(buffer.size()), buffer.data(), &got), VI_SUCCESS) << Error();
  const long most = peak.Most();
  ASSERT_EQ(got, static_cast<ViInt64>(2 + 8 + kBlock + 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 10), "#816777216");
  for (std::size_t i : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, kBlock / 2 + 7, kBlock - 1})
    ASSERT_EQ(buffer[10 + i], static_cast<ViByte>(i & 0xFF)) << i;
  EXPECT_EQ(buffer[10 + kBlock], '\n');
  EXPECT_LE(most, static_cast<long>(kBlock * 22 / 10 >> 20)) << "MiB at the most, the block being 16 MiB";
}

INSTANTIATE_TEST_SUITE_P(Replies, Vxi11WholeBlock, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Whole" : "InPiecesOf4KiB"); });

// An instrument that answers every device_read at once with no data, no
// END and no reason is asked again after a pause that grows, within the
// time-out: a few dozen calls, not thousands a second.
TEST_F(Vxi11Bounds, EmptyRepliesAreNotAskedAgainAndAgain) {
  Open(1000);
  ASSERT_EQ(WriteBytes("VOLT?\n"), VI_SUCCESS) << Error();
  peer_.Set([](Manners& m) { m.emptyReads = true; });
  const int reads = Calls(vxi11::kDeviceRead);
  std::string reply;
  EXPECT_LT(Timed("viRead", [&] { return ReadBytes(&reply); }), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("No complete reply from 127.0.0.1 (VXI-11 device inst0) within 1000 ms"));
  EXPECT_LE(Calls(vxi11::kDeviceRead) - reads, 40);
}

// Where the device_clear in front of a message used up the operation's
// deadline, the message does not go out: the write fails within its
// time-out and a second, and the next one goes.
TEST_F(Vxi11Bounds, NoCallGoesOutOnceTheDeadlineHasPassed) {
  ASSERT_NO_FATAL_FAILURE(OpenWithAReplyGivenUp());
  peer_.Set([](Manners& m) { m.callDelayMs = {{vxi11::kDeviceClear, 300}}; });
  const int writes = Calls(vxi11::kDeviceWrite);
  EXPECT_LT(Timed("viWrite", [&] { return WriteBytes("VOLT 8\n"); }), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("took 0 of the 7 bytes of the message within 100 ms"));
  EXPECT_EQ(Calls(vxi11::kDeviceWrite), writes);
  peer_.Normal();
  SetTimeout(1000);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 9), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 9);
}

// With the status poll on, a status query that fails is followed by a
// device clear, an operation of its own: a command whose status query gets
// no reply (device_read waits past its time-out until it is aborted) and
// whose clear is answered late ends within three operations' bounds, its
// own exchange, the status query's read and the clear, with message 3.
TEST_F(Vxi11Bounds, AFailedStatusQueryAndTheClearAfterItHaveABoundEach) {
  OpenSession("Cache=false, QueryInstrStatus=true", 500);
  timeoutMs_ = 500;
  const int clears = Calls(vxi11::kDeviceClear);
  peer_.Set([](Manners& m) {
    m.replyDelayMs = 5000;
    m.ignoreTimeout = true;
    m.callDelayMs = {{vxi11::kDeviceClear, 5000}};
  });
  EXPECT_EQ(Timed("SetVoltage", [&] { return mezt48_SetVoltage(vi_, 8); }, 3), MEZT48_ERROR_INSTRUMENT_STATUS);
  EXPECT_THAT(Error(), HasSubstr("The status query \"*ESR?\" after the call's exchange failed"));
  EXPECT_EQ(Calls(vxi11::kDeviceClear) - clears, 1);
  peer_.Normal();
  SetTimeout(1000);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 9), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 9);
}

// A write whose answer comes in pieces past the grace (its record begun and
// not ended: a new link is due), then its read while every device_read is
// answered at once with nothing: the read fails at once, asking nothing,
// for the replies of the old link go with it; the query after it makes
// the new link and ends within its bound, however the empty answers come.
TEST_F(Vxi11Bounds, AReadAfterAWriteCutShortDoesNotSpinOnEmptyReplies) {
  Open(184);
  peer_.Set([](Manners& m) {
    m.answerPieces = 19;
    m.pieceDelayMs = 60;
  });
  EXPECT_LT(Timed("viWrite", [&] { return WriteBytes("VOLT?\n"); }), VI_SUCCESS);
  EXPECT_THAT(Error(), HasSubstr("a record of its answers has begun and not ended"));
  peer_.Set([](Manners& m) {
    m = Manners();
    m.emptyReads = true;
  });
  const int reads = Calls(vxi11::kDeviceRead);
  std::string reply;
  EXPECT_LT(Timed("viRead", [&] { return ReadBytes(&reply); }), VI_SUCCESS);
  EXPECT_THAT(Error(), EndsWith(kNoReplyDue));
  EXPECT_EQ(Calls(vxi11::kDeviceRead), reads);
  EXPECT_EQ(Timed("viWrite", [&] { return WriteBytes("VOLT?\n"); }), VI_SUCCESS) << Error();
  EXPECT_LT(Timed("viRead", [&] { return ReadBytes(&reply); }), VI_SUCCESS);
  EXPECT_LE(Calls(vxi11::kDeviceRead) - reads, 20);
}

// A write at IOTimeout 100 ms after a read that gave its reply up: the
// device_clear in front of it is refused late (540 ms), so a new link is
// made in its place, whose create_link is answered later still (450 ms);
// the write's device_write is never answered, nor device_abort. The clear
// and the new link take their time from the write's, whose own call gets
// no wait of its own: the write ends within its time-out and a second.
TEST_F(Vxi11Bounds, AClearAndANewLinkTakeTheirTimeFromTheOperation) {
  ASSERT_NO_FATAL_FAILURE(OpenWithAReplyGivenUp());
  peer_.Set([](Manners& m) {
    ClearRefusedLate(m, 540, 450);
    m.misdeed = Misdeed::kSilent;
    m.misdeedProc = vxi11::kDeviceWrite;
    m.abortSilent = true;
  });
  EXPECT_LT(Timed("viWrite", [&] { return WriteBytes("VOLT 6\n"); }), VI_SUCCESS);
  peer_.Normal();
  SetTimeout(1000);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 7), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 7);
}

// A read whose device_read the instrument never answers, with no abort
// channel to end the call with, waits for the answer the whole grace past
// its time-out (an answer that comes within it is taken), not a moment
// less, and then fails within its bound.
TEST_F(Vxi11Bounds, AnUnansweredReadWaitsTheWholeGrace) {
  peer_.Set([](Manners& m) { m.abortChannel = false; });
  Open(100);
  ASSERT_EQ(WriteBytes("VOLT?\n"), VI_SUCCESS) << Error();
  peer_.Set([](Manners& m) { m.misdeed = Misdeed::kSilent; });
  std::string reply;
  const Clock::time_point start = Clock::now();
  EXPECT_LT(Timed("viRead", [&] { return ReadBytes(&reply); }), VI_SUCCESS);
  EXPECT_GE(Clock::now() - start, milliseconds(100 + 500)) << Error();
  EXPECT_THAT(Error(), HasSubstr("no abort channel"));
}

// A device_clear in front of a write, refused past the write's deadline:
// the new link made in its place has only what is left of the grace after
// the deadline, not a grace of its own, for no answer to the write could
// be awaited beyond it. create_link answered later than that fails the
// write before its device_write goes out, so that the instrument never
// runs a message whose write failed.
TEST_F(Vxi11Bounds, ANewLinkAfterTheDeadlineKeepsToTheGrace) {
  ASSERT_NO_FATAL_FAILURE(OpenWithAReplyGivenUp());
  peer_.Set([](Manners& m) { ClearRefusedLate(m, 400, 350); });
  const int writes = Calls(vxi11::kDeviceWrite);
  EXPECT_LT(Timed("viWrite", [&] { return WriteBytes("VOLT 6\n"); }), VI_SUCCESS);
  EXPECT_EQ(Calls(vxi11::kDeviceWrite), writes);
  peer_.Normal();
  SetTimeout(1000);
  EXPECT_EQ(mezt48_SetVoltage(vi_, 7), VI_SUCCESS) << Error();
  EXPECT_EQ(Setting(), 7);
}

// ---------------------------------------------------------------------------
// A seeded run of mixed manners

// A kind of manners the run draws for a step.
struct Kind {
  const char* name;
  std::function<void(Manners&)> manners;
};

const Kind kKinds[] = {
    {"EmptyReplies", [](Manners& m) { m.emptyReads = true; }},
    {"AnswersInPieces",
     [](Manners& m) {
       m.answerPieces = 19;
       m.pieceDelayMs = 20;
     }},
    {"StaleAnswerInFront", [](Manners& m) { m.staleFirst = true; }},
    {"ReadUnanswered", [](Manners& m) { m.misdeed = Misdeed::kSilent; }},
    {"WriteUnanswered",
     [](Manners& m) {
       m.misdeed = Misdeed::kSilent;
       m.misdeedProc = vxi11::kDeviceWrite;
     }},
    {"AnswerADripAtATime",
     [](Manners& m) {
       m.misdeed = Misdeed::kDrip;
       m.dripMs = 40;
     }},
    {"LinkForgotten",
     [](Manners& m) {
       m.errors = {{vxi11::kDeviceWrite, vxi11::kInvalidLinkId}};
       m.errorCount = 1;
     }},
    {"ClearLate", [](Manners& m) { m.callDelayMs = {{vxi11::kDeviceClear, 300}}; }},
    {"SlowPieces",
     [](Manners& m) {
       m.chunk = 3;
       m.chunkDelayMs = 40;
     }},
    {"LateReply", [](Manners& m) { m.replyDelayMs = 400; }},
};

// What the run does in a step: direct I/O (a query written and its reply
// read, a command, a read alone) and driver calls, each checked: a value
// read with success is the instrument's.
enum class Op { kQuery, kCommand, kReadAlone, kGetVoltage, kSetVoltage };

class Vxi11MixedManners : public Vxi11Bounds {
 protected:
  void Do(Op op, std::mt19937& random, const std::string& where) {
    SCOPED_TRACE(where);
    std::string reply;
    switch (op) {
      case Op::kQuery:
        if (Timed("viWrite of VOLT?", [&] { return WriteBytes("VOLT?\n"); }) < VI_SUCCESS) return;
        [[fallthrough]];
      case Op::kReadAlone:
        if (Timed("viRead", [&] { return ReadBytes(&reply); }) >= VI_SUCCESS) {
          EXPECT_EQ(reply, peer_.Setting("VOLT") + "\n") << "a reply not the instrument's";
        }
        return;
      case Op::kCommand: {
        const int volts = static_cast<int>(random() % 1000);
        if (Timed("viWrite of VOLT", [&] { return WriteBytes("VOLT " + std::to_string(volts) + "\n"); }) >= VI_SUCCESS) {
          EXPECT_EQ(Setting(), volts);
        }
        return;
      }
      case Op::kGetVoltage: {
        ViReal64 volts = -1;
        if (Timed("GetVoltage", [&] { return mezt48_GetVoltage(vi_, &volts); }, 2) >= VI_SUCCESS) {
          EXPECT_EQ(volts, Setting()) << "a value not the instrument's";
        }
        return;
      }
      case Op::kSetVoltage: {
        const int volts = static_cast<int>(random() % 1000);
        if (Timed("SetVoltage", [&] { return mezt48_SetVoltage(vi_, volts); }) >= VI_SUCCESS) {
          EXPECT_EQ(Setting(), volts);
        }
        return;
      }
    }
  }
};

// The rows of the two faults that ran past the bound, each in its own
// manners, then steps drawn from the seed (MEZT48_VXI11_MIX_SEED replays
// one): each a kind of manners or two, a time-out, two operations; then
// the peer behaves, and within a few calls every call succeeds.
TEST_F(Vxi11MixedManners, EveryOperationEndsWithinItsBound) {
  const char* seedText = std::getenv("MEZT48_VXI11_MIX_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 97;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (MEZT48_VXI11_MIX_SEED replays it)");
  std::mt19937 random(seed);
  Open(1000);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 1), VI_SUCCESS) << Error();

  // A write whose answer comes in pieces past the grace (its record begun
  // and not ended: a new link is due), then its read while every
  // device_read is answered at once with nothing.
  SetTimeout(184);
  peer_.Set([](Manners& m) {
    m.answerPieces = 19;
    m.pieceDelayMs = 60;
    m.callDelayMs = {{vxi11::kDeviceClear, 353}};
  });
  EXPECT_LT(Timed("viWrite of a query answered past the grace", [&] { return WriteBytes("VOLT?\n"); }), VI_SUCCESS);
  peer_.Set([](Manners& m) {
    m.answerPieces = 19;
    m.pieceDelayMs = 20;
    m.emptyReads = true;
  });
  Do(Op::kReadAlone, random, "the read after it, empty replies");
  Do(Op::kQuery, random, "a query, empty replies");
  peer_.Normal();

  // A new link due, then a query while answers come in pieces and stale
  // answers in front of them, at IOTimeout 100 ms: the new link and the
  // clear take their time from the operation's.
  SetTimeout(1000);
  peer_.Set(kKinds[6].manners);
  EXPECT_LT(mezt48_SetVoltage(vi_, 2), VI_SUCCESS);
  SetTimeout(100);
  for (int pieces : {19, 0}) {
    peer_.Set([&](Manners& m) {
      m.answerPieces = static_cast<std::uint32_t>(pieces);
      m.pieceDelayMs = 20;
      m.staleFirst = true;
      m.replyDelayMs = 25;
    });
    Do(Op::kQuery, random, "a query after a new link, answers in " + std::to_string(pieces) + " pieces");
    Do(Op::kQuery, random, "the next query");
  }
  peer_.Normal();

  const ViInt32 timeouts[] = {0, 50, 100, 184, 474};
  constexpr Op kOps[] = {Op::kQuery, Op::kCommand, Op::kReadAlone, Op::kGetVoltage, Op::kSetVoltage};
  for (int step = 0; step < 6; ++step) {
    const Kind& first = kKinds[random() % std::size(kKinds)];
    const Kind& second = kKinds[random() % std::size(kKinds)];
    const bool both = random() % 2 == 0;
    SetTimeout(timeouts[random() % std::size(timeouts)]);
    peer_.Set([&](Manners& m) {
      first.manners(m);
      if (both) second.manners(m);
    });
    const std::string where = "step " + std::to_string(step) + ": " + first.name + (both ? std::string(" and ") + second.name : "") +
                              " at IOTimeout " + std::to_string(timeoutMs_) + " ms";
    for (int i = 0; i < 2; ++i) Do(kOps[random() % std::size(kOps)], random, where);
    peer_.Normal();
  }

  SetTimeout(2000);
  int inARow = 0;
  std::string failures;
  for (int call = 0; call < 6 && inARow < 3; ++call) {
    const ViStatus set = mezt48_SetVoltage(vi_, 500 + call);
    ViReal64 volts = -1;
    const ViStatus get = set >= VI_SUCCESS ? mezt48_GetVoltage(vi_, &volts) : set;
    if (get < VI_SUCCESS) failures += Error() + "\n";
    inARow = get >= VI_SUCCESS && volts == 500 + call ? inARow + 1 : 0;
  }
  EXPECT_EQ(inARow, 3) << failures;
}

}  // namespace
}  // namespace mezt48::visa::test
