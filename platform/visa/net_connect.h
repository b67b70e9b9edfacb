// TCP connections of the network transports.
#pragma once

#include <cstdint>
#include <string>

#include "transport.h"

namespace mezt48::visa {

// Connects to host:port (any address family, tried in resolver order)
// before the deadline. The descriptor is non-blocking and close-on-exec,
// with TCP_NODELAY and SO_KEEPALIVE on. A failure gives VISA_E_RSRC_NFOUND
// and a sentence that names the host, the port and the reason.
HRESULT ConnectTcp(const std::string& host, std::uint16_t port, const Deadline& deadline, int* fd,
                   std::string* detail);

// The numeric address of the connection's peer as a VT_BSTR ("" when the
// descriptor has none).
HRESULT PeerAddress(int fd, VARIANT* value);

}  // namespace mezt48::visa
