// Locks on resources, shared by the sessions of the process
// (IVisaSession::LockRsrc, and the lock IResourceManager::Open asks for).
//
// What they promise: an exclusive lock keeps every other session of the
// process from the resource's I/O, a shared lock every session that does
// not hold it (sessions join a shared lock with its access key); a session
// holds each lock as often as it took it, until it unlocks as often or
// closes. A lock that cannot be granted is waited for up to the time-out
// asked, and refused with a text that says why. With no lock held anywhere
// the sessions' I/O reads no table. The locks hold within this process
// only: they are not the instrument's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mezt48/platform/visacom.h"
#include "platform/fork_safe.h"

namespace mezt48::visa {

// Locks held on resources, process-wide (IVisaSession::LockRsrc). Its lock
// is held across fork() (platform/fork_safe.h).
class ResourceLocks {
 public:
  static ResourceLocks& Instance();
  HRESULT Lock(const std::string& resource, const void* session, AccessMode type, LONG timeout,
               const std::string& requestedKey, std::string* accessKey, std::string* detail);
  HRESULT Unlock(const std::string& resource, const void* session, std::string* detail);
  // Releases every lock `session` holds on `resource`; takes no memory, so
  // that a close always lets its locks go.
  void ReleaseAll(const std::string& resource, const void* session) noexcept;
  // The lock `session` holds, and whether another session's lock keeps it
  // from the resource.
  AccessMode Held(const std::string& resource, const void* session);
  bool LockedOut(const std::string& resource, const void* session);

 private:
  struct State;
  static void AcrossFork(ForkStep step) noexcept;
  std::mutex mutex_;
  std::condition_variable released_;
  std::atomic<int> locked_{0};  // resources with a lock: none lets I/O skip the table
  std::vector<std::pair<std::string, std::shared_ptr<State>>> states_;
  unsigned nextKey_ = 1;
  // The state of `resource`, made where it has none; Find makes none (null).
  State& Get(const std::string& resource);
  State* Find(const std::string& resource) noexcept;
  void Recount();  // under mutex_
};

}  // namespace mezt48::visa
