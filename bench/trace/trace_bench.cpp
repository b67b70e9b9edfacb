// Cost of the method trace per member call: a record with one output
// parameter opened and closed while the trace is stopped (what every call
// pays) and while it runs into a file, next to an empty call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/method_trace.h"
#include "core/trace_state.h"

namespace mezt48 {
namespace {

// A stand-in for a simulated property read: the value comes from memory.
__attribute__((noinline)) HRESULT ReadStored(double* val, const double& stored) {
  *val = stored;
  return S_OK;
}

HRESULT TracedCall(CTraceState* state, double* val, const double& stored) {
  HRESULT result = S_OK;
  CTraceParam params[] = {CTraceParam("val", val)};
  CMethodTrace trace(state, "IMelcaroZt48SourceACW", "get_Voltage", &result, params);
  result = ReadStored(val, stored);
  return result;
}

void BM_CallWithoutTrace(benchmark::State& st) {
  double val = 0, stored = 230.5;
  for (auto _ : st) {
    benchmark::DoNotOptimize(ReadStored(&val, stored));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CallWithoutTrace);

void BM_CallTraceStopped(benchmark::State& st) {
  CTraceState state;
  state.SetListenerFinder([](auto*) { return S_OK; });
  double val = 0, stored = 230.5;
  for (auto _ : st) {
    benchmark::DoNotOptimize(TracedCall(&state, &val, stored));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CallTraceStopped);

void BM_CallTraceRunning(benchmark::State& st) {
  std::string dir = (std::filesystem::temp_directory_path() / "mezt48-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    st.SkipWithError("no temporary folder");
    return;
  }
  {
    CTraceState state;
    state.SetListenerFinder([](auto*) { return S_OK; });
    state.settings.stylesheetPath = dir + "/none.xslt";
    state.settings.fileName = dir + "/bench";
    state.settings.sizeMax = 0x7FFFFFFF;
    state.settings.trace = true;
    if (FAILED(state.StartTrace("MelcaroZt48"))) {
      st.SkipWithError("the trace did not start");
      return;
    }
    double val = 0, stored = 230.5;
    std::int64_t calls = 0;
    for (auto _ : st) {
      benchmark::DoNotOptimize(TracedCall(&state, &val, stored));
      // Keep the file small: start it afresh now and then.
      if (++calls % 200000 == 0) {
        st.PauseTiming();
        state.RequestStop();
        state.StartTrace("MelcaroZt48");
        st.ResumeTiming();
      }
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CallTraceRunning);

}  // namespace
}  // namespace mezt48

BENCHMARK_MAIN();
