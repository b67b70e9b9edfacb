// The stream sessions through the driver's C interface, over a raw socket
// and a serial line (a pseudo-terminal), against the paced instrument
// (paced_instrument.h): each way in which a driver call or a direct-I/O
// read could take another query's reply, or a session stay failed while
// the instrument answers, as a case. A driver call's value is the
// instrument's count of its query, so that a success that carries another
// query's reply shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "paced_instrument.h"
#include "support/resident_memory.h"
#include "support/stream_link.h"

namespace mezt48::visa::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using std::chrono::milliseconds;

// An identity of a model the driver knows.
constexpr char kIdentity[] = "MELCARO,ZT4803LC,PACED001,1.00";
constexpr char kOlderIdentity[] = "MELCARO,ZT4803LC,PACED001,0.99";

using mezt48::test::ResidentMiB;
using mezt48::test::StreamLink;
using Link = StreamLink::Kind;

// Delays the test hands the instrument, one for each message it answers
// from now on (0 once they are used up).
class Delays {
 public:
  void Set(std::deque<int> delays) {
    std::lock_guard lock(mutex_);
    delays_ = std::move(delays);
  }
  // While silent, every answer is lost.
  void Silence(bool on) { silent_ = on; }
  int Next() {
    std::lock_guard lock(mutex_);
    if (silent_) return -1;
    if (delays_.empty()) return 0;
    const int delay = delays_.front();
    delays_.pop_front();
    return delay;
  }

 private:
  std::mutex mutex_;
  std::deque<int> delays_;
  std::atomic<bool> silent_{false};
};

// A driver session, opened through the C interface with the identity
// query, on a paced instrument whose counted queries include the voltage
// and its frequency.
class DriverSession {
 public:
  // `opened`, where given, receives the open's status (a session that
  // failed to open has no Vi()).
  DriverSession(Link link, Pace pace, ViStatus* openedStatus = nullptr) : link_(link) {
    if (pace.identity == kPacedIdentity) pace.identity = kIdentity;
    pace.counted.insert(pace.counted.end(), {"VOLT?", "VOLT:FREQ?"});
    ViStatus opened = -1;
    auto open = [&] {
      opened = mezt48_InitWithOptions(link_.Resource().c_str(), VI_TRUE, VI_FALSE,
                                      "Cache=false, QueryInstrStatus=false", &vi_);
      openError_ = mezt48::test::ErrorRecord(0);  // on the thread that opened
    };
    if (link_.Listening()) {
      std::thread opener(open);
      fd_ = accept(link_.Fd(), nullptr, nullptr);
      const int on = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      instrument_ = std::make_unique<PacedInstrument>(fd_, std::move(pace));
      opener.join();
    } else {
      instrument_ = std::make_unique<PacedInstrument>(link_.Fd(), std::move(pace));
      open();
    }
    if (openedStatus) {
      *openedStatus = opened;
    } else {
      EXPECT_EQ(opened, VI_SUCCESS) << openError_;
    }
  }
  ~DriverSession() {
    if (vi_) mezt48_close(vi_);
    instrument_.reset();
    if (fd_ >= 0) close(fd_);
  }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  ViSession Vi() const { return vi_; }
  const std::string& OpenError() const { return openError_; }
  PacedInstrument& Instrument() { return *instrument_; }

  ViStatus SetTimeout(ViInt32 ms) { return mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, ms); }
  ViStatus Write(std::string_view text) { return mezt48::test::WriteText(vi_, text); }
  // A direct-I/O read of one response into a buffer of `count` bytes, at
  // most `count` bytes of it.
  ViStatus Read(std::string* reply, ViInt64 count = 4096) { return mezt48::test::ReadText(vi_, reply, count); }
  // A device clear of the driver's session, as a program does after a
  // failed call.
  HRESULT Clear() {
    ComPtr<IMelcaroZt48System> system;
    ComPtr<IFormattedIO488> formatted;
    ComPtr<IMessage> io;
    if (IviCGetInterface(vi_, &system) != VI_SUCCESS || system->get_DirectIO(formatted.GetAddressOf()) != S_OK ||
        formatted->get_IO(io.GetAddressOf()) != S_OK)
      return E_FAIL;
    return io->Clear();
  }
  // The queries of the session's own the instrument received since it
  // opened (the driver's identity query when it opened aside).
  int SessionsQueries() {
    int n = -1;
    for (const std::string& message : instrument_->Received()) n += message.ends_with("*IDN?");
    return n;
  }
  // A driver call that gets the voltage (or, `frequency`, its frequency):
  // true when it succeeded. A success carries the instrument's count of
  // the call's own query, the last of its kind the instrument received.
  bool Get(bool frequency = false) {
    ViReal64 value = -1;
    const ViStatus status = frequency ? mezt48_GetVoltageFrequency(vi_, &value) : mezt48_GetVoltage(vi_, &value);
    if (status < VI_SUCCESS) return false;
    EXPECT_EQ(value, instrument_->Count(frequency ? "VOLT:FREQ?" : "VOLT?"))
        << "a driver call read with success the reply of another query";
    return true;
  }
  // A driver call that gets the sample count, whose "INF" reads as 0: true
  // when it succeeded, with the instrument's count of its query.
  bool GetCount() {
    ViInt32 count = -1;
    if (mezt48_GetCount2(vi_, &count) < VI_SUCCESS) return false;
    EXPECT_EQ(count, instrument_->Count("SAMP:COUN?")) << "a driver call read with success the reply of another query";
    return true;
  }
  // A driver call that gets the test mode, a keyword the instrument answers
  // with "ACW": true when it succeeded.
  bool GetMode() {
    ViInt32 mode = -1;
    if (mezt48_GetFunctionMode(vi_, &mode) < VI_SUCCESS) return false;
    EXPECT_EQ(mode, MelcaroZt48FunctionModeACW) << "a driver call read with success the reply of another query";
    return true;
  }

 private:
  StreamLink link_;
  int fd_ = -1;  // the accepted connection, over a socket
  std::unique_ptr<PacedInstrument> instrument_;
  ViSession vi_ = 0;
  std::string openError_;
};

// A case: the instrument's pace and what the case does with the session.
struct DriverStreamCase {
  const char* name;
  std::function<Pace(Delays&)> pace;
  void (*run)(DriverSession& s, Delays& delays);
};

void PrintTo(const DriverStreamCase& c, std::ostream* os) { *os << c.name; }

class DriverStream : public ::testing::TestWithParam<std::tuple<Link, DriverStreamCase>> {};

TEST_P(DriverStream, NoCallTakesAnotherQuerysReply) {
  const auto& [link, c] = GetParam();
  Delays delays;
  DriverSession s(link, c.pace(delays));
  ASSERT_NE(s.Vi(), 0u);
  c.run(s, delays);
}

// Every answer after the delay the test set for it.
Pace Delayed(Delays& delays) {
  Pace pace;
  pace.delayMs = [&delays](std::string_view, int) { return delays.Next(); };
  return pace;
}

// A query of the session's own (or the driver's identity query when it
// opens): status queries, then "*IDN?".
bool IsSessionsQuery(std::string_view message) { return message.ends_with("*IDN?"); }

// A line nobody asked for right behind a direct-I/O reply, come whole
// before the caller's next query went out: dropped then, so that neither
// the driver call that gives both replies up nor a read takes it for the
// second query's reply.
Pace ReadyBehindA(Delays&) {
  Pace pace;
  pace.replies = {{"A?", "a"}, {"B?", "b"}};
  pace.unaskedAfter = [](std::string_view query, int n) { return query == "A?" && n == 1; };
  pace.unasked = "READY";
  pace.delayMs = [](std::string_view query, int) { return query == "A?" ? Pace::kUntilReleased : query == "B?" ? 50 : 0; };
  return pace;
}

void WriteAThenB(DriverSession& s) {
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  s.Instrument().Release();  // "a" and "READY" have come
  ASSERT_EQ(s.Write("B?\n"), VI_SUCCESS);
}

// A direct-I/O message left open (no line feed) by a thread whose read
// timed out, then another thread's message: it ends the open one first,
// and no call after it reads the line the instrument sends behind the
// answer to the session's query.
Pace LateAWithALineBehindEachAnswer(Delays&) {
  Pace pace;
  pace.replies = {{"A?", "a"}, {"B?", "b"}, {"C?", "c"}};
  pace.delayMs = [](std::string_view query, int) { return query == "A?" ? Pace::kUntilTheSessionsQuery : 0; };
  pace.unaskedAfter = [](std::string_view query, int) { return IsSessionsQuery(query); };
  pace.unasked = "7.5";
  return pace;
}

// The first thread leaves "B?" open behind "A?", whose read times out;
// then `other` runs on another thread under the session's lock, with a
// time-out of 2000 ms.
template <class Other>
void OpenMessageThenAnotherThread(DriverSession& s, Other&& other) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  ASSERT_EQ(s.Write("B?"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  std::thread([&] {
    ViBoolean locked = VI_FALSE;
    ASSERT_EQ(mezt48_LockSession(s.Vi(), &locked), VI_SUCCESS);
    ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
    other();
    ASSERT_EQ(mezt48_UnlockSession(s.Vi(), &locked), VI_SUCCESS);
  }).join();
}

void AnotherThreadAfterAnOpenMessage(DriverSession& s, Delays&) {
  OpenMessageThenAnotherThread(s, [&] {
    if (s.Write("C?\n") >= VI_SUCCESS) {
      std::string own;
      if (s.Read(&own) >= VI_SUCCESS) {
        EXPECT_EQ(own, "c\n");
      }
    }
  });
  int own = 0;
  for (int i = 0; i < 3; ++i) own += s.Get(true);
  EXPECT_GT(own, 0);
  for (const std::string& message : s.Instrument().Received()) EXPECT_EQ(message.find("B?C?"), std::string::npos);
}

// The same with a command from the other thread: it shares the I/O that
// the first thread keeps only for its read's retry, so that no take-over
// ends the open message; the session tells the writers apart by their
// threads (both are direct I/O) and ends it first.
void AnotherThreadsCommandAfterAnOpenMessage(DriverSession& s, Delays&) {
  OpenMessageThenAnotherThread(
      s, [&] { EXPECT_EQ(s.Write("VOLT 5\n"), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi()); });
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_THAT(s.Instrument().Received(), ::testing::IsSupersetOf({"B?", "VOLT 5"}));
}

// An instrument that answers in one line, then, restarted, one unit a
// line: the session's queries keep a status query in front of "*IDN?"
// while one is out, so that the bare identity line that ends such an
// answer passes for none. Calls may fail; none takes another's value.
void ShortQueriesThenOneUnitALine(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({Pace::kUntilTheSessionsQuery});
  EXPECT_FALSE(s.Get());
  delays.Set({Pace::kUntilTheSessionsQuery});
  EXPECT_FALSE(s.Get());
  delays.Set({0, 0});
  s.Get();  // "*STB?;*IDN?" answered in one line
  std::this_thread::sleep_for(milliseconds(300));
  s.Get();
  s.Instrument().AnswerPerLine(true);
  for (int i = 0; i < 3; ++i) {
    delays.Set({150});
    s.Get();
  }
  // The last query's answer comes 40 ms after the per-line answer of the
  // one before it.
  delays.Set({90, 50, 0, 0, 0});
  std::string reply;
  if (s.Write("A?\n") >= VI_SUCCESS && s.Read(&reply) >= VI_SUCCESS) {
    EXPECT_EQ(reply, "a\n");
  }
  for (int i = 0; i < 4; ++i) s.Get();
}

// A definite-length block given up on a time-out whose data hold the
// identity (`identity`) on a line of their own: no line in its data
// answers the session's query.
Pace FileWithIdentity(Delays& delays, const std::string& identity) {
  Pace pace = Delayed(delays);
  const std::string data = "setup file\n" + identity + "\nend\n";
  char header[8];
  std::snprintf(header, sizeof header, "#3%03zu", data.size());
  pace.replies = {{"A?", "a"}, {"FILE?", header + data}};
  return pace;
}

void BlockGivenUpThenCalls(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  // The block comes once the session's query has come, after the read
  // timed out.
  delays.Set({Pace::kUntilTheNextMessage});
  ASSERT_EQ(s.Write("FILE?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  // The session's query answered 90 ms after it came, the next reply 50 ms
  // late.
  delays.Set({90, 50});
  if (s.Write("A?\n") >= VI_SUCCESS && s.Read(&reply) >= VI_SUCCESS) {
    EXPECT_EQ(reply, "a\n");
  }
  for (int i = 0; i < 4; ++i) s.Get();
  ASSERT_EQ(s.SetTimeout(5000), VI_SUCCESS);
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
}

// An instrument that drops its output when a new message comes (-410),
// answers the session's queries 20 ms after they came and loses the
// answers to long ones: calls under a time-out of 0 ms fail, and the
// session's queries go no faster than an answer can come, so that one is
// answered before they run long; with an ample time-out every call reads
// its own.
Pace DropsOutputOnANewMessage(Delays&) {
  Pace pace;
  pace.discardsUnread = true;
  pace.delayMs = [](std::string_view query, int) {
    if (!IsSessionsQuery(query)) return 5;
    return query.size() >= sizeof "*STB?;" * 20 ? -1 : 20;
  };
  return pace;
}

void ZeroTimeOutsThenAmple(DriverSession& s, Delays&) {
  ASSERT_EQ(s.SetTimeout(0), VI_SUCCESS);
  for (int i = 0; i < 200; ++i) s.Get();
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
}

// A program that clears the device after every failed call, against an
// instrument silent for a while: a clear that flushed nothing of the
// session's query (a socket's never does; a serial line's held nothing)
// changes no pace, so that the session's queries do not run to their
// bound while it is silent, and a call reads its own value soon after it
// answers again.
void ClearsAfterEveryFailureWhileSilent(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Silence(true);
  const auto silentUntil = std::chrono::steady_clock::now() + milliseconds(1500);
  while (std::chrono::steady_clock::now() < silentUntil) {
    if (!s.Get()) {
      EXPECT_EQ(s.Clear(), S_OK);
    }
  }
  const int asked = s.SessionsQueries();
  // The pace of an answer alone asks about five in that time; one query a
  // call would be fifteen.
  EXPECT_LE(asked, 8) << "the session asked with every call";
  delays.Silence(false);
  bool own = false;
  for (int i = 0; i < 60 && !own; ++i) {
    own = s.Get();
    if (!own) {
      EXPECT_EQ(s.Clear(), S_OK);
    }
  }
  EXPECT_TRUE(own) << mezt48::test::ErrorRecord(s.Vi());
}

// A definite-length block whose data hold line feeds, carriage returns,
// '#', ';', the identity on a line of its own and a status line in front
// of an older identity, as a reply of its own.
std::string BlockWithLines() {
  const std::string data = std::string("a\nb\r\n#;\n") + kIdentity + "\n0;" + kOlderIdentity + "\nend";
  char header[8];
  std::snprintf(header, sizeof header, "#3%03zu", data.size());
  return header + data;
}

// A direct-I/O read takes one response whole, however many line feeds its
// block holds, and at most `count` bytes of it: the rest is dropped, and
// each read after it gets its own reply, as does a driver call.
void ReadsTheBlockWhole(DriverSession& s, ViInt64 count) {
  const std::string whole = BlockWithLines() + "\n";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s.Write("FILE?\n"), VI_SUCCESS);
    std::string reply;
    ASSERT_GE(s.Read(&reply, count), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_EQ(reply, whole.substr(0, static_cast<std::size_t>(count)));
    ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
    EXPECT_GE(s.Read(&reply, count), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_EQ(reply, std::string("a\n").substr(0, static_cast<std::size_t>(count)));
    EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  }
}

Pace FileOfLines(Delays&) {
  Pace pace;
  pace.replies = {{"A?", "a"}, {"FILE?", BlockWithLines()}};
  return pace;
}

// A reply that announces more data than ever come, given up (a direct-I/O
// read that waits for them times out; a driver call reads its own line of
// it): the calls after it come back within a few of the session's queries,
// against an instrument that answers every message at once.
void CallsAfterAReplyWhoseBlockNeverEnds(DriverSession& s, bool direct) {
  ASSERT_EQ(s.SetTimeout(200), VI_SUCCESS);
  std::string reply;
  if (direct) {
    ASSERT_EQ(s.Write("FILE?\n"), VI_SUCCESS);
    EXPECT_LT(s.Read(&reply), VI_SUCCESS);
    EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("it announced a definite-length block of"));
  } else {
    ViChar result[256] = "";
    EXPECT_EQ(mezt48_GetResult(s.Vi(), sizeof result, result), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_STREQ(result, "LOT #9123456789");
  }
  // Ample for an instrument that answers at once, on any machine.
  ASSERT_EQ(s.SetTimeout(1000), VI_SUCCESS);
  int own = 0;
  for (int i = 0; i < 6; ++i) own += s.Get();
  EXPECT_GE(own, 5) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_LE(s.SessionsQueries(), 2);
  // The read that timed out gave the file's reply up: the driver calls
  // leave nothing behind for the next write-and-read, which reads its own.
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "a\n");
}

// FILE?: a block cut short by a restart (5000 bytes announced, 2500 sent,
// none after the line feed), or text that only looks like a header.
Pace AnswersWith(Delays&, std::string file) {
  Pace pace;
  pace.replies = {{"A?", "a"}, {"FILE?", std::move(file)}, {"RES?", "LOT #9123456789"}};
  return pace;
}

std::string BlockCutShort() { return "#45000" + ("setup\n" + std::string(2494, 'x')); }

// A line nobody asked for ("READY", an event, the identity) in front of
// the reply to the first "VOLT?", the first "FUNC?" and the first "*ESR?",
// the instrument answering every query 2 ms after it came (those behind a
// line 20 ms, when the next call's query has gone). The call that reads the
// line cannot read it as its answer (a number, a keyword of the call's
// table, the status poll's value) and gives its replies up, so that the
// calls after it, back to back with each reply late, each read their own.
Pace LineInFrontOfAReply(std::string line) {
  Pace pace;
  pace.replies = {{"A?", "a"}, {"FUNC?", "ACW"}, {"*ESR?", "0"}};
  pace.unaskedAfter = [](std::string_view query, int n) {
    return n == 1 && (query == "VOLT?" || query == "FUNC?" || query == "*ESR?");
  };
  pace.delayMs = [behindALine = pace.unaskedAfter](std::string_view query, int n) {
    return behindALine(query, n) ? 20 : 2;
  };
  pace.unaskedInFront = true;
  pace.unasked = std::move(line);
  return pace;
}

void CallsBackToBack(DriverSession& s, Delays&) {
  EXPECT_FALSE(s.Get());
  EXPECT_FALSE(s.GetMode());
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(i % 4 == 0 ? s.Get() : s.GetMode()) << mezt48::test::ErrorRecord(s.Vi());
      continue;
    }
    std::string reply;
    ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_EQ(reply, "a\n");
  }
}

// The same line in front of the reply to the first sample count, whose
// "INF" reads as 0: no INF and no number, it fails the count as it fails
// every number getter, so that the counts after it, back to back with each
// reply late, read their own.
Pace LineInFrontOfACount(Delays&) {
  Pace pace = LineInFrontOfAReply("READY");
  pace.counted.push_back("SAMP:COUN?");
  pace.unaskedAfter = [](std::string_view query, int n) { return n == 1 && query == "SAMP:COUN?"; };
  pace.delayMs = [](std::string_view query, int n) { return n == 1 && query == "SAMP:COUN?" ? 20 : 2; };
  return pace;
}

void CountsBackToBack(DriverSession& s, Delays&) {
  EXPECT_FALSE(s.GetCount());
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.GetCount()) << mezt48::test::ErrorRecord(s.Vi());
}

// The same with the status poll switched on: the switch's own poll reads
// the line.
void StatusPollOnThenCallsBackToBack(DriverSession& s, Delays& delays) {
  EXPECT_EQ(mezt48_SetAttributeViBoolean(s.Vi(), "", MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, VI_TRUE),
            MEZT48_ERROR_INSTRUMENT_STATUS);
  CallsBackToBack(s, delays);
}

// The same line in front of a reply so late that the call's read timed out
// first: the line comes before the caller's next message, the reply after
// it. The call that gave its reply up cannot tell the line from it, so
// nothing that comes is taken for that reply: the next message comes back
// in step first, and reads its own.
Pace LineInFrontOfALateReply(Delays&) {
  Pace pace = LineInFrontOfAReply("READY");
  pace.unaskedFrontMs = Pace::kUntilReleased;
  pace.delayMs = [](std::string_view query, int n) {
    return query == "VOLT?" && n == 1 ? Pace::kUntilTheSessionsQuery : 0;
  };
  return pace;
}

void CallTimesOutThenTheLineThenAMessage(DriverSession& s, Delays&) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  EXPECT_FALSE(s.Get());
  s.Instrument().Release();  // the line
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  std::string reply;
  if (s.Write("A?\n") >= VI_SUCCESS && s.Read(&reply) >= VI_SUCCESS) {
    EXPECT_EQ(reply, "a\n");
  }
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
}

// An answer that an earlier session left unread (the "0" of its "*ESR?")
// comes in front of the identity when the session opens: it is no identity
// and nobody's, and every call after the open reads its own.
Pace EarlierAnswerInFrontOfTheIdentity(Delays&) {
  Pace pace;
  pace.unaskedAfter = [](std::string_view query, int n) { return query == "*IDN?" && n == 1; };
  pace.unaskedInFront = true;
  pace.unasked = "0";
  return pace;
}

// An instrument that sends a blank in front of its status byte (" 0"):
// the session's query with a status query in front of "*IDN?" ("*STB?;
// *IDN?", after a first one's answer was lost) is answered all the same.
Pace BlankInFrontOfTheStatusByte(Delays& delays) {
  Pace pace = Delayed(delays);
  pace.statusByte = " 0";
  return pace;
}

void BackInStepByStatusBytesWithBlanks(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({-1, -1});  // the voltage's answer lost, then the session's first query's
  EXPECT_FALSE(s.Get());
  EXPECT_FALSE(s.Get());
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_THAT(s.Instrument().Received(), ::testing::Contains("*STB?;*IDN?"));
}

// A direct-I/O query whose reply comes late: its read times out and gives
// the reply up. Then `calls` driver calls, the
// late reply come before them (`comeFirst`) or still due at them: they
// leave no notice behind, so that the same thread's next direct-I/O query
// reads its own reply, and every call after it its own.
void TimedOutReadThenDriverCalls(DriverSession& s, Delays& delays, int calls, bool comeFirst) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({comeFirst ? Pace::kUntilReleased : Pace::kUntilTheSessionsQuery});
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("No complete reply"));
  if (comeFirst) s.Instrument().Release();
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  for (int i = 0; i < calls; ++i) EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  for (const char* query : {"B?\n", "A?\n"}) {
    ASSERT_EQ(s.Write(query), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
    EXPECT_EQ(reply, query[0] == 'A' ? "a\n" : "b\n");
    EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  }
}

// Two direct-I/O queries, the first answered late: the read times
// out, and the read that tries again takes the first reply. A driver call
// after it gives the second up, which the read that timed out heard of
// already: the next query written and read reads its own.
void TimedOutReadTriedAgainThenADriverCall(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({Pace::kUntilReleased});
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  ASSERT_EQ(s.Write("B?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  s.Instrument().Release();
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "a\n");
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "a\n");
}

// A direct-I/O read that timed out, then a new query of the same thread,
// and a driver call before that query's read: the read that timed out
// told of its own replies only, so that the new query's read hears, once,
// that the call gave its reply up; the next query reads its own.
void TimedOutReadThenAQueryThenADriverCallThenItsRead(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({Pace::kUntilTheSessionsQuery});
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  ASSERT_EQ(s.Write("B?\n"), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("A driver call on this thread asked its own query"));
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "a\n");
}

// A direct-I/O query written, then a driver call before its read: the
// call reads only its own reply, and the read hears, once, that its reply
// was given up; the next query reads its own.
void DirectQueryThenADriverCallThenItsRead(DriverSession& s, Delays&) {
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  std::string reply;
  EXPECT_LT(s.Read(&reply), VI_SUCCESS);
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("A driver call on this thread asked its own query"));
  ASSERT_EQ(s.Write("B?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "b\n");
}

// A thread writes a direct-I/O query and ends without reading it; then,
// `callBetween`, a driver call takes the I/O over and gives the reply up,
// leaving a notice for that thread. A new thread, which
// the system may give the id of the one that ended (glibc does at once),
// writes its own query and reads it with nothing between: it inherits
// neither the hold nor the notice left for the thread that ended (without
// a call between, its own write takes the I/O over), and reads its own
// reply; the calls after it read theirs.
void ThreadEndsWithAQueryUnreadThenANewThread(DriverSession& s, bool callBetween) {
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  std::thread::id ended;
  std::thread([&] {
    EXPECT_EQ(s.Write("A?\n"), VI_SUCCESS);
    ended = std::this_thread::get_id();
  }).join();
  if (callBetween) {
    EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  }
  std::thread::id next;
  std::string reply;
  ViStatus status = VI_SUCCESS;
  std::thread([&] {
    next = std::this_thread::get_id();
    status = s.Write("B?\n");
    if (status >= VI_SUCCESS) status = s.Read(&reply);
  }).join();
  SCOPED_TRACE(next == ended ? "the new thread has the id of the one that ended" : "the new thread has an id of its own");
  EXPECT_GE(status, VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "b\n");
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(reply, "a\n");
}

// A command and a setter while the session waits for the answer to its
// query (the voltage's reply late, then the session's first query lost):
// both go out at once, no query of the session's own in front of
// them; a query still waits for the answer, and is not sent while it does
// not come, its text saying so first; once the instrument answers, it goes
// and reads its own reply.
void CommandsGoOutWhileQueriesWait(DriverSession& s, Delays& delays) {
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({Pace::kUntilTheSessionsQuery, -1});
  EXPECT_FALSE(s.Get());
  EXPECT_EQ(mezt48_AbortTest(s.Vi()), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_EQ(mezt48_SetVoltage(s.Vi(), 250), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_FALSE(s.Get());
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("The message \"VOLT?\" was not sent. "));
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  const std::vector<std::string> received = s.Instrument().Received();
  const auto abort = std::find(received.begin(), received.end(), "ABOR:TEST");
  ASSERT_NE(abort, received.end());
  ASSERT_NE(abort + 1, received.end());
  EXPECT_EQ(abort[1], "VOLT 250");
  EXPECT_EQ(std::count_if(received.begin(), abort, IsSessionsQuery), 1)
      << "a query of the session's own went in front of the command";
}

// With the status poll on, an instrument that has gone silent after a read
// timed out: AbortTest's command reaches it, and the call fails with
// message 3, its text saying that the command was sent and the status query
// was not; a reset, whose "*RST;*OPC?" waits in vain, sends "*RST" alone
// and says so. Once the instrument answers again, AbortTest's status query
// asks it at once (the commands may have had it drop the answers to the
// session's queries), not at the pace of those: the call succeeds within a
// time-out shorter than that pace.
void AbortAndResetReachASilentInstrument(DriverSession& s, Delays& delays) {
  ASSERT_EQ(mezt48_SetAttributeViBoolean(s.Vi(), "", MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Silence(true);
  EXPECT_FALSE(s.Get());
  EXPECT_EQ(mezt48_AbortTest(s.Vi()), static_cast<ViStatus>(0xBFFA0001));
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()),
              HasSubstr("The call's command was sent to the instrument; the status query \"*ESR?\" after it was not: "
                        "The message \"*ESR?\" was not sent. "));
  EXPECT_LT(mezt48_reset(s.Vi()), VI_SUCCESS);
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()),
              HasSubstr("The message \"*RST;*OPC?\" was not sent. "));
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()),
              HasSubstr(" \"*RST\" went out alone: the instrument resets (a running test stops), but the end of the "
                        "reset was not awaited."));
  delays.Silence(false);
  ASSERT_EQ(s.SetTimeout(1500), VI_SUCCESS);
  EXPECT_EQ(mezt48_AbortTest(s.Vi()), VI_SUCCESS) << mezt48::test::ErrorRecord(s.Vi());
  const std::vector<std::string> received = s.Instrument().Received();
  const auto abort = std::find(received.begin(), received.end(), "ABOR:TEST");
  const auto reset = std::find(received.begin(), received.end(), "*RST");
  ASSERT_NE(abort, received.end());
  ASSERT_NE(reset, received.end());
  EXPECT_LT(abort, reset);
  EXPECT_EQ(std::count(received.begin(), received.end(), "*RST;*OPC?"), 0);
  EXPECT_EQ(std::count(reset, received.end(), "ABOR:TEST"), 1);
}

Pace StatusZero(Delays& delays) {
  Pace pace = Delayed(delays);
  pace.replies = {{"*ESR?", "0"}};
  return pace;
}

Pace DelayedAB(Delays& delays) {
  Pace pace = Delayed(delays);
  pace.replies = {{"A?", "a"}, {"B?", "b"}};
  return pace;
}

// An instrument that pads the answer to the session's query with blanks
// after each ';' (`parting`) and behind the identity (`behind`): the
// answer brings the session back all the same.
Pace PadsTheAnswer(Delays& delays, std::string parting, std::string behind) {
  Pace pace = Delayed(delays);
  pace.unitParting = std::move(parting);
  pace.identityBehind = std::move(behind);
  return pace;
}

// An instrument that ends its lines CR LF: the driver's text read up to a
// line's end leaves the CR out (a judgement reads "PASS"), and so do the
// identity's fields and the error queue's text; a direct-I/O read keeps
// every byte as the instrument sent it.
Pace EndsLinesCrLf(Delays&) {
  Pace pace;
  pace.crLf = true;
  pace.replies = {{"A?", "a"},
                  {"RES?", "PASS"},
                  {"RES:REM?", "FAIL,ACW"},
                  {"PROG:LIST?", "\"HIPOT\""},
                  {":SYST:ERR?", "-222,\"Data out of range\""}};
  return pace;
}

void TextsWithoutTheCr(DriverSession& s, Delays&) {
  const ViSession vi = s.Vi();
  ViChar text[256] = "";
  auto expect = [&](ViStatus status, const char* want) {
    EXPECT_EQ(status, VI_SUCCESS) << mezt48::test::ErrorRecord(vi);
    EXPECT_STREQ(text, want);
  };
  expect(mezt48_GetResult(vi, sizeof text, text), "PASS");
  expect(mezt48_GetRemove(vi, sizeof text, text), "FAIL,ACW");
  expect(mezt48_GetList(vi, sizeof text, text), "\"HIPOT\"");
  expect(mezt48_GetAttributeViString(vi, "", MEZT48_ATTR_INSTRUMENT_FIRMWARE_REVISION, sizeof text, text), "1.00");
  expect(mezt48_GetAttributeViString(vi, "", MEZT48_ATTR_INSTRUMENT_MODEL, sizeof text, text), "ZT4803LC");
  ViChar driverRevision[256] = "";
  expect(mezt48_revision_query(vi, driverRevision, text), "1.00");
  ViInt32 code = 0;
  expect(mezt48_error_query(vi, &code, text), "Data out of range");
  EXPECT_EQ(code, -222);
  std::string reply;
  ASSERT_EQ(s.Write("A?\n"), VI_SUCCESS);
  EXPECT_GE(s.Read(&reply), VI_SUCCESS) << mezt48::test::ErrorRecord(vi);
  EXPECT_EQ(reply, "a\r\n");
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(vi);
}

// The instrument ends its lines otherwise after the open (CR LF where they
// ended LF, or the other way round: an interface setting changed, or a
// tester that ends some replies so), then a reply comes late: the answer
// to the session's own query is the same identity, ended otherwise, and
// the next call comes back in step with it and reads its own.
void LineEndChangesThenALateReply(DriverSession& s, Delays& delays, bool crLf) {
  s.Instrument().EndLinesCrLf(crLf);
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  delays.Set({Pace::kUntilTheSessionsQuery});
  EXPECT_FALSE(s.Get());
  ASSERT_EQ(s.SetTimeout(2000), VI_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
}

// An instrument that answers the session's own queries in 1.5 s and all
// else at once; the voltage's second reply comes late, once the session's
// first query has come.
Pace AnswersTheSessionsQueriesSlowly(Delays&) {
  Pace pace;
  pace.delayMs = [](std::string_view query, int n) {
    if (IsSessionsQuery(query) && !(query == "*IDN?" && n == 1)) return 1500;  // the open's own comes at once
    return query == "VOLT?" && n == 2 ? Pace::kUntilTheSessionsQuery : 0;
  };
  return pace;
}

// Calls every 50 ms with a time-out of 200 ms, after that late reply: each
// answer to one of the session's queries tells how long an answer takes
// (that query's own answer, however many were asked after it), so that the
// session asks no more until the last one's answer could have come. It is
// back soon after that answer came, having asked a few times only, and
// every call after that reads its own.
void CallsEvery50MsAfterALateReply(DriverSession& s, Delays&) {
  ASSERT_EQ(s.SetTimeout(200), VI_SUCCESS);
  EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  EXPECT_FALSE(s.Get());
  // Only a session that never comes back runs so long.
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool back = false;
  while (!back && std::chrono::steady_clock::now() < giveUpAt) {
    std::this_thread::sleep_for(milliseconds(50));
    back = s.Get();
  }
  ASSERT_TRUE(back) << mezt48::test::ErrorRecord(s.Vi());
  // Before any answer, the queries go at the pace of the calls' waits, the
  // time given doubling: four in the 1.5 s of the first answer.
  EXPECT_LE(s.SessionsQueries(), 5) << "the session asked before the answer to its last query could have come";
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
  }
}

// "FLOOD?" answered with `text`, then bytes without a line feed as fast
// as the session takes them, for 1.5 s.
Pace Floods(std::string text) {
  Pace pace;
  pace.floods = {{"FLOOD?", std::move(text)}};
  pace.floodMs = 1500;
  return pace;
}

// A direct-I/O read of 100 bytes of a reply that never ends (a block of
// nearly 1 GiB announced, or a line without end) keeps no more than its
// count and a piece: the process grows by no more than a few MiB during
// the read and after it, whatever the reply's length. A driver call after
// it, out of step while the bytes keep coming, returns within its bound:
// the wait for the session's answer (the read's time-out), then its own
// query and reply, a time-out each (and a margin only a hang crosses).
// Once the flood ends, the calls come back.
void WholeReadOfAFlood(DriverSession& s, Delays&) {
  constexpr ViInt32 kTimeoutMs = 500;
  constexpr long kMostGrowthMiB = 16;
  ASSERT_EQ(s.SetTimeout(kTimeoutMs), VI_SUCCESS);
  const long before = ResidentMiB();
  std::atomic<long> most{before};
  std::atomic<bool> reading{true};
  std::thread look([&] {
    while (reading) {
      most = std::max(most.load(), ResidentMiB());
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  ASSERT_EQ(s.Write("FLOOD?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_LT(s.Read(&reply, 100), VI_SUCCESS);
  EXPECT_THAT(mezt48::test::ErrorRecord(s.Vi()), HasSubstr("No complete reply"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Get());
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  reading = false;
  look.join();
  EXPECT_LE(most - before, kMostGrowthMiB) << "a read of 100 bytes held the reply";
  EXPECT_LE(ResidentMiB() - before, kMostGrowthMiB);
  EXPECT_LE(took.count(), 3 * kTimeoutMs + 5000) << "a call out of step ran on while bytes kept coming";
  bool own = false;
  for (int i = 0; i < 20 && !own; ++i) own = s.Get();
  EXPECT_TRUE(own) << mezt48::test::ErrorRecord(s.Vi());
}

const DriverStreamCase kCases[] = {
    {"WholeReadOfAnEndlessBlock", [](Delays&) { return Floods("#9999999999"); }, WholeReadOfAFlood},
    {"WholeReadOfAnEndlessLine", [](Delays&) { return Floods(""); }, WholeReadOfAFlood},
    {"UnaskedLineInFrontOfAReplyThenCallsBackToBack", [](Delays&) { return LineInFrontOfAReply("READY"); },
     CallsBackToBack},
    {"UnaskedEventInFrontOfAReplyThenCallsBackToBack",
     [](Delays&) { return LineInFrontOfAReply("EVENT: INTERLOCK OPEN"); }, CallsBackToBack},
    {"IdentityInFrontOfAReplyThenCallsBackToBack", [](Delays&) { return LineInFrontOfAReply(kIdentity); },
     CallsBackToBack},
    {"UnaskedLineInFrontOfTheStatusAnswerThenCallsBackToBack", [](Delays&) { return LineInFrontOfAReply("READY"); },
     StatusPollOnThenCallsBackToBack},
    {"UnaskedLineInFrontOfAReplyAfterItsReadTimedOut", LineInFrontOfALateReply, CallTimesOutThenTheLineThenAMessage},
    {"UnaskedLineInFrontOfACountThenCountsBackToBack", LineInFrontOfACount, CountsBackToBack},
    {"EarlierAnswerInFrontOfTheIdentity", EarlierAnswerInFrontOfTheIdentity,
     [](DriverSession& s, Delays&) {
       for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
       ViChar maker[64] = "";
       EXPECT_EQ(mezt48_GetAttributeViString(s.Vi(), "", MEZT48_ATTR_INSTRUMENT_MANUFACTURER, sizeof maker, maker),
                 VI_SUCCESS);
       EXPECT_STREQ(maker, "MELCARO");
     }},
    {"BlankInFrontOfTheStatusByte", BlankInFrontOfTheStatusByte, BackInStepByStatusBytesWithBlanks},
    {"BlankAfterTheSemicolon", [](Delays& d) { return PadsTheAnswer(d, "; ", ""); },
     BackInStepByStatusBytesWithBlanks},
    {"BlanksAroundTheSemicolon", [](Delays& d) { return PadsTheAnswer(d, " ; ", ""); },
     BackInStepByStatusBytesWithBlanks},
    {"BlankBehindTheIdentity", [](Delays& d) { return PadsTheAnswer(d, ";", " "); },
     BackInStepByStatusBytesWithBlanks},
    {"TabsAroundTheIdentity", [](Delays& d) { return PadsTheAnswer(d, ";\t", "\t"); },
     BackInStepByStatusBytesWithBlanks},
    {"LinesEndedCrLf", EndsLinesCrLf, TextsWithoutTheCr},
    {"LinesEndedCrLfAfterTheOpen", Delayed,
     [](DriverSession& s, Delays& d) { LineEndChangesThenALateReply(s, d, true); }},
    {"LinesEndedLfAfterTheOpen",
     [](Delays& d) {
       Pace pace = Delayed(d);
       pace.crLf = true;
       return pace;
     },
     [](DriverSession& s, Delays& d) { LineEndChangesThenALateReply(s, d, false); }},
    {"SessionsQueriesAnsweredSlowerThanTheTimeOut", AnswersTheSessionsQueriesSlowly, CallsEvery50MsAfterALateReply},
    {"TimedOutReadThenADriverCallAfterTheReply", DelayedAB,
     [](DriverSession& s, Delays& d) { TimedOutReadThenDriverCalls(s, d, 1, true); }},
    {"TimedOutReadThenDriverCallsAfterTheReply", DelayedAB,
     [](DriverSession& s, Delays& d) { TimedOutReadThenDriverCalls(s, d, 3, true); }},
    {"TimedOutReadThenADriverCallWhileTheReplyIsDue", DelayedAB,
     [](DriverSession& s, Delays& d) { TimedOutReadThenDriverCalls(s, d, 1, false); }},
    {"TimedOutReadThenDriverCallsWhileTheReplyIsDue", DelayedAB,
     [](DriverSession& s, Delays& d) { TimedOutReadThenDriverCalls(s, d, 3, false); }},
    {"TimedOutReadTriedAgainThenADriverCall", DelayedAB, TimedOutReadTriedAgainThenADriverCall},
    {"DirectQueryThenADriverCallThenItsRead", DelayedAB, DirectQueryThenADriverCallThenItsRead},
    {"TimedOutReadThenAQueryThenADriverCallThenItsRead", DelayedAB, TimedOutReadThenAQueryThenADriverCallThenItsRead},
    {"ThreadEndsWithAQueryUnreadThenADriverCallThenANewThread", DelayedAB,
     [](DriverSession& s, Delays&) { ThreadEndsWithAQueryUnreadThenANewThread(s, true); }},
    {"ThreadEndsWithAQueryUnreadThenANewThread", DelayedAB,
     [](DriverSession& s, Delays&) { ThreadEndsWithAQueryUnreadThenANewThread(s, false); }},
    {"CommandsGoOutWhileQueriesWait", Delayed, CommandsGoOutWhileQueriesWait},
    {"AbortAndResetReachASilentInstrument", StatusZero, AbortAndResetReachASilentInstrument},
    {"LineBehindADirectReplyThenADriverCall", ReadyBehindA,
     [](DriverSession& s, Delays&) {
       WriteAThenB(s);
       EXPECT_TRUE(s.Get()) << mezt48::test::ErrorRecord(s.Vi());
     }},
    {"LineBehindADirectReplyThenReads", ReadyBehindA,
     [](DriverSession& s, Delays&) {
       WriteAThenB(s);
       std::string reply;
       EXPECT_GE(s.Read(&reply), VI_SUCCESS);
       EXPECT_EQ(reply, "a\n");
       EXPECT_GE(s.Read(&reply), VI_SUCCESS);
       EXPECT_EQ(reply, "b\n");
     }},
    {"AnotherThreadAfterAnOpenMessage", LateAWithALineBehindEachAnswer, AnotherThreadAfterAnOpenMessage},
    {"AnotherThreadsCommandAfterAnOpenMessage", LateAWithALineBehindEachAnswer, AnotherThreadsCommandAfterAnOpenMessage},
    {"ShortQueriesThenOneUnitALine",
     [](Delays& delays) {
       Pace pace = Delayed(delays);
       pace.replies = {{"A?", "a"}};
       return pace;
     },
     ShortQueriesThenOneUnitALine},
    {"BlockGivenUpHoldsTheIdentity", [](Delays& delays) { return FileWithIdentity(delays, kIdentity); },
     BlockGivenUpThenCalls},
    {"BlockGivenUpHoldsAnOlderIdentity", [](Delays& delays) { return FileWithIdentity(delays, kOlderIdentity); },
     BlockGivenUpThenCalls},
    {"ZeroTimeOutsAgainstAnInstrumentThatDropsItsOutput", DropsOutputOnANewMessage, ZeroTimeOutsThenAmple},
    {"ClearsAfterEveryFailureWhileSilent", Delayed, ClearsAfterEveryFailureWhileSilent},
    {"BlockReadWhole", FileOfLines, [](DriverSession& s, Delays&) { ReadsTheBlockWhole(s, 1 << 16); }},
    {"BlockReadCutAtTen", FileOfLines, [](DriverSession& s, Delays&) { ReadsTheBlockWhole(s, 10); }},
    {"BlockReadToItsLength", FileOfLines,
     [](DriverSession& s, Delays&) { ReadsTheBlockWhole(s, static_cast<ViInt64>(BlockWithLines().size() + 1)); }},
    {"BlockCutShortByARestart", [](Delays& d) { return AnswersWith(d, BlockCutShort()); },
     [](DriverSession& s, Delays&) { CallsAfterAReplyWhoseBlockNeverEnds(s, true); }},
    {"TextThatLooksLikeAHeaderReadDirectly", [](Delays& d) { return AnswersWith(d, "SN #9123456789"); },
     [](DriverSession& s, Delays&) { CallsAfterAReplyWhoseBlockNeverEnds(s, true); }},
    {"HeaderWhoseDataNeverCome", [](Delays& d) { return AnswersWith(d, "1,#9123456789"); },
     [](DriverSession& s, Delays&) { CallsAfterAReplyWhoseBlockNeverEnds(s, true); }},
    {"TextThatLooksLikeAHeaderReadByADriverCall", [](Delays& d) { return AnswersWith(d, ""); },
     [](DriverSession& s, Delays&) { CallsAfterAReplyWhoseBlockNeverEnds(s, false); }},
};

// An instrument whose identity is not of the IEEE 488.2 form (no fields):
// the session could never come back in step by it, so the open fails once
// the identity's wait is over. Its text says first what came and why the
// session cannot use it, then what helps; no longer wait would help, and it
// gives no advice on time. The line is quoted without its line end, a CR
// in front of the line feed included (an instrument that ends its lines
// CR LF).
class DriverStreamOpen : public ::testing::TestWithParam<std::tuple<Link, bool>> {
 protected:
  // The text of an open against an instrument of `pace`, which fails.
  std::string TextOfAFailedOpen(Pace pace) {
    pace.crLf = std::get<1>(GetParam());
    ViStatus opened = VI_SUCCESS;
    DriverSession s(std::get<0>(GetParam()), std::move(pace), &opened);
    EXPECT_LT(opened, VI_SUCCESS);
    const std::string& record = s.OpenError();
    return record.substr(record.find('|') + 1);
  }
};

TEST_P(DriverStreamOpen, IdentityOfAnotherFormFailsQuotingIt) {
  Pace pace;
  pace.identity = "ZT4803LC V1.00";
  const std::string text = TextOfAFailedOpen(pace);
  EXPECT_THAT(text, StartsWith("Asked \"*IDN?\", "));
  EXPECT_THAT(text, HasSubstr(" sent 'ZT4803LC V1.00', which is no identity of the IEEE 488.2 form (one line of four "
                              "fields, the maker first, up to 1024 bytes), and no identity within 2000 ms. A session "
                              "over a socket or a serial line cannot use an instrument whose identity has another "
                              "form: "));
  EXPECT_THAT(text, EndsWith(" Open the instrument over VXI-11 instead (TCPIP::<host>::INSTR, where it has a network "
                             "interface), whose device clear brings a session back in step without the identity, and "
                             "with the ID query off (Initialize's IdQuery false; from C, IdQuery VI_FALSE; the option "
                             "string does not set it), since the ID query takes the model from an identity of the "
                             "IEEE 488.2 form."));
  EXPECT_THAT(text, Not(HasSubstr("IOTimeout")));
  EXPECT_THAT(text, Not(HasSubstr("time-out")));
}

// An answer that an earlier session left unread (the "0" of its "*ESR?")
// in front of an identity that comes later than the identity's wait: the
// open fails saying that the line looks like a late answer to an earlier
// query and what helps, not with the advice for an identity of another
// form.
TEST_P(DriverStreamOpen, LateAnswerInFrontOfALateIdentityIsNamedSo) {
  Delays none;
  Pace pace = EarlierAnswerInFrontOfTheIdentity(none);
  pace.delayMs = [](std::string_view query, int n) {
    return query == "*IDN?" && n == 1 ? Pace::kUntilTheNextMessage : 0;
  };
  const std::string text = TextOfAFailedOpen(pace);
  EXPECT_THAT(text, StartsWith("Asked \"*IDN?\", "));
  EXPECT_THAT(text, HasSubstr(" sent '0' and no identity within 2000 ms. That line is no identity but looks like the "
                              "late answer to an earlier query "));
  EXPECT_THAT(text, EndsWith(" Wait until the instrument is quiet, having answered all it was asked (as long as its "
                             "slowest answer takes), or clear it at its front panel or switch it off and on; then open "
                             "the resource again."));
  EXPECT_THAT(text, Not(HasSubstr("another form")));
  EXPECT_THAT(text, Not(HasSubstr("VXI-11")));
}

INSTANTIATE_TEST_SUITE_P(Links, DriverStreamOpen,
                         ::testing::Combine(::testing::Values(StreamLink::kSocket, StreamLink::kSerial),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == StreamLink::kSocket ? "Socket" : "Serial") +
                                  (std::get<1>(info.param) ? "LinesEndedCrLf" : "");
                         });

// Out of step, an instrument that answers the session's query and closes
// the connection right behind the answer (both in one segment, as a tester
// that closes its connection does): a reset that waited for that answer
// (Reset, ResetWithDefaults, Disable) is not sent, and its text says so,
// quoting its message, as in step.
struct ResetWay {
  const char* name;
  ViStatus (*call)(ViSession vi);
};

void PrintTo(const ResetWay& way, std::ostream* os) { *os << way.name; }

class ResetAfterTheClose : public ::testing::TestWithParam<ResetWay> {};

TEST_P(ResetAfterTheClose, SaysItWasNotSent) {
  Delays delays;
  DriverSession s(StreamLink::kSocket, Delayed(delays));
  ASSERT_EQ(s.SetTimeout(100), VI_SUCCESS);
  delays.Set({Pace::kUntilTheSessionsQuery});
  EXPECT_FALSE(s.Get());
  s.Instrument().CloseBehindTheNextIdentity();
  EXPECT_LT(GetParam().call(s.Vi()), VI_SUCCESS);
  const std::string text = mezt48::test::ErrorRecord(s.Vi());
  EXPECT_THAT(text, HasSubstr("The message \"*RST;*OPC?\" was not sent. The connection to 127.0.0.1 port ")) << text;
  EXPECT_THAT(text, HasSubstr(" was closed by the peer.")) << text;
  EXPECT_THAT(text, Not(HasSubstr("went out alone"))) << text;
}

INSTANTIATE_TEST_SUITE_P(Ways, ResetAfterTheClose,
                         ::testing::Values(ResetWay{"Reset", mezt48_reset},
                                           ResetWay{"ResetWithDefaults", mezt48_ResetWithDefaults},
                                           ResetWay{"Disable", mezt48_Disable}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string CaseName(const ::testing::TestParamInfo<DriverStream::ParamType>& info) {
  return std::string(std::get<0>(info.param) == StreamLink::kSocket ? "Socket_" : "Serial_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverStream,
                         ::testing::Combine(::testing::Values(StreamLink::kSocket, StreamLink::kSerial),
                                            ::testing::ValuesIn(kCases)),
                         CaseName);

}  // namespace
}  // namespace mezt48::visa::test
