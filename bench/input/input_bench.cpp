// Reading outside input of growing size, each case beside a baseline that
// only takes the input apart:
// - a configuration store file of n hardware assets and n driver sessions
//   that name them (each name checked against its siblings', each
//   reference looked up), against pugixml's parse of the same text with a
//   walk over every element's attributes;
// - an option string of n pairs (each name looked up among the earlier
//   ones), against splitting the same text at its commas.
// The counter is the time per element.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "core/option_string.h"
#include "mezt48/platform/iviconfig_data.h"

namespace {

std::string StoreOf(std::int64_t n) {
  std::string xml = "<IviConfigStore>\n";
  for (std::int64_t i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    xml += "  <HardwareAsset name=\"Tester" + k + "\" ioResourceDescriptor=\"TCPIP::10.0.0.5::" + k +
           "::SOCKET\"/>\n  <DriverSession name=\"Bench" + k + "\" hardwareAsset=\"TESTER" + k + "\"/>\n";
  }
  return xml + "</IviConfigStore>\n";
}

std::string OptionsOf(std::int64_t n) {
  std::string text;
  for (std::int64_t i = 0; i < n; ++i) text += "Name" + std::to_string(i) + "=" + std::to_string(i) + ",";
  return text;
}

// Runs `one` (false: a failure, which stops the run) on inputs of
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

void BM_StoreAssets(benchmark::State& state) {
  const std::string xml = StoreOf(state.range(0));
  PerElement(state, [&] {
    mezt48::iviconfig::StoreData data;
    std::string error;
    bool ok = SUCCEEDED(mezt48::iviconfig::ParseStoreXml(xml, "bench.xml", &data, &error));
    benchmark::DoNotOptimize(data);
    return ok && data.hardwareAssets.size() == static_cast<std::size_t>(state.range(0));
  });
}

void BM_StoreXmlBaseline(benchmark::State& state) {
  const std::string xml = StoreOf(state.range(0));
  PerElement(state, [&] {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_eol)) return false;
    std::size_t attributes = 0;
    for (pugi::xml_node n : doc.document_element().children())
      for (pugi::xml_attribute a : n.attributes()) attributes += a.value()[0] != '\0';
    benchmark::DoNotOptimize(attributes);
    return attributes == 4 * static_cast<std::size_t>(state.range(0));
  });
}

void BM_OptionPairs(benchmark::State& state) {
  const std::string text = OptionsOf(state.range(0));
  PerElement(state, [&] {
    std::vector<mezt48::OptionPair> pairs = mezt48::ParseOptionString(text);
    benchmark::DoNotOptimize(pairs);
    return pairs.size() == static_cast<std::size_t>(state.range(0));
  });
}

void BM_OptionSplitBaseline(benchmark::State& state) {
  const std::string text = OptionsOf(state.range(0));
  PerElement(state, [&] {
    std::vector<std::string> pieces;
    for (std::size_t at = 0, comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1)
      pieces.emplace_back(text, at, comma - at);
    benchmark::DoNotOptimize(pieces);
    return pieces.size() == static_cast<std::size_t>(state.range(0));
  });
}

// 4,000 to 64,000 elements, doubling.
void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 4000; n <= 64000; n *= 2) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_StoreAssets)->Apply(Sizes);
BENCHMARK(BM_StoreXmlBaseline)->Apply(Sizes);
BENCHMARK(BM_OptionPairs)->Apply(Sizes);
BENCHMARK(BM_OptionSplitBaseline)->Apply(Sizes);

BENCHMARK_MAIN();
