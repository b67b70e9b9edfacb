// Allocations that fail on demand, for the tests of memory running out
// (test_memory_runs_out). The program replaces operator new; in a build
// without sanitizers it also replaces malloc, calloc and realloc, so that
// the C library's own allocations fail too (AddressSanitizer keeps those,
// and counts them for the program through its hooks; there the platform
// libraries' texts, arrays and task memory fail at their allocation check
// instead, so that they run out in every build). The allocations of
// the thread that armed a failure are counted and refused from the chosen
// one on (or that one only), or refused when they would pass a budget of
// bytes held, or at random with seeded odds, in bursts; or the thread
// pauses at the chosen one (ArmPause); every other thread allocates as ever.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace mezt48::test {

// What the calling thread's allocations meet (trivially destructible: the
// thread's end needs nothing of it).
struct Injection {
  bool armed = false;
  long long seen = 0;      // allocations since armed
  long long failFrom = 0;  // the first refused (1-based; 0: none by count)
  bool once = false;       // only that one
  bool refused = false;    // one was refused
  bool budgeted = false;   // bytes held may not pass `left`
  long long left = 0;
  // At random: each allocation refused with odds of `odds` in 2^32, drawn
  // from `random` (a xorshift state); one refused, the next `burst` too.
  std::uint32_t odds = 0;
  std::uint32_t burst = 0;
  std::uint32_t burstLeft = 0;
  std::uint64_t random = 0;
  // Or a pause: `pause` called at the `failFrom`-th allocation, which then
  // goes on as any other (before it reaches the allocator); `paused` once it
  // was.
  void (*pause)() = nullptr;
  bool paused = false;
};
// The calling thread's.
Injection& ThreadInjection();

// The bytes that the process holds on the heap, every thread's, each
// allocation counted with 16 bytes of the allocator's own (about what the
// C library's takes beside it), and the most held since g_peak was last
// set. Counted by the replacements, or under a sanitizer by its hooks,
// which see every allocation.
extern std::atomic<long long> g_held;
extern std::atomic<long long> g_peak;
// Every byte allocated, given back or not.
extern std::atomic<long long> g_taken;

// Whether malloc and the C library's own allocations (the resolver's,
// the threads') fail when armed: only in a build without sanitizers. The
// platform libraries' BSTRs, SAFEARRAYs and task memory fail in every
// build.
extern const bool kMallocFails;

// The allocator behind the replacements, counted and refused as they are
// (for libraries that take allocation functions, as pugixml does).
void* Take(std::size_t size);
void GiveBack(void* p);

// How a run fails the allocations of the calling thread.
struct Failure {
  long long at = 0;  // the allocation (1-based); 0: none
  bool once = false;
};

// Arms a failure on the calling thread, its allocations counted from here
// on, until Disarm.
inline void Arm(Failure f) {
  Injection& in = ThreadInjection();
  in = Injection{};
  in.failFrom = f.at;
  in.once = f.once;
  in.armed = true;
}
// Disarms the calling thread; whether an allocation was refused since Arm.
inline bool Disarm() {
  Injection& in = ThreadInjection();
  in.armed = false;
  return in.refused;
}

// Arms the calling thread to call `pause` at its `at`-th allocation
// (1-based), which no allocation of its is refused for, until Disarm.
inline void ArmPause(long long at, void (*pause)()) {
  Injection& in = ThreadInjection();
  in = Injection{};
  in.failFrom = at;
  in.pause = pause;
  in.armed = true;
}

// Arms a failure on the calling thread for the object's life.
class Armed {
 public:
  explicit Armed(Failure f) { Arm(f); }
  ~Armed() { Disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// What `call` returned when made with `failure` armed, whether an
// allocation of it was refused, and how many it made.
template <class R>
struct ArmedRun {
  R result{};
  bool refused = false;
  long long allocations = 0;
};
template <class F>
ArmedRun<std::invoke_result_t<F&>> RunArmed(Failure failure, F& call) {
  ArmedRun<std::invoke_result_t<F&>> run;
  const Armed armed(failure);
  run.result = call();
  run.refused = ThreadInjection().refused;
  run.allocations = ThreadInjection().seen;
  return run;
}

// Refuses the calling thread's allocations at random for the object's
// life: each with `odds` (from 0 to 1), and after one refused the next
// `burst` too, drawn from `seed`.
class RandomRefusals {
 public:
  RandomRefusals(std::uint64_t seed, double odds, std::uint32_t burst) {
    Injection& in = ThreadInjection();
    in = Injection{};
    in.odds = static_cast<std::uint32_t>(std::min(odds, 1.0) * 4294967295.0);
    in.burst = burst;
    in.random = seed | 1;  // never 0, where xorshift stays
    in.armed = true;
  }
  ~RandomRefusals() { ThreadInjection().armed = false; }
  RandomRefusals(const RandomRefusals&) = delete;
  RandomRefusals& operator=(const RandomRefusals&) = delete;
};

// Holds the calling thread to a budget of bytes for the object's life.
class MemoryBudget {
 public:
  explicit MemoryBudget(long long bytes) {
    Injection& in = ThreadInjection();
    in = Injection{};
    in.budgeted = true;
    in.left = bytes;
    in.armed = true;
  }
  ~MemoryBudget() { ThreadInjection().armed = false; }
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;
};

// The budgets tried, each twice the last, from one that holds little more
// than a failure's text to one that a read fits in.
inline std::vector<long long> Budgets() {
  std::vector<long long> budgets;
  for (long long b = 256; b <= (1LL << 30); b *= 2) budgets.push_back(b);
  return budgets;
}

// Runs `f` on a thread of its own and returns what it returned. The
// thread's stack is small: AddressSanitizer clears the shadow of a new
// thread's whole stack, which would cost more than most runs.
template <class F>
auto OnNewThread(F f) {
  struct Job {
    F& f;
    decltype(f()) result{};
  } job{f};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result = j->f();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0)
    ADD_FAILURE() << "no thread: " << made;
  else
    pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace mezt48::test
