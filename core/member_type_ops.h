// The pieces the member rows expand into: the TypeOps of each row type,
// parameter descriptors, and the hook adapters (a class's own hook called
// with typed arguments, the generic navigation hook). Included by the
// expansions of the descriptors (core/member_descriptors.h).
#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/member_table.h"
#include "core/method_trace.h"
#include "core/node.h"
#include "core/value_store.h"

namespace mezt48 {

namespace member_detail {

template <class T>
inline constexpr bool kIsArray = false;
template <class E>
inline constexpr bool kIsArray<ArrayOf<E>> = true;
template <class T>
inline constexpr bool kIsInterface = false;
template <class I>
inline constexpr bool kIsInterface<Itf<I>> = true;

// The element VARTYPE of an array of E.
template <class E>
constexpr VARTYPE ElementVt() {
  if constexpr (std::is_same_v<E, double>) return VT_R8;
  else if constexpr (std::is_same_v<E, BYTE>) return VT_UI1;
  else if constexpr (std::is_same_v<E, SHORT>) return VT_I2;
  else if constexpr (std::is_same_v<E, LONG> || std::is_enum_v<E>) return VT_I4;
  else if constexpr (std::is_same_v<E, BSTR>) return VT_BSTR;
  else static_assert(sizeof(E) == 0, "no SAFEARRAY element type for this row type");
  return VT_EMPTY;
}

// The VARTYPE that records a scalar T (Bool: a VARIANT_BOOL, not a SHORT).
template <class T, bool Bool>
constexpr VARTYPE ScalarVt() {
  if constexpr (Bool) return VT_BOOL;
  else if constexpr (std::is_same_v<T, SHORT>) return VT_I2;
  else if constexpr (std::is_same_v<T, LONG> || std::is_enum_v<T>) return VT_I4;
  else if constexpr (std::is_same_v<T, LONGLONG>) return VT_I8;
  else if constexpr (std::is_same_v<T, double>) return VT_R8;
  else if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
  else static_assert(sizeof(T) == 0, "not a scalar row type");
  return VT_EMPTY;
}

template <class C>
void Clear(void* value) {
  *static_cast<C*>(value) = C{};
}

// A value's VARIANT as the trace records an input.
template <class T, bool Bool>
VARIANT InputVariant(const void* value) {
  VARIANT v{};
  v.vt = ScalarVt<T, Bool>();
  const T& x = *static_cast<const T*>(value);
  if constexpr (Bool) v.boolVal = x;
  else if constexpr (std::is_same_v<T, SHORT>) v.iVal = x;
  else if constexpr (std::is_same_v<T, LONG> || std::is_enum_v<T>) v.lVal = static_cast<LONG>(x);
  else if constexpr (std::is_same_v<T, LONGLONG>) v.llVal = x;
  else if constexpr (std::is_same_v<T, double>) v.dblVal = x;
  else v.bstrVal = x;  // referenced, not copied: the caller's string outlives the call
  return v;
}

template <class T, bool Bool>
void TraceScalarIn(CTraceParam* at, std::string_view name, const void* value) {
  new (at) CTraceParam(name, InputVariant<T, Bool>(value), CTraceParam::kIn);
}

template <class T, bool Bool>
void TraceScalarOut(CTraceParam* at, std::string_view name, void* value) {
  VARIANT v{};
  v.vt = static_cast<VARTYPE>(VT_BYREF | ScalarVt<T, Bool>());
  v.byref = value;
  new (at) CTraceParam(name, v, CTraceParam::kOut);
}

inline void TraceArrayIn(CTraceParam* at, std::string_view name, const void* value) {
  new (at) CTraceParam(name, *static_cast<SAFEARRAY* const*>(value));
}
inline void TraceArrayOut(CTraceParam* at, std::string_view name, void* value) {
  new (at) CTraceParam(name, static_cast<SAFEARRAY**>(value), CTraceParam::kOut);
}
inline void TraceInterfaceIn(CTraceParam* at, std::string_view name, const void*) {
  VARIANT v{};
  v.vt = VT_UNKNOWN;  // recorded as "(interface)"; never dereferenced
  new (at) CTraceParam(name, v, CTraceParam::kIn);
}
inline void TraceInterfaceOut(CTraceParam* at, std::string_view name, void* value) {
  VARIANT v{};
  v.vt = VT_BYREF | VT_UNKNOWN;
  v.byref = value;
  new (at) CTraceParam(name, v, CTraceParam::kOut);
}

template <class C>
FormatArg InArg(const void* value) {
  return MakeFormatArg(*static_cast<const C*>(value));
}
template <class C>
FormatArg OutArg(void* value) {
  return MakeFormatArg(static_cast<C*>(value));
}

// The default of a simulated value: the row's, else True for VARIANT_BOOL,
// an empty (not null) string, 0.
template <class T, bool Bool>
HRESULT SimDefault(void* value, const SimSpec& sim) {
  T& out = *static_cast<T*>(value);
  if constexpr (std::is_same_v<T, BSTR>) {
    BSTR empty = SysAllocString(u"");
    if (!empty) return E_OUTOFMEMORY;
    out = empty;
  } else if (sim.hasDefault) {
    if constexpr (std::is_floating_point_v<T>) out = sim.value;
    else out = static_cast<T>(static_cast<LONGLONG>(sim.value));
  } else if constexpr (Bool) {
    out = VARIANT_TRUE;
  } else {
    out = T{};
  }
  return S_OK;
}

template <class T, bool Bool>
HRESULT SimRead(CValueStore& store, std::string_view key, void* value, const SimSpec& sim) {
  CCacheEntry<T>* entry = nullptr;
  HRESULT hr = store.GetEntry(key, &entry);
  if (FAILED(hr)) return hr;
  hr = entry->TryGetValue(static_cast<T*>(value));
  if (hr == S_FALSE) return SimDefault<T, Bool>(value, sim);
  return hr;
}

template <class T>
HRESULT SimWrite(CValueStore& store, std::string_view key, const void* value) {
  CCacheEntry<T>* entry = nullptr;
  HRESULT hr = store.GetEntry(key, &entry);
  if (FAILED(hr)) return hr;
  return entry->SetValue(*static_cast<const T*>(value));
}

// Arrays: the store keeps a copy of the array written; a read hands out a
// new copy, or an empty vector of the element type before any write. The
// new array replaces the one the caller's variable held (an [out, retval]
// holds none; an [in, out] array is destroyed only once the new one exists).
inline void ReplaceArray(void* value, SAFEARRAY* fresh) {
  SAFEARRAY*& out = *static_cast<SAFEARRAY**>(value);
  if (out) SafeArrayDestroy(out);
  out = fresh;
}

template <class E>
HRESULT SimArrayDefault(void* value, const SimSpec&) {
  SAFEARRAY* empty = SafeArrayCreateVector(ElementVt<E>(), 0, 0);
  if (!empty) return E_OUTOFMEMORY;
  ReplaceArray(value, empty);
  return S_OK;
}

template <class E>
HRESULT SimArrayRead(CValueStore& store, std::string_view key, void* value, const SimSpec& sim) {
  CCacheEntry<SAFEARRAY*>* entry = nullptr;
  HRESULT hr = store.GetEntry(key, &entry);
  if (FAILED(hr)) return hr;
  SAFEARRAY* copy = nullptr;
  hr = entry->TryGetValue(&copy);
  if (hr == S_FALSE) return SimArrayDefault<E>(value, sim);
  if (SUCCEEDED(hr)) ReplaceArray(value, copy);
  return hr;
}

inline HRESULT SimArrayWrite(CValueStore& store, std::string_view key, const void* value) {
  CCacheEntry<SAFEARRAY*>* entry = nullptr;
  HRESULT hr = store.GetEntry(key, &entry);
  if (FAILED(hr)) return hr;
  return entry->SetValue(*static_cast<SAFEARRAY* const*>(value));
}

template <class T, bool Bool = false>
constexpr TypeOps MakeTypeOps() {
  using C = ComParam<T>;
  if constexpr (kIsArray<T>) {
    return TypeOps{static_cast<VARTYPE>(VT_ARRAY | ElementVt<typename T::Element>()),
                   std::is_enum_v<typename T::Element>, nullptr, &Clear<C>, &TraceArrayIn, &TraceArrayOut,
                   &InArg<C>, &OutArg<C>, &SimArrayRead<typename T::Element>, &SimArrayWrite,
                   &SimArrayDefault<typename T::Element>};
  } else if constexpr (kIsInterface<T>) {
    return TypeOps{VT_UNKNOWN, true, &T::Interface::iid, &Clear<C>, &TraceInterfaceIn, &TraceInterfaceOut,
                   nullptr, nullptr, nullptr, nullptr, nullptr};
  } else {
    return TypeOps{ScalarVt<T, Bool>(),     std::is_enum_v<T>,        nullptr,
                   &Clear<C>,               &TraceScalarIn<T, Bool>,  &TraceScalarOut<T, Bool>,
                   &InArg<C>,               &OutArg<C>,               &SimRead<T, Bool>,
                   &SimWrite<T>,            &SimDefault<T, Bool>};
  }
}

template <class T, bool Bool = false>
inline constexpr TypeOps kTypeOps = MakeTypeOps<T, Bool>();

}  // namespace member_detail

// The descriptor of one parameter. VARIANT_BOOL and SHORT are one C++ type;
// the row's type word tells them apart.
template <class T>
consteval ParamDesc MakeParam(const char* name, const char* traceName, ParamDir dir, const char* typeText) {
  const TypeOps* ops = nullptr;
  if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    ops = std::string_view(typeText) == "VARIANT_BOOL" ? &member_detail::kTypeOps<T, true>
                                                       : &member_detail::kTypeOps<T, false>;
  } else {
    ops = &member_detail::kTypeOps<T>;
  }
  return ParamDesc{name, traceName, dir, ops, typeText};
}

template <class... P>
consteval ParamList MakeParamList(const P&... params) {
  static_assert(sizeof...(P) <= kMaxParams, "too many parameters for one member");
  return ParamList{{params...}, static_cast<std::uint8_t>(sizeof...(P))};
}

// A class's own hook, called with the member's arguments as they were passed.
template <class M>
struct HookCaller;
template <class C, class... P>
struct HookCaller<HRESULT (C::*)(P...)> {
  template <auto Method>
  static HRESULT Call(CNode* node, void* const* args) {
    return Unpack<Method>(static_cast<C*>(node), args, std::index_sequence_for<P...>{});
  }
  template <auto Method, std::size_t... I>
  static HRESULT Unpack(C* object, void* const* args, std::index_sequence<I...>) {
    return (object->*Method)(*static_cast<P*>(args[I])...);
  }
};
template <auto Method>
HRESULT CallHook(CNode* node, const MemberDesc&, void* const* args) {
  return HookCaller<decltype(Method)>::template Call<Method>(node, args);
}

// The hook of the child-interface getters: the interface that the member
// hands out, from the object's own interface map, as QueryInterface of the
// object gives it (S_OK with a counted reference; E_NOINTERFACE and null
// when the object has none; E_POINTER for a null output).
template <class C>
HRESULT NavigateHook(CNode* node, const MemberDesc& member, void* const* args) {
  void** out;
  std::memcpy(&out, args[0], sizeof out);
  return static_cast<C*>(node)->InternalQueryInterface(*member.params.items[0].type->iid, out);
}

}  // namespace mezt48
