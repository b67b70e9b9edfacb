// The Source properties reached through their COM interfaces, for the
// Source tests of models, polls, failures and tracing. (What each member
// sends and reads is in the golden table of tests/members.)
#pragma once

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <ostream>
#include <string>
#include <vector>

#include "MelcaroZt48.h"
#include "mezt48/platform/unknown.h"
#include "support/hresults.h"

namespace mezt48::test {

inline constexpr HRESULT kNotInitialized = kNotInitializedHr;
inline constexpr HRESULT kNullPointer = kNullPointerHr;
inline constexpr HRESULT kInvalidValue = kInvalidValueHr;
inline constexpr HRESULT kUnexpectedResponse = kUnexpectedResponseHr;
inline constexpr HRESULT kModelNotSupported = kModelNotSupportedHr;

// The value kinds of the Source properties.
enum class Kind { Double, Bool, Enum };

// One property reached through its own interface of the driver object: the
// get and the put with the value carried as a double, whatever the COM type.
struct Property {
  const char* itf;   // "IMelcaroZt48SourceACW"
  const char* name;  // "Voltage"
  Kind kind;
  // The get into a variable that first holds `marker`; `*value` is what the
  // variable holds afterwards, whatever the result. `null`: the get is given
  // a null pointer.
  HRESULT (*get)(IUnknown* object, double* value, double marker, bool null);
  HRESULT (*put)(IUnknown* object, double value);

  std::string Key() const { return std::string(itf) + "." + name; }
  std::string Get() const { return std::string("get_") + name; }
  std::string Put() const { return std::string("put_") + name; }
};

template <class I, class V>
struct Accessors {
  template <HRESULT (I::*G)(V*)>
  static HRESULT Get(IUnknown* object, double* value, double marker, bool null) {
    ComPtr<I> itf;
    HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(itf.GetAddressOf()));
    if (FAILED(hr)) return hr;
    V v = static_cast<V>(static_cast<LONG>(marker));
    if constexpr (std::is_floating_point_v<V>) v = marker;
    hr = (itf.Get()->*G)(null ? nullptr : &v);
    *value = static_cast<double>(v);
    return hr;
  }
  template <HRESULT (I::*P)(V)>
  static HRESULT Put(IUnknown* object, double value) {
    ComPtr<I> itf;
    HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(itf.GetAddressOf()));
    if (FAILED(hr)) return hr;
    if constexpr (std::is_floating_point_v<V>) return (itf.Get()->*P)(value);
    else return (itf.Get()->*P)(static_cast<V>(static_cast<LONG>(value)));
  }
};

#define MEZT48_TEST_PROPERTY(I, Name, V, K)                                                                       \
  Property {                                                                                                       \
    #I, #Name, Kind::K, &Accessors<I, V>::Get<&I::get_##Name>, &Accessors<I, V>::Put<&I::put_##Name> \
  }

// Every property, in vtable order.
inline const std::vector<Property>& Properties() {
  static const std::vector<Property> all = {
      MEZT48_TEST_PROPERTY(IMelcaroZt48Source, FunctionMode, MelcaroZt48FunctionModeEnum, Enum),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, Voltage, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageFrequency, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageProtection, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageStartLevel, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageStartState, VARIANT_BOOL, Bool),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageSweepFallTime, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageSweepFallTimeState, VARIANT_BOOL, Bool),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageSweepRiseTime, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageTimer, double, Double),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageTimerState, VARIANT_BOOL, Bool),
      MEZT48_TEST_PROPERTY(IMelcaroZt48SourceACW, VoltageEndState, VARIANT_BOOL, Bool),
  };
  return all;
}
#undef MEZT48_TEST_PROPERTY

inline const Property& PropertyNamed(const std::string& key) {
  for (const Property& p : Properties())
    if (p.Key() == key) return p;
  throw std::invalid_argument("no property " + key);
}

// The value a simulated get answers before any put.
inline double SimulatedDefault(const Property& p) { return p.kind == Kind::Bool ? VARIANT_TRUE : 0.0; }

}  // namespace mezt48::test
