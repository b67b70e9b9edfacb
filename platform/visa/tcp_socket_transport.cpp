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
// - Replies whose read timed out are owed by the instrument: they are
//   counted and discarded when they arrive, so a late reply is never taken
//   as the answer to the next query.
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
    if (late_ > 0) DiscardLateInput();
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
    queryInMessage_ = queryInMessage_ || MessageHasQuery(data);
    if (end) {
      if (queryInMessage_) ++outstanding_;
      queryInMessage_ = false;
    }
    return S_OK;
  }

  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override {
    if (lost_) return Lost(detail);
    term_ = settings.termChar;
    int skipped = 0;
    for (;;) {
      skipped += SkipLateReplies();
      if (late_ == 0) {
        std::size_t available = pending_.size() - head_;
        std::size_t window = available < count ? available : count;
        if (settings.termCharEnabled && window > 0) {
          const void* at = std::memchr(pending_.data() + head_, settings.termChar, window);
          if (at) {
            std::size_t n = static_cast<std::size_t>(static_cast<const char*>(at) - (pending_.data() + head_)) + 1;
            Take(n, out);
            if (outstanding_ > 0) --outstanding_;
            return VISA_S_TERM_CHAR;
          }
        }
        if (available >= count) {
          Take(count, out);
          // Reads by count do not show where replies end: stop counting
          // the owed replies rather than count wrong.
          if (!settings.termCharEnabled) outstanding_ = 0;
          return VISA_S_MAX_CNT;
        }
      }
      if (eof_) {
        bool partial = head_ < pending_.size() && late_ == 0;
        MarkLost(0);
        *detail = "The connection to " + peer_ + " was closed by the peer" +
                  (partial ? std::string(" in the middle of a reply") : std::string()) + ".";
        return VISA_E_CONN_LOST;
      }
      int ready = Wait(POLLIN, deadline);
      if (ready < 0) return Fail(detail);
      if (ready == 0) {
        OnReadTimeout(skipped);
        *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms.";
        return VISA_E_TMO;
      }
      if (!Receive()) return Lost(detail);
    }
  }

  HRESULT Clear(const Deadline&, std::string* detail) override {
    if (lost_) return Lost(detail);
    // A socket has no device clear message: discard what has arrived and
    // forget the replies owed, so the next query starts clean.
    ReceiveAvailable();
    pending_.clear();
    head_ = 0;
    late_ = 0;
    outstanding_ = 0;
    queryInMessage_ = false;
    if (lost_) return Lost(detail);
    return S_OK;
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

  // Discards complete replies that are owed to timed-out reads; returns how
  // many were discarded. Part of an owed reply is discarded as well, the
  // rest follows when it arrives.
  int SkipLateReplies() {
    int skipped = 0;
    while (late_ > 0 && head_ < pending_.size()) {
      const void* at = std::memchr(pending_.data() + head_, term_, pending_.size() - head_);
      if (!at) {
        pending_.clear();
        head_ = 0;
        break;
      }
      head_ = static_cast<std::size_t>(static_cast<const char*>(at) - pending_.data()) + 1;
      --late_;
      ++skipped;
    }
    Compact();
    return skipped;
  }

  void DiscardLateInput() {
    ReceiveAvailable();
    SkipLateReplies();
  }

  void OnReadTimeout(int skipped) {
    if (skipped > 0) {
      // This read discarded an owed reply and then found nothing: either
      // its own reply is late as well, or the instrument never answered an
      // earlier query and the discarded reply was this one's. Count only a
      // reply that has visibly begun, so a dropped query cannot make every
      // later read discard its own answer.
      late_ = head_ < pending_.size() ? 1 : 0;
    } else {
      late_ += outstanding_;
    }
    outstanding_ = 0;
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
  int late_ = 0;         // owed replies whose read timed out: discard them
  bool queryInMessage_ = false;
};

}  // namespace

std::unique_ptr<Transport> CreateTcpSocketTransport() { return std::make_unique<TcpSocketTransport>(); }

}  // namespace mezt48::visa
