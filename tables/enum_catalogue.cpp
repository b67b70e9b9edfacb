#include "tables/enum_catalogue.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "base/ascii_text.h"
#include "base/messages.h"

namespace mezt48 {
namespace {

// ---------------------------------------------------------------------------
// Keyword tables: sorted at compile time, searched in place.

// The table of a row list, made once per list.
template <const auto& Rows>
struct TableOf {
  static constexpr auto rows = SortEnumRows(Listed(Rows));
  static constexpr CEnumCommand table = rows.Table();
};

// ---------------------------------------------------------------------------
// Type names and Boolean keys: an index of each list sorted by a hash of the
// names that ignores ASCII case, built at compile time (which also proves
// that no two names of a list are equal ignoring case) and searched with
// one hash of the name asked for.

// FNV-1a over the length and the last 16 characters of the name, its ASCII
// letters lowered: member keys share long beginnings
// ("IMelcaroZt48Sense...") and differ towards their end, so this spreads
// them as well as hashing the whole name.
constexpr std::uint32_t FoldedHash(std::string_view name) {
  std::uint32_t h = (2166136261u ^ static_cast<std::uint32_t>(name.size())) * 16777619u;
  if (name.size() > 16) name.remove_prefix(name.size() - 16);
  for (char c : name) {
    h ^= static_cast<unsigned char>(AsciiToLower(c));
    h *= 16777619u;
  }
  return h;
}

struct IndexEntry {
  std::uint32_t hash;
  std::uint8_t position;
};

template <class Row, std::size_t N>
constexpr std::array<IndexEntry, N> MakeIndex(const Row (&rows)[N]) {
  static_assert(N <= 256, "positions fit a byte");
  std::array<IndexEntry, N> index{};
  for (std::size_t i = 0; i < N; ++i) index[i] = {FoldedHash(rows[i].key), static_cast<std::uint8_t>(i)};
  std::sort(index.begin(), index.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.hash < b.hash; });
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N && index[j].hash == index[i].hash; ++j)
      if (EqualsIgnoreAsciiCase(rows[index[i].position].key, rows[index[j].position].key))
        throw "the names of a list must differ ignoring case";
  return index;
}

// The position of the row whose name equals `name` ignoring case, or
// nothing.
template <class Row, std::size_t N>
std::optional<std::size_t> Find(const Row (&rows)[N], const std::array<IndexEntry, N>& index, std::string_view name) {
  const std::uint32_t hash = FoldedHash(name);
  auto it = std::lower_bound(index.begin(), index.end(), hash,
                             [](const IndexEntry& e, std::uint32_t h) { return e.hash < h; });
  for (; it != index.end() && it->hash == hash; ++it)
    if (EqualsIgnoreAsciiCase(rows[it->position].key, name)) return it->position;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Enumerations

template <class E>
struct TypedRow {
  E value;
  const char* keyword;  // null: a row without keyword
};

#define MEZT48_KW_TABLE(Base, Set) constexpr TypedRow<MelcaroZt48##Base##Enum> kRows_##Base##_##Set[] = {
#define MEZT48_KW_TABLE_END() };
#define MEZT48_KW_ROW(Value, Keyword) {Value, Keyword},
#define MEZT48_KW_ROW_NOKW(Value) {Value, nullptr},
#include "tables/enum_keywords.def"

template <class E, std::size_t N>
constexpr std::array<CEnumRow, N> Listed(const TypedRow<E> (&rows)[N]) {
  std::array<CEnumRow, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = {static_cast<LONG>(rows[i].value), {rows[i].keyword, nullptr}};
  return out;
}

// The enumerations that travel as keywords, in catalogue order.
enum class KeywordEnum : std::uint8_t {
#define MEZT48_KW_ENUM(Base) Base,
#include "tables/enum_keywords.def"
  Count
};
constexpr std::size_t kKeywordEnumCount = static_cast<std::size_t>(KeywordEnum::Count);

// Their base names, for the type-name lookup.
struct TypeName {
  std::string_view key;
  KeywordEnum enumeration;
};
constexpr TypeName kTypeNames[] = {
#define MEZT48_KW_ENUM(Base) {#Base, KeywordEnum::Base},
#include "tables/enum_keywords.def"
};
constexpr auto kTypeNameIndex = MakeIndex(kTypeNames);

// The lookup strips "MelcaroZt48" and "Enum" from a type name before it
// compares; that is only sound while no base name has either itself.
constexpr bool BaseNamesAreBare() {
  for (const TypeName& t : kTypeNames) {
    const std::string_view k = t.key;
    if (k.size() >= 11 && EqualsIgnoreAsciiCase(k.substr(0, 11), "MelcaroZt48")) return false;
    if (k.size() >= 4 && EqualsIgnoreAsciiCase(k.substr(k.size() - 4), "Enum")) return false;
  }
  return true;
}
static_assert(BaseNamesAreBare());

// Every member key of every enumeration, in catalogue order, and the
// converter of each at the same position.
struct EnumKey {
  KeywordEnum enumeration;
  std::string_view key;
};
constexpr EnumKey kEnumKeys[] = {
#define MEZT48_KW_KEY(Base, Key, Set) {KeywordEnum::Base, Key},
#include "tables/enum_keywords.def"
};
constinit CEnumCommandConverter g_enumConverters[] = {
#define MEZT48_KW_KEY(Base, Key, Set) {TableOf<kRows_##Base##_##Set>::table, false},
#include "tables/enum_keywords.def"
};

constexpr std::size_t kEnumKeyCount = std::size(kEnumKeys);

// Where the keys of each enumeration stand in kEnumKeys (together, the one
// an empty member key selects first) and how many there are: a handful,
// searched one by one.
struct KeyRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

constexpr std::array<KeyRange, kKeywordEnumCount> MakeKeyRanges() {
  std::array<KeyRange, kKeywordEnumCount> ranges{};
  for (std::size_t i = 0; i < kEnumKeyCount; ++i) {
    KeyRange& r = ranges[static_cast<std::size_t>(kEnumKeys[i].enumeration)];
    if (r.count == 0) r.first = i;
    if (r.first + r.count != i) throw "the keys of one enumeration must stand together";
    for (std::size_t j = r.first; j < i; ++j)
      if (EqualsIgnoreAsciiCase(kEnumKeys[j].key, kEnumKeys[i].key)) throw "the keys of one enumeration must differ";
    ++r.count;
  }
  for (const KeyRange& r : ranges)
    if (r.count == 0) throw "every enumeration needs at least one key";
  return ranges;
}
constexpr std::array<KeyRange, kKeywordEnumCount> kKeyRanges = MakeKeyRanges();

std::optional<KeywordEnum> FindEnumeration(std::string_view typeName) {
  // X, "MelcaroZt48" X "Enum", "MelcaroZt48" X and X "Enum" all name X; no
  // base name itself begins with "MelcaroZt48" or ends with "Enum".
  std::string_view base = typeName;
  if (base.size() >= 11 && EqualsIgnoreAsciiCase(base.substr(0, 11), "MelcaroZt48")) base.remove_prefix(11);
  if (base.size() >= 4 && EqualsIgnoreAsciiCase(base.substr(base.size() - 4), "Enum")) base.remove_suffix(4);
  const std::optional<std::size_t> i = Find(kTypeNames, kTypeNameIndex, base);
  if (!i) return std::nullopt;
  return kTypeNames[*i].enumeration;
}

// The position of the key `memberKey` (not empty) of an enumeration.
std::optional<std::size_t> FindEnumKey(KeywordEnum enumeration, std::string_view memberKey) {
  const KeyRange range = kKeyRanges[static_cast<std::size_t>(enumeration)];
  for (std::size_t i = range.first; i < range.first + range.count; ++i)
    if (EqualsIgnoreAsciiCase(kEnumKeys[i].key, memberKey)) return i;
  return std::nullopt;
}

IEnumCommandConverter* EnumConverter(KeywordEnum enumeration, std::string_view memberKey) {
  if (memberKey.empty()) return &g_enumConverters[kKeyRanges[static_cast<std::size_t>(enumeration)].first];
  const std::optional<std::size_t> i = FindEnumKey(enumeration, memberKey);
  return i ? &g_enumConverters[*i] : nullptr;
}

// ---------------------------------------------------------------------------
// VARIANT_BOOL

// The keywords of the rows 1, -1 and 0, at most two each.
struct BoolRowSet {
  const char* rows[3][2];
};

#define MEZT48_BOOL_TABLE(Set, ...) constexpr BoolRowSet kBool_##Set = {{__VA_ARGS__}};
#include "tables/bool_keywords.def"

constexpr std::array<CEnumRow, 3> Listed(const BoolRowSet& set) {
  return {{{1, {set.rows[0][0], set.rows[0][1]}},
           {VARIANT_TRUE, {set.rows[1][0], set.rows[1][1]}},
           {VARIANT_FALSE, {set.rows[2][0], set.rows[2][1]}}}};
}

struct BoolKey {
  std::string_view key;
};
constexpr BoolKey kBoolKeys[] = {
#define MEZT48_BOOL_KEY(Key, Set) {Key},
#include "tables/bool_keywords.def"
};
constinit CEnumCommandConverter g_boolConverters[] = {
#define MEZT48_BOOL_KEY(Key, Set) {TableOf<kBool_##Set>::table, true},
#include "tables/bool_keywords.def"
};
constinit CEnumCommandConverter g_defaultBoolConverter{TableOf<kBool_OneZero>::table, true};

constexpr auto kBoolKeyIndex = MakeIndex(kBoolKeys);

bool IsVariantBool(std::string_view typeName) { return EqualsIgnoreAsciiCase(typeName, "VARIANT_BOOL"); }

}  // namespace

template <>
IEnumCommandConverter* GetEnumCommandConverter<VARIANT_BOOL>(std::string_view memberKey) {
  if (memberKey.empty()) return &g_boolConverters[0];
  const std::optional<std::size_t> i = Find(kBoolKeys, kBoolKeyIndex, memberKey);
  return i ? &g_boolConverters[*i] : &g_defaultBoolConverter;
}

#define MEZT48_KW_ENUM(Base)                                                                            \
  template <>                                                                                           \
  IEnumCommandConverter* GetEnumCommandConverter<MelcaroZt48##Base##Enum>(std::string_view memberKey) { \
    return EnumConverter(KeywordEnum::Base, memberKey);                                                 \
  }
#include "tables/enum_keywords.def"

IEnumCommandConverter* GetEnumCommandConverter(std::string_view typeName, std::string_view memberKey) {
  if (IsVariantBool(typeName)) return GetEnumCommandConverter<VARIANT_BOOL>(memberKey);
  const std::optional<KeywordEnum> enumeration = FindEnumeration(typeName);
  return enumeration ? EnumConverter(*enumeration, memberKey) : nullptr;
}

bool HasOwnKeywordTable(std::string_view typeName, std::string_view memberKey) {
  if (memberKey.empty()) return false;
  if (IsVariantBool(typeName)) return Find(kBoolKeys, kBoolKeyIndex, memberKey).has_value();
  const std::optional<KeywordEnum> enumeration = FindEnumeration(typeName);
  return enumeration && FindEnumKey(*enumeration, memberKey).has_value();
}

}  // namespace mezt48
