// The quantities of the member rows: a real number that is a voltage, a
// current, a resistance, a time, a frequency, an electric charge or a
// percentage of the tester is written in its row with the type word of its
// unit (Volts, Amperes, ...), not as a plain double. The C++ type stays
// double: the driver converts no unit and passes every number as the
// tester takes and gives it, so the word tells a reader of the rows, the
// writer of the public header (which declares double) and the reference of
// the C interface what the number is. A real number that is no quantity of
// these (a count carried as a double, a measurement whose quantity its
// caller chooses) stays double. One quantity is the driver's own, not the
// tester's: the session's time-outs, a whole number of milliseconds
// (Milliseconds, a LONG).
#pragma once

#include <cstdint>
#include <string_view>

namespace mezt48 {

using Volts = double;
using Amperes = double;
using Ohms = double;
using Seconds = double;
using Hertz = double;
using Coulombs = double;
using Percent = double;
using Milliseconds = std::int32_t;  // LONG

struct QuantityWord {
  std::string_view word;     // the row's type word: "Volts"
  const char* number;        // what the number is, in which unit: "a voltage in volts"
  const char* unit;          // the unit alone: "volts"
  std::string_view oneUnit;  // one of it: "volt"
  std::string_view comType = "double";  // the C++ type the word stands for
  bool testers = true;                  // a unit of the tester's, not the driver's own
};

inline constexpr QuantityWord kQuantityWords[] = {
    {"Volts", "a voltage in volts", "volts", "volt"},
    {"Amperes", "a current in amperes", "amperes", "ampere"},
    {"Ohms", "a resistance in ohms", "ohms", "ohm"},
    {"Seconds", "a time in seconds", "seconds", "seconds"},
    {"Hertz", "a frequency in hertz", "hertz", "hertz"},
    {"Coulombs", "an electric charge in coulombs", "coulombs", "coulomb"},
    {"Percent", "a percentage", "percent", "percent"},
    {"Milliseconds", "a time in milliseconds", "milliseconds", "millisecond", "LONG", false},
};

// The quantity a row's type word names, or null for any other word.
constexpr const QuantityWord* FindQuantityWord(std::string_view word) {
  for (const QuantityWord& q : kQuantityWords)
    if (q.word == word) return &q;
  return nullptr;
}

// The quantity of each kind of value the tester measures, by the value of
// the enumeration that names the kind (the data format's, whose order the
// values of FetchAll, ReadAll, MeasAll and Remove follow, and the
// measurement type's of Fetch, Read and Meas): one row each, with the type
// word of its unit. A kind without a row is no quantity of these (the
// partial-discharge pulse count, the variant).
struct MeasuredQuantity {
  std::string_view value;  // "MelcaroZt48DataFormatVoltage"
  std::string_view word;   // "Volts"
};
inline constexpr MeasuredQuantity kMeasuredQuantities[] = {
    {"MelcaroZt48DataFormatVoltage", "Volts"},
    {"MelcaroZt48DataFormatCurrent", "Amperes"},
    {"MelcaroZt48DataFormatETime", "Seconds"},
    {"MelcaroZt48DataFormatRealCurrent", "Amperes"},
    {"MelcaroZt48DataFormatImaginaryCurrent", "Amperes"},
    {"MelcaroZt48DataFormatResistance", "Ohms"},
    {"MelcaroZt48DataFormatElectricCharge", "Coulombs"},
    {"MelcaroZt48MeasurementTypeImaginaryCurrent", "Amperes"},
    {"MelcaroZt48MeasurementTypeCoulomb", "Coulombs"},
    {"MelcaroZt48MeasurementTypeRealCurrent", "Amperes"},
    {"MelcaroZt48MeasurementTypeCurrent", "Amperes"},
    {"MelcaroZt48MeasurementTypeElapsedTime", "Seconds"},
    {"MelcaroZt48MeasurementTypeResistance", "Ohms"},
    {"MelcaroZt48MeasurementTypeVolatage", "Volts"},
};

constexpr bool MeasuredQuantitiesNameTheirWords() {
  for (const MeasuredQuantity& m : kMeasuredQuantities) {
    bool named = false;
    for (const QuantityWord& q : kQuantityWords) named = named || q.word == m.word;
    if (!named) return false;
  }
  return true;
}
static_assert(MeasuredQuantitiesNameTheirWords(), "a measured quantity's word is none of kQuantityWords");

// The quantity of the kind an enumeration's value names, or null.
constexpr const QuantityWord* FindMeasuredQuantity(std::string_view value) {
  for (const MeasuredQuantity& m : kMeasuredQuantities)
    if (m.value == value) return FindQuantityWord(m.word);
  return nullptr;
}

}  // namespace mezt48
