// Small helpers for reading the IVI Configuration Store through its
// interfaces (used by the configuration loader only).
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "core/configuration.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48::config_store {

// A text property of a store object, as UTF-8.
template <class Object, class Getter>
HRESULT ReadText(Object* object, Getter getter, std::string& out) {
  BStr text;
  HRESULT hr = (object->*getter)(text.Out());
  if (SUCCEEDED(hr)) out = text.Utf8();
  return hr;
}

inline Variant IndexVariant(LONG position) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = position;
  return v;
}

// A BSTR of `text` for a store call; throws std::bad_alloc where memory
// runs out, since a null BSTR would read as an empty text (no location, no
// name).
inline BStr StoreText(std::string_view text) {
  BStr b(text);
  if (!b.Get()) throw std::bad_alloc();
  return b;
}

inline Variant NameVariant(std::string_view name) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = StoreText(name).Detach();
  return v;
}

// Chains store calls: each runs only while the ones before succeeded.
struct Calls {
  HRESULT hr = S_OK;
  template <class Call>
  Calls& Then(Call call) {
    if (SUCCEEDED(hr)) hr = call();
    return *this;
  }
};

// Walks a 1-based store collection, asking Count again before each item.
// `visit` gets each item (never null) and returns a status; the walk stops
// at the first failure. A null collection or item is E_POINTER.
template <class Item, class Collection, class Visit>
ConfigStatus ForEachItem(Collection* collection, Visit visit) {
  if (!collection) return ConfigStatus::Hresult(E_POINTER);
  for (LONG position = 1;; ++position) {
    LONG count = 0;
    HRESULT hr = collection->get_Count(&count);
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    if (position > count) return {};
    ComPtr<Item> item;
    hr = collection->get_Item(IndexVariant(position), item.GetAddressOf());
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    if (!item) return ConfigStatus::Hresult(E_POINTER);
    ConfigStatus status = visit(item.Get());
    if (!status.Ok()) return status;
  }
}

}  // namespace mezt48::config_store
