// The accessor kinds of the attribute table: one function template per
// kind, instantiated per row with the row's COM interface and property
// (the member pointer &Interface::get_Property or put_Property). The COM
// value type comes from the member's declaration and is converted here:
//   - VARIANT_BOOL reads as VI_TRUE (1) when nonzero and VI_FALSE (0);
//     a nonzero ViBoolean writes VARIANT_TRUE (-1), zero VARIANT_FALSE;
//   - a short reads sign-extended; a value written reaches it only within
//     -32768 to 32767, the attribute table refusing any other first
//     (IviCValueRange), so that none is cut to its low 16 bits;
//   - long, enumerations and double pass unchanged.
// Every accessor fetches the session driver afresh and releases its
// interface pointers before it returns; the selector argument is not read
// by these kinds.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ivic/ivic.h"
#include "ivic/selector.h"
#include "mezt48/platform/ivisession.h"

namespace mezt48::ivic_accessors {

// Where an accessor finds its driver.
enum class DriverSource {
  Session,             // the session driver (IviCGetDriver)
  SessionOrTemporary,  // with session VI_NULL a temporary, never initialised object
};

template <class I, DriverSource Source>
ViStatus GetInterface(ViSession vi, ComPtr<I>* out) {
  if constexpr (Source == DriverSource::Session)
    return IviCGetInterface(vi, out);
  else
    return IviCGetInterfaceOrTemporary(vi, out);
}

// The value type of a COM accessor: HRESULT (I::*)(V*) or HRESULT (I::*)(V).
template <class M>
struct ComValue;
template <class C, class V>
struct ComValue<HRESULT (C::*)(V*)> {
  using type = V;
};
template <class C, class V>
struct ComValue<HRESULT (C::*)(V)> {
  using type = V;
};

// The COM value types an attribute of C type T may reach: ViInt32 a long, an
// enumeration or a 16-bit short (the status registers); ViReal64 a double;
// ViBoolean a VARIANT_BOOL. A row over another property does not compile.
template <class T, class V>
constexpr bool kAttributeFits =
    (std::is_same_v<T, ViInt32> && (std::is_same_v<V, LONG> || std::is_enum_v<V> || std::is_same_v<V, SHORT>)) ||
    (std::is_same_v<T, ViReal64> && std::is_same_v<V, double>) ||
    (std::is_same_v<T, ViBoolean> && std::is_same_v<V, VARIANT_BOOL>);

// Conversions go by the C type: VARIANT_BOOL and short are one type, and
// only a ViBoolean attribute reaches a VARIANT_BOOL property.
template <class T, class V>
T ToC(V value) {
  static_assert(kAttributeFits<T, V>, "the attribute's C type does not fit the COM property's type");
  if constexpr (std::is_same_v<T, ViBoolean>)
    return value ? VI_TRUE : VI_FALSE;
  else
    return static_cast<T>(value);
}

template <class V, class T>
V ToCom(T value) {
  static_assert(kAttributeFits<T, V>, "the attribute's C type does not fit the COM property's type");
  if constexpr (std::is_same_v<T, ViBoolean>)
    return value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    return static_cast<V>(value);
}

// One property read on `object` into the caller's value, which changes only
// when the status is not negative (a warning included); and one written.
template <class T, auto Get, class I>
ViStatus ReadProperty(ViSession vi, I* object, T* value) {
  typename ComValue<decltype(Get)>::type local{};
  ViStatus st = IviCMapHresult(vi, (object->*Get)(&local));
  if (st >= 0) *value = ToC<T>(local);
  return st;
}
template <class T, auto Put, class I>
ViStatus WriteProperty(ViSession vi, I* object, T value) {
  return IviCMapHresult(vi, (object->*Put)(ToCom<typename ComValue<decltype(Put)>::type>(value)));
}

// Plain getter: the value pointer is checked first (0xBFFA0058, no COM
// work); the caller's value changes only when the COM call succeeded (a
// warning included).
template <class T, class I, auto Get, DriverSource Source = DriverSource::Session>
ViStatus PlainGetter(ViSession vi, ViConstString, T* value) {
  if (!value) return IviCNullParameter(vi, "AttributeValue");
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, Source>(vi, &itf)) return st;
  return ReadProperty<T, Get>(vi, itf.Get(), value);
}

// The getter that checks its value pointer only after the COM call: a null
// pointer then gives 0x80000000 (with "Parameter AttributeValue is
// VI_NULL."), unless the call already gave a status of its own.
template <class T, class I, auto Get>
ViStatus LateCheckGetter(ViSession vi, ViConstString, T* value) {
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, DriverSource::Session>(vi, &itf)) return st;
  typename ComValue<decltype(Get)>::type local{};
  HRESULT hr = (itf.Get()->*Get)(&local);
  ViStatus st = IviCMapHresult(vi, hr);
  if (SUCCEEDED(hr)) {
    if (value)
      *value = ToC<T>(local);
    else if (st == VI_SUCCESS)
      st = IviCNullParameter(vi, "AttributeValue", kIviCUnmappedStatus);
  }
  return st;
}

template <class T, class I, auto Put>
ViStatus PlainSetter(ViSession vi, ViConstString, T value) {
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, DriverSource::Session>(vi, &itf)) return st;
  return WriteProperty<T, Put>(vi, itf.Get(), value);
}

// Step getter: the value pointer is checked first; then the first Step that
// the selector names (no range; every name must resolve) is read. A
// selector that names no Step is badly formed.
template <class T, auto Get>
ViStatus StepGetter(ViSession vi, ViConstString selector, T* value) {
  if (!value) return IviCNullParameter(vi, "AttributeValue");
  return IviCWithFirstStep(vi, selector,
                           [&](IMelcaroZt48Step* step) { return ReadProperty<T, Get>(vi, step, value); });
}

// Step setter: every Step the selector names, in its order, until one
// answers a status other than 0 (the Steps before it keep the new value).
template <class T, auto Put>
ViStatus StepSetter(ViSession vi, ViConstString selector, T value) {
  return IviCForEachStep(vi, selector, [&](IMelcaroZt48Step* step) { return WriteProperty<T, Put>(vi, step, value); });
}

// How a string getter combines the COM status with the string-return
// rule's result.
enum class StringStatus {
  RuleWins,      // any status that is not negative gives way to the rule's result
  WarningWins,   // only a status of 0 does; a warning is kept
};

template <StringStatus Combine>
ViStatus CombineWithRule(ViStatus st, ViInt32 rule) {
  if constexpr (Combine == StringStatus::RuleWins)
    return rule;
  else
    return st != VI_SUCCESS ? st : rule;
}

// String getter: the text goes into the caller's buffer by the
// string-return rule (a null buffer asks for the size).
template <class I, auto Get, StringStatus Combine, DriverSource Source = DriverSource::Session>
ViStatus StringGetter(ViSession vi, ViConstString, ViInt32 size, ViChar* buffer) {
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, Source>(vi, &itf)) return st;
  BStr text;
  HRESULT hr = (itf.Get()->*Get)(text.Out());
  ViStatus st = IviCMapHresult(vi, hr);
  if (st < 0) return st;
  return CombineWithRule<Combine>(st, IviCCopyBstrToBuffer(text.Get(), size, buffer));
}

// The address that stands for a getter among the kept replies.
template <auto Get>
inline constexpr char kRemovedTextOf = 0;

// String getter of a text that the instrument forgets once sent (the
// oldest stored result): as StringGetter with RuleWins, over the text that
// an earlier call kept when there is one (the instrument is then not
// asked); a text that the caller did not receive whole (a size query, a
// buffer too small) is kept for the next call (IviCKeptReply). A failed
// COM call leaves nothing to keep here: it read no text, or read one whose
// status poll then failed, which the driver keeps and hands out on its
// next call.
template <class I, auto Get>
ViStatus RemovedStringGetter(ViSession vi, ViConstString, ViInt32 size, ViChar* buffer) {
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, DriverSource::Session>(vi, &itf)) return st;
  IviCKeptReply reply(vi, &kRemovedTextOf<Get>);
  ViStatus st = reply.Answers() ? VI_SUCCESS : IviCMapHresult(vi, (itf.Get()->*Get)(reply.TextOut()));
  if (st < 0) {
    reply.Delivered(true);
    return st;
  }
  ViInt32 rule = IviCCopyBstrToBuffer(reply.Reply().bstrVal, size, buffer);
  reply.Delivered(rule == 0);
  return CombineWithRule<StringStatus::RuleWins>(st, rule);
}

// String setter: a null text reaches the COM side as a null BSTR.
template <class I, auto Put>
ViStatus StringSetter(ViSession vi, ViConstString, ViConstString text) {
  ComPtr<I> itf;
  if (ViStatus st = GetInterface<I, DriverSource::Session>(vi, &itf)) return st;
  BStr value = IviCStringToBstr(text);
  return IviCMapHresult(vi, (itf.Get()->*Put)(value.Get()));
}

// The driver prefix: a constant, for any session.
inline ViStatus PrefixGetter(ViSession, ViConstString, ViInt32 size, ViChar* buffer) {
  return IviCopyTextToBuffer("mezt48", size, buffer);
}

}  // namespace mezt48::ivic_accessors
