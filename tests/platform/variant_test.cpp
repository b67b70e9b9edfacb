/*
 * Checks how VARIANT values are converted, cleared and copied, and how the Variant holder passes
 * ownership on. Conversions are listed in tables whose rows build a source, name a target type and
 * give the expected HRESULT and text. One parameterized test runs each row into a separate
 * destination and then, if the source can be copied, in place, comparing through Show. The
 * separate tests cover locale, round trips, references, objects and lifetimes. Tests that count
 * objects expect Counted::alive to be zero before they start and again once their owners are gone.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "mezt48/platform/oleauto.h"
#include "platform/test_objects.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::Variant;
using mezt48::test::Counted;

// Writes the whole 64-bit union, so on a little-endian machine a narrower member reads the low
// bytes: Of(VT_I1, -5) has cVal -5. Use it for plain data only, since the holder would treat the
// bits of an owning type as a pointer to free.
Variant Of(VARTYPE vt, LONGLONG bits) {
  Variant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}
// The parameter type of each helper fixes which constructor runs, so a table row gets the intended
// VARTYPE whatever the type of its literal.
Variant OfI4(LONG x) { return Variant(x); }
Variant OfR8(double x) { return Variant(x); }
Variant OfR4(float x) {
  Variant v;
  v.vt = VT_R4;
  v.fltVal = x;
  return v;
}
Variant OfText(const char* utf8) { return Variant(utf8); }
Variant OfBool(bool b) { return Variant(b); }
Variant OfI8(LONGLONG x) { return Of(VT_I8, x); }
Variant OfUI8(ULONGLONG x) {
  Variant v;
  v.vt = VT_UI8;
  v.ullVal = x;
  return v;
}

// The value of a numeric or boolean variant as text, for comparisons.
std::string Show(const VARIANT& v) {
  switch (v.vt) {
    // Plain char is unsigned on some platforms, where -128 would show as 128 without the cast.
    case VT_I1: return std::to_string(static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_INT: return std::to_string(v.intVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_UINT: return std::to_string(v.uintVal);
    case VT_UI8: return std::to_string(v.ullVal);
    // std::to_string gives six decimals, which is why the tables expect "0.500000". Smaller
    // differences do not show, so exact values are checked in tests of their own.
    case VT_R4: return std::to_string(v.fltVal);
    case VT_R8: return std::to_string(v.dblVal);
    // VARIANT_TRUE is -1, so true shows as "-1" and not as "1".
    case VT_BOOL: return std::to_string(v.boolVal);
    // The quotes keep text apart from numbers, and an empty string from the word used for
    // VT_EMPTY.
    case VT_BSTR: return "'" + mezt48::BstrToUtf8(v.bstrVal) + "'";
    case VT_EMPTY: return "empty";
    // Other types show only their number, which is enough to see that a refused source kept its
    // type.
    default: return "vt " + std::to_string(v.vt);
  }
}

// One conversion to try. The source is given as a function, not as a Variant, so each test builds
// its own and an owned string lives no longer than the test.
struct ChangeCase {
  const char* name;
  Variant (*make)();
  VARTYPE to;
  HRESULT hr;
  const char* shown;  // Show() of the result when hr is S_OK
  USHORT flags = 0;
};

class ChangeType : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeType, Converts) {
  const auto& c = GetParam();
  Variant src = c.make();
  Variant dest;
  ASSERT_EQ(VariantChangeType(&dest, &src, c.flags, c.to), c.hr) << Show(src);
  if (c.hr == S_OK) {
    EXPECT_EQ(dest.vt, c.to);
    EXPECT_EQ(Show(dest), c.shown);
  } else {
    // dest began as VT_EMPTY, so any other type here would mean that a failed conversion had
    // written to it.
    EXPECT_EQ(dest.vt, VT_EMPTY) << "destination untouched on failure";
  }
  // Converting in place gives the same result and leaves the source as it
  // was when the conversion fails.
  Variant copy;
  if (VariantCopy(&copy, &src) != S_OK) return;  // a source of no valid type
  // Source and destination are one variant here, so the result must be complete before the old
  // value is freed. Otherwise text would be read after its release.
  ASSERT_EQ(VariantChangeType(&copy, &copy, c.flags, c.to), c.hr);
  EXPECT_EQ(Show(copy), c.hr == S_OK ? c.shown : Show(src));
}

// The lambda captures nothing and so converts to the function pointer in ChangeCase. The name is
// only turned into a string, so a keyword such as int works, but gtest accepts just letters,
// digits and underscores. Commas in the source expression must stand inside parentheses, as in
// Of(VT_I1, -5).
#define CASE(name, make, to, hr, shown) ChangeCase{#name, [] { return make; }, to, hr, shown}
#define CASEF(name, make, to, hr, shown, flags) ChangeCase{#name, [] { return make; }, to, hr, shown, flags}

// Text that is not a number as a whole is a type mismatch, while a well-formed number too big for
// the target is an overflow. Blanks may surround the number but not split it. Fractions round half
// to even on the way to an integer, so 2.5 gives 2 and 3.5 gives 4. Underflow is no error: -1e-999
// becomes negative zero. Large integers must not pass through a double, which would round
// 18446744073709551615 up to 2^64.
INSTANTIATE_TEST_SUITE_P(
    TextToNumber, ChangeType,
    ::testing::Values(CASE(int, OfText("12"), VT_I4, S_OK, "12"),
                      CASE(blanks_and_sign, OfText("  +12\t"), VT_I4, S_OK, "12"),
                      CASE(negative, OfText("-2147483648"), VT_I4, S_OK, "-2147483648"),
                      CASE(i4_overflow, OfText("2147483648"), VT_I4, DISP_E_OVERFLOW, ""),
                      CASE(word, OfText("twelve"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(trailing_garbage, OfText("12abc"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(empty, OfText(""), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(only_blanks, OfText("   "), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(only_sign, OfText("-"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(only_point, OfText("."), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(inner_blank, OfText("1 2"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(hex_refused, OfText("0x1F"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(inf_refused, OfText("inf"), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(nan_refused, OfText("nan"), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(comma_refused, OfText("1,5"), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(exponent_without_digits, OfText("1e"), VT_R8, DISP_E_TYPEMISMATCH, ""),
                      CASE(non_ascii, OfText("１２"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(real, OfText("-0.5"), VT_R8, S_OK, "-0.500000"),
                      CASE(leading_point, OfText(".25"), VT_R8, S_OK, "0.250000"),
                      CASE(trailing_point, OfText("3."), VT_R8, S_OK, "3.000000"),
                      CASE(exponent, OfText("1.5E3"), VT_R8, S_OK, "1500.000000"),
                      CASE(exponent_to_int, OfText("1e3"), VT_I4, S_OK, "1000"),
                      CASE(real_overflow, OfText("1e999"), VT_R8, DISP_E_OVERFLOW, ""),
                      CASE(real_underflow, OfText("-1e-999"), VT_R8, S_OK, "-0.000000"),
                      CASE(long_zero_fraction_underflow, OfText("0.0000000000e-400"), VT_R8, S_OK, "0.000000"),
                      CASE(big_integer_to_r8, OfText("100000000000000000000"), VT_R8, S_OK,
                           "100000000000000000000.000000"),
                      CASE(big_integer_to_ui8, OfText("100000000000000000000"), VT_UI8, DISP_E_OVERFLOW, ""),
                      CASE(ui8_max, OfText("18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"),
                      CASE(i8_min, OfText("-9223372036854775808"), VT_I8, S_OK, "-9223372036854775808"),
                      CASE(i8_below_min, OfText("-9223372036854775809"), VT_I8, DISP_E_OVERFLOW, ""),
                      CASE(ui1_300, OfText("300"), VT_UI1, DISP_E_OVERFLOW, ""),
                      CASE(ui1_negative, OfText("-1"), VT_UI1, DISP_E_OVERFLOW, ""),
                      CASE(half_to_even_down, OfText("2.5"), VT_I4, S_OK, "2"),
                      CASE(half_to_even_up, OfText("3.5"), VT_I4, S_OK, "4"),
                      CASE(to_i2, OfText("-32768"), VT_I2, S_OK, "-32768"),
                      CASE(to_r4, OfText("0.1"), VT_R4, S_OK, "0.100000"),
                      CASE(r4_overflow, OfText("1e39"), VT_R4, DISP_E_OVERFLOW, "")),
    [](const auto& info) { return std::string(info.param.name); });

// The range is checked after rounding: 255.4 becomes 255 and fits VT_UI1, 255.5 becomes 256 and
// does not, and -0.5 becomes zero and does. The double 9223372036854775808.0 is 2^63, one past the
// largest VT_I8. That largest value itself turns into 2^63 as a double, so a plain "greater than"
// test against it would let this case through. NaN and infinity count as overflow for integer
// targets.
INSTANTIATE_TEST_SUITE_P(
    NumberToNumber, ChangeType,
    ::testing::Values(CASE(i4_300_to_ui1, OfI4(300), VT_UI1, DISP_E_OVERFLOW, ""),
                      CASE(i4_255_to_ui1, OfI4(255), VT_UI1, S_OK, "255"),
                      CASE(i4_negative_to_ui4, OfI4(-1), VT_UI4, DISP_E_OVERFLOW, ""),
                      CASE(i4_to_i1, OfI4(-128), VT_I1, S_OK, "-128"),
                      CASE(i4_to_i1_overflow, OfI4(128), VT_I1, DISP_E_OVERFLOW, ""),
                      CASE(i4_to_i8, OfI4(-7), VT_I8, S_OK, "-7"),
                      CASE(i4_to_int, OfI4(7), VT_INT, S_OK, "7"),
                      CASE(i4_to_uint, OfI4(7), VT_UINT, S_OK, "7"),
                      CASE(ui8_max_to_i8, OfUI8(~0ull), VT_I8, DISP_E_OVERFLOW, ""),
                      CASE(ui8_max_to_r8, OfUI8(~0ull), VT_R8, S_OK, "18446744073709551616.000000"),
                      CASE(i8_to_ui2, OfI8(65535), VT_UI2, S_OK, "65535"),
                      CASE(i8_to_ui2_overflow, OfI8(65536), VT_UI2, DISP_E_OVERFLOW, ""),
                      CASE(r8_rounds_half_even, OfR8(-2.5), VT_I4, S_OK, "-2"),
                      CASE(r8_rounds_nearest, OfR8(2.6), VT_I4, S_OK, "3"),
                      CASE(r8_to_ui1_rounds_into_range, OfR8(255.4), VT_UI1, S_OK, "255"),
                      CASE(r8_to_ui1_rounds_out_of_range, OfR8(255.5), VT_UI1, DISP_E_OVERFLOW, ""),
                      CASE(r8_negative_half_to_ui1, OfR8(-0.5), VT_UI1, S_OK, "0"),
                      CASE(r8_i8_edge_overflow, OfR8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, ""),
                      CASE(r8_ui8_edge_overflow, OfR8(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, ""),
                      CASE(r8_nan_to_i4, OfR8(std::nan("")), VT_I4, DISP_E_OVERFLOW, ""),
                      CASE(r8_inf_to_i4, OfR8(INFINITY), VT_I4, DISP_E_OVERFLOW, ""),
                      CASE(r8_to_r4_overflow, OfR8(1e300), VT_R4, DISP_E_OVERFLOW, ""),
                      CASE(r4_to_r8, OfR4(0.5f), VT_R8, S_OK, "0.500000")),
    [](const auto& info) { return std::string(info.param.name); });

// True is -1 as a number, so it converts to VT_I4 but overflows the unsigned VT_UI1. The words
// true and false are read in any case and only for a VT_BOOL target. Numbers are compared with
// zero without rounding first, so 0.1 is true although it would round to 0. VARIANT_ALPHABOOL
// changes the text of a boolean from a number to a word.
INSTANTIATE_TEST_SUITE_P(
    Booleans, ChangeType,
    ::testing::Values(CASE(true_text, OfText("True"), VT_BOOL, S_OK, "-1"),
                      CASE(false_text_any_case, OfText(" fALSE "), VT_BOOL, S_OK, "0"),
                      CASE(number_text, OfText("2"), VT_BOOL, S_OK, "-1"),
                      CASE(zero_text, OfText("0.0"), VT_BOOL, S_OK, "0"),
                      CASE(yes_refused, OfText("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""),
                      CASE(true_text_to_i4_refused, OfText("true"), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(number_to_bool, OfR8(0.1), VT_BOOL, S_OK, "-1"),
                      CASE(zero_to_bool, OfI4(0), VT_BOOL, S_OK, "0"),
                      CASE(true_to_i4, OfBool(true), VT_I4, S_OK, "-1"),
                      CASE(true_to_ui1_overflows, OfBool(true), VT_UI1, DISP_E_OVERFLOW, ""),
                      CASE(false_to_ui1, OfBool(false), VT_UI1, S_OK, "0"),
                      CASE(true_to_text, OfBool(true), VT_BSTR, S_OK, "'-1'"),
                      CASE(false_to_text, OfBool(false), VT_BSTR, S_OK, "'0'"),
                      CASEF(true_to_alpha_text, OfBool(true), VT_BSTR, S_OK, "'True'", VARIANT_ALPHABOOL),
                      CASEF(false_to_alpha_text, OfBool(false), VT_BSTR, S_OK, "'False'", VARIANT_ALPHABOOL)),
    [](const auto& info) { return std::string(info.param.name); });

// The float 0.1f must be written as "0.1", so it has to be formatted as a float: widened to a
// double first, it would show digits such as 0.10000000149. VT_EMPTY converts like zero, false or
// empty text, unlike VT_NULL, which the refused cases turn away. Converting to VT_EMPTY succeeds
// and drops the value.
INSTANTIATE_TEST_SUITE_P(
    NumberToText, ChangeType,
    ::testing::Values(CASE(i4, OfI4(-42), VT_BSTR, S_OK, "'-42'"),
                      CASE(ui8, OfUI8(~0ull), VT_BSTR, S_OK, "'18446744073709551615'"),
                      CASE(i1, Of(VT_I1, -5), VT_BSTR, S_OK, "'-5'"),
                      CASE(ui1, Of(VT_UI1, 200), VT_BSTR, S_OK, "'200'"),
                      CASE(r8_short, OfR8(0.1), VT_BSTR, S_OK, "'0.1'"),
                      CASE(r8_exact, OfR8(1.0), VT_BSTR, S_OK, "'1'"),
                      CASE(r8_large, OfR8(1e20), VT_BSTR, S_OK, "'1e+20'"),
                      CASE(r8_small, OfR8(-1.5e-7), VT_BSTR, S_OK, "'-1.5e-07'"),
                      CASE(r4_short, OfR4(0.1f), VT_BSTR, S_OK, "'0.1'"),
                      CASE(empty_to_text, Variant(), VT_BSTR, S_OK, "''"),
                      CASE(empty_to_i4, Variant(), VT_I4, S_OK, "0"),
                      CASE(empty_to_bool, Variant(), VT_BOOL, S_OK, "0"),
                      CASE(to_empty, OfI4(5), VT_EMPTY, S_OK, "empty")),
    [](const auto& info) { return std::string(info.param.name); });

// Two errors are kept apart. A known type with no conversion to the target is a type mismatch. A
// type that cannot stand as a target or source at all, such as a by-reference target, a bare
// VT_VARIANT or the number 99, is a bad variant type. The last row also fails in VariantCopy, so
// the in-place half of the test is skipped for it.
INSTANTIATE_TEST_SUITE_P(
    Refused, ChangeType,
    ::testing::Values(CASE(null_to_i4, Of(VT_NULL, 0), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(null_to_text, Of(VT_NULL, 0), VT_BSTR, DISP_E_TYPEMISMATCH, ""),
                      CASE(i4_to_null, OfI4(1), VT_NULL, DISP_E_TYPEMISMATCH, ""),
                      CASE(error_to_i4, Of(VT_ERROR, 5), VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(date_to_text, Of(VT_DATE, 0), VT_BSTR, DISP_E_TYPEMISMATCH, ""),
                      CASE(i4_to_date, OfI4(1), VT_DATE, DISP_E_TYPEMISMATCH, ""),
                      CASE(i4_to_unknown, OfI4(1), VT_UNKNOWN, DISP_E_TYPEMISMATCH, ""),
                      CASE(i4_to_array, OfI4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, ""),
                      CASE(to_byref, OfI4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, ""),
                      CASE(to_bare_variant, OfI4(1), VT_VARIANT, DISP_E_BADVARTYPE, ""),
                      CASE(to_unknown_type, OfI4(1), 99, DISP_E_BADVARTYPE, ""),
                      CASE(from_unknown_type, Of(99, 0), VT_I4, DISP_E_BADVARTYPE, "")),
    [](const auto& info) { return std::string(info.param.name); });

#undef CASE
#undef CASEF

TEST(ChangeTypeText, IgnoresTheCLocale) {
  // A locale with ',' as the decimal separator, when the host has one.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the returned string, so the name is copied before
  // switching.
  std::string saved = old ? old : "C";
  // The second locale is tried only when the first is not available.
  bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  Variant v = OfText("1.5");
  Variant d;
  HRESULT hr = VariantChangeType(&d, &v, 0, VT_R8);
  Variant t;
  Variant r = OfR8(2.25);
  HRESULT hr2 = VariantChangeType(&t, &r, 0, VT_BSTR);
  // The locale belongs to the whole process, so it is put back before the first check. Results are
  // kept in variables until then, because a failing check must not leave the other locale active.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(d.dblVal, 1.5);
  EXPECT_EQ(hr2, S_OK);
  EXPECT_EQ(mezt48::BstrToUtf8(t.bstrVal), "2.25");
  if (!switched) GTEST_LOG_(INFO) << "no comma locale installed; checked in the C locale only";
}

TEST(ChangeTypeText, RealTextRoundTrips) {
  // Includes the extremes: 5e-324 is the smallest positive double and 1.7976931348623157e308 the
  // largest finite one, while 1.0 / 3.0 needs many digits.
  for (double x : {0.1, 1.0 / 3.0, -123456.789, 5e-324, 1.7976931348623157e308, 299792458.0}) {
    Variant v = OfR8(x), text, back;
    ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK) << mezt48::BstrToUtf8(text.bstrVal);
    // Equality is exact on purpose, because the text must carry enough digits to restore the very
    // same double.
    EXPECT_EQ(back.dblVal, x);
  }
}

TEST(ChangeTypeText, NullBstrReadsAsEmpty) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  Variant d;
  // Like the empty string in the tables, a null one holds no number.
  EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_BSTR), S_OK);
  // SysStringLen gives 0 for null as well, so this accepts a null or an empty result.
  EXPECT_EQ(SysStringLen(d.bstrVal), 0u);
}

TEST(ChangeTypeText, FailureLeavesDestinationAndKeepsSource) {
  // The destination holds a value here, unlike the empty one in the table tests, so both its type
  // and its content can be seen to survive.
  Variant dest(LONG{7});
  Variant src = OfText("abc");
  EXPECT_EQ(VariantChangeType(&dest, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 7);
  EXPECT_EQ(mezt48::BstrToUtf8(src.bstrVal), "abc");
  // A successful conversion over an owned value frees it (sanitizer-checked).
  Variant text = OfText("old");
  Variant n = OfI4(3);
  ASSERT_EQ(VariantChangeType(&text, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(mezt48::BstrToUtf8(text.bstrVal), "3");
  EXPECT_EQ(VariantChangeType(nullptr, &n, 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&n, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST(ChangeTypeByRef, FollowsTheReference) {
  LONG value = 300;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &value;
  Variant d;
  // The limit applies to the referenced LONG, and 300 is over the 255 that VT_UI1 can hold.
  EXPECT_EQ(VariantChangeType(&d, &ref, 0, VT_UI1), DISP_E_OVERFLOW);
  ASSERT_EQ(VariantChangeType(&d, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(mezt48::BstrToUtf8(d.bstrVal), "300");
  // In place: the reference becomes a value and the referenced LONG stays.
  ASSERT_EQ(VariantChangeType(&ref, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(ref.vt, VT_R8);
  EXPECT_EQ(ref.dblVal, 300.0);
  // Only the variant was rewritten. Storing the result through the old pointer would have changed
  // this variable.
  EXPECT_EQ(value, 300);

  Variant inner = OfText("12");
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  // Two steps: the reference leads to the inner variant, whose text "12" is then converted.
  ASSERT_EQ(VariantChangeType(&d, &outer, 0, VT_I2), S_OK);
  EXPECT_EQ(d.iVal, 12);
  // A by-reference variant with nothing to refer to is a bad argument, whereas a null object or
  // string is a value.
  outer.pvarVal = nullptr;
  EXPECT_EQ(VariantChangeType(&d, &outer, 0, VT_I2), E_INVALIDARG);
}

TEST(ChangeTypeObjects, DispatchReadsItsValueProperty) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"42");
  mezt48::test::ValueObject* object = nullptr;
  // The object takes over the string. The local variant still shows the pointer, so clearing it
  // here would free the text twice.
  ASSERT_EQ(mezt48::CreateComObject(&object, value), S_OK);
  ComPtr<IDispatch> dispatch;
  // Attach takes over the reference from creation without adding one, which the counts below
  // depend on.
  dispatch.Attach(object);
  Variant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = dispatch.Get();
  // The holder releases its pointer when it is destroyed, so it needs a reference besides the one
  // in dispatch.
  dispatch->AddRef();
  Variant d;
  ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(d.lVal, 42);
  EXPECT_EQ(VariantChangeType(&d, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // Still one call: with VARIANT_NOVALUEPROP the object is not asked for its value.
  EXPECT_EQ(object->calls, 1);
  // To IUnknown: the object itself, with a reference of its own.
  ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(d.vt, VT_UNKNOWN);
  EXPECT_EQ(d.punkVal, object->GetUnknown());
  // The references of dispatch, v and d.
  EXPECT_EQ(object->RefCount(), 3u);
  // Called only for its side effect of clearing d, which drops the third reference.
  d.Out();
  EXPECT_EQ(object->RefCount(), 2u);
}

TEST(ChangeTypeObjects, UnknownWithoutDispatchIsAMismatch) {
  ASSERT_EQ(Counted::alive, 0);
  {
    Variant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = Counted::New();
    Variant d;
    // Counted implements only IUnknown, so it has neither the requested interface nor a default
    // property to read. Both failures are reported as a type mismatch.
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // Released by hand before the pointer is overwritten, since the holder would then find only
    // null and the object would leak.
    v.punkVal->Release();
    v.punkVal = nullptr;
    ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_DISPATCH), S_OK) << "a null object stays null";
    EXPECT_EQ(d.pdispVal, nullptr);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(VariantLifetime, ClearReleasesWhatItOwns) {
  ASSERT_EQ(Counted::alive, 0);
  // A plain VARIANT has no destructor, so whatever is released here was released by VariantClear.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = Counted::New();
  EXPECT_EQ(Counted::alive, 1);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(Counted::alive, 0);

  v.vt = VT_ARRAY | VT_BSTR;
  // Setting the fields hands the array over to the variant, so VariantClear must destroy both the
  // array and the string in it.
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(v.parray, &i, BStr("x").Get()), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);  // the sanitizer reports a leak otherwise

  // A by-reference variant owns nothing.
  BSTR text = SysAllocString(u"mine");
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&v), S_OK);
  // The string is still readable after the clear and is freed by its owner on the next line.
  EXPECT_EQ(mezt48::BstrView(text), u"mine");
  SysFreeString(text);

  v.vt = 0x0FFF;
  // Without a known type there is no telling what the union holds, so the call reports an error.
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantLifetime, ClearRefusesALockedArray) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  // The variant keeps its type and its array, so it can be cleared again after unlocking. Turning
  // it into VT_EMPTY would lose the only pointer to the array.
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantCopying, CopyIsDeep) {
  ASSERT_EQ(Counted::alive, 0);
  {
    Variant text = OfText("abc");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    // Text is duplicated, so the pointers must differ.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(mezt48::BstrToUtf8(copy.bstrVal), "abc");
    // Copying over a value frees the old one, copying onto itself changes nothing.
    ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(mezt48::BstrToUtf8(copy.bstrVal), "abc");

    Variant object;
    object.vt = VT_UNKNOWN;
    object.punkVal = Counted::New();
    // Copying the holder shares an interface pointer and adds a reference, where text and arrays
    // are duplicated.
    Variant second = object;
    EXPECT_EQ(second.punkVal, object.punkVal);
    EXPECT_EQ(static_cast<Counted*>(object.punkVal)->RefCount(), 2u);

    Variant array;
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 1, 1);
    LONG i = 1;
    ASSERT_EQ(SafeArrayPutElement(array.parray, &i, &object), S_OK);
    Variant arrayCopy = array;
    EXPECT_NE(arrayCopy.parray, array.parray);
    // The references of object, second, the array element and its duplicate in arrayCopy.
    EXPECT_EQ(static_cast<Counted*>(object.punkVal)->RefCount(), 4u);

    Variant moved = std::move(arrayCopy);
    // The move leaves the source empty, so the array has one owner and is destroyed once.
    EXPECT_EQ(arrayCopy.vt, VT_EMPTY);
    EXPECT_EQ(moved.vt, VT_ARRAY | VT_VARIANT);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(VariantCopying, OddLengthTextIsCopiedWhole) {
  Variant v;
  v.vt = VT_BSTR;
  // Three bytes do not make whole UTF-16 units, so the copy must go by the byte length.
  v.bstrVal = SysAllocStringByteLen("abc", 3);
  Variant copy = v;
  EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
}

TEST(VariantCopying, ReferencesCopyAsReferencesUnlessIndirect) {
  BSTR text = SysAllocString(u"target");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;
  Variant shallow;
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
  // Only the pointer was copied. The holder outlives the string, which works because clearing a
  // by-reference variant does not follow its pointer.
  EXPECT_EQ(shallow.pbstrVal, &text);
  Variant deep;
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  EXPECT_EQ(deep.vt, VT_BSTR);
  EXPECT_NE(deep.bstrVal, text);
  EXPECT_EQ(mezt48::BstrView(deep.bstrVal), u"target");
  // In place.
  VARIANT self = ref;
  // The reference is replaced by a string that the variant owns, which is why it is cleared
  // afterwards while the original is freed separately.
  ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
  EXPECT_EQ(self.vt, VT_BSTR);
  VariantClear(&self);
  SysFreeString(text);

  // VT_BYREF | VT_VARIANT: a copy of the referenced variant; one level only.
  Variant inner = OfI4(9);
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  // The text held from the copy before is replaced by the number from the inner variant.
  ASSERT_EQ(VariantCopyInd(&deep, &outer), S_OK);
  EXPECT_EQ(deep.vt, VT_I4);
  EXPECT_EQ(deep.lVal, 9);
  VARIANT outerOuter;
  VariantInit(&outerOuter);
  outerOuter.vt = VT_BYREF | VT_VARIANT;
  outerOuter.pvarVal = &outer;
  // Following one reference leads to a variant that is itself a reference to a variant, which is
  // not followed further.
  EXPECT_EQ(VariantCopyInd(&deep, &outerOuter), E_INVALIDARG);
  EXPECT_EQ(deep.lVal, 9) << "destination untouched on failure";

  // By-reference array.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
  VARIANT arrayRef;
  VariantInit(&arrayRef);
  arrayRef.vt = VT_BYREF | VT_ARRAY | VT_I4;
  arrayRef.pparray = &array;
  ASSERT_EQ(VariantCopyInd(&deep, &arrayRef), S_OK);
  EXPECT_EQ(deep.vt, VT_ARRAY | VT_I4);
  EXPECT_NE(deep.parray, array);
  // The holder has a copy of its own and the reference owns nothing, so the original is destroyed
  // by hand.
  SafeArrayDestroy(array);
}

TEST(VariantCopying, RefusesBadTypesAndPointers) {
  Variant good = OfI4(1);
  VARIANT bad;
  VariantInit(&bad);
  // VT_EMPTY and VT_NULL have no value that could be pointed to or stored in an array, so they do
  // not combine with these flags.
  bad.vt = VT_BYREF | VT_EMPTY;
  EXPECT_EQ(VariantCopy(&good, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(good.lVal, 1);
  bad.vt = VT_ARRAY | VT_NULL;
  EXPECT_EQ(VariantCopyInd(&good, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(nullptr, &good), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(&good, nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopyInd(nullptr, &good), E_INVALIDARG);
}

TEST(VariantHolder, TypedConstructorsAndAttach) {
  EXPECT_EQ(Variant(LONG{5}).vt, VT_I4);
  EXPECT_EQ(Variant(2.5).vt, VT_R8);
  Variant b(true);
  EXPECT_EQ(b.vt, VT_BOOL);
  // The boolean must be mapped to -1, since storing a C++ true directly would give 1.
  EXPECT_EQ(b.boolVal, VARIANT_TRUE);
  // A literal decays to a pointer, and pointers convert to bool, so text needs a constructor that
  // matches better.
  Variant s("text");
  EXPECT_EQ(s.vt, VT_BSTR) << "a string literal makes text, not a boolean";
  VARIANT raw;
  // Detach and Attach each empty their source, so the string has a single owner at each step and
  // is freed once, by the last holder.
  s.Detach(&raw);
  EXPECT_EQ(s.vt, VT_EMPTY);
  Variant back = Variant::Attach(&raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(mezt48::BstrToUtf8(back.bstrVal), "text");
}

}  // namespace
