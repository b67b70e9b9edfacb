/* A C99 client of the Source attributes: opens a session on the resource
 * and option string given on the command line, sets and reads back the AC
 * withstanding test voltage, a Boolean and an enumeration attribute, one
 * property of each other test function's source, and the partial-discharge
 * attributes exported under other properties' names; then closes the
 * session. Exits 0 when every value read back is the value set. The model
 * must have every test function ("ZT4803LC").
 *
 *   mezt48_source_client "TCPIP::localhost::5025::SOCKET" "Simulate=true, DriverSetup=Model=ZT4803LC"
 */
#include <stdio.h>

#include "mezt48.h"
#include "support/c_client_checks.h"

static ViSession vi = 0;

/* Real, Int32 and Boolean: set a value through one export and read it back
 * through another, the variable holding another value before the read. */
#define ROUND_TRIP(Name, T)                                                                         \
  static void Name(ViStatus (*set)(ViSession, T), ViStatus (*get)(ViSession, T*), T value, const char* what) { \
    T read = (T)!value;                                                                              \
    Check(vi, set(vi, value), what, "");                                                             \
    Check(vi, get(vi, &read), what, "");                                                             \
    Expect(read == value, what, "");                                                                 \
  }
ROUND_TRIP(Real, ViReal64)
ROUND_TRIP(Int32, ViInt32)
ROUND_TRIP(Boolean, ViBoolean)
#undef ROUND_TRIP

static void OtherSources(void) {
  ViReal64 real = 0;
  ViInt32 polarity = -1;

  Real(mezt48_SetVoltage2, mezt48_GetVoltage2, 1000.25, "DC withstanding voltage");
  Real(mezt48_SetAcCurrent, mezt48_GetAcCurrent, 25.5, "earth-continuity AC current");
  Boolean(mezt48_SetDcCurrentTimeState, mezt48_GetDcCurrentTimeState, VI_FALSE, "earth-continuity DC timer off");
  Real(mezt48_SetVoltageRange2, mezt48_GetVoltageRange2, 500, "insulation-resistance voltage range");
  Check(vi, mezt48_GetTerminalPolarity2(vi, &polarity), "GetTerminalPolarity2", "");
  Expect(polarity == 0, "the insulation-resistance terminal polarity is normal", "");
  Int32(mezt48_SetLinePolarity, mezt48_GetLinePolarity, 1, "patient line polarity reversed");
  Int32(mezt48_SetLinePolarity2, mezt48_GetLinePolarity2, 1, "protective-conductor line polarity reversed");
  Boolean(mezt48_SetTerminal110PercentOutput2, mezt48_GetTerminal110PercentOutput2, VI_FALSE,
          "touch-current 110 % output off");
  Int32(mezt48_SetVoltagePattern, mezt48_GetVoltagePattern, 1, "partial-discharge step pattern");

  /* The partial-discharge fall time, then its rise time through the export
   * named after a fall time: each keeps its own value. */
  Check(vi, mezt48_SetVoltageSweepFallTime4(vi, 0.5), "SetVoltageSweepFallTime4", "");
  Check(vi, mezt48_SetVoltageSweepFallTime5(vi, 0.25), "SetVoltageSweepFallTime5", "");
  Check(vi, mezt48_GetAttributeViReal64(vi, VI_NULL, MEZT48_ATTR_VOLTAGE_SWEEP_FALL_TIME5, &real), "rise time by ID", "");
  Expect(real == 0.25, "the rise time reads back through attribute 1150343", "");
  Check(vi, mezt48_GetVoltageSweepFallTime4(vi, &real), "GetVoltageSweepFallTime4", "");
  Expect(real == 0.5, "the fall time keeps its own value", "");

  /* The insulation-resistance test time, then the partial-discharge test
   * time through the export named after a timer. */
  Check(vi, mezt48_SetVoltageTime(vi, 12), "SetVoltageTime", "");
  Check(vi, mezt48_SetVoltageTimer3(vi, 30), "SetVoltageTimer3", "");
  Check(vi, mezt48_GetAttributeViReal64(vi, VI_NULL, MEZT48_ATTR_VOLTAGE_TIMER3, &real), "test time by ID", "");
  Expect(real == 30, "the partial-discharge test time reads back through attribute 1150344", "");
  Check(vi, mezt48_GetVoltageTime(vi, &real), "GetVoltageTime", "");
  Expect(real == 12, "the insulation-resistance test time keeps its own value", "");
}

int main(int argc, char** argv) {
  ViReal64 voltage = 0;
  ViBoolean state = VI_FALSE;
  ViInt32 mode = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  Check(vi, mezt48_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argv[2], &vi), "InitWithOptions", "");
  if (failures) return 1;

  Check(vi, mezt48_SetVoltage(vi, 1500.5), "SetVoltage", "");
  Check(vi, mezt48_GetVoltage(vi, &voltage), "GetVoltage", "");
  Expect(voltage == 1500.5, "the voltage reads back", "");

  Check(vi, mezt48_SetVoltageEndState(vi, VI_TRUE), "SetVoltageEndState", "");
  Check(vi, mezt48_GetVoltageEndState(vi, &state), "GetVoltageEndState", "");
  Expect(state == VI_TRUE, "the end state reads back on", "");
  Check(vi, mezt48_SetVoltageTimerState(vi, VI_FALSE), "SetVoltageTimerState", "");
  state = VI_TRUE;
  Check(vi, mezt48_GetVoltageTimerState(vi, &state), "GetVoltageTimerState", "");
  Expect(state == VI_FALSE, "the timer state reads back off", "");

  Check(vi, mezt48_SetFunctionMode(vi, 3), "SetFunctionMode", ""); /* ECAC, "EC" on the wire */
  Check(vi, mezt48_GetFunctionMode(vi, &mode), "GetFunctionMode", "");
  Expect(mode == 3, "the function mode reads back", "");

  OtherSources();

  Check(vi, mezt48_close(vi), "close", "");
  if (failures == 0) printf("source client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
