// How late a read that gets no reply ends past its time-out: a session of
// the VISA COM stand-in on the instrument emulator (pinned with the
// benchmark, emulator_session.h) asks "*OPC?" with the emulator told to
// drop the answer to the next message ("EMU:FAULT:NEXT SILENT"), and
// reads (after a query answered, "*OPC?", outside the time, which brings
// the session back in step after the last read's time-out); each
// iteration times that read against the session's time-out of
// 50, 100, 2000 and 2100 ms. The counters are the read's lateness past the
// time-out, the most and the mean over the iterations ("late_max_us",
// "late_mean_us"), and the run stops with an error where a read ends
// before its time-out or with other than a time-out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/visa/emulator_session.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::SafeArrayPtr;

void ReadThatGetsNoReply(benchmark::State& state) {
  ComPtr<IMessage> m = mezt48::bench::OpenEmulatorMessage(state);
  if (!m) return;
  const LONG timeoutMs = static_cast<LONG>(state.range(0));
  m->put_Timeout(timeoutMs);
  BStr identity("*IDN?\n"), opc("*OPC?\n"), silent("EMU:FAULT:NEXT SILENT\n");
  // The session learns the identity it comes back in step by.
  LONG sent = 0;
  SafeArrayPtr learnt;
  if (FAILED(m->WriteString(identity.Get(), &sent)) || FAILED(m->Read(256, learnt.Out()))) {
    state.SkipWithError("the emulator does not answer");
    return;
  }
  double most = 0, sum = 0;
  for (auto _ : state) {
    // A query answered first, outside the time: the read that timed out
    // gave its reply up, and the session comes back in step in front of
    // it, before the emulator is told to drop an answer.
    LONG written = 0;
    SafeArrayPtr answer;
    if (FAILED(m->WriteString(opc.Get(), &written)) || FAILED(m->Read(256, answer.Out())) ||
        FAILED(m->WriteString(silent.Get(), &written)) || FAILED(m->WriteString(opc.Get(), &written))) {
      state.SkipWithError("the query did not go out");
      break;
    }
    SafeArrayPtr reply;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = m->Read(256, reply.Out());
    const double late =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() -
        timeoutMs * 1000.0;
    if (hr != VISA_E_TMO || late < 0) {
      state.SkipWithError(hr != VISA_E_TMO ? "the read did not time out" : "the read ended before its time-out");
      break;
    }
    state.SetIterationTime(late * 1e-6);
    most = std::max(most, late);
    sum += late;
  }
  if (state.iterations() > 0) {
    state.counters["late_max_us"] = most;
    state.counters["late_mean_us"] = sum / static_cast<double>(state.iterations());
  }
  m->Close();
}

BENCHMARK(ReadThatGetsNoReply)->Arg(50)->Arg(100)->Arg(2000)->Arg(2100)->Iterations(5)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
