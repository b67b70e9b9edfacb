// The selector parser (ivic/selector_parser.h). The names of each complete
// selector (the text between two commas outside brackets) are collected
// level by level, then expanded into instance names; the bound on the
// number of names is checked before any name is made, in sizes that cannot
// overflow.
#include "ivic/selector_parser.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "base/ascii_text.h"

namespace mezt48 {
namespace {

// The C library's white space, removed around a level text.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsRangeNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '!'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsRangeNameChar(c) || IsDigit(c); }

std::string_view Trim(std::string_view text, std::string_view what) {
  std::size_t first = text.find_first_not_of(what);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(what) - first + 1);
}

// The longest prefix of `text` whose characters pass `accept`, taken off it.
template <class P>
std::string_view TakeWhile(std::string_view& text, P accept) {
  std::size_t n = 0;
  while (n < text.size() && accept(text[n])) ++n;
  std::string_view taken = text.substr(0, n);
  text.remove_prefix(n);
  return taken;
}

// Decimal digits as a number of the 32-bit signed range; more counts as its
// largest value.
std::int32_t NumberOf(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(value);
}

// One list item: a plain name, or a range start and end, each a name and
// its digits. Blanks and tabs may stand around the item and around the '-'.
struct Item {
  bool range = false;
  std::string_view name;  // the plain name, or the range's start name
  std::string_view startDigits, endName, endDigits;
};

bool MatchItem(std::string_view text, Item* item) {
  text = Trim(text, " \t");
  if (!text.empty() && std::all_of(text.begin(), text.end(), IsNameChar)) {
    item->name = text;
    return true;
  }
  item->range = true;
  item->name = TakeWhile(text, IsRangeNameChar);
  item->startDigits = TakeWhile(text, IsDigit);
  TakeWhile(text, IsBlank);
  if (item->name.empty() || item->startDigits.empty() || text.empty() || text.front() != '-') return false;
  text.remove_prefix(1);
  TakeWhile(text, IsBlank);
  item->endName = TakeWhile(text, IsRangeNameChar);
  item->endDigits = TakeWhile(text, IsDigit);
  return !item->endName.empty() && !item->endDigits.empty() && text.empty();
}

class Parser {
 public:
  explicit Parser(bool allowRange) : allowRange_(allowRange) {}

  SelectorParse Run(std::string_view text) {
    SelectorParse result;
    if (text.empty()) {
      result.names.push_back({std::string()});
      return result;
    }
    if (!Levels(text) || !CloseSelector() || !Distinct()) {
      result.status = failure_.status;
      result.text = failure_.text;
      return result;
    }
    result.names = std::move(names_);
    return result;
  }

 private:
  using Level = std::vector<std::string>;

  bool Fail(const SelectorError& error) {
    failure_ = error;
    return false;
  }

  // Every level text in order, each a list or a group of items.
  bool Levels(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = std::min(text.find(':', start), text.size());
      std::string_view piece = text.substr(start, end - start);
      start = end + 1;
      if (piece.empty()) continue;
      if (current_.size() == kMaxSelectorLevels) return Fail(kSelectorInconsistentLevels);
      current_.emplace_back();
      std::string_view list = Trim(piece, kWhiteSpace);
      const bool group = !list.empty() && list.front() == '[';
      if (group) {
        if (list.size() < 2 || list.back() != ']') return Fail(kSelectorBadlyFormed);
        list = list.substr(1, list.size() - 2);
      }
      std::size_t index = 0;
      for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = std::min(list.find(',', at), list.size());
        std::string_view item = list.substr(at, comma - at);
        at = comma + 1;
        if (!item.empty() && !AddItem(item, group, index++)) return false;
      }
    }
    return true;
  }

  bool AddItem(std::string_view text, bool group, std::size_t index) {
    // A comma outside brackets ends the complete selector so far; the item
    // begins the next one.
    if (index > 0 && !group) {
      if (!CloseSelector()) return false;
      current_.assign(1, Level());
    }
    Item item;
    if (!MatchItem(text, &item)) return Fail(kSelectorBadlyFormed);
    Level& level = current_.back();
    if (!item.range) {
      level.emplace_back(item.name);
      return true;
    }
    if (!allowRange_) return Fail(kSelectorBadlyFormed);
    if (item.endName.size() > item.name.size() ||
        !EqualsIgnoreAsciiCase(item.name.substr(0, item.endName.size()), item.endName))
      return Fail(kSelectorInvalidRange);
    const std::int32_t first = NumberOf(item.startDigits);
    const std::int32_t last = NumberOf(item.endDigits);
    if (last < first) return Fail(kSelectorInvalidRange);
    // The names already made and those of this level count against the
    // bound, before this range makes any.
    const std::int64_t count = std::int64_t{last} - first + 1;
    const std::size_t made = names_.size() + std::min(level.size(), kMaxSelectorNames);
    if (count > static_cast<std::int64_t>(kMaxSelectorNames) - static_cast<std::int64_t>(made))
      return Fail(kSelectorInvalidRange);
    for (std::int64_t i = first; i <= last; ++i) level.push_back(std::string(item.name) + std::to_string(i));
    return true;
  }

  // The names of the complete selector so far: every combination of one
  // name per level, the first level varying slowest. A level without names,
  // or no level, gives none.
  bool CloseSelector() {
    if (!names_.empty() && names_.front().size() != current_.size()) return Fail(kSelectorInconsistentLevels);
    std::size_t count = current_.empty() ? 0 : 1;
    for (const Level& level : current_)  // at most (bound + 1) squared: no overflow
      count = std::min(count * std::min(level.size(), kMaxSelectorNames + 1), kMaxSelectorNames + 1);
    if (count > kMaxSelectorNames - names_.size()) return Fail(kSelectorInvalidRange);
    std::vector<std::size_t> at(current_.size(), 0);
    for (std::size_t n = 0; n < count; ++n) {
      auto& name = names_.emplace_back();
      for (std::size_t d = 0; d < current_.size(); ++d) name.push_back(current_[d][at[d]]);
      for (std::size_t d = current_.size(); d-- > 0;) {
        if (++at[d] < current_[d].size()) break;
        at[d] = 0;
      }
    }
    return true;
  }

  // No instance named twice: the levels joined with ':', compared with case.
  bool Distinct() {
    std::unordered_set<std::string> seen;
    for (const auto& name : names_) {
      std::string joined;
      for (std::size_t d = 0; d < name.size(); ++d) joined.append(d ? ":" : "").append(name[d]);
      if (!seen.insert(std::move(joined)).second) return Fail(kSelectorBadlyFormed);
    }
    return true;
  }

  const bool allowRange_;
  std::vector<Level> current_;
  std::vector<std::vector<std::string>> names_;
  SelectorError failure_{};
};

}  // namespace

SelectorParse ParseSelector(std::string_view selector, bool allowRange) {
  return Parser(allowRange).Run(selector);
}

}  // namespace mezt48
