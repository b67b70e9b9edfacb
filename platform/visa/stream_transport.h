// Byte-stream transports over one file descriptor: raw TCP sockets and
// serial devices share everything but how they open and a few calls.
//
// - Every operation has one absolute deadline shared by all its waits (a
//   message's wait to come back in step, before it goes out, has its own).
// - Received bytes collect in a pending buffer; a read that stops at the
//   termination character (or at a byte with an END bit) returns through the
//   first one, so split replies, several replies in one chunk and
//   byte-at-a-time delivery read alike.
// - A peer that closes or hangs up fails the operation at once with
//   VISA_E_CONN_LOST, and every later one too, until the resource is opened
//   again.
//
// Which query a reply answers. A byte stream carries nothing that says it,
// and time cannot tell a slow reply from none, so the session keeps count
// while it can and asks the instrument where it cannot:
// - In step, every message written that holds a query makes one reply due
//   (two queries in one write, two replies); the replies come in order, and
//   each read takes the oldest. Where a reply ends is followed through every
//   byte delivered (ReplyScan), so that a read that stops at a line feed
//   among a block's data leaves the rest of that reply due.
// - A read whose time runs out gives its replies up: a read that tries again
//   before anything else is written still takes them. A message written
//   after that, a device clear, or another thread taking the I/O over gives
//   them up for good; those that have come whole by then are dropped, the
//   rest may still come, in front of any later reply, and the session is
//   out of step.
// - Out of step, the next message is preceded by the identity query
//   ("*IDN?") of the session's own, and goes out only once the instrument's
//   identity reply has come: everything before it is dropped. The identity
//   is the reply the session read to "*IDN?" while in step, looked for at
//   the end of a line (up to the termination character) in the bytes
//   themselves, so that no block header, true or false, no block of
//   indefinite length and no reply cut short can hide it. Where the
//   messages given up hold the caller's own "*IDN?" (n at most in one
//   message, alone or with others, as in "*CLS;*IDN?"), whose reply lines
//   may end with the identity n times, the session asks "*IDN?" n + 1 times
//   in one message ("*IDN?;*IDN?" for one) and waits for the identity as
//   many times in one line. Until the reply has come, every message fails
//   with the time-out (the identity query is sent once), and so does a
//   read, which has no reply it could own. A session that knows no
//   identity cannot come back in step: it sends nothing more, and says so,
//   until it is opened again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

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
  // Discards what has arrived; the replies still due are given up.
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
  // A message of the session's own as it goes on the wire: `text` and the
  // session's termination character.
  virtual std::string EndMessage(std::string text, const WriteSettings& settings);

 private:
  // What gave replies up for good, which the texts name: one thing each
  // time, for out of step nothing is due that a later one could give up.
  enum GaveUp : unsigned char { kByRead, kByClear, kByTakeOver };

  int Wait(short events, const Deadline& deadline);
  HRESULT Fail(std::string* detail);
  HRESULT Send(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  HRESULT SendAll(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  bool Receive();
  void ReceiveAvailable();
  const char* FindEnd(const char* from, const char* to, const ReadSettings& settings) const;
  bool Deliver(std::size_t count, const ReadSettings& settings, std::string* out, HRESULT* status);
  void Take(std::size_t to, std::string* out);
  void NoteIdentity(const char* from, const char* to, bool ended);
  void GiveUp(GaveUp why);
  void DropArrived();
  bool DropOutOfStep();
  HRESULT ComeBackInStep(const WriteSettings& settings, const Deadline& deadline, std::string* detail);
  HRESULT AwaitIdentity(const Deadline& by, std::string* detail);
  void Await(std::string reply);
  std::string GaveUpText() const;
  HRESULT OutOfStep(LONG waitedMs, std::string* detail) const;
  void Compact();
  void MarkLost(int error);
  // The failure that every operation repeats until the resource is opened
  // again (a lost connection), or S_OK.
  HRESULT Broken(std::string* detail);
  HRESULT Lost(std::string* detail);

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
  BYTE lineEnd_ = '\n';                   // the session's termination character, as last used
  bool midMessage_ = false;               // the last write did not end its message
  bool endFirst_ = false;                 // a message cut off by a clear or a take-over is still open there
  QueryScan query_{'\n'};                 // the message being written

  // In step: the replies due; `readGaveUp_` when a timed-out read gave
  // them up and nothing was written since.
  DueReplies due_;
  bool readGaveUp_ = false;
  ReplyScan scan_;  // the reply at head_, as far as it was delivered
  // The session's identity (the reply to "*IDN?" read in step, without its
  // termination character), and the one being read.
  std::string identity_;
  std::string identityRead_;
  bool identityFits_ = true;  // identityRead_ has not outgrown an identity

  // Out of step: replies given up for good may still come.
  bool outOfStep_ = false;
  GaveUp gaveUp_ = kByRead;          // what put the session out of step
  LONG gaveUpAfterMs_ = 0;           // the longest time-out of the reads that gave replies up
  unsigned identitiesGivenUp_ = 0;   // the most "*IDN?" of the caller's own in one message among them
  bool identitySent_ = false;        // the session's identity query has gone out
  std::string identityQuery_;        // which: "*IDN?", "*IDN?;*IDN?", ...
  std::string awaited_;              // its reply, without the termination character
  std::vector<std::size_t> awaitedBorders_;  // of the prefixes of awaited_, for the search
  std::size_t lineMatched_ = 0;      // how much of awaited_ the current line ends with
};

}  // namespace mezt48::visa
