// The I/O gate of a session and the owners it serves.
//
// What it promises: the transport operations of one session run one at a
// time, and a query stays together with its reply. An owner is a thread
// and the driver call on it (VisaCom_EnterCall; none for the caller's own
// direct I/O): a call that has written a query, a message not yet ended,
// or read part of a reply holds the I/O until it has read the replies due.
// Nobody waits for an abandoned exchange beyond the waiter's own deadline,
// a thread that holds a lock the owner needs takes the I/O over at once,
// and every take-over that gives replies up is told once to their owner,
// whose next read fails saying so: no call ever reads a reply given up, nor
// another call's.
//
// The calling thread's settings of its reads (whole replies, how much a
// whole read keeps) and what its last read and operation failed with are
// kept here too, per thread, for the C functions that set and tell them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "mezt48/platform/visacom_bytes.h"
#include "transport.h"

namespace mezt48::visa {

// What an operation does with the I/O.
enum class IoUse : unsigned char {
  kCommand,  // writes a whole message without a query: it shares the I/O
             // with an open exchange of another call of its thread
  kQuery,    // writes what may hold a query, or clears: the replies due
             // must be its own
  kRead,     // reads: as kQuery, and hears of a reply of its own that
             // another call gave up
  kClose,    // closes the connection: the replies due go with it, given up
             // to no one (every later operation fails on the closed
             // session), so that entering takes no memory
};

// Why a read has no reply: another call gave it up.
enum class LostTo : unsigned char { kNone, kAnotherThread, kAnotherCall };

// Serialises the transport operations of one session and keeps a query
// together with its reply: a call that has written a query (or a message
// not yet ended, or read part of a reply) owns the I/O until it has read
// the replies due. Another thread waits for that, or until its own
// deadline passes, when it takes the I/O over so an abandoned query cannot
// block the session for ever; a thread that holds a lock the owner needs
// to go on (VisaCom_SetTakeOverHeldIo) takes it over at once. Another call
// of the owner's own thread takes it over at once when it asks a query or
// reads (a driver call reads only the replies to its own queries), and
// shares it when it writes a command. After a read that timed out, the
// owner keeps the I/O only for its retry: any other call's query or read
// takes it over at once, and that take-over is told to nobody, for the
// read that failed already told its caller that its replies were given up
// (the reads that try again before anything else is written could still
// have had them, and what they left of them stays so). Any other
// take-over that gave replies up is told to their owner once, at its next
// read, which fails and gives up with them the replies the owner has had
// due since.
class IoGate {
 public:
  // `transport` hears of every take-over (Transport::AbandonReplies) and of
  // every operation that an exception broke off (Transport::BrokeOff).
  explicit IoGate(Transport* transport) : transport_(transport) { notices_.reserve(kMostNotices); }

  // A read of the calling thread's current call that failed without
  // entering the gate (memory ran out on its way to the session): the
  // gate is left as the read would have left it, failed. It hears of a
  // notice of replies given up that is the caller's; where the caller's own
  // exchange holds the I/O and no operation runs, the transport hears that
  // the read gave its replies up (Transport::ReadGaveUp, with `timeoutMs`,
  // the read's time-out), and only the read's retry keeps the I/O. True
  // then; else no reply due is the caller's, and nothing more changes. It
  // waits for nothing and takes no memory.
  bool FailRead(LONG timeoutMs) noexcept;

  // One operation of the calling thread's current call under the gate:
  // entered when it is made, left when it ends, on every way out. An
  // operation that returns says how it leaves (Leave, LeaveRead); one that
  // an exception breaks off (memory running out midway) has its transport
  // give up what it cannot vouch for (Transport::BrokeOff), and keeps no
  // hold, so that the next operation finds the session free and in a
  // state it knows.
  class Use {
   public:
    Use(IoGate& gate, IoUse use, const Deadline& deadline)
        : gate_(gate), exceptions_(std::uncaught_exceptions()), lost_(gate.Enter(use, deadline)) {}
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    // For a read: why replies of its own were given up (told once), or
    // kNone.
    LostTo Lost() const { return lost_; }
    // How it leaves: `keep`, the exchange of the operation's call is still
    // open and the call keeps the I/O; `soft`, only its retry may go on
    // with it.
    void Leave(bool keep, bool soft = false) { leave_ = {keep, soft, false, false}; }
    // After a read: `failed`, it failed, and its caller knows that the
    // replies it waited for were given up.
    void LeaveRead(bool keep, bool failed) { leave_ = {keep, failed, true, failed}; }

   private:
    struct Leaving {
      bool keep = false, soft = false, read = false, failed = false;
    };
    IoGate& gate_;
    const int exceptions_;
    const LostTo lost_;
    Leaving leave_;
  };

 private:
  struct Notice {
    IoOwner owner;
    LostTo why;
  };
  // Notices of replies given up that no read has heard of yet: a few
  // owners' (a call that never reads again leaves its own behind). Their
  // room is taken when the gate is made, so that a take-over always
  // leaves its notice.
  static constexpr std::size_t kMostNotices = 16;
  LostTo Enter(IoUse use, const Deadline& deadline);
  void Release(bool keep, bool soft, bool read, bool failed) noexcept;
  void TakeOver(const IoOwner& self);
  std::size_t Abandon(GivenUpBy by);
  void Tell(LostTo why) noexcept;
  static GivenUpBy Cause(LostTo why);
  LostTo TakeNotice(const IoOwner& self);

  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;       // threads waiting in Enter
  bool busy_ = false;     // an operation is running
  bool held_ = false;     // owner_ keeps the I/O between operations
  bool soft_ = false;     // for its retry only
  bool told_ = false;     // the replies due were heard of as given up: a take-over leaves no notice
  bool sharing_ = false;  // the running operation shares owner_'s hold
  IoOwner owner_;
  IoOwner current_;              // of the running operation
  std::vector<Notice> notices_;  // replies given up, not yet told
  Transport* const transport_;
};

// The setting behind VisaCom_SetTakeOverHeldIo, for the calling thread.
bool SetTakeOverHeldIo(bool atOnce);
// The calling thread's current call (VisaCom_EnterCall).
std::uint64_t CurrentCall();
// The calling thread and its current call.
IoOwner CurrentOwner();


// The calling thread's reads, in one place, so that a read looks them up
// once.
struct ThreadReads {
  // Set by VisaCom_SetReadWholeReplies and VisaCom_SetWholeReplyKeep.
  bool wholeReplies = false;
  std::size_t wholeKeep = VisaCom_kKeepWhole;
  // The last read (since the current call began) failed with VISA_E_TMO
  // having no reply of its own due.
  bool noReplyDue = false;
  // The last operation that failed (since the current call began) timed
  // out at a session that asks no more.
  bool failedAsAsksNoMore = false;
  // The last write that failed sent nothing, its message held back until
  // the session is back in step (Transport::WriteHeldBack).
  bool writeHeldBack = false;
  // The last operation that failed did so on a session whose peer has sent
  // a line that no tester sends (Transport::PeerIsNoInstrument).
  bool failedOnNoInstrument = false;
  // The last operation that failed timed out behind a string or a block
  // that a message left open (Transport::FailedBehindLeftOpen).
  bool failedBehindLeftOpen = false;
};
// Those of the calling thread.
ThreadReads& CurrentThreadReads();

}  // namespace mezt48::visa
