// Strings and arrays between C callers and the COM side: narrow text to
// BSTRs and back by the string-return rule, the array-return rule and the
// array-in rule.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ivic/ivic.h"
#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::Hex;

TEST(IviCStringTest, NarrowTextBecomesABstr) {
  // A null pointer stays a null BSTR, so the COM side can still tell an absent string from an
  // empty one.
  EXPECT_EQ(IviCStringToBstr(nullptr).Get(), nullptr);
  BStr empty = IviCStringToBstr("");
  ASSERT_NE(empty.Get(), nullptr) << "an empty string is not a null BSTR";
  EXPECT_EQ(empty.Length(), 0u);
  // The two UTF-8 bytes C3 A9 become the single UTF-16 unit U+00E9, so lengths on the two sides
  // can differ.
  EXPECT_EQ(IviCStringToBstr("Step\xC3\xA9").View(), u"Step\u00E9");
}

// The result is 0 when the whole text fitted, and otherwise the size in bytes it needs with its
// terminator. A null BSTR counts as an empty text.
TEST(IviCStringTest, BstrReturnsByTheRule) {
  char buffer[8];
  EXPECT_EQ(IviCCopyBstrToBuffer(nullptr, sizeof buffer, buffer), 0) << "null BSTR into a buffer";
  EXPECT_STREQ(buffer, "");
  // The size of 10 does not matter here: a null buffer makes the call a question for the size, and
  // an empty text needs 1 byte for its terminator.
  EXPECT_EQ(IviCCopyBstrToBuffer(nullptr, 10, nullptr), 1) << "null BSTR, null buffer";
  BStr text(std::u16string_view(u"\u00E9t\u00E9"));  // 5 bytes in UTF-8
  EXPECT_EQ(IviCCopyBstrToBuffer(text.Get(), sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
  // The text needs 5 bytes and a terminator, so 6 is returned. A size of 5 leaves 4 bytes for
  // text: the first two characters take 3, and the last needs 2 more, so it is dropped whole.
  EXPECT_EQ(IviCCopyBstrToBuffer(text.Get(), 5, buffer), 6);
  EXPECT_STREQ(buffer, "\xC3\xA9t") << "the cut keeps whole characters";
}

// A SAFEARRAY of `n` doubles 1, 2, 3, ... at the indices from `lower` on.
SAFEARRAY* Doubles(ULONG n, LONG lower = 0) {
  // The caller owns the returned array; the tests pass it to a SafeArrayPtr or to a kept reply.
  // The data pointer starts at the first element whatever `lower` is, so the loop counts from 0.
  // Access and unaccess must pair up, because a locked array cannot be destroyed.
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, lower, n);
  double* data = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
  for (ULONG i = 0; i < n; ++i) data[i] = i + 1.0;
  SafeArrayUnaccessData(array);
  return array;
}

struct ArrayCase {
  const char* name;
  ViStatus status;   // of the COM call
  // 0 and -1 are different inputs, an array without elements and no array at all. Into a valid
  // buffer both give an actual count of 0.
  int elements;      // of the SAFEARRAY; -1: none
  ViInt32 capacity;  // the caller's array size
  bool nullArray;
  ViStatus result;
  ViInt32 actual;  // 99: untouched
  int copied;
  bool whole;  // the caller received every element there was
  const char* record = "0x00000001|older";  // session 0's record after the call
};

class ArrayReturnTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ArrayReturnTest, Copies) {
  const auto& c = GetParam();
  // Two elements more than the largest capacity in the rows, all set to -1. The loop at the end
  // can then see an element written past the expected count as well as one that is missing.
  std::vector<double> out(12, -1.0);
  ViInt32 actual = 99;
  SafeArrayPtr array(c.elements < 0 ? nullptr : Doubles(static_cast<ULONG>(c.elements)));
  IviCSetError(0, 1, "older");
  // Starts as the opposite of the expected value, so each row proves that the function sets the
  // flag, also when it fails.
  bool whole = !c.whole;
  ViStatus st = IviCReturnArray(0, c.status, array.Get(), c.capacity, c.nullArray ? nullptr : out.data(),
                                "Measurement", &actual, &whole);
  EXPECT_EQ(Hex(st), Hex(c.result));
  EXPECT_EQ(actual, c.actual);
  EXPECT_EQ(whole, c.whole);
  EXPECT_EQ(test::ErrorRecord(0), c.record) << "a warning keeps its record";
  mezt48_ClearError(0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i < c.copied ? i + 1.0 : -1.0) << "element " << i;
}

constexpr ViStatus kFailure = static_cast<ViStatus>(0xBFFA001Du);
constexpr ViStatus kWarning = 0x3FFA0066;

// The count copied is the smaller of capacity and elements: 5 elements into 3 give 3 and are not
// whole, and a capacity of -1 takes all 5. A failed call comes first and leaves the caller's
// variables alone, yet reports whole. A null array is an error even for 0 elements, unless the
// call already brought a warning, whose status and record then stay.
INSTANTIATE_TEST_SUITE_P(
    Rule, ArrayReturnTest,
    ::testing::Values(ArrayCase{"CapacityBelowCount", 0, 5, 3, false, 0, 3, 3, false},
                      ArrayCase{"CapacityAboveCount", 0, 5, 10, false, 0, 5, 5, true},
                      ArrayCase{"CapacityEqualsCount", 0, 5, 5, false, 0, 5, 5, true},
                      ArrayCase{"NegativeCapacityTakesAll", 0, 5, -1, false, 0, 5, 5, true},
                      ArrayCase{"ZeroCapacity", 0, 5, 0, false, 0, 0, 0, false},
                      ArrayCase{"EmptyArray", 0, 0, 10, false, 0, 0, 0, true},
                      ArrayCase{"EmptyArrayIntoNone", 0, 0, 10, true, kIviCUnmappedStatus, 99, 0, true,
                                "0x80000000|Parameter Measurement is VI_NULL."},
                      ArrayCase{"NoArray", 0, -1, 10, false, 0, 0, 0, true},
                      ArrayCase{"FailedCallLeavesEverything", kFailure, 5, 10, false, kFailure, 99, 0, true},
                      ArrayCase{"NullCallerArray", 0, 5, 10, true, kIviCUnmappedStatus, 99, 0, false,
                                "0x80000000|Parameter Measurement is VI_NULL."},
                      ArrayCase{"WarningIsKept", kWarning, 5, 10, false, kWarning, 5, 5, true},
                      ArrayCase{"WarningWinsOverNullArray", kWarning, 5, 10, true, kWarning, 99, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller gets the elements from the first on, whatever index the
// array's lower bound gives the first.
TEST(ArrayReturnTest, CopiesFromTheLowerBound) {
  for (LONG lower : {1, 7, -3}) {
    SCOPED_TRACE(lower);
    double out[6] = {-1, -1, -1, -1, -1, -1};
    ViInt32 actual = 99;
    SafeArrayPtr four(Doubles(4, lower)), none(Doubles(0, lower));
    EXPECT_EQ(IviCReturnArray(0, 0, four.Get(), 6, out, "Measurement", &actual), 0);
    EXPECT_EQ(actual, 4);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 2, 3, 4, -1, -1}));
    // Again with less room than elements, to show that the count limit also works from the first
    // element and not from the index the lower bound gives. The flag argument is left out here, so
    // it is optional.
    EXPECT_EQ(IviCReturnArray(0, 0, four.Get(), 3, out, "Measurement", &actual), 0);
    EXPECT_EQ(actual, 3);
    EXPECT_EQ(IviCReturnArray(0, 0, none.Get(), 6, out, "Measurement", &actual), 0);
    EXPECT_EQ(actual, 0);
  }
}

TEST(ArrayReturnTest, ElementsOfAnotherWidthAreRefused) {
  ViInt32 out[4] = {};
  ViInt32 actual = 99;
  // Doubles are 8 bytes wide and ViInt32 is 4. The call is refused and `actual` becomes 0, unlike
  // with a null caller array, where it stays untouched.
  SafeArrayPtr doubles(Doubles(2));
  EXPECT_EQ(IviCReturnArray<ViInt32>(0, 0, doubles.Get(), 4, out, "Format", &actual), kIviCUnmappedStatus);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(test::ErrorRecord(0), "0x80000000|The driver returned an array that cannot be read.");
  mezt48_ClearError(0);
}

// The replies kept for the next call: one per session and function, handed
// out to the next hold on the same pair only, until one says it was
// received whole; dropped with the session.
TEST(KeptReplyTest, KeepsPerSessionAndFunctionUntilDeliveredWhole) {
  // Only the addresses matter: they are the keys that stand for two functions. Two objects have
  // distinct addresses even when both hold 0.
  static const char result = 0, data = 0;
  const ViSession vi = 0x7E57, other = 0x7E58;
  {
    // Each hold sits in a scope of its own, so it has ended before the next one on the same pair
    // begins. What was written through TextOut must outlive the hold.
    IviCKeptReply reply(vi, &result);
    ASSERT_FALSE(reply.Answers());
    *reply.TextOut() = BstrFromUtf8("STEP1,PASS");
    reply.Delivered(false);
  }
  for (auto [session, function] : {std::pair{other, &result}, std::pair{vi, &data}}) {
    IviCKeptReply elsewhere(session, function);
    EXPECT_FALSE(elsewhere.Answers()) << "another session or function keeps nothing";
  }
  // The first round receives the reply but reports it as incomplete, so the second round must find
  // it again. Only the second one, reported whole, uses it up.
  for (bool whole : {false, true}) {
    IviCKeptReply reply(vi, &result);
    ASSERT_TRUE(reply.Answers());
    EXPECT_EQ(BstrToUtf8(reply.Reply().bstrVal), "STEP1,PASS");
    reply.Delivered(whole);
  }
  {
    IviCKeptReply reply(vi, &result);
    EXPECT_FALSE(reply.Answers()) << "delivered whole, it is gone";
    *reply.ArrayOut(VT_R8) = Doubles(3);
  }  // not said to be delivered: kept
  IviCKeptReply::DropAll(vi);
  IviCKeptReply reply(vi, &result);
  EXPECT_FALSE(reply.Answers()) << "the session's replies went with it";
  // Ends the last hold with nothing kept for this made-up handle.
  reply.Delivered(true);
}

TEST(ArrayInTest, CopiesTheCallersElements) {
  const ViInt32 values[] = {4, -2, 7};
  SafeArrayPtr array = IviCMakeArray(VT_I4, values, 3, sizeof(ViInt32));
  ASSERT_TRUE(array);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array.Get(), &vt);
  EXPECT_EQ(vt, VT_I4);
  // Both start at -1, which neither expected bound equals, so a query that writes nothing fails
  // the test.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(array.Get(), 1, &lower);
  SafeArrayGetUBound(array.Get(), 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  ViInt32* data = nullptr;
  SafeArrayAccessData(array.Get(), reinterpret_cast<void**>(&data));
  EXPECT_EQ(std::vector<ViInt32>(data, data + 3), std::vector<ViInt32>(values, values + 3));
  SafeArrayUnaccessData(array.Get());
}

TEST(ArrayInTest, EmptyNullAndNegative) {
  const ViByte bytes[] = {1};
  SafeArrayPtr empty = IviCMakeArray(VT_UI1, bytes, 0, 1);
  ASSERT_TRUE(empty) << "a count of 0 gives an empty vector";
  LONG upper = 0;
  SafeArrayGetUBound(empty.Get(), 1, &upper);
  // With a lower bound of 0, an empty vector has its upper bound one below it, at -1. It is still
  // a real array, unlike the null results for a null pointer or a negative count.
  EXPECT_EQ(upper, -1);
  EXPECT_FALSE(IviCMakeArray(VT_UI1, nullptr, 4, 1)) << "a null array gives a null SAFEARRAY";
  EXPECT_FALSE(IviCMakeArray(VT_UI1, bytes, -1, 1)) << "a negative count gives a null SAFEARRAY";
}

}  // namespace
}  // namespace mezt48
