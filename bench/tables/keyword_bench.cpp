// Cost of turning a value into the current member's keyword and a reply
// back into a value, against one plain hash-map lookup per direction.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "tables/enum_catalogue.h"

namespace {

// The whole path of one enumeration conversion: type-name dispatch, member
// key lookup, model table choice and the row lookup.
void BM_EnumKeywordRoundTrip(benchmark::State& state) {
  std::string keyword;
  LONG value = 0;
  for (auto _ : state) {
    auto* c = mezt48::GetEnumCommandConverter("MelcaroZt48TerminalEnum", "IMelcaroZt48RouteDCW.SetTerminal");
    c->ValueToCommand("ZT4800", MelcaroZt48TerminalScanner2Channel3, &keyword);
    c->CommandToValue("ZT4800", " +203\n", &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EnumKeywordRoundTrip);

// The same for a Boolean member (99 keys searched ignoring case).
void BM_BoolKeywordRoundTrip(benchmark::State& state) {
  std::string keyword;
  LONG value = 0;
  for (auto _ : state) {
    auto* c = mezt48::GetEnumCommandConverter("VARIANT_BOOL", "IMelcaroZt48Step.VoltageSweepFallTimeState");
    c->ValueToCommand("ZT4800", -1, &keyword);
    c->CommandToValue("ZT4800", "1\n", &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BoolKeywordRoundTrip);

// Baseline: one lookup in each direction in plain hash maps.
void BM_Baseline(benchmark::State& state) {
  const std::unordered_map<LONG, std::string> toKeyword = {{6, "+203"}, {7, "+204"}, {8, "+301"}};
  const std::unordered_map<std::string, LONG> toValue = {{"+203", 6}, {"+204", 7}, {"+301", 8}};
  std::string keyword;
  LONG value = 0;
  for (auto _ : state) {
    keyword = toKeyword.find(6)->second;
    value = toValue.find("+203")->second;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Baseline);

}  // namespace

BENCHMARK_MAIN();
