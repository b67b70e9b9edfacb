/* A C99 client of the withstanding-voltage, earth-continuity and insulation
 * sense attributes. The tables below name every typed export of these
 * attributes with its exact C type, so a missing export or one of another
 * signature does not compile (-Werror). At run time it opens a session on
 * the resource and option string given on the command line and, for every
 * row, sets a value through the Set export, reads it back through the Get
 * export and through the attribute ID (with a repeated-capability name,
 * which these attributes ignore); then checks the refusals of a wrong type
 * and of an ID that no row has, and closes. Exits 0 when every check holds.
 *
 *   mezt48_sense_client "TCPIP::localhost::5025::SOCKET" "Simulate=true, DriverSetup=Model=ZT4803"
 */
#include <stdio.h>

#include "mezt48.h"
#include "support/c_client_checks.h"

static ViSession vi = 0;

/* One typed export pair of C type T with the value the run sets. */
#define EXPORT_TYPE(T)                 \
  struct T##Export {                   \
    ViAttr id;                         \
    const char* name;                  \
    ViStatus (*get)(ViSession, T*);    \
    ViStatus (*set)(ViSession, T);     \
    T value;                           \
  }
EXPORT_TYPE(ViInt32);
EXPORT_TYPE(ViReal64);
EXPORT_TYPE(ViBoolean);

#define EXPORT(Id, Name, Value) {Id, #Name, mezt48_Get##Name, mezt48_Set##Name, Value}

/* Values the instrument accepts: each enumeration's second member, the
 * two wirings, limits with few digits. */
static const struct ViInt32Export kInt32[] = {
    EXPORT(1150045, CurrentFilterHighPass, 1),
    EXPORT(1150046, CurrentFilterLowPass, 2),
    EXPORT(1150047, CurrentFilterType, 1),
    EXPORT(1150048, CurrentMode, 1),
    EXPORT(1150052, TerminalGround, 1),
    EXPORT(1150241, VoltageMode, 1),
    EXPORT(1150054, CurrentFilterHighPass2, 1),
    EXPORT(1150055, CurrentFilterLowPass2, 1),
    EXPORT(1150056, CurrentFilterType2, 1),
    EXPORT(1150061, TerminalGround2, 1),
    EXPORT(1150242, VoltageMode2, 0),
    EXPORT(1150079, JudgmentType, 1),
    EXPORT(1150085, TerminalWire, 4),
    EXPORT(1150090, JudgmentType2, 1),
    EXPORT(1150096, TerminalWire2, 2),
    EXPORT(1150108, JudgmentType3, 1),
    EXPORT(1150109, TerminalGround3, 1),
};
static const struct ViReal64Export kReal64[] = {
    EXPORT(1150049, JudgmentCurrentUpper, 0.0125),
    EXPORT(1150050, JudgmentCurrentLower, 0.0005),
    EXPORT(1150058, JudgmentCurrentUpper2, 0.0025),
    EXPORT(1150063, JudgmentDelay, 1.5),
    EXPORT(1150065, JudgmentLower, 0.0001),
    EXPORT(1150075, JudgmentLower4, 0.05),
    EXPORT(1150076, JudgmentResistanceUpper, 0.5),
    EXPORT(1150080, JudgmentVoltageUpper, 6.25),
    EXPORT(1150082, JudgmentVoltageLower, 0.75),
    EXPORT(1150086, JudgmentLower5, 0.025),
    EXPORT(1150088, JudgmentResistanceUpper2, 0.25),
    EXPORT(1150091, JudgmentVoltageLower2, 1.25),
    EXPORT(1150093, JudgmentVoltageUpper2, 12.5),
    EXPORT(1150098, JudgmentResistanceUpper3, 100000000.0),
    EXPORT(1150100, JudgmentCurrentUpper3, 0.002),
    EXPORT(1150102, JudgmentCurrentLower2, 1e-09),
    EXPORT(1150104, JudgmentDelay2, 2.5),
    EXPORT(1150106, JudgmentResistanceLower, 1000000.0),
};
/* 2 is a true ViBoolean too: it reads back as VI_TRUE. */
static const struct ViBooleanExport kBoolean[] = {
    EXPORT(1150051, JudgmentLowerState, VI_TRUE),
    EXPORT(1150060, JudgmentLower2, VI_TRUE),
    EXPORT(1150064, JudgmentDelayAuto, VI_FALSE),
    EXPORT(1150077, JudgmentResistanceUpperState, VI_FALSE),
    EXPORT(1150078, JudgmentResistanceLowerState, VI_TRUE),
    EXPORT(1150081, JudgmentVoltageUpperState, VI_FALSE),
    EXPORT(1150083, JudgmentVoltageLowerState, VI_TRUE),
    EXPORT(1150084, TerminalcCheck4, VI_FALSE),
    EXPORT(1150087, JudgmentResistanceLowerState2, VI_FALSE),
    EXPORT(1150089, JudgmentResistanceUpperState2, VI_TRUE),
    EXPORT(1150092, JudgmentVoltageLowerState2, VI_FALSE),
    EXPORT(1150094, JudgmentVoltageUpperState2, VI_TRUE),
    EXPORT(1150095, TerminalcCheck5, VI_TRUE),
    EXPORT(1150097, CurrentFilterLowPassState, VI_FALSE),
    EXPORT(1150099, JudgmentResistanceUpperState3, VI_FALSE),
    EXPORT(1150101, JudgmentCurrentUpperState, VI_TRUE),
    EXPORT(1150103, JudgmentCurrentLowerState, VI_FALSE),
    EXPORT(1150105, JudgmentDelayAuto2, 2),
    EXPORT(1150107, JudgmentResistanceLowerState3, VI_TRUE),
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Sets each row of a table through its Set export and reads it back through
 * its Get export and through its ID with a selector, which is ignored. */
#define CHECK_ROWS(T, table, expected)                                                  \
  for (i = 0; i < COUNT(table); ++i) {                                                 \
    const struct T##Export* e = &table[i];                                             \
    T byExport = 99, byId = 99;                                                        \
    Check(vi, e->set(vi, e->value), "mezt48_Set", e->name);                                \
    Check(vi, e->get(vi, &byExport), "mezt48_Get", e->name);                               \
    Check(vi, mezt48_GetAttribute##T(vi, "Step1", e->id, &byId), "by ID: ", e->name);      \
    Expect(byExport == (expected) && byId == (expected), "reads back: ", e->name);     \
  }

int main(int argc, char** argv) {
  size_t i;
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  Check(vi, mezt48_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argv[2], &vi), "InitWithOptions", "");
  if (failures) return 1;

  CHECK_ROWS(ViInt32, kInt32, e->value)
  CHECK_ROWS(ViReal64, kReal64, e->value)
  CHECK_ROWS(ViBoolean, kBoolean, (e->value ? VI_TRUE : VI_FALSE))

  {
    /* 1150060 is the DCW lower-limit switch, a ViBoolean; 1150053 lies
     * between the ACW and DCW rows and belongs to none. */
    ViReal64 real = 42;
    ViBoolean flag = 42;
    Expect(mezt48_GetAttributeViReal64(vi, VI_NULL, 1150060, &real) == MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH,
           "a ViReal64 read of 1150060 is refused", "");
    Expect(real == 42, "the refused read leaves the variable", "");
    Expect(mezt48_GetAttributeViBoolean(vi, VI_NULL, 1150053, &flag) == MEZT48_ERROR_INVALID_ATTRIBUTE,
           "1150053 is no attribute", "");
    Expect(mezt48_GetJudgmentLower(vi, VI_NULL) == MEZT48_ERROR_NULL_POINTER, "a null value pointer is refused", "");
  }

  Check(vi, mezt48_close(vi), "close", "");
  if (failures == 0) printf("sense client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
