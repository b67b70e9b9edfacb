/*
 * Implements the string and array entries, whose values own memory, and the reset of a whole
 * store. A write copies the caller's value before it touches the entry, and a read hands out a
 * fresh copy, so store and caller never share a buffer. InvalidateAll works through the virtual
 * Invalidate, so each entry type drops its own value.
 */
#include "core/value_store.h"

namespace mezt48 {

HRESULT CCacheEntry<BSTR>::TryGetValue(BSTR* out) const {
  if (!valid_) return S_FALSE;
  if (null_) {
    *out = nullptr;
    return S_OK;
  }
  BSTR copy = SysAllocStringLen(value_.data(), static_cast<UINT>(value_.size()));
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

HRESULT CCacheEntry<BSTR>::SetValue(BSTR value) {
  try {
    // The whole string by its length, not up to a NUL inside it.
    std::u16string text = value ? std::u16string(value, SysStringLen(value)) : std::u16string();
    value_.swap(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  null_ = value == nullptr;
  valid_ = true;
  return S_OK;
}

void CCacheEntry<BSTR>::Invalidate() {
  // Swapping with a temporary frees the text's buffer, which clear() could keep allocated.
  std::u16string().swap(value_);
  null_ = false;
  valid_ = false;
}

HRESULT CCacheEntry<SAFEARRAY*>::TryGetValue(SAFEARRAY** out) const {
  if (!valid_) return S_FALSE;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayCopy(value_.Get(), &copy);
  if (FAILED(hr)) return hr;
  *out = copy;
  return S_OK;
}

HRESULT CCacheEntry<SAFEARRAY*>::SetValue(SAFEARRAY* value) {
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayCopy(value, &copy);
  if (FAILED(hr)) return hr;
  value_.Reset(copy);
  valid_ = true;
  return S_OK;
}

void CCacheEntry<SAFEARRAY*>::Invalidate() {
  value_.Reset();
  valid_ = false;
}

void CValueStore::InvalidateAll() {
  for (auto& [key, entry] : entries_) entry->Invalidate();
}

}  // namespace mezt48
