// The repeated-capability selector as text (ivic/selector_parser.h). Input:
// the first byte's lowest bit admits ranges, the rest is the selector.
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "ivic/selector_parser.h"

namespace mezt48::test {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '!';
}

}  // namespace

void RunSelectorFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > fuzz_max_len::selector) return;
  const bool allowRange = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  SelectorParse parse = ParseSelector(text, allowRange);
  if (parse.status != VI_SUCCESS) {
    FuzzCheck(parse.status == kSelectorInconsistentLevels.status || parse.status == kSelectorInvalidRange.status ||
                  parse.status == kSelectorBadlyFormed.status,
              "a refused selector gives one of the selector's errors");
    FuzzCheck(parse.text != nullptr && parse.names.empty(), "a refused selector has its text and no names");
    return;
  }
  // At most the limit of names (none when no level holds an item: "," or
  // "[]"), all of one depth, none twice, each level a name of the name
  // characters (the empty text: the one empty name).
  FuzzCheck(parse.names.size() <= kMaxSelectorNames, "a selector names at most 1000 instances");
  std::set<std::string> seen;
  for (const auto& name : parse.names) {
    FuzzCheck(name.size() == parse.names.front().size(), "every name has the same number of levels");
    FuzzCheck(name.size() <= kMaxSelectorLevels, "a name has at most 16 levels");
    std::string joined;
    for (const std::string& level : name) {
      for (char c : level) FuzzCheck(IsNameCharacter(c), "a level is made of name characters");
      joined += (joined.empty() ? "" : ":") + level;
    }
    FuzzCheck(seen.insert(joined).second, "no instance is named twice");
  }
  // Admitting ranges changes nothing for a selector without one.
  if (!allowRange) {
    SelectorParse withRanges = ParseSelector(text, true);
    FuzzCheck(withRanges.status == VI_SUCCESS && withRanges.names == parse.names,
              "a selector without ranges reads alike when ranges are admitted");
  }
}

}  // namespace mezt48::test
