#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "io/formatted_io.h"
#include "io/instr_buffer.h"
#include "io/io_test_support.h"
#include "support/decimal_comma_locale.h"

namespace mezt48 {
namespace {

using test::FakeDevice;
using test::FakeEnumFormatter;
using test::FakeReporter;
using test::Instrument;

std::string Show(std::int64_t v) { return std::to_string(v); }
std::string Show(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}
std::string Show(float v) { return Show(static_cast<double>(v)); }

// One row: a reply read with a format into one destination, the result, the
// value stored (the destination starts as 77 or "?", so an untouched one
// shows that) and what is left of the reply.
struct Row {
  std::string format;
  std::string reply;
  HRESULT hr;
  std::string value;
  std::string rest;
  std::function<HRESULT(Instrument&, std::string*)> run;
};

void PrintTo(const Row& r, std::ostream* os) { *os << '"' << r.format << "\" on \"" << r.reply << '"'; }

template <class T>
Row One(std::string format, std::string reply, HRESULT hr, std::string value, std::string rest = "") {
  return {format, reply, hr, value, rest, [format](Instrument& in, std::string* shown) {
            T v = static_cast<T>(77);
            HRESULT r = in.Scan(format, &v);
            if constexpr (std::is_integral_v<T>) *shown = Show(static_cast<std::int64_t>(v));
            else *shown = Show(v);
            return r;
          }};
}

// Text into a std::string ("$C"), a BSTR ("$B") or a char buffer of 16.
Row Text(std::string format, std::string reply, HRESULT hr, std::string value, std::string rest = "") {
  return {format, reply, hr, value, rest, [format](Instrument& in, std::string* shown) {
            HRESULT r;
            if (format.find("$C") != std::string::npos) {
              std::string v = "?";
              r = in.Scan(format, &v);
              *shown = v;
            } else if (format.find("$B") != std::string::npos) {
              BStr v("?");
              r = in.Scan(format, v.Out());
              *shown = v.Utf8();
            } else {
              char v[16] = "?";
              r = in.Scan(format, v);
              *shown = v;
            }
            return r;
          }};
}

// Two numbers: the format, then both values joined by "|".
Row Two(std::string format, std::string reply, HRESULT hr, std::string value, std::string rest = "") {
  return {format, reply, hr, value, rest, [format](Instrument& in, std::string* shown) {
            std::int32_t a = 77, b = 77;
            HRESULT r = format.find("%*") == 0 ? in.Scan(format, &b) : in.Scan(format, &a, &b);
            *shown = std::to_string(a) + "|" + std::to_string(b);
            return r;
          }};
}

// A number, then a character: both joined by "|" (the character stays '?'
// when the engine stops before it).
template <class T>
Row NumberThenChar(std::string format, std::string reply, HRESULT hr, std::string value, std::string rest = "") {
  return {format, reply, hr, value, rest, [format](Instrument& in, std::string* shown) {
            T v = static_cast<T>(77);
            char c = '?';
            HRESULT r = in.Scan(format, &v, &c);
            if constexpr (std::is_integral_v<T>) *shown = Show(static_cast<std::int64_t>(v));
            else *shown = Show(v);
            *shown += '|';
            *shown += c;
            return r;
          }};
}

class ScanfTable : public ::testing::TestWithParam<Row> {};

// Each row gives the same result, value and rest however the device cuts
// the reply into pieces.
TEST_P(ScanfTable, ReadsTheSameInPiecesOfAnySize) {
  const Row& row = GetParam();
  std::size_t whole = row.reply.size() + 1;
  for (std::size_t piece = whole; piece >= 1; --piece) {
    Instrument in(piece);
    in.Reply(row.reply);
    std::string shown;
    EXPECT_EQ(row.run(in, &shown), row.hr) << "piece " << piece;
    EXPECT_EQ(shown, row.value) << "piece " << piece;
    EXPECT_EQ(in.Rest(), row.rest) << "piece " << piece;
    if (HasFailure()) break;
  }
}

std::string Name(const ::testing::TestParamInfo<Row>& info) { return "row" + std::to_string(info.index); }

constexpr HRESULT kMore = kMoreData;
constexpr HRESULT kBad = E_UNEXPECTED;

INSTANTIATE_TEST_SUITE_P(
    Integers, ScanfTable,
    ::testing::Values(
        One<std::int32_t>("%ld", "  -42,5", kMore, "-42", ",5"),
        One<std::int32_t>("%ld", "  -42,", S_OK, "-42", ","), One<std::int32_t>("%d", "+7", S_OK, "7"),
        One<std::int32_t>("%x", "0x1f", S_OK, "31"), One<std::int32_t>("%x", "1F", S_OK, "31"),
        One<std::int32_t>("%x", "0X1F", kMore, "0", "X1F"), One<std::int32_t>("%x", "0", S_OK, "0"),
        One<std::int32_t>("%1x", "05", kMore, "0", "5"), One<std::int32_t>("%x", "0x", kBad, "77"),
        One<std::int32_t>("%x", "0xg", kBad, "77"), One<std::int32_t>("%o", "178", S_OK, "15", "8"),
        One<std::int32_t>("%u", "-5", S_OK, "-5"), One<std::int32_t>("%i", "010", S_OK, "10"),
        One<BYTE>("%bd", "256", kBad, "77"), One<BYTE>("%bd", "-1", kBad, "77"), One<BYTE>("%bd", "255", S_OK, "255"),
        One<std::int16_t>("%hd", "-32768", S_OK, "-32768"), One<std::int16_t>("%hd", "32768", kBad, "77"),
        One<std::int32_t>("%ld", "4294967295", kBad, "77"), One<std::int32_t>("%lx", "FFFFFFFF", kBad, "77"),
        One<std::int64_t>("%Id", "9223372036854775807", kBad, "77"),
        One<std::int64_t>("%Id", "9223372036854775806", S_OK, "9223372036854775806"),
        One<std::int64_t>("%Id", "-9223372036854775808", kBad, "77"),
        One<std::int64_t>("%Id", "-9223372036854775807", S_OK, "-9223372036854775807"),
        One<std::int64_t>("%Id", "99999999999999999999", kBad, "77"),
        One<std::int32_t>("%3ld", "12345", kMore, "123", "45"), One<std::int32_t>("%2d", "-57", kMore, "-5", "7"),
        One<std::int32_t>("%1d", "-5", kBad, "77", "5"), One<std::int32_t>("%ld", "12.75", kMore, "12", ".75"),
        One<std::int32_t>("%@2ld", "12.75", S_OK, "12"), One<std::int32_t>("%@1d", "1.5E3", S_OK, "1"),
        One<std::int32_t>("%d", ".5", kBad, "77", ".5"), One<std::int32_t>("%@1d", ".5", kBad, "77"),
        One<std::int32_t>("%d", "+", kBad, "77"), One<std::int32_t>("%d", "-x1", kBad, "77", "1"),
        One<std::int32_t>("%d", "abc", kBad, "77", "abc"), One<std::int32_t>("%d", "", kBad, "77"),
        One<std::int32_t>("%d", "   ", kBad, "77", " "),
        One<std::int32_t>("%@Hd", " #H1A", S_OK, "26"), One<std::int32_t>("%@Hd", "#h1A", kBad, "77", "1A"),
        One<std::int32_t>("%@Bd", "#B102", S_OK, "2", "2"), One<std::int32_t>("%@Qd", "#Q17;", S_OK, "15", ";"),
        One<BYTE>("%@Hbd", "#HFF", S_OK, "255"), One<BYTE>("%@Hbd", "#H100", kBad, "77"),
        One<std::int32_t>("%@Hd", "H1A", kBad, "77", "1A"), One<std::int32_t>("%@Hd", "#H", kBad, "77"),
        One<std::int32_t>("%@H2d", "#H1234", S_OK, "4660"),
        Two("%ld,%ld", "12,34", S_OK, "12|34"), Two("%ld,%ld", "12,34,56", kMore, "12|34", ",56"),
        Two("%ld,%ld", "12", S_OK, "12|77"), Two("%ld;%ld", "12,34", kBad, "12|77", "34"),
        Two("%*ld,%ld", "1,2", S_OK, "77|2"), Two("%d x%d", "1   x2", S_OK, "1|2"),
        Two("%d x%d", "1y2", kBad, "1|77", "2"), Two("%d %d", "1\t\t2", S_OK, "1|2"),
        Two("%d%%%d", "5%6", S_OK, "5|6"), Two("%d%%%d", "5x6", kBad, "5|77", "6")),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Reals, ScanfTable,
    ::testing::Values(One<double>("%lf", "1.5E+3V", S_OK, "1500", "V"), One<double>("%lf", "+.", kBad, "77"),
                      One<double>("%lf", "1E400", kBad, "77"), One<float>("%f", "1E-40", kBad, "77"),
                      One<float>("%f", "1E-320", S_OK, "0"),
                      One<double>("%lf", "1E-320", S_OK, "9.9998886718268301e-321"),
                      One<double>("%lf", "1E-400", S_OK, "0"), One<double>("%@3lf", "+1.000000E+03", S_OK, "1000"),
                      One<double>("%@Hlf", "#H7FFFFFFF", kBad, "77"), One<double>("%@Hlf", "#H10", S_OK, "16"),
                      One<double>("%le", "1E", S_OK, "1"), One<double>("%lg", "1E+,", S_OK, "1", ","),
                      One<double>("%lf", "INF", kBad, "77", "INF"), One<double>("%lf", "nan", kBad, "77", "nan"),
                      One<double>("%lf", ".5", S_OK, "0.5"), One<double>("%lf", "-0", S_OK, "-0"),
                      One<double>("%lf", "0.1", S_OK, "0.10000000000000001"),
                      One<double>("%3lf", "1.2345", kMore, "1.2", "345"),
                      One<double>("%lf", " \t 2 ", S_OK, "2", " "), One<double>("%lf", "1.5.5", kMore, "1.5", ".5"),
                      One<double>("%lf", "1e5e5", kMore, "100000", "e5"), One<double>("%lf", "", kBad, "77"),
                      One<float>("%f", "3.4028234663852886e38", S_OK, "3.4028234663852886e+38"),
                      One<float>("%f", "3.5e38", kBad, "77"), One<float>("%f", "1.17549435082228750797e-38", S_OK,
                                                                          "1.1754943508222875e-38")),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Strings, ScanfTable,
    ::testing::Values(
        Text("%$Cs", "  hello world", kMore, "hello", " world"), Text("%$Cs", "a\tb c", kMore, "a\tb", " c"),
        Text("%10s", "abcdefghijkl  mn", kMore, "abcdefghi", "mn"), Text("%3s", "ab", S_OK, "ab"),
        Text("%s", "word", E_INVALIDARG, "?", "word"), Text("%$Cs", "", S_OK, ""), Text("%10s", "", S_OK, ""),
        Text("%$Ct", "a b\tc", S_OK, "a b\tc"), Text("%4t", "abcdef", S_OK, "abc"),
        // No keyword field: blanks before the word are text like any other,
        // kept and counted toward the width.
        Text("%$Ct", "  a b", S_OK, "  a b"), Text("%4t", "  abcdef", S_OK, "  a"),
        Text("%$CT", "line1\nline2", kMore, "line1\n", "line2"), Text("%10[0-9]", "123abc", kMore, "123", "abc"),
        Text("%3[0-9]", "123456", kMore, "123", "456"), Text("%10[^,]", "ab,cd", kMore, "ab", ",cd"),
        Text("%$C[^,]", "a b,c", kMore, "a b", ",c"), Text("%$B[^\n]", "Hello world", S_OK, "Hello world"),
        // A terminator that ends the message is not pushed back.
        Text("%$C[a-c-]", "ab-cd", S_OK, "ab-c"), Text("%$C[^a-c]", "xyzb;", kMore, "xyz", "b;"),
        Text("%$C[z-a]", "a-zq;", kMore, "a-z", "q;"), Text("%$C[]", "abc", kMore, "", "abc"),
        Text("%5$Cs", "abcdefg hij", kMore, "abcd", "hij"), Text("%$C[^\n]", "", S_OK, ""),
        // Text read up to a line feed leaves out a CR in front of it, also
        // at a line feed inside the message; in front of any other
        // terminator a CR is text. "%T" keeps its line end as it came.
        Text("%$C[^\n]", "ab\r\ncd", kMore, "ab", "\ncd"), Text("%$C[^,]", "ab\r,cd", kMore, "ab\r", ",cd"),
        Text("%$CT", "ab\r", S_OK, "ab\r")),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Enumerations, ScanfTable,
    ::testing::Values(One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "ON", S_OK, "-1"),
                      One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "XX", test::kUnknownKeyword, "77"),
                      // A word of letters that begins with a keyword is its long form.
                      One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "OFFX", S_OK, "0"),
                      One<std::int32_t>("%{Mode}s", "LONGKEYXYZ", S_OK, "2"),
                      One<std::int32_t>("%{Mode}s", "DC,AC", kMore, "1", ",AC"),
                      One<std::int32_t>("%{Mode}s", "  DC rest", kMore, "1", " rest"),
                      One<std::int32_t>("%{Mode}Qs", "\"DC\"", S_OK, "1"),
                      One<std::int32_t>("%{Mode}qs", "'DC'", test::kUnknownKeyword, "77"),
                      One<std::int32_t>("%{Other}s", "DC", test::kUnknownEnum, "77"),
                      One<std::int32_t>("%{Mode}[^,]", "AC,DC", kMore, "0", ",DC")),
    Name);

// A word longer than the keyword field (64 characters) reads as the whole
// word would, at every length: of letters only, as the keyword it begins
// with; with anything else in it, past the field too, as no keyword. The
// field reads on to the word's end, which ends the conversion (white space
// or a comma is left for the next); "Q" quotes add their two characters to
// the field and are no part of the word.
INSTANTIATE_TEST_SUITE_P(
    LongWords, ScanfTable,
    ::testing::Values(One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(56, 'X') + "1", test::kUnknownKeyword, "77"),
                      One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(57, 'X') + "1", test::kUnknownKeyword, "77"),
                      One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(197, 'X') + "1", test::kUnknownKeyword,
                                        "77"),
                      One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(57, 'X') + "1X", test::kUnknownKeyword,
                                        "77"),
                      One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(198, 'X') + " DC", kMore, "2", " DC"),
                      One<std::int32_t>("%{Mode}s", "LONGKEY" + std::string(198, 'X') + ",DC", kMore, "2", ",DC"),
                      One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "OFF" + std::string(62, 'X') + "1",
                                        test::kUnknownKeyword, "77"),
                      One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "OFF" + std::string(200, 'X') + " 1", kMore, "0",
                                        " 1"),
                      // 200 characters past the field, then a comma: the word ends
                      // there though the scan set goes on, and the comma is left.
                      One<std::int16_t>("%{VARIANT_BOOL}[^\n]", "OFF" + std::string(261, 'X') + ",1", kMore, "0",
                                        ",1"),
                      // 70 characters between the quotes.
                      One<std::int32_t>("%{Mode}Qs", "\"LONGKEY" + std::string(62, 'X') + "1\"",
                                        test::kUnknownKeyword, "77"),
                      One<std::int32_t>("%{Mode}Qs", "\"LONGKEY" + std::string(63, 'X') + "\" AC", kMore, "2",
                                        " AC"),
                      One<std::int32_t>("%{Mode}Qs", "\"LONGKEY" + std::string(62, 'X') + "1\" AC",
                                        test::kUnknownKeyword, "77", " AC")),
    Name);

// However long the word, the formatter gets at most one character more than
// the field keeps (64; 65 with "Q", whose opening quote the width counts):
// the field's characters and the first of the rest of the word that is no
// letter.
TEST(Scanf, KeywordFieldStaysBounded) {
  for (const char* format : {"%{Mode}s", "%{Mode}[^\n]", "%{Mode}Qs"}) {
    SCOPED_TRACE(format);
    Instrument in;
    const std::string quote = format == std::string("%{Mode}Qs") ? "\"" : "";
    const std::string word = "LONGKEY" + std::string(100000, 'X') + "1" + std::string(1000, 'Y');
    in.Reply(quote + word + quote);
    std::int32_t mode = 77;
    EXPECT_EQ(in.Scan(format, &mode), test::kUnknownKeyword);
    ASSERT_EQ(in.formatter.parsed.size(), 1u);
    const std::size_t kept = quote.empty() ? 64 : 65;  // "Q": the opening quote counts, unkept
    EXPECT_EQ(in.formatter.parsed[0], word.substr(0, kept) + "1");
    EXPECT_EQ(mode, 77);
  }
}

// A read that reached the end of the message ends the engine with S_OK,
// also when the character it read there ends the field and is pushed back,
// and when the field's width runs out exactly there: the token after it is
// not processed.
INSTANTIATE_TEST_SUITE_P(
    EndOfMessage, ScanfTable,
    ::testing::Values(NumberThenChar<std::int32_t>("%ld%c", "12V", S_OK, "12|?", "V"),
                      NumberThenChar<std::int32_t>("%ld%c", "12VW", kMore, "12|V", "W"),
                      NumberThenChar<std::int32_t>("%ld%c", "12", S_OK, "12|?"),
                      NumberThenChar<std::int32_t>("%ld,%c", "12,", S_OK, "12|?", ","),
                      NumberThenChar<double>("%lf%c", "1.5V", S_OK, "1.5|?", "V"),
                      NumberThenChar<double>("%lf%c", "1.5E+V", S_OK, "1.5|?", "V"),
                      NumberThenChar<double>("%lf%c", "1.5VW", kMore, "1.5|V", "W"),
                      NumberThenChar<std::int32_t>("%@Hd%c", "#H1AZ", S_OK, "26|?", "Z"),
                      NumberThenChar<std::int32_t>("%@1d%c", "7;", S_OK, "7|?", ";"),
                      NumberThenChar<double>("%@Hlf%c", "#H10Z", S_OK, "16|?", "Z"),
                      NumberThenChar<double>("%3lf%c", "1.2", S_OK, "1.2|?"),
                      NumberThenChar<std::int32_t>("%3ld%c", "123", S_OK, "123|?")),
    Name);

// Several numbers in a row: statuses and what the next read finds.
TEST(Scanf, EmptyFormatAndLiteralsOnly) {
  Instrument in;
  EXPECT_EQ(in.Scan(""), S_OK);
  EXPECT_TRUE(in.device.readCounts.empty()) << "an empty format touches nothing";
  in.Reply("abc");
  EXPECT_EQ(in.Scan("ab"), kMore);
  EXPECT_EQ(in.Rest(), "c");
  in.Reply("a  b");
  EXPECT_EQ(in.Scan("a "), kMore);
  EXPECT_EQ(in.Rest(), " b") << "a literal that ends in white space takes one blank";
  in.Reply("%");
  EXPECT_EQ(in.Scan("%%"), S_OK);
  in.Reply("x");
  EXPECT_EQ(in.Scan("%%"), kBad);
}

TEST(Scanf, FormatThatDoesNotSplitReadsNothing) {
  Instrument in;
  in.Reply("12");
  std::int32_t v = 77;
  EXPECT_EQ(in.Scan("%d%q", &v), kBad);
  EXPECT_EQ(v, 77);
  EXPECT_TRUE(in.device.readCounts.empty());
  ArgCursor none;
  EXPECT_EQ(CFormattedIo::Scanf(nullptr, nullptr, "%d", none), E_INVALIDARG);
}

TEST(Scanf, ArgumentsAreCheckedByKind) {
  Instrument in;
  in.Reply("12");
  double d = 0;
  EXPECT_EQ(in.Scan("%d", &d), E_INVALIDARG) << "read first, then the destination is taken";
  in.Reply("12");
  EXPECT_EQ(in.Scan("%d", nullptr), E_INVALIDARG);
  in.Reply("12");
  const std::int32_t constant = 0;
  EXPECT_EQ(in.Scan("%d", &constant), E_INVALIDARG);
  in.Reply("abc");
  std::int32_t* nullCount = nullptr;
  std::string s;
  EXPECT_EQ(in.Scan("%#$Cs", nullCount, &s), E_INVALIDARG);
  EXPECT_EQ(in.Rest(), "abc");
}

TEST(Scanf, QueryContinuesTheCursorOfTheWrite) {
  Instrument in;
  double value = 0;
  std::int32_t step = 0;
  auto packed = PackFormatArgs(3, 250.0, &value, &step);
  ArgCursor cursor(packed.data(), packed.size());
  EXPECT_EQ(CFormattedIo::Printf(&in.buffer, nullptr, "PROG:STEP%d %0.15lg;VOLT?", cursor), S_OK);
  EXPECT_EQ(in.buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(in.device.AllSent(), "PROG:STEP3 250;VOLT?\n");
  in.Reply("1.25,4");
  EXPECT_EQ(CFormattedIo::Scanf(&in.buffer, nullptr, "%lf,%d", cursor), S_OK);
  EXPECT_EQ(value, 1.25);
  EXPECT_EQ(step, 4);
}

TEST(Scanf, CountArgumentsReceiveWhatWasStored) {
  Instrument in;
  in.Reply("abcdefghijkl mn");
  char text[10];
  std::int32_t size = 10;
  EXPECT_EQ(in.Scan("%#s", &size, text), kMore);
  EXPECT_STREQ(text, "abcdefghi");
  EXPECT_EQ(size, 9);
  in.buffer.FlushRead();
  in.Reply("a b");
  char three[4] = "xyz";
  three[3] = '!';
  std::int32_t got = 0;
  EXPECT_EQ(in.Scan("%#c", &(got = 3), three), S_OK);
  EXPECT_EQ(std::string(three, 4), "a b!") << "no terminating zero";
  EXPECT_EQ(got, 3);
  in.Reply("");
  got = 9;
  EXPECT_EQ(in.Scan("%#c", &(got = 1), three), S_OK);
  EXPECT_EQ(got, 0) << "an empty reply gives no character";
  std::int32_t zero = 0;
  in.Reply("abc");
  EXPECT_EQ(in.Scan("%#s", &zero, text), E_INVALIDARG) << "a count below 1 gives no buffer size";
}

TEST(Scanf, NumberLists) {
  Instrument in;
  SafeArrayPtr reals;
  in.Reply("1.5,2.5, 3.5");
  EXPECT_EQ(in.Scan("%,$Sle", reals.Out()), S_OK);
  std::vector<double> got(3);
  ASSERT_EQ(SafeArrayGetDim(reals.Get()), 1u);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(reals.Get(), 1, &lower);
  SafeArrayGetUBound(reals.Get(), 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  VARTYPE vt = 0;
  SafeArrayGetVartype(reals.Get(), &vt);
  EXPECT_EQ(vt, VT_R8);
  void* data = nullptr;
  SafeArrayAccessData(reals.Get(), &data);
  std::memcpy(got.data(), data, 24);
  SafeArrayUnaccessData(reals.Get());
  EXPECT_EQ(got, (std::vector<double>{1.5, 2.5, 3.5}));

  std::int32_t longs[4] = {77, 77, 77, 77};
  in.Reply("1,2,3,4");
  EXPECT_EQ(in.Scan("%,3ld", longs), kMore);
  EXPECT_EQ(in.Rest(), ",4");
  EXPECT_EQ(longs[2], 3);
  EXPECT_EQ(longs[3], 77);

  SafeArrayPtr ints;
  in.Reply("1;2:3");
  EXPECT_EQ(in.Scan("%(;)$Sld", ints.Out()), kMore);
  EXPECT_EQ(in.Rest(), "3") << "the ':' that ended the list is consumed";
  SafeArrayGetUBound(ints.Get(), 1, &upper);
  EXPECT_EQ(upper, 1);

  in.Reply("1,2,");
  std::int32_t count = 0;
  EXPECT_EQ(in.Scan("%,#$Sld", &(count = -1), ints.Out()), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(in.Rest(), ",") << "the message ended at the ',' that ended the second element: it is pushed back";

  in.Reply("1 2 3");
  EXPECT_EQ(in.Scan("%(s)$Sld", ints.Out()), kMore);
  SafeArrayGetUBound(ints.Get(), 1, &upper);
  EXPECT_EQ(upper, 0) << "a blank is never itself the separator";
  EXPECT_EQ(in.Rest(), " 3");
  in.Reply("1 , 2");
  EXPECT_EQ(in.Scan("%(,s)$Sld", ints.Out()), S_OK);
  SafeArrayGetUBound(ints.Get(), 1, &upper);
  EXPECT_EQ(upper, 1);

  // A list that fails, or reads nothing, leaves the caller's array alone.
  SAFEARRAY* target = ints.Get();
  in.Reply("1,x");
  EXPECT_EQ(in.Scan("%,$Sld", &target), kBad);
  EXPECT_EQ(target, ints.Get());
  EXPECT_EQ(in.Rest(), "x");
  in.Reply("5");
  EXPECT_EQ(in.Scan("%,0$Sld", &target), kMore);
  EXPECT_EQ(target, ints.Get());
  EXPECT_EQ(in.Rest(), "5");

  in.Reply("1,2,3;4");
  EXPECT_EQ(in.Scan("%*,ld%d", longs), S_OK) << "a suppressed list takes no argument";
  EXPECT_EQ(longs[0], 4);
  in.Reply("1,2");
  EXPECT_EQ(in.Scan("%,ld", longs), kBad) << "a C array needs a count";
  EXPECT_EQ(in.Rest(), "1,2") << "refused before reading";
  in.Reply("1,70000");
  std::int16_t shorts[2] = {0, 0};
  EXPECT_EQ(in.Scan("%,2hd", shorts), kBad);
  EXPECT_EQ(shorts[0], 1) << "elements before the failure stay written";
  in.Reply("1.5,2");
  EXPECT_EQ(in.Scan("%,2hd", shorts), kMore) << "the '.' ends the list and is consumed";
  EXPECT_EQ(in.Rest(), "5,2");
  in.Reply("#H1F,#H20");
  std::int64_t wide[2] = {};
  EXPECT_EQ(in.Scan("%@H,2Id", wide), S_OK);
  EXPECT_EQ(wide[1], 32);
  float floats[2] = {};
  in.Reply("0.5 ,\t0.25");
  EXPECT_EQ(in.Scan("%,2f", floats), S_OK);
  EXPECT_EQ(floats[1], 0.25f);
}

// A list read whole (ListEnd::kWithTheMessage, as the members read their
// replies) takes the message to its end: after its last element only white
// space may follow. Anything else there, a character that is no separator
// (also the message's last, which the element left unread), a separator
// that ends the message, a second word in a keyword, is no list: the read
// fails with E_UNEXPECTED noted as such, and the caller's array stays. A
// list ended by its count ends there. Over a device that delivers the
// reply whole and one byte at a time.
struct WholeListRow {
  const char* format;
  const char* reply;
  HRESULT hr;
  const char* values;  // the array after the read; "7": the caller's
};
void PrintTo(const WholeListRow& r, std::ostream* os) { *os << '"' << r.format << "\" on \"" << r.reply << '"'; }

class WholeLists : public ::testing::TestWithParam<std::tuple<WholeListRow, std::size_t>> {};

std::string ElementsOf(SAFEARRAY* array) {
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  LONG upper = -1;
  SafeArrayGetUBound(array, 1, &upper);
  std::string text;
  for (LONG i = 0; i <= upper; ++i) {
    if (i) text += ",";
    if (vt == VT_R8) {
      double v = 0;
      SafeArrayGetElement(array, &i, &v);
      text += Show(v);
    } else {
      LONG v = 0;
      SafeArrayGetElement(array, &i, &v);
      text += std::to_string(v);
    }
  }
  return text;
}

TEST_P(WholeLists, TakeTheMessageToItsEnd) {
  const auto& [row, piece] = GetParam();
  Instrument in(piece);
  in.Reply(row.reply);
  const bool reals = std::string_view(row.format).find('e') != std::string_view::npos;
  SafeArrayPtr values(reals ? test::MakeVector<double>(VT_R8, {7}) : test::MakeVector<LONG>(VT_I4, {7}));
  SAFEARRAY* raw = values.Detach();
  auto packed = PackFormatArgs(&raw);
  ArgCursor cursor(packed.data(), packed.size());
  EXPECT_EQ(CFormattedIo::Scanf(&in.buffer, &in.formatter, row.format, cursor, ListEnd::kWithTheMessage), row.hr);
  values.Reset(raw);
  EXPECT_EQ(ElementsOf(values.Get()), row.values);
  EXPECT_EQ(in.buffer.TakeReplyFault(), row.hr == E_UNEXPECTED ? ReplyFault::kList : ReplyFault::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WholeLists,
    ::testing::Combine(
        ::testing::Values(WholeListRow{"%,$Sld", "1,2", S_OK, "1,2"},
                          WholeListRow{"%,$Sld", " +101 , +203 \r", S_OK, "101,203"},
                          WholeListRow{"%,$Sld", "1.5,2", kBad, "7"}, WholeListRow{"%,$Sld", "+101;+203", kBad, "7"},
                          WholeListRow{"%,$Sld", "+101 +203", kBad, "7"}, WholeListRow{"%,$Sld", "1,2,", kBad, "7"},
                          WholeListRow{"%,$Sld", "1,2V", kBad, "7"}, WholeListRow{"%,$Sle", "1.5,2.5,3", S_OK, "1.5,2.5,3"},
                          WholeListRow{"%,$Sle", "1.5V,2.5,3", kBad, "7"},
                          WholeListRow{"%,$Sle", "1.5;2.5;3", kBad, "7"},
                          WholeListRow{"%,$Sle", "1.5,2.5V", kBad, "7"},
                          WholeListRow{"%,2$Sld", "1,2;3", kMore, "1,2"},
                          WholeListRow{"%{Mode},$Ss", "AC, DC ", S_OK, "0,1"},
                          WholeListRow{"%{Mode},$Ss", "AC,DC X", kBad, "7"},
                          WholeListRow{"%{Mode},$Ss", "AC,DC,", kBad, "7"},
                          // With the blank among the separators: the list may
                          // end at one, and after one only a separator goes on.
                          WholeListRow{"%{Mode}(,s)$Ss", "AC , DC ", S_OK, "0,1"},
                          WholeListRow{"%{Mode}(,s)$Ss", "AC,DC X", kBad, "7"}),
        ::testing::Values(std::size_t{1} << 30, std::size_t{1})));

TEST(Scanf, StringLists) {
  Instrument in;
  SafeArrayPtr texts;
  std::int32_t count = 0;
  in.Reply("a,b,,c");
  EXPECT_EQ(in.Scan("%,#$S$Bs", &(count = -1), texts.Out()), S_OK);
  EXPECT_EQ(count, 4);
  std::vector<std::string> got;
  for (LONG i = 0; i < 4; ++i) {
    BSTR b = nullptr;
    SafeArrayGetElement(texts.Get(), &i, &b);
    got.push_back(BstrToUtf8(b));
    SysFreeString(b);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));

  char b1[6] = "?", b2[6] = "?", b3[6] = "?";
  char* buffers[] = {b1, b2, b3};
  in.Reply("abcdefg,xyz");
  EXPECT_EQ(in.Scan("%5,3s", buffers), kMore);
  EXPECT_STREQ(b1, "abcde");
  EXPECT_STREQ(b2, "?");
  EXPECT_EQ(in.Rest(), "fg,xyz");
  in.Reply("a,b");
  EXPECT_EQ(in.Scan("%,3s", buffers), kBad) << "char buffers need a width";
  EXPECT_EQ(in.Rest(), "a,b");
  in.Reply("a,b");
  EXPECT_EQ(in.Scan("%,$Ss", texts.Out()), kBad) << "a SAFEARRAY list is of BSTRs";
  EXPECT_EQ(in.Rest(), "a,b");

  // A C array of BSTRs: each element receives a new string, and the strings
  // it held stay the caller's (the sanitizer build sees them used after
  // being freed, or freed twice, otherwise).
  BSTR held[2] = {SysAllocString(u"old1"), SysAllocString(u"old2")};
  BSTR slots[2] = {held[0], held[0]};
  in.Reply("x y, \"z\"");
  EXPECT_EQ(in.Scan("%,2$BQs", slots), S_OK);
  EXPECT_EQ(BstrToUtf8(slots[0]), "") << "quote mode keeps only quoted text";
  EXPECT_EQ(BstrToUtf8(slots[1]), "z");
  EXPECT_EQ(BstrToUtf8(held[0]), "old1");
  for (BSTR b : slots) SysFreeString(b);
  for (BSTR b : held) SysFreeString(b);

  std::string strings[3];
  in.Reply("one;two;three;four");
  EXPECT_EQ(in.Scan("%(;)3$Cs", strings), kMore);
  EXPECT_EQ(strings[2], "three");
  EXPECT_EQ(in.Rest(), "four");
  in.Reply("a b c");
  EXPECT_EQ(in.Scan("%(s)3$Cs", strings), kMore) << "after a blank, only a separator goes on";
  EXPECT_EQ(strings[0], "a");
}

TEST(Scanf, EnumerationLists) {
  Instrument in;
  SafeArrayPtr values;
  in.Reply("AC, DC ,\"LONGKEY\"");
  EXPECT_EQ(in.Scan("%{Mode},$Ss", values.Out()), S_OK);
  VARTYPE vt = 0;
  SafeArrayGetVartype(values.Get(), &vt);
  EXPECT_EQ(vt, VT_I4);
  LONG i = 2, v = 0;
  SafeArrayGetElement(values.Get(), &i, &v);
  EXPECT_EQ(v, 2);
  SafeArrayPtr bools;
  in.Reply("ON,OFF");
  EXPECT_EQ(in.Scan("%{VARIANT_BOOL},$Ss", bools.Out()), S_OK);
  SafeArrayGetVartype(bools.Get(), &vt);
  EXPECT_EQ(vt, VT_I2);
  std::int32_t modes[3] = {9, 9, 9};
  in.Reply("DC,XX,AC");
  EXPECT_EQ(in.Scan("%{Mode},3s", modes), test::kUnknownKeyword);
  EXPECT_EQ(modes[0], 1);
  EXPECT_EQ(modes[1], 9);
  // An element longer than the keyword field reads as the whole element
  // would: letters only as its keyword's long form, else as no keyword.
  Instrument longer;
  longer.Reply("DC,LONGKEY" + std::string(57, 'X') + "1,AC");
  EXPECT_EQ(longer.Scan("%{Mode},3s", modes), test::kUnknownKeyword);
  EXPECT_EQ(longer.Rest(), "AC");
  longer.Reply("DC,LONGKEY" + std::string(198, 'X') + ",AC");
  EXPECT_EQ(longer.Scan("%{Mode},3s", modes), S_OK);
  EXPECT_EQ(modes[1], 2);
  EXPECT_EQ(modes[2], 0);
  ArgCursor none;
  EXPECT_EQ(CFormattedIo::Scanf(&in.buffer, nullptr, "%{Mode},3s", none), E_INVALIDARG);
}

std::string BlockOf(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Scanf, Blocks) {
  Instrument in;
  SafeArrayPtr bytes;
  in.Reply("#15hello");
  EXPECT_EQ(in.Scan("%$Sb", bytes.Out()), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(bytes.Get(), 1, &upper);
  EXPECT_EQ(upper, 4);

  // An indefinite block with a count: the data end with the message.
  BYTE ten[10] = {};
  std::int32_t count = 10;
  in.Reply("#0hello");
  EXPECT_EQ(in.Scan("%#b", &count, ten), S_OK);
  EXPECT_EQ(count, 6) << "five bytes and the terminator, read as raw data";
  in.Reply("X");
  EXPECT_EQ(in.Scan("%10b", ten), kBad);
  in.Reply("#X12");
  EXPECT_EQ(in.Scan("%10b", ten), kBad);
  EXPECT_EQ(in.Rest(), "12");

  // Twelve bytes into two or five 32-bit elements: all twelve consumed.
  std::string twelve = "#212" + BlockOf({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}) + ";";
  std::int32_t longs[5] = {};
  in.Reply(twelve);
  EXPECT_EQ(in.Scan("%#lb", &(count = 2), longs), kMore);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(longs[1], 2) << "swapped from big-endian";
  EXPECT_EQ(in.Rest(), ";");
  in.Reply(twelve);
  EXPECT_EQ(in.Scan("%#lb", &(count = 5), longs), kMore);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(longs[2], 3);
  EXPECT_EQ(in.Rest(), ";");
  in.buffer.SetSwapBytes(false);
  in.Reply(twelve);
  EXPECT_EQ(in.Scan("%2lb", longs), kMore);
  EXPECT_EQ(longs[1], 0x02000000) << "as stored once swapping is off";
  in.buffer.SetSwapBytes(true);
  in.buffer.FlushRead();

  // A definite block of length 0 has no data.
  in.Reply("#10,7");
  std::int32_t after = 0;
  EXPECT_EQ(in.Scan("%$Sb,%d", bytes.Out(), &after), S_OK);
  SafeArrayGetUBound(bytes.Get(), 1, &upper);
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(after, 7);

  // Suppressed: the block is dropped, no argument taken.
  in.Reply("#3100" + std::string(100, 'x') + "5");
  EXPECT_EQ(in.Scan("%*b%d", &after), S_OK);
  EXPECT_EQ(after, 5);
}

TEST(Scanf, BlockLengthIsNotTrusted) {
  Instrument in;
  BYTE two[2] = {};
  in.Reply("#:9999999999ab");
  EXPECT_EQ(in.Scan("%2b", two), kBad) << "a length beyond 32 bits";
  in.buffer.FlushRead();
  // A length far beyond the data: the array gets its elements, the rest is
  // read through a bounded scratch area until the message ends.
  in.Reply("#9999999999abcdef");
  std::int32_t count = 2;
  EXPECT_EQ(in.Scan("%#b", &count, two), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(two[1], 'b');
  SafeArrayPtr items;
  in.Reply("#9999999999abcdef");
  EXPECT_EQ(in.Scan("%$Sb", items.Out()), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(items.Get(), 1, &upper);
  EXPECT_EQ(upper, 6) << "the data that really came, terminator included";
}

TEST(Scanf, RawBinary) {
  Instrument in;
  std::string data = BlockOf({0, 0, 0, 1, 0, 0, 0, 2});
  SafeArrayPtr items;
  in.device.Reply(data);  // no terminator: binary data end with END
  EXPECT_EQ(in.Scan("%!ob$Sly", items.Out()), S_OK);
  LONG i = 1, v = 0;
  SafeArrayGetElement(items.Get(), &i, &v);
  EXPECT_EQ(v, 2);
  in.device.Reply(data);
  EXPECT_EQ(in.Scan("%!ol$Sly", items.Out()), S_OK);
  SafeArrayGetElement(items.Get(), &i, &v);
  EXPECT_EQ(v, 0x02000000);
  std::int16_t shorts[3] = {};
  in.device.Reply(BlockOf({0, 1, 0, 2, 0, 3, 9}));
  EXPECT_EQ(in.Scan("%3hy", shorts), kMore);
  EXPECT_EQ(shorts[2], 3);
  EXPECT_EQ(in.Rest(), "\t");
  in.device.Reply("0123456789");
  std::int32_t count = 0;
  EXPECT_EQ(in.Scan("%*#y", &(count = 4)), kMore);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(in.Scan("%*y"), S_OK) << "without a count the rest of the message is dropped";
  EXPECT_FALSE(in.buffer.HasUnreadInput());
  in.device.Reply("abc");
  EXPECT_EQ(in.Scan("%y", shorts), kBad);
}

// Binary data whose bytes include line feeds. A socket's reads stop at
// every line feed (the termination character, a soft end of message);
// data of a known length read on past them.

// The stored elements as numbers joined by ",", from a SAFEARRAY or from a
// C array that started as 0x77 bytes (untouched elements are left out).
template <class T>
std::string ShowElements(const T* data, std::size_t n) {
  std::string text;
  T untouched;
  std::memset(&untouched, 0x77, sizeof untouched);
  for (std::size_t i = 0; i < n && std::memcmp(&data[i], &untouched, sizeof(T)) != 0; ++i)
    text += (text.empty() ? "" : ",") + std::to_string(data[i]);
  return text;
}

template <class T>
Row Binary(std::string format, std::string reply, HRESULT hr, std::string value, std::string rest = "") {
  return {format, reply, hr, value, rest, [format](Instrument& in, std::string* shown) {
            if (format.find("$S") != std::string::npos) {
              SafeArrayPtr a;
              HRESULT r = in.Scan(format, a.Out());
              LONG upper = -1;
              void* data = nullptr;
              if (a && SUCCEEDED(SafeArrayGetUBound(a.Get(), 1, &upper)) &&
                  SUCCEEDED(SafeArrayAccessData(a.Get(), &data))) {
                *shown = ShowElements(static_cast<const T*>(data), static_cast<std::size_t>(upper + 1));
                SafeArrayUnaccessData(a.Get());
              }
              return r;
            }
            T v[8];
            std::memset(v, 0x77, sizeof v);
            HRESULT r;
            if (format.find('#') != std::string::npos) {
              std::int32_t count = 3;
              r = in.Scan(format, &count, v);
              *shown = ShowElements(v, 8) + " count " + std::to_string(count);
            } else {
              r = in.Scan(format, v);
              *shown = ShowElements(v, 8);
            }
            return r;
          }};
}

// Reads characters until the message ends (a new message when nothing of
// the current one is left).
std::string ReadToEnd(Instrument& in) {
  std::string text;
  for (;;) {
    char c = 0;
    HRESULT hr = in.buffer.ReadChar(&c);
    if (FAILED(hr) || hr == S_FALSE) break;
    text += c;
    if (hr == S_OK) break;
  }
  return text;
}

class BinaryLineFeeds : public ::testing::TestWithParam<Row> {};

// Each row reads the same whether or not the device stops its reads at
// line feeds, in pieces of any size; what follows the data is the rest of
// the same message, and the next message is intact (no line feed of this
// one is left to end it early).
TEST_P(BinaryLineFeeds, ReadTheSameWhenReadsStopAtLineFeeds) {
  const Row& row = GetParam();
  for (bool termChar : {false, true}) {
    for (std::size_t piece = row.reply.size() + 1; piece >= 1; --piece) {
      Instrument in(piece);
      in.device.termCharEnabled = termChar;
      in.Reply(row.reply);
      in.Reply("next");
      std::string shown;
      EXPECT_EQ(row.run(in, &shown), row.hr) << "piece " << piece << " termination character " << termChar;
      EXPECT_EQ(shown, row.value) << "piece " << piece << " termination character " << termChar;
      EXPECT_EQ(in.buffer.HasUnreadInput() ? ReadToEnd(in) : "", row.rest) << "piece " << piece;
      EXPECT_EQ(ReadToEnd(in), "next") << "piece " << piece << " termination character " << termChar;
      EXPECT_EQ(in.device.termCharEnabled, termChar);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BinaryLineFeeds,
    ::testing::Values(
        Binary<BYTE>("%$Sb", "#15ab\ncd", S_OK, "97,98,10,99,100"),
        Binary<BYTE>("%$Sb", "#13\nab", S_OK, "10,97,98"),         // first data byte
        Binary<BYTE>("%$Sb", "#13ab\n", S_OK, "97,98,10"),         // last data byte
        Binary<BYTE>("%$Sb", "#12\n\n", S_OK, "10,10"),
        Binary<BYTE>("%4b", "#14\n\n\n\n;", kMore, "10,10,10,10", ";"),
        Binary<BYTE>("%2b", "#15\nab\nc;", kMore, "10,97", ";"),   // the rest of the block read away
        Binary<BYTE>("%#b", "#14a\nb\n", S_OK, "97,10,98 count 3"),
        Binary<std::int16_t>("%#hb", std::string("#16\x00\x0A\x0A\x00\x01\x0A", 9), S_OK, "10,2560,266 count 3"),
        Binary<std::int16_t>("%$Shb", std::string("#14\x0A\x0A\x00\x0A", 7), S_OK, "2570,10"),
        // Data that end early: END ends them, the termination character does not.
        Binary<BYTE>("%$Sb", "#15ab", S_OK, "97,98,10"),
        One<std::int32_t>("%*b%d", "#14\n\n\n\n5", S_OK, "5"),
        One<std::int32_t>("%*b%d", "#11\n7,", S_OK, "7", ",")),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Raw, BinaryLineFeeds,
    ::testing::Values(
        Binary<BYTE>("%5y", "\nabcd", S_OK, "10,97,98,99,100"),
        Binary<BYTE>("%3y", "a\nbc", kMore, "97,10,98", "c"),
        Binary<std::int16_t>("%2$Shy", "\n\n\n\n", S_OK, "2570,2570"),
        One<std::int32_t>("%*3y%d", "\n\n\n7", S_OK, "7"),
        // Counted data right behind a field that a soft end seemed to finish.
        Row{"%d,%3y", "5,\nab", S_OK, "5|10,97,98", "",
            [](Instrument& in, std::string* shown) {
              std::int32_t n = 77;
              BYTE v[3] = {0x77, 0x77, 0x77};
              HRESULT r = in.Scan("%d,%3y", &n, v);
              *shown = std::to_string(n) + "|" + ShowElements(v, 3);
              return r;
            }},
        Row{"%d,%#y", "5,\nab", S_OK, "5|10,97,98 count 3", "",
            [](Instrument& in, std::string* shown) {
              std::int32_t n = 77, count = 3;
              BYTE v[3] = {0x77, 0x77, 0x77};
              HRESULT r = in.Scan("%d,%#y", &n, &count, v);
              *shown = std::to_string(n) + "|" + ShowElements(v, 3) + " count " + std::to_string(count);
              return r;
            }}),
    Name);

// A soft end that leaves nothing of the message: literal text in front of
// a counted raw read is not looked for in the next message; the engine
// stops with the field it has, and the next message stays whole.
TEST(Scanf, LiteralTextAfterASoftEndReadsNoFurtherMessage) {
  for (const char* format : {"%d,%3y", "%d,%#y"}) {
    SCOPED_TRACE(format);
    Instrument in;
    in.device.termCharEnabled = true;
    in.device.Reply("5\nnext\n");
    std::int32_t n = 77, count = 3;
    BYTE v[3] = {0x77, 0x77, 0x77};
    EXPECT_EQ(std::string(format) == "%d,%3y" ? in.Scan(format, &n, v) : in.Scan(format, &n, &count, v), S_OK);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(ShowElements(v, 3), "");
    EXPECT_EQ(ReadToEnd(in), "next");
  }
}

TEST(Scanf, NumbersIgnoreTheProcessLocale) {
  test::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active());
  Instrument in;
  double v = 0;
  in.Reply("1.5");
  EXPECT_EQ(in.Scan("%lf", &v), S_OK);
  EXPECT_EQ(v, 1.5);
  in.Reply("1e-320");  // the rare path through the C library's conversion
  EXPECT_EQ(in.Scan("%lf", &v), S_OK);
  EXPECT_EQ(v, 1e-320);
}

// Reals are read exactly: the nearest double, as strtod in the C locale.
TEST(Scanf, RealsRoundToNearest) {
  std::mt19937_64 rng(11);
  Instrument in;
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t bits = rng();
    double expected;
    std::memcpy(&expected, &bits, sizeof expected);
    if (!std::isfinite(expected)) continue;
    char text[64];
    std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.25e", expected);
    in.Reply(text);
    double v = 0;
    ASSERT_EQ(in.Scan("%lf", &v), S_OK) << text;
    ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text;
  }
}

// The nearest double to a decimal text, from the C library in the C locale.
double NearestDouble(const std::string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c);
}

void ExpectReadAsNearest(Instrument& in, const std::string& text) {
  in.Reply(text);
  double v = 0;
  ASSERT_EQ(in.Scan("%lf", &v), S_OK) << text;
  const double expected = NearestDouble(text);
  EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text << " read as " << Show(v) << ", not " << Show(expected);
}

// Short reals (at most 15 digits, a power of ten of at most 22) take a
// shorter conversion than the rest: the same nearest double either way,
// also at the edges of the short form and just past them.
class ShortReals : public ::testing::TestWithParam<const char*> {};

TEST_P(ShortReals, ReadAsTheNearestDouble) {
  Instrument in;
  ExpectReadAsNearest(in, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scanf, ShortReals,
    ::testing::Values("0.1", "0.3", "2.675", "4.35", "1500", "-12.5", "+7E+0", "5.E-3", ".000001E+6", "-0.0",
                      "123456789012345", "999999999999999", "9007199254740993", "0.000000000000001",
                      "3.14159265358979", "1e22", "9e22", "1e23", "1e-22", "1e-23", "999999999999999e22",
                      "999999999999999e-22", "1234567890123.45E-20", "1234567890123.45E-21",
                      "0.10000000000000001", "00000000000000000001.5", "1E+0000000000000000000022",
                      "2.22044604925031E-16", "4.9406564584124654E-324", "1.7976931348623157E308"));

TEST(Scanf, RandomShortRealsReadAsTheNearestDouble) {
  std::mt19937_64 rng(7);
  Instrument in;
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 16);  // one past the short form
    std::string text = rng() % 2 ? "-" : "";
    const int point = static_cast<int>(rng() % (digits + 2));  // past the end: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 4) text += "E" + std::to_string(static_cast<int>(rng() % 61) - 30);
    ExpectReadAsNearest(in, text);
    if (HasFailure()) return;
  }
}

// "%f" rounds the text to the nearest float, as strtof does; rounding it
// to a double first and that to a float misses the nearest float where the
// double lands on the point halfway between two floats. Texts a hair
// above or below such points, and random ones within the float range.
TEST(Scanf, FloatsRoundToTheNearestFloat) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  Instrument in;
  auto check = [&](const std::string& text) {
    const float expected = strtof_l(text.c_str(), nullptr, c);
    in.Reply(text);
    float v = 77;
    ASSERT_EQ(in.Scan("%f", &v), S_OK) << text;
    EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text << " read as " << Show(v) << ", not " << Show(expected);
  };
  for (const char* text : {"1.00000005960464477550", "-1.00000005960464477550", "0.50000002980232238770",
                           "1.0000000596046447753", "16777217", "16777217.000000000001", "0.1", "3.4e38"})
    check(text);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 4000 && !HasFailure(); ++i) {
    // The point halfway between a float and the next (exact in a double),
    // written to 70 digits, and half of the time a hair above it.
    std::uint32_t bits = static_cast<std::uint32_t>(rng() % 0x7F000000u) + 0x00800000u;  // normal, below the largest
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double half = (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
    char written[128];
    std::snprintf(written, sizeof written, "%.70e", half);
    std::string text = written;
    const std::size_t mark = text.find('e');
    if (rng() % 2) text.insert(mark, "1");
    check(text);
    // A random text of up to 25 digits between 1e-37 and 1e38.
    std::string digits = std::to_string(1 + rng() % 9) + ".";
    for (int d = static_cast<int>(rng() % 25); d > 0; --d) digits += static_cast<char>('0' + rng() % 10);
    check(digits + "e" + std::to_string(static_cast<int>(rng() % 75) - 37));
  }
}

// What "%lf" makes of a reply, by the C library: white space skipped, then
// the decimal number that strtod reads (hexadecimal numbers, infinities and
// NaNs are not read: only digits, signs, points and exponent marks are
// shown to it), and an exponent mark (and its sign) without digits after
// it, which the field takes and which counts for nothing.
struct CLibraryReal {
  HRESULT hr;
  double value;
  std::string rest;
};

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

CLibraryReal ReadWithStrtod(const std::string& reply) {
  std::size_t at = 0;
  while (at < reply.size() && IsCSpace(reply[at])) ++at;
  const std::size_t end = reply.find_first_not_of("0123456789+-.eE", at);
  const std::string decimal = reply.substr(at, end == std::string::npos ? std::string::npos : end - at);
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* stop = nullptr;
  const double v = strtod_l(decimal.c_str(), &stop, c);
  std::size_t taken = static_cast<std::size_t>(stop - decimal.c_str());
  if (taken == 0 || std::isinf(v)) return {E_UNEXPECTED, 0, ""};
  const bool exponent = decimal.find_first_of("eE") < taken;
  if (!exponent && taken < decimal.size() && (decimal[taken] == 'e' || decimal[taken] == 'E')) {
    ++taken;
    if (taken < decimal.size() && (decimal[taken] == '+' || decimal[taken] == '-')) ++taken;
  }
  std::string rest = reply.substr(at + taken);
  // The character that ends the field is read; when it was the message's
  // last, the message has ended.
  return {rest.size() > 1 ? kMoreData : S_OK, v, rest};
}

// Replies for "%lf": numbers of every length and form, with and without
// blanks before them and text after them, cut anywhere, and text that is
// no decimal number.
std::string RandomRealReply(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto digits = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  static const char* const kBlanks[] = {"", "", "", " ", "  ", "\t", " \r", "\v\f "};
  static const char* const kSigns[] = {"", "", "", "-", "+", "+-", "--"};
  static const char* const kOthers[] = {"inf",   "INF",  "-Infinity", "nan",  "NaN(12)", "0x1p3", "0X1.8P1", "0x",
                                        "x1",    ".",    "+.",        "-.e5", "e5",      "E",     "",        "..5",
                                        "1..5",  "1e",   "1e+",       "1E-",  "1e+-5",   "1ee5",  ".e",      "+"};
  static const char* const kEdges[] = {
      "4.9406564584124654e-324",  "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400",
      "2.2250738585072011e-308",  "2.2250738585072014e-308", "1.7976931348623157e308",  "1.7976931348623158e308",
      "1.7976931348623159e308",   "1e309",                   "9007199254740993",        "9007199254740992.5",
      "1e23",                     "8.98846567431158e307",    "0.1",                     "123456789012345678901234567890",
      "1e0000000000000000000022", "0e99999999999",           "1e-99999999999",          "999999999999999e22",
      "1000000000000000e-22",     ".000000000000000000001",  "00000000000000000000.5"};
  static const char* const kAfter[] = {"", "", "", ",", ";", " 5", "V", "e", "E+", ".5", "x12", "\t", "+", ",1.5"};
  std::string text = kBlanks[pick(std::size(kBlanks))];
  switch (pick(4)) {
    case 0:
      text += kOthers[pick(std::size(kOthers))];
      break;
    case 1:
      text += kSigns[pick(std::size(kSigns))];
      text += kEdges[pick(std::size(kEdges))];
      break;
    case 2: {  // a double as the C library writes it
      std::uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) d = 1.0 / 3;
      char written[64];
      const char* formats[] = {"%.*e", "%.*g", "%.*E"};
      std::snprintf(written, sizeof written, formats[pick(3)], static_cast<int>(pick(26)), d);
      text += written;
      break;
    }
    default: {  // digits, a point, digits, an exponent
      text += kSigns[pick(std::size(kSigns))];
      const std::size_t lengths[] = {0, 1, 2, 8, 15, 16, 17, 19, 20, 40, 400};
      text += std::string(pick(3) == 0 ? pick(25) : 0, '0') + digits(lengths[pick(std::size(lengths))]);
      if (pick(2)) text += "." + digits(lengths[pick(std::size(lengths))]);
      if (pick(2)) {
        text += pick(2) ? "e" : "E";
        text += kSigns[pick(3) + 2];
        text += std::string(pick(4) == 0 ? pick(20) : 0, '0') + digits(pick(5));
      }
    }
  }
  text += kAfter[pick(std::size(kAfter))];
  // Now and then the message ends inside the number.
  if (pick(8) == 0 && !text.empty()) text.resize(pick(text.size()));
  return text;
}

// "%lf" reads every reply as the C library reads its decimal number: the
// same value (bit for bit), the same characters taken and the message's end
// seen, whether the field lies in the read buffer's memory whole (one
// device read) or arrives a few characters per device read; a reply with
// no decimal number fails and stores nothing, the same however it arrives.
TEST(Scanf, RealsReadAsTheCLibraryReadsThemHoweverTheyArrive) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 6000 && !HasFailure(); ++i) {
    const std::string reply = RandomRealReply(rng);
    const CLibraryReal expected = ReadWithStrtod(reply);
    SCOPED_TRACE("reply \"" + reply + "\"");
    std::string firstRest;
    for (std::size_t piece : {reply.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{9}}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      Instrument in(piece);
      in.Reply(reply);
      double v = 77;
      const HRESULT hr = in.Scan("%lf", &v);
      const std::string rest = in.Rest();
      if (SUCCEEDED(expected.hr)) {
        EXPECT_EQ(hr, expected.hr);
        EXPECT_EQ(std::memcmp(&v, &expected.value, sizeof v), 0) << Show(v) << " against " << Show(expected.value);
        EXPECT_EQ(rest, expected.rest);
      } else {
        EXPECT_EQ(hr, E_UNEXPECTED);
        EXPECT_EQ(v, 77);
        if (piece == reply.size() + 1) firstRest = rest;
        else EXPECT_EQ(rest, firstRest);
      }
      if (HasFailure()) return;
    }
  }
}

TEST(Scanf, SeveralRepliesInOneMessage) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
    Instrument in(piece);
    in.device.Reply("1.5\n2.5\n");
    double a = 0, b = 0;
    EXPECT_EQ(in.Scan("%lf", &a), kMore) << piece;
    EXPECT_EQ(in.Scan("%lf", &b), S_OK) << piece;
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 2.5);
  }
}

TEST(Scanf, ReadNumberValueForTypedReads) {
  Instrument in;
  in.Reply("  -3.99,1");
  double v = 0;
  EXPECT_EQ(CFormattedIo::ReadNumberValue(&in.buffer, 100, &v), kMore);
  EXPECT_EQ(v, -3.99);
  EXPECT_EQ(in.Rest(), ",1");
  in.Reply("x");
  EXPECT_EQ(CFormattedIo::ReadNumberValue(&in.buffer, 100, &v), kBad);
}

// A decimal field without a width reads up to 1 MiB of characters (a
// number of leading zeros far longer than any buffer keeps its meaning); a
// longer run of digits is no number. The same whether the reply lies whole
// in the buffer's memory (a read buffer of 2 MiB) or comes in pieces of
// 4 KiB that the field collects.
TEST(Scanf, DecimalFieldWithoutAWidthReadsUpTo1MiB) {
  constexpr std::size_t kMiB = 1 << 20;
  for (const bool whole : {true, false}) {
    for (std::size_t length : {kMiB, kMiB + 1}) {
      SCOPED_TRACE(std::string(whole ? "in memory whole, " : "in pieces, ") + std::to_string(length) + " characters");
      Instrument in(whole ? std::size_t{1} << 30 : 4096);
      if (whole) {
        ASSERT_EQ(in.buffer.SetBufferSize(0, 2 << 20), S_OK);
      }
      in.Reply(std::string(length - 1, '0') + "7");
      double v = 77;
      EXPECT_EQ(in.Scan("%lf", &v), length <= kMiB ? S_OK : kBad);
      EXPECT_EQ(v, length <= kMiB ? 7 : 77);
    }
  }
}

// Text the driver holds (ScanText) reads as the engine reads a reply of
// that text: one message, which its last character ends, as the status of
// the read that reaches it says.
TEST(Scanf, ScanTextReadsAsAReplyOfItsText) {
  struct Case {
    const char* format;
    const char* text;
    HRESULT hr;
  };
  for (const Case& c : {Case{"%c", "a", S_OK}, Case{"%c", "ab", kMore}, Case{"%2c", "ab", S_OK},
                        Case{"%2c", "abc", kMore}}) {
    SCOPED_TRACE(std::string(c.format) + " on \"" + c.text + "\"");
    Instrument in;
    in.Reply(c.text);
    char reply[16] = {};
    EXPECT_EQ(in.Scan(c.format, reply), c.hr);
    char text[16] = {};
    EXPECT_EQ(ScanText(c.text, c.format, nullptr, text), c.hr);
    EXPECT_STREQ(text, reply);
  }
}

}  // namespace
}  // namespace mezt48
