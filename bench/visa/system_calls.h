// The system calls through which a benchmark's clients talk to their peer,
// counted while a case runs: poll, send, recv, read, write, the socket
// options and their kin
// (system_calls.c stands in front of the C library's functions for the
// whole process, the driver's libraries included).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
// Counting starts afresh (from 0), or stops.
void mezt48_bench_CountSystemCalls(int on);
// The calls counted since counting started.
std::uint64_t mezt48_bench_SystemCalls(void);
}

namespace mezt48::bench {

// Counts the calls while it lives and reports them per iteration of
// `state` as the counter "syscalls".
class SystemCallCount {
 public:
  explicit SystemCallCount(benchmark::State& state) : state_(state) { mezt48_bench_CountSystemCalls(1); }
  ~SystemCallCount() {
    const std::uint64_t calls = mezt48_bench_SystemCalls();
    mezt48_bench_CountSystemCalls(0);
    state_.counters["syscalls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
  }
  SystemCallCount(const SystemCallCount&) = delete;
  SystemCallCount& operator=(const SystemCallCount&) = delete;

 private:
  benchmark::State& state_;
};

}  // namespace mezt48::bench
