// The process's resident memory, for the tests that bound what a peer can
// make a session keep.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>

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

// The most the process holds from its construction to Most(), in MiB
// above what it held at its construction, however briefly it held it:
// outside the sanitizers its resident size, whose peak the kernel keeps
// (reset at the start through /proc/self/clear_refs, read from VmHWM);
// under a sanitizer, or where the peak cannot be reset, what
// MemoryInUseMiB says, looked at every millisecond by a thread of its own.
class PeakMemory {
 public:
  PeakMemory() : base_(MemoryInUseMiB()) {
#if !defined(MEZT48_SANITIZER_HEAP)
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
      kernelPeak_ = std::fputs("5", refs) >= 0;
      kernelPeak_ = std::fclose(refs) == 0 && kernelPeak_;
    }
#endif
    if (!kernelPeak_) {
      most_ = base_;
      looker_ = std::thread([this] {
        while (!done_) {
          most_ = std::max(most_.load(), MemoryInUseMiB());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
  }
  ~PeakMemory() { Stop(); }
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  long Most() {
    Stop();
    if (!kernelPeak_) return std::max(most_.load(), MemoryInUseMiB()) - base_;
    long peakKiB = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &peakKiB) == 1) break;
      std::fclose(status);
    }
    return peakKiB / 1024 - base_;
  }

 private:
  void Stop() {
    done_ = true;
    if (looker_.joinable()) looker_.join();
  }
  const long base_;
  bool kernelPeak_ = false;
  std::atomic<long> most_{0};
  std::atomic<bool> done_{false};
  std::thread looker_;
};

}  // namespace mezt48::test
