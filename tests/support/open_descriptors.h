// The descriptors the process has open, for the tests that no call leaves
// one open.
#pragma once

#include <dirent.h>

namespace mezt48::test {

inline int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++count;
    closedir(fds);
  }
  return count;
}

}  // namespace mezt48::test
