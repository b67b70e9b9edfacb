// The TCP socket transport against the instrument emulator and against a
// peer under the test's own control.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/emulator_process.h"
#include "mezt48/platform/visacom_bytes.h"
#include "support/resident_memory.h"
#include "support/stream_link.h"
#include "paced_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

using ::testing::HasSubstr;
using mezt48::test::EmulatorOptions;
using mezt48::test::EmulatorProcess;

constexpr char kIdn[] = "MELCARO,ZT4800,EMU00001,1.00\n";

// Waits until the session's end of a connection (`end`, from
// Peer::SessionEnd) has `events`, at most 10 s: input there, or the peer's
// close or reset come.
void AwaitAtTheSession(int end, short events) {
  ASSERT_GE(end, 0) << "no end of the session's connection in this process";
  pollfd p{end, events, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "nothing came to the session's end";
}

// A listening socket on a free loopback port that sends exactly what the
// test asks for.
class Peer {
 public:
  Peer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    socklen_t length = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }
  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
  int Fd() const { return fd_; }
  // Opens a session and accepts its connection; the session learns the
  // peer's identity (kPacedIdentity) unless told not to, as a driver's
  // session does when it opens.
  ComPtr<IMessage> Connect(bool learnIdentity = true) {
    ComPtr<IMessage> m = MustOpen(Resource());
    fd_ = accept(listener_, nullptr, nullptr);
    // Each Send reaches the session at once, as its own segment.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (m && learnIdentity) {
      EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
      EXPECT_EQ(Receive(6), "*IDN?\n");
      Send(std::string(kPacedIdentity) + "\n");
      HRESULT status = E_FAIL;
      EXPECT_EQ(ReadText(m.Get(), &status), std::string(kPacedIdentity) + "\n");
    }
    return m;
  }
  void Send(std::string_view bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
  // What arrives until `size` bytes came or nothing more comes in time
  // (the bytes an Await left first).
  std::string Receive(std::size_t size, int timeoutMs = 5000) {
    std::lock_guard lock(mutex_);
    if (held_.size() < size) held_ += ReceiveFrom(fd_, size - held_.size(), timeoutMs);
    std::string got = held_.substr(0, size);
    held_.erase(0, got.size());
    return got;
  }
  // Waits until as many bytes as `bytes` has arrived since the last
  // Receive, or nothing more comes in time: what arrived, left for the
  // next Receive.
  std::string Await(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (held_.size() < bytes.size()) held_ += ReceiveFrom(fd_, bytes.size() - held_.size());
    return held_;
  }
  // The session's end of the connection, in this process.
  int SessionEnd() const { return mezt48::test::SessionEndOf(fd_); }
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly shutdown.
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string held_;  // received, not yet taken by Receive
};

TEST(TcpSocket, QueriesSettingsAndErrorsRoundTrip) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen(emu.Resource());
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  EXPECT_EQ(WriteText(m.Get(), "VOLT 1500\n"), S_OK);
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "1500\n");
  EXPECT_EQ(WriteText(m.Get(), "VOLT:BOGUS 1\n"), S_OK);
  EXPECT_EQ(Query(m.Get(), "*ESR?\n", &status), "32\n");
  EXPECT_EQ(Query(m.Get(), ":SYST:ERR?\n", &status), "-113,\"Undefined header\"\n");
  EXPECT_EQ(Query(m.Get(), "*RST;*OPC?\n", &status), "1\n");
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "0\n");
}

TEST(TcpSocket, ReportsTheResourceAndItsPeer) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen("tcpip::127.0.0.1::" + std::to_string(emu.Port()) + "::socket");
  BStr name, cls;
  EXPECT_EQ(m->get_ResourceName(name.Out()), S_OK);
  EXPECT_EQ(name.Utf8(), emu.Resource());
  EXPECT_EQ(m->get_ResourceClass(cls.Out()), S_OK);
  EXPECT_EQ(cls.Utf8(), "SOCKET");
  SHORT type = 0;
  EXPECT_EQ(m->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_TCPIP);
  Variant port, address;
  EXPECT_EQ(m->GetAttribute(VI_ATTR_TCPIP_PORT, port.Out()), S_OK);
  EXPECT_EQ(port.lVal, emu.Port());
  EXPECT_EQ(m->GetAttribute(VI_ATTR_TCPIP_ADDR, address.Out()), S_OK);
  EXPECT_EQ(BstrToUtf8(address.bstrVal), "127.0.0.1");
  ComPtr<IRegister> reg;
  ComPtr<IAsyncMessage> async;
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &reg), E_NOINTERFACE);
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &async), E_NOINTERFACE);
}

TEST(TcpSocket, StatusByteAndTriggerNeedIeee4882Strings) {
  EmulatorProcess emu(EmulatorOptions().WithLog());
  ComPtr<IMessage> m = MustOpen(emu.Resource());
  SHORT stb = -1;
  EXPECT_EQ(m->ReadSTB(&stb), VISA_E_NSUP_OPER);
  EXPECT_THAT(ErrorDescription(), HasSubstr("IEEE 488.2 strings"));
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_DEFAULT), VISA_E_NSUP_OPER);
  EXPECT_EQ(m->put_IOProtocol(PROT_USBTMC_VENDOR), VISA_E_NSUP_ATTR_STATE);
  ASSERT_EQ(m->put_IOProtocol(PROT_4882_STRS), S_OK);
  EXPECT_EQ(WriteText(m.Get(), "NOPE\n"), S_OK);  // queues an error: EAV
  EXPECT_EQ(m->ReadSTB(&stb), S_OK);
  EXPECT_EQ(stb, 4);
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_DEFAULT), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_THAT(emu.Received(), ::testing::ElementsAre("NOPE", "*STB?", "*TRG", "*OPC?"));
}

// Each fault mode of the emulator and what a query then gives.
struct FaultCase {
  const char* fault;
  LONG timeout;
  HRESULT status;
  const char* reply;
  const char* query = "*IDN?";
};

class FaultModes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultModes, GiveTheirOutcome) {
  const FaultCase& c = GetParam();
  EmulatorProcess emu(EmulatorOptions().WithLog());
  ComPtr<IMessage> m = MustOpen(emu.Resource(), c.timeout);
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);  // the identity the session comes back in step by
  ASSERT_EQ(WriteText(m.Get(), std::string("EMU:FAULT:NEXT ") + c.fault + "\n"), S_OK);
  std::string reply = Query(m.Get(), std::string(c.query) + "\n", &status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(reply, c.reply);
  if (c.status == VISA_E_TMO) {
    // The next query gets its own reply, not nothing and not the first's,
    // after one identity query.
    ASSERT_EQ(m->put_Timeout(2000), S_OK);
    EXPECT_EQ(Query(m.Get(), ":SYST:ERR?\n", &status), "0,\"No error\"\n") << ErrorDescription();
    EXPECT_THAT(emu.Received(), ::testing::ElementsAre("*IDN?", "EMU:FAULT:NEXT SILENT", c.query, "*IDN?", ":SYST:ERR?"));
  }
  if (c.status == VISA_E_CONN_LOST) {
    // The session stays failed; a new session works.
    EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), VISA_E_CONN_LOST);
    ReadText(m.Get(), &status);
    EXPECT_EQ(status, VISA_E_CONN_LOST);
    EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
    ComPtr<IMessage> again = MustOpen(emu.Resource());
    EXPECT_EQ(Query(again.Get(), "*IDN?\n", &status), kIdn);
  }
}

// A closed peer fails at once, long before the time-out (60 s here): a read
// that waited for the time-out or spun would not return CONN_LOST.
INSTANTIATE_TEST_SUITE_P(Emulator, FaultModes,
                         ::testing::Values(FaultCase{"CLOSE", 60000, VISA_E_CONN_LOST, ""},
                                           FaultCase{"HALF", 60000, VISA_E_CONN_LOST, ""},
                                           FaultCase{"SILENT", 200, VISA_E_TMO, "", "*OPC?"},
                                           FaultCase{"SPLIT,100", 60000, VISA_S_TERM_CHAR, kIdn},
                                           FaultCase{"BYTE,2", 60000, VISA_S_TERM_CHAR, kIdn},
                                           // The read ends at the line feed inside the block.
                                           FaultCase{"BLOCK", 60000, VISA_S_TERM_CHAR, "#229MELCARO,ZT4800,EMU00001,1.00\n"}));

TEST(TcpSocket, LateReplyIsNeverTakenForTheNextAnswer) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen(emu.Resource());
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  ASSERT_EQ(WriteText(m.Get(), "VOLT 42\n"), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SLOW,NEXT\n"), S_OK);
  ASSERT_EQ(m->put_Timeout(250), S_OK);
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("250 ms"));
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  // "42" arrives first and is dropped, then the reply to the session's own
  // identity query; the answer to *IDN? follows them.
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "42\n");
}

TEST(TcpSocket, UnansweredQueryLeavesTheNextItsReply) {
  EmulatorProcess emu(EmulatorOptions().WithLog());
  ComPtr<IMessage> m = MustOpen(emu.Resource(), 250);
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  // An unknown query gets no reply, only an entry in the error queue.
  EXPECT_EQ(Query(m.Get(), "NOPE?\n", &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  ASSERT_EQ(m->put_Timeout(2000), S_OK);
  EXPECT_EQ(Query(m.Get(), ":SYST:ERR?\n", &status), "-113,\"Undefined header\"\n");
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  EXPECT_THAT(emu.Received(), ::testing::ElementsAre("*IDN?", "NOPE?", "*IDN?", ":SYST:ERR?", "*IDN?"));
}

// Replies given up against the next query's own reply, with the peer's
// bytes under the test's control. The session knows the peer's identity
// (kPacedIdentity) unless the case says not. Steps: "?Q" writes query Q
// and reads, expecting a time-out; "tT" reads, expecting a time-out whose
// text holds T; "nN" reads N bytes by count (termination character off),
// expecting a time-out; "{T" reads as many bytes as T has by count
// (termination character off), expecting T; "wQ" writes Q; "eQ" writes Q with END and no line
// feed added (a socket carries no END: the message goes on); "pQ" writes
// Q without END (no line feed added); "xQ" writes Q, expecting the
// time-out of an answer to the session's query that has not come; "!Q" writes Q, expecting the failure of a session
// that knows no identity, and a read fails alike; "bT" writes "B?",
// expecting VISA_E_IO with T in its text; "yT" likewise, expecting the
// time-out; ">T" makes the peer send T; "dP|T" makes the peer send T
// while the next step runs, once it has received P since the last "="
// (the session's query for the identity, which the next step sends where
// the case is about a reply that comes while the session waits for its
// answer); "@" in T stands for the identity line, "%" for the line that
// answers "*STB?;*IDN?", "^" for the one that answers "*STB?;*STB?;*IDN?";
// "<T" reads, expecting T; "=T": the peer has received T since the last
// "=" (and, at the end of the case, nothing more); "sN" sets the time-out
// to N ms, "~" to none; "c" clears the device; "f": a read fails before it
// reaches the session (memory ran out on its way: GiveUpFailedRead).
//
// A message written after replies were given up first drops those that
// have come whole. If some have not, it is preceded by a query for the
// identity and goes out once the answer has come (up to the longer of the
// time-out of the read that gave them up and the session's; "s1000" gives
// a peer that answers the query room on a slow machine); a message
// that finds that query unanswered asks again, with one status query more.
struct OwedCase {
  const char* name;
  std::vector<std::string> steps;
  bool knowsIdentity = true;
};

class OwedReplies : public ::testing::TestWithParam<OwedCase> {};

// An identity as long as a session takes one (1024 bytes).
std::string LongestIdentity() {
  return kPacedIdentity + std::string(1024 - (sizeof kPacedIdentity - 1), '0');
}

// A line longer than an identity may be that ends in a block whose data
// end with a line feed: a read stops there, in the middle of the reply.
std::string OverlongBlock() { return "#41030" + std::string(1029, 'x') + "\n"; }

// `unit` `n` times over.
std::string Repeated(std::string_view unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

std::string WithIdentity(std::string text) {
  const std::string identity = kPacedIdentity;
  for (std::size_t at; (at = text.find_first_of("@%^")) != std::string::npos;)
    text.replace(at, 1, std::string(text[at] == '@' ? "" : text[at] == '%' ? "0;" : "0;0;") + identity + "\n");
  return text;
}

TEST_P(OwedReplies, NeverAnswerTheNextQuery) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect(GetParam().knowsIdentity);
  ASSERT_EQ(m->put_Timeout(150), S_OK);
  ComPtr<IMessageReplies> replies;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &replies), S_OK);
  std::jthread delayed;  // joined however the case ends
  for (const std::string& step : GetParam().steps) {
    SCOPED_TRACE(step);
    std::string text = WithIdentity(step.substr(1));
    HRESULT status = E_FAIL;
    switch (step[0]) {
      case '?':
        ASSERT_EQ(WriteText(m.Get(), text + "\n"), S_OK);
        [[fallthrough]];
      case 't':
        EXPECT_EQ(ReadText(m.Get(), &status), "");
        EXPECT_EQ(status, VISA_E_TMO);
        if (step[0] == 't') {
          EXPECT_THAT(ErrorDescription(), HasSubstr(text));
        }
        break;
      case '{':
        ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
        EXPECT_EQ(ReadText(m.Get(), &status, static_cast<LONG>(text.size())), text);
        EXPECT_EQ(status, VISA_S_MAX_CNT);
        ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
        break;
      case 'n':
        ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
        EXPECT_EQ(ReadText(m.Get(), &status, std::stoi(text)), "");
        EXPECT_EQ(status, VISA_E_TMO);
        ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
        break;
      case 'x':
        EXPECT_EQ(WriteText(m.Get(), text + "\n"), VISA_E_TMO);
        EXPECT_THAT(ErrorDescription(), HasSubstr("has not answered"));
        break;
      case 'b':
        EXPECT_EQ(WriteText(m.Get(), "B?\n"), VISA_E_IO);
        EXPECT_THAT(ErrorDescription(), HasSubstr(text));
        break;
      case 'y':
        EXPECT_EQ(WriteText(m.Get(), "B?\n"), VISA_E_TMO);
        EXPECT_THAT(ErrorDescription(), HasSubstr(text));
        break;
      case '!':
        EXPECT_EQ(WriteText(m.Get(), text + "\n"), VISA_E_IO);
        EXPECT_THAT(ErrorDescription(), HasSubstr("knows no identity to come back in step"));
        EXPECT_EQ(ReadText(m.Get(), &status), "");
        EXPECT_EQ(status, VISA_E_IO);
        EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
        break;
      case 'c': ASSERT_EQ(m->Clear(), S_OK); break;
      case 'f': EXPECT_EQ(replies->GiveUpFailedRead(), S_OK); break;
      case '~': ASSERT_EQ(m->put_Timeout(VISA_TMO_INFINITE), S_OK); break;
      case 's': ASSERT_EQ(m->put_Timeout(std::stoi(text)), S_OK); break;
      case 'w': ASSERT_EQ(WriteText(m.Get(), text + "\n"), S_OK); break;
      case 'e': ASSERT_EQ(WriteText(m.Get(), text), S_OK); break;
      case 'p':
        ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
        ASSERT_EQ(WriteText(m.Get(), text), S_OK);
        ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
        break;
      case '>': peer.Send(text); break;
      case 'd': {
        const std::size_t bar = text.find('|');
        delayed = std::jthread([&peer, step, awaited = text.substr(0, bar), sent = text.substr(bar + 1)] {
          const std::string got = peer.Await(awaited);
          if (got != awaited) {
            ADD_FAILURE() << "In step \"" << step << "\", the peer received \"" << got << "\"";
            return;
          }
          peer.Send(sent);
        });
        continue;
      }
      case '<':
        EXPECT_EQ(ReadText(m.Get(), &status), text);
        EXPECT_EQ(status, VISA_S_TERM_CHAR);
        break;
      case '=': EXPECT_EQ(peer.Receive(text.size()), text); break;
    }
    if (delayed.joinable()) delayed.join();
  }
  const auto& steps = GetParam().steps;
  if (std::any_of(steps.begin(), steps.end(), [](const std::string& step) { return step[0] == '='; })) {
    EXPECT_EQ(peer.Receive(1, 50), "") << "the session sent more than the case expects";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peer, OwedReplies,
    ::testing::Values(
        // A read that tries again without a new query gets the late reply.
        OwedCase{"ReadAgain", {"?A?", ">a\n", "<a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"ReadAgainBegun", {"wA?", ">a-", "t", ">rest\n", "<a-rest\n", "wB?", ">b\n", "<b\n"}},
        OwedCase{"ReadAgainTwice", {"?A?", "t", ">a\n", "<a\n", "wB?", ">b\n", "<b\n"}},
        // A read that failed before it reached the session gives its reply
        // up as one that timed out does: a read that tries again takes it;
        // the next message drops it where it came whole, else first brings
        // the session back in step.
        OwedCase{"ReadAgainAfterAFailedRead", {"wA?", "f", ">a\n", "<a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"CameAfterAFailedRead", {"wA?", "f", ">a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"NotComeAfterAFailedRead",
                 {"wA?", "f", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", ">b\n", "<b\n", "=A?\n*IDN?\nB?\n"}},
        OwedCase{"TheLaterOfTwoAfterAFailedRead",
                 {"wA?", "wB?", ">a\n", "<a\n", "f", "s1000", "dA?\nB?\n*IDN?\n|@", "wC?", ">c\n", "<c\n",
                  "=A?\nB?\n*IDN?\nC?\n"}},
        // The message after it names what gave the reply up.
        OwedCase{"NamedAfterAFailedRead",
                 {"wA?", "f", "yafter replies given up by a read that failed;", ">a\n@", "wC?", ">c\n", "<c\n",
                  "=A?\n*IDN?\nC?\n"}},
        // One that failed while the caller's message, not yet ended, asked
        // nothing gives nothing up: the query that ends that message, and
        // the next message, each read their own.
        OwedCase{"FailedReadWhileTheOwnMessageAsksNothing",
                 {"pVOL", "f", "wT?", ">volt\n", "wB?", ">b\n", "<volt\n", "<b\n", "=VOLT?\nB?\n"}},
        // It takes one of two replies due; the message after it gives the
        // other up.
        OwedCase{"ReadAgainTakesTheFirstOfTwo",
                 {"wA?", "wB?", "s10", "t", ">a\n", "<a\n", "s1000", "dA?\nB?\n*IDN?\n|b\n@", "wC?", ">c\n", "<c\n",
                  "=A?\nB?\n*IDN?\nC?\n"}},
        // A late reply that has come whole when the next message is
        // written is dropped: the session stays in step.
        OwedCase{"LateBeforeNext", {"?A?", ">a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"ArrivedAtClear", {"wA?", ">a\n", "c", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"TwoArrivedAtClear", {"wA?", "wB?", ">a\nb\n", "c", "wC?", ">c\n", "<c\n", "=A?\nB?\nC?\n"}},
        // Input the peer sent before a clear, still unread by the session.
        // Input nobody asked for: no read takes it, and a clear drops it.
        OwedCase{"UnreadInputAtClear", {">stale\n", "tNo reply is due", ">stale\n", "c", "wB?", ">b\n", "<b\n", "=B?\n"}},
        OwedCase{"WholeBlockBeforeNext",
                 {"?A?", ">#220ab\ncd\nef\ngh\nij\nkl\nmn\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"BlockAfterAnElementBeforeNext", {"?A?", ">1,#15x\ny\nz\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"QuotedHashIsNoBlock", {"?A?", ">\"#15\"\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"HashInsideAWordIsNoBlock", {"?A?", ">ab#12\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"OwnIdentityReplyBeforeNext", {"?*IDN?", ">@", "wB?", ">b\n", "<b\n", "=*IDN?\nB?\n"}},
        // Not whole, or not come: one identity query, then the message,
        // which goes out once the identity reply has come.
        OwedCase{"NeverAnswered",
                 {"?A?", "s1000", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n", "wC?", ">c\n", "<c\n", "=A?\n*IDN?\nB?\nC?\n"}},
        OwedCase{"NeverAnsweredEndlessWait", {"?A?", "~", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n", "=A?\n*IDN?\nB?\n"}},
        OwedCase{"LateWhileTheNextWaitsToGoOut", {"?A?", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"LateBegunBeforeNext", {"?A?", ">a-", "s1000", "dA?\n*IDN?\n|rest\n@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"OwnReplyBegunLate", {"wA?", ">a-", "t", "s1000", "dA?\n*IDN?\n|rest\n@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"TwoOwedBothLate", {"wA?", "wB?", "t", "s1000", "dA?\nB?\n*IDN?\n|a\nb\n@", "wC?", ">c\n", "<c\n"}},
        OwedCase{"LateAfterClear", {"?A?", "c", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"UnreadAfterClear", {"wA?", "c", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", ">b\n", "<b\n", "=A?\n*IDN?\nB?\n"}},
        OwedCase{"BegunAtClear", {"wA?", ">a-", "c", "s1000", "dA?\n*IDN?\n|rest\n@", "wB?", ">b\n", "<b\n"}},
        // A block whose start a read took (up to a line feed among its
        // data): the reply after the session is back in step is followed
        // from its own start, and is owed no more once read.
        OwedCase{"BlockReadInPartAtClear",
                 {"wA?", ">#220ab\ncd", "<#220ab\n", "c", "s1000", "dA?\n*STB?;*IDN?\n|\nef\ngh\nij\nkl\nmn\n%", "wB?", ">b\n", "<b\n",
                  "c", "wC?", "=A?\n*STB?;*IDN?\nB?\nC?\n"}},
        // A block cut short at a line feed among its data (the instrument
        // restarted): the answer to the session's query, which begins a
        // line of the data, brings the session back.
        OwedCase{"AnswerAfterABlockCutShortAtALineFeed",
                 {"wA?", ">#250ab\n", "<#250ab\n", "c", "s1000", "dA?\n*STB?;*IDN?\n|%", "wB?", ">b\n", "<b\n", "=A?\n*STB?;*IDN?\nB?\n"}},
        // While the replies given up stand in a block, the message that
        // fails says how much of it is still to come, as far as it came
        // after the read; once it has come whole, no more.
        OwedCase{"BlockReadInPartThenItsRestAtClear",
                 {"wA?", ">#220ab\ncd", "<#220ab\n", "c", "y(15 of them still to come)", ">\nef\ngh\nij\nkl\nmn\n", "xC?",
                  ">%^", "wD?", ">d\n", "<d\n"}},
        // The same with the identity on a line of its own among the data
        // left: none of it answers the session's query.
        OwedCase{"BlockReadInPartHoldsTheIdentityAtClear",
                 {"wA?", ">#237ab\ncd", "<#237ab\n", "c", "s1000", "dA?\n*STB?;*IDN?\n|\n@ef\n%", "wB?", ">b\n", "<b\n", "c", "wC?",
                  "=A?\n*STB?;*IDN?\nB?\nC?\n"}},
        // An indefinite block among the replies due: a stream cannot tell
        // where it ends, so nothing behind it is dropped before the next
        // message, and a read with the termination character off takes it
        // whole.
        OwedCase{"IndefiniteBlockAmongTheRepliesDue", {"wA?", ">#0ab\ncd\nef\n", "wB?", "{#0ab\ncd\nef\n"}},
        // The reply a read took up to the line feed of an indefinite block
        // is owed no more: a clear then gives nothing up.
        OwedCase{"OwnIndefiniteBlockReadBeforeClear", {"wA?", ">#0ab\n", "<#0ab\n", "c", "wB?", "=A?\nB?\n"}},
        // Input that no query asked for, cut in a block, is followed no
        // further after a clear.
        OwedCase{"UnreadBlockAtClear", {">#220ab", "c", "wB?", ">b\n", "<b\n", "c", "wC?", "=B?\nC?\n"}},
        // The identity reply and more input, come by a clear: the session
        // is back in step, and the rest is gone.
        OwedCase{"IdentityAndMoreArrivedAtClear",
                 {"wA?", "c", "s10", "xB?", ">a\n@stale\n", "c", "wC?", ">c\n", "<c\n", "=A?\n*IDN?\nC?\n"}},
        // The wait for the identity reply lasts as long as the longest
        // time-out of the reads that gave replies up.
        OwedCase{"WaitAsLongAsTheReadsThatGaveUp", {"s1000", "?A?", "s1", "t", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n"}},
        // Back in step, the messages after the first are sent as usual.
        OwedCase{"TwoMessagesAfterAGiveUp",
                 {"s10", "?A?", "s1000", "dA?\n*IDN?\n|@", "wB?", "wC?", ">b\nc\n", "<b\n", "<c\n", "=A?\n*IDN?\nB?\nC?\n"}},
        // A second time out of step asks as the replies given up then say,
        // and its text names what gave them up then.
        OwedCase{"SecondTimeOutOfStep",
                 {"w*IDN?", "c", "s1000", "d*IDN?\n*STB?;*IDN?\n|%", "wB?", ">b\n", "<b\n", "s10", "?C?", "xD?",
                  "tgiven up by a read's time-out;", ">@", "wE?", ">e\n", "<e\n",
                  "=*IDN?\n*STB?;*IDN?\nB?\nC?\n*IDN?\nE?\n"}},
        // Lines that end with the identity or a part of it, or hold it
        // across a line feed, are none.
        OwedCase{"LateLineThatEndsWithTheIdentity",
                 {"?INFO?", "s1000", "dINFO?\n*IDN?\n|Model @@", "wB?", ">b\n", "<b\n", "=INFO?\n*IDN?\nB?\n"}},
        // The rest of a reply whose start a read took is no line of its
        // own, even where it is the identity.
        OwedCase{"RestOfAReplyBegunThatIsTheIdentity",
                 {"wA?", ">#12x\n", "<#12x\n", "t", "dA?\n*IDN?\n|@", "xB?", ">@", "wC?", ">c\n", "<c\n", "=A?\n*IDN?\nC?\n"}},
        OwedCase{"LateLinesWithPartsOfTheIdentity",
                 {"wA?", "c", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800,PACED001,1.0\nMELCARO,ZT4800,\nPACED001,1.00\n@", "wB?", ">b\n",
                  "<b\n", "=A?\n*IDN?\nB?\n"}},
        // The answer later than the wait: the message fails, and the next
        // one, which finds it come, sends no second query; a read meanwhile
        // waits for it, then has no reply of its own.
        OwedCase{"IdentityLaterThanTheWait",
                 {"?A?", "xB?", "thas not answered within 150 ms", ">a\n@", "wC?", ">c\n", "<c\n",
                  "=A?\n*IDN?\nC?\n"}},
        // A line nobody asked for right behind the answer, in its write or
        // in one of its own that comes before the next message: dropped.
        OwedCase{"UnaskedLineBehindTheAnswer",
                 {"?A?", "s1000", "dA?\n*IDN?\n|@7.5\n", "wB?", ">b\n", "<b\n", "=A?\n*IDN?\nB?\n"}},
        OwedCase{"UnaskedLineApartBehindTheAnswer",
                 {"?A?", "xB?", ">@", ">7.5\n", "wC?", ">c\n", "<c\n", "=A?\n*IDN?\nC?\n"}},
        OwedCase{"UnaskedLineBehindTheAnswerToARead",
                 {"?A?", "xB?", "dA?\n*IDN?\n|@7.5\n", "t", "wC?", ">c\n", "<c\n", "=A?\n*IDN?\nC?\n"}},
        // A query asked while others are unanswered has more status
        // queries than each of them, even once an earlier one is answered.
        // (That answer came some 300 ms after its query: the next query
        // goes once as long, and a quarter more, has passed since the
        // last, within the wait of D?.)
        OwedCase{"QueriesGrowWhileAnyIsUnanswered",
                 {"?A?", "xB?", "xC?", ">@", "s600", "xD?", ">^", "wE?", ">e\n", "<e\n",
                  "=A?\n*IDN?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\nE?\n"}},
        // Once the instrument has answered status queries and the identity
        // in one line, a query need only have a number of them that no
        // query unanswered has: the queries stay short.
        // (A plain "*IDN?" only while none is out: the fourth query, with
        // "*STB?;*STB?;*IDN?" out, is "*STB?;*IDN?" where the growing rule
        // would ask three status queries. The longer waits give each query
        // the time of the answers before it.)
        OwedCase{"QueriesStayShortOnceAnsweredInOneLine",
                 {"?A?", "xB?", "xC?", ">%", "wD?", ">d\n", "<d\n", "s150", "?E?", "xF?", "xG?", ">@", "s600", "xH?",
                  ">%", "s1500", "xI?", ">%", "wJ?", ">j\n", "<j\n",
                  "=A?\n*IDN?\n*STB?;*IDN?\nD?\nE?\n*IDN?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\n*STB?;*IDN?\nJ?\n"}},
        // A line nobody asked for behind a reply, come before the next
        // query went out while that reply was still due: dropped then,
        // the replies due kept.
        OwedCase{"LineBehindAReplyWhileAnotherIsDue",
                 {"wA?", ">a\nREADY\n", "wB?", ">b\n", "<a\n", "<b\n", "=A?\nB?\n"}},
        // A read while the caller's own message holds a query but has no
        // line feed yet: it says so, quoting the message's start.
        OwedCase{"ReadWhileTheQueryHasNoLineFeed",
                 {"pA?", "t(\"A?\") has no line feed at its end yet", "tend it with \"\\n\"", "w", ">a\n", "<a\n",
                  "=A?\n"}},
        // The start quoted is the open message's alone, up to 64 bytes,
        // and "..." where more went; a message that asks nothing is owed
        // no reply, line feed or not.
        OwedCase{"ReadWhileTheNextQueryHasNoLineFeed",
                 {"eA?", "w", ">a\n", "<a\n", "eB?", "t(\"B?\") has no line feed", "w", ">b\n", "<b\n"}},
        OwedCase{"ReadWhileAQueryOf64BytesHasNoLineFeed",
                 {"e" + std::string(63, 'Q') + "?", "t(\"" + std::string(63, 'Q') + "?\") has no line feed"}},
        OwedCase{"ReadWhileAQueryOf65BytesHasNoLineFeed",
                 {"e" + std::string(64, 'Q') + "?", "t(\"" + std::string(64, 'Q') + "...\") has no line feed"}},
        OwedCase{"ReadWhileACommandHasNoLineFeed", {"eVOLT 5", "tNo reply is due"}},
        // With the reply to an earlier message due, the read takes that
        // one; the next fails so.
        OwedCase{"ReadWhileTheQueryHasNoLineFeedBehindAReplyDue",
                 {"wA?", "eB?", ">a\n", "<a\n", "t(\"B?\") has no line feed", "w", ">b\n", "<b\n", "=A?\nB?\n"}},
        // A second time out of step, with the caller's own "*IDN?" given
        // up: the first query has more fields than its reply, as if none
        // had been answered before.
        OwedCase{"SecondTimeOutOfStepWithTheCallersIdentityQuery",
                 {"?A?", "s1000", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n", "s150", "?*IDN?", "s1000", "dA?\n*IDN?\nB?\n*IDN?\n*STB?;*IDN?\n|@%", "wC?", ">c\n", "<c\n",
                  "=A?\n*IDN?\nB?\n*IDN?\n*STB?;*IDN?\nC?\n"}},
        // An answer of the query's shape with another identity of the
        // same maker: the message fails at once, saying so, and the
        // session asks no more.
        OwedCase{"AnotherIdentity",
                 {"?A?", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800,PACED002,1.10\n",
                  "banswered the \"*IDN?\" that brings the session back in step with the identity "
                  "\"MELCARO,ZT4800,PACED002,1.10\"",
                  "bOpen the resource again.", "=A?\n*IDN?\n"}},
        // The other identity is outside text: a carriage return written
        // out, a long one cut.
        // A CR in front of the line feed is the line end's.
        OwedCase{"AnotherIdentityEndedCrLf",
                 {"?A?", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800,PACED002,1.10\r\n",
                  "bwith the identity \"MELCARO,ZT4800,PACED002,1.10\"", "=A?\n*IDN?\n"}},
        // The identity ended CR LF, which the session read ended LF.
        OwedCase{"IdentityEndedCrLf", {"?A?", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800,PACED001,1.00\r\n", "wB?", ">b\n", "<b\n"}},
        OwedCase{"LongOtherIdentity",
                 {"?A?", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800," + std::string(1000, '9') + ",1.10\n", "bcharacters cut ...]",
                  "=A?\n*IDN?\n"}},
        // Only a line of the shape of a query unanswered tells it (not the
        // reply to the caller's own "*IDN?", given up); the text names the
        // query it answered.
        OwedCase{"AnotherIdentityOfNoQuerysShape",
                 {"?*IDN?", "d*IDN?\n*STB?;*IDN?\n|MELCARO,ZT4800,PACED002,1.10\n", "xB?", ">0;MELCARO,ZT4800,PACED002,1.10\n",
                  "banswered the \"*STB?;*IDN?\" that brings", "=*IDN?\n*STB?;*IDN?\n"}},
        // The instrument the session knows answers the query at last (put
        // back): in step, and the next time out of step is a new one.
        OwedCase{"AnotherIdentityThenItsOwn",
                 {"?A?", "s1000", "dA?\n*IDN?\n|MELCARO,ZT4800,PACED002,1.10\n", "bPACED002", ">@", "wC?", ">c\n", "<c\n",
                  "s150", "?D?", "s1000", "dA?\n*IDN?\nC?\nD?\n*IDN?\n|@", "wE?", ">e\n", "<e\n", "=A?\n*IDN?\nC?\nD?\n*IDN?\nE?\n"}},
        OwedCase{"NextBegunLate",
                 {"?A?", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", "s150", ">b-", "t150 ms.", "xC?", ">rest\n@", "wD?", ">d\n", "<d\n",
                  "=A?\n*IDN?\nB?\n*IDN?\nD?\n"}},
        // After a clear with nothing written since, no reply can be a
        // read's; the text names the clear.
        OwedCase{"ReadAfterClear",
                 {"wA?", "c", "ta device clear", ">a\n", "tnone can be this read's", "s1000", "dA?\n*IDN?\n|@", "wB?",
                  ">b\n", "<b\n"}},
        // It fails at once, whatever its time-out.
        OwedCase{"ReadAfterClearWithoutATimeOut",
                 {"wA?", "c", "~", "tnone can be this read's", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n"}},
        // The caller's own identity query among those given up: its reply
        // is no answer to the session's query, which puts a status query
        // in front of its "*IDN?" (the instrument may or may not still
        // answer the caller's).
        OwedCase{"OwnIdentityQueryGivenUp",
                 {"?*IDN?", "s1000", "d*IDN?\n*STB?;*IDN?\n|@%", "wB?", ">b\n", "<b\n", "=*IDN?\n*STB?;*IDN?\nB?\n"}},
        OwedCase{"OwnIdentityReplyIsNotTheSessions",
                 {"?*IDN?", "d*IDN?\n*STB?;*IDN?\n|@", "xB?", ">%", "wC?", ">c\n", "<c\n", "=*IDN?\n*STB?;*IDN?\nC?\n"}},
        OwedCase{"OwnIdentityQueryNeverAnswered", {"?*IDN?", "s1000", "d*IDN?\n*STB?;*IDN?\n|%", "wB?", ">b\n", "<b\n"}},
        // With other units in its message: the session's query has more
        // fields than the caller's asked for.
        OwedCase{"OwnIdentityQueryAfterACommandGivenUp",
                 {"w*CLS;*IDN?", "c", "d*CLS;*IDN?\n*STB?;*IDN?\n|@", "xB?", ">%", "wC?", ">c\n", "<c\n", "=*CLS;*IDN?\n*STB?;*IDN?\nC?\n"}},
        OwedCase{"OwnStatusAndIdentityQueryGivenUp",
                 {"w*STB?;*IDN?", "wA?", "c", "d*STB?;*IDN?\nA?\n*STB?;*STB?;*IDN?\n|%a\n", "xB?", ">%^", "wC?", ">c\n", "<c\n",
                  "=*STB?;*IDN?\nA?\n*STB?;*STB?;*IDN?\nC?\n"}},
        // The identity query however it is spelled, in pieces, and after
        // another message in the same write.
        OwedCase{"OwnIdentityQuerySpelledOtherwise",
                 {"s10", "? *idn?\r", "s1000", "d *idn?\r\n*STB?;*IDN?\n|@%", "wB?", ">b\n", "<b\n", "= *idn?\r\n*STB?;*IDN?\nB?\n"}},
        OwedCase{"OwnIdentityQueryInTwoWrites",
                 {"s10", "e*id", "?n?", "s1000", "d*idn?\n*STB?;*IDN?\n|@%", "wB?", ">b\n", "<b\n", "=*idn?\n*STB?;*IDN?\nB?\n"}},
        OwedCase{"OwnIdentityQueryAfterAnotherInOneWrite",
                 {"wSOUR:VOLT?\n*IDN?", "c", "s1000", "dSOUR:VOLT?\n*IDN?\n*STB?;*IDN?\n|5\n@%", "wB?", ">b\n", "<b\n",
                  "=SOUR:VOLT?\n*IDN?\n*STB?;*IDN?\nB?\n"}},
        // Late blocks, whole or not, header read or not, true or false,
        // definite or not: none hides the answer line (while the replies
        // given up stand in a definite block, the query has a status query
        // in front of "*IDN?").
        OwedCase{"BlockAfterItsHeader",
                 {"wA?", ">#220ab\ncd", "<#220ab\n", "n17", "s1000", "dA?\n*STB?;*IDN?\n|\nef\ngh\nij\nkl\nmn\n%", "wB?", ">b\n", "<b\n"}},
        OwedCase{"BlockBegunBeforeNext",
                 {"?A?", ">#220ab\ncd", "s1000", "dA?\n*STB?;*IDN?\n|\nef\ngh\nij\nkl\nmn\n%", "wB?", ">b\n", "<b\n"}},
        OwedCase{"BlockWhileTheNextWaitsToGoOut",
                 {"?A?", "s1000", "dA?\n*IDN?\n|#220ab\ncd\nef\ngh\nij\nkl\nmn\n@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"BlockHeaderInPieces", {"wA?", ">#2", "t", "s1000", "dA?\n*STB?;*IDN?\n|20ab\ncd\nef\ngh\nij\nkl\nmn\n%", "wB?", ">b\n", "<b\n"}},
        OwedCase{"BlockBegunAtClear",
                 {"?A?", ">#220ab\ncd", "c", "s1000", "dA?\n*STB?;*IDN?\n|\nef\ngh\nij\nkl\nmn\n%", "wB?", ">b\n", "<b\n"}},
        OwedCase{"TwoLateBlocks", {"wA?", "wB?", "t", "s1000", "dA?\nB?\n*IDN?\n|#15ab\ncd\n#13e\nf\n@", "wC?", ">c\n", "<c\n"}},
        // A block that never ends runs into the answer to the session's
        // query, which so is none (the identity alone among a block's
        // data); the next message asks again.
        OwedCase{"BlockThatNeverEnds",
                 {"?A?", ">#220abcde", "s1000", "dA?\n*STB?;*IDN?\n|@", "xB?", "dA?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\n|^", "wC?", ">c\n", "<c\n",
                  "=A?\n*STB?;*IDN?\n*STB?;*STB?;*IDN?\nC?\n"}},
        OwedCase{"FalseBlockHeader", {"?A?", ">SN #9123456789,OK\n", "s1000", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n"}},
        OwedCase{"IndefiniteBlock", {"?A?", ">#0ab\ncd\n", "s1000", "dA?\n*IDN?\n|@", "wB?", ">b\n", "<b\n", "=A?\n*IDN?\nB?\n"}},
        // The read's own reply after a late one may be an indefinite
        // block: it ends at the line feed, as it would with nothing given
        // up; the stream goes on.
        OwedCase{"OwnIndefiniteBlockAfterALateReply",
                 {"?A?", "s1000", "dA?\n*IDN?\n|a\n@", "wB?", ">#0bb\n", "<#0bb\n", "wC?", ">c\n", "<c\n"}},
        // A clear in the middle of a message sent in pieces: the piece is
        // ended at the instrument before the next message, and a query in
        // it is answered as any other.
        OwedCase{"ClearInTheMiddleOfACommand", {"pVOLT 5", "c", "wB?", ">b\n", "<b\n", "=VOLT 5\nB?\n"}},
        OwedCase{"ClearInTheMiddleOfAQuery",
                 {"pVOLT?", "c", "s1000", "dVOLT?\n*IDN?\n|5\n@", "wB?", ">b\n", "<b\n", "=VOLT?\n*IDN?\nB?\n"}},
        // Cut off in a quoted string: the next message is scanned from its
        // own start.
        OwedCase{"ClearInTheMiddleOfAString",
                 {"pA \"x", "c", "s10", "?B?", ">b\n", "wC?", ">c\n", "<c\n", "=A \"x\nB?\nC?\n"}},
        // A query written in pieces is owed one reply; a "?" among the data
        // of an indefinite block is no query.
        OwedCase{"QueryWrittenInPieces", {"s10", "pA?", "w", "t", ">a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}},
        OwedCase{"QuestionMarkInBlockData",
                 {"wDATA #0a?b", "wB?", ">b\n", "<b\n", "c", "wC?", "=DATA #0a?b\nB?\nC?\n"}},
        // A reply given up that may have more fields than the session
        // would ask for: it sends nothing more.
        OwedCase{"TooManyQueriesGivenUp",
                 {"w" + Repeated("A?;", 65) + "*IDN?", "c", "bcannot be asked", "bopen the resource again"}},
        // As many as the session's query can pass (its 64 status queries
        // in front of "*IDN?" make one field more): the session comes back
        // in step.
        OwedCase{"MostQueriesGivenUpThatCanBePassed",
                 {"w" + Repeated("A?;", 63) + "*IDN?", "c", "s1000", "d" + Repeated("A?;", 63) + "*IDN?\n" + Repeated("*STB?;", 64) + "*IDN?\n|" + Repeated("0;", 64) + kPacedIdentity + "\n",
                  "wB?", ">b\n", "<b\n",
                  "=" + Repeated("A?;", 63) + "*IDN?\n" + Repeated("*STB?;", 64) + "*IDN?\nB?\n"}},
        OwedCase{"NoIdentityButInStep", {"?A?", ">a\n", "wB?", ">b\n", "<b\n", "=A?\nB?\n"}, false},
        OwedCase{"NoIdentityOutOfStep", {"?A?", "!B?", ">a\n", "!C?", "=A?\n"}, false},
        // The session's identity is the reply to "*IDN?" alone of the
        // identity's form (three commas or more), one line, up to 1024
        // bytes: no other reply, however read, makes one.
        OwedCase{"RepliesThatAreNoIdentity",
                 {"wA?", ">1,2,3,4\n", "<1,2,3,4\n", "w*IDN?", ">x,y,z\n", "<x,y,z\n", "w*IDN?", ">#17a\nb,c,d,e\n",
                  "<#17a\n", "<b,c,d,e\n", "w*IDN?", ">" + OverlongBlock() + ",b,c,d\n", "<" + OverlongBlock(),
                  "<,b,c,d\n", "wA?;*IDN?", ">a;x,y,z,w\n", "<a;x,y,z,w\n", "w*IDN?", ">a;x,y,z,w\n",
                  "<a;x,y,z,w\n", "wB?", "c", "!C?"},
                 false},
        OwedCase{"LongestIdentity",
                 {"w*IDN?", ">" + LongestIdentity() + "\n", "<" + LongestIdentity() + "\n", "wA?", "c", "s1000",
                  "d*IDN?\nA?\n*IDN?\n|" + LongestIdentity() + "\n", "wB?", ">b\n", "<b\n", "=*IDN?\nA?\n*IDN?\nB?\n"},
                 false},
        // The identity query between other messages in one write.
        OwedCase{"IdentityQueryBetweenOthersInOneWrite",
                 {"wA?\n*IDN?\nB?", ">a\n@", "<a\n", "<@", "c", "s1000", "dA?\n*IDN?\nB?\n*IDN?\n|@", "wC?", ">c\n", "<c\n",
                  "=A?\n*IDN?\nB?\n*IDN?\nC?\n"},
                 false},
        // An identity that overlaps itself: a line that ends with it is
        // none, the whole line after it is the answer.
        OwedCase{"SelfOverlappingIdentity",
                 {"w*IDN?", ">a,a,b,a,a,a\n", "<a,a,b,a,a,a\n", "wA?", "c", "s1000", "d*IDN?\nA?\n*IDN?\n|a,a,a,b,a,a,a\na,a,b,a,a,a\n",
                  "wB?", ">b\n", "<b\n", "=*IDN?\nA?\n*IDN?\nB?\n"},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PacedSession, Socket) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect(false);
  Run(m.Get(), peer.Fd());
}

TEST_P(PeerSession, Socket) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect(false);
  Run(m.Get(), peer.Fd());
}

// A thread that takes the I/O over from one that wrote a query and never
// read gets its own reply, not the abandoned query's; the thread that lost
// its reply is told so by its next read, once, and queries anew.
TEST(TcpSocket, ReplyOfAQueryAbandonedByAnotherThreadIsDropped) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  std::thread other([&] {
    // The abandoned query's reply comes before the next message goes out.
    peer.Send("a\n");
    ASSERT_EQ(WriteText(m.Get(), "B?\n"), S_OK);
    peer.Send("b\n");
    HRESULT status = E_FAIL;
    EXPECT_EQ(ReadText(m.Get(), &status), "b\n");
  });
  other.join();
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_ABORT);
  EXPECT_THAT(ErrorDescription(), HasSubstr("took the I/O of this session over"));
  ASSERT_EQ(WriteText(m.Get(), "C?\n"), S_OK);
  peer.Send("c\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "c\n");
}

// A read that failed before it reached the session gives up only the
// replies of its own thread's exchange: another thread's stay for that
// thread's read. Where another thread took the I/O over, the failed read
// hears of its replies given up, so that its thread's next query reads its
// own reply rather than fail for the take-over again.
TEST(TcpSocket, AFailedReadGivesUpOnlyItsOwnThreadsReplies) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(m->put_Timeout(2000), S_OK);
  ComPtr<IMessageReplies> replies;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &replies), S_OK);
  // While another thread's exchange holds the I/O: its replies stay due,
  // also past its next message.
  std::promise<void> written, failed;
  std::thread other([&] {
    ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
    written.set_value();
    failed.get_future().wait();
    ASSERT_EQ(WriteText(m.Get(), "B?\n"), S_OK);
    peer.Send("a\nb\n");
    HRESULT status = E_FAIL;
    EXPECT_EQ(ReadText(m.Get(), &status), "a\n");
    EXPECT_EQ(ReadText(m.Get(), &status), "b\n");
  });
  written.get_future().wait();
  EXPECT_EQ(replies->GiveUpFailedRead(), S_FALSE);
  failed.set_value();
  other.join();
  EXPECT_EQ(peer.Receive(6), "A?\nB?\n");
  // Another thread took the I/O over from this thread's exchange.
  ASSERT_EQ(WriteText(m.Get(), "C?\n"), S_OK);
  peer.Send("c\n");
  AwaitAtTheSession(peer.SessionEnd(), POLLIN);
  std::thread([&] {
    VisaCom_SetTakeOverHeldIo(true);
    ASSERT_EQ(WriteText(m.Get(), "D?\n"), S_OK);
    peer.Send("d\n");
    HRESULT status = E_FAIL;
    EXPECT_EQ(ReadText(m.Get(), &status), "d\n");
  }).join();
  EXPECT_EQ(replies->GiveUpFailedRead(), S_FALSE);
  ASSERT_EQ(WriteText(m.Get(), "E?\n"), S_OK);
  peer.Send("e\n");
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "e\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  EXPECT_EQ(peer.Receive(9), "C?\nD?\nE?\n");
}

TEST(TcpSocket, RepliesReadByCountAreNotOwedLater) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen(emu.Resource(), 60000);
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  HRESULT status = E_FAIL;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
    EXPECT_EQ(ReadText(m.Get(), &status, sizeof kIdn - 1), kIdn);
    EXPECT_EQ(status, VISA_S_MAX_CNT);
  }
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SLOW,NEXT\n"), S_OK);
  ASSERT_EQ(m->put_Timeout(250), S_OK);
  Query(m.Get(), "*OPC?\n", &status);
  EXPECT_EQ(status, VISA_E_TMO);
  // Only the reply of the timed-out query is given up and dropped.
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
}

TEST(TcpSocket, BlockWithLineFeedsReadsByCount) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen(emu.Resource());
  ASSERT_EQ(WriteText(m.Get(), "EMU:BLOCK? 300\n"), S_OK);
  // With the termination character on, a read stops at the first 0x0A,
  // which lies inside the block.
  HRESULT status = E_FAIL;
  std::string head = ReadText(m.Get(), &status, 4096);
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  EXPECT_EQ(head.size(), 5u + 11u);  // "#3300" and the bytes 0..10
  // An exact-count read with the termination character off takes the rest.
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  std::string rest = ReadText(m.Get(), &status, 300 - 11);
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  std::string block = head.substr(5) + rest;
  ASSERT_EQ(block.size(), 300u);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(block[i]), i & 0xFF);
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(ReadText(m.Get(), &status), "\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
}

TEST(TcpSocket, TwoThreadsQueryingOneSessionGetTheirOwnReplies) {
  EmulatorProcess emu;
  ComPtr<IMessage> m = MustOpen(emu.Resource(), 60000);
  ASSERT_EQ(WriteText(m.Get(), "VOLT 1;DCW:VOLT 2\n"), S_OK);
  auto worker = [&](const char* query, const char* expected) {
    for (int i = 0; i < 150; ++i) {
      HRESULT status = E_FAIL;
      ASSERT_EQ(Query(m.Get(), query, &status), expected);
      ASSERT_EQ(status, VISA_S_TERM_CHAR);
    }
  };
  std::thread a(worker, "VOLT?\n", "1\n"), b(worker, "DCW:VOLT?\n", "2\n");
  a.join();
  b.join();
}

TEST(TcpSocket, RepliesReadTheSameHoweverTheyArrive) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_TRUE(m);
  HRESULT status = E_FAIL;
  // Writes go out as one send each.
  EXPECT_EQ(WriteText(m.Get(), "A?\nB?\nC?\nD?\nE?\n"), S_OK);
  EXPECT_EQ(peer.Receive(15), "A?\nB?\nC?\nD?\nE?\n");
  // Several replies in one segment.
  peer.Send("one\ntwo\nthr");
  EXPECT_EQ(ReadText(m.Get(), &status), "one\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  EXPECT_EQ(ReadText(m.Get(), &status), "two\n");
  // The rest of a reply split over segments, then a byte at a time.
  std::thread sender([&] {
    peer.Send("ee\n");
    for (char c : std::string("four\n")) peer.Send(std::string(1, c));
  });
  EXPECT_EQ(ReadText(m.Get(), &status), "three\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "four\n");
  sender.join();
  // A count smaller than the reply.
  peer.Send("123456789\n");
  EXPECT_EQ(ReadText(m.Get(), &status, 4), "1234");
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  EXPECT_EQ(ReadText(m.Get(), &status, 100), "56789\n");
}

TEST(TcpSocket, ClearDiscardsPendingInput) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  HRESULT status = E_FAIL;
  ASSERT_EQ(WriteText(m.Get(), "A?\nB?\n"), S_OK);
  peer.Send("first\nstale\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "first\n");
  EXPECT_EQ(m->Clear(), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "C?\n"), S_OK);
  peer.Send("fresh\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "fresh\n");
}

// The peer closes behind a complete reply, with the start of the next
// reply due or none of it: the complete one still reads, and the read of
// the next says that the peer closed, and whether it did so in the middle
// of the reply.
struct CloseBehindReplyCase {
  const char* name;
  const char* after;  // sent behind the complete reply
  const char* text;   // how the read of the next reply ends its text
};

class PeerCloseBehindAReply : public ::testing::TestWithParam<CloseBehindReplyCase> {};

TEST_P(PeerCloseBehindAReply, StillDeliversItAndTellsWhereTheNextStopped) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(WriteText(m.Get(), "A?\nB?\n"), S_OK);
  EXPECT_EQ(peer.Receive(6), "A?\nB?\n");
  peer.Send(std::string("last\n") + GetParam().after);
  peer.Close();
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "last\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCloseBehindAReply,
    ::testing::Values(CloseBehindReplyCase{"StartOfTheNext", "part", " was closed by the peer in the middle of a reply."},
                      CloseBehindReplyCase{"NothingOfTheNext", "", " was closed by the peer."}),
    [](const auto& info) { return std::string(info.param.name); });

// With no reply due, a read still tells that the peer closed.
TEST(TcpSocket, PeerCloseWithNoReplyDueIsALostConnection) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  EXPECT_EQ(peer.Receive(3), "A?\n");
  peer.Send("a\n");
  peer.Close();
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "a\n");
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_CONN_LOST);
}

// A peer that stops sending while the session waits for the identity
// reply fails the message at once, whatever its time-out, with nothing
// sent; every operation after it says to open the resource again.
TEST(TcpSocket, PeerClosingWhileOutOfStepIsALostConnection) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(m->put_Timeout(VISA_TMO_INFINITE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  ASSERT_EQ(m->Clear(), S_OK);
  shutdown(peer.Fd(), SHUT_WR);
  EXPECT_EQ(WriteText(m.Get(), "B?\n"), VISA_E_CONN_LOST);
  const std::string text = ErrorDescription();
  EXPECT_THAT(text, HasSubstr("The message \"B?\" was not sent. The connection to 127.0.0.1 port "));
  EXPECT_THAT(text, HasSubstr(" was closed by the peer."));
  EXPECT_EQ(WriteText(m.Get(), "ABOR\n"), VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
  EXPECT_EQ(peer.Receive(100, 200), "A?\n");
}

// A reply that came whole, then the peer's close (or reset): the reply
// still reads, and a message after it, a command that asks nothing
// included, fails as a lost connection with nothing sent, rather than go
// nowhere with success. In step and out of step (the reply left unread,
// then a device clear), whether the session has seen the end of the
// stream or not.
struct CloseCase {
  const char* name;
  bool readTheReply;  // else cleared, unread: out of step
  bool reset;         // the peer resets the connection instead of closing it
};

class PeerGone : public ::testing::TestWithParam<CloseCase> {};

TEST_P(PeerGone, AMessageAfterItFailsWithNothingSent) {
  const CloseCase& c = GetParam();
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  EXPECT_EQ(peer.Receive(3), "A?\n");
  peer.Send("a\n");
  HRESULT status = E_FAIL;
  if (c.readTheReply) {
    EXPECT_EQ(ReadText(m.Get(), &status), "a\n");
  } else {
    ASSERT_EQ(m->Clear(), S_OK);
  }
  const int end = peer.SessionEnd();
  if (c.reset) {
    peer.Reset();
  } else {
    shutdown(peer.Fd(), SHUT_RDWR);
  }
  // The close (or reset) has come to the session's end.
  AwaitAtTheSession(end, c.reset ? POLLERR : POLLRDHUP);
  EXPECT_EQ(WriteText(m.Get(), "ABOR:TEST\n"), VISA_E_CONN_LOST);
  const std::string text = ErrorDescription();
  EXPECT_THAT(text, HasSubstr("The message \"ABOR:TEST\" was not sent. The connection to 127.0.0.1 port ")) << text;
  EXPECT_THAT(text, HasSubstr(c.reset ? " is lost (Connection reset by peer); open the resource again."
                                      : " was closed by the peer."))
      << text;
  EXPECT_EQ(WriteText(m.Get(), "VOLT 5\n"), VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerGone,
                         ::testing::Values(CloseCase{"InStep", true, false}, CloseCase{"OutOfStep", false, false},
                                           CloseCase{"ResetInStep", true, true},
                                           CloseCase{"ResetOutOfStep", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A web server on the port (no tester) that answered a message which asked
// nothing and then closed: the next message, which finds the close before
// it goes, fails with nothing sent, and its text says what answered and
// what to check, not only that the peer closed.
TEST(TcpSocket, AServerThatAnsweredAndClosedBeforeTheNextMessageIsNamed) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(WriteText(m.Get(), "*CLS\n"), S_OK);
  EXPECT_EQ(peer.Receive(5), "*CLS\n");
  peer.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const int end = peer.SessionEnd();
  shutdown(peer.Fd(), SHUT_RDWR);
  AwaitAtTheSession(end, POLLRDHUP);
  EXPECT_EQ(WriteText(m.Get(), "*ESR?\n"), VISA_E_CONN_LOST);
  const std::string text = ErrorDescription();
  EXPECT_THAT(text, HasSubstr("The message \"*ESR?\" was not sent. The connection to 127.0.0.1 port ")) << text;
  EXPECT_THAT(text, HasSubstr(" was closed by the peer. What answered is not the tester: it sent 'HTTP/1.1 400 Bad "
                              "Request', the status line of a web server's reply (HTTP). Check the resource name"))
      << text;
}

TEST(TcpSocket, PeerResetIsALostConnection) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(m->put_Timeout(VISA_TMO_INFINITE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  std::thread resetter([&] { peer.Reset(); });
  HRESULT status = E_FAIL;
  ReadText(m.Get(), &status);
  resetter.join();
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  EXPECT_EQ(WriteText(m.Get(), "*CLS\n"), VISA_E_CONN_LOST);
}

// A driver call's reads of a reply, past the deadline of the first (a
// time-out of 0 ms), take what is there at once up to 1 MiB for the reply,
// however much more a peer that keeps sending has there (the reads pause,
// so that it has).
TEST(TcpSocket, ReadsPastTheDeadlineTakeABoundedPartOfAReply) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  CallScope call;
  ASSERT_EQ(WriteText(m.Get(), "V?\n"), S_OK);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string piece(65536, 'x');
    while (!stop) {
      pollfd p{peer.Fd(), POLLOUT, 0};
      if (poll(&p, 1, 10) > 0 && send(peer.Fd(), piece.data(), piece.size(), MSG_DONTWAIT) < 0 && errno != EAGAIN)
        return;
    }
  });
  AwaitAtTheSession(peer.SessionEnd(), POLLIN);
  ASSERT_EQ(m->put_Timeout(VISA_TMO_IMMEDIATE), S_OK);
  HRESULT status = VISA_S_MAX_CNT;
  std::size_t read = 0;
  while (status == VISA_S_MAX_CNT && read < (4u << 20)) {
    read += ReadText(m.Get(), &status).size();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_GT(read, 0u);
  // The budget, and the rest of the receive chunk that crossed it.
  EXPECT_LE(read, (1u << 20) + 65536);
  stop = true;
  sender.join();
}

// A 16 MiB block read whole into the caller's buffer of its size (as
// mezt48_viRead reads one), or into the array the session hands out (as
// the driver's ReadBytes reads one): the reply lands in that memory as it
// comes, so that the most the process holds while it reads, that memory
// included, is at most 1.3 times the block.
class WholeBlock : public ::testing::TestWithParam<bool> {};

TEST_P(WholeBlock, IsHeldOnceOnItsWayToTheCaller) {
  const bool intoAnArray = GetParam();
  constexpr std::size_t kBlock = 16 << 20;
  std::string reply = "#8" + std::to_string(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) reply += static_cast<char>(i & 0xFF);
  reply += '\n';
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ComPtr<IMessageBytes> bytes;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &bytes), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "BLOCK?\n"), S_OK);
  EXPECT_EQ(peer.Receive(7), "BLOCK?\n");
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = send(peer.Fd(), reply.data() + sent, reply.size() - sent, 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  mezt48::test::PeakMemory peak;
  const bool whole = VisaCom_SetReadWholeReplies(true);
  std::vector<BYTE> buffer;
  SafeArrayPtr array;
  HRESULT status = E_FAIL;
  if (intoAnArray) {
    status = m->Read(0x7FFFFFFF, array.Out());
  } else {
    buffer.resize(reply.size());
    LONG got = 0;
    status = bytes->ReadBytes(static_cast<LONG>(buffer.size()), buffer.data(), &got);
    buffer.resize(static_cast<std::size_t>(got));
  }
  VisaCom_SetReadWholeReplies(whole);
  const long most = peak.Most();
  sender.join();
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  if (intoAnArray) {
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetUBound(array.Get(), 1, &upper), S_OK);
    buffer.assign(static_cast<const BYTE*>(array.Get()->pvData),
                  static_cast<const BYTE*>(array.Get()->pvData) + upper + 1);
  }
  ASSERT_EQ(buffer.size(), reply.size());
  EXPECT_TRUE(std::memcmp(buffer.data(), reply.data(), reply.size()) == 0);
  EXPECT_LE(most, static_cast<long>(kBlock * 13 / 10 >> 20)) << "MiB at the most, the block being 16 MiB";
}

INSTANTIATE_TEST_SUITE_P(Reads, WholeBlock, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "IntoAnArray" : "IntoABuffer"); });

TEST(TcpSocket, ImmediateTimeoutReadsOnlyWhatIsThere) {
  Peer peer;
  ComPtr<IMessage> m = peer.Connect();
  ASSERT_EQ(m->put_Timeout(VISA_TMO_IMMEDIATE), S_OK);
  HRESULT status = E_FAIL;
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_TMO);
}

TEST(TcpSocket, UnreachablePortIsAClearError) {
  int port = 0;
  {
    Peer closed;  // bound and released: nobody listens there afterwards
    port = std::stoi(closed.Resource().substr(std::string("TCPIP::127.0.0.1::").size()));
  }
  ComPtr<IMessage> m;
  EXPECT_EQ(OpenMessage("TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET", &m), VISA_E_RSRC_NFOUND);
  EXPECT_FALSE(m);
  std::string description = ErrorDescription();
  EXPECT_THAT(description, HasSubstr("127.0.0.1 port " + std::to_string(port)));
  EXPECT_THAT(description, HasSubstr("refused"));
}

}  // namespace
}  // namespace mezt48::visa::test
