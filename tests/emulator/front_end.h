// The emulator's front ends: each serves the one instrument over its own
// kind of connection, all in one poll() loop.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "instrument.h"

namespace mezt48::emulator {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Adds the descriptors to watch to `fds` and lowers `wake` to the time of
  // its next timed work.
  virtual void Prepare(std::vector<pollfd>* fds, Clock::time_point* wake) = 0;
  // Handles what poll() reported for the descriptors Prepare added, which
  // start at `fds`, and the timed work that is due.
  virtual void Handle(const pollfd* fds) = 0;
};

// A listening TCP socket on a loopback port (0: a free one); the
// descriptor, with the port in *bound, or -1.
int ListenOnLoopback(int port, int* bound);

// Sends `bytes` from *sent on, as much as the descriptor takes now (send()
// on a socket, write() on a pty), and counts it in *sent, which leaves the
// rest where it is: each piece of a long reply costs the same, whatever
// the reply's length. False when the connection broke.
bool SendSome(int fd, bool socket, const std::string& bytes, std::size_t* sent);

}  // namespace mezt48::emulator
