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
  static void SetUpTestSuite() { emulator_ = new test::EmulatorProcess(test::EmulatorOptions().WithLog()); }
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
// back the voltage, a Boolean and the function mode, and closes.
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
                                            "VOLT:TIM:STAT 0", "VOLT:TIM:STAT?", "FUNC EC", "FUNC?"}));
}

}  // namespace
}  // namespace mezt48
