// Text helpers of the store: names are compared without ASCII letter case.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mezt48::iviconfig {

inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Names seen so far, compared as EqualsNoCase compares them, each found in
// constant time: a list of thousands of names is checked in linear time.
class NameIndex {
 public:
  // False when an equal name is in already.
  bool Insert(std::string_view name) { return folded_.insert(Folded(name)).second; }
  bool Contains(std::string_view name) const { return folded_.count(Folded(name)) != 0; }

 private:
  static std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldCase(c);
    return folded;
  }
  std::unordered_set<std::string> folded_;
};

inline std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The first element whose `name` equals `name` without letter case, or null.
template <class T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
  for (const T& item : items)
    if (EqualsNoCase(item.name, name)) return &item;
  return nullptr;
}

}  // namespace mezt48::iviconfig
