/* Fail() of examples/test_sequence.c after a call on a closed session: the
 * call returns MEZT48_ERROR_INVALID_SESSION and leaves its text on session
 * VI_NULL, which Fail() prints ("Invalid session handle."). The example is
 * compiled in whole, its main renamed. */
#define main test_sequence_main
#include "test_sequence.c"
#undef main

static int CallOnTheClosedSession(void) {
  ViBoolean simulating = VI_FALSE;
  CHECK(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_SIMULATE, &simulating));
  return 0;
}

int main(void) {
  if (mezt48_InitWithOptions("TCPIP::192.168.1.20::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi) <
          VI_SUCCESS ||
      mezt48_close(vi) < VI_SUCCESS) {
    fprintf(stderr, "could not open and close a simulated session\n");
    return 2;
  }
  return CallOnTheClosedSession() == 1 ? 0 : 3;
}
