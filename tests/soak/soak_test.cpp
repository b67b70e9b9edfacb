// A seeded soak of the stream sessions, a raw socket and a serial line (a
// pseudo-terminal), that holds their one promise: no call succeeds with
// another query's value.
//
// A run opens one driver session through the C interface on the soak's
// instrument (soak_instrument.h), makes calls drawn from its seed as a
// user's program would, from one thread and, when the run has it, a second
// one, and checks every call as it returns:
// - a success carries its own reply: a driver call's value is the count
//   of its own query at the instrument, a direct-I/O read's reply is one
//   that its caller may still read (OwnReplies);
// - no call runs past the longest time-out of the run by more than a
//   margin that only a hang can cross;
// - no call fails saying that an instrument of another identity answers:
//   the instrument has one, and only a file's data hold an older one;
// then a healthy phase, faults off and an ample time-out: within a few
// calls every call succeeds with its own reply (against an instrument that
// answers a compound query one unit a line, or did at times, with which a
// session may stay out of step until it is opened again, each call fails
// or succeeds with its own). The process's resident memory must stay
// within a bound over the runs.
//
// The seed draws the kinds of faults and calls of a run (kKindRows);
// MEZT48_SOAK_LEAVE_OUT names kinds to leave out (comma-separated), so
// that what a kind finds can be shown alone. MEZT48_SOAK_SECONDS is the
// length per transport (kDefaultSeconds unless set), spent on the fixed
// seeds and one drawn from the clock; MEZT48_SOAK_SEED runs one seed for
// all of it. A failed run prints its seed, what failed, how to replay it
// and the trail of its last calls and wire lines.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/visacom.h"
#include "soak_instrument.h"
#include "soak_settings.h"
#include "support/resident_memory.h"
#include "support/stream_link.h"

namespace mezt48::soak {
namespace {

// ---------------------------------------------------------------------------
// The kinds of faults and calls a seed draws from.

enum Kind : unsigned {
  // The instrument's.
  kLate,
  kDropped,
  kInterrupted,
  kPieces,
  kUnaskedReply,
  kUnaskedAnswer,
  kUnaskedDirect,
  kPerLine,
  kPerLineSwitch,
  // The calls'.
  kSetter,
  kReadLater,
  kTwoWrites,
  kNoLineFeed,
  kOwnIdentity,
  kBlockIdentity,
  kOlderIdentity,
  kClear,
  kTimeOuts,
  kSecondThread,
  kAfterGiveUp,
  // Added later, at the end, so that a seed draws the kinds above as before.
  kWholeBlocks,
  kCutBlocks,
  kFalseHeaders,
  kSilentClears,
  kUnaskedFront,
  kEarlierAnswer,
  kBlankStatus,
  kSlowIdentity,
  kCrLf,
  kLineEndFlips,
  kBlankAnswer,
  kLateDirect,
  kEndedThreads,
  kKindCount
};

struct KindRow {
  Kind kind;
  const char* name;  // as MEZT48_SOAK_LEAVE_OUT names it
  double odds;       // that a seed draws it
  const char* what;
};

constexpr KindRow kKindRows[] = {
    {kLate,          "late",           0.8,  "answers up to three time-outs late"},
    {kDropped,       "dropped",        0.6,  "answers never sent"},
    {kInterrupted,   "interrupted",    0.6,  "answers dropped when a new message comes first (-410)"},
    {kPieces,        "pieces",         0.7,  "answers sent in pieces, down to single bytes"},
    {kUnaskedReply,  "unasked-reply",  0.6,  "a line nobody asked for right behind a driver call's reply"},
    {kUnaskedAnswer, "unasked-answer", 0.6,  "a line nobody asked for right behind the session's own query's answer"},
    {kUnaskedDirect, "unasked-direct", 0.6,  "a line nobody asked for right behind a direct-I/O reply read later"},
    {kPerLine,       "per-line",       0.25, "an instrument that answers a compound query one unit a line"},
    {kPerLineSwitch, "per-line-flips", 0.3,  "the same at times, after answering the session's query in one line"},
    {kSetter,        "setter",         0.8,  "driver calls that set the voltage"},
    {kReadLater,     "read-later",     0.8,  "direct-I/O queries read after other calls, or never"},
    {kTwoWrites,     "two-writes",     0.7,  "direct-I/O messages written in two pieces"},
    {kNoLineFeed,    "no-line-feed",   0.5,  "direct-I/O messages left without their line feed"},
    {kOwnIdentity,   "own-identity",   0.7,  "the caller's own \"*IDN?\", whole and in two writes"},
    {kBlockIdentity, "block-identity", 0.5,  "files read as blocks whose data hold the identity on a line, often late"},
    {kOlderIdentity, "older-identity", 0.3,  "the same with the identity of older firmware in the data"},
    {kClear,         "clear",          0.6,  "device clears"},
    {kTimeOuts,      "time-outs",      0.8,  "time-outs changed between calls, 0 ms included"},
    {kSecondThread,  "second-thread",  0.6,  "a second thread: driver calls and locked write-and-read sequences"},
    {kAfterGiveUp,   "after-give-up",  0.8,  "direct I/O going on after a read that heard its reply given up"},
    {kWholeBlocks,   "whole-blocks",   0.6,  "blocks whose data hold line feeds read whole, or cut at a small count"},
    {kCutBlocks,     "cut-blocks",     0.4,  "long blocks cut short by a restart, which hears and sends nothing a while"},
    {kFalseHeaders,  "false-headers",  0.5,  "text replies that look like the header of a block whose data never come"},
    {kSilentClears,  "silent-clears",  0.4,  "an instrument silent now and then, and a device clear after every failure"},
    {kUnaskedFront,  "unasked-front",  0.6,  "a line nobody asked for just in front of a driver call's reply, 2 ms ahead"},
    {kEarlierAnswer, "earlier-answer", 0.6,  "an earlier session's late answer in front of the identity when the session opens"},
    {kBlankStatus,   "blank-status",   0.6,  "status bytes answered with a blank in front (\" 0\")"},
    {kSlowIdentity,  "slow-identity",  0.5,  "the session's own queries answered two to eight time-outs late"},
    {kCrLf,          "cr-lf",          0.4,  "lines ended CR LF"},
    {kLineEndFlips,  "line-end-flips", 0.4,  "lines ended LF, now and then CR LF, and back"},
    {kBlankAnswer,   "blank-answer",   0.5,  "the session's query answered with blanks after ';' and behind the identity"},
    {kLateDirect,    "late-direct",    0.6,  "a direct-I/O read that times out, then driver calls and a new query"},
    {kEndedThreads,  "ended-threads",  0.8,  "callers' threads that end, with a query unread, and new ones that take their id"},
};
static_assert(std::size(kKindRows) == kKindCount);
static_assert([] {
  for (unsigned i = 0; i < kKindCount; ++i)
    if (kKindRows[i].kind != i) return false;
  return true;
}());

using Kinds = std::bitset<kKindCount>;

std::string KindNames(const Kinds& kinds) {
  std::string names;
  for (const KindRow& row : kKindRows)
    if (kinds[row.kind]) names += (names.empty() ? "" : ",") + std::string(row.name);
  return names.empty() ? "none" : names;
}

// The kinds of the run of `seed`, those left out aside.
Kinds DrawKinds(unsigned seed, const Kinds& leftOut) {
  std::mt19937 draw(seed);
  Kinds kinds;
  for (const KindRow& row : kKindRows) kinds[row.kind] = std::uniform_real_distribution<double>(0, 1)(draw) < row.odds;
  return kinds & ~leftOut;
}

// ---------------------------------------------------------------------------
// What the environment asks for.

// Between them they draw every kind (SoakChecks.FixedSeedsDrawEveryKind),
// the second draws per-line-flips without per-line, and the third
// false-headers, unasked-front, earlier-answer, blank-status,
// slow-identity, cr-lf, blank-answer, late-direct and ended-threads without
// either (nor a second thread): after answers one unit a line a
// session may fail until it is opened again, so that only a run without
// them holds its healthy phase to every call reading its own reply, which
// a session that a false header, a line in front of a reply, a status byte
// it cannot read, queries asked faster than they are answered or a line
// end it does not know keeps out of step fails.
constexpr unsigned kFixedSeeds[] = {3, 30, 6};

struct Settings : Length {
  Kinds leftOut;
};

Settings ReadSettings() {
  Settings s;
  static_cast<Length&>(s) = ReadLength();
  if (const char* text = std::getenv("MEZT48_SOAK_LEAVE_OUT")) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      if (name.empty()) continue;
      const auto row = std::find_if(std::begin(kKindRows), std::end(kKindRows),
                                    [&](const KindRow& r) { return name == r.name; });
      if (row == std::end(kKindRows)) {
        Kinds all;
        s.error += "MEZT48_SOAK_LEAVE_OUT names no kind \"" + std::string(name) + "\"; the kinds are " +
                   KindNames(all.set()) + ". ";
      } else {
        s.leftOut.set(row->kind);
      }
    }
  }
  return s;
}

// A soak longer than the test watchdog's bound (60 s unless set) raises it.
[[maybe_unused]] const bool kWatchdogBound = [] {
  if (!std::getenv("MEZT48_TEST_WATCHDOG_S")) {
    const double seconds = ReadSettings().seconds;
    setenv("MEZT48_TEST_WATCHDOG_S", std::to_string(static_cast<long>(2 * seconds) + 120).c_str(), 1);
  }
  return true;
}();

// ---------------------------------------------------------------------------
// What a direct-I/O caller may read.

// The replies that a caller of direct I/O (a thread) may still read with
// success, oldest first, as the stream sessions' rules have it:
// - a message with a query that went out, or may have gone out (its write
//   failed after some of it went), owes its reply;
// - a read that succeeds takes one of them whole, however many line feeds
//   its block holds, and delivers at most its count of it (the rest is
//   dropped); those before it can no longer come;
// - a read that fails because its reply was given up (by a driver call or
//   another thread) gives up every reply the caller still had due;
// - a read that times out with replies due keeps them for a read that
//   tries again; the caller's next message gives them up;
// - a driver call on the caller's thread that asks a query, and the
//   caller's device clear, give them up.
// Where the check cannot know what the session knows, it lets a reply
// pass rather than reject one that may still be due: another thread's
// calls may give replies up at times this thread cannot see, and may end
// a message the caller left open, so that the caller's next write may or
// may not begin a message (the replies due at a timed-out read are then
// given up by the first write that certainly begins one).
class OwnReplies {
 public:
  // A message that owes `reply` (without its line feed); `open`: it has
  // not ended yet.
  void Owe(std::string reply, bool open) {
    due_.push_back(std::move(reply) + "\n");
    open_ = open;
  }
  // A write of the caller's; `mayContinue`: it may go on with a message
  // the caller left open (and ends it).
  void Wrote(bool mayContinue) {
    if (mayContinue) {
      open_ = false;
      return;
    }
    due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(atRisk_));
    // The session gives up every reply it counts, a lost one among them.
    if (atRisk_ > 0) lost_ = false;
    atRisk_ = 0;
  }
  void ReadFailed(bool givenUp) {
    if (givenUp) {
      GiveUp();
      return;
    }
    // A reply of a message still open is not due yet.
    atRisk_ = std::max(atRisk_, due_.size() - (open_ ? 1 : 0));
  }
  // True when `bytes`, what a read of `count` bytes (below 0: all)
  // delivered, may be read: a reply, or as much of it as the count takes,
  // its line ended LF or CR LF as the instrument sent it.
  bool Read(std::string_view bytes, long count) {
    auto cut = [&](std::string_view reply) {
      return count < 0 ? reply : reply.substr(0, static_cast<std::size_t>(count));
    };
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      const std::string_view reply = *it;
      const std::string crLf = std::string(reply.substr(0, reply.size() - 1)) + "\r\n";
      if (bytes != cut(reply) && bytes != cut(crLf)) continue;
      const std::size_t before = static_cast<std::size_t>(it - due_.begin());
      due_.erase(due_.begin(), it + 1);
      lost_ = lost_ || before > 0;
      const std::size_t taken = before + 1;
      atRisk_ = atRisk_ > taken ? atRisk_ - taken : 0;
      return true;
    }
    return false;
  }
  void GiveUp() {
    due_.clear();
    atRisk_ = 0;
    open_ = false;
    lost_ = false;
  }
  bool Empty() const { return due_.empty(); }
  // A driver call (it takes the I/O over) came: where the session may
  // count a reply of the caller's that no read which timed out has heard of
  // (one due, or one the instrument lost), the caller's next read may hear
  // that the call gave it up. Before the call's GiveUp or Wrote.
  void CallCame() { mayHear_ = mayHear_ || due_.size() > atRisk_ || lost_; }
  // Whether this read may hear so; a read hears it once.
  bool ReadMayHear() { return std::exchange(mayHear_, false); }
  // A read took a reply past an earlier one, which the instrument lost
  // (dropped, or interrupted by a later message, -410): the session, which
  // cannot tell, may still count it until it gives up the replies it
  // counts.
  bool MayCountALostReply() const { return lost_; }
  std::size_t Count() const { return due_.size(); }
  // Each without its line feed, and a block's line feeds as "\n".
  std::string Text() const {
    std::string text;
    for (const std::string& r : due_) {
      text += text.empty() ? "\"" : ", \"";
      for (char c : std::string_view(r).substr(0, r.size() - 1)) {
        if (c == '\n')
          text += "\\n";
        else
          text += c;
      }
      text += "\"";
    }
    return "[" + text + "]";
  }

 private:
  std::deque<std::string> due_;  // with their line feeds
  bool open_ = false;       // the last one's message has not ended
  bool lost_ = false;       // MayCountALostReply
  bool mayHear_ = false;    // CallCame
  std::size_t atRisk_ = 0;  // the oldest, due at a read that timed out: the next message gives them up
};

// ---------------------------------------------------------------------------
// The connections.

enum class Transport { kSocket, kSerial };

using Link = test::StreamLink;

const char* TransportName(Transport t) { return t == Transport::kSocket ? "TcpSocket" : "Serial"; }

// The buffer of a direct-I/O read: room for every reply the instrument
// sends whole, and the count of a read that takes all of one.
constexpr ViInt64 kReadBuffer = 8192;
// The process's resident memory may grow this much over the runs of a
// transport (the sanitizer's quarantine of freed memory included), looked
// at every so many calls.
constexpr long kMemoryGrowthMiB = 512;
constexpr long kCallsPerMemoryLook = 256;

using test::ResidentMiB;

// ---------------------------------------------------------------------------
// One run.

// The time-outs a run sets (with kTimeOuts; kBaseTimeoutMs without), and
// that of its healthy phase: above any pause of a loaded machine.
constexpr long kTimeoutsMs[] = {0, 1, 10, 30, 80};
constexpr long kBaseTimeoutMs = 30;
constexpr long kHealthyTimeoutMs = 5000;
// A call takes at most this many of the run's longest time-out (its waits
// for another thread's exchange, for the session's way back in step, its
// write and its read), and the margin, which only a hang crosses.
constexpr long kCallTimeouts = 8;
constexpr long kCallMarginMs = 5000;
// The healthy phase: calls in a row that read their own replies, within
// so many calls.
constexpr int kHealthyInRow = 8;
constexpr int kHealthyCalls = 16;
// Against an instrument that answers each unit on a line of its own, the
// session may wait out every call's time-out until it is opened again:
// a few calls, each under a shorter one, show that none reads another's.
constexpr int kPerLineHealthyCalls = 4;
constexpr long kPerLineHealthyTimeoutMs = 500;
// Direct-I/O replies a caller leaves due at most before it reads.
constexpr std::size_t kMostOwed = 6;
// With kEndedThreads, the most calls a caller's thread makes before it ends.
constexpr int kMostCallsALife = 12;
// The second thread's tags, apart from the first's.
constexpr long kSecondTags = 1000000;
// What the error record of a direct-I/O read says when a driver call or
// another thread gave its reply up.
constexpr char kGivenUpText[] = "are given up: send again those that are needed";
// The error of a call when the record may be another call's.
constexpr char kNotOwnRecord[] = "(the error record may be another call's)";

class SoakRun {
 public:
  // `residentMiB`: the process's resident memory before the runs.
  SoakRun(Transport transport, unsigned seed, Kinds kinds, Clock::duration length, long residentMiB,
          InstrumentFaults extra = {})
      : transport_(transport),
        seed_(seed),
        kinds_(kinds),
        length_(length),
        residentMiB_(residentMiB),
        extra_(extra),
        trail_(Clock::now()) {}

  // "" when every check held; else what failed, how to replay it and the
  // trail of the run's last events.
  std::string Go();
  long Calls() const { return calls_; }
  long OwnRead() const { return own_; }

 private:
  // A caller: a thread, with what it may read and how far it is.
  struct Caller {
    char who;
    SoakInstrument::Counted getter;
    long nextTag;
    std::mt19937 draw;
    soak::OwnReplies replies;
    bool open = false;        // its last write left a message without its line feed
    bool clearFirst = false;  // a device clear it owes (one that failed) goes before its next write
    bool lastFailed = false;  // its last call failed
    // Its C calls begun and under way: another caller's error text is its
    // own only if none of these ran beside its call (the session has one
    // error record).
    std::atomic<long> begun{0};
    std::atomic<int> active{0};
  };
  // A call of the first thread, drawn by its weight among those whose kind
  // the run has.
  struct Op {
    Kind needs;  // kKindCount: every run
    int weight;
    bool (SoakRun::*run)(Caller&);
  };
  static const Op kOps[];

  bool Open();
  void Close();
  void Healthy();
  void SecondThread();
  // The calls of `c` (`call` makes one, false once the caller has none to
  // make), then `tail`.
  void Lives(Caller& c, const std::function<bool()>& call, const std::function<void()>& tail);
  bool Has(Kind kind) const { return kind == kKindCount || kinds_[kind]; }

  // Each call: true when it read its own reply.
  bool DriverGet(Caller& c);
  bool DriverSet(Caller& c);
  bool QueryAndRead(Caller& c);
  bool QueryInTwoWrites(Caller& c);
  bool QueryReadLater(Caller& c);
  bool ReadEarlier(Caller& c);
  bool QueryWithoutLineFeed(Caller& c);
  bool OwnIdentity(Caller& c);
  bool ReadSetupFile(Caller& c);
  bool ReadLog(Caller& c);
  bool ReadTaggedBlock(Caller& c);
  bool ReadDump(Caller& c);
  bool QueryFalseHeader(Caller& c);
  bool DriverResult(Caller& c);
  bool DeviceClear(Caller& c);
  bool NewTimeout(Caller& c);
  bool LockedQuery(Caller& c);
  bool QueryLineBehind(Caller& c);
  bool LateQueryThenDriverCalls(Caller& c);
  void FirstCall();

  // The parts of those.
  // `call` with the session's lock held.
  bool Locked(Caller& c, bool (SoakRun::*call)(Caller&));
  bool WriteWithLineBehind(Caller& c);
  // A direct-I/O write of `text`, whose message owes the reply `owes` (""
  // for none); `goesOn`: the rest of the message the caller's last write
  // began.
  bool Write(Caller& c, std::string text, std::string owes = "", bool goesOn = false);
  // A read of one reply into a buffer of kReadBuffer bytes, at most `count`
  // bytes of it.
  bool Read(Caller& c, ViInt64 count = 256);
  // A file query (FileBlock) written and its reply read whole, or cut at a
  // count of a few bytes.
  bool ReadFile(Caller& c, const std::string& query, const std::string& reply);
  // `first`: the first after the session opened, which sets the run's
  // longest time-out afresh.
  void SetTimeout(Caller& c, long ms, bool first = false);
  // How a call went: its status, its error record when it failed, how
  // long it took.
  struct Outcome {
    ViStatus status = VI_SUCCESS;
    std::string error;
    double ms = 0;
    bool Ok() const { return status >= VI_SUCCESS; }
  };
  // Runs one call of `c`, timed and checked against the bound; with
  // `record`, a call of the C interface, whose error record is its own only
  // if no call of the other caller ran beside it (the session has one
  // record; else the error says so).
  template <class Call>
  Outcome Timed(Caller& c, const std::string& what, Call call, bool record = true);
  // The call in the trail: `result` when it succeeded.
  void Note(Caller& c, const std::string& what, const Outcome& o, const std::string& result);
  void Wrong(Caller& c, const std::string& what);
  bool Failed() const { return failed_; }
  long BoundMs() const { return kCallTimeouts * longestTimeoutMs_ + kCallMarginMs; }

  const Transport transport_;
  const unsigned seed_;
  const Kinds kinds_;
  const Clock::duration length_;
  const long residentMiB_;
  const InstrumentFaults extra_;
  Trail trail_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<SoakInstrument> instrument_;
  ViSession vi_ = 0;
  ComPtr<IMessage> io_;  // for device clears
  Caller first_{'A', SoakInstrument::kVoltage, 1, std::mt19937(seed_ ^ 0x5A5A5A5Au), {}};
  Caller second_{'B', SoakInstrument::kFrequency, kSecondTags, std::mt19937(seed_ ^ 0xA5A5A5A5u), {}};
  std::atomic<bool> stopSecond_{false};
  std::atomic<long> longestTimeoutMs_{2000};
  std::atomic<long> calls_{0};
  std::atomic<long> own_{0};
  std::atomic<bool> failed_{false};
  std::mutex failureMutex_;
  std::string failure_;
};

const SoakRun::Op SoakRun::kOps[] = {
    {kKindCount,     8, &SoakRun::DriverGet},
    {kSetter,        2, &SoakRun::DriverSet},
    {kKindCount,     8, &SoakRun::QueryAndRead},
    {kTwoWrites,     2, &SoakRun::QueryInTwoWrites},
    {kReadLater,     3, &SoakRun::QueryReadLater},
    {kReadLater,     3, &SoakRun::ReadEarlier},
    {kUnaskedDirect, 2, &SoakRun::QueryLineBehind},
    {kNoLineFeed,    1, &SoakRun::QueryWithoutLineFeed},
    {kOwnIdentity,   2, &SoakRun::OwnIdentity},
    {kBlockIdentity, 2, &SoakRun::ReadSetupFile},
    {kOlderIdentity, 2, &SoakRun::ReadLog},
    {kWholeBlocks,   3, &SoakRun::ReadTaggedBlock},
    {kCutBlocks,     2, &SoakRun::ReadDump},
    {kFalseHeaders,  1, &SoakRun::QueryFalseHeader},
    {kFalseHeaders,  1, &SoakRun::DriverResult},
    {kClear,         1, &SoakRun::DeviceClear},
    {kTimeOuts,      2, &SoakRun::NewTimeout},
    {kLateDirect,    2, &SoakRun::LateQueryThenDriverCalls},
};

std::string SoakRun::Go() {
  const Clock::time_point start = Clock::now();
  if (Open()) {
    instrument_->SetFaulty(true);
    SetTimeout(first_, Has(kTimeOuts) ? kTimeoutsMs[std::size(kTimeoutsMs) - 1] : kBaseTimeoutMs, true);
    std::thread second;
    if (Has(kSecondThread)) second = std::thread([this] { SecondThread(); });
    Lives(
        first_,
        [&] {
          if (Failed() || Clock::now() - start >= length_) return false;
          FirstCall();
          return true;
        },
        [&] {
          stopSecond_ = true;
          if (second.joinable()) second.join();
          if (!Failed()) Healthy();
        });
  }
  Close();
  std::lock_guard lock(failureMutex_);
  return failure_;
}

// A call of the first caller, drawn by its weight.
void SoakRun::FirstCall() {
  int total = 0;
  for (const Op& op : kOps) total += Has(op.needs) ? op.weight : 0;
  int pick = std::uniform_int_distribution<int>(1, total)(first_.draw);
  for (const Op& op : kOps) {
    if (!Has(op.needs) || (pick -= op.weight) > 0) continue;
    (this->*op.run)(first_);
    break;
  }
  // As many programs do: a device clear after every call that failed.
  if (Has(kSilentClears) && first_.lastFailed) DeviceClear(first_);
}

// On the calling thread; with kEndedThreads, on a row of threads, each a
// life of a few calls that may end with a direct-I/O query written and not
// read. The next takes over as the caller, a new thread to which the
// system may give the id of the one that ended (glibc does at once), with
// no reply of its own due and no message left open: the session must give
// it nothing of the one that ended. `tail` runs on the last.
void SoakRun::Lives(Caller& c, const std::function<bool()>& call, const std::function<void()>& tail) {
  if (!Has(kEndedThreads)) {
    while (call()) {
    }
    tail();
    return;
  }
  std::optional<std::thread::id> ended;
  for (bool over = false; !over;) {
    const int calls = std::uniform_int_distribution<int>(1, kMostCallsALife)(c.draw);
    const bool leavesAQuery = std::uniform_int_distribution<int>(0, 1)(c.draw) == 0;
    std::thread([&] {
      ComApartment apartment{COINIT_MULTITHREADED};
      if (ended)
        trail_.Add(c.who, std::string("a new thread takes over from the one that ended, ") +
                              (*ended == std::this_thread::get_id() ? "with its id" : "with an id of its own"));
      for (int i = 0; i < calls && !over; ++i) over = !call();
      if (over) {
        tail();
        return;
      }
      if (leavesAQuery) {
        const std::string tag = std::to_string(c.nextTag++);
        Write(c, "TAG? " + tag + "\n", tag);
      }
      trail_.Add(c.who, "the thread ends" + std::string(c.replies.Empty() ? "" : ", its direct-I/O replies unread"));
      ended = std::this_thread::get_id();
    }).join();
    c.replies = soak::OwnReplies();
    c.open = c.clearFirst = c.lastFailed = false;
  }
}

bool SoakRun::Open() {
  link_ = std::make_unique<Link>(transport_ == Transport::kSocket ? Link::kSocket : Link::kSerial);
  InstrumentFaults faults = extra_;
  faults.late = kinds_[kLate];
  faults.dropped = kinds_[kDropped];
  faults.interrupted = kinds_[kInterrupted];
  faults.pieces = kinds_[kPieces];
  faults.unaskedReply = kinds_[kUnaskedReply];
  faults.unaskedAnswer = kinds_[kUnaskedAnswer];
  faults.perLine = kinds_[kPerLine];
  faults.perLineSwitch = kinds_[kPerLineSwitch];
  faults.cutBlocks = kinds_[kCutBlocks];
  faults.silentSpells = kinds_[kSilentClears];
  faults.unaskedFront = kinds_[kUnaskedFront];
  faults.earlierAnswer = kinds_[kEarlierAnswer];
  faults.blankStatus = kinds_[kBlankStatus];
  faults.crLf = kinds_[kCrLf];
  faults.lineEndFlips = kinds_[kLineEndFlips];
  faults.slowIdentity = kinds_[kSlowIdentity];
  faults.blankAnswer = kinds_[kBlankAnswer];
  instrument_ = std::make_unique<SoakInstrument>(link_->Fd(), link_->Listening(), seed_, faults, &trail_);
  const Outcome o = Timed(first_, "InitWithOptions", [&] {
    return mezt48_InitWithOptions(link_->Resource().c_str(), VI_TRUE, VI_FALSE, "Cache=false, QueryInstrStatus=false",
                                  &vi_);
  });
  if (!o.Ok()) {
    Wrong(first_, "the session did not open: " + test::ErrorRecord(0));
    return false;
  }
  ComPtr<IMelcaroZt48System> system;
  ComPtr<IFormattedIO488> formatted;
  if (IviCGetInterface(vi_, &system) != VI_SUCCESS || system->get_DirectIO(formatted.GetAddressOf()) != S_OK ||
      formatted->get_IO(io_.GetAddressOf()) != S_OK) {
    Wrong(first_, "no VISA session for device clears");
    return false;
  }
  return true;
}

void SoakRun::Close() {
  io_ = nullptr;
  if (vi_) mezt48_close(vi_);
  vi_ = 0;
  instrument_.reset();
  link_.reset();
}

void SoakRun::Healthy() {
  trail_.Add('A', "healthy phase: no faults from here on");
  instrument_->SetFaulty(false);
  // An instrument that switched answers one line a message from here on,
  // but the session may have given up asking while it answered one unit a
  // line.
  const bool perLine = kinds_[kPerLine] || kinds_[kPerLineSwitch];
  SetTimeout(first_, perLine ? kPerLineHealthyTimeoutMs : kHealthyTimeoutMs);
  const int calls = perLine ? kPerLineHealthyCalls : kHealthyCalls;
  int inRow = 0;
  for (int call = 0; call < calls && inRow < kHealthyInRow && !Failed(); ++call)
    inRow = (call % 2 == 0 ? DriverGet(first_) : QueryAndRead(first_)) ? inRow + 1 : 0;
  // No session comes back in step with an instrument that answers its
  // query in two lines: it may fail until it is opened again.
  if (!Failed() && inRow < kHealthyInRow && !perLine)
    Wrong(first_, "the healthy phase did not read " + std::to_string(kHealthyInRow) + " own replies in a row within " +
                      std::to_string(kHealthyCalls) + " calls");
}

void SoakRun::SecondThread() {
  ComApartment apartment{COINIT_MULTITHREADED};
  Lives(
      second_,
      [this] {
        if (stopSecond_ || Failed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 5)(second_.draw)));
        if (std::uniform_int_distribution<int>(0, 1)(second_.draw) == 0)
          DriverGet(second_);
        else
          LockedQuery(second_);
        return true;
      },
      [] {});
}

template <class Call>
SoakRun::Outcome SoakRun::Timed(Caller& c, const std::string& what, Call call, bool record) {
  Caller& other = &c == &first_ ? second_ : first_;
  const long otherBegun = other.begun;
  const bool alone = other.active == 0;
  ++c.begun;
  ++c.active;
  const Clock::time_point start = Clock::now();
  Outcome o;
  o.status = call();
  o.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  c.lastFailed = !o.Ok();
  if (!o.Ok() && record) {
    o.error = test::ErrorRecord(vi_);
    // The instrument never answers with its older identity: only the data
    // of its log hold it.
    if (o.error.find(kSoakOldIdentity) != std::string::npos)
      Wrong(c, what + " failed saying that an instrument of the identity \"" + kSoakOldIdentity +
                   "\" answers, which only the data of the log's block hold: " + o.error);
    if (!alone || other.active != 0 || other.begun != otherBegun) o.error = kNotOwnRecord;
  }
  --c.active;
  if (++calls_ % kCallsPerMemoryLook == 0) {
    if (const long grown = ResidentMiB() - residentMiB_; grown >= kMemoryGrowthMiB)
      Wrong(c, "the process's resident memory grew by " + std::to_string(grown) + " MiB");
  }
  if (o.ms > BoundMs())
    Wrong(c, what + " took " + std::to_string(static_cast<long>(o.ms)) + " ms, past the bound of " +
                 std::to_string(BoundMs()) + " ms (the run's longest time-out " + std::to_string(longestTimeoutMs_) +
                 " ms)");
  return o;
}

void SoakRun::Note(Caller& c, const std::string& what, const Outcome& o, const std::string& result) {
  char took[32];
  std::snprintf(took, sizeof took, " (%.1f ms)", o.ms);
  trail_.Add(c.who, what + (o.Ok() ? " -> " + result : " failed: " + o.error) + took);
}

void SoakRun::Wrong(Caller& c, const std::string& what) {
  std::lock_guard lock(failureMutex_);
  if (failed_) return;
  trail_.Add(c.who, "WRONG: " + what);
  char after[32];
  std::snprintf(after, sizeof after, ", after %.3f s: ", trail_.Seconds());
  failure_ = TransportName(transport_) + std::string(", seed ") + std::to_string(seed_) + after + what +
             "\n  kinds: " + KindNames(kinds_) + "\n  replay: MEZT48_SOAK_SEED=" + std::to_string(seed_) +
             " MEZT48_SOAK_LEAVE_OUT=" + KindNames(~kinds_) + " tests/soak/soak --gtest_filter=" +
             TransportName(transport_) + ".*\n  the last calls (A, B, when they returned) and wire lines (< received, "
             "> sent):\n" + trail_.Text();
  failed_ = true;
}

// ---------------------------------------------------------------------------
// The calls.

bool SoakRun::DriverGet(Caller& c) {
  const char* name = c.getter == SoakInstrument::kVoltage ? "GetVoltage" : "GetVoltageFrequency";
  const long before = instrument_->Count(c.getter);
  ViReal64 value = -1;
  const Outcome o = Timed(c, name, [&] {
    return c.getter == SoakInstrument::kVoltage ? mezt48_GetVoltage(vi_, &value)
                                                : mezt48_GetVoltageFrequency(vi_, &value);
  });
  const long after = instrument_->Count(c.getter);
  // A driver call reads only the replies to its own queries, and ends a
  // message the caller left open.
  c.replies.CallCame();
  c.replies.GiveUp();
  c.open = false;
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.17g", value);
  Note(c, name, o, shown);
  if (!o.Ok()) return false;
  // Its query is the last of its kind the instrument received when it
  // returns, and came after it began.
  if (value != static_cast<double>(after)) {
    Wrong(c, std::string(name) + " returned " + shown + " where its own query was the instrument's number " +
                 std::to_string(after));
    return false;
  }
  if (after <= before) {
    Wrong(c, std::string(name) + " returned " + shown + ", the count of a query the instrument had before the call");
    return false;
  }
  ++own_;
  return true;
}

bool SoakRun::DriverSet(Caller& c) {
  const double volts = std::uniform_int_distribution<int>(100, 5000)(c.draw);
  const Outcome o = Timed(c, "SetVoltage", [&] { return mezt48_SetVoltage(vi_, volts); });
  // A driver command leaves the caller's replies due, but for those of a
  // read that timed out, and ends a message the caller left open.
  c.replies.CallCame();
  c.replies.Wrote(false);
  c.open = false;
  Note(c, "SetVoltage " + std::to_string(static_cast<int>(volts)), o, "done");
  return false;
}

bool SoakRun::Write(Caller& c, std::string text, std::string owes, bool goesOn) {
  if (c.clearFirst) DeviceClear(c);
  // A message the caller left open ends with its line feed first.
  const bool continues = c.open;
  if (continues && !goesOn) text.insert(0, "\n");
  c.replies.Wrote(continues);
  ViInt64 written = 0;
  const Outcome o = Timed(c, "viWrite", [&] {
    return mezt48_viWrite(vi_, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()),
                          &written);
  });
  Note(c, "viWrite \"" + text + "\"", o, std::to_string(written) + " bytes");
  // What went ends the caller's message or leaves it open. A message of
  // which nothing went (a write that waited in vain for the session to
  // come back in step) owes nothing: a read then has no reply due, and may
  // take what nobody asked for.
  const std::size_t went = static_cast<std::size_t>(std::clamp<ViInt64>(written, 0, static_cast<ViInt64>(text.size())));
  if (went > 0) c.open = text[went - 1] != '\n';
  if (!owes.empty() && (went > 0 || (goesOn && continues))) c.replies.Owe(std::move(owes), text.back() != '\n');
  return o.Ok();
}

bool SoakRun::Read(Caller& c, ViInt64 count) {
  std::vector<ViByte> buffer(static_cast<std::size_t>(kReadBuffer));
  ViInt64 got = 0;
  const Outcome o = Timed(c, "viRead", [&] { return mezt48_viRead(vi_, count, buffer.data(), &got); });
  std::string reply(reinterpret_cast<const char*>(buffer.data()), o.Ok() ? static_cast<std::size_t>(got) : 0);
  Note(c, "viRead " + std::to_string(count), o, "\"" + reply + "\"");
  // A read hears at most once that a call gave its replies up, and only
  // of replies that no read of its had heard of (another thread's calls
  // come at times the caller cannot see).
  const bool mayHear = c.replies.ReadMayHear() || kinds_[kSecondThread];
  if (!o.Ok()) {
    const bool givenUp = o.error.find(kGivenUpText) != std::string::npos;
    if (givenUp && !mayHear)
      Wrong(c, "viRead failed saying that its replies were given up, where no call came after a reply of its "
               "caller's that no read had heard of: " + o.error);
    c.replies.ReadFailed(givenUp);
    // Left out, the caller clears the device at once after such a read (or
    // one that may have been such).
    if (!kinds_[kAfterGiveUp] && (givenUp || o.error == kNotOwnRecord)) {
      c.clearFirst = true;
      DeviceClear(c);
    }
    return false;
  }
  const std::string due = c.replies.Text();
  if (!c.replies.Read(reply, count)) {
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    Wrong(c, "viRead of " + std::to_string(count) + " bytes returned \"" + reply +
                 "\" where the replies its caller may read are " + due);
    return false;
  }
  ++own_;
  return true;
}

bool SoakRun::QueryAndRead(Caller& c) {
  const std::string tag = std::to_string(c.nextTag++);
  return Write(c, "TAG? " + tag + "\n", tag) && Read(c);
}

bool SoakRun::QueryInTwoWrites(Caller& c) {
  const std::string tag = std::to_string(c.nextTag++);
  const std::string message = "TAG? " + tag + "\n";
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, message.size() - 1)(c.draw);
  if (!Write(c, message.substr(0, cut))) return false;
  return Write(c, message.substr(cut), tag, true) && Read(c);
}

bool SoakRun::QueryReadLater(Caller& c) {
  if (c.replies.Count() >= kMostOwed) return ReadEarlier(c);
  const std::string tag = std::to_string(c.nextTag++);
  Write(c, "TAG? " + tag + "\n", tag);
  return false;
}

bool SoakRun::ReadEarlier(Caller& c) { return c.replies.Empty() ? QueryAndRead(c) : Read(c); }

bool SoakRun::QueryWithoutLineFeed(Caller& c) {
  const std::string tag = std::to_string(c.nextTag++);
  Write(c, "TAG? " + tag, tag);
  return false;
}

// The caller's identity queries are in lower case, as a header may be:
// the session takes them for what they are, and the instrument tells them
// from the session's own.
bool SoakRun::OwnIdentity(Caller& c) {
  switch (std::uniform_int_distribution<int>(0, 2)(c.draw)) {
    case 0:
      return Write(c, "*idn?\n", kSoakIdentity) && Read(c);
    case 1:
      return Write(c, "*id") && Write(c, "n?\n", kSoakIdentity, true) && Read(c);
    default:
      // The session's own query asked by the caller; an instrument that
      // answers it in two lines, or may, is asked no compound query.
      if (kinds_[kPerLine] || kinds_[kPerLineSwitch]) return Write(c, "*idn?\n", kSoakIdentity) && Read(c);
      return Write(c, "*stb?;*idn?\n", "0;" + std::string(kSoakIdentity)) && Read(c);
  }
}

// A file the caller reads from the instrument: a definite-length block
// with line feeds among its data, one of them behind an identity line,
// which the instrument often sends later than the time-out. Given up, its
// identity line must not pass for the answer to the session's own query:
// the setup file's for the same identity, the log's for another one. A
// read takes it whole, or as much of it as a count of a few bytes takes.
bool SoakRun::ReadFile(Caller& c, const std::string& query, const std::string& reply) {
  static constexpr ViInt64 kCounts[] = {kReadBuffer, 10, 256};
  const ViInt64 count = kCounts[std::uniform_int_distribution<std::size_t>(0, std::size(kCounts) - 1)(c.draw)];
  return Write(c, query + "\n", reply) && Read(c, count);
}

bool SoakRun::ReadSetupFile(Caller& c) { return ReadFile(c, "SETUP?", FileBlock("SETUP?")); }

bool SoakRun::ReadLog(Caller& c) { return ReadFile(c, "LOG?", FileBlock("LOG?")); }

bool SoakRun::ReadTaggedBlock(Caller& c) {
  const std::string tag = std::to_string(c.nextTag++);
  return ReadFile(c, "BLOCK? " + tag, TaggedBlock(tag));
}

// A long block that a restart often cuts short: its read times out, and
// the calls after it come back once the instrument answers again.
bool SoakRun::ReadDump(Caller& c) { return ReadFile(c, "DUMP?", DumpBlock()); }

// Text that looks like the header of a block whose data never come: a
// read that waits for them times out, and the calls after it come back.
bool SoakRun::QueryFalseHeader(Caller& c) {
  const long tag = c.nextTag++;
  return Write(c, "NOTE? " + std::to_string(tag) + "\n", FalseHeader("SN", tag)) && Read(c);
}

// The same read by a driver call, which reads its own line of it: the rest
// of the "block" is given up by the next call.
bool SoakRun::DriverResult(Caller& c) {
  const long before = instrument_->Count(SoakInstrument::kResult);
  char result[256] = "";
  const Outcome o = Timed(c, "GetResult", [&] { return mezt48_GetResult(vi_, sizeof result, result); });
  const long after = instrument_->Count(SoakInstrument::kResult);
  c.replies.CallCame();
  c.replies.GiveUp();
  c.open = false;
  Note(c, "GetResult", o, result);
  if (!o.Ok()) return false;
  if (result != FalseHeader("LOT", after) || after <= before) {
    Wrong(c, std::string("GetResult returned \"") + result + "\" where its own query was the instrument's number " +
                 std::to_string(after));
    return false;
  }
  ++own_;
  return true;
}

bool SoakRun::DeviceClear(Caller& c) {
  Outcome o = Timed(c, "Clear", [&] { return static_cast<ViStatus>(io_->Clear()); }, false);
  c.replies.GiveUp();
  c.open = false;
  if (o.Ok()) c.clearFirst = false;
  o.error = test::Hex(o.status);  // VISA COM's HRESULT
  Note(c, "device clear", o, "done");
  return false;
}

void SoakRun::SetTimeout(Caller& c, long ms, bool first) {
  longestTimeoutMs_ = first ? ms : std::max<long>(longestTimeoutMs_, ms);
  instrument_->SetTimeoutMs(ms);
  const Outcome o = Timed(c, "IOTimeout", [&] {
    return mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, static_cast<ViInt32>(ms));
  });
  Note(c, "IOTimeout " + std::to_string(ms), o, "set");
}

bool SoakRun::NewTimeout(Caller& c) {
  SetTimeout(c, kTimeoutsMs[std::uniform_int_distribution<std::size_t>(0, std::size(kTimeoutsMs) - 1)(c.draw)]);
  return false;
}

bool SoakRun::Locked(Caller& c, bool (SoakRun::*call)(Caller&)) {
  ViBoolean has = VI_FALSE;
  const Outcome locked = Timed(c, "LockSession", [&] { return mezt48_LockSession(vi_, &has); });
  Note(c, "LockSession", locked, "locked");
  if (!locked.Ok()) return false;
  const bool own = (this->*call)(c);
  Note(c, "UnlockSession", Timed(c, "UnlockSession", [&] { return mezt48_UnlockSession(vi_, &has); }), "unlocked");
  return own;
}

bool SoakRun::LockedQuery(Caller& c) { return Locked(c, &SoakRun::QueryAndRead); }

// A direct-I/O query whose reply the instrument sends with a line nobody
// asked for right behind it, read later. The caller holds the session's
// lock until the line has reached the session, so that no message of
// either thread goes out before it: the line comes while only the replies
// before it are due, and is nobody's. (A line that comes after a message
// went out no session can tell from that message's reply.) The caller has
// no other reply due by then, and the session counts none the instrument
// lost: where one was lost (dropped, or interrupted by a later message,
// -410), the session, which cannot tell, counts it still, takes the next
// reply for it and the line for the last.
bool SoakRun::QueryLineBehind(Caller& c) { return Locked(c, &SoakRun::WriteWithLineBehind); }

bool SoakRun::WriteWithLineBehind(Caller& c) {
  if (!c.replies.Empty() || c.replies.MayCountALostReply()) return ReadEarlier(c);
  const std::string tag = std::to_string(c.nextTag++);
  const std::string message = "TAG? " + tag;
  instrument_->PutLineBehind(message);
  if (Write(c, message + "\n", tag)) instrument_->AwaitLineBehind();
  instrument_->PutLineBehind("");
  return false;
}

// A direct-I/O query that the instrument answers two to three time-outs
// late: its read times out and gives the reply up. Then a few driver
// calls, and a query written and read: they leave nothing behind for it,
// which reads its own reply.
bool SoakRun::LateQueryThenDriverCalls(Caller& c) {
  const std::string tag = std::to_string(c.nextTag++);
  if (Write(c, "LATE? " + tag + "\n", tag)) Read(c);
  const int calls = std::uniform_int_distribution<int>(1, 3)(c.draw);
  for (int i = 0; i < calls && !Failed(); ++i) DriverGet(c);
  return QueryAndRead(c);
}

// ---------------------------------------------------------------------------
// The runs of a transport.

void SoakOver(Transport transport) {
  const Settings settings = ReadSettings();
  ASSERT_EQ(settings.error, "");
  const std::vector<unsigned> seeds = Seeds(settings, kFixedSeeds);
  const auto each = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.seconds / static_cast<double>(seeds.size())));
  const long residentBefore = ResidentMiB();
  for (unsigned seed : seeds) {
    const Kinds kinds = DrawKinds(seed, settings.leftOut);
    SoakRun run(transport, seed, kinds, each, residentBefore);
    const Clock::time_point start = Clock::now();
    const std::string failure = run.Go();
    std::printf("[ soak     ] %s seed %u: %.1f s, %ld calls, %ld read their own replies, %ld MiB resident; kinds %s\n",
                TransportName(transport), seed, std::chrono::duration<double>(Clock::now() - start).count(),
                run.Calls(), run.OwnRead(), ResidentMiB(), KindNames(kinds).c_str());
    std::fflush(stdout);
    ASSERT_EQ(failure, "");
  }
}

// The fixed seeds draw every kind between them.
TEST(SoakChecks, FixedSeedsDrawEveryKind) {
  Kinds drawn;
  for (unsigned seed : kFixedSeeds) drawn |= DrawKinds(seed, Kinds());
  EXPECT_EQ(KindNames(~drawn), "none");
}

// The second draws answers one unit a line at times only, the third false
// headers, lines in front of replies, an earlier session's answer, blank
// status bytes, the session's queries answered slowly and padded, lines
// ended CR LF, direct-I/O reads that time out before driver calls and
// threads that end with a query unread, with a healthy phase that holds
// every call to its own reply, and without a second thread, so that every
// read that says its replies were given up is judged.
TEST(SoakChecks, FixedSeedsDrawTheRunsTheyStandFor) {
  const Kinds second = DrawKinds(kFixedSeeds[1], Kinds());
  EXPECT_TRUE(second[kPerLineSwitch] && !second[kPerLine]) << KindNames(second);
  const Kinds third = DrawKinds(kFixedSeeds[2], Kinds());
  EXPECT_TRUE(third[kFalseHeaders] && third[kUnaskedFront] && third[kEarlierAnswer] && third[kBlankStatus] &&
              third[kSlowIdentity] && third[kCrLf] && third[kBlankAnswer] && third[kLateDirect] &&
              third[kEndedThreads] && !third[kSecondThread] && !third[kPerLine] && !third[kPerLineSwitch])
      << KindNames(third);
}

// A length that is no number of seconds, or one beyond a week (infinite,
// 1e300), is refused with the variable's own text, before anything is
// reckoned from it.
TEST(SoakChecks, RefuseSecondsOutOfRange) {
  const char* old = std::getenv("MEZT48_SOAK_SECONDS");
  const std::string kept = old ? old : "";
  for (const char* text : {"inf", "-inf", "nan", "1e300", "604801", "0", "-5", "5s", "seconds"}) {
    setenv("MEZT48_SOAK_SECONDS", text, 1);
    const Settings settings = ReadSettings();
    EXPECT_EQ(settings.error,
              "MEZT48_SOAK_SECONDS is a number of seconds above 0 and at most 604800, not \"" + std::string(text) + "\". ");
    EXPECT_EQ(settings.seconds, kDefaultSeconds) << text;
  }
  for (const char* text : {"0.5", "604800"}) {
    setenv("MEZT48_SOAK_SECONDS", text, 1);
    EXPECT_EQ(ReadSettings().error, "") << text;
  }
  if (old)
    setenv("MEZT48_SOAK_SECONDS", kept.c_str(), 1);
  else
    unsetenv("MEZT48_SOAK_SECONDS");
}

TEST(TcpSocket, Soak) { SoakOver(Transport::kSocket); }
TEST(Serial, Soak) { SoakOver(Transport::kSerial); }

// The soak sees a wrong value where one is read: an instrument that echoes
// every message, which no byte stream can tell from its answer, is found
// out within a run.
TEST(SoakChecks, SeeAWrongValue) {
  InstrumentFaults echo;
  echo.echo = true;
  SoakRun run(Transport::kSocket, 7, Kinds(), std::chrono::seconds(5), ResidentMiB(), echo);
  EXPECT_THAT(run.Go(), ::testing::HasSubstr(" returned "));
}

}  // namespace
}  // namespace mezt48::soak
