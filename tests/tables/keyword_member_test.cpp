// Enumeration and Boolean keywords through member calls: rows of the test's
// own, run by the driver's entry frame, whose commands and read formats name
// a type in braces. The frame formats the command with the driver's
// formatter while the member's call context is current, so the member key
// picks the keyword table; a failing conversion is reported for the member
// and calls no hook. A reading member's hook reads the instrument's reply
// with its read format through the scanf engine and the same formatter.
#include <gtest/gtest.h>

#include <string>

#include "core/error_info.h"
#include "core/member_type_ops.h"
#include "frame/frame_test_support.h"
#include "io/formatted_io.h"
#include "io/instr_buffer.h"
#include "io/io_test_support.h"

namespace mezt48 {
namespace {

using test::Call;
using test::TakeThreadError;

constexpr HRESULT kCannotRecover = static_cast<HRESULT>(0x80047000u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);

// What the hook saw on its last call, and the instrument a reading member
// reads its reply from.
struct HookState {
  int calls = 0;
  std::string pendingCommand;
  test::Instrument* instrument = nullptr;
};
HookState hook;

// Records the pending command; a getter then reads the reply with the
// pending read format into its output, as the default query hook does.
HRESULT RecordingHook(CNode* node, const MemberDesc& member, void* const* args) {
  ++hook.calls;
  hook.pendingCommand = node->PendingCommand();
  if (member.kind != MemberKind::Get) return S_OK;
  void* output = *static_cast<void* const*>(args[0]);
  FormatArg target = member.params.items[0].type->outArg(output);
  ArgCursor cursor(&target, 1);
  return CFormattedIo::Scanf(&hook.instrument->buffer, node->GetDriver()->GetEnumFormatter(),
                             node->PendingReadFormat(), cursor);
}

// The rows: one member key of each interface, so that both spellings of the
// type name meet the same keyword table.
#define MEZT48_CUSTOM_HOOK(HookName) &RecordingHook
#include "core/member_descriptors.h"
#define MEZT48_THIS IMelcaroZt48SenseACW
MEZT48_INTERFACE(IMelcaroZt48SenseACW, IUnknown, MelcaroZt48, "9D788B84-F9DA-4AE6-ABC6-CF0B2D4B3AEC", "Test rows.")
MEZT48_PROPERTY(CurrentFilterType, MelcaroZt48FilterTypeEnum, kNoSim, kNoGate, CUSTOM, "SENS:CURR:FILT:TYPE?",
                "%{FilterType}[^\n]", "SENS:CURR:FILT:TYPE %{FilterType}s", "The short type name.")
MEZT48_PUT(Unknown, MelcaroZt48FilterTypeEnum, kNeedsInit, kNoSim, kNoGate, CUSTOM, "X %{NoSuchEnum}s",
           "A type name that names no enumeration.")
MEZT48_INTERFACE_END(IMelcaroZt48SenseACW)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48SenseDCW
MEZT48_INTERFACE(IMelcaroZt48SenseDCW, IUnknown, MelcaroZt48, "0D12D67B-D91D-4A3D-AC43-7FA4A888A507", "Test rows.")
MEZT48_PROPERTY(CurrentFilterType, MelcaroZt48FilterTypeEnum, kNoSim, kNoGate, CUSTOM, "SENS:CURR:FILT:TYPE?",
                "%{MelcaroZt48FilterTypeEnum}[^\n]", "SENS:CURR:FILT:TYPE %{MelcaroZt48FilterTypeEnum}s",
                "The type library's type name.")
MEZT48_INTERFACE_END(IMelcaroZt48SenseDCW)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48Sample
MEZT48_INTERFACE(IMelcaroZt48Sample, IUnknown, MelcaroZt48, "421F5B50-A297-430B-8612-10985CC31843", "Test rows.")
// A member whose Boolean table is inverted ON/OFF.
MEZT48_PROPERTY(TestEnable, VARIANT_BOOL, kNoSim, kNoGate, CUSTOM, "SAMP:TEST?", "%{VARIANT_BOOL}[^\n]",
                "SAMP:TEST %{VARIANT_BOOL}s", "An inverted Boolean.")
MEZT48_INTERFACE_END(IMelcaroZt48Sample)
#undef MEZT48_THIS
#include "core/member_rows_end.h"

namespace acw = IMelcaroZt48SenseACW_rows;
namespace dcw = IMelcaroZt48SenseDCW_rows;
namespace sample = IMelcaroZt48Sample_rows;

class KeywordMemberTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    hook = HookState();
    hook.instrument = &instrument_;
    Initialize("ZT4800", false);
  }
  // The command a writing member formats for `value`, or the failure.
  template <class T>
  std::string Written(const MemberDesc& put, T value, HRESULT* hr) {
    hook.pendingCommand.clear();
    *hr = Call(driver_.Get(), put, value);
    return hook.pendingCommand;
  }
  // The value a reading member reads from `reply` (and a line feed); the
  // output starts at 99 so that the frame's clearing shows.
  LONG Read(const MemberDesc& get, const std::string& reply, HRESULT* hr) {
    instrument_.Reply(reply);
    LONG value = 99;
    VARIANT_BOOL flag = 99;
    if (get.params.items[0].type->vt == VT_BOOL) {
      VARIANT_BOOL* out = &flag;
      *hr = Call(driver_.Get(), get, out);
      return flag;
    }
    auto* out = reinterpret_cast<MelcaroZt48FilterTypeEnum*>(&value);
    *hr = Call(driver_.Get(), get, out);
    return value;
  }

  test::Instrument instrument_;
};

struct FilterCase {
  MelcaroZt48FilterTypeEnum value;
  const char* keyword;
};
class FilterKeywordTest : public KeywordMemberTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterKeywordTest, BothSpellingsOfTheTypeWriteTheSameKeyword) {
  const FilterCase& c = GetParam();
  const std::string expected = std::string("SENS:CURR:FILT:TYPE ") + c.keyword;
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Written(acw::put_CurrentFilterType, c.value, &hr), expected);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Written(dcw::put_CurrentFilterType, c.value, &hr), expected);
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(TakeThreadError().present);
}

INSTANTIATE_TEST_SUITE_P(Values, FilterKeywordTest,
                         ::testing::Values(FilterCase{MelcaroZt48FilterTypeLow, "LOW"},
                                           FilterCase{MelcaroZt48FilterTypeHigh, "HIGH"}));

TEST_F(KeywordMemberTest, UnknownTypeNameIsMessage2AndCallsNoHook) {
  HRESULT hr = S_OK;
  Written(acw::put_Unknown, MelcaroZt48FilterTypeLow, &hr);
  EXPECT_EQ(hr, kCannotRecover);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, "MelcaroZt48: Unrecoverable failure.\r\nUnrecognized enum name 'NoSuchEnum'.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48SenseACW));
  EXPECT_EQ(hook.calls, 0);
}

struct NoKeywordCase {
  const char* what;
  const MemberDesc* put;
  LONG value;
  const char* method;
};
class NoKeywordTest : public KeywordMemberTest, public ::testing::WithParamInterface<NoKeywordCase> {};

TEST_P(NoKeywordTest, IsMessage8NamingNValAndCallsNoHook) {
  const NoKeywordCase& c = GetParam();
  HRESULT hr = S_OK;
  if (c.put->params.items[0].type->vt == VT_BOOL)
    Written(*c.put, static_cast<VARIANT_BOOL>(c.value), &hr);
  else
    Written(*c.put, static_cast<MelcaroZt48FilterTypeEnum>(c.value), &hr);
  EXPECT_EQ(hr, kInvalidValue);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value '" + std::to_string(c.value) + "' for method '" +
                                               c.method + "', parameter 'nVal'.");
  EXPECT_EQ(hook.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NoKeywordTest,
    ::testing::Values(NoKeywordCase{"FilterSeven", &acw::put_CurrentFilterType, 7, "put_CurrentFilterType"},
                      NoKeywordCase{"FilterNegative", &dcw::put_CurrentFilterType, -1, "put_CurrentFilterType"},
                      NoKeywordCase{"BooleanTwo", &sample::put_TestEnable, 2, "put_TestEnable"}),
    [](const ::testing::TestParamInfo<NoKeywordCase>& info) { return std::string(info.param.what); });

TEST_F(KeywordMemberTest, BooleanUsesTheMembersOwnTable) {
  HRESULT hr = E_FAIL;
  // Inverted: true is OFF; 1 is served as true.
  EXPECT_EQ(Written(sample::put_TestEnable, VARIANT_TRUE, &hr), "SAMP:TEST OFF");
  EXPECT_EQ(Written(sample::put_TestEnable, static_cast<VARIANT_BOOL>(1), &hr), "SAMP:TEST OFF");
  EXPECT_EQ(Written(sample::put_TestEnable, VARIANT_FALSE, &hr), "SAMP:TEST ON");
  EXPECT_EQ(hr, S_OK);
}

// --- Replies.

struct ReplyCase {
  const char* what;
  const MemberDesc* get;
  const char* reply;
  LONG value;          // what the member answers
  const char* detail;  // the detail of message 23, or null when the reply reads
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }
class ReplyTest : public KeywordMemberTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ReadsAtMostTheLongestKeywordOfTheMembersTable) {
  const ReplyCase& c = GetParam();
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(*c.get, c.reply, &hr), c.value);
  EXPECT_EQ(hook.calls, 1);
  if (c.detail == nullptr) {
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    EXPECT_FALSE(TakeThreadError().present);
    return;
  }
  EXPECT_EQ(hr, kUnexpectedResponse);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, std::string("MelcaroZt48: Unexpected response from the instrument.\r\n") + c.detail);
  EXPECT_TRUE(IsEqualGUID(error.iid, *c.get->itf->iid));
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, ReplyTest,
    ::testing::Values(
        ReplyCase{"ShortName", &acw::get_CurrentFilterType, "HIGH", MelcaroZt48FilterTypeHigh, nullptr},
        ReplyCase{"FullName", &dcw::get_CurrentFilterType, "LOW", MelcaroZt48FilterTypeLow, nullptr},
        // Four characters at most: "MEDIUM" is read as "MEDI".
        ReplyCase{"CutAtTheLongestKeyword", &acw::get_CurrentFilterType, "MEDIUM", 0,
                  "Unexpected value 'MEDI' for enum 'FilterType'."},
        ReplyCase{"KeywordsKeepTheirCase", &dcw::get_CurrentFilterType, "low", 0,
                  "Unexpected value 'low' for enum 'MelcaroZt48FilterTypeEnum'."},
        // The detail shows the text as read, blanks included.
        ReplyCase{"DetailUntrimmed", &acw::get_CurrentFilterType, "LO ", 0,
                  "Unexpected value 'LO ' for enum 'FilterType'."},
        // The inverted table: OFF and 0 are true, ON and 1 false.
        ReplyCase{"BooleanOff", &sample::get_TestEnable, "OFF", VARIANT_TRUE, nullptr},
        ReplyCase{"BooleanZero", &sample::get_TestEnable, "0", VARIANT_TRUE, nullptr},
        ReplyCase{"BooleanOn", &sample::get_TestEnable, "ON", VARIANT_FALSE, nullptr},
        ReplyCase{"BooleanOne", &sample::get_TestEnable, "1", VARIANT_FALSE, nullptr},
        // Three characters at most: "OFFLINE" is read as "OFF".
        ReplyCase{"BooleanCut", &sample::get_TestEnable, "OFFLINE", VARIANT_TRUE, nullptr},
        ReplyCase{"BooleanUnknown", &sample::get_TestEnable, "TRUE", VARIANT_FALSE,
                  "Unexpected value 'TRU' for enum 'VARIANT_BOOL'."}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace mezt48
