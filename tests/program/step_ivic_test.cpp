// The Step attributes and Step functions of the C interface on a session
// over a scripted instrument: the selector resolved to the session's Steps
// (every name before any Step is called), the setter walk in the
// selector's order stopping at the first failure, the getter on the first
// Step, mezt48_SetTerminal5, mezt48_GetStepName and mezt48_SetCount.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "mezt48/platform/ivisession.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

constexpr const char* kBadlyFormed = "0xBFFA0066|The repeated capability selector is badly-formed.";
// The record of a name that names no Step: the name as the detail quotes
// it, and what names the Steps.
std::string UnknownStep(const std::string& name) {
  return "0xBFFA0067|MelcaroZt48: Unknown physical repeated capability selector.\r\nThe selector '" + name +
         "' names no Step: the Steps are Step1 to Step100, and no virtual names are defined.";
}

class StepFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = visa::ScriptedInstrument::Create("GPIB0::9::INSTR");
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
      if (message == "*ESR?\n") {
        d.QueueReply(esr_.empty() ? "0" : esr_.front());
        if (!esr_.empty()) esr_.pop_front();
      }
    });
    ASSERT_EQ(mezt48_InitWithOptions(dev_->ResourceName().c_str(), VI_FALSE, VI_FALSE, "QueryInstrStatus=true", &vi_),
              VI_SUCCESS)
        << ErrorRecord(VI_NULL);
    dev_->ClearLog();
    mezt48_ClearError(vi_);
  }
  void TearDown() override { EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS); }

  // The commands written, without the status polls.
  std::vector<std::string> Sent() const {
    std::vector<std::string> messages;
    for (const auto& w : dev_->Writes())
      if (w.data != "*ESR?\n") messages.push_back(w.data.substr(0, w.data.size() - 1));
    return messages;
  }

  std::shared_ptr<visa::ScriptedInstrument> dev_;
  std::deque<std::string> esr_;  // the status replies in turn, then "0"
  ViSession vi_ = 0;
};

using Commands = std::vector<std::string>;

TEST_F(StepFunctionsTest, SetterWalksEveryNamedStepInTheSelectorsOrder) {
  EXPECT_EQ(mezt48_SetVoltageLevel(vi_, "Step3,Step1", 1500), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetVoltageLevel(vi_, "Step98-Step100", 0.25), VI_SUCCESS) << ErrorRecord(vi_);
  // Repeats are compared with case, Steps looked up without it.
  EXPECT_EQ(mezt48_SetVoltageLevel(vi_, "Step7,STEP7", 2), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP3 1500", "PROG:STEP1 1500", "PROG:STEP98 0.25", "PROG:STEP99 0.25",
                              "PROG:STEP100 0.25", "PROG:STEP7 2", "PROG:STEP7 2"}));
}

// The Steps before the failing one keep the value; those after it are not
// called; the failure is the status and its description.
TEST_F(StepFunctionsTest, SetterStopsAtTheFirstStepThatFails) {
  esr_ = {"0", "32"};
  EXPECT_EQ(Hex(mezt48_SetJudgementCurrentUpper(vi_, "Step1,Step2,Step3", 5)), "0xBFFA0001");
  EXPECT_EQ(ErrorRecord(vi_),
            "0xBFFA0001|MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP1:JUDG 5", "PROG:STEP2:JUDG 5"}));
  // A value without keyword fails on the first Step, before anything is sent.
  dev_->ClearLog();
  EXPECT_EQ(Hex(mezt48_SetTerminal5(vi_, "Step1-Step4", 17, 0)), "0xBFFA0010");
  EXPECT_EQ(ErrorRecord(vi_),
            "0xBFFA0010|MelcaroZt48: Invalid value '17' for method 'SetRouteTerminal', parameter 'nVal'.");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(StepFunctionsTest, GetterReadsTheFirstNamedStepOnly) {
  dev_->QueueReply("7.5");
  ViReal64 value = 0;
  EXPECT_EQ(mezt48_GetVoltageLevel(vi_, "Step2,Step5", &value), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(value, 7.5);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP2?"}));
}

// A name of several levels reaches the Step of its first level; the repeat
// check sees the whole name, so "Step1:A,Step1:B" writes Step1 twice.
TEST_F(StepFunctionsTest, NameOfSeveralLevelsReachesTheStepOfItsFirst) {
  dev_->QueueReply("7.5");
  ViReal64 value = 0;
  EXPECT_EQ(mezt48_GetVoltageLevel(vi_, "Step2:X", &value), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(value, 7.5);
  EXPECT_EQ(mezt48_SetVoltageLevel(vi_, "[Step3,Step1]:Step9", 2), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetVoltageLevel(vi_, "Step1:A,Step1:B", 3), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetTerminal5(vi_, "Step4:Step999", 4, 1), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP2?", "PROG:STEP3 2", "PROG:STEP1 2", "PROG:STEP1 3", "PROG:STEP1 3",
                              "PROG:STEP4:TERM 201,HIGH"}));
}

// A selector error or a name the Steps do not know fails before any Step is
// called (nothing is sent, a getter's variable stays); the status and the
// selector's own text are recorded on the session.
struct Refusal {
  const char* selector;
  std::string record;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << "\"" << r.selector << "\""; }

class SelectorRefusalTest : public StepFunctionsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SelectorRefusalTest, NothingIsCalledForGetterSetterOrTerminal) {
  const Refusal& r = GetParam();
  ViInt32 value = 42;
  ViStatus get = mezt48_GetCondition(vi_, r.selector, &value);
  std::string getRecord = ErrorRecord(vi_);
  mezt48_ClearError(vi_);
  ViStatus set = mezt48_SetCondition(vi_, r.selector, 1);
  std::string setRecord = ErrorRecord(vi_);
  mezt48_ClearError(vi_);
  ViStatus terminal = mezt48_SetTerminal5(vi_, r.selector, 4, 1);
  std::string terminalRecord = ErrorRecord(vi_);
  // A range is refused by a getter whatever else the selector holds.
  const bool range = std::strchr(r.selector, '-') != nullptr;
  EXPECT_EQ(getRecord, range ? kBadlyFormed : r.record);
  EXPECT_EQ(Hex(get), getRecord.substr(0, 10));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(setRecord, r.record);
  EXPECT_EQ(Hex(set), setRecord.substr(0, 10));
  EXPECT_EQ(terminalRecord, r.record);
  EXPECT_EQ(Hex(terminal), terminalRecord.substr(0, 10));
  EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorRefusalTest,
    ::testing::Values(Refusal{"Step1,Step999", UnknownStep("Step999")}, Refusal{"Step1,Step1", kBadlyFormed},
                      Refusal{"Step1-Step3,Step2", kBadlyFormed}, Refusal{"Step 1", kBadlyFormed},
                      Refusal{"Step3-Step1", "0xBFFA0064|Invalid range specified in repeated capability selector."},
                      Refusal{"Step1-Step1001", "0xBFFA0064|Invalid range specified in repeated capability selector."},
                      Refusal{"Step1:Step2,Step3",
                              "0xBFFA0063|Invalid or inconsistent number of levels specified in repeated capability "
                              "selector."},
                      Refusal{"Step0", UnknownStep("Step0")}, Refusal{"Stepp1", UnknownStep("Stepp1")},
                      Refusal{"Hipot", UnknownStep("Hipot")}, Refusal{"", UnknownStep("")}));

TEST_F(StepFunctionsTest, NullSelectorIsTheEmptyName) {
  ViReal64 value = 42;
  EXPECT_EQ(ErrorRecord((mezt48_GetVoltageLevel(vi_, VI_NULL, &value), vi_)), UnknownStep(""));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ErrorRecord((mezt48_SetVoltageLevel(vi_, VI_NULL, 1), vi_)), UnknownStep(""));
  EXPECT_EQ(ErrorRecord((mezt48_SetTerminal5(vi_, VI_NULL, 1, 1), vi_)), UnknownStep(""));
  EXPECT_TRUE(Sent().empty());
}

// A selector that names no Step: a setter succeeds and changes nothing, a
// getter, which needs one Step, finds it badly formed.
TEST_F(StepFunctionsTest, SelectorNamingNoStep) {
  for (const char* selector : {" ", ",", ":", "::", "[]"}) {
    SCOPED_TRACE(selector);
    ViBoolean value = 42;
    EXPECT_EQ(mezt48_GetScaleState(vi_, selector, &value), MEZT48_ERROR_BADLY_FORMED_SELECTOR);
    EXPECT_EQ(ErrorRecord(vi_), kBadlyFormed);
    EXPECT_EQ(value, 42);
    mezt48_ClearError(vi_);
    EXPECT_EQ(mezt48_SetScaleState(vi_, selector, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(mezt48_SetTerminal5(vi_, selector, 1, 1), VI_SUCCESS);
    EXPECT_EQ(ErrorRecord(vi_), "0x00000000|");
  }
  EXPECT_TRUE(Sent().empty());
}

// The value pointer is checked before the selector is parsed.
TEST_F(StepFunctionsTest, NullValuePointerComesFirst) {
  EXPECT_EQ(mezt48_GetCondition(vi_, "[Step1", nullptr), MEZT48_ERROR_NULL_POINTER);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0058|Parameter AttributeValue is VI_NULL.");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(StepFunctionsTest, GetterWhoseMemberFailsLeavesTheVariable) {
  dev_->QueueReply("MEDIUM");
  ViInt32 value = 42;
  EXPECT_EQ(Hex(mezt48_GetCurrentFilterHighPass3(vi_, "Step1", &value)), "0xBFFA0059");
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0059|MelcaroZt48: Unexpected response from the instrument.\r\n"
                              "Unexpected value 'MEDIUM' for enum 'MelcaroZt48HighPassFilterEnum'.");
}

// Any nonzero ViBoolean (all 16 bits) is VARIANT_TRUE; a true reply reads VI_TRUE.
TEST_F(StepFunctionsTest, BooleansCrossTheBoundaryAsTruth) {
  EXPECT_EQ(mezt48_SetScaleState(vi_, "Step1", 0x100), VI_SUCCESS);
  EXPECT_EQ(mezt48_SetScaleState(vi_, "Step1", 2), VI_SUCCESS);
  EXPECT_EQ(mezt48_SetScaleState(vi_, "Step1", VI_FALSE), VI_SUCCESS);
  dev_->QueueReply("1");
  ViBoolean value = 42;
  EXPECT_EQ(mezt48_GetScaleState(vi_, "Step1", &value), VI_SUCCESS);
  EXPECT_EQ(value, VI_TRUE);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP1:SCAL 1", "PROG:STEP1:SCAL 1", "PROG:STEP1:SCAL 0", "PROG:STEP1:SCAL?"}));
}

TEST_F(StepFunctionsTest, SetTerminal5SetsEveryNamedStepInOrder) {
  EXPECT_EQ(mezt48_SetTerminal5(vi_, "Step3,Step1", 4, 1), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetTerminal5(vi_, "Step1-Step4", 15, 2), VI_SUCCESS) << ErrorRecord(vi_);
  // NotConnected goes out as an empty terminal.
  EXPECT_EQ(mezt48_SetTerminal5(vi_, "Step100", 16, 0), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEP3:TERM 201,HIGH", "PROG:STEP1:TERM 201,HIGH", "PROG:STEP1:TERM 404,OPEN",
                              "PROG:STEP2:TERM 404,OPEN", "PROG:STEP3:TERM 404,OPEN", "PROG:STEP4:TERM 404,OPEN",
                              "PROG:STEP100:TERM ,LOW"}));
}

TEST_F(StepFunctionsTest, StepNameByPosition) {
  ViChar name[16] = "unchanged";
  EXPECT_EQ(mezt48_GetStepName(vi_, 1, sizeof name, name), VI_SUCCESS);
  EXPECT_STREQ(name, "Step1");
  EXPECT_EQ(mezt48_GetStepName(vi_, 100, sizeof name, name), VI_SUCCESS);
  EXPECT_STREQ(name, "Step100");
  // Too small a buffer gets what fits and the size the name needs.
  ViChar small[4] = "xxx";
  EXPECT_EQ(mezt48_GetStepName(vi_, 100, sizeof small, small), 8);
  EXPECT_STREQ(small, "Ste");
  EXPECT_EQ(mezt48_GetStepName(vi_, 100, 0, nullptr), 8);
  for (ViInt32 index : {0, 101, -1}) {
    std::strcpy(name, "unchanged");
    EXPECT_EQ(Hex(mezt48_GetStepName(vi_, index, sizeof name, name)), "0xBFFA0010") << index;
    EXPECT_EQ(ErrorRecord(vi_), "0xBFFA0010|MelcaroZt48: Invalid value '" + std::to_string(index) +
                                    "' for method 'Name', parameter 'Index'.");
    EXPECT_STREQ(name, "unchanged");
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(StepFunctionsTest, SetCountSendsTheCountUnchecked) {
  EXPECT_EQ(mezt48_SetCount(vi_, 5), VI_SUCCESS);
  EXPECT_EQ(mezt48_SetCount(vi_, -1), VI_SUCCESS);
  EXPECT_EQ(Sent(), (Commands{"PROG:STEPS:COUN 5", "PROG:STEPS:COUN -1"}));
  ViChar name[16] = "";
  EXPECT_EQ(mezt48_GetStepName(vi_, 100, sizeof name, name), VI_SUCCESS) << "the driver's Steps stay";
}

// The attribute table answers before any Step: read-only, a type that is
// not the row's, IDs of the run that no attribute has.
TEST_F(StepFunctionsTest, TableRefusalsCallNoStep) {
  EXPECT_EQ(mezt48_SetAttributeViInt32(vi_, "Step1", 1150285, 1), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE);
  ViReal64 real = 0;
  EXPECT_EQ(mezt48_GetAttributeViReal64(vi_, "Step1", 1150250, &real), MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH);
  for (ViAttr id : {1150258u, 1150259u, 1150271u, 1150283u}) {
    ViInt32 value = 0;
    EXPECT_EQ(mezt48_GetAttributeViInt32(vi_, "Step1", id, &value), MEZT48_ERROR_INVALID_ATTRIBUTE) << id;
    EXPECT_EQ(mezt48_SetAttributeViBoolean(vi_, "Step1", id, VI_TRUE), MEZT48_ERROR_INVALID_ATTRIBUTE) << id;
  }
  EXPECT_TRUE(Sent().empty());
}

// A selector error on a handle without a record: the session library's
// status is returned in place of the selector's.
TEST(StepSelectorSession, UnknownSessionReportsTheSessionLibrarysStatus) {
  const ViSession unknown = 987654;
  const ViStatus expected = IviSession_SetError(unknown, MEZT48_ERROR_BADLY_FORMED_SELECTOR, "");
  ASSERT_NE(expected, VI_SUCCESS);
  EXPECT_EQ(mezt48_SetVoltageLevel(unknown, "Step1,Step1", 1), expected);
}

}  // namespace
}  // namespace mezt48
