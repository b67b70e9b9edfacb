// The parameter kinds of the function rows, bound to the methods of a plain
// target object: what each kind passes to the COM method and what it
// delivers to the C caller, by the string, array and byte rules. Session 0
// (the calling thread's record) receives the error texts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivic/calls.h"
#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;
namespace k = ivic_calls;

// The top bit is set, so FAILED holds for this code; kWarning has it clear and counts as a
// success.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80047001u);  // instrument status: maps to 0xBFFA0001
constexpr HRESULT kWarning = static_cast<HRESULT>(0x00047065u);  // maps to 0x3FFA0065

// Returns a new one-dimensional array holding a copy of the data, which whoever receives it must
// destroy. The size must be the element size of vt, since the copy takes count * size bytes: three
// doubles take 24.
SAFEARRAY* Vector(VARTYPE vt, LONG lower, const void* data, ULONG count, std::size_t size) {
  SAFEARRAY* array = SafeArrayCreateVector(vt, lower, count);
  void* at = nullptr;
  SafeArrayAccessData(array, &at);
  // The data pointer of an empty std::vector may be null, and memcpy must not get a null pointer
  // even for zero bytes.
  if (count) std::memcpy(at, data, count * size);
  SafeArrayUnaccessData(array);
  return array;
}

// The methods the kinds are bound to; each records what it was given and
// answers `answer`.
struct Target {
  HRESULT answer = S_OK;
  // Holds one entry per recording call, in call order, so an empty list proves that none of those
  // methods was reached. Doubles and Text add nothing here.
  std::vector<std::string> seen;
  std::vector<double> doubles{1.5, 2.5, 3.5};
  LONG lower = 0;
  std::vector<BYTE> bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', '\n'};
  // When set, Doubles and ReadBytes leave *out as they found it but still return the configured
  // answer.
  bool noArray = false;

  HRESULT Values(LONG a, MelcaroZt48PolarityEnum b, VARIANT_BOOL c, SHORT d) {
    // VARIANT_BOOL is a 16-bit integer, so true is recorded as -1 and false as 0.
    seen.push_back(std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d));
    return answer;
  }
  HRESULT Named(BSTR name) {
    // A null BSTR gets its own mark so that the tests can tell it from an empty string.
    seen.push_back(name ? BstrToUtf8(name) : "<null>");
    return answer;
  }
  // Writes both results whatever the answer is, so a test with a failing answer can see whether
  // the binding holds them back. The 70000 is beyond the range of ViInt16.
  HRESULT Result(double* value, LONG* code) {
    // The incoming value has to be read before it is overwritten below; it shows what an in-out
    // parameter starts with.
    seen.push_back("code in " + std::to_string(*code));
    *value = 42.5;
    *code = 70000;
    return answer;
  }
  HRESULT Doubles(SAFEARRAY** out) {
    // The array is handed over even when the answer is a failure, so the receiver has one to free
    // in that case too.
    if (!noArray) *out = Vector(VT_R8, lower, doubles.data(), static_cast<ULONG>(doubles.size()), 8);
    return answer;
  }
  HRESULT TakeArray(SAFEARRAY** in) {
    if (!*in) {
      seen.push_back("<null>");
      return answer;
    }
    // An empty vector has the upper bound -1, so the loop does not run and the entry is "",
    // distinct from "<null>". The loop counts from 0 and therefore relies on a zero-based array of
    // 32-bit elements.
    LONG upper = -1;
    SafeArrayGetUBound(*in, 1, &upper);
    std::string text;
    for (LONG i = 0; i <= upper; ++i) {
      LONG v = 0;
      SafeArrayGetElement(*in, &i, &v);
      text += std::to_string(v) + ";";
    }
    seen.push_back(text);
    return answer;
  }
  HRESULT Text(BSTR* out) {
    *out = BstrFromUtf8("Hello world");
    return answer;
  }
  HRESULT ReadBytes(SAFEARRAY** out) {
    seen.push_back("ReadBytes");
    if (!noArray) *out = Vector(VT_UI1, 0, bytes.data(), static_cast<ULONG>(bytes.size()), 1);
    return answer;
  }
  // A null array is refused with E_INVALIDARG whatever the configured answer, and *written is left
  // alone. Otherwise *written is set even when the answer is a failure, which stands for a write
  // that failed after its bytes went out.
  HRESULT WriteBytes(SAFEARRAY** in, LONGLONG* written) {
    LONG upper = -1;
    if (!*in) {
      seen.push_back("<null>");
      return E_INVALIDARG;
    }
    SafeArrayGetUBound(*in, 1, &upper);
    void* data = nullptr;
    SafeArrayAccessData(*in, &data);
    // The length is passed explicitly because the bytes carry no terminator.
    seen.push_back(std::string(static_cast<const char*>(data), static_cast<std::size_t>(upper + 1)));
    SafeArrayUnaccessData(*in);
    *written = upper + 1;
    return answer;
  }
};

// Makes a call in two steps: every kind is checked for null first, and a nonzero status returns
// before the method is reached; then the kinds are bound to the method's parameters in order. Both
// steps get session 0, so error texts land where ErrorRecord(0) reads them.
template <auto Method, class... K>
ViStatus Invoke(Target& target, const K&... kinds) {
  if (ViStatus st = k::CheckNulls(0, kinds...)) return st;
  return k::CallBound<Method>(0, &target, std::index_sequence_for<K...>{}, kinds...);
}

class CallsTest : public ::testing::Test {
 protected:
  // The record belongs to the thread and outlives the fixture, so a text left by an earlier test
  // has to be cleared.
  void SetUp() override { mezt48_ClearError(0); }
  Target target_;
};

TEST_F(CallsTest, ValuesPassUnchangedAndBooleansBecomeVariantBooleans) {
  // The ViBoolean 2 arrives as -1: a nonzero value becomes VARIANT_TRUE and is not passed on as it
  // is.
  EXPECT_EQ(Invoke<&Target::Values>(target_, k::Value<ViInt32>{{}, -5}, k::Value<ViInt32>{{}, 7},
                                 k::Value<ViBoolean>{{}, 2}, k::Value<ViInt16>{{}, -3}),
            VI_SUCCESS);
  // Five kinds meet four method parameters here; the values after the reserved one move up, so 1
  // arrives as the second argument.
  EXPECT_EQ(Invoke<&Target::Values>(target_, k::Value<ViInt32>{{}, 0}, k::Reserved<ViInt32>{},
                                 k::Value<ViInt32>{{}, 1}, k::Value<ViBoolean>{{}, 0}, k::Value<ViInt16>{{}, 9}),
            VI_SUCCESS)
      << "a reserved parameter makes no argument";
  EXPECT_EQ(target_.seen, (std::vector<std::string>{"-5,7,-1,-3", "0,1,0,9"}));
}

TEST_F(CallsTest, NamesBecomeBstrsAndNullStaysNull) {
  // The last two bytes are one character in UTF-8, so the round trip through the BSTR also covers
  // text outside ASCII.
  EXPECT_EQ(Invoke<&Target::Named>(target_, k::Name{{}, "Prog \"1\" \xC3\xA9"}), VI_SUCCESS);
  EXPECT_EQ(Invoke<&Target::Named>(target_, k::Name{{}, nullptr}), VI_SUCCESS);
  EXPECT_EQ(target_.seen, (std::vector<std::string>{"Prog \"1\" \xC3\xA9", "<null>"}));
}

// A result is checked for null before anything else and written only when
// the status is not negative; an in-out result starts as the caller's value.
TEST_F(CallsTest, ResultsAreCheckedFirstAndWrittenUnlessTheCallFailed) {
  double value = -1;
  ViInt16 code = 12;
  // Only the second result is null, yet the method is not called at all: the check covers every
  // kind before the call.
  EXPECT_EQ(Hex(Invoke<&Target::Result>(target_, k::Out<ViReal64>(&value, "Measurement"), k::InOut<ViInt16>(nullptr, "TestResult"))),
            Hex(MEZT48_ERROR_NULL_POINTER));
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0058|Parameter TestResult is VI_NULL.");
  EXPECT_TRUE(target_.seen.empty());

  EXPECT_EQ(Invoke<&Target::Result>(target_, k::Out<ViReal64>(&value, "Measurement"), k::InOut<ViInt16>(&code, "TestResult")),
            VI_SUCCESS);
  EXPECT_EQ(value, 42.5);
  // 70000 cut to 16 bits would read 4464.
  EXPECT_EQ(code, 32767) << "a result beyond the C type is clamped, not wrapped";
  EXPECT_EQ(target_.seen, (std::vector<std::string>{"code in 12"}));

  // Put back to -1 so that 42.5 can only come from the next call.
  value = -1;
  target_.answer = kWarning;
  EXPECT_EQ(Hex(Invoke<&Target::Result>(target_, k::Out<ViReal64>(&value, "M"), k::InOut<ViInt16>(&code, "T"))),
            Hex(MEZT48_WARN_ID_QUERY_NOT_SUPPORTED));
  EXPECT_EQ(value, 42.5) << "a warning still delivers";
  value = -1;
  target_.answer = kFailure;
  EXPECT_EQ(Hex(Invoke<&Target::Result>(target_, k::Out<ViReal64>(&value, "M"), k::InOut<ViInt16>(&code, "T"))), "0xBFFA0001");
  // The method did write 42.5 through its pointer, so the binding must pass a variable of its own
  // and copy it out only after looking at the status.
  EXPECT_EQ(value, -1) << "a failure leaves the caller's value";
}

struct ArrayCase {
  const char* name;
  LONG lower;        // of the array the method returns
  // -1 means that the caller's array is taken to be large enough, with no bound applied.
  ViInt32 capacity;  // the caller's
  bool nullOut;
  bool noArray;
  HRESULT answer;
  ViStatus status;
  ViInt32 actual;  // -7: untouched
  std::vector<double> copied;
};
class ArrayOutTest : public CallsTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayOutTest, FollowsTheArrayRule) {
  const ArrayCase& c = GetParam();
  target_.lower = c.lower;
  target_.noArray = c.noArray;
  target_.answer = c.answer;
  // One element more than the method returns, so a write past the third shows up as a lost -9.
  std::vector<double> out(4, -9);
  ViInt32 actual = -7;
  ViStatus st = Invoke<&Target::Doubles>(target_, k::ArrayOut<ViReal64>(c.capacity, c.nullOut ? nullptr : out.data(),
                                                                     "Measurement", &actual, "MeasurementActualSize"));
  EXPECT_EQ(Hex(st), Hex(c.status));
  EXPECT_EQ(actual, c.actual);
  std::vector<double> expected = c.copied;
  // Pads the expectation with the fill value: the Cut case compares with 1.5, 2.5, -9, -9.
  expected.resize(4, -9);
  EXPECT_EQ(out, expected);
}

// The actual size is the number of elements copied, not the number available: Cut reports 2 of 3.
// A method that succeeds without an array reports 0, while a null caller's array or a failed call
// leaves the size untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayOutTest,
    ::testing::Values(ArrayCase{"Whole", 0, 4, false, false, S_OK, VI_SUCCESS, 3, {1.5, 2.5, 3.5}},
                      ArrayCase{"Cut", 0, 2, false, false, S_OK, VI_SUCCESS, 2, {1.5, 2.5}},
                      ArrayCase{"LargeEnough", 0, -1, false, false, S_OK, VI_SUCCESS, 3, {1.5, 2.5, 3.5}},
                      ArrayCase{"NotZeroBased", 5, 4, false, false, S_OK, VI_SUCCESS, 3, {1.5, 2.5, 3.5}},
                      ArrayCase{"NullArray", 0, 4, true, false, S_OK, static_cast<ViStatus>(0x80000000u), -7, {}},
                      ArrayCase{"NoArray", 0, 4, false, true, S_OK, VI_SUCCESS, 0, {}},
                      ArrayCase{"Warning", 0, 4, false, false, kWarning, MEZT48_WARN_ID_QUERY_NOT_SUPPORTED, 3,
                                {1.5, 2.5, 3.5}},
                      ArrayCase{"Failure", 0, 4, false, false, kFailure, static_cast<ViStatus>(0xBFFA0001u), -7, {}}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

TEST_F(CallsTest, ArrayOutChecksItsActualSizeFirst) {
  double out[2];
  // The status tells the two null pointers apart: a null actual size gives
  // MEZT48_ERROR_NULL_POINTER, a null array 0x80000000.
  EXPECT_EQ(Hex(Invoke<&Target::Doubles>(
                target_, k::ArrayOut<ViReal64>(2, out, "Measurement", nullptr, "MeasurementActualSize"))),
            Hex(MEZT48_ERROR_NULL_POINTER));
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0058|Parameter MeasurementActualSize is VI_NULL.");
}

TEST_F(CallsTest, ArrayInIsAVectorAndNullPassesANullArray) {
  const ViInt32 format[] = {0, 1, 2};
  EXPECT_EQ(Invoke<&Target::TakeArray>(target_, k::ArrayIn<ViInt32>{{}, 3, format}), VI_SUCCESS);
  // A count of 0 with a valid pointer makes an empty vector; only a null pointer makes a null
  // array, even with a count of 3.
  EXPECT_EQ(Invoke<&Target::TakeArray>(target_, k::ArrayIn<ViInt32>{{}, 0, format}), VI_SUCCESS);
  EXPECT_EQ(Invoke<&Target::TakeArray>(target_, k::ArrayIn<ViInt32>{{}, 3, nullptr}), VI_SUCCESS);
  EXPECT_EQ(target_.seen, (std::vector<std::string>{"0;1;2;", "", "<null>"}));
}

TEST_F(CallsTest, TextFollowsTheStringRule) {
  char buffer[32];
  // Filled with a nonzero character so that the terminator has to come from the call.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Invoke<&Target::Text>(target_, k::StringOut{{}, 32, buffer}), VI_SUCCESS);
  EXPECT_STREQ(buffer, "Hello world");
  // The text has 11 characters and needs 12 bytes with its terminator. A buffer of 6 gets the
  // first 5 and a terminator, and the positive return value tells the caller the size to ask with;
  // size 0 with a null buffer only asks.
  EXPECT_EQ(Invoke<&Target::Text>(target_, k::StringOut{{}, 6, buffer}), 12) << "the size it needs";
  EXPECT_STREQ(buffer, "Hello");
  EXPECT_EQ(Invoke<&Target::Text>(target_, k::StringOut{{}, 0, nullptr}), 12);
  target_.answer = kWarning;
  EXPECT_EQ(Hex(Invoke<&Target::Text>(target_, k::StringOut{{}, 6, buffer})), Hex(MEZT48_WARN_ID_QUERY_NOT_SUPPORTED))
      << "a warning wins over the rule";
  std::strcpy(buffer, "kept");
  target_.answer = kFailure;
  EXPECT_EQ(Hex(Invoke<&Target::Text>(target_, k::StringOut{{}, 32, buffer})), "0xBFFA0001");
  EXPECT_STREQ(buffer, "kept");
}

struct BytesCase {
  const char* name;
  ViInt64 count;
  ViInt64 returned;
  // Has to stay shorter than the test's 16-byte buffer, because the byte just after it is checked
  // as well.
  std::string copied;
};
class BytesOutTest : public CallsTest, public ::testing::WithParamInterface<BytesCase> {};

// The bound is compared in 64 bits: 2^32 + 4 is no bound of 4.
TEST_P(BytesOutTest, CopiesAtMostCountBytes) {
  const BytesCase& c = GetParam();
  // Zeroed so that a fifth byte copied in the Four case, 'e', would show.
  ViByte buffer[16] = {};
  ViInt64 returned = -7;
  EXPECT_EQ(Invoke<&Target::ReadBytes>(target_, k::BytesOut(c.count, buffer, &returned)), VI_SUCCESS);
  EXPECT_EQ(returned, c.returned);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.copied.size()), c.copied);
  EXPECT_EQ(buffer[c.copied.size()], 0) << "nothing beyond the bound";
}

INSTANTIATE_TEST_SUITE_P(Cases, BytesOutTest,
                         ::testing::Values(BytesCase{"Four", 4, 4, "abcd"}, BytesCase{"All", 10, 10, "abcdefghi\n"},
                                           BytesCase{"MoreThanThere", 16, 10, "abcdefghi\n"},
                                           BytesCase{"Beyond32Bits", (ViInt64{1} << 32) + 4, 10, "abcdefghi\n"},
                                           BytesCase{"Zero", 0, 0, ""}),
                         [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// A count below 0 bounds nothing: it is refused before the read, with a
// text that names Count and says what to pass, and the caller's buffer
// stays as it was.
TEST_F(CallsTest, BytesOutRefusesANegativeCount) {
  // The last count is negative in 64 bits but would be 4 if cut to 32 bits, so the sign has to be
  // tested before any narrowing.
  for (ViInt64 count : {ViInt64{-1}, ViInt64{-64}, -(ViInt64{1} << 32) + 4}) {
    ViByte buffer[4] = {'g', 'g', 'g', 'g'};
    ViInt64 returned = -7;
    EXPECT_EQ(Hex(Invoke<&Target::ReadBytes>(target_, k::BytesOut(count, buffer, &returned))),
              Hex(MEZT48_ERROR_INVALID_VALUE));
    EXPECT_EQ(ErrorRecord(0), "0xBFFA0010|Parameter Count is " + std::to_string(count) +
                                  ": pass the size of Buffer in bytes. A count below 0 is refused, for the "
                                  "instrument sets the length of a response, and nothing would bound what is "
                                  "written into Buffer.");
    // The count is set to 0 even though the call was refused before the read.
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "gggg");
  }
  EXPECT_TRUE(target_.seen.empty()) << "nothing read";
}

// A direct read that ended at the termination character succeeded; any
// other success code outside the status table has no status.
TEST_F(CallsTest, BytesOutTakesTheTerminationCharacterForSuccess) {
  ViByte buffer[16] = {};
  ViInt64 returned = -7;
  target_.answer = VISA_S_TERM_CHAR;
  EXPECT_EQ(Invoke<&Target::ReadBytes>(target_, k::BytesOut(16, buffer, &returned)), VI_SUCCESS);
  EXPECT_EQ(returned, 10);
  // S_FALSE is a success code too, yet it gives the general failure status, so the termination
  // character must be recognised by its own value.
  target_.answer = S_FALSE;
  EXPECT_EQ(Hex(Invoke<&Target::ReadBytes>(target_, k::BytesOut(16, buffer, &returned))), "0x80000000");
}

// A read that fails delivers nothing, and its count says so, whatever the
// caller's variable held.
TEST_F(CallsTest, BytesOutRefusesANullCountAndReportsANullBuffer) {
  ViByte buffer[4];
  EXPECT_EQ(Hex(Invoke<&Target::ReadBytes>(target_, k::BytesOut(4, buffer, nullptr))), Hex(MEZT48_ERROR_NULL_POINTER));
  EXPECT_EQ(ErrorRecord(0), "0xBFFA0058|Parameter ReturnCount is VI_NULL.");
  ViInt64 returned = -7;
  EXPECT_EQ(Hex(Invoke<&Target::ReadBytes>(target_, k::BytesOut(4, nullptr, &returned))), "0x80000000");
  EXPECT_EQ(ErrorRecord(0), "0x80000000|Parameter Buffer is VI_NULL.");
  EXPECT_EQ(returned, 0) << "nothing delivered";
  // A stale positive count, which a caller could take for delivered bytes if the failed read left
  // it there.
  returned = 77;
  target_.answer = kFailure;
  EXPECT_EQ(Hex(Invoke<&Target::ReadBytes>(target_, k::BytesOut(4, buffer, &returned))), "0xBFFA0001");
  EXPECT_EQ(returned, 0) << "a failed read delivers nothing";
  target_.answer = S_OK;
  // A read that succeeds without an array is a success with 0 bytes.
  target_.noArray = true;
  returned = 77;
  EXPECT_EQ(Invoke<&Target::ReadBytes>(target_, k::BytesOut(4, buffer, &returned)), VI_SUCCESS);
  EXPECT_EQ(returned, 0);
}

TEST_F(CallsTest, BytesInWritesCountBytesAndReturnsTheCountWritten) {
  const ViByte data[] = {'*', 'R', 'S', 'T', '\n'};
  ViInt64 returned = -7;
  EXPECT_EQ(Invoke<&Target::WriteBytes>(target_, k::BytesIn(5, data, &returned)), VI_SUCCESS);
  EXPECT_EQ(returned, 5);
  // A count of 0 still reaches the method, with an empty vector; it is the "" entry below.
  EXPECT_EQ(Invoke<&Target::WriteBytes>(target_, k::BytesIn(0, data, &returned)), VI_SUCCESS);
  EXPECT_EQ(returned, 0);
  // A write that fails counts the bytes that went out: none where nothing
  // was written, those the method reports where it failed after them.
  returned = -7;
  EXPECT_EQ(Hex(Invoke<&Target::WriteBytes>(target_, k::BytesIn(5, nullptr, &returned))), "0x80000000");
  // The method returned before setting its count, so the 0 comes from the binding and not from the
  // method.
  EXPECT_EQ(returned, 0);
  target_.answer = kFailure;
  EXPECT_EQ(Hex(Invoke<&Target::WriteBytes>(target_, k::BytesIn(5, data, &returned))), "0xBFFA0001");
  // Unlike the other results, the written count is delivered on failure, since the caller needs to
  // know how much went out.
  EXPECT_EQ(returned, 5);
  EXPECT_EQ(target_.seen, (std::vector<std::string>{"*RST\n", "", "<null>", "*RST\n"}));
  EXPECT_EQ(Hex(Invoke<&Target::WriteBytes>(target_, k::BytesIn(5, data, nullptr))), Hex(MEZT48_ERROR_NULL_POINTER));
}

}  // namespace
}  // namespace mezt48
