// The inherent identity, operation and utility members without an
// instrument: before Initialize, while simulating, the flag setters and
// their refusals, the stored values, and the unsupported features.
#include <gtest/gtest.h>

#include "core/step.h"
#include "init/init_test_support.h"
#include "support/test_driver.h"

namespace mezt48::test {
namespace {

using InherentTest = InitTest;

// Compared as one string, so the order of the models and the commas without blanks count too.
constexpr const char* kModels = "ZT4800,ZT4801,ZT4802,ZT4803,ZT4811,ZT4801PD,ZT4803LC";

// SetUp has only created the object here. The members that describe the driver itself must answer
// already, while those that depend on a session must refuse.
TEST_F(InherentTest, IdentityAnswersBeforeInitialize) {
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_Description),
            "IVI Driver for MelcaroZt48 [Compiled for 64-bit.]");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_Revision), "1.2.2.0");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_Vendor), "Melcaro");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_Identifier), "MelcaroZt48");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_SupportedInstrumentModels), kModels);
  // Starting from -1 shows that the getter really wrote its 0; a variable that began at 0 would
  // pass untouched.
  LONG version = -1;
  EXPECT_EQ(identity_->get_SpecificationMajorVersion(&version), S_OK);
  EXPECT_EQ(version, 0);
  version = -1;
  EXPECT_EQ(identity_->get_SpecificationMinorVersion(&version), S_OK);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(Flag(driver_.Get(), &IMelcaroZt48::get_Initialized), VARIANT_FALSE);

  // The rest needs Initialize.
  BStr text;
  // One member each of the identity, operation and utility interfaces stands for the rest.
  EXPECT_EQ(identity_->get_InstrumentModel(text.Out()), kNotInitialized);
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(operation_->get_Cache(&flag), kNotInitialized);
  LONG code = 0;
  EXPECT_EQ(utility_->ErrorQuery(&code, text.Out()), kNotInitialized);
}

TEST_F(InherentTest, SimulatedIdentityIgnoresTheOptionString) {
  // Simulate puts "Simulate=true, " in front, so the driver gets "Simulate=true,
  // DriverSetup=Model=ZT4811". Only the first '=' after DriverSetup ends the name; "Model=ZT4811"
  // is its value and comes back whole from get_DriverSetup.
  ASSERT_EQ(Simulate("DriverSetup=Model=ZT4811"), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentManufacturer), "Melcaro");
  // "Sim" followed by the same text that get_Revision answers, so a new driver revision changes
  // both expectations.
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "Sim1.2.2.0");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4811");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_GroupCapabilities), "");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_LogicalName), "");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_IoResourceDescriptor), "SimTester");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_DriverSetup), "Model=ZT4811");
}

TEST_F(InherentTest, FlagsComeFromTheOptionString) {
  // Mixes the spellings false, true, 0 and VI_TRUE. InterchangeCheck is not named and must read as
  // off.
  ASSERT_EQ(Simulate("Cache=false, QueryInstrStatus=true, RangeCheck=0, RecordCoercions=VI_TRUE"), S_OK);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_Cache), VARIANT_FALSE);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_InterchangeCheck), VARIANT_FALSE);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_QueryInstrumentStatus), VARIANT_TRUE);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_RangeCheck), VARIANT_FALSE);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_RecordCoercions), VARIANT_TRUE);
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_Simulate), VARIANT_TRUE);
}

// A setter given any non-zero value sets its flag; the getter answers -1.
struct FlagCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // characters that GoogleTest allows there.
  const char* name;
  HRESULT (IIviDriverOperation::*put)(VARIANT_BOOL);
  HRESULT (IIviDriverOperation::*get)(VARIANT_BOOL*);
};

// InitTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FlagSetterTest : public InitTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagSetterTest, AnyNonZeroValueSetsTheFlag) {
  const FlagCase& c = GetParam();
  ASSERT_EQ(Simulate(), S_OK);
  // A 0 comes before each non-zero value, so each setting is a real change. The plain 1 is the
  // telling case: it differs from VARIANT_TRUE (-1), yet must read back as -1.
  for (VARIANT_BOOL value : {VARIANT_BOOL{0}, VARIANT_BOOL{1}, VARIANT_BOOL{0}, VARIANT_TRUE}) {
    ASSERT_EQ((operation_.Get()->*c.put)(value), S_OK);
    // Flag answers 0x1234 when the getter fails, which equals neither expected value, so a failed
    // read cannot pass.
    EXPECT_EQ(Flag(operation_.Get(), c.get), value ? VARIANT_TRUE : VARIANT_FALSE) << value;
  }
}

// put_InterchangeCheck and put_Simulate are left out because each refuses one of the two values;
// they have tests of their own below.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagSetterTest,
    ::testing::Values(
        FlagCase{"Cache", &IIviDriverOperation::put_Cache, &IIviDriverOperation::get_Cache},
        FlagCase{"QueryInstrumentStatus", &IIviDriverOperation::put_QueryInstrumentStatus,
                 &IIviDriverOperation::get_QueryInstrumentStatus},
        FlagCase{"RangeCheck", &IIviDriverOperation::put_RangeCheck, &IIviDriverOperation::get_RangeCheck},
        FlagCase{"RecordCoercions", &IIviDriverOperation::put_RecordCoercions,
                 &IIviDriverOperation::get_RecordCoercions}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InherentTest, InterchangeCheckCannotBeSwitchedOn) {
  ASSERT_EQ(Simulate(), S_OK);
  EXPECT_EQ(operation_->put_InterchangeCheck(VARIANT_FALSE), S_OK);
  // ErrorText takes and clears the thread's error information, so it has to follow the refused
  // call directly.
  EXPECT_EQ(operation_->put_InterchangeCheck(VARIANT_TRUE), kValueNotSupported);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as "
            "the value for parameter 'val' in method 'put_InterchangeCheck'.");
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_InterchangeCheck), VARIANT_FALSE);
}

TEST_F(InherentTest, ADriverInitialisedInSimulationCannotLeaveIt) {
  ASSERT_EQ(Simulate(), S_OK);
  // Asking for the state already in force succeeds; only the change to false is refused.
  EXPECT_EQ(operation_->put_Simulate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(operation_->put_Simulate(VARIANT_FALSE), kCannotChangeSimulation);
  EXPECT_EQ(ErrorText(), "MelcaroZt48: The simulation state cannot be changed.");
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_Simulate), VARIANT_TRUE);
}

// ---------------------------------------------------------------------------
// Stored values: Cache off, InvalidateAllAttributes, Reset and
// ResetWithDefaults invalidate them on the driver and on every Step.

class StoreTest : public InitTest {
 protected:
  // The order matters: the base creates object_, and Initialize builds the Steps, so Step 41 can
  // be asked for its entry only after Simulate.
  void SetUp() override {
    InitTest::SetUp();
    ASSERT_EQ(Simulate(), S_OK);
    ASSERT_EQ(object_->GetCacheEntry("IMelcaroZt48SourceACW.Voltage", &driverEntry_), S_OK);
    ASSERT_EQ(StepOf(object_.Get(), 41)->GetCacheEntry("IMelcaroZt48Step.Voltage", &stepEntry_), S_OK);
    Store();
  }
  // Makes both entries valid again. The tests look only at validity, so the numbers themselves do
  // not matter.
  void Store() {
    driverEntry_->SetValue(230.5);
    stepEntry_->SetValue(1500.0);
  }
  // Not the opposite of AllValid. With one entry valid and the other not, Valid() is true and
  // AllValid() false, so EXPECT_FALSE(Valid()) demands that both are gone and
  // EXPECT_TRUE(AllValid()) that both were kept.
  bool Valid() const { return driverEntry_->IsValid() || stepEntry_->IsValid(); }
  bool AllValid() const { return driverEntry_->IsValid() && stepEntry_->IsValid(); }

  // Borrowed from the stores of the driver and the Step, not owned here. Close empties the
  // driver's store, so neither pointer may be used after it.
  CCacheEntry<double>* driverEntry_ = nullptr;
  CCacheEntry<double>* stepEntry_ = nullptr;
};

TEST_F(StoreTest, CacheOffInvalidatesAndCacheOnKeeps) {
  ASSERT_EQ(operation_->put_Cache(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(AllValid());
  ASSERT_EQ(operation_->put_Cache(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(Valid());
  // One, though the fixture made two entries: the Step's entry is not counted in the driver's
  // store.
  EXPECT_EQ(object_->Store().Size(), 1u);  // the entries stay under their keys
}

TEST_F(StoreTest, InvalidateAllAttributesAndTheResetsInvalidate) {
  ASSERT_EQ(operation_->InvalidateAllAttributes(), S_OK);
  EXPECT_FALSE(Valid());
  // Filled again before each call; otherwise the next check would pass on entries that the call
  // before had already invalidated.
  Store();
  ASSERT_EQ(utility_->Reset(), S_OK);
  EXPECT_FALSE(Valid());
  Store();
  ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
  EXPECT_FALSE(Valid());
  Store();
  ASSERT_EQ(utility_->Disable(), S_OK);  // keeps them
  EXPECT_TRUE(AllValid());
}

TEST_F(InherentTest, ResetWithDefaultsRestoresTheFlagsSavedAtInitialisation) {
  // DriverSetup stands last because TraceKeys() holds a comma of its own, and what follows it must
  // stay part of the DriverSetup text.
  ASSERT_EQ(Simulate("RecordCoercions=true, RangeCheck=false, DriverSetup=" + TraceKeys()), S_OK);
  // Each of the four setters gives its flag the opposite of its value at Initialize: cache on to
  // off, range check off to on, coercions on to off, status query off to on. A flag that was not
  // restored therefore shows.
  ASSERT_EQ(operation_->put_Cache(VARIANT_FALSE), S_OK);
  ASSERT_EQ(operation_->put_RangeCheck(VARIANT_TRUE), S_OK);
  ASSERT_EQ(operation_->put_RecordCoercions(VARIANT_FALSE), S_OK);
  ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
  ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
  // Equality alone would also hold if the saved flags had been overwritten along with the current
  // ones, so the four lines after it pin the actual values.
  EXPECT_EQ(object_->Flags(), object_->SavedFlags());
  EXPECT_TRUE(object_->Flags().cache);
  EXPECT_FALSE(object_->Flags().rangeCheck);
  EXPECT_TRUE(object_->Flags().recordCoercions);
  EXPECT_FALSE(object_->Flags().queryInstrumentStatus);
  // Close ends the trace, so the file can be parsed as a complete document.
  ASSERT_EQ(driver_->Close(), S_OK);

  // The six setters run as member calls of their own inside ResetWithDefaults.
  pugi::xml_document doc;
  ASSERT_TRUE(ParsesAsXml(ReadFile(TraceFile()), &doc));
  pugi::xml_node outer = doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "ResetWithDefaults");
  ASSERT_TRUE(outer);
  std::vector<std::string> inner;
  // Takes direct children only; calls nested deeper would not be listed.
  for (pugi::xml_node m : outer.children("Method")) inner.push_back(m.attribute("Name").value());
  // The order is checked too. put_InterchangeCheck and put_Simulate can succeed here because the
  // saved values, false and true, are the ones they accept while simulating.
  EXPECT_EQ(inner, (std::vector<std::string>{"put_Cache", "put_InterchangeCheck", "put_QueryInstrumentStatus",
                                             "put_RangeCheck", "put_RecordCoercions", "put_Simulate"}));
}

// ---------------------------------------------------------------------------
// Utility members while simulating.

TEST_F(InherentTest, SimulatedSelfTestAndErrorQueryReplaceTheCallersText) {
  ASSERT_EQ(Simulate(), S_OK);
  LONG result = 7;
  BStr message("left over");  // freed by the member (the sanitizer sees a leak otherwise)
  // Detach hands the string over to raw, so that message does not free it a second time after the
  // member has replaced it. Attach takes ownership of the new string.
  BSTR raw = message.Detach();
  ASSERT_EQ(utility_->SelfTest(&result, &raw), S_OK);
  message = BStr::Attach(raw);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message.Utf8(), "Selftest passed");

  LONG code = -5;
  // The self-test text now serves as the caller's old text for ErrorQuery.
  raw = message.Detach();
  ASSERT_EQ(utility_->ErrorQuery(&code, &raw), S_OK);
  message = BStr::Attach(raw);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.Utf8(), "No error.");
  EXPECT_EQ(utility_->Reset(), S_OK);
  EXPECT_EQ(utility_->Disable(), S_OK);
}

TEST_F(InherentTest, CoercionRecordsAreEmptyTextsNeverNull) {
  ASSERT_EQ(Simulate(), S_OK);
  for (VARIANT_BOOL record : {VARIANT_FALSE, VARIANT_TRUE}) {
    ASSERT_EQ(operation_->put_RecordCoercions(record), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(operation_->GetNextCoercionRecord(&text), S_OK);
    // Checked apart from the length because SysStringLen answers 0 for a null BSTR as well.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
  }
  // With RecordCoercions on, a record that arrived comes out, oldest first.
  object_->GetCoercionRecords()->Add("first");
  object_->GetCoercionRecords()->Add("second");
  // Recording is still on from the last turn of the loop. Two records went in, so the third read
  // finds none and gives an empty text; a failed call would read "<failed>".
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::GetNextCoercionRecord), "first");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::GetNextCoercionRecord), "second");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::GetNextCoercionRecord), "");
}

// The features the driver does not support, each with its exact text.
struct Members {
  // Borrowed pointers, held by the fixture's ComPtrs during the call.
  IIviDriverOperation* operation;
  IIviDriverUtility* utility;
  MelcaroZt48* driver;
};
struct UnsupportedCase {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture anything and reach the driver only
  // through m.
  HRESULT (*call)(const Members& m);
  HRESULT hr;
  const char* text;
};

class UnsupportedFeatureTest : public InitTest, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedFeatureTest, FailsWithItsMessage) {
  const UnsupportedCase& c = GetParam();
  ASSERT_EQ(Simulate(), S_OK);
  // The braces fill Members in the order of its fields. A case that finds its output still set
  // returns E_FAIL, which differs from c.hr and fails here.
  EXPECT_EQ(c.call({operation_.Get(), utility_.Get(), object_.Get()}), c.hr);
  EXPECT_EQ(ErrorText(), c.text);
}

// Body may hold several statements, but a comma outside parentheses would split it into further
// macro arguments. #Name turns the first argument into the test's name.
#define MEZT48_UNSUPPORTED(Name, Body, hr, text) \
  UnsupportedCase { #Name, [](const Members& m) -> HRESULT { Body; }, hr, text }

// The methods expect kFunctionNotSupported and the one property kAttributeNotSupported.
// NativeCHandle starts its output at 9, so a getter that left it alone would end in E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Features, UnsupportedFeatureTest,
    ::testing::Values(
        MEZT48_UNSUPPORTED(LockObject, return m.utility->LockObject(), kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method 'LockObject'."),
        MEZT48_UNSUPPORTED(UnlockObject, return m.utility->UnlockObject(), kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method 'UnlockObject'."),
        MEZT48_UNSUPPORTED(ClearInterchangeWarnings, return m.operation->ClearInterchangeWarnings(),
                           kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method "
                           "'ClearInterchangeWarnings'."),
        MEZT48_UNSUPPORTED(ResetInterchangeCheck, return m.operation->ResetInterchangeCheck(),
                           kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method "
                           "'ResetInterchangeCheck'."),
        // The output is set to null.
        MEZT48_UNSUPPORTED(GetNextInterchangeWarning, BSTR w = nullptr;
                           HRESULT hr = m.operation->GetNextInterchangeWarning(&w); return w ? E_FAIL : hr,
                           kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method "
                           "'GetNextInterchangeWarning'."),
        MEZT48_UNSUPPORTED(AttachToExistingCSession, return m.driver->AttachToExistingCSession(),
                           kFunctionNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: method "
                           "'AttachToExistingCSession'."),
        // The output is set to 0.
        MEZT48_UNSUPPORTED(NativeCHandle, LONG handle = 9;
                           HRESULT hr = m.driver->get_NativeCHandle(&handle); return handle ? E_FAIL : hr,
                           kAttributeNotSupported,
                           "MelcaroZt48: Does not support this class-compliant feature: property "
                           "'get_NativeCHandle'.")),
    [](const auto& info) { return std::string(info.param.name); });

#undef MEZT48_UNSUPPORTED

}  // namespace
}  // namespace mezt48::test
