/* A C99 client of mezt48.h: compiled with -std=c99 -Wall -Wextra -Werror
 * -pedantic, linked against libmezt48.so, and run. It uses what works
 * without an instrument or a registered driver: the driver prefix, the
 * status texts, the error records and the attribute table's statuses. */
#include <stdio.h>
#include <string.h>

#include "mezt48.h"

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  ViChar buffer[256];
  ViStatus status;
  ViStatus recorded = 0;
  ViBoolean flag = VI_FALSE;
  ViInt32 number = 0;
  ViSession vi = 0;

  status = mezt48_GetAttributeViString(VI_NULL, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_PREFIX, sizeof buffer, buffer);
  Check(status == VI_SUCCESS && strcmp(buffer, "mezt48") == 0, "prefix without a session");
  Check(mezt48_GetAttributeViString(VI_NULL, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_PREFIX, 0, VI_NULL) == 7,
        "size query of the prefix");

  Check(mezt48_error_message(VI_NULL, MEZT48_ERROR_INVALID_SESSION, buffer) == VI_SUCCESS &&
            strcmp(buffer, "Invalid session handle.") == 0,
        "error_message");

  Check(mezt48_init("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, VI_NULL) == MEZT48_ERROR_NULL_POINTER,
        "null session pointer");
  Check(mezt48_GetAttributeViBoolean(4242, VI_NULL, MEZT48_ATTR_CACHE, &flag) == MEZT48_ERROR_INVALID_SESSION,
        "unknown session");
  Check(mezt48_close(vi) == MEZT48_ERROR_INVALID_SESSION, "close of session 0");

  status = mezt48_GetAttributeViInt32(VI_NULL, VI_NULL, MEZT48_ATTR_CACHE, &number);
  Check(status == MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH, "attribute of another type");
  Check(mezt48_GetError(VI_NULL, &recorded, sizeof buffer, buffer) == VI_SUCCESS && recorded == status &&
            strcmp(buffer, "GetAttributeViInt32 called for attribute '1050004' of type 'ViBoolean'.") == 0,
        "error record of session 0");
  Check(mezt48_ClearError(VI_NULL) == VI_SUCCESS, "ClearError");

  if (failures == 0) printf("c_client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
