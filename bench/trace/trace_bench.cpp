// Cost of the method trace per member call.
//   BM_SimulatedRead_*: IMelcaroZt48SourceACW::get_Voltage of a driver
//     initialised in simulation, with the trace off and with the trace
//     running into a file, in the same run.
//   BM_Call*: the trace's own part alone: a record with one output
//     parameter opened and closed while the trace is stopped (what every
//     call pays) and while it runs into a file, next to an empty call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/melcaro_zt48.h"
#include "core/method_trace.h"
#include "core/trace_state.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

// A temporary folder of the run's own (the trace files and an empty
// registry, so that the driver class and the IVI root are this build's).
struct BenchFolder {
  BenchFolder() {
    path = (std::filesystem::temp_directory_path() / "mezt48-bench-XXXXXX").string();
    if (!mkdtemp(path.data())) {
      path.clear();
      return;
    }
    setenv("MEZT48_REGISTRY_DIR", (path + "/registry").c_str(), 1);
  }
  ~BenchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// A driver initialised in simulation with `driverSetup`, and its ACW source.
struct SimulatedDriver {
  explicit SimulatedDriver(const std::string& driverSetup) {
    if (FAILED(MelcaroZt48::CreateInstance(object.GetAddressOf())) || FAILED(object.As(&driver)) ||
        FAILED(object.As(&source)))
      return;
    options = "Simulate=true, DriverSetup=" + driverSetup;
    ready = Initialize();
  }
  ~SimulatedDriver() {
    if (driver) driver->Close();
  }
  bool Initialize() {
    BStr resource("SimTester");
    BStr text(options);
    return SUCCEEDED(driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, text.Get())) &&
           SUCCEEDED(source->put_Voltage(230.5));
  }

  ComPtr<MelcaroZt48> object;
  ComPtr<IMelcaroZt48> driver;
  ComPtr<IMelcaroZt48SourceACW> source;
  std::string options;
  bool ready = false;
};

void SimulatedRead(benchmark::State& st, bool trace) {
  ComApartment apartment;
  const std::string& dir = Folder().path;
  if (dir.empty()) {
    st.SkipWithError("no temporary folder");
    return;
  }
  // The size limit out of the way; no stylesheet, so none is looked for.
  SimulatedDriver sim(trace ? "Trace=true, TraceName=" + dir + "/read, TraceSizeMax=2147483647, TraceTransform=" +
                                  dir + "/none.xslt"
                            : "Trace=false");
  if (!sim.ready) {
    st.SkipWithError("the driver did not initialise");
    return;
  }
  double value = 0;
  std::int64_t calls = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(sim.source->get_Voltage(&value));
    // Keep the file small: a new trace file now and then.
    if (trace && ++calls % 200000 == 0) {
      st.PauseTiming();
      sim.driver->Close();
      sim.Initialize();
      st.ResumeTiming();
    }
  }
  if (value != 230.5) st.SkipWithError("the read went wrong");
}

void BM_SimulatedRead_TraceOff(benchmark::State& st) { SimulatedRead(st, false); }
BENCHMARK(BM_SimulatedRead_TraceOff);

void BM_SimulatedRead_TraceRunning(benchmark::State& st) { SimulatedRead(st, true); }
BENCHMARK(BM_SimulatedRead_TraceRunning);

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
