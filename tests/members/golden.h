// The golden table of the member rows: what each COM member sends to the
// instrument, how it reads the reply, what it answers when simulating.
// One file per group of interfaces under tests/members/golden/ holds the
// lines; tests/members/golden_test.cpp runs every line over a scripted
// instrument (the exact bytes), in simulation, and derives the store,
// status-poll and model-gate cases from the rows themselves.
//
// A line:
//   {.member = "IMelcaroZt48SourceACW.put_Voltage", .in = {"1500.5"}, .sent = {"VOLT 1500.5"}}
//   {.member = "IMelcaroZt48SourceACW.get_Voltage", .sent = {"VOLT?"}, .replies = {"1.5005E+3"},
//    .out = {"1500.5"}, .simulated = "0"}
//   {.member = "IMelcaroZt48Step.get_Condition", .step = 7, .sent = {"PROG:STEP7:COND?"}, ...}
// Inputs and outputs are text (tests/members/member_invoke.h). A Step
// member names its Step (.step = 7); its commands carry that number.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/types.h"
#include "support/hresults.h"

namespace mezt48 {
struct MemberDesc;
}

namespace mezt48::test {

// .simulated of a member that has no simulated form: it fails with message
// 12 when the driver simulates, its detail naming the member and saying
// that simulation has no form of it (or with .simulatedHr and
// .simulatedError, for a member that refuses by itself), and sends nothing.
inline constexpr const char* kNotSimulated = "<not simulated>";
// .simulated of a put line that the member refuses when simulating too,
// with the line's .hr and .error, storing nothing.
inline constexpr const char* kRefusedWhenSimulating = "<refused when simulating>";

// A short list of texts, written in a line as {"a", "b"}: constant data, so
// that the table costs nothing to build; it reads as a vector of strings.
struct Texts {
  static constexpr std::size_t kMax = 8;
  const char* items[kMax] = {};

  constexpr std::size_t size() const {
    std::size_t n = 0;
    while (n < kMax && items[n]) ++n;
    return n;
  }
  constexpr bool empty() const { return items[0] == nullptr; }
  const char* const* begin() const { return items; }
  const char* const* end() const { return items + size(); }
  std::string operator[](std::size_t i) const { return items[i]; }
  std::string front() const { return items[0]; }
  std::vector<std::string> Strings() const { return {begin(), end()}; }
  operator std::vector<std::string>() const { return Strings(); }
  friend bool operator==(const std::vector<std::string>& a, const Texts& b) { return a == b.Strings(); }
  friend std::ostream& operator<<(std::ostream& os, const Texts& t) {
    os << "{";
    for (std::size_t i = 0; i < t.size(); ++i) os << (i ? ", \"" : "\"") << t.items[i] << "\"";
    return os << "}";
  }
};

struct GoldenCase {
  const char* member;                // "Interface.method", as the rows name it
  int step = 0;                      // the Step number of a Step member
  Texts in = {};                     // the inputs, in parameter order
  Texts sent = {};                   // the messages sent, each without its line feed
  Texts replies = {};                // the instrument's replies, queued before the call
  Texts out = {};                    // the outputs after the call
  HRESULT hr = S_OK;
  const char* error = nullptr;       // the error description of a failure
  const char* simulated = nullptr;   // a getter's first output when simulating, before any put
  HRESULT simulatedHr = kNotInitializedHr;  // with kNotSimulated: the failure when simulating
  const char* simulatedError = nullptr;     // and its text (null: message 12's)
  const char* model = "ZT4800";      // the instrument's model
};

// Every line of every group.
const std::vector<GoldenCase>& GoldenCases();


}  // namespace mezt48::test
