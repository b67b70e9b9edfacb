// The entry frame run by a member table of the test's own: a few rows of
// each kind, expanded by the same descriptor expansion as the driver's rows,
// with one hook that records what it finds and does what the test asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/error_info.h"
#include "core/member_type_ops.h"
#include "core/rep_cap.h"
#include "frame/frame_test_support.h"
#include "io/formatted_io.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48 {
namespace {

using test::Call;
using test::TakeThreadError;

// The high bit is set in all three, so FAILED() holds for them. GateTest also spells the last one
// out as the trace text "0x80044216", so the constant and that string have to change together.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kModelNotSupported = static_cast<HRESULT>(0x80044216u);

// What the hook saw on its last call, and what it does.
struct HookState {
  // Counts nested calls too, since each one enters the same hook. A test that expects 0 here
  // proves that the frame answered by itself, from the store, a default or a refusal.
  int calls = 0;
  std::string method;
  std::string pendingCommand;
  std::string pendingFormat;
  std::string memberKey;  // of the current call context
  bool errorInfoOnEntry = false;
  // The starting value -1 means that no double return value was looked at, so a test that expects
  // 0.0 cannot pass merely because the hook did not run.
  double valueOnEntry = -1;  // *args[0] of a double output
  // Only the pointer is noted, for comparison with the caller's; the array still belongs to the
  // test.
  SAFEARRAY* arrayOnEntry = nullptr;
  // When empty, the hook answers S_OK. It runs after everything above has been recorded, so an
  // action can already read these fields.
  std::function<HRESULT(CNode*, const MemberDesc&, void* const*)> action;
};
// A global, because the rows hold the plain function pointer &TestHook, which can carry no state
// of its own.
HookState hook;

// Records what it finds first and runs the test's action last. An action that calls another member
// comes back in here and overwrites the record, so whatever it needs of the outer call must be
// read from the node, not from `hook`, once the inner call has returned.
HRESULT TestHook(CNode* node, const MemberDesc& member, void* const* args) {
  ++hook.calls;
  hook.method = member.methodName;
  hook.pendingCommand = node->PendingCommand();
  hook.pendingFormat = node->PendingReadFormat();
  const CCallContext* context = node->GetCallContext();
  hook.memberKey = context ? context->memberKey : "";
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object off the thread as it hands it over, so this check also
  // removes it: an action that runs afterwards will not find it there.
  hook.errorInfoOnEntry = GetErrorInfo(0, info.GetAddressOf()) == S_OK;
  // An output argument is itself a pointer, and args[0] is the address of that pointer, hence the
  // double**. A put's input has the value directly behind args[0], so without the test for Ret a
  // number would be followed as an address.
  if (member.params.count > 0 && member.params.items[0].dir == ParamDir::Ret &&
      member.params.items[0].type->vt == VT_R8)
    hook.valueOnEntry = **static_cast<double**>(args[0]);
  // The caller passes a SAFEARRAY** and args[i] points to that variable, which makes three levels;
  // two dereferences give the array itself. With several in-out arrays of doubles the last one
  // would be kept.
  for (std::size_t i = 0; i < member.params.count; ++i)
    if (member.params.items[i].dir == ParamDir::InOut && member.params.items[i].type->vt == (VT_ARRAY | VT_R8))
      hook.arrayOnEntry = **static_cast<SAFEARRAY***>(args[i]);
  return hook.action ? hook.action(node, member, args) : S_OK;
}

// The test's rows.
#define MEZT48_CUSTOM_HOOK(HookName) &TestHook
#include "core/member_descriptors.h"
// Has to name the interface whose rows follow, which is why it is undefined and defined anew
// before the Step rows.
#define MEZT48_THIS IMelcaroZt48SourceACW
// The tests reach the expanded rows through the namespace IMelcaroZt48SourceACW_rows. A property
// gives a descriptor for each accessor, such as get_Level and put_Level; its key carries no
// accessor prefix ("IMelcaroZt48SourceACW.Level"). A method gives one under its own name.
MEZT48_INTERFACE(IMelcaroZt48SourceACW, IUnknown, MelcaroZt48, "BB580829-CF47-4ACB-BA77-681CEFD9F156", "Test rows.")
MEZT48_GATE(kPdGate, ("ZT4800", "ZT4801"), ("PD"))
MEZT48_PROPERTY(Level, double, kStore, kNoGate, CUSTOM, "LEV?", "%lf", "LEV %0.15lg", "A stored double.")
MEZT48_PROPERTY(Range, double, StoreOr(7200.0), kNoGate, CUSTOM, "RANG?", "%lf", "RANG %0.15lg", "Its own default.")
MEZT48_PROPERTY(Enabled, VARIANT_BOOL, kStore, kNoGate, CUSTOM, "EN?", "%d", "EN %d", "A stored Boolean.")
MEZT48_PROPERTY(Polarity, MelcaroZt48PolarityEnum, kStore, kNoGate, CUSTOM, "POL?", "%d", "POL %d", "An enumeration.")
MEZT48_PROPERTY(Mask, SHORT, kStore, kNoGate, CUSTOM, "MASK?", "%hd", "MASK %d", "A 16-bit register.")
MEZT48_PROPERTY(Label, BSTR, kStore, kNoGate, CUSTOM, "LAB?", "%s", "LAB %$Bs", "A stored text.")
MEZT48_PROPERTY_RO(Count, LONG, kDefaultOnly, kNoGate, CUSTOM, "CNT?", "%d", "A default only.")
MEZT48_PROPERTY(Gated, double, kStore, kPdGate, CUSTOM, "GAT?", "%lf", "GAT %0.15lg", "Refused on some models.")
MEZT48_PROPERTY(Live, double, kNoSim, kNoGate, CUSTOM, "LIVE?", "%lf", "LIVE %0.15lg", "Sent when simulating too.")
MEZT48_PUT(Broken, double, kNeedsInit, kNoSim, kNoGate, CUSTOM, "BRK %0.15lg%q", "A template that does not format.")
MEZT48_METHOD(Send, kNeedsInit, kNoSim, kNoGate, CUSTOM, "SEND %$Bs", nullptr, "A text argument.", In(BSTR, Text))
MEZT48_METHOD(Exchange, kNeedsInit, kNoSim, kNoGate, CUSTOM, nullptr, nullptr, "An in-out array.", In(LONG, Points),
              InOut(ArrayOf<double>, Data))
MEZT48_METHOD(Report, kNeedsInit, kNoSim, kNoGate, CUSTOM, nullptr, nullptr, "Two outputs.", InOut(LONG, Code),
              InOut(BSTR, Message))
MEZT48_PROPERTY(Readings, ArrayOf<double>, kStore, kNoGate, CUSTOM, "READ?", "%,$Sle", "READ %,$Sle",
                "A stored array.")
MEZT48_METHOD(Catalog, kNeedsInit, kDefaultOnly, kNoGate, CUSTOM, nullptr, nullptr, "An array of no stored value.",
              InOut(ArrayOf<MelcaroZt48PolarityEnum>, Items))
MEZT48_METHOD(Early, kRunsBeforeInit, kNoSim, kNoGate, CUSTOM, nullptr, nullptr, "Runs before Initialize.",
              Ret(double))
MEZT48_METHOD(Direct, kNeedsInit | kDirectIo, kNoSim, kNoGate, CUSTOM, nullptr, nullptr, "The caller's direct I/O.",
              In(BSTR, Text))
MEZT48_INTERFACE_END(IMelcaroZt48SourceACW)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48Step
MEZT48_INTERFACE(IMelcaroZt48Step, IUnknown, MelcaroZt48Step, "81B116E3-A8B7-47AA-8319-9FB8F0529109", "Step rows.")
MEZT48_PROPERTY(StepLevel, double, kStore, kNoGate, CUSTOM, "PROG:STEP%d:LEV?", "%lf", "PROG:STEP%d:LEV %0.15lg",
                "A stored double of each Step.")
MEZT48_INTERFACE_END(IMelcaroZt48Step)
#undef MEZT48_THIS
#include "core/member_rows_end.h"

namespace rows = IMelcaroZt48SourceACW_rows;

// Whether another thread can take the lock now.
bool FreeForOtherThreads(CObjectLock& lock) {
  // The attempt must run on another thread: made by the caller, which may itself be the owner, it
  // would tell nothing about the others. get() waits for the answer, so the attempt is over when
  // this function returns.
  return std::async(std::launch::async, [&] {
           bool got = lock.try_lock();
           // The thread that took the lock gives it back; otherwise the question itself would
           // leave the driver locked.
           if (got) lock.unlock();
           return got;
         }).get();
}
namespace step_rows = IMelcaroZt48Step_rows;

class FrameTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The hook's state outlives a test. Without this reset a later test would start with old
    // counts and might run an action whose captured references point to locals of a test that has
    // ended.
    hook = HookState();
  }
};

TEST_F(FrameTest, DescriptorsCarryTheRowsColumns) {
  const MemberDesc& get = rows::get_Level;
  EXPECT_STREQ(get.methodName, "get_Level");
  EXPECT_STREQ(get.memberKey, "IMelcaroZt48SourceACW.Level");
  EXPECT_EQ(get.kind, MemberKind::Get);
  ASSERT_EQ(get.params.count, 1);
  EXPECT_STREQ(get.params.items[0].traceName, "val");
  EXPECT_EQ(get.params.items[0].dir, ParamDir::Ret);
  EXPECT_STREQ(get.command, "LEV?");
  EXPECT_STREQ(get.readFormat, "%lf");
  EXPECT_EQ(rows::put_Level.kind, MemberKind::Put);
  // A put expects no answer, so it has no read format at all. The hook then finds an empty pending
  // format, as the test of pending commands checks.
  EXPECT_EQ(rows::put_Level.readFormat, nullptr);
  EXPECT_EQ(rows::put_Gated.gate, rows::kPdGate);
  EXPECT_STREQ(rows::kPdGate->models[1], "ZT4801");
  // The list of models ends with a null pointer: with two models in the row, index 2 is the end
  // mark.
  EXPECT_EQ(rows::kPdGate->models[2], nullptr);
  EXPECT_STREQ(rows::kPdGate->families[0], "PD");
  // VARIANT_BOOL and SHORT are one C++ type; the rows tell them apart.
  EXPECT_EQ(rows::get_Enabled.params.items[0].type->vt, VT_BOOL);
  EXPECT_EQ(rows::get_Mask.params.items[0].type->vt, VT_I2);
  // This combined type is also what TestHook looks for when it records an in-out array; a change
  // of the mapping would leave arrayOnEntry null.
  EXPECT_EQ(rows::Exchange.params.items[1].type->vt, VT_ARRAY | VT_R8);
}

// A class's own hook receives the member's arguments as they were passed.
class ProbeNode final : public CRepCap {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Nothing is counted, because the test keeps the node on the stack and no release may delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  IIoSession* GetIoSession() override { return nullptr; }
  IErrorReporter* GetErrorReporter() override { return nullptr; }
  const std::string& GetClassName() override { return name_; }
  RepCapTable GetRepCapTable() override { return {}; }

  HRESULT Exchange(LONG points, SAFEARRAY** data) {
    points_ = points;
    data_ = data;
    // A success code other than S_OK (the high bit is clear). It shows whether CallHook hands the
    // hook's result on or reduces every success to S_OK.
    return static_cast<HRESULT>(0x00040102);
  }
  HRESULT Send(BSTR text) {
    text_ = text;
    return S_OK;
  }

  std::string name_ = "Probe";
  LONG points_ = 0;
  SAFEARRAY** data_ = nullptr;
  BSTR text_ = nullptr;
};

TEST(CallHook, PassesTheArgumentsAsTheCallerGaveThem) {
  ProbeNode node;
  LONG points = 12;
  SAFEARRAY* array = nullptr;
  SAFEARRAY** data = &array;
  // Each entry is the address of an argument variable, not the argument: &points is a LONG*, &data
  // a SAFEARRAY***. CallHook has to dereference each once to get back the parameters of Exchange.
  void* const args[] = {&points, &data};
  EXPECT_EQ(CallHook<&ProbeNode::Exchange>(&node, rows::Exchange, args), static_cast<HRESULT>(0x00040102));
  EXPECT_EQ(node.points_, 12);
  // Compares addresses: the hook must get the caller's own SAFEARRAY**, since a pointer to a copy
  // could not replace the caller's array.
  EXPECT_EQ(node.data_, &array);
  BStr text(u"abc");
  BSTR in = text.Get();
  void* const sendArgs[] = {&in};
  EXPECT_EQ(CallHook<&ProbeNode::Send>(&node, rows::Send, sendArgs), S_OK);
  EXPECT_EQ(node.text_, text.Get());
}

// --- Before the checks: initialisation, null pointers, error information.

TEST_F(FrameTest, UninitialisedDriverRefusesWithMessage12AndNoRecord) {
  // Tracing is on for both calls, so the single record, that of Early, proves that the refused
  // get_Level wrote none. The one hook call is likewise that of Early.
  Trace();
  double value = 5;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, out), kNotInitialized);
  // Taken before the next call, because a member that gets past the first checks clears the
  // thread's error information.
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, "MelcaroZt48: A connection to the instrument has not been established.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48SourceACW));
  EXPECT_EQ(value, 5);  // untouched
  EXPECT_EQ(Call(driver_.Get(), rows::Early, out), S_OK);
  EXPECT_EQ(hook.calls, 1);
  auto records = TraceRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "Early");
}

TEST_F(FrameTest, NullOutputNamesTheFirstNullParameterAndWritesNoRecord) {
  Initialize();
  Trace();
  double* none = nullptr;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, none), kNullPointer);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Null pointer passed for method 'get_Level', parameter 'val'.");
  LONG code = 0;
  LONG* codeOut = nullptr;
  BSTR* textOut = nullptr;
  // Both outputs are null here and only Code is named. Once Code has an address, the same call
  // names Message, so the parameters are checked in the order of the row.
  EXPECT_EQ(Call(driver_.Get(), rows::Report, codeOut, textOut), kNullPointer);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'Report', parameter 'Code'.");
  codeOut = &code;
  EXPECT_EQ(Call(driver_.Get(), rows::Report, codeOut, textOut), kNullPointer);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'Report', parameter 'Message'.");
  EXPECT_EQ(hook.calls, 0);
  EXPECT_TRUE(TraceRecords().empty());
}

// Both faults are present at once; the answer shows which check runs first.
TEST_F(FrameTest, UninitialisedComesBeforeNullPointer) {
  double* none = nullptr;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, none), kNotInitialized);
}

TEST_F(FrameTest, ReturnValueIsClearedAndErrorInformationGoneBeforeTheHook) {
  // The second argument turns simulation off. Simulating, a stored member such as get_Level would
  // be answered from the store and its hook would not run.
  Initialize("ZT4800", false);
  driver_->ReportError(msg::InvalidValue, "x", "y", "z");  // an error object left behind
  double value = 42;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::Early, out), S_OK);
  EXPECT_EQ(hook.valueOnEntry, 0.0);
  EXPECT_FALSE(hook.errorInfoOnEntry);
  // Outputs that are not the return value keep what the caller passed.
  BStr text(u"kept");
  LONG code = 7;
  BSTR message = text.Get();
  LONG* codeOut = &code;
  BSTR* messageOut = &message;
  // The arguments arrive as a LONG** and a BSTR**, as for any output. The values 7 and the same
  // BSTR show that only a parameter marked Ret is cleared; an InOut one may carry input.
  hook.action = [&](CNode*, const MemberDesc&, void* const* args) {
    EXPECT_EQ(**static_cast<LONG**>(args[0]), 7);
    EXPECT_EQ(**static_cast<BSTR**>(args[1]), text.Get());
    return S_OK;
  };
  EXPECT_EQ(Call(driver_.Get(), rows::Report, codeOut, messageOut), S_OK);
  EXPECT_EQ(hook.calls, 2);
}

TEST_F(FrameTest, SuccessAfterAFailureLeavesNoErrorObject) {
  Initialize("ZT4801");
  double value = 0;
  double* out = &value;
  // Leaves an error object behind on purpose. The successful call after it must remove that
  // object, or a caller that asks for error information would get the text of the earlier failure.
  EXPECT_EQ(Call(driver_.Get(), rows::get_Gated, out), kModelNotSupported);
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, out), S_OK);
  EXPECT_FALSE(TakeThreadError().present);
}

// --- Gates.

struct GateCase {
  // Becomes part of the test's name, for which GoogleTest wants letters, digits or underscores,
  // each name once in the suite.
  const char* name;
  const char* model;
  bool simulate;
  bool refused;
};
class GateTest : public FrameTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, ModelsThenFamiliesRefuseWithMessage44) {
  const GateCase& c = GetParam();
  Initialize(c.model, c.simulate);
  Trace();
  // Serves both calls: the refused get has already set it to 0 when the put passes it on. That 0,
  // where an uninitialised driver leaves the output alone, shows that the gate is checked after
  // the return value has been cleared.
  double value = 3;
  double* out = &value;
  // Taken before both calls, so that an entry made by either the get or the put would show in the
  // comparison below.
  std::size_t entries = driver_->Store().Size();
  HRESULT hr = Call(driver_.Get(), rows::get_Gated, out);
  HRESULT put = Call(driver_.Get(), rows::put_Gated, value);
  auto records = TraceRecords();
  // Holds for allowed and refused models alike: a gate refusal leaves a record, whereas a null
  // pointer or an uninitialised driver leaves none.
  ASSERT_EQ(records.size(), 2u);
  if (!c.refused) {
    EXPECT_EQ(hr, S_OK);
    return;
  }
  EXPECT_EQ(hr, kModelNotSupported);
  EXPECT_EQ(put, kModelNotSupported);
  // The thread keeps only the latest error, so this is the one of put_Gated. The text of get_Gated
  // is checked in its trace record instead.
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, "MelcaroZt48: Instrument model does not support this feature: put_Gated.");
  EXPECT_EQ(error.helpContext, 338u);
  EXPECT_EQ(value, 0);                              // cleared, then left alone
  EXPECT_EQ(driver_->Store().Size(), entries);      // no store entry made
  EXPECT_EQ(hook.calls, 0);
  EXPECT_EQ(records[0].hresult, "0x80044216");     // traced
  EXPECT_EQ(records[0].message, "MelcaroZt48: Instrument model does not support this feature: get_Gated.");
}

INSTANTIATE_TEST_SUITE_P(Models, GateTest,
                         ::testing::Values(GateCase{"ExcludedModelSimulating", "ZT4800", true, true},
                                           GateCase{"ExcludedModel", "ZT4801", false, true},
                                           GateCase{"ExcludedFamily", "ZT4801PD", true, true},
                                           GateCase{"OtherModel", "ZT4802", true, false},
                                           GateCase{"OtherFamily", "ZT4803LC", false, false}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// --- Simulated forms.

struct SimCase {
  const char* name;
  const MemberDesc* get;
  const MemberDesc* put;
  double unwritten;  // the value read before any write
  // Must differ from `unwritten`; otherwise reading it back would not tell a stored value from the
  // default.
  double written;
};
class SimulatedTest : public FrameTest, public ::testing::WithParamInterface<SimCase> {};

// Reads a number property of any row type as a double.
HRESULT GetNumber(MelcaroZt48* driver, const MemberDesc& get, double* result) {
  // The member writes as many bytes as its own type has, and all three start at the same address,
  // so one pointer serves every row. The braces set the double to 0 first.
  union {
    double d;
    LONG l;
    SHORT s;
  } value{};
  void* out = &value;
  // Builds the shape that TestHook and the frame expect for an output: args[0] is the address of
  // the pointer, not of the value.
  void* const args[] = {&out};
  HRESULT hr = EnterMember(driver, get, args);
  // Reads the union through the type that the row names. VARIANT_BOOL and SHORT both take the
  // default branch, so VARIANT_TRUE comes out as -1. The result is set even when the call failed,
  // so callers check the HRESULT as well.
  switch (get.params.items[0].type->vt) {
    case VT_R8:
      *result = value.d;
      break;
    case VT_I4:
      *result = value.l;
      break;
    default:
      *result = value.s;
      break;
  }
  return hr;
}

HRESULT PutNumber(MelcaroZt48* driver, const MemberDesc& put, double number) {
  double d = number;
  LONG l = static_cast<LONG>(number);
  // All three conversions are made whatever the row's type is, so a number in the table has to fit
  // a SHORT even for a double row: an out-of-range conversion from double is undefined.
  SHORT s = static_cast<SHORT>(number);
  VARTYPE vt = put.params.items[0].type->vt;
  // An input is passed by the address of its value, one level less than an output. The type in the
  // row picks the variable, since the frame reads as many bytes as that type has.
  void* const args[] = {vt == VT_R8 ? static_cast<void*>(&d) : vt == VT_I4 ? static_cast<void*>(&l) : &s};
  return EnterMember(driver, put, args);
}

TEST_P(SimulatedTest, StoreAnswersTheDefaultThenTheValueWritten) {
  const SimCase& c = GetParam();
  Initialize();
  double value = -99;
  EXPECT_EQ(GetNumber(driver_.Get(), *c.get, &value), S_OK);
  EXPECT_EQ(value, c.unwritten);
  EXPECT_EQ(PutNumber(driver_.Get(), *c.put, c.written), S_OK);
  EXPECT_EQ(GetNumber(driver_.Get(), *c.get, &value), S_OK);
  EXPECT_EQ(value, c.written);
  EXPECT_EQ(hook.calls, 0);  // no command, no hook
  // A reset invalidates the entry: the default again.
  driver_->InvalidateAllNodeAttributes();
  EXPECT_EQ(GetNumber(driver_.Get(), *c.get, &value), S_OK);
  EXPECT_EQ(value, c.unwritten);
}

// Traced for Boolean: the first read gives VARIANT_TRUE, which is -1; after writing 1 the read
// gives 1, so the store does not turn it into -1; after the reset it is -1 again. OwnDefault goes
// 7200, 500, 7200, so a reset restores the row's own default and not 0.
INSTANTIATE_TEST_SUITE_P(
    Types, SimulatedTest,
    ::testing::Values(SimCase{"Double", &rows::get_Level, &rows::put_Level, 0.0, 1500.5},
                      SimCase{"OwnDefault", &rows::get_Range, &rows::put_Range, 7200.0, 500.0},
                      SimCase{"Boolean", &rows::get_Enabled, &rows::put_Enabled, VARIANT_TRUE, 1},  // 1 stays 1
                      SimCase{"Enumeration", &rows::get_Polarity, &rows::put_Polarity, 0, 7},       // out of range kept
                      SimCase{"Register", &rows::get_Mask, &rows::put_Mask, 0, -1}),
    [](const ::testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, SimulatedTextIsEmptyNotNullThenACopyOfTheValue) {
  Initialize();
  BStr text;
  BSTR* out = text.Out();
  ASSERT_EQ(Call(driver_.Get(), rows::get_Label, out), S_OK);
  // Needed beside the length check, because SysStringLen answers 0 for a null BSTR too.
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(SysStringLen(text.Get()), 0u);
  BStr written(u"Step 50%d");
  BSTR in = written.Get();
  ASSERT_EQ(Call(driver_.Get(), rows::put_Label, in), S_OK);
  out = text.Out();
  ASSERT_EQ(Call(driver_.Get(), rows::get_Label, out), S_OK);
  EXPECT_EQ(text.Utf8(), "Step 50%d");
  // Equal text at another address: the caller frees the string it was given, so sharing one BSTR
  // would end in a double free.
  EXPECT_NE(text.Get(), written.Get());
}

// A double vector of the values given.
SafeArrayPtr Doubles(std::initializer_list<double> values) {
  SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size())));
  LONG i = 0;
  // SafeArrayPutElement copies the double from the address given and takes it as a non-const
  // pointer, hence the cast. The index moves on only after the element has been stored.
  for (double v : values) SafeArrayPutElement(array.Get(), &i, const_cast<double*>(&v)), ++i;
  return array;
}
std::vector<double> Elements(SAFEARRAY* array) {
  std::vector<double> out;
  // These bounds describe an empty range, so the loop does not run if a bound cannot be read. An
  // empty result alone therefore does not prove a valid array, which is why the test below also
  // checks the pointer and the element type.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    // SafeArrayGetElement copies one element of the array's own size into this variable, so the
    // function fits only arrays of VT_R8.
    double v = 0;
    SafeArrayGetElement(array, &i, &v);
    out.push_back(v);
  }
  return out;
}

// A stored array reads as an empty vector of its element type, then as a
// copy of what was written; the caller's array and the stored one stay
// apart.
TEST_F(FrameTest, SimulatedArrayIsEmptyThenACopyOfTheArrayWritten) {
  Initialize();
  SafeArrayPtr read;
  SAFEARRAY** out = read.Out();
  ASSERT_EQ(Call(driver_.Get(), rows::get_Readings, out), S_OK);
  ASSERT_TRUE(read);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(read.Get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_R8);
  EXPECT_TRUE(Elements(read.Get()).empty());

  SafeArrayPtr written = Doubles({1.5, -2, 1e300});
  SAFEARRAY* in = written.Get();
  ASSERT_EQ(Call(driver_.Get(), rows::put_Readings, in), S_OK);
  written = Doubles({9});  // the store kept its own copy
  out = read.Out();
  ASSERT_EQ(Call(driver_.Get(), rows::get_Readings, out), S_OK);
  EXPECT_EQ(Elements(read.Get()), (std::vector<double>{1.5, -2, 1e300}));
  EXPECT_EQ(hook.calls, 0);
  driver_->InvalidateAllNodeAttributes();
  out = read.Out();
  ASSERT_EQ(Call(driver_.Get(), rows::get_Readings, out), S_OK);
  EXPECT_TRUE(Elements(read.Get()).empty());
}

// An in-out array is replaced by the simulated answer: the caller's old
// array is destroyed once the new one exists (the sanitizer sees a leak or
// a double free otherwise).
TEST_F(FrameTest, SimulatedInOutArrayReplacesTheCallersArray) {
  Initialize();
  // Differs from the expected answer in lower bound and length (1 and 3), so an array left in
  // place would show as 3 elements instead of 0.
  SAFEARRAY* items = SafeArrayCreateVector(VT_I4, 1, 3);
  SAFEARRAY** inOut = &items;
  ASSERT_EQ(Call(driver_.Get(), rows::Catalog, inOut), S_OK);
  ASSERT_NE(items, nullptr);
  // Starting values that would give a count of 2, so bounds that were not read cannot pass for an
  // empty array.
  LONG lower = -1, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(items, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(items, 1, &upper), S_OK);
  EXPECT_EQ(upper - lower + 1, 0);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(items, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  // The array is now the one the call made, and it belongs to the caller; the first one must not
  // be destroyed here again.
  SafeArrayDestroy(items);
}

TEST_F(FrameTest, DefaultOnlyNeverTouchesTheStore) {
  Initialize();
  // Any number but 0 would do: it shows that the answer was written and not just left as it was.
  LONG count = 9;
  LONG* out = &count;
  std::size_t entries = driver_->Store().Size();
  EXPECT_EQ(Call(driver_.Get(), rows::get_Count, out), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(driver_->Store().Size(), entries);
}

TEST_F(FrameTest, MemberWithoutSimulatedFormRunsItsHookWhenSimulating) {
  Initialize();
  double value = 0;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Live, out), S_OK);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.pendingCommand, "LIVE?");
}

// --- Command, pending lists and hook.

TEST_F(FrameTest, CommandAndReadFormatArePendingWhileTheHookRuns) {
  Initialize("ZT4800", false);
  double value = 0;
  double* out = &value;
  ASSERT_EQ(Call(driver_.Get(), rows::get_Level, out), S_OK);
  EXPECT_EQ(hook.pendingCommand, "LEV?");
  EXPECT_EQ(hook.pendingFormat, "%lf");
  EXPECT_EQ(hook.memberKey, "IMelcaroZt48SourceACW.Level");
  double level = 1500.5;
  ASSERT_EQ(Call(driver_.Get(), rows::put_Level, level), S_OK);
  // %0.15lg drops trailing zeros, so 1500.5 is sent as it stands. The Boolean below is sent as -1,
  // because VARIANT_TRUE is -1 and %d prints it unchanged.
  EXPECT_EQ(hook.pendingCommand, "LEV 1500.5");
  EXPECT_EQ(hook.pendingFormat, "");  // a writing member pushes no read format
  VARIANT_BOOL on = VARIANT_TRUE;
  ASSERT_EQ(Call(driver_.Get(), rows::put_Enabled, on), S_OK);
  EXPECT_EQ(hook.pendingCommand, "EN -1");
  // Both lists are empty once the calls have returned, so nothing pushed for one member is left
  // for the next one.
  EXPECT_EQ(driver_->PendingCommand(), "");
  EXPECT_EQ(driver_->PendingReadFormat(), "");
}

TEST_F(FrameTest, ArgumentTextIsNeverReadAsAFormat) {
  Initialize("ZT4800", false);
  // Looks like a format on purpose. It goes in as the argument of %$Bs; if the finished command
  // were formatted once more, %d and %s would ask for arguments that do not exist.
  BStr text(u"50%d %s");
  BSTR in = text.Get();
  ASSERT_EQ(Call(driver_.Get(), rows::Send, in), S_OK);
  EXPECT_EQ(hook.pendingCommand, "SEND 50%d %s");
}

TEST_F(FrameTest, HookOfANestedCallFindsItsOwnPendingEntries) {
  Initialize("ZT4800", false);
  std::string outerAfterInner;
  hook.action = [&](CNode* node, const MemberDesc& member, void* const*) {
    // The inner put_Range runs the same action, so without this test of the name it would call
    // itself without end.
    if (std::string_view(member.methodName) == "put_Level") {
      double v = 2;
      EXPECT_EQ(Call(static_cast<MelcaroZt48*>(node), rows::put_Range, v), S_OK);
      EXPECT_EQ(hook.pendingCommand, "RANG 2");
      // The inner call has returned and only the context of put_Level is left. Its command must be
      // on top again, which the next line keeps for the check after the call.
      EXPECT_EQ(static_cast<MelcaroZt48*>(node)->CallContexts().Depth(), 1u);
      outerAfterInner = node->PendingCommand();
    }
    return S_OK;
  };
  double level = 1;
  ASSERT_EQ(Call(driver_.Get(), rows::put_Level, level), S_OK);
  EXPECT_EQ(outerAfterInner, "LEV 1");
}

// The thread's session settings: the call its operations belong to, and
// whether they take held I/O over at once.
std::pair<std::uint64_t, bool> SessionSettings() {
  // There is no plain getter here: entering a call returns the number that was set before, and
  // leaving with that number puts it back. The second setting is read the same way, by changing it
  // and restoring what came back.
  const std::uint64_t call = VisaCom_EnterCall(true);
  VisaCom_LeaveCall(call);
  const bool atOnce = VisaCom_SetTakeOverHeldIo(false);
  VisaCom_SetTakeOverHeldIo(atOnce);
  return {call, atOnce};
}

// A member's I/O is one call that reads only its own replies and takes
// held I/O over at once; a nested member goes on with that call; a direct
// I/O member's is the caller's direct I/O. When the call ends the thread's
// settings are what they were, so that a plain session's operation on it
// afterwards waits for another thread's exchange as before.
TEST_F(FrameTest, MemberIoIsOneCallAndTheThreadsSettingsComeBackAfterIt) {
  Initialize("ZT4800", false);
  std::vector<std::pair<std::uint64_t, bool>> seen;
  hook.action = [&](CNode* node, const MemberDesc& member, void* const*) {
    // Recorded before the nested call, so `seen` holds put_Level, its put_Range, the second
    // put_Level, its put_Range, and Direct: five entries, indices 0 to 4.
    seen.push_back(SessionSettings());
    if (std::string_view(member.methodName) == "put_Level") {
      double v = 2;
      EXPECT_EQ(Call(static_cast<MelcaroZt48*>(node), rows::put_Range, v), S_OK);
    }
    return S_OK;
  };
  double level = 1;
  ASSERT_EQ(Call(driver_.Get(), rows::put_Level, level), S_OK);
  EXPECT_EQ(SessionSettings(), std::make_pair(std::uint64_t{0}, false));
  ASSERT_EQ(Call(driver_.Get(), rows::put_Level, level), S_OK);
  BStr text(u"*IDN?");
  BSTR in = text.Get();
  ASSERT_EQ(Call(driver_.Get(), rows::Direct, in), S_OK);
  EXPECT_EQ(SessionSettings(), std::make_pair(std::uint64_t{0}, false));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NE(seen[0].first, 0u);
  EXPECT_TRUE(seen[0].second);
  EXPECT_EQ(seen[1], seen[0]);  // nested
  // A second outer call gets a number of its own; with the first one's number it could take
  // replies meant for that call.
  EXPECT_NE(seen[2].first, seen[0].first);
  // A direct I/O member has no call number (0) but still takes held I/O over at once, unlike the
  // settings outside a call, which are 0 and false.
  EXPECT_EQ(seen[4], std::make_pair(std::uint64_t{0}, true));
}

TEST_F(FrameTest, FailingFormatCallsNoHookAndLeavesThePendingListsAsTheyWere) {
  Initialize("ZT4800", false);
  // Stands for the command of an enclosing call. If the frame popped an entry although formatting
  // had failed before its push, this one would go.
  driver_->PushPendingCommand("OUTER");
  double value = 1.5;
  std::string expected;
  // The expected code comes from the formatter itself, so the test demands that the frame passes
  // it on and does not fix its value.
  HRESULT formatted = FormatCommand(&expected, nullptr, "BRK %0.15lg%q", value);
  ASSERT_TRUE(FAILED(formatted));
  Trace();
  EXPECT_EQ(Call(driver_.Get(), rows::put_Broken, value), formatted);
  EXPECT_EQ(hook.calls, 0);
  EXPECT_EQ(driver_->PendingCommand(), "OUTER");
  EXPECT_EQ(driver_->PendingReadFormat(), "");
  driver_->PopPendingCommand();
  auto records = TraceRecords();
  ASSERT_EQ(records.size(), 1u);  // traced with its failure
  EXPECT_EQ(records[0].method, "put_Broken");
}

TEST_F(FrameTest, InOutArrayReachesTheHookUnchanged) {
  // Exchange has no simulated form, so its hook runs although the driver simulates. Unlike
  // Catalog, the caller's array must therefore stay the same one.
  Initialize();
  SafeArrayPtr data(SafeArrayCreateVector(VT_R8, 0, 3));
  SAFEARRAY* array = data.Get();
  SAFEARRAY** inout = &array;
  LONG points = 3;
  ASSERT_EQ(Call(driver_.Get(), rows::Exchange, points, inout), S_OK);
  EXPECT_EQ(hook.arrayOnEntry, data.Get());
  EXPECT_EQ(array, data.Get());
}

TEST_F(FrameTest, HookResultIsReturnedUnchangedAndTraced) {
  Initialize("ZT4800", false);
  Trace();
  hook.action = [](CNode*, const MemberDesc&, void* const* args) {
    **static_cast<double**>(args[0]) = 230.5;
    return static_cast<HRESULT>(0x00040102);  // a success code of the hook's own
  };
  double value = 0;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, out), static_cast<HRESULT>(0x00040102));
  EXPECT_EQ(value, 230.5);
  auto records = TraceRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].interfaceName, "IMelcaroZt48SourceACW");
  EXPECT_EQ(records[0].hresult, "0x00040102");
  ASSERT_EQ(records[0].parameters.size(), 1u);
  // Shows 230.5 and not the cleared 0, so the outputs are traced after the hook has written them.
  EXPECT_EQ(records[0].parameters[0], "val Out 230.5 Double");
}

// --- Exceptions.

struct ThrowCase {
  const char* name;
  // Must throw: if it returned, the hook would answer S_OK and the case would fail on the expected
  // code.
  std::function<void()> raise;
  HRESULT expected;
};
class ThrowingHookTest : public FrameTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingHookTest, LeavesNothingLockedOrPending) {
  const ThrowCase& c = GetParam();
  Initialize("ZT4800", false);
  Trace();
  hook.action = [&](CNode*, const MemberDesc&, void* const*) -> HRESULT {
    c.raise();
    return S_OK;
  };
  double value = 0;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, out), c.expected);
  EXPECT_EQ(driver_->PendingCommand(), "");
  EXPECT_EQ(driver_->PendingReadFormat(), "");
  EXPECT_EQ(driver_->CallContexts().Depth(), 0u);
  // Asked from another thread, as a lock still held by this one need not show here. An exception
  // that skipped the unlock would block every later caller on other threads.
  EXPECT_TRUE(FreeForOtherThreads(driver_->ObjectLock()));
  auto records = TraceRecords();
  ASSERT_EQ(records.size(), 1u);
  char text[16];
  // The trace writes eight upper-case digits. The cast is needed because HRESULT is signed and %X
  // takes an unsigned value; "0x", eight digits and the end mark fit in 16 characters.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(c.expected));
  EXPECT_EQ(records[0].hresult, text);
}

// The thrown int derives from no exception class, so a handler for std::exception alone would let
// it out of the member. Only bad_alloc has a code of its own; the other two become E_FAIL.
INSTANTIATE_TEST_SUITE_P(Kinds, ThrowingHookTest,
                         ::testing::Values(ThrowCase{"OutOfMemory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
                                           ThrowCase{"Other", [] { throw std::runtime_error("broken"); }, E_FAIL},
                                           ThrowCase{"NotAnException", [] { throw 7; }, E_FAIL}),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// Memory that runs out after the call described a failure of its own: the
// call fails with E_OUTOFMEMORY, and its caller finds no text of that
// failure (which is not why the call failed).
TEST_F(FrameTest, OutOfMemoryAfterAFailureWasDescribedLeavesNoTextOfIt) {
  Initialize("ZT4800", false);
  // The return type must be written out: the body only throws, so it would be deduced as void and
  // would not fit HookState::action.
  hook.action = [](CNode* node, const MemberDesc&, void* const*) -> HRESULT {
    node->ReportError(msg::InvalidValue, "x", "y", "z");
    throw std::bad_alloc();
  };
  double value = 0;
  double* out = &value;
  EXPECT_EQ(Call(driver_.Get(), rows::get_Level, out), E_OUTOFMEMORY);
  const auto error = TakeThreadError();
  // Looks only for the text of the earlier failure, so the test passes with another description as
  // well as with none.
  EXPECT_EQ(error.description.find("Invalid value"), std::string::npos) << error.description;
}

// --- Steps.

TEST_F(FrameTest, EachStepKeepsItsOwnValues) {
  Initialize();
  double five = 5;
  ASSERT_EQ(Call(Step(0), step_rows::put_StepLevel, five), S_OK);
  double value = -1;
  double* out = &value;
  // Step(1) is read after Step(0) was written. A store shared by the Steps would answer 5 here
  // instead of the default 0.
  ASSERT_EQ(Call(Step(1), step_rows::get_StepLevel, out), S_OK);
  EXPECT_EQ(value, 0.0);
  ASSERT_EQ(Call(Step(0), step_rows::get_StepLevel, out), S_OK);
  EXPECT_EQ(value, 5.0);
  EXPECT_EQ(driver_->Store().Size(), 0u);  // the driver's own store is another
}

TEST_F(FrameTest, StepCommandsCarryTheStepNumberAndHoldTheDriversLock) {
  Initialize("ZT4800", false);
  // Starts as true so that the check below fails if the hook did not run.
  bool driverLockFree = true;
  hook.action = [&](CNode*, const MemberDesc&, void* const*) {
    // Probed while the hook runs and from another thread: a call on a Step must hold the driver's
    // lock, and the thread inside the call could not tell.
    driverLockFree = FreeForOtherThreads(driver_->ObjectLock());
    return S_OK;
  };
  double level = 2.5;
  ASSERT_EQ(Call(Step(2), step_rows::put_StepLevel, level), S_OK);
  // Step() counts from 0 and the command from 1: Step(2) sends STEP3, and Step(99) below sends
  // STEP100.
  EXPECT_EQ(hook.pendingCommand, "PROG:STEP3:LEV 2.5");
  EXPECT_EQ(hook.memberKey, "IMelcaroZt48Step.StepLevel");
  EXPECT_FALSE(driverLockFree);
  double value = 0;
  double* out = &value;
  hook.action = nullptr;
  ASSERT_EQ(Call(Step(99), step_rows::get_StepLevel, out), S_OK);
  EXPECT_EQ(hook.pendingCommand, "PROG:STEP100:LEV?");
  EXPECT_EQ(Step(99)->PendingCommand(), "");
}

TEST_F(FrameTest, DetachedStepAnswersMessage12WithoutItsDriver) {
  Initialize();
  // A reference of the test's own, which keeps the Step alive after the driver has been released.
  ComPtr<MelcaroZt48Step> step(Step(4));
  // Comes before the driver is let go, because closing is what detaches the Steps. The call below
  // then has to be answered from the Step alone, without reaching for its former driver.
  Close();
  driver_ = nullptr;  // the driver is gone; only the Step is left
  double value = 3;
  double* out = &value;
  EXPECT_EQ(Call(step.Get(), step_rows::get_StepLevel, out), kNotInitialized);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description,
            "MelcaroZt48: A connection to the instrument has not been established.\r\nThe session of this Step's "
            "driver was closed (Close), which let go of its Steps for good: once Initialize has opened a new session, "
            "take the Steps from the driver again.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48Step));
  // Untouched, as with an uninitialised driver: the refusal comes before the return value is
  // cleared.
  EXPECT_EQ(value, 3);
  EXPECT_EQ(hook.calls, 0);
}

}  // namespace
}  // namespace mezt48
