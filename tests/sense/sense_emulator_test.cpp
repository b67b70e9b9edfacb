// The sense attributes from C against the instrument emulator over TCP: the
// C99 client sets and reads back every attribute on a ZT4803, which has all
// five tests, with the status poll on (so the instrument accepted every
// command). (What each member sends is in the golden table of tests/members.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

TEST(SenseCClient, SetsAndReadsBackEveryAttributeOverTcp) {
  test::TempDir dir;
  test::EmulatorProcess emulator(test::EmulatorOptions().WithLog().WithModel("ZT4803"));
  std::string command = "MEZT48_REGISTRY_DIR='" + dir.File("c-registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/sense/mezt48_sense_client' '" + emulator.Resource() + "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::vector<std::string> sent;
  for (const std::string& message : emulator.Received())
    if (!message.starts_with("*")) sent.push_back(message);
  // A set, a get through the export and a get through the ID per attribute.
  EXPECT_EQ(sent.size(), 3u * 54u);
  // The exports whose names are not their properties' reach these nodes.
  for (std::string set : {"SENS:DCW:JUDG:LOW:STAT 1", "SENS:DCW:JUDG:LOW 0.0001", "SENS:EC:JUDG:LOW 0.05",
                          "SENS:EC:DC:JUDG:LOW 0.025", "SENS:EC:TERM:CCH 0", "SENS:EC:DC:TERM:CCH 1",
                          "SENS:IR:JUDG:DEL:AUTO 1"}) {
    auto at = std::find(sent.begin(), sent.end(), set);
    ASSERT_NE(at, sent.end()) << set;
    ASSERT_GE(std::distance(at, sent.end()), 3) << set;
    const std::string query = set.substr(0, set.find(' ')) + "?";
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 3), (std::vector<std::string>{query, query})) << set;
  }
}

}  // namespace
}  // namespace mezt48
