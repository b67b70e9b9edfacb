// A whole read of the driver's side by side with a plain reader's of the
// same reply, both in each iteration, so that both see the same machine
// state: each one's processor time (the benchmark thread's alone, a peer
// in the process not counted) and, where asked, the most memory the
// process held while the driver read beyond what it held before (the
// caller's buffer, allocated and touched before, not counted) and beyond
// the array it hands out, where it makes one. Reported side by side as
// counters: "plain_ms" and "driver_ms" (processor time per read),
// "cpu_ratio" (the driver's over the plain reader's, over all iterations)
// and "memory_ratio" (the most memory beyond the buffer over the reply's
// size).
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

namespace mezt48::bench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The process's resident memory (VmRSS) and its peak (VmHWM), in KiB.
inline bool ResidentKiB(long* now, long* peak) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  int found = 0;
  while (std::fgets(line, sizeof line, status)) {
    found += std::sscanf(line, "VmRSS: %ld kB", now) == 1;
    found += std::sscanf(line, "VmHWM: %ld kB", peak) == 1;
  }
  std::fclose(status);
  return found == 2;
}

// The peak resident memory starts again from what is resident now.
inline bool ResetResidentPeak() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs) return false;
  const bool reset = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && reset;
}

// What memory of the driver's read is looked at.
enum class Peak {
  kNone,                 // none (a peer in the process holds its own)
  kBeyondTheBuffer,      // what it holds beyond the caller's buffer
  kBeyondTheArray,       // beyond that and the array of the reply it hands out
};

// `plain` and `driver` read one whole reply of `replySize` bytes each
// (false: a failure, which stops the run).
template <class Plain, class Driver>
void PairedWholeReads(benchmark::State& state, std::size_t replySize, Peak memory, Plain plain, Driver driver) {
  // Large blocks come from the system and go back to it when freed, so
  // that what each read holds shows in the resident memory of that read.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  double plainCpu = 0, driverCpu = 0;
  long mostBeyond = 0;
  bool peaks = memory != Peak::kNone;
  const long handedOut = memory == Peak::kBeyondTheArray ? static_cast<long>(replySize / 1024) : 0;
  for (auto _ : state) {
    double before = ThreadCpuSeconds();
    if (!plain()) {
      state.SkipWithError("the plain reader's read failed");
      return;
    }
    plainCpu += ThreadCpuSeconds() - before;
    long resident = 0, peak = 0;
    peaks = peaks && ResetResidentPeak() && ResidentKiB(&resident, &peak);
    before = ThreadCpuSeconds();
    if (!driver()) {
      state.SkipWithError("the driver's read failed");
      return;
    }
    driverCpu += ThreadCpuSeconds() - before;
    long now = 0;
    if (peaks && ResidentKiB(&now, &peak)) mostBeyond = std::max(mostBeyond, peak - resident - handedOut);
  }
  const double reads = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plainCpu * 1e3 / reads;
  state.counters["driver_ms"] = driverCpu * 1e3 / reads;
  state.counters["cpu_ratio"] = plainCpu > 0 ? driverCpu / plainCpu : 0;
  if (peaks) state.counters["memory_ratio"] = static_cast<double>(mostBeyond) * 1024 / static_cast<double>(replySize);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(replySize));
}

}  // namespace mezt48::bench
