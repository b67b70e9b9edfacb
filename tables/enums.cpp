/*
 * Expands one list twice: into a value array per enumeration, then into the table whose rows view
 * those arrays.
 */
#include "tables/enums.h"

namespace mezt48 {
namespace {

#define MEZT48_ENUM(Base, Help) constexpr ComEnumValue k##Base##Values[] = {
// The value comes from the declared enumerator; Number is not used here.
#define MEZT48_ENUM_VALUE(Name, Number) {#Name, Name},
#define MEZT48_ENUM_END(Base) };
#include "tables/enums.def"

constexpr ComEnumInfo kEnumerations[] = {
#define MEZT48_ENUM(Base, Help) {"MelcaroZt48" #Base "Enum", #Base, Help, k##Base##Values},
#include "tables/enums.def"
};

}  // namespace

std::span<const ComEnumInfo> ComEnumerations() { return kEnumerations; }

}  // namespace mezt48
