// The quantities of the member rows: a real number that is a voltage, a
// current, a resistance, a time, a frequency, an electric charge or a
// percentage of the tester is written in its row with the type word of its
// unit (Volts, Amperes, ...), not as a plain double. The C++ type stays
// double: the driver converts no unit and passes every number as the
// tester takes and gives it, so the word tells a reader of the rows, the
// writer of the public header (which declares double) and the reference of
// the C interface what the number is. A real number that is no quantity of
// these (a count carried as a double, a measurement whose quantity its
// caller chooses) stays double.
#pragma once

#include <string_view>

namespace mezt48 {

using Volts = double;
using Amperes = double;
using Ohms = double;
using Seconds = double;
using Hertz = double;
using Coulombs = double;
using Percent = double;

struct QuantityWord {
  std::string_view word;  // the row's type word: "Volts"
  const char* number;     // what the number is, in which unit: "a voltage in volts"
  const char* unit;       // the unit alone: "volts"
};

inline constexpr QuantityWord kQuantityWords[] = {
    {"Volts", "a voltage in volts", "volts"},
    {"Amperes", "a current in amperes", "amperes"},
    {"Ohms", "a resistance in ohms", "ohms"},
    {"Seconds", "a time in seconds", "seconds"},
    {"Hertz", "a frequency in hertz", "hertz"},
    {"Coulombs", "an electric charge in coulombs", "coulombs"},
    {"Percent", "a percentage", "percent"},
};

// The quantity a row's type word names, or null for any other word.
constexpr const QuantityWord* FindQuantityWord(std::string_view word) {
  for (const QuantityWord& q : kQuantityWords)
    if (q.word == word) return &q;
  return nullptr;
}

}  // namespace mezt48
