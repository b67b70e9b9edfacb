// The process's resident memory, for the tests that bound what a peer can
// make a session keep.
#pragma once

#include <unistd.h>

#include <cstdio>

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

}  // namespace mezt48::test
