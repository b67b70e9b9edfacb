// Error information objects and the calling thread's current error object.
#include <mutex>
#include <new>

#include "mezt48/platform/oleauto.h"
#include "platform/thread_owned.h"

namespace {

using mezt48::BStr;

// The object CreateErrorInfo hands out: written through ICreateErrorInfo,
// read through IErrorInfo. A mutex guards the fields because the object may
// be handed from one thread to another.
class ErrorObject final : public mezt48::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Get(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return Get(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Get(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    std::lock_guard lock(mutex_);
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Set(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Set(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Set(helpFile_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    std::lock_guard lock(mutex_);
    helpContext_ = context;
    return S_OK;
  }

 private:
  // A new copy of a field; null when it was never set.
  HRESULT Get(const BStr& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = field.Copy();
    return (*out || !field.Get()) ? S_OK : E_OUTOFMEMORY;
  }
  // Replaces a field with a copy of `text` (null unsets it).
  HRESULT Set(BStr& field, LPOLESTR text) {
    BStr fresh = BStr::Attach(SysAllocString(text));
    if (text && !fresh.Get()) return E_OUTOFMEMORY;
    std::lock_guard lock(mutex_);
    field = std::move(fresh);
    return S_OK;
  }

  std::mutex mutex_;
  GUID guid_ = GUID_NULL;
  BStr source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The error object that says memory ran out: one constant object that
// takes no memory, whose references count nothing (it is never freed).
class OutOfMemoryError final : public IErrorInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = GUID_NULL;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Null(out); }
  HRESULT GetDescription(BSTR* out) override {
    if (!out) return E_INVALIDARG;
    *out = SysAllocString(mezt48::kOutOfMemoryDescription);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetHelpFile(BSTR* out) override { return Null(out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = 0;
    return S_OK;
  }

 private:
  static HRESULT Null(BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return S_OK;
  }
};
OutOfMemoryError g_outOfMemory;

// The calling thread's error object; released when the thread ends.
struct ThreadErrorObject {
  mezt48::ComPtr<IErrorInfo> info;
};
using ThreadErrorObjects = mezt48::ThreadOwned<ThreadErrorObject>;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ErrorObject* object = nullptr;
  HRESULT hr = mezt48::CreateComObject(&object);
  if (FAILED(hr)) return hr;
  *out = object;  // CreateComObject's reference goes to the caller
  return S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  ThreadErrorObject* current = ThreadErrorObjects::Find();
  if (!current && !info) return S_OK;  // nothing to clear
  if (!current) {
    try {
      current = &ThreadErrorObjects::Get();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  mezt48::ComPtr<IErrorInfo> fresh(info);
  // Swap first and release the old object afterwards, so that its
  // destructor may itself use the thread's error object.
  current->info.Swap(fresh);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  ThreadErrorObject* current = ThreadErrorObjects::Find();
  *info = current ? current->info.Detach() : nullptr;
  return *info ? S_OK : S_FALSE;
}

void SetOutOfMemoryErrorInfo() noexcept { SetErrorInfo(0, &g_outOfMemory); }
