// A minimal VXI-11 client, the baseline of the VXI-11 benchmarks: one link
// on a blocking loopback socket, each call sent whole with one send(), its
// reply received into a buffer kept from call to call (one recv() for a
// record that has come whole; the rest of a fragment longer than the
// buffer straight into the record), each device_read's data copied from
// the reply into the caller's buffer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/visa/vxi11_protocol.h"

namespace mezt48::bench {

class MiniClient {
 public:
  // A link to "inst0" on the core channel at `corePort`.
  explicit MiniClient(int corePort) : MiniClient(corePort, vxi11::kCoreProgram, vxi11::kVersion) {
    // create_link: client id, no lock, lock time-out, "inst0".
    if (Call(vxi11::kCreateLink, Word(1) + Word(0) + Word(0) + Word(5) + std::string("inst0\0\0\0", 8)) &&
        record_.size() >= kResults + 8)
      lid_ = static_cast<std::int32_t>(WordAt(kResults + 4));
  }
  ~MiniClient() { close(fd_); }
  MiniClient(const MiniClient&) = delete;
  MiniClient& operator=(const MiniClient&) = delete;

  // The port of the core channel that the portmapper at `portmapperPort`
  // names (0 where it names none).
  static int CorePort(int portmapperPort) {
    MiniClient portmapper(portmapperPort, vxi11::kPortmapperProgram, vxi11::kPortmapperVersion);
    const bool asked = portmapper.Call(vxi11::kPortmapperGetPort, Word(vxi11::kCoreProgram) + Word(vxi11::kVersion) +
                                                                      Word(IPPROTO_TCP) + Word(0));
    return asked && portmapper.record_.size() >= kResults + 4 ? static_cast<int>(portmapper.WordAt(kResults)) : 0;
  }

  bool Write(const std::string& text) {
    std::string data = text + std::string((4 - text.size() % 4) % 4, '\0');
    return Call(vxi11::kDeviceWrite, Word(lid_) + Word(10000) + Word(10000) + Word(vxi11::kFlagEnd) +
                                         Word(static_cast<std::uint32_t>(text.size())) + data) &&
           WordAt(kResults) == 0;
  }
  // One reply to its END into `buffer`: its size, or -1.
  long Read(char* buffer, std::size_t room) {
    std::size_t got = 0;
    for (;;) {
      const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(room - got, 1 << 20));
      if (!Call(vxi11::kDeviceRead, Word(lid_) + Word(ask) + Word(10000) + Word(10000) + Word(0) + Word(0)) ||
          WordAt(kResults) != 0)
        return -1;
      const std::uint32_t reason = WordAt(kResults + 4);
      const std::uint32_t n = WordAt(kResults + 8);
      if (n > room - got || record_.size() < kResults + 12 + n) return -1;
      std::memcpy(buffer + got, record_.data() + kResults + 12, n);
      got += n;
      if (reason & vxi11::kReasonEnd) return static_cast<long>(got);
    }
  }

 private:
  // A reply's results follow the transaction id, the message type, the
  // reply status, an empty verifier and the accept status.
  static constexpr std::size_t kResults = 24;
  static constexpr std::size_t kBufferSize = 1 << 16;

  MiniClient(int port, std::uint32_t program, std::uint32_t version)
      : program_(program), version_(version), in_(kBufferSize) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  static std::string Word(std::uint32_t value) {
    value = htonl(value);
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }
  std::uint32_t WordAt(std::size_t at) const {
    std::uint32_t value = 0;
    std::memcpy(&value, record_.data() + at, 4);
    return ntohl(value);
  }
  // `n` bytes into `to`: what the buffer holds first, then what comes, one
  // recv() at a time into the buffer, or straight into `to` for a rest at
  // least as long as the buffer.
  bool Exactly(char* to, std::size_t n) {
    for (;;) {
      const std::size_t take = std::min(n, have_ - head_);
      std::memcpy(to, in_.data() + head_, take);
      head_ += take;
      to += take;
      n -= take;
      if (n == 0) return true;
      head_ = have_ = 0;
      const bool straight = n >= in_.size();
      const ssize_t r = straight ? recv(fd_, to, n, 0) : recv(fd_, in_.data(), in_.size(), 0);
      if (r <= 0) return false;
      if (straight) {
        to += r;
        n -= static_cast<std::size_t>(r);
      } else {
        have_ = static_cast<std::size_t>(r);
      }
    }
  }
  // Sends the call and reads records into record_ until the one of its
  // transaction id.
  bool Call(std::uint32_t procedure, const std::string& arguments) {
    if (!connected_) return false;
    const std::uint32_t xid = ++xid_;
    const std::string call = Word(xid) + Word(0) + Word(2) + Word(program_) + Word(version_) + Word(procedure) +
                             Word(0) + Word(0) + Word(0) + Word(0) + arguments;
    const std::string framed = Word(static_cast<std::uint32_t>(call.size()) | 0x80000000u) + call;
    if (send(fd_, framed.data(), framed.size(), 0) != static_cast<ssize_t>(framed.size())) return false;
    for (;;) {
      record_.clear();
      for (bool last = false; !last;) {
        char header[4];
        if (!Exactly(header, 4)) return false;
        std::uint32_t length = 0;
        std::memcpy(&length, header, 4);
        length = ntohl(length);
        last = (length & 0x80000000u) != 0;
        length &= 0x7FFFFFFFu;
        const std::size_t at = record_.size();
        record_.resize(at + length);
        if (!Exactly(record_.data() + at, length)) return false;
      }
      if (record_.size() >= kResults && WordAt(0) == xid) return true;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::uint32_t program_;
  std::uint32_t version_;
  std::uint32_t xid_ = 1000;
  std::int32_t lid_ = 0;
  std::string record_;
  std::vector<char> in_;  // received, not yet taken from head_ to have_
  std::size_t head_ = 0;
  std::size_t have_ = 0;
};

}  // namespace mezt48::bench
