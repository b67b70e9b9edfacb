// The C interface's call on a simulated session that the benchmarks time:
// mezt48_GetVoltage of a session initialised with "Simulate=true" and a
// stored 1500 V, on the calling thread's own session.
#pragma once

#include <benchmark/benchmark.h>

#include "mezt48.h"

namespace mezt48::bench {

// Opens the session, times the calls in the benchmark's loop, checks what
// they read and closes it; skipped with the reason where the session does
// not open.
inline void RunCGetVoltageSimulated(benchmark::State& state) {
  ViSession vi = 0;
  if (mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi) !=
          VI_SUCCESS ||
      mezt48_SetVoltage(vi, 1500) != VI_SUCCESS) {
    state.SkipWithError("the simulated session does not open");
    return;
  }
  ViReal64 value = 0;
  for (auto _ : state) {
    ViStatus status = mezt48_GetVoltage(vi, &value);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(value);
  }
  if (value != 1500) state.SkipWithError("the read went wrong");
  state.SetItemsProcessed(state.iterations());
  mezt48_close(vi);
}

}  // namespace mezt48::bench
