// Raw TCP socket resources (TCPIP::host::port::SOCKET).
//
// - Connecting is non-blocking and bounded by the open time-out.
// - TCP_NODELAY is on and each write is one send() of the caller's bytes
//   (looping only when the kernel takes part of them), so a message and its
//   terminator leave in one segment.
// - Every operation has one absolute deadline shared by all its waits.
// - Received bytes collect in a pending buffer; a read with the termination
//   character enabled returns through the first one, so split replies,
//   several replies in one segment and byte-at-a-time delivery read alike.
// - A peer that closes or resets the connection fails the operation at once
//   with VISA_E_CONN_LOST, and every later one too, until the resource is
//   opened again.
// - Replies whose read timed out are owed by the instrument: a late reply
//   is never taken as the answer to the next query, and a query the
//   instrument never answers does not cost the next query its reply (see
//   SettleOwed for how the two are told apart). A read that tries again
//   before anything else is written gets the late reply.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport.h"

namespace mezt48::visa {
namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? text : "unknown error";
}

constexpr std::size_t kReceiveChunk = 65536;

class TcpSocketTransport final : public Transport {
 public:
  ~TcpSocketTransport() override { Close(); }

  HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) override {
    peer_ = name.host + " port " + std::to_string(name.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(name.port);
    int rc = getaddrinfo(name.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      *detail = "The host '" + name.host + "' could not be resolved: " + gai_strerror(rc) + ".";
      return VISA_E_RSRC_NFOUND;
    }
    std::string lastError = "no address";
    HRESULT lastHr = VISA_E_RSRC_NFOUND;
    for (addrinfo* a = list; a; a = a->ai_next) {
      HRESULT hr = Connect(a, deadline, &lastError);
      if (SUCCEEDED(hr)) {
        freeaddrinfo(list);
        return S_OK;
      }
      lastHr = hr;
      if (deadline.Expired()) break;
    }
    freeaddrinfo(list);
    *detail = "Could not connect to " + peer_ + ": " + lastError + ".";
    return lastHr;
  }

  HRESULT Write(std::string_view data, bool end, const Deadline& deadline, std::size_t* written,
                std::string* detail) override {
    *written = 0;
    if (eof_ && !lost_) MarkLost(0);
    if (lost_) return Lost(detail);
    retry_ = false;
    if (Owing()) DropArrived(false);
    if (lost_) return Lost(detail);
    while (*written < data.size()) {
      ssize_t n = send(fd_, data.data() + *written, data.size() - *written, MSG_NOSIGNAL);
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
    if (end) {
      if (query_.Found()) ++outstanding_;
      query_.Reset();
    }
    return S_OK;
  }

  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override {
    if (lost_) return Lost(detail);
    term_ = settings.termChar;
    HRESULT status = S_OK;
    // With owed replies outstanding, an endless read still settles them
    // after the time-out under which they were abandoned, or the default
    // time-out for replies given up without one (by a clear, for one).
    Deadline settleBy = Deadline::After(abandonedAfterMs_ > 0 ? abandonedAfterMs_ : VISA_DEFAULT_TIMEOUT);
    bool final = false;  // owed replies not begun by now never come
    for (;;) {
      if (SettleOwed(final) && Deliver(count, settings, out, &status)) return status;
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
      if (SettleOwed(true) && Deliver(count, settings, out, &status)) return status;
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

  HRESULT Clear(const Deadline&, std::string* detail) override {
    if (lost_) return Lost(detail);
    // A socket carries no device clear to the instrument, which still sends
    // the replies it owes: what has arrived is discarded, and the replies of
    // the queries written so far are owed, so that none of them is taken as
    // the answer to a later query.
    AbandonReplies();
    DropArrived(true);
    query_.Reset();
    if (lost_) return Lost(detail);
    return S_OK;
  }

  void AbandonReplies() override {
    late_ += outstanding_;
    outstanding_ = 0;
    retry_ = false;
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (attribute == VI_ATTR_TCPIP_ADDR) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      char host[NI_MAXHOST] = "";
      if (fd_ >= 0 && getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      value->vt = VT_BSTR;
      value->bstrVal = BstrFromUtf8(host);
      return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    return S_FALSE;
  }

 private:
  HRESULT Connect(const addrinfo* a, const Deadline& deadline, std::string* error) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = ErrnoText(errno);
      return VISA_E_RSRC_NFOUND;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      for (;;) {
        rc = poll(&p, 1, deadline.PollMs());
        if (rc < 0 && errno == EINTR) continue;
        break;
      }
      if (rc == 0) {
        ::close(fd);
        *error = "no answer within " + std::to_string(deadline.TimeoutMs()) + " ms";
        return VISA_E_RSRC_NFOUND;
      }
      int soError = 0;
      socklen_t length = sizeof soError;
      if (rc < 0) soError = errno;
      else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) < 0) soError = errno;
      rc = soError == 0 ? 0 : -1;
      errno = soError;
    }
    if (rc < 0) {
      *error = ErrnoText(errno);
      ::close(fd);
      return VISA_E_RSRC_NFOUND;
    }
    fd_ = fd;
    return S_OK;
  }

  // poll() for one event until the deadline: 1 ready, 0 timed out, -1 error.
  int Wait(short events, const Deadline& deadline) {
    pollfd p{fd_, events, 0};
    for (;;) {
      int rc = poll(&p, 1, deadline.PollMs());
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) pollError_ = errno;
      return rc;
    }
  }

  HRESULT Fail(std::string* detail) {
    *detail = "Waiting for " + peer_ + " failed: " + ErrnoText(pollError_) + ".";
    return VISA_E_IO;
  }

  // Reads what the socket holds (at least one recv); false when the
  // connection broke. End of stream sets eof_.
  bool Receive() {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kReceiveChunk);
    for (;;) {
      ssize_t n = recv(fd_, chunk_.get(), kReceiveChunk, 0);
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

  void ReceiveAvailable() {
    pollfd p{fd_, POLLIN, 0};
    while (!eof_ && !lost_ && poll(&p, 1, 0) > 0 && Receive()) {
    }
  }

  // Delivers from the pending input when it satisfies the read: through
  // the termination character, or `count` bytes.
  bool Deliver(std::size_t count, const ReadSettings& settings, std::string* out, HRESULT* status) {
    std::size_t available = pending_.size() - head_;
    std::size_t window = available < count ? available : count;
    if (settings.termCharEnabled && window > 0) {
      const void* at = std::memchr(pending_.data() + head_, settings.termChar, window);
      if (at) {
        Take(static_cast<std::size_t>(static_cast<const char*>(at) - (pending_.data() + head_)) + 1, out);
        if (retry_ && late_ > 0) --late_;
        else if (outstanding_ > 0) --outstanding_;
        *status = VISA_S_TERM_CHAR;
        return true;
      }
    }
    if (available < count) return false;
    Take(count, out);
    // Reads by count do not show where replies end: stop counting the owed
    // replies rather than count wrong.
    if (!settings.termCharEnabled) {
      outstanding_ = 0;
      if (retry_) late_ = 0;
    }
    *status = VISA_S_MAX_CNT;
    return true;
  }

  bool Owing() const { return late_ > 0 || skipRest_; }

  // One past the end of the reply that starts at `from`, or npos.
  std::size_t ReplyEnd(std::size_t from) const {
    const void* at = std::memchr(pending_.data() + from, term_, pending_.size() - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - pending_.data()) + 1 : std::string::npos;
  }

  // Discards `replies` complete replies from the front.
  void DropReplies(int replies) {
    for (; replies > 0; --replies) head_ = ReplyEnd(head_);
    Compact();
  }

  // Discards the rest of an owed reply that has begun; true once all of it
  // is gone.
  bool DropBegunReply() {
    if (!skipRest_) return true;
    std::size_t end = ReplyEnd(head_);
    head_ = end == std::string::npos ? pending_.size() : end;
    skipRest_ = end == std::string::npos;
    Compact();
    return !skipRest_;
  }

  // Discards what has arrived, complete or begun, as owed replies: all of
  // it, or only as many replies as are owed. Before a message goes out, what
  // has arrived by then answers earlier queries.
  void DropArrived(bool all) {
    ReceiveAvailable();
    if (!DropBegunReply()) return;
    while (head_ < pending_.size() && (all || late_ > 0)) {
      if (late_ > 0) --late_;
      std::size_t end = ReplyEnd(head_);
      skipRest_ = end == std::string::npos;
      head_ = skipRest_ ? pending_.size() : end;
    }
    Compact();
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
  //   gets the one in its place counted from the newest.
  // True when nothing owed stands in front of the pending input any more.
  // (An owed reply arriving just before the read's own time-out, with the
  // read's reply only after it, cannot be told apart from the read's own
  // reply after an unanswered query; it is taken for the latter.)
  bool SettleOwed(bool final) {
    if (!DropBegunReply()) return false;
    // A read with no message written since a time-out tries again for the
    // oldest owed reply.
    if (late_ == 0 || retry_) return true;
    int wanted = outstanding_ > 0 ? outstanding_ : 1;
    int complete = 0;
    std::size_t at = head_;
    while (complete < late_ + wanted) {
      std::size_t end = ReplyEnd(at);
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
    DropReplies(drop < complete ? drop : complete);
    late_ = 0;
    // When the read's own reply is the begun one, the read times out and
    // the reply is owed.
    return drop < complete;
  }

  // The replies the read waited for are owed. What has arrived of them stays
  // for a read that tries again; the next message discards it.
  void OnReadTimeout(LONG timeoutMs) {
    late_ += outstanding_;
    outstanding_ = 0;
    retry_ = true;
    abandonedAfterMs_ = timeoutMs;
  }

  void Take(std::size_t n, std::string* out) {
    out->append(pending_.data() + head_, n);
    head_ += n;
    Compact();
  }

  void Compact() {
    if (head_ == pending_.size()) {
      pending_.clear();
      head_ = 0;
    } else if (head_ > kReceiveChunk) {
      pending_.erase(0, head_);
      head_ = 0;
    }
  }

  void MarkLost(int error) {
    lost_ = true;
    if (error != 0) lostReason_ = ErrnoText(error);
  }

  HRESULT Lost(std::string* detail) {
    *detail = "The connection to " + peer_ + " is lost" +
              (lostReason_.empty() ? std::string() : " (" + lostReason_ + ")") +
              "; open the resource again.";
    return VISA_E_CONN_LOST;
  }

  int fd_ = -1;
  std::string peer_;
  std::string pending_;  // received, not yet delivered from head_ on
  std::size_t head_ = 0;
  std::unique_ptr<char[]> chunk_;
  bool eof_ = false;
  bool lost_ = false;
  std::string lostReason_;
  int pollError_ = 0;
  BYTE term_ = '\n';
  int outstanding_ = 0;  // replies owed to queries written and not yet read
  int late_ = 0;         // owed replies of timed-out reads that have not begun
  bool skipRest_ = false;  // discard through the next terminator: an owed reply
  LONG abandonedAfterMs_ = 0;  // time-out of the last read that timed out
  bool retry_ = false;         // no message written since a read timed out
  QueryScan query_;  // the message being written
};

}  // namespace

std::unique_ptr<Transport> CreateTcpSocketTransport() { return std::make_unique<TcpSocketTransport>(); }

}  // namespace mezt48::visa
