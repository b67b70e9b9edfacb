// The session's VISA code sets: for each, the VISA value of every code (its
// index) and the text that refuses a code without one.
#pragma once

#include <cstdint>
#include <span>

#include "mezt48/platform/types.h"

namespace mezt48::visacodes {

// A code whose row holds kNone has no VISA value.
inline constexpr std::int64_t kNone = INT64_MIN;

struct CodeSet {
  std::span<const std::int64_t> values;
  const char* refusal;
};

// The VISA value of `code`; false when the code has none.
inline bool Map(const CodeSet& set, LONG code, LONG* value) {
  if (code < 0 || static_cast<std::size_t>(code) >= set.values.size() || set.values[code] == kNone) return false;
  *value = static_cast<LONG>(set.values[code]);
  return true;
}

// The code of a VISA value; `fallback` for a value no code stands for.
inline LONG Reverse(const CodeSet& set, LONG value, LONG fallback) {
  for (std::size_t i = 0; i < set.values.size(); ++i)
    if (set.values[i] == value) return static_cast<LONG>(i);
  return fallback;
}

inline constexpr std::int64_t kInterfaceTypeValues[] = {1, 2, 3, 4, 5, 6, 7};
inline constexpr std::int64_t kIoProtocolValues[] = {1, 2, 3, 4, 5};
inline constexpr std::int64_t kTriggerProtocolValues[] = {0, 1, 2, 5};
inline constexpr std::int64_t kAccessModeValues[] = {1, 2};
inline constexpr std::int64_t kAddressSpaceValues[] = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 9};
inline constexpr std::int64_t kDataWidthValues[] = {1, 2, 4};
inline constexpr std::int64_t kEventTypeValues[] = {
    0x3FFF2009, static_cast<LONG>(0xBFFF200Au), 0x3FFF200B, kNone, static_cast<LONG>(0xBFFF200Eu),
    0x3FFF2012, 0x3FFF2013, 0x3FFF2014, 0x3FFF201D, 0x3FFF201E, 0x3FFF2020, static_cast<LONG>(0xBFFF2021u),
    0x3FFF2036, 0x3FFF2037, 0x3FFF7FFF, -1};
inline constexpr std::int64_t kEventMechanismValues[] = {1, 2, 4, -1};

inline constexpr CodeSet kInterfaceTypes{kInterfaceTypeValues, nullptr};
inline constexpr CodeSet kIoProtocols{kIoProtocolValues, "Unsupported VISA I/O protocol."};
inline constexpr CodeSet kTriggerProtocols{kTriggerProtocolValues, "Unsupported VISA trigger protocol."};
inline constexpr CodeSet kAccessModes{kAccessModeValues, "Unsupported VISA session access mode."};
inline constexpr CodeSet kAddressSpaces{kAddressSpaceValues, "Unsupported VISA address space."};
inline constexpr CodeSet kDataWidths{kDataWidthValues, "Unsupported VISA data width."};
inline constexpr CodeSet kEventTypes{kEventTypeValues, "Unsupported VISA event type."};
inline constexpr CodeSet kEventMechanisms{kEventMechanismValues, "Unsupported VISA event mechanism."};

// The refusals of the register and memory operations.
inline constexpr char kNoRegisters[] = "The VISA-COM session does not support register-based operations.";
inline constexpr char kNoSharedRegisters[] =
    "The VISA-COM session does not support shared memory register-based operations.";
inline constexpr char kNo64Bit[] = "The VISA-COM session does not support 64-bit register-based operations.";
inline constexpr char kNoMoveAsync[] = "The VISA-COM session does not support the MoveAsync operation.";
inline constexpr char kOffsetTooLarge[] =
    "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.";
inline constexpr char kNoAsync[] = "The VISA-COM session does not support asynchronous messaging operations.";

}  // namespace mezt48::visacodes

// The first checks of the session's VISA operations (inside members of
// CVisaComSession): a session that is not open, then a null output; or the
// null output alone, for the operations that answer a closed session
// themselves (the interface getters and the register and memory access).
#define MEZT48_REQUIRE_OPEN() \
  if (!VisaOpen()) return NotOpen()
#define MEZT48_REQUIRE_POINTER(pointer, method, parameter) \
  if (!(pointer)) return NullPointer(method, parameter)
#define MEZT48_REQUIRE(pointer, method, parameter) \
  MEZT48_REQUIRE_OPEN();                           \
  MEZT48_REQUIRE_POINTER(pointer, method, parameter)
