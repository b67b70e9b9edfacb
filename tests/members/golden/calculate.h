// The golden lines of IMelcaroZt48Calculate (tests/members/golden.h).
// Gated members run on a model that they serve: the DCW members on ZT4801,
// the earth-continuity members on ZT4802, the meter and leakage-current
// members on ZT4803LC (golden_test.cpp refuses every other model from the
// gate rows themselves).
#pragma once

#include "members/golden.h"

namespace mezt48::test {

// clang-format off
inline constexpr GoldenCase kCalculateGolden[] = {
    // The pre-calibration is started and not waited for; it has no simulated form.
    {.member = "IMelcaroZt48Calculate.ExecPDPreCalibration", .sent = {"CALC:PD:PREC:EXEC"}, .simulated = kNotSimulated},

    // OffsetAuto and the ACW offsets: every model.
    {.member = "IMelcaroZt48Calculate.put_OffsetAuto", .in = {"-1"}, .sent = {"CALC:SCAL:OFFS:AUTO 1"}},
    {.member = "IMelcaroZt48Calculate.put_OffsetAuto", .in = {"0"}, .sent = {"CALC:SCAL:OFFS:AUTO 0"}},
    {.member = "IMelcaroZt48Calculate.get_OffsetAuto", .sent = {"CALC:SCAL:OFFS:AUTO?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1"},
    {.member = "IMelcaroZt48Calculate.get_OffsetAuto", .sent = {"CALC:SCAL:OFFS:AUTO?"}, .replies = {"0"}, .out = {"0"}},
    {.member = "IMelcaroZt48Calculate.put_ACWScale", .in = {"-1"}, .sent = {"CALC:SCAL 1"}},
    {.member = "IMelcaroZt48Calculate.put_ACWScale", .in = {"1"}, .sent = {"CALC:SCAL 1"}},
    {.member = "IMelcaroZt48Calculate.put_ACWScale", .in = {"0"}, .sent = {"CALC:SCAL 0"}},
    {.member = "IMelcaroZt48Calculate.put_ACWScale", .in = {"2"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '2' for method 'put_ACWScale', parameter 'nVal'."},
    {.member = "IMelcaroZt48Calculate.get_ACWScale", .sent = {"CALC:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1"},
    {.member = "IMelcaroZt48Calculate.get_ACWScale", .sent = {"CALC:SCAL?"}, .replies = {"0"}, .out = {"0"}},
    {.member = "IMelcaroZt48Calculate.get_ACWScale", .sent = {"CALC:SCAL?"}, .replies = {"ON"}, .out = {"0"}, .hr = kUnexpectedResponseHr,
     .error = "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value 'ON' for enum 'VARIANT_BOOL'."},
    {.member = "IMelcaroZt48Calculate.put_ACWScaleOffset", .in = {"0.0015"}, .sent = {"CALC:SCAL:OFFS 0.0015"}},
    {.member = "IMelcaroZt48Calculate.put_ACWScaleOffset", .in = {"-3.25"}, .sent = {"CALC:SCAL:OFFS -3.25"}},
    {.member = "IMelcaroZt48Calculate.get_ACWScaleOffset", .sent = {"CALC:SCAL:OFFS?"}, .replies = {"+1.500E-03"}, .out = {"0.0015"}, .simulated = "0"},
    {.member = "IMelcaroZt48Calculate.get_ACWScaleOffset", .sent = {"CALC:SCAL:OFFS?"}, .replies = {"INF"}, .out = {"0"}, .hr = E_UNEXPECTED,
     .error = "The instrument's reply 'INF' could not be read as a number."},
    {.member = "IMelcaroZt48Calculate.put_ACWScaleOffsetImaginary", .in = {"2.5e-05"}, .sent = {"CALC:SCAL:OFFS:IMAG 2.5e-05"}},
    {.member = "IMelcaroZt48Calculate.get_ACWScaleOffsetImaginary", .sent = {"CALC:SCAL:OFFS:IMAG?"}, .replies = {"-0.02"}, .out = {"-0.02"}, .simulated = "0"},

    // DCW: refused on ZT4800 and ZT4802.
    {.member = "IMelcaroZt48Calculate.put_DCWScale", .in = {"-1"}, .sent = {"CALC:DCW:SCAL 1"}, .model = "ZT4801"},
    {.member = "IMelcaroZt48Calculate.put_DCWScale", .in = {"0"}, .sent = {"CALC:DCW:SCAL 0"}, .model = "ZT4803"},
    {.member = "IMelcaroZt48Calculate.get_DCWScale", .sent = {"CALC:DCW:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4801"},
    {.member = "IMelcaroZt48Calculate.get_DCWScale", .sent = {"CALC:DCW:SCAL?"}, .replies = {"0"}, .out = {"0"}, .model = "ZT4801PD"},
    {.member = "IMelcaroZt48Calculate.put_DCWScaleOffset", .in = {"0.0015"}, .sent = {"CALC:DCW:SCAL:OFFS 0.0015"}, .model = "ZT4801"},
    {.member = "IMelcaroZt48Calculate.put_DCWScaleOffset", .in = {"2.5e-05"}, .sent = {"CALC:DCW:SCAL:OFFS 2.5e-05"}, .model = "ZT4811"},
    {.member = "IMelcaroZt48Calculate.put_DCWScaleOffset", .in = {"0.1"}, .sent = {"CALC:DCW:SCAL:OFFS 0.1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_DCWScaleOffset", .sent = {"CALC:DCW:SCAL:OFFS?"}, .replies = {"1.2E-4"}, .out = {"0.00012"}, .simulated = "0", .model = "ZT4801"},

    // Earth continuity: refused on ZT4800, ZT4801 and the family PD. ECACScale
    // is the inverted switch: on is "0".
    {.member = "IMelcaroZt48Calculate.put_ECACScale", .in = {"-1"}, .sent = {"CALC:EC:SCAL 0"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.put_ECACScale", .in = {"1"}, .sent = {"CALC:EC:SCAL 0"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.put_ECACScale", .in = {"0"}, .sent = {"CALC:EC:SCAL 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_ECACScale", .in = {"-2"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '-2' for method 'put_ECACScale', parameter 'nVal'.", .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECACScale", .sent = {"CALC:EC:SCAL?"}, .replies = {"0"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECACScale", .sent = {"CALC:EC:SCAL?"}, .replies = {"1"}, .out = {"0"}, .model = "ZT4811"},
    {.member = "IMelcaroZt48Calculate.get_ECACScale", .sent = {"CALC:EC:SCAL?"}, .replies = {"2"}, .out = {"0"}, .hr = kUnexpectedResponseHr,
     .error = "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '2' for enum 'VARIANT_BOOL'.", .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.put_ECACScaleOffset", .in = {"0.05"}, .sent = {"CALC:EC:SCAL:OFFS 0.05"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECACScaleOffset", .sent = {"CALC:EC:SCAL:OFFS?"}, .replies = {"0.05"}, .out = {"0.05"}, .simulated = "0", .model = "ZT4803"},
    {.member = "IMelcaroZt48Calculate.put_ECDCScale", .in = {"-1"}, .sent = {"CALC:EC:DC:SCAL 1"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.put_ECDCScale", .in = {"0"}, .sent = {"CALC:EC:DC:SCAL 0"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECDCScale", .sent = {"CALC:EC:DC:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECDCScale", .sent = {"CALC:EC:DC:SCAL?"}, .replies = {"0"}, .out = {"0"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.put_ECDCScalseOffset", .in = {"0.125"}, .sent = {"CALC:EC:DC:SCAL:OFFS 0.125"}, .model = "ZT4802"},
    {.member = "IMelcaroZt48Calculate.get_ECDCScalseOffset", .sent = {"CALC:EC:DC:SCAL:OFFS?"}, .replies = {"1e-3"}, .out = {"0.001"}, .simulated = "0", .model = "ZT4802"},

    // IR: refused on ZT4802 only.
    {.member = "IMelcaroZt48Calculate.put_IRScale", .in = {"-1"}, .sent = {"CALC:IR:SCAL 1"}},
    {.member = "IMelcaroZt48Calculate.put_IRScale", .in = {"0"}, .sent = {"CALC:IR:SCAL 0"}, .model = "ZT4801PD"},
    {.member = "IMelcaroZt48Calculate.get_IRScale", .sent = {"CALC:IR:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1"},
    {.member = "IMelcaroZt48Calculate.get_IRScale", .sent = {"CALC:IR:SCAL?"}, .replies = {"0"}, .out = {"0"}},
    {.member = "IMelcaroZt48Calculate.put_IRScaleOffset", .in = {"250"}, .sent = {"CALC:IR:SCAL:OFFS 250"}},
    {.member = "IMelcaroZt48Calculate.put_IRScaleOffset", .in = {"1234567890123456768"}, .sent = {"CALC:IR:SCAL:OFFS 1.23456789012346e+18"}},
    {.member = "IMelcaroZt48Calculate.get_IRScaleOffset", .sent = {"CALC:IR:SCAL:OFFS?"}, .replies = {"2.5E+2"}, .out = {"250"}, .simulated = "0"},

    // Meter and the leakage currents: the family LC only.
    {.member = "IMelcaroZt48Calculate.put_MeterScale", .in = {"0"}, .sent = {"CALC:MET:SCAL 0"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_MeterScale", .in = {"-1"}, .sent = {"CALC:MET:SCAL 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_MeterScale", .sent = {"CALC:MET:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_MeterScaleOffset", .in = {"1.2e-06"}, .sent = {"CALC:MET:SCAL:OFFS 1.2e-06"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_MeterScaleOffset", .sent = {"CALC:MET:SCAL:OFFS?"}, .replies = {"1.2E-06"}, .out = {"1.2e-06"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PatientScale", .in = {"-1"}, .sent = {"CALC:PAT:SCAL 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PatientScale", .sent = {"CALC:PAT:SCAL?"}, .replies = {"0"}, .out = {"0"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PatientScaleOffset", .in = {"5e-05"}, .sent = {"CALC:PAT:SCAL:OFFS 5e-05"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PatientScaleOffset", .sent = {"CALC:PAT:SCAL:OFFS?"}, .replies = {"5E-5"}, .out = {"5e-05"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PatientScaleConvert", .in = {"0"}, .sent = {"CALC:PAT:SCAL:CONV 0"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PatientScaleConvert", .sent = {"CALC:PAT:SCAL:CONV?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PatientScaleConvertVoltage", .in = {"230"}, .sent = {"CALC:PAT:SCAL:CONV:VOLT 230"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PatientScaleConvertVoltage", .sent = {"CALC:PAT:SCAL:CONV:VOLT?"}, .replies = {"+2.640E+02"}, .out = {"264"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PCCurrentScale", .in = {"-1"}, .sent = {"CALC:PCC:SCAL 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PCCurrentScale", .in = {"1"}, .sent = {"CALC:PCC:SCAL 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PCCurrentScale", .sent = {"CALC:PCC:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PCCurrentScaleOffset", .in = {"0.0035"}, .sent = {"CALC:PCC:SCAL:OFFS 0.0035"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PCCurrentScaleOffset", .sent = {"CALC:PCC:SCAL:OFFS?"}, .replies = {"0.0035"}, .out = {"0.0035"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PCCurrentScaleConvert", .in = {"-1"}, .sent = {"CALC:PCC:SCAL:CONV 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PCCurrentScaleConvert", .sent = {"CALC:PCC:SCAL:CONV?"}, .replies = {"0"}, .out = {"0"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_PCCurrentScaleConvertVoltage", .in = {"253"}, .sent = {"CALC:PCC:SCAL:CONV:VOLT 253"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_PCCurrentScaleConvertVoltage", .sent = {"CALC:PCC:SCAL:CONV:VOLT?"}, .replies = {"253"}, .out = {"253"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_TCScale", .in = {"0"}, .sent = {"CALC:TC:SCAL 0"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_TCScale", .sent = {"CALC:TC:SCAL?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4803LC"},
    // TCCurrentScaleOffset and TCScaleOffset: one node on the instrument.
    {.member = "IMelcaroZt48Calculate.put_TCCurrentScaleOffset", .in = {"2.5"}, .sent = {"CALC:TC:SCAL:OFFS 2.5"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_TCCurrentScaleOffset", .sent = {"CALC:TC:SCAL:OFFS?"}, .replies = {"2.5"}, .out = {"2.5"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_TCScaleConvertVoltage", .in = {"240"}, .sent = {"CALC:TC:SCAL:CONV:VOLT 240"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_TCScaleConvertVoltage", .sent = {"CALC:TC:SCAL:CONV:VOLT?"}, .replies = {"240"}, .out = {"240"}, .simulated = "0", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_TCScaleConvert", .in = {"-1"}, .sent = {"CALC:TC:SCAL:CONV 1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_TCScaleConvert", .in = {"2"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '2' for method 'put_TCScaleConvert', parameter 'nVal'.", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_TCScaleConvert", .sent = {"CALC:TC:SCAL:CONV?"}, .replies = {"0"}, .out = {"0"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.put_TCScaleOffset", .in = {"2.5"}, .sent = {"CALC:TC:SCAL:OFFS 2.5"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Calculate.get_TCScaleOffset", .sent = {"CALC:TC:SCAL:OFFS?"}, .replies = {"-1.5"}, .out = {"-1.5"}, .simulated = "0", .model = "ZT4803LC"},

    // Partial discharge: every model; the mode and the state as four-letter keywords.
    {.member = "IMelcaroZt48Calculate.put_PDVoltageInceptionThresholdCoulombReal", .in = {"2e-12"}, .sent = {"CALC:PD:VOLT:INC:THR 2e-12"}},
    {.member = "IMelcaroZt48Calculate.get_PDVoltageInceptionThresholdCoulombReal", .sent = {"CALC:PD:VOLT:INC:THR?"}, .replies = {"+2.000E-12"}, .out = {"2e-12"}, .simulated = "0"},
    {.member = "IMelcaroZt48Calculate.get_PDVoltageInceptionThresholdCoulombReal", .sent = {"CALC:PD:VOLT:INC:THR?"}, .replies = {"pC"}, .out = {"0"}, .hr = E_UNEXPECTED,
     .error = "The instrument's reply 'pC' could not be read as a number."},
    {.member = "IMelcaroZt48Calculate.put_PDPreCalibration", .in = {"1"}, .sent = {"CALC:PD:PREC ONCE"}},
    {.member = "IMelcaroZt48Calculate.put_PDPreCalibration", .in = {"0"}, .sent = {"CALC:PD:PREC EVER"}},
    {.member = "IMelcaroZt48Calculate.put_PDPreCalibration", .in = {"7"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '7' for method 'put_PDPreCalibration', parameter 'nVal'."},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibration", .sent = {"CALC:PD:PREC?"}, .replies = {"ONCE"}, .out = {"1"}, .simulated = "0"},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibration", .sent = {"CALC:PD:PREC?"}, .replies = {"EVERY"}, .out = {"0"}},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibration", .sent = {"CALC:PD:PREC?"}, .replies = {"NONE"}, .out = {"0"}, .hr = kUnexpectedResponseHr,
     .error = "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value 'NONE' for enum 'MelcaroZt48CalculatePDPreCalibrationEnum'."},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibrationState", .sent = {"CALC:PD:PREC:STAT?"}, .replies = {"NOTC"}, .out = {"0"}, .simulated = "0"},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibrationState", .sent = {"CALC:PD:PREC:STAT?"}, .replies = {"EXEC"}, .out = {"1"}},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibrationState", .sent = {"CALC:PD:PREC:STAT?"}, .replies = {"SUCC"}, .out = {"2"}},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibrationState", .sent = {"CALC:PD:PREC:STAT?"}, .replies = {"UNS"}, .out = {"3"}},
    {.member = "IMelcaroZt48Calculate.get_PDPreCalibrationState", .sent = {"CALC:PD:PREC:STAT?"}, .replies = {"FAIL"}, .out = {"0"}, .hr = kUnexpectedResponseHr,
     .error = "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value 'FAIL' for enum 'MelcaroZt48CalculatePDPreCalibrationStateEnum'."},
    {.member = "IMelcaroZt48Calculate.put_PDVoltageExtinctionThresholdCoulombReal", .in = {"0.000125"}, .sent = {"CALC:PD:VOLT:EXT:THR 0.000125"}},
    {.member = "IMelcaroZt48Calculate.put_PDVoltageExtinctionThresholdCoulombReal", .in = {"1e-09"}, .sent = {"CALC:PD:VOLT:EXT:THR 1e-09"}},
    {.member = "IMelcaroZt48Calculate.get_PDVoltageExtinctionThresholdCoulombReal", .sent = {"CALC:PD:VOLT:EXT:THR?"}, .replies = {"+1.000E-09"}, .out = {"1e-09"}, .simulated = "0"},
};
// clang-format on

}  // namespace mezt48::test
