// The per-node store of typed values: while the driver simulates, a property
// setter keeps the client's value in its node's entry under the property's
// member key ("IMelcaroZt48SourceACW.Voltage") and the getter reads it back.
//
//   CCacheEntry<double>* entry;
//   HRESULT hr = node->Store().GetEntry("IMelcaroZt48SourceACW.Voltage", &entry);
//   if (FAILED(hr)) return hr;
//   hr = entry->TryGetValue(val);           // S_OK, or S_FALSE: not written
//   if (hr == S_FALSE) *val = 0.0;           // the member's default
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"

namespace mezt48 {

// One entry: a valid flag; the typed value lives in CCacheEntry<T>.
class CCacheEntryBase {
 public:
  virtual ~CCacheEntryBase() = default;
  // Drops the value (a string entry frees its text) and clears the flag.
  virtual void Invalidate() { valid_ = false; }
  bool IsValid() const { return valid_; }
  // Identifies the value type, so that a lookup never reinterprets an entry.
  virtual const void* TypeTag() const = 0;

 protected:
  bool valid_ = false;
};

template <class T>
inline constexpr char kCacheTypeTag = 0;

// A value copied plainly: short (VARIANT_BOOL and 16-bit masks), long,
// double and the enumeration types.
template <class T>
class CCacheEntry final : public CCacheEntryBase {
 public:
  // S_OK with the value when valid; S_FALSE (output untouched) otherwise.
  HRESULT TryGetValue(T* out) const {
    if (!valid_) return S_FALSE;
    *out = value_;
    return S_OK;
  }
  // Stores the value unchanged and marks the entry valid.
  HRESULT SetValue(T value) {
    value_ = value;
    valid_ = true;
    return S_OK;
  }
  const void* TypeTag() const override { return &kCacheTypeTag<T>; }

 private:
  T value_{};
};

// A text: the whole BSTR is stored (NUL characters inside it included) and
// a null BSTR stays null; reading hands out a new BSTR that the caller owns
// (null for a stored null).
template <>
class CCacheEntry<BSTR> final : public CCacheEntryBase {
 public:
  // S_OK with a new string; S_FALSE (output untouched) when not valid;
  // E_OUTOFMEMORY (output untouched) when the string cannot be made.
  HRESULT TryGetValue(BSTR* out) const;
  // E_OUTOFMEMORY leaves the entry as it was.
  HRESULT SetValue(BSTR value);
  void Invalidate() override;
  const void* TypeTag() const override { return &kCacheTypeTag<BSTR>; }

 private:
  std::u16string value_;
  bool null_ = false;
};

// An array: a copy of the array written (null stays null) is kept; reading
// hands out a new copy that the caller owns.
template <>
class CCacheEntry<SAFEARRAY*> final : public CCacheEntryBase {
 public:
  // S_OK with a copy; S_FALSE (output untouched) when not valid; the
  // failure of the copy (output untouched).
  HRESULT TryGetValue(SAFEARRAY** out) const;
  // A failed copy leaves the entry as it was.
  HRESULT SetValue(SAFEARRAY* value);
  void Invalidate() override;
  const void* TypeTag() const override { return &kCacheTypeTag<SAFEARRAY*>; }

 private:
  SafeArrayPtr value_;
};

// The store of one node: member key (exact, case-sensitive) -> owned entry.
class CValueStore {
 public:
  // The entry of type T under `key`, made (not valid) when there is none.
  // E_UNEXPECTED when the key holds an entry of another type (an internal
  // error); E_OUTOFMEMORY when the entry cannot be made.
  template <class T>
  HRESULT GetEntry(std::string_view key, CCacheEntry<T>** entry) {
    *entry = nullptr;
    try {
      auto it = entries_.find(key);
      if (it == entries_.end()) {
        auto made = std::make_unique<CCacheEntry<T>>();
        *entry = made.get();
        entries_.emplace(std::string(key), std::move(made));
        return S_OK;
      }
      if (it->second->TypeTag() != &kCacheTypeTag<T>) return E_UNEXPECTED;
      *entry = static_cast<CCacheEntry<T>*>(it->second.get());
      return S_OK;
    } catch (const std::bad_alloc&) {
      *entry = nullptr;
      return E_OUTOFMEMORY;
    }
  }

  // Invalidates every entry; the entries stay under their keys.
  void InvalidateAll();
  // Destroys every entry.
  void Clear() { entries_.clear(); }
  std::size_t Size() const { return entries_.size(); }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<CCacheEntryBase>, KeyHash, std::equal_to<>> entries_;
};

}  // namespace mezt48
