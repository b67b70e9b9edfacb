/* A C99 client of the leakage-current, partial-discharge and meter sense
 * attributes. Its tables name every typed export with the function type it
 * must have, so a missing, misnamed or mistyped export does not build. It
 * opens a session on the resource and option string given on the command
 * line (a leakage-current model, or its simulation), sets every writable
 * attribute through its Set export, reads every attribute back through its
 * Get export and through its ID, and checks the refusals of the attribute
 * table. Exits 0 when every check passed.
 *
 *   mezt48_sense_leakage_client "TCPIP::localhost::5025::SOCKET" \
 *       "Simulate=true, DriverSetup=Model=ZT4803LC"
 */
#include <stdio.h>

#include "mezt48.h"

#define SIMULATE_ATTRIBUTE 1050005 /* the inherent Simulate attribute */

/* The table initialisers store each export in a field of one of these types, so the compiler
   compares the full signature: getters write through a pointer, setters take their argument by
   value. */
typedef ViStatus (*GetInt32)(ViSession, ViInt32*);
typedef ViStatus (*SetInt32)(ViSession, ViInt32);
typedef ViStatus (*GetReal64)(ViSession, ViReal64*);
typedef ViStatus (*SetReal64)(ViSession, ViReal64);
typedef ViStatus (*GetBoolean)(ViSession, ViBoolean*);
typedef ViStatus (*SetBoolean)(ViSession, ViBoolean);

/* value: what the Set export writes, or for a read-only attribute what the
 * instrument holds; simulated: what a read-only attribute reads when
 * simulating; live: the property has no simulated form. */
struct Int32Row {
  ViAttr id;
  const char* name;
  GetInt32 get;
  /* NULL marks a read-only attribute. Int32Rows then skips the set, picks the expected value by
     mode and checks that a write through the ID is refused. */
  SetInt32 set;
  ViInt32 value;
  /* Consulted only when `set` is NULL and the session simulates. NetworkProbea, for example, must
     read 2 from an instrument but 0 in simulation, while NetworkProbea3 reads 1 either way. */
  ViInt32 simulated;
};
/* There is no read-only form here: Real64Rows calls `set` without testing it, so a row with a NULL
   setter would crash the client. */
struct Real64Row {
  ViAttr id;
  const char* name;
  GetReal64 get;
  SetReal64 set;
  /* Read back with an exact `!=`, so choose a value that survives the conversion to text and back
     without losing a digit. */
  ViReal64 value;
};
struct BooleanRow {
  ViAttr id;
  const char* name;
  GetBoolean get;
  SetBoolean set;
  /* Any nonzero value counts as true: the read-back is compared with `value != 0`, so a row that
     writes 2 must read 1. */
  ViBoolean value;
  /* Matters only when simulating: set, get and get by ID must then all return
     MEZT48_ERROR_NOT_INITIALIZED. Against an instrument the row is checked like the others. */
  ViBoolean live;
};

/* Set in table order: the patient's fault condition (PEArth, "PEAR") before
 * the protective conductor current's, which reads the same node. */
static const struct Int32Row kInt32[] = {
    {1150110, "CurrentMode2", mezt48_GetCurrentMode2, mezt48_SetCurrentMode2, 3, 0},
    {1150111, "Network", mezt48_GetNetwork, mezt48_SetNetwork, 2, 0},
    {1150116, "Terminal", mezt48_GetTerminal, mezt48_SetTerminal4, 1, 0},
    {1150117, "VolatageBandwidth", mezt48_GetVolatageBandwidth, mezt48_SetVolatageBandwidth, 1, 0},
    {1150118, "Conditon", mezt48_GetConditon, mezt48_SetConditon, 1, 0},
    {1150119, "ConditionFault", mezt48_GetConditionFault, mezt48_SetConditionFault, 1, 0},
    {1150120, "CurrentMode3", mezt48_GetCurrentMode3, mezt48_SetCurrentMode3, 2, 0},
    {1150127, "Netrowk", mezt48_GetNetrowk, NULL, 0, 0},
    {1150128, "NetworkProbeb", mezt48_GetNetworkProbeb, mezt48_SetNetworkProbeb, 1, 0},
    {1150129, "NetworkProbea", mezt48_GetNetworkProbea, NULL, 2, 0},
    {1150133, "VolatageBandwidth2", mezt48_GetVolatageBandwidth2, mezt48_SetVolatageBandwidth2, 1, 0},
    {1150134, "Conditon2", mezt48_GetConditon2, mezt48_SetConditon2, 1, 0},
    {1150135, "ConditionFault2", mezt48_GetConditionFault2, NULL, 1, 0},
    {1150136, "CurrentMode4", mezt48_GetCurrentMode4, mezt48_SetCurrentMode4, 3, 0},
    {1150143, "Netrowk2", mezt48_GetNetrowk2, mezt48_SetNetrowk2, 1, 0},
    {1150149, "VolatageBandwidth3", mezt48_GetVolatageBandwidth3, mezt48_SetVolatageBandwidth3, 1, 0},
    {1150150, "Conditon3", mezt48_GetConditon3, mezt48_SetConditon3, 1, 0},
    {1150151, "ConditionFault3", mezt48_GetConditionFault3, mezt48_SetConditionFault3, 1, 0},
    {1150152, "CurrentMode5", mezt48_GetCurrentMode5, mezt48_SetCurrentMode5, 1, 0},
    {1150159, "Netrowk3", mezt48_GetNetrowk3, mezt48_SetNetrowk3, 10, 0},
    {1150160, "NetworkProbeb3", mezt48_GetNetworkProbeb3, mezt48_SetNetworkProbeb3, 2, 0},
    {1150161, "NetworkProbea3", mezt48_GetNetworkProbea3, NULL, 1, 1},
    {1150325, "VoltageMode4", mezt48_GetVoltageMode4, mezt48_SetVoltageMode4, 1, 0},
};

/* Every row is writable and must read back what was written in both modes, so the table has
   neither a simulated value nor a live flag. */
static const struct Real64Row kReal64[] = {
    {1150112, "VoltageRange", mezt48_GetVoltageRange, mezt48_SetVoltageRange, 250.5},
    {1150114, "SelVoltage", mezt48_GetSelVoltage, mezt48_SetSelVoltage, 42.4},
    {1150121, "JudgmentCurrentUpper4", mezt48_GetJudgmentCurrentUpper4, mezt48_SetJudgmentCurrentUpper4, 0.0005},
    {1150123, "JudgmentDelay3", mezt48_GetJudgmentDelay3, mezt48_SetJudgmentDelay3, 1.5},
    {1150125, "JudgmentCurrentLower3", mezt48_GetJudgmentCurrentLower3, mezt48_SetJudgmentCurrentLower3, 1e-06},
    {1150131, "Timer", mezt48_GetTimer, mezt48_SetTimer, 10.5},
    {1150137, "JudgmentCurrentUpper5", mezt48_GetJudgmentCurrentUpper5, mezt48_SetJudgmentCurrentUpper5, 0.0035},
    {1150139, "JudgmentDelay4", mezt48_GetJudgmentDelay4, mezt48_SetJudgmentDelay4, 0.25},
    {1150141, "JudgmentCurrentLower4", mezt48_GetJudgmentCurrentLower4, mezt48_SetJudgmentCurrentLower4, 2e-05},
    {1150147, "Timer2", mezt48_GetTimer2, mezt48_SetTimer2, 60},
    {1150153, "JudgmentCurrentUpper6", mezt48_GetJudgmentCurrentUpper6, mezt48_SetJudgmentCurrentUpper6, 0.00025},
    {1150155, "JudgmentDelay5", mezt48_GetJudgmentDelay5, mezt48_SetJudgmentDelay5, 2},
    {1150157, "JudgmentCurrentLower5", mezt48_GetJudgmentCurrentLower5, mezt48_SetJudgmentCurrentLower5, 3e-05},
    {1150163, "Timer3", mezt48_GetTimer3, mezt48_SetTimer3, 5},
    {1150317, "CoulombFilterbPass", mezt48_GetCoulombFilterbPass, mezt48_SetCoulombFilterbPass, 400000},
    {1150319, "JudgementCoulomb", mezt48_GetJudgementCoulomb, mezt48_SetJudgementCoulomb, 5e-12},
    {1150321, "JudgementPartialCount", mezt48_GetJudgementPartialCount, mezt48_SetJudgementPartialCount, 25},
    {1150323, "PartialCountThreshold", mezt48_GetPartialCountThreshold, mezt48_SetPartialCountThreshold, 1e-10},
    {1150324, "CoulombRange", mezt48_GetCoulombRange, mezt48_SetCoulombRange, 2.5e-09},
};

/* The low-pass filter state is set with 2, which the property takes as
 * VARIANT_TRUE ("OFF" on the wire). */
static const struct BooleanRow kBoolean[] = {
    {1150113, "VoltageRangeAuto", mezt48_GetVoltageRangeAuto, mezt48_SetVoltageRangeAuto, VI_FALSE, VI_FALSE},
    {1150115, "SelVoltageState", mezt48_GetSelVoltageState, mezt48_SetSelVoltageState, VI_TRUE, VI_FALSE},
    {1150122, "JudgmentCurrentUpperState2", mezt48_GetJudgmentCurrentUpperState2, mezt48_SetJudgmentCurrentUpperState2, VI_FALSE, VI_FALSE},
    {1150124, "JudgmentDelayState", mezt48_GetJudgmentDelayState, mezt48_SetJudgmentDelayState, VI_TRUE, VI_FALSE},
    {1150126, "JudgmentCurrentLowerState2", mezt48_GetJudgmentCurrentLowerState2, mezt48_SetJudgmentCurrentLowerState2, VI_FALSE, VI_FALSE},
    {1150130, "VoltageRangeAuto2", mezt48_GetVoltageRangeAuto2, mezt48_SetVoltageRangeAuto2, VI_TRUE, VI_FALSE},
    {1150132, "TimerState", mezt48_GetTimerState, mezt48_SetTimerState, VI_FALSE, VI_FALSE},
    {1150138, "JudgmentCurrentUpperState3", mezt48_GetJudgmentCurrentUpperState3, mezt48_SetJudgmentCurrentUpperState3, VI_TRUE, VI_FALSE},
    {1150140, "JudgmentDelayState2", mezt48_GetJudgmentDelayState2, mezt48_SetJudgmentDelayState2, VI_FALSE, VI_FALSE},
    {1150142, "JudgmentCurrentLowerState3", mezt48_GetJudgmentCurrentLowerState3, mezt48_SetJudgmentCurrentLowerState3, VI_TRUE, VI_FALSE},
    {1150146, "VoltageRangeAuto3", mezt48_GetVoltageRangeAuto3, mezt48_SetVoltageRangeAuto3, VI_FALSE, VI_FALSE},
    {1150148, "TimerState2", mezt48_GetTimerState2, mezt48_SetTimerState2, VI_TRUE, VI_FALSE},
    {1150154, "JudgmentCurrentUpperState4", mezt48_GetJudgmentCurrentUpperState4, mezt48_SetJudgmentCurrentUpperState4, VI_FALSE, VI_FALSE},
    {1150156, "JudgmentDelayState3", mezt48_GetJudgmentDelayState3, mezt48_SetJudgmentDelayState3, VI_TRUE, VI_FALSE},
    {1150158, "JudgmentCurrentLowerState4", mezt48_GetJudgmentCurrentLowerState4, mezt48_SetJudgmentCurrentLowerState4, VI_FALSE, VI_FALSE},
    {1150162, "VoltageRangeAuto4", mezt48_GetVoltageRangeAuto4, mezt48_SetVoltageRangeAuto4, VI_TRUE, VI_FALSE},
    {1150164, "TimerState3", mezt48_GetTimerState3, mezt48_SetTimerState3, VI_FALSE, VI_FALSE},
    {1150318, "CoulombFilterLowPassState", mezt48_GetCoulombFilterLowPassState, mezt48_SetCoulombFilterLowPassState, 2, VI_TRUE},
    {1150320, "JudgementState", mezt48_GetJudgementState, mezt48_SetJudgementState, VI_TRUE, VI_FALSE},
    {1150322, "JudgementPartialCountState", mezt48_GetJudgementPartialCountState, mezt48_SetJudgementPartialCountState, VI_FALSE, VI_FALSE},
};

/* Works on true arrays only. Given a pointer, such as an array parameter, it would divide the size
   of the pointer and give a wrong count. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Raised by both Fail functions. Checks carry on after a failure, so one run reports every broken
   row; main turns the tally into the exit status. */
static int failures = 0;
/* Filled in by mezt48_InitWithOptions in main and used by every check, and by Fail to ask for the
   error text. */
static ViSession vi = 0;

/* Reports an unexpected status and counts it. The driver's message is fetched only for negative
   statuses, which are the errors; when a call succeeds that should have been refused, the line
   shows status 0x00000000 and no text. */
static void Fail(const char* what, const char* name, ViStatus status) {
  ViChar text[512];
  ViStatus recorded = 0;
  /* Keeps the buffer a valid empty string for the fprintf below when mezt48_GetError is not
     called. */
  text[0] = '\0';
  if (status < 0) mezt48_GetError(vi, &recorded, sizeof text, text);
  /* ViStatus is signed, so it goes through ViUInt32 first. Where long has 64 bits, a direct cast
     would extend the sign and print sixteen digits instead of eight. */
  fprintf(stderr, "FAILED: %s %s: status 0x%08lX %s\n", what, name, (unsigned long)(ViUInt32)status, text);
  ++failures;
}

/* The double parameter lets the three value types share this function. Callers pass the value read
   through the export, so when only the read by ID differs, the line shows a number that looks
   right. */
static void FailValue(const char* what, const char* name, double got) {
  fprintf(stderr, "FAILED: %s %s: read %g\n", what, name, got);
  ++failures;
}

/* status is what a call returned, expected what it must return. */
static void ExpectStatus(ViStatus status, ViStatus expected, const char* what, const char* name) {
  /* The match is exact: a positive warning status fails where VI_SUCCESS is expected, and so does
     success where a refusal is expected. */
  if (status != expected) Fail(what, name, status);
}

/* Writes all rows before reading any, so a set that disturbs an attribute set earlier shows up in
   the second loop. A single loop would read each row too early to notice. */
static void Int32Rows(ViBoolean simulating) {
  size_t i;
  for (i = 0; i < COUNT(kInt32); ++i)
    if (kInt32[i].set) ExpectStatus(kInt32[i].set(vi, kInt32[i].value), VI_SUCCESS, "set", kInt32[i].name);
  for (i = 0; i < COUNT(kInt32); ++i) {
    const struct Int32Row* r = &kInt32[i];
    /* The two start values differ from each other and from every value in the table, so a getter
       that returns success without writing its result is caught. */
    ViInt32 byExport = -99, byId = -98;
    /* ConditionFault2 has no setter, so it expects 0 when simulating and 1 from an instrument.
       Terminal has one, so it expects the written 1 in both modes. */
    ViInt32 expected = simulating && !r->set ? r->simulated : r->value;
    ExpectStatus(r->get(vi, &byExport), VI_SUCCESS, "get", r->name);
    ExpectStatus(mezt48_GetAttributeViInt32(vi, VI_NULL, r->id, &byId), VI_SUCCESS, "get by ID", r->name);
    if (byExport != expected || byId != expected) FailValue("value read back", r->name, byExport);
    ExpectStatus(r->get(vi, NULL), MEZT48_ERROR_NULL_POINTER, "get into NULL", r->name);
    /* A read-only row has no Set export to call, so the write is tried through the ID. */
    if (!r->set)
      ExpectStatus(mezt48_SetAttributeViInt32(vi, VI_NULL, r->id, 0), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE,
                   "set read-only", r->name);
  }
}

static void Real64Rows(void) {
  size_t i;
  for (i = 0; i < COUNT(kReal64); ++i)
    ExpectStatus(kReal64[i].set(vi, kReal64[i].value), VI_SUCCESS, "set", kReal64[i].name);
  for (i = 0; i < COUNT(kReal64); ++i) {
    const struct Real64Row* r = &kReal64[i];
    ViReal64 byExport = -99, byId = -98;
    ExpectStatus(r->get(vi, &byExport), VI_SUCCESS, "get", r->name);
    ExpectStatus(mezt48_GetAttributeViReal64(vi, VI_NULL, r->id, &byId), VI_SUCCESS, "get by ID", r->name);
    /* Exact equality is intended. 2.5e-09, for example, travels as 2.500000000000000e-09, which
       parses to the same double. */
    if (byExport != r->value || byId != r->value) FailValue("value read back", r->name, byExport);
    ExpectStatus(r->get(vi, NULL), MEZT48_ERROR_NULL_POINTER, "get into NULL", r->name);
  }
}

/* A property without simulated form fails alike through the export and the
 * ID when simulating. */
static void BooleanRows(ViBoolean simulating) {
  size_t i;
  for (i = 0; i < COUNT(kBoolean); ++i) {
    const struct BooleanRow* r = &kBoolean[i];
    ViStatus st = r->set(vi, r->value);
    /* CoulombFilterLowPassState is the one live row: its set must fail when simulating and succeed
       against an instrument. */
    ExpectStatus(st, simulating && r->live ? MEZT48_ERROR_NOT_INITIALIZED : VI_SUCCESS, "set", r->name);
  }
  for (i = 0; i < COUNT(kBoolean); ++i) {
    const struct BooleanRow* r = &kBoolean[i];
    ViBoolean byExport = 99, byId = 98;
    ViStatus expected = simulating && r->live ? MEZT48_ERROR_NOT_INITIALIZED : VI_SUCCESS;
    ExpectStatus(r->get(vi, &byExport), expected, "get", r->name);
    ExpectStatus(mezt48_GetAttributeViBoolean(vi, VI_NULL, r->id, &byId), expected, "get by ID", r->name);
    /* After an expected refusal the variables still hold 99 and 98, so values are compared only
       when the reads should succeed. */
    if (expected == VI_SUCCESS && (byExport != (r->value != 0) || byId != byExport))
      FailValue("value read back", r->name, byExport);
    /* Expected even for a live row when simulating, so the null check must come before the one
       that returns MEZT48_ERROR_NOT_INITIALIZED. */
    ExpectStatus(r->get(vi, NULL), MEZT48_ERROR_NULL_POINTER, "get into NULL", r->name);
  }
}

/* The attribute table's own refusals, before any property is reached. */
static void Refusals(void) {
  ViAttr gap;
  ViInt32 number = 0;
  ViReal64 real = 0;
  ViBoolean flag = 0;
  /* These two IDs lie between Netrowk2 (1150143) and VoltageRangeAuto3 (1150146) and belong to no
     row. Each must be refused as unknown for all three types, for reading and writing, not as a
     type mismatch. */
  for (gap = 1150144; gap <= 1150145; ++gap) {
    ExpectStatus(mezt48_GetAttributeViInt32(vi, VI_NULL, gap, &number), MEZT48_ERROR_INVALID_ATTRIBUTE, "get", "gap");
    ExpectStatus(mezt48_SetAttributeViInt32(vi, VI_NULL, gap, 0), MEZT48_ERROR_INVALID_ATTRIBUTE, "set", "gap");
    ExpectStatus(mezt48_GetAttributeViReal64(vi, VI_NULL, gap, &real), MEZT48_ERROR_INVALID_ATTRIBUTE, "get", "gap");
    ExpectStatus(mezt48_SetAttributeViReal64(vi, VI_NULL, gap, 0), MEZT48_ERROR_INVALID_ATTRIBUTE, "set", "gap");
    ExpectStatus(mezt48_GetAttributeViBoolean(vi, VI_NULL, gap, &flag), MEZT48_ERROR_INVALID_ATTRIBUTE, "get", "gap");
    ExpectStatus(mezt48_SetAttributeViBoolean(vi, VI_NULL, gap, 0), MEZT48_ERROR_INVALID_ATTRIBUTE, "set", "gap");
  }
  /* The partial-discharge count is a ViReal64. */
  ExpectStatus(mezt48_GetAttributeViInt32(vi, VI_NULL, 1150321, &number), MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH,
               "get as ViInt32", "JudgementPartialCount");
  /* No attribute of these takes a repeated capability: a Step name is ignored. */
  number = -1;
  /* Expects the 1 that Int32Rows wrote to Terminal, so Refusals has to run after it. */
  ExpectStatus(mezt48_GetAttributeViInt32(vi, "Step1", 1150116, &number), VI_SUCCESS, "get with a Step", "Terminal");
  if (number != 1) FailValue("value read with a Step", "Terminal", number);
}

int main(int argc, char** argv) {
  ViBoolean simulating = VI_FALSE;
  /* Wrong usage exits with 2, which keeps it apart from the 1 of a failed check. */
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  ExpectStatus(mezt48_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argv[2], &vi), VI_SUCCESS, "InitWithOptions", "");
  /* Without a session every later check would fail too and bury the real cause. */
  if (failures) return 1;
  /* The mode is asked of the session rather than parsed from the option string, and it decides
     what the Int32 and Boolean rows expect. */
  ExpectStatus(mezt48_GetAttributeViBoolean(vi, VI_NULL, SIMULATE_ATTRIBUTE, &simulating), VI_SUCCESS, "get", "Simulate");

  Int32Rows(simulating);
  Real64Rows();
  BooleanRows(simulating);
  Refusals();

  /* Closed before the verdict, so a failing close also makes the run fail. */
  ExpectStatus(mezt48_close(vi), VI_SUCCESS, "close", "");
  if (failures == 0) printf("sense leakage client: all checks passed\n");
  /* The tally itself is not returned: POSIX keeps only the low eight bits of an exit status, so
     256 failures would look like success. */
  return failures == 0 ? 0 : 1;
}
