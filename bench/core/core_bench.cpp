// The driver core's share of one simulated property read: making the call
// context current (push and pop under the list's lock) and finding the
// property's entry in the node's store, against a plain hash-map lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "MelcaroZt48.h"
#include "base/call_context.h"
#include "core/value_store.h"

namespace mezt48 {
namespace {

constexpr const char* kKey = "IMelcaroZt48SourceACW.Voltage";

// A store with as many keys as a busy simulated driver: the double
// properties of the driver's interfaces.
void Fill(CValueStore& store) {
  for (int i = 0; i < 125; ++i) {
    CCacheEntry<double>* e = nullptr;
    store.GetEntry("IMelcaroZt48Filler.Property" + std::to_string(i), &e);
  }
  CCacheEntry<double>* e = nullptr;
  store.GetEntry(kKey, &e);
  e->SetValue(100.0);
}

void BM_BaselineHashLookup(benchmark::State& state) {
  std::unordered_map<std::string, double> map;
  for (int i = 0; i < 125; ++i) map["IMelcaroZt48Filler.Property" + std::to_string(i)] = i;
  map[kKey] = 100.0;
  const std::string key = kKey;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key)->second);
}
BENCHMARK(BM_BaselineHashLookup);

void BM_StoreRead(benchmark::State& state) {
  CValueStore store;
  Fill(store);
  for (auto _ : state) {
    CCacheEntry<double>* e = nullptr;
    store.GetEntry(kKey, &e);
    double v = 0;
    e->TryGetValue(&v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StoreRead);

void BM_CallContextPushPop(benchmark::State& state) {
  static const CCallContext context(IID_IMelcaroZt48SourceACW, "IMelcaroZt48SourceACW", "get_Voltage");
  CCallContextList list;
  for (auto _ : state) {
    CCallContextScope scope(list, context);
    benchmark::DoNotOptimize(list.GetCallContext());
  }
}
BENCHMARK(BM_CallContextPushPop);

}  // namespace
}  // namespace mezt48

BENCHMARK_MAIN();
