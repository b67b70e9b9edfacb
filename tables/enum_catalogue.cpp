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

struct KeywordRow {
  LONG value;
  std::string_view keyword;
};

// One table of the catalogue: the keyword written for each value ("" for a
// row without keyword) in value order, the value each keyword reads as in
// keyword order, and the length of the longest keyword read. Keywords do
// not depend on the instrument model.
struct KeywordTable {
  std::span<const KeywordRow> written;
  std::span<const KeywordRow> read;
  LONG maxLength;
};

// A row as the .def files list it: its value and up to two keywords, the
// first written, each read.
struct ListedRow {
  LONG value;
  const char* keywords[2];
};

// The two sorted lists of a table of N listed rows. Where two rows give one
// value, or one keyword, the later row wins.
template <std::size_t N>
struct SortedRows {
  std::array<KeywordRow, N> written{};
  std::size_t writtenCount = 0;
  std::array<KeywordRow, 2 * N> read{};
  std::size_t readCount = 0;
  LONG maxLength = 0;
};

// Sorts the first `count` rows by `key` and keeps, of the rows with one key,
// the one listed last. Returns how many rows are kept.
template <std::size_t M, class Key>
constexpr std::size_t SortKeepingLast(std::array<KeywordRow, M>& rows, std::size_t count, Key key) {
  std::array<std::size_t, M> order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.begin() + count, [&](std::size_t a, std::size_t b) {
    return key(rows[a]) != key(rows[b]) ? key(rows[a]) < key(rows[b]) : a < b;
  });
  std::array<KeywordRow, M> kept{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && key(rows[order[i]]) == key(rows[order[i + 1]])) continue;
    kept[n++] = rows[order[i]];
  }
  rows = kept;
  return n;
}

template <std::size_t N>
constexpr SortedRows<N> SortRows(const std::array<ListedRow, N>& listed) {
  SortedRows<N> out;
  for (const ListedRow& row : listed) {
    out.written[out.writtenCount++] = {row.value, row.keywords[0] ? row.keywords[0] : ""};
    for (const char* keyword : row.keywords) {
      if (!keyword) continue;
      out.read[out.readCount++] = {row.value, keyword};
      out.maxLength = std::max(out.maxLength, static_cast<LONG>(std::string_view(keyword).size()));
    }
  }
  out.writtenCount = SortKeepingLast(out.written, out.writtenCount, [](const KeywordRow& r) { return r.value; });
  out.readCount = SortKeepingLast(out.read, out.readCount, [](const KeywordRow& r) { return r.keyword; });
  return out;
}

// The table of a row list, made once per list.
template <const auto& Rows>
struct TableOf {
  static constexpr auto sorted = SortRows(Listed(Rows));
  static constexpr KeywordTable table{{sorted.written.data(), sorted.writtenCount},
                                      {sorted.read.data(), sorted.readCount},
                                      sorted.maxLength};
};

// The converter of one member key. Every key has its own, also where keys
// share a table; the VARIANT_BOOL converters narrow values to 16 bits first.
class CKeywordTableConverter final : public IEnumCommandConverter {
 public:
  constexpr CKeywordTableConverter(const KeywordTable& table, bool sixteenBit)
      : table_(table), sixteenBit_(sixteenBit) {}

  bool ValueToCommand(std::string_view, LONG value, std::string* command) const override {
    // A VARIANT_BOOL travels in 16 bits: 65535 is -1, 65536 is 0.
    if (sixteenBit_) value = static_cast<VARIANT_BOOL>(static_cast<USHORT>(value));
    auto it = std::lower_bound(table_.written.begin(), table_.written.end(), value,
                               [](const KeywordRow& r, LONG v) { return r.value < v; });
    if (it == table_.written.end() || it->value != value) return false;
    *command = it->keyword;
    return true;
  }

  bool CommandToValue(std::string_view, std::string_view text, LONG* value) const override {
    const std::string_view keyword = TrimBlanks(text);
    auto it = std::lower_bound(table_.read.begin(), table_.read.end(), keyword,
                               [](const KeywordRow& r, std::string_view k) { return r.keyword < k; });
    if (it == table_.read.end() || it->keyword != keyword) return false;
    *value = it->value;
    return true;
  }

  LONG GetMaxCommandLength() const override { return table_.maxLength; }

 private:
  const KeywordTable& table_;
  const bool sixteenBit_;
};

// ---------------------------------------------------------------------------
// Member keys and type names: sorted ignoring ASCII case at compile time,
// which also proves that no two are equal ignoring case.

template <class Row, std::size_t N, class Less>
constexpr std::array<std::uint8_t, N> SortedOrder(const Row (&rows)[N], Less less) {
  static_assert(N <= 256, "positions fit a byte");
  std::array<std::uint8_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) { return less(rows[a], rows[b]); });
  for (std::size_t i = 1; i < N; ++i)
    if (!less(rows[order[i - 1]], rows[order[i]])) throw "keys must differ ignoring case";
  return order;
}

// The position in `rows` of the row equal to `probe` by `less`, or nothing.
template <class Row, std::size_t N, class Less>
std::optional<std::size_t> FindInOrder(const Row (&rows)[N], const std::array<std::uint8_t, N>& order,
                                       const Row& probe, Less less) {
  auto it = std::lower_bound(order.begin(), order.end(), probe,
                             [&](std::uint8_t i, const Row& p) { return less(rows[i], p); });
  if (it == order.end() || less(probe, rows[*it])) return std::nullopt;
  return *it;
}

constexpr bool KeyLess(std::string_view a, std::string_view b) { return CompareIgnoreAsciiCase(a, b) < 0; }

// Orders rows by their `key` alone.
constexpr auto kByKey = [](const auto& a, const auto& b) { return KeyLess(a.key, b.key); };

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
constexpr std::array<ListedRow, N> Listed(const TypedRow<E> (&rows)[N]) {
  std::array<ListedRow, N> out{};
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
constexpr auto kTypeNameOrder = SortedOrder(kTypeNames, kByKey);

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
constinit CKeywordTableConverter g_enumConverters[] = {
#define MEZT48_KW_KEY(Base, Key, Set) {TableOf<kRows_##Base##_##Set>::table, false},
#include "tables/enum_keywords.def"
};

constexpr std::size_t kEnumKeyCount = std::size(kEnumKeys);
static_assert(kEnumKeyCount == 81, "the catalogue knows 81 member keys");
static_assert(kKeywordEnumCount == 40, "40 enumerations travel as keywords");

// The keys sorted by enumeration, then by key ignoring case.
struct EnumKeyLess {
  constexpr bool operator()(const EnumKey& a, const EnumKey& b) const {
    return a.enumeration != b.enumeration ? a.enumeration < b.enumeration : KeyLess(a.key, b.key);
  }
};
constexpr auto kEnumKeyOrder = SortedOrder(kEnumKeys, EnumKeyLess());

// The first key of each enumeration, which an empty member key selects.
constexpr std::array<std::uint8_t, kKeywordEnumCount> MakeFirstKeys() {
  std::array<std::uint8_t, kKeywordEnumCount> first{};
  std::array<bool, kKeywordEnumCount> seen{};
  for (std::size_t i = kEnumKeyCount; i-- > 0;) {
    first[static_cast<std::size_t>(kEnumKeys[i].enumeration)] = static_cast<std::uint8_t>(i);
    seen[static_cast<std::size_t>(kEnumKeys[i].enumeration)] = true;
  }
  for (bool s : seen)
    if (!s) throw "every enumeration needs at least one key";
  return first;
}
constexpr auto kFirstEnumKeys = MakeFirstKeys();

std::optional<KeywordEnum> FindEnumeration(std::string_view typeName) {
  // X, "MelcaroZt48" X "Enum", "MelcaroZt48" X and X "Enum" all name X; no
  // base name itself begins with "MelcaroZt48" or ends with "Enum".
  std::string_view base = typeName;
  if (base.size() >= 11 && EqualsIgnoreAsciiCase(base.substr(0, 11), "MelcaroZt48")) base.remove_prefix(11);
  if (base.size() >= 4 && EqualsIgnoreAsciiCase(base.substr(base.size() - 4), "Enum")) base.remove_suffix(4);
  const std::optional<std::size_t> i = FindInOrder(kTypeNames, kTypeNameOrder, TypeName{base, {}}, kByKey);
  if (!i) return std::nullopt;
  return kTypeNames[*i].enumeration;
}

// The position of the key `memberKey` (not empty) of an enumeration.
std::optional<std::size_t> FindEnumKey(KeywordEnum enumeration, std::string_view memberKey) {
  return FindInOrder(kEnumKeys, kEnumKeyOrder, EnumKey{enumeration, memberKey}, EnumKeyLess());
}

IEnumCommandConverter* EnumConverter(KeywordEnum enumeration, std::string_view memberKey) {
  if (memberKey.empty()) return &g_enumConverters[kFirstEnumKeys[static_cast<std::size_t>(enumeration)]];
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

constexpr std::array<ListedRow, 3> Listed(const BoolRowSet& set) {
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
constinit CKeywordTableConverter g_boolConverters[] = {
#define MEZT48_BOOL_KEY(Key, Set) {TableOf<kBool_##Set>::table, true},
#include "tables/bool_keywords.def"
};
constinit CKeywordTableConverter g_defaultBoolConverter{TableOf<kBool_OneZero>::table, true};

static_assert(std::size(kBoolKeys) == 99, "99 member keys have a Boolean table of their own");
constexpr auto kBoolKeyOrder = SortedOrder(kBoolKeys, kByKey);

bool IsVariantBool(std::string_view typeName) { return EqualsIgnoreAsciiCase(typeName, "VARIANT_BOOL"); }

}  // namespace

template <>
IEnumCommandConverter* GetEnumCommandConverter<VARIANT_BOOL>(std::string_view memberKey) {
  if (memberKey.empty()) return &g_boolConverters[0];
  const std::optional<std::size_t> i = FindInOrder(kBoolKeys, kBoolKeyOrder, BoolKey{memberKey}, kByKey);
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
  if (IsVariantBool(typeName)) return FindInOrder(kBoolKeys, kBoolKeyOrder, BoolKey{memberKey}, kByKey).has_value();
  const std::optional<KeywordEnum> enumeration = FindEnumeration(typeName);
  return enumeration && FindEnumKey(*enumeration, memberKey).has_value();
}

}  // namespace mezt48
