// An instrument on the test's side of a connection (a socket or a
// pseudo-terminal) that answers in order, each answer a delay after its
// query came and after the answer before it, unit by unit as IEEE 488.2
// has it (the units of one message answered in one line, parted by ';'):
// - "N?" answers how many "N?" it has received, so that every reply says
//   which query it answers;
// - "*IDN?" answers kPacedIdentity (or the pace's identity), and ends the
//   response: a query after it in the same message is not answered (error
//   -440);
// - "*STB?" answers the status byte, 0 (or the pace's text of it);
// - the pace's counted queries answer how many of each it has received;
// - other messages and queries as the pace's table says ("" for none, as
//   an instrument does not answer an unknown header).
// With `perLine`, the units of one message are answered each on a line of
// its own, as some serial instruments do. With `crLf`, every line it sends
// ends CR LF.
// With `discardsUnread`, a message that comes while answers are still
// unsent drops them, as an instrument that discards unread replies does.
//
// And the rounds that the connection cases run on a session with it, and
// the table of those cases (over a socket and over a serial line).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mezt48/platform/visacom.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48::visa::test {

inline constexpr char kPacedIdentity[] = "MELCARO,ZT4800,PACED001,1.00";

struct Pace {
  // A delay that holds the answer until the next message has come: it goes
  // then, before that message's own, however long the other end took to
  // send it (so that a read before it times out on any machine).
  static constexpr int kUntilTheNextMessage = -2;
  // Likewise until a query of the session's own has come (a message that
  // ends with "*IDN?"): an answer that comes while the session waits for
  // the answer to its query, whatever the caller sent before it.
  static constexpr int kUntilTheSessionsQuery = -3;
  // Likewise until the test releases it (PacedInstrument::Release): an
  // answer that has come before the caller's next message.
  static constexpr int kUntilReleased = -4;
  // An answer held holds those behind it, which go with it.
  // The delay of the n-th answer (from 1) to the message `query`; below 0
  // (but the holds above), the answer is lost.
  std::function<int(std::string_view query, int n)> delayMs = [](std::string_view, int) { return 0; };
  std::map<std::string, std::string, std::less<>> replies;
  // Queries that answer how many of them it has received, as "N?" does.
  std::vector<std::string> counted;
  std::string identity = kPacedIdentity;
  bool discardsUnread = false;
  bool perLine = false;  // from the start (PacedInstrument::AnswerPerLine switches)
  bool crLf = false;     // from the start (PacedInstrument::EndLinesCrLf switches)
  // A line nobody asked for, sent right behind the answer to the n-th
  // message `query` (counted from 1) when this says so: in one write with
  // it, or (`unaskedApartMs` 0 or more) in a write of its own that long
  // after it.
  std::function<bool(std::string_view query, int n)> unaskedAfter = [](std::string_view, int) { return false; };
  std::string unasked;
  int unaskedApartMs = -1;
  // Instead, the line goes in front of the answer, `unaskedFrontMs` after
  // the query came (a power-on line, an event, or an answer an earlier
  // session left unread), or held as a delay of the answer is.
  bool unaskedInFront = false;
  int unaskedFrontMs = 0;
  // The answer to "*STB?".
  std::string statusByte = "0";
  // What parts the answers to the units of one message in one line, and
  // what goes behind the identity where other answers are in front of it
  // (blanks that some instruments pad their fields with).
  std::string unitParting = ";";
  std::string identityBehind;
  // Messages answered with a flood: the text, then 'x' without end, as
  // fast as the other end takes them, for `floodMs` (hearing nothing).
  std::map<std::string, std::string, std::less<>> floods;
  int floodMs = 3000;
  // The n-th "N?" restarts the instrument (0: none): it drops it, hears
  // and sends nothing for `restartMs`, then sends `unasked` (a power-on
  // line), and from then on answers "*IDN?" with `restartedIdentity`
  // where one is given.
  int restartAtN = 0;
  int restartMs = 2000;
  std::string restartedIdentity;
};

class PacedInstrument {
 public:
  PacedInstrument(int fd, Pace pace);
  ~PacedInstrument();
  PacedInstrument(const PacedInstrument&) = delete;
  PacedInstrument& operator=(const PacedInstrument&) = delete;
  // The messages received so far, in order.
  std::vector<std::string> Received();
  // From the next message on, the units of one message are answered each
  // on a line of its own, or all in one line.
  void AnswerPerLine(bool on) { perLine_ = on; }
  // From the next message on, the lines it sends end CR LF, or LF.
  void EndLinesCrLf(bool on) { crLf_ = on; }
  // The next answer that holds the identity goes with the close of the
  // connection right behind it, in one segment (over a socket only); the
  // instrument then hears nothing more.
  void CloseBehindTheNextIdentity() { closeBehindIdentity_ = true; }
  // How many of the counted query `query` it has received.
  int Count(std::string_view query);
  // Sends the answers held until released (kUntilReleased), and those
  // behind them, now, once it holds one; returns once the session's end
  // has them (the session reading nothing meanwhile): how many bytes they
  // are.
  std::size_t Release();

 private:
  void Run();

  int fd_;
  Pace pace_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::map<std::string, int, std::less<>> counts_;  // of the counted queries
  std::atomic<bool> perLine_;
  std::atomic<bool> crLf_;
  std::atomic<bool> closeBehindIdentity_{false};
  std::atomic<bool> stop_{false};
  // Release's request, and the bytes it sent (-1 while not yet sent).
  std::condition_variable released_;
  bool releasing_ = false;
  long releasedBytes_ = -1;
  std::thread thread_;
};

// The calling thread's session operations, for the scope's life, as the
// driver's members make them: those of one call that reads only its own
// replies (or, `directIo`, the caller's direct I/O), taking the I/O over
// at once from another thread that holds it.
class CallScope : public VisaCom_CallScope {
 public:
  explicit CallScope(bool directIo = false) : VisaCom_CallScope(!directIo, true) {}
};

// Rounds of "N?" on a session: every reply read with success must be the
// answer to the last "N?" that went out. A wrong one fails the test. With
// `driverCalls`, each round is one driver call.
class Rounds {
 public:
  explicit Rounds(IMessage* m, bool driverCalls = false, int sent = 0)
      : m_(m), driverCalls_(driverCalls), sent_(sent) {}
  // Writes `message` holding `queries` times "N?"; true when it went out.
  bool Write(std::string_view message = "N?\n", int queries = 1);
  // One round: "N?", then a read; true when the read returned its own
  // number.
  bool One();
  // `n` rounds: how many read their own numbers.
  int Run(int n);

 private:
  IMessage* m_;
  bool driverCalls_;
  int sent_;
};

// A case of a session against the paced instrument: its pace and what it
// does with the session (which knows the instrument's identity already).
struct PacedCase {
  const char* name;
  Pace pace;
  void (*run)(IMessage* m, PacedInstrument& instrument);
};

class PacedSession : public ::testing::TestWithParam<PacedCase> {
 protected:
  // The case on `m`, with the instrument on `fd`.
  void Run(IMessage* m, int fd);
};

// A case of a session against a peer whose bytes the case sends itself on
// `fd` (the peer's side of the connection). The session knows the peer's
// identity (kPacedIdentity) and has a time-out of 200 ms.
struct PeerCase {
  const char* name;
  void (*run)(IMessage* m, int fd);
};

class PeerSession : public ::testing::TestWithParam<PeerCase> {
 protected:
  void Run(IMessage* m, int fd);
};

}  // namespace mezt48::visa::test
