/*
 * Opens loopback listeners and sends reply bytes piecemeal; a failure leaves its cause in errno.
 */
#include "front_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mezt48::emulator {

int ListenOnLoopback(int port, int* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, 16) < 0) {
    // close() may overwrite errno, which still holds why bind() or listen() failed.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  socklen_t len = sizeof a;
  // For port 0 the kernel chose a free one at bind().
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

bool SendSome(int fd, bool socket, const std::string& bytes, std::size_t* sent) {
  while (*sent < bytes.size()) {
    const char* from = bytes.data() + *sent;
    const std::size_t size = bytes.size() - *sent;
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which ends the process by default.
    ssize_t n = socket ? send(fd, from, size, MSG_NOSIGNAL) : write(fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    // Full for now: *sent stays short of the size, and a later call resumes there.
    if (n < 0 && errno == EAGAIN) return true;
    if (n < 0) return false;
    *sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace mezt48::emulator
