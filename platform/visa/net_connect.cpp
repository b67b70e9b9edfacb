#include "net_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "stream_transport.h"

namespace mezt48::visa {
namespace {

// The kernel's clock tick at its coarsest (100 Hz).
constexpr Clock::duration kCoarsestTick = std::chrono::milliseconds(10);
// The least receive time-out worth setting: with less time left, poll()
// waits, whose timer is exact.
constexpr Clock::duration kLeastTimeout = std::chrono::milliseconds(1);

// The longest receive time-out that ends within `left`. The kernel rounds
// the time-out up to its clock ticks, and its timer wheel rounds a wait of
// more than 63 ticks up by as much as an eighth of it (a tick at least):
// three of the coarsest ticks and an eighth less cover both. Zero or less
// where too little time is left.
Clock::duration TimeoutWithin(Clock::duration left) { return (left - 3 * kCoarsestTick) * 7 / 8; }

// One address; the errno text of a failure in *error.
bool ConnectOne(const addrinfo* a, const Deadline& deadline, int* fd, std::string* error) {
  int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (s < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int rc = connect(s, a->ai_addr, a->ai_addrlen);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    for (;;) {
      timespec left{};
      rc = ppoll(&p, 1, deadline.PollTime(&left), nullptr);
      if ((rc < 0 && errno == EINTR) || (rc == 0 && !deadline.Expired())) continue;
      break;
    }
    if (rc == 0) {
      ::close(s);
      *error = "no answer within " + std::to_string(deadline.TimeoutMs()) + " ms";
      return false;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (rc < 0) soError = errno;
    else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length) < 0) soError = errno;
    rc = soError == 0 ? 0 : -1;
    errno = soError;
  }
  // Connected, it blocks: a receive may wait in the call itself.
  if (rc == 0) {
    const int flags = fcntl(s, F_GETFL);
    rc = flags < 0 ? -1 : fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (rc < 0) {
    const int why = errno;
    ::close(s);
    *error = ErrnoText(why);
    return false;
  }
  *fd = s;
  return true;
}

}  // namespace

HRESULT ConnectTcp(const std::string& host, std::uint16_t port, const Deadline& deadline, int* fd,
                   std::string* detail) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // The resolver that ran out of memory has not said whether the host is.
  if (rc == EAI_MEMORY) throw std::bad_alloc();
  if (rc != 0) {
    *detail = "The host '" + OutsideText(host) + "' could not be resolved: " + OutsideText(gai_strerror(rc)) + ".";
    return VISA_E_RSRC_NFOUND;
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
  std::string error = "no address";
  bool connected = false;
  for (addrinfo* a = list.get(); a && !connected; a = a->ai_next) {
    connected = ConnectOne(a, deadline, fd, &error);
    if (!connected && deadline.Expired()) break;
  }
  if (connected) return S_OK;
  *detail = "Could not connect to " + OutsideText(host) + " port " + service + ": " + error + ".";
  return VISA_E_RSRC_NFOUND;
}

ssize_t WaitingReceive::Receive(int fd, void* buffer, std::size_t size, Clock::time_point by) {
  Clock::duration want = Clock::duration::zero();  // for ever
  if (by != Clock::time_point::max()) {
    want = TimeoutWithin(by - Clock::now());
    if (want < kLeastTimeout) {
      errno = EAGAIN;
      return -1;
    }
  }
  // The time-out set serves while it ends within the time left and is not
  // much shorter than it could be (by a sixteenth at most); a new one is
  // set a little shorter than it could be, so that the next wait of the
  // same length, which begins a moment later, keeps it.
  const bool keeps = want == Clock::duration::zero()
                         ? set_ == want
                         : set_ > Clock::duration::zero() && set_ <= want && set_ >= want - want / 16;
  if (!keeps) {
    const auto timeout = std::chrono::floor<std::chrono::microseconds>(want - want / 32);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(timeout);
    const timeval t{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((timeout - seconds).count())};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) {
      // The time-out it has may be too long: poll() waits instead.
      errno = EAGAIN;
      return -1;
    }
    set_ = timeout;
  }
  return recv(fd, buffer, size, 0);
}

HRESULT PeerAddress(int fd, VARIANT* value) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[NI_MAXHOST] = "";
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  value->vt = VT_BSTR;
  value->bstrVal = BstrFromUtf8(host);
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

}  // namespace mezt48::visa
