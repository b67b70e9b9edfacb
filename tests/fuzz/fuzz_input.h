// The fuzz inputs: for each target of fuzz_targets.def, the function that
// runs one input, used by its libFuzzer program and by the regression test
// that replays the saved inputs. A broken property stops the run
// (FuzzCheck), so that libFuzzer keeps the input.
//
// formatted_io (formatted_io_input.cpp): the first byte chooses what runs;
// then
//   - a reader format of the table (every reader kind): the second byte is
//     the device's piece size, the rest the instrument's reply;
//   - grammar mode: the rest is a format text, split by the scanner and by
//     the reference matcher of the original expressions, which must agree,
//     then written with a fixed set of arguments;
//   - a free reader format: the rest is "format\0reply", read with a fixed
//     set of destinations that take no char buffers.
// Readers run twice: with a device that ends its reads only at the end of
// the message, and with one that also stops them at every line feed (the
// termination character of a socket).
//
// stream_replies (stream_replies_input.cpp): the first two bytes choose the
// settings and a place to cut the rest, a stream's bytes.
//
// rpc_records (rpc_records_input.cpp): the first byte chooses a place to
// cut the rest, the bytes of a VXI-11 channel.
//
// registry_text (registry_text_input.cpp): the first byte chooses whether
// the rest is a hive file's text or a recipe that makes one.
//
// The other targets take their text as it stands; see their files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace mezt48::test {

#define MEZT48_FUZZ_TARGET(name, Run, maxLen) void Run(const std::uint8_t* data, std::size_t size);
#include "fuzz/fuzz_targets.def"

// The longest input each target takes; a longer one is passed by.
namespace fuzz_max_len {
#define MEZT48_FUZZ_TARGET(name, Run, maxLen) inline constexpr std::size_t name = maxLen;
#include "fuzz/fuzz_targets.def"
}  // namespace fuzz_max_len

// Stops the run when a property does not hold.
inline void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
  }
}

}  // namespace mezt48::test
