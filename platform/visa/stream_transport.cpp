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

std::string StreamTransport::EndMessage(std::string text, const WriteSettings& settings) {
  return text + static_cast<char>(settings.termChar);
}

HRESULT StreamTransport::Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                               std::size_t* written, std::string* detail) {
  *written = 0;
  if (eof_ && !lost_) MarkLost(0);
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  lineEnd_ = settings.termChar;
  if (!midMessage_) {
    // A message after a read gave its replies up: they may still come, in
    // front of this message's own.
    if (readGaveUp_) GiveUp(kByRead);
    if (outOfStep_) {
      if (HRESULT hr = ComeBackInStep(settings, deadline, detail); FAILED(hr)) return hr;
    }
    query_.Restart(settings.termChar);
  }
  HRESULT hr = Send(data, deadline, written, detail);
  // What went out is what the instrument answers: the text, without the
  // bits that carry END.
  std::string_view went = data.substr(0, *written);
  if (settings.endBits != 0 && !went.empty() && went.size() == data.size()) {
    const char last = static_cast<char>(went.back() & ~settings.endBits);
    query_.Feed(went.substr(0, went.size() - 1), &due_);
    query_.Feed(std::string_view(&last, 1), &due_);
  } else {
    query_.Feed(went, &due_);
  }
  if (SUCCEEDED(hr) && settings.end) query_.End(&due_);
  midMessage_ = query_.MessageOpen();
  return hr;
}

HRESULT StreamTransport::Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline,
                              std::string* out, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // Replies end at the termination character in any case, unless END bits
  // mark where they end (a serial line's last data bit): then a
  // termination character ends one only where the read stops at it.
  replyEnd_ = settings;
  if (settings.endBits == 0) replyEnd_.termCharEnabled = true;
  lineEnd_ = settings.termChar;
  if (outOfStep_) {
    // No reply that comes can be this read's: it was never asked for. A
    // read while the identity reply is awaited waits for it as a message
    // would, so that a session can come back in step by reads alone.
    ReceiveAvailable();
    if (!DropOutOfStep()) {
      if (!identitySent_) return OutOfStep(0, detail);
      if (HRESULT hr = AwaitIdentity(deadline, detail); FAILED(hr)) return hr;
    }
  }
  HRESULT status = S_OK;
  for (;;) {
    if (Deliver(count, settings, out, &status)) return status;
    if (eof_) break;
    int ready = Wait(POLLIN, deadline);
    if (ready < 0) return Fail(detail);
    if (ready == 0) {
      // The replies this read waited for are given up: a read that tries
      // again before anything is written still takes them.
      if (!due_.Empty()) {
        readGaveUp_ = true;
        gaveUpAfterMs_ = std::max(gaveUpAfterMs_, deadline.TimeoutMs());
      }
      *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms.";
      return VISA_E_TMO;
    }
    if (!Receive()) return Lost(detail);
  }
  bool partial = head_ < pending_.size();
  MarkLost(0);
  *detail = "The connection to " + peer_ + " was closed by the peer" +
            (partial ? std::string(" in the middle of a reply") : std::string()) + ".";
  return VISA_E_CONN_LOST;
}

HRESULT StreamTransport::Clear(const Deadline&, std::string* detail) {
  if (HRESULT hr = Broken(detail); FAILED(hr)) return hr;
  // A byte stream carries no device clear to the instrument, which still
  // sends the replies it owes: what has arrived is discarded, and the
  // replies still due are given up.
  GiveUp(kByClear);
  ReceiveAvailable();
  if (!outOfStep_ || DropOutOfStep()) {
    Take(pending_.size(), nullptr);
    scan_ = ReplyScan();
  }
  return Broken(detail);
}

void StreamTransport::AbandonReplies() { GiveUp(kByTakeOver); }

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
// termination character or END byte, or `count` bytes.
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
  Take(head_ + n, out);
  return true;
}

// Takes the pending input up to `to` (appended to `out` when given), in
// step. The replies that end among those bytes are no longer due, however
// the read cut them (a termination character among block data ends no
// reply); the identity query's reply, read whole, is the session's
// identity from then on.
void StreamTransport::Take(std::size_t to, std::string* out) {
  const char* data = pending_.data();
  if (out) out->append(data + head_, to - head_);
  for (const char* at = data + head_; at < data + to;) {
    const char* from = at;
    bool ended = scan_.Scan(at, data + to, replyEnd_, &at) != ReplyScan::End::kNone;
    if (due_.Empty()) continue;  // bytes that no query asked for
    if (due_.OldestIsIdentity()) NoteIdentity(from, at, ended);
    if (ended) due_.DropOldest();
  }
  if (due_.Empty()) {
    readGaveUp_ = false;
    gaveUpAfterMs_ = 0;
  }
  head_ = to;
  Compact();
}

// Follows the reply to the identity query as it is taken. An identity is
// one line of the IEEE 488.2 form (four fields: three commas at least),
// short enough to be no data; any other reply leaves the identity as it was.
void StreamTransport::NoteIdentity(const char* from, const char* to, bool ended) {
  constexpr std::size_t kLongestIdentity = 1024;
  if (identityRead_.size() + static_cast<std::size_t>(to - from) <= kLongestIdentity + 1) {
    identityRead_.append(from, to);
  } else {
    identityFits_ = false;
  }
  if (!ended) return;
  const bool fits = std::exchange(identityFits_, true);
  std::string_view line = identityRead_;
  if (fits && !line.empty() && static_cast<BYTE>(line.back()) == lineEnd_) {
    line.remove_suffix(1);
    if (line != identity_ && line.find(static_cast<char>(lineEnd_)) == std::string_view::npos &&
        std::count(line.begin(), line.end(), ',') >= 3)
      identity_.assign(line);
  }
  identityRead_.clear();
}

// The replies still due may come whenever the instrument sends them: no
// read takes them, and the session is out of step until the instrument's
// identity reply has come.
void StreamTransport::GiveUp(GaveUp why) {
  readGaveUp_ = false;
  if (!outOfStep_) DropArrived();
  if (why != kByRead && midMessage_) {
    // The instrument holds the start of a message that will never be
    // finished: it is ended before the next message goes out (which would
    // run into it), and answered as any other.
    const char end = static_cast<char>(lineEnd_);
    query_.Feed(std::string_view(&end, 1), &due_);
    midMessage_ = false;
    endFirst_ = true;
  }
  if (due_.Empty()) return;
  gaveUp_ = why;
  identitiesGivenUp_ = std::max(identitiesGivenUp_, due_.MostIdentityUnits());
  due_.Clear();
  outOfStep_ = true;
}

// Drops the due replies that have come whole, in step: they are certainly
// theirs. A reply whose end a stream cannot tell (an indefinite block)
// stays due.
void StreamTransport::DropArrived() {
  ReceiveAvailable();
  while (!due_.Empty()) {
    ReplyScan probe = scan_;
    const char* data = pending_.data();
    const char* stop = nullptr;
    if (probe.Scan(data + head_, data + pending_.size(), replyEnd_, &stop) != ReplyScan::End::kFound) break;
    Take(static_cast<std::size_t>(stop - data), nullptr);
  }
}

// Drops what has arrived while out of step. Once the session's identity
// query has gone out, its reply is looked for line by line: a line that
// ends with it is one, so that a reply cut short in front of it (a block
// that never ends, a lost line feed) cannot hide it. True once it has been
// dropped: the session is in step again, and what follows it is in front
// of the next read.
bool StreamTransport::DropOutOfStep() {
  if (!identitySent_) {
    head_ = pending_.size();
    Compact();
    return false;
  }
  const char* data = pending_.data();
  const std::size_t size = pending_.size();
  const std::size_t length = awaited_.size();
  std::size_t at = head_;
  bool inStep = false;
  while (at < size && !inStep) {
    char c = data[at++];
    if (static_cast<BYTE>(c) == lineEnd_) {
      inStep = lineMatched_ == length;
      lineMatched_ = 0;
      continue;
    }
    // How much of the awaited reply the line ends with (a string search
    // that never goes back over a byte).
    if (lineMatched_ == length) lineMatched_ = awaitedBorders_[length - 1];
    while (lineMatched_ > 0 && c != awaited_[lineMatched_]) lineMatched_ = awaitedBorders_[lineMatched_ - 1];
    if (c == awaited_[lineMatched_]) ++lineMatched_;
  }
  head_ = at;
  Compact();
  if (inStep) {
    outOfStep_ = false;
    identitySent_ = false;
    identitiesGivenUp_ = 0;
    gaveUpAfterMs_ = 0;
    scan_ = ReplyScan();
  }
  return inStep;
}

// Out of step, before a message goes out: sends the identity query (once)
// and waits for its reply, up to the longer of the message's time-out and
// that of the reads that gave replies up (with an infinite time-out, for
// ever). Where the messages given up hold the caller's own "*IDN?" (n at
// most in one message, alone or with others), their reply lines may end
// with the identity n times, and may or may not still come (an instrument
// that discards unread replies drops them): the session then asks "*IDN?"
// n + 1 times in one message, whose reply line no earlier one ends with.
HRESULT StreamTransport::ComeBackInStep(const WriteSettings& settings, const Deadline& deadline, std::string* detail) {
  if (identity_.empty()) return OutOfStep(0, detail);
  ReceiveAvailable();
  if (DropOutOfStep()) return S_OK;
  if (!identitySent_) {
    identityQuery_ = "*IDN?";
    std::string awaited = identity_;
    for (unsigned i = 0; i < identitiesGivenUp_; ++i) {
      identityQuery_ += ";*IDN?";
      awaited += ";" + identity_;
    }
    std::size_t sent = 0;
    HRESULT hr = Send(EndMessage(identityQuery_, settings), deadline, &sent, detail);
    if (sent > 0) Await(std::move(awaited));
    if (FAILED(hr)) return hr;
  }
  LONG waitMs = deadline.Infinite() ? VISA_TMO_INFINITE : std::max(gaveUpAfterMs_, deadline.TimeoutMs());
  return AwaitIdentity(Deadline::After(waitMs), detail);
}

// From now on, DropOutOfStep looks for `reply`.
void StreamTransport::Await(std::string reply) {
  identitySent_ = true;
  awaited_ = std::move(reply);
  lineMatched_ = 0;
  // For each prefix, the longest proper prefix that is also its suffix:
  // where the search goes on after a byte that differs.
  awaitedBorders_.assign(awaited_.size(), 0);
  for (std::size_t i = 1, k = 0; i < awaited_.size(); ++i) {
    while (k > 0 && awaited_[i] != awaited_[k]) k = awaitedBorders_[k - 1];
    if (awaited_[i] == awaited_[k]) ++k;
    awaitedBorders_[i] = k;
  }
}

// Waits until the instrument's identity reply has come, dropping what
// comes before it.
HRESULT StreamTransport::AwaitIdentity(const Deadline& by, std::string* detail) {
  for (;;) {
    if (DropOutOfStep()) return S_OK;
    if (eof_) {
      MarkLost(0);
      return Lost(detail);
    }
    int ready = Wait(POLLIN, by);
    if (ready < 0) return Fail(detail);
    if (ready == 0) return OutOfStep(by.TimeoutMs(), detail);
    if (!Receive()) return Lost(detail);
  }
}

// What gave the replies up.
std::string StreamTransport::GaveUpText() const {
  switch (gaveUp_) {
    case kByRead: return "a read's time-out";
    case kByClear: return "a device clear";
    default: return "a take-over by another thread";
  }
}

// Why an operation cannot go on out of step; `waitedMs`: how long it
// waited for the identity reply.
HRESULT StreamTransport::OutOfStep(LONG waitedMs, std::string* detail) const {
  if (identity_.empty()) {
    *detail = "Replies given up by " + GaveUpText() + " may still come from " + peer_ +
              ", and the session knows no identity to come back in step by (it read no reply to \"*IDN?\"): it "
              "sends nothing more; open the resource again.";
    return VISA_E_IO;
  }
  if (identitySent_) {
    *detail = peer_ + " has not answered within " + std::to_string(waitedMs) + " ms the \"" + identityQuery_ +
              "\" that brings the session back in step after replies given up by " + GaveUpText() +
              "; it sends nothing until that reply has come.";
  } else {
    *detail = "Replies given up by " + GaveUpText() + " may still come from " + peer_ +
              ": none can be this read's. The next message first asks \"*IDN?\" to come back in step.";
  }
  return VISA_E_TMO;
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

HRESULT StreamTransport::Broken(std::string* detail) { return lost_ ? Lost(detail) : S_OK; }

}  // namespace mezt48::visa
