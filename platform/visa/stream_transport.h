// Byte-stream transports over one file descriptor: raw TCP sockets and
// serial devices share everything but how they open and a few calls.
//
// - Every operation has one absolute deadline shared by all its waits (a
//   message's wait for owed replies, before it goes out, has its own).
// - Received bytes collect in a pending buffer; a read that stops at the
//   termination character (or at a byte with an END bit) returns through the
//   first one, so split replies, several replies in one chunk and
//   byte-at-a-time delivery read alike.
// - A peer that closes or hangs up fails the operation at once with
//   VISA_E_CONN_LOST, and every later one too, until the resource is opened
//   again.
// - Replies are counted as they are owed: a query written makes its reply
//   outstanding (the next read's); a read that times out gives its
//   outstanding replies up, and a read that tries again before anything
//   else is written still takes them; a message written (or a clear, or
//   another thread taking the I/O over) makes them owed. Owed replies are
//   dropped, whole, as they come, and never taken by a read.
// - A message goes out in step: while replies are owed, it first waits for
//   them (see AwaitOwed), so that the reply the next read takes is its own.
//   Owed replies that have not begun by the end of that wait are taken as
//   never coming (an instrument does not answer an erroneous query). A read
//   whose time ends while an owed reply may still stand in front of its own
//   takes nothing and says so.
// - Where a reply ends is followed through every byte delivered or dropped
//   (ReplyScan): a block's data go by its length, so that a late reply is
//   dropped whole, line feeds among its data and all, whether the read
//   that gave it up had its header or not. A late block of indefinite
//   length ("#0") has no end a byte stream can tell: every later operation
//   fails, saying so, until the resource is opened again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "transport.h"

namespace mezt48::visa {

// The text of an errno value.
std::string ErrnoText(int error);

class StreamTransport : public Transport {
 public:
  ~StreamTransport() override;

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                std::size_t* written, std::string* detail) override;
  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override;
  // Discards what has arrived; the replies still due are owed.
  HRESULT Clear(const Deadline& deadline, std::string* detail) override;
  void AbandonReplies() override;
  void Close() override;

 protected:
  // Takes an open descriptor in non-blocking mode; `peer` names the other
  // end in messages ("192.168.1.20 port 5025", "serial device /dev/ttyS0").
  void Attach(int fd, std::string peer);
  int Fd() const { return fd_; }
  const std::string& Peer() const { return peer_; }

  // One write or read call on the descriptor (as write(2) and read(2)).
  virtual ssize_t SendSome(const char* data, std::size_t size);
  virtual ssize_t ReceiveSome(char* buffer, std::size_t size);

 private:
  int Wait(short events, const Deadline& deadline);
  HRESULT Fail(std::string* detail);
  bool Receive();
  void ReceiveAvailable();
  const char* FindEnd(const char* from, const char* to, const ReadSettings& settings) const;
  bool Deliver(std::size_t count, const ReadSettings& settings, std::string* out, HRESULT* status);
  bool Owing() const { return late_ > 0 || skipRest_; }
  std::size_t ReplyEnd(std::size_t from);
  int Advance(std::size_t to, std::string* out);
  void NoteBegunOwed();
  bool DropBegunReply();
  void DropOwed(bool all);
  LONG SettleTimeMs(const Deadline& deadline) const;
  HRESULT AwaitOwed(LONG waitMs, std::string* detail);
  std::string OwedText() const;
  void OnReadTimeout(LONG timeoutMs);
  void Compact();
  void MarkLost(int error);
  // The failure that every operation repeats until the resource is opened
  // again (a lost connection, a late reply whose end cannot be told), or
  // S_OK.
  HRESULT Broken(std::string* detail);
  HRESULT Lost(std::string* detail);
  HRESULT EndUnknown(std::string* detail);

  int fd_ = -1;
  std::string peer_;
  std::string pending_;  // received, not yet delivered from head_ on
  std::size_t head_ = 0;
  std::unique_ptr<char[]> chunk_;
  bool eof_ = false;
  bool lost_ = false;
  std::string lostReason_;
  int pollError_ = 0;
  ReadSettings replyEnd_{true, '\n', 0};  // where replies end, as the last read saw it
  // The replies expected, in the order they come: late_ owed ones (then
  // the rest of one begun, skipRest_, first of all), givenUp_ that a read
  // trying again takes, outstanding_ for the next read.
  int late_ = 0;           // owed replies that have not begun
  bool skipRest_ = false;  // discard through the next reply end: an owed reply has begun
  int givenUp_ = 0;        // replies of timed-out reads, with nothing written since
  int outstanding_ = 0;    // replies to queries written and not yet read
  ReplyScan scan_;         // the reply at head_, as far as it was delivered or dropped
  bool endUnknown_ = false;    // an owed reply's end cannot be told
  LONG abandonedAfterMs_ = 0;  // longest time-out of the reads that gave up owed replies
  bool midMessage_ = false;    // the last write did not end its message
  QueryScan query_;            // the message being written
};

}  // namespace mezt48::visa
