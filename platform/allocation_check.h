// The memory that the platform libraries take from the C library and hand
// to their callers: BSTRs, SAFEARRAYs and task memory (CoTaskMemAlloc).
//
// Each such allocation first asks a process-wide check, which is unset but
// in the tests that make memory run out on demand (one load and a branch
// here). Those tests replace malloc itself where they can; under a
// sanitizer, whose allocator keeps malloc, the check is how that memory
// runs out for them. The memory is the C library's either way, and is
// given back with free(). Shared by the platform libraries only: no client
// of the installed headers sees it.
#pragma once

#include <cstddef>

#include "mezt48/platform/types.h"

namespace mezt48 {

// Whether an allocation of `bytes` may be made; false makes it fail as
// where memory ran out.
using AllocationCheck = bool (*)(std::size_t bytes) noexcept;

// Sets the check (null: none) and returns the one before.
MEZT48_PLATFORM_CXX_API AllocationCheck SetAllocationCheck(AllocationCheck check) noexcept;

// malloc, calloc and realloc, each after the check. A realloc refused
// leaves `block` as it was, as one that memory ran out for does; one
// allowed may resize the block where it lies.
MEZT48_PLATFORM_CXX_API void* CheckedMalloc(std::size_t bytes) noexcept;
MEZT48_PLATFORM_CXX_API void* CheckedCalloc(std::size_t count, std::size_t size) noexcept;
MEZT48_PLATFORM_CXX_API void* CheckedRealloc(void* block, std::size_t bytes) noexcept;

}  // namespace mezt48
