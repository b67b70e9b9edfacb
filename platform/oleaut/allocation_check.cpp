// The check in front of the memory the platform libraries hand out
// (allocation_check.h).
#include "platform/allocation_check.h"

#include <atomic>
#include <cstdlib>

namespace mezt48 {

namespace {

std::atomic<AllocationCheck> gCheck{nullptr};

bool Allowed(std::size_t bytes) noexcept {
  const AllocationCheck check = gCheck.load(std::memory_order_acquire);
  return !check || check(bytes);
}

}  // namespace

AllocationCheck SetAllocationCheck(AllocationCheck check) noexcept {
  return gCheck.exchange(check, std::memory_order_acq_rel);
}

void* CheckedMalloc(std::size_t bytes) noexcept { return Allowed(bytes) ? std::malloc(bytes) : nullptr; }

void* CheckedCalloc(std::size_t count, std::size_t size) noexcept {
  // The product for the check only: calloc itself refuses one that wraps.
  const std::size_t bytes = size && count > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1)
                                                                                 : count * size;
  return Allowed(bytes) ? std::calloc(count, size) : nullptr;
}

void* CheckedRealloc(void* block, std::size_t bytes) noexcept {
  return Allowed(bytes) ? std::realloc(block, bytes) : nullptr;
}

}  // namespace mezt48
