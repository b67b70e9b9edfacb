// An IEEE 488.2 definite-length block of 16 or 64 MiB over VXI-11, read
// whole by one mezt48_viRead into the caller's buffer, from the VXI-11 peer
// of the tests (tests/visa/vxi11_peer.h), side by side with a minimal
// client in each iteration (bench/visa/paired_reads.h): one link, blocking
// calls, each device_read's data copied from the reply into its buffer.
// The peer answers in the manners of an instrument that takes small writes
// and answers in small pieces (create_link names a receive size of 1024
// bytes, device_read answers in pieces of 4 KiB), or of one that answers
// each device_read whole (as much as it asks, 1 MiB). The processor time
// is the benchmark thread's alone (the peer's threads are not counted);
// the driver's read is meant to stay within 1.5 times the minimal
// client's, and the driver holds the block once on its way to the caller's
// buffer (the test of the peak in tests/visa/vxi11_bounds_test.cpp).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/visa/paired_reads.h"
#include "mezt48.h"
#include "visa/vxi11_peer.h"

namespace {

using mezt48::visa::test::Vxi11Peer;
namespace vxi11 = mezt48::vxi11;

// The query of a block of `size` bytes, and the size of its reply: "#8",
// eight digits, the data and the line feed.
std::string Query(std::size_t size) { return "BLOCK? " + std::to_string(size) + "\n"; }
std::size_t ReplySize(std::size_t size) { return 2 + 8 + size + 1; }

Vxi11Peer& Peer() {
  static auto* peer = [] {
    auto* p = new Vxi11Peer("MELCARO,ZT4803LC,BENCH001,1.00");
    p->Set([](mezt48::visa::test::Manners& m) {
      m.maxRecvSize = 1024;
      m.chunk = 4096;
    });
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(p->PortmapperPort()).c_str(), 1);
    return p;
  }();
  return *peer;
}

// A minimal VXI-11 client: one link on a blocking socket, each call sent
// whole and its reply read whole into one buffer kept from call to call.
class MiniClient {
 public:
  explicit MiniClient(int corePort) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(corePort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // create_link: client id, no lock, lock time-out, "inst0".
    if (Call(vxi11::kCreateLink, Word(1) + Word(0) + Word(0) + Word(5) + std::string("inst0\0\0\0", 8)) &&
        record_.size() >= kResults + 8)
      lid_ = static_cast<std::int32_t>(WordAt(kResults + 4));
  }
  ~MiniClient() { close(fd_); }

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
  static std::string Word(std::uint32_t value) {
    value = htonl(value);
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }
  std::uint32_t WordAt(std::size_t at) const {
    std::uint32_t value = 0;
    std::memcpy(&value, record_.data() + at, 4);
    return ntohl(value);
  }
  bool Exactly(char* to, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = recv(fd_, to + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  // Sends the call and reads records into record_ until the one of its
  // transaction id.
  bool Call(std::uint32_t procedure, const std::string& arguments) {
    const std::uint32_t xid = ++xid_;
    const std::string call = Word(xid) + Word(0) + Word(2) + Word(vxi11::kCoreProgram) + Word(vxi11::kVersion) +
                             Word(procedure) + Word(0) + Word(0) + Word(0) + Word(0) + arguments;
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
  std::uint32_t xid_ = 1000;
  std::int32_t lid_ = 0;
  std::string record_;
};

// state.range(0): the block's size; state.range(1): 1 where the peer
// answers each device_read whole, 0 where it answers in pieces of 4 KiB.
void DriverAgainstMinimalClient(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool whole = state.range(1) != 0;
  Peer().Set([&](mezt48::visa::test::Manners& m) {
    m.maxRecvSize = whole ? 1u << 20 : 1024;
    m.chunk = whole ? 0 : 4096;
  });
  const std::string query = Query(size);
  ViSession vi = 0;
  if (mezt48_InitWithOptions("TCPIP::127.0.0.1::inst0::INSTR", VI_FALSE, VI_FALSE,
                             "QueryInstrStatus=false, Cache=false", &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the peer");
    return;
  }
  mezt48_SetAttributeViInt32(vi, "", MEZT48_ATTR_IO_TIMEOUT, 60000);
  MiniClient client(Peer().CorePort());
  std::vector<char> plain(ReplySize(size) + 64, 1);
  std::vector<ViByte> buffer(ReplySize(size) + 64, 1);
  mezt48::bench::PairedWholeReads(
      state, ReplySize(size), mezt48::bench::Peak::kNone,
      [&] {
        return client.Write(query) &&
               client.Read(plain.data(), plain.size()) == static_cast<long>(ReplySize(size));
      },
      [&] {
        ViInt64 written = 0, got = 0;
        return mezt48_viWrite(vi, static_cast<ViInt64>(query.size()), reinterpret_cast<const ViByte*>(query.data()),
                              &written) >= VI_SUCCESS &&
               mezt48_viRead(vi, static_cast<ViInt64>(buffer.size()), buffer.data(), &got) >= VI_SUCCESS &&
               got == static_cast<ViInt64>(ReplySize(size));
      });
  mezt48_close(vi);
}

// 16 MiB, and 64 MiB, whose memory the allocator maps afresh for every
// read; in pieces of 4 KiB and whole.
BENCHMARK(DriverAgainstMinimalClient)
    ->ArgsProduct({{16 << 20, 64 << 20}, {0, 1}})
    ->ArgNames({"bytes", "whole"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
