// The process's resident memory, for the tests that bound what a peer can
// make a session keep.
#pragma once

#include <unistd.h>

#include <cstdio>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEZT48_SANITIZER_HEAP 1
// The sanitizer runtime's count of live heap bytes (its own header comes
// with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mezt48::test {

// The process's resident memory, in MiB (0 where /proc does not say).
inline long ResidentMiB() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (statm) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// What the process holds, in MiB: under a sanitizer its live heap (memory
// freed waits in AddressSanitizer's quarantine, and ThreadSanitizer keeps
// shadow memory of its own, both of which the resident size counts: a test
// that allocates and frees much would see it grow), else its resident
// memory.
inline long MemoryInUseMiB() {
#if defined(MEZT48_SANITIZER_HEAP)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / (1024 * 1024));
#else
  return ResidentMiB();
#endif
}

}  // namespace mezt48::test
