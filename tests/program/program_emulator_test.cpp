// The program exports from C against the instrument emulator over TCP: the
// C99 client (program_c_client.c) creates, selects, renames, lists, saves
// and deletes programs on a ZT4803LC; the emulator receives the names as
// string data, and the status poll after every member but the two
// Selected ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"

namespace mezt48 {
namespace {

class ProgramEmulatorTest : public test::DriverTest {};

TEST_F(ProgramEmulatorTest, CClientManagesProgramsOverTcp) {
  test::EmulatorProcess emulator(test::EmulatorOptions().WithModel("ZT4803LC").WithLog());
  std::string command = "MEZT48_REGISTRY_DIR='" + dir_.File("c-registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/program/mezt48_program_client' '" + emulator.Resource() + "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string poll = "*ESR?";
  const std::vector<std::string> expected = {
      "PROG:CRE \"P1\"", poll, "PROG:CRE \"Say \"\"hi\"\" 100%\"", poll, "PROG:CRE \"P3\"", poll,
      "PROG:LIST?", poll, "PROG:LIST?", poll,
      "PROG \"Say \"\"hi\"\" 100%\"", "PROG?", "PROG:REN \"P2\"", poll, "PROG?",
      "PROG:INT:TIM 0.5", poll, "PROG:INT:TIM?", poll, "PROG:FAIL:CONT 1", poll, "PROG:FAIL:CONT?", poll,
      "PROG:OUTP:CONT OFF", poll, "PROG:OUTP:CONT?", poll, "PROG:SAVE", poll,
      "PROG:DEL \"P1\"", poll, "PROG \"\"", "PROG?", "PROG:LIST?", poll};
  auto received = emulator.Received();
  std::size_t first = 0;
  while (first < received.size() && !received[first].starts_with("PROG:CRE")) ++first;
  ASSERT_LE(first + expected.size(), received.size());
  EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(first),
                                     received.begin() + static_cast<std::ptrdiff_t>(first + expected.size())),
            expected);
  // The Step count is the driver's own: nothing after the last list query
  // but the close.
  for (std::size_t i = first + expected.size(); i < received.size(); ++i)
    EXPECT_TRUE(received[i].starts_with("*") || received[i].starts_with("SYST")) << received[i];
}

}  // namespace
}  // namespace mezt48
