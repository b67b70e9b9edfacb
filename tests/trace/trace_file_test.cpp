// The trace file written through CTraceState and CMethodTrace: exact bytes,
// nesting, parameters, failures, size limit, periodic check, starting and
// stopping, and the listeners.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/method_trace.h"
#include "core/trace_state.h"
#include "support/decimal_comma_locale.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

using test::FixedTraceEnvironment;
using test::ParsesAsXml;
using test::ReadFile;
using test::RecordingListener;
using test::SetErrorDescription;
using test::TempDir;

// The XML declaration starts each trace file. The exact-bytes tests put it before the text they
// expect.
constexpr char kHeader[] = "<?xml version=\"1.0\"?>\r\n";

// Shared base of the tests here. It gives each test a CTraceState on a fixed clock, with a
// temporary folder for its files and a listener finder the test controls through listeners_,
// finderResult_ and lookups_. A test normally calls Start, then Call for each record, then
// RequestStop, and compares Contents.
class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty registry of our own: no IVI root folder.
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    state_ = std::make_unique<CTraceState>(env_);
    // The finder reads the fixture's members at the time it is called, so a test may change
    // listeners_ or finderResult_ after SetUp and the next StartTrace sees the change.
    state_->SetListenerFinder([this](std::vector<ComPtr<IDispatch>>* out) {
      // Counted before the failure check, so failing lookups count too.
      ++lookups_;
      if (FAILED(finderResult_)) return finderResult_;
      *out = listeners_;
      return S_OK;
    });
    // No stylesheet unless a test gives one.
    state_->settings.stylesheetPath = dir_.File("absent.xslt");
  }

  // Every file a test leaves behind is complete, well-formed XML once the
  // trace state is gone.
  void TearDown() override {
    // Destroying the state must come first: a test may end with a trace still running or full, and
    // its file gets the closing root tag only when the state goes. Reading the folder earlier
    // would find unfinished XML.
    state_.reset();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      if (entry.path().extension() != ".xml") continue;
      std::string text = ReadFile(entry.path().string());
      EXPECT_TRUE(ParsesAsXml(text)) << entry.path();
      // Two endings are valid. A file with records closes the root with its own end tag; a file
      // without records has the root closed on its start tag.
      EXPECT_TRUE(text.ends_with("</TraceRecords>\r\n") || text.ends_with("<TraceRecords/>\r\n")) << entry.path();
    }
  }

  CTraceState& State() { return *state_; }

  // Turns the switch on, points the trace at a file in the test folder and starts it; the name
  // "trace" becomes "trace.xml". The HRESULT is returned and not asserted, so tests of failing
  // starts can use this too. The switch and file name stay changed even when the start fails.
  HRESULT Start(const std::string& name = "trace") {
    State().SetTraceSwitch(true);
    State().settings.fileName = dir_.File(name);
    return State().StartTrace("MelcaroZt48");
  }

  // Works after a stop as well, because FilePath keeps the last file's path until another start
  // replaces it.
  std::string Contents() { return ReadFile(State().FilePath()); }

  // One member call: `body` runs inside the record (nested calls, changes
  // of outputs); the call ends with `hr`.
  void Call(std::string_view itf, std::string_view method, HRESULT hr, std::span<const CTraceParam> params = {},
            const std::function<void()>& body = {}) {
    // Declared before the trace object, which holds its address and reads it on destruction.
    // Swapping the two lines would leave the record reading a variable that is already gone.
    HRESULT result = S_OK;
    CMethodTrace trace(&State(), itf, method, &result, params);
    if (body) body();
    // Set after the body, so nested calls run while this call has no final result yet. The record
    // picks up hr when the trace object is destroyed at the closing brace.
    result = hr;
  }

  // Counts occurrences of a piece of text. Searching for "<Method" without a closing bracket
  // counts start tags whatever their attributes, and skips "</Method>" because of its slash.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Tests move this clock by hand through now and counter. It is declared before state_, so it is
  // destroyed after the state that uses it.
  FixedTraceEnvironment env_;
  TempDir dir_;
  std::unique_ptr<CTraceState> state_;
  std::vector<ComPtr<IDispatch>> listeners_;
  HRESULT finderResult_ = S_OK;
  int lookups_ = 0;
};

// Returns the thread's error text, or "(none)" when there is no error object. GetErrorInfo removes
// the object from the thread, so a second call in a row gives "(none)". The caller of
// GetDescription owns the string, hence the attach to a BStr that frees it.
std::string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return "(none)";
  BSTR text = nullptr;
  info->GetDescription(&text);
  info->Release();
  return BStr::Attach(text).Utf8();
}

// Fixes the complete output for an output parameter, a nested call and a failing call, so any
// change to spacing, attribute order or number format shows up here.
TEST_F(TraceFileTest, WritesExactBytesOfAFewCalls) {
  // Numbers are written the same under a locale with a decimal comma.
  test::DecimalCommaLocale comma;
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(State().FilePath(), dir_.File("trace.xml"));
  // The root's start tag is left open after the start. The first record then completes it with
  // ">", while a stop without records completes it with "/>".
  EXPECT_EQ(Contents(), std::string(kHeader) + "<TraceRecords");

  double voltage = 0;
  CTraceParam getVoltage[] = {CTraceParam("val", &voltage)};
  // The variable is still 0 when the record begins and becomes 230.5 inside the body. The expected
  // "230.5" therefore shows that an output is read at the end of the call.
  Call("IMelcaroZt48SourceACW", "get_Voltage", S_OK, getVoltage, [&] { voltage = 230.5; });

  BStr resource("GPIB0::5::INSTR"), options("Simulate=true");
  CTraceParam initialize[] = {CTraceParam("ResourceName", resource.Get()), CTraceParam("IdQuery", VARIANT_TRUE),
                              CTraceParam("Reset", VARIANT_FALSE), CTraceParam("OptionString", options.Get())};
  // The nested Reset runs inside Initialize's body, so its element must come after the outer input
  // parameters and before the outer HRESULT.
  Call("IIviDriver", "Initialize", S_OK, initialize, [&] { Call("IIviDriverUtility", "Reset", S_OK); });

  double scale = 0;
  CTraceParam getScale[] = {CTraceParam("val", &scale)};
  // The text has to be on the thread before Call returns, since the failing record takes its
  // Message from there.
  SetErrorDescription("MelcaroZt48: get_ECACScale is not supported by the current model.");
  Call("IMelcaroZt48Calculate", "get_ECACScale", static_cast<HRESULT>(0x80044216u), getScale);
  // Removes the error object, which the trace leaves on the thread, so that it can't leak into a
  // later test.
  SetErrorInfo(0, nullptr);

  State().RequestStop();
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_FALSE(State().FileOpen());

  // Each clock reading moves the counter on by 250, which counts as 0.25 s. Initialize starts at
  // 1500, the nested Reset runs from 1750 to 2000, and Initialize ends at 2250: 750 ticks, hence
  // 7.500000e-01. The next call starts at 2500. An extra clock reading anywhere would shift every
  // later Timestamp.
  const std::string expected = std::string(kHeader) +
      "<TraceRecords>\r\n"
      "\t<Method Name=\"get_Voltage\" Interface=\"IMelcaroZt48SourceACW\" StartTime=\"9:5:3:7\" Thread=\"4242\" "
      "Timestamp=\"1000\">\r\n"
      "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"230.5\" DataType=\"Double\"/>\r\n"
      "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
      "\t\t<Execution ExecutionTime=\"2.500000e-01\"/>\r\n"
      "\t</Method>\r\n"
      "\t<Method Name=\"Initialize\" Interface=\"IIviDriver\" StartTime=\"9:5:3:7\" Thread=\"4242\" "
      "Timestamp=\"1500\">\r\n"
      "\t\t<Parameter Name=\"ResourceName\" Direction=\"In\" Value=\"GPIB0::5::INSTR\" DataType=\"String\"/>\r\n"
      "\t\t<Parameter Name=\"IdQuery\" Direction=\"In\" Value=\"true\" DataType=\"Boolean\"/>\r\n"
      "\t\t<Parameter Name=\"Reset\" Direction=\"In\" Value=\"false\" DataType=\"Boolean\"/>\r\n"
      "\t\t<Parameter Name=\"OptionString\" Direction=\"In\" Value=\"Simulate=true\" DataType=\"String\"/>\r\n"
      "\t\t<Method Name=\"Reset\" Interface=\"IIviDriverUtility\" StartTime=\"9:5:3:7\" Thread=\"4242\" "
      "Timestamp=\"1750\">\r\n"
      "\t\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
      "\t\t\t<Execution ExecutionTime=\"2.500000e-01\"/>\r\n"
      "\t\t</Method>\r\n"
      "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
      "\t\t<Execution ExecutionTime=\"7.500000e-01\"/>\r\n"
      "\t</Method>\r\n"
      "\t<Method Name=\"get_ECACScale\" Interface=\"IMelcaroZt48Calculate\" StartTime=\"9:5:3:7\" Thread=\"4242\" "
      "Timestamp=\"2500\">\r\n"
      "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"0\" DataType=\"Double\"/>\r\n"
      "\t\t<HRESULT Value=\"0x80044216\" "
      "Message=\"MelcaroZt48: get_ECACScale is not supported by the current model.\"/>\r\n"
      "\t\t<Execution ExecutionTime=\"2.500000e-01\"/>\r\n"
      "\t</Method>\r\n"
      "</TraceRecords>\r\n";
  EXPECT_EQ(Contents(), expected);
}

// Drives the element writer directly, without CMethodTrace, to fix how start tags are completed.
TEST_F(TraceFileTest, WriterClosesChildlessElementsOnTheirLineAndDropsLateAttributes) {
  ASSERT_EQ(Start(), S_OK);
  CTraceState& s = State();
  s.StartElement("A", true);
  s.WriteAttribute("x", "1");
  s.StartElement("B", true);
  s.EndElement(true);
  // A's start tag was completed when B opened inside it, so there is no place left for an
  // attribute and this one has to vanish without spoiling the output.
  s.WriteAttribute("late", "no");
  s.StartElement("C", true);
  s.WriteAttribute("y", "<&\">");
  s.EndElement(true);
  s.EndElement(true);
  // A, B and C are closed; the one left is the root, which stays open until the stop.
  EXPECT_EQ(s.OpenElementCount(), 1u);
  s.RequestStop();
  EXPECT_EQ(Contents(), std::string(kHeader) +
                            "<TraceRecords>\r\n"
                            "\t<A x=\"1\">\r\n"
                            "\t\t<B/>\r\n"
                            "\t\t<C y=\"&lt;&amp;&quot;&gt;\"/>\r\n"
                            "\t</A>\r\n"
                            "</TraceRecords>\r\n");
}

// One stylesheet setting and the instruction line it should produce in the file.
struct StylesheetCase {
  const char* label;
  const char* file;       // created in the test folder ("" for none)
  const char* transform;  // TraceTransform, "<dir>" standing for the folder
  const char* line;       // expected instruction, "<dir>" likewise ("" for none)
};

class TraceStylesheetTest : public TraceFileTest, public ::testing::WithParamInterface<StylesheetCase> {};

// Replaces each "<dir>" with the folder. The search restarts at the beginning after a replacement,
// so dir must not contain "<dir>" itself, or the loop would not end. The 5 is the length of the
// mark.
std::string WithDir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>"))
    text.replace(at, 5, dir);
  return text;
}

TEST_P(TraceStylesheetTest, RefersToAnExistingStylesheetOnly) {
  const StylesheetCase& c = GetParam();
  if (*c.file) test::WriteFile(dir_.File(c.file), "<xsl/>");
  // Replaces the absent path given by SetUp. It has to be set before Start, which resolves the
  // stylesheet and writes the header.
  State().settings.stylesheetPath = WithDir(c.transform, dir_.Path());
  ASSERT_EQ(Start(), S_OK);
  State().RequestStop();
  // A trace stopped before any record: declaration, optional stylesheet and
  // the root element closed by "/>".
  EXPECT_EQ(Contents(), std::string(kHeader) + WithDir(c.line, dir_.Path()) + "<TraceRecords/>\r\n");
}

// After C++ escaping, the expected href holds "file:" and two backslashes before the path. In
// EscapedPath the file on disk has the raw characters, and only the href has them escaped. Missing
// and BareName expect no instruction at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceStylesheetTest,
    ::testing::Values(
        StylesheetCase{"Existing", "t.xslt", "<dir>/t.xslt",
                       "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\<dir>/t.xslt\"?>\r\n"},
        StylesheetCase{"Missing", "", "<dir>/t.xslt", ""},
        StylesheetCase{"EscapedPath", "a&b<c>\".xslt", "<dir>/a&b<c>\".xslt",
                       "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\<dir>/a&amp;b&lt;c&gt;&quot;.xslt\"?>\r\n"},
        // A bare name is looked for in the stylesheet folder, not here.
        StylesheetCase{"BareName", "t.xslt", "t.xslt", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A start writes the path it resolved back into the settings. The setting is changed between the
// two starts to show that each start resolves it anew and does not reuse the earlier result.
TEST_F(TraceFileTest, ResolvedStylesheetPathReplacesTheSetting) {
  State().settings.stylesheetPath = "custom";
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(State().settings.stylesheetPath, GetStylesheetPath("custom", GetStylesheetFolder("Melcaro")));
  State().settings.stylesheetPath = "";
  State().RequestStop();
  ASSERT_EQ(Start("second"), S_OK);
  EXPECT_EQ(State().settings.stylesheetPath, GetStylesheetPath("trace.xslt", GetStylesheetFolder("Melcaro")));
}

// --- Parameters

class TraceParameterTest : public TraceFileTest {
 protected:
  // Runs one call and returns its parsed "Method" element's document.
  pugi::xml_node Record(std::span<const CTraceParam> params, const std::function<void()>& body = {},
                        HRESULT hr = S_OK) {
    // Starts a trace only when none runs, so a test may also start its own beforehand.
    if (!State().IsRunning()) {
      // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and this
      // method returns a node.
      EXPECT_EQ(Start(), S_OK);
    }
    Call("ITest", "Run", hr, params, body);
    // The root element is closed only by the stop; parsing before it would fail.
    State().RequestStop();
    EXPECT_TRUE(ParsesAsXml(Contents(), &doc_));
    return doc_.child("TraceRecords").child("Method");
  }

  // Tells a missing attribute from an empty one, which pugixml's value() alone would not, as it
  // gives an empty string for both. A null node gives "(absent)" too, so a missing element shows
  // up as a failed comparison and not a crash.
  static std::string Attr(pugi::xml_node node, const char* name) {
    pugi::xml_attribute a = node.attribute(name);
    return a ? a.value() : "(absent)";
  }

  // Owns the tree that the node from Record points into. The node is valid only while the fixture
  // lives and until the next Record parses into the same document.
  pugi::xml_document doc_;
};

TEST_F(TraceParameterTest, OutputsAreReadWhenTheRecordEnds) {
  LONG mode = 0;
  enum class Filter : LONG { kSlow = 3 } filter = Filter::kSlow;
  BSTR text = nullptr;
  VARIANT_BOOL on = VARIANT_FALSE;
  IUnknown* child = nullptr;
  LONG inOut = 5;
  CTraceParam params[] = {CTraceParam("Mode", &mode),       CTraceParam("Filter", filter),
                          CTraceParam("Text", &text),       CTraceParam("On", &on),
                          CTraceParam("val", &child),       CTraceParam("Count", &inOut, CTraceParam::kInOut)};
  // Declared outside the body because text only borrows its string, and the record reads it after
  // the body has returned.
  BStr reply("ok \x01 reply");
  pugi::xml_node method = Record(params, [&] {
    mode = 42;
    text = reply.Get();
    on = VARIANT_TRUE;
    inOut = 6;
  });

  std::vector<std::string> rows;
  for (pugi::xml_node p : method.children("Parameter"))
    rows.push_back(Attr(p, "Name") + " " + Attr(p, "Direction") + " " + Attr(p, "Value") + " " + Attr(p, "DataType"));
  // The rows follow the file. Inputs come first, written when the call begins, with Count still 5;
  // then the outputs in array order, written when it ends, with Count now 6. An InOut parameter so
  // appears twice. The character 0x01 is not allowed in XML 1.0 and is replaced by U+FFFD. An
  // interface pointer is recorded by kind only, here even though it is null.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Filter In 3 Int32",
                      "Count InOut 5 Int32",
                      "Mode Out 42 Int32",
                      "Text Out ok \xEF\xBF\xBD reply String",
                      "On Out true Boolean",
                      "val Out (interface) IUnknown",
                      "Count InOut 6 Int32",
                  }));
}

// Quotes, markup characters, the tab and the line break must all survive the way through the file
// and the parser unchanged. A null BSTR is recorded as an empty value and still has the type
// String.
TEST_F(TraceParameterTest, InputStringsAreNotCopiedYetRecordedAsPassed) {
  BStr name("Step\"1\" & <2>\tend\r\n");
  CTraceParam params[] = {CTraceParam("Name", name.Get()), CTraceParam("Null", static_cast<BSTR>(nullptr))};
  pugi::xml_node method = Record(params);
  pugi::xml_node p = method.child("Parameter");
  EXPECT_EQ(Attr(p, "Value"), "Step\"1\" & <2>\tend\r\n");
  EXPECT_EQ(Attr(p.next_sibling("Parameter"), "Value"), "");
  EXPECT_EQ(Attr(p.next_sibling("Parameter"), "DataType"), "String");
}

// One call result, with the HRESULT attributes expected for it; "(absent)" as message means that
// no Message attribute is written.
struct HresultCase {
  const char* label;
  HRESULT hr;
  const char* errorText;  // set on the thread before the call ends (null: none)
  const char* value;
  const char* message;
};

class TraceHresultTest : public TraceParameterTest, public ::testing::WithParamInterface<HresultCase> {};

TEST_P(TraceHresultTest, WritesTheHresultAndTheErrorTextOfAFailure) {
  const HresultCase& c = GetParam();
  // An error object left on the thread by earlier code would give the cases without text a
  // Message.
  SetErrorInfo(0, nullptr);
  pugi::xml_node method = Record({}, [&] {
    if (c.errorText) SetErrorDescription(c.errorText);
  }, c.hr);
  pugi::xml_node hr = method.child("HRESULT");
  EXPECT_EQ(Attr(hr, "Value"), c.value);
  EXPECT_EQ(Attr(hr, "Message"), c.message);
  // The error object stays on the thread for the caller.
  EXPECT_EQ(TakeErrorDescription(), c.errorText ? c.errorText : "(none)");
}

// A Message needs both a failure code and a text. 0x00040102 has its top bit clear and is a
// success, so it gets none; nor does S_OK with a stale text on the thread; and E_FAIL without a
// text gets just its Value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceHresultTest,
    ::testing::Values(HresultCase{"Success", S_OK, nullptr, "0x00000000", "(absent)"},
                      HresultCase{"SuccessCode", 0x00040102, nullptr, "0x00040102", "(absent)"},
                      HresultCase{"SuccessLeavesErrorTextOut", S_OK, "stale", "0x00000000", "(absent)"},
                      HresultCase{"FailureWithText", static_cast<HRESULT>(0x80047001u),
                                  "MelcaroZt48: Not initialized.\r\nDetail & <more>", "0x80047001",
                                  "MelcaroZt48: Not initialized.\r\nDetail & <more>"},
                      HresultCase{"FailureWithoutText", E_FAIL, nullptr, "0x80004005", "(absent)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Arrays: "NumDims", "DimSizes", "DataType" and the "Element" children.
struct ArrayCase {
  const char* label;
  // Makes a fresh array on each call, as the test needs one for the input and one for the output.
  // A null function stands for a null array.
  std::function<SAFEARRAY*()> make;
  bool traceArray;
  LONG arraySizeMax;
  const char* attributes;  // NumDims|DimSizes|DataType
  std::vector<std::string> elements;  // "Value DataType"
};

class TraceArrayTest : public TraceParameterTest, public ::testing::WithParamInterface<ArrayCase> {};

// Fills the array with 0.5, 1.5, 2.5 and so on by position, whatever the lower bound: Doubles(1,
// 4) has indexes 1 to 4 and the values 0.5 to 3.5. The caller owns the result.
SAFEARRAY* Doubles(LONG lower, ULONG count) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, lower, count);
  for (ULONG i = 0; i < count; ++i) {
    LONG index = lower + static_cast<LONG>(i);
    double value = 0.5 + i;
    SafeArrayPutElement(a, &index, &value);
  }
  return a;
}

// Expected rows for the values Doubles makes, so DoubleRows(0, 2) stands for 0.5 and 1.5. The text
// comes from TraceValueText, so these cases check which elements are written; the exact-bytes test
// checks the number format.
std::vector<std::string> DoubleRows(int from, int count) {
  std::vector<std::string> rows;
  for (int i = from; i < from + count; ++i) rows.push_back(TraceValueText(Variant(0.5 + i)) + " Double");
  return rows;
}

TEST_P(TraceArrayTest, WritesShapeTypeAndLeadingElements) {
  const ArrayCase& c = GetParam();
  State().settings.array = c.traceArray;
  State().settings.arraySizeMax = c.arraySizeMax;
  SafeArrayPtr array(c.make ? c.make() : nullptr);
  SafeArrayPtr output;
  // The input passes the array itself, so it must exist before the call. The output passes the
  // address of a pointer that is still null when the record begins and is filled in the body.
  CTraceParam params[] = {CTraceParam("Data", array.Get()), CTraceParam("Result", output.Out())};
  pugi::xml_node method = Record(params, [&] {
    // The output array is the one the caller's pointer holds at the end.
    if (c.make) output.Reset(c.make());
  });
  // Input and output hold equal arrays, so both are held to the same expected shape and elements.
  for (pugi::xml_node p : method.children("Parameter")) {
    SCOPED_TRACE(Attr(p, "Name"));
    EXPECT_EQ(Attr(p, "NumDims") + "|" + Attr(p, "DimSizes") + "|" + Attr(p, "DataType"), c.attributes);
    EXPECT_EQ(Attr(p, "Value"), "(absent)");
    std::vector<std::string> rows;
    for (pugi::xml_node e : p.children("Element")) rows.push_back(Attr(e, "Value") + " " + Attr(e, "DataType"));
    EXPECT_EQ(rows, c.elements);
  }
  // Without this the loop above would pass even if no parameter had been written.
  EXPECT_EQ(Count(Contents(), "<Parameter"), 2);
}

// TraceArray and its maximum limit only the Element children; the shape and type attributes stay.
// With lower bound 1 and a maximum of 2, the elements at indexes 1 and 2 are written, so reading
// has to begin at the lower bound. A maximum above the count, 100 for 3 elements, writes just the
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceArrayTest,
    ::testing::Values(
        ArrayCase{"Null", nullptr, true, 10, "0|(absent)|(absent)", {}},
        ArrayCase{"TraceArrayOff", [] { return Doubles(0, 25); }, false, 10, "1|25|Double[]", {}},
        ArrayCase{"FirstTen", [] { return Doubles(0, 25); }, true, 10, "1|25|Double[]", DoubleRows(0, 10)},
        ArrayCase{"FewerThanMax", [] { return Doubles(0, 3); }, true, 100, "1|3|Double[]", DoubleRows(0, 3)},
        ArrayCase{"LowerBoundOne", [] { return Doubles(1, 4); }, true, 2, "1|4|Double[]", DoubleRows(0, 2)},
        ArrayCase{"MaxZero", [] { return Doubles(0, 3); }, true, 0, "1|3|Double[]", {}},
        ArrayCase{"Empty", [] { return Doubles(0, 0); }, true, 10, "1|0|Double[]", {}},
        ArrayCase{"TwoDimensions",
                  [] {
                    // Each bound is the element count followed by the lower bound: 3 and 4
                    // elements, both from 0, giving DimSizes "3,4". Even with TraceArray on, the
                    // case expects no elements for two dimensions.
                    SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 0}};
                    return SafeArrayCreate(VT_I4, 2, bounds);
                  },
                  true, 10, "2|3,4|Int32[]", {}},
        ArrayCase{"Strings",
                  [] {
                    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
                    LONG i = 0;
                    BStr first("a<b"), second("");
                    // SafeArrayPutElement takes the BSTR itself for string arrays and stores a
                    // copy, so the local strings may be freed on return.
                    SafeArrayPutElement(a, &i, first.Get());
                    i = 1;
                    SafeArrayPutElement(a, &i, second.Get());
                    return a;
                  },
                  true, 10, "1|2|String[]", {"a<b String", " String"}},
        ArrayCase{"Variants",
                  [] {
                    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 3);
                    // The third variant stays empty, to cover an element that has neither a value
                    // nor a known type name.
                    Variant first(LONG{5}), second("text"), third;
                    LONG i = 0;
                    SafeArrayPutElement(a, &i, &first);
                    i = 1;
                    SafeArrayPutElement(a, &i, &second);
                    i = 2;
                    SafeArrayPutElement(a, &i, &third);
                    return a;
                  },
                  true, 10, "1|3|VARIANT[]", {"5 Int32", "text String", "(empty) (unknown)"}},
        ArrayCase{"Booleans",
                  [] {
                    SAFEARRAY* a = SafeArrayCreateVector(VT_BOOL, 0, 2);
                    // Only index 1 is set. Element 0 keeps the zero that a new array is filled
                    // with, which reads as false.
                    LONG i = 1;
                    VARIANT_BOOL t = VARIANT_TRUE;
                    SafeArrayPutElement(a, &i, &t);
                    return a;
                  },
                  true, 10, "1|2|Boolean[]", {"false Boolean", "true Boolean"}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Starting, stopping, size limit

TEST_F(TraceFileTest, NothingIsWrittenOrReadWhileTheTraceIsNotRunning) {
  LONG value = 1;
  CTraceParam params[] = {CTraceParam("val", &value)};
  // Reading the clock moves the counter on, so an unchanged counter below proves that an inactive
  // call doesn't even take a timestamp.
  std::uint64_t counter = env_.counter;
  {
    HRESULT result = S_OK;
    CMethodTrace trace(&State(), "ITest", "Run", &result, params);
    EXPECT_FALSE(trace.IsActive());
    // A null trace state is accepted and simply gives an inactive trace object.
    CMethodTrace none(nullptr, "ITest", "Run", &result, params);
    EXPECT_FALSE(none.IsActive());
  }
  EXPECT_EQ(env_.counter, counter);
  EXPECT_EQ(State().FilePath(), "");
}

// A stop requested two records deep must not cut off the open elements. It stays pending until the
// outermost record is written, and only then are the root and the file closed.
TEST_F(TraceFileTest, StopWaitsForTheOutermostRecord) {
  ASSERT_EQ(Start(), S_OK);
  Call("ITest", "Outer", S_OK, {}, [&] {
    Call("IIviDriver", "Close", S_OK, {}, [&] {
      State().RequestStop();
      EXPECT_TRUE(State().StopPending());
    });
    // The inner record ended, the outer is still open: still running.
    EXPECT_EQ(State().Status(), TraceSettings::kRunning);
    EXPECT_TRUE(State().FileOpen());
  });
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_FALSE(State().FileOpen());
  EXPECT_FALSE(State().StopPending());
  std::string text = Contents();
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
  EXPECT_EQ(Count(text, "<Method"), 2);

  // Later calls write nothing.
  Call("ITest", "After", S_OK);
  EXPECT_EQ(Contents(), text);
}

TEST_F(TraceFileTest, CloseRecordIsTheLastInTheFile) {
  ASSERT_EQ(Start(), S_OK);
  Call("ITest", "First", S_OK);
  // The stop is requested from within the Close call, as when a driver is closed while traced. Its
  // record must still be completed before the root end tag.
  Call("IIviDriver", "Close", S_OK, {}, [&] { State().RequestStop(); });
  std::string text = Contents();
  EXPECT_LT(text.find("\"First\""), text.find("\"Close\""));
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
}

TEST_F(TraceFileTest, StartWhileRunningFailsAndChangesNothing) {
  ASSERT_EQ(Start(), S_OK);
  Call("ITest", "First", S_OK);
  std::string path = State().FilePath();
  // Start has already put "other" into the settings when StartTrace refuses. FilePath must
  // therefore come from the open file and not from the setting.
  EXPECT_EQ(Start("other"), E_UNEXPECTED);
  EXPECT_EQ(State().FilePath(), path);
  EXPECT_TRUE(State().IsRunning());
  Call("ITest", "Second", S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("other.xml")));
  State().RequestStop();
  EXPECT_EQ(Count(ReadFile(path), "<Method"), 2);
}

TEST_F(TraceFileTest, TurningTheSwitchOffAlwaysSucceedsAndClosesTheFile) {
  // Off while stopped: nothing to do.
  State().SetTraceSwitch(false);
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);

  ASSERT_EQ(Start("first"), S_OK);
  Call("ITest", "Run", S_OK);
  State().SetTraceSwitch(false);
  EXPECT_FALSE(State().settings.trace);
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_FALSE(State().FileOpen());
  EXPECT_TRUE(ReadFile(dir_.File("first.xml")).ends_with("</TraceRecords>\r\n"));

  // Starting with the switch off creates no file but still finds listeners.
  lookups_ = 0;
  // Calls StartTrace directly, because the Start helper would turn the switch back on.
  EXPECT_EQ(State().StartTrace("MelcaroZt48"), S_OK);
  EXPECT_EQ(lookups_, 1);
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);

  // And it can trace again.
  ASSERT_EQ(Start("second"), S_OK);
  EXPECT_TRUE(State().IsRunning());
}

// The DriverSetup key "Trace=false" sets the status to stopped directly: the
// next use of the trace state ends the file properly.
TEST_F(TraceFileTest, StatusSetToStoppedEndsTheFileAtTheNextUse) {
  ASSERT_EQ(Start("first"), S_OK);
  Call("ITest", "Run", S_OK);
  // Setting the two fields by hand bypasses SetTraceSwitch, so the file stays open and a stop
  // counts as pending.
  State().settings.trace = false;
  State().settings.status = TraceSettings::kStopped;
  EXPECT_TRUE(State().StopPending());
  // This call is the next use: it finishes the file but is not recorded itself, so the count below
  // stays at 1.
  Call("ITest", "NotRecorded", S_OK);
  EXPECT_FALSE(State().FileOpen());
  std::string text = ReadFile(dir_.File("first.xml"));
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
  EXPECT_EQ(Count(text, "<Method"), 1);

  ASSERT_EQ(Start("second"), S_OK);
  State().settings.trace = false;
  State().settings.status = TraceSettings::kStopped;
  // Here the next use is a start with the switch off. It succeeds, closes the old file and opens
  // no new one; the old file had no records, so its root ends in "/>".
  EXPECT_EQ(State().StartTrace("MelcaroZt48"), S_OK);
  EXPECT_FALSE(State().FileOpen());
  EXPECT_TRUE(ReadFile(dir_.File("second.xml")).ends_with("<TraceRecords/>\r\n"));
}

TEST_F(TraceFileTest, FailedStartLeavesTheTraceStopped) {
  // The finder's failure code comes back unchanged. The empty FilePath shows that the listeners
  // are looked up before a file is created.
  finderResult_ = static_cast<HRESULT>(0x80040154u);
  EXPECT_EQ(Start(), static_cast<HRESULT>(0x80040154u));
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_EQ(State().FilePath(), "");

  finderResult_ = S_OK;
  // Now the finder succeeds and creating the file fails, as the folder does not exist. The state
  // must drop back to stopped, or the last start in this test would be refused as already running.
  EXPECT_EQ(Start("missing/folder/trace"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_FALSE(State().FileOpen());

  EXPECT_EQ(Start(), S_OK);
  EXPECT_TRUE(State().IsRunning());
}

TEST_F(TraceFileTest, DestructionClosesTheFileWithItsClosingTag) {
  ASSERT_EQ(Start(), S_OK);
  Call("ITest", "Run", S_OK);
  // Copied first, since the state that knows the path is destroyed on the next line.
  std::string path = State().FilePath();
  state_.reset();
  EXPECT_TRUE(ReadFile(path).ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
}

TEST_F(TraceFileTest, FullTraceWritesNothingUntilStoppedAndIsReplacedByANewStart) {
  // One record already takes the file past 100 bytes, and the interval of 0 makes each record end
  // check the size, so the first call fills the trace.
  State().settings.sizeMax = 100;
  State().settings.saveInterval = 0;
  ASSERT_EQ(Start("full"), S_OK);
  Call("ITest", "First", S_OK);
  EXPECT_EQ(State().Status(), TraceSettings::kFull);
  std::string text = Contents();
  Call("ITest", "Second", S_OK);
  EXPECT_EQ(Contents(), text);
  // Full is not stopped: the file stays open without its root end tag until a stop, a new start or
  // destruction finishes it.
  EXPECT_TRUE(State().FileOpen());

  // A start while full closes the full file properly and begins a new one.
  ASSERT_EQ(Start("next"), S_OK);
  // The limit of 100 still applies to the new file, but it is compared only when a record ends, so
  // a fresh trace begins as running.
  EXPECT_TRUE(State().IsRunning());
  EXPECT_TRUE(ReadFile(dir_.File("full.xml")).ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
  EXPECT_EQ(Count(ReadFile(dir_.File("full.xml")), "<Method"), 1);

  // A stop of a full trace closes it as well.
  State().settings.sizeMax = -1;
  Call("ITest", "Third", S_OK);
  // A negative limit does not mean unlimited: any file is larger than -1, so a single record is
  // enough.
  EXPECT_EQ(State().Status(), TraceSettings::kFull);
  State().RequestStop();
  EXPECT_EQ(State().Status(), TraceSettings::kStopped);
  EXPECT_EQ(Count(ReadFile(dir_.File("next.xml")), "<Method"), 1);
}

// The size check makes the trace full only when the file is larger than
// TraceSizeMax: a file of exactly that size is not full, one byte more is.
class TraceSizeLimitTest : public TraceFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(TraceSizeLimitTest, ExactlyTheLimitIsNotFull) {
  State().settings.saveInterval = 0;  // every record end checks
  // The size of the file at the check after one record, measured on a trace
  // of its own; the fixed clock makes the second one byte for byte the same.
  ASSERT_EQ(Start("probe"), S_OK);
  Call("ITest", "First", S_OK);
  // Measured before the stop, because the check in the second trace also sees the file without its
  // root end tag.
  const auto size = static_cast<std::int32_t>(std::filesystem::file_size(State().FilePath()));
  State().RequestStop();
  // Puts the clock back to its starting value; otherwise the second trace would have other
  // Timestamps than the measured one.
  env_.counter = 1000;

  State().settings.sizeMax = size + GetParam();
  ASSERT_EQ(Start("limit"), S_OK);
  Call("ITest", "First", S_OK);
  // If the probe measured 222 bytes, the parameter 0 gives a limit of 222 and the trace goes on
  // running, while -1 gives 221 and makes it full.
  EXPECT_EQ(State().Status(), GetParam() >= 0 ? TraceSettings::kRunning : TraceSettings::kFull)
      << "file of " << size << " bytes, TraceSizeMax " << State().settings.sizeMax;
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceSizeLimitTest, ::testing::Values(0, -1),
                         [](const auto& info) { return info.param == 0 ? "AtTheLimit" : "OneByteOver"; });

// One save interval, the time that passes before a later record, and whether that record should
// find the trace full.
struct IntervalCase {
  const char* label;
  LONG minutes;
  std::int64_t secondsLater;  // between the first and the second check
  bool full;
};

class TraceIntervalTest : public TraceFileTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(TraceIntervalTest, ComparesTheSizeOnlyAtThePeriodicCheck) {
  const IntervalCase& c = GetParam();
  State().settings.saveInterval = c.minutes;
  // One record leaves the file at roughly 222 bytes, below this limit, and three take it to
  // roughly 589, above it. The outcome after the third call then depends only on whether its end
  // makes a check.
  State().settings.sizeMax = 450;
  ASSERT_EQ(Start(), S_OK);
  // The first record end always checks (no check was made before); the
  // file is still small.
  Call("ITest", "First", S_OK);
  ASSERT_EQ(State().Status(), TraceSettings::kRunning);
  Call("ITest", "Second", S_OK);  // now larger than the limit
  env_.now += c.secondsLater;
  Call("ITest", "Third", S_OK);
  EXPECT_EQ(State().Status(), c.full ? TraceSettings::kFull : TraceSettings::kRunning);
}

// A check is due once the full interval has passed: 60 minutes are 3600 s, so 3599 s is too early
// and 3600 s is enough. With 0 or a negative interval each record end checks, even when no time
// has passed.
INSTANTIATE_TEST_SUITE_P(Cases, TraceIntervalTest,
                         ::testing::Values(IntervalCase{"HourNotYet", 60, 3599, false},
                                           IntervalCase{"HourPassed", 60, 3600, true},
                                           IntervalCase{"MinuteNotYet", 1, 59, false},
                                           IntervalCase{"MinutePassed", 1, 60, true},
                                           IntervalCase{"Zero", 0, 0, true},
                                           IntervalCase{"Negative", -5, 0, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- File names through StartTrace

struct StartNameCase {
  const char* label;
  const char* traceName;  // "" for the default name
  const char* file;       // expected, relative to the current folder
};

class TraceStartNameTest : public TraceFileTest, public ::testing::WithParamInterface<StartNameCase> {};

TEST_P(TraceStartNameTest, CreatesTheFileInTheCurrentFolder) {
  const StartNameCase& c = GetParam();
  // Makes the test folder the current one until the test body ends, so the relative names land
  // there.
  test::CurrentDirGuard cwd(dir_.Path());
  // The Start helper is not used, because it would turn the name into a full path in the test
  // folder.
  State().SetTraceSwitch(true);
  State().settings.fileName = c.traceName;
  ASSERT_EQ(State().StartTrace("MelcaroZt48"), S_OK);
  EXPECT_EQ(State().FilePath(), dir_.File(c.file));
  EXPECT_TRUE(std::filesystem::exists(dir_.File(c.file)));
  EXPECT_EQ(State().StartTime(), env_.now);
}

// An .xml extension is recognised in any case and kept as typed; another extension is kept with
// ".xml" added after it. The default name joins the identifier given to StartTrace with the start
// time.
INSTANTIATE_TEST_SUITE_P(Cases, TraceStartNameTest,
                         ::testing::Values(StartNameCase{"Bare", "trace", "trace.xml"},
                                           StartNameCase{"UpperXml", "trace.XML", "trace.XML"},
                                           StartNameCase{"Txt", "trace.txt", "trace.txt.xml"},
                                           // 1700000000 is 2023-11-14 22:13:20 in the test's time zone (UTC).
                                           StartNameCase{"Default", "", "MelcaroZt48_2023-11-14_22-13-20.xml"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The old content is far longer than the new trace, so any part of it left behind would break the
// exact comparison.
TEST_F(TraceFileTest, ExistingFileIsEmptiedFirst) {
  test::WriteFile(dir_.File("trace.xml"), std::string(5000, 'x'));
  ASSERT_EQ(Start(), S_OK);
  State().RequestStop();
  EXPECT_EQ(Contents(), std::string(kHeader) + "<TraceRecords/>\r\n");
}

// --- Listeners

TEST_F(TraceFileTest, EachListenerGetsOneEventPerTopLevelRecord) {
  ComPtr<RecordingListener> first, second;
  ComPtr<test::DeafListener> deaf;
  ASSERT_EQ(CreateComObject(first.GetAddressOf()), S_OK);
  ASSERT_EQ(CreateComObject(second.GetAddressOf()), S_OK);
  ASSERT_EQ(CreateComObject(deaf.GetAddressOf()), S_OK);
  // The deaf listener sits between the other two, to show that one which takes no events doesn't
  // keep those after it from getting theirs.
  listeners_ = {first.Get(), deaf.Get(), second.Get()};

  // Each start replaces the listeners: after a second start they are still
  // called once per record.
  ASSERT_EQ(Start("one"), S_OK);
  State().RequestStop();
  ASSERT_EQ(Start("two"), S_OK);
  // Three and not six: the second start replaced the list from the first. The deaf listener is
  // counted as well, although it is not invoked.
  EXPECT_EQ(State().ListenerCount(), 3u);

  LONG value = 0;
  CTraceParam params[] = {CTraceParam("val", &value)};
  // The two nested calls must not raise events of their own. They arrive inside the event of the
  // outer record, whose text therefore holds three Method elements.
  Call("IIviDriverUtility", "ResetWithDefaults", S_OK, {}, [&] {
    Call("IIviDriverOperation", "put_Cache", S_OK);
    Call("IIviDriverOperation", "put_Simulate", S_OK);
  });
  Call("ITest", "get_Count", S_OK, params, [&] { value = 3; });
  State().RequestStop();

  std::string text = Contents();
  for (RecordingListener* listener : {first.Get(), second.Get()}) {
    ASSERT_EQ(listener->events.size(), 2u);
    for (const test::TraceEvent& e : listener->events) test::ExpectEventOf(e, text);
    EXPECT_EQ(Count(listener->events[0].record, "<Method"), 3);
    // The value becomes 3 only in the body, so finding it in the event shows that listeners are
    // called after the outputs have been read.
    EXPECT_NE(listener->events[1].record.find("Value=\"3\""), std::string::npos);
  }
  EXPECT_EQ(deaf->invokes, 0);
}

TEST_F(TraceFileTest, ListenersHearNothingWhileTheSwitchIsOff) {
  ComPtr<RecordingListener> listener;
  ASSERT_EQ(CreateComObject(listener.GetAddressOf()), S_OK);
  listeners_ = {listener.Get()};
  // The switch is left off, so the direct start finds the listener and opens no file. The call
  // after it must then reach the listener neither with an event nor with a lookup.
  EXPECT_EQ(State().StartTrace("MelcaroZt48"), S_OK);
  EXPECT_EQ(State().ListenerCount(), 1u);
  Call("ITest", "Run", S_OK);
  EXPECT_TRUE(listener->events.empty());
  EXPECT_EQ(listener->lookups, 0);
}

}  // namespace
}  // namespace mezt48
