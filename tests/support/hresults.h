// The HRESULTs of the driver's messages that tests compare with.
#pragma once

#include <cstdio>
#include <string>

#include "mezt48/platform/types.h"

namespace mezt48::test {

// A status or HRESULT as the texts write it: "0xBFFA0056".
inline std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
  return text;
}

inline constexpr HRESULT kInstrumentStatusHr = static_cast<HRESULT>(0x80047001u);     // message 3
inline constexpr HRESULT kInvalidValueHr = static_cast<HRESULT>(0x80047010u);        // message 8
inline constexpr HRESULT kNotInitializedHr = static_cast<HRESULT>(0x8004701Du);      // message 12
inline constexpr HRESULT kNullPointerHr = static_cast<HRESULT>(0x80047058u);         // message 22
inline constexpr HRESULT kUnexpectedResponseHr = static_cast<HRESULT>(0x80047059u);  // message 23
inline constexpr HRESULT kIoErrorHr = static_cast<HRESULT>(0x80044214u);             // message 42
inline constexpr HRESULT kModelNotSupportedHr = static_cast<HRESULT>(0x80044216u);   // message 44

}  // namespace mezt48::test
