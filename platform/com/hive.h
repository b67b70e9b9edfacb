// The in-memory tree of one registry hive and its text form.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/types.h"

namespace mezt48::com {

struct RegValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;  // strings without their terminating NUL
};

struct RegNode {
  std::string name;
  std::vector<RegValue> values;
  std::map<std::string, std::unique_ptr<RegNode>> subkeys;  // by folded name

  RegNode* Child(std::string_view name) const;
  RegNode* AddChild(std::string_view name);  // the existing child or a new one
  bool RemoveChild(std::string_view name);
  RegValue* Value(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::string_view name);
};

// Key and value name rules; false with a reason in `why`.
bool ValidKeyName(std::string_view name, std::string* why);
bool ValidValueName(std::string_view name, std::string* why);

// The text form of a hive (see registry.h for the format).
std::string FormatHive(const RegNode& root, std::string_view hiveName);
// Parses the text form into `root`; false with "line N: reason" in `error`.
bool ParseHive(std::string_view text, RegNode* root, std::string* error);

}  // namespace mezt48::com
