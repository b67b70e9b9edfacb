#include "stream_front_end.h"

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
  announcePty_ = nullptr;  // no new pseudo-terminal for the ones closed here
  for (auto& c : connections_) Close(*c);
  if (listener_ >= 0) close(listener_);
  if (ptyHeld_ >= 0) close(ptyHeld_);
}

int StreamFrontEnd::Listen(int port) {
  int bound = -1;
  listener_ = ListenOnLoopback(port, &bound);
  return listener_ < 0 ? -1 : bound;
}

std::string StreamFrontEnd::OpenPty(std::function<void(const std::string&)> announceNew) {
  std::string path = NewPty();
  if (!path.empty()) announcePty_ = std::move(announceNew);
  return path;
}

// A pseudo-terminal whose controlling side is a connection: the path of its
// terminal side, or "" with errno set.
std::string StreamFrontEnd::NewPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  int failed = master < 0 || grantpt(master) < 0 || unlockpt(master) < 0 ? errno : ptsname_r(master, name, sizeof name);
  // The terminal side stays open here too: without it the pty would hang up
  // whenever no session has it open. It starts in raw mode, as a session
  // sets it.
  termios t{};
  if (!failed && ((ptyHeld_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 || tcgetattr(ptyHeld_, &t) < 0))
    failed = errno;
  if (failed) {
    if (master >= 0) close(master);
    if (ptyHeld_ >= 0) close(ptyHeld_);
    ptyHeld_ = -1;
    errno = failed;
    return {};
  }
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
  if (!c.pty) return;
  // A pty that closes is gone: its terminal side hangs up, and a session
  // on it has lost its line. A new one takes its place.
  if (ptyHeld_ >= 0) close(ptyHeld_);
  ptyHeld_ = -1;
  if (!announcePty_) return;
  if (std::string path = NewPty(); !path.empty()) announcePty_(path);
  else announcePty_ = nullptr;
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
    if (!SendSome(c.fd, !c.pty, o.bytes, &o.sent)) {
      Close(c);
      return;
    }
    if (o.sent < o.bytes.size()) return;
    bool closeAfter = o.closeAfter;
    c.output.pop_front();
    if (closeAfter) {
      Close(c);
      return;
    }
  }
}

}  // namespace mezt48::emulator
