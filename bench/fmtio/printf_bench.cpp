// Command formatting through FormatCommand side by side with the C
// library's snprintf doing the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "io/formatted_io.h"

namespace {

// The added third gives each value a repeating fraction, so %0.15lg prints all 15 digits, as in
// 0.458333333333333 for i = 1.
double Values(int i) { return 0.125 * i + 1.0 / 3.0; }

void FormatCommandVolt(benchmark::State& state) {
  std::string out;
  double v = 1.5;
  for (auto _ : state) {
    // Clearing leaves the capacity in place, so later rounds can reuse the buffer.
    out.clear();
    if (mezt48::FormatCommand(&out, nullptr, "VOLT %0.15lg", v) != S_OK) {
      state.SkipWithError("the command was not formatted");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    // Start and step match SnprintfVolt's, so both format the same sequence of numbers.
    v += 0.25;
  }
}
BENCHMARK(FormatCommandVolt);

void SnprintfVolt(benchmark::State& state) {
  char out[64];
  double v = 1.5;
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "VOLT %0.15lg", v);
    benchmark::DoNotOptimize(out);
    v += 0.25;
  }
}
BENCHMARK(SnprintfVolt);

void FormatCommandRealList(benchmark::State& state) {
  double values[100];
  for (int i = 0; i < 100; ++i) values[i] = Values(i);
  std::string out;
  for (auto _ : state) {
    out.clear();
    // One conversion, "%0.15,100lg", takes the whole array; SnprintfRealList needs a call per
    // element for the same list.
    if (mezt48::FormatCommand(&out, nullptr, "LIST %0.15,100lg", values) != S_OK) {
      state.SkipWithError("the command was not formatted");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(FormatCommandRealList);

void SnprintfRealList(benchmark::State& state) {
  double values[100];
  for (int i = 0; i < 100; ++i) values[i] = Values(i);
  // A value takes at most 17 characters, as 0.333333333333333 does, so with commas and "LIST " the
  // text stays under 1,810 and sizeof out - n cannot wrap.
  char out[4096];
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof out, "LIST ");
    for (int i = 0; i < 100; ++i)
      n += std::snprintf(out + n, sizeof out - n, i ? ",%0.15lg" : "%0.15lg", values[i]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(SnprintfRealList);

}  // namespace


