// The in-memory tree of one registry hive and its text form.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mezt48/platform/types.h"

namespace mezt48::com {

struct RegValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;  // strings without their terminating NUL
};

// How many levels a key path may have below its hive's root (a key line
// of a file, a key created through the API), as many as Windows takes.
inline constexpr std::size_t kMaxKeyDepth = 512;

struct RegNode {
  std::string name;
  std::map<std::string, std::unique_ptr<RegNode>> subkeys;  // by folded name

  RegNode() = default;
  RegNode(RegNode&&) = default;
  RegNode& operator=(RegNode&&) = default;
  // Frees the subtree without recursion.
  ~RegNode();

  RegNode* Child(std::string_view name) const;
  RegNode* AddChild(std::string_view name);  // the existing child or a new one
  bool RemoveChild(std::string_view name);

  // The values in the order they were first set; each found by its name
  // in constant time.
  const std::list<RegValue>& Values() const { return values_; }
  RegValue* Value(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::string_view name);
  void ClearValues();

 private:
  std::list<RegValue> values_;
  std::unordered_map<std::string, std::list<RegValue>::iterator> valueIndex_;  // by folded name
};

// Key and value name rules; false with a reason in `why`.
bool ValidKeyName(std::string_view name, std::string* why);
bool ValidValueName(std::string_view name, std::string* why);

// The text form of a hive (see registry.h for the format), no longer than
// the paths and values it holds.
std::string FormatHive(const RegNode& root, std::string_view hiveName);
// Parses the text form into `root` in time linear in its length; false
// with "line N: reason" in `error` (a key path deeper than kMaxKeyDepth is
// such a line).
bool ParseHive(std::string_view text, RegNode* root, std::string* error);

}  // namespace mezt48::com
