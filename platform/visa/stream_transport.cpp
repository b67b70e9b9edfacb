#include "stream_transport.h"

#include <poll.h>
#include <unistd.h>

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
  retry_ = false;
  if (Owing()) DropArrived(false);
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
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
  HRESULT status = S_OK;
  // With owed replies outstanding, an endless read still settles them
  // after the time-out under which they were abandoned, or the default
  // time-out for replies given up without one (by a clear, for one).
  Deadline settleBy = Deadline::After(abandonedAfterMs_ > 0 ? abandonedAfterMs_ : VISA_DEFAULT_TIMEOUT);
  bool final = false;  // owed replies not begun by now never come
  for (;;) {
    bool settled = SettleOwed(final);
    if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
    if (settled && Deliver(count, settings, out, &status)) return status;
    bool timedOut = false;
    if (!eof_) {
      bool grace = !final && !retry_ && Owing() && deadline.Infinite();
      int ready = Wait(POLLIN, grace ? settleBy : deadline);
      if (ready < 0) return Fail(detail);
      if (ready > 0) {
        if (!Receive()) return Lost(detail);
        continue;
      }
      if (grace) {
        final = true;
        continue;
      }
      timedOut = true;
    }
    // Nothing more comes in time.
    settled = SettleOwed(true);
    if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
    if (settled && Deliver(count, settings, out, &status)) return status;
    if (timedOut) {
      OnReadTimeout(deadline.TimeoutMs());
      *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms.";
      return VISA_E_TMO;
    }
    bool partial = !Owing() && head_ < pending_.size();
    MarkLost(0);
    *detail = "The connection to " + peer_ + " was closed by the peer" +
              (partial ? std::string(" in the middle of a reply") : std::string()) + ".";
    return VISA_E_CONN_LOST;
  }
}

HRESULT StreamTransport::Clear(const Deadline&, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // A byte stream carries no device clear to the instrument, which still
  // sends the replies it owes: what has arrived is discarded, and the
  // replies of the queries written so far are owed, so that none of them is
  // taken as the answer to a later query.
  AbandonReplies();
  DropArrived(true);
  query_.Reset();
  return Broken(detail);
}

void StreamTransport::AbandonReplies() {
  late_ += outstanding_;
  outstanding_ = 0;
  retry_ = false;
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

// Delivers from the pending input when it satisfies the read: through the
// termination character or END byte, or `count` bytes. The replies that
// end among the bytes delivered are no longer owed, however the read cut
// them (a termination character among block data ends no reply).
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
    if (retry_ && late_ > 0) --late_;
    else if (outstanding_ > 0) --outstanding_;
  }
  return true;
}

// One past the end of the reply that starts at `from` (at head_: that goes
// on from where the scan stands), or npos while it has not ended. An owed
// reply whose end cannot be told gives npos and marks the stream; a reply
// that a read is waiting for ends where that read would stop, at the
// termination character, as when no reply is owed.
std::size_t StreamTransport::ReplyEnd(std::size_t from, bool owed) {
  ReplyScan scan = from == head_ ? scan_ : ReplyScan();
  const char* data = pending_.data();
  const char* stop = nullptr;
  switch (scan.Scan(data + from, data + pending_.size(), replyEnd_, &stop)) {
    case ReplyScan::End::kFound: return static_cast<std::size_t>(stop - data);
    case ReplyScan::End::kUnknown:
      if (!owed) return static_cast<std::size_t>(stop - data);
      endUnknown_ = true;
      break;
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

// Discards `replies` complete replies from the front.
void StreamTransport::DropReplies(int replies) {
  for (; replies > 0; --replies) {
    std::size_t end = ReplyEnd(head_);
    if (end == std::string::npos) break;
    Advance(end, nullptr);
  }
}

// An owed reply of which bytes were delivered or dropped already has begun:
// the rest of it goes as it comes.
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

// Discards what has arrived, complete or begun, as owed replies: all of it,
// or only as many replies as are owed. Before a message goes out, what has
// arrived by then answers earlier queries.
void StreamTransport::DropArrived(bool all) {
  ReceiveAvailable();
  NoteBegunOwed();
  if (!DropBegunReply()) return;
  while (head_ < pending_.size() && (all || late_ > 0)) {
    if (late_ > 0) --late_;
    std::size_t end = ReplyEnd(head_);
    skipRest_ = end == std::string::npos;
    Advance(skipRest_ ? pending_.size() : end, nullptr);
  }
}

// Owed replies (late_) are those of queries whose read timed out. The
// instrument answers in order, so they come before the replies of the
// queries written since (outstanding_), the first of which this read
// wants; but an instrument may never answer a query at all (an erroneous
// one, for instance). What has arrived before the current query went out
// is owed for certain and was dropped then. After that:
// - once late_ + outstanding_ replies have arrived, all owed ones came:
//   the first late_ are dropped and the next is this read's;
// - when the read's time is up (`final`), the owed replies that have not
//   even begun are taken as never coming: of the replies seen, the read
//   gets the one in its place counted from the newest, once that one has
//   ended (until then nothing is taken as owed or not).
// True when nothing owed stands in front of the pending input any more.
// (An owed reply arriving just before the read's own time-out, with the
// read's reply only after it, cannot be told apart from the read's own
// reply after an unanswered query; it is taken for the latter.)
bool StreamTransport::SettleOwed(bool final) {
  if (!retry_) NoteBegunOwed();
  if (!DropBegunReply()) return false;
  // A read with no message written since a time-out tries again for the
  // oldest owed reply.
  if (late_ == 0 || retry_) return true;
  int wanted = outstanding_ > 0 ? outstanding_ : 1;
  int complete = 0;
  std::size_t at = head_;
  while (complete < late_ + wanted) {
    // Past the owed replies come the read's own.
    std::size_t end = ReplyEnd(at, complete < late_);
    if (end == std::string::npos) break;
    at = end;
    ++complete;
  }
  if (complete >= late_ + wanted) {
    DropReplies(late_);
    late_ = 0;
    return true;
  }
  int seen = complete + (at < pending_.size() ? 1 : 0);
  if (!final || seen == 0) return false;
  int drop = seen > wanted ? seen - wanted : 0;
  // When the reply in the read's place has not ended, the read gets
  // nothing: what is owed stays owed, for the begun reply may as well be
  // a late one whose rest and the read's own reply are still to come.
  if (drop >= complete) return false;
  DropReplies(drop);
  late_ = 0;
  return true;
}

// The replies the read waited for are owed. What has arrived of them stays
// for a read that tries again; the next message discards it.
void StreamTransport::OnReadTimeout(LONG timeoutMs) {
  late_ += outstanding_;
  outstanding_ = 0;
  retry_ = true;
  abandonedAfterMs_ = timeoutMs;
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
