#include "stream_front_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mezt48::emulator {

StreamFrontEnd::~StreamFrontEnd() {
  for (auto& c : connections_) Close(*c);
  if (listener_ >= 0) close(listener_);
  if (ptyHeld_ >= 0) close(ptyHeld_);
}

int StreamFrontEnd::Listen(int port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(listener_, 16) < 0) return -1;
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string StreamFrontEnd::OpenPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) return {};
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return {};
  // The terminal side stays open here too: without it the pty would hang up
  // whenever no session has it open. It starts in raw mode, as a session
  // sets it.
  ptyHeld_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (ptyHeld_ < 0 || tcgetattr(ptyHeld_, &t) < 0) return {};
  cfmakeraw(&t);
  tcsetattr(ptyHeld_, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  auto c = std::make_unique<Connection>();
  c->fd = master;
  c->pty = true;
  connections_.push_back(std::move(c));
  return name;
}

void StreamFrontEnd::Prepare(std::vector<pollfd>* fds, Clock::time_point* wake) {
  listenerPrepared_ = listener_ >= 0;
  if (listenerPrepared_) fds->push_back({listener_, POLLIN, 0});
  for (const auto& c : connections_) {
    short events = POLLIN;
    if (!c->output.empty()) {
      if (c->output.front().due <= Clock::now()) events |= POLLOUT;
      else *wake = std::min(*wake, c->output.front().due);
    }
    fds->push_back({c->fd, events, 0});
  }
  prepared_ = connections_.size();
}

void StreamFrontEnd::Handle(const pollfd* fds) {
  if (listenerPrepared_ && ((fds++)->revents & POLLIN)) Accept();
  for (std::size_t i = 0; i < prepared_; ++i) {
    Connection& c = *connections_[i];
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
    if (c.fd >= 0) Send(c);
  }
  std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
}

void StreamFrontEnd::Accept() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  connections_.push_back(std::move(c));
}

void StreamFrontEnd::Close(Connection& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  // A pty that closes is gone: its terminal side hangs up.
  if (c.pty && ptyHeld_ >= 0) {
    close(ptyHeld_);
    ptyHeld_ = -1;
  }
}

void StreamFrontEnd::Receive(Connection& c) {
  char buffer[65536];
  ssize_t n = c.pty ? read(c.fd, buffer, sizeof buffer) : recv(c.fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Close(c);
    return;
  }
  if (n < 0) return;
  c.input.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; c.fd >= 0 && !c.closing && (end = MessageEnd(c.input)) != std::string::npos;) {
    std::string message = c.input.substr(0, end);
    c.input.erase(0, end + 1);
    if (!message.empty() && message.back() == '\r') message.pop_back();
    instrument_->Message(message, &c.output);
    if (!c.output.empty() && c.output.back().closeAfter) c.closing = true;
  }
}

void StreamFrontEnd::Send(Connection& c) {
  while (!c.output.empty() && c.output.front().due <= Clock::now()) {
    Output& o = c.output.front();
    while (!o.bytes.empty()) {
      ssize_t n = c.pty ? write(c.fd, o.bytes.data(), o.bytes.size())
                        : send(c.fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0) {
        Close(c);
        return;
      }
      o.bytes.erase(0, static_cast<std::size_t>(n));
    }
    bool closeAfter = o.closeAfter;
    c.output.pop_front();
    if (closeAfter) {
      Close(c);
      return;
    }
  }
}

}  // namespace mezt48::emulator
