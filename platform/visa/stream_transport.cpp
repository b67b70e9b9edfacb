#include "stream_transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mezt48::visa {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? text : "unknown error";
}

namespace {
constexpr std::size_t kReceiveChunk = 65536;
}  // namespace

StreamTransport::~StreamTransport() { StreamTransport::Close(); }

void StreamTransport::Attach(int fd, std::string peer) {
  fd_ = fd;
  peer_ = std::move(peer);
}

ssize_t StreamTransport::SendSome(const char* data, std::size_t size) { return ::write(fd_, data, size); }

ssize_t StreamTransport::ReceiveSome(char* buffer, std::size_t size) { return ::read(fd_, buffer, size); }

HRESULT StreamTransport::Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                               std::size_t* written, std::string* detail) {
  *written = 0;
  if (eof_ && !lost_) MarkLost(0);
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // No read tries again for the replies given up once a message goes out:
  // they are owed, and the message waits for them (once, at its start).
  late_ += givenUp_;
  givenUp_ = 0;
  if (!midMessage_ && Owing()) {
    if (HRESULT hr = AwaitOwed(SettleTimeMs(deadline), detail); FAILED(hr)) return hr;
    if (eof_ && !lost_) MarkLost(0);
    if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  }
  midMessage_ = false;
  while (*written < data.size()) {
    ssize_t n = SendSome(data.data() + *written, data.size() - *written);
    if (n > 0) {
      *written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = Wait(POLLOUT, deadline);
      if (ready < 0) return Fail(detail);
      if (ready == 0) {
        *detail = "Sending to " + peer_ + " timed out after " + std::to_string(deadline.TimeoutMs()) + " ms (" +
                  std::to_string(*written) + " of " + std::to_string(data.size()) + " bytes sent).";
        return VISA_E_TMO;
      }
      continue;
    }
    MarkLost(n < 0 ? errno : EPIPE);
    return Lost(detail);
  }
  query_.Feed(data);
  midMessage_ = !settings.end;
  if (settings.end) {
    if (query_.Found()) ++outstanding_;
    query_.Reset();
  }
  return S_OK;
}

HRESULT StreamTransport::Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline,
                              std::string* out, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // Replies end at the termination character in any case, unless END bits
  // mark where they end (a serial line's last data bit): then a
  // termination character ends one only where the read stops at it.
  replyEnd_ = settings;
  if (settings.endBits == 0) replyEnd_.termCharEnabled = true;
  // Owed replies with nothing written since (given up by a clear, or by
  // another thread): a read without a time-out waits for them as a message
  // would, then takes those that have not begun as never coming.
  if (deadline.Infinite() && Owing()) {
    if (HRESULT hr = AwaitOwed(SettleTimeMs(deadline), detail); FAILED(hr)) return hr;
  }
  HRESULT status = S_OK;
  for (;;) {
    DropOwed(false);
    if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
    if (!Owing() && Deliver(count, settings, out, &status)) return status;
    if (eof_) break;
    int ready = Wait(POLLIN, deadline);
    if (ready < 0) return Fail(detail);
    if (ready == 0) {
      // Nothing more comes in time. Where an owed reply may still stand in
      // front of this read's own, no reply that has come can be told to be
      // this read's: it takes none.
      std::string owed = Owing() ? OwedText() : std::string();
      OnReadTimeout(deadline.TimeoutMs());
      *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms" +
                (owed.empty() ? std::string(".") : "; " + owed);
      return VISA_E_TMO;
    }
    if (!Receive()) return Lost(detail);
  }
  bool partial = !Owing() && head_ < pending_.size();
  MarkLost(0);
  *detail = "The connection to " + peer_ + " was closed by the peer" +
            (partial ? std::string(" in the middle of a reply") : std::string()) + ".";
  return VISA_E_CONN_LOST;
}

HRESULT StreamTransport::Clear(const Deadline&, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // A byte stream carries no device clear to the instrument, which still
  // sends the replies it owes: what has arrived is discarded, and the
  // replies of the queries written so far are owed, so that none of them is
  // taken as the answer to a later query.
  AbandonReplies();
  ReceiveAvailable();
  DropOwed(true);
  query_.Reset();
  midMessage_ = false;
  return Broken(detail);
}

void StreamTransport::AbandonReplies() {
  late_ += givenUp_ + outstanding_;
  givenUp_ = 0;
  outstanding_ = 0;
}

void StreamTransport::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// poll() for one event until the deadline: 1 ready, 0 timed out, -1 error.
int StreamTransport::Wait(short events, const Deadline& deadline) {
  pollfd p{fd_, events, 0};
  for (;;) {
    int rc = poll(&p, 1, deadline.PollMs());
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) pollError_ = errno;
    return rc;
  }
}

HRESULT StreamTransport::Fail(std::string* detail) {
  *detail = "Waiting for " + peer_ + " failed: " + ErrnoText(pollError_) + ".";
  return VISA_E_IO;
}

// Reads what the descriptor holds (at least one read); false when the
// connection broke. End of stream (or a hang-up) sets eof_.
bool StreamTransport::Receive() {
  if (!chunk_) chunk_ = std::make_unique<char[]>(kReceiveChunk);
  for (;;) {
    ssize_t n = ReceiveSome(chunk_.get(), kReceiveChunk);
    if (n > 0) {
      pending_.append(chunk_.get(), static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < kReceiveChunk) return true;
      continue;
    }
    if (n == 0) {
      eof_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    MarkLost(errno);
    return false;
  }
}

void StreamTransport::ReceiveAvailable() {
  pollfd p{fd_, POLLIN, 0};
  while (!eof_ && !lost_ && poll(&p, 1, 0) > 0 && Receive()) {
  }
}

// The first byte of [from, to) that ends a message, or null.
const char* StreamTransport::FindEnd(const char* from, const char* to, const ReadSettings& settings) const {
  if (settings.endBits == 0) {
    if (!settings.termCharEnabled || from == to) return nullptr;
    return static_cast<const char*>(std::memchr(from, settings.termChar, static_cast<std::size_t>(to - from)));
  }
  for (const char* p = from; p < to; ++p) {
    BYTE b = static_cast<BYTE>(*p);
    if ((settings.termCharEnabled && b == settings.termChar) || (b & settings.endBits)) return p;
  }
  return nullptr;
}

// Delivers from the pending input, with no owed reply in front of it, when
// it satisfies the read: through the termination character or END byte, or
// `count` bytes. The replies that end among the bytes delivered are no
// longer expected, however the read cut them (a termination character
// among block data ends no reply).
bool StreamTransport::Deliver(std::size_t count, const ReadSettings& settings, std::string* out, HRESULT* status) {
  std::size_t available = pending_.size() - head_;
  std::size_t window = available < count ? available : count;
  const char* begin = pending_.data() + head_;
  std::size_t n = window;
  if (const char* at = FindEnd(begin, begin + window, settings)) {
    n = static_cast<std::size_t>(at - begin) + 1;
    *status = settings.termCharEnabled && static_cast<BYTE>(*at) == settings.termChar ? VISA_S_TERM_CHAR : S_OK;
  } else if (available < count) {
    return false;
  } else {
    *status = VISA_S_MAX_CNT;
  }
  for (int ended = Advance(head_ + n, out); ended > 0; --ended) {
    if (givenUp_ > 0) --givenUp_;
    else if (outstanding_ > 0) --outstanding_;
  }
  return true;
}

// One past the end of the owed reply that starts at `from` (at head_: that
// goes on from where the scan stands), or npos while it has not ended. An
// owed reply whose end cannot be told gives npos and marks the stream.
std::size_t StreamTransport::ReplyEnd(std::size_t from) {
  ReplyScan scan = from == head_ ? scan_ : ReplyScan();
  const char* data = pending_.data();
  const char* stop = nullptr;
  switch (scan.Scan(data + from, data + pending_.size(), replyEnd_, &stop)) {
    case ReplyScan::End::kFound: return static_cast<std::size_t>(stop - data);
    case ReplyScan::End::kUnknown: endUnknown_ = true; break;
    case ReplyScan::End::kNone: break;
  }
  return std::string::npos;
}

// Takes the pending input up to `to` (appended to `out` when given); the
// scan follows it. Returns how many replies ended in it.
int StreamTransport::Advance(std::size_t to, std::string* out) {
  const char* data = pending_.data();
  if (out) out->append(data + head_, to - head_);
  int ended = 0;
  for (const char* at = data + head_; at < data + to;) {
    if (scan_.Scan(at, data + to, replyEnd_, &at) != ReplyScan::End::kNone) ++ended;
  }
  head_ = to;
  Compact();
  return ended;
}

// A reply of which bytes were delivered or dropped already has begun. When
// replies are owed, it is the first of them (a read takes nothing while
// any is owed): the rest of it goes as it comes.
void StreamTransport::NoteBegunOwed() {
  if (late_ > 0 && !skipRest_ && !scan_.AtStart()) {
    --late_;
    skipRest_ = true;
  }
}

// Discards the rest of an owed reply that has begun; true once all of it
// is gone.
bool StreamTransport::DropBegunReply() {
  if (!skipRest_) return true;
  std::size_t end = ReplyEnd(head_);
  skipRest_ = end == std::string::npos;
  Advance(skipRest_ ? pending_.size() : end, nullptr);
  return !skipRest_;
}

// Discards what has arrived of owed replies, complete or begun: as many as
// are owed, or (`all`, for a clear) everything.
void StreamTransport::DropOwed(bool all) {
  NoteBegunOwed();
  if (!DropBegunReply()) return;
  while (head_ < pending_.size() && (all || late_ > 0)) {
    if (late_ > 0) --late_;
    std::size_t end = ReplyEnd(head_);
    skipRest_ = end == std::string::npos;
    Advance(skipRest_ ? pending_.size() : end, nullptr);
  }
}

// How long a message waits for owed replies: the longer of the time-out
// of the reads that gave them up and the session's. With no session
// time-out, the former, or the default time-out for replies given up by a
// clear alone: an unanswered query must not hold the session for ever.
LONG StreamTransport::SettleTimeMs(const Deadline& deadline) const {
  if (deadline.Infinite()) return abandonedAfterMs_ > 0 ? abandonedAfterMs_ : VISA_DEFAULT_TIMEOUT;
  return std::max(abandonedAfterMs_, deadline.TimeoutMs());
}

// Waits up to `waitMs` for the owed replies, dropping them as they come.
// The instrument answers in order, so what comes before the next message
// goes out is owed for certain. Owed replies that have not begun by the
// end of the wait are taken as never coming (an instrument gives no reply
// to an erroneous query), unless one has begun and not ended: those behind
// it cannot have begun, and stay owed.
HRESULT StreamTransport::AwaitOwed(LONG waitMs, std::string* detail) {
  Deadline by = Deadline::After(waitMs);
  for (;;) {
    ReceiveAvailable();
    DropOwed(false);
    if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
    if (!Owing() || eof_) break;
    int ready = Wait(POLLIN, by);
    if (ready < 0) return Fail(detail);
    if (ready == 0) break;
    if (!Receive()) return Lost(detail);
  }
  if (!skipRest_) late_ = 0;
  if (!Owing() && givenUp_ == 0) abandonedAfterMs_ = 0;
  return S_OK;
}

// Why a read's time ran out with owed replies in front of its own.
std::string StreamTransport::OwedText() const {
  std::string what;
  if (skipRest_ && scan_.BlockLength() > 0) {
    std::size_t length = scan_.BlockLength();
    what = "an earlier reply, which a read gave up on, is a block of " + std::to_string(length) +
           " bytes of which " + std::to_string(length - scan_.BlockLeft()) + " have come";
  } else if (skipRest_) {
    what = "an earlier reply, which a read gave up on, has begun and not ended";
  } else if (late_ == 1) {
    what = "the reply to an earlier query, which a read gave up on, is still owed";
  } else {
    what = std::to_string(late_) + " replies to earlier queries, which reads gave up on, are still owed";
  }
  return what + " (it comes before this read's own); set the time-out above the instrument's slowest answer.";
}

// The replies the read waited for are given up: a read that tries again
// before anything else is written takes them; the next message makes them
// owed.
void StreamTransport::OnReadTimeout(LONG timeoutMs) {
  if (outstanding_ > 0) abandonedAfterMs_ = std::max(abandonedAfterMs_, timeoutMs);
  givenUp_ += outstanding_;
  outstanding_ = 0;
}

void StreamTransport::Compact() {
  if (head_ == pending_.size()) {
    pending_.clear();
    head_ = 0;
  } else if (head_ > kReceiveChunk) {
    pending_.erase(0, head_);
    head_ = 0;
  }
}

void StreamTransport::MarkLost(int error) {
  lost_ = true;
  if (error != 0) lostReason_ = ErrnoText(error);
}

HRESULT StreamTransport::Lost(std::string* detail) {
  *detail = "The connection to " + peer_ + " is lost" +
            (lostReason_.empty() ? std::string() : " (" + lostReason_ + ")") + "; open the resource again.";
  return VISA_E_CONN_LOST;
}

HRESULT StreamTransport::Broken(std::string* detail) {
  if (lost_) return Lost(detail);
  if (endUnknown_) return EndUnknown(detail);
  return S_OK;
}

HRESULT StreamTransport::EndUnknown(std::string* detail) {
  *detail = "A reply from " + peer_ +
            " that a read gave up on holds a block of indefinite length (#0), whose end cannot be told apart "
            "from the replies after it; open the resource again.";
  return VISA_E_IO;
}

}  // namespace mezt48::visa
