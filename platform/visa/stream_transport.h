// Byte-stream transports over one file descriptor: raw TCP sockets and
// serial devices share everything but how they open and a few calls.
//
// What a session promises: a read takes only a reply to a query written
// before it, the oldest still due, and a driver call only its own; where the
// stream cannot tell whose a reply is, the operation fails rather than hand
// over another query's reply. Time decides only when to ask the instrument,
// never whose a reply is. Every operation has one deadline for all its
// waits, which bytes that keep coming do not stretch, and what a session
// keeps of them is bounded.
//
// A byte stream carries nothing that says which query a reply answers. The
// session keeps count: every message that holds a query makes one reply due
// (QueryScan), replies come in order, and where each ends is followed through
// every byte delivered, block data and all (ReplyScan). Where it loses count
// (replies given up that may still come) it is out of step, and asks the
// instrument a query of its own whose answer no other line can pass for:
// status queries, then "*IDN?" (Ask, NextAskUnits), answered by one line of
// status bytes and the identity the session read when it was opened
// (IdentityLineScan). Behind that answer it counts again.
//
// The states:
//   in step          the replies due are counted; a read takes the oldest
//   out of step      replies given up may still come; none is due
//   asking no more   out of step, with kMostAsks queries of its own unanswered
//   lost             the peer closed the connection, or it broke
//
// What moves between them, and what the session sends, drops and waits for:
//
// state        event                  sends               drops                      waits for, then
// ------------ ---------------------- ------------------- -------------------------- -------------------------------
// in step      a message              it; first the end   what came beyond the       nothing; its queries are due
//                                     of a message        replies due (DropUnasked)
//                                     another left open
//
// in step      a read                 -                   lines of another form in   the oldest reply due, up to its
//                                                         front of a driver call's   deadline; none due: fails at
//                                                         "*IDN?" reply              once (NothingDue)
//                                                         (DropNoIdentity)
//
// in step      a read times out, or   -                   -                          its replies stay for a read
//              fails before it took                                                  that tries again before
//              any (ReadGaveUp)                                                      anything is written (a driver
//                                                                                    call's go as below, at once)
//
// in step      a message after it, a  -                   the replies due that came  out of step, where any may
//              clear, a take-over, a                      whole (DropArrived); a     still come; a driver call's
//              driver call whose                          clear: all that came       (its reply did not read, or
//              reply did not read                                                    taken over unread): also
//              (GiveUp)                                                              where all came whole
//
// in step      memory runs out        -                   -                          out of step at once, without a
//              midway in an                                                          look at what came; a message
//              operation (BrokeOff)                                                  it left open is ended before
//                                                                                    the next
//
// out of step  a message that may ask  first a query of    all before the answer, and the answer, up to the longer of
//              (one that holds a      its own, once one   behind it (DropOutOfStep)  its wait and the given-up
//              query, or is not       is due (NextAskAt)                             read's (ComeBackInStep); then
//              ended by its write)                                                   in step, and the message goes;
//                                                                                    else it fails, not sent
//                                                                                    (NotSent, WriteHeldBack)
//
// out of step  a whole message that   it, at once         as for a message, what     nothing: it makes no reply due
//              asks nothing (the                          has come                   (the next query of the session's
//              command that stops a                                                  own may go at once, NextAskAt)
//              test)
//
// out of step  a read                 -                   as for a message           the answer to the query out,
//                                                                                    without asking; none out: fails
//                                                                                    at once
//
// out of step  a clear                -                   what came, scanned for the a query of its own the clear
//                                                         answer                     flushed counts no more
//                                                                                    (OutputFlushed)
//
// out of step  the answer to its last -                   all before it and behind   in step, nothing due
//              query                                      it
//
// out of step  an answer that ends    -                   -                          every operation but a whole
//              with another identity                                                 message that asks nothing
//              of the same maker                                                     fails (OtherIdentity); asks no
//                                                                                    more
//
// out of step  kMostAsks queries      no query more       as for a message           asking no more: every operation
//              unanswered                                                            but a whole message that asks
//              (AtTheBound)                                                          nothing waits for the last
//                                                                                    one's answer, and fails saying
//                                                                                    to open again
//
// out of step  anything, with no      no query            -                          fails until opened again, but a
//              identity known                                                        whole message that asks nothing
//
// any          the peer closes, or    -                   -                          lost: every operation fails
//              the connection breaks                                                 until opened again; a message
//              (a message finds it                                                   that finds it is not sent
//              before it goes)
//
// The details (where a message ends, the shape and the pace of the
// session's queries, a block among the replies given up, the bounds) stand
// beside the code they govern.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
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
  // to answer one, each timed from the query it answers, and a quarter
  // more (up to kLongestAskGap) and the wait of the message that
  // asked it (kLongestAskGap where it has none), doubled for each query
  // unanswered before it, up to the longer of that and kLongestAskGap.
  static constexpr std::chrono::milliseconds kLeastAskGap{10};
  static constexpr std::chrono::milliseconds kLongestAskGap{5000};
  // Bytes taken after an operation's deadline passed, of what was there at
  // once: for a reply that reads go on with under the deadline of the first
  // (as a driver call's do), for all of them. What a session keeps besides
  // is, in step, what a read can deliver and a chunk; out of step, the line
  // scan's few words and one identity.
  static constexpr std::size_t kLateBudget = 1 << 20;

  ~StreamTransport() override;

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                std::size_t* written, std::string* detail) override;
  // Puts a long reply into the caller's memory as it comes (ReceiveFor).
  HRESULT ReadTo(std::size_t count, const ReadSettings& settings, const Deadline& deadline, ReadSink& sink,
                 std::string* detail) override;
  // Discards what has arrived; the replies still due are given up.
  HRESULT Clear(const Deadline& deadline, std::string* detail) override;
  std::size_t AbandonReplies(GivenUpBy by, bool driverCall) override;
  void DisownReplies() override;
  void ReadGaveUp(LONG timeoutMs) noexcept override;
  // Out of step, as where replies are given up for good: what the
  // operation took or counted before memory ran out is no longer trusted.
  void BrokeOff() noexcept override;
  Exchange ExchangeState() const override;
  bool ReplyGoesOn() const override { return scan_.Begun(); }
  bool ReadHadNoReplyDue() const override { return noReplyDue_; }
  bool AsksNoMore() const override { return outOfStep_ && !asks_.empty() && AtTheBound(); }
  bool WriteHeldBack() const override { return heldBack_; }
  bool PeerIsNoInstrument() const override { return !noInstrument_.empty(); }
  bool FailedBehindLeftOpen() const override { return failedBehindLeftOpen_; }
  void Close() noexcept override;
  // The descriptor alone is closed (also over a serial line, whose Close
  // gives up its exclusive use).
  void ReleaseCopy() noexcept override { StreamTransport::Close(); }

 protected:
  // Takes an open descriptor on which SendSome and ReceiveSome do not wait
  // (one in non-blocking mode, or a socket whose calls say MSG_DONTWAIT);
  // `peer` names the other end in messages ("192.168.1.20 port 5025",
  // "serial device /dev/ttyS0").
  void Attach(int fd, std::string peer);
  int Fd() const { return fd_; }
  const std::string& Peer() const { return peer_; }
  // A device clear flushed `unsent` bytes of output that had not gone out
  // (0 where the line cannot tell): a query of the session's own that they
  // held whole never left, and counts no more; one they cut is not waited
  // for; a message cut short is ended by the next one first.
  void OutputFlushed(std::size_t unsent);

  // One write or read call on the descriptor (as write(2) and read(2)),
  // neither of which waits.
  virtual ssize_t SendSome(const char* data, std::size_t size);
  virtual ssize_t ReceiveSome(char* buffer, std::size_t size);
  // One read call that waits for bytes until `deadline`, where the
  // descriptor can wait in the call itself (a socket): as ReceiveSome, and
  // -1 with EAGAIN where none came in the time it waited, which may end
  // sooner, or be none at all (a serial line, and where too little time is
  // left), or with EINTR where a signal cut it short: poll() then waits
  // for the rest. The read of a reply waits so, for one system call where
  // two would do otherwise.
  virtual ssize_t AwaitSome(char* buffer, std::size_t size, const Deadline& deadline);
  // A message of the session's own as it goes on the wire: `text` and the
  // session's termination character.
  virtual std::string EndMessage(std::string text, const WriteSettings& settings);
  // Where the replies a read takes end on the line (a serial line's END_IN
  // adds its own).
  virtual ReadSettings ReadEnds(const ReadSettings& settings) { return settings; }
  // What brings the instrument back where a message left a string or a
  // block open there (LeftOpen), for the texts: a line with no device clear
  // that reaches the instrument has only the instrument's own.
  virtual std::string_view BringsInstrumentBack() const {
    return "No device clear reaches the instrument over this line: clear it at its front panel, or switch it off and "
           "on.";
  }
  // The clock that times the queries of the session's own (a test's may
  // run ahead of the system's).
  virtual Clock::time_point Now() const { return Clock::now(); }

 private:
  // What gave replies up for good, which the texts name: one thing each
  // time, for out of step nothing is due that a later one could give up.
  enum GaveUp : unsigned char { kByRead, kByFailedRead, kByClear, kByTakeOver, kByCall, kByUnreadReply, kByBrokenOff };
  // Where replies given up put the session out of step: where one may
  // still come, those that came whole dropped as theirs (kToCome); where
  // any was due, whole or not (kAnyDue: a driver call's, which it never
  // read, and which may have been a line sent unasked in front of its own);
  // also where none is due (kAlways: a driver call's reply read that was not
  // its answer, or whose read timed out).
  enum OutOfStepIf : unsigned char { kToCome, kAnyDue, kAlways };
  // A query of the session's own: the status queries in front of its
  // "*IDN?", when it went, and how long its message waited for the answer.
  struct SentAsk {
    unsigned units;
    Clock::time_point sent;
    LONG waitMs;
    std::size_t bytes;  // on the wire
  };

  // A message that ended at the session (another's message, a clear or a
  // take-over ended it: EndOpenMessage) while the instrument still stood in
  // a string of it or among the data of a definite block it began, which
  // its line end did not end, on a line that carries no END: the
  // instrument takes what is sent after it as part of that string or
  // block, and answers none of it. The time-outs after it say so
  // (WithLeftOpen) until the instrument has answered again: a reply in
  // step to a query sent after it, or the answer that brings the session
  // back in step.
  struct LeftOpen {
    bool active = false;
    std::string start;             // its first bytes, as WrittenMessages kept them
    char quote = 0;                // the quote of the string it left open
    std::size_t length = 0;        // or the length of the block it left short,
    std::size_t left = 0;          // and the data of that block it did not send
    std::size_t repliesBefore = 0;  // replies due to queries before it, which may still come
  };
  static LeftOpen OpenIn(const WrittenMessages& written);

  // Holds quiet_ (the look before a message found nothing to read) for
  // one message: it ends with the write.
  class QuietUntilSent {
   public:
    explicit QuietUntilSent(bool* quiet) : quiet_(quiet) {}
    ~QuietUntilSent() { *quiet_ = false; }
    QuietUntilSent(const QuietUntilSent&) = delete;
    QuietUntilSent& operator=(const QuietUntilSent&) = delete;

   private:
    bool* quiet_;
  };

  // What a receive came to: bytes, the end of the stream, or none there
  // (kDone); with a wait, none by its deadline (kTimedOut), or a wait that
  // failed (kWaitFailed, pollError_); or a connection that broke (kBroken).
  enum class Received : unsigned char { kDone, kTimedOut, kWaitFailed, kBroken };

  int Wait(short events, const Deadline& deadline);
  HRESULT Fail(std::string* detail);
  HRESULT WriteMessage(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                       std::size_t* written, std::string* detail);
  HRESULT WithLeftOpen(HRESULT hr, bool ownToo, std::string* detail);
  void AppendLeftOpenText(const LeftOpen& left, std::string_view start, std::string* detail) const;
  void AnsweredAfterLeftOpen();
  static void FeedText(std::string_view text, const WriteSettings& settings, bool whole, QueryScan* scan,
                       DueReplies* due);
  static bool AsksNothing(std::string_view data, const WriteSettings& settings);
  HRESULT HungUp(std::string* detail);
  HRESULT Send(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  HRESULT SendAll(std::string_view data, const Deadline& deadline, std::size_t* sent, std::string* detail);
  HRESULT ReadReply(std::size_t count, const ReadSettings& settings, const Deadline& deadline, ReadSink& sink,
                    std::string* detail);
  Received Receive(std::size_t* got = nullptr, const Deadline* wait = nullptr);
  Received ReceiveAt(char* to, std::size_t size, std::size_t* got, const Deadline* wait = nullptr);
  template <class Use>
  bool ReceiveThere(Use&& use);
  // How far a read has looked at its input (Input), from its start; for a
  // whole reply, where that reply stands. `staged`: the input is in the
  // caller's memory, behind what the read took, so many bytes of it.
  struct Search {
    std::size_t scanned = 0;
    ReplyScan reply;
    std::optional<std::size_t> staged;
    void Restart(const ReplyScan& at) {
      scanned = 0;
      reply = at;
    }
  };
  Received ReceiveFor(std::size_t wants, bool past, bool whole, ReadSink& sink, Search* search, std::size_t* got,
                      const Deadline& wait);
  void Unstage(ReadSink& sink, Search* search);
  std::string_view Input(const ReadSink& sink, const Search& search) const;
  void TakeInput(std::size_t n, bool give, ReadSink& sink, Search* search);
  bool Deliver(std::size_t count, const ReadSettings& settings, Search* search, ReadSink& sink, HRESULT* status);
  bool DeliverWhole(std::size_t keep, const ReadSettings& settings, Search* search, ReadSink& sink,
                    HRESULT* status);
  static std::string BlockText(const BlockSyntax& block);
  void Take(std::size_t to, ReadSink* out);
  void Account(const char* from, const char* to);
  void NoteIdentity(const char* from, const char* to, bool ended);
  void DropNoIdentity();
  std::string NotIdentityText(LONG waitedMs) const;
  void NoteNoInstrument(std::string_view bytes);
  std::string NoInstrumentText() const;
  void EndOpenMessage();
  std::size_t GiveUp(GaveUp why, OutOfStepIf outOfStepIf = kToCome);
  void GoOutOfStep(GaveUp why, bool atLineStart);
  bool AtLineStart() const;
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
  // `hr` with `detail` told of `message`, which was not sent.
  HRESULT NotSent(std::string_view message, HRESULT hr, std::string* detail) const;
  HRESULT OtherIdentity(std::string* detail) const;
  void Compact();
  [[gnu::noinline]] void GiveRoomBack();
  void MarkLost(int error);
  HRESULT FoundClosed(bool midReply, std::string* detail);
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
  // A read has moved the pending input into the caller's memory (Search's
  // `staged`) and not given back what it did not take (Unstage).
  bool inCallersMemory_ = false;
  std::unique_ptr<char[]> chunk_;
  bool eof_ = false;
  // The look before the message being written found nothing to read, and
  // the write has not waited since (HungUp).
  bool quiet_ = false;
  bool lost_ = false;
  std::string lostReason_;
  int pollError_ = 0;
  std::size_t lateBytes_ = 0;  // received for a reply past the deadline of the read that began it
  bool noReplyDue_ = false;     // the last read failed having none due (ReadHadNoReplyDue)
  bool heldBack_ = false;       // the last write waited to come back in step in vain (WriteHeldBack)
  ReadSettings replyEnd_{true, '\n', 0};  // where replies end, as the last read saw it
  BYTE lineEnd_ = '\n';                   // the session's termination character, as last used
  bool endFirst_ = false;                 // a message cut off by a clear or a take-over is still open there
  bool endOnLine_ = false;                // the line carries END, as the last write said
  LeftOpen leftOpen_;                     // the last message that left a string or a block open (LeftOpen)
  bool failedBehindLeftOpen_ = false;     // FailedBehindLeftOpen
  // The message being written and, in step, the replies due.
  WrittenMessages written_{'\n', true};
  // `readGaveUp_` when a timed-out read (or one that failed before it
  // took any, ReadGaveUp) gave the replies due up and nothing was written
  // since; `readGaveUpBy_`, which of the two did first.
  bool readGaveUp_ = false;
  GaveUp readGaveUpBy_ = kByRead;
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
  // The first line that came and that no tester sends (its start, up to
  // kShownStart bytes and one more), for the texts of the failures that
  // follow: what answered is another kind of server (NoteNoInstrument).
  std::string noInstrument_;

  // Out of step: replies given up for good may still come.
  bool outOfStep_ = false;
  GaveUp gaveUp_ = kByRead;  // what put the session out of step
  LONG gaveUpAfterMs_ = 0;   // the longest time-out of the reads that gave replies up
  unsigned fieldsGivenUp_ = 0;  // the most fields of a reply given up that may end with the identity
  // The queries of the session's own sent since and not yet answered, in
  // the order sent.
  std::vector<SentAsk> asks_;
  // The last one's answer may never come: a device clear cut it short, or
  // a message went out behind it, for which an instrument may drop it.
  bool askMayBeDropped_ = false;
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
