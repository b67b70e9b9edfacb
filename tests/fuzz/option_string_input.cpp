// The option string of Initialize: the split at the DriverSetup marker, the
// pairs of both parts, the numbers and switches, and their application to a
// configuration. The input is the option string.
#include <limits>
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "core/configuration.h"
#include "core/option_string.h"
#include "fuzz/fuzz_input.h"

namespace mezt48::test {
namespace {

// What ParseOptionString promises of every pair: trimmed (a name or value
// of blanks is empty), no separator inside, each name once.
void CheckPairs(std::string_view text) {
  std::vector<OptionPair> pairs = ParseOptionString(text);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (const std::string* part : {&pairs[i].name, &pairs[i].value}) {
      FuzzCheck(TrimOptionSpace(*part) == *part, "names and values are trimmed");
      FuzzCheck(part->find_first_of(",=") == std::string::npos, "names and values hold no separator");
      FuzzCheck(text.find(*part) != std::string_view::npos, "names and values come from the text");
    }
    for (std::size_t k = 0; k < i; ++k) FuzzCheck(pairs[k].name != pairs[i].name, "each name comes once");
  }
}

// atoi's reading, clamped to 32 bits, written plainly.
std::int32_t ReferenceInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsOptionSpace(text[i])) ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
  long double v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  v *= sign;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

void RunOptionStringFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz_max_len::option_string) return;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The parts lie in the text in order: the options, then the marker, then
  // the DriverSetup text to the end.
  OptionStringParts parts = SplitOptionString(text);
  if (parts.hasDriverSetup) {
    FuzzCheck(text.substr(0, parts.initOptions.size()) == parts.initOptions, "the options begin the text");
    FuzzCheck(text.ends_with(parts.driverSetup), "the DriverSetup text ends it");
    std::string_view marker = text.substr(parts.initOptions.size(),
                                          text.size() - parts.initOptions.size() - parts.driverSetup.size());
    FuzzCheck(marker.size() >= 11 && EqualsIgnoreAsciiCase(marker.substr(0, 11), "DRIVERSETUP"),
              "the marker starts with the key");
  } else {
    FuzzCheck(parts.initOptions == text && parts.driverSetup.empty(), "without a marker all are options");
  }
  CheckPairs(parts.initOptions);
  CheckPairs(parts.driverSetup);

  FuzzCheck(ParseOptionInt(text) == ReferenceInt(text), "numbers read like atoi, clamped");
  if (std::optional<bool> on = ParseOptionBool(text))
    FuzzCheck(ParseOptionBool(AsciiLower(text)) == on, "switches ignore letter case");

  // Applied to a configuration: the failures are a switch with a value it
  // does not know and a name or value of blanks, and the same text applied
  // again gives the same state.
  TraceSettings trace[2];
  std::string state[2];
  for (int i = 0; i < 2; ++i) {
    DriverConfiguration config(trace[i]);
    ConfigStatus status = config.ProcessOptionString(text);
    FuzzCheck(status.Ok() || status.message == msg::BadOptionValue || status.message == msg::InvalidValue,
              "only an unknown switch value and a blank name or value fail");
    const InherentFlags& f = config.flags;
    state[i] = std::to_string(status.message) + (f.cache ? "c" : "") + (f.interchangeCheck ? "i" : "") +
               (f.queryInstrumentStatus ? "q" : "") + (f.rangeCheck ? "r" : "") + (f.recordCoercions ? "o" : "") +
               (f.simulate ? "s" : "") + "|" + config.instrumentModel + "|" + trace[i].fileName + "|" +
               std::to_string(trace[i].sizeMax) + "|" + std::to_string(trace[i].trace);
  }
  FuzzCheck(state[0] == state[1], "the same option string gives the same configuration");
}

}  // namespace mezt48::test
