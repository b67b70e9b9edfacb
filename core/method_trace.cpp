#include "core/method_trace.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "base/messages.h"

namespace mezt48 {
namespace {

constexpr std::string_view kUnknownType = "(unknown)";

struct TypeNameRow {
  VARTYPE vt;
  std::string_view name;
};

// "DataType" of each base type; any other is "(unknown)".
constexpr TypeNameRow kTypeNames[] = {
    {VT_I2, "Int16"},      {VT_I4, "Int32"},     {VT_INT, "Int32"},     {VT_R4, "Single"},
    {VT_R8, "Double"},     {VT_BSTR, "String"},  {VT_DISPATCH, "IDispatch"}, {VT_BOOL, "Boolean"},
    {VT_VARIANT, "VARIANT"}, {VT_UNKNOWN, "IUnknown"}, {VT_I1, "Char"},  {VT_UI1, "Byte"},
    {VT_UI2, "UInt16"},    {VT_UI4, "UInt32"},   {VT_I8, "Int64"},      {VT_UI8, "UInt64"},
};

constexpr std::string_view kDirectionNames[] = {"In", "Out", "InOut"};

template <class T>
void AppendNumber(std::string& out, T value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// printf's "%.15g" and "%e", independent of the C library's locale.
void AppendReal(std::string& out, double value, std::chars_format format, int precision) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision).ptr;
  out.append(buffer, end);
}

// "0x%08X".
void AppendHresult(std::string& out, HRESULT hr) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto bits = static_cast<std::uint32_t>(hr);
  out += "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(bits >> shift) & 0xFu];
}

// The value of a plain or VT_BYREF variant.
template <class T>
T Read(const VARIANT& v, T VARIANT::*plain, T* VARIANT::*ref) {
  return (v.vt & VT_BYREF) ? *(v.*ref) : v.*plain;
}

// What reading the calling thread's error object came to: no object (or
// none with a description), its description read, or one that memory ran
// out for.
enum class Description : unsigned char { kNone, kRead, kLost };

// The description of the calling thread's error object, which stays set for
// the caller.
Description CurrentErrorDescription(std::string* out) noexcept {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return Description::kNone;
  BSTR text = nullptr;
  HRESULT hr = info->GetDescription(&text);
  BStr description = BStr::Attach(text);
  SetErrorInfo(0, info);
  info->Release();
  if (hr == E_OUTOFMEMORY) return Description::kLost;
  if (FAILED(hr) || !description.Get()) return Description::kNone;
  try {
    *out = description.Utf8();
  } catch (const std::bad_alloc&) {
    return Description::kLost;
  }
  return Description::kRead;
}

// One element of a one-dimensional array as a VARIANT of the element type
// (a VARIANT array's element as that VARIANT); false when it cannot be read.
bool FetchElement(SAFEARRAY* array, VARTYPE vt, LONG index, Variant* out) {
  VARIANT element;
  VariantInit(&element);
  HRESULT hr;
  if (vt == VT_VARIANT) {
    hr = SafeArrayGetElement(array, &index, &element);
  } else {
    if (SafeArrayGetElemsize(array) > sizeof element.llVal) return false;
    element.vt = vt;
    hr = SafeArrayGetElement(array, &index, &element.llVal);
  }
  if (FAILED(hr)) return false;
  *out = Variant::Attach(&element);
  return true;
}

void WriteValueAttributes(CTraceState& state, const VARIANT& value, std::string& text) {
  text.clear();
  AppendTraceValueText(text, value);
  state.WriteAttribute("Value", text);
  text.clear();
  AppendTraceTypeName(text, value.vt);
  state.WriteAttribute("DataType", text);
}

void WriteArrayAttributes(CTraceState& state, SAFEARRAY* array, std::string& text) {
  if (!array) {
    state.WriteAttribute("NumDims", "0");
    return;
  }
  text.clear();
  AppendNumber(text, static_cast<unsigned>(array->cDims));
  state.WriteAttribute("NumDims", text);
  text.clear();
  for (USHORT i = 0; i < array->cDims; ++i) {
    if (i) text += ',';
    AppendNumber(text, array->rgsabound[i].cElements);
  }
  state.WriteAttribute("DimSizes", text);
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &vt))) return;
  text.clear();
  AppendTraceTypeName(text, static_cast<VARTYPE>(vt | VT_ARRAY));
  state.WriteAttribute("DataType", text);

  if (array->cDims != 1 || array->rgsabound[0].cElements == 0 || !state.settings.array || state.settings.arraySizeMax < 1)
    return;
  ULONG count = std::min<ULONG>(array->rgsabound[0].cElements, static_cast<ULONG>(state.settings.arraySizeMax));
  for (ULONG i = 0; i < count; ++i) {
    Variant element;
    if (!FetchElement(array, vt, static_cast<LONG>(array->rgsabound[0].lLbound + static_cast<std::int64_t>(i)),
                      &element))
      break;
    state.StartElement("Element", true);
    WriteValueAttributes(state, element, text);
    state.EndElement(true);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Value texts

void AppendTraceValueText(std::string& out, const VARIANT& v) {
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  if ((v.vt & VT_BYREF) && !v.byref) {
    out += "(null)";
    return;
  }
  switch (base) {
    case VT_EMPTY: out += "(empty)"; break;
    case VT_NULL: out += "(null)"; break;
    case VT_I1: AppendNumber(out, static_cast<int>(static_cast<signed char>(Read(v, &VARIANT::cVal, &VARIANT::pcVal)))); break;
    case VT_I2: AppendNumber(out, Read(v, &VARIANT::iVal, &VARIANT::piVal)); break;
    case VT_I4: AppendNumber(out, Read(v, &VARIANT::lVal, &VARIANT::plVal)); break;
    case VT_INT: AppendNumber(out, Read(v, &VARIANT::intVal, &VARIANT::pintVal)); break;
    case VT_I8: AppendNumber(out, Read(v, &VARIANT::llVal, &VARIANT::pllVal)); break;
    case VT_UI1: AppendNumber(out, static_cast<unsigned>(Read(v, &VARIANT::bVal, &VARIANT::pbVal))); break;
    case VT_UI2: AppendNumber(out, Read(v, &VARIANT::uiVal, &VARIANT::puiVal)); break;
    case VT_UI4: AppendNumber(out, Read(v, &VARIANT::ulVal, &VARIANT::pulVal)); break;
    case VT_UI8: AppendNumber(out, Read(v, &VARIANT::ullVal, &VARIANT::pullVal)); break;
    case VT_R4:
      AppendReal(out, static_cast<double>(Read(v, &VARIANT::fltVal, &VARIANT::pfltVal)), std::chars_format::general, 15);
      break;
    case VT_R8: AppendReal(out, Read(v, &VARIANT::dblVal, &VARIANT::pdblVal), std::chars_format::general, 15); break;
    case VT_BSTR: out += BstrToUtf8(Read(v, &VARIANT::bstrVal, &VARIANT::pbstrVal)); break;
    case VT_BOOL: out += Read(v, &VARIANT::boolVal, &VARIANT::pboolVal) ? "true" : "false"; break;
    case VT_DISPATCH:
    case VT_UNKNOWN: out += "(interface)"; break;
    case VT_VARIANT: out += "(variant)"; break;
    default: out += kUnknownType; break;  // CY, DATE, ERROR, DECIMAL, UINT, arrays, ...
  }
}

void AppendTraceTypeName(std::string& out, VARTYPE vt) {
  const VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
  auto row = std::find_if(std::begin(kTypeNames), std::end(kTypeNames), [&](const TypeNameRow& r) { return r.vt == base; });
  if (row == std::end(kTypeNames)) {
    out += kUnknownType;
    return;
  }
  out += row->name;
  if (vt & VT_ARRAY) out += "[]";
}

std::string TraceValueText(const VARIANT& value) {
  std::string out;
  AppendTraceValueText(out, value);
  return out;
}

std::string TraceTypeName(VARTYPE vt) {
  std::string out;
  AppendTraceTypeName(out, vt);
  return out;
}

// ---------------------------------------------------------------------------
// CTraceParam

SAFEARRAY* CTraceParam::Array() const {
  if (!isArray_) return nullptr;
  if (value_.vt & VT_BYREF) return value_.pparray ? *value_.pparray : nullptr;
  return value_.parray;
}

// ---------------------------------------------------------------------------
// CMethodTrace

// The HRESULT and, for a failure, its text: that of the thread's error
// object; for E_OUTOFMEMORY the text its caller gets, which takes no memory
// to write (the error object's copy would). Where memory runs out as the
// error object's text is read, a text that takes none: for a failure that
// says memory ran out (message 20, VISA's VISA_E_ALLOC) E_OUTOFMEMORY's,
// for any other one that says why its own is missing. No failure's record
// lacks a text.
void CMethodTrace::WriteResult() {
  CTraceState& state = *state_;
  const HRESULT hr = result_ ? *result_ : S_OK;
  std::string text;
  AppendHresult(text, hr);
  state.StartElement("HRESULT", true);
  state.WriteAttribute("Value", text);
  if (FAILED(hr)) {
    const Description read = hr == E_OUTOFMEMORY ? Description::kNone : CurrentErrorDescription(&text);
    if (read == Description::kRead) {
      state.WriteAttribute("Message", text);
    } else if (IsOutOfMemory(hr)) {
      char message[std::size(kOutOfMemoryDescription)];
      std::size_t written = 0;
      Utf16ToUtf8(kOutOfMemoryDescription, message, sizeof message, &written);
      state.WriteAttribute("Message", std::string_view(message, written));
    } else if (read == Description::kLost) {
      state.WriteAttribute("Message", "Memory ran out while the text of this failure was read for the trace.");
    }
  }
  state.EndElement(true);
}

void CMethodTrace::WriteParameters(bool atEnd) {
  CTraceState& state = *state_;
  std::string text;
  for (const CTraceParam& param : params_) {
    CTraceParam::Direction direction = param.GetDirection();
    bool now = direction == CTraceParam::kInOut || (direction == CTraceParam::kOut) == atEnd;
    if (!now) continue;
    state.StartElement("Parameter", true);
    state.WriteAttribute("Name", param.Name());
    state.WriteAttribute("Direction", kDirectionNames[direction]);
    if (param.IsArray())
      WriteArrayAttributes(state, param.Array(), text);
    else
      WriteValueAttributes(state, param.Value(), text);
    state.EndElement(true);
  }
}

// Closes what a part of the record that memory ran out in left open, down
// to `depth` open elements.
void CMethodTrace::CloseTo(std::size_t depth) noexcept {
  while (state_->OpenElementCount() > depth) state_->EndElement(true);
}

void CMethodTrace::TraceEnter() noexcept {
  CTraceState& state = *state_;
  state.BeginRecord();
  active_ = true;
  depth_ = state.OpenElementCount();
  try {
    CTraceEnvironment& env = state.Environment();
    state.StartElement("Method", true);
    state.WriteAttribute("Name", methodName_);
    state.WriteAttribute("Interface", interfaceName_);
    CTraceEnvironment::TimeOfDay time = env.LocalTimeOfDay();
    std::string text;
    for (int part : {time.hour, time.minute, time.second, time.millisecond}) {
      if (!text.empty()) text += ':';
      AppendNumber(text, part);
    }
    state.WriteAttribute("StartTime", text);
    text.clear();
    AppendNumber(text, static_cast<std::int32_t>(env.ThreadId()));
    state.WriteAttribute("Thread", text);
    startCounter_ = env.Counter();
    text.clear();
    AppendNumber(text, startCounter_);
    state.WriteAttribute("Timestamp", text);
    WriteParameters(false);
  } catch (...) {
    // Memory ran out: the record's start ends with what it has, and the
    // record goes on in its Method element.
    if (state.OpenElementCount() > depth_) CloseTo(depth_ + 1);
  }
  state.Flush();
}

// The record's end goes into the Method element that its start opened (none
// where memory ran out before it opened). Each part goes on its own, so that
// memory running out in one (an output's value) leaves the next its room:
// the HRESULT is there with its text whatever came before it.
void CMethodTrace::TraceExit() noexcept {
  CTraceState& state = *state_;
  if (active_ && state.OpenElementCount() > depth_) {
    CTraceEnvironment& env = state.Environment();
    const std::uint64_t endCounter = env.Counter();
    try {
      WriteParameters(true);
    } catch (...) {
    }
    CloseTo(depth_ + 1);
    try {
      WriteResult();
    } catch (...) {
    }
    CloseTo(depth_ + 1);
    try {
      const std::uint64_t frequency = env.CounterFrequency();
      const double seconds =
          frequency ? static_cast<double>(endCounter - startCounter_) / static_cast<double>(frequency) : 0.0;
      std::string text;
      AppendReal(text, seconds, std::chars_format::scientific, 6);
      state.StartElement("Execution", true);
      state.WriteAttribute("ExecutionTime", text);
      state.EndElement(true);
    } catch (...) {
    }
  }
  if (active_) {
    // Also closes what an interrupted record left open.
    CloseTo(depth_);
    try {
      state.EndRecord();
    } catch (...) {
    }
  }
  try {
    state.HonourStopRequest();
  } catch (...) {
  }
}

}  // namespace mezt48
