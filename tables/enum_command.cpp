/*
 * Converts between numeric values and keywords, with two maps per table, one for each direction.
 * AddEntry fills both maps, and the converter measures the finished tables before handing them to
 * its map. Each conversion then picks a table by model and searches it, giving false when the
 * table or the row is missing.
 */
#include "tables/enum_command.h"

#include "base/messages.h"

namespace mezt48 {

// The first keyword is the one written, while every keyword is read: (1, {"ON", "1"}) writes "ON"
// and reads either as 1. A value or keyword entered again takes the later entry.
void CEnumCommandBase::AddEntry(LONG value, const std::vector<std::string>& keywords) {
  m_valueToCommand.insert_or_assign(value, keywords.empty() ? std::string() : keywords.front());
  for (const std::string& keyword : keywords) m_commandToValue.insert_or_assign(keyword, value);
}

bool CEnumCommandBase::ValueToCommand(LONG value, std::string* command) const {
  auto it = m_valueToCommand.find(value);
  if (it == m_valueToCommand.end()) return false;
  *command = it->second;
  return true;
}

bool CEnumCommandBase::CommandToValue(std::string_view keyword, LONG* value) const {
  auto it = m_commandToValue.find(keyword);
  if (it == m_commandToValue.end()) return false;
  *value = it->second;
  return true;
}

LONG CEnumCommandBase::GetMaxCommandLength() const {
  std::size_t longest = 0;
  for (const auto& entry : m_commandToValue)
    if (entry.first.size() > longest) longest = entry.first.size();
  return static_cast<LONG>(longest);
}

CEnumCommandConverterBase::CEnumCommandConverterBase(bool sixteenBit,
                                                     std::vector<std::unique_ptr<CEnumCommandBase>> tables,
                                                     const CModelFamilyMap& families)
    : m_sixteenBit(sixteenBit) {
  // Every table handed over counts, also one whose model name is unknown
  // and which the map therefore drops.
  for (const auto& table : tables)
    if (table && table->GetMaxCommandLength() > m_maxCommandLength) m_maxCommandLength = table->GetMaxCommandLength();
  // Must come after the loop, since the move gives the tables away.
  m_map.Add(std::move(tables), families);
}

bool CEnumCommandConverterBase::ValueToCommand(std::string_view model, LONG value, std::string* command) const {
  // A VARIANT_BOOL travels in 16 bits: 65535 is -1, 65536 is 0.
  if (m_sixteenBit) value = static_cast<VARIANT_BOOL>(static_cast<USHORT>(value));
  const CEnumCommandBase* table = m_map.LookupWithDefault(model);
  return table != nullptr && table->ValueToCommand(value, command);
}

bool CEnumCommandConverterBase::CommandToValue(std::string_view model, std::string_view text, LONG* value) const {
  const CEnumCommandBase* table = m_map.LookupWithDefault(model);
  // The null test short-circuits, so without a table nothing is dereferenced and `value` stays as
  // it was.
  return table != nullptr && table->CommandToValue(TrimBlanks(text), value);
}

}  // namespace mezt48
