// A driver session through the C interface on the pinned instrument
// emulator (emulator_session.h), as the direct-I/O benchmarks use it: the
// status poll and the cache off, an I/O time-out of 60 s for long blocks.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/visa/emulator_session.h"
#include "mezt48.h"

namespace mezt48::bench {

// The session, or 0 (the benchmark skipped with the reason) where the
// emulator cannot be opened.
inline ViSession OpenEmulatorDriver(benchmark::State& state) {
  ViSession vi = 0;
  if (mezt48_InitWithOptions(PinnedEmulator().Resource().c_str(), VI_FALSE, VI_FALSE,
                             "QueryInstrStatus=false, Cache=false", &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the emulator");
    return 0;
  }
  mezt48_SetAttributeViInt32(vi, "", MEZT48_ATTR_IO_TIMEOUT, 60000);
  return vi;
}

}  // namespace mezt48::bench
