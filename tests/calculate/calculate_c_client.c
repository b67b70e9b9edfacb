/* A C99 client of the Calculate exports: every typed export of the
 * Calculate attributes and mezt48_ExecPDPreCalibration, each taken into a
 * pointer of its exact type (a wrong signature does not compile). It opens
 * a session with the identity query on the resource and option string
 * given on the command line, sets and reads back every switch, offset and
 * threshold and the pre-calibration mode, starts the pre-calibration and
 * reads its state, and closes the session. Exits 0 when every value read
 * back is the value set and the state is the one named on the command line.
 *
 *   mezt48_calculate_client "TCPIP0::127.0.0.1::5025::SOCKET" "QueryInstrStatus=true" 2
 */
#include <stdio.h>
#include <stdlib.h>

#include "mezt48.h"
#include "support/c_client_checks.h"

typedef ViStatus (*GetBoolean)(ViSession, ViBoolean*);
typedef ViStatus (*SetBoolean)(ViSession, ViBoolean);
typedef ViStatus (*GetReal)(ViSession, ViReal64*);
typedef ViStatus (*SetReal)(ViSession, ViReal64);
typedef ViStatus (*GetInt)(ViSession, ViInt32*);
typedef ViStatus (*SetInt)(ViSession, ViInt32);

struct Switch {
  const char* name;
  GetBoolean get;
  SetBoolean set;
};
struct Real {
  const char* name;
  GetReal get;
  SetReal set;
};

/* In the order of the attribute IDs. */
static const struct Switch kSwitches[] = {
    {"OffsetAuto", mezt48_GetOffsetAuto, mezt48_SetOffsetAuto},
    {"AcwScale", mezt48_GetAcwScale, mezt48_SetAcwScale},
    {"DcwScale", mezt48_GetDcwScale, mezt48_SetDcwScale},
    {"EcacScale", mezt48_GetEcacScale, mezt48_SetEcacScale},
    {"EcdcScale", mezt48_GetEcdcScale, mezt48_SetEcdcScale},
    {"IrScale", mezt48_GetIrScale, mezt48_SetIrScale},
    {"MeterScale", mezt48_GetMeterScale, mezt48_SetMeterScale},
    {"PatientScale", mezt48_GetPatientScale, mezt48_SetPatientScale},
    {"PatientScaleConvert", mezt48_GetPatientScaleConvert, mezt48_SetPatientScaleConvert},
    {"PcCurrentScale", mezt48_GetPcCurrentScale, mezt48_SetPcCurrentScale},
    {"PcCurrentScaleConvert", mezt48_GetPcCurrentScaleConvert, mezt48_SetPcCurrentScaleConvert},
    {"TcScale", mezt48_GetTcScale, mezt48_SetTcScale},
    {"TcScaleConvert", mezt48_GetTcScaleConvert, mezt48_SetTcScaleConvert},
};
static const struct Real kReals[] = {
    {"AcwScaleOffset", mezt48_GetAcwScaleOffset, mezt48_SetAcwScaleOffset},
    {"AcwScaleOffsetImaginary", mezt48_GetAcwScaleOffsetImaginary, mezt48_SetAcwScaleOffsetImaginary},
    {"DcwScaleOffset", mezt48_GetDcwScaleOffset, mezt48_SetDcwScaleOffset},
    {"EcacScaleOffset", mezt48_GetEcacScaleOffset, mezt48_SetEcacScaleOffset},
    {"EcdcScalseOffset", mezt48_GetEcdcScalseOffset, mezt48_SetEcdcScalseOffset},
    {"IrScaleOffset", mezt48_GetIrScaleOffset, mezt48_SetIrScaleOffset},
    {"MeterScaleOffset", mezt48_GetMeterScaleOffset, mezt48_SetMeterScaleOffset},
    {"PatientScaleOffset", mezt48_GetPatientScaleOffset, mezt48_SetPatientScaleOffset},
    {"PatientScaleConvertVoltage", mezt48_GetPatientScaleConvertVoltage, mezt48_SetPatientScaleConvertVoltage},
    {"PcCurrentScaleOffset", mezt48_GetPcCurrentScaleOffset, mezt48_SetPcCurrentScaleOffset},
    {"PcCurrentScaleConvertVoltage", mezt48_GetPcCurrentScaleConvertVoltage, mezt48_SetPcCurrentScaleConvertVoltage},
    {"TcCurrentScaleOffset", mezt48_GetTcCurrentScaleOffset, mezt48_SetTcCurrentScaleOffset},
    {"TcScaleConvertVoltage", mezt48_GetTcScaleConvertVoltage, mezt48_SetTcScaleConvertVoltage},
    {"TcScaleOffset", mezt48_GetTcScaleOffset, mezt48_SetTcScaleOffset},
    {"PdVoltageInceptionThresholdCoulombReal", mezt48_GetPdVoltageInceptionThresholdCoulombReal,
     mezt48_SetPdVoltageInceptionThresholdCoulombReal},
    {"PdVoltageExtinctionThresholdCoulombReal", mezt48_GetPdVoltageExtinctionThresholdCoulombReal,
     mezt48_SetPdVoltageExtinctionThresholdCoulombReal},
};
static const GetInt kGetPreCalibration = mezt48_GetPdPreCalibration;
static const SetInt kSetPreCalibration = mezt48_SetPdPreCalibration;
static const GetInt kGetPreCalibrationState = mezt48_GetPdPreCalibrationState;
static ViStatus (*const kExecPreCalibration)(ViSession) = mezt48_ExecPDPreCalibration;

static ViSession vi = 0;

int main(int argc, char** argv) {
  size_t i;
  ViInt32 mode = 0, state = -1;
  ViReal64 twin = 0;
  if (argc != 4) {
    fprintf(stderr, "usage: %s <resource> <option string> <expected pre-calibration state>\n", argv[0]);
    return 2;
  }
  Check(vi, mezt48_InitWithOptions(argv[1], VI_TRUE, VI_FALSE, argv[2], &vi), "InitWithOptions", "");
  if (failures) return 1;

  /* Every switch on, then off; every real to a value of its own. */
  for (i = 0; i < sizeof kSwitches / sizeof kSwitches[0]; ++i) {
    ViBoolean value = VI_FALSE;
    Check(vi, kSwitches[i].set(vi, VI_TRUE), "mezt48_Set", kSwitches[i].name);
    Check(vi, kSwitches[i].get(vi, &value), "mezt48_Get", kSwitches[i].name);
    Expect(value == VI_TRUE, "on reads back: ", kSwitches[i].name);
    Check(vi, kSwitches[i].set(vi, VI_FALSE), "mezt48_Set", kSwitches[i].name);
    Check(vi, kSwitches[i].get(vi, &value), "mezt48_Get", kSwitches[i].name);
    Expect(value == VI_FALSE, "off reads back: ", kSwitches[i].name);
  }
  for (i = 0; i < sizeof kReals / sizeof kReals[0]; ++i) {
    ViReal64 written = 0.25 * (double)(i + 1), value = 0;
    Check(vi, kReals[i].set(vi, written), "mezt48_Set", kReals[i].name);
    Check(vi, kReals[i].get(vi, &value), "mezt48_Get", kReals[i].name);
    Expect(value == written, "the value reads back: ", kReals[i].name);
  }
  /* The two touch-current offsets are one setting of the instrument. */
  Check(vi, mezt48_SetTcCurrentScaleOffset(vi, 1.5), "mezt48_SetTcCurrentScaleOffset", "");
  Check(vi, mezt48_GetTcScaleOffset(vi, &twin), "mezt48_GetTcScaleOffset", "");
  Expect(twin == 1.5, "TcScaleOffset reads what TcCurrentScaleOffset wrote", "");

  Check(vi, kSetPreCalibration(vi, 1), "mezt48_SetPdPreCalibration", "");
  Check(vi, kGetPreCalibration(vi, &mode), "mezt48_GetPdPreCalibration", "");
  Expect(mode == 1, "the pre-calibration mode reads back Once", "");
  Check(vi, kExecPreCalibration(vi), "mezt48_ExecPDPreCalibration", "");
  Check(vi, kGetPreCalibrationState(vi, &state), "mezt48_GetPdPreCalibrationState", "");
  Expect(state == atoi(argv[3]), "the pre-calibration state", "");

  Check(vi, mezt48_close(vi), "close", "");
  if (failures == 0) printf("calculate client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
