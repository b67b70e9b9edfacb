// Sessions of the C interface: each owns one driver object, created through
// the class table and kept in the Global Interface Table; the session's data
// pointer points to its entry (the cookie, and the driver's IUnknown, which
// every call asks for its interface without a process-wide lock), and its
// tag holds the process that opened it. Also
// COM initialisation per thread, the lookup of the session driver and the
// user lock.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "MelcaroZt48.h"
#include "base/error_reporter.h"
#include "ivic/ivic.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/platform/process.h"

namespace mezt48 {
namespace {

// All class contexts, as the session functions ask for them.
constexpr DWORD kAllContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

HRESULT CreateGlobalInterfaceTable(ComPtr<IGlobalInterfaceTable>* git) {
  return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, kAllContexts, IID_IGlobalInterfaceTable,
                          reinterpret_cast<void**>(git->ReleaseAndGetAddressOf()));
}

// Registers this library's class object for the driver class with the
// process's class table; once done it stays for the life of the process.
HRESULT RegisterDriverClassObject() {
  static std::mutex lock;
  static bool registered = false;
  std::lock_guard hold(lock);
  if (registered) return S_OK;
  ComPtr<IUnknown> factory;
  HRESULT hr = DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  hr = CoRegisterClassObject(CLSID_MelcaroZt48, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) registered = true;
  return hr;
}

// What a session's data pointer points to (null for a session whose
// opening failed): its driver's cookie in the Global Interface Table, and
// the driver itself, with a reference of the entry's own. The calls on the
// session ask the driver for their interface here: the table's lookup
// takes its one lock for the whole process, which every call of every
// thread would pass. The driver stays as long as the entry: mezt48_close
// frees the entry only once it holds the session lock and every call that
// found the session has ended. fork() copies the entry into a child with
// the rest of the memory, where the session is the parent's (RefuseCopy).
struct SessionEntry {
  DWORD cookie = 0;  // first: a test that makes the removal fail removes the entry itself
  IUnknown* driver = nullptr;
  // In a process that holds the copy: a close of the copy has begun (Close).
  std::atomic<bool> copyClosing{false};
  // Lets go of the entry's reference (before the table's goes, so that the
  // revocation ends the driver as it did before the entry kept one).
  void ReleaseDriver() {
    if (driver) std::exchange(driver, nullptr)->Release();
  }
  ~SessionEntry() { ReleaseDriver(); }
};
static_assert(offsetof(SessionEntry, cookie) == 0);
SessionEntry* EntryOf(ViAddr data) { return static_cast<SessionEntry*>(data); }
DWORD CookieOf(ViAddr data) { return data ? EntryOf(data)->cookie : 0; }
// The driver of a session (null for one whose opening failed).
IUnknown* DriverOf(ViAddr data) { return data ? EntryOf(data)->driver : nullptr; }

// The process that opened `vi`, kept as the session's tag: read without
// waiting, and copied out, so that it can be asked before any lookup that
// keeps the session, even while another thread closes it and frees its
// entry. Nothing opened for a handle unknown here. A process that never
// forked holds no copy, and asks the session library nothing.
OpeningProcess OpenerOf(ViSession vi) {
  if (ProcessGeneration() == 0) return OpeningProcess();
  ViUInt64 tag = 0;
  return IviSession_GetTag(vi, &tag) == VI_SUCCESS ? OpeningProcess::Unpacked(tag) : OpeningProcess();
}

// A call on the copy of a session that fork() gave this process: status
// 0xBFFA001D with the driver's text, as each member of the driver's copy
// fails (core/entry_frame.cpp), before the Global Interface Table is asked,
// so that no reply this session keeps (IviCKeptReply) is handed out either.
// 0 for a session of this process.
ViStatus RefuseCopy(ViSession vi) {
  const OpeningProcess opener = OpenerOf(vi);
  if (!opener.IsOther()) return VI_SUCCESS;
  CErrorReporter reporter(CLSID_MelcaroZt48, nullptr);
  return IviCMapHresult(vi, reporter.NotInitialized(opener.CopyText()));
}

// Closes a driver that will not be used, leaving no error object behind.
void CloseUnused(IIviDriver* driver) {
  driver->Close();
  SetErrorInfo(0, nullptr);
}

constexpr char kNotRetrieved[] = "Could not retrieve pointer to IVI-COM driver from global interface table.";

// A failure of the session library's lookup or lock: a session that
// another thread closed while the call waited for it says so, and an
// unknown handle as IviCUnknownSession says.
ViStatus SessionLookupFailure(ViSession vi, ViStatus status, bool closedMeanwhile = false) {
  if (status != IVISESSION_ERROR_INVALID_SESSION) return status;
  if (closedMeanwhile || IviSessionDisposedMeanwhile())
    return IviCSetError(vi, status, "Invalid session handle: another thread closed the session during this call.");
  return IviCUnknownSession(vi);
}

// The entry of `vi` when the session is the copy that fork() gave this
// process, else null (a session of this process, or a handle that the
// waiting lookups refuse). It waits for nothing: a thread of the opening
// process may have held the session's user lock, or been inside a call on
// it, when fork() made the copy, and no thread here would ever let go of
// either, so every look at a copy comes before any wait. The tag is asked
// first (OpenerOf): the entry of a session of this process may be freed by
// a close at any moment, while a copy's entry is never freed here.
SessionEntry* CopyEntry(ViSession vi) {
  ViAddr data = nullptr;
  if (!OpenerOf(vi).IsOther() || IviSession_GetDataPtr(vi, &data) != VI_SUCCESS || !data) return nullptr;
  return EntryOf(data);
}

// What every lookup of the session driver does: the thread's COM
// apartment, the process check (RefuseCopy, before any wait; mezt48_close
// alone takes a copy, `copyToo`), and the session's driver once no other
// thread holds the session lock (a copy's at once), without a reference of
// the caller's: the session's call under way keeps it. A session whose
// opening failed has none.
ViStatus FindDriverEntry(ViSession vi, IUnknown** driver, bool copyToo = false) {
  *driver = nullptr;
  if (HRESULT hr = IviCEnsureComInitialized(); FAILED(hr))
    return IviCSetCallError(vi, hr, MEZT48_ERROR_CANNOT_RECOVER, "Could not initialize COM.");
  ViAddr data = CopyEntry(vi);
  if (data && !copyToo) return RefuseCopy(vi);
  if (!data)
    if (ViStatus st = IviSession_GetDataPtrWhenUnlocked(vi, &data)) return SessionLookupFailure(vi, st);
  *driver = DriverOf(data);
  if (!*driver) return IviCSetError(vi, MEZT48_ERROR_CANNOT_RECOVER, kNotRetrieved);
  return VI_SUCCESS;
}

}  // namespace

ViStatus IviCUnknownSession(ViSession vi) {
  // A handle is never given out again, so one that was closed is told from
  // one never opened.
  return IviCSetError(vi, IVISESSION_ERROR_INVALID_SESSION,
                      IviSessionWasDisposed(vi)
                          ? "Invalid session handle: the session was closed (mezt48_close), and a closed session's "
                            "handle is never valid again."
                          : IviCGetErrorMessage(IVISESSION_ERROR_INVALID_SESSION).data());
}

HRESULT IviCEnsureComInitialized() {
  thread_local bool initialised = false;
  if (initialised) return S_OK;
  // A thread that its caller put into an apartment keeps it: asked first,
  // so that such a thread's calls do not enter and leave the apartment
  // every time.
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  if (CoGetApartmentType(&type, &qualifier) == S_OK && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) return S_OK;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == RPC_E_CHANGED_MODE) return S_OK;  // the thread keeps its single-threaded apartment
  if (hr == S_FALSE) {
    CoUninitialize();  // someone else put the thread there; leave their count as it was
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  initialised = true;
  return S_OK;
}

HRESULT IviCCreateDriverObject(IUnknown** object) {
  *object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MelcaroZt48, nullptr, kAllContexts, IID_IUnknown, reinterpret_cast<void**>(object));
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  if (HRESULT registered = RegisterDriverClassObject(); FAILED(registered))
    return registered == E_OUTOFMEMORY ? registered : hr;
  return CoCreateInstance(CLSID_MelcaroZt48, nullptr, kAllContexts, IID_IUnknown, reinterpret_cast<void**>(object));
}

ViStatus IviCNewDriverObject(ViSession vi, ComPtr<IUnknown>* object) {
  if (HRESULT hr = IviCEnsureComInitialized(); FAILED(hr))
    return IviCSetCallError(vi, hr, kIviCUnmappedStatus, "Could not initialize COM.");
  // Only the creation's own description follows the text.
  SetErrorInfo(0, nullptr);
  const HRESULT created = IviCCreateDriverObject(object->ReleaseAndGetAddressOf());
  if (IviCStatusOfHresult(created) == MEZT48_ERROR_OUT_OF_MEMORY)
    return IviCSetCallError(vi, created, kIviCUnmappedStatus, nullptr);
  if (FAILED(created) || !*object) {
    // Why, where the creation said (a registry file that does not parse:
    // the file, the line and the fault).
    std::string text = "Could not create the IVI-COM driver object.";
    const std::string why = TakePendingErrorDescription();
    if (!why.empty()) text += " " + why;
    return IviCSetError(vi, kIviCUnmappedStatus, text.c_str());
  }
  return VI_SUCCESS;
}

namespace {

ViStatus GetDriver(ViSession vi, IUnknown** driver, bool copyToo) {
  IUnknown* found = nullptr;
  if (ViStatus st = FindDriverEntry(vi, &found, copyToo)) return st;
  found->AddRef();
  *driver = found;
  return VI_SUCCESS;
}

}  // namespace

ViStatus IviCGetDriver(ViSession vi, IUnknown** driver) { return GetDriver(vi, driver, false); }

ViStatus IviCGetDriverInterface(ViSession vi, REFIID iid, void** itf) {
  IUnknown* driver = nullptr;
  if (ViStatus st = FindDriverEntry(vi, &driver)) return st;
  return IviCMapHresult(vi, driver->QueryInterface(iid, itf));
}

namespace {

// The failures of opening before a session exists go to session 0.
ViStatus InitWithOptions(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                         ViSession* newVi) {
  if (!newVi) return IviCNullParameter(0, "Vi");
  *newVi = 0;
  std::unique_ptr<SessionEntry> entry(new SessionEntry);
  ComPtr<IUnknown> object;
  if (ViStatus st = IviCNewDriverObject(0, &object)) return st;
  ComPtr<IIviDriver> driver;
  if (FAILED(QueryInterfaceTo(object.Get(), &driver)))
    return IviCSetError(0, kIviCUnmappedStatus, "The IVI-COM driver object does not offer IIviDriver.");

  BStr resource = IviCStringToBstr(resourceName);
  BStr options = IviCStringToBstr(optionString);
  HRESULT initHr = driver->Initialize(resource.Get(), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                      reset ? VARIANT_TRUE : VARIANT_FALSE, options.Get());
  if (FAILED(initHr)) return IviCMapHresult(0, initHr);
  // A warning's description is mapped onto the session once it exists.
  ComPtr<IErrorInfo> initInfo;
  if (initHr != S_OK && GetErrorInfo(0, initInfo.GetAddressOf()) != S_OK) initInfo = nullptr;

  // The entry holds its reference before any thread can find it; where
  // the opening fails from here on, the entry lets go of it.
  entry->driver = object.Detach();
  *newVi = 0;
  if (ViStatus st = IviSession_New(newVi)) {
    CloseUnused(driver.Get());
    return st;
  }
  ViStatus status = VI_SUCCESS;
  ComPtr<IGlobalInterfaceTable> git;
  HRESULT hr = CreateGlobalInterfaceTable(&git);
  if (FAILED(hr)) {
    status = IviCSetCallError(*newVi, hr, MEZT48_ERROR_CANNOT_RECOVER, "Could not access global interface table.");
  } else if (FAILED(hr = git->RegisterInterfaceInGlobal(driver.Get(), IID_IUnknown, &entry->cookie))) {
    status = IviCSetCallError(*newVi, hr, MEZT48_ERROR_CANNOT_RECOVER,
                              "Could not register IVI-COM driver pointer in global interface table.");
  } else if ((status = IviSession_SetTag(*newVi, OpeningProcess::Calling().Packed())) ||
             (status = IviSession_SetDataPtr(*newVi, entry.get()))) {
    git->RevokeInterfaceFromGlobal(entry->cookie);
  }
  if (status != VI_SUCCESS) {
    // The handle stays with its error record and no driver; mezt48_close
    // disposes of it.
    CloseUnused(driver.Get());
    return status;
  }
  entry.release();  // the session's now; mezt48_close frees it
  return IviCMapHresultWithInfo(*newVi, initHr, initInfo.Get());
}

// Disposes of the session. Its record goes with it, so a failure of the
// close is kept on the calling thread's record of session 0, where
// mezt48_GetError(VI_NULL) finds it; and so do the replies it kept. The
// dispose's status.
ViStatus Dispose(ViSession vi, ViStatus failure) {
  IviCKeptReply::DropAll(vi);
  if (failure != VI_SUCCESS) {
    char text[1024];
    ViStatus recorded = 0;
    IviSession_GetError(vi, sizeof text, &recorded, text);
    IviCSetError(0, recorded, text);
  }
  return IviSession_Dispose(vi);
}

// What a close took of the session, given back on every way out but the
// one that disposes of it: the session lock (`locked`), and a copy's close
// begun (SessionEntry::copyClosing), so that a close that fails, memory
// running out in it among the causes, leaves the handle for a second one.
class UntilDisposed {
 public:
  UntilDisposed(ViSession vi, SessionEntry* copy) : vi_(vi), copy_(copy) {}
  ~UntilDisposed() {
    if (disposed_) return;
    if (locked_) IviSession_Unlock(vi_, &locked_);
    if (copy_) copy_->copyClosing = false;
  }
  UntilDisposed(const UntilDisposed&) = delete;
  UntilDisposed& operator=(const UntilDisposed&) = delete;
  ViBoolean* Locked() { return &locked_; }
  void Disposed() { disposed_ = true; }

 private:
  const ViSession vi_;
  SessionEntry* const copy_;
  ViBoolean locked_ = VI_FALSE;
  bool disposed_ = false;
};

ViStatus Close(ViSession vi) {
  // The session lock first: the calls of other threads that found the
  // session run to their end, and those that come later wait until the
  // session is gone, then fail saying that it was closed during the call.
  // So no call meets the driver closed, or gone from the Global Interface
  // Table, halfway. The lock goes with the session; a session that is kept
  // is unlocked again.
  //
  // In a process that fork() gave a copy of the session, the close is the
  // copy's, and the driver's Close lets go of it without a word to the
  // instrument. It waits for nothing (CopyEntry): no call here can meet it
  // halfway, every call on a copy failing at once; of two threads that
  // close the copy at once, the first closes it and the other fails as on
  // a session closed during its call. The copy's entry stays, for a call
  // may still be reading it (CopyEntry): a few bytes of the opening
  // process's memory, freed with this process.
  //
  // A driver whose Close ran out of memory is still open (its Close goes
  // on from where it stopped): the session is kept for a second close.
  SessionEntry* const copy = CopyEntry(vi);
  if (copy && copy->copyClosing.exchange(true))
    return SessionLookupFailure(vi, IVISESSION_ERROR_INVALID_SESSION, true);
  UntilDisposed kept(vi, copy);
  // A copy whose driver a close of the opening process had let go of when
  // fork() made it (ReleaseDriver, the close then on its way to the
  // disposal): nothing is left of it to close but the handle.
  if (copy && !copy->driver) {
    kept.Disposed();
    return Dispose(vi, VI_SUCCESS);
  }
  if (!copy)
    if (ViStatus st = IviSession_Lock(vi, kept.Locked())) return SessionLookupFailure(vi, st);
  ComPtr<IUnknown> object;
  if (ViStatus lookup = GetDriver(vi, object.GetAddressOf(), true)) {
    // A session whose opening failed holds no driver (its data pointer was
    // never set) and is disposed all the same. A session that holds one is
    // kept, so that another close can still close and release the driver.
    ViAddr data = nullptr;
    if (IviSession_GetDataPtr(vi, &data) == VI_SUCCESS && data == nullptr) {
      kept.Disposed();
      Dispose(vi, lookup);
    }
    return lookup;
  }
  ComPtr<IIviDriver> driver;
  HRESULT hr = QueryInterfaceTo(object.Get(), &driver);
  const CCopyClose copyClose(copy != nullptr);
  ViStatus closeStatus = IviCMapHresult(vi, SUCCEEDED(hr) ? driver->Close() : hr);
  if (closeStatus == MEZT48_ERROR_OUT_OF_MEMORY) return closeStatus;

  ViStatus tableStatus = VI_SUCCESS;
  ViAddr data = nullptr;
  if (ViStatus st = IviSession_GetDataPtr(vi, &data)) {
    tableStatus = st;
  } else {
    // The call's own reference keeps the driver to the end of this close.
    if (!copy) EntryOf(data)->ReleaseDriver();
    ComPtr<IGlobalInterfaceTable> git;
    if (FAILED(CreateGlobalInterfaceTable(&git)))
      tableStatus = IviCSetError(vi, MEZT48_ERROR_CANNOT_RECOVER, "Could not access global interface table.");
    else if (FAILED(git->RevokeInterfaceFromGlobal(CookieOf(data))))
      tableStatus = IviCSetError(vi, MEZT48_ERROR_CANNOT_RECOVER,
                                 "Could not remove IVI-COM driver pointer from global interface table.");
    kept.Disposed();
    ViStatus disposed = Dispose(vi, closeStatus != VI_SUCCESS ? closeStatus : tableStatus);
    if (tableStatus == VI_SUCCESS) tableStatus = disposed;
    if (!copy) delete EntryOf(data);
  }
  return closeStatus != VI_SUCCESS ? closeStatus : tableStatus;
}

}  // namespace
}  // namespace mezt48

using namespace mezt48;

// Opening reports to session 0; a session opened with a warning holds it.
ViStatus mezt48_init(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset, ViSession* Vi) {
  return IviCGuard(0, [&] { return InitWithOptions(ResourceName, IdQuery, Reset, "", Vi); });
}

ViStatus mezt48_InitWithOptions(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset,
                                ViConstString OptionString, ViSession* Vi) {
  return IviCGuard(0, [&] { return InitWithOptions(ResourceName, IdQuery, Reset, OptionString, Vi); });
}

ViStatus mezt48_close(ViSession Vi) {
  return IviCGuard(Vi, [&] { return Close(Vi); });
}

ViStatus mezt48_LockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return IviCGuard(Vi, [&] {
    if (ViStatus st = RefuseCopy(Vi)) return st;
    return SessionLookupFailure(Vi, IviSession_Lock(Vi, CallerHasLock));
  });
}

ViStatus mezt48_UnlockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return IviCGuard(Vi, [&] {
    if (ViStatus st = RefuseCopy(Vi)) return st;
    const ViStatus status = IviSession_Unlock(Vi, CallerHasLock);
    // The session library's one failure for a session it knows: the lock is
    // not held by this thread.
    if (status == IVISESSION_ERROR_FAILURE) IviCSetError(Vi, status, "The session is not locked by this thread.");
    return status;
  });
}
