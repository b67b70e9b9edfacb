// Raw TCP socket resources (TCPIP::host::port::SOCKET): a byte stream (see
// stream_transport.h) over a connection that
// - is made without blocking, bounded by the open time-out;
// - has TCP_NODELAY on, and each write is one send() of the caller's bytes
//   (looping only when the kernel takes part of them), so a message and its
//   terminator leave in one segment;
// - waits for a reply in the receive itself (WaitingReceive), with poll()
//   only for what is left of the time where that receive came back empty
//   or a signal cut it short.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>

#include "net_connect.h"
#include "stream_transport.h"

namespace mezt48::visa {
namespace {

class TcpSocketTransport final : public StreamTransport {
 public:
  HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) override {
    // The peer is named before the connection is made: nothing that can
    // fail (memory running out) stands between the connection and the
    // transport that owns it.
    std::string peer = OutsideText(name.host) + " port " + std::to_string(name.port);
    int fd = -1;
    HRESULT hr = ConnectTcp(name.host, name.port, deadline, &fd, detail);
    if (FAILED(hr)) return hr;
    Attach(fd, std::move(peer));
    return S_OK;
  }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (attribute == VI_ATTR_TCPIP_ADDR) return PeerAddress(Fd(), value);
    return S_FALSE;
  }

 protected:
  // The socket blocks (ConnectTcp): a send or receive that must not wait
  // says so.
  ssize_t SendSome(const char* data, std::size_t size) override {
    return send(Fd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ssize_t ReceiveSome(char* buffer, std::size_t size) override { return recv(Fd(), buffer, size, MSG_DONTWAIT); }
  ssize_t AwaitSome(char* buffer, std::size_t size, const Deadline& deadline) override {
    return receive_.Receive(Fd(), buffer, size, deadline.Infinite() ? Clock::time_point::max() : deadline.At());
  }
  // The instrument keeps a message's input for its connection: a new one
  // starts from none, whatever a message left open on the old one.
  std::string_view BringsInstrumentBack() const override {
    return "A new connection brings the instrument back: close the session and open the resource again.";
  }

 private:
  // Opened once, on a new socket, which has no receive time-out yet.
  WaitingReceive receive_;
};

}  // namespace

std::unique_ptr<Transport> CreateTcpSocketTransport() { return std::make_unique<TcpSocketTransport>(); }

}  // namespace mezt48::visa
