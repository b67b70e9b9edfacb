// Enumeration and Boolean keywords through member calls: rows of the test's
// own, run by the driver's entry frame and the default hooks, whose commands
// and read formats name a type in braces, on a driver initialised against a
// scripted instrument. The frame formats the command with the driver's
// formatter while the member's call context is current, so the member key
// picks the keyword table; a failing conversion is reported for the member
// and sends nothing. A reading member reads the reply with its read format
// through the session's scanf engine and the same formatter; a Boolean
// member of its own hook reads the whole reply with the node's Boolean
// query.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error_info.h"
#include "core/member_type_ops.h"
#include "frame/frame_test_support.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48 {
namespace {

using test::Call;
using test::TakeThreadError;

constexpr HRESULT kCannotRecover = static_cast<HRESULT>(0x80047000u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);

constexpr const char* kResource = "GPIB0::12::INSTR";

// The hooks of the Boolean members: the node's Boolean query of the pending
// command (a getter), or its parse alone (a method with a variable of the
// caller's, which the frame does not clear).
HRESULT BoolQueryHook(CNode* node, const MemberDesc& member, void* const* args) {
  VARIANT_BOOL* value = *static_cast<VARIANT_BOOL* const*>(args[0]);
  if (member.kind == MemberKind::Method) return node->ParseEnumString(value, -2);
  return node->QueryPendingBool(value, -2);
}

// The rows: one member key of each interface, so that both spellings of the
// type name meet the same keyword table.
#define MEZT48_CUSTOM_HOOK(HookName) &BoolQueryHook
#include "core/member_descriptors.h"
#define MEZT48_THIS IMelcaroZt48SenseACW
MEZT48_INTERFACE(IMelcaroZt48SenseACW, IUnknown, MelcaroZt48, "9D788B84-F9DA-4AE6-ABC6-CF0B2D4B3AEC", "Test rows.")
MEZT48_PROPERTY(CurrentFilterType, MelcaroZt48FilterTypeEnum, kNoSim, kNoGate, DEFAULT, "SENS:CURR:FILT:TYPE?",
                "%{FilterType}[^\n]", "SENS:CURR:FILT:TYPE %{FilterType}s", "The short type name.")
MEZT48_PUT(Unknown, MelcaroZt48FilterTypeEnum, kNeedsInit, kNoSim, kNoGate, COMMAND, "X %{NoSuchEnum}s",
           "A type name that names no enumeration.")
MEZT48_INTERFACE_END(IMelcaroZt48SenseACW)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48SenseDCW
MEZT48_INTERFACE(IMelcaroZt48SenseDCW, IUnknown, MelcaroZt48, "0D12D67B-D91D-4A3D-AC43-7FA4A888A507", "Test rows.")
MEZT48_PROPERTY(CurrentFilterType, MelcaroZt48FilterTypeEnum, kNoSim, kNoGate, DEFAULT, "SENS:CURR:FILT:TYPE?",
                "%{MelcaroZt48FilterTypeEnum}[^\n]", "SENS:CURR:FILT:TYPE %{MelcaroZt48FilterTypeEnum}s",
                "The type library's type name.")
MEZT48_INTERFACE_END(IMelcaroZt48SenseDCW)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48Sample
MEZT48_INTERFACE(IMelcaroZt48Sample, IUnknown, MelcaroZt48, "421F5B50-A297-430B-8612-10985CC31843", "Test rows.")
// A member whose Boolean table is inverted ON/OFF, read with the scanf engine.
MEZT48_PROPERTY(TestEnable, VARIANT_BOOL, kNoSim, kNoGate, DEFAULT, "SAMP:TEST?", "%{VARIANT_BOOL}[^\n]",
                "SAMP:TEST %{VARIANT_BOOL}s", "An inverted Boolean.")
MEZT48_INTERFACE_END(IMelcaroZt48Sample)
#undef MEZT48_THIS
#define MEZT48_THIS IMelcaroZt48Program
MEZT48_INTERFACE(IMelcaroZt48Program, IUnknown, MelcaroZt48, "4511EAD0-DD32-42E2-8498-6FE1D5CFD773", "Test rows.")
// A member whose Boolean table is ON/OFF with 1/0, read whole by its hook.
MEZT48_PROPERTY(OutputContinue, VARIANT_BOOL, kNoSim, kNoGate, CUSTOM_GET, "PROG:OUTP:CONT?", nullptr,
                "PROG:OUTP:CONT %{VARIANT_BOOL}s", "An ON/OFF Boolean.")
MEZT48_METHOD(OutputContinue, kNeedsInit, kNoSim, kNoGate, CUSTOM, "PROG:OUTP:CONT?", nullptr,
              "The same Boolean read into the caller's variable.", InOut(VARIANT_BOOL, Value))
MEZT48_INTERFACE_END(IMelcaroZt48Program)
#undef MEZT48_THIS
#include "core/member_rows_end.h"

namespace acw = IMelcaroZt48SenseACW_rows;
namespace dcw = IMelcaroZt48SenseDCW_rows;
namespace sample = IMelcaroZt48Sample_rows;
namespace program = IMelcaroZt48Program_rows;

class KeywordMemberTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    dev_ = visa::ScriptedInstrument::Create(kResource);
    // Every query is answered with the reply the test sets (none: the read
    // fails at once).
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro,ZT4800,SN1,1.0");
      else if (message.ends_with("?\n") && reply_) d.QueueReply(*reply_);
    });
    ASSERT_EQ(driver_.As(&root_), S_OK);
    BStr resource(kResource);
    BStr options(u"");
    ASSERT_EQ(root_->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
    dev_->ClearLog();
  }
  void TearDown() override {
    if (root_) {
      EXPECT_EQ(root_->Close(), S_OK);
    }
    root_ = nullptr;
    DriverTest::TearDown();
    dev_.reset();
  }

  // What was sent since the last call.
  std::string Sent() {
    std::string sent = dev_->Written();
    dev_->ClearLog();
    return sent;
  }
  // The message a writing member sends for `value`, or the failure.
  template <class T>
  std::string Written(const MemberDesc& put, T value, HRESULT* hr) {
    *hr = Call(driver_.Get(), put, value);
    return Sent();
  }
  // The value a reading member reads when the instrument replies `reply`
  // (and a line feed); the output starts at 99, so the frame's clearing
  // shows.
  LONG Read(const MemberDesc& get, const std::string* reply, HRESULT* hr) {
    reply_ = reply;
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

  std::shared_ptr<visa::ScriptedInstrument> dev_;
  ComPtr<IMelcaroZt48> root_;
  const std::string* reply_ = nullptr;
};

// --- Commands.

struct FilterCase {
  MelcaroZt48FilterTypeEnum value;
  const char* keyword;
};
class FilterKeywordTest : public KeywordMemberTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterKeywordTest, BothSpellingsOfTheTypeWriteTheSameKeyword) {
  const FilterCase& c = GetParam();
  const std::string expected = std::string("SENS:CURR:FILT:TYPE ") + c.keyword + "\n";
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

TEST_F(KeywordMemberTest, UnknownTypeNameIsMessage2AndSendsNothing) {
  HRESULT hr = S_OK;
  EXPECT_EQ(Written(acw::put_Unknown, MelcaroZt48FilterTypeLow, &hr), "");
  EXPECT_EQ(hr, kCannotRecover);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, "MelcaroZt48: Unrecoverable failure.\r\nUnrecognized enum name 'NoSuchEnum'.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48SenseACW));
}

struct NoKeywordCase {
  const char* what;
  const MemberDesc* put;
  LONG value;
  const char* method;
};
class NoKeywordTest : public KeywordMemberTest, public ::testing::WithParamInterface<NoKeywordCase> {};

TEST_P(NoKeywordTest, IsMessage8NamingNValAndSendsNothing) {
  const NoKeywordCase& c = GetParam();
  HRESULT hr = S_OK;
  std::string sent = c.put->params.items[0].type->vt == VT_BOOL
                         ? Written(*c.put, static_cast<VARIANT_BOOL>(c.value), &hr)
                         : Written(*c.put, static_cast<MelcaroZt48FilterTypeEnum>(c.value), &hr);
  EXPECT_EQ(sent, "");
  EXPECT_EQ(hr, kInvalidValue);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value '" + std::to_string(c.value) + "' for method '" +
                                               c.method + "', parameter 'nVal'.");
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
  EXPECT_EQ(Written(sample::put_TestEnable, VARIANT_TRUE, &hr), "SAMP:TEST OFF\n");
  EXPECT_EQ(Written(sample::put_TestEnable, static_cast<VARIANT_BOOL>(1), &hr), "SAMP:TEST OFF\n");
  EXPECT_EQ(Written(sample::put_TestEnable, VARIANT_FALSE, &hr), "SAMP:TEST ON\n");
  EXPECT_EQ(Written(program::put_OutputContinue, VARIANT_TRUE, &hr), "PROG:OUTP:CONT ON\n");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(KeywordMemberTest, NodesBooleanParseWritesOnlyAReplyThatMatched) {
  const std::string on = "ON";
  const std::string unknown = "MAYBE";
  VARIANT_BOOL value = 99;
  VARIANT_BOOL* inout = &value;
  reply_ = &on;
  EXPECT_EQ(Call(driver_.Get(), program::OutputContinue, inout), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
  value = 99;
  reply_ = &unknown;
  EXPECT_EQ(Call(driver_.Get(), program::OutputContinue, inout), kUnexpectedResponse);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Unexpected response from the instrument.\r\n"
            "Method IMelcaroZt48Program.OutputContinue received unrecognized string 'MAYBE'.");
}

// --- Replies.

struct ReplyCase {
  const char* what;
  const MemberDesc* get;
  const char* reply;   // null: the instrument does not answer
  LONG value;          // what the member answers
  const char* detail;  // the detail of message 23, or null when the reply reads
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }
class ReplyTest : public KeywordMemberTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ReadsWithTheMembersTable) {
  const ReplyCase& c = GetParam();
  const std::string reply = c.reply ? c.reply : "";
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(*c.get, c.reply ? &reply : nullptr, &hr), c.value);
  EXPECT_EQ(Sent(), std::string(c.get->command) + "\n");
  if (c.reply == nullptr) {
    // The read's failure is the member's.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, kUnexpectedResponse);
    return;
  }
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
    ScanfEngine, ReplyTest,
    ::testing::Values(
        ReplyCase{"ShortName", &acw::get_CurrentFilterType, "HIGH", MelcaroZt48FilterTypeHigh, nullptr},
        ReplyCase{"FullName", &dcw::get_CurrentFilterType, "LOW", MelcaroZt48FilterTypeLow, nullptr},
        // The detail quotes the reply as received, not as far as a keyword
        // could reach.
        ReplyCase{"QuotedWhole", &acw::get_CurrentFilterType, "MEDIUM", 0,
                  "Unexpected value 'MEDIUM' for enum 'FilterType'."},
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
        // A word of letters that begins with a keyword is its long form.
        ReplyCase{"BooleanLongForm", &sample::get_TestEnable, "OFFLINE", VARIANT_TRUE, nullptr},
        ReplyCase{"BooleanUnknown", &sample::get_TestEnable, "TRUE", VARIANT_FALSE,
                  "Unexpected value 'TRUE' for enum 'VARIANT_BOOL'."},
        ReplyCase{"NoReply", &acw::get_CurrentFilterType, nullptr, 0, nullptr}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.what); });

// A reply as long as the node's Boolean query expects at most (1024
// characters) that reads as no keyword: the report quotes its first 64.
const std::string kLongBoolReply = "ON" + std::string(1021, 'X') + "1";
const std::string kLongBoolDetail = "Method IMelcaroZt48Program.OutputContinue received unrecognized string '" +
                                    kLongBoolReply.substr(0, 64) + "'.";

// The node's Boolean query reads the whole reply and reads it with the
// member's table by the same keyword reply rule.
INSTANTIATE_TEST_SUITE_P(
    BooleanQuery, ReplyTest,
    ::testing::Values(
        ReplyCase{"On", &program::get_OutputContinue, "ON", VARIANT_TRUE, nullptr},
        ReplyCase{"One", &program::get_OutputContinue, "1", VARIANT_TRUE, nullptr},
        ReplyCase{"Off", &program::get_OutputContinue, "OFF", VARIANT_FALSE, nullptr},
        ReplyCase{"Zero", &program::get_OutputContinue, "0", VARIANT_FALSE, nullptr},
        ReplyCase{"Blanks", &program::get_OutputContinue, " ON\t", VARIANT_TRUE, nullptr},
        ReplyCase{"LongForm", &program::get_OutputContinue, "ONWARD", VARIANT_TRUE, nullptr},
        ReplyCase{"Longer", &program::get_OutputContinue, "ON1", VARIANT_FALSE,
                  "Method IMelcaroZt48Program.OutputContinue received unrecognized string 'ON1'."},
        ReplyCase{"Case", &program::get_OutputContinue, "on", VARIANT_FALSE,
                  "Method IMelcaroZt48Program.OutputContinue received unrecognized string 'on'."},
        ReplyCase{"LongQuotedCut", &program::get_OutputContinue, kLongBoolReply.c_str(), VARIANT_FALSE,
                  kLongBoolDetail.c_str()},
        ReplyCase{"NoReply", &program::get_OutputContinue, nullptr, VARIANT_FALSE, nullptr}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace mezt48
