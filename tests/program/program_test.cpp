// IMelcaroZt48Program beyond its golden lines (tests/members/golden/program.h):
// program names as IEEE 488.2 string data both ways (one table of names),
// which members poll the instrument status, get_Selected's failures and the
// reply it leaves behind, and what the members do when simulating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_info.h"
#include "interfaces/program/program_names.h"
#include "support/hresults.h"
#include "support/scripted_driver_test.h"

namespace mezt48 {
namespace {

using namespace std::string_literals;
using test::TakeThreadError;

constexpr HRESULT kInstrumentStatusHr = static_cast<HRESULT>(0x80047001u);  // message 3

// --- Names as string data.

struct NameCase {
  std::string name;
  const char* data;  // null: refused
};

class ProgramNameTest : public ::testing::TestWithParam<NameCase> {};

// A name goes out between double quotes with each quote doubled, and reads
// back from the instrument's string data as it was; control characters
// cannot travel and are refused.
TEST_P(ProgramNameTest, GoesOutAsStringDataAndReadsBack) {
  const NameCase& c = GetParam();
  std::string out = "PROG:CRE ";
  bool sent = AppendProgramName(c.name, &out);
  if (!c.data) {
    EXPECT_FALSE(sent);
    EXPECT_EQ(out, "PROG:CRE ") << "nothing appended";
    return;
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(out, std::string("PROG:CRE ") + c.data);
  EXPECT_EQ(ProgramNameOfReply(c.data), c.name);
  EXPECT_EQ(ProgramNameOfReply(c.data + ",7,\"x\""s), c.name) << "a longer reply";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgramNameTest,
    ::testing::Values(NameCase{"P1", "\"P1\""}, NameCase{"", "\"\""}, NameCase{"A\"B", "\"A\"\"B\""},
                      NameCase{"\"", "\"\"\"\""}, NameCase{"\"\"", "\"\"\"\"\"\""},
                      NameCase{"end\"", "\"end\"\"\""}, NameCase{"50%", "\"50%\""},
                      NameCase{"%s%d%n", "\"%s%d%n\""}, NameCase{"a;b,c", "\"a;b,c\""},
                      NameCase{"it's", "\"it's\""}, NameCase{" blanks ", "\" blanks \""},
                      NameCase{"Prüfung 1", "\"Prüfung 1\""}, NameCase{"~", "\"~\""},
                      NameCase{"a\nb", nullptr}, NameCase{"\r", nullptr}, NameCase{"tab\t", nullptr},
                      NameCase{"\x1f", nullptr}, NameCase{"\x7f", nullptr}, NameCase{"nul\0"s, nullptr},
                      NameCase{"P1\"\nPROG:DEL \"P2", nullptr}));

struct ReplyCase {
  const char* reply;
  const char* name;
};

class ProgramReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Quotes come off only where they are; a reply without them is taken up to
// its first comma.
TEST_P(ProgramReplyTest, TakesTheNameFromTheReply) {
  EXPECT_EQ(ProgramNameOfReply(GetParam().reply), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Replies, ProgramReplyTest,
                         ::testing::Values(ReplyCase{"P1", "P1"}, ReplyCase{"P1,3", "P1"}, ReplyCase{"", ""},
                                           ReplyCase{"\"", ""}, ReplyCase{"\"\"", ""}, ReplyCase{"\"open", "open"},
                                           ReplyCase{"\"a\"\"", "a\""}, ReplyCase{"P\"1", "P\"1"},
                                           ReplyCase{"\"C,D\",\"E\"", "C,D"}));

// --- The members.

class ProgramTest : public test::ScriptedDriverTest {
 protected:
  ComPtr<IMelcaroZt48Program> Program() {
    ComPtr<IMelcaroZt48Program> program;
    EXPECT_EQ(driver_.As(&program), S_OK);
    return program;
  }
};

// With the status check on, the name members poll after their command; the
// two Selected members never do.
TEST_F(ProgramTest, OnlyTheSelectedMembersSkipTheStatusPoll) {
  Open("ZT4800", false, "QueryInstrStatus=true");
  auto program = Program();
  BStr name(u"P1");
  ASSERT_EQ(program->Create(name.Get()), S_OK);
  ASSERT_EQ(program->Delete(name.Get()), S_OK);
  ASSERT_EQ(program->put_Name(name.Get()), S_OK);
  ASSERT_EQ(program->put_Selected(name.Get()), S_OK);
  dev_->QueueReply("\"P1\"");
  BStr selected;
  ASSERT_EQ(program->get_Selected(selected.Out()), S_OK);
  EXPECT_EQ(selected.Utf8(), "P1");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG:CRE \"P1\"", "*ESR?", "PROG:DEL \"P1\"", "*ESR?",
                                              "PROG:REN \"P1\"", "*ESR?", "PROG \"P1\"", "PROG?"}));

  // An instrument that flags an error: the name members report it, the
  // Selected members do not look.
  esr_ = "16";
  EXPECT_EQ(program->Create(name.Get()), kInstrumentStatusHr);
  TakeThreadError();
  EXPECT_EQ(program->put_Selected(name.Get()), S_OK);
  dev_->QueueReply("\"P1\"");
  EXPECT_EQ(program->get_Selected(selected.Out()), S_OK);
}

// A refused name sends nothing, also not the status query; the error text
// shows its control characters written out, on one line.
TEST_F(ProgramTest, ARefusedNameSendsNothing) {
  Open("ZT4800", false, "QueryInstrStatus=true");
  auto program = Program();
  BStr name(std::string_view{"A\x01"});
  EXPECT_EQ(program->put_Selected(name.Get()), test::kInvalidValueHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value 'A\\x01' for method 'put_Selected', parameter 'val'.");
  EXPECT_EQ(program->Delete(name.Get()), test::kInvalidValueHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value 'A\\x01' for method 'Delete', parameter 'Name'.");
  BStr lineFeed(std::string_view{"a\nb"});
  EXPECT_EQ(program->Create(lineFeed.Get()), test::kInvalidValueHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value 'a\\nb' for method 'Create', parameter 'Name'.");
  EXPECT_TRUE(dev_->Writes().empty());
}

// A failed query hands out no text; the rest of a longer reply does not
// reach the next exchange.
TEST_F(ProgramTest, GetSelectedLeavesNothingBehind) {
  Open("ZT4800", false);
  auto program = Program();
  dev_->QueueReadFailure(static_cast<HRESULT>(VISA_E_TMO));
  BSTR selected = nullptr;
  EXPECT_EQ(program->get_Selected(&selected), static_cast<HRESULT>(VISA_E_TMO));
  EXPECT_EQ(selected, nullptr);
  TakeThreadError();

  dev_->QueueReply("\"P1\",12,\"more\"");
  ASSERT_EQ(program->get_Selected(&selected), S_OK);
  EXPECT_EQ(BstrToUtf8(selected), "P1");
  SysFreeString(selected);
  dev_->QueueReply("0.25");
  double interval = 0;
  ASSERT_EQ(program->get_IntervalTime(&interval), S_OK);
  EXPECT_EQ(interval, 0.25);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG?", "PROG?", "PROG:INT:TIM?"}));
}

// Simulating: the program operations need the instrument; a new name is
// neither sent nor kept; the selection is kept until a reset. A name that
// an instrument session refuses (a control character, NUL included) is
// refused too, and the selection stays.
TEST_F(ProgramTest, SimulatedProgramsKeepOnlyTheSelectionAndSettings) {
  Open("ZT4800", true);
  auto program = Program();
  BStr name(u"P1");
  EXPECT_EQ(program->Create(name.Get()), test::kNotInitializedHr);
  EXPECT_EQ(program->Delete(name.Get()), test::kNotInitializedHr);
  EXPECT_EQ(program->Save(), test::kNotInitializedHr);
  TakeThreadError();
  EXPECT_EQ(program->put_Name(name.Get()), S_OK);
  EXPECT_EQ(driver_->Store().Size(), 0u);
  ASSERT_EQ(program->put_Selected(name.Get()), S_OK);
  BStr text;
  ASSERT_EQ(program->get_Selected(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "P1");
  BStr inner(std::u16string_view(u"P\0two", 5));
  EXPECT_EQ(program->put_Selected(inner.Get()), test::kInvalidValueHr);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Invalid value 'P\\x00two' for method 'put_Selected', parameter 'val'.");
  EXPECT_EQ(program->put_Name(inner.Get()), test::kInvalidValueHr);
  TakeThreadError();
  ASSERT_EQ(program->get_Selected(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "P1");
  // A null string stays null.
  ASSERT_EQ(program->put_Selected(nullptr), S_OK);
  ASSERT_EQ(program->get_Selected(text.Out()), S_OK);
  EXPECT_EQ(text.Get(), nullptr);
  ASSERT_EQ(program->get_List(text.Out()), S_OK);
  EXPECT_NE(text.Get(), nullptr);
  EXPECT_EQ(text.Utf8(), "");
  ComPtr<IIviDriverUtility> utility;
  ASSERT_EQ(driver_.As(&utility), S_OK);
  ASSERT_EQ(utility->Reset(), S_OK);
  ASSERT_EQ(program->get_Selected(text.Out()), S_OK);
  EXPECT_NE(text.Get(), nullptr);
  EXPECT_EQ(text.Utf8(), "");
  VARIANT_BOOL flag = VARIANT_FALSE;
  EXPECT_EQ(program->get_OutputContinue(&flag), test::kModelNotSupportedHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Instrument model does not support this feature: get_OutputContinue.");
  Open("ZT4803LC", true);
  ASSERT_EQ(program->get_OutputContinue(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_TRUE(dev_->Writes().empty());
}

// Not initialised: every member but get_Steps refuses with message 12,
// also with a null output.
TEST_F(ProgramTest, OnlyStepsRunsBeforeInitialize) {
  auto program = Program();
  BStr name(u"P1");
  EXPECT_EQ(program->Create(name.Get()), test::kNotInitializedHr);
  EXPECT_EQ(program->put_Selected(name.Get()), test::kNotInitializedHr);
  EXPECT_EQ(program->get_Selected(nullptr), test::kNotInitializedHr);
  EXPECT_EQ(program->get_List(nullptr), test::kNotInitializedHr);
  ComPtr<IMelcaroZt48Steps> steps;
  EXPECT_EQ(program->get_Steps(steps.GetAddressOf()), S_OK);
  EXPECT_NE(steps.Get(), nullptr);
  EXPECT_EQ(program->get_Steps(nullptr), test::kNullPointerHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Null pointer passed for method 'get_Steps', parameter 'val'.");
}

}  // namespace
}  // namespace mezt48
