// What the driver benchmarks share: an empty registry of their own, the
// time per element of an input, and the baseline of the property reads.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "mezt48/platform/types.h"

namespace mezt48::bench {

// An empty registry of the program's own, so that the driver class is this
// build's; removed again when the program ends.
class PrivateRegistry {
 public:
  PrivateRegistry() {
    char folder[] = "/tmp/mezt48-bench-registry-XXXXXX";
    if (mkdtemp(folder)) {
      folder_ = folder;
      setenv("MEZT48_REGISTRY_DIR", folder, 1);
    }
  }
  ~PrivateRegistry() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  std::string folder_;
};

// Runs `one` (false: a failure, which stops the run) on an input of
// state.range(0) elements and reports the time per element.
template <class One>
void PerElement(benchmark::State& state, One one) {
  for (auto _ : state) {
    if (!one()) {
      state.SkipWithError("the input was not read as expected");
      break;
    }
  }
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The baseline: a virtual get_Voltage of an object the compiler cannot see
// through, returning a stored double.

struct Source {
  virtual ~Source() = default;
  virtual HRESULT get_Voltage(double* val) = 0;
};

struct PlainSource final : Source {
  double voltage = 1500.0;
  __attribute__((noinline)) HRESULT get_Voltage(double* val) override {
    if (!val) return E_POINTER;
    *val = voltage;
    return S_OK;
  }
};

inline void RunPlainVirtualCall(benchmark::State& state) {
  PlainSource plain;
  Source* source = &plain;
  double value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source);  // an unknown object: a real virtual call
    benchmark::DoNotOptimize(source->get_Voltage(&value));
    benchmark::DoNotOptimize(value);
  }
}

}  // namespace mezt48::bench
