// The test's side of a stream connection to a driver session: a loopback
// socket that listens for the session (TCPIP::127.0.0.1::<port>::SOCKET),
// or a pseudo-terminal whose other side the session opens as a serial line
// (ASRL/dev/pts/<n>::INSTR).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace mezt48::test
