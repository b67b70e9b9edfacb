// The emulator's front ends: each serves the one instrument over its own
// kind of connection, all in one poll() loop.
#pragma once

#include <poll.h>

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

}  // namespace mezt48::emulator
