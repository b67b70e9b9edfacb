/*
 * Checks printf-style command formatting by the exact bytes written and the HRESULT returned. The
 * tables turn a format and its arguments into a Case whose closure calls FormatCommand, and one
 * parameterized test runs the closure and compares text and result, on failing rows too. The
 * single tests after them cover what such a row cannot express: SAFEARRAY and BSTR ownership, a
 * formatter that formats again, the position of the argument cursor, and the flushes, discards and
 * short writes seen through a RecordingBuffer or an Instrument. The last two compare numbers with
 * snprintf and repeat some under a decimal-comma locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "io/formatted_io.h"
#include "io/io_test_support.h"
#include "support/decimal_comma_locale.h"

namespace mezt48 {
namespace {

using test::FakeEnumFormatter;
using test::MakeBstrVector;
using test::MakeVector;
using test::RecordingBuffer;

// One row: a format with its arguments, the exact text and the result.
struct Case {
  std::string format;
  // Type-erases the call, so rows with different argument lists fit one parameter type. The
  // formatter comes in at run time, which gives each test run a fresh one.
  std::function<HRESULT(std::string*, IEnumFormatter*)> run;
  // For a failing row this is the text left in the string when the call returned, not an empty
  // string by default.
  std::string expected;
  HRESULT hr = S_OK;
};

// GoogleTest finds this by argument-dependent lookup and shows the format for a row; without it
// the struct would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.format << '"'; }

// Arguments are taken and captured by value, so an array decays to a pointer: kLongs arrives as a
// const std::int32_t*. The closure runs long after this call returns, hence data behind a pointer
// argument must have static storage, while a std::string argument is copied whole.
template <class... A>
Case Row(std::string format, std::string expected, A... args) {
  return {format, [=](std::string* out, IEnumFormatter* f) { return FormatCommand(out, f, format, args...); },
          expected, S_OK};
}
template <class... A>
Case Fails(HRESULT hr, std::string format, std::string partial, A... args) {
  // Reuses Row, so the partial text is compared just like a full one. "A%s" with a null pointer,
  // for example, expects "A" together with E_INVALIDARG: what was written before the failing
  // conversion stays in the string.
  Case c = Row(format, partial, args...);
  c.hr = hr;
  return c;
}

// Takes ints so that values such as 255 need no cast in the rows, and appends them one by one so
// that a zero byte counts as data. A string built from a plain literal would end at the first
// zero.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

class PrintfTable : public ::testing::TestWithParam<Case> {};

TEST_P(PrintfTable, WritesExactBytes) {
  const Case& c = GetParam();
  FakeEnumFormatter formatter;
  std::string out;
  EXPECT_EQ(c.run(&out, &formatter), c.hr) << c.format;
  EXPECT_EQ(out, c.expected) << c.format;
}

// GoogleTest demands unique names of letters, digits and underscores, which formats are not, so a
// row is named by its position. Inserting a row therefore renames those after it.
std::string Name(const ::testing::TestParamInfo<Case>& info) { return "row" + std::to_string(info.index); }

// The list arguments have static storage because the closures keep just their address. The values
// make mistakes visible: -1 as a short shows sign handling, 255 as a byte shows that bytes are
// read unsigned, and the 2 and 3 among the shorts show the byte order.
const std::int32_t kLongs[] = {1, 2, 3};
const std::int16_t kShorts[] = {-1, 2, 3};
const BYTE kBytes[] = {255, 0, 7};
const std::int64_t kInt64s[] = {-1, 5};
const float kFloats[] = {0.5f, 1.25f};
const double kDoubles[] = {1234.5, 1.0};
const std::int32_t kRadix[] = {255, 16};
const char* const kTexts[] = {"a", "b", "c"};
// The null stands second, so that the first text and the separator are already written when the
// list fails, leaving "a,".
const char* const kTextsWithNull[] = {"a", nullptr};
const std::int32_t kModes[] = {0, 1, 2};
// 9 has no keyword in the fake "Mode" table and sits between two valid values, so the list must
// stop in the middle.
const std::int32_t kBadModes[] = {0, 9, 1};
const std::int16_t kBools16[] = {-1, 0};
// Same values as kBools16 in elements of the wrong width: a VARIANT_BOOL list is expected to
// refuse 32-bit elements.
const std::int32_t kBools32[] = {-1, 0};

// The length letters cut the value before it is printed: 70000 as "%hd" keeps its low 16 bits,
// 70000 - 65536 = 4464, and 300 as "%bd" keeps 300 - 256 = 44. "%c" likewise takes the low byte of
// 0x141, which is 'A'. A negative width from "*" means left-justified, and zero with precision 0
// prints no digit.
INSTANTIATE_TEST_SUITE_P(
    WholeNumbers, PrintfTable,
    ::testing::Values(Row("%d", "5", 5), Row("%hd", "4464", 70000), Row("%bd", "44", 300), Row("%hu", "65535", -1),
                      Row("%hx", "ffff", -1), Row("%x", "ffffffff", -1), Row("%u", "4294967295", -1),
                      Row("%o", "10", 8), Row("%i", "-3", -3), Row("%ld", "-2147483648", INT32_MIN),
                      Row("%Id", "-9223372036854775808", INT64_MIN), Row("%Ix", "ffffffffffffffff", std::int64_t{-1}),
                      Row("%+d", "+5", 5), Row("% d", " 5", 5), Row("%05d", "-0042", -42), Row("%-5d|", "42   |", 42),
                      Row("%.3d", "007", 7), Row("%.0d", "", 0), Row("%8.3d", "     007", 7),
                      Row("%*d", "    42", 6, 42), Row("%*d", "42    ", -6, 42), Row("%0*d", "00042", 5, 42),
                      Row("%c", "A", 'A'), Row("%3c", "  A", 'A'), Row("%-3c|", "A  |", 'A'), Row("%c", "A", 0x141)),
    Name);

// Edge cases follow C: 2.675 is stored slightly below its decimal value and gives 2.67, 2.5 with
// no decimals goes to the even 2, a negative "*" precision counts as none and yields six decimals,
// and the zero flag pads infinity with blanks.
INSTANTIATE_TEST_SUITE_P(
    Reals, PrintfTable,
    ::testing::Values(Row("VOLT %0.15lg", "VOLT 1.5", 1.5), Row("PROG:STEP%d %0.15lg", "PROG:STEP3 250", 3, 250.0),
                      Row("%0.15lg", "0.1", 0.1), Row("%0.15lg", "1e-05", 1e-5), Row("%f", "2.500000", 2.5),
                      Row("%f", "0.500000", 0.5f), Row("%e", "1.234500e+03", 1234.5), Row("%E", "1.234500E+03", 1234.5),
                      Row("%g", "0.0001", 0.0001), Row("%G", "1E-05", 1e-5), Row("%e", "1.000000e+300", 1e300),
                      Row("%.2f", "2.67", 2.675), Row("%8.3f", "   3.142", 3.14159), Row("%*.*f", "   3.142", 8, 3, 3.14159),
                      Row("%.*f", "3.141590", -1, 3.14159), Row("%+.1f", "+1.0", 1.0), Row("%010.2f", "-000001.50", -1.5),
                      Row("%Lf", "2.500000", 2.5), Row("%f", "inf", HUGE_VAL), Row("%5f", " -inf", -HUGE_VAL),
                      Row("%05f", "  inf", HUGE_VAL), Row("%E", "NAN", std::numeric_limits<double>::quiet_NaN()),
                      Row("%.0f", "2", 2.5), Row("%g", "-0", -0.0)),
    Name);

// Form 1 rounds halves upward, so 2.5 gives 3 but -2.5 gives -2, and 3e9, outside the 32-bit
// range, gives -2147483648. In the #H, #Q and #B forms the width includes the prefix and zero fill
// goes behind it: 255 in width 8 is "#H0000FF". There "h" does not narrow, so -1 still prints
// eight F digits.
INSTANTIATE_TEST_SUITE_P(
    NumberForms, PrintfTable,
    ::testing::Values(Row("%@1d", "-5", -5), Row("%@1lf", "3", 2.5), Row("%@1lf", "-2", -2.5), Row("%@1lf", "-3", -2.7),
                      Row("%@1lf", "-2147483648", 3e9), Row("%@2d", "5.000000", 5), Row("%@3lf", "1.234500E+03", 1234.5),
                      Row("%@Hd", "#HFF", 255), Row("%@Qd", "#Q10", 8), Row("%@Bd", "#B101", 5), Row("%@Bd", "#B0", 0),
                      Row("%@Hd", "#H0", 0), Row("%@Qd", "#Q0", 0),
                      Row("%@H8d", "    #HFF", 255), Row("%-@H8d|", "#HFF    |", 255), Row("%0@H8d", "#H0000FF", 255),
                      Row("%0@H8d", "#H000000", 0), Row("%@H.4d", "#H00FF", 255), Row("%@H3d", "#HFF", 255),
                      Row("%@B.6d", "#B000101", 5), Row("%@B12d", "       #B101", 5), Row("%0@B12d", "#B0000000101", 5),
                      Row("%-@B8d|", "#B101   |", 5), Row("%@Hd", "#HFFFFFFFF", -1),
                      Row("%@HId", "#HFFFFFFFFFFFFFFFF", std::int64_t{-1}), Row("%@Hhd", "#HFFFFFFFF", -1),
                      Row("%@Hbd", "#HFF", 255), Row("%@Qd", "#Q37777777777", -1),
                      Row("%@Bd", "#B11111111111111111111111111111111", -1),
                      Row("%@BId", "#B" + std::string(64, '1'), std::int64_t{-1}), Row("%@Hlf", "#H3", 2.5),
                      Row("%+@1d", "+7", 7),
                      // The text after the form letter keeps its C meaning: a blank flag.
                      Row("%@1 d", " 5", 5), Row("%@2 d", " 5.000000", 5), Row("%@1 d", "-5", -5),
                      Row("%@1 4d", "   5", 5)),
    Name);

// The number after the separator is the element count, and a C array carries no length, so leaving
// the count out is an error while 0 writes nothing. A width applies to the single element, not to
// the list. With two stars the width is taken before the count, then the array. Element types must
// match here: "%,2f" reads floats and "%,2lf" doubles.
INSTANTIATE_TEST_SUITE_P(
    NumberLists, PrintfTable,
    ::testing::Values(Fails(E_UNEXPECTED, "%,d", "", kLongs), Row("%,3d", "1,2,3", kLongs),
                      Row("%(;)3d", "1;2;3", kLongs), Row("%(s)3d", "1 2 3", kLongs), Row("%(n)2d", "1\n2", kLongs),
                      Row("%(t)2ld", "1\t2", kLongs), Row("%(r)2d", "1\r2", kLongs), Row("%(:)2d", "1:2", kLongs), Row("%5,3d", "    1,    2,    3", kLongs),
                      Row("%,0d|", "|", kLongs), Row("%,*d", "1,2", 2, kLongs), Row("%*,*d", " 1, 2", 2, 2, kLongs),
                      Row("%,3hd", "-1,2,3", kShorts), Row("%,3bd", "255,0,7", kBytes), Row("%,2Id", "-1,5", kInt64s),
                      Row("%,2f", "0.500000,1.250000", kFloats), Row("%,2lf", "1234.500000,1.000000", kDoubles),
                      Row("%,2Lf", "1234.500000,1.000000", kDoubles),
                      Row("%@3,2lf", "1.234500E+03,1.000000E+00", kDoubles), Row("%@H,2d", "#HFF,#H10", kRadix),
                      Fails(E_INVALIDARG, "%,3d", "", kDoubles), Fails(E_INVALIDARG, "%,3d", "", nullptr),
                      Fails(E_INVALIDARG, "%,*d", "", -2, kLongs)),
    Name);

// Quotes belong to the text that width and precision measure: "%8qs" puts three blanks before the
// five characters of 'abc', and "%.3qs" keeps the opening quote and two letters, losing the
// closing one. A std::string is written up to its first zero byte, so "ab\0cd" gives "ab".
INSTANTIATE_TEST_SUITE_P(
    Strings, PrintfTable,
    ::testing::Values(Row("%s", "abc", "abc"), Row("%qs", "'abc'", "abc"), Row("%Qs", "\"abc\"", "abc"),
                      Row("%8qs", "   'abc'", "abc"), Row("%.3qs", "'ab", "abcdef"), Row("%-6s|", "abc   |", "abc"),
                      Row("%s", "a b", std::string("a b")), Row("%$Cs", "", std::string()),
                      Row("%$Cs", "x y", std::string("x y")), Row("[%5$Cs]", "[  x y]", std::string("x y")),
                      Row("%s", "ab", std::string("ab\0cd", 5)), Fails(E_INVALIDARG, "A%s", "A", nullptr),
                      Fails(E_INVALIDARG, "%s", "", static_cast<const char*>(nullptr)),
                      Fails(E_INVALIDARG, "%s", "", 5), Fails(E_INVALIDARG, "%$Bs", "", static_cast<BSTR>(nullptr)),
                      Row("%,3s", "a,b,c", kTexts),
                      Row("%(n)3s", "a\nb\nc", kTexts),
                      Row("%,2qs", "'a','b'", kTexts),
                      Fails(E_INVALIDARG, "%,2s", "a,", kTextsWithNull),
                      Fails(E_UNEXPECTED, "%,$Ss", "", 1), Fails(E_UNEXPECTED, "%,s", "", nullptr)),
    Name);

// 0xFFFF must give "ON" although the fake table knows just -1 and 0, so a VARIANT_BOOL value has
// to be narrowed to 16 signed bits before the lookup. In a list the separator goes out before the
// next keyword is looked up, which is why the failing list leaves "AC,".
INSTANTIATE_TEST_SUITE_P(
    Enumerations, PrintfTable,
    ::testing::Values(Row("SYST:BEEP %{VARIANT_BOOL}s", "SYST:BEEP ON", VARIANT_TRUE),
                      Row("%{VARIANT_BOOL}s", "OFF", VARIANT_FALSE), Row("%{VARIANT_BOOL}s", "ON", 0xFFFF),
                      Row("%{ VARIANT_BOOL }s", "ON", -1), Row("%{Mode}s", "DC", 1), Row("%{Mode}6s", "    DC", 1),
                      Row("%{Mode}-6s|", "DC    |", 1), Row("%{Mode}Qs", "\"DC\"", 1), Row("%{Mode}.4s", "LONG", 2),
                      Fails(test::kNoKeyword, "MODE %{Mode}s", "MODE ", 9),
                      Fails(test::kUnknownEnum, "%{Other}s", "", 1),
                      Row("%{Mode},2s", "AC,DC", kModes),
                      Row("%{Mode}(s)3s", "AC DC LONGKEY", kModes),
                      Fails(test::kNoKeyword, "%{Mode},3s", "AC,", kBadModes),
                      Row("%{VARIANT_BOOL},2s", "ON,OFF", kBools16),
                      Fails(E_INVALIDARG, "%{VARIANT_BOOL},2s", "", kBools32)),
    Name);

// A "b" block starts with '#', the number of length digits and the byte length: two shorts are 4
// bytes, hence "#14". "B" writes "#0", the data and a closing line feed. "y" writes bare data with
// the high byte first unless "!ol" asks for the low byte first, so the short 2 becomes 0, 2 or 2,
// 0.
INSTANTIATE_TEST_SUITE_P(
    Binary, PrintfTable,
    ::testing::Values(Row("%3b", Bytes({'#', '1', '3', 255, 0, 7}), kBytes),
                      // The string writer does not swap: multi-byte elements in host order.
                      Row("%2hb", Bytes({'#', '1', '4', 0xFF, 0xFF, 2, 0}), kShorts),
                      Row("%0B", "#0\n", kBytes), Row("%0b", "#10", kBytes), Fails(E_UNEXPECTED, "%b", ""),
                      Fails(E_INVALIDARG, "%2b", "", nullptr), Fails(E_INVALIDARG, "%2hb", "", kBytes),
                      Row("%1zb", Bytes({'#', '1', '4', 0, 0, 0, 0x3F}), kFloats),
                      Row("%1Zb", Bytes({'#', '1', '8', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), &kDoubles[1]),
                      Row("%1Ib", Bytes({'#', '1', '8', 5, 0, 0, 0, 0, 0, 0, 0}), &kInt64s[1]),
                      Row("%3lB", "#0" + Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}) + "\n", kLongs),
                      Row("%3hy", Bytes({0xFF, 0xFF, 0, 2, 0, 3}), kShorts),
                      Row("%3!olhy", Bytes({0xFF, 0xFF, 2, 0, 3, 0}), kShorts),
                      Row("%3!oly", Bytes({255, 0, 7}), kBytes), Row("%1!obly", Bytes({0, 0, 0, 1}), kLongs),
                      Row("%1!olly", Bytes({1, 0, 0, 0}), kLongs), Fails(E_UNEXPECTED, "%y", "", kBytes),
                      Fails(E_INVALIDARG, "%y", "", nullptr)),
    Name);

// Compare two kinds of failure: a bad format is found before anything is written, even when its
// first conversion is valid, whereas a bad argument is found when its conversion is reached. So
// "VOLT %d %s" with a null string leaves "VOLT 1 ".
INSTANTIATE_TEST_SUITE_P(
    Literals, PrintfTable,
    ::testing::Values(Row("", ""), Row("VOLT?", "VOLT?"), Row("50%%", "50%"), Row("a%%%%b", "a%%b"),
                      Row("A\nB", "A\nB"),
                      // A format that does not split writes nothing and takes no argument.
                      Fails(E_UNEXPECTED, "VOLT %0.15lg%q", "", 1.5), Fails(E_UNEXPECTED, "%8@Hd", "", 1),
                      Fails(E_UNEXPECTED, "A%(st)d", "", kLongs),
                      // Missing arguments and arguments of the wrong kind.
                      Fails(E_INVALIDARG, "%d", ""), Fails(E_INVALIDARG, "%d", "", 1.5),
                      Fails(E_INVALIDARG, "%f", "", 1), Fails(E_INVALIDARG, "%Id", "", 1),
                      Fails(E_INVALIDARG, "%d", "", std::int64_t{1}), Fails(E_INVALIDARG, "%*d", "", 1.0, 2),
                      Fails(E_INVALIDARG, "VOLT %d %s", "VOLT 1 ", 1, nullptr)),
    Name);

TEST(Printf, SafeArrayArguments) {
  FakeEnumFormatter formatter;
  SafeArrayPtr longs(MakeVector<std::int32_t>(VT_I4, {1, 2}));
  SafeArrayPtr reals(MakeVector<double>(VT_R8, {0.5, 2}));
  SafeArrayPtr floats(MakeVector<float>(VT_R4, {0.5f}));
  SafeArrayPtr bytes(MakeVector<BYTE>(VT_UI1, {'h', 'e', 'l', 'l', 'o'}));
  SafeArrayPtr bools(MakeVector<std::int16_t>(VT_I2, {-1, 0, -1}));
  SafeArrayPtr texts(MakeBstrVector({"x", "y"}));
  // Lower bound 1 instead of 0; the elements and their type would otherwise suit "%d".
  SafeArrayPtr based(SafeArrayCreateVector(VT_I4, 1, 2));
  SAFEARRAYBOUND twoByTwo[2] = {{2, 0}, {2, 0}};
  SafeArrayPtr matrix(SafeArrayCreate(VT_I4, 2, twoByTwo));

  // Hides the Row function template inside this test. A SAFEARRAY knows its length, so the count
  // before "$S" may be missing, and one beyond the end is cut to the array. A count of 0 means the
  // whole array for lists and blocks, unlike with C arrays, but nothing for raw data.
  struct Row {
    const char* format;
    SAFEARRAY* array;
    std::string expected;
    HRESULT hr;
  } rows[] = {
      {"%,$Sd", longs.Get(), "1,2", S_OK},
      {"%,1$Sd", longs.Get(), "1", S_OK},
      {"%,9$Sd", longs.Get(), "1,2", S_OK},
      {"%,0$Sd", longs.Get(), "1,2", S_OK},
      {"%,$Shd", longs.Get(), "", E_INVALIDARG},
      {"%,$Sle", reals.Get(), "5.000000e-01,2.000000e+00", S_OK},
      {"%,$Sf", floats.Get(), "0.500000", S_OK},
      {"%,$Sf", reals.Get(), "", E_INVALIDARG},
      {"%,$Sd", based.Get(), "", E_INVALIDARG},
      {"%,$Sd", matrix.Get(), "", E_INVALIDARG},
      {"%$Sb", bytes.Get(), "#15hello", S_OK},
      {"%2$Sb", bytes.Get(), "#12he", S_OK},
      {"%9$Sb", bytes.Get(), "#15hello", S_OK},
      {"%$Shb", bytes.Get(), "", E_INVALIDARG},  // element size differs from the conversion's
      {"%$Sy", bytes.Get(), "hello", S_OK},
      {"%0$Sy", bytes.Get(), "", S_OK},  // raw data: 0 writes nothing, where a block writes all
      {"%0$Sb", bytes.Get(), "#15hello", S_OK},
      {"%2!ol$Sy", bytes.Get(), "he", S_OK},
      {"%2$S!oly", bytes.Get(), "", E_UNEXPECTED},  // the byte order stands before "$S"
      {"%,$S$Bs", texts.Get(), "x,y", S_OK},
      {"%(s)$S$BQs", texts.Get(), "\"x\" \"y\"", S_OK},
      {"%,$S$Bs", longs.Get(), "", E_INVALIDARG},
      {"%{VARIANT_BOOL},$Ss", bools.Get(), "ON,OFF,ON", S_OK},
      {"%{VARIANT_BOOL},2$Ss", bools.Get(), "ON,OFF", S_OK},
      {"%{Mode},$Ss", longs.Get(), "DC,LONGKEY", S_OK},
      {"%{Mode},$Ss", bools.Get(), "", E_INVALIDARG},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(FormatCommand(&out, &formatter, r.format, r.array), r.hr) << r.format;
    EXPECT_EQ(out, r.expected) << r.format;
    // Reading the elements locks the array, and SafeArrayDestroy refuses a locked one. The check
    // runs for failing rows too, since an early return is where an unlock is easily lost.
    ULONG locks = r.array->cLocks;
    EXPECT_EQ(locks, 0u) << r.format << " leaves the array locked";
  }
  std::string out;
  // The count now comes from an argument placed before the array and must act like a literal one:
  // 0 writes nothing for raw data. The string is still empty afterwards, so the next call needs no
  // clear although FormatCommand appends.
  EXPECT_EQ(FormatCommand(&out, &formatter, "%*$Sy", 0, bytes.Get()), S_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(FormatCommand(&out, &formatter, "%*$Sy", 2, bytes.Get()), S_OK);
  EXPECT_EQ(out, "he");
  out.clear();
  EXPECT_EQ(FormatCommand(&out, &formatter, "%,$Sd", static_cast<SAFEARRAY*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(FormatCommand(&out, &formatter, "%$Sb", longs.Get()), E_INVALIDARG);
}

// The array check of the typed writes: each refusal with and without a
// reporter, in the order one-dimensional, zero-based, element type.
TEST(Printf, CheckSafeArrayRefusesInOrder) {
  SafeArrayPtr longs(MakeVector<std::int32_t>(VT_I4, {1, 2}));
  SafeArrayPtr based(SafeArrayCreateVector(VT_R8, 1, 2));  // also of another type: the bound decides first
  // Breaks all three rules at once, being two-dimensional, one-based and of type VT_R8, so the
  // expected detail shows that the dimensions are checked first.
  SAFEARRAYBOUND twoByTwo[2] = {{2, 1}, {2, 1}};
  SafeArrayPtr matrix(SafeArrayCreate(VT_R8, 2, twoByTwo));
  constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);
  constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
  struct Row {
    SAFEARRAY* array;
    VARTYPE expected;
    // The same refusal has two results: a plain COM code when there is nobody to report to, and
    // otherwise the code that the reporter returns for its message. kAnyType turns off the element
    // type comparison alone.
    HRESULT alone;  // without a reporter
    HRESULT reported;
    std::vector<std::string> inserts;
    std::string detail;
  } rows[] = {
      {nullptr, VT_I4, E_POINTER, kNullPointer, {"TestMethod", "SAFEARRAY is NULL."}, ""},
      {matrix.Get(), VT_I4, E_INVALIDARG, kInvalidValue, {"<Unknown Value>", "TestMethod", "psa"},
       "SAFEARRAY is not one-dimensional."},
      {based.Get(), VT_I4, E_INVALIDARG, kInvalidValue, {"<Unknown Value>", "TestMethod", "psa"},
       "SAFEARRAY is not zero-based."},
      {longs.Get(), VT_R8, E_INVALIDARG, kInvalidValue, {"<Unknown Value>", "TestMethod", "psa"},
       "SAFEARRAY was not of the expected type."},
      {longs.Get(), VT_I4, S_OK, S_OK, {}, ""},
      {longs.Get(), CFormattedIo::kAnyType, S_OK, S_OK, {}, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CFormattedIo::CheckSafeArray(r.array, r.expected, nullptr), r.alone) << r.detail;
    test::FakeReporter reporter;
    EXPECT_EQ(CFormattedIo::CheckSafeArray(r.array, r.expected, &reporter), r.reported) << r.detail;
    if (r.reported == S_OK) {
      EXPECT_TRUE(reporter.reports.empty());
      continue;
    }
    // Stops here on a mismatch, because the next lines index the first report.
    ASSERT_EQ(reporter.reports.size(), 1u) << r.detail;
    EXPECT_EQ(reporter.reports[0].inserts, r.inserts) << r.detail;
    EXPECT_EQ(reporter.reports[0].detail, r.detail);
  }
}

TEST(Printf, BstrArguments) {
  // A long text ending in a non-ASCII character must come back from the BSTR byte for byte, both
  // as a single argument and as a list element with quotes around it.
  std::string longText(200, 'x');
  BStr text(longText + "\u00e9");
  BStr a("a b");
  BSTR list[] = {a.Get(), text.Get()};
  std::string out;
  EXPECT_EQ(FormatCommand(&out, nullptr, "T %$Bs;", text.Get()), S_OK);
  EXPECT_EQ(out, "T " + longText + "\u00e9;");
  out.clear();
  EXPECT_EQ(FormatCommand(&out, nullptr, "%,2$BQs", list), S_OK);
  EXPECT_EQ(out, "\"a b\",\"" + longText + "\u00e9\"");
}

TEST(Printf, NullFormatterFailsOnlyAtEnumerations) {
  // Kept across the four calls, so the final "A1B" is their sum: nothing, "A1", the literal "B"
  // before the failing enumeration, and nothing from the list.
  std::string out;
  EXPECT_EQ(FormatCommand(&out, nullptr, ""), S_OK);
  EXPECT_EQ(FormatCommand(&out, nullptr, "A%d", 1), S_OK);
  EXPECT_EQ(FormatCommand(&out, nullptr, "B%{VARIANT_BOOL}s", -1), E_INVALIDARG);
  EXPECT_EQ(FormatCommand(&out, nullptr, "%{Mode},1s", kLongs), E_INVALIDARG);
  EXPECT_EQ(out, "A1B");
}

// A formatter that formats text of its own while it is asked: the outer
// format must not be disturbed by the inner one, also where the outer
// format's tokens are the remembered ones (the format split last on the
// thread), which the list reads in place while the inner one is split.
class NestingFormatter : public FakeEnumFormatter {
 public:
  // The inner call can pass a null formatter because its format has no enumeration. A value of 1
  // yields "<1:in>", which the outer call then writes as the keyword.
  HRESULT FormatEnum(std::string_view, LONG value, std::string* keyword) override {
    std::string inner;
    HRESULT hr = FormatCommand(&inner, nullptr, "<%d:%s>", value, "in");
    if (FAILED(hr)) return hr;
    *keyword = inner;
    return S_OK;
  }
};

TEST(Printf, NestedFormattingKeepsTheOuterFormat) {
  NestingFormatter formatter;
  std::string out;
  EXPECT_EQ(FormatCommand(&out, &formatter, "A%{Mode}s%dB%s", 1, 2, "x"), S_OK);
  EXPECT_EQ(out, "A<1:in>2Bx");
  out.clear();
  EXPECT_EQ(FormatCommand(&out, &formatter, "A%{Mode}s%dB%s", 3, 4, "y"), S_OK);
  EXPECT_EQ(out, "A<3:in>4By") << "the same format again, split or remembered";
  // This formatter splits no format of its own, so after its call the outer format is the one
  // split last on the thread. The fourth call then starts from that state, and its inner format is
  // split while the outer one is still being worked through.
  FakeEnumFormatter plain;
  out.clear();
  EXPECT_EQ(FormatCommand(&out, &plain, "A%{Mode}s%dB%s", 0, 5, "z"), S_OK);
  EXPECT_EQ(out, "AAC5Bz");
  out.clear();
  EXPECT_EQ(FormatCommand(&out, &formatter, "A%{Mode}s%dB%s", 6, 7, "w"), S_OK);
  EXPECT_EQ(out, "A<6:in>7Bw") << "the outer format remembered, the inner one split while it is read";
}

TEST(Printf, FormatCommandAppendsAndChecksItsOutput) {
  std::string out = "A";
  EXPECT_EQ(FormatCommand(&out, nullptr, "B%d", 1), S_OK);
  EXPECT_EQ(out, "AB1");
  EXPECT_EQ(FormatCommand(nullptr, nullptr, "B"), E_POINTER);
  ArgCursor none;
  EXPECT_EQ(CFormattedIo::Printf(nullptr, nullptr, "x", none), E_INVALIDARG);
}

TEST(Printf, TakesExactlyItsArgumentsFromTheSharedCursor) {
  double reply = 0;
  // Five arguments for a format that needs four: width 8, precision 3, the value 2.5 and the list
  // pointer. The address of reply must stay in the cursor for whoever reads on from it, hence
  // position 4 with 1 remaining.
  auto packed = PackFormatArgs(8, 3, 2.5, kLongs, &reply);
  ArgCursor cursor(packed.data(), packed.size());
  RecordingBuffer out;
  EXPECT_EQ(CFormattedIo::Printf(&out, nullptr, "%*.*f %,1d", cursor), S_OK);
  EXPECT_EQ(out.All(), "   2.500 1");
  EXPECT_EQ(cursor.Position(), 4u);
  EXPECT_EQ(cursor.Remaining(), 1u);

  // A format that does not split takes nothing.
  ArgCursor again(packed.data(), packed.size());
  // The lone "%" at the end spoils the format as a whole, so the valid "%d" before it must not
  // consume its argument.
  EXPECT_EQ(CFormattedIo::Printf(&out, nullptr, "%d%", again), E_UNEXPECTED);
  EXPECT_EQ(again.Position(), 0u);
}

TEST(Printf, LineFeedOfLiteralTextFlushesTheBuffer) {
  RecordingBuffer out;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&out, nullptr, "A%d\nB%s\n", 1, "x"), S_OK);
  // The pieces are "A", "1", "\n", "B", "x" and "\n": a line feed in literal text is written on
  // its own with the end flag set, and the text around it without. An assertion, as the lines
  // below index the calls.
  ASSERT_EQ(out.calls.size(), 6u);
  EXPECT_EQ(out.calls[0].bytes, "A");
  EXPECT_FALSE(out.calls[0].sendEnd);
  EXPECT_EQ(out.calls[2].bytes, "\n");
  EXPECT_TRUE(out.calls[2].sendEnd);
  EXPECT_EQ(out.calls[3].bytes, "B");
  EXPECT_EQ(out.calls[4].bytes, "x");
  EXPECT_TRUE(out.calls[5].sendEnd);
  EXPECT_EQ(out.All(), "A1\nBx\n");
  // "\n" inside a conversion's output (a list separator) does not flush.
  RecordingBuffer list;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&list, nullptr, "%(n)2d", kLongs), S_OK);
  for (const auto& c : list.calls) EXPECT_FALSE(c.sendEnd);
}

TEST(Printf, FailingWriteDiscardsTheUnsentText) {
  RecordingBuffer out;
  // Writes count from 0, so "VOLT " and "1" are accepted and ";CURR " is refused. One discard must
  // then take back both accepted pieces.
  out.failFrom = 2;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&out, nullptr, "VOLT %d;CURR %d", 1, 2), E_FAIL);
  EXPECT_EQ(out.discards, 1);
  EXPECT_EQ(out.pending, "");
  RecordingBuffer conversion;
  // Here no write is refused; the null string argument fails its conversion, and the text already
  // buffered must be taken back in the same way.
  EXPECT_EQ(CFormattedIo::PrintfArgs(&conversion, nullptr, "VOLT %d %s", 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(conversion.discards, 1);
  RecordingBuffer fine;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&fine, nullptr, "VOLT %d", 1), S_OK);
  EXPECT_EQ(fine.discards, 0);
  EXPECT_EQ(fine.pending, "VOLT 1");
}

// A failing call takes back its own unsent text only: what an earlier call
// buffered goes out with the next flush, whole.
TEST(Printf, FailingCallTakesBackOnlyItsOwnText) {
  // Runs over CInstrBuffer itself, since RecordingBuffer has no sending side. None of the formats
  // holds a line feed, so the first text is still buffered when the two later calls fail, and a
  // discard reaching too far would lose it.
  test::Instrument in;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&in.buffer, nullptr, "VOLT %d;", 5), S_OK);
  EXPECT_EQ(CFormattedIo::PrintfArgs(&in.buffer, nullptr, "CURR %d;%s", 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::PrintfArgs(&in.buffer, nullptr, "%{Mode}s", 1), E_INVALIDARG);
  EXPECT_EQ(in.buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(in.device.AllSent(), "VOLT 5;\n");
}

TEST(Printf, ShortWriteIsUnexpected) {
  RecordingBuffer out;
  // Each write then takes one byte less than given and still returns S_OK, so the formatter can
  // notice the loss just by comparing the written count with the length it passed.
  out.shortWrites = true;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&out, nullptr, "%d", 12), E_UNEXPECTED);
  RecordingBuffer block;
  block.shortWrites = true;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&block, nullptr, "%2b", kBytes), E_UNEXPECTED);
}

TEST(Printf, BlocksFollowTheBufferSwapFlagAndRawDataDoesNot) {
  RecordingBuffer out;
  out.swap = true;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&out, nullptr, "%2hb", kShorts), S_OK);
  EXPECT_EQ(out.All(), Bytes({'#', '1', '4', 0xFF, 0xFF, 0, 2}));
  RecordingBuffer wide;
  wide.swap = true;
  // 300 longs make 1200 bytes, which needs four length digits and so a header of 6 bytes. The last
  // element, 299, is 1 * 256 + 43 and must arrive as 0, 0, 1, 43 once swapped.
  std::int32_t many[300];
  for (int i = 0; i < 300; ++i) many[i] = i;
  EXPECT_EQ(CFormattedIo::PrintfArgs(&wide, nullptr, "%300lb", many), S_OK);
  std::string all = wide.All();
  ASSERT_EQ(all.size(), 6u + 1200u);
  EXPECT_EQ(all.substr(0, 6), "#41200");
  EXPECT_EQ(all.substr(6 + 299 * 4), Bytes({0, 0, 1, 43}));
  RecordingBuffer raw;
  raw.swap = true;
  // The explicit "!ol" decides the byte order: 2 goes out as 2, 0 even though the buffer asks for
  // swapping.
  EXPECT_EQ(CFormattedIo::PrintfArgs(&raw, nullptr, "%2!olhy", kShorts), S_OK);
  EXPECT_EQ(raw.All(), Bytes({0xFF, 0xFF, 2, 0}));
}

// The formatting of whole and real numbers matches the C library's in the C
// locale for any flags, width and precision.
TEST(Printf, NumbersMatchTheCLibrary) {
  // The fixed seed makes each run go through the same 20000 formats, so a reported mismatch can be
  // reproduced.
  std::mt19937_64 rng(7);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const char* flagSets[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "- 0"};
  for (int i = 0; i < 20000; ++i) {
    std::string flags = flagSets[below(9)];
    // Left out in two of three rounds, else 0 to 24. A drawn 0 is read as the zero flag by both
    // sides, so it needs no special case.
    std::string width = below(3) ? "" : std::to_string(below(25));
    std::string precision = below(3) ? "" : "." + std::to_string(below(20));
    std::string spec = "%" + flags + width + precision;
    std::string ours, format;
    // Large enough for the longest case: a double near 1e308 in "%f" has 309 digits before the
    // point, plus sign, point and up to 19 decimals.
    char theirs[512];
    if (i % 2) {
      const char conv = "diuxo"[below(5)];
      // The random shift of 0 to 63 bits spreads the magnitudes, so that small numbers of either
      // sign occur as well as full 64-bit ones.
      std::int64_t v = static_cast<std::int64_t>(rng()) >> below(64);
      if (below(2)) {
        // "I" marks a 64-bit argument here, where the C library wants "ll"; the rest of the format
        // is identical.
        format = spec + "I" + conv;
        std::snprintf(theirs, sizeof theirs, (spec + "ll" + conv).c_str(), static_cast<long long>(v));
        ASSERT_EQ(FormatCommand(&ours, nullptr, format, v), S_OK) << format;
      } else {
        format = spec + conv;
        std::snprintf(theirs, sizeof theirs, format.c_str(), static_cast<int>(v));
        ASSERT_EQ(FormatCommand(&ours, nullptr, format, static_cast<std::int32_t>(v)), S_OK) << format;
      }
    } else {
      const char conv = "feEgG"[below(5)];
      // Random bits reach infinities, NaNs, subnormals and extreme exponents. About half of the
      // rounds then replace the value by an ordinary quotient of at most a million in size, which
      // raw bits would seldom give.
      std::uint64_t bits = rng();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      if (below(2)) v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / (1 + below(1000));
      format = spec + "l" + conv;
      std::snprintf(theirs, sizeof theirs, (spec + conv).c_str(), v);
      ASSERT_EQ(FormatCommand(&ours, nullptr, format, v), S_OK) << format;
    }
    ASSERT_EQ(ours, theirs) << format;
  }
}

TEST(Printf, NumbersIgnoreTheProcessLocale) {
  test::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active()) << "no decimal-comma locale could be made (localedef)";
  char c[32];
  // Guards against an empty success: if snprintf still wrote a point, the comparison below would
  // prove nothing.
  std::snprintf(c, sizeof c, "%.1f", 1.5);
  ASSERT_STREQ(c, "1,5") << "the locale is in force";
  std::string out;
  // Takes the decimal point through several routes: a plain real, an exponent, the forms 3 and 2,
  // the latter from a whole number, and a list of floats.
  EXPECT_EQ(FormatCommand(&out, nullptr, "VOLT %0.15lg;%e;%@3lf;%@2d;%,2f", 1.5, 1234.5, 0.25, 3, kFloats), S_OK);
  EXPECT_EQ(out, "VOLT 1.5;1.234500e+03;2.500000E-01;3.000000;0.500000,1.250000");
}

}  // namespace
}  // namespace mezt48
