// The attribute table and the typed attribute functions: the table's own
// checks (unknown ID, other type, read-only), the accessor kinds against a
// fake driver, and the inherent attributes with and without a session.
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "ivic/accessors.h"
#include "ivic/attribute_table.h"
#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::FakeDriverClass;
using test::Hex;

constexpr ViStatus kNotRecognized = MEZT48_ERROR_INVALID_ATTRIBUTE;
constexpr ViStatus kReadOnly = MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE;
constexpr ViStatus kTypeMismatch = MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH;
constexpr ViStatus kNullPointer = MEZT48_ERROR_NULL_POINTER;
constexpr ViStatus kNotInitialized = MEZT48_ERROR_NOT_INITIALIZED;

// Walks the whole table once for order and types, and counts the rows in the inherent ID range.
// Adding, removing or retyping an inherent row means changing the totals below.
TEST(AttributeTableTest, InherentRows) {
  auto table = IviCAttributeTable();
  ASSERT_FALSE(table.empty());
  // The comparison is strict, so it rules out duplicate IDs as well as disorder.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].id, table[i].id) << "sorted by ID";
  int strings = 0, booleans = 0, ints = 0, readOnly = 0, inherent = 0;
  for (const auto& entry : table) {
    // No row has the session type, which is why the session functions answer a known ID with a
    // type mismatch in the table cases below.
    EXPECT_NE(entry.type, IviCAccess<ViSession>::kType) << entry.id;
    // Rows outside this range still take part in the order and session type checks above, but not
    // in the counts.
    if (entry.id < 1050002 || entry.id > 1050551) continue;
    ++inherent;
    strings += entry.type == IviCAccess<ViString>::kType;
    booleans += entry.type == IviCAccess<ViBoolean>::kType;
    ints += entry.type == IviCAccess<ViInt32>::kType;
    EXPECT_TRUE(entry.HasGetter()) << entry.id;
    if (!entry.HasSetter()) ++readOnly;
    // A setter must be present exactly when the row is a ViBoolean, so this fails both for a flag
    // without a setter and for a string or integer with one.
    EXPECT_EQ(entry.HasSetter(), entry.type == IviCAccess<ViBoolean>::kType) << "only the six flags are writable";
  }
  // The totals fit together: 12 strings, 6 flags and 2 integers make 20, and the 14 read-only rows
  // are the strings plus the integers.
  EXPECT_EQ(inherent, 20);
  EXPECT_EQ(strings, 12);
  EXPECT_EQ(booleans, 6);
  EXPECT_EQ(ints, 2);
  EXPECT_EQ(readOnly, 14);
  const CIviCAttributeInfo* vendor = IviCFindAttribute(MEZT48_ATTR_SPECIFIC_DRIVER_VENDOR);
  ASSERT_NE(vendor, nullptr);
  EXPECT_STREQ(vendor->interfaceName, "IIviDriverIdentity");
  EXPECT_STREQ(vendor->propertyName, "Vendor");
  // An ID without a row gives a null pointer, not the nearest row: 1050001 lies just below the
  // first inherent ID.
  EXPECT_EQ(IviCFindAttribute(0), nullptr);
  EXPECT_EQ(IviCFindAttribute(1050001), nullptr);
}

// The table's own statuses: no session and no COM work is needed, and the
// text goes to the given session's record (here session 0).
struct TableCase {
  // Becomes the suffix of the generated test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  // Stored as a callable so that the attribute function runs inside the test body, after the error
  // record has been cleared.
  std::function<ViStatus()> call;
  ViStatus status;
  // Compared in full, including the ID in decimal and the type names, so a change of wording in
  // the table's messages breaks these cases.
  const char* text;
};

class TableStatusTest : public ::testing::TestWithParam<TableCase> {};

// Runs one case and compares both the returned status and the record of session 0, which must hold
// the same status followed by a bar and the text.
TEST_P(TableStatusTest, ReportsWithText) {
  const auto& c = GetParam();
  // Emptied first, so that a text left by an earlier test cannot make this case pass.
  mezt48_ClearError(0);
  EXPECT_EQ(Hex(c.call()), Hex(c.status));
  EXPECT_EQ(ErrorRecord(0), Hex(c.status) + "|" + c.text);
}

// Targets for the getters in the cases below. They sit at namespace scope because the lambdas run
// long after the list is built and name them without a capture. Their contents are not checked.
ViInt32 i32;
ViReal64 r64;
ViBoolean b16;
ViSession session;
char text[64];

// Every case passes session 0, yet none expects an invalid session status: the ID, the type and
// the access are judged before the session matters. The largest ID, 4294967295, also shows that
// IDs are printed as unsigned numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableStatusTest,
    ::testing::Values(
        TableCase{"UnknownZero", [] { return mezt48_GetAttributeViInt32(0, VI_NULL, 0, &i32); }, kNotRecognized,
                  "Attribute ID '0' not recognized."},
        TableCase{"UnknownInTheInherentRange",
                  [] { return mezt48_SetAttributeViBoolean(0, VI_NULL, 1050001, VI_TRUE); }, kNotRecognized,
                  "Attribute ID '1050001' not recognized."},
        TableCase{"UnknownLargest",
                  [] { return mezt48_GetAttributeViString(0, VI_NULL, 4294967295u, sizeof text, text); },
                  kNotRecognized, "Attribute ID '4294967295' not recognized."},
        TableCase{"SessionFunctionKnownId",
                  [] { return mezt48_GetAttributeViSession(0, VI_NULL, MEZT48_ATTR_CACHE, &session); },
                  kTypeMismatch, "GetAttributeViSession called for attribute '1050004' of type 'ViBoolean'."},
        TableCase{"SessionSetterKnownId",
                  [] { return mezt48_SetAttributeViSession(0, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, 1); },
                  kTypeMismatch, "SetAttributeViSession called for attribute '1050007' of type 'ViString'."},
        TableCase{"SessionFunctionUnknownId", [] { return mezt48_GetAttributeViSession(0, VI_NULL, 77, &session); },
                  kNotRecognized, "Attribute ID '77' not recognized."},
        TableCase{"Int32OnBoolean", [] { return mezt48_GetAttributeViInt32(0, VI_NULL, MEZT48_ATTR_CACHE, &i32); },
                  kTypeMismatch, "GetAttributeViInt32 called for attribute '1050004' of type 'ViBoolean'."},
        // The type is tested before the setter: a read-only attribute of
        // another type gives the type's status.
        TableCase{"TypeBeforeReadOnly",
                  [] {
                    return mezt48_SetAttributeViReal64(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                                                       1.0);
                  },
                  kTypeMismatch, "SetAttributeViReal64 called for attribute '1050515' of type 'ViInt32'."},
        TableCase{"ReadOnlyInt32",
                  [] {
                    // Here the type matches the row, so the check gets as far as the missing
                    // setter and reports read-only.
                    return mezt48_SetAttributeViInt32(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                                                      1);
                  },
                  kReadOnly, "Attribute '1050515' is read-only."},
        TableCase{"ReadOnlyString",
                  [] { return mezt48_SetAttributeViString(0, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, "x"); }, kReadOnly,
                  "Attribute '1050007' is read-only."},
        TableCase{"Real64OnString",
                  [] { return mezt48_GetAttributeViReal64(0, VI_NULL, MEZT48_ATTR_LOGICAL_NAME, &r64); },
                  kTypeMismatch, "GetAttributeViReal64 called for attribute '1050305' of type 'ViString'."},
        TableCase{"BooleanOnInt32",
                  [] {
                    return mezt48_GetAttributeViBoolean(0, VI_NULL,
                                                        MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, &b16);
                  },
                  kTypeMismatch, "GetAttributeViBoolean called for attribute '1050516' of type 'ViInt32'."}),
    [](const auto& info) { return std::string(info.param.name); });

// A write-only entry, as the table checks it.
ViStatus SetSomething(ViSession, ViConstString, ViInt32) { return VI_SUCCESS; }

// Calls the access check directly with a hand-made row, since the inherent rows all have a getter
// and cannot produce the write-only status. The last argument is true for a read and false for a
// write.
TEST(AttributeTableTest, WriteOnlyAndReadOnlyEntries) {
  // The null getter is what makes the row write-only. The row is local and not part of the table,
  // so the check must work from the pointer it is given and not look the ID up again.
  constexpr auto writeOnly =
      CIviCAttributeInfo::Make<ViInt32>(1150037, nullptr, &SetSomething, kIviCWholeInt32, "I", "P");
  mezt48_ClearError(0);
  EXPECT_EQ(Hex(IviCCheckAttributeAccess(0, 1150037, &writeOnly, IviCAccess<ViInt32>::kType, true)),
            Hex(MEZT48_ERROR_ATTRIBUTE_NOT_READABLE));
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_ATTRIBUTE_NOT_READABLE) + "|Attribute '1150037' is write-only.");
  // The same row and type pass for a write, because the setter is there.
  EXPECT_EQ(IviCCheckAttributeAccess(0, 1150037, &writeOnly, IviCAccess<ViInt32>::kType, false), VI_SUCCESS);
  EXPECT_EQ(Hex(IviCCheckAttributeAccess(0, 1150037, &writeOnly, IviCAccess<ViString>::kType, true)),
            Hex(kTypeMismatch))
      << "the type is tested before the getter";
  // The function name in the text comes from the requested type and the direction, while the type
  // at the end is the row's own.
  EXPECT_EQ(ErrorRecord(0),
            Hex(kTypeMismatch) + "|GetAttributeViString called for attribute '1150037' of type 'ViInt32'.");
  // Session 0 is not closed by a fixture, so its record is emptied here for the tests that follow.
  mezt48_ClearError(0);
}

// Conversions at the COM boundary.
TEST(AccessorConversionTest, BooleansShortsAndEnumerations) {
  using namespace ivic_accessors;
  // VARIANT_TRUE is -1 and VI_TRUE is 1, so a flag has to be translated in both directions and
  // cannot simply be cast.
  EXPECT_EQ(ToC<ViBoolean>(VARIANT_BOOL{-1}), VI_TRUE);
  EXPECT_EQ(ToC<ViBoolean>(VARIANT_BOOL{5}), VI_TRUE) << "any nonzero VARIANT_BOOL reads as 1";
  EXPECT_EQ(ToC<ViBoolean>(VARIANT_BOOL{0}), VI_FALSE);
  EXPECT_EQ(ToCom<VARIANT_BOOL>(ViBoolean{2}), VARIANT_TRUE) << "any nonzero ViBoolean writes -1";
  EXPECT_EQ(ToCom<VARIANT_BOOL>(ViBoolean{0}), VARIANT_FALSE);
  EXPECT_EQ(ToC<ViInt32>(SHORT{-1}), -1) << "a short reads sign-extended";
  // 65535 is 0xFFFF, which as a signed short is -1; 65536 is 0x10000, whose low 16 bits are 0.
  // Neither is reported as out of range.
  EXPECT_EQ(ToCom<SHORT>(ViInt32{65535}), SHORT{-1}) << "the low 16 bits are written";
  EXPECT_EQ(ToCom<SHORT>(ViInt32{65536}), SHORT{0});
  EXPECT_EQ(ToCom<SHORT>(ViInt32{-32768}), SHORT{-32768});
  // The fixed underlying type lets the enumeration hold any LONG, so casting -9, which has no
  // enumerator, is well defined.
  enum TestEnum : LONG { kSeven = 7 };
  EXPECT_EQ(ToCom<TestEnum>(ViInt32{7}), kSeven);
  EXPECT_EQ(ToCom<TestEnum>(ViInt32{-9}), static_cast<TestEnum>(-9)) << "values pass unchecked";
  EXPECT_EQ(ToC<ViInt32>(kSeven), 7);
  EXPECT_EQ(ToC<ViReal64>(2.5), 2.5);
}

// Opens a real session through the public init function on top of the fake driver class, and keeps
// a pointer to the driver object behind it so that tests can set its state and read its call log.
class AttributeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the init call, which needs the registered class to create its driver
    // object.
    ASSERT_EQ(fake_.Registered(), S_OK);
    ASSERT_EQ(mezt48_InitWithOptions("TCPIP::fake::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi_),
              VI_SUCCESS);
    // Init has just created the driver object, so the latest one belongs to this session. The
    // pointer is borrowed and is used only while the session is open.
    driver_ = fake_.Last();
    ASSERT_NE(driver_, nullptr);
  }
  // Runs before the members are destroyed, so the session is closed while the fake class still
  // exists. It also runs when SetUp fails, in which case vi_ may still be 0.
  void TearDown() override { mezt48_close(vi_); }

  // Tests take this before and after an attribute call to see whether the call reached the driver.
  std::size_t CallCount() { return driver_->Calls().size(); }

  FakeDriverClass fake_;
  ViSession vi_ = 0;
  test::FakeDriver* driver_ = nullptr;
};

struct FlagCase {
  ViAttr id;
  // Serves as the key of the fake's flag, as the tail of the logged call name and as the test
  // name, so it must match the COM property's spelling.
  const char* property;
};

class FlagAttributeTest : public AttributeSessionTest, public ::testing::WithParamInterface<FlagCase> {};

// Checks both directions of one flag with odd nonzero values, then with false, so a plain cast in
// either accessor would fail.
TEST_P(FlagAttributeTest, ReadsAndWritesTheProperty) {
  const auto& c = GetParam();
  // 2 is neither VI_TRUE nor VARIANT_TRUE, so the next check passes only if the setter converts it
  // to -1.
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, c.id, 2), VI_SUCCESS);
  EXPECT_EQ(driver_->Flag(c.property), VARIANT_TRUE) << "a nonzero ViBoolean writes VARIANT_TRUE";
  // Puts a raw 5 into the fake, past the setter, so that the getter has to turn it into VI_TRUE.
  driver_->SetFlag(c.property, 5);
  // 7 is not a result the getter can give, so an untouched output would be noticed.
  ViBoolean value = 7;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi_, VI_NULL, c.id, &value), VI_SUCCESS);
  EXPECT_EQ(value, VI_TRUE);
  // A selector is passed on but not looked at by these accessors.
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, "Step1", c.id, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(driver_->Flag(c.property), VARIANT_FALSE);
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi_, "Step1", c.id, &value), VI_SUCCESS);
  EXPECT_EQ(value, VI_FALSE);
  auto calls = driver_->Calls();
  // Two writes and two reads went before, so at least four calls are logged. The assertion also
  // keeps back() from running on an empty list.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.back(), std::string("get_") + c.property);
}

// These are the six writable rows counted in InherentRows. A new inherent flag needs a line here
// as well as new totals there.
INSTANTIATE_TEST_SUITE_P(InherentFlags, FlagAttributeTest,
                         ::testing::Values(FlagCase{MEZT48_ATTR_RANGE_CHECK, "RangeCheck"},
                                           FlagCase{MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, "QueryInstrumentStatus"},
                                           FlagCase{MEZT48_ATTR_CACHE, "Cache"},
                                           FlagCase{MEZT48_ATTR_SIMULATE, "Simulate"},
                                           FlagCase{MEZT48_ATTR_RECORD_COERCIONS, "RecordCoercions"},
                                           FlagCase{MEZT48_ATTR_INTERCHANGE_CHECK, "InterchangeCheck"}),
                         [](const auto& info) { return std::string(info.param.property); });

// The pointer is tested before the session is looked up: an unknown session with a null pointer
// still gives the null pointer status, not the invalid session one.
TEST_F(AttributeSessionTest, NullValuePointerIsRefusedBeforeAnyCall) {
  std::size_t before = CallCount();
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_CACHE, nullptr)), Hex(kNullPointer));
  EXPECT_EQ(ErrorRecord(vi_), Hex(kNullPointer) + "|Parameter AttributeValue is VI_NULL.");
  EXPECT_EQ(CallCount(), before);
  // Also on a session that does not exist.
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_ + 1000, VI_NULL, MEZT48_ATTR_CACHE, nullptr)), Hex(kNullPointer));
}

// This attribute differs from the other flags: the driver is called first, and a null pointer then
// gives the unmapped status in place of the null pointer status. Keep the difference when changing
// the shared getters.
TEST_F(AttributeSessionTest, QueryInstrumentStatusChecksItsPointerAfterTheCall) {
  // Leaves an older record in place, so that the check below shows it being replaced.
  IviCSetError(vi_, 0x3FFA0066, "older");
  std::size_t before = CallCount();
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, nullptr)),
            Hex(kIviCUnmappedStatus));
  EXPECT_EQ(CallCount(), before + 1) << "the COM call is made";
  EXPECT_EQ(ErrorRecord(vi_), "0x80000000|Parameter AttributeValue is VI_NULL.");
  // When the driver call itself fails, its mapped status and description win, and the null pointer
  // is not reported.
  fake_.Fail("get_QueryInstrumentStatus", static_cast<HRESULT>(0x8004701Du), "MelcaroZt48: not established");
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, nullptr)),
            Hex(kNotInitialized));
  EXPECT_EQ(ErrorRecord(vi_), Hex(kNotInitialized) + "|MelcaroZt48: not established");
}

// Covers the two outcomes other than plain success: an error keeps the caller's variable as it
// was, while a warning fills it and still returns a nonzero status.
TEST_F(AttributeSessionTest, FailedGetterLeavesTheValueAndRecordsTheDescription) {
  fake_.Fail("get_Simulate", static_cast<HRESULT>(0x8004701Du),
             "MelcaroZt48: A connection to the instrument has not been established.");
  // 9 is no valid flag result, so finding it afterwards proves that the failed getter did not
  // write.
  ViBoolean value = 9;
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, &value)), Hex(kNotInitialized));
  EXPECT_EQ(value, 9);
  EXPECT_EQ(ErrorRecord(vi_),
            Hex(kNotInitialized) + "|MelcaroZt48: A connection to the instrument has not been established.");
  // A warning delivers the value and is returned with its text.
  fake_.Fail("get_Simulate", 0x00047066, "MelcaroZt48: Reset is not supported by this instrument.");
  driver_->SetFlag("Simulate", VARIANT_TRUE);
  // The HRESULT 0x00047066 has its top bit clear and so counts as success with information. It
  // comes back as 0x3FFA0066, a positive status that callers must not treat as failure.
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, &value)), "0x3FFA0066");
  EXPECT_EQ(value, VI_TRUE);
}

TEST_F(AttributeSessionTest, SetterFailureIsMapped) {
  // With the top bit set the same pattern gives a negative status: 0x80047062 becomes 0xBFFA0062.
  fake_.Fail("put_Simulate", static_cast<HRESULT>(0x80047062u), "MelcaroZt48: The simulation state cannot be changed.");
  EXPECT_EQ(Hex(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, VI_FALSE)), "0xBFFA0062");
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0062|MelcaroZt48: The simulation state cannot be changed.");
}

// Text that fits returns 0. Otherwise the call copies what fits, always with a terminator, and
// returns the size needed.
TEST_F(AttributeSessionTest, InherentStringsFollowTheBufferRule) {
  fake_.SetText("DriverSetup", "Model=ZT4801");
  char buffer[32];
  // The text has 12 characters and needs 13 bytes with its terminator, so 32 bytes are enough and
  // the result is 0.
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "Model=ZT4801");
  // Six bytes hold five characters and the terminator, hence "Model"; the result is the full 13,
  // not the number copied.
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, 6, buffer), 13);
  EXPECT_STREQ(buffer, "Model");
  // Size 0 asks for the needed size, and a null buffer is accepted with it.
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, 0, nullptr), 13);
  // A warning is kept by the inherent string getters; the text is copied.
  fake_.Fail("get_DriverSetup", 0x00047065, "MelcaroZt48: ID Query is not supported by this instrument.");
  // Clears the earlier text, so that the comparison below proves the warning path copied it again.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, sizeof buffer, buffer)),
            "0x3FFA0065");
  EXPECT_STREQ(buffer, "Model=ZT4801");
  // A failure leaves the buffer alone.
  fake_.Fail("get_DriverSetup", static_cast<HRESULT>(0x8004701Du), "MelcaroZt48: no");
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_DRIVER_SETUP, sizeof buffer, buffer)),
            Hex(kNotInitialized));
  EXPECT_STREQ(buffer, "Model=ZT4801");
}

struct StringRowCase {
  ViAttr id;
  const char* property;
};

class InherentStringTest : public AttributeSessionTest, public ::testing::WithParamInterface<StringRowCase> {};

// The text is built from the property's name, so a row wired to the wrong property returns a
// different text and also logs a different call.
TEST_P(InherentStringTest, ReachesItsProperty) {
  fake_.SetText(GetParam().property, std::string("value of ") + GetParam().property);
  char buffer[64];
  ASSERT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, GetParam().id, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer), std::string("value of ") + GetParam().property);
  EXPECT_EQ(driver_->Calls().back(), std::string("get_") + GetParam().property);
}

// Eleven of the twelve inherent strings are listed. The twelfth, the prefix, has its own test
// below because it can be read without a session.
INSTANTIATE_TEST_SUITE_P(
    InherentStrings, InherentStringTest,
    ::testing::Values(StringRowCase{MEZT48_ATTR_DRIVER_SETUP, "DriverSetup"},
                      StringRowCase{MEZT48_ATTR_IO_RESOURCE_DESCRIPTOR, "IoResourceDescriptor"},
                      StringRowCase{MEZT48_ATTR_LOGICAL_NAME, "LogicalName"},
                      StringRowCase{MEZT48_ATTR_SUPPORTED_INSTRUMENT_MODELS, "SupportedInstrumentModels"},
                      StringRowCase{MEZT48_ATTR_GROUP_CAPABILITIES, "GroupCapabilities"},
                      StringRowCase{MEZT48_ATTR_INSTRUMENT_FIRMWARE_REVISION, "InstrumentFirmwareRevision"},
                      StringRowCase{MEZT48_ATTR_INSTRUMENT_MANUFACTURER, "InstrumentManufacturer"},
                      StringRowCase{MEZT48_ATTR_INSTRUMENT_MODEL, "InstrumentModel"},
                      StringRowCase{MEZT48_ATTR_SPECIFIC_DRIVER_VENDOR, "Vendor"},
                      StringRowCase{MEZT48_ATTR_SPECIFIC_DRIVER_DESCRIPTION, "Description"},
                      StringRowCase{MEZT48_ATTR_SPECIFIC_DRIVER_REVISION, "Revision"}),
    [](const auto& info) { return std::string(info.param.property); });

// The driver-specific string getter gives a warning up for the rule's
// result; the inherent one keeps it.
TEST_F(AttributeSessionTest, StringGetterKindsCombineWarningsDifferently) {
  using namespace ivic_accessors;
  fake_.SetText("DriverSetup", "abc");
  fake_.Fail("get_DriverSetup", 0x00047066, "MelcaroZt48: warning");
  char buffer[8];
  // Both getters are instantiated on the same COM method and called directly, without the table,
  // so the policy argument is the only difference between them.
  auto ruleWins = &StringGetter<IIviDriverOperation, &IIviDriverOperation::get_DriverSetup, StringStatus::RuleWins>;
  auto warningWins =
      &StringGetter<IIviDriverOperation, &IIviDriverOperation::get_DriverSetup, StringStatus::WarningWins>;
  EXPECT_EQ(ruleWins(vi_, VI_NULL, sizeof buffer, buffer), 0);
  // "abc" needs 4 bytes, so a size of 2 returns 4 here and the warning is dropped. With the other
  // policy the warning is returned, and the caller does not learn the size, though the shortened
  // "a" is still copied.
  EXPECT_EQ(ruleWins(vi_, VI_NULL, 2, buffer), 4);
  EXPECT_EQ(Hex(warningWins(vi_, VI_NULL, 2, buffer)), "0x3FFA0066");
  EXPECT_STREQ(buffer, "a");
}

TEST_F(AttributeSessionTest, SpecificationVersionsUseTheSessionDriver) {
  // Init has already created an object, so the count is compared with this starting value and not
  // with 0.
  int created = fake_.Created();
  ViInt32 value = 0;
  ASSERT_EQ(mezt48_GetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, &value),
            VI_SUCCESS);
  // A negative version differs from the initial 0 and would show a lost sign.
  EXPECT_EQ(value, -4);
  EXPECT_EQ(fake_.Created(), created) << "no temporary object with a session";
  EXPECT_EQ(driver_->Calls().back(), "get_SpecificationMinorVersion");
}

TEST_F(AttributeSessionTest, PrefixNeedsNoSession) {
  char buffer[16];
  // No session, an open one and one that does not exist must all give the same answer.
  for (ViSession vi : {ViSession{0}, vi_, ViSession{vi_ + 1000}}) {
    // The fill has no terminator and is renewed on each pass, so text from the pass before cannot
    // satisfy the check.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(mezt48_GetAttributeViString(vi, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_PREFIX, sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "mezt48");
  }
  // The six characters of the prefix and the terminator make 7, by the same buffer rule as for the
  // other strings.
  EXPECT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_PREFIX, 0, nullptr), 7);
}

// Reading without a session: each call creates one temporary driver object
// and releases it again.
class NoSessionTest : public ::testing::Test {
 protected:
  // Registers the class but opens no session, so the count of created objects starts at 0.
  void SetUp() override { ASSERT_EQ(fake_.Registered(), S_OK); }
  FakeDriverClass fake_;
};

TEST_F(NoSessionTest, IdentityReadsOnATemporaryObject) {
  fake_.SetText("Description", "MelcaroZt48 driver");
  char buffer[64];
  ASSERT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_DESCRIPTION, sizeof buffer, buffer),
            VI_SUCCESS);
  EXPECT_STREQ(buffer, "MelcaroZt48 driver");
  EXPECT_EQ(fake_.Created(), 1);
  EXPECT_EQ(fake_.Alive(), 0) << "the temporary object is released";
  ViInt32 major = 0;
  ASSERT_EQ(mezt48_GetAttributeViInt32(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, &major),
            VI_SUCCESS);
  EXPECT_EQ(major, 1);
  // The second read raises the count again, so the temporary object is not kept for reuse between
  // calls.
  EXPECT_EQ(fake_.Created(), 2);
}

// The driver's own refusal is passed on, giving a not initialized status and not an invalid
// session one. The description is recorded on session 0, and the buffer stays as it was.
TEST_F(NoSessionTest, GroupCapabilitiesIsRefusedByAnUninitialisedObject) {
  fake_.Fail("get_GroupCapabilities", static_cast<HRESULT>(0x8004701Du),
             "MelcaroZt48: A connection to the instrument has not been established.");
  char buffer[64] = "untouched";
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_GROUP_CAPABILITIES, sizeof buffer, buffer)),
            Hex(kNotInitialized));
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(ErrorRecord(0), Hex(kNotInitialized) + "|MelcaroZt48: A connection to the instrument has not been established.");
  mezt48_ClearError(0);
}

// Being readable without a session is limited to certain attributes. These are turned down with
// the invalid session status before a driver object is created, as the final count shows.
TEST_F(NoSessionTest, OtherAttributesNeedASession) {
  char buffer[64];
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_INSTRUMENT_MODEL, sizeof buffer, buffer)),
            Hex(MEZT48_ERROR_INVALID_SESSION));
  ViBoolean flag = 0;
  EXPECT_EQ(Hex(mezt48_SetAttributeViBoolean(0, VI_NULL, MEZT48_ATTR_CACHE, VI_TRUE)),
            Hex(MEZT48_ERROR_INVALID_SESSION));
  EXPECT_EQ(Hex(mezt48_GetAttributeViBoolean(0, VI_NULL, MEZT48_ATTR_CACHE, &flag)), Hex(MEZT48_ERROR_INVALID_SESSION));
  EXPECT_EQ(fake_.Created(), 0);
}

// The output pointer is tested first, so a bad call does not pay for creating a driver object.
TEST_F(NoSessionTest, NullPointerComesBeforeTheTemporaryObject) {
  EXPECT_EQ(Hex(mezt48_GetAttributeViInt32(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, nullptr)),
            Hex(kNullPointer));
  EXPECT_EQ(fake_.Created(), 0);
  mezt48_ClearError(0);
}

TEST_F(NoSessionTest, CreationFailureIsRecordedOnSessionZero) {
  fake_.Fail("CreateInstance", E_FAIL);
  // An older record is planted so that the test can tell a new record from one that was merely
  // left alone.
  IviCSetError(0, 1, "older");
  char buffer[64];
  // E_FAIL from the creation comes back as the unmapped status, with a fixed text in the record
  // because there is no driver object to supply a description.
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_VENDOR, sizeof buffer, buffer)),
            Hex(kIviCUnmappedStatus));
  EXPECT_EQ(ErrorRecord(0), "0x80000000|Could not create the IVI-COM driver object.");
  mezt48_ClearError(0);
}

}  // namespace
}  // namespace mezt48
