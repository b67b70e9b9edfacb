// End to end: Initialize, the inherent members and Close over TCP against
// the instrument emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "emulator/emulator_process.h"
#include "init/init_test_support.h"

namespace mezt48::test {
namespace {

class EmulatorTest : public InitTest {
 protected:
  explicit EmulatorTest(EmulatorOptions options = EmulatorOptions().WithModel("ZT4802")) : emulator_(options) {}

  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(emulator_.Port()) + "::SOCKET"; }
  CVisaComSession& Session() { return object_->GetVisaComSession(); }
  // A command the driver has no member for, sent as it stands.
  HRESULT Send(const std::string& command) { return Session().WriteStringNoPoll(command, true, -2); }

  EmulatorProcess emulator_;
};

TEST_F(EmulatorTest, InitializeReadsTheIdentityErrorQueryDrainsTheQueueAndCloseCloses) {
  ASSERT_EQ(Initialize(Resource(), "", true, true), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentManufacturer), "MELCARO");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4802");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "1.00");
  EXPECT_EQ(object_->GetSerialNumber(), "EMU00001");

  ASSERT_EQ(Send("BOGUS:HEADER"), S_OK);
  ASSERT_EQ(Send("*ESE"), S_OK);
  struct Entry {
    LONG code;
    std::string message;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < 3; ++i) {
    LONG code = 0;
    BStr message;
    ASSERT_EQ(utility_->ErrorQuery(&code, message.Out()), S_OK);
    entries.push_back({code, message.Utf8()});
  }
  EXPECT_EQ(entries, (std::vector<Entry>{{-113, "Undefined header"}, {-109, "Missing parameter"}, {0, "No error"}}));

  LONG result = -1;
  BStr message;
  ASSERT_EQ(utility_->SelfTest(&result, message.Out()), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message.Utf8(), "Selftest passed");

  ASSERT_TRUE(Session().IsOpen());
  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_FALSE(Session().IsOpen());
}

TEST_F(EmulatorTest, StatusPollReportsTheInstrumentsErrors) {
  ASSERT_EQ(Initialize(Resource(), "QueryInstrStatus=true", true, false), S_OK);
  EXPECT_EQ(utility_->Disable(), S_OK);
  // An unknown header sets the command-error bit; the next poll sees it.
  EXPECT_EQ(Session().WriteString(std::string("BOGUS"), true, -2), kInstrumentStatus);
  EXPECT_EQ(ErrorText(), "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  LONG code = 0;
  BStr message;
  ASSERT_EQ(utility_->ErrorQuery(&code, message.Out()), S_OK);
  EXPECT_EQ(code, -113);
  // "*ESR?" cleared the register: the next call is clean.
  EXPECT_EQ(utility_->Disable(), S_OK);
}

TEST_F(EmulatorTest, ReplyCutOffFailsTheCallAndTheDriverRecovers) {
  ASSERT_EQ(Initialize(Resource(), ""), S_OK);
  ASSERT_EQ(Send("EMU:FAULT:NEXT HALF"), S_OK);
  LONG result = 0;
  BStr message;
  EXPECT_TRUE(FAILED(utility_->SelfTest(&result, message.Out())));
  EXPECT_FALSE(ErrorText().empty());
  ASSERT_EQ(driver_->Close(), S_OK);
  ASSERT_EQ(Initialize(Resource(), ""), S_OK);
  EXPECT_EQ(utility_->SelfTest(&result, message.Out()), S_OK);
}

class CutOffEmulatorTest : public EmulatorTest {
 protected:
  CutOffEmulatorTest() : EmulatorTest(EmulatorOptions().WithFault("HALF")) {}
};

TEST_F(CutOffEmulatorTest, InitializeFailsOnACutOffIdentityAndARetrySucceeds) {
  EXPECT_TRUE(FAILED(Initialize(Resource(), "", true, true)));
  EXPECT_FALSE(ErrorText().empty());
  EXPECT_FALSE(object_->IsInitialized());
  EXPECT_EQ(StepCount(), 0u);
  EXPECT_FALSE(Session().IsOpen());

  // The emulator answers in full again (the reply confirms the control).
  RawClient control(emulator_.Port());
  control.Send("EMU:FAULT NONE\n");
  ASSERT_EQ(control.Query("*OPC?\n"), "1\n");
  ASSERT_EQ(Initialize(Resource(), "", true, true), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4800");
}

// The example program with a resource name talks to the instrument.
TEST_F(EmulatorTest, ExampleProgramRunsAgainstTheInstrument) {
  std::string command = std::string(MEZT48_TEST_BINARY_DIR) + "/examples/mezt48_example '" + Resource() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("InstrumentManufacturer:      MELCARO\n"), std::string::npos) << output;
  EXPECT_NE(output.find("InstrumentModel:             ZT4802\n"), std::string::npos) << output;
  EXPECT_NE(output.find("SelfTest:                    0 (Selftest passed)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ErrorQuery:                  0 (No error)\n"), std::string::npos) << output;
}

// The emulator's test runs, which the example programs wait for: no
// judgement before the first, the panel's test (not a program) judged
// against its limit, an abort that ends a test without a judgement, and a
// reset that forgets the last one.
TEST(EmulatorTestRun, RunsForItsTimeThenJudgesAndAnAbortEndsIt) {
  EmulatorProcess emulator;
  RawClient client(emulator.Port());
  EXPECT_EQ(client.Query("RES?\n"), "\n") << "no test has ended yet";
  // 1000 V over the emulated 1 MOhm: 1 mA, above the 0.5 mA limit.
  ASSERT_EQ(client.Query("FUNC ACW;VOLT 1000;VOLT:TIM 0.2;SENS:JUDG 0.0005;INIT:TEST;STAT:OPER:TEST:COND?\n"), "1\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (client.Query("STAT:OPER:TEST:COND?\n") != "0\n")
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the test never ended";
  EXPECT_EQ(client.Query("RES?;FETC:VOLT?;FETC:CURR?\n"), "FAIL;1000;0.001\n");

  ASSERT_EQ(client.Query("VOLT:TIM 100;INIT:TEST;STAT:OPER:TEST:COND?\n"), "1\n");
  EXPECT_EQ(client.Query("ABOR:TEST;STAT:OPER:TEST:COND?;RES?\n"), "0;\n")
      << "no judgement of its own, and the last test's is not its";
  EXPECT_EQ(client.Query("*RST;RES?\n"), "\n");
}

}  // namespace
}  // namespace mezt48::test
