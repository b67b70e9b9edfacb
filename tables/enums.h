// The enumerations of the type library: as C++ enumerations (32-bit signed,
// global namespace, as a COM client sees them), and their names, help
// strings and values as data for the type library.
#pragma once

#include <cstddef>
#include <span>

#include "mezt48/platform/types.h"

// The declarations themselves are generated from enums.def into the public
// header MelcaroZt48Enums.h, which MelcaroZt48.h includes as well.
#include "MelcaroZt48Enums.h"

namespace mezt48 {

// One value of an enumeration: its name and number.
struct ComEnumValue {
  const char* name;
  LONG value;
};

// One enumeration of the type library: its name ("MelcaroZt48FilterTypeEnum"),
// its base name ("FilterType"), its help string and its values in
// declaration order.
struct ComEnumInfo {
  const char* name;
  const char* baseName;
  const char* help;
  std::span<const ComEnumValue> values;
};

// The 41 enumerations in type-library order.
std::span<const ComEnumInfo> ComEnumerations();

}  // namespace mezt48
