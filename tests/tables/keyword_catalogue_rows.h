// The keyword catalogue as the instrument documentation gives it, written
// out independently of the driver's own tables so that the tests compare
// two transcriptions: every row set of every enumeration, the member keys
// that use each set (in the order they are tried), every Boolean member
// key with its table, and the values of each enumeration.
#pragma once

#include <vector>

#include "mezt48/platform/types.h"

namespace keyword_catalogue {

// A row: the value's name, its number and its keyword (kNoKeyword: a row
// that writes the empty keyword and reads nothing).
struct ExpectedRow {
  // The enumerator's full name, spelled as the same value is spelled in `kEnumValues` further
  // down, so a row here and a value there can be matched by name as well as by number. A rename
  // therefore has to be made in both places.
  const char* name;
  // The enumerator's number, which is not the row's position: the single row of
  // `kSenseTCNetworkProbeAA` stands at index 0 and has the value 1, and `kSenseDCWVoltageModeA`
  // lists 1 before 0. Code that walks a table has to read this field and not count rows.
  LONG value;
  // May be null, so a reader has to test for `kNoKeyword` before it passes the pointer to strcmp
  // or builds a std::string from it; either would be undefined behaviour on null.
  const char* keyword;
};
// A null pointer and not "", which keeps a row without a keyword apart from a row whose keyword is
// some text. It stands in three rows: two of `kSensePatientNetworkProbeB` and the last of
// `kTerminalA`. The keyword "+0" in `kTerminalB` is an ordinary keyword and not this marker.
inline constexpr const char* kNoKeyword = nullptr;
using ExpectedTable = std::vector<ExpectedRow>;

// Shared by four member keys: the AC bandwidth of a step and the bandwidths of the patient, PCC
// and TC sense interfaces. A change to a row changes what is expected of all four.
inline const ExpectedTable kBandwidthA = {
    {"MelcaroZt48BandwidthNormal", 0, "NORM"},
    {"MelcaroZt48BandwidthExpand", 1, "EXP"},
};
// Two rows for the setting `PDPreCalibration`. The progress of the calibration is a different
// enumeration with its own table, the next one, although the two member names differ just by the
// ending "State".
inline const ExpectedTable kCalculatePDPreCalibrationA = {
    {"MelcaroZt48CalculatePDPreCalibrationEvery", 0, "EVER"},
    {"MelcaroZt48CalculatePDPreCalibrationOnce", 1, "ONCE"},
};
// The keyword cannot be worked out from the enumerator's name: the value 3, NotSuccess, travels as
// "UNS", while the value 0, NotCalibrated, does travel as "NOTC". Each keyword has to be copied
// from the documentation and not derived.
inline const ExpectedTable kCalculatePDPreCalibrationStateA = {
    {"MelcaroZt48CalculatePDPreCalibrationStateNotCalibrated", 0, "NOTC"},
    {"MelcaroZt48CalculatePDPreCalibrationStateExecuting", 1, "EXEC"},
    {"MelcaroZt48CalculatePDPreCalibrationStateSuccess", 2, "SUCC"},
    {"MelcaroZt48CalculatePDPreCalibrationStateNotSuccess", 3, "UNS"},
};
// "NORM" stands for 0 here, in `kBandwidthA` and in `kPolarityA`, but the partner with the value 1
// differs: "FAUL" here, "EXP" and "REV" there. A keyword is therefore to be looked up in the table
// of its own member. Four member keys use this one.
inline const ExpectedTable kConditionA = {
    {"MelcaroZt48ConditionNormal", 0, "NORM"},
    {"MelcaroZt48ConditionFault", 1, "FAUL"},
};
// Says which fault is meant, where `kConditionA` says whether there is one. The same four
// interfaces have both members: the step and the patient, PCC and TC sense interfaces.
inline const ExpectedTable kConditionFaultA = {
    {"MelcaroZt48ConditionFaultNeutral", 0, "NEUT"},
    {"MelcaroZt48ConditionFaultPEArth", 1, "PEAR"},
};
// The connection argument of the four terminal-setting methods. Each of those methods also takes a
// terminal, so its member key occurs a second time in `kEnumKeys`, under `MelcaroZt48TerminalEnum`
// and with one of the `kTerminal` tables. The first two rows equal those of `kFilterTypeA`; "OPEN"
// has no counterpart there.
inline const ExpectedTable kConnectionA = {
    {"MelcaroZt48ConnectionLow", 0, "LOW"},
    {"MelcaroZt48ConnectionHigh", 1, "HIGH"},
    {"MelcaroZt48ConnectionOpen", 2, "OPEN"},
};
// Overlaps with `kMeasurementTypeA` in its keywords but not in its numbers: "VOLT" is 0 here and 6
// there, "CURR" is 1 here and 3 there, "ETIM" is 2 here and 4 there. A number taken from one
// enumeration and looked up in the other names a different quantity. "PULS" and "VAR" occur just
// in this table. Setting and getting the data format share it.
inline const ExpectedTable kDataFormatA = {
    {"MelcaroZt48DataFormatVoltage", 0, "VOLT"},
    {"MelcaroZt48DataFormatCurrent", 1, "CURR"},
    {"MelcaroZt48DataFormatETime", 2, "ETIM"},
    {"MelcaroZt48DataFormatRealCurrent", 3, "CRE"},
    {"MelcaroZt48DataFormatImaginaryCurrent", 4, "CIM"},
    {"MelcaroZt48DataFormatResistance", 5, "RES"},
    {"MelcaroZt48DataFormatElectricCharge", 6, "COUL"},
    {"MelcaroZt48DataFormatElectricChargePulseCount", 7, "PULS"},
    {"MelcaroZt48DataFormatVariant", 8, "VAR"},
};
// Chooses between the two filters whose speeds `kLowPassFilterA` and `kHighPassFilterA` list. Used
// by the step and by the ACW and DCW sense interfaces, the same three that have those speeds.
inline const ExpectedTable kFilterTypeA = {
    {"MelcaroZt48FilterTypeLow", 0, "LOW"},
    {"MelcaroZt48FilterTypeHigh", 1, "HIGH"},
};
// "EC", the keyword of ECAC (3), is the beginning of "ECDC", the keyword of the next row (4). A
// reply has to be compared as a whole: a reader that tried the rows in order and accepted a
// matching beginning would take "ECDC" for ECAC. In the same way "PD" and "PCC" are told apart
// after their first letter. The step and the source interface share the table, program mode (9)
// included.
inline const ExpectedTable kFunctionModeA = {
    {"MelcaroZt48FunctionModeACW", 0, "ACW"},
    {"MelcaroZt48FunctionModeDCW", 1, "DCW"},
    {"MelcaroZt48FunctionModeIR", 2, "IR"},
    {"MelcaroZt48FunctionModeECAC", 3, "EC"},
    {"MelcaroZt48FunctionModeECDC", 4, "ECDC"},
    {"MelcaroZt48FunctionModeTC", 5, "TC"},
    {"MelcaroZt48FunctionModePCC", 6, "PCC"},
    {"MelcaroZt48FunctionModeMeter", 7, "MET"},
    {"MelcaroZt48FunctionModePatient", 8, "PAT"},
    {"MelcaroZt48FunctionModeProgram", 9, "PROG"},
    {"MelcaroZt48FunctionModePD", 10, "PD"},
};
// Has two speeds where `kLowPassFilterA` has three, so "FAST" is 1 here and 2 there. The number of
// one filter must not be used for the other: 1 would come out as "MED" on the low-pass side.
inline const ExpectedTable kHighPassFilterA = {
    {"MelcaroZt48HighPassFilterSlow", 0, "SLOW"},
    {"MelcaroZt48HighPassFilterFast", 1, "FAST"},
};
// The step's judgement type covers the quantities that the EC and IR sense interfaces split
// between them in the next two tables. "RES" is 0 in all three tables, but "CURR" is 2 here and 1
// in `kJudgmentTypeIRA`. The enumerator names also differ in spelling, Judgement here and Judgment
// there, and have to be kept so, since they name different enumerations.
inline const ExpectedTable kJudgementTypeA = {
    {"MelcaroZt48JudgementTypeResistance", 0, "RES"},
    {"MelcaroZt48JudgementTypeVoltage", 1, "VOLT"},
    {"MelcaroZt48JudgementTypeCurrent", 2, "CURR"},
};
// One table for both `SenseECAC` and `SenseECDC`. Its numbers agree with the first two rows of
// `kJudgementTypeA`, so for resistance and voltage a step and these interfaces use the same
// number.
inline const ExpectedTable kJudgmentTypeECA = {
    {"MelcaroZt48JudgmentTypeECResistance", 0, "RES"},
    {"MelcaroZt48JudgmentTypeECVoltage", 1, "VOLT"},
};
// The value 1 is current here, but voltage in `kJudgmentTypeECA` and in `kJudgementTypeA`. A step
// that judges by current has 2, and the same choice made on `SenseIR` has 1.
inline const ExpectedTable kJudgmentTypeIRA = {
    {"MelcaroZt48JudgmentTypeIRResistance", 0, "RES"},
    {"MelcaroZt48JudgmentTypeIRCurrent", 1, "CURR"},
};
// The middle speed takes the number 1, which pushes "FAST" to 2. Used by the same three member
// interfaces as `kHighPassFilterA`, whose two rows end at 1.
inline const ExpectedTable kLowPassFilterA = {
    {"MelcaroZt48LowPassFilterSlow", 0, "SLOW"},
    {"MelcaroZt48LowPassFilterMedium", 1, "MED"},
    {"MelcaroZt48LowPassFilterFast", 2, "FAST"},
};
// Used by `Meas`, `Read` and `Fetch` alike, so the three ways to get a result are expected to name
// a quantity by the same keyword. The numbers are this enumeration's own: 0 is "CIM" here, where
// `kDataFormatA` has "VOLT" for 0 and gives "CIM" the number 4.
inline const ExpectedTable kMeasurementTypeA = {
    {"MelcaroZt48MeasurementTypeImaginaryCurrent", 0, "CIM"},
    {"MelcaroZt48MeasurementTypeCoulomb", 1, "COUL"},
    {"MelcaroZt48MeasurementTypeRealCurrent", 2, "CRE"},
    {"MelcaroZt48MeasurementTypeCurrent", 3, "CURR"},
    {"MelcaroZt48MeasurementTypeElapsedTime", 4, "ETIM"},
    {"MelcaroZt48MeasurementTypeResistance", 5, "RES"},
    {"MelcaroZt48MeasurementTypeVolatage", 6, "VOLT"},
};
// "AC" is the beginning of "ACDC", so here too a reply has to be compared as a whole and not by
// its first letters. The rows are the same as those of `kSenseMeterCurrentModeA` in keyword and
// number, but they belong to another enumeration with other enumerator names, which is why there
// are two tables.
inline const ExpectedTable kPatientCurrentModeA = {
    {"MelcaroZt48PatientCurrentModeACDC", 0, "ACDC"},
    {"MelcaroZt48PatientCurrentModeAC", 1, "AC"},
    {"MelcaroZt48PatientCurrentModeDC", 2, "DC"},
    {"MelcaroZt48PatientCurrentModePEAK", 3, "PEAK"},
};
// The table with the most enumeration member keys: nine, for terminal, line and 110 percent
// polarity, spread over the output, step, IR, patient, PCC and TC interfaces. An edit here shifts
// the expectation for all nine.
inline const ExpectedTable kPolarityA = {
    {"MelcaroZt48PolarityNormal", 0, "NORM"},
    {"MelcaroZt48PolarityReverse", 1, "REV"},
};
// The step has one voltage mode for ACW and DCW together, so its table has the keywords of both
// sense tables. The numbers do not carry over: "PEAK" is 2 here, but 1 in `kSenseACWVoltageModeA`
// and in `kSenseDCWVoltageModeA`, and "AVER" is 1 here and 0 for DCW.
inline const ExpectedTable kProgStepACWDCWVoltageModeA = {
    {"MelcaroZt48ProgStepACWDCWVoltageModeRMS", 0, "RMS"},
    {"MelcaroZt48ProgStepACWDCWVoltageModeAverage", 1, "AVER"},
    {"MelcaroZt48ProgStepACWDCWVoltageModePeak", 2, "PEAK"},
};
// Joins two sets of the sense interfaces. The first four rows have the keywords and numbers of
// `kPatientCurrentModeA`; the last two have the keywords of `kSenseCurrentModeA` with other
// numbers. An ACW current mode of "RMS" is therefore 4 on a step and 0 on `SenseACW`, and "AVER"
// is 5 on a step and 1 there.
inline const ExpectedTable kProgStepACWTCPCCPATCurrentModeA = {
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeACDC", 0, "ACDC"},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeAC", 1, "AC"},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeDC", 2, "DC"},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModePEAK", 3, "PEAK"},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeRMS", 4, "RMS"},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeAVER", 5, "AVER"},
};
// The step's first probe. "ENCL" has the number 1, as it has in `kSenseTCNetworkProbeAA`. "PAT" is
// 0 here but 2 in the table of the second probe below, so the number of one probe cannot be used
// for the other.
inline const ExpectedTable kProgStepTCPATNetworkProbeAA = {
    {"MelcaroZt48ProgStepTCPATNetworkProbeAPAT", 0, "PAT"},
    {"MelcaroZt48ProgStepTCPATNetworkProbeAENCL", 1, "ENCL"},
};
// Has the same keywords and numbers as `kSensePatientNetworkProbeA`: "PEAR" 0, "T110" 1, "PAT" 2.
// It does not fit the TC sense interface, whose second probe has "ENCL" for 1 and "LIV" for 2.
inline const ExpectedTable kProgStepTCPATNetworkProbeBA = {
    {"MelcaroZt48ProgStepTCPATNetworkProbeBPearth", 0, "PEAR"},
    {"MelcaroZt48ProgStepTCPATNetworkProbeBT110pct", 1, "T110"},
    {"MelcaroZt48ProgStepTCPATNetworkProbeBPatient", 2, "PAT"},
};
// The rows 0 to 10 equal those of `kSenseMeterNetworkA`, and the two PCC networks follow as 11 and
// 12. The keywords have hyphens where the enumerator names have underscores, as in `B_U1` and
// "B-U1". Some keywords are a single letter, and "C" or "B" must not be searched for inside a
// longer text such as "PCC-1".
inline const ExpectedTable kProgStepTCPCCPATNetworkA = {
    {"MelcaroZt48ProgStepTCPCCPATNetworkA", 0, "A"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkB_U1", 1, "B-U1"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkB_U2", 2, "B-U2"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkC", 3, "C"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkD", 4, "D"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkE", 5, "E"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkF", 6, "F"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkG", 7, "G"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkH", 8, "H"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkI", 9, "I"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkJ", 10, "J"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkPCC_1", 11, "PCC-1"},
    {"MelcaroZt48ProgStepTCPCCPATNetworkPCC_2", 12, "PCC-2"},
};
// Used by a single member key, `CommunicateRLState`. The third keyword, "RWL", begins with neither
// "REM" nor "LOC", so the first three letters already tell the states apart.
inline const ExpectedTable kRemoteLocalStateA = {
    {"MelcaroZt48RemoteLocalStateLocal", 0, "LOC"},
    {"MelcaroZt48RemoteLocalStateRemote", 1, "REM"},
    {"MelcaroZt48RemoteLocalStateRWLoc", 2, "RWL"},
};
// Has no "AVER" row: that mode is in the DCW table and the step's table. "PEAK" is 1, where a step
// has 2 for it.
inline const ExpectedTable kSenseACWVoltageModeA = {
    {"MelcaroZt48SenseACWVoltageModeRMS", 0, "RMS"},
    {"MelcaroZt48SenseACWVoltageModePeak", 1, "PEAK"},
};
// Used by `SenseACW.CurrentMode` alone, despite its general name: the patient, PCC and TC
// interfaces go through `kPatientCurrentModeA`, and the meter through `kSenseMeterCurrentModeA`.
inline const ExpectedTable kSenseCurrentModeA = {
    {"MelcaroZt48SenseCurrentModeRMS", 0, "RMS"},
    {"MelcaroZt48SenseCurrentModeAverage", 1, "AVER"},
};
// The rows stand in declaration order, the value 1 before the value 0, and `kEnumValues` lists
// this enumeration in the same order. Sorting one of them by number would make a comparison by
// position fail; a comparison by the `value` field does not depend on it.
inline const ExpectedTable kSenseDCWVoltageModeA = {
    {"MelcaroZt48SenseDCWVoltageModePEAK", 1, "PEAK"},
    {"MelcaroZt48SenseDCWVoltageModeAverage", 0, "AVER"},
};
// The enumerator is spelled `Peak` here and `PEAK` in `MelcaroZt48PatientCurrentModeEnum`, though
// both travel as "PEAK" with the number 3. A comparison of names is case-sensitive, so the
// spelling has to stay as it is.
inline const ExpectedTable kSenseMeterCurrentModeA = {
    {"MelcaroZt48SenseMeterCurrentModeACDC", 0, "ACDC"},
    {"MelcaroZt48SenseMeterCurrentModeAC", 1, "AC"},
    {"MelcaroZt48SenseMeterCurrentModeDC", 2, "DC"},
    {"MelcaroZt48SenseMeterCurrentModePeak", 3, "PEAK"},
};
// Serves the meter and also the TC interface, whose member key is spelled `Netrowk` in
// `kEnumKeys`; the keys are plain text, so that spelling is part of what is looked up. The table
// ends with "J" at 10: the PCC networks, 11 and 12 on a step, have no row here.
inline const ExpectedTable kSenseMeterNetworkA = {
    {"MelcaroZt48SenseMeterNetworkA", 0, "A"},
    {"MelcaroZt48SenseMeterNetworkB_U1", 1, "B-U1"},
    {"MelcaroZt48SenseMeterNetworkB_U2", 2, "B-U2"},
    {"MelcaroZt48SenseMeterNetworkC", 3, "C"},
    {"MelcaroZt48SenseMeterNetworkD", 4, "D"},
    {"MelcaroZt48SenseMeterNetworkE", 5, "E"},
    {"MelcaroZt48SenseMeterNetworkF", 6, "F"},
    {"MelcaroZt48SenseMeterNetworkG", 7, "G"},
    {"MelcaroZt48SenseMeterNetworkH", 8, "H"},
    {"MelcaroZt48SenseMeterNetworkI", 9, "I"},
    {"MelcaroZt48SenseMeterNetworkJ", 10, "J"},
};
// The numbering starts anew for this member: network "I" is 0 here, but 9 in `kSenseMeterNetworkA`
// and in `kProgStepTCPCCPATNetworkA`. A network number read from a step cannot be handed to this
// member unchanged.
inline const ExpectedTable kSensePCCurrentNetworkA = {
    {"MelcaroZt48SensePCCurrentNetworkI", 0, "I"},
    {"MelcaroZt48SensePCCurrentNetworkPCC_1", 1, "PCC-2"},
    {"MelcaroZt48SensePCCurrentNetworkPCC_2", 2, "PCC-1"},
};
// The same keywords and numbers as `kSenseACWVoltageModeA`, kept apart because the enumeration and
// its enumerator names are others.
inline const ExpectedTable kSensePDVoltageModeA = {
    {"MelcaroZt48SensePDVoltageModeRMS", 0, "RMS"},
    {"MelcaroZt48SensePDVoltageModePeak", 1, "PEAK"},
};
// An enumeration with one value. Network "I" is 0 here, as in `kSensePCCurrentNetworkA`, and 9 for
// the meter, TC and step members. Any other number has no row.
inline const ExpectedTable kSensePatientNetworkA = {
    {"MelcaroZt48SensePatientNetworkI", 0, "I"},
};
// The last letter of the table's name counts the row sets of the enumeration and does not name the
// probe: this first set belongs to the member `NetworkProbeB`, and `kSensePatientNetworkProbeB`
// belongs to `NetworkProbeA`. The two are easily swapped when a row is edited.
inline const ExpectedTable kSensePatientNetworkProbeA = {
    {"MelcaroZt48SensePatientNetworkProbePEarth", 0, "PEAR"},
    {"MelcaroZt48SensePatientNetworkProbeT110pct", 1, "T110"},
    {"MelcaroZt48SensePatientNetworkProbePatient", 2, "PAT"},
};
// The row set of the member `NetworkProbeA`. It keeps all three values of the enumeration, but two
// of them have no keyword: writing 0 or 1 gives the empty keyword, and the replies "PEAR" and
// "T110", which `kSensePatientNetworkProbeA` reads as 0 and 1, match nothing here. "PAT" is 2 in
// both sets.
inline const ExpectedTable kSensePatientNetworkProbeB = {
    {"MelcaroZt48SensePatientNetworkProbePEarth", 0, kNoKeyword},
    {"MelcaroZt48SensePatientNetworkProbeT110pct", 1, kNoKeyword},
    {"MelcaroZt48SensePatientNetworkProbePatient", 2, "PAT"},
};
// One row, and its number is 1 and not 0. A loop that took the row index for the value would
// expect 0, and a check of the range 0 to size - 1 would refuse the single valid number.
inline const ExpectedTable kSenseTCNetworkProbeAA = {
    {"MelcaroZt48SenseTCNetworkProbeAEnclosure", 1, "ENCL"},
};
// "ENCL" is 1 here as in the table of the first probe, so that number means the same on both TC
// probes; 0, 2 and 3 exist just for this second one. Compared with the patient probe, 1 is "T110"
// there and 2 is "PAT".
inline const ExpectedTable kSenseTCNetworkProbeBA = {
    {"MelcaroZt48SenseTCNetworkProbeBPEarth", 0, "PEAR"},
    {"MelcaroZt48SenseTCNetworkProbeBEnclosure", 1, "ENCL"},
    {"MelcaroZt48SenseTCNetworkProbeBLive", 2, "LIV"},
    {"MelcaroZt48SenseTCNetworkProbeBNeutral", 3, "NEUT"},
};
// Used by `SourcePD.VoltagePattern` alone. `Step` in the second enumerator is a shape of the
// voltage and has nothing to do with the program steps of `IMelcaroZt48Step`.
inline const ExpectedTable kSourcePDVoltagePatternA = {
    {"MelcaroZt48SourcePDVoltagePatternRamp", 0, "RAMP"},
    {"MelcaroZt48SourcePDVoltagePatternStep", 1, "STEP"},
};
// For scanner s and channel c the number is (s - 1) * 4 + (c - 1) and the keyword is s * 100 + c:
// scanner 3, channel 2 gives 2 * 4 + 1 = 9 and "302". The value 16, not connected, follows the
// sixteen channels and has no keyword, so it writes the empty one and no reply reads as it. This
// set is for `Step.SetRouteTerminal`; the three below have the same numbers and differ in the sign
// and in how they treat 16.
inline const ExpectedTable kTerminalA = {
    {"MelcaroZt48TerminalScanner1Channel1", 0, "101"},
    {"MelcaroZt48TerminalScanner1Channel2", 1, "102"},
    {"MelcaroZt48TerminalScanner1Channel3", 2, "103"},
    {"MelcaroZt48TerminalScanner1Channel4", 3, "104"},
    {"MelcaroZt48TerminalScanner2Channel1", 4, "201"},
    {"MelcaroZt48TerminalScanner2Channel2", 5, "202"},
    {"MelcaroZt48TerminalScanner2Channel3", 6, "203"},
    {"MelcaroZt48TerminalScanner2Channel4", 7, "204"},
    {"MelcaroZt48TerminalScanner3Channel1", 8, "301"},
    {"MelcaroZt48TerminalScanner3Channel2", 9, "302"},
    {"MelcaroZt48TerminalScanner3Channel3", 10, "303"},
    {"MelcaroZt48TerminalScanner3Channel4", 11, "304"},
    {"MelcaroZt48TerminalScanner4Channel1", 12, "401"},
    {"MelcaroZt48TerminalScanner4Channel2", 13, "402"},
    {"MelcaroZt48TerminalScanner4Channel3", 14, "403"},
    {"MelcaroZt48TerminalScanner4Channel4", 15, "404"},
    {"MelcaroZt48TerminalNotConnected", 16, kNoKeyword},
};
// The channels with a leading plus sign, for `Route.QueryScannerChannels`. Of the four sets it is
// the one in which "not connected" has a text of its own: 16 is "+0", so an answer of "+0" can be
// read back as a value. The same channel is "+101" here and "101" in `kTerminalA`, and a
// comparison as text tells the two apart.
inline const ExpectedTable kTerminalB = {
    {"MelcaroZt48TerminalScanner1Channel1", 0, "+101"},
    {"MelcaroZt48TerminalScanner1Channel2", 1, "+102"},
    {"MelcaroZt48TerminalScanner1Channel3", 2, "+103"},
    {"MelcaroZt48TerminalScanner1Channel4", 3, "+104"},
    {"MelcaroZt48TerminalScanner2Channel1", 4, "+201"},
    {"MelcaroZt48TerminalScanner2Channel2", 5, "+202"},
    {"MelcaroZt48TerminalScanner2Channel3", 6, "+203"},
    {"MelcaroZt48TerminalScanner2Channel4", 7, "+204"},
    {"MelcaroZt48TerminalScanner3Channel1", 8, "+301"},
    {"MelcaroZt48TerminalScanner3Channel2", 9, "+302"},
    {"MelcaroZt48TerminalScanner3Channel3", 10, "+303"},
    {"MelcaroZt48TerminalScanner3Channel4", 11, "+304"},
    {"MelcaroZt48TerminalScanner4Channel1", 12, "+401"},
    {"MelcaroZt48TerminalScanner4Channel2", 13, "+402"},
    {"MelcaroZt48TerminalScanner4Channel3", 14, "+403"},
    {"MelcaroZt48TerminalScanner4Channel4", 15, "+404"},
    {"MelcaroZt48TerminalNotConnected", 16, "+0"},
};
// The keywords of `kTerminalA` without the last row, for the ACW and the IR route. The value 16 is
// valid in the enumeration but has no row here at all, which differs from `kTerminalA`, where the
// row is present and writes the empty keyword. The size is 16 here and 17 there.
inline const ExpectedTable kTerminalC = {
    {"MelcaroZt48TerminalScanner1Channel1", 0, "101"},
    {"MelcaroZt48TerminalScanner1Channel2", 1, "102"},
    {"MelcaroZt48TerminalScanner1Channel3", 2, "103"},
    {"MelcaroZt48TerminalScanner1Channel4", 3, "104"},
    {"MelcaroZt48TerminalScanner2Channel1", 4, "201"},
    {"MelcaroZt48TerminalScanner2Channel2", 5, "202"},
    {"MelcaroZt48TerminalScanner2Channel3", 6, "203"},
    {"MelcaroZt48TerminalScanner2Channel4", 7, "204"},
    {"MelcaroZt48TerminalScanner3Channel1", 8, "301"},
    {"MelcaroZt48TerminalScanner3Channel2", 9, "302"},
    {"MelcaroZt48TerminalScanner3Channel3", 10, "303"},
    {"MelcaroZt48TerminalScanner3Channel4", 11, "304"},
    {"MelcaroZt48TerminalScanner4Channel1", 12, "401"},
    {"MelcaroZt48TerminalScanner4Channel2", 13, "402"},
    {"MelcaroZt48TerminalScanner4Channel3", 14, "403"},
    {"MelcaroZt48TerminalScanner4Channel4", 15, "404"},
};
// The signed keywords of `kTerminalB` without "+0", for `RouteDCW.SetTerminal`. The same method on
// the ACW and the IR route has the unsigned set `kTerminalC`, so terminal 5 goes out as "+202" for
// DCW and as "202" for the other two.
inline const ExpectedTable kTerminalD = {
    {"MelcaroZt48TerminalScanner1Channel1", 0, "+101"},
    {"MelcaroZt48TerminalScanner1Channel2", 1, "+102"},
    {"MelcaroZt48TerminalScanner1Channel3", 2, "+103"},
    {"MelcaroZt48TerminalScanner1Channel4", 3, "+104"},
    {"MelcaroZt48TerminalScanner2Channel1", 4, "+201"},
    {"MelcaroZt48TerminalScanner2Channel2", 5, "+202"},
    {"MelcaroZt48TerminalScanner2Channel3", 6, "+203"},
    {"MelcaroZt48TerminalScanner2Channel4", 7, "+204"},
    {"MelcaroZt48TerminalScanner3Channel1", 8, "+301"},
    {"MelcaroZt48TerminalScanner3Channel2", 9, "+302"},
    {"MelcaroZt48TerminalScanner3Channel3", 10, "+303"},
    {"MelcaroZt48TerminalScanner3Channel4", 11, "+304"},
    {"MelcaroZt48TerminalScanner4Channel1", 12, "+401"},
    {"MelcaroZt48TerminalScanner4Channel2", 13, "+402"},
    {"MelcaroZt48TerminalScanner4Channel3", 14, "+403"},
    {"MelcaroZt48TerminalScanner4Channel4", 15, "+404"},
};
// Shared by the step and the ACW, DCW and IR sense interfaces. "LOW" is also 0 in `kConnectionA`
// and `kFilterTypeA`, but the value 1 is "GUAR" here and "HIGH" in both of those.
inline const ExpectedTable kTerminalGroundA = {
    {"MelcaroZt48TerminalGroundLow", 0, "LOW"},
    {"MelcaroZt48TerminalGroundGuard", 1, "GUAR"},
};
// Its member key is `SenseMeter.Terminal`; despite that name it takes a touch mode and none of the
// `kTerminal` sets. "VOLT" is 1 here, one more number for a keyword that is 0 in `kDataFormatA`
// and 6 in `kMeasurementTypeA`.
inline const ExpectedTable kTouchModeA = {
    {"MelcaroZt48TouchModeNetwork", 0, "NETW"},
    {"MelcaroZt48TouchModeVoltMeter", 1, "VOLT"},
};
// The first two rows agree with `kTriggerTestSourceA`. From 2 on they part: 2 is "TST" here and
// "EXT" there, so the source of one trigger must not be copied to the other by number.
inline const ExpectedTable kTriggerAcquireSourceA = {
    {"MelcaroZt48TriggerAcquireSourceImmediate", 0, "IMM"},
    {"MelcaroZt48TriggerAcquireSourceBus", 1, "BUS"},
    {"MelcaroZt48TriggerAcquireSourceTStart", 2, "TST"},
};
// Has four sources where the acquire trigger has three: 3, "ONCE", has no row in
// `kTriggerAcquireSourceA`.
inline const ExpectedTable kTriggerTestSourceA = {
    {"MelcaroZt48TriggerTestSourceImmediate", 0, "IMM"},
    {"MelcaroZt48TriggerTestSourceBus", 1, "BUS"},
    {"MelcaroZt48TriggerTestSourceExternal", 2, "EXT"},
    {"MelcaroZt48TriggerTestSourceOnce", 3, "ONCE"},
};

// One line of the enumeration keys: which row set a member is expected to use for which
// enumeration. It holds pointers to string literals and to tables with static storage, so it owns
// nothing and can be copied freely, and the tables live as long as the program.
struct EnumKeyCase {
  // Part of the identity of a case together with `memberKey`. It also groups the array: entries
  // with the same enumeration stand next to each other, and a new key has to go into its group at
  // the place where it is tried, not at the end of the array.
  const char* enumeration;
  // The interface and the member joined by a dot. It is not unique by itself:
  // `IMelcaroZt48RouteACW.SetTerminal` stands once with the connection enumeration and
  // `kConnectionA` and once with the terminal enumeration and `kTerminalC`. A search by this field
  // alone would find the connection entry first, so it has to go by both fields.
  const char* memberKey;
  // Points at a shared table instead of holding a copy. The tables are inline variables, so each
  // is a single object in the whole program and equal addresses mean the same row set, whichever
  // source file includes the header. The arrays fill in the address of an existing table, so it is
  // not null in any of them.
  const ExpectedTable* table;
};

// Every member key of every enumeration, grouped by enumeration, each group
// in the order its keys are tried.
inline const EnumKeyCase kEnumKeys[] = {
    {"MelcaroZt48BandwidthEnum", "IMelcaroZt48Step.VoltageACBandwidth", &kBandwidthA},
    {"MelcaroZt48BandwidthEnum", "IMelcaroZt48SensePatient.VolatageBandwidth", &kBandwidthA},
    {"MelcaroZt48BandwidthEnum", "IMelcaroZt48SensePCCurrent.VolatageBandwidth", &kBandwidthA},
    {"MelcaroZt48BandwidthEnum", "IMelcaroZt48SenseTC.VolatageBandwidth", &kBandwidthA},
    {"MelcaroZt48CalculatePDPreCalibrationEnum", "IMelcaroZt48Calculate.PDPreCalibration", &kCalculatePDPreCalibrationA},
    {"MelcaroZt48CalculatePDPreCalibrationStateEnum", "IMelcaroZt48Calculate.PDPreCalibrationState", &kCalculatePDPreCalibrationStateA},
    {"MelcaroZt48ConditionEnum", "IMelcaroZt48Step.Condition", &kConditionA},
    {"MelcaroZt48ConditionEnum", "IMelcaroZt48SensePatient.Conditon", &kConditionA},
    {"MelcaroZt48ConditionEnum", "IMelcaroZt48SensePCCurrent.Conditon", &kConditionA},
    {"MelcaroZt48ConditionEnum", "IMelcaroZt48SenseTC.Conditon", &kConditionA},
    {"MelcaroZt48ConditionFaultEnum", "IMelcaroZt48Step.ConditionFault", &kConditionFaultA},
    {"MelcaroZt48ConditionFaultEnum", "IMelcaroZt48SensePatient.ConditionFault", &kConditionFaultA},
    {"MelcaroZt48ConditionFaultEnum", "IMelcaroZt48SensePCCurrent.ConditionFault", &kConditionFaultA},
    {"MelcaroZt48ConditionFaultEnum", "IMelcaroZt48SenseTC.ConditionFault", &kConditionFaultA},
    {"MelcaroZt48ConnectionEnum", "IMelcaroZt48Step.SetRouteTerminal", &kConnectionA},
    {"MelcaroZt48ConnectionEnum", "IMelcaroZt48RouteACW.SetTerminal", &kConnectionA},
    {"MelcaroZt48ConnectionEnum", "IMelcaroZt48RouteDCW.SetTerminal", &kConnectionA},
    {"MelcaroZt48ConnectionEnum", "IMelcaroZt48RouteIR.SetTerminal", &kConnectionA},
    {"MelcaroZt48DataFormatEnum", "IMelcaroZt48Data.SetDataFormat", &kDataFormatA},
    {"MelcaroZt48DataFormatEnum", "IMelcaroZt48Data.GetDataFormat", &kDataFormatA},
    {"MelcaroZt48FilterTypeEnum", "IMelcaroZt48Step.CurrentFilterType", &kFilterTypeA},
    {"MelcaroZt48FilterTypeEnum", "IMelcaroZt48SenseACW.CurrentFilterType", &kFilterTypeA},
    {"MelcaroZt48FilterTypeEnum", "IMelcaroZt48SenseDCW.CurrentFilterType", &kFilterTypeA},
    {"MelcaroZt48FunctionModeEnum", "IMelcaroZt48Step.FunctionMode", &kFunctionModeA},
    {"MelcaroZt48FunctionModeEnum", "IMelcaroZt48Source.FunctionMode", &kFunctionModeA},
    {"MelcaroZt48HighPassFilterEnum", "IMelcaroZt48Step.CurrentFilterHighPass", &kHighPassFilterA},
    {"MelcaroZt48HighPassFilterEnum", "IMelcaroZt48SenseACW.CurrentFilterHighPass", &kHighPassFilterA},
    {"MelcaroZt48HighPassFilterEnum", "IMelcaroZt48SenseDCW.CurrentFilterHighPass", &kHighPassFilterA},
    {"MelcaroZt48JudgementTypeEnum", "IMelcaroZt48Step.JudgementType", &kJudgementTypeA},
    {"MelcaroZt48JudgmentTypeECEnum", "IMelcaroZt48SenseECAC.JudgmentType", &kJudgmentTypeECA},
    {"MelcaroZt48JudgmentTypeECEnum", "IMelcaroZt48SenseECDC.JudgmentType", &kJudgmentTypeECA},
    {"MelcaroZt48JudgmentTypeIREnum", "IMelcaroZt48SenseIR.JudgmentType", &kJudgmentTypeIRA},
    {"MelcaroZt48LowPassFilterEnum", "IMelcaroZt48Step.CurrentFilterLowPass", &kLowPassFilterA},
    {"MelcaroZt48LowPassFilterEnum", "IMelcaroZt48SenseACW.CurrentFilterLowPass", &kLowPassFilterA},
    {"MelcaroZt48LowPassFilterEnum", "IMelcaroZt48SenseDCW.CurrentFilterLowPass", &kLowPassFilterA},
    {"MelcaroZt48MeasurementTypeEnum", "IMelcaroZt48Measurement.Meas", &kMeasurementTypeA},
    {"MelcaroZt48MeasurementTypeEnum", "IMelcaroZt48Measurement.Read", &kMeasurementTypeA},
    {"MelcaroZt48MeasurementTypeEnum", "IMelcaroZt48Measurement.Fetch", &kMeasurementTypeA},
    {"MelcaroZt48PatientCurrentModeEnum", "IMelcaroZt48SensePatient.CurrentMode", &kPatientCurrentModeA},
    {"MelcaroZt48PatientCurrentModeEnum", "IMelcaroZt48SensePCCurrent.CurrentMode", &kPatientCurrentModeA},
    {"MelcaroZt48PatientCurrentModeEnum", "IMelcaroZt48SenseTC.CurrentMode", &kPatientCurrentModeA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48Output.TerminalPolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48Step.Terminal110PercentPolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48Step.LinePolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourceIR.TerminalPolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourcePatient.Terminal110PercentPolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourcePatient.LinePolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourcePCC.LinePolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourceTC.Terminal110PercentPolarity", &kPolarityA},
    {"MelcaroZt48PolarityEnum", "IMelcaroZt48SourceTC.LinePolarity", &kPolarityA},
    {"MelcaroZt48ProgStepACWDCWVoltageModeEnum", "IMelcaroZt48Step.VoltageMode", &kProgStepACWDCWVoltageModeA},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeEnum", "IMelcaroZt48Step.CurrentMode", &kProgStepACWTCPCCPATCurrentModeA},
    {"MelcaroZt48ProgStepTCPATNetworkProbeAEnum", "IMelcaroZt48Step.NetworkProbeA", &kProgStepTCPATNetworkProbeAA},
    {"MelcaroZt48ProgStepTCPATNetworkProbeBEnum", "IMelcaroZt48Step.NetworkProbeB", &kProgStepTCPATNetworkProbeBA},
    {"MelcaroZt48ProgStepTCPCCPATNetworkEnum", "IMelcaroZt48Step.Network", &kProgStepTCPCCPATNetworkA},
    {"MelcaroZt48RemoteLocalStateEnum", "IMelcaroZt48System.CommunicateRLState", &kRemoteLocalStateA},
    {"MelcaroZt48SenseACWVoltageModeEnum", "IMelcaroZt48SenseACW.VoltageMode", &kSenseACWVoltageModeA},
    {"MelcaroZt48SenseCurrentModeEnum", "IMelcaroZt48SenseACW.CurrentMode", &kSenseCurrentModeA},
    {"MelcaroZt48SenseDCWVoltageModeEnum", "IMelcaroZt48SenseDCW.VoltageMode", &kSenseDCWVoltageModeA},
    {"MelcaroZt48SenseMeterCurrentModeEnum", "IMelcaroZt48SenseMeter.CurrentMode", &kSenseMeterCurrentModeA},
    {"MelcaroZt48SenseMeterNetworkEnum", "IMelcaroZt48SenseMeter.Network", &kSenseMeterNetworkA},
    {"MelcaroZt48SenseMeterNetworkEnum", "IMelcaroZt48SenseTC.Netrowk", &kSenseMeterNetworkA},
    {"MelcaroZt48SensePCCurrentNetworkEnum", "IMelcaroZt48SensePCCurrent.Netrowk", &kSensePCCurrentNetworkA},
    {"MelcaroZt48SensePDVoltageModeEnum", "IMelcaroZt48SensePD.VoltageMode", &kSensePDVoltageModeA},
    {"MelcaroZt48SensePatientNetworkEnum", "IMelcaroZt48SensePatient.Netrowk", &kSensePatientNetworkA},
    {"MelcaroZt48SensePatientNetworkProbeEnum", "IMelcaroZt48SensePatient.NetworkProbeB", &kSensePatientNetworkProbeA},
    {"MelcaroZt48SensePatientNetworkProbeEnum", "IMelcaroZt48SensePatient.NetworkProbeA", &kSensePatientNetworkProbeB},
    {"MelcaroZt48SenseTCNetworkProbeAEnum", "IMelcaroZt48SenseTC.NetworkProbeA", &kSenseTCNetworkProbeAA},
    {"MelcaroZt48SenseTCNetworkProbeBEnum", "IMelcaroZt48SenseTC.NetworkProbeB", &kSenseTCNetworkProbeBA},
    {"MelcaroZt48SourcePDVoltagePatternEnum", "IMelcaroZt48SourcePD.VoltagePattern", &kSourcePDVoltagePatternA},
    {"MelcaroZt48TerminalEnum", "IMelcaroZt48Step.SetRouteTerminal", &kTerminalA},
    {"MelcaroZt48TerminalEnum", "IMelcaroZt48Route.QueryScannerChannels", &kTerminalB},
    {"MelcaroZt48TerminalEnum", "IMelcaroZt48RouteACW.SetTerminal", &kTerminalC},
    {"MelcaroZt48TerminalEnum", "IMelcaroZt48RouteDCW.SetTerminal", &kTerminalD},
    {"MelcaroZt48TerminalEnum", "IMelcaroZt48RouteIR.SetTerminal", &kTerminalC},
    {"MelcaroZt48TerminalGroundEnum", "IMelcaroZt48Step.TerminalGround", &kTerminalGroundA},
    {"MelcaroZt48TerminalGroundEnum", "IMelcaroZt48SenseACW.TerminalGround", &kTerminalGroundA},
    {"MelcaroZt48TerminalGroundEnum", "IMelcaroZt48SenseDCW.TerminalGround", &kTerminalGroundA},
    {"MelcaroZt48TerminalGroundEnum", "IMelcaroZt48SenseIR.TerminalGround", &kTerminalGroundA},
    {"MelcaroZt48TouchModeEnum", "IMelcaroZt48SenseMeter.Terminal", &kTouchModeA},
    {"MelcaroZt48TriggerAcquireSourceEnum", "IMelcaroZt48Trigger.TriggerAcquireSource", &kTriggerAcquireSourceA},
    {"MelcaroZt48TriggerTestSourceEnum", "IMelcaroZt48Trigger.TriggerTestSource", &kTriggerTestSourceA},
};

// The Boolean tables: keywords of the rows 1, -1 and 0.
struct ExpectedBoolTable {
  // A label for people, such as "inverted 1/0"; it is not a keyword and not a member key.
  const char* name;
  // The initialisers fill these in the order 1, -1, 0. Both 1 and -1 stand for true, since VISA's
  // VI_TRUE is 1 and COM's VARIANT_TRUE is -1, and in each of the four tables below the two have
  // equal lists. A list with two entries, such as "ON" and "1", gives two spellings of the same
  // row.
  std::vector<const char*> one, minusOne, zero;
};
// The plain case, used by most of the Boolean keys: 1 and -1 are both "1", and 0 is "0". Each row
// has one spelling, so "ON" and "OFF" are in none of its lists.
inline const ExpectedBoolTable kOneZero = {"1/0", {"1"}, {"1"}, {"0"}};
// True is "0" and false is "1". One member has it, `Calculate.ECACScale`; its neighbours for ACW,
// DCW, ECDC, IR and the others have `kOneZero`. The same "1" thus means false for this one and
// true for those.
inline const ExpectedBoolTable kInvertedOneZero = {"inverted 1/0", {"0"}, {"0"}, {"1"}};
// Two spellings for each row: 1 and -1 have "ON" and "1", and 0 has "OFF" and "0". Since "1" and
// "0" mean the same here as in `kOneZero`, the tables differ in the words, not in the sense.
inline const ExpectedBoolTable kOnOff = {"ON/OFF", {"ON", "1"}, {"ON", "1"}, {"OFF", "0"}};
// Both spellings change sides: "OFF" and "0" are true, "ON" and "1" are false. Used by
// `Sample.TestEnable` and `SensePD.CoulombFilterLowPassState`. Setting `TestEnable` to -1 is thus
// expected to give the row of "OFF", and 0 the row of "ON".
inline const ExpectedBoolTable kInvertedOnOff = {"inverted ON/OFF", {"OFF", "0"}, {"OFF", "0"}, {"ON", "1"}};

// One Boolean member and its table. It needs no enumeration name, unlike `EnumKeyCase`, because
// each member key stands once in the array below and so identifies its line alone.
struct BoolKeyCase {
  // Has the same form as in `EnumKeyCase`, the interface and the member with a dot between them,
  // and is matched as text, odd spellings included.
  const char* memberKey;
  // A reference, so a line is tied to one of the four tables above and copies none of their
  // vectors. It also means that a case can be copied but not assigned to, since a reference cannot
  // be bound anew; the tables outlive the cases, as all are static.
  const ExpectedBoolTable& table;
};

// Sorted by interface, but an entry with an unusual table often stands at the end of its
// interface, as `ECACScale` and the `VoltageEndState` keys do. The table cannot be guessed from
// the member's name: in `SourceDCW`, `VoltageStartState` has `kOneZero` and `VoltageEndState` has
// `kOnOff`, while all three states of `SourcePD` have `kOnOff`. A new line needs its table looked
// up.
inline const BoolKeyCase kBoolKeys[] = {
    {"IMelcaroZt48Calculate.ACWScale", kOneZero},
    {"IMelcaroZt48Calculate.DCWScale", kOneZero},
    {"IMelcaroZt48Calculate.ECDCScale", kOneZero},
    {"IMelcaroZt48Calculate.IRScale", kOneZero},
    {"IMelcaroZt48Calculate.MeterScale", kOneZero},
    {"IMelcaroZt48Calculate.OffsetAuto", kOneZero},
    {"IMelcaroZt48Calculate.PCCurrentScale", kOneZero},
    {"IMelcaroZt48Calculate.PCCurrentScaleConvert", kOneZero},
    {"IMelcaroZt48Calculate.PatientScale", kOneZero},
    {"IMelcaroZt48Calculate.PatientScaleConvert", kOneZero},
    {"IMelcaroZt48Calculate.TCScale", kOneZero},
    {"IMelcaroZt48Calculate.TCScaleConvert", kOneZero},
    {"IMelcaroZt48Calculate.ECACScale", kInvertedOneZero},
    {"IMelcaroZt48Output.Enabled", kOneZero},
    {"IMelcaroZt48Output.TerminalEnabled", kOneZero},
    {"IMelcaroZt48Program.FailContinue", kOneZero},
    {"IMelcaroZt48Program.OutputContinue", kOnOff},
    {"IMelcaroZt48RouteACW.TerminalCCheck", kOneZero},
    {"IMelcaroZt48RouteDCW.TerminalCCheck", kOneZero},
    {"IMelcaroZt48RouteIR.TerminalCCheck", kOneZero},
    {"IMelcaroZt48Sample.TestEnable", kInvertedOnOff},
    {"IMelcaroZt48SenseACW.JudgmentLowerState", kOneZero},
    {"IMelcaroZt48SenseDCW.JudgmentDelayAuto", kOneZero},
    {"IMelcaroZt48SenseDCW.JudgmentLowerState", kOneZero},
    {"IMelcaroZt48SenseECAC.JudgmentResistanceLowerState", kOneZero},
    {"IMelcaroZt48SenseECAC.JudgmentResistanceUpperState", kOneZero},
    {"IMelcaroZt48SenseECAC.JudgmentVoltageLowerState", kOneZero},
    {"IMelcaroZt48SenseECAC.JudgmentVoltageUpperState", kOneZero},
    {"IMelcaroZt48SenseECAC.TerminalCCheck", kOneZero},
    {"IMelcaroZt48SenseECDC.JudgmentResistanceLowerState", kOneZero},
    {"IMelcaroZt48SenseECDC.JudgmentResistanceUpperState", kOneZero},
    {"IMelcaroZt48SenseECDC.JudgmentVoltageLowerState", kOneZero},
    {"IMelcaroZt48SenseECDC.JudgmentVoltageUpperState", kOneZero},
    {"IMelcaroZt48SenseECDC.TerminalCCheck", kOneZero},
    {"IMelcaroZt48SenseIR.CurrentFilterLowPassState", kOneZero},
    {"IMelcaroZt48SenseIR.JudgmentCurrentLowerState", kOneZero},
    {"IMelcaroZt48SenseIR.JudgmentCurrentUpperState", kOneZero},
    {"IMelcaroZt48SenseIR.JudgmentDelayAuto", kOneZero},
    {"IMelcaroZt48SenseIR.JudgmentResistanceLowerState", kOneZero},
    {"IMelcaroZt48SenseIR.JudgmentResistanceUpperState", kOneZero},
    {"IMelcaroZt48SenseMeter.SELVoltageState", kOneZero},
    {"IMelcaroZt48SenseMeter.VoltageRangeAuto", kOneZero},
    {"IMelcaroZt48SensePCCurrent.JudgmentCurrentLowerState", kOneZero},
    {"IMelcaroZt48SensePCCurrent.JudgmentCurrentUpperState", kOneZero},
    {"IMelcaroZt48SensePCCurrent.JudgmentDelayState", kOneZero},
    {"IMelcaroZt48SensePCCurrent.TimerState", kOneZero},
    {"IMelcaroZt48SensePCCurrent.VoltageRangeAuto", kOneZero},
    {"IMelcaroZt48SensePD.CoulombFilterLowPassState", kInvertedOnOff},
    {"IMelcaroZt48SensePD.JudgementPartialCountState", kOnOff},
    {"IMelcaroZt48SensePD.JudgementState", kOnOff},
    {"IMelcaroZt48SensePatient.JudgmentCurrentLowerState", kOneZero},
    {"IMelcaroZt48SensePatient.JudgmentCurrentUpperState", kOneZero},
    {"IMelcaroZt48SensePatient.JudgmentDelayState", kOneZero},
    {"IMelcaroZt48SensePatient.TimerState", kOneZero},
    {"IMelcaroZt48SensePatient.VoltageRangeAuto", kOneZero},
    {"IMelcaroZt48SenseTC.JudgmentCurrentLowerState", kOneZero},
    {"IMelcaroZt48SenseTC.JudgmentCurrentUpperState", kOneZero},
    {"IMelcaroZt48SenseTC.JudgmentDelayState", kOneZero},
    {"IMelcaroZt48SenseTC.TimerState", kOneZero},
    {"IMelcaroZt48SenseTC.VoltageRangeAuto", kOneZero},
    {"IMelcaroZt48SourceACW.VoltageStartState", kOneZero},
    {"IMelcaroZt48SourceACW.VoltageSweepFallTimeState", kOneZero},
    {"IMelcaroZt48SourceACW.VoltageTimerState", kOneZero},
    {"IMelcaroZt48SourceACW.VoltageEndState", kOnOff},
    {"IMelcaroZt48SourceDCW.VoltageDischargeInterlockState", kOneZero},
    {"IMelcaroZt48SourceDCW.VoltageStartState", kOneZero},
    {"IMelcaroZt48SourceDCW.VoltageSweepFallTimeState", kOneZero},
    {"IMelcaroZt48SourceDCW.VoltageTimerState", kOneZero},
    {"IMelcaroZt48SourceDCW.VoltageEndState", kOnOff},
    {"IMelcaroZt48SourceEC.ACCurrentSweepFallTimeState", kOneZero},
    {"IMelcaroZt48SourceEC.ACCurrentTimeState", kOneZero},
    {"IMelcaroZt48SourceEC.DCCurrentSweepFallTimeState", kOneZero},
    {"IMelcaroZt48SourceEC.DCCurrentTimeState", kOneZero},
    {"IMelcaroZt48SourceIR.VoltageDischargeInterlockState", kOneZero},
    {"IMelcaroZt48SourceIR.VoltageStartState", kOneZero},
    {"IMelcaroZt48SourceIR.VoltageTimeState", kOneZero},
    {"IMelcaroZt48SourcePD.VoltageSecondaryTimerState", kOnOff},
    {"IMelcaroZt48SourcePD.VoltageSweepFallTimeState", kOnOff},
    {"IMelcaroZt48SourcePD.VoltageTimerState", kOnOff},
    {"IMelcaroZt48SourcePatient.Terminal110PercentOutput", kOneZero},
    {"IMelcaroZt48SourceTC.Terminal110PercentOutput", kOneZero},
    {"IMelcaroZt48Step.CurrentFilterLowPassState", kOneZero},
    {"IMelcaroZt48Step.CurrentScaleConvertState", kOneZero},
    {"IMelcaroZt48Step.CurrentSweepFallTimerState", kOneZero},
    {"IMelcaroZt48Step.JudgementCurrentLowerState", kOneZero},
    {"IMelcaroZt48Step.JudgementDelayAuto", kOneZero},
    {"IMelcaroZt48Step.JudgementDelayState", kOneZero},
    {"IMelcaroZt48Step.JudgementResistanceLowerState", kOneZero},
    {"IMelcaroZt48Step.JudgementResistanceUpperState", kOneZero},
    {"IMelcaroZt48Step.JudgementVoltageLowerState", kOneZero},
    {"IMelcaroZt48Step.RouteTerminalCCheck", kOneZero},
    {"IMelcaroZt48Step.ScaleState", kOneZero},
    {"IMelcaroZt48Step.Terminal110PercentOutput", kOneZero},
    {"IMelcaroZt48Step.TerminalCCheckState", kOneZero},
    {"IMelcaroZt48Step.VoltageRangeAuto", kOneZero},
    {"IMelcaroZt48Step.VoltageStartState", kOneZero},
    {"IMelcaroZt48Step.VoltageSweepFallTimeState", kOneZero},
    {"IMelcaroZt48Step.VoltageEndState", kOnOff},
    {"IMelcaroZt48System.Beep", kOneZero},
};

// A value without a keyword. The keyword depends on the member that uses the value, as 16 of the
// terminals shows with an empty text, "+0" or no row at all, so it belongs to the row sets and not
// here.
struct ExpectedValue {
  // Has to equal the `name` of the rows for the same value, letter by letter, including spellings
  // such as `Volatage` in the measurement types.
  const char* name;
  // Given explicitly because the values need not start at 0 or rise: the single value of
  // `MelcaroZt48SenseTCNetworkProbeAEnum` is 1.
  LONG value;
};
// One enumeration as a whole, whatever its members do with it. There is one entry per enumeration
// here, while there may be several row sets: four for the terminals, two for the patient network
// probe. A row set may also lack a value, as `kTerminalC` lacks 16, so this list and not a table
// says which values exist.
struct ExpectedEnum {
  // The same text as `enumeration` in `EnumKeyCase`, with the "Enum" ending, and the link between
  // the values, the member keys and the type library list below.
  const char* name;
  // The order carries meaning: for `MelcaroZt48SenseDCWVoltageModeEnum` it is PEAK (1) and then
  // Average (0), as in its row set. A sort by number would lose it.
  std::vector<ExpectedValue> values;
};

// The values of each enumeration that travels as keywords, in declaration
// order.
inline const ExpectedEnum kEnumValues[] = {
    {"MelcaroZt48BandwidthEnum", {{"MelcaroZt48BandwidthNormal", 0}, {"MelcaroZt48BandwidthExpand", 1}}},
    {"MelcaroZt48CalculatePDPreCalibrationEnum", {{"MelcaroZt48CalculatePDPreCalibrationEvery", 0}, {"MelcaroZt48CalculatePDPreCalibrationOnce", 1}}},
    {"MelcaroZt48CalculatePDPreCalibrationStateEnum", {{"MelcaroZt48CalculatePDPreCalibrationStateNotCalibrated", 0}, {"MelcaroZt48CalculatePDPreCalibrationStateExecuting", 1}, {"MelcaroZt48CalculatePDPreCalibrationStateSuccess", 2}, {"MelcaroZt48CalculatePDPreCalibrationStateNotSuccess", 3}}},
    {"MelcaroZt48ConditionEnum", {{"MelcaroZt48ConditionNormal", 0}, {"MelcaroZt48ConditionFault", 1}}},
    {"MelcaroZt48ConditionFaultEnum", {{"MelcaroZt48ConditionFaultNeutral", 0}, {"MelcaroZt48ConditionFaultPEArth", 1}}},
    {"MelcaroZt48ConnectionEnum", {{"MelcaroZt48ConnectionLow", 0}, {"MelcaroZt48ConnectionHigh", 1}, {"MelcaroZt48ConnectionOpen", 2}}},
    {"MelcaroZt48DataFormatEnum", {{"MelcaroZt48DataFormatVoltage", 0}, {"MelcaroZt48DataFormatCurrent", 1}, {"MelcaroZt48DataFormatETime", 2}, {"MelcaroZt48DataFormatRealCurrent", 3}, {"MelcaroZt48DataFormatImaginaryCurrent", 4}, {"MelcaroZt48DataFormatResistance", 5}, {"MelcaroZt48DataFormatElectricCharge", 6}, {"MelcaroZt48DataFormatElectricChargePulseCount", 7}, {"MelcaroZt48DataFormatVariant", 8}}},
    {"MelcaroZt48FilterTypeEnum", {{"MelcaroZt48FilterTypeLow", 0}, {"MelcaroZt48FilterTypeHigh", 1}}},
    {"MelcaroZt48FunctionModeEnum", {{"MelcaroZt48FunctionModeACW", 0}, {"MelcaroZt48FunctionModeDCW", 1}, {"MelcaroZt48FunctionModeIR", 2}, {"MelcaroZt48FunctionModeECAC", 3}, {"MelcaroZt48FunctionModeECDC", 4}, {"MelcaroZt48FunctionModeTC", 5}, {"MelcaroZt48FunctionModePCC", 6}, {"MelcaroZt48FunctionModeMeter", 7}, {"MelcaroZt48FunctionModePatient", 8}, {"MelcaroZt48FunctionModeProgram", 9}, {"MelcaroZt48FunctionModePD", 10}}},
    {"MelcaroZt48HighPassFilterEnum", {{"MelcaroZt48HighPassFilterSlow", 0}, {"MelcaroZt48HighPassFilterFast", 1}}},
    {"MelcaroZt48JudgementTypeEnum", {{"MelcaroZt48JudgementTypeResistance", 0}, {"MelcaroZt48JudgementTypeVoltage", 1}, {"MelcaroZt48JudgementTypeCurrent", 2}}},
    {"MelcaroZt48JudgmentTypeECEnum", {{"MelcaroZt48JudgmentTypeECResistance", 0}, {"MelcaroZt48JudgmentTypeECVoltage", 1}}},
    {"MelcaroZt48JudgmentTypeIREnum", {{"MelcaroZt48JudgmentTypeIRResistance", 0}, {"MelcaroZt48JudgmentTypeIRCurrent", 1}}},
    {"MelcaroZt48LowPassFilterEnum", {{"MelcaroZt48LowPassFilterSlow", 0}, {"MelcaroZt48LowPassFilterMedium", 1}, {"MelcaroZt48LowPassFilterFast", 2}}},
    {"MelcaroZt48MeasurementTypeEnum", {{"MelcaroZt48MeasurementTypeImaginaryCurrent", 0}, {"MelcaroZt48MeasurementTypeCoulomb", 1}, {"MelcaroZt48MeasurementTypeRealCurrent", 2}, {"MelcaroZt48MeasurementTypeCurrent", 3}, {"MelcaroZt48MeasurementTypeElapsedTime", 4}, {"MelcaroZt48MeasurementTypeResistance", 5}, {"MelcaroZt48MeasurementTypeVolatage", 6}}},
    {"MelcaroZt48PatientCurrentModeEnum", {{"MelcaroZt48PatientCurrentModeACDC", 0}, {"MelcaroZt48PatientCurrentModeAC", 1}, {"MelcaroZt48PatientCurrentModeDC", 2}, {"MelcaroZt48PatientCurrentModePEAK", 3}}},
    {"MelcaroZt48PolarityEnum", {{"MelcaroZt48PolarityNormal", 0}, {"MelcaroZt48PolarityReverse", 1}}},
    {"MelcaroZt48ProgStepACWDCWVoltageModeEnum", {{"MelcaroZt48ProgStepACWDCWVoltageModeRMS", 0}, {"MelcaroZt48ProgStepACWDCWVoltageModeAverage", 1}, {"MelcaroZt48ProgStepACWDCWVoltageModePeak", 2}}},
    {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeEnum", {{"MelcaroZt48ProgStepACWTCPCCPATCurrentModeACDC", 0}, {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeAC", 1}, {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeDC", 2}, {"MelcaroZt48ProgStepACWTCPCCPATCurrentModePEAK", 3}, {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeRMS", 4}, {"MelcaroZt48ProgStepACWTCPCCPATCurrentModeAVER", 5}}},
    {"MelcaroZt48ProgStepTCPATNetworkProbeAEnum", {{"MelcaroZt48ProgStepTCPATNetworkProbeAPAT", 0}, {"MelcaroZt48ProgStepTCPATNetworkProbeAENCL", 1}}},
    {"MelcaroZt48ProgStepTCPATNetworkProbeBEnum", {{"MelcaroZt48ProgStepTCPATNetworkProbeBPearth", 0}, {"MelcaroZt48ProgStepTCPATNetworkProbeBT110pct", 1}, {"MelcaroZt48ProgStepTCPATNetworkProbeBPatient", 2}}},
    {"MelcaroZt48ProgStepTCPCCPATNetworkEnum", {{"MelcaroZt48ProgStepTCPCCPATNetworkA", 0}, {"MelcaroZt48ProgStepTCPCCPATNetworkB_U1", 1}, {"MelcaroZt48ProgStepTCPCCPATNetworkB_U2", 2}, {"MelcaroZt48ProgStepTCPCCPATNetworkC", 3}, {"MelcaroZt48ProgStepTCPCCPATNetworkD", 4}, {"MelcaroZt48ProgStepTCPCCPATNetworkE", 5}, {"MelcaroZt48ProgStepTCPCCPATNetworkF", 6}, {"MelcaroZt48ProgStepTCPCCPATNetworkG", 7}, {"MelcaroZt48ProgStepTCPCCPATNetworkH", 8}, {"MelcaroZt48ProgStepTCPCCPATNetworkI", 9}, {"MelcaroZt48ProgStepTCPCCPATNetworkJ", 10}, {"MelcaroZt48ProgStepTCPCCPATNetworkPCC_1", 11}, {"MelcaroZt48ProgStepTCPCCPATNetworkPCC_2", 12}}},
    {"MelcaroZt48RemoteLocalStateEnum", {{"MelcaroZt48RemoteLocalStateLocal", 0}, {"MelcaroZt48RemoteLocalStateRemote", 1}, {"MelcaroZt48RemoteLocalStateRWLoc", 2}}},
    {"MelcaroZt48SenseACWVoltageModeEnum", {{"MelcaroZt48SenseACWVoltageModeRMS", 0}, {"MelcaroZt48SenseACWVoltageModePeak", 1}}},
    {"MelcaroZt48SenseCurrentModeEnum", {{"MelcaroZt48SenseCurrentModeRMS", 0}, {"MelcaroZt48SenseCurrentModeAverage", 1}}},
    {"MelcaroZt48SenseDCWVoltageModeEnum", {{"MelcaroZt48SenseDCWVoltageModePEAK", 1}, {"MelcaroZt48SenseDCWVoltageModeAverage", 0}}},
    {"MelcaroZt48SenseMeterCurrentModeEnum", {{"MelcaroZt48SenseMeterCurrentModeACDC", 0}, {"MelcaroZt48SenseMeterCurrentModeAC", 1}, {"MelcaroZt48SenseMeterCurrentModeDC", 2}, {"MelcaroZt48SenseMeterCurrentModePeak", 3}}},
    {"MelcaroZt48SenseMeterNetworkEnum", {{"MelcaroZt48SenseMeterNetworkA", 0}, {"MelcaroZt48SenseMeterNetworkB_U1", 1}, {"MelcaroZt48SenseMeterNetworkB_U2", 2}, {"MelcaroZt48SenseMeterNetworkC", 3}, {"MelcaroZt48SenseMeterNetworkD", 4}, {"MelcaroZt48SenseMeterNetworkE", 5}, {"MelcaroZt48SenseMeterNetworkF", 6}, {"MelcaroZt48SenseMeterNetworkG", 7}, {"MelcaroZt48SenseMeterNetworkH", 8}, {"MelcaroZt48SenseMeterNetworkI", 9}, {"MelcaroZt48SenseMeterNetworkJ", 10}}},
    {"MelcaroZt48SensePCCurrentNetworkEnum", {{"MelcaroZt48SensePCCurrentNetworkI", 0}, {"MelcaroZt48SensePCCurrentNetworkPCC_1", 1}, {"MelcaroZt48SensePCCurrentNetworkPCC_2", 2}}},
    {"MelcaroZt48SensePDVoltageModeEnum", {{"MelcaroZt48SensePDVoltageModeRMS", 0}, {"MelcaroZt48SensePDVoltageModePeak", 1}}},
    {"MelcaroZt48SensePatientNetworkEnum", {{"MelcaroZt48SensePatientNetworkI", 0}}},
    {"MelcaroZt48SensePatientNetworkProbeEnum", {{"MelcaroZt48SensePatientNetworkProbePEarth", 0}, {"MelcaroZt48SensePatientNetworkProbeT110pct", 1}, {"MelcaroZt48SensePatientNetworkProbePatient", 2}}},
    {"MelcaroZt48SenseTCNetworkProbeAEnum", {{"MelcaroZt48SenseTCNetworkProbeAEnclosure", 1}}},
    {"MelcaroZt48SenseTCNetworkProbeBEnum", {{"MelcaroZt48SenseTCNetworkProbeBPEarth", 0}, {"MelcaroZt48SenseTCNetworkProbeBEnclosure", 1}, {"MelcaroZt48SenseTCNetworkProbeBLive", 2}, {"MelcaroZt48SenseTCNetworkProbeBNeutral", 3}}},
    {"MelcaroZt48SourcePDVoltagePatternEnum", {{"MelcaroZt48SourcePDVoltagePatternRamp", 0}, {"MelcaroZt48SourcePDVoltagePatternStep", 1}}},
    {"MelcaroZt48TerminalEnum", {{"MelcaroZt48TerminalScanner1Channel1", 0}, {"MelcaroZt48TerminalScanner1Channel2", 1}, {"MelcaroZt48TerminalScanner1Channel3", 2}, {"MelcaroZt48TerminalScanner1Channel4", 3}, {"MelcaroZt48TerminalScanner2Channel1", 4}, {"MelcaroZt48TerminalScanner2Channel2", 5}, {"MelcaroZt48TerminalScanner2Channel3", 6}, {"MelcaroZt48TerminalScanner2Channel4", 7}, {"MelcaroZt48TerminalScanner3Channel1", 8}, {"MelcaroZt48TerminalScanner3Channel2", 9}, {"MelcaroZt48TerminalScanner3Channel3", 10}, {"MelcaroZt48TerminalScanner3Channel4", 11}, {"MelcaroZt48TerminalScanner4Channel1", 12}, {"MelcaroZt48TerminalScanner4Channel2", 13}, {"MelcaroZt48TerminalScanner4Channel3", 14}, {"MelcaroZt48TerminalScanner4Channel4", 15}, {"MelcaroZt48TerminalNotConnected", 16}}},
    {"MelcaroZt48TerminalGroundEnum", {{"MelcaroZt48TerminalGroundLow", 0}, {"MelcaroZt48TerminalGroundGuard", 1}}},
    {"MelcaroZt48TouchModeEnum", {{"MelcaroZt48TouchModeNetwork", 0}, {"MelcaroZt48TouchModeVoltMeter", 1}}},
    {"MelcaroZt48TriggerAcquireSourceEnum", {{"MelcaroZt48TriggerAcquireSourceImmediate", 0}, {"MelcaroZt48TriggerAcquireSourceBus", 1}, {"MelcaroZt48TriggerAcquireSourceTStart", 2}}},
    {"MelcaroZt48TriggerTestSourceEnum", {{"MelcaroZt48TriggerTestSourceImmediate", 0}, {"MelcaroZt48TriggerTestSourceBus", 1}, {"MelcaroZt48TriggerTestSourceExternal", 2}, {"MelcaroZt48TriggerTestSourceOnce", 3}}},
};

// Pairs the short and the full name of an enumeration. The array below has 41 lines against 40 in
// `kEnumValues`: the same enumerations in another order, and the error codes as the extra one. An
// enumeration added to one list has to be added to the other as well, unless it has no keywords.
struct TypeLibraryName {
  // The full name without its fixed beginning and end: "MelcaroZt48" + "Polarity" + "Enum" gives
  // "MelcaroZt48PolarityEnum". Every line of the array follows this pattern, and a new one has to
  // keep to it.
  const char* baseName;
  // The name under which the other lists know the enumeration: `kEnumValues` and `kEnumKeys` have
  // it for every line but the last, so a lookup of the error codes there finds nothing.
  const char* name;
};

// The enumerations of the type library in its order; the last one lists
// the driver's error codes and travels as no keyword.
inline const TypeLibraryName kTypeLibraryOrder[] = {
    {"TriggerTestSource", "MelcaroZt48TriggerTestSourceEnum"},
    {"Polarity", "MelcaroZt48PolarityEnum"},
    {"Terminal", "MelcaroZt48TerminalEnum"},
    {"Connection", "MelcaroZt48ConnectionEnum"},
    {"FilterType", "MelcaroZt48FilterTypeEnum"},
    {"SenseCurrentMode", "MelcaroZt48SenseCurrentModeEnum"},
    {"TerminalGround", "MelcaroZt48TerminalGroundEnum"},
    {"SenseACWVoltageMode", "MelcaroZt48SenseACWVoltageModeEnum"},
    {"JudgmentTypeEC", "MelcaroZt48JudgmentTypeECEnum"},
    {"SenseMeterCurrentMode", "MelcaroZt48SenseMeterCurrentModeEnum"},
    {"SenseMeterNetwork", "MelcaroZt48SenseMeterNetworkEnum"},
    {"TouchMode", "MelcaroZt48TouchModeEnum"},
    {"Bandwidth", "MelcaroZt48BandwidthEnum"},
    {"Condition", "MelcaroZt48ConditionEnum"},
    {"ConditionFault", "MelcaroZt48ConditionFaultEnum"},
    {"PatientCurrentMode", "MelcaroZt48PatientCurrentModeEnum"},
    {"SensePatientNetwork", "MelcaroZt48SensePatientNetworkEnum"},
    {"SensePatientNetworkProbe", "MelcaroZt48SensePatientNetworkProbeEnum"},
    {"SensePCCurrentNetwork", "MelcaroZt48SensePCCurrentNetworkEnum"},
    {"SenseTCNetworkProbeB", "MelcaroZt48SenseTCNetworkProbeBEnum"},
    {"FunctionMode", "MelcaroZt48FunctionModeEnum"},
    {"SenseDCWVoltageMode", "MelcaroZt48SenseDCWVoltageModeEnum"},
    {"HighPassFilter", "MelcaroZt48HighPassFilterEnum"},
    {"LowPassFilter", "MelcaroZt48LowPassFilterEnum"},
    {"JudgmentTypeIR", "MelcaroZt48JudgmentTypeIREnum"},
    {"SenseTCNetworkProbeA", "MelcaroZt48SenseTCNetworkProbeAEnum"},
    {"RemoteLocalState", "MelcaroZt48RemoteLocalStateEnum"},
    {"JudgementType", "MelcaroZt48JudgementTypeEnum"},
    {"ProgStepTCPCCPATNetwork", "MelcaroZt48ProgStepTCPCCPATNetworkEnum"},
    {"ProgStepTCPATNetworkProbeA", "MelcaroZt48ProgStepTCPATNetworkProbeAEnum"},
    {"ProgStepTCPATNetworkProbeB", "MelcaroZt48ProgStepTCPATNetworkProbeBEnum"},
    {"ProgStepACWDCWVoltageMode", "MelcaroZt48ProgStepACWDCWVoltageModeEnum"},
    {"ProgStepACWTCPCCPATCurrentMode", "MelcaroZt48ProgStepACWTCPCCPATCurrentModeEnum"},
    {"DataFormat", "MelcaroZt48DataFormatEnum"},
    {"MeasurementType", "MelcaroZt48MeasurementTypeEnum"},
    {"SensePDVoltageMode", "MelcaroZt48SensePDVoltageModeEnum"},
    {"TriggerAcquireSource", "MelcaroZt48TriggerAcquireSourceEnum"},
    {"SourcePDVoltagePattern", "MelcaroZt48SourcePDVoltagePatternEnum"},
    {"CalculatePDPreCalibration", "MelcaroZt48CalculatePDPreCalibrationEnum"},
    {"CalculatePDPreCalibrationState", "MelcaroZt48CalculatePDPreCalibrationStateEnum"},
    {"ErrorCodes", "MelcaroZt48ErrorCodesEnum"},
};

}  // namespace keyword_catalogue
