#include "net_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "stream_transport.h"

namespace mezt48::visa {
namespace {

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
      rc = poll(&p, 1, deadline.PollMs());
      if (rc < 0 && errno == EINTR) continue;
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
