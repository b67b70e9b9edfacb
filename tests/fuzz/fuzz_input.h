// The formatted-I/O fuzz input: one function that runs one input, used by
// the libFuzzer target and by the regression test that replays saved inputs.
//
// Input layout: the first byte chooses what runs; then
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
#pragma once

#include <cstddef>
#include <cstdint>

namespace mezt48::test {

void RunFormattedIoFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace mezt48::test
