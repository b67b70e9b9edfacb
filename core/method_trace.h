// One traced member call (CMethodTrace) and its parameters (CTraceParam).
//
// The entry frame of a member builds one CTraceParam per parameter on its
// stack, then a CMethodTrace over them, both after its initialisation and
// output-pointer checks:
//
//   HRESULT result = S_OK;
//   CTraceParam params[] = {CTraceParam("val", pVal)};
//   CMethodTrace trace(node->GetTraceContext(), "IMelcaroZt48SourceACW", "get_Voltage", &result, params);
//   ... gates, simulation, hook: result = ...;
//   // the trace's destructor writes the end of the record
//
// While the trace is not running this costs a few stores and two tests: the
// parameters copy nothing (names are not copied, an input string is
// referenced, not copied) and nothing is formatted. The names, the
// parameters' input strings and the parameter array must outlive the
// CMethodTrace.
//
// A running trace writes one "Method" element per call: at the start its
// name, interface, local start time, thread id and counter timestamp and its
// input parameters; at the end its output parameters (the values the
// caller's variables then hold), the HRESULT with the error text of a
// failure, and the execution time. Calls made while a record is open (a hook
// calling another member of the same driver) nest inside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/trace_state.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

// The VARTYPE of the C++ types a member's outputs have (VT_EMPTY: none).
template <class T>
constexpr VARTYPE TraceVarType() {
  if constexpr (std::is_same_v<T, VARIANT_BOOL>) return VT_BOOL;
  if constexpr (std::is_same_v<T, LONG>) return VT_I4;
  if constexpr (std::is_same_v<T, double>) return VT_R8;
  if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
  return VT_EMPTY;
}

class CTraceParam {
 public:
  enum Direction : std::int32_t { kIn = 0, kOut = 1, kInOut = 2 };

  // Inputs: the value as passed.
  CTraceParam(std::string_view name, VARIANT_BOOL value) : CTraceParam(name, kIn, VT_BOOL) { value_.boolVal = value; }
  CTraceParam(std::string_view name, LONG value) : CTraceParam(name, kIn, VT_I4) { value_.lVal = value; }
  CTraceParam(std::string_view name, double value) : CTraceParam(name, kIn, VT_R8) { value_.dblVal = value; }
  // The string is referenced: it must stay valid while the record starts.
  CTraceParam(std::string_view name, BSTR value) : CTraceParam(name, kIn, VT_BSTR) { value_.bstrVal = value; }
  CTraceParam(std::string_view name, SAFEARRAY* array) : CTraceParam(name, kIn, VT_ARRAY) {
    value_.parray = array;
    isArray_ = true;
  }
  template <class E>
    requires std::is_enum_v<E>
  CTraceParam(std::string_view name, E value) : CTraceParam(name, static_cast<LONG>(value)) {}

  // Outputs (and in-out parameters, with kInOut): the caller's variable,
  // read when the record is written.
  template <class T>
    requires(TraceVarType<T>() != VT_EMPTY)
  CTraceParam(std::string_view name, T* value, Direction direction = kOut)
      : CTraceParam(name, direction, static_cast<VARTYPE>(VT_BYREF | TraceVarType<T>())) {
    value_.byref = value;
  }
  CTraceParam(std::string_view name, SAFEARRAY** array, Direction direction = kOut)
      : CTraceParam(name, direction, VT_BYREF | VT_ARRAY) {
    value_.pparray = array;
    isArray_ = true;
  }
  template <class E>
    requires(std::is_enum_v<E> && sizeof(E) == sizeof(LONG))
  CTraceParam(std::string_view name, E* value, Direction direction = kOut)
      : CTraceParam(name, reinterpret_cast<LONG*>(value), direction) {}
  // An interface output: recorded as "(interface)", never dereferenced.
  template <class I>
    requires std::is_base_of_v<IUnknown, I>
  CTraceParam(std::string_view name, I** value, Direction direction = kOut)
      : CTraceParam(name, direction, VT_BYREF | VT_UNKNOWN) {
    value_.byref = static_cast<void*>(value);
  }

  // Any value: `value` is taken as it is (not copied, nothing owned); give
  // a VT_BYREF variant for an output.
  CTraceParam(std::string_view name, const VARIANT& value, Direction direction) : name_(name), direction_(direction) {
    value_ = value;
  }

  std::string_view Name() const { return name_; }
  Direction GetDirection() const { return direction_; }
  bool IsArray() const { return isArray_; }
  // The value, or the caller's variable (VT_BYREF); not for arrays.
  const VARIANT& Value() const { return value_; }
  // The array now (an output's as the caller's pointer now holds it).
  SAFEARRAY* Array() const;

 private:
  CTraceParam(std::string_view name, Direction direction, VARTYPE vt) : name_(name), direction_(direction) {
    value_.vt = vt;
  }

  std::string_view name_;
  VARIANT value_{};
  Direction direction_;
  bool isArray_ = false;
};

class CMethodTrace {
 public:
  // Starts the record when `state` is given and its trace is running.
  // `result` is read when the record ends.
  CMethodTrace(CTraceState* state, std::string_view interfaceName, std::string_view methodName, const HRESULT* result,
               std::span<const CTraceParam> params = {}) noexcept
      : state_(state), interfaceName_(interfaceName), methodName_(methodName), result_(result), params_(params) {
    if (state_ && state_->IsRunning()) TraceEnter();
  }
  // Ends the record, runs the periodic flush and size check and honours a
  // pending stop of the trace. Never fails.
  ~CMethodTrace() {
    if (state_ && (active_ || state_->StopPending())) TraceExit();
  }
  CMethodTrace(const CMethodTrace&) = delete;
  CMethodTrace& operator=(const CMethodTrace&) = delete;

  bool IsActive() const { return active_; }

 private:
  void TraceEnter() noexcept;
  void TraceExit() noexcept;
  void WriteParameters(bool atEnd);
  void WriteResult();
  void CloseTo(std::size_t depth) noexcept;

  bool active_ = false;
  CTraceState* state_;
  std::string_view interfaceName_;
  std::string_view methodName_;
  const HRESULT* result_;
  std::span<const CTraceParam> params_;
  std::uint64_t startCounter_ = 0;
  std::size_t depth_ = 0;  // open elements outside this record
};

// --- Texts of recorded values (usable on their own).

// "Value" of a value; a VT_BYREF value is written as what it refers to.
void AppendTraceValueText(std::string& out, const VARIANT& value);
// "DataType" of a VARTYPE (VT_BYREF ignored; arrays add "[]").
void AppendTraceTypeName(std::string& out, VARTYPE vt);
std::string TraceValueText(const VARIANT& value);
std::string TraceTypeName(VARTYPE vt);

}  // namespace mezt48
