// The enumerations of the type library as C++ enumerations (32-bit signed,
// global namespace, as a COM client sees them), and their names and values
// as data for the type library and for reflection.
#pragma once

#include <cstddef>
#include <span>

#include "mezt48/platform/types.h"

// The public header of the object model declares the same enumerations from
// the same rows and defines this macro, so either header may come first.
#ifndef MEZT48_TYPELIB_ENUMS_DECLARED
#define MEZT48_TYPELIB_ENUMS_DECLARED
#define MEZT48_ENUM(Base, Help) enum MelcaroZt48##Base##Enum : LONG {
#define MEZT48_ENUM_VALUE(Name, Number) Name = static_cast<LONG>(Number),
#define MEZT48_ENUM_END(Base) };
#include "tables/enums.def"
#endif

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
