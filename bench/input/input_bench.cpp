// Reading outside input of growing size, each case beside a baseline that
// only takes the input apart:
// - a configuration store file of n hardware assets and n driver sessions
//   that name them (each name checked against its siblings', each
//   reference looked up), against pugixml's parse of the same text with a
//   walk over every element's attributes;
// - an option string of n pairs (each name looked up among the earlier
//   ones), against splitting the same text at its commas;
// - a store file of one driver session with n virtual ranges of 10,000
//   names each, read and given to the driver's configuration, which
//   refuses it once the ranges would pass the session's bound of names,
//   against pugixml's parse of the same text with the same walk;
// - the same with a virtual name of about 8,000 characters, refused at its
//   first range, whose names alone would pass the session's bound of name
//   text.
// The counter is the time per element.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/configuration.h"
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

// One driver session "Bench" (logical name "ZT48") whose virtual name
// "Out" (padded with 'x' to `nameLength` characters) has n ranges of 10,000
// names, one after the other: 2,000 of them make about 254 KB.
std::string VirtualRangesOf(std::int64_t n, std::size_t nameLength = 3) {
  std::string name = "Out";
  name.resize(std::max(name.size(), nameLength), 'x');
  std::string xml = "<IviConfigStore>\n  <DriverSession name=\"Bench\" simulate=\"true\">\n"
                    "    <VirtualName name=\"" + name + "\" mapTo=\"Step\">\n";
  for (std::int64_t i = 0; i < n; ++i) {
    std::string min = std::to_string(i * 10000), max = std::to_string(i * 10000 + 9999);
    xml += "      <VirtualRange name=\"r" + std::to_string(i) + "\" min=\"" + min + "\" max=\"" + max +
           "\" startingPhysicalIndex=\"" + min + "\"/>\n";
  }
  return xml + "    </VirtualName>\n  </DriverSession>\n  <LogicalName name=\"ZT48\" session=\"Bench\"/>\n"
               "</IviConfigStore>\n";
}

std::string OptionsOf(std::int64_t n) {
  std::string text;
  for (std::int64_t i = 0; i < n; ++i) text += "Name" + std::to_string(i) + "=" + std::to_string(i) + ",";
  return text;
}

using mezt48::bench::PerElement;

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

// The non-empty attributes of `node` and of the elements inside it.
std::size_t AttributesIn(const pugi::xml_node& node) {
  std::size_t attributes = 0;
  for (pugi::xml_attribute a : node.attributes()) attributes += a.value()[0] != '\0';
  for (pugi::xml_node child : node.children()) attributes += AttributesIn(child);
  return attributes;
}

// The baseline of the store cases: pugixml's parse of `xml` and a walk over
// every element's attributes, of which there must be `expected`.
bool ParseAndWalk(const std::string& xml, std::size_t expected) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_eol)) return false;
  std::size_t attributes = AttributesIn(doc.document_element());
  benchmark::DoNotOptimize(attributes);
  return attributes == expected;
}

void BM_StoreXmlBaseline(benchmark::State& state) {
  const std::string xml = StoreOf(state.range(0));
  PerElement(state, [&] { return ParseAndWalk(xml, 4 * static_cast<std::size_t>(state.range(0))); });
}

// The store read (ParseStoreXml, as the store's Deserialize does) and the
// session given to the driver's configuration, as Initialize does: refused
// at the range `refused`, the one that passes a bound.
bool RefusedAt(const std::string& xml, const char* refused) {
  mezt48::iviconfig::StoreData data;
  std::string error;
  if (FAILED(mezt48::iviconfig::ParseStoreXml(xml, "bench.xml", &data, &error))) return false;
  mezt48::OpenedStore opened;
  opened.hr = mezt48::iviconfig::CreateConfigStore(std::move(data), opened.store.GetAddressOf());
  mezt48::TraceSettings trace;
  mezt48::DriverConfiguration config(trace);
  mezt48::ConfigStatus status = config.LoadConfiguration("ZT48", "", [&] { return opened; });
  return status.message == mezt48::msg::InvalidValue && status.inserts.size() == 3 && status.inserts[0] == refused;
}

// Refused at the eleventh range, past the session's 100,000 names.
void BM_StoreVirtualRanges(benchmark::State& state) {
  const std::string xml = VirtualRangesOf(state.range(0));
  PerElement(state, [&] { return RefusedAt(xml, "r10"); });
}

// The length of the long virtual name: its names have 7,997 to 8,004
// characters.
constexpr std::size_t kLongName = 7996;

// Names of about 8,000 characters: refused at the first range, whose
// names alone would pass the session's bound of name text.
void BM_StoreLongVirtualNames(benchmark::State& state) {
  const std::string xml = VirtualRangesOf(state.range(0), kLongName);
  PerElement(state, [&] { return RefusedAt(xml, "r0"); });
}

// The baseline of the virtual range cases.
void RangesXmlBaseline(benchmark::State& state, std::size_t nameLength) {
  const std::string xml = VirtualRangesOf(state.range(0), nameLength);
  // Four per range, two each for the session, its virtual name and the logical name.
  PerElement(state, [&] { return ParseAndWalk(xml, 4 * static_cast<std::size_t>(state.range(0)) + 6); });
}

void BM_StoreVirtualRangesXmlBaseline(benchmark::State& state) { RangesXmlBaseline(state, 3); }
void BM_StoreLongVirtualNamesXmlBaseline(benchmark::State& state) { RangesXmlBaseline(state, kLongName); }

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

// 500 to 4,000 virtual ranges, doubling.
void RangeCounts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 500; n <= 4000; n *= 2) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

// 10, 100 and 1,000 virtual ranges of long names.
void LongNameRangeCounts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 10; n <= 1000; n *= 10) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_StoreAssets)->Apply(Sizes);
BENCHMARK(BM_StoreXmlBaseline)->Apply(Sizes);
BENCHMARK(BM_StoreVirtualRanges)->Apply(RangeCounts);
BENCHMARK(BM_StoreVirtualRangesXmlBaseline)->Apply(RangeCounts);
BENCHMARK(BM_StoreLongVirtualNames)->Apply(LongNameRangeCounts);
BENCHMARK(BM_StoreLongVirtualNamesXmlBaseline)->Apply(LongNameRangeCounts);
BENCHMARK(BM_OptionPairs)->Apply(Sizes);
BENCHMARK(BM_OptionSplitBaseline)->Apply(Sizes);

BENCHMARK_MAIN();
