// The Source members on an instrument: the status poll, transfer failures,
// every model, and simulation switched on over an open session. (The exact
// bytes, replies and keyword tables of every member are lines of the golden
// table, tests/members.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error_info.h"
#include "support/scripted_driver_test.h"
#include "source/source_cases.h"

namespace mezt48 {
namespace {

using test::Properties;
using test::Property;
using test::TakeThreadError;

// One write as the instrument saw it.
struct WriteSeen {
  std::string data;
  bool end;
  bool operator==(const WriteSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const WriteSeen& s) {
  return os << "{\"" << s.data << "\", " << (s.end ? "END" : "-") << "}";
}

class ScriptedSourceTest : public test::ScriptedDriverTest {
 protected:
  void SetUp() override {
    ScriptedDriverTest::SetUp();
    Initialize();
  }
  void Initialize(const char* options = "") { Open(model_, false, options); }
  std::vector<WriteSeen> Writes() const {
    std::vector<WriteSeen> out;
    for (const auto& w : dev_->Writes()) out.push_back({w.data, w.end});
    return out;
  }
};

// With QueryInstrumentStatus on, each member polls the status once after
// its exchange; an error bit is message 3, and a get keeps the value read.
TEST_F(ScriptedSourceTest, StatusPollFollowsEveryExchange) {
  ASSERT_EQ(Driver()->Close(), S_OK);
  Initialize("QueryInstrStatus=true");
  const Property& voltage = test::PropertyNamed("IMelcaroZt48SourceACW.Voltage");
  const Property& mode = test::PropertyNamed("IMelcaroZt48Source.FunctionMode");
  EXPECT_EQ(voltage.put(Object(), 1500), S_OK);
  dev_->QueueReply("EC");
  double value = 0;
  EXPECT_EQ(mode.get(Object(), &value, 99, false), S_OK);
  EXPECT_EQ(value, MelcaroZt48FunctionModeECAC);
  esr_ = "16";  // execution error
  const HRESULT instrumentError = static_cast<HRESULT>(0x80047001u);
  EXPECT_EQ(voltage.put(Object(), 9999), instrumentError);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  dev_->QueueReply("1500");
  EXPECT_EQ(voltage.get(Object(), &value, 99, false), instrumentError);
  EXPECT_EQ(value, 1500);
  EXPECT_EQ(Writes(), (std::vector<WriteSeen>{{"VOLT 1500\n", true},
                                         {"*ESR?\n", true},
                                         {"FUNC?\n", true},
                                         {"*ESR?\n", true},
                                         {"VOLT 9999\n", true},
                                         {"*ESR?\n", true},
                                         {"VOLT?\n", true},
                                         {"*ESR?\n", true}}));
}

// RangeCheck, on by default, checks nothing: a value no tester takes goes
// out as it is given, with the switch on or off, for the tester to judge.
TEST_F(ScriptedSourceTest, RangeCheckSendsEveryValueAsGiven) {
  const Property& voltage = test::PropertyNamed("IMelcaroZt48SourceACW.Voltage");
  for (const char* options : {"", "RangeCheck=true", "RangeCheck=false"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Driver()->Close(), S_OK);
    Initialize(options);
    dev_->ClearLog();
    EXPECT_EQ(voltage.put(Object(), 1e9), S_OK);
    EXPECT_EQ(voltage.put(Object(), -5), S_OK);
    EXPECT_EQ(Writes(), (std::vector<WriteSeen>{{"VOLT 1000000000\n", true}, {"VOLT -5\n", true}}));
  }
}

// A transfer that fails or times out reaches the member as the VISA
// layer's own HRESULT with its error information; the next call works.
TEST_F(ScriptedSourceTest, TransferFailuresPassUnchangedAndTheNextCallWorks) {
  const Property& mode = test::PropertyNamed("IMelcaroZt48Source.FunctionMode");
  const Property& end = test::PropertyNamed("IMelcaroZt48SourceACW.VoltageEndState");
  double value = 0;
  EXPECT_EQ(end.get(Object(), &value, 99, false), VISA_E_TMO);  // nothing queued: time-out
  EXPECT_EQ(value, 0);
  auto error = TakeThreadError();  // the VISA layer's own
  EXPECT_TRUE(error.present);
  EXPECT_FALSE(error.description.starts_with("MelcaroZt48:")) << error.description;
  dev_->FailNextWrite(VISA_E_IO);
  EXPECT_EQ(mode.put(Object(), MelcaroZt48FunctionModeDCW), VISA_E_IO);
  EXPECT_TRUE(TakeThreadError().present);
  dev_->ClearLog();
  dev_->QueueReply("ON");
  EXPECT_EQ(end.get(Object(), &value, 99, false), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
  EXPECT_EQ(Writes(), (std::vector<WriteSeen>{{":VOLT:END:STAT?\n", true}}));
}

// No gate: every member reaches the instrument on every model; the driver
// sends the terminating voltage whatever the fall-time switch holds.
TEST_F(ScriptedSourceTest, EveryMemberReachesTheInstrumentOnEveryModel) {
  for (const char* model : {"ZT4800", "ZT4801", "ZT4802", "ZT4803", "ZT4811", "ZT4801PD", "ZT4803LC"}) {
    ASSERT_EQ(Driver()->Close(), S_OK);
    model_ = model;
    Initialize();
    ASSERT_EQ(driver_->GetInstrumentModel(), model);
    for (const Property& p : Properties()) {
      dev_->ClearLog();
      EXPECT_EQ(p.put(Object(), 0), S_OK) << model << " " << p.Put();
      EXPECT_EQ(Writes().size(), 1u) << model << " " << p.Put();
      dev_->QueueReply(p.kind == test::Kind::Enum ? "ACW" : "0");
      double value = 99;
      EXPECT_EQ(p.get(Object(), &value, 99, false), S_OK) << model << " " << p.Get();
      EXPECT_EQ(value, 0) << model << " " << p.Get();
    }
  }
}

// Switched to simulation after the session opened, the members use the
// store and the instrument hears nothing.
TEST_F(ScriptedSourceTest, SimulatingWithAnOpenSessionSendsNothing) {
  ComPtr<IIviDriverOperation> operation;
  ASSERT_EQ(driver_.As(&operation), S_OK);
  ASSERT_EQ(operation->put_Simulate(VARIANT_TRUE), S_OK);
  for (const Property& p : Properties()) {
    double value = 0;
    EXPECT_EQ(p.get(Object(), &value, 99, false), S_OK);
    EXPECT_EQ(value, test::SimulatedDefault(p));
    EXPECT_EQ(p.put(Object(), 1), S_OK);
  }
  EXPECT_TRUE(Writes().empty());
}

}  // namespace
}  // namespace mezt48
