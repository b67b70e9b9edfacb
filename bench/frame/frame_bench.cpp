// A simulated property read through the entry frame (trace stopped): lock,
// call context, initialisation check, error information cleared, null check,
// trace records, simulation form, store lookup among the driver's keys, and
// back; against a plain virtual call that returns a double in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "core/entry_frame.h"
#include "bench/bench_support.h"
#include "core/melcaro_zt48.h"
#include "core/member_type_ops.h"

namespace mezt48 {
namespace {

#include "core/member_descriptors.h"
#define MEZT48_THIS IMelcaroZt48SourceACW
MEZT48_INTERFACE(IMelcaroZt48SourceACW, IUnknown, MelcaroZt48, "BB580829-CF47-4ACB-BA77-681CEFD9F156", "Bench rows.")
MEZT48_PROPERTY(Voltage, double, kStore, kNoGate, DEFAULT, "VOLT?", "%lf", "VOLT %0.15lg", "A stored double.")
MEZT48_INTERFACE_END(IMelcaroZt48SourceACW)
#undef MEZT48_THIS
#include "core/member_rows_end.h"

void BM_PlainVirtualCall(benchmark::State& state) { bench::RunPlainVirtualCall(state); }
BENCHMARK(BM_PlainVirtualCall);

void BM_FrameSimulatedRead(benchmark::State& state) {
  ComPtr<MelcaroZt48> driver;
  if (FAILED(MelcaroZt48::CreateInstance(driver.GetAddressOf()))) {
    state.SkipWithError("no driver");
    return;
  }
  driver->SetInstrumentModel("ZT4800");
  driver->MutableFlags().simulate = true;
  driver->SetInitialized(true);
  // As many store keys as a busy simulated driver has.
  for (int i = 0; i < 125; ++i) {
    CCacheEntry<double>* e = nullptr;
    driver->Store().GetEntry("IMelcaroZt48Filler.Property" + std::to_string(i), &e);
  }
  double written = 100.0;
  void* const put[] = {&written};
  EnterMember(driver.Get(), IMelcaroZt48SourceACW_rows::put_Voltage, put);
  double value = 0;
  double* out = &value;
  void* const get[] = {&out};
  for (auto _ : state) {
    benchmark::DoNotOptimize(EnterMember(driver.Get(), IMelcaroZt48SourceACW_rows::get_Voltage, get));
    benchmark::DoNotOptimize(value);
  }
  if (value != 100.0) state.SkipWithError("the read went wrong");
  driver->SetInitialized(false);
}
BENCHMARK(BM_FrameSimulatedRead);

}  // namespace
}  // namespace mezt48

BENCHMARK_MAIN();
