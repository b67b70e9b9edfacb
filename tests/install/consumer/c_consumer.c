/* A C99 client of an installed mezt48, built with pkg-config: a session in
 * simulation, an enumeration value of MelcaroZt48Enums.h through its typed
 * attribute export and back. Exits 0 when everything behaves. */
#include <stdio.h>

#include "MelcaroZt48Enums.h"
#include "mezt48.h"

int main(void) {
  ViSession vi = 0;
  ViInt32 mode = -1;
  MelcaroZt48FunctionModeEnum wanted = MelcaroZt48FunctionModeIR;
  ViStatus status = mezt48_InitWithOptions("TCPIP::192.168.1.20::5025::SOCKET", VI_FALSE, VI_FALSE,
                                           "Simulate=true", &vi);
  if (status != VI_SUCCESS) {
    fprintf(stderr, "c_consumer: open failed (0x%08X)\n", (unsigned)status);
    return 1;
  }
  if (mezt48_SetFunctionMode(vi, wanted) != VI_SUCCESS || mezt48_GetFunctionMode(vi, &mode) != VI_SUCCESS ||
      mode != MelcaroZt48FunctionModeIR || E_MELCAROZT48_MODEL_NOT_SUPPORTED != (ViStatus)0x80044216u) {
    fprintf(stderr, "c_consumer: the function mode read back as %d\n", (int)mode);
    mezt48_close(vi);
    return 1;
  }
  return mezt48_close(vi) == VI_SUCCESS ? 0 : 1;
}
