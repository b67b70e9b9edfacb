// IVI-C session library: a table of sessions keyed by handle. Each session
// has a data pointer, a re-entrant lock built on a mutex and condition
// variables, a count of the calls under way on it, and an error record; the
// record of handle 0 is per thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mezt48/platform/ivisession.h"
#include "platform/fork_safe.h"
#include "platform/thread_owned.h"

namespace {

struct ErrorRecord {
  ViStatus status = 0;
  std::string text;
  // In place of `text`: the text given could not be kept (no memory).
  const char* lost = nullptr;
};
constexpr char kTextLost[] = "Memory ran out while the text of this failure was kept.";

struct Session {
  std::atomic<ViAddr> data{nullptr};
  std::atomic<ViUInt64> tag{0};

  // The lock: owner and hold count, written under `lockMutex`; the count
  // and the disposed flag are also read without it, to pass a free lock by.
  std::mutex lockMutex;
  std::condition_variable lockFree;
  std::thread::id owner;
  std::atomic<unsigned> holds{0};
  std::atomic<bool> disposed{false};
  std::atomic<int> waiters{0};  // threads blocked until the lock is theirs

  // The threads whose call under way found the session (one each, however
  // often the call looks it up). A call counts itself before it reads
  // `holds`, and a lock takes its hold before it reads `calls` (both
  // sequentially consistent), so of a call and a lock that start together
  // at least one sees the other: the call then waits for the lock, or the
  // lock for the call. `callsDone` wakes a lock that waits for calls.
  std::atomic<unsigned> calls{0};
  std::condition_variable callsDone;

  std::mutex errorMutex;
  ErrorRecord error;
};

class SessionTable {
 public:
  static SessionTable& Instance() {
    // Never destroyed, so sessions stay usable from other libraries' exit
    // handlers and from threads that outlive main.
    static SessionTable* table = [] {
      auto* made = new SessionTable;
      mezt48::HoldAcrossFork<AcrossFork>();
      return made;
    }();
    return *table;
  }

  ViStatus Add(ViSession* vi) {
    auto session = std::make_shared<Session>();
    std::unique_lock hold(mutex_);
    if (next_ == 0) return IVISESSION_ERROR_FAILURE;  // every handle was handed out
    ViSession handle = next_++;
    sessions_.emplace(handle, std::move(session));
    *vi = handle;
    return VI_SUCCESS;
  }

  std::shared_ptr<Session> Find(ViSession vi) const {
    std::shared_lock hold(mutex_);
    auto it = sessions_.find(vi);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // Whether the table handed `vi` out and has disposed of it since.
  bool Disposed(ViSession vi) const {
    std::shared_lock hold(mutex_);
    return vi != 0 && (next_ == 0 || vi < next_) && !sessions_.contains(vi);
  }

  std::shared_ptr<Session> Remove(ViSession vi) {
    std::unique_lock hold(mutex_);
    auto it = sessions_.find(vi);
    if (it == sessions_.end()) return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }

 private:
  // fork() (platform/fork_safe.h): the child's calls on the copies of the
  // sessions look them up, write their error records and dispose of them,
  // whatever another thread was doing: the table's lock and each session's
  // are held across it, the table's first, and each session's condition
  // variables made anew in the child (a thread of the parent may have
  // waited on them).
  static void AcrossFork(mezt48::ForkStep step) noexcept {
    SessionTable& table = Instance();
    if (step == mezt48::ForkStep::kBefore) mezt48::TakeForkStep(table.mutex_, step);
    for (auto& [vi, session] : table.sessions_) {
      mezt48::TakeForkStep(session->lockMutex, step);
      mezt48::TakeForkStep(session->errorMutex, step);
      mezt48::TakeForkStep(session->lockFree, step);
      mezt48::TakeForkStep(session->callsDone, step);
    }
    if (step != mezt48::ForkStep::kBefore) mezt48::TakeForkStep(table.mutex_, step);
  }

  mutable std::shared_mutex mutex_;
  std::unordered_map<ViSession, std::shared_ptr<Session>> sessions_;
  ViSession next_ = 1;
};

// Uncounts one call. A lock that has taken its hold may be waiting for it:
// woken under the mutex, so that the wake-up cannot fall between its check
// and its wait.
void LeaveCall(Session& session) {
  session.calls.fetch_sub(1);
  if (session.holds.load() == 0) return;
  std::lock_guard hold(session.lockMutex);
  session.callsDone.notify_all();
}

// What the calling thread keeps between the functions of the library.
struct ThreadState {
  // The last lookup of the hot path, so that a thread that uses one session
  // again and again finds it without the table's lock and without counting
  // a reference. Handles are never reused, so the session found stays the
  // handle's; once disposed, its flag says so.
  ViSession lastVi = 0;
  std::shared_ptr<Session> last;

  // The call under way, from the outermost IviSession_BeginCall to its
  // IviSession_EndCall: how deep the calls nest, and the sessions the call
  // found, each counted once in its `calls` until the call ends. The call
  // keeps each alive, so that one disposed during the call is still there
  // to be uncounted: it takes the last lookup's reference over and hands
  // it back at its end.
  struct Found {
    ViSession vi;
    std::shared_ptr<Session> session;
  };
  int depth = 0;
  std::vector<Found> found;

  ThreadState() = default;
  ThreadState(ThreadState&&) noexcept = default;  // the thread's end moves it out
  // A thread that ends inside a call holds no session up for good.
  ~ThreadState() { EndCall(); }

  // The session of `vi` (null for an unknown handle), remembered.
  std::shared_ptr<Session>& Remember(ViSession vi) {
    if (lastVi != vi || !last) {
      last = SessionTable::Instance().Find(vi);
      lastVi = vi;
    }
    return last;
  }
  // The session of `vi` if the call under way found it, else null.
  Session* FoundInCall(ViSession vi) const {
    for (const Found& f : found)
      if (f.vi == vi) return f.session.get();
    return nullptr;
  }
  // 1 when the call under way counts among the session's calls, else 0.
  unsigned CountedOn(const Session& session) const {
    for (const Found& f : found)
      if (f.session.get() == &session) return 1;
    return 0;
  }
  // Ends the call under way on every session it found.
  void EndCall() {
    for (const Found& f : found) LeaveCall(*f.session);
    if (found.empty()) return;
    lastVi = found.back().vi;
    last = std::move(found.back().session);
    found.clear();
  }
};

using ThreadStates = mezt48::ThreadOwned<ThreadState>;
ThreadState& Thread() { return ThreadStates::Get(); }

// Blocks on `signal` until `mayGo()` (checked under `hold`), counted among
// the session's waiters meanwhile.
template <class Ready>
void WaitCounted(Session& session, std::condition_variable& signal, std::unique_lock<std::mutex>& hold,
                 Ready mayGo) {
  if (mayGo()) return;
  ++session.waiters;
  signal.wait(hold, mayGo);
  --session.waiters;
}

// Blocks until the session's lock is free or held by the calling thread,
// or the session is disposed.
void WaitForLock(Session& session, std::unique_lock<std::mutex>& hold) {
  const auto me = std::this_thread::get_id();
  WaitCounted(session, session.lockFree, hold,
              [&] { return session.disposed || session.holds == 0 || session.owner == me; });
}

// Blocks until no other thread has a call under way on the session, or the
// session is disposed. The calling thread's own call, if it has one, does
// not count: it cannot end while the thread waits here.
void WaitForOtherCalls(Session& session, std::unique_lock<std::mutex>& hold) {
  const ThreadState* thread = ThreadStates::Find();
  const unsigned mine = thread ? thread->CountedOn(session) : 0;
  WaitCounted(session, session.callsDone, hold, [&] { return session.disposed || session.calls == mine; });
}

// Counts the calling thread's call on the session that its last lookup
// found, once the lock is free or its own: a call that finds another
// thread's hold leaves the count again and waits for the lock. The
// session, or null when it was disposed meanwhile and is not counted.
Session* EnterCall(ViSession vi, ThreadState& thread) {
  thread.found.reserve(thread.found.size() + 1);  // may throw, before anything is counted
  Session& session = *thread.last;
  session.calls.fetch_add(1);
  if (session.holds.load() != 0) {
    std::unique_lock hold(session.lockMutex);
    if (session.owner != std::this_thread::get_id()) {
      session.calls.fetch_sub(1);
      session.callsDone.notify_all();
      WaitForLock(session, hold);
      if (session.disposed) return nullptr;
      session.calls.fetch_add(1);  // under the mutex: a lock taken from now on sees it
    }
  }
  thread.found.push_back({vi, std::move(thread.last)});
  return &session;
}

// Set by the calling thread's last IviSession_Lock or
// IviSession_GetDataPtrWhenUnlocked (IviSessionDisposedMeanwhile).
thread_local bool t_disposedMeanwhile = false;

// IVISESSION_ERROR_INVALID_SESSION for a session that the function found
// and that was disposed before it returned.
ViStatus DisposedMeanwhile() {
  t_disposedMeanwhile = true;
  return IVISESSION_ERROR_INVALID_SESSION;
}

// The error records of handle 0, one per thread.
using ThreadRecords = mezt48::ThreadOwned<ErrorRecord>;

// Runs `f` on the error record of `vi` while it is safe to touch. The
// calling thread's record of handle 0 is made when `f` writes it
// (`writes`); until then `f` reads an empty one.
template <class F>
ViStatus WithRecord(ViSession vi, F&& f, bool writes = false) {
  if (vi == 0) {
    if (ErrorRecord* record = writes ? &ThreadRecords::Get() : ThreadRecords::Find()) {
      f(*record);
    } else {
      ErrorRecord none;
      f(none);
    }
    return VI_SUCCESS;
  }
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  std::lock_guard hold(session->errorMutex);
  f(session->error);
  return VI_SUCCESS;
}

}  // namespace

ViStatus IviSession_New(ViSession* vi) {
  if (!vi) return IVISESSION_ERROR_NULL_POINTER;
  try {
    return SessionTable::Instance().Add(vi);
  } catch (...) {
    return IVISESSION_ERROR_OUT_OF_MEMORY;
  }
}

ViStatus IviSession_Dispose(ViSession vi) {
  auto session = SessionTable::Instance().Remove(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  {
    std::lock_guard hold(session->lockMutex);
    session->disposed = true;
  }
  session->lockFree.notify_all();
  session->callsDone.notify_all();
  return VI_SUCCESS;
}

ViStatus IviSession_SetDataPtr(ViSession vi, ViAddr data) {
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  session->data.store(data, std::memory_order_release);
  return VI_SUCCESS;
}

ViStatus IviSession_GetDataPtr(ViSession vi, ViAddr* data) {
  if (!data) return IVISESSION_ERROR_NULL_POINTER;
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  *data = session->data.load(std::memory_order_acquire);
  return VI_SUCCESS;
}

ViStatus IviSession_SetTag(ViSession vi, ViUInt64 tag) {
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  session->tag.store(tag, std::memory_order_release);
  return VI_SUCCESS;
}

ViStatus IviSession_GetTag(ViSession vi, ViUInt64* tag) {
  if (!tag) return IVISESSION_ERROR_NULL_POINTER;
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  *tag = session->tag.load(std::memory_order_acquire);
  return VI_SUCCESS;
}

ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) {
  t_disposedMeanwhile = false;
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  if (callerHasLock && *callerHasLock) return VI_SUCCESS;
  std::unique_lock hold(session->lockMutex);
  WaitForLock(*session, hold);
  if (session->disposed) return DisposedMeanwhile();
  session->owner = std::this_thread::get_id();
  ++session->holds;
  // Calls that found the session before the hold was taken run to their
  // end first; later ones wait for the lock.
  WaitForOtherCalls(*session, hold);
  if (session->disposed) return DisposedMeanwhile();
  if (callerHasLock) *callerHasLock = VI_TRUE;
  return VI_SUCCESS;
}

ViStatus IviSession_GetDataPtrWhenUnlocked(ViSession vi, ViAddr* data) {
  if (!data) return IVISESSION_ERROR_NULL_POINTER;
  t_disposedMeanwhile = false;
  ThreadState* state = nullptr;
  try {
    state = &Thread();
  } catch (...) {
    return IVISESSION_ERROR_OUT_OF_MEMORY;
  }
  ThreadState& thread = *state;
  // A call that found the session before goes on without waiting: a lock
  // taken meanwhile waits for this very call.
  Session* session = thread.depth > 0 ? thread.FoundInCall(vi) : nullptr;
  // Whether the session was there when this lookup began (the thread's
  // last lookup may hold one disposed long ago).
  bool there = session != nullptr;
  if (!session) {
    if (!thread.Remember(vi)) return IVISESSION_ERROR_INVALID_SESSION;
    there = !thread.last->disposed.load();
    if (thread.depth > 0) {
      try {
        if (!(session = EnterCall(vi, thread))) return there ? DisposedMeanwhile() : IVISESSION_ERROR_INVALID_SESSION;
      } catch (...) {
        return IVISESSION_ERROR_OUT_OF_MEMORY;
      }
    } else {
      session = thread.last.get();
      if (session->holds.load() != 0) {
        std::unique_lock hold(session->lockMutex);
        WaitForLock(*session, hold);
      }
    }
  }
  if (session->disposed.load()) return there ? DisposedMeanwhile() : IVISESSION_ERROR_INVALID_SESSION;
  *data = session->data.load(std::memory_order_acquire);
  return VI_SUCCESS;
}

void IviSession_BeginCall(void) {
  try {
    ++Thread().depth;
  } catch (...) {
    // The thread's state could not be kept: its lookups go on as outside
    // a call, counted nowhere.
  }
}

void IviSession_EndCall(void) {
  ThreadState* thread = ThreadStates::Find();
  if (thread && thread->depth > 0 && --thread->depth == 0) thread->EndCall();
}

ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock) {
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  if (callerHasLock && !*callerHasLock) return VI_SUCCESS;
  bool released = false;
  {
    std::lock_guard hold(session->lockMutex);
    if (session->holds == 0 || session->owner != std::this_thread::get_id()) return IVISESSION_ERROR_FAILURE;
    if (--session->holds == 0) {
      session->owner = std::thread::id();
      released = true;
    }
  }
  // Every waiter looks again: one that only reads the data pointer takes no
  // hold and would not pass a single wake-up on to one waiting to lock.
  if (released) session->lockFree.notify_all();
  if (callerHasLock) *callerHasLock = VI_FALSE;
  return VI_SUCCESS;
}

ViStatus IviSession_SetError(ViSession vi, ViStatus status, ViConstString description) {
  // A text that cannot be copied leaves the status with a text that says
  // so, never the record's older text.
  std::string text;
  const char* lost = nullptr;
  try {
    text = description ? description : "";
  } catch (...) {
    lost = kTextLost;
  }
  try {
    return WithRecord(
        vi,
        [&](ErrorRecord& record) {
          record.status = status;
          record.text.swap(text);
          record.lost = lost;
        },
        true);
  } catch (...) {
    return IVISESSION_ERROR_OUT_OF_MEMORY;
  }
}

ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* status, ViChar description[]) {
  ViInt32 result = 0;
  ViStatus found = WithRecord(vi, [&](ErrorRecord& record) {
    if (status) *status = record.status;
    result =
        mezt48::IviCopyTextToBuffer(record.lost ? std::string_view(record.lost) : record.text, bufferSize, description);
  });
  return found != VI_SUCCESS ? found : result;
}

ViStatus IviSession_ClearError(ViSession vi) {
  return WithRecord(vi, [](ErrorRecord& record) {
    record.status = 0;
    record.text.clear();
    record.lost = nullptr;
  });
}

bool mezt48::IviSessionDisposedMeanwhile() { return t_disposedMeanwhile; }

bool mezt48::IviSessionWasDisposed(ViSession vi) { return SessionTable::Instance().Disposed(vi); }

int mezt48::IviSessionWaiters(ViSession vi) {
  auto session = SessionTable::Instance().Find(vi);
  return session ? session->waiters.load() : -1;
}
