#include "tables/enum_catalogue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ascii_text.h"

namespace mezt48 {
namespace {

using Builder = std::unique_ptr<CEnumCommandConverterBase> (*)();

// One member key's converter, built on the first request. A build that
// throws leaves the slot empty for the next request to try again. Slots are
// constant-initialised, so nothing runs when the library loads; the built
// converter is destroyed when the library unloads.
class LazyConverter {
 public:
  constexpr LazyConverter() = default;
  LazyConverter(const LazyConverter&) = delete;
  LazyConverter& operator=(const LazyConverter&) = delete;
  ~LazyConverter() { delete built_.load(std::memory_order_acquire); }

  IEnumCommandConverter* Get(Builder build) {
    if (CEnumCommandConverterBase* c = built_.load(std::memory_order_acquire)) return c;
    std::lock_guard<std::mutex> lock(mutex_);
    if (CEnumCommandConverterBase* c = built_.load(std::memory_order_relaxed)) return c;
    CEnumCommandConverterBase* c = build().release();
    built_.store(c, std::memory_order_release);
    return c;
  }

 private:
  std::atomic<CEnumCommandConverterBase*> built_{nullptr};
  std::mutex mutex_;
};

// FNV-1a over the length and the last 20 characters, lower-cased: member
// keys share long prefixes ("IMelcaroZt48Sense...") and differ towards
// their end, so this spreads them as well as hashing the whole key.
constexpr std::uint32_t HashIgnoringCase(std::string_view s) {
  std::uint32_t h = (2166136261u ^ static_cast<std::uint32_t>(s.size())) * 16777619u;
  if (s.size() > 20) s.remove_prefix(s.size() - 20);
  for (char c : s) {
    h ^= static_cast<unsigned char>(AsciiToLower(c));
    h *= 16777619u;
  }
  return h;
}

// An open-addressing hash index over the `key` fields of a constant array,
// matching keys ignoring ASCII case; built at compile time, which also
// proves that no two keys are equal ignoring case.
template <std::size_t Slots>
struct CaseInsensitiveIndex {
  static_assert((Slots & (Slots - 1)) == 0, "a power of two");
  static constexpr std::uint8_t kEmpty = 0xFF;
  std::array<std::uint8_t, Slots> slots{};

  template <std::size_t N, class Key>
  static constexpr CaseInsensitiveIndex Build(const Key (&keys)[N]) {
    static_assert(N < kEmpty && 2 * N <= Slots, "room for every key and a short probe");
    CaseInsensitiveIndex index;
    index.slots.fill(kEmpty);
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t h = HashIgnoringCase(keys[i].key) & (Slots - 1);
      for (; index.slots[h] != kEmpty; h = (h + 1) & (Slots - 1))
        if (EqualsIgnoreAsciiCase(keys[index.slots[h]].key, keys[i].key)) throw "keys must differ ignoring case";
      index.slots[h] = static_cast<std::uint8_t>(i);
    }
    return index;
  }

  // The position of `key` in `keys`, or -1.
  template <std::size_t N, class Key>
  int Find(const Key (&keys)[N], std::string_view key) const {
    for (std::size_t h = HashIgnoringCase(key) & (Slots - 1); slots[h] != kEmpty; h = (h + 1) & (Slots - 1))
      if (EqualsIgnoreAsciiCase(keys[slots[h]].key, key)) return slots[h];
    return -1;
  }
};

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

template <class E, const auto& Rows>
std::unique_ptr<CEnumCommandConverterBase> BuildEnumConverter() {
  std::vector<CEnumEntry<E>> entries;
  entries.reserve(std::size(Rows));
  for (const TypedRow<E>& row : Rows) {
    std::vector<std::string> keywords;
    if (row.keyword) keywords.emplace_back(row.keyword);
    entries.emplace_back(row.value, std::move(keywords));
  }
  std::vector<std::unique_ptr<CEnumCommand<E>>> tables;
  tables.push_back(std::make_unique<CEnumCommand<E>>(std::string(), entries));
  return std::make_unique<CEnumCommandConverter<E>>(std::move(tables));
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

// Every member key of every enumeration, grouped by enumeration, each group
// in the order its keys are tried.
struct EnumKey {
  KeywordEnum enumeration;
  std::string_view key;
  Builder build;
};
constexpr EnumKey kEnumKeys[] = {
#define MEZT48_KW_KEY(Base, Key, Set) \
  {KeywordEnum::Base, Key, &BuildEnumConverter<MelcaroZt48##Base##Enum, kRows_##Base##_##Set>},
#include "tables/enum_keywords.def"
};

constexpr std::size_t kEnumKeyCount = std::size(kEnumKeys);
static_assert(kEnumKeyCount == 81, "the catalogue knows 81 member keys");
static_assert(kKeywordEnumCount == 40, "40 enumerations travel as keywords");

constinit LazyConverter g_enumConverters[kEnumKeyCount];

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
    ++r.count;
  }
  for (const KeyRange& r : ranges)
    if (r.count == 0) throw "every enumeration needs at least one key";
  return ranges;
}
constexpr std::array<KeyRange, kKeywordEnumCount> kKeyRanges = MakeKeyRanges();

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

constexpr auto kTypeNameIndex = CaseInsensitiveIndex<128>::Build(kTypeNames);

IEnumCommandConverter* EnumConverter(KeywordEnum enumeration, std::string_view memberKey) {
  const KeyRange range = kKeyRanges[static_cast<std::size_t>(enumeration)];
  std::size_t pick = range.first;
  if (!memberKey.empty()) {
    std::size_t i = range.first;
    const std::size_t end = range.first + range.count;
    while (i < end && !EqualsIgnoreAsciiCase(kEnumKeys[i].key, memberKey)) ++i;
    if (i == end) return nullptr;
    pick = i;
  }
  return g_enumConverters[pick].Get(kEnumKeys[pick].build);
}

// ---------------------------------------------------------------------------
// VARIANT_BOOL

// The keywords of the rows 1, -1 and 0, at most two each.
struct BoolRowSet {
  const char* rows[3][2];
};

#define MEZT48_BOOL_TABLE(Set, ...) constexpr BoolRowSet kBool_##Set = {{__VA_ARGS__}};
#include "tables/bool_keywords.def"

template <const BoolRowSet& Rows>
std::unique_ptr<CEnumCommandConverterBase> BuildBoolConverter() {
  static constexpr VARIANT_BOOL kValues[3] = {1, VARIANT_TRUE, VARIANT_FALSE};
  std::vector<CEnumEntry<VARIANT_BOOL>> entries;
  for (int r = 0; r < 3; ++r) {
    std::vector<std::string> keywords;
    for (const char* k : Rows.rows[r])
      if (k) keywords.emplace_back(k);
    entries.emplace_back(kValues[r], std::move(keywords));
  }
  std::vector<std::unique_ptr<CEnumCommand<VARIANT_BOOL>>> tables;
  tables.push_back(std::make_unique<CEnumCommand<VARIANT_BOOL>>(std::string(), entries));
  return std::make_unique<CEnumCommandConverter<VARIANT_BOOL>>(std::move(tables));
}

struct BoolKey {
  std::string_view key;
  Builder build;
};
constexpr BoolKey kBoolKeys[] = {
#define MEZT48_BOOL_KEY(Key, Set) {Key, &BuildBoolConverter<kBool_##Set>},
#include "tables/bool_keywords.def"
};

constexpr std::size_t kBoolKeyCount = std::size(kBoolKeys);
static_assert(kBoolKeyCount == 99, "99 member keys have a Boolean table of their own");
constexpr auto kBoolKeyIndex = CaseInsensitiveIndex<256>::Build(kBoolKeys);

constinit LazyConverter g_boolConverters[kBoolKeyCount];
constinit LazyConverter g_defaultBoolConverter;

// Strips `affix` from the front (or back) of `name` when it is there,
// ignoring ASCII case.
bool StripPrefix(std::string_view& name, std::string_view affix) {
  if (name.size() < affix.size() || !EqualsIgnoreAsciiCase(name.substr(0, affix.size()), affix)) return false;
  name.remove_prefix(affix.size());
  return true;
}
bool StripSuffix(std::string_view& name, std::string_view affix) {
  if (name.size() < affix.size() || !EqualsIgnoreAsciiCase(name.substr(name.size() - affix.size()), affix))
    return false;
  name.remove_suffix(affix.size());
  return true;
}

}  // namespace

template <>
IEnumCommandConverter* GetEnumCommandConverter<VARIANT_BOOL>(std::string_view memberKey) {
  if (memberKey.empty()) return g_boolConverters[0].Get(kBoolKeys[0].build);
  const int i = kBoolKeyIndex.Find(kBoolKeys, memberKey);
  if (i < 0) return g_defaultBoolConverter.Get(&BuildBoolConverter<kBool_OneZero>);
  return g_boolConverters[i].Get(kBoolKeys[i].build);
}

#define MEZT48_KW_ENUM(Base)                                                                            \
  template <>                                                                                           \
  IEnumCommandConverter* GetEnumCommandConverter<MelcaroZt48##Base##Enum>(std::string_view memberKey) { \
    return EnumConverter(KeywordEnum::Base, memberKey);                                                 \
  }
#include "tables/enum_keywords.def"

IEnumCommandConverter* GetEnumCommandConverter(std::string_view typeName, std::string_view memberKey) {
  if (EqualsIgnoreAsciiCase(typeName, "VARIANT_BOOL")) return GetEnumCommandConverter<VARIANT_BOOL>(memberKey);
  // X, "MelcaroZt48" X "Enum", "MelcaroZt48" X and X "Enum" all name X; no
  // base name itself begins with "MelcaroZt48" or ends with "Enum".
  std::string_view base = typeName;
  StripPrefix(base, "MelcaroZt48");
  StripSuffix(base, "Enum");
  const int i = kTypeNameIndex.Find(kTypeNames, base);
  if (i < 0) return nullptr;
  return EnumConverter(kTypeNames[i].enumeration, memberKey);
}

}  // namespace mezt48
