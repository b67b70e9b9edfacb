// The byte transports under the VISA sessions. Each kind of resource has
// one transport (TCP socket, serial port, VXI-11 link, scripted test
// instrument), created by the resource manager from the transport table
// when a session opens.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/visacom.h"
#include "message_scan.h"
#include "platform/outside_text.h"
#include "resource_name.h"

namespace mezt48::visa {

using Clock = std::chrono::steady_clock;

// The time from now to `at` for one ppoll(), to the nanosecond (0 once
// passed), but for the last stretch of a long wait (kLastStretch): the
// kernel lets a poll() end as much as a thousandth of the time it was given
// late (0.27 ms of a wait of 270 ms), so a long wait is given all but that
// stretch, and the caller, finding its time not yet up, waits once more
// for the rest, whose thousandth is a few microseconds.
timespec TimeUntil(Clock::time_point at);
inline constexpr Clock::duration kLastStretch = std::chrono::milliseconds(10);

// One absolute point in time by which a whole operation (all its chunks,
// waits and retries) must be done. It is fixed when an operation first
// needs it, that is before its first wait; the work before that does not
// block, so the deadline still counts from the operation's start, and an
// operation that never waits reads no clock.
class Deadline {
 public:
  // VISA_TMO_INFINITE waits for ever, VISA_TMO_IMMEDIATE not at all.
  static Deadline After(LONG timeoutMs);
  // The deadline `at`, which an earlier operation of `timeoutMs` fixed.
  static Deadline Until(Clock::time_point at, LONG timeoutMs);
  bool Infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && Clock::now() >= At(); }
  // Fixed already (by an earlier operation: Until) and passed; an
  // operation that has not needed its deadline yet reads no clock.
  bool Passed() const { return fixed_ && !infinite_ && Clock::now() >= at_; }
  // The time for one ppoll() (TimeUntil): null when infinite, else `room`
  // holding the time to the deadline to the nanosecond (0 once passed),
  // short of the last stretch of a long wait, so that the wait ends at the
  // deadline, not up to a millisecond after it. A wait that times out
  // before Expired() waits again.
  const timespec* PollTime(timespec* room) const;
  // Whole milliseconds left, for a peer that is told the time in them
  // (VXI-11's I/O time-out): -1 when infinite, else rounded up (0 once
  // passed), so that the peer never gives up before the deadline.
  int MsLeft() const;
  Clock::time_point At() const;
  LONG TimeoutMs() const { return timeoutMs_; }

 private:
  mutable Clock::time_point at_{};
  mutable bool fixed_ = false;
  bool infinite_ = false;
  LONG timeoutMs_ = 0;
};

// Where a read puts the bytes it takes: appended to a string, or into the
// caller's memory, of a fixed room (the read's count) or one that grows as
// the read asks (up to its count), where a transport that can puts them at
// once, with no copy between (Reserve, Into, Took). Beyond Size(), the
// caller's memory is the transport's to use while the read runs.
class ReadSink {
 public:
  // Memory that grows as a read asks: room for at least `room` bytes in
  // all, what it holds kept, and where they are (null where it cannot
  // have them).
  class Memory {
   public:
    virtual char* Grow(std::size_t room) = 0;

   protected:
    ~Memory() = default;
  };

  explicit ReadSink(std::string* text) : text_(text) {}
  ReadSink(char* bytes, std::size_t room) : bytes_(bytes), room_(room), most_(room) {}
  ReadSink(Memory* memory, std::size_t most) : memory_(memory), most_(most) {}
  std::size_t Size() const { return text_ ? text_->size() : size_; }
  // What the read may still put into the caller's memory (0 for a
  // string), and how much of that memory is there now.
  std::size_t Room() const { return text_ ? 0 : most_ - size_; }
  std::size_t Ready() const { return text_ ? 0 : room_ - size_; }
  // Room for `n` bytes behind Size() (at most Room()): memory that grows
  // takes just that where `exact` (the caller knows how much comes), else
  // twice what it has where that is more. False where it cannot.
  bool Reserve(std::size_t n, bool exact = false);
  // Where the next `n` bytes go in the caller's memory (Took tells how
  // many went there), or null for a string or where they do not fit.
  char* Into(std::size_t n) const { return bytes_ && n <= room_ - size_ ? bytes_ + size_ : nullptr; }
  void Took(std::size_t n) { size_ += n; }
  // More bytes, as many as there is room for (memory that cannot grow for
  // them throws std::bad_alloc, as a string does).
  void Append(std::string_view more);
  // The bytes from `start` on, and back to `start`.
  std::string_view From(std::size_t start) const {
    return text_ ? std::string_view(*text_).substr(start) : std::string_view(bytes_ + start, size_ - start);
  }
  void Back(std::size_t start) {
    if (text_) text_->resize(start);
    else size_ = start;
  }

 private:
  std::string* text_ = nullptr;
  Memory* memory_ = nullptr;
  char* bytes_ = nullptr;
  std::size_t room_ = 0;
  std::size_t most_ = 0;
  std::size_t size_ = 0;
};

// The start of a whole reply that a read which timed out took or set aside
// (ReadSettings::wholeReply), for a read that tries again before anything
// else is written: it gets this start first. Of the reply it keeps at most
// what its first read keeps (ReadSettings::wholeKeep); what comes beyond
// is dropped, and a whole read that wants more then fails rather than have
// a part. A read that is not whole takes the bytes in order.
class HeldStart {
 public:
  bool Active() const { return active_; }
  // A reply of which at most `keep` bytes are kept.
  void Begin(std::size_t keep);
  // More of the reply, as it comes.
  void Add(std::string_view bytes);
  // The bytes of the reply beyond the kept start were dropped.
  void Cut() { cut_ = true; }
  // Before a read of `*count` bytes while a start is held: S_FALSE when the
  // read goes on with the reply (a read that is not whole has taken the
  // bytes held first, and *count is what is left of its count), else how
  // it ends here: with those bytes, or VISA_E_IO (with `detail`) where the
  // reply was cut short of what the read wants.
  HRESULT Serve(std::size_t* count, const ReadSettings& settings, const std::string& peer, ReadSink* out,
                std::string* detail);
  // The reply has ended: at most `keep` of the start appended to `out`, and
  // nothing held any more.
  void TakeWhole(std::size_t keep, ReadSink* out);
  // The reply's last byte so far (of those kept or not).
  char Last() const { return last_; }
  void SetLast(char last) { last_ = last; }
  // The start kept, and whether bytes beyond it were dropped.
  std::string_view Start() const { return start_; }
  bool WasCut() const { return cut_; }
  void Clear() { *this = HeldStart(); }

 private:
  bool active_ = false;
  bool cut_ = false;
  std::size_t keep_ = 0;
  std::string start_;
  char last_ = 0;
};

// Who an operation is for: a thread, and the call on it that the
// operation belongs to (VisaCom_EnterCall; 0 for the caller's direct I/O).
// The thread is a number given once to each thread for its lifetime
// (CurrentOwner), never its system id: a thread that ends leaves nothing
// that a later thread could inherit, whatever id the system gives that
// one (glibc gives a new thread the id of one that ended at once).
struct IoOwner {
  std::uint64_t thread = 0;  // 0: nobody
  std::uint64_t call = 0;
  bool operator==(const IoOwner&) const = default;
};

// The first bytes of a message or a line that the texts quote, and that
// start of `text` as they quote it, with "..." where more follow.
inline constexpr std::size_t kShownStart = 64;
std::string ShownStart(std::string_view text);

// What a session has written, as far as the instrument owes it an answer:
// the message being written (whose it is, its first bytes for the texts,
// the scan that finds its queries and where it ends) and the replies due
// to the queries of the messages that ended. Every transport that keeps
// count keeps it alike, and a read that finds no reply due fails at once,
// by one rule and with one text (NothingDue): nothing that comes can be
// its reply, so no wait would help.
struct WrittenMessages {
  explicit WrittenMessages(int terminator, bool terminatorIsEnd = false) : scan(terminator, terminatorIsEnd) {}
  QueryScan scan;
  DueReplies due;
  bool open = false;  // the last write did not end its message
  IoOwner writer;     // whose message that is
  std::string start;  // its first bytes (kShownStart and one more)
  // A message of `by`'s begins.
  void Begin(const IoOwner& by) {
    writer = by;
    start.clear();
  }
  // After `went` of the message went out (and was fed to the scan).
  void Went(std::string_view went) {
    open = scan.MessageOpen();
    if (open) start.append(went.substr(0, std::min(went.size(), kShownStart + 1 - start.size())));
  }
  // A read with no reply due fails so: VISA_E_TMO, and `detail` says why
  // (the caller's own query not yet ended, or every reply read or given
  // up) and what would help.
  HRESULT NothingDue(const std::string& peer, std::string* detail) const;
};

struct WriteSettings {
  bool end = true;       // the write ends the message: END goes with its last byte
  BYTE termChar = '\n';  // the session's termination character
  // Bits set in the last byte to carry END (a serial line's END_OUT
  // LAST_BIT): no part of the message's text.
  BYTE endBits = 0;
  // On a byte stream END reaches the instrument only where the line carries
  // it (a serial line's last bit or break); elsewhere the termination
  // character alone ends a message there.
  bool endOnLine = false;
  // Who writes: a message that anyone else (another thread, or another
  // call of the same thread) left unfinished is ended before it.
  IoOwner writer;
};

// Who gave the replies of a call up when another took the I/O over.
enum class GivenUpBy : unsigned char {
  kAnotherThread,  // a call of another thread
  kAnotherCall,    // another call of the same thread, which reads only its own replies
};

// Whether the exchange of the last call is still open: replies due to its
// queries, or its message not yet ended. Transports that do not keep count
// say kUnknown, and the session judges by what was written.
enum class Exchange : unsigned char { kUnknown, kClosed, kOpen };

// Interfaces a session offers beside IVisaSession, IMessage, IEventManager.
struct Offers {
  bool asyncMessage = false;
  bool registers = false;
  bool sharedRegisters = false;
};

// Receives events that a transport raises (service requests and the like).
class EventSink {
 public:
  virtual void RaiseEvent(EventType type, LONG customType) = 0;

 protected:
  ~EventSink() = default;
};

// Failing operations return the HRESULT and put a sentence that says what
// went wrong into `detail`; it becomes the error description, whole. Each
// outside part in it (a resource or peer name, a reply, an identity, the
// system's or the RPC library's error text) goes in as OutsideText shows
// it, which keeps the sentence on one line and bounded.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) = 0;
  // Sends `data`; settings.end marks the last bytes of a message.
  virtual HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                        std::size_t* written, std::string* detail) = 0;
  // Reads at most `count` bytes into `sink` (the caller's memory where it
  // is one). Returns S_OK when the message ended, VISA_S_TERM_CHAR when the
  // read stopped at the enabled termination character, VISA_S_MAX_CNT when
  // `count` bytes were read, or a failure (the bytes taken before a failure
  // are no part of the result). A long reply lands in the caller's memory
  // as it comes, so that it is held once, where its reader wants it (using
  // all of that memory's room while it reads: what lies beyond
  // sink.Size() afterwards is no result).
  virtual HRESULT ReadTo(std::size_t count, const ReadSettings& settings, const Deadline& deadline, ReadSink& sink,
                         std::string* detail) = 0;
  // ReadTo, appending to `out`.
  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) {
    ReadSink sink(out);
    return ReadTo(count, settings, deadline, sink, detail);
  }
  // Device clear.
  virtual HRESULT Clear(const Deadline& deadline, std::string* detail) = 0;
  // The call that wrote the queries whose replies are still unread gave
  // them up (another call took the I/O over): their replies are nobody's.
  // `driverCall`: that call is a driver call, which would have judged
  // them (what came may be no reply of its own). Returns how many replies
  // were given up (1 where the transport keeps no count).
  virtual std::size_t AbandonReplies(GivenUpBy, bool /*driverCall*/) { return 1; }
  // The call that read the last reply could not read it as its answer: it
  // may have been nobody's, and that call's own may still come. Its
  // replies are given up, as a read's time-out gives them up, also where
  // none is due any more.
  virtual void DisownReplies() {}
  // A read of the replies due failed before it took any (memory ran out on
  // its way to the session): as after a read that timed out, a read that
  // tries again before anything else is written still takes them, and the
  // next message gives them up. `timeoutMs`: the read's time-out. Takes no
  // memory.
  virtual void ReadGaveUp(LONG /*timeoutMs*/) noexcept {}
  // The operation under way was broken off by an exception (memory that
  // ran out midway): what it sent, took or counted may be done in part.
  // The transport gives up what it cannot vouch for, so that the next
  // operation starts from a state it knows; it takes no memory for that.
  virtual void BrokeOff() noexcept {}
  virtual Exchange ExchangeState() const { return Exchange::kUnknown; }
  // The reply that the last read took a part of goes on.
  virtual bool ReplyGoesOn() const { return false; }
  // The last read failed with VISA_E_TMO having no reply of its own due:
  // none that may come could be its, so that no longer time-out would have
  // helped. So also an identity read that got only lines of another form:
  // the instrument answered, with nothing the session can use.
  virtual bool ReadHadNoReplyDue() const { return false; }
  // The session has asked its queries that bring it back in step up to
  // their bound and asks no more: every operation fails until the last is
  // answered, a failure that no longer time-out mends.
  virtual bool AsksNoMore() const { return false; }
  // The last write sent nothing, for its message may ask and the session
  // waits in vain for the instrument to come back in step: a message that
  // asks nothing would have gone out.
  virtual bool WriteHeldBack() const { return false; }
  // The peer has sent a line that no tester sends (NoInstrumentSender):
  // what answered on the resource is another kind of server.
  virtual bool PeerIsNoInstrument() const { return false; }
  // The last operation failed with VISA_E_TMO while the instrument stood in
  // a string or a definite block that a message before left open there: it
  // answers nothing, however long the wait, and the failure's text says so
  // and what brings the instrument back.
  virtual bool FailedBehindLeftOpen() const { return false; }
  virtual void Close() noexcept = 0;
  // Lets go of the copy of the connection that fork() gave a process other
  // than the one that opened it: closes this process's descriptors and does
  // nothing else, so that the opening process's connection goes on as it
  // was (nothing sent, no shutdown, no link destroyed, a serial line's
  // settings and exclusive use kept).
  virtual void ReleaseCopy() noexcept = 0;

  // Status byte and trigger of interfaces that carry them natively.
  virtual HRESULT ReadStatusByte(const Deadline& deadline, SHORT* statusByte, std::string* detail);
  virtual HRESULT AssertTrigger(LONG protocol, const Deadline& deadline, std::string* detail);

  virtual Offers Offered() const { return {}; }
  // Attribute values the transport answers itself (S_OK), refuses (a
  // failure) or leaves to the session (S_FALSE).
  virtual HRESULT GetAttribute(LONG attribute, VARIANT* value);
  virtual HRESULT SetAttribute(LONG attribute, const VARIANT& value, std::string* detail);

  // Call tracing and failure injection: when TracesCalls() is true, every
  // session member calls OnCall with its name and arguments first and
  // returns a failure it gives (with `detail`) without doing anything else.
  virtual bool TracesCalls() const { return false; }
  virtual HRESULT OnCall(std::string_view member, std::string_view arguments, std::string* detail);

  // Register memory of register-based resources (bytes: 1, 2 or 4).
  virtual HRESULT RegisterIn(SHORT space, LONG offset, int bytes, std::uint32_t* value, std::string* detail);
  virtual HRESULT RegisterOut(SHORT space, LONG offset, int bytes, std::uint32_t value, std::string* detail);
  virtual HRESULT AllocateShared(LONG size, LONG* offset, std::string* detail);
  virtual HRESULT FreeShared(LONG offset, std::string* detail);

  // Events raised by the transport go to the sink (the session) while one
  // is set.
  virtual void SetEventSink(EventSink* sink);
};

// The transport for a parsed resource name: a scripted instrument registered
// under its canonical name, else the table entry for its interface and
// class. Null with `hr` and `detail` set when the build has none.
std::unique_ptr<Transport> CreateTransport(const ResourceName& name, HRESULT* hr, std::string* detail);

// Entries of the transport table.
std::unique_ptr<Transport> CreateTcpSocketTransport();
std::unique_ptr<Transport> CreateSerialTransport();
std::unique_ptr<Transport> CreateVxi11Transport();
// A scripted instrument registered under `canonical`, or null.
std::unique_ptr<Transport> CreateScriptedTransport(const std::string& canonical);
// Canonical names of the registered scripted instruments.
std::vector<std::string> ScriptedResourceNames();

}  // namespace mezt48::visa
