// Replays the saved fuzz inputs (the seed corpus and every input that once
// broke something) in the normal test suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace {

std::vector<std::filesystem::path> SavedInputs() {
  std::vector<std::filesystem::path> files;
  const char* source = std::getenv("MEZT48_TEST_SOURCE_DIR");
  if (!source) return files;
  for (const char* folder : {"tests/fuzz/corpus", "tests/fuzz/regressions"}) {
    std::filesystem::path dir = std::filesystem::path(source) / folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

TEST(FormattedIoFuzzInputs, ReplayWithoutFault) {
  std::vector<std::filesystem::path> files = SavedInputs();
  ASSERT_FALSE(files.empty()) << "no saved inputs found (MEZT48_TEST_SOURCE_DIR)";
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.string());
    mezt48::test::RunFormattedIoFuzzInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
}

}  // namespace
