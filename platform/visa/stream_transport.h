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
// - A message ends at the termination character (outside strings and
//   blocks), or where the line carries END (a serial line's last bit or
//   break); END alone does not reach an instrument over a socket. Every
//   message that holds a query makes one reply due (two queries in one
//   write, two replies); the replies come in order, and each read takes the
//   oldest. Where a reply ends is followed through every byte delivered
//   (ReplyScan), so that a read that stops at a line feed among a block's
//   data leaves the rest of that reply due. A read of a whole reply
//   (ReadSettings::wholeReply) ends only where the reply does, and takes
//   nothing when it fails, so that a read after its time-out gets the
//   reply whole.
// - A message that anyone else (another thread, or another call of the
//   same thread) left unfinished is ended (with the termination character)
//   before the new one goes out, which would otherwise run into it; its
//   queries count as due.
// - In step, what has arrived beyond the end of the replies due when a
//   message goes out is nobody's: it is dropped then (as far as the
//   stream can tell where they end, and they take up to kLookAhead bytes),
//   and a read with nothing due fails at once: whatever comes was asked by
//   nobody.
// - A read whose time runs out gives its replies up: a read that tries
//   again before anything else is written still takes them (a driver
//   call's, which reads nothing more, gives them up for good at once). A message
//   written after that, a device clear, or another call taking the I/O over
//   (AbandonReplies) gives them up for good; those that have come whole by
//   then are dropped, the rest may still come, in front of any later reply,
//   and the session is out of step.
// - Out of step, each message is preceded by a query of the session's own,
//   unless the last one has been answered by then, and goes out only once
//   its answer has come: everything before that answer, and what came
//   behind it, is dropped. A query puts status queries ("*STB?", which
//   answer at once and change nothing) in front of the identity query that
//   ends it, so that its answer is one line of more fields than the reply
//   of every query still unanswered may have, however an instrument parts
//   it into lines: more than any reply given up that holds the caller's own
//   "*IDN?" until one query is answered (for they come before), and more
//   than each query of the session's still unanswered (other than each,
//   once the instrument has answered one in one line; and one at least
//   while any is out, for an answer parted one unit a line ends with the
//   bare identity): "*IDN?", then "*STB?;*IDN?", ... Nothing follows
//   "*IDN?" in a message, as IEEE 488.2 has it. Only a whole line of that
//   shape with the identity the session read to "*IDN?" in step at its end
//   is taken (IdentityLineScan, in the bytes themselves, so that no reply
//   cut short can hide it); the answer of an earlier query tells that it
//   and those before it are answered. Where a reply given up begins with a
//   definite block (at a line's start, or where a read left it among the
//   block's data), the block goes by its length, and a line among its data
//   is taken only with a status byte or more in front of the identity: a
//   file or a log holds the identity alone on a line far more often than
//   that whole answer, and a block cut short by a restart, or announced by
//   text that only looks like a header ("LOT #9123456789"), then hides no
//   answer for long. While the replies given up stand in such a block, the
//   session's query has a status query in front of "*IDN?". A line of the
//   shape of a query unanswered that ends with another identity of the
//   same maker tells that another instrument answers: every operation
//   fails at once, saying so, and the session asks no more.
// - The session asks again only once an answer to its last query could
//   have come (NextAskAt): not before kLeastAskGap, the longest the
//   instrument has taken to answer one, and the wait of the message that
//   asked it, doubled for each query unanswered in a row. So short
//   time-outs do not run the queries to their bound (where an instrument
//   that drops its output when a new message comes, -410, would lose every
//   answer, and a lost last answer kept the session failing), and only an
//   instrument that answers none of them for minutes makes the session
//   reach kMostAsks. A message waits for the answer up to its wait,
//   asking again within it when the time comes; one whose query has not
//   been answered within its wait fails with the time-out, saying when the
//   next asks. A device clear that flushed the output (a serial line's,
//   where the line tells how many bytes it still held) may have discarded
//   the last query: one that never left counts no more, one cut short is
//   not waited for, and a message the flush cut is ended first
//   (OutputFlushed); a clear that flushed nothing changes no pace. With
//   kMostAsks queries unanswered, the session asks no more: every
//   operation waits for the last one's answer and fails, saying to open
//   the resource again, until it comes. A read while a query is out waits
//   for its answer as a message would, without asking; a read with none
//   out has no reply it could own. A session that knows no identity
//   cannot come back in step: it sends nothing more, and says so, until it
//   is opened again. Time decides only when to ask, never whose a reply
//   is.
// - What a session keeps is bounded: in step what a read can deliver and a
//   chunk, out of step the line scan's few words and one identity. No
//   operation runs past its deadline because bytes keep coming; what is
//   there at once when it passes is taken up to kLateBudget bytes, for a
//   reply that reads go on with under the deadline of the first (as a
//   driver call's do) for all of them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "transport.h"

namespace mezt48::visa {

// The system's text of an errno value, as OutsideText shows it.
std::string ErrnoText(int error);

class StreamTransport : public Transport {
 public:
  // The queries of the session's own that bring it back in step, each
  // before a message that found the last unanswered: at most this many
  // unanswered, with at most kMostAskUnits status queries each.
  static constexpr std::size_t kMostAsks = 32;
  static constexpr unsigned kMostAskUnits = 64;
  // How long a query of the session's own is given before the next goes
  // out: the longest of kLeastAskGap, the longest the instrument has taken
  // to answer one (up to kLongestAskGap) and the wait of the message that
  // asked it (kLongestAskGap where it has none), doubled for each query
  // unanswered before it, up to the longer of that and kLongestAskGap.
  static constexpr std::chrono::milliseconds kLeastAskGap{10};
  static constexpr std::chrono::milliseconds kLongestAskGap{5000};
  // Bytes taken after an operation's deadline passed, of what was there at
  // once.
  static constexpr std::size_t kLateBudget = 1 << 20;

  ~StreamTransport() override;

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                std::size_t* written, std::string* detail) override;
  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override;
  // Discards what has arrived; the replies still due are given up.
  HRESULT Clear(const Deadline& deadline, std::string* detail) override;
  std::size_t AbandonReplies(GivenUpBy by) override;
  void DisownReplies() override;
  Exchange ExchangeState() const override;
  bool ReplyGoesOn() const override { return scan_.Begun(); }
  bool ReadHadNoReplyDue() const override { return noReplyDue_; }
  bool AsksNoMore() const override { return outOfStep_ && !asks_.empty() && AtTheBound(); }
  void Close() override;

 protected:
  // Takes an open descriptor in non-blocking mode; `peer` names the other
  // end in messages ("192.168.1.20 port 5025", "serial device /dev/ttyS0").
  void Attach(int fd, std::string peer);
  int Fd() const { return fd_; }
  const std::string& Peer() const { return peer_; }
  // A device clear flushed `unsent` bytes of output that had not gone out
  // (0 where the line cannot tell): a query of the session's own that they
  // held whole never left, and counts no more; one they cut is not waited
  // for; a message cut short is ended by the next one first.
  void OutputFlushed(std::size_t unsent);

  // One write or read call on the descriptor (as write(2) and read(2)).
  virtual ssize_t SendSome(const char* data, std::size_t size);
  virtual ssize_t ReceiveSome(char* buffer, std::size_t size);
  // A message of the session's own as it goes on the wire: `text` and the
  // session's termination character.
  virtual std::string EndMessage(std::string text, const WriteSettings& settings);
  // The clock that times the queries of the session's own (a test's may
  // run ahead of the system's).
  virtual Clock::time_point Now() const { return Clock::now(); }

 private:
  // What gave replies up for good, which the texts name: one thing each
  // time, for out of step nothing is due that a later one could give up.
  enum GaveUp : unsigned char { kByRead, kByClear, kByTakeOver, kByCall, kByUnreadReply };
  // A query of the session's own: the status queries in front of its
  // "*IDN?", when it went, and how long its message waited for the answer.
  struct SentAsk {
    unsigned units;
    Clock::time_point sent;
    LONG waitMs;
    std::size_t bytes;  // on the wire
  };

  int Wait(short events, const Deadline& deadline);
  HRESULT Fail(std::string* detail);
  HRESULT Send(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  HRESULT SendAll(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  bool Receive(std::size_t* got = nullptr);
  template <class Use>
  bool ReceiveThere(Use&& use);
  // How far a read has looked at the pending input, from head_; for a
  // whole reply, where that reply stands.
  struct Search {
    std::size_t scanned = 0;
    ReplyScan reply;
  };
  bool Deliver(std::size_t count, const ReadSettings& settings, Search* search, std::string* out, HRESULT* status);
  bool DeliverWhole(std::size_t keep, const ReadSettings& settings, Search* search, std::string* out,
                    HRESULT* status);
  static std::string BlockText(const BlockSyntax& block);
  void Take(std::size_t to, std::string* out);
  void NoteIdentity(const char* from, const char* to, bool ended);
  void DropNoIdentity();
  std::string NotIdentityText(LONG waitedMs) const;
  void EndOpenMessage();
  std::size_t GiveUp(GaveUp why, bool alsoWithNoneDue = false);
  void DropArrived();
  void DropUnasked();
  bool DropOutOfStep();
  bool Answered(unsigned units);
  void NoteQuiet() {
    if (!asks_.empty()) quietAt_ = Now();
  }
  unsigned NextAskUnits() const;
  bool AtTheBound() const;
  Clock::time_point NextAskAt() const;
  std::vector<SentAsk>::const_iterator FindAsk(unsigned units) const;
  HRESULT ComeBackInStep(const WriteSettings& settings, const Deadline& deadline, std::string* detail);
  HRESULT SendAsk(const WriteSettings& settings, const Deadline& by, std::string* detail);
  HRESULT AwaitAnswer(const Deadline& by, const WriteSettings* asking, std::string* detail);
  static std::string Ask(unsigned units);
  std::string GaveUpText() const;
  HRESULT OutOfStep(LONG waitedMs, std::string* detail) const;
  HRESULT OtherIdentity(std::string* detail) const;
  HRESULT NothingDue(std::string* detail) const;
  void Compact();
  [[gnu::noinline]] void GiveRoomBack();
  void MarkLost(int error);
  HRESULT ClosedByPeer(std::string* detail);
  // The failure that every operation repeats until the resource is opened
  // again (a lost connection, or the way back in step tried to its end),
  // or S_OK.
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
  std::size_t lateBytes_ = 0;  // received for a reply past the deadline of the read that began it
  bool noReplyDue_ = false;     // the last read failed having none due (ReadHadNoReplyDue)
  ReadSettings replyEnd_{true, '\n', 0};  // where replies end, as the last read saw it
  BYTE lineEnd_ = '\n';                   // the session's termination character, as last used
  bool midMessage_ = false;               // the last write did not end its message
  IoOwner messageWriter_;                 // whose message that is
  std::string messageStart_;              // its first bytes, for the texts
  bool endFirst_ = false;                 // a message cut off by a clear or a take-over is still open there
  QueryScan query_{'\n', true};           // the message being written

  // In step: the replies due; `readGaveUp_` when a timed-out read gave
  // them up and nothing was written since.
  DueReplies due_;
  bool readGaveUp_ = false;
  ReplyScan scan_;  // the reply at head_, as far as it was delivered
  // The start of a whole reply that outgrew what its read keeps, taken
  // from the pending input (the rest of the reply goes as it comes).
  HeldStart held_;
  bool tookLineEnd_ = false;  // the last byte taken ended a line
  // The session's identity (the reply to "*IDN?" read in step, without its
  // line end: the termination character and a CR in front of a line
  // feed), and the one being read.
  std::string identity_;
  std::string identityRead_;
  bool identityFits_ = true;  // identityRead_ has not outgrown an identity
  // What the last identity read dropped in front of the identity: lines
  // not of its form, the last one's first bytes, and one being dropped.
  struct NotIdentity {
    std::size_t lines = 0;
    std::string shown;
    bool going = false;
    ReplyScan scan;
  };
  NotIdentity notIdentity_;

  // Out of step: replies given up for good may still come.
  bool outOfStep_ = false;
  GaveUp gaveUp_ = kByRead;  // what put the session out of step
  LONG gaveUpAfterMs_ = 0;   // the longest time-out of the reads that gave replies up
  unsigned fieldsGivenUp_ = 0;  // the most fields of a reply given up that may end with the identity
  // The queries of the session's own sent since and not yet answered, in
  // the order sent.
  std::vector<SentAsk> asks_;
  bool askFlushed_ = false;  // a device clear cut the last short
  // The longest the instrument took to answer one (for the session's life),
  // each answer timed from the query it answers. Received bytes came after
  // cameAfter_: the last moment the connection was seen with nothing to
  // read (quietAt_, kept while a query is out), or the end of the wait
  // they woke.
  Clock::duration longestAnswer_{};
  Clock::time_point quietAt_{};
  Clock::time_point cameAfter_{};
  bool answeredAny_ = false;  // one was answered: every reply given up has come before
  // The instrument answered one of them with its status bytes and the
  // identity in one line (for the session's life).
  bool oneLinePerMessage_ = false;
  bool exhausted_ = false;    // no query can pass the replies given up
  IdentityLineScan lines_;    // the lines that answer them
  // Another identity of the same maker that answered one of them since the
  // session went out of step, and the status queries of that one: the
  // session asks no more.
  std::string otherIdentity_;
  unsigned otherAsk_ = 0;
};

}  // namespace mezt48::visa
