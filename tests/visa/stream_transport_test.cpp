// The stream transport of sockets and serial lines against a peer that the
// test plays itself: every byte it sends is there at once, each send a
// piece of its own, and while it floods, bytes without a line feed never
// run out. What an operation takes
// of them, and what a driver call's reads past their deadline get, are
// exact here, whatever the machine's pace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "mezt48/platform/visacom_bytes.h"
#include "platform/visa/io_gate.h"
#include "platform/visa/serial_transport.h"
#include "platform/visa/session.h"
#include "platform/visa/stream_transport.h"
#include "support/stream_link.h"

namespace mezt48::visa {

// The table of transports (transport.cpp) names a factory for each kind of
// resource; this program builds its streams itself (the serial line's from
// its own source).
std::unique_ptr<Transport> CreateTcpSocketTransport() { return nullptr; }
std::unique_ptr<Transport> CreateVxi11Transport() { return nullptr; }
std::unique_ptr<Transport> CreateScriptedTransport(const std::string&) { return nullptr; }

namespace test {
namespace {

using ::testing::HasSubstr;

constexpr char kIdentity[] = "MELCARO,ZT4800,PEER0001,1.00";
constexpr ReadSettings kLines{true, '\n', 0};
constexpr std::size_t kBudget = StreamTransport::kLateBudget;

// A stream whose peer the test plays: it sends what the test queues, one
// read of the stream's for each piece queued (at most), and while it floods, 'x' without end, at most kFloodPiece bytes at a time (as
// much as the stream asks for); far past what any operation may take
// (kFloodEnd) it closes the connection, so that a loop that takes without
// bound ends. What the stream writes is kept. The descriptor the stream
// waits on (a pipe's read end) is readable exactly while the peer has
// something to send.
class PeerStream final : public StreamTransport {
 public:
  static constexpr std::size_t kFloodPiece = 65536;
  static constexpr std::size_t kFloodEnd = 8 * kBudget;

  PeerStream() {
    EXPECT_EQ(pipe2(ready_, O_NONBLOCK | O_CLOEXEC), 0);
    Attach(ready_[0], "the test's peer");
  }
  ~PeerStream() override {
    Close();
    close(ready_[1]);
  }
  HRESULT Open(const ResourceName&, const Deadline&, std::string*) override { return S_OK; }

  // From any thread.
  void Send(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (!bytes.empty()) queued_.emplace_back(bytes);
    Mark();
  }
  void Flood(bool on) {
    std::lock_guard lock(mutex_);
    flooding_ = on;
    Mark();
  }
  // The flood's bytes handed to the stream so far.
  std::size_t Flooded() const { return flooded_; }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The clock that times the session's own queries runs `ahead` further
  // (from any thread).
  void RunAhead(Clock::duration ahead) { ahead_ += ahead.count(); }
  // A device clear flushed `unsent` bytes that had not gone out (as a
  // serial line's does).
  void Flushed(std::size_t unsent) { OutputFlushed(unsent); }
  // From now on the peer takes at most `bytes` more of what the stream
  // sends; then a send waits in vain (the descriptor never takes more),
  // until this is called again (kAll: everything).
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  void TakeOnly(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    takes_ = bytes;
  }

 protected:
  // The test's clock stands still but where the test moves it, so that the
  // pace of the session's own queries is the test's, however loaded the
  // machine is.
  Clock::time_point Now() const override { return start_ + Clock::duration(ahead_.load()); }
  ssize_t SendSome(const char* data, std::size_t size) override {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(size, takes_);
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    if (takes_ != kAll) takes_ -= n;
    received_.append(data, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t ReceiveSome(char* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    if (!queued_.empty()) {
      std::string& piece = queued_.front();
      n = std::min(size, piece.size());
      std::memcpy(buffer, piece.data(), n);
      piece.erase(0, n);
      if (piece.empty()) queued_.pop_front();
    } else if (flooding_ && flooded_ >= kFloodEnd) {
      return 0;
    } else if (flooding_) {
      n = std::min(size, kFloodPiece);
      std::memset(buffer, 'x', n);
      flooded_ += n;
    } else {
      errno = EAGAIN;
      return -1;
    }
    Mark();
    return static_cast<ssize_t>(n);
  }

 private:
  // Makes the descriptor readable while there is something to send.
  void Mark() {
    const bool ready = flooding_ || !queued_.empty();
    if (ready == marked_) return;
    char byte = 0;
    EXPECT_EQ(ready ? write(ready_[1], &byte, 1) : read(ready_[0], &byte, 1), 1);
    marked_ = ready;
  }

  mutable std::mutex mutex_;  // another thread may send and look at what was received
  int ready_[2] = {-1, -1};
  bool marked_ = false;
  std::deque<std::string> queued_;
  bool flooding_ = false;
  std::size_t flooded_ = 0;
  std::string received_;
  std::size_t takes_ = kAll;
  const Clock::time_point start_ = Clock::now();
  std::atomic<Clock::rep> ahead_{0};
};

// A session (IMessage, m_) on a stream of its own, whose peer the test
// plays (*peer_).
class StreamSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_unique<PeerStream>();
    peer_ = s.get();
    ResourceName name;
    name.interfaceType = INTF_TCPIP;
    name.resourceClass = "SOCKET";
    name.canonical = "TCPIP0::PEER::5025::SOCKET";
    Session* created = nullptr;
    ASSERT_TRUE(SUCCEEDED(CreateComObject(&created, std::move(s), std::move(name))));
    m_.Attach(static_cast<IMessage*>(created));
  }

  PeerStream* peer_ = nullptr;
  ComPtr<IMessage> m_;
};

// The query of the session's own with `units` status queries.
std::string Ask(std::size_t units) {
  std::string ask;
  for (std::size_t i = 0; i < units; ++i) ask += "*STB?;";
  return ask + "*IDN?\n";
}

HRESULT Write(StreamTransport& s, std::string_view message, LONG timeoutMs = 1000, std::string* detail = nullptr) {
  std::size_t written = 0;
  std::string ignored;
  return s.Write(message, WriteSettings{}, Deadline::After(timeoutMs), &written, detail ? detail : &ignored);
}

// A write that does not end its message (no END; no line feed added).
HRESULT WriteUnended(StreamTransport& s, std::string_view message, LONG timeoutMs, std::string* detail) {
  WriteSettings unended;
  unended.end = false;
  std::size_t written = 0;
  return s.Write(message, unended, Deadline::After(timeoutMs), &written, detail);
}

// The session learns the peer's identity, as a driver's does when it opens.
template <class Peer>
void LearnIdentity(Peer& s) {
  ASSERT_EQ(Write(s, "*IDN?\n"), S_OK);
  s.Send(std::string(kIdentity) + "\n");
  std::string reply, detail;
  ASSERT_EQ(s.Read(4096, kLines, Deadline::After(1000), &reply, &detail), VISA_S_TERM_CHAR) << detail;
  ASSERT_EQ(reply, std::string(kIdentity) + "\n");
}

// The reads of one reply as a driver call makes them, `piece` bytes each:
// the first with a time-out of 0 ms, the others under its deadline, which
// has passed by then. The last read's status.
HRESULT ReadPastTheDeadline(StreamTransport& s, std::size_t piece, std::string* reply,
                            const ReadSettings& settings = kLines) {
  std::string detail;
  const Deadline first = Deadline::After(VISA_TMO_IMMEDIATE);
  HRESULT hr = s.Read(piece, settings, first, reply, &detail);
  while (hr == VISA_S_MAX_CNT)
    hr = s.Read(piece, settings, Deadline::Until(first.At(), VISA_TMO_IMMEDIATE), reply, &detail);
  return hr;
}

// A reply of `size` bytes that is all there at once, read in pieces past
// the deadline of the first read, comes whole: every read that needs more
// looks at the connection, and what the reads past a deadline may take is
// counted afresh for each call, also after a call whose reply flooded.
struct LateReadCase {
  const char* name;
  bool floodedBefore;
  std::size_t size;
  std::size_t piece;
};

void PrintTo(const LateReadCase& c, std::ostream* os) { *os << c.name; }

class ReadsPastTheDeadline : public ::testing::TestWithParam<LateReadCase> {};

TEST_P(ReadsPastTheDeadline, TakeAReplyThatIsThereWhole) {
  const LateReadCase& c = GetParam();
  PeerStream s;
  std::string expected;
  if (c.floodedBefore) {
    ASSERT_EQ(Write(s, "F?\n"), S_OK);
    s.Flood(true);
    std::string flooded;
    EXPECT_EQ(ReadPastTheDeadline(s, 4096, &flooded), VISA_E_TMO);
    EXPECT_LE(flooded.size(), kBudget);
    s.Flood(false);
    s.Send("\n");  // the flooded reply ends; the next message drops it
    expected = "F?\n";
  }
  ASSERT_EQ(Write(s, "V?\n"), S_OK);
  const std::string whole = std::string(c.size, 'v') + "\n";
  s.Send(whole);
  std::string reply;
  EXPECT_EQ(ReadPastTheDeadline(s, c.piece, &reply), VISA_S_TERM_CHAR);
  EXPECT_EQ(reply.size(), whole.size());
  EXPECT_TRUE(reply == whole);
  EXPECT_EQ(s.Received(), expected + "V?\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadsPastTheDeadline,
                         ::testing::Values(LateReadCase{"AllThereAtOnce", false, 300 << 10, 4096},
                                           // Near the budget: counted once, as it comes.
                                           LateReadCase{"NearlyTheBudgetThereAtOnce", false, 1000 << 10, 4096},
                                           LateReadCase{"AfterAFloodedReply", true, 8 << 10, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver call's reads past their deadline that reach the budget before
// the reply has ended give the replies up for good, even where the reply's
// end comes right behind what they took: what came may have been a line
// sent unasked in front of the call's own reply, which would then pass for
// the next query's. The next message first brings the session back in step.
TEST(StreamTransport, ADriverCallsReadsThatReachTheBudgetGiveTheRepliesUpForGood) {
  PeerStream s;
  LearnIdentity(s);
  ASSERT_EQ(Write(s, "V?\n"), S_OK);
  s.Send(std::string(kBudget + kBudget / 2, 'v') + "\n");
  std::string reply;
  EXPECT_EQ(ReadPastTheDeadline(s, 4096, &reply, ReadSettings{.termCharEnabled = true, .driverCall = true}),
            VISA_E_TMO);
  EXPECT_EQ(Write(s, "W?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), "*IDN?\nV?\n" + Ask(0));
}

// A read of one whole reply (a direct-I/O read's) ends where the reply
// ends, not at a line feed among a definite block's data: also with the
// termination character off, however many pieces the reply comes in, and
// where a read by count before it stopped inside the block. One that times
// out in a block's data says what length the block announced and how much
// has not come. One that keeps a few bytes of a line longer than two
// pieces of input sets them aside while the rest comes, and ends at the
// line's line feed. The next query reads its own reply.
struct WholeReadCase {
  const char* name;
  std::vector<std::string> pieces;  // the reply, each piece sent apart
  std::size_t countFirst;           // bytes a read by count takes first (0: none)
  bool termChar;                    // the whole read's termination character
  HRESULT status;
  std::string reply;  // what the whole read takes; where it fails, what its text says
  std::size_t keep = VisaCom_kKeepWhole;  // bytes of the reply the whole read keeps
};

void PrintTo(const WholeReadCase& c, std::ostream* os) { *os << c.name; }

class WholeReplies : public ::testing::TestWithParam<WholeReadCase> {};

TEST_P(WholeReplies, EndWhereTheReplyEnds) {
  const WholeReadCase& c = GetParam();
  PeerStream s;
  ASSERT_EQ(Write(s, "A?\n"), S_OK);
  for (const std::string& piece : c.pieces) s.Send(piece);
  std::string reply, detail;
  if (c.countFirst > 0) {
    ASSERT_EQ(s.Read(c.countFirst, kLines, Deadline::After(1000), &reply, &detail), VISA_S_MAX_CNT) << detail;
    reply.clear();
  }
  ReadSettings whole{c.termChar, '\n', 0, true};
  whole.wholeKeep = c.keep;
  EXPECT_EQ(s.Read(4096, whole, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail), c.status) << detail;
  if (FAILED(c.status)) {
    EXPECT_THAT(detail, HasSubstr(c.reply));
    return;
  }
  EXPECT_EQ(reply, c.reply);
  ASSERT_EQ(Write(s, "B?\n"), S_OK);
  s.Send("b\n");
  reply.clear();
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(1000), &reply, &detail), VISA_S_TERM_CHAR) << detail;
  EXPECT_EQ(reply, "b\n");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WholeReplies,
    ::testing::Values(WholeReadCase{"TerminationCharacterOff", {"#15ab\ncd\n"}, 0, false, S_OK, "#15ab\ncd\n"},
                      WholeReadCase{"BlockInTwoPieces", {"#15ab", "\ncd\n"}, 0, true, VISA_S_TERM_CHAR, "#15ab\ncd\n"},
                      WholeReadCase{"RestOfABlockAReadByCountBegan", {"#15ab\ncd\n"}, 4, true, VISA_S_TERM_CHAR,
                                    "b\ncd\n"},
                      WholeReadCase{"BlockWhoseDataNeverCome", {"#19ab"}, 0, true, VISA_E_TMO,
                                    "(it announced a definite-length block of 9 bytes, of which 7 have not come)"},
                      WholeReadCase{"TenBytesOfALongLine", {std::string(200 << 10, 'v') + "\n"}, 0, true,
                                    VISA_S_TERM_CHAR, std::string(10, 'v'), 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver call's read of the reply to "*IDN?" alone that dropped lines
// of another form in front of it and timed out: its text quotes the last
// line and says what it looks like. A number, numbers parted by ',' or
// ';' or an entry of the error queue (one quoted text) is the late answer
// to an earlier query; any other line, or one longer than the texts quote,
// an identity of another form.
struct NotIdentityCase {
  const char* name;
  std::string lines;  // what the peer sends in front of an identity that does not come
  bool lateAnswer;
  std::string shown;  // how the text quotes the lines
};

void PrintTo(const NotIdentityCase& c, std::ostream* os) { *os << c.name; }

class NotAnIdentity : public ::testing::TestWithParam<NotIdentityCase> {};

TEST_P(NotAnIdentity, IsNamedForWhatItLooksLike) {
  const NotIdentityCase& c = GetParam();
  PeerStream s;
  ASSERT_EQ(Write(s, "*IDN?\n"), S_OK);
  s.Send(c.lines);
  ReadSettings call = kLines;
  call.driverCall = true;
  std::string reply, detail;
  EXPECT_EQ(s.Read(4096, call, Deadline::After(50), &reply, &detail), VISA_E_TMO);
  EXPECT_TRUE(s.ReadHadNoReplyDue());
  EXPECT_THAT(detail, HasSubstr("Asked \"*IDN?\", the test's peer sent " + c.shown));
  EXPECT_THAT(detail, HasSubstr(c.lateAnswer ? " and no identity within 50 ms. That line is no identity but looks "
                                               "like the late answer to an earlier query "
                                             : ", which is no identity of the IEEE 488.2 form "));
  EXPECT_EQ(detail.find("VXI-11") == std::string::npos, c.lateAnswer) << detail;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NotAnIdentity,
    ::testing::Values(NotIdentityCase{"StatusByte", "0\n", true, "'0'"},
                      NotIdentityCase{"SignedWithBlanks", " +16 \r\n", true, "' +16 '"},
                      NotIdentityCase{"Value", "-1.5E+3\n", true, "'-1.5E+3'"},
                      NotIdentityCase{"Registers", "0;16,32\n", true, "'0;16,32'"},
                      NotIdentityCase{"ErrorQueueEntry", "-410,\"Query INTERRUPTED\"\n", true,
                                      "'-410,\"Query INTERRUPTED\"'"},
                      NotIdentityCase{"LastOfTwo", "ZT4800 V1.00\n0\n", true, "2 lines, the last '0'"},
                      NotIdentityCase{"IdentityOfAnotherForm", "ZT4800 V1.00\n", false, "'ZT4800 V1.00'"},
                      NotIdentityCase{"Word", "READY\n", false, "'READY'"},
                      NotIdentityCase{"NumberAndWord", "0,OK\n", false, "'0,OK'"},
                      NotIdentityCase{"TextNotLast", "\"x\",0\n", false, "'\"x\",0'"},
                      NotIdentityCase{"NotANumber", "1.2.3\n", false, "'1.2.3'"},
                      NotIdentityCase{"LongerThanTheTextsQuote", std::string(65, '1') + "\n", false,
                                      "'" + std::string(64, '1') + "...'"},
                      NotIdentityCase{"AsLongAsTheTextsQuote", std::string(64, '1') + "\n", true,
                                      "'" + std::string(64, '1') + "'"},
                      NotIdentityCase{"AsLongAsTheTextsQuoteEndedCrLf", std::string(64, '1') + "\r\n", true,
                                      "'" + std::string(64, '1') + "'"},
                      // A carriage return where the quote ends, not in front of
                      // the line feed: the line goes on past the quote.
                      NotIdentityCase{"CarriageReturnWhereTheQuoteEnds", std::string(64, '1') + "\rX\n", false,
                                      "'" + std::string(64, '1') + "...'"},
                      NotIdentityCase{"TwoTextsLast", "0,\"a\" \"b\"\n", false, "'0,\"a\" \"b\"'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that no tester sends (a web server's reply, an HTML page), dropped
// as nobody's or in front of the identity: the text of the failure that
// follows says that what answered is not the tester, quotes that line and
// says what to check, instead of advice for a tester; and the session says
// so (PeerIsNoInstrument).
struct NoInstrumentCase {
  const char* name;
  const char* before;  // a message that asks nothing, answered by `sends` (else `sends` answers the query)
  std::string sends;
  const char* query;
  bool driverCall;
  std::string detail;
};

void PrintTo(const NoInstrumentCase& c, std::ostream* os) { *os << c.name; }

class NoInstrument : public ::testing::TestWithParam<NoInstrumentCase> {};

TEST_P(NoInstrument, TheTextsAfterItSaySo) {
  const NoInstrumentCase& c = GetParam();
  PeerStream s;
  if (*c.before) {
    ASSERT_EQ(Write(s, c.before), S_OK);
    s.Send(c.sends);
  }
  ASSERT_EQ(Write(s, c.query), S_OK);
  if (!*c.before) s.Send(c.sends);
  ReadSettings settings = kLines;
  settings.driverCall = c.driverCall;
  std::string reply, detail;
  EXPECT_EQ(s.Read(4096, settings, Deadline::After(50), &reply, &detail), VISA_E_TMO);
  EXPECT_EQ(detail, c.detail);
  EXPECT_TRUE(s.PeerIsNoInstrument());
}

constexpr const char* kNotTheTester =
    " What answered is not the tester: it sent '<!DOCTYPE html>', the start of a page of HTML or XML, as a web server "
    "sends. Check the resource name: the tester's address, and the port of its SCPI socket as the tester's LAN "
    "settings give it, not the port of another service on that address (such as a web interface on port 80).";

INSTANTIATE_TEST_SUITE_P(
    Lines, NoInstrument,
    ::testing::Values(
        NoInstrumentCase{"InFrontOfTheIdentity", "", "<!DOCTYPE html>\n<html>\n", "*IDN?\n", true,
                         std::string("Asked \"*IDN?\", the test's peer sent 2 lines, the last '<html>' and no "
                                     "identity within 50 ms.") +
                             kNotTheTester},
        NoInstrumentCase{"AnsweringAMessageThatAskedNothing", "*CLS\n", "<!DOCTYPE html>\n", "*ESR?\n", false,
                         std::string("No complete reply from the test's peer within 50 ms.") + kNotTheTester}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer whose bytes never end and hold no line feed holds no operation:
// the drop before a message, a device clear (which drops the reply due,
// then what may answer the session's query) and a read out of step each
// take what is there up to the budget, and return.
TEST(StreamTransport, EndlessInputHoldsNoOperation) {
  PeerStream s;
  LearnIdentity(s);
  s.Flood(true);
  constexpr std::size_t kLook = kBudget + PeerStream::kFloodPiece;
  auto taken = [&](const std::function<void()>& operation) {
    const std::size_t before = s.Flooded();
    operation();
    return s.Flooded() - before;
  };
  EXPECT_LE(taken([&] { EXPECT_EQ(Write(s, "C\n"), S_OK); }), kLook);
  EXPECT_LE(taken([&] { EXPECT_EQ(Write(s, "A?\n"), S_OK); }), kLook);
  std::string detail;
  EXPECT_LE(taken([&] { EXPECT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail; }), 2 * kLook);
  EXPECT_LE(taken([&] {
              std::string reply;
              EXPECT_EQ(s.Read(4096, kLines, Deadline::After(1000), &reply, &detail), VISA_E_TMO);
              EXPECT_THAT(detail, HasSubstr("none can be this read's"));
            }),
            kLook);
  EXPECT_EQ(s.Received(), "*IDN?\nC\nA?\n");
}

// A whole read that keeps 10 bytes of a reply far longer (a block of
// 200 KiB) holds no more than them and a piece while it comes: one that
// times out sets the start aside and drops the rest as it comes, and the
// read that tries again gets that start once the reply has ended (also
// when it keeps fewer). One that wants more fails rather than have a part,
// and so does a read that is not whole; the next message gives the reply up.
struct HeldReadCase {
  const char* name;
  std::size_t keepAgain;
  bool wholeAgain;
  HRESULT status;
  const char* reply;
};

void PrintTo(const HeldReadCase& c, std::ostream* os) { *os << c.name; }

class WholeReadsThatTimeOut : public ::testing::TestWithParam<HeldReadCase> {};

// The whole read that keeps 10 bytes.
ReadSettings WholeKeeping10() {
  ReadSettings whole = kLines;
  whole.wholeReply = true;
  whole.wholeKeep = 10;
  return whole;
}

// Writes "FILE?", whose reply (a block of 200 KiB) comes half, and a whole
// read that keeps 10 bytes times out on it: the read has set the reply's
// start aside. Returns the rest of the reply, which has not come.
std::string SetAsideTheStartOfALongReply(PeerStream& s) {
  const std::string data(200 << 10, 'd');
  const std::string reply = "#6" + std::to_string(data.size()) + data + "\n";
  EXPECT_EQ(Write(s, "FILE?\n"), S_OK);
  s.Send(reply.substr(0, reply.size() / 2));
  std::string got, detail;
  EXPECT_EQ(s.Read(0x7FFFFFFF, WholeKeeping10(), Deadline::After(VISA_TMO_IMMEDIATE), &got, &detail), VISA_E_TMO);
  EXPECT_EQ(got, "");
  return reply.substr(reply.size() / 2);
}

TEST_P(WholeReadsThatTimeOut, KeepTheStartForTheNext) {
  const HeldReadCase& c = GetParam();
  PeerStream s;
  LearnIdentity(s);
  s.Send(SetAsideTheStartOfALongReply(s));
  std::string got, detail;
  ReadSettings again = c.wholeAgain ? WholeKeeping10() : kLines;
  again.wholeKeep = c.keepAgain;
  EXPECT_EQ(s.Read(4096, again, Deadline::After(1000), &got, &detail), c.status) << detail;
  EXPECT_EQ(got, c.reply);
  // The reply has come whole: the next query reads its own.
  ASSERT_EQ(Write(s, "A?\n"), S_OK);
  s.Send("a\n");
  got.clear();
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(1000), &got, &detail), VISA_S_TERM_CHAR) << detail;
  EXPECT_EQ(got, "a\n");
  EXPECT_EQ(s.Received(), "*IDN?\nFILE?\nA?\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WholeReadsThatTimeOut,
    ::testing::Values(HeldReadCase{"KeepingAsMany", 10, true, VISA_S_TERM_CHAR, "#6204800dd"},
                      HeldReadCase{"KeepingFewer", 4, true, VISA_S_TERM_CHAR, "#620"},
                      HeldReadCase{"KeepingMore", 11, true, VISA_E_IO, ""},
                      HeldReadCase{"NotWhole", 4096, false, VISA_E_IO, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A read into the caller's memory (as direct I/O and the driver's buffers
// read), or into memory that grows as the read asks (as the array a read
// hands out), ends where the same read into a string ends, with the same
// bytes and status, whatever pieces the reply comes in: a long one lands
// in that memory as it comes, and the reply behind it (to a second query
// of the same message) stays for its own read. A read that times out
// leaves what came for a read that tries again; a whole read that keeps
// fewer bytes than the reply has drops the rest.
struct ReadStep {
  ReadSettings settings;
  std::size_t count;  // the room of the caller's memory
  LONG timeoutMs;
  HRESULT status;
  std::string reply;
  std::vector<std::string> thenSent;  // pieces the peer sends after the read
};

struct IntoMemoryCase {
  const char* name;
  std::vector<std::string> pieces;  // of A's reply (and B's), sent before the first read
  std::vector<ReadStep> reads;      // of A's reply
  bool bSent;                       // B's reply "b\n" came with A's
};

void PrintTo(const IntoMemoryCase& c, std::ostream* os) { *os << c.name; }

// A definite-length block of `size` bytes 0, 1, 2, ... (line feeds among
// them) and the line feed that ends the reply.
std::string Block(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i & 0xFF);
  const std::string length = std::to_string(size);
  return "#" + std::to_string(length.size()) + length + data + "\n";
}

// `bytes` in pieces of `size`.
std::vector<std::string> Pieces(const std::string& bytes, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) pieces.push_back(bytes.substr(at, size));
  return pieces;
}

constexpr ReadSettings kWhole{true, '\n', 0, true};
constexpr ReadSettings kWholeNoTermChar{false, '\n', 0, true};
constexpr ReadSettings kCounted{false, '\n', 0};
const std::string kBlock = Block(300 << 10);

// Where a read puts what it takes.
enum class Into { kString, kMemory, kGrowingMemory };

// Memory that grows as a read asks (its bytes moved along, as an
// allocator may move them).
class GrowingMemory final : public ReadSink::Memory {
 public:
  char* Grow(std::size_t room) override {
    std::vector<char> grown(room, '?');
    std::copy(bytes_.begin(), bytes_.end(), grown.begin());
    bytes_.swap(grown);
    return bytes_.data();
  }
  const char* Data() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

class IntoMemory : public ::testing::TestWithParam<std::tuple<IntoMemoryCase, Into>> {};

TEST_P(IntoMemory, ReadsAsIntoAString) {
  const auto& [c, into] = GetParam();
  PeerStream s;
  ASSERT_EQ(Write(s, "A?\nB?\n"), S_OK);
  for (const std::string& piece : c.pieces) s.Send(piece);
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const ReadStep& r = c.reads[i];
    std::string got, detail;
    std::vector<char> buffer(r.count, '?');
    GrowingMemory growing;
    ReadSink sink = into == Into::kString   ? ReadSink(&got)
                    : into == Into::kMemory ? ReadSink(buffer.data(), r.count)
                                            : ReadSink(&growing, r.count);
    const HRESULT hr = s.ReadTo(r.count, r.settings, Deadline::After(r.timeoutMs), sink, &detail);
    if (FAILED(hr)) sink.Back(0);
    if (into != Into::kString) got.assign(into == Into::kMemory ? buffer.data() : growing.Data(), sink.Size());
    EXPECT_EQ(hr, r.status) << "read " << i << ": " << detail;
    EXPECT_EQ(got.size(), r.reply.size()) << "read " << i;
    EXPECT_TRUE(got == r.reply) << "read " << i;
    for (const std::string& piece : r.thenSent) s.Send(piece);
  }
  if (!c.bSent) s.Send("b\n");
  std::string reply, detail;
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(1000), &reply, &detail), VISA_S_TERM_CHAR) << detail;
  EXPECT_EQ(reply, "b\n");
  EXPECT_EQ(s.Received(), "A?\nB?\n");
}

constexpr std::size_t kRoom = 1 << 20;
const std::string kBlockThenB = kBlock + "b\n";

INSTANTIATE_TEST_SUITE_P(
    Reads, IntoMemory,
    ::testing::Combine(
        ::testing::Values(
            IntoMemoryCase{"WholeBlockInPieces", Pieces(kBlockThenB, 65536),
                           {{kWhole, kRoom, 1000, VISA_S_TERM_CHAR, kBlock, {}}}, true},
            IntoMemoryCase{"WholeBlockInSmallPieces", Pieces(kBlockThenB, 1000),
                           {{kWholeNoTermChar, kRoom, 1000, S_OK, kBlock, {}}}, true},
            IntoMemoryCase{"WholeBlockInOnePiece", {kBlockThenB}, {{kWhole, kRoom, 1000, VISA_S_TERM_CHAR, kBlock, {}}},
                           true},
            IntoMemoryCase{"WholeBlockLongerThanTheRoom", Pieces(kBlock, 65536),
                           {{kWhole, 100 << 10, 1000, VISA_S_TERM_CHAR, kBlock.substr(0, 100 << 10), {}}}, false},
            IntoMemoryCase{"WholeBlockTimesOutThenComes",
                           {kBlock.substr(0, 150 << 10)},
                           {{kWhole, kRoom, VISA_TMO_IMMEDIATE, VISA_E_TMO, "", {kBlock.substr(150 << 10)}},
                            {kWhole, kRoom, 1000, VISA_S_TERM_CHAR, kBlock, {}}},
                           false},
            IntoMemoryCase{"BlockByCounts",
                           Pieces(kBlockThenB, 65536),
                           {{kCounted, 100 << 10, 1000, VISA_S_MAX_CNT, kBlock.substr(0, 100 << 10), {}},
                            {kCounted, 200 << 10, 1000, VISA_S_MAX_CNT, kBlock.substr(100 << 10, 200 << 10), {}},
                            {kCounted, kBlock.size() - (300 << 10), 1000, VISA_S_MAX_CNT, kBlock.substr(300 << 10),
                             {}}},
                           true},
            IntoMemoryCase{"CountNotThereThenComes",
                           {kBlock.substr(0, 150 << 10)},
                           {{kCounted, 200 << 10, VISA_TMO_IMMEDIATE, VISA_E_TMO, "", {kBlock.substr(150 << 10)}},
                            {kCounted, 200 << 10, 1000, VISA_S_MAX_CNT, kBlock.substr(0, 200 << 10), {}},
                            {kWhole, kRoom, 1000, VISA_S_TERM_CHAR, kBlock.substr(200 << 10), {}}},
                           false},
            IntoMemoryCase{"LongLineEndsAtItsLineFeed",
                           Pieces(std::string(200 << 10, 'v') + "\nb\n", 100 << 10),
                           {{kLines, kRoom, 1000, VISA_S_TERM_CHAR, std::string(200 << 10, 'v') + "\n", {}}}, true}),
        ::testing::Values(Into::kString, Into::kMemory, Into::kGrowingMemory)),
    [](const auto& info) {
      const Into into = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) +
             (into == Into::kString ? "IntoAString" : into == Into::kMemory ? "IntoMemory" : "IntoGrowingMemory");
    });

// A query whose reply is given up at a read's time-out of 0 ms: the
// session is out of step.
void GiveUpAQuery(StreamTransport& s) {
  ASSERT_EQ(Write(s, "A?\n"), S_OK);
  std::string reply, detail;
  ASSERT_EQ(s.Read(4096, kLines, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail), VISA_E_TMO);
}

// The line that answers the session's query with `units` status queries.
std::string Answer(unsigned units) {
  std::string line;
  for (unsigned i = 0; i < units; ++i) line += "0;";
  return line + kIdentity + "\n";
}

// Out of step, the messages of a caller with a time-out of 0 ms: a query of
// the session's own goes only once an answer to the last could have come,
// the time given doubling while they go unanswered, so that an instrument
// that drops its output when a new message comes can answer at all.
TEST(StreamTransport, QueriesOfTheSessionsOwnGoAtThePaceOfAnAnswer) {
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::string detail;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("the answer may still come: the messages of the next"));
  EXPECT_EQ(s.Received(), "*IDN?\nA?\n*IDN?\n");
  s.RunAhead(StreamTransport::kLeastAskGap);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), "*IDN?\nA?\n*IDN?\n*STB?;*IDN?\n");
  // Two unanswered: twice the time.
  s.RunAhead(StreamTransport::kLeastAskGap);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), "*IDN?\nA?\n*IDN?\n*STB?;*IDN?\n");
  s.RunAhead(StreamTransport::kLeastAskGap);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), "*IDN?\nA?\n*IDN?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\n");
  // The answer to the last, whenever it comes, brings the session back.
  s.Send(Answer(2));
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), S_OK);
  EXPECT_EQ(s.Received(), "*IDN?\nA?\n*IDN?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\nB?\n");
}

// Out of step, a whole message that asks nothing goes out at once, with no
// query of the session's own in front of it, whether none is out yet or
// one is unanswered; a query of the session's own after it goes at once
// (the instrument may have dropped the last one's answer for it), not at
// the pace of an answer. A message that may ask still waits for the
// answer: one with a query among its commands, or one its write does not
// end.
TEST(StreamTransport, MessagesThatAskNothingGoOutWhileTheSessionWaits) {
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::string wire = "*IDN?\nA?\n";
  EXPECT_EQ(Write(s, "ABOR:TEST\n", VISA_TMO_IMMEDIATE), S_OK);
  EXPECT_EQ(s.Received(), wire += "ABOR:TEST\n");
  std::string detail;
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire += Ask(0));
  EXPECT_EQ(Write(s, "VOLT 5;ABOR\n", VISA_TMO_IMMEDIATE), S_OK);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire += "VOLT 5;ABOR\n" + Ask(1));
  EXPECT_EQ(Write(s, "VOLT 6;B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("The message \"VOLT 6;B?\" was not sent. "));
  EXPECT_TRUE(s.WriteHeldBack());
  EXPECT_EQ(Write(s, "VOLT 7", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("The message \"VOLT 7\" was not sent. "));
  EXPECT_EQ(s.Received(), wire);
  s.Send(Answer(1));
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), S_OK);
  EXPECT_FALSE(s.WriteHeldBack());
  EXPECT_EQ(s.Received(), wire + "C?\n");
}

// A session that never read an identity cannot come back in step, and
// sends no query more; a message that asks nothing still goes.
TEST(StreamTransport, MessagesThatAskNothingGoOutWithNoIdentityKnown) {
  PeerStream s;
  GiveUpAQuery(s);
  std::string detail;
  EXPECT_EQ(Write(s, "B?\n", 1000, &detail), VISA_E_IO);
  EXPECT_THAT(detail, HasSubstr("knows no identity to come back in step by"));
  EXPECT_EQ(Write(s, "ABOR:TEST\n", 1000, &detail), S_OK) << detail;
  EXPECT_EQ(s.Received(), "A?\nABOR:TEST\n");
}

// What gave the replies up, as the text of the message after them names
// it, and how long that message waits for the answer to the session's
// query: the longest time-out of the reads that gave them up since the
// replies were last all read, or its own (0 ms here).
struct GivenUpCase {
  const char* name;
  std::function<void(PeerStream&)> giveUp;  // in step, the identity known
  LONG waitMs;                              // of the message after it
  const char* by;                           // what gave the replies up, as the text names it
};

void PrintTo(const GivenUpCase& c, std::ostream* os) { *os << c.name; }

HRESULT ReadWithin(PeerStream& s, LONG timeoutMs) {
  std::string reply, detail;
  return s.Read(4096, kLines, Deadline::After(timeoutMs), &reply, &detail);
}

// After a read that gave up the reply to "A?": it comes and is read, and
// the next query's read times out at once.
void ReadItThenGiveUpAnother(PeerStream& s) {
  s.Send("a\n");
  EXPECT_EQ(ReadWithin(s, VISA_TMO_IMMEDIATE), VISA_S_TERM_CHAR);
  ASSERT_EQ(Write(s, "B?\n"), S_OK);
  EXPECT_EQ(ReadWithin(s, VISA_TMO_IMMEDIATE), VISA_E_TMO);
}

class GivenUp : public ::testing::TestWithParam<GivenUpCase> {};

TEST_P(GivenUp, TheMessageAfterThemSaysByWhatAndWaitsForTheReads) {
  const GivenUpCase& c = GetParam();
  PeerStream s;
  LearnIdentity(s);
  c.giveUp(s);
  std::string detail;
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("has not answered within " + std::to_string(c.waitMs) +
                                " ms the \"*IDN?\" that brings the session back in step after replies given up by " +
                                c.by + ";"));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, GivenUp,
    ::testing::Values(GivenUpCase{"ReadTimedOut",
                                  [](PeerStream& s) {
                                    ASSERT_EQ(Write(s, "A?\n"), S_OK);
                                    EXPECT_EQ(ReadWithin(s, 50), VISA_E_TMO);
                                  },
                                  50, "a read's time-out"},
                      GivenUpCase{"ReadFailed",
                                  [](PeerStream& s) {
                                    ASSERT_EQ(Write(s, "A?\n"), S_OK);
                                    s.ReadGaveUp(50);
                                  },
                                  50, "a read that failed"},
                      // The replies read in between: the read that times out
                      // after them is named for itself, and waited for alone.
                      GivenUpCase{"ReadTimedOutAfterOneThatFailed",
                                  [](PeerStream& s) {
                                    ASSERT_EQ(Write(s, "A?\n"), S_OK);
                                    s.ReadGaveUp(50);
                                    ReadItThenGiveUpAnother(s);
                                  },
                                  0, "a read's time-out"},
                      GivenUpCase{"ShortReadTimedOutAfterALongOne",
                                  [](PeerStream& s) {
                                    ASSERT_EQ(Write(s, "A?\n"), S_OK);
                                    EXPECT_EQ(ReadWithin(s, 50), VISA_E_TMO);
                                    ReadItThenGiveUpAnother(s);
                                  },
                                  0, "a read's time-out"},
                      // A device clear behind a read that timed out gives them
                      // up itself.
                      GivenUpCase{"ClearedAfterAReadTimedOut",
                                  [](PeerStream& s) {
                                    ASSERT_EQ(Write(s, "A?\n"), S_OK);
                                    EXPECT_EQ(ReadWithin(s, VISA_TMO_IMMEDIATE), VISA_E_TMO);
                                    std::string detail;
                                    ASSERT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail;
                                  },
                                  0, "a device clear"}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until the peer has received `wire` (at most a few seconds).
template <class Peer>
void AwaitReceived(Peer& s, const std::string& wire) {
  for (int i = 0; i < 5000 && s.Received() != wire; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s.Received(), wire);
}

// A message that waits for the answer asks again within its wait once a
// query is due, the first being lost: after kLeastAskGap where a message
// waited 0 ms for the first, after kLongestAskGap where the message waits
// without a time-out.
struct AskAgainCase {
  const char* name;
  bool firstAtZero;  // a message of 0 ms asked the first
  LONG timeoutMs;    // of the message that asks again
};

void PrintTo(const AskAgainCase& c, std::ostream* os) { *os << c.name; }

class AsksAgain : public ::testing::TestWithParam<AskAgainCase> {};

TEST_P(AsksAgain, WithinTheWaitOfAMessage) {
  const AskAgainCase& c = GetParam();
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  const std::string asked = "*IDN?\nA?\n*IDN?\n";
  if (c.firstAtZero) {
    EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  }
  std::thread instrument([&] {
    AwaitReceived(s, asked);
    s.RunAhead(c.firstAtZero ? StreamTransport::kLeastAskGap : StreamTransport::kLongestAskGap);
    s.Send("\n");  // a line that answers nothing ends the wait's poll
    AwaitReceived(s, asked + "*STB?;*IDN?\n");
    s.Send(Answer(1));
  });
  std::string detail;
  EXPECT_EQ(Write(s, "C?\n", c.timeoutMs, &detail), S_OK) << detail;
  instrument.join();
  EXPECT_EQ(s.Received(), asked + "*STB?;*IDN?\nC?\n");
}

INSTANTIATE_TEST_SUITE_P(Queries, AsksAgain,
                         ::testing::Values(AskAgainCase{"AfterAMessageOfZeroMs", true, 5000},
                                           AskAgainCase{"WithoutATimeOut", false, VISA_TMO_INFINITE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session asks no more once kMostAsks queries went unanswered, which
// takes minutes of an instrument that answers none; then every operation
// fails saying so, until the last one's answer comes.
TEST(StreamTransport, QueriesUnansweredForMinutesReachTheBound) {
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::string wire = "*IDN?\nA?\n";
  std::string detail;
  for (std::size_t i = 0; i < StreamTransport::kMostAsks; ++i) {
    EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
    const bool atTheBound = i + 1 == StreamTransport::kMostAsks;
    EXPECT_THAT(detail, HasSubstr(atTheBound ? "any of the 32 queries" : "has not answered within 0 ms"));
    EXPECT_EQ(s.AsksNoMore(), atTheBound) << i;
    wire += Ask(i);
    s.RunAhead(StreamTransport::kLongestAskGap);
  }
  EXPECT_EQ(s.Received(), wire);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("any of the 32 queries, asked over"));
  EXPECT_THAT(detail, HasSubstr("open the resource again"));
  EXPECT_TRUE(s.AsksNoMore());
  EXPECT_EQ(s.Received(), wire);
  // A message that asks nothing still goes.
  EXPECT_EQ(Write(s, "ABOR:TEST\n", VISA_TMO_IMMEDIATE, &detail), S_OK) << detail;
  EXPECT_EQ(s.Received(), wire += "ABOR:TEST\n");
  s.Send(Answer(StreamTransport::kMostAsks - 1));
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), S_OK);
  EXPECT_FALSE(s.AsksNoMore());
  EXPECT_EQ(s.Received(), wire + "C?\n");
}

// A session that asks no more tells the calling thread's call so
// (VisaCom_FailedAsAsksNoMore), for a driver call's text to leave out
// what a longer time-out would do: not for a time-out of the way back
// before the bound, nor in a call that begins later.
TEST_F(StreamSession, ACallTellsThatItsSessionAsksNoMore) {
  PeerStream& s = *peer_;
  ComPtr<IMessage>& m = m_;
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  auto write = [&](const char* text) {
    LONG written = 0;
    return m->WriteString(BStr(text).Get(), &written);
  };
  std::thread instrument([&] {
    AwaitReceived(s, "*IDN?\n");
    s.Send(std::string(kIdentity) + "\n");
  });
  ASSERT_EQ(write("*IDN?\n"), S_OK);
  BStr reply;
  ASSERT_EQ(m->ReadString(4096, reply.Out()), VISA_S_TERM_CHAR);
  instrument.join();
  ASSERT_EQ(m->put_Timeout(VISA_TMO_IMMEDIATE), S_OK);
  ASSERT_EQ(write("A?\n"), S_OK);
  ASSERT_EQ(m->ReadString(4096, reply.Out()), VISA_E_TMO);
  for (std::size_t i = 0; i < StreamTransport::kMostAsks; ++i) {
    VisaCom_CallScope call(true, true);
    EXPECT_EQ(write("B?\n"), VISA_E_TMO);
    EXPECT_EQ(VisaCom_FailedAsAsksNoMore(), i + 1 == StreamTransport::kMostAsks) << i;
    s.RunAhead(StreamTransport::kLongestAskGap);
  }
  VisaCom_CallScope call(true, true);
  EXPECT_FALSE(VisaCom_FailedAsAsksNoMore()) << "a new call";
  EXPECT_EQ(write("B?\n"), VISA_E_TMO);
  EXPECT_TRUE(VisaCom_FailedAsAsksNoMore());
}

// The session learns the peer's identity, and that an answer to its query
// may take 2 s (the test clock runs ahead that much while it waits), so
// that its queries go at least that far apart from then on, whatever the
// machine's pace; then a query's reply is given up again (kSlowAnswerWire
// on the wire).
constexpr std::chrono::milliseconds kSlowAnswer{2000};
const std::string kSlowAnswerWire = "*IDN?\nA?\n*IDN?\nB?\nA?\n";

void LearnASlowAnswer(PeerStream& s) {
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::thread instrument([&] {
    AwaitReceived(s, "*IDN?\nA?\n" + Ask(0));
    s.RunAhead(kSlowAnswer);
    s.Send(Answer(0));
  });
  std::string detail;
  EXPECT_EQ(Write(s, "B?\n", 5000, &detail), S_OK) << detail;
  instrument.join();
  GiveUpAQuery(s);
}

// Out of step, a message of 0 ms asks the session's query, a device clear
// flushes `unsent` bytes of the output that had not gone out, and another
// message of 0 ms follows.
void FlushAfterTheSessionsQuery(PeerStream& s, std::size_t unsent) {
  LearnASlowAnswer(s);
  std::string detail;
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  ASSERT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail;
  s.Flushed(unsent);
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
}

// Out of step, the session's query is asked by a message of 0 ms, whose
// wait times out.
void AskTheSessionsQuery(PeerStream& s) {
  LearnIdentity(s);
  GiveUpAQuery(s);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
}

// The answer to the session's query comes, the next message `readAfter`
// later finds it and goes back in step; then a query's reply is given up
// again.
void AnsweredThenOutOfStepAgain(PeerStream& s, Clock::duration readAfter = Clock::duration::zero()) {
  s.Send(Answer(0));
  s.RunAhead(readAfter);
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), S_OK);
  GiveUpAQuery(s);
}

// How long the peer takes to answer the session's query, as the session
// learns it: each answer timed from its query to the last moment the
// connection was seen with nothing to read before the answer was there,
// the longest one kept. Each case learns an answer, back in step, and
// gives a query's reply up again; in that later episode the messages of
// 0 ms ask at once, and again only once the answer learnt and a quarter
// more (kLeastAskGap at least) has passed.
struct AnswerCase {
  const char* name;
  void (*learn)(PeerStream&);
  Clock::duration learnt;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TheLongestAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TheLongestAnswer, PacesTheQueries) {
  const AnswerCase& c = GetParam();
  PeerStream s;
  c.learn(s);
  const Clock::duration gap = std::max<Clock::duration>(StreamTransport::kLeastAskGap, c.learnt + c.learnt / 4);
  const std::string wire = s.Received() + Ask(0);
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire);
  s.RunAhead(gap - std::chrono::milliseconds(1));
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire);
  s.RunAhead(std::chrono::milliseconds(1));
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire + Ask(1));
}

INSTANTIATE_TEST_SUITE_P(
    Queries, TheLongestAnswer,
    ::testing::Values(
        // The answer came 2 s after the query, within a message's wait.
        AnswerCase{"CameWithinTheWait", LearnASlowAnswer, kSlowAnswer},
        // It came after a read's wait that timed out 2 s after the query:
        // the looks at what was there at once each took all they may of a
        // long line (kLateBudget bytes), and only the wait found nothing
        // more to read.
        AnswerCase{"CameAfterAWaitThatTimedOut",
                   [](PeerStream& s) {
                     AskTheSessionsQuery(s);
                     s.RunAhead(kSlowAnswer);
                     s.Send(std::string(2 * kBudget - 1, 'x') + "\n");
                     std::string reply, detail;
                     EXPECT_EQ(s.Read(4096, kLines, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail),
                               VISA_E_TMO);
                     AnsweredThenOutOfStepAgain(s);
                   },
                   kSlowAnswer},
        // It came after a device clear 2 s after the query found nothing.
        AnswerCase{"CameAfterAClearThatFoundNothing",
                   [](PeerStream& s) {
                     AskTheSessionsQuery(s);
                     s.RunAhead(kSlowAnswer);
                     std::string detail;
                     EXPECT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail;
                     AnsweredThenOutOfStepAgain(s);
                   },
                   kSlowAnswer},
        // It came at once and was read 3 s later: an answer at once.
        AnswerCase{"ReadLaterThanItCame",
                   [](PeerStream& s) {
                     AskTheSessionsQuery(s);
                     AnsweredThenOutOfStepAgain(s, std::chrono::seconds(3));
                   },
                   Clock::duration::zero()},
        // An answer at once after one of 2 s: the longest still counts.
        AnswerCase{"FastAfterASlowOne",
                   [](PeerStream& s) {
                     LearnASlowAnswer(s);
                     EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
                     AnsweredThenOutOfStepAgain(s);
                   },
                   kSlowAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer to an older query of the session's own tells how long an
// answer takes, timed from that query (its answers come in order), while
// the last one's has not come: the next query goes only once the last
// one's answer could have come, with a quarter more. The answer is there
// at a message's look after the last look that found nothing, so that it
// came after that.
TEST(StreamTransport, AnAnswerToAnOlderQueryPacesTheNext) {
  using std::chrono::milliseconds;
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  s.RunAhead(StreamTransport::kLeastAskGap);
  // The second query (at 10 ms) is given its message's wait, doubled.
  EXPECT_EQ(Write(s, "B?\n", 300), VISA_E_TMO);
  const std::string wire = "*IDN?\nA?\n" + Ask(0) + Ask(1);
  s.RunAhead(milliseconds(490));
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  s.Send(Answer(0));  // after 500 ms
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire);
  // 500 ms and a quarter after the second query: at 635 ms.
  s.RunAhead(milliseconds(125));
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire);
  s.RunAhead(milliseconds(10));
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire + Ask(2));
  s.Send(Answer(1) + Answer(2));
  EXPECT_EQ(Write(s, "C?\n", VISA_TMO_IMMEDIATE), S_OK);
}

// A query cut short by a clear is not waited for, the next one only: once
// that is answered, a later episode against a slow instrument sends one
// query within a message's wait.
TEST(StreamTransport, AQueryCutByAClearHastensTheNextOnly) {
  PeerStream s;
  FlushAfterTheSessionsQuery(s, 2);
  std::string detail;
  s.Send(Answer(1));
  EXPECT_EQ(Write(s, "C?\n", 1000, &detail), S_OK) << detail;
  const std::string wire = kSlowAnswerWire + Ask(0) + "\n" + Ask(1) + "C?\n";
  EXPECT_EQ(s.Received(), wire);
  GiveUpAQuery(s);
  EXPECT_EQ(Write(s, "D?\n", 50), VISA_E_TMO);
  EXPECT_EQ(s.Received(), wire + "A?\n" + Ask(0));
}

// A message of one caller's whose line end falls in a string it opened, or
// among the data of a definite block it left short, on a line that carries
// no END: the instrument takes what follows as part of that string or
// block. Once another caller's message has ended it at the session, the
// time-outs say so, quoting it, and what brings the instrument back; so
// does a read of the writer's own while it is still open. A string closed
// (a doubled quote in it too), a block whole, or a line that carries END
// leaves nothing open, and the text says nothing of it: also where the
// write did not end the message, whose string the writer's own next write
// or another's message with END ends.
struct LeftOpenCase {
  const char* name;
  const char* message;  // the first caller's
  bool ownRead;         // that caller reads next; else another caller's "V?" goes first
  bool endOnLine;       // the line carries END, with the message's last byte
  const char* says;     // what the read's time-out says of it ("": nothing)
  bool end = true;      // the first caller's write ends its message
};

void PrintTo(const LeftOpenCase& c, std::ostream* os) { *os << c.name; }

constexpr char kNoDeviceClear[] =
    " No device clear reaches the instrument over this line: clear it at its front panel, or switch it off and on.";

class LeftOpen : public ::testing::TestWithParam<LeftOpenCase> {};

TEST_P(LeftOpen, TheTimeOutsAfterItSaySo) {
  const LeftOpenCase& c = GetParam();
  PeerStream s;
  LearnIdentity(s);
  std::size_t written = 0;
  std::string detail;
  ASSERT_EQ(s.Write(c.message, WriteSettings{.end = c.end, .endOnLine = c.endOnLine, .writer = {0, 0}},
                    Deadline::After(1000), &written, &detail),
            S_OK)
      << detail;
  if (!c.ownRead) {
    ASSERT_EQ(s.Write("V?\n", WriteSettings{.endOnLine = c.endOnLine, .writer = {0, 1}}, Deadline::After(1000),
                      &written, &detail),
              S_OK)
        << detail;
  }
  std::string reply;
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail), VISA_E_TMO);
  if (*c.says == '\0') {
    EXPECT_THAT(detail, ::testing::Not(HasSubstr(" left ")));
    EXPECT_FALSE(s.FailedBehindLeftOpen());
    return;
  }
  EXPECT_THAT(detail, HasSubstr(c.says));
  EXPECT_THAT(detail, ::testing::EndsWith(kNoDeviceClear));
  EXPECT_TRUE(s.FailedBehindLeftOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LeftOpen,
    ::testing::Values(
        LeftOpenCase{"StringLeftOpen", "SYST:COMM:LAN:HOST \"abc\n", false, false,
                     "The message \"SYST:COMM:LAN:HOST \"abc\\n\" left a string open (its opening '\"' has no "
                     "closing one), so the instrument takes all that is sent after it, line feeds too, as part of "
                     "that string and answers none of it."},
        LeftOpenCase{"SingleQuotedStringLeftOpen", "PROG:CRE 'ab''c\n", false, false,
                     "The message \"PROG:CRE 'ab''c\\n\" left a string open (its opening \"'\" has no closing "
                     "one)"},
        LeftOpenCase{"BlockLeftShort", "DATA #15abc\n", false, false,
                     "The message \"DATA #15abc\\n\" left a definite-length block 1 byte short of the 5 its header "
                     "announced, so the instrument takes the first byte sent after it, line feeds too, as the block's "
                     "data and what follows as the rest of that message."},
        LeftOpenCase{"BlockLeftShortByMore", "DATA #212ab\n", false, false,
                     "left a definite-length block 9 bytes short of the 12 its header announced, so the instrument "
                     "takes the first 9 bytes sent after it"},
        LeftOpenCase{"OwnStringStillOpen", "SYST:COMM:LAN:HOST \"abc\n*IDN?\n", true, false,
                     "The message \"SYST:COMM:LAN:HOST \"abc\\n*IDN?\\n\" left a string open"},
        LeftOpenCase{"StringClosed", "SYST:COMM:LAN:HOST \"a\"\"b\"\n", false, false, ""},
        LeftOpenCase{"BlockWhole", "DATA #13abc\n", false, false, ""},
        LeftOpenCase{"LineThatCarriesEnd", "SYST:COMM:LAN:HOST \"abc", false, true, ""},
        LeftOpenCase{"UnendedOnALineThatCarriesEnd", "SYST:COMM:LAN:HOST \"abc", false, true, "", false},
        LeftOpenCase{"OwnUnendedOnALineThatCarriesEnd", "SYST:COMM:LAN:HOST \"abc", true, true, "", false},
        // A message its write left open on a line that carries END, ended by
        // another caller's: that one's END ends the string too.
        LeftOpenCase{"LeftOpenOnALineThatCarriesEnd", "SYST:COMM:LAN:HOST \"abc\n", false, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that times out going on with its writer's own message, whose
// string is still open: the writer can still end it, so the text says
// nothing of a message left open.
TEST(StreamTransport, AWriteThatTimesOutInItsOwnOpenStringSaysNothingOfIt) {
  PeerStream s;
  LearnIdentity(s);
  std::string detail;
  ASSERT_EQ(WriteUnended(s, "SYST:COMM:LAN:HOST \"abc", 1000, &detail), S_OK) << detail;
  s.TakeOnly(0);
  EXPECT_EQ(WriteUnended(s, "def", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr("timed out"));
  EXPECT_THAT(detail, ::testing::Not(HasSubstr(" left ")));
  EXPECT_FALSE(s.FailedBehindLeftOpen());
}

// Only a time-out speaks of a message left open, which is why no reply
// comes: a failure of another cause says what it is alone (here a message
// that may ask, refused for replies given up with no identity known to come
// back in step by).
TEST(StreamTransport, OnlyTimeOutsSpeakOfAMessageLeftOpen) {
  PeerStream s;
  std::size_t written = 0;
  std::string detail, reply;
  ASSERT_EQ(s.Write("SYST:COMM:LAN:HOST \"abc\n", WriteSettings{.writer = {0, 0}}, Deadline::After(1000), &written,
                    &detail),
            S_OK);
  ASSERT_EQ(s.Write("V?\n", WriteSettings{.writer = {0, 1}}, Deadline::After(1000), &written, &detail), S_OK);
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail), VISA_E_TMO);
  EXPECT_THAT(detail, HasSubstr(" left a string open"));
  EXPECT_EQ(s.Write("W?\n", WriteSettings{.writer = {0, 1}}, Deadline::After(1000), &written, &detail), VISA_E_IO);
  EXPECT_THAT(detail, HasSubstr("knows no identity to come back in step by"));
  EXPECT_THAT(detail, ::testing::Not(HasSubstr(" left ")));
  EXPECT_FALSE(s.FailedBehindLeftOpen());
}

// A stream whose peer the test plays, and its callers' messages and reads:
// one caller's direct I/O (call 0) and another's queries.
class TwoCallers {
 public:
  TwoCallers() { LearnIdentity(s); }
  HRESULT Write(std::string_view message, std::uint64_t call, LONG timeoutMs = 1000) {
    std::size_t written = 0;
    return s.Write(message, WriteSettings{.writer = {0, call}}, Deadline::After(timeoutMs), &written, &detail);
  }
  HRESULT Read() {
    std::string reply;
    return s.Read(4096, kLines, Deadline::After(VISA_TMO_IMMEDIATE), &reply, &detail);
  }
  PeerStream s;
  std::string detail;
};

// The time-outs speak of a message that left a string or a block open
// until the instrument has answered a query sent after it: not a reply to
// a query sent before it, but the answer that brings the session back in
// step, or a reply in step.
TEST(StreamTransport, AMessageLeftOpenIsSpokenOfUntilTheSessionIsBackInStep) {
  TwoCallers c;
  ASSERT_EQ(c.Write("A?\n", 1), S_OK);
  ASSERT_EQ(c.Write("DATA #15abc\n", 0), S_OK);
  ASSERT_EQ(c.Write("B?\n", 1), S_OK);
  c.s.Send("a\n");
  EXPECT_EQ(c.Read(), VISA_S_TERM_CHAR) << c.detail;
  EXPECT_EQ(c.Read(), VISA_E_TMO);
  EXPECT_THAT(c.detail, HasSubstr("The message \"DATA #15abc\\n\" left a definite-length block"));
  // Out of step: the message waits for the session's query, in vain.
  EXPECT_EQ(c.Write("C?\n", 1, VISA_TMO_IMMEDIATE), VISA_E_TMO);
  EXPECT_THAT(c.detail, HasSubstr("The message \"DATA #15abc\\n\" left a definite-length block"));
  EXPECT_TRUE(c.s.FailedBehindLeftOpen());
  c.s.Send(Answer(0));
  EXPECT_EQ(c.Write("C?\n", 1), S_OK) << c.detail;
  EXPECT_EQ(c.Read(), VISA_E_TMO);
  EXPECT_THAT(c.detail, ::testing::Not(HasSubstr(" left ")));
  EXPECT_FALSE(c.s.FailedBehindLeftOpen());
}

TEST(StreamTransport, AMessageLeftOpenIsSpokenOfUntilAReplyToAQuerySentAfterIt) {
  TwoCallers c;
  ASSERT_EQ(c.Write("C?\n", 1), S_OK);
  ASSERT_EQ(c.Write("SYST:COMM:LAN:HOST \"abc\n", 0), S_OK);
  ASSERT_EQ(c.Write("D?\n", 1), S_OK);
  c.s.Send("c\nd\n");
  EXPECT_EQ(c.Read(), VISA_S_TERM_CHAR) << c.detail;
  EXPECT_EQ(c.Read(), VISA_S_TERM_CHAR) << c.detail;
  ASSERT_EQ(c.Write("E?\n", 1), S_OK);
  EXPECT_EQ(c.Read(), VISA_E_TMO);
  EXPECT_THAT(c.detail, ::testing::Not(HasSubstr(" left ")));
  EXPECT_FALSE(c.s.FailedBehindLeftOpen());
}

// A device clear that flushed the output, out of step, after a query of
// the session's own went at a message of 0 ms: as the bytes the line still
// held say, the query never left (the next message asks again at once),
// never left and the end of the message before it neither (the next
// message ends that one, and asks at once), was cut short (likewise), or
// had left (the next message waits for its answer, as without the clear).
struct FlushCase {
  const char* name;
  std::size_t unsent;
  std::string then;       // on the wire from the next message
  unsigned answerUnits;   // of the query out then
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class ClearFlushes : public ::testing::TestWithParam<FlushCase> {};

TEST_P(ClearFlushes, TheSessionsQueryAsTheLineHeldIt) {
  const FlushCase& c = GetParam();
  PeerStream s;
  FlushAfterTheSessionsQuery(s, c.unsent);
  std::string detail;
  EXPECT_EQ(s.Received(), kSlowAnswerWire + Ask(0) + c.then);
  s.Send(Answer(c.answerUnits));
  EXPECT_EQ(Write(s, "C?\n", 1000, &detail), S_OK) << detail;
}

INSTANTIATE_TEST_SUITE_P(Queries, ClearFlushes,
                         ::testing::Values(FlushCase{"NeverLeft", Ask(0).size(), Ask(0), 0},
                                           FlushCase{"NeverLeftWithTheEndOfTheMessageBefore", Ask(0).size() + 2,
                                                     "\n" + Ask(0), 0},
                                           FlushCase{"CutShort", 2, "\n" + Ask(1), 1},
                                           FlushCase{"NothingHeld", 0, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that clears the device after every failed call, against an
// instrument that is silent: queries the flush took before they left count
// toward no bound, however many.
TEST(StreamTransport, QueriesThatNeverLeftReachNoBound) {
  PeerStream s;
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::string detail;
  for (std::size_t i = 0; i < 2 * StreamTransport::kMostAsks; ++i) {
    EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE, &detail), VISA_E_TMO);
    EXPECT_THAT(detail, HasSubstr("has not answered within 0 ms the \"*IDN?\""));
    ASSERT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail;
    s.Flushed(Ask(0).size());
  }
  // What came before the next query is no answer to it.
  s.Send(Answer(0));
  EXPECT_EQ(Write(s, "C?\n", 50, &detail), VISA_E_TMO) << "the last query never left";
  s.Send(Answer(0));
  EXPECT_EQ(Write(s, "C?\n", 1000, &detail), S_OK) << detail;
}

// The serial line's transport on a pseudo-terminal, whose other side the
// test holds as the instrument. How much output the line still holds when
// it is flushed is the test's to say (a pseudo-terminal counts none).
class SerialOnPty final : public SerialTransport {
 public:
  ~SerialOnPty() override { Close(); }
  HRESULT Connect(std::string* detail) {
    ResourceName name;
    name.interfaceType = INTF_ASRL;
    name.resourceClass = "INSTR";
    name.canonical = link_.Resource();
    name.path = link_.Path();
    return Open(name, Deadline::After(1000), detail);
  }
  // The bytes of output the line holds from now on, not sent yet.
  void Holds(int unsent) { unsent_ = unsent; }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(link_.Fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the transport has written so far.
  std::string Received() {
    char buffer[4096];
    for (pollfd p{link_.Fd(), POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      const ssize_t n = read(link_.Fd(), buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

 protected:
  int CountQueued(unsigned long queue, int* bytes) override {
    if (queue != TIOCOUTQ) return SerialTransport::CountQueued(queue, bytes);
    *bytes = unsent_;
    return 0;
  }

 private:
  mezt48::test::StreamLink link_{mezt48::test::StreamLink::kSerial};
  int unsent_ = 0;
  std::string received_;
};

// A serial line's device clear, out of step, while the line still held the
// session's query whole: that query never left, and the next message asks
// again at once.
TEST(SerialTransport, AClearCountsTheOutputTheLineStillHeld) {
  SerialOnPty s;
  std::string detail;
  ASSERT_EQ(s.Connect(&detail), S_OK) << detail;
  LearnIdentity(s);
  GiveUpAQuery(s);
  std::string wire = "*IDN?\nA?\n" + Ask(0);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  AwaitReceived(s, wire);
  s.Holds(static_cast<int>(Ask(0).size()));
  ASSERT_EQ(s.Clear(Deadline::After(1000), &detail), S_OK) << detail;
  s.Holds(0);
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  wire += Ask(0);
  AwaitReceived(s, wire);
  s.Send(Answer(0));
  EXPECT_EQ(Write(s, "C?\n", 1000, &detail), S_OK) << detail;
  AwaitReceived(s, wire + "C?\n");
}

// A status query of the session's own ("*STB?" under the IEEE 488.2
// strings protocol) that a send cut short leaves open, and which holds no
// I/O: another thread's status query (this one's, while the thread that
// left it open lives) ends it with a line feed first, for its writer is
// another.
TEST_F(StreamSession, AStatusQueryCutShortIsEndedBeforeAnotherThreadsMessage) {
  PeerStream& s = *peer_;
  ComPtr<IMessage>& m = m_;
  ASSERT_EQ(m->put_IOProtocol(PROT_4882_STRS), S_OK);
  ASSERT_EQ(m->put_Timeout(20), S_OK);
  s.TakeOnly(3);
  SHORT statusByte = -1;
  std::thread([&] { EXPECT_EQ(m->ReadSTB(&statusByte), VISA_E_TMO); }).join();
  EXPECT_EQ(s.Received(), "*ST");
  s.TakeOnly(PeerStream::kAll);
  ASSERT_EQ(m->put_Timeout(1000), S_OK);
  std::thread instrument([&] {
    AwaitReceived(s, "*ST\n*STB?\n");
    s.Send("16\n");
  });
  EXPECT_EQ(m->ReadSTB(&statusByte), S_OK);
  instrument.join();
  EXPECT_EQ(statusByte, 16);
}

// An operation that memory ran out in (BrokeOff) leaves nothing of itself
// to the next one: a message it left open is ended before the next message
// goes out, so that the two never run into one command; and the start of
// a whole reply that a read set aside goes with the replies given up, so
// that no later read is handed it as its own.
TEST(StreamTransport, AnOperationBrokenOffEndsTheMessageItLeftOpen) {
  PeerStream s;
  LearnIdentity(s);
  std::string detail;
  ASSERT_EQ(WriteUnended(s, "VOLT", 1000, &detail), S_OK) << detail;
  s.BrokeOff();
  EXPECT_EQ(Write(s, "*RST\n"), S_OK);
  EXPECT_EQ(s.Received(), "*IDN?\nVOLT\n*RST\n");
}

TEST(StreamTransport, AnOperationBrokenOffLeavesNoHeldReplyStartToALaterRead) {
  PeerStream s;
  LearnIdentity(s);
  const std::string rest = SetAsideTheStartOfALongReply(s);
  s.BrokeOff();
  s.Send(rest);
  // Out of step: the next query first asks the session's own query, which
  // the peer answers once it has come.
  EXPECT_EQ(Write(s, "A?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  ASSERT_EQ(s.Received(), "*IDN?\nFILE?\n" + Ask(0));
  s.Send(Answer(0));
  std::string detail, got;
  ASSERT_EQ(Write(s, "A?\n", 1000, &detail), S_OK) << detail;
  s.Send("a\n");
  EXPECT_EQ(s.Read(4096, WholeKeeping10(), Deadline::After(1000), &got, &detail), VISA_S_TERM_CHAR) << detail;
  EXPECT_EQ(got, "a\n");
}

// An operation that memory ran out in (BrokeOff) puts the session out of
// step where the input stands, as the bytes taken were followed: at a
// line's start where no read took part of the line there (none took any,
// as a read whose time-out's text memory ran out for; or the last took a
// line to its end), so that the answer to the session's own query, the
// next line, brings it back in step at once; in a line where a read took
// part of it, whose rest is no answer however it reads. A read that took
// nothing left the line scan in a line, and the answer was dropped as that
// line's rest: the next query failed after its time-out though the
// instrument had answered.
struct BrokenOffCase {
  const char* name;
  std::string reply;    // the peer's reply to "A?" before the break ("": none)
  std::size_t taken;    // of it, what a read took by count
  HRESULT read;         // and what that read said
  std::string rest;     // what comes once the session has asked (the rest of a line cut, or nothing)
};

void PrintTo(const BrokenOffCase& c, std::ostream* os) { *os << c.name; }

class BrokenOff : public ::testing::TestWithParam<BrokenOffCase> {};

TEST_P(BrokenOff, LeavesTheLineScanWhereTheInputStands) {
  const BrokenOffCase& c = GetParam();
  PeerStream s;
  LearnIdentity(s);
  ASSERT_EQ(Write(s, "A?\n"), S_OK);
  s.Send(c.reply);
  std::string got, detail;
  if (c.taken > 0) {
    EXPECT_EQ(s.Read(c.taken, kLines, Deadline::After(1000), &got, &detail), c.read) << detail;
  }
  s.BrokeOff();
  // Out of step: the next query first asks the session's own query.
  EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
  ASSERT_EQ(s.Received(), "*IDN?\nA?\n" + Ask(0));
  if (!c.rest.empty()) {
    // The rest of the line cut, which ends as the answer would: no answer.
    s.Send(c.rest);
    EXPECT_EQ(Write(s, "B?\n", VISA_TMO_IMMEDIATE), VISA_E_TMO);
    EXPECT_EQ(s.Received(), "*IDN?\nA?\n" + Ask(0));
  }
  s.Send(Answer(0));
  ASSERT_EQ(Write(s, "B?\n", 1000, &detail), S_OK) << detail;
  s.Send("b\n");
  got.clear();
  EXPECT_EQ(s.Read(4096, kLines, Deadline::After(1000), &got, &detail), VISA_S_TERM_CHAR) << detail;
  EXPECT_EQ(got, "b\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, BrokenOff,
    ::testing::Values(BrokenOffCase{"NothingTaken", "", 0, S_OK, ""},
                      BrokenOffCase{"ALineTakenToItsEnd", "a\n", 2, VISA_S_TERM_CHAR, ""},
                      BrokenOffCase{"PartOfALineTaken", "a:", 2, VISA_S_MAX_CNT, Answer(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// A take-over that memory runs out in while the transport gives the
// holder's replies up leaves the transport in a state it knows: it gives
// up what it cannot vouch for (BrokeOff), and the holder's next read hears
// that its replies were given up, so that no later query's read takes
// them for its own.
class TakeOverBrokenOff final : public Transport {
 public:
  HRESULT Open(const ResourceName&, const Deadline&, std::string*) override { return S_OK; }
  HRESULT Write(std::string_view, const WriteSettings&, const Deadline&, std::size_t*, std::string*) override {
    return S_OK;
  }
  HRESULT ReadTo(std::size_t, const ReadSettings&, const Deadline&, ReadSink&, std::string*) override { return S_OK; }
  HRESULT Clear(const Deadline&, std::string*) override { return S_OK; }
  std::size_t AbandonReplies(GivenUpBy, bool) override {
    if (runsOut) {
      runsOut = false;
      throw std::bad_alloc();
    }
    return std::exchange(due, 0);
  }
  void BrokeOff() noexcept override {
    due = 0;
    brokeOff = true;
  }
  void Close() noexcept override {}
  void ReleaseCopy() noexcept override {}

  std::size_t due = 0;  // replies due to the holder
  bool runsOut = true;
  bool brokeOff = false;
};

TEST(IoGate, ATakeOverThatMemoryRunsOutInGivesTheRepliesUpAndTellsTheirOwner) {
  TakeOverBrokenOff transport;
  IoGate gate(&transport);
  std::promise<void> heldIt, tookOver;
  std::future<LostTo> heard = std::async(std::launch::async, [&] {
    {
      IoGate::Use query(gate, IoUse::kQuery, Deadline::After(VISA_TMO_INFINITE));
      transport.due = 1;
      query.Leave(true);
    }
    heldIt.set_value();
    tookOver.get_future().wait();
    const IoGate::Use read(gate, IoUse::kRead, Deadline::After(VISA_TMO_INFINITE));
    return read.Lost();
  });
  heldIt.get_future().wait();
  {
    const VisaCom_CallScope call(true, true);
    EXPECT_THROW(IoGate::Use(gate, IoUse::kQuery, Deadline::After(VISA_TMO_INFINITE)), std::bad_alloc);
    EXPECT_TRUE(transport.brokeOff);
    EXPECT_EQ(transport.due, 0u) << "no reply of the holder's is left for the next query";
    const IoGate::Use again(gate, IoUse::kQuery, Deadline::After(VISA_TMO_INFINITE));
  }
  tookOver.set_value();
  EXPECT_EQ(heard.get(), LostTo::kAnotherThread);
}

// Each thread numbers its own calls (no counter that the calls of all
// threads write): two threads' first calls have the same number, and are
// still two calls. The second thread's query takes the I/O over from the
// first's open exchange, whose read then hears that its replies were given
// up, as from any other thread's call.
TEST(IoGate, CallsOfTwoThreadsWithTheSameNumberAreTwoCalls) {
  TakeOverBrokenOff transport;
  transport.runsOut = false;
  IoGate gate(&transport);
  std::promise<void> heldIt, tookOver;
  std::promise<std::uint64_t> firstCall;
  std::future<LostTo> heard = std::async(std::launch::async, [&] {
    const VisaCom_CallScope call(true, false);
    firstCall.set_value(CurrentCall());
    {
      IoGate::Use query(gate, IoUse::kQuery, Deadline::After(VISA_TMO_INFINITE));
      transport.due = 1;
      query.Leave(true);
    }
    heldIt.set_value();
    tookOver.get_future().wait();
    const IoGate::Use read(gate, IoUse::kRead, Deadline::After(VISA_TMO_INFINITE));
    return read.Lost();
  });
  heldIt.get_future().wait();
  std::async(std::launch::async, [&] {
    const VisaCom_CallScope call(true, true);
    EXPECT_EQ(CurrentCall(), firstCall.get_future().get()) << "each thread counts its own calls";
    const IoGate::Use query(gate, IoUse::kQuery, Deadline::After(VISA_TMO_INFINITE));
    EXPECT_EQ(transport.due, 0u) << "the other call's reply was given up";
  }).get();
  tookOver.set_value();
  EXPECT_EQ(heard.get(), LostTo::kAnotherThread);
}

// A read that gets no reply ends no sooner than its time-out: the last
// stretch of a long wait, which the wait is not given at once, is waited
// for too.
TEST(StreamTransport, AReadThatGetsNoReplyEndsNoSoonerThanItsTimeOut) {
  PeerStream s;
  LearnIdentity(s);
  ASSERT_EQ(Write(s, "A?\n"), S_OK);
  for (const LONG timeoutMs : {50, 100, 300}) {
    std::string reply, detail;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(s.Read(4096, kLines, Deadline::After(timeoutMs), &reply, &detail), VISA_E_TMO) << detail;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeoutMs)) << "a read of " << timeoutMs << " ms";
  }
}

// The time a wait is given ends at the deadline to the nanosecond: never
// rounded up to a whole millisecond past it; a long wait is given all but
// its last stretch, which the caller waits for again, so that the kernel's
// leeway of a thousandth of the time given stays a few microseconds.
TEST(Deadline, GivesAWaitTheTimeLeftToTheNanosecond) {
  timespec room{};
  EXPECT_EQ(Deadline::After(VISA_TMO_INFINITE).PollTime(&room), nullptr) << "for ever";
  const timespec* left = Deadline::Until(Clock::now() + std::chrono::microseconds(1500), 2).PollTime(&room);
  ASSERT_EQ(left, &room);
  EXPECT_EQ(left->tv_sec, 0);
  EXPECT_GT(left->tv_nsec, 0);
  EXPECT_LE(left->tv_nsec, 1'500'000) << "not rounded up to 2 ms";
  left = Deadline::Until(Clock::now() + std::chrono::milliseconds(15), 20).PollTime(&room);
  EXPECT_EQ(left->tv_sec, 0);
  EXPECT_GT(left->tv_nsec, 10'000'000) << "a short wait is given whole";
  EXPECT_LE(left->tv_nsec, 15'000'000);
  left = Deadline::Until(Clock::now() + std::chrono::milliseconds(2500), 3000).PollTime(&room);
  EXPECT_EQ(left->tv_sec, 2);
  EXPECT_GT(left->tv_nsec, 400'000'000);
  EXPECT_LE(left->tv_nsec, 490'000'000) << "a long one all but its last 10 ms";
  left = Deadline::Until(Clock::now() - std::chrono::milliseconds(1), 5).PollTime(&room);
  EXPECT_EQ(left->tv_sec, 0);
  EXPECT_EQ(left->tv_nsec, 0) << "passed";
  EXPECT_EQ(Deadline::Until(Clock::now() + std::chrono::microseconds(1500), 2).MsLeft(), 2) << "a peer's whole ms";
}

}  // namespace
}  // namespace test
}  // namespace mezt48::visa
