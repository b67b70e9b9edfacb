// The byte-stream front end: SCPI over raw TCP connections on a loopback
// port and over a pseudo-terminal, messages ending at a line feed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "front_end.h"

namespace mezt48::emulator {

class StreamFrontEnd final : public FrontEnd {
 public:
  explicit StreamFrontEnd(Instrument* instrument) : instrument_(instrument) {}
  ~StreamFrontEnd() override;

  // Listens on the loopback port (0: a free one); the port, or -1.
  int Listen(int port);
  // Opens a pseudo-terminal: the path of its terminal side ("/dev/pts/3"),
  // or "" when there is none (errno says why). A serial session opens that
  // path; the emulator answers on the other side. A fault that closes the
  // connection (CLOSE, HALF) takes the pseudo-terminal with it, as a tester
  // that drops the line: the front end then opens a new one and tells
  // `announceNew` its path.
  std::string OpenPty(std::function<void(const std::string&)> announceNew);

  void Prepare(std::vector<pollfd>* fds, Clock::time_point* wake) override;
  void Handle(const pollfd* fds) override;

 private:
  struct Connection {
    int fd = -1;
    bool pty = false;
    std::string input;
    std::deque<Output> output;
    bool closing = false;  // close once the output is sent
  };
  std::string NewPty();
  void Accept();
  void Close(Connection& c);
  void Receive(Connection& c);
  void Send(Connection& c);

  Instrument* instrument_;
  int listener_ = -1;
  int ptyHeld_ = -1;  // the terminal side, kept open so that the pty lives between sessions
  std::function<void(const std::string&)> announcePty_;  // empty: no pty, or the front end is going
  std::vector<std::unique_ptr<Connection>> connections_;
  bool listenerPrepared_ = false;
  std::size_t prepared_ = 0;  // connections Prepare added, from the first
};

}  // namespace mezt48::emulator
