// The Source attributes from C against the instrument emulator over TCP.
// (Every put of the golden table against the emulator: tests/members.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "source/source_cases.h"

namespace mezt48 {
namespace {


class EmulatorSourceTest : public test::DriverTest {
 protected:
  // The leakage-current model: every test function's source answers.
  static void SetUpTestSuite() {
    emulator_ = new test::EmulatorProcess(test::EmulatorOptions().WithLog().WithModel("ZT4803LC"));
  }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(driver_.As(&ivi_), S_OK);
    BStr resource(emulator_->Resource()), options(u"QueryInstrStatus=true");
    ASSERT_EQ(ivi_->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, options.Get()), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(ivi_->Close(), S_OK);
    ivi_ = nullptr;
    DriverTest::TearDown();
  }
  IUnknown* Object() { return static_cast<IMelcaroZt48*>(driver_.Get()); }

  static test::EmulatorProcess* emulator_;
  ComPtr<IIviDriver> ivi_;
};
test::EmulatorProcess* EmulatorSourceTest::emulator_ = nullptr;

// From C: the C99 client opens a session on the emulator, sets and reads
// back the voltage, a Boolean, the function mode and one property of each
// other source, and closes. The partial-discharge exports named after
// other properties reach the rise time and the test time on the wire.
TEST_F(EmulatorSourceTest, CClientSetsAndReadsBackOverTcp) {
  std::size_t before = emulator_->Received().size();
  std::string command = "MEZT48_REGISTRY_DIR='" + dir_.File("c-registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/source/mezt48_source_client' '" + emulator_->Resource() + "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto received = emulator_->Received();
  std::vector<std::string> sent;
  for (std::size_t i = before; i < received.size(); ++i)
    if (!received[i].starts_with("*")) sent.push_back(received[i]);
  EXPECT_EQ(sent, (std::vector<std::string>{"VOLT 1500.5", "VOLT?", ":VOLT:END:STAT ON", ":VOLT:END:STAT?",
                                            "VOLT:TIM:STAT 0", "VOLT:TIM:STAT?", "FUNC EC", "FUNC?",
                                            "DCW:VOLT 1000.25", "DCW:VOLT?",
                                            "EC:AC:CURR 25.5", "EC:AC:CURR?",
                                            "EC:DC:CURR:TIM:STAT 0", "EC:DC:CURR:TIM:STAT?",
                                            "IR:VOLT:RANG 500", "IR:VOLT:RANG?",
                                            "IR:TERM:POL?",
                                            "PAT:POL REV", "PAT:POL?",
                                            "PCC:POL REV", "PCC:POL?",
                                            "TC:110P:OUTP 0", "TC:110P:OUTP?",
                                            "PD:VOLT:PATT STEP", "PD:VOLT:PATT?",
                                            "PD:VOLT:SWE:FALL:TIM 0.5", "PD:VOLT:SWE:TIM 0.25", "PD:VOLT:SWE:TIM?",
                                            "PD:VOLT:SWE:FALL:TIM?",
                                            "IR:VOLT:TIM 12", "PD:VOLT:TIM 30", "PD:VOLT:TIM?", "IR:VOLT:TIM?"}));
}

}  // namespace
}  // namespace mezt48
