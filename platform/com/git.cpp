// The Global Interface Table: one per process.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "mezt48/platform/com.h"
#include "platform/fork_safe.h"
#include "runtime.h"

namespace {

std::atomic<unsigned> gFaults{0};

bool Faulted(unsigned fault) { return (gFaults.load(std::memory_order_relaxed) & fault) != 0; }

// An object of one interface that lives as long as the process: it counts
// no references.
template <class I>
class ProcessObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, I::iid)) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

class GlobalInterfaceTable final : public ProcessObject<IGlobalInterfaceTable> {
 public:
  static GlobalInterfaceTable& Instance() {
    // Never destroyed: entries left at exit may belong to unloaded libraries.
    static GlobalInterfaceTable* table = [] {
      auto* made = new GlobalInterfaceTable;
      mezt48::HoldAcrossFork<AcrossFork>();
      return made;
    }();
    return *table;
  }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    if (!object || !cookie) return E_INVALIDARG;
    if (Faulted(mezt48::kGitFaultRegister)) return E_FAIL;
    IUnknown* stored = nullptr;
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&stored));
    if (FAILED(hr)) return hr;
    if (!stored) return E_UNEXPECTED;
    {
      std::lock_guard hold(mu_);
      if (next_ != 0) {
        try {
          entries_.push_back({next_, stored});  // cookies only grow: the entries stay sorted
          *cookie = next_++;
          return S_OK;
        } catch (const std::bad_alloc&) {
          // No room for the entry: the reference goes back below.
        }
      }
    }
    stored->Release();  // every cookie was handed out once, or no memory
    return E_OUTOFMEMORY;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    if (Faulted(mezt48::kGitFaultRevoke)) return E_FAIL;
    IUnknown* stored = nullptr;
    {
      std::lock_guard hold(mu_);
      auto it = Find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      stored = it->second;
      entries_.erase(it);
    }
    // Outside the lock: the last reference may run a destructor that uses
    // the table (or closes an instrument session, which takes long).
    stored->Release();
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (Faulted(mezt48::kGitFaultGet)) return E_FAIL;
    // Asked under the lock, so that no revocation can release the object
    // meanwhile (and no extra reference is counted for it); re-entrant, for
    // an object whose QueryInterface uses the table itself.
    std::lock_guard hold(mu_);
    auto it = Find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    HRESULT hr = it->second->QueryInterface(riid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
  }

  std::size_t Size() {
    std::lock_guard hold(mu_);
    return entries_.size();
  }

 private:
  using Entry = std::pair<DWORD, IUnknown*>;

  GlobalInterfaceTable() = default;

  // The entry of a cookie (under the lock), or end().
  std::vector<Entry>::iterator Find(DWORD cookie) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), cookie,
                               [](const Entry& e, DWORD c) { return e.first < c; });
    return it != entries_.end() && it->first == cookie ? it : entries_.end();
  }

  // Held across fork() (platform/fork_safe.h): a child's close of the copy
  // of a session revokes its driver.
  static void AcrossFork(mezt48::ForkStep step) noexcept { mezt48::TakeForkStep(Instance().mu_, step); }

  std::recursive_mutex mu_;
  std::vector<Entry> entries_;  // sorted by cookie
  DWORD next_ = 0x101;
};

// The table's class object: like the table, one for the process, so that
// creating the table (which every call of the C interface does) allocates
// nothing and counts no references.
class GitClassObject final : public ProcessObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return GlobalInterfaceTable::Instance().QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

namespace mezt48::com {

HRESULT GetGitClassObject(REFIID riid, void** object) {
  if (Faulted(kGitFaultCreate)) return E_FAIL;
  static GitClassObject* const classObject = new GitClassObject;
  return classObject->QueryInterface(riid, object);
}

}  // namespace mezt48::com

namespace mezt48 {

void SetGlobalInterfaceTableFaults(unsigned faults) { gFaults.store(faults, std::memory_order_relaxed); }

std::size_t GlobalInterfaceTableSize() { return GlobalInterfaceTable::Instance().Size(); }

}  // namespace mezt48
