/* A C99 client of the program exports: every typed export of the program
 * attributes and mezt48_Create, mezt48_Delete and mezt48_Save, each taken
 * into a pointer of its exact type (a wrong signature does not compile).
 * Against an instrument it creates three programs (one with a double quote
 * and a "%" in its name), selects and renames one, reads the list and the
 * selection, sets the program-wide settings, saves, deletes and reads the
 * list again; the number of Step objects is read through its ID.
 * Exits 0 when every value read back is the one expected.
 *
 *   mezt48_program_client "TCPIP0::127.0.0.1::5025::SOCKET" "QueryInstrStatus=true"
 */
#include <stdio.h>
#include <string.h>

#include "mezt48.h"
#include "support/c_client_checks.h"

static ViStatus (*const kGetIntervalTime)(ViSession, ViReal64*) = mezt48_GetIntervalTime;
static ViStatus (*const kSetIntervalTime)(ViSession, ViReal64) = mezt48_SetIntervalTime;
static ViStatus (*const kGetFailContinue)(ViSession, ViBoolean*) = mezt48_GetFailContinue;
static ViStatus (*const kSetFailContinue)(ViSession, ViBoolean) = mezt48_SetFailContinue;
static ViStatus (*const kGetList)(ViSession, ViInt32, ViChar[]) = mezt48_GetList;
static ViStatus (*const kSetName)(ViSession, ViConstString) = mezt48_SetName;
static ViStatus (*const kGetSelected)(ViSession, ViInt32, ViChar[]) = mezt48_GetSelected;
static ViStatus (*const kSetSelected)(ViSession, ViConstString) = mezt48_SetSelected;
static ViStatus (*const kGetOutputContinue)(ViSession, ViBoolean*) = mezt48_GetOutputContinue;
static ViStatus (*const kSetOutputContinue)(ViSession, ViBoolean) = mezt48_SetOutputContinue;
static ViStatus (*const kCreate)(ViSession, ViConstString) = mezt48_Create;
static ViStatus (*const kDelete)(ViSession, ViInt32, ViConstString) = mezt48_Delete;
static ViStatus (*const kSave)(ViSession) = mezt48_Save;

static ViSession vi = 0;

int main(int argc, char** argv) {
  ViChar text[256];
  ViReal64 interval = 0;
  ViBoolean flag = VI_FALSE;
  ViInt32 steps = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  Check(vi, mezt48_InitWithOptions(argv[1], VI_TRUE, VI_TRUE, argv[2], &vi), "InitWithOptions", "");
  if (failures) return 1;

  Check(vi, kCreate(vi, "P1"), "Create P1", "");
  Check(vi, kCreate(vi, "Say \"hi\" 100%"), "Create a name with a quote and a percent sign", "");
  Check(vi, kCreate(vi, "P3"), "Create P3", "");
  Check(vi, kGetList(vi, sizeof text, text), "GetList", "");
  ExpectText(text, "\"P1\",\"Say \"\"hi\"\" 100%\",\"P3\"", "the list of three");
  Expect(kGetList(vi, 0, VI_NULL) == (ViStatus)strlen(text) + 1, "GetList with no buffer gives the size", "");

  Check(vi, kSetSelected(vi, "Say \"hi\" 100%"), "SetSelected", "");
  Check(vi, kGetSelected(vi, sizeof text, text), "GetSelected", "");
  ExpectText(text, "Say \"hi\" 100%", "the selection");
  Check(vi, kSetName(vi, "P2"), "SetName", "");
  Check(vi, kGetSelected(vi, sizeof text, text), "GetSelected after the rename", "");
  ExpectText(text, "P2", "the renamed selection");

  Check(vi, kSetIntervalTime(vi, 0.5), "SetIntervalTime", "");
  Check(vi, kGetIntervalTime(vi, &interval), "GetIntervalTime", "");
  Expect(interval == 0.5, "the interval time reads back", "");
  Check(vi, kSetFailContinue(vi, VI_TRUE), "SetFailContinue", "");
  Check(vi, kGetFailContinue(vi, &flag), "GetFailContinue", "");
  Expect(flag == VI_TRUE, "fail-continue reads back on", "");
  Check(vi, kSetOutputContinue(vi, VI_FALSE), "SetOutputContinue", "");
  flag = VI_TRUE;
  Check(vi, kGetOutputContinue(vi, &flag), "GetOutputContinue", "");
  Expect(flag == VI_FALSE, "output-continue reads back off", "");
  Check(vi, kSave(vi), "Save", "");

  Check(vi, kDelete(vi, 0x7FFFFFFF, "P1"), "Delete P1", "");
  Check(vi, kSetSelected(vi, ""), "SetSelected to nothing", "");
  Check(vi, kGetSelected(vi, sizeof text, text), "GetSelected of nothing", "");
  ExpectText(text, "", "no selection");
  Check(vi, kGetList(vi, sizeof text, text), "GetList after the delete", "");
  ExpectText(text, "\"P2\",\"P3\"", "the list of two");

  Check(vi, mezt48_GetAttributeViInt32(vi, VI_NULL, 1150038, &steps), "the number of Steps", "");
  Expect(steps == 100, "100 Steps", "");

  Check(vi, mezt48_close(vi), "close", "");
  if (failures == 0) printf("program client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
