// A driver initialised through its own Initialize on a scripted instrument
// ("GPIB0::7::INSTR"), which answers the identity query with `model_` and
// the status query with `esr_`; or in simulation.
//
//   Open("ZT4801", false, "QueryInstrStatus=true");
//   dev_->QueueReply("1500");
//   ... call a member ...
//   EXPECT_EQ(Sent(), (std::vector<std::string>{"VOLT?", "*ESR?"}));
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/frame_test_support.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48::test {

class ScriptedDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    dev_ = visa::ScriptedInstrument::Create("GPIB0::7::INSTR");
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments," + model_ + ",SN0042,2.07");
      if (message == "*ESR?\n") d.QueueReply(esr_);
    });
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
  // (Re)initialises on the instrument of `model` with `options`, or in
  // simulation with that model; the instrument's log starts empty.
  void Open(const std::string& model = "ZT4800", bool simulate = false, const std::string& options = "") {
    if (driver_->IsInitialized()) {
      ASSERT_EQ(Driver()->Close(), S_OK);
    }
    model_ = model;
    std::string all = simulate ? "Simulate=true, DriverSetup=Model=" + model : options;
    BStr resource(dev_->ResourceName()), text(std::string_view{all});
    ASSERT_EQ(Driver()->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_FALSE, text.Get()), S_OK);
    dev_->ClearLog();
  }
  IUnknown* Object() { return static_cast<IMelcaroZt48*>(driver_.Get()); }
  // The messages written, each without its line feed; each must be one
  // write that ends with a line feed and END.
  std::vector<std::string> Sent() const {
    std::vector<std::string> messages;
    for (const auto& w : dev_->Writes()) {
      EXPECT_TRUE(w.end) << "every message ends with END: " << w.data;
      EXPECT_TRUE(w.data.ends_with("\n")) << w.data;
      messages.push_back(w.data.substr(0, w.data.size() - 1));
    }
    return messages;
  }

  std::shared_ptr<visa::ScriptedInstrument> dev_;
  std::string model_ = "ZT4800";
  std::string esr_ = "0";
};

}  // namespace mezt48::test
