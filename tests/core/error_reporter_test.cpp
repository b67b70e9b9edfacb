/*
 * Checks how a message id and its inserts become an HRESULT and the thread's COM error
 * information. The fixture keeps one call, get_Voltage, current; the reporter takes the interface
 * id from it, and the method name where the caller gives none. A test makes a report and then
 * takes the error information, which clears it for the next one. Further cases cover number
 * formats, the process locale, exhausted memory, unknown ids and reports without a current call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "MelcaroZt48.h"
#include "core/error_reporter.h"
#include "core/error_info.h"
#include "platform/allocation_check.h"
#include "support/decimal_comma_locale.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;
using testing::StartsWith;

// A reporter whose source does not depend on the registry.
class TestReporter : public CMelcaroZt48ErrorReporter {
 public:
  using CMelcaroZt48ErrorReporter::CMelcaroZt48ErrorReporter;

 protected:
  std::u16string SourceProgId() override { return u"MelcaroZt48.MelcaroZt48.1"; }
};

// The members depend on their order of declaration: scope_ pushes context_ onto calls_, and
// reporter_ reads calls_. Construction follows that order and destruction reverses it, so the
// context is popped while both it and the list still exist.
class ErrorReporterTest : public testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }

  CCallContext context_{IID_IMelcaroZt48SourceACW, "IMelcaroZt48SourceACW", "get_Voltage"};
  CCallContextList calls_;
  CCallContextScope scope_{calls_, context_};
  TestReporter reporter_{&calls_};
};

TEST_F(ErrorReporterTest, EveryMessageGivesItsHresultAndText) {
  for (const MessageInfo& m : AllMessages()) {
    SCOPED_TRACE(m.name);
    HRESULT hr = reporter_.Report(m.id, "a", "b", "c");
    // A table entry with code 0 would look like success to the caller, so the reporter returns
    // DISP_E_EXCEPTION in its place.
    EXPECT_EQ(hr, m.hr == 0 ? DISP_E_EXCEPTION : m.hr);
    auto e = TakeThreadError();
    ASSERT_TRUE(e.present);
    std::string expected;
    const std::string_view inserts[] = {"a", "b", "c"};
    // The expected text is built from the message table with the same inserts, so a change of
    // wording in the table does not break this test.
    ASSERT_TRUE(FormatMessageText(m.id, inserts, &expected));
    EXPECT_EQ(e.description, expected);
    EXPECT_TRUE(IsEqualGUID(e.iid, IID_IMelcaroZt48SourceACW));
    EXPECT_EQ(e.source, "MelcaroZt48.MelcaroZt48.1");
    // Only the driver's own codes carry help.
    const bool own = m.id >= 42;
    // The bound is inclusive: id 42 expects context 338 and the help file, while an id of 41
    // expects 0 and an empty name.
    EXPECT_EQ(e.helpContext, own ? 338u : 0u);
    EXPECT_EQ(e.helpFile, own ? "MelcaroZt48.chm" : "");
  }
}

TEST_F(ErrorReporterTest, DetailFollowsAfterALineBreak) {
  EXPECT_EQ(reporter_.NotInitialized(), static_cast<HRESULT>(0x8004701Du));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: A connection to the instrument has not been established.");

  reporter_.CannotRecover("Unrecognized enum name 'X'.");
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Unrecoverable failure.\r\nUnrecognized enum name 'X'.");

  // This message has no text beyond the prefix, and no blank is left after the colon. A detail
  // still goes on its own line.
  EXPECT_EQ(reporter_.DataNotAvailable(), static_cast<HRESULT>(0x80044001u));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48:");
  reporter_.DataNotAvailable("more");
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48:\r\nmore");
}

TEST_F(ErrorReporterTest, NamedOperationsPassTheirInsertsInOrder) {
  // Arguments follow the order of the message's inserts, here value, parameter, method. The
  // InvalidValue calls below name the method before the parameter, so the order cannot be carried
  // over from one operation to another.
  EXPECT_EQ(reporter_.ValueNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck"),
            static_cast<HRESULT>(0x80047013u));
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as "
            "the value for parameter 'val' in method 'put_InterchangeCheck'.");
  EXPECT_EQ(reporter_.ModelNotSupported("get_Voltage"), static_cast<HRESULT>(0x80044216u));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Instrument model does not support this feature: get_Voltage.");
  reporter_.InvalidRangeInSelector("1-200", "Step");
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: The range '1-200' is not valid for the repeated capability 'Step'.");
  // The CurrentMethod forms take the method name from the call on the list, here get_Voltage.
  reporter_.NullPointerCurrentMethod("val");
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'get_Voltage', parameter 'val'.");
  reporter_.ValueNotSupportedCurrentMethod("3", "val");
  EXPECT_THAT(TakeThreadError().description, testing::EndsWith("for parameter 'val' in method 'get_Voltage'."));
  reporter_.FunctionNotSupportedCurrentMethod();
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Does not support this class-compliant feature: method 'get_Voltage'.");
}

struct ValueCase {
  const char* name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  // Each one picks a different overload of InvalidValue.
  HRESULT (*report)(IErrorReporter&);
  const char* value;
};

// Combines the fixture with parameters, so each form runs with the same current call and a cleared
// thread error.
class InvalidValueForms : public ErrorReporterTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(InvalidValueForms, WriteTheValueAsFirstInsert) {
  EXPECT_EQ(GetParam().report(reporter_), static_cast<HRESULT>(0x80047010u));
  EXPECT_EQ(TakeThreadError().description,
            std::string("MelcaroZt48: Invalid value '") + GetParam().value + "' for method 'M', parameter 'P'.");
}

// The static object owns the string, so the returned BSTR stays valid after the call and the
// caller must not free it.
BSTR TestBstr() {
  static BStr s(std::u16string_view(u"w\u00e4rme"));
  return s.Get();
}

// The text x%1y must appear unchanged: an insert is copied in, and a marker inside it is not
// expanded again. The BSTR case checks the conversion from UTF-16 to UTF-8, where U+00E4 becomes
// the two bytes C3 A4.
INSTANTIATE_TEST_SUITE_P(
    Forms, InvalidValueForms,
    testing::Values(
        ValueCase{"BoolTrue", [](IErrorReporter& r) { return r.InvalidValue("M", "P", true); }, "True"},
        ValueCase{"BoolFalse", [](IErrorReporter& r) { return r.InvalidValue("M", "P", false); }, "False"},
        ValueCase{"Long", [](IErrorReporter& r) { return r.InvalidValue("M", "P", LONG{-1}, "%d"); }, "-1"},
        ValueCase{"LongHex", [](IErrorReporter& r) { return r.InvalidValue("M", "P", LONG{255}, "0x%X"); }, "0xFF"},
        ValueCase{"Double", [](IErrorReporter& r) { return r.InvalidValue("M", "P", 0.1, "%.15g"); }, "0.1"},
        ValueCase{"Text", [](IErrorReporter& r) { return r.InvalidValue("M", "P", std::string_view("x%1y")); },
                  "x%1y"},
        ValueCase{"Bstr", [](IErrorReporter& r) { return r.InvalidValue("M", "P", TestBstr()); }, "w\xC3\xA4rme"},
        // A format that does not fit the value falls back to the default.
        ValueCase{"LongBadFormat", [](IErrorReporter& r) { return r.InvalidValue("M", "P", LONG{7}, "%s"); }, "7"},
        ValueCase{"DoubleBadFormat", [](IErrorReporter& r) { return r.InvalidValue("M", "P", 2.5, "%d%d"); },
                  "2.5"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(ErrorReporterTest, NumbersIgnoreTheProcessLocale) {
  {
    test::DecimalCommaLocale german;
    if (!german.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    // Formatting that followed the process locale would write 0,5 here.
    reporter_.InvalidValueCurrentMethod("P", 0.5, "%.15g");
  }
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value '0.5' for method 'get_Voltage', parameter 'P'.");
}

TEST_F(ErrorReporterTest, IdsOutsideTheTableGiveAnInternalError) {
  // One id below the table, one above it and a negative one. Id 46 gets no help context although
  // it is greater than 42, because the fallback text carries neither interface nor help.
  for (LONG id : {0, 46, -3}) {
    EXPECT_EQ(reporter_.Report(id), DISP_E_EXCEPTION);
    auto e = TakeThreadError();
    EXPECT_THAT(e.description, StartsWith("Internal Error: Unable to retrieve and format error message from message "
                                          "table.\nResource ID = " + std::to_string(id) + "\nLanguage ID = 0\n"));
    EXPECT_TRUE(IsEqualGUID(e.iid, GUID_NULL));
    EXPECT_EQ(e.helpContext, 0u);
  }
  // Success is in the table, so its text is found, but reporting it still returns a failure code.
  EXPECT_EQ(reporter_.Report(msg::Success), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Success.");
}

TEST_F(ErrorReporterTest, WarningsSetErrorInfoAndReturnSuccess) {
  HRESULT hr = reporter_.IdQueryNotSupported();
  EXPECT_TRUE(SUCCEEDED(hr));
  // The severity bit, the highest one, is clear, so the caller sees success even though error
  // information is set.
  EXPECT_EQ(hr, 0x00047065);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: ID Query is not supported by this instrument.");
}

// Memory that runs out for a message's text: a failure is memory running
// out (E_OUTOFMEMORY, with the error object that says so), a warning keeps
// its status and leaves no error information, neither that object nor an
// earlier failure's text.
std::atomic<bool> g_refuseTexts{false};

// Ignores the requested size: while the flag is set, each allocation that consults this check is
// refused.
bool TextsMayBeMade(std::size_t) noexcept { return !g_refuseTexts.load(); }

TEST_F(ErrorReporterTest, AMessageWhoseTextCannotBeMadeIsMemoryRunningOutOrAWarningWithoutText) {
  for (const MessageInfo& m : AllMessages()) {
    SCOPED_TRACE(m.name);
    // Made before the check is installed, so that there is an old text which a warning must not
    // leave behind.
    reporter_.ModelNotSupported("get_Voltage");  // an earlier failure's text
    const AllocationCheck before = SetAllocationCheck(TextsMayBeMade);
    // The flag is up only during Report. It is lowered and the previous check restored before the
    // error information is read, because reading it builds strings too.
    g_refuseTexts = true;
    const HRESULT hr = reporter_.Report(m.id, "a", "b", "c");
    g_refuseTexts = false;
    SetAllocationCheck(before);
    const auto e = TakeThreadError();
    // Code 0 belongs to the failures here, although SUCCEEDED(0) is true, because Report treats
    // such a message as an error.
    if (m.hr != 0 && SUCCEEDED(m.hr)) {
      EXPECT_EQ(hr, m.hr);
      EXPECT_FALSE(e.present) << e.description;
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(e.description, "Memory ran out, and the call could not be completed.");
    }
  }
}

TEST_F(ErrorReporterTest, IoErrorsTakeThePendingDescription) {
  // The text is used up by the next I/O report: IoGeneral inserts it, and IoTimeout after it finds
  // nothing and leaves its insert empty.
  reporter_.SetErrorText(E_FAIL, "socket closed");
  EXPECT_EQ(reporter_.IoGeneral(), static_cast<HRESULT>(0x80044214u));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: I/O error: socket closed.");
  EXPECT_EQ(reporter_.IoTimeout(), static_cast<HRESULT>(0x80044215u));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: I/O timeout error: .");
}

TEST_F(ErrorReporterTest, SetErrorTextUsesNoInterfaceAndNoHelp) {
  // Code 0 becomes DISP_E_EXCEPTION, while a failure code such as E_ABORT below is returned as
  // given. The interface is GUID_NULL even though the fixture has a current call.
  EXPECT_EQ(reporter_.SetErrorText(0, "text"), DISP_E_EXCEPTION);
  auto e = TakeThreadError();
  EXPECT_EQ(e.description, "text");
  EXPECT_TRUE(IsEqualGUID(e.iid, GUID_NULL));
  EXPECT_EQ(e.source, "MelcaroZt48.MelcaroZt48.1");
  EXPECT_EQ(e.helpFile, "");
  EXPECT_EQ(reporter_.SetErrorText(E_ABORT, "x"), E_ABORT);
}

// A sentence added to the thread's error information ends its description
// once, however often it is added; interface, source and help stay. With
// no error information there is nothing to add to.
TEST_F(ErrorReporterTest, ASentenceEndsTheThreadsDescriptionOnce) {
  reporter_.ModelNotSupported("get_Voltage");
  AppendToThreadErrorDescription("Try again.");
  AppendToThreadErrorDescription("Try again.");
  auto e = TakeThreadError();
  EXPECT_EQ(e.description, "MelcaroZt48: Instrument model does not support this feature: get_Voltage. Try again.");
  EXPECT_TRUE(IsEqualGUID(e.iid, IID_IMelcaroZt48SourceACW));
  EXPECT_EQ(e.source, "MelcaroZt48.MelcaroZt48.1");
  EXPECT_EQ(e.helpContext, 338u);
  EXPECT_EQ(e.helpFile, "MelcaroZt48.chm");

  AppendToThreadErrorDescription("Try again.");
  EXPECT_FALSE(TakeThreadError().present);
}

// Does without the fixture, which always has a current call. With an empty list the report keeps
// its HRESULT, but the interface is GUID_NULL and the method name is empty.
TEST(ErrorReporterWithoutCall, ReportsWithoutAnInterface) {
  CCallContextList calls;
  TestReporter reporter(&calls);
  EXPECT_EQ(reporter.NullPointerCurrentMethod("val"), static_cast<HRESULT>(0x80047058u));
  auto e = TakeThreadError();
  EXPECT_TRUE(IsEqualGUID(e.iid, GUID_NULL));
  EXPECT_EQ(e.description, "MelcaroZt48: Null pointer passed for method '', parameter 'val'.");
}

}  // namespace
}  // namespace mezt48
