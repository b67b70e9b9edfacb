// The locks on resources that the sessions of the process share
// (resource_locks.h).
#include "resource_locks.h"

#include <algorithm>

#include "transport.h"

namespace mezt48::visa {

// Grants, counts and releases locks in a table with one State per resource name, guarded by one
// mutex. A State has at most one exclusive owner and a list of shared holders, each with a depth;
// one session may hold both kinds at once. Lock waits on released_ until its test passes or the
// deadline ends, and Unlock and ReleaseAll wake the waiters to test again. Recount follows a
// change of holders and keeps the number that LockedOut reads without the mutex.
struct ResourceLocks::State {
  const void* exclusiveOwner = nullptr;
  int exclusiveDepth = 0;
  std::string sharedKey;
  std::vector<std::pair<const void*, int>> sharedHolders;

  int SharedDepth(const void* s) const {
    for (const auto& h : sharedHolders)
      if (h.first == s) return h.second;
    return 0;
  }
  // One hold of `s` on the shared lock let go; false where it holds none.
  bool UnlockShared(const void* s) {
    auto it = std::find_if(sharedHolders.begin(), sharedHolders.end(), [&](const auto& h) { return h.first == s; });
    if (it == sharedHolders.end()) return false;
    // An entry goes with its last hold, so an empty list means that nobody shares the lock; Lock
    // and Recount rely on that.
    if (--it->second == 0) sharedHolders.erase(it);
    return true;
  }
};

ResourceLocks& ResourceLocks::Instance() {
  // Lives as long as the process.
  static ResourceLocks* locks = [] {
    auto* made = new ResourceLocks;
    HoldAcrossFork<AcrossFork>();
    return made;
  }();
  return *locks;
}

// A child's close of the copy of a session lets go of the copy's locks, and
// a thread of the parent may have waited for one.
void ResourceLocks::AcrossFork(ForkStep step) noexcept {
  ResourceLocks& locks = Instance();
  TakeForkStep(locks.mutex_, step);
  TakeForkStep(locks.released_, step);
}

// Counts resources, not holds: one with both an exclusive owner and shared holders adds one.
// Without this call after a change, LockedOut could skip the table while a lock is held.
void ResourceLocks::Recount() {
  int n = 0;
  for (const auto& s : states_)
    if (s.second->exclusiveOwner || !s.second->sharedHolders.empty()) ++n;
  locked_.store(n, std::memory_order_release);
}

ResourceLocks::State& ResourceLocks::Get(const std::string& resource) {
  for (auto& s : states_)
    if (s.first == resource) return *s.second;
  // The State lives on the heap and is not erased, so Lock's reference to it stays good during a
  // wait, even if another thread's new entry moves the vector.
  states_.emplace_back(resource, std::make_shared<State>());
  return *states_.back().second;
}

ResourceLocks::State* ResourceLocks::Find(const std::string& resource) noexcept {
  for (auto& s : states_)
    if (s.first == resource) return s.second.get();
  return nullptr;
}

HRESULT ResourceLocks::Lock(const std::string& resource, const void* session, AccessMode type, LONG timeout,
                            const std::string& requestedKey, std::string* accessKey, std::string* detail) {
  if (type != EXCLUSIVE_LOCK && type != SHARED_LOCK) {
    *detail = "The lock type must be EXCLUSIVE_LOCK (1) or SHARED_LOCK (2).";
    return VISA_E_INV_LOCK_TYPE;
  }
  Deadline deadline = Deadline::After(timeout);
  std::unique_lock lock(mutex_);
  State& s = Get(resource);
  // Runs under the mutex, at first and after a wake-up. The session's own holds do not stand in
  // its way: a sole sharer may take the exclusive lock on top.
  auto grantable = [&] {
    bool othersExclusive = s.exclusiveOwner && s.exclusiveOwner != session;
    if (type == EXCLUSIVE_LOCK) {
      bool othersShared = std::any_of(s.sharedHolders.begin(), s.sharedHolders.end(),
                                      [&](const auto& h) { return h.first != session; });
      return !othersExclusive && !othersShared;
    }
    if (othersExclusive) return false;
    if (s.sharedHolders.empty()) return true;
    // A holder may take the shared lock again with any key; a newcomer must name the key in force.
    return s.SharedDepth(session) > 0 || requestedKey == s.sharedKey;
  };
  if (!grantable()) {
    bool granted = deadline.Infinite() ? (released_.wait(lock, grantable), true)
                                       : released_.wait_until(lock, deadline.At(), grantable);
    if (!granted) {
      // A wrong key is reported only after the full wait, since the holders might have let go in
      // the meantime.
      if (type == SHARED_LOCK && !s.sharedHolders.empty() && !s.exclusiveOwner && requestedKey != s.sharedKey) {
        *detail = "The resource holds a shared lock with another access key.";
        return VISA_E_INV_ACCESS_KEY;
      }
      *detail = "The resource is locked by another session; the lock was not released within " +
                std::to_string(timeout) + " ms.";
      return VISA_E_RSRC_LOCKED;
    }
  }
  if (type == EXCLUSIVE_LOCK) {
    s.exclusiveOwner = session;
    ++s.exclusiveDepth;
    accessKey->clear();
    Recount();
    return S_OK;
  }
  // The first holder fixes the key: an empty request gets a made one, mezt48-key-1 while nextKey_
  // is 1.
  if (s.sharedHolders.empty())
    s.sharedKey = requestedKey.empty() ? "mezt48-key-" + std::to_string(nextKey_++) : requestedKey;
  auto it = std::find_if(s.sharedHolders.begin(), s.sharedHolders.end(),
                         [&](const auto& h) { return h.first == session; });
  if (it == s.sharedHolders.end()) s.sharedHolders.emplace_back(session, 1);
  else ++it->second;
  *accessKey = s.sharedKey;
  Recount();
  return S_OK;
}

HRESULT ResourceLocks::Unlock(const std::string& resource, const void* session, std::string* detail) {
  {
    std::lock_guard lock(mutex_);
    State* const s = Find(resource);
    // Exclusive holds go first: after one shared and two exclusive locks, two calls leave the
    // session its shared hold.
    if (s && s->exclusiveOwner == session) {
      if (--s->exclusiveDepth == 0) s->exclusiveOwner = nullptr;
    } else if (!s || !s->UnlockShared(session)) {
      *detail = "The session holds no lock on the resource.";
      return VISA_E_SESN_NLOCKED;
    }
    Recount();
  }
  // The mutex is free by now, so the woken waiters can take it at once.
  released_.notify_all();
  return S_OK;
}

void ResourceLocks::ReleaseAll(const std::string& resource, const void* session) noexcept {
  {
    std::lock_guard lock(mutex_);
    State* s = Find(resource);
    if (!s) return;
    if (s->exclusiveOwner == session) {
      s->exclusiveOwner = nullptr;
      s->exclusiveDepth = 0;
    }
    std::erase_if(s->sharedHolders, [&](const auto& h) { return h.first == session; });
    Recount();
  }
  released_.notify_all();
}

AccessMode ResourceLocks::Held(const std::string& resource, const void* session) {
  std::lock_guard lock(mutex_);
  const State* s = Find(resource);
  if (!s) return NO_LOCK;
  if (s->exclusiveOwner == session) return EXCLUSIVE_LOCK;
  return s->SharedDepth(session) > 0 ? SHARED_LOCK : NO_LOCK;
}

bool ResourceLocks::LockedOut(const std::string& resource, const void* session) {
  // This acquire load pairs with the release store in Recount.
  if (locked_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(mutex_);
  const State* s = Find(resource);
  if (!s) return false;
  if (s->exclusiveOwner) return s->exclusiveOwner != session;
  return !s->sharedHolders.empty() && s->SharedDepth(session) == 0;
}

}  // namespace mezt48::visa
