// The program attributes and mezt48_Create, mezt48_Delete and mezt48_Save
// through the C interface, on a scripted instrument and simulated: the
// exact messages, the statuses with their texts, the string rules of the
// list and the selection, and the Step count that asks the instrument
// nothing. (Every row's export against its own ID: tests/members.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MelcaroZt48Enums.h"
#include "support/ivic_session_test.h"
#include "support/simulating_text.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

using ProgramIviCTest = test::IviCSessionTest;

// The three functions send their commands with the name as string data;
// Delete reads its name from the third parameter whatever the second holds.
TEST_F(ProgramIviCTest, CreateDeleteAndSaveSendTheirCommands) {
  OnInstrument();
  ASSERT_EQ(mezt48_Create(vi_, "A\"B 50%"), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Delete(vi_, -1, "P1"), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Delete(vi_, 0, ""), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Save(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG:CRE \"A\"\"B 50%\"", "PROG:DEL \"P1\"", "PROG:DEL \"\"",
                                              "PROG:SAVE"}));
}

// Refusals come back as statuses with the driver's text, and send nothing.
TEST_F(ProgramIviCTest, RefusedNamesSendNothing) {
  OnInstrument();
  EXPECT_EQ(Hex(mezt48_Create(vi_, "line\nbreak")), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|MelcaroZt48: Invalid value 'line\\nbreak' for method 'Create', parameter 'Name'.");
  EXPECT_EQ(Hex(mezt48_Delete(vi_, 0, "\x7f")), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|MelcaroZt48: Invalid value '\\x7F' for method 'Delete', parameter 'Name'.");
  EXPECT_EQ(Hex(mezt48_SetName(vi_, "tab\t")), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|MelcaroZt48: Invalid value 'tab\\t' for method 'Name', parameter 'val'.");
  // A null name is a null BSTR, which Create and Delete refuse with
  // E_INVALIDARG and no text: the status of a failure without one, with a
  // text naming the HRESULT.
  EXPECT_EQ(Hex(mezt48_Create(vi_, VI_NULL)), "0x80000000");
  EXPECT_EQ(ErrorRecord(vi_), "0x80000000|HRESULT 0x80070057 has no IVI-C status.");
  EXPECT_EQ(Hex(mezt48_Delete(vi_, 0, VI_NULL)), "0x80000000");
  EXPECT_TRUE(dev_->Writes().empty());
  // The selection takes a null name as the empty one.
  ASSERT_EQ(mezt48_SetSelected(vi_, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetSelected(vi_, ""), VI_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG \"\"", "PROG \"\""}));
}

// The list and the selection follow the string rule: a buffer of size 0
// asks for the size and is not written.
TEST_F(ProgramIviCTest, ListAndSelectionFollowTheStringRule) {
  OnInstrument();
  const std::string list = "\"P1\",\"A\"\"B\"";
  dev_->QueueReply(list);
  char buffer[64] = "untouched";
  EXPECT_EQ(mezt48_GetList(vi_, 0, buffer), static_cast<ViStatus>(list.size() + 1));
  EXPECT_STREQ(buffer, "untouched");
  dev_->QueueReply(list);
  ASSERT_EQ(mezt48_GetList(vi_, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer), list);
  dev_->QueueReply("\"A\"\"B\"");
  ASSERT_EQ(mezt48_GetSelected(vi_, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "A\"B");
  // A failed read leaves the caller's buffer as it was.
  std::strcpy(buffer, "kept");
  dev_->QueueReadFailure(static_cast<HRESULT>(VISA_E_TMO));
  EXPECT_LT(mezt48_GetSelected(vi_, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG:LIST?", "PROG:LIST?", "PROG?", "PROG?"}));
}

// 1150038 reads the driver's 100 Steps, without a word to the instrument
// and whatever step count the instrument's program was given.
TEST_F(ProgramIviCTest, StepCountIsTheDriversWithoutIo) {
  OnInstrument();
  ViInt32 count = 0;
  ASSERT_EQ(mezt48_GetAttributeViInt32(vi_, VI_NULL, 1150038, &count), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(count, 100);
  EXPECT_TRUE(dev_->Writes().empty());
  ASSERT_EQ(mezt48_SetCount(vi_, 5), VI_SUCCESS);
  count = 0;
  ASSERT_EQ(mezt48_GetAttributeViInt32(vi_, "Step3", 1150038, &count), VI_SUCCESS);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROG:STEPS:COUN 5"}));
  EXPECT_EQ(Hex(mezt48_SetAttributeViInt32(vi_, VI_NULL, 1150038, 5)), Hex(MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE));
}

// Read-only, write-only and type refusals of the program rows.
TEST_F(ProgramIviCTest, AccessAndTypeRefusals) {
  Simulate("ZT4800");
  char buffer[16] = "";
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(vi_, VI_NULL, 1150037, sizeof buffer, buffer)),
            Hex(MEZT48_ERROR_ATTRIBUTE_NOT_READABLE));
  EXPECT_EQ(Hex(mezt48_SetAttributeViString(vi_, VI_NULL, 1150036, "x")), Hex(MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE));
  ViInt32 number = 0;
  EXPECT_EQ(Hex(mezt48_GetAttributeViInt32(vi_, VI_NULL, 1150244, &number)), Hex(MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH));
  ViReal64 interval = 7;
  EXPECT_EQ(mezt48_GetIntervalTime(vi_, nullptr), MEZT48_ERROR_NULL_POINTER);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0058|Parameter AttributeValue is VI_NULL.");
  ASSERT_EQ(mezt48_GetIntervalTime(vi_, &interval), VI_SUCCESS);
  EXPECT_EQ(interval, 0.0);
}

// A C caller calls no accessor: the driver's texts name a property as its
// C functions and its attribute are named, without "put_" or "get_" (a COM
// caller reads "put_FunctionMode", tests/members).
TEST_F(ProgramIviCTest, TextsNameAPropertyAsACCallerKnowsIt) {
  Simulate("ZT4800");
  const std::string needsAnInstrument = "0xBFFA001D|" + test::NeedsTheTesterText("FunctionMode", true);
  EXPECT_EQ(Hex(mezt48_SetFunctionMode2(vi_, "Step1", MelcaroZt48FunctionModeDCW)),
            Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(vi_), needsAnInstrument);
  ViInt32 mode = 0;
  EXPECT_EQ(Hex(mezt48_GetAttributeViInt32(vi_, "Step2", MEZT48_ATTR_FUNCTION_MODE2, &mode)),
            Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(vi_), needsAnInstrument);
}

// Simulated: the program operations need an instrument (the text's detail
// names the member and says that simulation is why), a rename does
// nothing, the selection and the settings are kept; OutputContinue serves
// the family LC only.
TEST_F(ProgramIviCTest, SimulatedSession) {
  Simulate("ZT4800");
  EXPECT_EQ(Hex(mezt48_Save(vi_)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA001D|" + test::NeedsTheTesterText("Save", true));
  EXPECT_EQ(Hex(mezt48_Create(vi_, "P1")), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA001D|" + test::NeedsTheTesterText("Create", true));
  EXPECT_EQ(Hex(mezt48_Delete(vi_, 0, "P1")), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  ASSERT_EQ(mezt48_SetName(vi_, "P2"), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetSelected(vi_, "A\"B"), VI_SUCCESS);
  // What an instrument session refuses is refused here too: the selection
  // stays.
  EXPECT_EQ(Hex(mezt48_SetSelected(vi_, "P1\"\n*RST")), Hex(MEZT48_ERROR_INVALID_VALUE));
  EXPECT_EQ(ErrorRecord(vi_),
            "0xBFFA0010|MelcaroZt48: Invalid value 'P1\"\\n*RST' for method 'Selected', parameter 'val'.");
  EXPECT_EQ(Hex(mezt48_SetName(vi_, "P\t3")), Hex(MEZT48_ERROR_INVALID_VALUE));
  char buffer[16] = "";
  ASSERT_EQ(mezt48_GetSelected(vi_, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "A\"B");
  ASSERT_EQ(mezt48_GetList(vi_, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "");
  ViBoolean flag = 7;
  EXPECT_EQ(Hex(mezt48_GetOutputContinue(vi_, &flag)), Hex(MEZT48_ERROR_MODEL_NOT_SUPPORTED));
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA4216|MelcaroZt48: Instrument model does not support this feature: OutputContinue.");
  Close();
  Simulate("ZT4803LC");
  ASSERT_EQ(mezt48_SetOutputContinue(vi_, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(mezt48_GetOutputContinue(vi_, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_FALSE);
}

}  // namespace
}  // namespace mezt48
