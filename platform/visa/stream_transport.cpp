#include "stream_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/ieee4882_queries.h"
#include "platform/no_instrument_reply.h"
#include "platform/outside_text.h"

namespace mezt48::visa {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? OutsideText(text) : "unknown error";
}

namespace {
constexpr std::size_t kReceiveChunk = 65536;
// Beyond the replies due, what arrives is looked at before a message goes
// out only while so many bytes of them wait: more stay in the connection
// until a read takes them.
constexpr std::size_t kLookAhead = kReceiveChunk;
// The pending input keeps its room up to this; more is given back once
// the bytes that needed it have gone.
constexpr std::size_t kKeptRoom = 4 * kReceiveChunk;

// A decimal number as an instrument answers one (a sign, digits with a
// point, an exponent).
bool IsDecimalNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A line (without its line end) of the form of an answer to a query that
// asks a status or a value, not of an identity: numbers parted by ',' or
// ';' (a status byte, a register, a measured value), the last perhaps a
// quoted text (an entry of the error queue), blanks around each, within
// the start the texts quote.
bool LooksLikeAnAnswer(std::string_view line) {
  if (line.empty() || line.size() > kShownStart) return false;
  for (;;) {
    const std::size_t parting = line.find_first_of(",;");
    const std::string_view field = WithoutBlanksAround(line.substr(0, parting));
    if (parting == std::string_view::npos) {
      const bool quoted = field.size() >= 2 && field.front() == '"' && field.back() == '"';
      return IsDecimalNumber(field) || (quoted && field.find('"', 1) == field.size() - 1);
    }
    if (!IsDecimalNumber(field)) return false;
    line.remove_prefix(parting + 1);
  }
}
}  // namespace

StreamTransport::~StreamTransport() { StreamTransport::Close(); }

void StreamTransport::Attach(int fd, std::string peer) {
  fd_ = fd;
  peer_ = std::move(peer);
}

ssize_t StreamTransport::SendSome(const char* data, std::size_t size) { return ::write(fd_, data, size); }

ssize_t StreamTransport::ReceiveSome(char* buffer, std::size_t size) { return ::read(fd_, buffer, size); }

// A descriptor of non-blocking reads cannot wait in the read.
ssize_t StreamTransport::AwaitSome(char*, std::size_t, const Deadline&) {
  errno = EAGAIN;
  return -1;
}

std::string StreamTransport::EndMessage(std::string text, const WriteSettings& settings) {
  return text + static_cast<char>(settings.termChar);
}

HRESULT StreamTransport::Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                               std::size_t* written, std::string* detail) {
  endOnLine_ = settings.endOnLine;
  return WithLeftOpen(WriteMessage(data, settings, deadline, written, detail), false, detail);
}

// A message ends at the termination character (outside strings and blocks),
// or where the line carries END (a serial line's last bit or break); END
// alone does not reach an instrument over a socket, so a message written
// without its termination character stays open there, and the same
// writer's next write goes on with it. Every message that holds a query
// makes one reply due (two queries in one write, two replies).
HRESULT StreamTransport::WriteMessage(std::string_view data, const WriteSettings& settings,
                                      const Deadline& deadline, std::size_t* written, std::string* detail) {
  *written = 0;
  heldBack_ = false;
  if (eof_ && !lost_) MarkLost(0);
  if (lost_) return Lost(detail);
  // What the look below finds holds for this message only.
  const QuietUntilSent quiet(&quiet_);
  // A peer that has closed the connection (or reset it) gets nothing: the
  // message would go nowhere, and the call would report it sent.
  if (HRESULT hr = HungUp(detail); FAILED(hr)) return NotSent(data, hr, detail);
  lineEnd_ = settings.termChar;
  // A message of anyone else ends the one left open, which would otherwise
  // run into it.
  if (written_.open && !(settings.writer == written_.writer)) EndOpenMessage();
  if (!written_.open) {
    // A message after a read gave its replies up: they may still come, in
    // front of this message's own.
    if (readGaveUp_) GiveUp(readGaveUpBy_);
    const bool waits = outOfStep_ || exhausted_;
    if (waits && AsksNothing(data, settings)) {
      // A whole message that asks nothing makes no reply due, so it cannot
      // take another's: it goes out at once, whatever the session waits
      // for (the command that stops a test among them). What has come is
      // looked at for the answer the session waits for first.
      if (outOfStep_) ReceiveThere([&] { return DropOutOfStep(); });
      // The instrument may drop its unread answer to the session's query
      // when a new message comes (IEEE 488.2 query interruption): the next
      // query of the session's own may go at once.
      if (!asks_.empty()) askMayBeDropped_ = true;
    } else if (waits) {
      // A message that may ask waits until the session is back in step,
      // so that no reply given up passes for its own.
      HRESULT hr = exhausted_ ? Broken(detail) : ComeBackInStep(settings, deadline, detail);
      if (FAILED(hr)) {
        heldBack_ = true;
        return exhausted_ ? hr : NotSent(data, hr, detail);
      }
      // The peer may have closed the connection right behind the answer
      // that brought the session back: looked for again, as before the
      // wait, so that the message is not reported sent into nowhere.
      if (hr = HungUp(detail); FAILED(hr)) return NotSent(data, hr, detail);
    }
    // What has arrived beyond the replies due is nobody's: also what came
    // behind the answer that brought the session back in step.
    if (!outOfStep_) DropUnasked();
    written_.scan.Restart(settings.termChar, !settings.endOnLine);
    written_.Begin(settings.writer);
  } else if (HRESULT hr = Broken(detail); FAILED(hr)) {
    return hr;
  }
  HRESULT hr = Send(data, deadline, written, detail);
  // What went out is what the instrument answers.
  const std::string_view went = data.substr(0, *written);
  FeedText(went, settings, went.size() == data.size(), &written_.scan, &written_.due);
  if (SUCCEEDED(hr) && settings.end && settings.endOnLine) written_.scan.End(&written_.due);
  // The start of a message left open, which a read that finds it so quotes.
  written_.Went(went);
  return hr;
}

// Feeds `text` to `scan` without the bits that carry END in its last byte
// (`whole`: that byte is the message's last as written).
void StreamTransport::FeedText(std::string_view text, const WriteSettings& settings, bool whole, QueryScan* scan,
                               DueReplies* due) {
  if (settings.endBits != 0 && !text.empty() && whole) {
    const char last = static_cast<char>(text.back() & ~settings.endBits);
    scan->Feed(text.substr(0, text.size() - 1), due);
    scan->Feed(std::string_view(&last, 1), due);
  } else {
    scan->Feed(text, due);
  }
}

// Whether `data`, written as a message of its own, is whole (ended by this
// write) and holds no query: nothing it sends can make a reply due.
bool StreamTransport::AsksNothing(std::string_view data, const WriteSettings& settings) {
  QueryScan scan(settings.termChar, !settings.endOnLine);
  FeedText(data, settings, true, &scan, nullptr);
  if (settings.end && settings.endOnLine) scan.End();
  return !scan.Found() && !scan.MessageOpen();
}

// The one look at the connection before a message goes out (a poll that
// does not wait), for two things. A connection that the peer has closed,
// which a write would not tell (the system takes the bytes), or that
// broke: fails with the text of a lost connection, which every operation
// after it repeats. A socket tells the end of the stream as soon as it has
// come, also behind bytes not yet read; a serial line only where it can (a
// pseudo-terminal whose other side closed, a device gone). And input that
// has come: where none has, the connection is quiet (quiet_), and the
// drops of what arrived before the message (ReceiveThere) do not look
// again until the message has gone or a wait lets more come.
HRESULT StreamTransport::HungUp(std::string* detail) {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  int rc;
  while ((rc = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  quiet_ = rc == 0;
  if (quiet_) NoteQuiet();
  if (rc <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return S_OK;
  if (p.revents & POLLERR) {
    // A socket keeps its error (a reset) for the asking; a line has none.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error == 0) error = EIO;
    MarkLost(error);
    return Lost(detail);
  }
  // What the peer sent before it closed, with no reply due, was asked by
  // nobody; a line of it that no tester sends says what answered.
  if (!outOfStep_ && written_.due.Empty()) DropUnasked();
  return FoundClosed(false, detail);
}


// A read ends where the line says a reply ends (ReadEnds); a termination
// character that ends one only because the line says so is END, and the
// read reports the termination character only where its caller enabled it.
HRESULT StreamTransport::ReadTo(std::size_t count, const ReadSettings& settings, const Deadline& deadline,
                                ReadSink& sink, std::string* detail) {
  const HRESULT hr = ReadReply(count, ReadEnds(settings), deadline, sink, detail);
  return WithLeftOpen(hr == VISA_S_TERM_CHAR && !settings.termCharEnabled ? S_OK : hr, true, detail);
}

// A time-out while the instrument stands in a string or a block that a
// message left open there (the last that another's message, a clear or a
// take-over ended; for a read, also the reader's own message, still open):
// no reply comes, however long the wait, and the text says why, quoting
// that message, and what brings the instrument back.
HRESULT StreamTransport::WithLeftOpen(HRESULT hr, bool ownToo, std::string* detail) {
  failedBehindLeftOpen_ = false;
  if (hr != VISA_E_TMO) return hr;
  if (leftOpen_.active) {
    AppendLeftOpenText(leftOpen_, leftOpen_.start, detail);
  } else if (const LeftOpen own = OpenIn(written_); ownToo && own.active && !endOnLine_) {
    AppendLeftOpenText(own, written_.start, detail);
  } else {
    return hr;
  }
  failedBehindLeftOpen_ = true;
  return hr;
}

// Where an unended message of `written` stands at the instrument (all but
// its start).
StreamTransport::LeftOpen StreamTransport::OpenIn(const WrittenMessages& written) {
  LeftOpen left;
  left.quote = written.scan.OpenQuote();
  left.length = written.scan.Block().Length();
  left.left = written.scan.Block().DataLeft();
  left.active = written.open && (left.quote != 0 || left.left > 0);
  return left;
}

// What the instrument makes of what is sent after a message that left a
// string or a block open, on a line that carries no END that would end
// it: the message quoted (`start`), and what brings the instrument back.
void StreamTransport::AppendLeftOpenText(const LeftOpen& left, std::string_view start, std::string* detail) const {
  std::string text = "The message \"" + ShownStart(start) + "\" left ";
  if (left.quote != 0) {
    text += std::string("a string open (its opening ") + (left.quote == '"' ? "'\"'" : "\"'\"") +
            " has no closing one), so the instrument takes all that is sent after it, line feeds too, as part of "
            "that string and answers none of it.";
  } else {
    const std::string bytes = std::to_string(left.left) + (left.left == 1 ? " byte" : " bytes");
    text += "a definite-length block " + bytes + " short of the " + std::to_string(left.length) +
            " its header announced, so the instrument takes the first " + (left.left == 1 ? "byte" : bytes) +
            " sent after it, line feeds too, as the block's data and what follows as the rest of that message.";
  }
  if (!detail->empty()) *detail += ' ';
  detail->append(text).append(" ").append(BringsInstrumentBack());
}

// A reply came in step: where it answers a query sent after the message
// that left a string or a block open, the instrument has taken its line
// end since, and the texts no longer speak of it.
void StreamTransport::AnsweredAfterLeftOpen() {
  if (!leftOpen_.active) return;
  if (leftOpen_.repliesBefore > 0) {
    --leftOpen_.repliesBefore;
    return;
  }
  leftOpen_ = LeftOpen();
}

HRESULT StreamTransport::ReadReply(std::size_t count, const ReadSettings& settings, const Deadline& deadline,
                                   ReadSink& sink, std::string* detail) {
  noReplyDue_ = false;
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // Replies end at the termination character in any case, unless END bits
  // mark where they end (a serial line's last data bit): then a
  // termination character ends one only where the read stops at it.
  replyEnd_ = settings;
  if (settings.endBits == 0) replyEnd_.termCharEnabled = true;
  lineEnd_ = settings.termChar;
  if (outOfStep_) {
    // No reply that comes can be this read's: it was never asked for. A
    // read while the session's query is out waits for its answer as a
    // message would, so that a session can come back in step by reads
    // alone.
    if (!ReceiveThere([&] { return DropOutOfStep(); })) {
      if (asks_.empty()) {
        noReplyDue_ = true;
        return OutOfStep(0, detail);
      }
      if (HRESULT hr = AwaitAnswer(deadline, nullptr, detail); FAILED(hr)) return hr;
    }
  }
  // In step with no reply due (every query's reply read or given up, as
  // all are right after the way back), whatever comes was asked by nobody:
  // a line an instrument sends behind the answer or behind another call's
  // reply is no reply of this read's. It is dropped, as before the next
  // message; a peer that closed is told.
  if (written_.due.Empty()) {
    DropUnasked();
    if (eof_) return ClosedByPeer(detail);
    noReplyDue_ = true;
    return written_.NothingDue(peer_, detail);
  }
  HRESULT status = S_OK;
  // The start of the reply, which a whole read that timed out kept.
  if (held_.Active()) {
    if (HRESULT hr = held_.Serve(&count, settings, peer_, &sink, detail); hr != S_FALSE) return hr;
  }
  // A read that goes on with a reply past the deadline of the read that
  // began it takes from the connection what is there, up to kLateBudget
  // bytes for the reply.
  bool past = deadline.Passed();
  if (!past) lateBytes_ = 0;
  bool received = false;
  Search search{0, scan_, std::nullopt};
  // A driver call's read of the reply to "*IDN?" alone.
  const bool identityOnly = settings.driverCall && written_.due.OldestIsIdentity() && !scan_.Begun();
  // What the read may take into the caller's memory, where a long reply
  // lands as it comes (ReceiveFor); not an identity read's, which drops
  // lines in front of its reply where they lie.
  const std::size_t wants =
      identityOnly ? 0 : std::min(sink.Room(), settings.wholeReply ? std::min(count, settings.wholeKeep) : count);
  for (;;) {
    if (identityOnly) DropNoIdentity();
    if ((!past || lateBytes_ < kLateBudget) && Deliver(count, settings, &search, sink, &status)) {
      Unstage(sink, &search);
      return status;
    }
    if (eof_) break;
    past = past || (received && deadline.Expired());
    // The receive waits for the reply's bytes up to the deadline.
    std::size_t got = 0;
    const Received outcome = past && lateBytes_ >= kLateBudget
                                 ? Received::kTimedOut
                                 : ReceiveFor(wants, past, settings.wholeReply, sink, &search, &got, deadline);
    // What the read did not take is the pending input's again.
    if (outcome != Received::kDone) Unstage(sink, &search);
    if (outcome == Received::kWaitFailed) return Fail(detail);
    if (outcome == Received::kBroken) return Lost(detail);
    if (outcome == Received::kTimedOut) {
      // The replies this read waited for are given up: a read that tries
      // again before anything is written still takes them.
      if (!written_.due.Empty()) {
        if (!readGaveUp_) readGaveUpBy_ = kByRead;
        readGaveUp_ = true;
        gaveUpAfterMs_ = std::max(gaveUpAfterMs_, deadline.TimeoutMs());
      }
      // An identity read that dropped lines of another form: the instrument
      // answered, with nothing the session can use, and no longer wait
      // helps (no reply of the read's own is due for the advice after it).
      noReplyDue_ = identityOnly && notIdentity_.lines > 0;
      *detail = noReplyDue_ ? NotIdentityText(deadline.TimeoutMs())
                            : "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) +
                                  " ms" + BlockText(search.reply.Block()) + "." + NoInstrumentText();
      // A driver call reads nothing more, and no one could judge what comes
      // after: a line sent unasked just in front of the late reply would
      // pass for it. Its replies are given up for good, whatever comes.
      if (settings.driverCall && readGaveUp_) GiveUp(readGaveUpBy_, kAlways);
      return VISA_E_TMO;
    }
    received = true;
    if (past) lateBytes_ += got;
  }
  Unstage(sink, &search);
  return FoundClosed(head_ < pending_.size(), detail);
}

HRESULT StreamTransport::Clear(const Deadline&, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // A byte stream carries no device clear to the instrument, which still
  // sends the replies it owes: what has arrived is discarded, and the
  // replies still due are given up.
  GiveUp(kByClear);
  if (outOfStep_) {
    ReceiveThere([&] { return DropOutOfStep(); });
  }
  if (!outOfStep_) DropUnasked();
  return Broken(detail);
}

// A driver call reads only its own answer, and fails on a line that does
// not read as one (a line sent unasked in front of it, "READY", whose own
// reply still comes after it). Its replies given up unread were judged by
// nobody: one that came whole may be such a line, so the session is out
// of step whatever came.
std::size_t StreamTransport::AbandonReplies(GivenUpBy by, bool driverCall) {
  return GiveUp(by == GivenUpBy::kAnotherThread ? kByTakeOver : kByCall, driverCall ? kAnyDue : kToCome);
}

// The reply a driver call read was not its answer: it may have been a line
// nobody asked for, in front of the call's own, which then still comes.
// The session is out of step even where no reply is due any more.
void StreamTransport::DisownReplies() { GiveUp(kByUnreadReply, kAlways); }

// A read that failed before it took any of the replies due gives them up
// as one that timed out does.
void StreamTransport::ReadGaveUp(LONG timeoutMs) noexcept {
  if (written_.due.Empty()) return;
  if (!readGaveUp_) readGaveUpBy_ = kByFailedRead;
  readGaveUp_ = true;
  gaveUpAfterMs_ = std::max(gaveUpAfterMs_, timeoutMs);
}

// An operation that an exception broke off (memory ran out midway) may
// have sent a message whose replies it did not count, or taken bytes of a
// reply that it did not follow: the replies due are given up for good, as
// GiveUp gives them up, without looking at what has come (which would
// take memory). The bytes taken are followed as they are taken (Account
// stops nowhere halfway), so the input stands where the scan says, at a
// line's start or in a line, as for GiveUp; but where the read had moved
// input into the caller's memory and not given it back (Unstage), those
// bytes are gone, and no line start is known. A read that memory ran out
// in before it took anything (its time-out's text, say) so leaves the line
// scan at the line start where the answer to the session's next query
// begins: taken for the rest of a line, that answer was dropped, and the
// next query failed after its time-out though the instrument had
// answered. A message it left open is ended before the next. The line
// scan's identity is the session's already (NoteIdentity), so that its
// restart takes no memory either.
void StreamTransport::BrokeOff() noexcept {
  const bool atLineStart = !inCallersMemory_ && AtLineStart();
  inCallersMemory_ = false;
  if (written_.open) {
    written_.open = false;
    endFirst_ = true;
  }
  readGaveUp_ = false;
  held_.Clear();
  identityRead_.clear();
  identityFits_ = true;
  notIdentity_ = {};
  if (outOfStep_) return;
  try {
    GoOutOfStep(kByBrokenOff, atLineStart);
  } catch (const std::bad_alloc&) {
    // No line scan to find the way back by: every message that may ask
    // fails until the resource is opened again (Broken).
    exhausted_ = true;
  }
}

Exchange StreamTransport::ExchangeState() const {
  return written_.open || !written_.due.Empty() ? Exchange::kOpen : Exchange::kClosed;
}

void StreamTransport::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ppoll() for one event until the deadline, to the microsecond: 1 ready, 0
// timed out, -1 error.
// Input may come while it waits: the connection is no longer known quiet.
int StreamTransport::Wait(short events, const Deadline& deadline) {
  quiet_ = false;
  pollfd p{fd_, events, 0};
  for (;;) {
    timespec left{};
    int rc = ppoll(&p, 1, deadline.PollTime(&left), nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0 && !deadline.Expired()) continue;  // the last stretch of a long wait
    if (rc < 0) pollError_ = errno;
    // Input that ends a wait came as it ended.
    if (rc >= 0 && (events & POLLIN)) NoteQuiet();
    return rc;
  }
}

HRESULT StreamTransport::Fail(std::string* detail) {
  *detail = "Waiting for " + peer_ + " failed: " + ErrnoText(pollError_) + ".";
  return VISA_E_IO;
}

// Sends all of `data` in one message, as few calls as the kernel allows;
// *sent counts what went out of `data`, also on a failure. A message that a
// clear or a take-over cut off is ended at the instrument first (in the
// same write), for the next one would run into it.
HRESULT StreamTransport::Send(std::string_view data, const Deadline& deadline, std::size_t* sent,
                              std::string* detail) {
  std::string joined;
  if (endFirst_) {
    joined.assign(1, static_cast<char>(lineEnd_)).append(data);
    HRESULT hr = SendAll(joined, deadline, sent, detail);
    if (*sent > 0) endFirst_ = false;
    *sent = *sent > 0 ? *sent - 1 : 0;
    return hr;
  }
  return SendAll(data, deadline, sent, detail);
}

HRESULT StreamTransport::SendAll(std::string_view data, const Deadline& deadline, std::size_t* sent,
                                 std::string* detail) {
  *sent = 0;
  while (*sent < data.size()) {
    ssize_t n = SendSome(data.data() + *sent, data.size() - *sent);
    if (n > 0) {
      *sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = Wait(POLLOUT, deadline);
      if (ready < 0) return Fail(detail);
      if (ready == 0) {
        *detail = "Sending to " + peer_ + " timed out after " + std::to_string(deadline.TimeoutMs()) + " ms (" +
                  std::to_string(*sent) + " of " + std::to_string(data.size()) + " bytes sent).";
        return VISA_E_TMO;
      }
      continue;
    }
    MarkLost(n < 0 ? errno : EPIPE);
    return Lost(detail);
  }
  return S_OK;
}

// One read of what the descriptor holds into the pending input, at most a
// chunk, as ReceiveAt. End of stream (or a hang-up) sets eof_. *got counts
// the bytes read.
StreamTransport::Received StreamTransport::Receive(std::size_t* got, const Deadline* wait) {
  if (!chunk_) chunk_ = std::make_unique<char[]>(kReceiveChunk);
  // The room first: memory that runs out then loses no byte received.
  pending_.reserve(pending_.size() + kReceiveChunk);
  std::size_t n = 0;
  const Received outcome = ReceiveAt(chunk_.get(), kReceiveChunk, &n, wait);
  pending_.append(chunk_.get(), n);
  if (got) *got = n;
  return outcome;
}

// One read of what the descriptor holds into `to`, at most `size` bytes
// (*got of them); with `wait`, one that waits for bytes until that
// deadline: in the read itself where the descriptor can (AwaitSome), and
// with poll() where it cannot, for what is left of the time where that
// read came back with none, or where a signal cut it short (which so never
// ends the wait early, nor loses what came).
StreamTransport::Received StreamTransport::ReceiveAt(char* to, std::size_t size, std::size_t* got,
                                                     const Deadline* wait) {
  *got = 0;
  // Input may come while it waits: the connection is no longer known quiet.
  if (wait) quiet_ = false;
  bool readWaits = wait != nullptr;
  for (;;) {
    ssize_t n = 0;
    if (readWaits) {
      n = AwaitSome(to, size, *wait);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        const int ready = Wait(POLLIN, *wait);
        if (ready == 0) return Received::kTimedOut;
        if (ready < 0) return Received::kWaitFailed;
        readWaits = false;
        continue;
      }
      // Input that ends a wait came as it ended.
      NoteQuiet();
    } else {
      n = ReceiveSome(to, size);
    }
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      cameAfter_ = quietAt_;
      return Received::kDone;
    }
    if (n == 0) {
      eof_ = true;
      return Received::kDone;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      NoteQuiet();
      return Received::kDone;
    }
    MarkLost(errno);
    return Received::kBroken;
  }
}

// One receive for a read that may take `wants` bytes into the caller's
// memory (0: none), waiting for bytes until `wait`, as Receive. A read that
// wants a chunk more than the pending input holds receives there: the
// pending input moves there once (Input, TakeInput: it is the read's, in
// order, and the read follows it there as it would in the pending input),
// and what comes goes behind it, up to what the read takes, so that a long
// reply is held once, where its reader wants it. Unstage gives back what
// the read did not take (also where nothing came by the deadline). What a
// whole read does not keep of a longer reply goes through the pending
// input, as before. Past the deadline, no more than a chunk a time comes
// (kLateBudget). Memory that grows as the read asks is asked for the rest
// of the definite block a whole reply stands in, whose length is known
// (with a CR LF behind it), else for a chunk more, growing as it fills;
// it is first asked once the pending input holds the reply's start, so
// that a long block takes its memory once, and a short reply none but
// its own.
StreamTransport::Received StreamTransport::ReceiveFor(std::size_t wants, bool past, bool whole, ReadSink& sink,
                                                      Search* search, std::size_t* got, const Deadline& wait) {
  const std::size_t available = pending_.size() - head_;
  const std::size_t staged = search->staged.value_or(available);
  const std::size_t left = whole ? search->reply.Block().DataLeft() : 0;
  const std::size_t more = std::min(wants - std::min(wants, staged), left > 0 ? left + 2 : kReceiveChunk);
  if (!search->staged && !held_.Active() && wants >= available && wants - available >= kReceiveChunk &&
      (available > 0 || sink.Ready() > 0) && sink.Reserve(available + more, left > 0)) {
    if (available > 0) std::memcpy(sink.Into(available), pending_.data() + head_, available);
    search->staged = available;
    inCallersMemory_ = true;
    head_ = pending_.size();
    Compact();
  }
  if (!search->staged) return Receive(got, &wait);
  if (more == 0 || (sink.Ready() == staged && !sink.Reserve(staged + more, left > 0))) {
    Unstage(sink, search);
    return Receive(got, &wait);
  }
  const std::size_t most = std::min(sink.Ready() - staged, past ? kReceiveChunk : wants - staged);
  const Received outcome = ReceiveAt(sink.Into(staged + most) + staged, most, got, &wait);
  *search->staged += *got;
  return outcome;
}

// The input a read moved into the caller's memory and did not take goes
// back to the pending input, which holds nothing else meanwhile.
void StreamTransport::Unstage(ReadSink& sink, Search* search) {
  if (!search->staged) return;
  pending_.append(sink.Into(*search->staged), *search->staged);
  search->staged.reset();
  inCallersMemory_ = false;
}

// Reads what is there at once, a chunk at a time, and hands each chunk to
// `use` (which keeps what it needs of it) until `use` says it is done or
// kLateBudget bytes came: a peer that keeps sending cannot hold the
// operation. True when `use` said it is done. Where the look before the
// message found the connection quiet, only what has arrived is there.
template <class Use>
bool StreamTransport::ReceiveThere(Use&& use) {
  if (use()) return true;
  if (quiet_) return false;
  std::size_t taken = 0;
  pollfd p{fd_, POLLIN, 0};
  while (taken < kLateBudget && !eof_ && !lost_) {
    if (poll(&p, 1, 0) <= 0) {
      NoteQuiet();
      break;
    }
    std::size_t got = 0;
    if (Receive(&got) != Received::kDone || got == 0) break;
    taken += got;
    if (use()) return true;
  }
  return false;
}

// Delivers from the pending input when it satisfies the read: through the
// termination character or END byte (for a whole reply, the byte that
// ends the reply), or `count` bytes; received bytes collect there, so that
// split replies, several replies in one chunk and bytes that come one at
// a time read alike. `search` keeps how far the read has
// looked, so that bytes that come in many pieces are looked at once.
bool StreamTransport::Deliver(std::size_t count, const ReadSettings& settings, Search* search, ReadSink& sink,
                              HRESULT* status) {
  if (settings.wholeReply) return DeliverWhole(std::min(count, settings.wholeKeep), settings, search, sink, status);
  const std::string_view input = Input(sink, *search);
  const std::size_t available = input.size();
  const std::size_t window = available < count ? available : count;
  const char* begin = input.data();
  const char* last = FindLineEnd(begin + search->scanned, begin + window, settings);  // ends the read before its count
  search->scanned = window;
  std::size_t n = window;
  if (last) {
    n = static_cast<std::size_t>(last - begin) + 1;
    *status = settings.termCharEnabled && static_cast<BYTE>(*last) == settings.termChar ? VISA_S_TERM_CHAR : S_OK;
  } else if (available < count) {
    return false;
  } else {
    *status = VISA_S_MAX_CNT;
  }
  TakeInput(n, true, sink, search);
  return true;
}

// A whole reply, once it has ended: at most `keep` bytes of it (the start a
// read that timed out kept first), the rest dropped; true then. Until then
// the reply stays pending, unless it outgrows `keep` by more than a chunk:
// its start is kept aside (held_) and the rest taken and dropped as it
// comes, so that the read holds no more than `keep` and a chunk whatever
// the reply's length, and a read that tries again after a time-out gets the
// same start.
bool StreamTransport::DeliverWhole(std::size_t keep, const ReadSettings& settings, Search* search, ReadSink& sink,
                                   HRESULT* status) {
  const std::string_view input = Input(sink, *search);
  const char* const begin = input.data();
  const char* stop = begin + search->scanned;
  const bool ended = search->reply.Scan(stop, begin + input.size(), replyEnd_, &stop) != ReplyScan::End::kNone;
  const std::size_t length = static_cast<std::size_t>(stop - begin);  // of the reply, behind what is held
  if (!ended) {
    search->scanned = length;
    // (Input in the caller's memory is never longer than `keep`: it stays.)
    if (!held_.Active() && length <= keep + kReceiveChunk) return false;
    std::size_t dropped = length;
    if (!held_.Active()) {
      std::string start;
      ReadSink kept(&start);
      Take(head_ + keep, &kept);
      held_.Begin(keep);
      held_.Add(start);
      held_.Cut();
      dropped -= keep;
    }
    Take(head_ + dropped, nullptr);
    search->Restart(scan_);
    return false;
  }
  const BYTE last = static_cast<BYTE>(*(stop - 1));
  const std::size_t before = sink.Size();
  if (held_.Active()) held_.TakeWhole(keep, &sink);
  const std::size_t given = std::min(keep - (sink.Size() - before), length);
  TakeInput(given, true, sink, search);
  TakeInput(length - given, false, sink, search);
  search->Restart(scan_);
  *status = settings.termCharEnabled && last == settings.termChar ? VISA_S_TERM_CHAR : S_OK;
  return true;
}

// In front of the reply to the identity query alone, what is not of an
// identity's form is nobody's (an answer that an earlier session left
// unread on a serial line, a power-on line): each such line at head_ is
// dropped, as far as it has come, without taking a reply due. Stops at a
// line that may still be an identity, whole or not. Linear in the bytes: a
// line that has grown past the longest identity is dropped as it comes.
void StreamTransport::DropNoIdentity() {
  constexpr std::size_t kLongest = IdentityLineScan::kLongestIdentity;
  while (head_ < pending_.size()) {
    const char* const data = pending_.data();
    const char* const from = data + head_;
    const char* stop = nullptr;
    NotIdentity& drop = notIdentity_;
    if (!drop.going) {
      // A line from its start, scanned again as it grows (up to kLongest).
      ReplyScan probe;
      const ReplyScan::End end = probe.Scan(from, data + pending_.size(), replyEnd_, &stop);
      const std::size_t length = static_cast<std::size_t>(stop - from);
      if (end == ReplyScan::End::kNone) {
        if (length <= kLongest && !probe.Block().Active()) return;
        drop.scan = probe;  // too long for one: dropped as it comes
        drop.going = true;
      } else if (IsIdentityForm(std::string_view(from, length - 1))) {
        return;  // the reply
      }
      ++drop.lines;
      NoteNoInstrument(std::string_view(from, length));
      // The quoted start, and room for a CR LF behind it: whether the line
      // ended there and how long it is are told from these bytes.
      drop.shown.assign(from, std::min(length, kShownStart + 2));
    } else if (drop.scan.Scan(from, data + pending_.size(), replyEnd_, &stop) != ReplyScan::End::kNone) {
      drop.going = false;
      drop.scan = ReplyScan();
    }
    head_ = static_cast<std::size_t>(stop - data);
    Compact();
  }
}

// The text of an identity read that dropped lines of another form and
// waited `waitedMs` for an identity in vain: what came, why the session
// cannot use it, and what helps. A last line of the form of an answer to
// a status or a value query is no identity of another form but the late
// answer to an earlier query (an earlier program's, whose replies the
// instrument still sends), in front of an identity still to come.
std::string StreamTransport::NotIdentityText(LONG waitedMs) const {
  const NotIdentity& drop = notIdentity_;
  std::string_view shown = drop.shown;
  const bool whole = !shown.empty() && IsLineEnd(shown.back(), replyEnd_);
  if (whole) shown.remove_suffix(1);
  if (whole && shown.ends_with('\r')) shown.remove_suffix(1);  // ended CR LF
  const std::string sent = "Asked \"*IDN?\", " + peer_ + " sent " +
                           std::string(drop.lines == 1 ? "'" : std::to_string(drop.lines) + " lines, the last '") +
                           ShownStart(shown) + "'";
  if (!noInstrument_.empty())
    return sent + " and no identity within " + std::to_string(waitedMs) + " ms." + NoInstrumentText();
  if (whole && LooksLikeAnAnswer(shown))
    return sent + " and no identity within " + std::to_string(waitedMs) +
           " ms. That line is no identity but looks like the late answer to an earlier query (one that a program "
           "which timed out or was stopped left unanswered before this session was opened, say), which the "
           "instrument still sends in front of the identity. Wait until the instrument is quiet, having answered "
           "all it was asked (as long as its slowest answer takes), or clear it at its front panel or switch it "
           "off and on; then open the resource again.";
  return sent +
         ", which is no identity of the IEEE 488.2 form (one line of four fields, the maker first, up to " +
         std::to_string(IdentityLineScan::kLongestIdentity) + " bytes), and no identity within " +
         std::to_string(waitedMs) +
         " ms. A session over a socket or a serial line cannot use an instrument whose identity has another form: "
         "after a reply given up it comes back in step by asking \"*IDN?\" and finding the identity, which only "
         "that form tells from the other lines. Open the instrument over VXI-11 instead (TCPIP::<host>::INSTR, "
         "where it has a network interface), whose device clear brings a session back in step without the "
         "identity, and with the ID query off (Initialize's IdQuery false; from C, IdQuery VI_FALSE; the option "
         "string does not set it), since the ID query takes the model from an identity of the IEEE 488.2 form.";
}

// What a reply waits for when its read ends in the data of a definite
// block, for the texts: the block's length and the bytes still to come.
std::string StreamTransport::BlockText(const BlockSyntax& block) {
  if (block.DataLeft() == 0) return {};
  return " (it announced a definite-length block of " + std::to_string(block.Length()) + " bytes, of which " +
         std::to_string(block.DataLeft()) + " have not come)";
}

// Takes the pending input up to `to` (appended to `out` when given), in
// step. The replies that end among those bytes are no longer due, however
// the read cut them (a termination character among block data ends no
// reply); the identity query's reply, read whole, is the session's
// identity from then on.
void StreamTransport::Take(std::size_t to, ReadSink* out) {
  const char* data = pending_.data();
  if (out) out->Append(std::string_view(data + head_, to - head_));
  Account(data + head_, data + to);
  head_ = to;
  Compact();
}

// Follows the bytes [from, to) of the input as they are taken, in step
// (Take). The room an identity's reply needs is taken first, so that
// memory running out stops the scan before its first byte, never halfway
// (BrokeOff then knows where the input stands).
void StreamTransport::Account(const char* from, const char* to) {
  if (written_.due.HoldsIdentity()) identityRead_.reserve(IdentityLineScan::kLongestIdentity + 1);
  if (to > from) tookLineEnd_ = IsLineEnd(*(to - 1), replyEnd_);
  for (const char* at = from; at < to;) {
    const char* start = at;
    bool ended = scan_.Scan(at, to, replyEnd_, &at) != ReplyScan::End::kNone;
    if (written_.due.Empty()) continue;  // bytes that no query asked for
    if (written_.due.OldestIsIdentity()) NoteIdentity(start, at, ended);
    if (ended) {
      written_.due.DropOldest();
      AnsweredAfterLeftOpen();
    }
  }
  if (written_.due.Empty()) {
    readGaveUp_ = false;
    gaveUpAfterMs_ = 0;
  }
}

// The input a read looks at: the pending input, or where the read has
// moved it into the caller's memory (ReceiveFor), what is there.
std::string_view StreamTransport::Input(const ReadSink& sink, const Search& search) const {
  if (search.staged) return std::string_view(sink.Into(*search.staged), *search.staged);
  return std::string_view(pending_).substr(head_);
}

// Takes the first `n` bytes of the input a read looks at, as Take: to
// `sink` (`give`), or dropped. In the caller's memory they are where they
// go already.
void StreamTransport::TakeInput(std::size_t n, bool give, ReadSink& sink, Search* search) {
  if (!search->staged) {
    Take(head_ + n, give ? &sink : nullptr);
    return;
  }
  if (n == 0) return;
  char* const at = sink.Into(*search->staged);
  Account(at, at + n);
  *search->staged -= n;
  if (give) sink.Took(n);
  else std::memmove(at, at + n, *search->staged);
}

// Follows the reply to the identity query as it is taken. An identity is
// one line of the IEEE 488.2 form (IsIdentityForm); any other reply leaves
// the identity as it was.
void StreamTransport::NoteIdentity(const char* from, const char* to, bool ended) {
  constexpr std::size_t kLongestIdentity = IdentityLineScan::kLongestIdentity;
  if (identityRead_.size() + static_cast<std::size_t>(to - from) <= kLongestIdentity + 1) {
    identityRead_.append(from, static_cast<std::size_t>(to - from));
  } else {
    identityFits_ = false;
  }
  if (!ended) return;
  if (notIdentity_.lines != 0 || notIdentity_.going) notIdentity_ = {};
  const bool fits = std::exchange(identityFits_, true);
  std::string_view line = identityRead_;
  if (fits && !line.empty() && static_cast<BYTE>(line.back()) == lineEnd_) {
    // Without its line end, a CR in front of the line feed included, and
    // without blanks around it: an instrument that ends its lines
    // otherwise later, or pads them, is the same one.
    line.remove_suffix(1);
    if (lineEnd_ == '\n' && line.ends_with('\r')) line.remove_suffix(1);
    line = WithoutBlanksAround(line);
    if (line != identity_ && line.find(static_cast<char>(lineEnd_)) == std::string_view::npos &&
        IsIdentityForm(line)) {
      identity_.assign(line);
      // The line scan that brings the session back in step holds the
      // identity from now on, so that a restart of it with the same takes
      // no memory (BrokeOff).
      lines_.Restart(identity_, true);
    }
  }
  identityRead_.clear();
}

// Ends the message that the last write left open (another call's, or one
// that a clear or a take-over cut off): the instrument holds its start,
// which would run into the next message. The termination character goes
// with the next send; a query in it is answered as any other, and counts
// as due even where the end falls in a string or a block. There, on a line
// that carries no END, the instrument takes all that follows as part of
// that string or block (LeftOpen), which the texts of the time-outs after
// it tell.
void StreamTransport::EndOpenMessage() {
  // Kept without a copy: the message's start is the session's no longer.
  if (LeftOpen left = OpenIn(written_); left.active && !endOnLine_) {
    left.start.swap(written_.start);
    left.repliesBefore = written_.due.Count();
    leftOpen_ = std::move(left);
  }
  const char end = static_cast<char>(lineEnd_);
  written_.scan.Feed(std::string_view(&end, 1), &written_.due);
  if (written_.scan.MessageOpen()) written_.scan.End(&written_.due);
  written_.open = false;
  endFirst_ = true;
}

// The replies still due may come whenever the instrument sends them: no
// read takes them, and the session is out of step until it has answered
// a query of the session's own (`outOfStepIf`: also where every reply due
// came whole, or none was due). Returns how many were due.
std::size_t StreamTransport::GiveUp(GaveUp why, OutOfStepIf outOfStepIf) {
  // A message left open ends where anyone else gives the replies up (its
  // own writer gives them up only with a message of its own, which begins
  // once the last has ended).
  if (why != kByRead && why != kByFailedRead && written_.open) EndOpenMessage();
  // Another call's take-over after a read's time-out (or failure): that
  // read gave the replies up.
  if (readGaveUp_ && why != kByClear) why = readGaveUpBy_;
  readGaveUp_ = false;
  held_.Clear();
  const std::size_t owed = written_.due.Count();
  if (outOfStep_) return owed;
  DropArrived();
  if (written_.due.Empty() && (outOfStepIf == kToCome || (outOfStepIf == kAnyDue && owed == 0))) return owed;
  // The line scan starts where the replies given up start.
  GoOutOfStep(why, AtLineStart());
  notIdentity_ = {};
  return owed;
}

// Whether the input stands at a line's start, as the bytes taken were
// followed: yes unless a read took part of the reply there; where that
// read stopped at a line feed among a block's data, a line of the data
// starts there. (Not where an identity read was dropping a line as it
// came.)
bool StreamTransport::AtLineStart() const {
  const bool dataLineStart = tookLineEnd_ && scan_.Block().DataLeft() > 0;
  return (!scan_.Begun() || dataLineStart) && !notIdentity_.going;
}

// Out of step from here, the replies due given up for good by `why`; the
// line scan that finds the way back starts at a line's start where
// `atLineStart`.
void StreamTransport::GoOutOfStep(GaveUp why, bool atLineStart) {
  gaveUp_ = why;
  fieldsGivenUp_ = std::max(fieldsGivenUp_, written_.due.MostFieldsWithIdentity());
  written_.due.Clear();
  leftOpen_.repliesBefore = 0;
  outOfStep_ = true;
  asks_.clear();
  answeredAny_ = false;
  otherIdentity_.clear();
  lines_.Restart(identity_, atLineStart, scan_.Block());
}

// Drops the due replies that have come whole, in step, with what is there
// at once: they are certainly theirs. A reply whose end a stream cannot
// tell (an indefinite block) stays due. Each byte is looked at once,
// however many pieces it comes in.
void StreamTransport::DropArrived() {
  ReplyScan probe = scan_;
  std::size_t scanned = 0;  // of the pending input from head_
  ReceiveThere([&] {
    while (!written_.due.Empty()) {
      const char* data = pending_.data();
      const char* stop = nullptr;
      const ReplyScan::End end = probe.Scan(data + head_ + scanned, data + pending_.size(), replyEnd_, &stop);
      scanned = static_cast<std::size_t>(stop - data) - head_;
      if (end != ReplyScan::End::kFound) return false;
      Take(head_ + scanned, nullptr);
      probe = scan_;
      scanned = 0;
    }
    return true;
  });
}

// In step, before a message goes out: what has arrived, and what is there
// at once, beyond the end of the replies due is nobody's reply. With
// nothing due, all of it; else what follows the last reply due once each
// has come whole (not where a stream cannot tell where one ends, an
// indefinite block), looked for only while those replies take up to
// kLookAhead bytes. The replies due stay for their reads.
void StreamTransport::DropUnasked() {
  if (written_.due.Empty()) {
    ReceiveThere([&] {
      NoteNoInstrument(std::string_view(pending_).substr(head_));
      Take(pending_.size(), nullptr);
      return false;
    });
    scan_ = ReplyScan();
    return;
  }
  ReplyScan probe = scan_;
  std::size_t at = head_;    // how far the replies due were followed
  std::size_t whole = 0;     // of them, those that came whole
  ReceiveThere([&] {
    while (whole < written_.due.Count() && at < pending_.size()) {
      const char* data = pending_.data();
      const char* stop = nullptr;
      const ReplyScan::End end = probe.Scan(data + at, data + pending_.size(), replyEnd_, &stop);
      at = static_cast<std::size_t>(stop - data);
      if (end == ReplyScan::End::kUnknown) return true;
      whole += end == ReplyScan::End::kFound;
    }
    if (whole == written_.due.Count()) {
      NoteNoInstrument(std::string_view(pending_).substr(at));
      pending_.resize(at);
      return false;
    }
    return pending_.size() - head_ >= kLookAhead;
  });
}

// Drops what has arrived while out of step, scanning it for the lines
// that answer the session's queries. True once the line that answers the
// last one has been dropped: the session is in step again, with nothing
// due (what follows that line was asked by nobody).
bool StreamTransport::DropOutOfStep() {
  const char* data = pending_.data();
  const char* at = data + head_;
  const char* const end = data + pending_.size();
  bool inStep = false;
  while (!inStep && at < end) {
    IdentityLineScan::Line found;
    const char* line = lines_.Find(at, end, replyEnd_, &found);
    at = line ? line : end;
    if (line && found.other) {
      // Answered, by an instrument of another identity.
      if (FindAsk(found.units) != asks_.end()) {
        otherIdentity_ = lines_.Other();
        otherAsk_ = found.units;
      }
      continue;
    }
    inStep = line && Answered(found.units);
  }
  head_ = static_cast<std::size_t>(at - data);
  Compact();
  if (!inStep) return false;
  outOfStep_ = false;
  // The instrument answered a query sent after any message that left a
  // string or a block open there.
  leftOpen_ = LeftOpen();
  asks_.clear();
  fieldsGivenUp_ = 0;
  gaveUpAfterMs_ = 0;
  scan_ = ReplyScan();
  return true;
}

// A line that answers a query with `units` status queries came: that query
// and those sent before it are answered (their answers come in order).
// True when it was the last one.
bool StreamTransport::Answered(unsigned units) {
  auto it = FindAsk(units);
  if (it == asks_.end()) return false;  // a reply given up, or no answer of a query out
  const bool last = it + 1 == asks_.end();
  // How long the instrument took to answer it: its answers come in order,
  // so that an answer to an older query tells how long the last one may
  // take, also while none of the last has come.
  longestAnswer_ = std::max(longestAnswer_, cameAfter_ - it->sent);
  asks_.erase(asks_.begin(), it + 1);
  answeredAny_ = true;
  // Status bytes and the identity in one line: the instrument answers
  // each message in one line, as IEEE 488.2 has it.
  if (units > 0) oneLinePerMessage_ = true;
  return last;
}

// The status queries in front of the next query's "*IDN?": more than the
// fields of any reply given up that may end with the identity, until one
// query was answered (all those replies came before its answer), and
// more than those of the queries still unanswered: no line of their
// answers, however an instrument parts them, has as many fields. Once the
// instrument has shown that it answers a message in one line, a number
// that none of them has will do, and the queries stay short.
unsigned StreamTransport::NextAskUnits() const {
  unsigned units = answeredAny_ ? 0 : fieldsGivenUp_;
  // A plain "*IDN?" only while none is out, for the last line of an answer
  // parted one unit a line is the bare identity; and not while the replies
  // given up stand in a definite block, whose data it is answered among.
  if (!asks_.empty() || lines_.InBlock()) units = std::max(units, 1u);
  if (oneLinePerMessage_) {
    while (FindAsk(units) != asks_.end()) ++units;
  } else if (!asks_.empty()) {
    units = std::max(units, asks_.back().units + 1);  // asks_ grows with each
  }
  return units;
}

// The queries unanswered are as many as the session sends, or the next
// would be longer than it sends.
bool StreamTransport::AtTheBound() const {
  return asks_.size() == kMostAsks || NextAskUnits() > kMostAskUnits;
}

// The query of the session's own with `units` status queries: nothing
// follows "*IDN?" in a message, as IEEE 488.2 has it (an instrument need
// not answer a query behind it).
std::string StreamTransport::Ask(unsigned units) {
  std::string ask;
  for (unsigned i = 0; i < units; ++i) ask.append(kStatusByteQuery).push_back(';');
  return ask + kIdentityQuery;
}

// When the next query of the session's own may go: at once with none
// unanswered, or where the last one's answer may never come (a device
// clear may have discarded it, or a message that went out behind it made
// the instrument drop it, as IEEE 488.2 lets one drop unread output); else
// once an answer to the last could have come, so that an instrument that
// drops its output when a new message comes (-410) is given the time to
// answer, the queries do not run to their bound under short time-outs,
// and a query never goes just before the answer to the last one would
// have come (whose answer would then always be an older query's). The
// longest answer counts with a quarter more, for an instrument's answers
// vary. The time given doubles with each query unanswered in a row, so
// that only an instrument that answers none of them for minutes has the
// session reach kMostAsks.
Clock::time_point StreamTransport::NextAskAt() const {
  if (asks_.empty() || askMayBeDropped_) return Clock::time_point::min();
  const SentAsk& last = asks_.back();
  const Clock::duration answer = longestAnswer_ + longestAnswer_ / 4;
  Clock::duration gap = std::max<Clock::duration>(kLeastAskGap, std::min<Clock::duration>(answer, kLongestAskGap));
  // A message that waits without a time-out gives it the longest time.
  const Clock::duration waited = last.waitMs == VISA_TMO_INFINITE ? Clock::duration(kLongestAskGap)
                                                                   : Clock::duration(std::chrono::milliseconds(last.waitMs));
  gap = std::max(gap, waited);
  const Clock::duration most = std::max<Clock::duration>(gap, kLongestAskGap);
  for (std::size_t i = 1; i < asks_.size() && gap < most; ++i) gap *= 2;
  return last.sent + std::min(gap, most);
}

std::vector<StreamTransport::SentAsk>::const_iterator StreamTransport::FindAsk(unsigned units) const {
  return std::find_if(asks_.begin(), asks_.end(), [&](const SentAsk& a) { return a.units == units; });
}

// Out of step, before a message goes out: waits until the instrument has
// answered the last query of the session's own, asking again whenever one
// is due (NextAskAt), up to the longer of the message's time-out and that
// of the reads that gave replies up (with an infinite time-out, for ever).
HRESULT StreamTransport::ComeBackInStep(const WriteSettings& settings, const Deadline& deadline, std::string* detail) {
  if (identity_.empty()) return OutOfStep(0, detail);
  if (!asks_.empty() && ReceiveThere([&] { return DropOutOfStep(); })) return S_OK;
  // Asked again, it would answer with the same.
  if (!otherIdentity_.empty()) return OtherIdentity(detail);
  const LONG waitMs = deadline.Infinite() ? VISA_TMO_INFINITE : std::max(gaveUpAfterMs_, deadline.TimeoutMs());
  return AwaitAnswer(Deadline::After(waitMs), &settings, detail);
}

// Sends the next query of the session's own, which the message that
// `settings` describes waits for up to `by`.
HRESULT StreamTransport::SendAsk(const WriteSettings& settings, const Deadline& by, std::string* detail) {
  const unsigned units = NextAskUnits();
  std::size_t sent = 0;
  const std::string ask = EndMessage(Ask(units), settings);
  // The room to note it first: a query that went out is always noted.
  asks_.reserve(kMostAsks);
  HRESULT hr = Send(ask, by, &sent, detail);
  if (sent > 0) {
    asks_.push_back({units, Now(), by.TimeoutMs(), ask.size()});
    askMayBeDropped_ = false;
    // A query cut short is ended before the next message.
    if (FAILED(hr)) endFirst_ = true;
  }
  return hr;
}

// Waits until the instrument has answered the session's last query,
// dropping what comes before the answer; `asking` (the settings of the
// message that waits), asks again within the wait whenever a query is due
// (NextAskAt). A read waits without asking. A wait whose answer has not
// come fails with the time-out, its text saying when the next query goes.
HRESULT StreamTransport::AwaitAnswer(const Deadline& by, const WriteSettings* asking, std::string* detail) {
  // The wait counts from here, before the query it may send: a query is
  // given at least the wait of its message, so that no message asks twice
  // for its own.
  by.At();
  bool received = false;
  for (;;) {
    // What is there before a query goes out is no answer to it.
    if (ReceiveThere([&] { return DropOutOfStep(); })) return S_OK;
    if (!otherIdentity_.empty()) return OtherIdentity(detail);
    if (eof_) return ClosedByPeer(detail);
    Clock::time_point next = Clock::time_point::max();
    if (asking) {
      if (AtTheBound()) {
        // No more queries: the last one's answer may still come, unless
        // none could be asked at all.
        if (asks_.empty()) {
          exhausted_ = true;
          return Broken(detail);
        }
      } else {
        if (Now() >= NextAskAt()) {
          if (HRESULT hr = SendAsk(*asking, by, detail); FAILED(hr)) return hr;
        }
        next = NextAskAt();
      }
    }
    // Until the deadline, or until the next query is due, on the system's
    // clock; bytes that keep coming do not hold the wait past its deadline.
    Deadline until = by;
    if (next != Clock::time_point::max()) {
      const Clock::time_point now = Now();
      const Clock::time_point askAt = Clock::now() + (next > now ? next - now : Clock::duration::zero());
      // (A finite one, also where the wait has none.)
      if (askAt < by.At()) until = Deadline::Until(askAt, by.Infinite() ? 0 : by.TimeoutMs());
    }
    int ready = received && by.Expired() ? 0 : Wait(POLLIN, until);
    if (ready < 0) return Fail(detail);
    if (ready == 0) {
      if (by.Expired()) return OutOfStep(by.TimeoutMs(), detail);
      continue;  // a query is due
    }
    if (Receive() != Received::kDone) return Lost(detail);
    received = true;
  }
}

void StreamTransport::OutputFlushed(std::size_t unsent) {
  if (unsent == 0) return;
  // The last bytes written while a query of the session's own is out are
  // that query's.
  const std::size_t last = asks_.empty() ? 0 : asks_.back().bytes;
  if (unsent == last) {
    // It never left: nobody answers it, and it counts toward no bound.
    asks_.pop_back();
    return;
  }
  // A message cut short, which the next one ends first: the session's
  // query among it is not waited for.
  endFirst_ = true;
  if (unsent < last) askMayBeDropped_ = true;
  if (unsent > last && last > 0) asks_.pop_back();
}

// What gave the replies up.
std::string StreamTransport::GaveUpText() const {
  switch (gaveUp_) {
    case kByRead: return "a read's time-out";
    case kByFailedRead: return "a read that failed";
    case kByClear: return "a device clear";
    case kByCall: return "a driver call, which reads only the replies to its own queries";
    case kByUnreadReply: return "a driver call that could not read the reply it took as its answer";
    case kByBrokenOff: return "an operation that memory ran out in";
    default: return "a take-over by another thread";
  }
}

// Why an operation cannot go on out of step; `waitedMs`: how long it
// waited for the answer to the session's query.
HRESULT StreamTransport::OutOfStep(LONG waitedMs, std::string* detail) const {
  if (identity_.empty()) {
    *detail = "Replies given up by " + GaveUpText() + " may still come from " + peer_ +
              ", and the session knows no identity to come back in step by (it read no reply to \"*IDN?\"): it "
              "sends no message that may ask anything (one that asks nothing still goes out); open the resource again.";
    return VISA_E_IO;
  }
  const Clock::time_point now = Now();
  if (!asks_.empty() && AtTheBound()) {
    const auto asked = std::chrono::ceil<std::chrono::seconds>(now - asks_.front().sent).count();
    *detail = peer_ + " has not answered with the identity the session read when it was opened (\"" +
              OutsideText(identity_) + "\") any of the " + std::to_string(asks_.size()) + " queries, asked over " +
              std::to_string(asked) + " s, that were to bring the session back in step after replies given up by " +
              GaveUpText() +
              "; it sends no more of them, and no message that may ask anything until the last is answered (one that asks "
              "nothing still goes out): open the resource again.";
  } else if (!asks_.empty()) {
    const std::string ask = "\"" + Ask(asks_.back().units) + "\" that brings the session back in step";
    if (const BlockSyntax& block = lines_.Block(); block.DataLeft() > 0) {
      // The instrument may still be sending a block it announced, which
      // the answer comes behind, or among whose data.
      *detail = "The session waits for the rest of a definite-length block of " + std::to_string(block.Length()) +
                " bytes that " + peer_ + " announced in a reply given up by " + GaveUpText() + " (" +
                std::to_string(block.DataLeft()) + " of them still to come), or for the answer to the " + ask +
                ", which may come among them: neither came within " + std::to_string(waitedMs) + " ms; ";
    } else {
      *detail = peer_ + " has not answered within " + std::to_string(waitedMs) + " ms the " + ask +
                " after replies given up by " + GaveUpText() + "; ";
    }
    if (const Clock::time_point next = NextAskAt(); next > now) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      *detail += "the answer may still come: the messages of the next " + std::to_string(ms) +
                 " ms wait for it, and one after them asks again unless it has come by then.";
    } else {
      *detail += "the next message asks again unless the answer has come by then.";
    }
  } else {
    *detail = "Replies given up by " + GaveUpText() + " may still come from " + peer_ +
              ": none can be this read's. The next message first asks \"" + Ask(NextAskUnits()) +
              "\" to come back in step.";
  }
  return VISA_E_TMO;
}

// A message that waited for the answer to the session's query, and went
// nowhere: its text says so first, quoting the message's start, so that a
// command that failed so is not taken for one the instrument refused.
HRESULT StreamTransport::NotSent(std::string_view message, HRESULT hr, std::string* detail) const {
  while (!message.empty() && (message.back() == static_cast<char>(lineEnd_) || message.back() == '\n' ||
                              message.back() == '\r'))
    message.remove_suffix(1);
  *detail = "The message \"" + ShownStart(message) + "\" was not sent. " + *detail;
  return hr;
}

// The instrument answered a query of the session's own with another
// identity than the session read when it was opened: none of its answers
// can bring the session back in step.
HRESULT StreamTransport::OtherIdentity(std::string* detail) const {
  *detail = peer_ + " answered the \"" + Ask(otherAsk_) +
            "\" that brings the session back in step with the identity \"" + OutsideText(otherIdentity_) +
            "\", not with the one the session read when it was opened (\"" + OutsideText(identity_) +
            "\"): another instrument, or this one restarted with other firmware, answers there. Open the resource "
            "again.";
  return VISA_E_IO;
}

void StreamTransport::Compact() {
  if (head_ == pending_.size()) {
    pending_.clear();
    head_ = 0;
  } else if (head_ > kReceiveChunk) {
    pending_.erase(0, head_);
    head_ = 0;
  }
  if (pending_.capacity() > kKeptRoom) [[unlikely]] GiveRoomBack();
}

// The room a long reply took is given back once it has gone.
void StreamTransport::GiveRoomBack() {
  if (pending_.size() <= kKeptRoom / 4) pending_.shrink_to_fit();
}

void StreamTransport::MarkLost(int error) {
  lost_ = true;
  if (error != 0) lostReason_ = ErrnoText(error);
}

// The operation that finds that the peer closed the connection says so
// (`midReply`: behind part of a reply); the session is lost for good.
HRESULT StreamTransport::FoundClosed(bool midReply, std::string* detail) {
  MarkLost(0);
  if (midReply) NoteNoInstrument(std::string_view(pending_).substr(head_));
  *detail = "The connection to " + peer_ + " was closed by the peer" +
            (midReply ? std::string(" in the middle of a reply") : std::string()) + "." + NoInstrumentText();
  return VISA_E_CONN_LOST;
}

// Keeps the start of the first line of `bytes` (a line that came unasked
// and is dropped, or the part of a reply that came before the peer closed)
// where it is a line that no tester sends: once for the session, such a
// peer staying what it is.
void StreamTransport::NoteNoInstrument(std::string_view bytes) {
  if (!noInstrument_.empty()) return;
  const std::string_view line = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), kShownStart + 1));
  if (!NoInstrumentSender(line).empty()) noInstrument_.assign(line);
}

// What a failure's text adds once the peer has sent a line that no tester
// sends: that line, what sent it and what to check; else nothing.
std::string StreamTransport::NoInstrumentText() const {
  if (noInstrument_.empty()) return {};
  return " What answered is not the tester: it sent '" + ShownStart(noInstrument_) + "', " +
         std::string(NoInstrumentSender(noInstrument_)) + ". " + std::string(kCheckTheResourceName);
}

// The peer closed the connection: the session is lost for good.
HRESULT StreamTransport::ClosedByPeer(std::string* detail) {
  MarkLost(0);
  return Lost(detail);
}

HRESULT StreamTransport::Lost(std::string* detail) {
  *detail = "The connection to " + peer_ + " is lost" +
            (lostReason_.empty() ? std::string() : " (" + lostReason_ + ")") + "; open the resource again.";
  return VISA_E_CONN_LOST;
}

HRESULT StreamTransport::Broken(std::string* detail) {
  if (lost_) return Lost(detail);
  if (!exhausted_) return S_OK;
  *detail = peer_ + " cannot be asked for the identity the session read when it was opened (\"" +
            OutsideText(identity_) + "\") in a way that no reply given up by " + GaveUpText() +
            " can answer (one held too many queries): it sends no message that may ask anything (one that asks nothing "
            "still goes out); open the resource again.";
  return VISA_E_IO;
}

}  // namespace mezt48::visa
