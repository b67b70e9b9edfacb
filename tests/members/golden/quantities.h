// The golden quantities: the unit in which the tester takes and gives every
// real number of the member rows and every kind of value it measures, as
// its manual has them ("" for a number that is no quantity: a count, a
// value whose kind its caller chooses). A property is named by its
// interface and name, a method's number by its parameter, a kind of
// measured value by its enumeration value. The rows' quantities
// (core/quantities.h), from which the reference gives every number's unit,
// must say the same (MemberRows.QuantitiesAreThoseOfTheGoldenTable).
#pragma once

namespace mezt48::test {

// One expected pair of a number and its unit, both kept as text so that the table needs nothing
// from the driver's own headers. MemberRows.QuantitiesAreThoseOfTheGoldenTable copies each pair
// into a map from std::string to std::string and looks up there the names it builds from the
// member rows and the enumerations. Both pointers must therefore be non-null, since a std::string
// cannot be built from a null pointer; a number without a unit has an empty string. The units are
// written out here rather than taken from core/quantities.h, because a table derived from the rows
// would change with them and could not disagree.
struct GoldenQuantity {
  // The lookup key, matched character for character, so it keeps the spelling the rows or the
  // enumeration use, and a renamed member needs its entry renamed too. A property's key leaves out
  // the "get_" or "put_" of its accessors: both build the same key, so one entry holds the two of
  // them to one unit. A method's key has three parts, so "IMelcaroZt48Data.Remove.Data" is the
  // parameter Data of the method Remove. An enumeration value stands alone, without the name of
  // its enumeration.
  const char* name;  // "IMelcaroZt48SourceACW.Voltage", "IMelcaroZt48Measurement.Meas.Measurement"
  // Compared as plain text with the unit of the row's quantity word, so "amperes" matches and an
  // abbreviation or a singular would not. The scale counts as well: IOTimeout is in "milliseconds"
  // while the other times here are in "seconds", and a row that moved from one to the other would
  // fail. Where a row's type is no quantity word the test takes its unit as empty, which is what
  // "" here agrees with. For an enumeration value, "" agrees both with a value that has no
  // measured quantity and with one whose unit is empty.
  const char* unit;  // "volts", or ""
};

// The test checks this table in both directions. A double or a quantity word in a row with no
// entry here fails, and so does an entry that no row or enumeration value uses, so adding or
// removing such a number means changing this table too. An array counts as its element:
// "ArrayOf<double>" has 15 characters, and the 6 from position 8 give "double". An enumeration
// value may be left out only if it has no measured quantity. A name listed twice fails, even with
// the same unit. Order does not matter to the test; grouping by interface only helps to find an
// entry.
inline constexpr GoldenQuantity kGoldenQuantities[] = {
    // IMelcaroZt48Calculate
    {"IMelcaroZt48Calculate.ACWScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.ACWScaleOffsetImaginary", "amperes"},
    {"IMelcaroZt48Calculate.DCWScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.ECACScaleOffset", "ohms"},
    {"IMelcaroZt48Calculate.ECDCScalseOffset", "ohms"},
    {"IMelcaroZt48Calculate.IRScaleOffset", "ohms"},
    {"IMelcaroZt48Calculate.MeterScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.PCCurrentScaleConvertVoltage", "volts"},
    {"IMelcaroZt48Calculate.PCCurrentScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.PDVoltageExtinctionThresholdCoulombReal", "coulombs"},
    {"IMelcaroZt48Calculate.PDVoltageInceptionThresholdCoulombReal", "coulombs"},
    {"IMelcaroZt48Calculate.PatientScaleConvertVoltage", "volts"},
    {"IMelcaroZt48Calculate.PatientScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.TCCurrentScaleOffset", "amperes"},
    {"IMelcaroZt48Calculate.TCScaleConvertVoltage", "volts"},
    {"IMelcaroZt48Calculate.TCScaleOffset", "amperes"},
    // IMelcaroZt48Data
    {"IMelcaroZt48Data.Remove.Data", ""},
    // IMelcaroZt48Measurement
    {"IMelcaroZt48Measurement.Fetch.Measurement", ""},
    {"IMelcaroZt48Measurement.FetchAll.Measurement", ""},
    {"IMelcaroZt48Measurement.Meas.Measurement", ""},
    {"IMelcaroZt48Measurement.MeasAll.Measurement", ""},
    {"IMelcaroZt48Measurement.Read.Measurement", ""},
    {"IMelcaroZt48Measurement.ReadAll.Measurement", ""},
    // IMelcaroZt48Program
    {"IMelcaroZt48Program.IntervalTime", "seconds"},
    // IMelcaroZt48Sample
    {"IMelcaroZt48Sample.Timer", "seconds"},
    // IMelcaroZt48SenseACW
    {"IMelcaroZt48SenseACW.JudgmentCurrentLower", "amperes"},
    {"IMelcaroZt48SenseACW.JudgmentCurrentUpper", "amperes"},
    // IMelcaroZt48SenseDCW
    {"IMelcaroZt48SenseDCW.JudgmentCurrentUpper", "amperes"},
    {"IMelcaroZt48SenseDCW.JudgmentDelay", "seconds"},
    {"IMelcaroZt48SenseDCW.JudgmentLower", "amperes"},
    // IMelcaroZt48SenseECAC
    {"IMelcaroZt48SenseECAC.JudgmentRegistanceLower", "ohms"},
    {"IMelcaroZt48SenseECAC.JudgmentResistanceUpper", "ohms"},
    {"IMelcaroZt48SenseECAC.JudgmentVoltageLower", "volts"},
    {"IMelcaroZt48SenseECAC.JudgmentVoltageUpper", "volts"},
    // IMelcaroZt48SenseECDC
    {"IMelcaroZt48SenseECDC.JudgmentRegistanceLower", "ohms"},
    {"IMelcaroZt48SenseECDC.JudgmentResistanceUpper", "ohms"},
    {"IMelcaroZt48SenseECDC.JudgmentVoltageLower", "volts"},
    {"IMelcaroZt48SenseECDC.JudgmentVoltageUpper", "volts"},
    // IMelcaroZt48SenseIR
    {"IMelcaroZt48SenseIR.JudgmentCurrentLower", "amperes"},
    {"IMelcaroZt48SenseIR.JudgmentCurrentUpper", "amperes"},
    {"IMelcaroZt48SenseIR.JudgmentDelay", "seconds"},
    {"IMelcaroZt48SenseIR.JudgmentResistanceLower", "ohms"},
    {"IMelcaroZt48SenseIR.JudgmentResistanceUpper", "ohms"},
    // IMelcaroZt48SenseMeter
    {"IMelcaroZt48SenseMeter.SELVoltage", "volts"},
    {"IMelcaroZt48SenseMeter.VoltageRange", "volts"},
    // IMelcaroZt48SensePCCurrent
    {"IMelcaroZt48SensePCCurrent.JudgmentCurrentLower", "amperes"},
    {"IMelcaroZt48SensePCCurrent.JudgmentCurrentUpper", "amperes"},
    {"IMelcaroZt48SensePCCurrent.JudgmentDelay", "seconds"},
    {"IMelcaroZt48SensePCCurrent.Timer", "seconds"},
    // IMelcaroZt48SensePD
    {"IMelcaroZt48SensePD.CoulombFilterBPass", "hertz"},
    {"IMelcaroZt48SensePD.CoulombRange", "coulombs"},
    {"IMelcaroZt48SensePD.JudgementCoulomb", "coulombs"},
    {"IMelcaroZt48SensePD.JudgementPartialCount", ""},
    {"IMelcaroZt48SensePD.PartialCountThreshold", "coulombs"},
    // IMelcaroZt48SensePatient
    {"IMelcaroZt48SensePatient.JudgmentCurrentLower", "amperes"},
    {"IMelcaroZt48SensePatient.JudgmentCurrentUpper", "amperes"},
    {"IMelcaroZt48SensePatient.JudgmentDelay", "seconds"},
    {"IMelcaroZt48SensePatient.Timer", "seconds"},
    // IMelcaroZt48SenseTC
    {"IMelcaroZt48SenseTC.JudgmentCurrentLower", "amperes"},
    {"IMelcaroZt48SenseTC.JudgmentCurrentUpper", "amperes"},
    {"IMelcaroZt48SenseTC.JudgmentDelay", "seconds"},
    {"IMelcaroZt48SenseTC.Timer", "seconds"},
    // IMelcaroZt48SourceACW
    {"IMelcaroZt48SourceACW.Voltage", "volts"},
    {"IMelcaroZt48SourceACW.VoltageFrequency", "hertz"},
    {"IMelcaroZt48SourceACW.VoltageProtection", "volts"},
    {"IMelcaroZt48SourceACW.VoltageStartLevel", "percent"},
    {"IMelcaroZt48SourceACW.VoltageSweepFallTime", "seconds"},
    {"IMelcaroZt48SourceACW.VoltageSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourceACW.VoltageTimer", "seconds"},
    // IMelcaroZt48SourceDCW
    {"IMelcaroZt48SourceDCW.Voltage", "volts"},
    {"IMelcaroZt48SourceDCW.VoltageDischargeTime", "seconds"},
    {"IMelcaroZt48SourceDCW.VoltageProtection", "volts"},
    {"IMelcaroZt48SourceDCW.VoltageStartLevel", "percent"},
    {"IMelcaroZt48SourceDCW.VoltageSweepFallTime", "seconds"},
    {"IMelcaroZt48SourceDCW.VoltageSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourceDCW.VoltageTimer", "seconds"},
    // IMelcaroZt48SourceEC
    {"IMelcaroZt48SourceEC.ACCurrent", "amperes"},
    {"IMelcaroZt48SourceEC.ACCurrentFrequency", "hertz"},
    {"IMelcaroZt48SourceEC.ACCurrentProtection", "amperes"},
    {"IMelcaroZt48SourceEC.ACCurrentSweepFallTime", "seconds"},
    {"IMelcaroZt48SourceEC.ACCurrentSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourceEC.ACCurrentTime", "seconds"},
    {"IMelcaroZt48SourceEC.DCCurrent", "amperes"},
    {"IMelcaroZt48SourceEC.DCCurrentProtection", "amperes"},
    {"IMelcaroZt48SourceEC.DCCurrentSweepFallTime", "seconds"},
    {"IMelcaroZt48SourceEC.DCCurrentSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourceEC.DCCurrentTime", "seconds"},
    // IMelcaroZt48SourceIR
    {"IMelcaroZt48SourceIR.Voltage", "volts"},
    {"IMelcaroZt48SourceIR.VoltageDischargeTime", "seconds"},
    {"IMelcaroZt48SourceIR.VoltageProtection", "volts"},
    {"IMelcaroZt48SourceIR.VoltageRange", "volts"},
    {"IMelcaroZt48SourceIR.VoltageStart", "percent"},
    {"IMelcaroZt48SourceIR.VoltageSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourceIR.VoltageTime", "seconds"},
    // IMelcaroZt48SourcePD
    {"IMelcaroZt48SourcePD.Voltage", "volts"},
    {"IMelcaroZt48SourcePD.VoltageFrequency", "hertz"},
    {"IMelcaroZt48SourcePD.VoltageProtection", "volts"},
    {"IMelcaroZt48SourcePD.VoltageSecondary", "volts"},
    {"IMelcaroZt48SourcePD.VoltageSecondarySweepFallTime", "seconds"},
    {"IMelcaroZt48SourcePD.VoltageSecondaryTime", "seconds"},
    {"IMelcaroZt48SourcePD.VoltageStep", "volts"},
    {"IMelcaroZt48SourcePD.VoltageStepTime", "seconds"},
    {"IMelcaroZt48SourcePD.VoltageSweepFallTime", "seconds"},
    {"IMelcaroZt48SourcePD.VoltageSweepRiseTime", "seconds"},
    {"IMelcaroZt48SourcePD.VoltageTime", "seconds"},
    // IMelcaroZt48Step
    {"IMelcaroZt48Step.CurrentFrequency", "hertz"},
    {"IMelcaroZt48Step.CurrentLevel", "amperes"},
    {"IMelcaroZt48Step.CurrentScaleConvertVoltage", "volts"},
    {"IMelcaroZt48Step.CurrentScaleOffsetImaginary", "amperes"},
    {"IMelcaroZt48Step.CurrentScaleOffsetReal", "amperes"},
    {"IMelcaroZt48Step.CurrentSweepFallTime", "seconds"},
    {"IMelcaroZt48Step.CurrentSweepRiseTime", "seconds"},
    {"IMelcaroZt48Step.CurrentTime", "seconds"},
    {"IMelcaroZt48Step.JudgementCurrentLower", "amperes"},
    {"IMelcaroZt48Step.JudgementCurrentUpper", "amperes"},
    {"IMelcaroZt48Step.JudgementDelay", "seconds"},
    {"IMelcaroZt48Step.JudgementResistanceLower", "ohms"},
    {"IMelcaroZt48Step.JudgementResistanceUpper", "ohms"},
    {"IMelcaroZt48Step.JudgementVoltageLower", "volts"},
    {"IMelcaroZt48Step.JudgementVoltageUpper", "volts"},
    {"IMelcaroZt48Step.ResistanceScaleOffsetReal", "ohms"},
    {"IMelcaroZt48Step.Time", "seconds"},
    {"IMelcaroZt48Step.VoltageDischargeTimerMinimum", "seconds"},
    {"IMelcaroZt48Step.VoltageFrequency", "hertz"},
    {"IMelcaroZt48Step.VoltageLevel", "volts"},
    {"IMelcaroZt48Step.VoltageRange", "volts"},
    {"IMelcaroZt48Step.VoltageStartLevel", "percent"},
    {"IMelcaroZt48Step.VoltageSweepFallTime", "seconds"},
    {"IMelcaroZt48Step.VoltageSweepRiseTime", "seconds"},
    {"IMelcaroZt48Step.VoltageTime", "seconds"},
    // IMelcaroZt48System
    {"IMelcaroZt48System.IOTimeout", "milliseconds"},
    // IMelcaroZt48SystemConfigure
    {"IMelcaroZt48SystemConfigure.PassHold", "seconds"},
    // IMelcaroZt48Trigger
    {"IMelcaroZt48Trigger.AcquireDelay", "seconds"},
    // The kinds of measured value: the data format's and the measurement type's.
    {"MelcaroZt48DataFormatVoltage", "volts"},
    {"MelcaroZt48DataFormatCurrent", "amperes"},
    {"MelcaroZt48DataFormatETime", "seconds"},
    {"MelcaroZt48DataFormatRealCurrent", "amperes"},
    {"MelcaroZt48DataFormatImaginaryCurrent", "amperes"},
    {"MelcaroZt48DataFormatResistance", "ohms"},
    {"MelcaroZt48DataFormatElectricCharge", "coulombs"},
    {"MelcaroZt48DataFormatElectricChargePulseCount", ""},
    {"MelcaroZt48DataFormatVariant", ""},
    {"MelcaroZt48MeasurementTypeImaginaryCurrent", "amperes"},
    {"MelcaroZt48MeasurementTypeCoulomb", "coulombs"},
    {"MelcaroZt48MeasurementTypeRealCurrent", "amperes"},
    {"MelcaroZt48MeasurementTypeCurrent", "amperes"},
    {"MelcaroZt48MeasurementTypeElapsedTime", "seconds"},
    {"MelcaroZt48MeasurementTypeResistance", "ohms"},
    {"MelcaroZt48MeasurementTypeVolatage", "volts"},
};

}  // namespace mezt48::test
