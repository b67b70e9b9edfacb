// Extensions of this project's VISA COM sessions.
//
// A byte-transfer interface of this project's VISA COM sessions, beside
// IMessage: the same reads and writes as IMessage::Read and IMessage::Write
// (the same checks, the same call log of scripted instruments, the same
// statuses, last status and error information), with the bytes going
// straight between the caller's memory and the resource instead of through
// a new SAFEARRAY per transfer. The driver's read and write buffers use it
// when a session answers QueryInterface for it, and IMessage otherwise.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <cstddef>
#include <cstdint>

#include "mezt48/platform/visacom.h"

struct IMessageBytes : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("FD197DAF-CAF1-4D46-8729-22E00451438B");
  // As IMessage::Read: at most `count` bytes into `buffer`, which has room
  // for `count` bytes; `*actual` receives how many were read (0 on a
  // failure). `actual` may be null.
  virtual HRESULT ReadBytes(LONG count, BYTE* buffer, LONG* actual) = 0;
  // As IMessage::Write of `count` bytes from `buffer`.
  virtual HRESULT WriteBytes(const BYTE* buffer, LONG count, LONG* written) = 0;

 protected:
  ~IMessageBytes() = default;
};

// Whose replies a read took, beside IMessage. A driver call that read a
// reply it cannot read as its answer (no number where it asked for one, a
// keyword outside its table, the identity line) cannot tell whether that
// reply was its own: it may have been a line nobody asked for, with the
// call's own answer still to come, in front of any later reply.
struct IMessageReplies : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("5C3E7A52-0B8D-4F1E-9A63-2D4B7E10C8F9");
  // The calling thread's current call (VisaCom_EnterCall) gives its
  // replies up, read or not, as a read's time-out gives them up: a socket
  // or serial session is out of step, so that its next message first
  // brings it back in step; a VXI-11 session clears the device before its
  // next message. The caller's own direct I/O (no call) judges its replies
  // itself: S_FALSE, and nothing changes.
  virtual HRESULT GiveUpReplies() = 0;
  // The calling thread's read failed before it took a reply (memory ran
  // out on its way to the session), or for any other cause: where that
  // thread's own exchange holds the I/O, its replies are given up as a
  // read's time-out gives them up. A read that tries again before anything
  // else is written still takes them; the next message gives them up (a
  // socket or serial session is then out of step until that message brings
  // it back in step), so that no later read takes them for its own. A
  // notice that the thread's replies were given up (VISA_E_ABORT), which
  // the read would have heard, is heard. S_FALSE where the exchange that
  // holds the I/O is not the thread's own (or none does): nothing of its
  // is due. Takes no memory, and never fails but on a closed session.
  virtual HRESULT GiveUpFailedRead() = 0;

 protected:
  ~IMessageReplies() = default;
};

// While set on a thread, that thread's session operations take the I/O
// over at once from another thread that holds it between the operations
// of an exchange (a query written and its reply not yet read), instead of
// waiting for that exchange to end or for their own time-out: for a caller
// that holds a lock the other thread needs before its exchange can go on,
// such as a driver's object lock. The other thread's replies are given up,
// and its next read fails with VISA_E_ABORT, saying so. Returns the
// setting before.
MEZT48_PLATFORM_API bool VisaCom_SetTakeOverHeldIo(bool atOnce);

// The session operations of the calling thread from now on belong to one
// call that reads only the replies to its own queries (a driver member),
// or, with `readsOwnReplies` false, to the caller's own direct I/O, whose
// replies wait in order for its reads (the default). When such a call asks
// a query or reads, the replies still due to other calls are given up
// first (the next read of each such call fails with VISA_E_ABORT, saying
// so, once for all of them), and no other call ever reads its own; a
// message that another call left unfinished is ended before its own. A
// call entered while one is under way on the thread goes on as part of
// it. Returns the call before, for VisaCom_LeaveCall.
MEZT48_PLATFORM_API std::uint64_t VisaCom_EnterCall(bool readsOwnReplies);
MEZT48_PLATFORM_API void VisaCom_LeaveCall(std::uint64_t before);

// Since the calling thread's current call began (VisaCom_EnterCall), its
// last read failed with VISA_E_TMO having no reply of its own due: none
// that may come could be its (every reply was read or given up, or the
// caller's own message has not ended; or, reading the identity, only lines
// of another form came: the instrument answered with nothing the session
// can use), so that a longer time-out would not have helped.
MEZT48_PLATFORM_API bool VisaCom_ReadHadNoReplyDue();

// Since the calling thread's current call began, its last session
// operation that failed timed out at a session that asks no more: one that
// has asked the queries that bring it back in step up to their bound, and
// fails every operation until the last is answered, however long it waits.
// Its text says so, and to open the resource again; no longer time-out
// would have helped.
MEZT48_PLATFORM_API bool VisaCom_FailedAsAsksNoMore();

// Since the calling thread's current call began, its last write that
// failed sent nothing because its message may ask something and the
// session waits in vain for the instrument to answer the query that brings
// it back in step (a socket or serial session after replies given up). A
// whole message that asks nothing would have gone out: the command alone
// of a command with its query still reaches the instrument.
MEZT48_PLATFORM_API bool VisaCom_WriteHeldBack();

// Since the calling thread's current call began, its last session
// operation that failed did so on a connection whose peer has sent a line
// that no tester sends (a web server's reply, an HTML page, an SSH
// server's greeting): what answered on the resource is another kind of
// server, and the failure's text says so.
MEZT48_PLATFORM_API bool VisaCom_FailedOnNoInstrument();

// Since the calling thread's current call began, its last session
// operation that failed timed out while the instrument stood in a string
// or a definite-length block that a message before left open there (a
// socket or a serial line that carries no END): the instrument takes all
// sent after it as part of that string or block and answers none of it,
// however long the wait. The failure's text says so, quoting that
// message, and what brings the instrument back.
MEZT48_PLATFORM_API bool VisaCom_FailedBehindLeftOpen();

// While set on a thread, that thread's reads through these sessions read
// whole replies: the termination character ends a read only where it ends
// a reply as the session knows its end, not among the data of a
// definite-length block ("#3100..."), and a read that fails takes nothing,
// so that a read after it gets the reply whole. Returns the setting before.
MEZT48_PLATFORM_API bool VisaCom_SetReadWholeReplies(bool whole);

// While set on a thread (to other than VisaCom_kKeepWhole), its whole-reply
// reads keep at most `most` bytes of a reply: the rest is followed to the
// reply's end and dropped as it comes, so that a read that wants only the
// start of a long reply (or of one that never ends) holds no more than
// that. A read that times out once it dropped some keeps the start for a
// read that tries again with no more than `most`; one that wants more
// fails rather than have a part. Returns the setting before.
inline constexpr std::size_t VisaCom_kKeepWhole = static_cast<std::size_t>(-1);
MEZT48_PLATFORM_API std::size_t VisaCom_SetWholeReplyKeep(std::size_t most);

// Both settings for a scope: the calling thread's operations belong to one
// call (VisaCom_EnterCall) and take held I/O over at once
// (VisaCom_SetTakeOverHeldIo) until the scope ends, which restores them.
class VisaCom_CallScope {
 public:
  VisaCom_CallScope(bool readsOwnReplies, bool takeOverHeldIo)
      : takeOverWas_(VisaCom_SetTakeOverHeldIo(takeOverHeldIo)), callWas_(VisaCom_EnterCall(readsOwnReplies)) {}
  ~VisaCom_CallScope() {
    VisaCom_LeaveCall(callWas_);
    VisaCom_SetTakeOverHeldIo(takeOverWas_);
  }
  VisaCom_CallScope(const VisaCom_CallScope&) = delete;
  VisaCom_CallScope& operator=(const VisaCom_CallScope&) = delete;

 private:
  bool takeOverWas_;
  std::uint64_t callWas_;
};

#endif  // MEZT48_CXX_TOO_OLD
