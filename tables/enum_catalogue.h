// The keyword catalogue: for each member key, the converter that turns the
// values of an enumeration or of VARIANT_BOOL into that member's keywords
// and back. The catalogue is constant: its tables are sorted when the driver
// is compiled and searched in place, each member key has a converter of its
// own, and any number of threads read them without locks.
//
// Member keys ("IMelcaroZt48SenseACW.CurrentFilterType") and type names are
// matched ignoring ASCII case; an empty member key selects the first key of
// the factory's list.
#pragma once

#include <string_view>

#include "mezt48/platform/types.h"
#include "tables/enum_command.h"
#include "tables/enums.h"

namespace mezt48 {

// The converter of `memberKey` for value type E, or null when E has no table
// for that member. E is VARIANT_BOOL or one of the 40 enumerations that
// travel as keywords (every enumeration of the type library but
// MelcaroZt48ErrorCodesEnum). The VARIANT_BOOL factory never returns null:
// a key it does not list gets the default "1"/"0" table.
template <class E>
IEnumCommandConverter* GetEnumCommandConverter(std::string_view memberKey) = delete;

template <>
IEnumCommandConverter* GetEnumCommandConverter<VARIANT_BOOL>(std::string_view memberKey);

#define MEZT48_KW_ENUM(Base) \
  template <>                \
  IEnumCommandConverter* GetEnumCommandConverter<MelcaroZt48##Base##Enum>(std::string_view memberKey);
#include "tables/enum_keywords.def"

// The converter for a type named in a format conversion ("%{FilterType}s"):
// "VARIANT_BOOL", or an enumeration under any of its four names X,
// "MelcaroZt48" X "Enum", "MelcaroZt48" X and X "Enum" (X its base name,
// such as "FilterType"), given `memberKey`. Null for any other name (the
// VISA COM enumerations and MelcaroZt48ErrorCodesEnum included) and for an
// enumeration without a table for the member.
IEnumCommandConverter* GetEnumCommandConverter(std::string_view typeName, std::string_view memberKey);

// True when `memberKey` has a keyword table of its own for the type named
// `typeName` (spelled as above): for an enumeration, when the key is one of
// the enumeration's keys; for VARIANT_BOOL, when the key is one of the keys
// with a Boolean table (any other key gets the default "1"/"0" table). False
// for an empty key and for a type without tables.
bool HasOwnKeywordTable(std::string_view typeName, std::string_view memberKey);

}  // namespace mezt48
