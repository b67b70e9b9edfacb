// A 1 MiB IEEE 488.2 definite-length block from the instrument emulator
// over TCP: read by the session (ReadIEEEBlock, which parses the header,
// reads the data with exact counts past the read buffer and drops the
// closing newline), against a plain socket that sends the same query and
// recv()s until the whole reply (header, data, newline) has arrived.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/node.h"
#include "emulator/emulator_process.h"
#include "io/io_test_support.h"
#include "io/visa_com_session.h"
#include "mezt48/platform/com.h"

namespace {

using namespace mezt48;

constexpr LONG kBlockSize = 1 << 20;
const std::string kQuery = "EMU:BLOCK? " + std::to_string(kBlockSize);

struct NoPoll : IInstrErrorPoller {
  HRESULT PollInstrumentErrors() override { return S_OK; }
};

test::EmulatorProcess& Emulator() {
  static test::EmulatorProcess emulator;
  return emulator;
}

void BM_SessionBlockRead(benchmark::State& state) {
  ComApartment apartment(COINIT_MULTITHREADED);
  NoPoll poller;
  test::FakeReporter reporter;
  test::FakeEnumFormatter formatter;
  CVisaComSession session(&reporter);
  if (session.Open(Emulator().Resource(), &poller, &reporter, &formatter) != S_OK) {
    state.SkipWithError(("open failed: " + std::to_string(session.Open(Emulator().Resource(), &poller, &reporter, &formatter))).c_str());
    return;
  }
  session.SetTimeout(20000);
  std::vector<BYTE> data(kBlockSize);
  for (auto _ : state) {
    LONG actual = 0;
    HRESULT hr = session.WriteString(kQuery, true, -2);
    if (hr == S_OK) hr = session.ReadIEEEBlock(data.data(), kBlockSize, &actual, false, true, -2);
    if (hr != S_OK || actual != kBlockSize) {
      state.SkipWithError("block read failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_SessionBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecvLoopBlockRead(benchmark::State& state) {
  test::RawClient client(Emulator().Port());
  const std::size_t digits = std::to_string(kBlockSize).size();
  const std::size_t total = 2 + digits + kBlockSize + 1;
  std::vector<char> reply(total);
  for (auto _ : state) {
    client.Send(kQuery + "\n");
    std::size_t got = 0;
    while (got < total) {
      ssize_t n = recv(client.Fd(), reply.data() + got, total - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != total) {
      state.SkipWithError("recv failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_RecvLoopBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
