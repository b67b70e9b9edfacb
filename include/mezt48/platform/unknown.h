// IUnknown, interface identifiers, the ComPtr smart pointer and ComObject,
// the helper that gives a class reference counting, QueryInterface over a
// list of interfaces and aggregation.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "mezt48/platform/types.h"

// Declares an interface's identifier inside its definition.
#define MEZT48_INTERFACE_ID(text) static constexpr GUID iid = ::mezt48::MakeGuid(text)

// Interfaces are abstract classes whose members are called through the
// vtable; each names its base interface as `Base` and its identifier as `iid`
// so that QueryInterface can walk the chain.
struct IUnknown {
  using Base = void;
  MEZT48_INTERFACE_ID("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("00000001-0000-0000-C000-000000000046");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

namespace mezt48 {

template <class I>
constexpr const IID& uuidof() {
  return I::iid;
}

// True when `riid` names I or one of the interfaces it derives from.
template <class I>
constexpr bool InterfaceChainHas(REFIID riid) {
  if (IsEqualIID(riid, I::iid)) return true;
  if constexpr (!std::is_void_v<typename I::Base>) return InterfaceChainHas<typename I::Base>(riid);
  return false;
}

// Owning pointer to a COM interface: AddRef on copy, Release on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : p_(p) {  // NOLINT: implicit like the platform's smart pointers
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) noexcept {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Address of the held pointer for an output argument; the pointer must be
  // empty (use ReleaseAndGetAddressOf otherwise).
  T** GetAddressOf() noexcept { return &p_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &p_;
  }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes ownership of a reference the caller already holds.
  void Attach(T* p) noexcept {
    Reset();
    p_ = p;
  }
  // Gives up ownership without releasing.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  // Hands out a new reference.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(U::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  HRESULT AsIID(REFIID riid, void** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(riid, out);
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// QueryInterface into a ComPtr: hr = QueryInterfaceTo(unknown, &ptr).
template <class U>
HRESULT QueryInterfaceTo(IUnknown* from, ComPtr<U>* out) {
  if (!from || !out) return E_POINTER;
  return from->QueryInterface(U::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

// ComObject<Derived, I1, I2, ...> implements IUnknown for a class that
// implements the listed interfaces:
//   - QueryInterface answers each listed interface and every interface it
//     derives from (so IDerived and IBase give the same pointer); IUnknown
//     gives the first listed interface, which is the object's identity;
//     Derived may answer more identifiers through QueryInterfaceExtra;
//   - reference counting is atomic; the last Release deletes the object;
//   - aggregation: an object created with an outer unknown delegates its
//     IUnknown to the outer object and offers its own non-delegating
//     IUnknown through InnerUnknown().
// Derived may define `HRESULT FinalConstruct()`, run by CreateComObject
// after construction (a failure destroys the object).
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (outer_) return outer_->QueryInterface(riid, object);
    return InternalQueryInterface(riid, object);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : InternalAddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : InternalRelease(); }

  // The object's identity as a plain IUnknown (not the outer's).
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }
  // Non-delegating IUnknown of an aggregated object; the outer object holds
  // its reference to the inner object through this pointer.
  IUnknown* InnerUnknown() { return &inner_; }
  IUnknown* OuterUnknown() const { return outer_; }
  // Makes the object delegate to `outer`; only before the object is used.
  void SetOuterUnknown(IUnknown* outer) { outer_ = outer; }

  HRESULT InternalQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer_ && IsEqualIID(riid, IID_IUnknown)) {
      *object = &inner_;
      inner_.AddRef();
      return S_OK;
    }
    void* found = nullptr;
    ((found == nullptr && InterfaceChainHas<Interfaces>(riid) ? void(found = static_cast<Interfaces*>(this))
                                                               : void()),
     ...);
    if (!found) found = static_cast<Derived*>(this)->QueryInterfaceExtra(riid);
    if (!found) return E_NOINTERFACE;
    *object = found;
    AddRef();
    return S_OK;
  }
  ULONG InternalAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InternalRelease() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      static_cast<Derived*>(this)->OnFinalRelease();
      delete this;
    }
    return left;
  }
  ULONG RefCount() const { return refs_.load(std::memory_order_relaxed); }

  virtual ~ComObject() = default;

  // Additional identifiers; return an interface pointer (not yet AddRef'ed)
  // or nullptr. Derived classes hide this to add tear-offs or aliases.
  void* QueryInterfaceExtra(REFIID) { return nullptr; }
  // Runs once, before the destructor, when the last reference goes.
  void OnFinalRelease() {}

 private:
  struct Inner final : IUnknown {
    explicit Inner(ComObject* o) : owner(o) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return owner->InternalQueryInterface(riid, object);
    }
    ULONG AddRef() override { return owner->InternalAddRef(); }
    ULONG Release() override { return owner->InternalRelease(); }
    ComObject* owner;
  };

  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
  Inner inner_{this};
};

// Creates a Derived object with one reference, runs its FinalConstruct when
// it has one, and hands it out. E_OUTOFMEMORY when it cannot be allocated.
template <class Derived, class... Args>
HRESULT CreateComObject(Derived** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Derived* object = new (std::nothrow) Derived(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  object->InternalAddRef();
  if constexpr (requires(Derived& d) { d.FinalConstruct(); }) {
    HRESULT hr = object->FinalConstruct();
    if (FAILED(hr)) {
      object->InternalRelease();
      return hr;
    }
  }
  *out = object;
  return S_OK;
}

// Runs the body of a COM member or an exported function so that no
// exception leaves it: memory exhaustion becomes E_OUTOFMEMORY, any other
// exception E_UNEXPECTED.
//   HRESULT Deserialize(BSTR location) override { return GuardedHresult([&] { ... }); }
template <class Body>
HRESULT GuardedHresult(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Creates a Derived object and queries it for `riid`; the caller gets the
// only reference (the object is destroyed when the query fails).
template <class Derived, class... Args>
HRESULT CreateComObjectAs(REFIID riid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Derived* object = nullptr;
  HRESULT hr = CreateComObject(&object, std::forward<Args>(args)...);
  if (FAILED(hr)) return hr;
  hr = object->InternalQueryInterface(riid, out);
  object->InternalRelease();
  return hr;
}

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
