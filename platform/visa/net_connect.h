// TCP connections of the network transports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "transport.h"

namespace mezt48::visa {

// Connects to host:port (any address family, tried in resolver order)
// before the deadline. The descriptor is close-on-exec, with TCP_NODELAY
// and SO_KEEPALIVE on, and blocks once connected, so that a receive can
// wait for its bytes itself (WaitingReceive): every other send and receive
// on it passes MSG_DONTWAIT. A failure gives VISA_E_RSRC_NFOUND and a
// sentence that names the host, the port and the reason.
HRESULT ConnectTcp(const std::string& host, std::uint16_t port, const Deadline& deadline, int* fd,
                   std::string* detail);

// The receive on a socket of ConnectTcp's that waits for a reply: one
// system call where the bytes come in time, where a poll() that waits and
// a receive would be two. The socket's receive time-out (SO_RCVTIMEO) is
// set to somewhat less than the time left, since the kernel times it in
// its clock ticks on a timer wheel that may end a long wait an eighth
// later, and set again only where the time left no longer fits it (a
// query's read after another of the same time-out keeps it).
class WaitingReceive {
 public:
  // One recv() of at most `size` bytes into `buffer` that waits for them
  // until `by` at most (Clock::time_point::max(): for ever), as recv(2).
  // -1 with EAGAIN where none came within the time it waited, which ends
  // before `by` (or where too little time is left to set one, when it
  // asks the system nothing), with EINTR where a signal cut it short: the
  // caller then waits for the rest with poll().
  ssize_t Receive(int fd, void* buffer, std::size_t size, Clock::time_point by);
  // A new socket has no receive time-out.
  void Reset() { set_ = Clock::duration::zero(); }

 private:
  Clock::duration set_{};  // the socket's SO_RCVTIMEO; zero: none, it waits for ever
};

// The numeric address of the connection's peer as a VT_BSTR ("" when the
// descriptor has none).
HRESULT PeerAddress(int fd, VARIANT* value);

}  // namespace mezt48::visa
