// The instrument of the soak (soak_test.cpp): scripted on the test's side
// of a connection (a socket or a pseudo-terminal), answering as IEEE 488.2
// has it, every reply naming its query, with faults drawn from a seed; and
// the trail of a run (its last calls and wire lines), printed when the run
// fails.
//
// What it answers:
// - "VOLT?" and "VOLT:FREQ?": how many of that query it has received, so
//   that a driver call's value says which query it answers;
// - "TAG? n": n; "LATE? n": n, two to three time-outs late;
// - "SETUP?" and "LOG?": a file as a definite-length block (FileBlock),
//   whose data hold an identity on a line of their own;
// - "BLOCK? n": a definite-length block whose data hold line feeds, a
//   carriage return, '#', ';' and n (TaggedBlock);
// - "DUMP?": a long definite-length block of lines (DumpBlock), which with
//   `cutBlocks` a restart often cuts short;
// - "NOTE? n": "SN #91" and n in eight digits, and "RES?": "LOT #91" and
//   how many "RES?" it has received in eight digits: text that looks like
//   the header of a block of over 100 MB whose data never come;
// - "*IDN?": kSoakIdentity, and ends the response: a query after it in the
//   same message is not answered (error -440);
// - "*STB?": the status byte, 0 (the common queries in any case; " 0" to
//   the session's own with `blankStatus`; with `blankAnswer`, the answer
//   to the session's own has blanks or tabs after each ';' and behind the
//   identity, as padded fields); with `slowIdentity`, the
//   session's own queries are answered long after the time-out;
// - commands and other queries: nothing.
// The answers to the queries of one message go in one line, parted by
// ';' (or, `perLine`, each on a line of its own, as some instruments do, and
// `perLineSwitch`, so at times), in the order the messages came. Its lines
// end LF (CR LF with `crLf`; `lineEndFlips`: the one, then the other, now
// and then).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace mezt48::soak {

using Clock = std::chrono::steady_clock;

inline constexpr char kSoakIdentity[] = "MELCARO,ZT4803LC,SOAK0001,1.00";
// The identity the instrument had with its older firmware, which it
// answers with no longer.
inline constexpr char kSoakOldIdentity[] = "MELCARO,ZT4803LC,SOAK0001,0.99";

// The reply to a file query as the instrument sends it, without its line
// feed: "SETUP?" a setup file that holds kSoakIdentity on a line, "LOG?" a
// log that holds kSoakOldIdentity on a line, "DUMP?" DumpBlock ("" for
// other queries).
std::string FileBlock(std::string_view query);
// The reply to "BLOCK? n", without its line feed.
std::string TaggedBlock(std::string_view tag);
// A long block of lines.
std::string DumpBlock();
// The reply to "NOTE? n" and "RES?" (the n-th), without its line feed.
std::string FalseHeader(std::string_view text, long n);

// The last events of a run, with the time since it began: the calls of its
// threads and what went over the wire.
class Trail {
 public:
  explicit Trail(Clock::time_point start) : start_(start) {}
  // `who`: 'A' the run's first thread, 'B' its second, '<' a message the
  // instrument received, '>' what it sent.
  void Add(char who, std::string_view what);
  std::string Text() const;
  double Seconds() const;

 private:
  static constexpr std::size_t kLines = 150;
  mutable std::mutex mutex_;
  const Clock::time_point start_;
  std::deque<std::string> lines_;
};

// The faults the instrument draws for its answers, each kind when it is on.
struct InstrumentFaults {
  bool late = false;           // up to three time-outs late
  bool dropped = false;        // never sent
  bool interrupted = false;    // dropped when a new message comes before it was sent (-410)
  bool pieces = false;         // sent in pieces, down to single bytes
  bool unaskedReply = false;   // a line nobody asked for right behind a driver call's reply
  bool unaskedAnswer = false;  // ... right behind the answer to the session's own query
  bool perLine = false;        // the units of a compound query answered one a line
  bool perLineSwitch = false;  // ... at times, once it has answered the session's own query in one line
  bool cutBlocks = false;      // a dump cut short by a restart, which hears and sends nothing for a while
  bool silentSpells = false;   // now and then silent for a while, hearing nothing, as while it restarts
  bool unaskedFront = false;   // a line nobody asked for just in front of a driver call's reply
  bool earlierAnswer = false;  // an earlier session's late answer in front of the identity at the open
  bool blankStatus = false;    // the session's status queries answered " 0"
  bool blankAnswer = false;    // blanks after each ';' and behind the identity in the answer to the session's query
  bool crLf = false;           // every line it sends ends CR LF
  bool lineEndFlips = false;   // its lines end LF, then CR LF, now and then the other way
  bool slowIdentity = false;   // the session's own queries answered two to eight time-outs late
  // Every message sent back as a line before its answer: an echo, which no
  // byte stream can tell from a reply. The soak's own check that it sees a
  // wrong value; never drawn.
  bool echo = false;
};

class SoakInstrument {
 public:
  // The queries whose answers count them.
  enum Counted { kVoltage, kFrequency, kResult, kCounted };
  static constexpr const char* kCountedQueries[kCounted] = {"VOLT?", "VOLT:FREQ?", "RES?"};

  // Answers on `fd`; with `listening`, `fd` listens and the instrument
  // answers on the first connection it accepts. Answers without faults
  // until SetFaulty.
  SoakInstrument(int fd, bool listening, unsigned seed, InstrumentFaults faults, Trail* trail);
  ~SoakInstrument();
  SoakInstrument(const SoakInstrument&) = delete;
  SoakInstrument& operator=(const SoakInstrument&) = delete;

  // Whether the answers to messages from now on draw faults.
  void SetFaulty(bool on) { faulty_ = on; }
  // The session's time-out, which the lateness of answers is measured in.
  void SetTimeoutMs(long ms) { timeoutMs_ = ms; }
  // How many of the counted query it has received.
  long Count(Counted query) const { return counts_[query]; }
  // The answer to `message`, a direct-I/O query, when it comes, goes with
  // a line nobody asked for right behind its reply, in the same write (""
  // for none).
  void PutLineBehind(std::string message);
  // Waits until that answer has gone out, and the other end has it (a
  // socket's peer acknowledged every byte; what a pseudo-terminal's reader
  // polls for once written is there), or it was dropped.
  void AwaitLineBehind();

 private:
  struct Answer {
    Clock::time_point due;
    std::deque<std::string> pieces;  // still to send, one write each
    int gapMs = 0;                   // between pieces
    bool interruptible = false;
    bool begun = false;
    bool lineBehind = false;  // the answer of PutLineBehind
    long restartMs = 0;       // once sent, the instrument restarts for so long
  };
  void Run();
  // The descriptor it answers on (-1 when none came before it stopped).
  int Connect();
  // Sends the pieces that are due; false when the connection went.
  bool SendDue(int fd);
  bool Send(int fd, std::string_view bytes);
  // Waits until the other end has acknowledged what went, over a socket.
  void AwaitTakenIn(int fd);
  // `message` is the one whose answer PutLineBehind named.
  bool AnswersLineBehind(std::string_view message);
  // The answer of PutLineBehind is out, or never will be.
  void LineBehindGone();
  // Hears and sends nothing for `ms`, its answers not yet sent dropped.
  void Restart(long ms, std::string_view why);
  // A message received: its answer, with the faults it draws, queued.
  void Hear(const std::string& message);
  // The answer to `message` ("" for none), one unit a line with `perLine`;
  // `getter`: it is one counted query alone, as a driver call asks it;
  // `session`: it is a query of the session's own, the identity query with
  // status queries in front, in upper case (the soak asks its own in lower
  // case).
  std::string Respond(std::string_view message, bool perLine, std::string_view lineEnd, bool* getter, bool* session);

  const int fd_;
  const bool listening_;
  const InstrumentFaults faults_;
  Trail* const trail_;
  std::atomic<bool> faulty_{false};
  std::atomic<long> timeoutMs_{2000};
  std::atomic<long> counts_[kCounted] = {};
  std::atomic<bool> stop_{false};
  std::mutex behindMutex_;
  std::condition_variable behindGone_;
  std::string behindMessage_;  // PutLineBehind's, until its answer is gone
  // The instrument's thread's own.
  std::mt19937 draw_;
  bool perLineNow_ = false;    // perLineSwitch's state
  bool shownOneLine_ = false;  // a compound query of the session's was answered in one line
  bool crLfNow_ = false;       // its lines end CR LF now
  bool opened_ = false;        // the identity query of the session's open was answered
  Clock::time_point deafUntil_{};  // restarting until then
  std::deque<Answer> answers_;  // in the order they go out
  std::thread thread_;
};

}  // namespace mezt48::soak
