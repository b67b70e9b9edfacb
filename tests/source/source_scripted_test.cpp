// The Source members on an instrument: the exact bytes of every put and get
// over a scripted instrument, the value read from each reply, the keyword
// tables both ways, and the failures that come from the values and replies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error_info.h"
#include "frame/frame_test_support.h"
#include "platform/visa/scripted_instrument.h"
#include "source/source_cases.h"

namespace mezt48 {
namespace {

using test::MemberCase;
using test::Properties;
using test::Property;
using test::TakeThreadError;

// One write as the instrument saw it.
struct Sent {
  std::string data;
  bool end;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{\"" << s.data << "\", " << (s.end ? "END" : "-") << "}";
}

// A driver initialised through its own Initialize on a scripted
// instrument, which answers the identity query with `model_` and the status
// query with `esr_`.
class ScriptedSourceTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    dev_ = visa::ScriptedInstrument::Create("GPIB0::7::INSTR");
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments," + model_ + ",SN0042,2.07");
      if (message == "*ESR?\n") d.QueueReply(esr_);
    });
    Initialize();
  }
  void TearDown() override {
    if (driver_->IsInitialized()) {
      EXPECT_EQ(Driver()->Close(), S_OK);
    }
    DriverTest::TearDown();
    EXPECT_EQ(dev_->OpenSessions(), 0);
  }
  ComPtr<IIviDriver> Driver() {
    ComPtr<IIviDriver> ivi;
    EXPECT_EQ(driver_.As(&ivi), S_OK);
    return ivi;
  }
  void Initialize(const char* options = "") {
    BStr resource(dev_->ResourceName()), text(std::string_view{options});
    ASSERT_EQ(Driver()->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_FALSE, text.Get()), S_OK);
    dev_->ClearLog();
  }
  IUnknown* Object() { return static_cast<IMelcaroZt48*>(driver_.Get()); }
  std::vector<Sent> Writes() const {
    std::vector<Sent> out;
    for (const auto& w : dev_->Writes()) out.push_back({w.data, w.end});
    return out;
  }

  std::shared_ptr<visa::ScriptedInstrument> dev_;
  std::string model_ = "ZT4800";
  std::string esr_ = "0";
};

class SourceCaseTest : public ScriptedSourceTest, public ::testing::WithParamInterface<MemberCase> {};

// A put sends its command as one message with END, or fails before
// anything is sent.
TEST_P(SourceCaseTest, PutSendsTheExactCommand) {
  const MemberCase& c = GetParam();
  const Property& p = test::PropertyNamed(c.key);
  EXPECT_EQ(p.put(Object(), c.put), c.putResult);
  if (c.sent) {
    EXPECT_EQ(Writes(), (std::vector<Sent>{{std::string(c.sent) + "\n", true}}));
    EXPECT_FALSE(TakeThreadError().present);
  } else {
    EXPECT_TRUE(Writes().empty());
    auto error = TakeThreadError();
    EXPECT_EQ(error.description, c.putError);
    EXPECT_TRUE(IsEqualGUID(error.iid, *FindMemberInterface(p.itf)->info->iid));
  }
  EXPECT_EQ(driver_->Store().Size(), 0u);  // an instrument's values are not stored
}

// A get sends its query and reads the reply with the member's format; a
// reply outside the keyword table leaves 0.
TEST_P(SourceCaseTest, GetSendsTheQueryAndReadsTheReply) {
  const MemberCase& c = GetParam();
  const Property& p = test::PropertyNamed(c.key);
  dev_->QueueReply(c.reply);
  double value = 0;
  EXPECT_EQ(p.get(Object(), &value, 99, false), c.getResult);
  EXPECT_EQ(value, c.read);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{std::string(c.query) + "\n", true}}));
  if (c.getError) EXPECT_EQ(TakeThreadError().description, c.getError);
  else EXPECT_FALSE(TakeThreadError().present);
  EXPECT_EQ(driver_->Store().Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceCaseTest, ::testing::ValuesIn(test::MemberCases()));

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
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"VOLT 1500\n", true},
                                         {"*ESR?\n", true},
                                         {"FUNC?\n", true},
                                         {"*ESR?\n", true},
                                         {"VOLT 9999\n", true},
                                         {"*ESR?\n", true},
                                         {"VOLT?\n", true},
                                         {"*ESR?\n", true}}));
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
  EXPECT_EQ(Writes(), (std::vector<Sent>{{":VOLT:END:STAT?\n", true}}));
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
