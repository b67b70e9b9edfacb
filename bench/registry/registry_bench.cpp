// Loading a registry hive file of growing size as every process that
// creates the driver does (its first registry call reads and parses the
// file): a key with n values, opened and its last value read, beside a
// baseline that reads the same file and counts its lines. The counter is
// the time per value (per_element); at 1x, 4x and 16x values it stays the
// same when the load is linear.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "bench/bench_support.h"
#include "mezt48/platform/registry.h"

namespace {

// The machine hive's file with one key of n values "v0" to "v<n-1>".
std::string HiveOf(std::int64_t n) {
  std::string text = "[Software\\Bench]\n";
  for (std::int64_t i = 0; i < n; ++i) text += "\"v" + std::to_string(i) + "\"=\"x\"\n";
  return text;
}

class HiveFile {
 public:
  explicit HiveFile(std::int64_t n) : last_(std::string("v") + std::to_string(n - 1)) {
    const char* folder = std::getenv("MEZT48_REGISTRY_DIR");
    path_ = std::string(folder ? folder : "/tmp") + "/HKEY_LOCAL_MACHINE.reg";
    std::ofstream(path_, std::ios::binary) << HiveOf(n);
  }
  ~HiveFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  const std::string& LastValue() const { return last_; }

 private:
  std::string path_;
  std::string last_;
};

// Makes the registry read its files again at the next call, as a new
// process would: it forgets its hives when its folder changes.
void ForgetHives() {
  const std::string folder = std::getenv("MEZT48_REGISTRY_DIR");
  setenv("MEZT48_REGISTRY_DIR", (folder + "/elsewhere").c_str(), 1);
  benchmark::DoNotOptimize(mezt48::RegistryDirectory());
  setenv("MEZT48_REGISTRY_DIR", folder.c_str(), 1);
}

using mezt48::bench::PerElement;

void BM_RegistryLoad(benchmark::State& state) {
  mezt48::bench::PrivateRegistry registry;
  HiveFile file(state.range(0));
  PerElement(state, [&] {
    ForgetHives();
    mezt48::RegKey key;
    std::string value;
    return key.Open(HKEY_LOCAL_MACHINE, "Software\\Bench") == ERROR_SUCCESS &&
           key.QueryString(file.LastValue(), &value) == ERROR_SUCCESS && value == "x";
  });
}

void BM_ReadLinesBaseline(benchmark::State& state) {
  mezt48::bench::PrivateRegistry registry;
  HiveFile file(state.range(0));
  PerElement(state, [&] {
    std::ifstream in(file.Path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::int64_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines == state.range(0) + 1;
  });
}

// 12,500, 50,000 and 200,000 values: 1x, 4x and 16x.
void Counts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 12500; n <= 200000; n *= 4) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_RegistryLoad)->Apply(Counts);
BENCHMARK(BM_ReadLinesBaseline)->Apply(Counts);
BENCHMARK_MAIN();
