// The Step selector's resolution through the session driver's Steps
// collection.
#include "ivic/selector.h"

#include <string>
#include <string_view>

namespace mezt48 {
namespace {

// The names a selector gives, in order. For now a selector is one Step name,
// without the blanks around it; lists, ranges and levels are not read yet.
std::vector<std::string> SelectorNames(ViConstString selector) {
  std::string_view text = selector ? selector : "";
  const std::string_view blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {std::string()};
  std::size_t last = text.find_last_not_of(blanks);
  return {std::string(text.substr(first, last - first + 1))};
}

}  // namespace

ViStatus IviCResolveStepSelector(ViSession vi, ViConstString selector, bool, StepList* steps) {
  for (const std::string& name : SelectorNames(selector)) {
    ComPtr<IMelcaroZt48Steps> collection;
    if (ViStatus st = IviCGetInterface(vi, &collection)) return st;
    BStr text = IviCStringToBstr(name.c_str());
    ComPtr<IMelcaroZt48Step> step;
    if (ViStatus st = IviCMapHresult(vi, collection->get_Item(text.Get(), step.GetAddressOf()))) return st;
    if (!step) return kIviCUnmappedStatus;
    steps->push_back(std::move(step));
  }
  return VI_SUCCESS;
}

}  // namespace mezt48
