// The Source members on a driver that simulates, or that was never
// initialised: the store, the defaults, the checks before any I/O, the
// trace records, navigation and the type library.
#include <gtest/gtest.h>

#include <string>

#include "core/error_info.h"
#include "frame/frame_test_support.h"
#include "resources/type_library.h"
#include "source/source_cases.h"

namespace mezt48 {
namespace {

using test::Properties;
using test::Property;
using test::TakeThreadError;

// Exercises the Source properties with no instrument attached, mostly by looping over the property
// table of source_cases.h, whose accessors query the right interface and carry each value as a
// double. The fixture's driver starts uninitialised, so a test can check the refusals first and
// call Initialize when it needs a session. Values put in simulation live in that driver until
// Reset or Close, which is why defaults are read before a put or after one of these. The type
// library test stands apart from the fixture and walks the library's function descriptions in
// order.
class SourceTest : public test::DriverTest {
 protected:
  // The cast names one interface as the route to IUnknown, since a class inheriting several COM
  // interfaces has several IUnknown bases and a direct conversion would be ambiguous. The pointer
  // is borrowed: it takes no reference and is good only while driver_ holds the object.
  IUnknown* Object() { return static_cast<IMelcaroZt48*>(driver_.Get()); }
};

// No member has a model gate: every one works on every model, simulating.
TEST_F(SourceTest, EveryMemberWorksOnEveryModel) {
  for (const char* model : {"ZT4800", "ZT4801", "ZT4802", "ZT4803", "ZT4811", "ZT4801PD", "ZT4803LC"}) {
    // Each model gets its own driver, so no value put for one model can satisfy the get of the
    // next.
    auto driver = test::MakeInitializedDriver(model);
    ASSERT_TRUE(driver);
    IUnknown* object = static_cast<IMelcaroZt48*>(driver.Get());
    for (const Property& p : Properties()) {
      // The fraction in 230.5 would expose a double cut to an integer. A Boolean is put as 1, not
      // as VARIANT_TRUE, which is -1, so the equality below also requires the store to hand the
      // raw value back without normalising it.
      double written = p.kind == test::Kind::Double ? 230.5 : 1;
      double value = 0;
      EXPECT_EQ(p.put(object, written), S_OK) << model << " " << p.Put();
      EXPECT_EQ(p.get(object, &value, 99, false), S_OK) << model << " " << p.Get();
      EXPECT_EQ(value, written) << model << " " << p.Get();
    }
  }
}

// Before Initialize every member answers message 12, a null pointer
// included, and leaves the caller's variable alone; after it a get with a
// null pointer answers message 22, simulating or not. Neither writes a
// trace record.
TEST_F(SourceTest, UninitialisedThenNullPointerRefusalsComeBeforeAnythingElse) {
  // Tracing goes on before the first refusal; without it the empty record list expected at the end
  // would prove nothing.
  Trace();
  for (const Property& p : Properties()) {
    double value = 0;
    EXPECT_EQ(p.get(Object(), &value, 99, false), test::kNotInitialized) << p.Get();
    // The accessor seeds its variable with 99 and copies it back after the call. As value starts
    // at 0, reading 99 shows both that the interface was reached and that the member wrote
    // nothing.
    EXPECT_EQ(value, 99) << p.Get();
    auto error = TakeThreadError();
    EXPECT_EQ(error.description, "MelcaroZt48: A connection to the instrument has not been established.");
    // The error has to carry the IID of the interface that owns the property, looked up from the
    // table's interface name.
    EXPECT_TRUE(IsEqualGUID(error.iid, *FindMemberInterface(p.itf)->info->iid)) << p.itf;
    // Both faults are present in this call, so the result tells which check runs first.
    EXPECT_EQ(p.get(Object(), &value, 99, true), test::kNotInitialized) << p.Get();
    EXPECT_EQ(p.put(Object(), 1), test::kNotInitialized) << p.Put();
  }
  for (bool simulate : {true, false}) {
    // In the first round this closes a driver that was not initialised; in the second it ends the
    // simulated session before one with simulation off is opened.
    Close();
    Initialize("ZT4800", simulate);
    for (const Property& p : Properties()) {
      double value = 0;
      EXPECT_EQ(p.get(Object(), &value, 99, true), test::kNullPointer) << p.Get();
      EXPECT_EQ(TakeThreadError().description,
                "MelcaroZt48: Null pointer passed for method '" + p.Get() + "', parameter 'val'.");
    }
  }
  EXPECT_TRUE(TraceRecords().empty());
}

// The trace records of the worked examples: the value put as an input, the
// value read as an output, in the forms of their types.
TEST_F(SourceTest, TraceRecordsTheValuesInTheirTypesForms) {
  Initialize();
  Trace();
  const Property& end = test::PropertyNamed("IMelcaroZt48SourceACW.VoltageEndState");
  const Property& voltage = test::PropertyNamed("IMelcaroZt48SourceACW.Voltage");
  const Property& mode = test::PropertyNamed("IMelcaroZt48Source.FunctionMode");
  double value = 0;
  // False is put because a simulated Boolean defaults to VARIANT_TRUE; the false read back can
  // then only come from the put.
  ASSERT_EQ(end.put(Object(), VARIANT_FALSE), S_OK);
  ASSERT_EQ(end.get(Object(), &value, 0, false), S_OK);
  ASSERT_EQ(voltage.put(Object(), 1500.5), S_OK);
  ASSERT_EQ(voltage.get(Object(), &value, 0, false), S_OK);
  // Read before any put, so the record shows the default, 0. The put after it is recorded as the
  // number 10, not as an enumerator name.
  ASSERT_EQ(mode.get(Object(), &value, 0, false), S_OK);
  ASSERT_EQ(mode.put(Object(), MelcaroZt48FunctionModePD), S_OK);
  auto records = TraceRecords();
  // One record per member call: the QueryInterface each accessor makes first adds none. The test
  // stops here on any other count, as the loop below uses the record index to read the six
  // expected rows.
  ASSERT_EQ(records.size(), 6u);
  const char* const expected[][3] = {
      {"put_VoltageEndState", "IMelcaroZt48SourceACW", "val In false Boolean"},
      {"get_VoltageEndState", "IMelcaroZt48SourceACW", "val Out false Boolean"},
      {"put_Voltage", "IMelcaroZt48SourceACW", "val In 1500.5 Double"},
      {"get_Voltage", "IMelcaroZt48SourceACW", "val Out 1500.5 Double"},
      {"get_FunctionMode", "IMelcaroZt48Source", "val Out 0 Int32"},
      {"put_FunctionMode", "IMelcaroZt48Source", "val In 10 Int32"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].method, expected[i][0]);
    EXPECT_EQ(records[i].interfaceName, expected[i][1]);
    EXPECT_EQ(records[i].hresult, "0x00000000");
    ASSERT_EQ(records[i].parameters.size(), 1u);
    EXPECT_EQ(records[i].parameters[0], expected[i][2]);
  }
}

// From the root through Source to ACW, before Initialize and simulating:
// one object, and its properties answer as the object's own.
TEST_F(SourceTest, NavigationReachesTheSameProperties) {
  ComPtr<IMelcaroZt48> root;
  ASSERT_EQ(driver_.As(&root), S_OK);
  ComPtr<IMelcaroZt48Source> source;
  ASSERT_EQ(root->get_Source(source.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48SourceACW> acw;
  ASSERT_EQ(source->get_ACW(acw.GetAddressOf()), S_OK);
  double voltage = 5;
  // The pointers were obtained before Initialize and stay in use after it, so navigation itself
  // needs no session; only the property call is refused, leaving the 5 in place.
  EXPECT_EQ(acw->get_Voltage(&voltage), test::kNotInitialized);
  EXPECT_EQ(voltage, 5);
  Initialize("ZT4803LC");
  ASSERT_EQ(acw->put_Voltage(1500), S_OK);
  ASSERT_EQ(acw->get_Voltage(&voltage), S_OK);
  EXPECT_EQ(voltage, 1500);
  ASSERT_EQ(source->put_FunctionMode(MelcaroZt48FunctionModeECAC), S_OK);
  MelcaroZt48FunctionModeEnum mode = MelcaroZt48FunctionModeACW;
  ASSERT_EQ(source->get_FunctionMode(&mode), S_OK);
  EXPECT_EQ(mode, MelcaroZt48FunctionModeECAC);
  ComPtr<IMelcaroZt48Source> back;
  ASSERT_EQ(acw.As(&back), S_OK);
  // COM promises a stable pointer only for IUnknown, so this asks for more: querying back from ACW
  // must give the very Source pointer that navigation gave.
  EXPECT_EQ(back.Get(), source.Get());
}

// Through the driver's own Initialize, Reset and Close in simulation: the
// model comes from DriverSetup, a reset brings the defaults back, and
// Close forgets every value.
TEST_F(SourceTest, InitializeResetAndCloseInSimulation) {
  ComPtr<IIviDriver> ivi;
  ASSERT_EQ(driver_.As(&ivi), S_OK);
  ComPtr<IIviDriverUtility> utility;
  ASSERT_EQ(driver_.As(&utility), S_OK);
  BStr resource(u"TCPIP::localhost::5025::SOCKET");
  BStr options(u"Simulate=true, DriverSetup=Model=ZT4801PD");
  const Property& voltage = test::PropertyNamed("IMelcaroZt48SourceACW.Voltage");
  const Property& timerState = test::PropertyNamed("IMelcaroZt48SourceACW.VoltageTimerState");
  // The second round gives the first read its force: it finds 0 although the first round closed
  // with 1500 stored.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ivi->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, options.Get()), S_OK);
    EXPECT_EQ(driver_->GetInstrumentModel(), "ZT4801PD");
    double value = 1;
    ASSERT_EQ(voltage.get(Object(), &value, 99, false), S_OK);
    EXPECT_EQ(value, 0.0) << "round " << round;  // nothing survives Close
    ASSERT_EQ(voltage.put(Object(), 1500), S_OK);
    // Both values put here differ from their defaults, 0 and VARIANT_TRUE, so the reads after
    // Reset can tell a restored default from a kept value.
    ASSERT_EQ(timerState.put(Object(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(utility->Reset(), S_OK);
    ASSERT_EQ(voltage.get(Object(), &value, 99, false), S_OK);
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(timerState.get(Object(), &value, 99, false), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE);
    // Reset has just cleared the voltage, so it is put again to give Close something to forget.
    ASSERT_EQ(voltage.put(Object(), 1500), S_OK);
    ASSERT_EQ(ivi->Close(), S_OK);
    EXPECT_EQ(voltage.get(Object(), &value, 99, false), test::kNotInitialized);
  }
}

// The type library names each property with its help string, get before
// put, in vtable order.
TEST(SourceTypeLibrary, ListsThePropertiesWithTheirHelpStrings) {
  struct Expected {
    const IID* iid;
    const char* name;
    VARTYPE vt;
    const char* help;
  };
  // Row order matters: rows of one interface must be adjacent and in vtable order, because the
  // function index restarts at 0 whenever the IID changes.
  const Expected properties[] = {
      {&IID_IMelcaroZt48Source, "FunctionMode", VT_USERDEFINED, "The test mode."},
      {&IID_IMelcaroZt48SourceACW, "Voltage", VT_R8, "The test voltage for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageFrequency", VT_R8,
       "The test voltage frequency for AC with standing voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageProtection", VT_R8, "The limit voltage for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageStartLevel", VT_R8,
       "The start voltage as a percentage for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageStartState", VT_BOOL,
       "Whether to set the start voltage for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageSweepFallTime", VT_R8,
       "The voltage fall time for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageSweepFallTimeState", VT_BOOL,
       "Whether to set the voltage fall time for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageSweepRiseTime", VT_R8,
       "The voltage rise time for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageTimer", VT_R8, "The test time for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageTimerState", VT_BOOL,
       "Whether to set the test time for AC withstanding voltage tests."},
      {&IID_IMelcaroZt48SourceACW, "VoltageEndState", VT_BOOL,
       "Sets the terminating voltage for AC withstanding voltage tests. This is valid when the voltage fall time is "
       "enabled."},
  };
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(GetMelcaroZt48TypeLib(lib.GetAddressOf()), S_OK);
  // Runs on across the rows of one interface, two functions to a row: Voltage takes 0 and 1,
  // VoltageFrequency 2 and 3, and VoltageEndState ends at 20 and 21.
  UINT index = 0;
  const IID* current = nullptr;
  ComPtr<ITypeInfo> info;
  for (const Expected& e : properties) {
    if (e.iid != current) {
      current = e.iid;
      index = 0;
      info = nullptr;
      ASSERT_EQ(lib->GetTypeInfoOfGuid(*e.iid, info.GetAddressOf()), S_OK);
      TYPEATTR* attr = nullptr;
      ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
      // The 22 are the eleven ACW rows with a get and a put each. Of the 10 on Source, only the
      // first two, for FunctionMode, are examined below.
      EXPECT_EQ(attr->cFuncs, e.iid == &IID_IMelcaroZt48Source ? 10 : 22);
      // The attributes belong to the type info that supplied them and must go back to it before
      // info moves to another interface.
      info->ReleaseTypeAttr(attr);
    }
    for (INVOKEKIND kind : {INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT}) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(index++, &f), S_OK);
      EXPECT_EQ(f->invkind, kind) << e.name;
      // Checked before parameter 0 is read, since the array holds only cParams entries.
      ASSERT_EQ(f->cParams, 1);
      TYPEDESC type = f->lprgelemdescParam[0].tdesc;
      if (kind == INVOKE_PROPERTYGET) {
        // A get takes a pointer to the value and a put takes the value itself. One level is
        // stripped so both compare with the same row: for Voltage, VT_PTR leads to VT_R8. The
        // pointed-to description lies inside the FUNCDESC, so it is read before the release.
        ASSERT_EQ(type.vt, VT_PTR) << e.name;
        type = *type.lptdesc;
      }
      EXPECT_EQ(type.vt, e.vt) << e.name;
      BStr name, help;
      ASSERT_EQ(info->GetDocumentation(f->memid, name.Out(), help.Out(), nullptr, nullptr), S_OK);
      // Both accessors must carry the bare property name, without a get_ or put_ prefix, and the
      // same help string.
      EXPECT_EQ(name.Utf8(), e.name);
      EXPECT_EQ(help.Utf8(), e.help);
      info->ReleaseFuncDesc(f);
    }
  }
}

}  // namespace
}  // namespace mezt48
