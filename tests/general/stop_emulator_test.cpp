// Stopping a test against the instrument emulator over a raw socket and
// over its pseudo-terminal, from C, with the status poll on: a test runs,
// the tester then goes silent (it takes messages and answers nothing), and
// a status read times out. Whatever the session waits for then, the stop
// reaches the tester: AbortTest's command (its status query after it is
// not sent, and the call says so), "ABOR:TEST" by direct I/O, and a reset's
// "*RST". With the tester answering again, AbortTest succeeds. And a
// connection the tester closed behind a whole reply fails the next command
// rather than report it sent; one it closed while a reset waited fails
// the reset with the reset's own text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Link;
using ::testing::HasSubstr;

// A panel test of 10 s, long past anything these tests wait for.
constexpr char kLongTest[] = "FUNC ACW;VOLT 1000;VOLT:TIM 10;SENS:JUDG 0;INIT:TEST\n";

ViStatus WriteDirect(ViSession vi, std::string_view text, ViInt64* written) {
  return mezt48_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()), written);
}

class StopTest : public test::DriverTest {
 protected:
  void Open(Link link, const char* options) {
    ASSERT_EQ(mezt48_InitWithOptions(emulator_.Resource(link).c_str(), VI_TRUE, VI_FALSE, options, &vi_), VI_SUCCESS)
        << ErrorRecord(0);
    ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, 500), VI_SUCCESS);
  }
  void TearDown() override {
    if (vi_) mezt48_close(vi_);
    DriverTest::TearDown();
  }
  // Over a connection of the test's own (the back door).
  std::string Ask(std::string_view query) {
    test::RawClient client(emulator_.Port());
    return client.Query(query);
  }
  void Tell(std::string_view message) {
    test::RawClient client(emulator_.Port());
    client.Send(message);
    AwaitReceived(message.substr(0, message.size() - 1), 0);
  }
  // Waits until the emulator has received `message` after the first
  // `from` messages of its log (at most 20 s); where it is.
  std::size_t AwaitReceived(std::string_view message, std::size_t from) {
    for (int i = 0; i < 2000; ++i) {
      const std::vector<std::string> log = emulator_.Received();
      const auto it = std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end(), message);
      if (it != log.end()) return static_cast<std::size_t>(it - log.begin());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the emulator never received \"" << message << "\"";
    return 0;
  }
  // Starts the long test and waits until it runs.
  void StartTheTest() {
    ViInt64 written = 0;
    ASSERT_EQ(WriteDirect(vi_, kLongTest, &written), VI_SUCCESS) << ErrorRecord(vi_);
    for (int i = 0; i < 500 && Ask("STAT:OPER:TEST:COND?\n") != "1\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Ask("STAT:OPER:TEST:COND?\n"), "1\n");
  }

  test::EmulatorProcess emulator_{test::EmulatorOptions().WithPty().WithLog()};
  ViSession vi_ = 0;
};

// How the program stops the test: the status (or VI_SUCCESS) and what its
// text holds, the message the tester gets.
struct StopWay {
  const char* name;
  ViStatus (*stop)(ViSession vi);
  ViStatus status;
  const char* text;
  const char* received;
};

const StopWay kWays[] = {
    {"AbortTest", [](ViSession vi) { return mezt48_AbortTest(vi); }, MEZT48_ERROR_INSTRUMENT_STATUS,
     "The call's command was sent to the instrument; the status query \"*ESR?\" after it was not: The message "
     "\"*ESR?\" was not sent. ",
     "ABOR:TEST"},
    {"DirectIo",
     [](ViSession vi) {
       ViInt64 written = 0;
       const ViStatus status = WriteDirect(vi, "ABOR:TEST\n", &written);
       EXPECT_EQ(written, 10);
       return status;
     },
     VI_SUCCESS, "", "ABOR:TEST"},
    // Failed as a reset that timed out fails.
    {"Reset", [](ViSession vi) { return mezt48_reset(vi); }, static_cast<ViStatus>(0x80000000),
     "\"*RST\" went out alone: the instrument resets (a running test stops), but the end of the reset was not "
     "awaited.",
     "*RST"},
};

void PrintTo(const StopWay& way, std::ostream* os) { *os << way.name; }

class StopWhileSilent : public StopTest, public ::testing::WithParamInterface<std::tuple<Link, StopWay>> {};

TEST_P(StopWhileSilent, ReachesTheTester) {
  const auto& [link, way] = GetParam();
  Open(link, "QueryInstrStatus=true, Cache=false");
  StartTheTest();
  Tell("EMU:FAULT SILENT\n");
  const std::size_t silent = AwaitReceived("EMU:FAULT SILENT", 0);
  ViReal64 volts = 0;
  EXPECT_LT(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
  EXPECT_THAT(ErrorRecord(vi_), HasSubstr("No complete reply from "));
  EXPECT_EQ(way.stop(vi_), way.status) << ErrorRecord(vi_);
  if (*way.text) {
    EXPECT_THAT(ErrorRecord(vi_), HasSubstr(way.text));
  }
  // Received while the tester was silent: the test stops.
  AwaitReceived(way.received, silent);
  Tell("EMU:FAULT NONE\n");
  EXPECT_EQ(Ask("STAT:OPER:TEST:COND?\n"), "0\n") << "the test runs on";
  // The tester answers again: the stop command and its status query go.
  EXPECT_EQ(mezt48_AbortTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWhileSilent,
                         ::testing::Combine(::testing::Values(Link::kSocket, Link::kSerial), ::testing::ValuesIn(kWays)),
                         [](const auto& info) {
                           return std::string(test::LinkName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The tester closes the connection right behind a whole reply (the
// one-line judgement of a test that runs, "RES?", with the emulator's HALF):
// the reply reads, and AbortTest after it, with no status poll, fails as a
// lost connection with its command not sent, rather than report success.
TEST_F(StopTest, ACommandAfterTheTesterClosedFailsAsALostConnection) {
  Open(Link::kSocket, "QueryInstrStatus=false");
  StartTheTest();
  ViInt64 written = 0;
  ASSERT_EQ(WriteDirect(vi_, "EMU:FAULT:NEXT HALF\n", &written), VI_SUCCESS) << ErrorRecord(vi_);
  ViChar judgement[64] = "x";
  ASSERT_EQ(mezt48_GetResult(vi_, sizeof judgement, judgement), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_STREQ(judgement, "");
  // The emulator answers the back door only after it has closed the
  // session's connection.
  EXPECT_EQ(Ask("*OPC?\n"), "1\n");
  EXPECT_LT(mezt48_AbortTest(vi_), VI_SUCCESS);
  const std::string text = ErrorRecord(vi_);
  EXPECT_THAT(text, HasSubstr("The message \"ABOR:TEST\" was not sent. The connection to 127.0.0.1 port ")) << text;
  EXPECT_THAT(text, HasSubstr(" was closed by the peer.")) << text;
  const std::vector<std::string> log = emulator_.Received();
  EXPECT_EQ(std::count(log.begin(), log.end(), "ABOR:TEST"), 0);
  EXPECT_LT(mezt48_SetVoltage(vi_, 250), VI_SUCCESS);
  EXPECT_THAT(ErrorRecord(vi_), HasSubstr("open the resource again"));
}

// The tester goes silent, and closes the connection when next asked: a
// reset's "*RST;*OPC?" waits for the session to come back in step, and the
// connection closes meanwhile; "*RST" alone cannot go either. The text is
// the reset's failure, and says that "*RST" could not be sent.
TEST_F(StopTest, AResetThatFindsTheConnectionClosedKeepsItsOwnText) {
  Open(Link::kSocket, "QueryInstrStatus=false");
  Tell("EMU:FAULT SILENT\n");
  ViReal64 volts = 0;
  EXPECT_LT(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
  Tell("EMU:FAULT CLOSE\n");
  EXPECT_LT(mezt48_reset(vi_), VI_SUCCESS);
  const std::string text = ErrorRecord(vi_);
  EXPECT_THAT(text, HasSubstr("The message \"*RST;*OPC?\" was not sent. ")) << text;
  EXPECT_THAT(text, HasSubstr(" \"*RST\" alone could not be sent either.")) << text;
  const std::vector<std::string> log = emulator_.Received();
  EXPECT_EQ(std::count(log.begin(), log.end(), "*RST"), 0);
}

}  // namespace
}  // namespace mezt48
