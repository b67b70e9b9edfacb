// The Global Interface Table: one per process.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "mezt48/platform/com.h"
#include "runtime.h"

namespace {

std::atomic<unsigned> gFaults{0};

bool Faulted(unsigned fault) { return (gFaults.load(std::memory_order_relaxed) & fault) != 0; }

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  static GlobalInterfaceTable& Instance() {
    // Never destroyed: entries left at exit may belong to unloaded libraries.
    static GlobalInterfaceTable* table = new GlobalInterfaceTable;
    return *table;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IGlobalInterfaceTable)) return E_NOINTERFACE;
    *object = static_cast<IGlobalInterfaceTable*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    if (!object || !cookie) return E_INVALIDARG;
    if (Faulted(mezt48::kGitFaultRegister)) return E_FAIL;
    IUnknown* stored = nullptr;
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&stored));
    if (FAILED(hr)) return hr;
    if (!stored) return E_UNEXPECTED;
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (next_ != 0) {
        *cookie = next_++;
        entries_.emplace(*cookie, stored);
        return S_OK;
      }
    }
    stored->Release();  // every cookie was handed out once
    return E_OUTOFMEMORY;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    if (Faulted(mezt48::kGitFaultRevoke)) return E_FAIL;
    IUnknown* stored = nullptr;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = entries_.find(cookie);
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
    IUnknown* stored = nullptr;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      stored = it->second;
      stored->AddRef();
    }
    HRESULT hr = stored->QueryInterface(riid, object);
    if (FAILED(hr)) *object = nullptr;
    stored->Release();
    return hr;
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> hold(mu_);
    return entries_.size();
  }

 private:
  GlobalInterfaceTable() = default;

  std::mutex mu_;
  std::unordered_map<DWORD, IUnknown*> entries_;
  DWORD next_ = 0x101;
};

HRESULT CreateGit(REFIID riid, void** object) {
  return GlobalInterfaceTable::Instance().QueryInterface(riid, object);
}

}  // namespace

namespace mezt48::com {

HRESULT GetGitClassObject(REFIID riid, void** object) {
  if (Faulted(kGitFaultCreate)) return E_FAIL;
  return CreateFunctionFactory(&CreateGit, riid, object);
}

}  // namespace mezt48::com

namespace mezt48 {

void SetGlobalInterfaceTableFaults(unsigned faults) { gFaults.store(faults, std::memory_order_relaxed); }

std::size_t GlobalInterfaceTableSize() { return GlobalInterfaceTable::Instance().Size(); }

}  // namespace mezt48
