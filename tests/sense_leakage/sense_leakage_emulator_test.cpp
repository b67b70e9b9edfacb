// The leakage, partial-discharge and meter sense attributes from C against
// the instrument emulator of the leakage-current model over TCP. (Every put
// of the golden table against the emulator: tests/members.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

// True when `messages` holds `wanted` in this order, other messages between.
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
  auto at = messages.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, messages.end(), w);
    if (at == messages.end()) return false;
    ++at;
  }
  return true;
}

// The C99 client sets and reads back every attribute; the wire shows the
// keyword tables at work: the crossed network, the inverted low-pass state,
// the meter's Terminal set through mezt48_SetTerminal4, and the protective
// conductor current reading the "PEAR" that the patient setter wrote to the
// node they share.
TEST(SenseLeakageEmulator, CClientSetsAndReadsBackEveryAttribute) {
  test::TempDir dir;
  test::EmulatorProcess emulator(test::EmulatorOptions().WithLog().WithModel("ZT4803LC"));
  std::string command = "MEZT48_REGISTRY_DIR='" + dir.File("registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/sense_leakage/mezt48_sense_leakage_client' '" + emulator.Resource() +
                        "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> received = emulator.Received();
  EXPECT_TRUE(InOrder(received, {"SENS:MET:TERM VOLT", "SENS:PAT:COND:FAUL PEAR", "SENS:PCC:NETW PCC-2",
                                 "SENS:TC:NETW J", "SENS:MET:TERM?", "SENS:PAT:COND:FAUL?", "SENS:PAT:COND:FAUL?",
                                 "SENS:PCC:NETW?"}));
  EXPECT_TRUE(InOrder(received, {"SENS:PD:RANG 2.500000000000000e-09", "SENS:PD:RANG?"}));
  EXPECT_TRUE(InOrder(received, {"SENS:PD:FILT:LPAS:STAT OFF", "SENS:PD:FILT:LPAS:STAT?"}));
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i].starts_with("SENS:")) {
      EXPECT_TRUE(i + 1 < received.size() && received[i + 1] == "*ESR?") << received[i] << " without the status poll";
    }
  }
}

}  // namespace
}  // namespace mezt48
