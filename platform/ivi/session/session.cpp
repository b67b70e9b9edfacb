// IVI-C session library: a table of sessions keyed by handle. Each session
// has a data pointer, a re-entrant lock built on a mutex and a condition
// variable, and an error record; the record of handle 0 is per thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "mezt48/platform/ivisession.h"

namespace {

struct ErrorRecord {
  ViStatus status = 0;
  std::string text;
};

struct Session {
  std::atomic<ViAddr> data{nullptr};

  // The lock: owner and hold count, written under `lockMutex`; the count
  // and the disposed flag are also read without it, to pass a free lock by.
  std::mutex lockMutex;
  std::condition_variable lockFree;
  std::thread::id owner;
  std::atomic<unsigned> holds{0};
  std::atomic<bool> disposed{false};
  std::atomic<int> waiters{0};  // threads blocked until the lock is free

  std::mutex errorMutex;
  ErrorRecord error;
};

class SessionTable {
 public:
  static SessionTable& Instance() {
    // Never destroyed, so sessions stay usable from other libraries' exit
    // handlers and from threads that outlive main.
    static SessionTable* table = new SessionTable;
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

  std::shared_ptr<Session> Remove(ViSession vi) {
    std::unique_lock hold(mutex_);
    auto it = sessions_.find(vi);
    if (it == sessions_.end()) return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<ViSession, std::shared_ptr<Session>> sessions_;
  ViSession next_ = 1;
};

// The calling thread's last lookup of the hot path, so that a thread that
// uses one session again and again finds it without the table's lock and
// without counting a reference. Handles are never reused, so the session
// found stays the handle's; once disposed, its flag says so. The pointer
// stays valid until the thread's next lookup.
Session* FindRemembered(ViSession vi) {
  struct LastSession {
    ViSession vi = 0;
    std::shared_ptr<Session> session;
  };
  thread_local LastSession last;
  if (last.vi != vi || !last.session) {
    last.session = SessionTable::Instance().Find(vi);
    last.vi = vi;
  }
  return last.session.get();
}

// Blocks until the session's lock is free or held by the calling thread,
// or the session is disposed; counted among its waiters meanwhile.
void WaitForLock(Session& session, std::unique_lock<std::mutex>& hold) {
  const auto me = std::this_thread::get_id();
  auto mayGo = [&] { return session.disposed || session.holds == 0 || session.owner == me; };
  if (mayGo()) return;
  ++session.waiters;
  session.lockFree.wait(hold, mayGo);
  --session.waiters;
}

// The error record of handle 0 on the calling thread.
ErrorRecord& ThreadRecord() {
  thread_local ErrorRecord record;
  return record;
}

// Runs `f` on the error record of `vi` while it is safe to touch.
template <class F>
ViStatus WithRecord(ViSession vi, F&& f) {
  if (vi == 0) {
    f(ThreadRecord());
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
    return IVISESSION_ERROR_FAILURE;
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

ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) {
  auto session = SessionTable::Instance().Find(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  if (callerHasLock && *callerHasLock) return VI_SUCCESS;
  std::unique_lock hold(session->lockMutex);
  WaitForLock(*session, hold);
  if (session->disposed) return IVISESSION_ERROR_INVALID_SESSION;
  session->owner = std::this_thread::get_id();
  ++session->holds;
  if (callerHasLock) *callerHasLock = VI_TRUE;
  return VI_SUCCESS;
}

ViStatus IviSession_GetDataPtrWhenUnlocked(ViSession vi, ViAddr* data) {
  if (!data) return IVISESSION_ERROR_NULL_POINTER;
  Session* session = FindRemembered(vi);
  if (!session) return IVISESSION_ERROR_INVALID_SESSION;
  if (session->holds.load(std::memory_order_acquire) != 0) {
    std::unique_lock hold(session->lockMutex);
    WaitForLock(*session, hold);
  }
  if (session->disposed.load(std::memory_order_acquire)) return IVISESSION_ERROR_INVALID_SESSION;
  *data = session->data.load(std::memory_order_acquire);
  return VI_SUCCESS;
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
  try {
    std::string text = description ? description : "";
    return WithRecord(vi, [&](ErrorRecord& record) {
      record.status = status;
      record.text.swap(text);
    });
  } catch (...) {
    return IVISESSION_ERROR_FAILURE;
  }
}

ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* status, ViChar description[]) {
  ViInt32 result = 0;
  ViStatus found = WithRecord(vi, [&](ErrorRecord& record) {
    if (status) *status = record.status;
    result = mezt48::IviCopyTextToBuffer(record.text, bufferSize, description);
  });
  return found != VI_SUCCESS ? found : result;
}

ViStatus IviSession_ClearError(ViSession vi) {
  return WithRecord(vi, [](ErrorRecord& record) {
    record.status = 0;
    record.text.clear();
  });
}

int mezt48::IviSessionWaiters(ViSession vi) {
  auto session = SessionTable::Instance().Find(vi);
  return session ? session->waiters.load() : -1;
}
