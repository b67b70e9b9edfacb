// One "*IDN?" query against the instrument emulator on loopback, through
// the VISA COM session's TCP socket transport and through a plain socket
// client (one send, recv up to the line feed), in the same run. The
// benchmark and the emulator are pinned to one processor (the lowest they
// may run on, so `taskset -c N` chooses it): a query then costs
// two context switches instead of cross-processor wake-ups, whose latency
// on a shared machine varies far more than the code under test. Each case
// counts its system calls per query ("syscalls"). Last, the process test
// that each session operation makes, alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/visa/emulator_session.h"
#include "bench/visa/system_calls.h"
#include "mezt48/platform/process.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::SafeArrayPtr;

constexpr char kQuery[] = "*IDN?\n";

void PlainSocket(benchmark::State& state) {
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  mezt48::bench::SystemCallCount calls(state);
  for (auto _ : state) {
    std::string reply = client.Query(kQuery);
    if (reply.empty()) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
  }
}

void VisaSession(benchmark::State& state) {
  ComPtr<IMessage> m = mezt48::bench::OpenEmulatorMessage(state);
  if (!m) return;
  BStr query(kQuery);
  {
    mezt48::bench::SystemCallCount calls(state);
    for (auto _ : state) {
      LONG written = 0;
      SafeArrayPtr reply;
      if (FAILED(m->WriteString(query.Get(), &written)) || FAILED(m->Read(4096, reply.Out())))
        state.SkipWithError("query failed");
      benchmark::DoNotOptimize(reply.Get());
    }
  }
  m->Close();
}

// The test that every session operation makes first, of whether the
// calling process opened the session (the copy that fork() gave another
// process refuses every call): a query makes it twice, once for its write
// and once for its read, and a driver call once more in its entry frame.
void ProcessCheck(benchmark::State& state) {
  const mezt48::OpeningProcess opener = mezt48::OpeningProcess::Calling();
  for (auto _ : state) {
    benchmark::DoNotOptimize(opener);
    benchmark::DoNotOptimize(opener.IsOther());
  }
}

// Interleaved so that both see the same machine state.
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(VisaSession)->UseRealTime();
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(VisaSession)->UseRealTime();
BENCHMARK(ProcessCheck);

}  // namespace

BENCHMARK_MAIN();
