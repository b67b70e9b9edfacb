/* The checks of the C99 test clients: each failure is printed to stderr
 * with the session's error text and counted in `failures`; a client exits
 * non-zero when any was counted.
 *
 *   Check(vi, mezt48_SetAcwScale(vi, VI_TRUE), "mezt48_Set", "AcwScale");
 *   Expect(value == VI_TRUE, "on reads back: ", "AcwScale");
 *
 * `what` and `name` are printed one after the other (name may be ""). */
#ifndef MEZT48_TESTS_SUPPORT_C_CLIENT_CHECKS_H
#define MEZT48_TESTS_SUPPORT_C_CLIENT_CHECKS_H

#include <stdio.h>
#include <string.h>

#include "mezt48.h"

static int failures = 0;

static inline void Check(ViSession vi, ViStatus status, const char* what, const char* name) {
  ViChar text[512];
  ViStatus recorded = 0;
  if (status == VI_SUCCESS) return;
  text[0] = '\0';
  mezt48_GetError(vi, &recorded, sizeof text, text);
  fprintf(stderr, "FAILED: %s%s: status 0x%08lX: %s\n", what, name, (unsigned long)(ViUInt32)status, text);
  ++failures;
}

static inline void Expect(int ok, const char* what, const char* name) {
  if (ok) return;
  fprintf(stderr, "FAILED: %s%s\n", what, name);
  ++failures;
}

static inline void ExpectText(const char* got, const char* expected, const char* what) {
  if (strcmp(got, expected) == 0) return;
  fprintf(stderr, "FAILED: %s: got [%s], expected [%s]\n", what, got, expected);
  ++failures;
}

#endif
