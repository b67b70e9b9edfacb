// Keyword tables: the instrument names each value of an enumeration or
// Boolean property by a keyword ("RMS", "ON", "1"). A table (CEnumCommand)
// maps values to the keyword written and keywords read back to values, for
// one model, one family or every model; a converter (CEnumCommandConverter)
// holds the tables of one member and picks one by the instrument model.
//
// Tables and converters never change once built and are read by any number
// of threads without locks.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/model_table.h"
#include "mezt48/platform/types.h"

namespace mezt48 {

// One row of a table: a value and its keywords, the first of which is
// written; every one is accepted when reading. The list may be empty.
template <class T>
struct CEnumEntry {
  CEnumEntry(T value, std::initializer_list<const char*> keywords) : m_value(value) {
    m_keywords.reserve(keywords.size());
    for (const char* k : keywords) m_keywords.emplace_back(k);
  }
  CEnumEntry(T value, std::vector<std::string> keywords) : m_value(value), m_keywords(std::move(keywords)) {}

  T m_value;
  std::vector<std::string> m_keywords;
};

// Base of everything chosen by instrument model. The model name is empty
// (every model), a model name ("ZT4801PD") or a family name ("PD").
class CModelBasedType {
 public:
  explicit CModelBasedType(std::string model) : m_model(std::move(model)) {}
  virtual ~CModelBasedType() = default;
  CModelBasedType(const CModelBasedType&) = delete;
  CModelBasedType& operator=(const CModelBasedType&) = delete;

  const std::string& Model() const { return m_model; }

 protected:
  std::string m_model;
};

// The keyword table of one model, family or every model, with values held
// as 32-bit signed numbers (VARIANT_BOOL values sign-extended).
class CEnumCommandBase : public CModelBasedType {
 public:
  // The keyword written for `value` (possibly empty); false when the table
  // has no row for it, leaving `command` unchanged.
  bool ValueToCommand(LONG value, std::string* command) const;
  // The value of `keyword`, matched exactly (case-sensitive, no trimming);
  // false when no row lists it, leaving `value` unchanged.
  bool CommandToValue(std::string_view keyword, LONG* value) const;
  // Length of the longest keyword read (every keyword counts); 0 when none.
  LONG GetMaxCommandLength() const;

 protected:
  explicit CEnumCommandBase(std::string model) : CModelBasedType(std::move(model)) {}
  // Enters one row: its first keyword (or "") becomes the value's written
  // keyword, replacing an earlier row's; each keyword reads as this value,
  // replacing an earlier row's.
  void AddEntry(LONG value, const std::vector<std::string>& keywords);

 private:
  std::unordered_map<LONG, std::string> m_valueToCommand;
  std::unordered_map<std::string, LONG, TransparentStringHash, std::equal_to<>> m_commandToValue;
};

// A table of value type T (VARIANT_BOOL or an enumeration), built from its
// rows in order.
template <class T>
class CEnumCommand final : public CEnumCommandBase {
 public:
  CEnumCommand(std::string model, const std::vector<CEnumEntry<T>>& entries) : CEnumCommandBase(std::move(model)) {
    for (const auto& e : entries) AddEntry(static_cast<LONG>(e.m_value), e.m_keywords);
  }
};

// The tables of one converter by model name. A table entered for a family
// stands under each model of the family but is owned once.
template <class TTable>
class CModelBasedMap {
 public:
  CModelBasedMap() = default;
  virtual ~CModelBasedMap() = default;
  CModelBasedMap(const CModelBasedMap&) = delete;
  CModelBasedMap& operator=(const CModelBasedMap&) = delete;

  // Takes the tables over, in order, by their model names:
  // - empty: the table for every model (a later one displaces an earlier);
  // - a model: the model's table, displacing whatever stood there;
  // - a family: the table of each of its models that has none yet (a
  //   model's own table and an earlier family table stay);
  // - anything else: the table takes part in no lookup and is dropped.
  void Add(std::vector<std::unique_ptr<TTable>> tables, const CModelFamilyMap& families) {
    for (auto& table : tables) {
      if (!table) continue;
      const std::string& name = table->Model();
      if (name.empty()) {
        m_default = table.get();
      } else if (families.FamilyOf(name) != nullptr) {
        m_map.insert_or_assign(name, table.get());
      } else if (auto family = families.FamilyToModels().find(name); family != families.FamilyToModels().end()) {
        for (const std::string& model : family->second) m_map.emplace(model, table.get());
      } else {
        continue;
      }
      m_commands.push_back(std::move(table));
    }
  }

  // The table for `model` (exact match), else the table for every model,
  // else null.
  const TTable* LookupWithDefault(std::string_view model) const {
    if (!m_map.empty()) {
      auto it = m_map.find(model);
      if (it != m_map.end()) return it->second;
    }
    return m_default;
  }

  // Every table entered, once each, in the order entered.
  const std::vector<std::unique_ptr<TTable>>& Commands() const { return m_commands; }

 private:
  // The tables of single models (entered directly or through a family), and
  // the one for every model, kept apart so that the common case of a
  // converter with only the latter needs no hashing of the model name.
  std::unordered_map<std::string, TTable*, TransparentStringHash, std::equal_to<>> m_map;
  TTable* m_default = nullptr;
  std::vector<std::unique_ptr<TTable>> m_commands;
};

// The keyword converter of one member and value type, as the formatter sees
// it. Values travel as 32-bit signed numbers. Converters are static and
// never released through this interface.
class IEnumCommandConverter {
 public:
  // The keyword written for `value` with the table of `model`; false (and
  // `command` unchanged) when there is no table or no row for the value.
  virtual bool ValueToCommand(std::string_view model, LONG value, std::string* command) const = 0;
  // The value of a reply: `text` is trimmed of white space at both ends and
  // matched exactly against the keywords of the table of `model`; false (and
  // `value` unchanged) when there is no table or no match.
  virtual bool CommandToValue(std::string_view model, std::string_view text, LONG* value) const = 0;
  // Length of the longest keyword of all the converter's tables, over all
  // models; the widest field a reply keyword can take.
  virtual LONG GetMaxCommandLength() const = 0;

 protected:
  ~IEnumCommandConverter() = default;
};

// The one implementation of every converter; the VARIANT_BOOL instance
// narrows values to 16 bits before looking them up.
class CEnumCommandConverterBase : public IEnumCommandConverter {
 public:
  virtual ~CEnumCommandConverterBase() = default;
  CEnumCommandConverterBase(const CEnumCommandConverterBase&) = delete;
  CEnumCommandConverterBase& operator=(const CEnumCommandConverterBase&) = delete;

  bool ValueToCommand(std::string_view model, LONG value, std::string* command) const final;
  bool CommandToValue(std::string_view model, std::string_view text, LONG* value) const final;
  LONG GetMaxCommandLength() const final { return m_maxCommandLength; }

  const CModelBasedMap<CEnumCommandBase>& Map() const { return m_map; }

 protected:
  CEnumCommandConverterBase(bool sixteenBit, std::vector<std::unique_ptr<CEnumCommandBase>> tables,
                            const CModelFamilyMap& families);

 private:
  const bool m_sixteenBit;
  LONG m_maxCommandLength = 0;
  CModelBasedMap<CEnumCommandBase> m_map;
};

template <class T>
class CEnumCommandConverter final : public CEnumCommandConverterBase {
 public:
  explicit CEnumCommandConverter(std::vector<std::unique_ptr<CEnumCommand<T>>> tables,
                                 const CModelFamilyMap& families = GetModelFamilies())
      : CEnumCommandConverterBase(std::is_same_v<T, VARIANT_BOOL>, Upcast(std::move(tables)), families) {}

 private:
  static std::vector<std::unique_ptr<CEnumCommandBase>> Upcast(std::vector<std::unique_ptr<CEnumCommand<T>>> in) {
    std::vector<std::unique_ptr<CEnumCommandBase>> out;
    out.reserve(in.size());
    for (auto& t : in) out.push_back(std::move(t));
    return out;
  }
};

}  // namespace mezt48
