// Replays the saved inputs of every fuzz target (its seed corpus and every
// input that once broke something) in the normal test suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace {

struct Target {
  const char* name;
  void (*run)(const std::uint8_t*, std::size_t);
};

// Built from the same rows that declare the Run functions, so a row added to the table is replayed
// with no edit here.
const Target kTargets[] = {
#define MEZT48_FUZZ_TARGET(name, Run, maxLen) {#name, &mezt48::test::Run},
#include "fuzz/fuzz_targets.def"
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Target& t) { return os << t.name; }

// The row's name is also the folder name, as in tests/fuzz/corpus/option_string. With the variable
// unset the list is empty, which the test reports as a failure.
std::vector<std::filesystem::path> SavedInputs(const char* target) {
  std::vector<std::filesystem::path> files;
  const char* source = std::getenv("MEZT48_TEST_SOURCE_DIR");
  if (!source) return files;
  for (const char* folder : {"tests/fuzz/corpus/", "tests/fuzz/regressions/"}) {
    std::filesystem::path dir = std::filesystem::path(source) / (std::string(folder) + target);
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty range instead of throwing,
    // so a target may have just one of the two.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, ReplayWithoutFault) {
  std::vector<std::filesystem::path> files = SavedInputs(GetParam().name);
  ASSERT_FALSE(files.empty()) << "no saved inputs found (MEZT48_TEST_SOURCE_DIR)";
  for (const auto& file : files) {
    // Binary mode keeps line ends and other control bytes as they were saved.
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.string());
    GetParam().run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
}

// The row's name ends the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
