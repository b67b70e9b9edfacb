// The byte transports under the VISA sessions. Each kind of resource has
// one transport (TCP socket, serial port, VXI-11 link, scripted test
// instrument), created by the resource manager from the transport table
// when a session opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/visacom.h"
#include "resource_name.h"

namespace mezt48::visa {

using Clock = std::chrono::steady_clock;

// One absolute point in time by which a whole operation (all its chunks,
// waits and retries) must be done. It is fixed when an operation first
// needs it, that is before its first wait; the work before that does not
// block, so the deadline still counts from the operation's start, and an
// operation that never waits reads no clock.
class Deadline {
 public:
  // VISA_TMO_INFINITE waits for ever, VISA_TMO_IMMEDIATE not at all.
  static Deadline After(LONG timeoutMs);
  bool Infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && Clock::now() >= At(); }
  // Milliseconds for poll(): -1 when infinite, else the time left rounded
  // up (0 once expired).
  int PollMs() const;
  Clock::time_point At() const;
  LONG TimeoutMs() const { return timeoutMs_; }

 private:
  mutable Clock::time_point at_{};
  mutable bool fixed_ = false;
  bool infinite_ = false;
  LONG timeoutMs_ = 0;
};

struct ReadSettings {
  bool termCharEnabled = false;
  BYTE termChar = '\n';
  // A byte with one of these bits set ends the message as END does (serial
  // reads with END_IN LAST_BIT); 0 for none.
  BYTE endBits = 0;
};

struct WriteSettings {
  bool end = true;       // the write ends the message: END goes with its last byte
  BYTE termChar = '\n';  // the session's termination character
};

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
// went wrong into `detail`; it becomes the error description.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) = 0;
  // Sends `data`; settings.end marks the last bytes of a message.
  virtual HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                        std::size_t* written, std::string* detail) = 0;
  // Appends at most `count` bytes to `out`. Returns S_OK when the message
  // ended, VISA_S_TERM_CHAR when the read stopped at the enabled
  // termination character, VISA_S_MAX_CNT when `count` bytes were read, or
  // a failure (bytes appended before a failure are not part of the result).
  virtual HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
                       std::string* detail) = 0;
  // Device clear.
  virtual HRESULT Clear(const Deadline& deadline, std::string* detail) = 0;
  // The thread that wrote the queries whose replies are still unread gave
  // them up (another thread took the I/O over): their replies are nobody's.
  virtual void AbandonReplies() {}
  virtual void Close() = 0;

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

// The IEEE 488.2 block syntax that program and response messages share,
// followed byte by byte from the '#' on: "#0" begins an indefinite block
// (data up to the end of the message), "#<n><n digits>" a definite one
// (data by that length; a length cut short by another character counts as
// far as its digits go); anything else after '#' is no block.
class BlockSyntax {
 public:
  // After a '#'.
  void Begin() { state_ = State::kHash; }
  // Inside the header or the data of a block.
  bool Active() const { return state_ != State::kNone; }
  bool Indefinite() const { return state_ == State::kRest; }
  // Definite data still to come (0 outside them).
  std::size_t DataLeft() const { return state_ == State::kData ? left_ : 0; }
  // Takes what the block takes of [at, end): its header bytes and definite
  // data (indefinite data are the caller's). Returns the bytes taken; when
  // the block ends before a byte (a header that is none, or data used up),
  // Active() turns false and that byte is the message's again.
  std::size_t Take(const char* at, const char* end);

 private:
  enum class State : unsigned char { kNone, kHash, kLength, kData, kRest };
  State state_ = State::kNone;
  int digits_ = 0;        // length digits still to come
  std::size_t left_ = 0;  // the length read so far, then data bytes to come
};

// The replies due on a connection, oldest first, and which of them answer
// the identity query ("*IDN?"). No allocation per reply: identity queries
// are kept by their place in the sequence of replies.
class DueReplies {
 public:
  bool Empty() const { return count_ == 0; }
  void Add(bool identity) {
    if (identity) identities_.push_back(next_ + count_);
    ++count_;
  }
  // The oldest answers the identity query.
  bool OldestIsIdentity() const { return !identities_.empty() && identities_.front() == next_; }
  void DropOldest() {
    if (OldestIsIdentity()) identities_.erase(identities_.begin());
    ++next_;
    --count_;
  }
  bool AnyIdentity() const { return !identities_.empty(); }
  void Clear() {
    next_ += count_;
    count_ = 0;
    identities_.clear();
  }

 private:
  std::uint64_t next_ = 0;  // the place of the oldest
  std::size_t count_ = 0;
  std::vector<std::uint64_t> identities_;
};

// Follows IEEE 488.2 program messages in the pieces they are written in (a
// quoted string or a block may go on from one piece into the next): which
// hold a query, that is a '?' outside quoted strings and block data (the
// instrument answers each such message with one reply), and which are the
// identity query "*IDN?" alone. A message ends at the terminator outside
// strings and blocks, or where the writer ends it (END). With `due`, every
// message with a query that ends adds its reply there.
class QueryScan {
 public:
  // `terminator`: the byte that ends a message (-1: END alone ends them).
  explicit QueryScan(int terminator = -1) : terminator_(terminator) {}
  void Feed(std::string_view piece, DueReplies* due = nullptr);
  // The writer ends the current message.
  void End(DueReplies* due = nullptr);
  // A new message begins, ended by `terminator`.
  void Restart(int terminator);
  // A query seen since the scan began.
  bool Found() const { return found_; }
  // Bytes of a message that has not ended were fed.
  bool MessageOpen() const { return open_; }

 private:
  enum class State : unsigned char { kText, kQuoted, kQuoteEnd };
  void EndMessage(DueReplies* due);
  int terminator_;
  State state_ = State::kText;
  char quote_ = 0;
  BlockSyntax block_;
  bool found_ = false;
  bool open_ = false;   // bytes of the current message were fed
  bool query_ = false;  // the current message holds a query
  // The current message's first bytes other than blanks, as far as they
  // may still spell the identity query (6: they cannot).
  char spelled_[5] = {};
  unsigned char spelledLength_ = 0;
};

// Follows an instrument's replies byte by byte to tell where each ends: at
// a termination character or a byte with an END bit (as `ends` say),
// outside the data of blocks. A block begins a data element (the start of
// the reply, or after ',', ';' or a blank), outside quoted strings. Its
// data, line feeds and all, go by its length (only an END bit ends them
// early); an indefinite block's data run to END, which a stream without END
// bits cannot tell from a termination character among the data.
class ReplyScan {
 public:
  enum class End : unsigned char {
    kNone,     // every byte scanned; the reply goes on
    kFound,    // the reply ended at the last byte scanned
    kUnknown,  // a termination character among indefinite block data, with no END bit to tell
  };
  // Scans [from, to) up to and including the byte that ends the reply (for
  // certain, or as far as a stream can tell); *stop is one past the last
  // byte scanned. A reply that ends leaves the scan at the start of the
  // next.
  End Scan(const char* from, const char* to, const ReadSettings& ends, const char** stop);

 private:
  enum class State : unsigned char { kElement, kText, kQuoted };
  State state_ = State::kElement;  // kElement: where a data element may begin
  BlockSyntax block_;
};

// The same for a whole message.
bool MessageHasQuery(std::string_view message);

}  // namespace mezt48::visa
