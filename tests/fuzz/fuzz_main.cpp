// The libFuzzer entry point of one fuzz target (clang build,
// scripts/fuzz.sh): MEZT48_FUZZ_NAME, the row's name, selects the row.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#define MEZT48_FUZZ_TARGET(name, Run, maxLen) \
  if constexpr (std::string_view(#name) == MEZT48_FUZZ_NAME) mezt48::test::Run(data, size);
#include "fuzz/fuzz_targets.def"
  return 0;
}
