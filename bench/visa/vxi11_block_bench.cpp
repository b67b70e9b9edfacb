// An IEEE 488.2 definite-length block of 16 or 64 MiB over VXI-11, read
// whole by one mezt48_viRead into the caller's buffer, from the VXI-11 peer
// of the tests (tests/visa/vxi11_peer.h), side by side with a minimal
// client in each iteration (bench/visa/paired_reads.h,
// bench/visa/vxi11_mini_client.h).
// The peer answers in the manners of an instrument that takes small writes
// and answers in small pieces (create_link names a receive size of 1024
// bytes, device_read answers in pieces of 4 KiB), or of one that answers
// each device_read whole (as much as it asks, 1 MiB). The processor time
// is the benchmark thread's alone (the peer's threads are not counted);
// the driver's read is meant to stay within 1.5 times the minimal
// client's, and the driver holds the block once on its way to the caller's
// buffer (the test of the peak in tests/visa/vxi11_bounds_test.cpp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/visa/paired_reads.h"
#include "bench/visa/vxi11_mini_client.h"
#include "mezt48.h"
#include "visa/vxi11_peer.h"

namespace {

using mezt48::bench::MiniClient;
using mezt48::visa::test::Vxi11Peer;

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
