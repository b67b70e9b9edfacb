/* A C99 client of the Source attributes: opens a session on the resource
 * and option string given on the command line, sets and reads back the AC
 * withstanding test voltage, a Boolean and an enumeration attribute, and
 * closes the session. Exits 0 when every value read back is the value set.
 *
 *   mezt48_source_client "TCPIP::localhost::5025::SOCKET" "Simulate=true"
 */
#include <stdio.h>

#include "mezt48.h"

static int failures = 0;
static ViSession vi = 0;

static void Check(ViStatus status, const char* what) {
  ViChar text[512];
  ViStatus recorded = 0;
  if (status == VI_SUCCESS) return;
  text[0] = '\0';
  mezt48_GetError(vi, &recorded, sizeof text, text);
  fprintf(stderr, "FAILED: %s: status 0x%08lX: %s\n", what, (unsigned long)(ViUInt32)status, text);
  ++failures;
}

static void Expect(int ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "FAILED: %s\n", what);
  ++failures;
}

int main(int argc, char** argv) {
  ViReal64 voltage = 0;
  ViBoolean state = VI_FALSE;
  ViInt32 mode = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  Check(mezt48_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argv[2], &vi), "InitWithOptions");
  if (failures) return 1;

  Check(mezt48_SetVoltage(vi, 1500.5), "SetVoltage");
  Check(mezt48_GetVoltage(vi, &voltage), "GetVoltage");
  Expect(voltage == 1500.5, "the voltage reads back");

  Check(mezt48_SetVoltageEndState(vi, VI_TRUE), "SetVoltageEndState");
  Check(mezt48_GetVoltageEndState(vi, &state), "GetVoltageEndState");
  Expect(state == VI_TRUE, "the end state reads back on");
  Check(mezt48_SetVoltageTimerState(vi, VI_FALSE), "SetVoltageTimerState");
  state = VI_TRUE;
  Check(mezt48_GetVoltageTimerState(vi, &state), "GetVoltageTimerState");
  Expect(state == VI_FALSE, "the timer state reads back off");

  Check(mezt48_SetFunctionMode(vi, 3), "SetFunctionMode"); /* ECAC, "EC" on the wire */
  Check(mezt48_GetFunctionMode(vi, &mode), "GetFunctionMode");
  Expect(mode == 3, "the function mode reads back");

  Check(mezt48_close(vi), "close");
  if (failures == 0) printf("source client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
