/* A C99 client of the program-step functions: every typed Step export is
 * taken with its exact signature (a wrong one does not compile), and, on a
 * session opened on the resource and option string given on the command
 * line, each attribute is set on two Steps through its Set export (a
 * selector naming both) and read back from each through its Get export and
 * through the typed attribute function with its ID; then mezt48_GetStepName,
 * mezt48_SetTerminal5, mezt48_SetCount and a refused range. Exits 0 when
 * everything read back is what was set.
 *
 *   mezt48_step_client "TCPIP0::127.0.0.1::5025::SOCKET" "QueryInstrStatus=true"
 */
#include "support/c_client_checks.h"

typedef ViStatus (*GetInt32)(ViSession, ViConstString, ViInt32*);
typedef ViStatus (*SetInt32)(ViSession, ViConstString, ViInt32);
typedef ViStatus (*GetReal64)(ViSession, ViConstString, ViReal64*);
typedef ViStatus (*SetReal64)(ViSession, ViConstString, ViReal64);
typedef ViStatus (*GetBoolean)(ViSession, ViConstString, ViBoolean*);
typedef ViStatus (*SetBoolean)(ViSession, ViConstString, ViBoolean);

struct Int32Attribute {
  const char* name;
  ViAttr id;
  GetInt32 get;
  SetInt32 set; /* NULL: read-only */
  ViInt32 value;
};
struct Real64Attribute {
  const char* name;
  ViAttr id;
  GetReal64 get;
  SetReal64 set;
};
struct BooleanAttribute {
  const char* name;
  ViAttr id;
  GetBoolean get;
  SetBoolean set;
};

#define INT32(Name, Id, Value) {#Name, Id, mezt48_Get##Name, mezt48_Set##Name, Value}
#define REAL64(Name, Id) {#Name, Id, mezt48_Get##Name, mezt48_Set##Name}
#define BOOLEAN(Name, Id) {#Name, Id, mezt48_Get##Name, mezt48_Set##Name}

static const struct Int32Attribute kInt32[] = {
    INT32(Condition, 1150250, 1),
    INT32(ConditionFault4, 1150251, 1),
    INT32(CurrentFilterHighPass3, 1150252, 1),
    INT32(CurrentFilterHighPass4, 1150253, 2), /* the low-pass filter, Fast */
    INT32(CurrentFilterType3, 1150255, 1),
    INT32(FunctionMode2, 1150268, 3),
    INT32(JudgementType, 1150279, 2),
    INT32(Network2, 1150284, 11),
    {"NetworkProbea2", 1150285, mezt48_GetNetworkProbea2, NULL, 0},
    INT32(NetworkProbeb2, 1150286, 1),
    INT32(Terminal110PercentPolarity3, 1150291, 1),
    INT32(TerminalGround4, 1150292, 1),
    INT32(TerminalWire3, 1150293, 4),
    INT32(VoltageacBandwidth, 1150295, 1),
    INT32(VoltageMode3, 1150299, 2),
    INT32(CurrentMode6, 1150309, 5),
    INT32(LinePolarity4, 1150310, 1),
};

static const struct Real64Attribute kReal64[] = {
    REAL64(CurrentFrequency, 1150256),
    REAL64(CurrentLevel, 1150257),
    REAL64(CurrentScaleConvertVoltage, 1150261),
    REAL64(CurrentScaleOffsetImaginary, 1150262),
    REAL64(CurrentScaleOffsetReal, 1150263),
    REAL64(CurrentSweepFallTime, 1150264),
    REAL64(CurrentSweepRiseTime, 1150266),
    REAL64(CurrentTime, 1150267),
    REAL64(JudgementCurrentLower, 1150269),
    REAL64(JudgementDelay, 1150272),
    REAL64(JudgementResistanceLower, 1150275),
    REAL64(JudgementResistanceUpper, 1150277),
    REAL64(JudgementVoltageLower, 1150280),
    REAL64(JudgementVoltageUpper, 1150282),
    REAL64(ResistanceScaleOffsetReal, 1150288),
    REAL64(Time, 1150294),
    REAL64(VoltageDischargeTimerMinimum, 1150296),
    REAL64(VoltageFrequency2, 1150297),
    REAL64(VoltageLevel, 1150298),
    REAL64(VoltageRange3, 1150300),
    REAL64(VoltageStartLevel3, 1150302),
    REAL64(VoltageSweepFallTime3, 1150304),
    REAL64(VoltageSweepRiseTime4, 1150306),
    REAL64(VoltageTime2, 1150307),
    REAL64(JudgementCurrentUpper, 1150311),
};

static const struct BooleanAttribute kBoolean[] = {
    BOOLEAN(CurrentFilterLowPassState2, 1150254),
    BOOLEAN(CurrentScaleConvertState, 1150260),
    BOOLEAN(CurrentSweepFallTimerState, 1150265),
    BOOLEAN(JudgementCurrentLowerState, 1150270),
    BOOLEAN(JudgementDelayAuto, 1150273),
    BOOLEAN(JudgementDelayState, 1150274),
    BOOLEAN(JudgementResistanceLowerState, 1150276),
    BOOLEAN(JudgementResistanceUpperState, 1150278),
    BOOLEAN(JudgementVoltageLowerState, 1150281),
    BOOLEAN(ScaleState, 1150287),
    BOOLEAN(TerminalcCheck6, 1150289),
    BOOLEAN(Terminal110PercentOutput3, 1150290),
    BOOLEAN(VoltageRangeAuto5, 1150301),
    BOOLEAN(VoltageStartState4, 1150303),
    BOOLEAN(VoltageSweepFallTimeState3, 1150305),
    BOOLEAN(TerminalcCheckState, 1150308),
    BOOLEAN(VoltageEndState3, 1150350),
};

/* The other Step functions, with their signatures. */
static ViStatus (*const kGetStepName)(ViSession, ViInt32, ViInt32, ViChar[]) = mezt48_GetStepName;
static ViStatus (*const kSetTerminal5)(ViSession, ViConstString, ViInt32, ViInt32) = mezt48_SetTerminal5;
static ViStatus (*const kSetCount)(ViSession, ViInt32) = mezt48_SetCount;

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static ViSession vi = 0;

/* The Steps that every attribute is set on, and each of them alone. */
static const char* const kBoth = "Step7,Step100";
static const char* const kEach[] = {"Step7", "Step100"};

/* Attribute `a` read from each Step through its Get export and through the
 * typed attribute function with its ID: both give `expected`. */
#define EXPECT_READS_BACK(T, a, GetById, expected)                                      \
  for (s = 0; s < COUNT(kEach); ++s) {                                                  \
    T byExport = (T)99, byId = (T)99;                                                   \
    Check(vi, (a)->get(vi, kEach[s], &byExport), "mezt48_Get", (a)->name);              \
    Check(vi, GetById(vi, kEach[s], (a)->id, &byId), #GetById ": ", (a)->name);         \
    Expect(byExport == (expected) && byId == (expected), "reads back: ", (a)->name);    \
  }

int main(int argc, char** argv) {
  size_t i, s;
  ViChar name[16];
  if (argc != 3) {
    fprintf(stderr, "usage: %s <resource> <option string>\n", argv[0]);
    return 2;
  }
  Check(vi, mezt48_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argv[2], &vi), "InitWithOptions", "");
  if (failures) return 1;

  for (i = 0; i < COUNT(kInt32); ++i) {
    const struct Int32Attribute* a = &kInt32[i];
    if (a->set) Check(vi, a->set(vi, kBoth, a->value), "mezt48_Set", a->name);
    EXPECT_READS_BACK(ViInt32, a, mezt48_GetAttributeViInt32, a->set ? a->value : 0); /* probe A: PAT */
  }
  for (i = 0; i < COUNT(kReal64); ++i) {
    const struct Real64Attribute* a = &kReal64[i];
    ViReal64 value = 0.25 + (ViReal64)i;
    Check(vi, a->set(vi, kBoth, value), "mezt48_Set", a->name);
    EXPECT_READS_BACK(ViReal64, a, mezt48_GetAttributeViReal64, value);
  }
  for (i = 0; i < COUNT(kBoolean); ++i) {
    const struct BooleanAttribute* a = &kBoolean[i];
    /* Any nonzero ViBoolean is true, and true reads back as VI_TRUE. */
    ViBoolean value = (i % 2) ? 2 : VI_FALSE;
    Check(vi, a->set(vi, kBoth, value), "mezt48_Set", a->name);
    EXPECT_READS_BACK(ViBoolean, a, mezt48_GetAttributeViBoolean, value ? VI_TRUE : VI_FALSE);
  }

  Check(vi, kGetStepName(vi, 7, sizeof name, name), "GetStepName", "");
  ExpectText(name, "Step7", "the seventh Step's name");
  Check(vi, kSetTerminal5(vi, "Step3,Step1", 4, 1), "SetTerminal5 ", "Step3,Step1");
  Check(vi, kSetCount(vi, 5), "SetCount", "");
  {
    /* A getter reads one Step: a range is refused, with the selector's text. */
    ViReal64 level = -99;
    ViStatus recorded = 0;
    ViChar text[256];
    Expect(mezt48_GetVoltageLevel(vi, "Step1-Step3", &level) == MEZT48_ERROR_BADLY_FORMED_SELECTOR && level == -99,
           "a getter refuses a range", "");
    mezt48_GetError(vi, &recorded, sizeof text, text);
    ExpectText(text, "The repeated capability selector is badly-formed.", "the selector's text");
  }

  Check(vi, mezt48_close(vi), "close", "");
  if (failures == 0) printf("step client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
