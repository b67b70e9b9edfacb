// The allocations that fail on demand of memory_injection.h: operator new
// and, in a build without sanitizers, malloc, calloc and realloc replaced,
// each allocation of an armed thread counted and refused as its Injection
// says; under a sanitizer the platform libraries' texts, arrays and task
// memory through their allocation check instead.
#include "memory_injection.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/allocation_check.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEZT48_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEZT48_SANITIZED 1
#endif
#endif

namespace {

using mezt48::test::g_held;
using mezt48::test::g_peak;
using mezt48::test::g_taken;
using mezt48::test::Injection;

constexpr long long kAllocationOverhead = 16;
thread_local Injection t_injection;

void Count(long long bytes) {
  if (bytes > 0) g_taken.fetch_add(bytes, std::memory_order_relaxed);
  const long long now = g_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// A refusal at random (Injection::odds), in bursts.
bool RefuseAtRandom(Injection& in) {
  if (in.burstLeft > 0) {
    --in.burstLeft;
    return true;
  }
  in.random ^= in.random << 13;
  in.random ^= in.random >> 7;
  in.random ^= in.random << 17;
  if (static_cast<std::uint32_t>(in.random >> 32) >= in.odds) return false;
  in.burstLeft = in.burst;
  return true;
}

bool Refuse(std::size_t size) {
  Injection& in = t_injection;
  if (!in.armed) return false;
  ++in.seen;
  if (in.pause) {
    if (in.seen == in.failFrom) {
      in.paused = true;
      in.pause();
    }
    return false;
  }
  bool refuse = in.failFrom > 0 && (in.once ? in.seen == in.failFrom : in.seen >= in.failFrom);
  if (in.budgeted && static_cast<long long>(size) > in.left) refuse = true;
  if (in.odds > 0 && RefuseAtRandom(in)) refuse = true;
  if (refuse) in.refused = true;
  return refuse;
}

#ifdef MEZT48_SANITIZED
constexpr bool kCountsHere = false;
#else
constexpr bool kCountsHere = true;
#endif

void Held(void* p, long long sign) {
  if (!p) return;
  const auto bytes = static_cast<long long>(malloc_usable_size(p));
  if (kCountsHere) Count(sign * (bytes + kAllocationOverhead));
  if (t_injection.armed && t_injection.budgeted) t_injection.left -= sign * bytes;
}

}  // namespace

#ifdef MEZT48_SANITIZED
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
namespace {
void* RealMalloc(std::size_t size) { return std::malloc(size); }
void RealFree(void* p) { std::free(p); }
void OnMalloc(const volatile void*, std::size_t size) { Count(static_cast<long long>(size) + kAllocationOverhead); }
void OnFree(const volatile void* p) {
  if (p) Count(-static_cast<long long>(__sanitizer_get_allocated_size(p)) - kAllocationOverhead);
}
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
// The sanitizer keeps malloc, so the memory that the platform libraries
// hand out (BSTRs, SAFEARRAYs, task memory) is refused at their check, as
// the replaced malloc refuses it in a build without sanitizers: counted
// once either way. (A budget refuses one such allocation larger than what
// is left; the bytes it holds are not taken off the budget.)
bool PlatformMayAllocate(std::size_t size) noexcept { return !Refuse(size); }
[[maybe_unused]] const mezt48::AllocationCheck g_check = mezt48::SetAllocationCheck(PlatformMayAllocate);
}  // namespace
#else
// The C library's own allocator behind the replacements.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
namespace {
void* RealMalloc(std::size_t size) { return __libc_malloc(size); }
void RealFree(void* p) { __libc_free(p); }
}  // namespace
#endif

namespace mezt48::test {

void* Take(std::size_t size) {
  if (Refuse(size)) return nullptr;
  void* p = RealMalloc(size ? size : 1);
  Held(p, +1);
  return p;
}

void GiveBack(void* p) {
  Held(p, -1);
  RealFree(p);
}

}  // namespace mezt48::test

#ifndef MEZT48_SANITIZED
extern "C" {
void* malloc(std::size_t size) {
  void* p = mezt48::test::Take(size);
  if (!p) errno = ENOMEM;
  return p;
}
void free(void* p) { mezt48::test::GiveBack(p); }
void* calloc(std::size_t count, std::size_t size) {
  if (size && count > static_cast<std::size_t>(-1) / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (Refuse(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_calloc(count, size);
  Held(p, +1);
  return p;
}
void* realloc(void* p, std::size_t size) {
  if (!p) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  if (Refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  Held(p, -1);
  void* q = __libc_realloc(p, size);
  Held(q ? q : p, +1);
  return q;
}
void* memalign(std::size_t alignment, std::size_t size) {
  if (Refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_memalign(alignment, size);
  Held(p, +1);
  return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"
#endif

void* operator new(std::size_t size) {
  if (void* p = mezt48::test::Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return mezt48::test::Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return mezt48::test::Take(size); }
void operator delete(void* p) noexcept { mezt48::test::GiveBack(p); }
void operator delete[](void* p) noexcept { mezt48::test::GiveBack(p); }
void operator delete(void* p, std::size_t) noexcept { mezt48::test::GiveBack(p); }
void operator delete[](void* p, std::size_t) noexcept { mezt48::test::GiveBack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mezt48::test::GiveBack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mezt48::test::GiveBack(p); }

namespace mezt48::test {
#ifdef MEZT48_SANITIZED
const bool kMallocFails = false;
#else
const bool kMallocFails = true;
#endif
std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_taken{0};
Injection& ThreadInjection() { return t_injection; }
}  // namespace mezt48::test
