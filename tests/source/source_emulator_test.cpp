// The Source members against the instrument emulator over TCP, through the
// driver's own Initialize (identity query, reset, status polls): every put
// of the case table is accepted by the instrument and reads back through
// its get, and the instrument receives exactly the driver's commands.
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

using test::MemberCase;
using test::Property;

// The value that the instrument's setting holds after the command `sent`:
// its argument as a number, a Boolean keyword as VARIANT_BOOL, a function
// keyword as its value in the function table.
double ReadBackOf(const Property& p, const std::string& sent) {
  std::string argument = sent.substr(sent.find(' ') + 1);
  if (p.kind == test::Kind::Bool) return argument == "1" || argument == "ON" ? VARIANT_TRUE : VARIANT_FALSE;
  if (p.kind == test::Kind::Enum) {
    const char* const keywords[] = {"ACW", "DCW", "IR", "EC", "ECDC", "TC", "PCC", "MET", "PAT", "PROG", "PD"};
    for (int i = 0; i < 11; ++i)
      if (argument == keywords[i]) return i;
    return -1;
  }
  return std::strtod(argument.c_str(), nullptr);
}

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

TEST_F(EmulatorSourceTest, EveryCommandIsAcceptedAndReadsBack) {
  std::vector<std::string> expected;
  std::size_t before = emulator_->Received().size();
  for (const MemberCase& c : test::MemberCases()) {
    if (!c.sent) continue;
    const Property& p = test::PropertyNamed(c.key);
    ASSERT_EQ(p.put(Object(), c.put), S_OK) << c;
    double value = 99;
    ASSERT_EQ(p.get(Object(), &value, 99, false), S_OK) << c;
    EXPECT_EQ(value, ReadBackOf(p, c.sent)) << c;
    // Each exchange is followed by the status poll, which finds no error:
    // the instrument accepted every command.
    expected.insert(expected.end(), {c.sent, "*ESR?", c.query, "*ESR?"});
  }
  auto received = emulator_->Received();
  ASSERT_GE(received.size(), before);
  EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()),
            expected);
}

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
