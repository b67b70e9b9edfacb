// The test's side of a stream connection to a driver session: a loopback
// socket that listens for the session (TCPIP::127.0.0.1::<port>::SOCKET),
// or a pseudo-terminal whose other side the session opens as a serial line
// (ASRL/dev/pts/<n>::INSTR).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace mezt48::test {

class StreamLink {
 public:
  enum Kind { kSocket, kSerial };

  explicit StreamLink(Kind kind) {
    if (kind == kSocket) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof a;
      if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
          getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        ADD_FAILURE() << "no listening socket";
      resource_ = "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
      listening_ = true;
    } else {
      fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      char name[128] = "";
      if (fd_ < 0 || grantpt(fd_) < 0 || unlockpt(fd_) < 0 || ptsname_r(fd_, name, sizeof name) != 0)
        ADD_FAILURE() << "no pseudo-terminal";
      path_ = name;
      resource_ = "ASRL" + path_ + "::INSTR";
    }
  }
  ~StreamLink() {
    if (fd_ >= 0) close(fd_);
  }
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  // The listening socket, or the pseudo-terminal's side of the test.
  int Fd() const { return fd_; }
  bool Listening() const { return listening_; }
  const std::string& Resource() const { return resource_; }
  // The device the session opens as a serial line ("" for a socket).
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::string path_;
  std::string resource_;
};

// The session's end of a connection whose other end, the test's, is `fd`
// (a connected socket, or a pseudo-terminal's side): the descriptor of
// this process connected to it, or that opened the pseudo-terminal's
// other side; -1 where there is none.
inline int SessionEndOf(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const bool socket = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  char path[128] = "";
  if (!socket && ptsname_r(fd, path, sizeof path) != 0) return -1;
  struct stat device {};
  if (!socket && stat(path, &device) != 0) return -1;
  int found = -1;
  DIR* fds = opendir("/proc/self/fd");
  while (const dirent* entry = fds ? readdir(fds) : nullptr) {
    const int other = atoi(entry->d_name);
    if (other == fd || other == dirfd(fds)) continue;
    if (socket) {
      sockaddr_in local{};
      length = sizeof local;
      if (getsockname(other, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
          local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr)
        found = other;
    } else {
      struct stat opened {};
      if (fstat(other, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == device.st_rdev) found = other;
    }
  }
  if (fds) closedir(fds);
  return found;
}

// The bytes that wait at the session's end `end`, not yet read.
inline int Unread(int end) {
  int count = -1;
  return ioctl(end, FIONREAD, &count) == 0 ? count : -1;
}

// Waits until at least `count` bytes wait unread at the session's end
// `end` (at most 10 s), while the session reads none: what the test's side
// wrote is then the session's to read (a pseudo-terminal hands it over
// some time after its write returned).
inline void AwaitUnread(int end, int count) {
  ASSERT_GE(end, 0) << "no end of the session's connection in this process";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Unread(end) < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << Unread(end) << " bytes of " << count << " came";
    poll(nullptr, 0, 1);
  }
}

}  // namespace mezt48::test
