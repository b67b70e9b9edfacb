// Loading a registry hive file of growing size as every process that
// creates the driver does (its first registry call reads and parses the
// file): a key with n values, opened and its last value read, beside a
// baseline that reads the same file and counts its lines. The counter is
// the time per value (per_element); at 1x, 4x and 16x values it stays the
// same when the load is linear.
//
// And listing the subkeys of the merged class view one index at a time
// (RegEnumKeyEx), as a program walks HKEY_CLASSES_ROOT: through the
// predefined handle and through a handle opened on the same key, n keys
// split between the user and the machine part.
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
  for (std::int64_t i = 0; i < n; ++i) text.append("\"v").append(std::to_string(i)).append("\"=\"x\"\n");
  return text;
}

class HiveFile {
 public:
  explicit HiveFile(std::int64_t n) : last_(std::string("v").append(std::to_string(n - 1))) {
    const char* folder = std::getenv("MEZT48_REGISTRY_DIR");
    path_ = std::string(folder ? folder : "/tmp").append("/HKEY_LOCAL_MACHINE.reg");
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

// n keys below Software\Classes, the even ones in the user part, the odd
// ones in the machine part (and the first ten in both).
void WriteClasses(std::int64_t n) {
  const char* folder = std::getenv("MEZT48_REGISTRY_DIR");
  std::string user = "[Software\\Classes]\n", machine = user;
  for (std::int64_t i = 0; i < n; ++i) {
    std::string line = "[Software\\Classes\\Class" + std::to_string(i) + "]\n";
    (i % 2 ? machine : user) += line;
    if (i < 10) machine += line;
  }
  std::ofstream(std::string(folder) + "/HKEY_CURRENT_USER.reg", std::ios::binary) << user;
  std::ofstream(std::string(folder) + "/HKEY_LOCAL_MACHINE.reg", std::ios::binary) << machine;
}

// Lists every subkey of `key` one index at a time; true when there were n.
bool ListAll(HKEY key, std::int64_t n) {
  char name[64];
  std::int64_t count = 0;
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyEx(key, i, name, &size);
    if (rc != ERROR_SUCCESS) return rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS) && count == n;
    ++count;
  }
}

void BM_ListClassesRoot(benchmark::State& state) {
  mezt48::bench::PrivateRegistry registry;
  WriteClasses(state.range(0));
  PerElement(state, [&] { return ListAll(HKEY_CLASSES_ROOT, state.range(0)); });
}

void BM_ListOpenedClassesKey(benchmark::State& state) {
  mezt48::bench::PrivateRegistry registry;
  WriteClasses(state.range(0));
  mezt48::RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, "") != ERROR_SUCCESS) {
    state.SkipWithError("the classes root cannot be opened");
    return;
  }
  PerElement(state, [&] { return ListAll(key.Get(), state.range(0)); });
}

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

// 1,000, 4,000 and 16,000 keys.
void KeyCounts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 1000; n <= 16000; n *= 4) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RegistryLoad)->Apply(Counts);
BENCHMARK(BM_ReadLinesBaseline)->Apply(Counts);
BENCHMARK(BM_ListClassesRoot)->Apply(KeyCounts);
BENCHMARK(BM_ListOpenedClassesKey)->Apply(KeyCounts);
BENCHMARK_MAIN();
