// Virtual names of a driver session, physical names of a software module,
// and the translations between them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/ascii_text.h"
#include "base/messages.h"
#include "core/config_store_access.h"
#include "core/configuration.h"
#include "core/option_string.h"

namespace mezt48 {

using config_store::Calls;
using config_store::ForEachItem;

namespace {

// The characters of all the whole numbers from 0 to `n` in decimal
// together (0 when `n` is negative), a count per number of digits.
std::int64_t DecimalTextUpTo(std::int64_t n) {
  // Adds one block per number of digits (0 to 9, 10 to 99 and so on), the last one cut at `n`. For
  // 12 that is 10 * 1 + 3 * 2 = 16; zero counts as one character.
  std::int64_t text = 0;
  for (std::int64_t low = 0, high = 9, digits = 1; low <= n; low = high + 1, high = high * 10 + 9, ++digits)
    text += (std::min(n, high) - low + 1) * digits;
  return text;
}

// The characters of all the whole numbers from `first` to `last` in
// decimal together, signs included (0 when `last` is below `first`): the
// text the numbers of a range's names take, without writing them.
std::int64_t DecimalTextOf(std::int64_t first, std::int64_t last) {
  if (last < first) return 0;
  if (first >= 0) return DecimalTextUpTo(last) - DecimalTextUpTo(first - 1);
  // The negative part is the digits of the absolute values plus one sign per number; the rest
  // starts at 0. For -3 to 2 this gives (4 - 1) + 3 = 6, plus 3 for 0, 1 and 2, so 9. When `last`
  // is negative too, the final call returns 0.
  const std::int64_t lastNegative = std::min<std::int64_t>(last, -1);
  return DecimalTextUpTo(-first) - DecimalTextUpTo(-lastNegative - 1) + (lastNegative - first + 1) +
         DecimalTextOf(0, last);
}

}  // namespace

// Rebuilds the virtual name tables from the session. They are emptied before anything can fail, so
// names of an earlier session do not survive; a failure further on leaves the names recorded up to
// then.
ConfigStatus DriverConfiguration::ReadDriverSessionFromConfigStore(IIviDriverSession* session) {
  virtualNames_.clear();
  reverseVirtualNames_.clear();
  describedVirtualNames_.clear();
  virtualNameEntries_ = 0;
  if (!session) return ConfigStatus::Hresult(E_POINTER);
  ComPtr<IIviVirtualNameCollection> names;
  HRESULT hr = session->get_VirtualNames(names.GetAddressOf());
  if (FAILED(hr)) return ConfigStatus::Hresult(hr);

  // Keys are lowercased so that lookups ignore ASCII letter case, while the values keep the
  // spelling read. A repeated virtual name takes its last mapping, and where several virtual names
  // share a physical name, the reverse table keeps the last of them.
  auto record = [this](const std::string& virtualName, const std::string& physicalName) {
    virtualNames_[AsciiLower(virtualName)] = physicalName;
    reverseVirtualNames_[AsciiLower(physicalName)] = virtualName;
  };
  // A name, or a range's first and last, as DescribeVirtualNames shows it.
  auto describe = [this](std::string_view first, std::string_view last) {
    // The count goes on past the limit on texts kept, because DescribeVirtualNames takes its "and
    // N more" from the difference.
    if (virtualNameEntries_++ >= kVirtualNamesDescribed) return;
    std::string text;
    AppendOutsideText(first, &text);
    if (!last.empty()) {
      text += " to ";
      AppendOutsideText(last, &text);
    }
    describedVirtualNames_.push_back(std::move(text));
  };

  // The names the session's ranges gave so far, and their text (virtual
  // and physical names together): a range that would take either past its
  // bound is refused before it adds any.
  std::int64_t rangeNames = 0, rangeText = 0;
  return ForEachItem<IIviVirtualName>(names.Get(), [&](IIviVirtualName* entry) {
    std::string name, mapTo;
    ComPtr<IIviVirtualRangeCollection> ranges;
    HRESULT hr = Calls{}
                     .Then([&] { return config_store::ReadText(entry, &IIviVirtualName::get_Name, name); })
                     .Then([&] { return config_store::ReadText(entry, &IIviVirtualName::get_MapTo, mapTo); })
                     .Then([&] { return entry->get_VirtualRanges(ranges.GetAddressOf()); })
                     .hr;
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    if (!ranges) return ConfigStatus::Hresult(E_POINTER);
    LONG rangeCount = 0;
    hr = ranges->get_Count(&rangeCount);
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    // Without ranges the entry is one plain name; with ranges only the numbered names are
    // recorded, not the bare one.
    if (rangeCount <= 0) {
      record(name, mapTo);
      describe(name, {});
      return ConfigStatus{};
    }
    return ForEachItem<IIviVirtualRange>(ranges.Get(), [&](IIviVirtualRange* range) {
      LONG min = 0, max = 0, start = 0;
      HRESULT hr = Calls{}
                       .Then([&] { return range->get_Min(&min); })
                       .Then([&] { return range->get_Max(&max); })
                       .Then([&] { return range->get_StartingPhysicalIndex(&start); })
                       .hr;
      if (FAILED(hr)) return ConfigStatus::Hresult(hr);
      // Counters are 64-bit, so a range ending at the largest LONG ends. A
      // range whose Max is below its Min holds no names and adds nothing.
      const std::int64_t first = min, last = max;
      const std::int64_t count = std::max<std::int64_t>(0, last - first + 1);
      // Builds the error for a range that breaks a bound. If the range's own name is unreadable or
      // empty, its ends stand in for it, such as "CH1-CH4".
      auto refuse = [&](const std::string& why) {
        std::string rangeName;
        if (FAILED(config_store::ReadText(range, &IIviVirtualRange::get_Name, rangeName)) || rangeName.empty())
          rangeName = name + std::to_string(first) + "-" + name + std::to_string(last);
        std::string detail = "The virtual range of '";
        AppendOutsideText(name, &detail);
        detail += "' from " + std::to_string(first) + " to " + std::to_string(last) + " would give " + why;
        return ConfigStatus::Message(msg::InvalidValue,
                                     {rangeName, "ReadDriverSessionFromConfigStore", "VirtualRanges"}, detail);
      };
      if (count > kMaxRangeNames) return refuse("more than " + std::to_string(kMaxRangeNames) + " names.");
      if (rangeNames + count > kMaxSessionRangeNames)
        return refuse("the session more than " + std::to_string(kMaxSessionRangeNames) + " virtual names in all.");
      const std::int64_t physicalFirst = std::int64_t{start}, physicalLast = physicalFirst + count - 1;
      // Must equal the characters the loop below produces. For "CH" mapped to "Out", 9 to 11
      // starting at physical 0: 3 * (2 + 3) = 15 for the fixed parts, 5 for 9, 10, 11 and 3 for 0,
      // 1, 2, so 23. An empty range gives 0 in each term.
      const std::int64_t text = count * static_cast<std::int64_t>(name.size() + mapTo.size()) +
                                DecimalTextOf(first, last) + DecimalTextOf(physicalFirst, physicalLast);
      if (rangeText + text > kMaxSessionRangeText)
        return refuse("the session more than " + std::to_string(kMaxSessionRangeText) +
                      " characters of virtual and physical names in all.");
      rangeNames += count;
      rangeText += text;
      // Physical numbers run in step with the virtual ones: with Min 5 and starting index 0,
      // number 7 maps to 0 - 5 + 7 = 2.
      for (std::int64_t i = first; i <= last; ++i)
        record(name + std::to_string(i), mapTo + std::to_string(std::int64_t{start} - first + i));
      // A range counts as one described entry however many names it gives, and a range of one name
      // is shown without "to".
      if (count > 0) describe(name + std::to_string(first), count > 1 ? name + std::to_string(last) : std::string());
      return ConfigStatus{};
    });
  });
}

// Adds the module's physical names to those already held, since the table is not cleared here; a
// name read again takes the newer value. Keys are stored without lowercasing, and
// TranslateSelector searches for them as spelled.
ConfigStatus DriverConfiguration::ReadSoftwareModuleFromConfigStore(IIviSoftwareModule* module) {
  if (!module) return ConfigStatus::Hresult(E_POINTER);
  ComPtr<IIviPhysicalNameCollection> names;
  HRESULT hr = module->get_PhysicalNames(names.GetAddressOf());
  if (FAILED(hr)) return ConfigStatus::Hresult(hr);
  return ForEachItem<IIviPhysicalName>(names.Get(), [&](IIviPhysicalName* entry) {
    std::string name, rcName;
    HRESULT hr = Calls{}
                     .Then([&] { return config_store::ReadText(entry, &IIviPhysicalName::get_Name, name); })
                     .Then([&] { return config_store::ReadText(entry, &IIviPhysicalName::get_RCName, rcName); })
                     .hr;
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    physicalNames_[name] = rcName;
    return ConfigStatus{};
  });
}

// Finds the physical name in any ASCII letter case; an unknown name passes through. In both cases
// the text up to and including the first "!!" is dropped, so "Out!!A" gives "A".
std::string DriverConfiguration::LookupVirtualName(std::string_view name) const {
  auto it = virtualNames_.find(AsciiLower(name));
  std::string result = it == virtualNames_.end() ? std::string(name) : it->second;
  if (std::size_t bang = result.find("!!"); bang != std::string::npos) result.erase(0, bang + 2);
  return result;
}

// The search key is the whole mapped text, including any "!!" prefix that LookupVirtualName strips
// from its result. An unknown name comes back unchanged.
std::string DriverConfiguration::ReverseLookupVirtualName(std::string_view name) const {
  auto it = reverseVirtualNames_.find(AsciiLower(name));
  return it == reverseVirtualNames_.end() ? std::string(name) : it->second;
}

// Tells a mapped name from one that LookupVirtualName merely passes through, which its result
// alone does not show.
bool DriverConfiguration::IsVirtualName(std::string_view name) const {
  return virtualNames_.count(AsciiLower(name)) != 0;
}

std::string DriverConfiguration::DescribeVirtualNames() const {
  std::string text;
  for (std::size_t i = 0; i < describedVirtualNames_.size(); ++i) {
    // " and " goes before the last text only when no entry was left out; otherwise the closing
    // "more" part brings it. Three entries read "A, B and C"; five with three described read "A,
    // B, C and 2 more".
    if (i > 0) text += i + 1 < describedVirtualNames_.size() || virtualNameEntries_ > i + 1 ? ", " : " and ";
    text += describedVirtualNames_[i];
  }
  if (virtualNameEntries_ > describedVirtualNames_.size())
    text += " and " + std::to_string(virtualNameEntries_ - describedVirtualNames_.size()) + " more";
  return text;
}

// Qualifies a physical name with its `rcName` when the module lists that pair: "Out" and "A" give
// "Out!!A" if that key exists, else just "A". Only the key's presence matters, not the value
// stored under it.
std::string DriverConfiguration::TranslateSelector(std::string_view rcName, std::string_view physicalName) const {
  std::string key = std::string(rcName) + "!!" + std::string(physicalName);
  return physicalNames_.count(key) ? key : std::string(physicalName);
}

}  // namespace mezt48
