// Texts of the trace: XML escaping, file and stylesheet names, and the
// value texts and type names of recorded values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/method_trace.h"
#include "core/trace_state.h"
#include "support/decimal_comma_locale.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

using test::ParsesAsXml;

// --- Escaping

struct EscapeCase {
  // Used as the test's name suffix, so it must be unique in its table and made of letters and
  // digits.
  const char* label;
  // A std::string with its own length, since the ControlBytes case has a null byte in the middle.
  std::string text;
  std::string escaped;
  std::string parsed;  // the attribute value an XML parser reads back
};

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscapeTest, EscapesAndAlwaysParses) {
  const EscapeCase& c = GetParam();
  // The function appends, so text already in the buffer must survive in front of the escaped text.
  std::string out = "kept";
  AppendXmlEscaped(out, c.text);
  EXPECT_EQ(out, "kept" + c.escaped);

  // Drops the four characters of "kept". The attribute is in double quotes, which is why the
  // apostrophe in the Markup case may stay as it is.
  std::string xml = "<a v=\"" + out.substr(4) + "\"/>";
  pugi::xml_document doc;
  ASSERT_TRUE(ParsesAsXml(xml, &doc));
  // The parser turns raw tabs and line ends in an attribute into spaces; written as character
  // references, as in the LineEnds case, they read back exactly.
  EXPECT_EQ(std::string(doc.child("a").attribute("v").value()), c.parsed);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// Malformed UTF-8 is replaced byte by byte: the cut-off E2 82 gives two replacements, the
// surrogate ED A0 80 three. U+FFFE and U+FFFF are well formed but not allowed in XML, so each
// three-byte character gives one. After a bad lead byte the next character is kept: C3 then "("
// gives a replacement and "(". ControlBytes passes its length, 6, because a plain C string would
// end at the null byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    ::testing::Values(
        EscapeCase{"Empty", "", "", ""},
        EscapeCase{"Plain", "get_Voltage 230.5", "get_Voltage 230.5", "get_Voltage 230.5"},
        EscapeCase{"Markup", "a\"b&c<d>e'f", "a&quot;b&amp;c&lt;d&gt;e'f", "a\"b&c<d>e'f"},
        EscapeCase{"LineEnds", "x\ty\r\nz", "x&#9;y&#13;&#10;z", "x\ty\r\nz"},
        EscapeCase{"ControlBytes", std::string("\x01OK\x1f\0!", 6), kFffd + "OK" + kFffd + kFffd + "!",
                   kFffd + "OK" + kFffd + kFffd + "!"},
        EscapeCase{"Delete", "a\x7f", "a\x7f", "a\x7f"},
        EscapeCase{"Utf8", "\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                   "\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        EscapeCase{"BadLeadByte", "\xC3(", kFffd + "(", kFffd + "("},
        EscapeCase{"Truncated", "\xE2\x82", kFffd + kFffd, kFffd + kFffd},
        EscapeCase{"Overlong", "\xC0\xAF", kFffd + kFffd, kFffd + kFffd},
        EscapeCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
        EscapeCase{"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd, kFffd + kFffd}),
    [](const auto& info) { return std::string(info.param.label); });

// --- File names

struct NameCase {
  const char* label;
  const char* name;
  const char* path;
};

class TraceFileNameTest : public ::testing::TestWithParam<NameCase> {};

// The extension is compared without regard to case and its spelling kept. Another extension is not
// replaced but followed by .xml: trace.txt becomes trace.txt.xml. Dot elements are resolved
// against the folder, so "../t" in /work/dir gives /work/t.xml.
TEST_P(TraceFileNameTest, AddsXmlAndPlacesRelativeNamesInTheCurrentFolder) {
  EXPECT_EQ(MakeTraceFilePath(GetParam().name, "/work/dir"), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceFileNameTest,
                         ::testing::Values(NameCase{"Bare", "trace", "/work/dir/trace.xml"},
                                           NameCase{"Xml", "trace.xml", "/work/dir/trace.xml"},
                                           NameCase{"XmlUpper", "trace.XML", "/work/dir/trace.XML"},
                                           NameCase{"XmlMixed", "trace.xMl", "/work/dir/trace.xMl"},
                                           NameCase{"Txt", "trace.txt", "/work/dir/trace.txt.xml"},
                                           NameCase{"DotInFolderOnly", "/a/b.d/trace", "/a/b.d/trace.xml"},
                                           NameCase{"Absolute", "/var/log/t.xml", "/var/log/t.xml"},
                                           NameCase{"SubFolder", "sub/t", "/work/dir/sub/t.xml"},
                                           NameCase{"Dot", "./t", "/work/dir/t.xml"},
                                           NameCase{"Parent", "../t", "/work/t.xml"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TraceFileNameTest, DefaultNameHasIdentifierDateAndTime) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. The one-digit values
  // show the padding with zeros.
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 8;
  tm.tm_min = 9;
  tm.tm_sec = 10;
  EXPECT_EQ(MakeDefaultTraceFilePath("MelcaroZt48", &tm, "/d"), "/d/MelcaroZt48_2024-03-07_08-09-10.xml");
  // Without a time the date and time are left out, but the underscore after the identifier stays.
  EXPECT_EQ(MakeDefaultTraceFilePath("MelcaroZt48", nullptr, "/d"), "/d/MelcaroZt48_.xml");
}

TEST(TraceFileNameTest, ExtensionIsThatOfTheLastPathElement) {
  // A dot in a folder name does not count.
  EXPECT_EQ(GetFileExtension("/a.b/c"), "");
  EXPECT_EQ(GetFileExtension("/a/c.tar.gz"), ".gz");
  // A dot at the end counts as an extension, so the result is "." and not empty.
  EXPECT_EQ(GetFileExtension("c."), ".");
  EXPECT_EQ(GetFileExtension(""), "");
}

struct StylesheetCase {
  const char* name;
  const char* folder;
  const char* path;
};

class StylesheetPathTest : public ::testing::TestWithParam<StylesheetCase> {};

// Any extension is kept, my.xsl as well as my.XSLT. A slash at the end of the folder is not
// doubled, and an empty folder adds no slash: "x" becomes "x.xslt".
TEST_P(StylesheetPathTest, AddsXsltOnlyWithoutExtension) {
  EXPECT_EQ(GetStylesheetPath(GetParam().name, GetParam().folder), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetPathTest,
                         ::testing::Values(StylesheetCase{"trace", "/ivi/Components/Melcaro",
                                                          "/ivi/Components/Melcaro/trace.xslt"},
                                           StylesheetCase{"trace.xslt", "/f/", "/f/trace.xslt"},
                                           StylesheetCase{"my.xsl", "/f", "/f/my.xsl"},
                                           StylesheetCase{"my.XSLT", "/f", "/f/my.XSLT"},
                                           StylesheetCase{"x", "", "x.xslt"}));

// --- Value texts and type names

struct ValueCase {
  const char* label;
  // Fills a zeroed VARIANT when the test runs, so each case can set the union member that fits its
  // type.
  std::function<void(VARIANT&)> make;
  const char* value;
  const char* type;
};

class TraceValueTextTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TraceValueTextTest, WritesValueAndTypeName) {
  const ValueCase& c = GetParam();
  // Never cleared: the strings the cases put in belong to StaticBstr, and the by-reference forms
  // point at static storage.
  VARIANT v{};
  c.make(v);
  EXPECT_EQ(TraceValueText(v), c.value);
  // The name comes from the type alone, so it can be known where the value is not: an array of
  // VT_I4 has the text "(unknown)" and the name "Int32[]".
  EXPECT_EQ(TraceTypeName(v.vt), c.type);
}

// The member pointer picks the union field that goes with `vt`; the two must match, as nothing
// checks them. Naming T at the call lets plain literals such as -5 or nullptr convert to the
// field's type. The lambda copies its captures because it runs long after Set has returned.
template <class T>
std::function<void(VARIANT&)> Set(VARTYPE vt, T VARIANT::*field, T value) {
  return [=](VARIANT& v) {
    v.vt = vt;
    v.*field = value;
  };
}

// By-reference forms point at storage that lives as long as the test.
template <class T>
std::function<void(VARIANT&)> Ref(VARTYPE vt, T value) {
  return [=](VARIANT& v) {
    // One storage for each T, shared by the cases of that type. It is assigned when the case runs,
    // not when the table is built, so an earlier case cannot leave its value here.
    static T storage;
    storage = value;
    v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    v.byref = &storage;
  };
}

// The table holds bare BSTR pointers, so the strings need an owner that lasts until the tests have
// run; the static vector is that owner, and callers must not free them.
BSTR StaticBstr(std::string_view text) {
  static std::vector<BStr> keep;
  keep.emplace_back(text);
  return keep.back().Get();
}

// Any nonzero VARIANT_BOOL is true, so OddTrue with 1 reads like VARIANT_TRUE, which is -1. A null
// BSTR is an empty string, while a null by-reference pointer gives "(null)" and keeps its type
// name. VT_INT shares the name Int32, but VT_UINT, like currency, date and error, has neither text
// nor name. An array of a type without a name has none either.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceValueTextTest,
    ::testing::Values(
        ValueCase{"Empty", [](VARIANT& v) { v.vt = VT_EMPTY; }, "(empty)", "(unknown)"},
        ValueCase{"Null", [](VARIANT& v) { v.vt = VT_NULL; }, "(null)", "(unknown)"},
        ValueCase{"I1", Set<CHAR>(VT_I1, &VARIANT::cVal, -5), "-5", "Char"},
        ValueCase{"I2", Set<SHORT>(VT_I2, &VARIANT::iVal, -300), "-300", "Int16"},
        ValueCase{"I4", Set<LONG>(VT_I4, &VARIANT::lVal, -70000), "-70000", "Int32"},
        ValueCase{"Int", Set<INT>(VT_INT, &VARIANT::intVal, 12), "12", "Int32"},
        ValueCase{"I8", Set<LONGLONG>(VT_I8, &VARIANT::llVal, -9000000000LL), "-9000000000", "Int64"},
        ValueCase{"UI1", Set<BYTE>(VT_UI1, &VARIANT::bVal, 200), "200", "Byte"},
        ValueCase{"UI2", Set<USHORT>(VT_UI2, &VARIANT::uiVal, 60000), "60000", "UInt16"},
        ValueCase{"UI4", Set<ULONG>(VT_UI4, &VARIANT::ulVal, 4000000000u), "4000000000", "UInt32"},
        ValueCase{"UI8", Set<ULONGLONG>(VT_UI8, &VARIANT::ullVal, 18446744073709551615ull), "18446744073709551615",
                  "UInt64"},
        ValueCase{"R4", Set<FLOAT>(VT_R4, &VARIANT::fltVal, 0.5f), "0.5", "Single"},
        // Widened to double before "%.15g".
        ValueCase{"R4Widened", Set<FLOAT>(VT_R4, &VARIANT::fltVal, 0.1f), "0.100000001490116", "Single"},
        ValueCase{"R8", Set<DOUBLE>(VT_R8, &VARIANT::dblVal, 230.5), "230.5", "Double"},
        ValueCase{"R8Third", Set<DOUBLE>(VT_R8, &VARIANT::dblVal, 1.0 / 3), "0.333333333333333", "Double"},
        ValueCase{"R8Large", Set<DOUBLE>(VT_R8, &VARIANT::dblVal, 1e20), "1e+20", "Double"},
        ValueCase{"R8Small", Set<DOUBLE>(VT_R8, &VARIANT::dblVal, -2.5e-7), "-2.5e-07", "Double"},
        ValueCase{"R8Infinite", Set<DOUBLE>(VT_R8, &VARIANT::dblVal, HUGE_VAL), "inf", "Double"},
        ValueCase{"Bstr", Set<BSTR>(VT_BSTR, &VARIANT::bstrVal, StaticBstr("\xCE\xA9 ok")), "\xCE\xA9 ok", "String"},
        ValueCase{"NullBstr", Set<BSTR>(VT_BSTR, &VARIANT::bstrVal, nullptr), "", "String"},
        ValueCase{"True", Set<VARIANT_BOOL>(VT_BOOL, &VARIANT::boolVal, VARIANT_TRUE), "true", "Boolean"},
        ValueCase{"OddTrue", Set<VARIANT_BOOL>(VT_BOOL, &VARIANT::boolVal, 1), "true", "Boolean"},
        ValueCase{"False", Set<VARIANT_BOOL>(VT_BOOL, &VARIANT::boolVal, VARIANT_FALSE), "false", "Boolean"},
        ValueCase{"Dispatch", [](VARIANT& v) { v.vt = VT_DISPATCH; }, "(interface)", "IDispatch"},
        ValueCase{"Unknown", [](VARIANT& v) { v.vt = VT_UNKNOWN; }, "(interface)", "IUnknown"},
        ValueCase{"Currency", Set<LONGLONG>(VT_CY, &VARIANT::llVal, 10000), "(unknown)", "(unknown)"},
        ValueCase{"Date", Set<DATE>(VT_DATE, &VARIANT::date, 45000.5), "(unknown)", "(unknown)"},
        ValueCase{"Error", Set<SCODE>(VT_ERROR, &VARIANT::scode, E_FAIL), "(unknown)", "(unknown)"},
        ValueCase{"UInt", Set<UINT>(VT_UINT, &VARIANT::uintVal, 3), "(unknown)", "(unknown)"},
        ValueCase{"ArrayInVariant", [](VARIANT& v) { v.vt = VT_ARRAY | VT_I4; }, "(unknown)", "Int32[]"},
        ValueCase{"ArrayOfUnnamed", [](VARIANT& v) { v.vt = VT_ARRAY | VT_DATE; }, "(unknown)", "(unknown)"},
        ValueCase{"RefR8", Ref<DOUBLE>(VT_R8, 230.5), "230.5", "Double"},
        ValueCase{"RefI4", Ref<LONG>(VT_I4, -7), "-7", "Int32"},
        ValueCase{"RefBool", Ref<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE), "true", "Boolean"},
        ValueCase{"RefBstr", Ref<BSTR>(VT_BSTR, StaticBstr("MelcaroZt48")), "MelcaroZt48", "String"},
        ValueCase{"RefUnknown", Ref<IUnknown*>(VT_UNKNOWN, nullptr), "(interface)", "IUnknown"},
        ValueCase{"RefVariant", Ref<VARIANT>(VT_VARIANT, VARIANT{}), "(variant)", "VARIANT"},
        ValueCase{"RefNullPointer",
                  [](VARIANT& v) {
                    // The type still says what the pointer would lead to, so the name is Double
                    // although there is no value to read.
                    v.vt = VT_BYREF | VT_R8;
                    v.pdblVal = nullptr;
                  },
                  "(null)", "Double"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TraceValueTextTest, NumbersIgnoreTheCLocale) {
  test::DecimalCommaLocale comma;
  // Without such a locale the checks would pass and prove nothing, so the test is skipped.
  if (!comma.Active()) GTEST_SKIP() << "no decimal-comma locale could be made";
  VARIANT v{};
  v.vt = VT_R8;
  v.dblVal = 230.5;
  // printf-style formatting takes its decimal point from the C locale and would give "230,5" here;
  // the trace must keep the point.
  EXPECT_EQ(TraceValueText(v), "230.5");
  v.vt = VT_R4;
  v.fltVal = -0.25f;
  // Floats are checked as well as doubles, with a value that is exact in binary, so widening adds
  // no digits.
  EXPECT_EQ(TraceValueText(v), "-0.25");
}

}  // namespace
}  // namespace mezt48
