// libFuzzer entry point of the formatted-I/O fuzz target (clang build,
// scripts/fuzz.sh).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mezt48::test::RunFormattedIoFuzzInput(data, size);
  return 0;
}
