// A C interface session of the real driver for a test: simulated with a
// model, or on a scripted instrument ("GPIB0::11::INSTR") that answers the
// identity query with a model; the messages the instrument received.
//
//   OnInstrument("ZT4801PD");
//   ASSERT_EQ(mezt48_ExecPDPreCalibration(vi_), VI_SUCCESS);
//   EXPECT_EQ(Sent(), (std::vector<std::string>{"CALC:PD:PREC:EXEC"}));
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48::test {

class IviCSessionTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }
  void Simulate(const std::string& model) {
    Open("TCPIP::localhost::5025::SOCKET", "Simulate=true, DriverSetup=Model=" + model);
  }
  void OnInstrument(const std::string& model = "ZT4800") {
    dev_ = visa::ScriptedInstrument::Create("GPIB0::11::INSTR");
    dev_->OnMessage([model](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments," + model + ",SN0042,2.07");
    });
    Open(dev_->ResourceName(), "");
    dev_->ClearLog();
  }
  // Opens with the identity query and without a reset.
  void Open(const std::string& resource, const std::string& options) {
    ASSERT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, options.c_str(), &vi_), VI_SUCCESS)
        << ErrorRecord(VI_NULL);
    OnOpen();
  }
  void Close() {
    OnClose();
    if (vi_) {
      EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    }
    vi_ = 0;
  }
  // What a test fixture takes from a new session, and lets go before it closes.
  virtual void OnOpen() {}
  virtual void OnClose() {}
  // The messages written, each without its line feed.
  std::vector<std::string> Sent() const {
    std::vector<std::string> messages;
    for (const auto& w : dev_->Writes()) messages.push_back(w.data.substr(0, w.data.size() - 1));
    return messages;
  }

  ViSession vi_ = 0;
  std::shared_ptr<visa::ScriptedInstrument> dev_;
};

}  // namespace mezt48::test
