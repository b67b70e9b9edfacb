// The process generation and id (mezt48/platform/process.h).
#include "mezt48/platform/process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace mezt48 {
namespace {

std::atomic<unsigned> gGeneration{0};
std::atomic<int> gProcessId{0};

// Runs in the child of every fork(), before fork() returns there.
void CountChild() noexcept {
  gGeneration.fetch_add(1, std::memory_order_relaxed);
  gProcessId.store(static_cast<int>(getpid()), std::memory_order_relaxed);
}

// Registered as the library loads, before anything can be opened. Where
// the handler cannot be registered (no memory), the process id read anew
// at each question stands in for the generation.
const bool gCounted = [] {
  gProcessId.store(static_cast<int>(getpid()), std::memory_order_relaxed);
  return pthread_atfork(nullptr, nullptr, &CountChild) == 0;
}();

}  // namespace

unsigned ProcessGeneration() noexcept {
  return gCounted ? gGeneration.load(std::memory_order_relaxed) : static_cast<unsigned>(getpid());
}

int CurrentProcessId() noexcept {
  return gCounted ? gProcessId.load(std::memory_order_relaxed) : static_cast<int>(getpid());
}

std::string OpeningProcess::CopyText() const { return CopyText(": open the resource again in this process."); }

std::string OpeningProcess::CopyText(std::string_view then) const {
  return "The session was opened by process " + std::to_string(id_) + "; this process (" +
         std::to_string(CurrentProcessId()) + ") has only the copy that fork() made of it, which talks to no instrument" +
         std::string(then);
}

}  // namespace mezt48
