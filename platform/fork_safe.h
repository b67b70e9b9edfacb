// Locks of the whole process that the child of fork() can still take.
//
// fork() copies a process with one thread, the one that called it. A lock
// that another thread held at that moment stays held in the child for good,
// and what it guarded may be changed halfway there. The calls a child may
// make on the copies of its parent's sessions fail at once and their close
// succeeds (docs/initialize-and-close.md, "A session per process"), whatever
// the parent's threads were doing: so every lock of the process that those
// calls take is taken by the thread that forks, before fork() copies the
// process (pthread_atfork), which waits for any thread inside it to leave,
// and given back after it, in both processes. Each of those locks is taken
// last where it is taken (no thread holds one while it asks for another),
// so that no order among them can deadlock.
//
// In the child a lock is given back as in the parent and then made anew: a
// recursive or a shared mutex knows its holder by the thread's id, which the
// child's one thread does not carry, and refuses or misreads that unlock
// there (the unlock keeps what a thread sanitizer knows of the lock true).
// A condition variable beside such a lock is made anew in the child too: it
// counts as waiting threads of the parent that the child does not have,
// which a notification there (or its destructor) would wait for.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <new>
#include <type_traits>

namespace mezt48 {

// The three moments of fork() (pthread_atfork's handlers), in the thread
// that forks.
enum class ForkStep : unsigned char { kBefore, kInParent, kInChild };

// Makes `object` anew where it stands, without ending the old one, whose
// end would wait for threads that the child of fork() does not have.
template <class T>
void MakeAnew(T& object) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<T>);
  ::new (static_cast<void*>(std::addressof(object))) T();
}

// One lock (std::mutex, std::recursive_mutex, std::shared_mutex) at `step`:
// taken before the fork, given back in the parent, given back and made anew
// in the child.
template <class Lock>
void TakeForkStep(Lock& lock, ForkStep step) noexcept {
  switch (step) {
    case ForkStep::kBefore:
      lock.lock();
      break;
    case ForkStep::kInParent:
      lock.unlock();
      break;
    case ForkStep::kInChild:
      lock.unlock();
      MakeAnew(lock);
      break;
  }
}

// A condition variable beside such a lock: made anew in the child.
inline void TakeForkStep(std::condition_variable& signal, ForkStep step) noexcept {
  if (step == ForkStep::kInChild) MakeAnew(signal);
}

// Has `Steps` take every step of every fork() of the process from now on
// (pthread_atfork). Call it once, where the locks that `Steps` takes are
// made: an object that lives as long as the process. False where the
// system could not register it (no memory): the locks are not held across
// fork() then.
template <void (*Steps)(ForkStep) noexcept>
bool HoldAcrossFork() noexcept {
  return pthread_atfork([] { Steps(ForkStep::kBefore); }, [] { Steps(ForkStep::kInParent); },
                        [] { Steps(ForkStep::kInChild); }) == 0;
}

}  // namespace mezt48
