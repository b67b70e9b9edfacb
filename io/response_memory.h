// The caller's own memory for a whole response that a driver reads as
// bytes on the calling thread: the C interface names its buffer and count
// around mezt48_viRead, the driver reads the response straight into it, and
// the array it hands out lies over that memory (FADF_STATIC), so that the
// response is held once on its way to the caller, in the caller's buffer.
#pragma once

#include <cstddef>

#include "mezt48/platform/oleauto.h"

namespace mezt48 {

struct ResponseMemory {
  BYTE* bytes = nullptr;
  std::size_t room = 0;
};

// Sets the calling thread's (none: {}) and returns the one before.
ResponseMemory SetResponseMemory(ResponseMemory memory);

}  // namespace mezt48
