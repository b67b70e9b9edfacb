// Applying the option string: the six initialisation options and the
// DriverSetup keys.
#include <array>

#include "base/ascii_text.h"
#include "core/configuration.h"
#include "core/option_string.h"

namespace mezt48 {

namespace {

struct InitOptionRow {
  std::string_view name;  // lower case
  bool InherentFlags::*flag;
};
// Each row ties an option name to the flag it sets, so "Simulate=1" is lowered to "simulate" and
// sets flags.simulate. A name in upper or mixed case here would never match the lowered key.
constexpr std::array<InitOptionRow, 6> kInitOptions{{
    {"cache", &InherentFlags::cache},
    {"interchangecheck", &InherentFlags::interchangeCheck},
    {"queryinstrstatus", &InherentFlags::queryInstrumentStatus},
    {"rangecheck", &InherentFlags::rangeCheck},
    {"recordcoercions", &InherentFlags::recordCoercions},
    {"simulate", &InherentFlags::simulate},
}};

enum class SetupKey { kModel, kTrace, kTraceName, kTraceTransform, kTraceArray, kNumber };
struct SetupKeyRow {
  std::string_view key;  // lower case
  SetupKey kind;
  std::int32_t TraceSettings::*number;  // for kNumber
};
// Rows of the other kinds carry nullptr, which is never dereferenced because the kNumber case
// alone uses row.number.
constexpr std::array<SetupKeyRow, 8> kSetupKeys{{
    {"model", SetupKey::kModel, nullptr},
    {"trace", SetupKey::kTrace, nullptr},
    {"tracename", SetupKey::kTraceName, nullptr},
    {"tracesizemax", SetupKey::kNumber, &TraceSettings::sizeMax},
    {"tracearray", SetupKey::kTraceArray, nullptr},
    {"tracearraysizemax", SetupKey::kNumber, &TraceSettings::arraySizeMax},
    {"tracesaveinterval", SetupKey::kNumber, &TraceSettings::saveInterval},
    {"tracetransform", SetupKey::kTraceTransform, nullptr},
}};

// Finds entries because the processing methods store them under lower-case keys. An absent name
// and one stored with an empty value both give an empty string.
std::string Lookup(const TextMap& map, std::string_view name) {
  auto it = map.find(AsciiLower(name));
  return it == map.end() ? std::string() : it->second;
}

ConfigStatus BadOptionValue(std::string_view value) {
  return ConfigStatus::Message(msg::BadOptionValue, {std::string(value)});
}

}  // namespace

// Applies the DriverSetup part first, then the initialisation options, and stops at the first
// failure; whatever was applied before it stays applied. An empty string clears the stored init
// options but leaves the flags and the DriverSetup values as they were.
ConfigStatus DriverConfiguration::ProcessOptionString(std::string_view optionString) {
  initOptions_.clear();
  if (optionString.empty()) return {};
  OptionStringParts parts = SplitOptionString(optionString);
  if (parts.hasDriverSetup) {
    ConfigStatus status = ProcessDriverSetup(parts.driverSetup);
    if (!status.Ok()) return status;
  }
  for (const OptionPair& pair : ParseOptionString(parts.initOptions)) {
    ConfigStatus status = ProcessInitOption(pair.name, pair.value);
    if (!status.Ok()) return status;
  }
  return {};
}

// A name outside kInitOptions is no error: it is just stored, for GetInitOption to return. A known
// name needs a Boolean value, and a bad one returns before anything is stored.
ConfigStatus DriverConfiguration::ProcessInitOption(std::string_view name, std::string_view value) {
  name = TrimOptionSpace(name);
  value = TrimOptionSpace(value);
  if (name.empty()) return ConfigStatus::Message(msg::InvalidValue, {"0", "ProcessInitOption", "strNameIn"});
  // Reached by a value of spaces alone, as in "Cache= ,Simulate=1": the parser takes it as a pair
  // and trims the value to nothing.
  if (value.empty()) return ConfigStatus::Message(msg::InvalidValue, {"0", "ProcessInitOption", "strValueIn"});
  std::string key = AsciiLower(name);
  for (const InitOptionRow& row : kInitOptions) {
    if (row.name != key) continue;
    std::optional<bool> on = ParseOptionBool(value);
    if (!on) return BadOptionValue(value);
    flags.*row.flag = *on;
    break;
  }
  initOptions_[key] = std::string(value);
  return {};
}

// Replaces the setup options of an earlier call, while model and trace settings that the new text
// does not name keep their values. driverSetup keeps the text as given, before any colon is
// rewritten.
ConfigStatus DriverConfiguration::ProcessDriverSetup(std::string_view text) {
  driverSetupOptions_.clear();
  driverSetup = std::string(text);
  // "NumPhases:3" is accepted for "NumPhases=3" (in a copy only where the
  // text has that form: a DriverSetup may be megabytes long).
  constexpr std::string_view kColonForm = "NumPhases:";
  // Declared outside the if because text may become a view of it, which the parse below still
  // reads.
  std::string copy;
  if (text.find(kColonForm) != std::string_view::npos) {
    copy = std::string(text);
    for (std::size_t at = copy.find(kColonForm); at != std::string::npos;
         at = copy.find(kColonForm, at + kColonForm.size()))
      copy[at + kColonForm.size() - 1] = '=';
    text = copy;
  }
  for (const OptionPair& pair : ParseOptionString(text)) {
    ConfigStatus status = ProcessDriverSetupOption(pair.name, pair.value);
    if (!status.Ok()) return status;
  }
  return {};
}

// Stores each key, known or not, for GetDriverSetupOption. A bad Boolean leaves its trace setting
// unchanged but, unlike in ProcessInitOption, the value is still stored before the error is
// returned.
ConfigStatus DriverConfiguration::ProcessDriverSetupOption(std::string_view name, std::string_view value) {
  std::string key = AsciiLower(TrimOptionSpace(name));
  ConfigStatus status;
  for (const SetupKeyRow& row : kSetupKeys) {
    if (row.key != key) continue;
    switch (row.kind) {
      case SetupKey::kModel:
        instrumentModel = std::string(value);
        break;
      case SetupKey::kTrace:
        if (std::optional<bool> on = ParseOptionBool(value)) {
          // Turning the trace off stops a running or full trace; it never
          // fails, so an option string can always override a store that
          // switched the trace on.
          if (!*on && trace_.trace && trace_.status != TraceSettings::kStopped) trace_.status = TraceSettings::kStopped;
          trace_.trace = *on;
        } else {
          status = BadOptionValue(value);
        }
        break;
      case SetupKey::kTraceArray:
        if (std::optional<bool> on = ParseOptionBool(value))
          trace_.array = *on;
        else
          status = BadOptionValue(value);
        break;
      case SetupKey::kTraceName:
        trace_.fileName = std::string(value);
        break;
      case SetupKey::kTraceTransform:
        trace_.stylesheetPath = std::string(value);
        break;
      case SetupKey::kNumber:
        // Cannot fail: text without leading digits gives 0, and numbers beyond 32 bits are
        // clamped.
        trace_.*row.number = ParseOptionInt(value);
        break;
    }
    break;
  }
  driverSetupOptions_[key] = std::string(value);
  return status;
}

std::string DriverConfiguration::GetInitOption(std::string_view name) const { return Lookup(initOptions_, name); }

std::string DriverConfiguration::GetDriverSetupOption(std::string_view name) const {
  return Lookup(driverSetupOptions_, name);
}

}  // namespace mezt48
