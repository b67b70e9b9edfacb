// The cases of the Source members: every property of IMelcaroZt48Source
// and IMelcaroZt48SourceACW reached through its COM interface, and one
// table of what each put sends, what each get asks and how a reply reads.
// The simulated, scripted and emulator tests all run this one table.
#pragma once

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <ostream>
#include <string>
#include <vector>

#include "MelcaroZt48.h"
#include "mezt48/platform/unknown.h"

namespace mezt48::test {

inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
inline constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
inline constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
inline constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);
inline constexpr HRESULT kModelNotSupported = static_cast<HRESULT>(0x80044216u);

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

// One case of one property. The put of `put` sends `sent` (the line feed
// that ends it not included) with S_OK, or fails with `putResult` and
// `putError` sending nothing. The get sends `query`; the reply `reply`
// (a line feed is added) reads as `read` with S_OK, or fails with
// `getResult` and `getError` leaving 0 in the caller's variable.
struct MemberCase {
  const char* key;
  double put;
  const char* sent = nullptr;
  HRESULT putResult = S_OK;
  const char* putError = nullptr;
  const char* query = nullptr;
  const char* reply = nullptr;
  double read = 0;
  HRESULT getResult = S_OK;
  const char* getError = nullptr;
};

inline std::ostream& operator<<(std::ostream& os, const MemberCase& c) {
  return os << c.key << " put " << c.put << " reply \"" << (c.reply ? c.reply : "") << "\"";
}

inline constexpr const char* kMode = "IMelcaroZt48Source.FunctionMode";
inline constexpr const char* kModeQuery = "FUNC?";

// clang-format off
inline const std::vector<MemberCase>& MemberCases() {
  static const std::vector<MemberCase> cases = {
    // Function mode: every keyword both ways, nothing else, case included.
    {.key = kMode, .put = 0, .sent = "FUNC ACW", .query = kModeQuery, .reply = "ACW", .read = 0},
    {.key = kMode, .put = 1, .sent = "FUNC DCW", .query = kModeQuery, .reply = "DCW", .read = 1},
    {.key = kMode, .put = 2, .sent = "FUNC IR", .query = kModeQuery, .reply = "IR", .read = 2},
    {.key = kMode, .put = 3, .sent = "FUNC EC", .query = kModeQuery, .reply = "EC", .read = 3},
    {.key = kMode, .put = 4, .sent = "FUNC ECDC", .query = kModeQuery, .reply = "ECDC", .read = 4},
    {.key = kMode, .put = 5, .sent = "FUNC TC", .query = kModeQuery, .reply = "TC", .read = 5},
    {.key = kMode, .put = 6, .sent = "FUNC PCC", .query = kModeQuery, .reply = "PCC", .read = 6},
    {.key = kMode, .put = 7, .sent = "FUNC MET", .query = kModeQuery, .reply = "MET", .read = 7},
    {.key = kMode, .put = 8, .sent = "FUNC PAT", .query = kModeQuery, .reply = "PAT", .read = 8},
    {.key = kMode, .put = 9, .sent = "FUNC PROG", .query = kModeQuery, .reply = "PROG", .read = 9},
    {.key = kMode, .put = 10, .sent = "FUNC PD", .query = kModeQuery, .reply = "PD", .read = 10},
    {.key = kMode, .put = 11, .putResult = kInvalidValue,
     .putError = "MelcaroZt48: Invalid value '11' for method 'put_FunctionMode', parameter 'nVal'.",
     .query = kModeQuery, .reply = "ECAC", .getResult = kUnexpectedResponse,
     .getError = "MelcaroZt48: Unexpected response from the instrument.\r\n"
                 "Unexpected value 'ECAC' for enum 'MelcaroZt48FunctionModeEnum'."},
    {.key = kMode, .put = -1, .putResult = kInvalidValue,
     .putError = "MelcaroZt48: Invalid value '-1' for method 'put_FunctionMode', parameter 'nVal'.",
     .query = kModeQuery, .reply = "ecdc", .getResult = kUnexpectedResponse,
     .getError = "MelcaroZt48: Unexpected response from the instrument.\r\n"
                 "Unexpected value 'ecdc' for enum 'MelcaroZt48FunctionModeEnum'."},

    // Doubles: at most fifteen significant digits, "%g" notation.
    {.key = "IMelcaroZt48SourceACW.Voltage", .put = 1500, .sent = "VOLT 1500",
     .query = "VOLT?", .reply = "1500", .read = 1500},
    {.key = "IMelcaroZt48SourceACW.Voltage", .put = 1500.5, .sent = "VOLT 1500.5",
     .query = "VOLT?", .reply = "1.5005E+3", .read = 1500.5},
    {.key = "IMelcaroZt48SourceACW.VoltageFrequency", .put = 60, .sent = "VOLT:FREQ 60",
     .query = "VOLT:FREQ?", .reply = "50", .read = 50},
    {.key = "IMelcaroZt48SourceACW.VoltageProtection", .put = 5250.25, .sent = "VOLT:PROT 5250.25",
     .query = "VOLT:PROT?", .reply = "5000.5", .read = 5000.5},
    {.key = "IMelcaroZt48SourceACW.VoltageStartLevel", .put = 1.0 / 3, .sent = "VOLT:STAR 0.333333333333333",
     .query = "VOLT:STAR?", .reply = "50", .read = 50},
    {.key = "IMelcaroZt48SourceACW.VoltageSweepFallTime", .put = 0.5, .sent = "VOLT:SWE:FALL:TIM 0.5",
     .query = "VOLT:SWE:FALL:TIM?", .reply = "0.2", .read = 0.2},
    {.key = "IMelcaroZt48SourceACW.VoltageSweepRiseTime", .put = 0.1, .sent = "VOLT:SWE:TIM 0.1",
     .query = "VOLT:SWE:TIM?", .reply = "0.1", .read = 0.1},
    {.key = "IMelcaroZt48SourceACW.VoltageTimer", .put = 0.0000001, .sent = "VOLT:TIM 1e-07",
     .query = "VOLT:TIM?", .reply = "60", .read = 60},
    {.key = "IMelcaroZt48SourceACW.VoltageTimer", .put = 123456789012345678.0, .sent = "VOLT:TIM 1.23456789012346e+17",
     .query = "VOLT:TIM?", .reply = "-0.5", .read = -0.5},

    // Digit tables: "1" and "0" only; a true reply reads as VARIANT_TRUE. A
    // keyword is read up to the longest keyword of the member's table: one
    // character here, so "OFF" is refused as 'O'.
    {.key = "IMelcaroZt48SourceACW.VoltageStartState", .put = VARIANT_TRUE, .sent = "VOLT:STAR:STAT 1",
     .query = "VOLT:STAR:STAT?", .reply = "1", .read = VARIANT_TRUE},
    {.key = "IMelcaroZt48SourceACW.VoltageStartState", .put = 1, .sent = "VOLT:STAR:STAT 1",
     .query = "VOLT:STAR:STAT?", .reply = "0", .read = VARIANT_FALSE},
    {.key = "IMelcaroZt48SourceACW.VoltageStartState", .put = 2, .putResult = kInvalidValue,
     .putError = "MelcaroZt48: Invalid value '2' for method 'put_VoltageStartState', parameter 'nVal'.",
     .query = "VOLT:STAR:STAT?", .reply = "0", .read = VARIANT_FALSE},
    {.key = "IMelcaroZt48SourceACW.VoltageSweepFallTimeState", .put = VARIANT_TRUE, .sent = "VOLT:SWE:FALL:TIM:STATE 1",
     .query = "VOLT:SWE:FALL:TIM:STATE?", .reply = "1", .read = VARIANT_TRUE},
    {.key = "IMelcaroZt48SourceACW.VoltageSweepFallTimeState", .put = VARIANT_FALSE, .sent = "VOLT:SWE:FALL:TIM:STATE 0",
     .query = "VOLT:SWE:FALL:TIM:STATE?", .reply = "OFF", .getResult = kUnexpectedResponse,
     .getError = "MelcaroZt48: Unexpected response from the instrument.\r\n"
                 "Unexpected value 'O' for enum 'VARIANT_BOOL'."},
    {.key = "IMelcaroZt48SourceACW.VoltageTimerState", .put = VARIANT_FALSE, .sent = "VOLT:TIM:STAT 0",
     .query = "VOLT:TIM:STAT?", .reply = "0", .read = VARIANT_FALSE},
    {.key = "IMelcaroZt48SourceACW.VoltageTimerState", .put = -2, .putResult = kInvalidValue,
     .putError = "MelcaroZt48: Invalid value '-2' for method 'put_VoltageTimerState', parameter 'nVal'.",
     .query = "VOLT:TIM:STAT?", .reply = "ON", .getResult = kUnexpectedResponse,
     .getError = "MelcaroZt48: Unexpected response from the instrument.\r\n"
                 "Unexpected value 'O' for enum 'VARIANT_BOOL'."},

    // The ON/OFF table: writes ON and OFF, reads them and the digits.
    {.key = "IMelcaroZt48SourceACW.VoltageEndState", .put = VARIANT_TRUE, .sent = ":VOLT:END:STAT ON",
     .query = ":VOLT:END:STAT?", .reply = "ON", .read = VARIANT_TRUE},
    {.key = "IMelcaroZt48SourceACW.VoltageEndState", .put = 1, .sent = ":VOLT:END:STAT ON",
     .query = ":VOLT:END:STAT?", .reply = "1", .read = VARIANT_TRUE},
    {.key = "IMelcaroZt48SourceACW.VoltageEndState", .put = VARIANT_FALSE, .sent = ":VOLT:END:STAT OFF",
     .query = ":VOLT:END:STAT?", .reply = "OFF", .read = VARIANT_FALSE},
    {.key = "IMelcaroZt48SourceACW.VoltageEndState", .put = VARIANT_FALSE, .sent = ":VOLT:END:STAT OFF",
     .query = ":VOLT:END:STAT?", .reply = "0", .read = VARIANT_FALSE},
    {.key = "IMelcaroZt48SourceACW.VoltageEndState", .put = 2, .putResult = kInvalidValue,
     .putError = "MelcaroZt48: Invalid value '2' for method 'put_VoltageEndState', parameter 'nVal'.",
     .query = ":VOLT:END:STAT?", .reply = "on", .getResult = kUnexpectedResponse,
     .getError = "MelcaroZt48: Unexpected response from the instrument.\r\n"
                 "Unexpected value 'on' for enum 'VARIANT_BOOL'."},
  };
  return cases;
}
// clang-format on

}  // namespace mezt48::test
