// Text of a member call's arguments for the call log of scripted
// instruments: integers in decimal, event types and attribute ids in
// hexadecimal, strings in quotes, variants as "TYPE:value".
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

// An argument shown in hexadecimal (attribute ids).
struct Hex {
  LONG value;
};

inline void AppendHex(std::string* s, LONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  *s += text;
}

// "The attribute 0x3FFF001A", for error descriptions.
inline std::string AttributeText(LONG id) {
  std::string s = "The attribute ";
  AppendHex(&s, id);
  return s;
}

// The name of an attribute of the list in visacom.h ("VI_ATTR_TMO_VALUE"),
// else its number as AppendHex writes it.
inline std::string AttributeName(LONG id) {
#define MEZT48_VISA_ATTRIBUTE_NAME(name, value) \
  if (id == static_cast<LONG>(value)) return #name;
  MEZT48_VISA_ATTRIBUTE_LIST(MEZT48_VISA_ATTRIBUTE_NAME)
#undef MEZT48_VISA_ATTRIBUTE_NAME
  std::string s;
  AppendHex(&s, id);
  return s;
}

// A string's text in single quotes, appended.
inline void AppendQuoted(std::string* s, BSTR text) {
  s->push_back('\'');
  s->append(BstrToUtf8(text));
  s->push_back('\'');
}

inline void AppendArgument(std::string* s, const VARIANT& v) {
  auto put = [s](const char* type, const std::string& value) { *s += std::string(type) + ":" + value; };
  switch (v.vt) {
    case VT_I1: put("I1", std::to_string(v.cVal)); break;
    case VT_UI1: put("UI1", std::to_string(v.bVal)); break;
    case VT_I2: put("I2", std::to_string(v.iVal)); break;
    case VT_UI2: put("UI2", std::to_string(v.uiVal)); break;
    case VT_I4: put("I4", std::to_string(v.lVal)); break;
    case VT_UI4: put("UI4", std::to_string(v.ulVal)); break;
    case VT_INT: put("INT", std::to_string(v.intVal)); break;
    case VT_UINT: put("UINT", std::to_string(v.uintVal)); break;
    case VT_I8: put("I8", std::to_string(v.llVal)); break;
    case VT_UI8: put("UI8", std::to_string(v.ullVal)); break;
    case VT_BOOL: put("BOOL", std::to_string(v.boolVal)); break;
    case VT_R8: {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", v.dblVal);
      put("R8", text);
      break;
    }
    case VT_BSTR:
      s->append("BSTR:");
      AppendQuoted(s, v.bstrVal);
      break;
    default: put("VT", std::to_string(v.vt)); break;
  }
}

template <class T>
void AppendArgument(std::string* s, const T& v) {
  if constexpr (std::is_same_v<T, Hex>) {
    AppendHex(s, v.value);
  } else if constexpr (std::is_same_v<T, EventType>) {
    AppendHex(s, v);
  } else if constexpr (std::is_same_v<T, BSTR>) {
    AppendQuoted(s, v);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    *s += std::to_string(static_cast<long long>(v));
  } else {
    *s += std::string(v);
  }
}

template <class... Args>
std::string CallArguments(const Args&... args) {
  std::string s;
  ((s.empty() ? void() : void(s += ' '), AppendArgument(&s, args)), ...);
  return s;
}

}  // namespace mezt48::visa
