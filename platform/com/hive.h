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

// How many keys and values together a hive file may hold, far above any
// registry in use here. What a file becomes in memory is bounded by this
// and not by its size alone: a key or a value takes 150 to 300 bytes
// besides its name and data, so that a file of short names within the
// 64 MiB bound would take gigabytes; reading a hive at both bounds takes
// at most about 400 MB, the file's text and its names and data included
// (docs/configuration.md; measured on the costliest shapes by
// tests/com/memory_runs_out_test.cpp).
inline constexpr std::size_t kMaxHiveEntries = 500000;

struct RegNode {
  std::string name;
  std::map<std::string, std::unique_ptr<RegNode>> subkeys;  // by folded name

  RegNode() = default;
  RegNode(RegNode&&) = default;
  RegNode& operator=(RegNode&&) = default;
  // Frees the subtree without recursion and without taking memory.
  ~RegNode();

  RegNode* Child(std::string_view name) const;
  // The existing child or a new one (`*added` says which, when given).
  RegNode* AddChild(std::string_view name, bool* added = nullptr);
  bool RemoveChild(std::string_view name);

  // The values in the order they were first set; each found by its name
  // in constant time.
  const std::list<RegValue>& Values() const { return values_; }
  RegValue* Value(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  // True when the value is new.
  bool SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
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
// the paths and values it holds; `entries`, when given, is set to how many
// keys and values it holds (as ParseHive counts them when it reads it).
std::string FormatHive(const RegNode& root, std::string_view hiveName, std::size_t* entries = nullptr);

// How far ParseHive read.
enum class HiveText {
  kRead,           // the whole text
  kDamaged,        // up to a line it cannot take
  kTooManyEntries  // up to the key or value beyond kMaxHiveEntries
};
// Parses the text form into `root` in time linear in its length. kDamaged
// with "line N: reason" in `error` (a key path deeper than kMaxKeyDepth is
// such a line); kTooManyEntries when it holds more than kMaxHiveEntries
// keys and values (each key on a key line's path counts once, when the
// line makes it). `root` then holds what was read before.
HiveText ParseHive(std::string_view text, RegNode* root, std::string* error);

}  // namespace mezt48::com
