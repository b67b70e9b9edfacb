// Keyword tables: the instrument names each value of an enumeration or
// Boolean property by a keyword ("RMS", "ON", "1"). A table (CEnumCommand)
// maps values to the keyword written and keywords read back to values; a
// converter (CEnumCommandConverter) is a table as the keyword formatter sees
// it, one per member key (tables/enum_catalogue.h).
//
// Tables are constant data: their rows are sorted when the driver is
// compiled (SortEnumRows) and searched in place, and any number of threads
// read them without locks. The keywords hold for every instrument model.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/keyword_reply.h"
#include "mezt48/platform/types.h"

namespace mezt48 {

// One row of a table in one direction: a value and a keyword.
struct CEnumEntry {
  LONG value;
  std::string_view keyword;
};

// The keyword table of a member: the keyword written for each value ("" for
// a row without keyword) in value order, the value each keyword reads as in
// keyword order, and the length of the longest keyword read.
class CEnumCommand {
 public:
  constexpr CEnumCommand(std::span<const CEnumEntry> written, std::span<const CEnumEntry> read, LONG maxLength)
      : written_(written), read_(read), maxLength_(maxLength) {}

  // The keyword written for `value` (possibly empty); false when the table
  // has no row for it, leaving `command` unchanged.
  bool ValueToCommand(LONG value, std::string* command) const {
    auto it = std::lower_bound(written_.begin(), written_.end(), value,
                               [](const CEnumEntry& e, LONG v) { return e.value < v; });
    if (it == written_.end() || it->value != value) return false;
    *command = it->keyword;
    return true;
  }
  // The value of a reply, by the keyword reply rule (base/keyword_reply.h);
  // false when the reply reads as no keyword, leaving `value` unchanged.
  bool CommandToValue(std::string_view reply, LONG* value) const {
    return MatchReplyKeyword(reply, [&](std::string_view keyword) {
      auto it = std::lower_bound(read_.begin(), read_.end(), keyword,
                                 [](const CEnumEntry& e, std::string_view k) { return e.keyword < k; });
      if (it == read_.end() || it->keyword != keyword) return false;
      *value = it->value;
      return true;
    });
  }
  // Length of the longest keyword read; 0 when none.
  LONG GetMaxCommandLength() const { return maxLength_; }

 private:
  std::span<const CEnumEntry> written_;
  std::span<const CEnumEntry> read_;
  LONG maxLength_;
};

// A row as the keyword lists give it: its value and up to two keywords, the
// first written, each read (null: none).
struct CEnumRow {
  LONG value;
  const char* keywords[2];
};

// The two sorted directions of a table of N rows. Where two rows give one
// value, or one keyword, the later row wins.
template <std::size_t N>
struct CEnumRows {
  std::array<CEnumEntry, N> written{};
  std::size_t writtenCount = 0;
  std::array<CEnumEntry, 2 * N> read{};
  std::size_t readCount = 0;
  LONG maxLength = 0;

  // The table over these rows, which must outlive it (a constant).
  constexpr CEnumCommand Table() const {
    return CEnumCommand({written.data(), writtenCount}, {read.data(), readCount}, maxLength);
  }
};

namespace detail {

// Sorts the first `count` entries by `key` and keeps, of the entries with
// one key, the one listed last. Returns how many are kept.
template <std::size_t M, class Key>
constexpr std::size_t SortKeepingLast(std::array<CEnumEntry, M>& rows, std::size_t count, Key key) {
  std::array<std::size_t, M> order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.begin() + count, [&](std::size_t a, std::size_t b) {
    return key(rows[a]) != key(rows[b]) ? key(rows[a]) < key(rows[b]) : a < b;
  });
  std::array<CEnumEntry, M> kept{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && key(rows[order[i]]) == key(rows[order[i + 1]])) continue;
    kept[n++] = rows[order[i]];
  }
  rows = kept;
  return n;
}

}  // namespace detail

// The sorted table of rows listed in order, at compile time.
template <std::size_t N>
constexpr CEnumRows<N> SortEnumRows(const std::array<CEnumRow, N>& listed) {
  CEnumRows<N> out;
  for (const CEnumRow& row : listed) {
    out.written[out.writtenCount++] = {row.value, row.keywords[0] ? row.keywords[0] : ""};
    for (const char* keyword : row.keywords) {
      if (!keyword) continue;
      out.read[out.readCount++] = {row.value, keyword};
      out.maxLength = std::max(out.maxLength, static_cast<LONG>(std::string_view(keyword).size()));
    }
  }
  out.writtenCount =
      detail::SortKeepingLast(out.written, out.writtenCount, [](const CEnumEntry& e) { return e.value; });
  out.readCount = detail::SortKeepingLast(out.read, out.readCount, [](const CEnumEntry& e) { return e.keyword; });
  return out;
}

// The keyword converter of one member and value type, as the formatter sees
// it. Values travel as 32-bit signed numbers. Converters are static and
// never released through this interface. `model` is the instrument model;
// the keywords of this driver's tables hold for every model.
class IEnumCommandConverter {
 public:
  // The keyword written for `value`; false (and `command` unchanged) when
  // there is no row for the value.
  virtual bool ValueToCommand(std::string_view model, LONG value, std::string* command) const = 0;
  // The value of a reply, by the keyword reply rule (base/keyword_reply.h);
  // false (and `value` unchanged) when the reply reads as no keyword.
  virtual bool CommandToValue(std::string_view model, std::string_view text, LONG* value) const = 0;
  // Length of the longest keyword of the converter's table: the longest
  // keyword a reply can hold.
  virtual LONG GetMaxCommandLength() const = 0;

 protected:
  ~IEnumCommandConverter() = default;
};

// The converter of one member key over its table. The VARIANT_BOOL
// converters narrow values to 16 bits before looking them up.
class CEnumCommandConverter final : public IEnumCommandConverter {
 public:
  constexpr CEnumCommandConverter(const CEnumCommand& table, bool sixteenBit)
      : table_(table), sixteenBit_(sixteenBit) {}

  bool ValueToCommand(std::string_view, LONG value, std::string* command) const override {
    // A VARIANT_BOOL travels in 16 bits: 65535 is -1, 65536 is 0.
    if (sixteenBit_) value = static_cast<VARIANT_BOOL>(static_cast<USHORT>(value));
    return table_.ValueToCommand(value, command);
  }
  bool CommandToValue(std::string_view, std::string_view text, LONG* value) const override {
    return table_.CommandToValue(text, value);
  }
  LONG GetMaxCommandLength() const override { return table_.GetMaxCommandLength(); }

 private:
  const CEnumCommand& table_;
  const bool sixteenBit_;
};

}  // namespace mezt48
