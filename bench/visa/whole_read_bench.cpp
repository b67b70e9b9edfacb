// A 64 KiB IEEE 488.2 definite-length block from the instrument emulator
// over TCP, read whole as direct I/O reads a response (`mezt48_viRead`,
// `ReadBytes`): one read of the VISA session that ends where the reply
// ends, keeping all of it (`ReadBytes`) or as much as a caller's buffer of
// the block's size takes (`mezt48_viRead`); against a plain socket that
// sends the same query and recv()s until the whole reply has arrived, in
// the same run. Pinned to one processor, as the query benchmark is.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "bench/visa/emulator_session.h"
#include "mezt48/platform/visacom_bytes.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::SafeArrayPtr;

constexpr std::size_t kBlockSize = 64 << 10;
const std::string kQuery = "EMU:BLOCK? " + std::to_string(kBlockSize) + "\n";
// "#5", five digits, the data and the line feed.
constexpr std::size_t kReplySize = 2 + 5 + kBlockSize + 1;

void PlainSocket(benchmark::State& state) {
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  std::vector<char> reply(kReplySize);
  for (auto _ : state) {
    client.Send(kQuery);
    std::size_t got = 0;
    while (got < kReplySize) {
      const ssize_t n = recv(client.Fd(), reply.data() + got, kReplySize - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != kReplySize) state.SkipWithError("recv failed");
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

// `keep`: what the read keeps of the reply (VisaCom_kKeepWhole: all).
void WholeRead(benchmark::State& state, std::size_t keep) {
  ComPtr<IMessage> m = mezt48::bench::OpenEmulatorMessage(state);
  if (!m) return;
  BStr query(kQuery);
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  const std::size_t keepBefore = VisaCom_SetWholeReplyKeep(keep);
  for (auto _ : state) {
    LONG written = 0;
    SafeArrayPtr reply;
    if (FAILED(m->WriteString(query.Get(), &written)) || FAILED(m->Read(0x7FFFFFFF, reply.Out())))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply.Get());
  }
  VisaCom_SetWholeReplyKeep(keepBefore);
  VisaCom_SetReadWholeReplies(wholeBefore);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
  m->Close();
}

void WholeReadKeepingAll(benchmark::State& state) { WholeRead(state, VisaCom_kKeepWhole); }
void WholeReadKeepingTheBuffer(benchmark::State& state) { WholeRead(state, kReplySize); }

// Interleaved so that all see the same machine state.
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(WholeReadKeepingAll)->UseRealTime();
BENCHMARK(WholeReadKeepingTheBuffer)->UseRealTime();
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(WholeReadKeepingAll)->UseRealTime();
BENCHMARK(WholeReadKeepingTheBuffer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
