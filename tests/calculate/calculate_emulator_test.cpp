// The Calculate exports from C against the instrument emulator over TCP:
// the C99 client (calculate_c_client.c) sets and reads back every Calculate
// attribute on a ZT4803LC, which serves them all, starts the
// pre-calibration and reads the state the emulator was given; the emulator
// receives exactly the messages of the rows, each followed by the status
// poll.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"

namespace mezt48 {
namespace {

std::string Real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// What the client sends, in its order, without the polls.
std::vector<std::string> ClientMessages() {
  std::vector<std::string> sent;
  // The switches, on then off; earth continuity AC writes on as "0".
  for (std::string node : {"CALC:SCAL:OFFS:AUTO", "CALC:SCAL", "CALC:DCW:SCAL", "CALC:EC:SCAL", "CALC:EC:DC:SCAL",
                           "CALC:IR:SCAL", "CALC:MET:SCAL", "CALC:PAT:SCAL", "CALC:PAT:SCAL:CONV", "CALC:PCC:SCAL",
                           "CALC:PCC:SCAL:CONV", "CALC:TC:SCAL", "CALC:TC:SCAL:CONV"}) {
    const bool inverted = node == "CALC:EC:SCAL";
    sent.insert(sent.end(), {node + (inverted ? " 0" : " 1"), node + "?", node + (inverted ? " 1" : " 0"), node + "?"});
  }
  int i = 0;
  for (std::string node :
       {"CALC:SCAL:OFFS", "CALC:SCAL:OFFS:IMAG", "CALC:DCW:SCAL:OFFS", "CALC:EC:SCAL:OFFS", "CALC:EC:DC:SCAL:OFFS",
        "CALC:IR:SCAL:OFFS", "CALC:MET:SCAL:OFFS", "CALC:PAT:SCAL:OFFS", "CALC:PAT:SCAL:CONV:VOLT", "CALC:PCC:SCAL:OFFS",
        "CALC:PCC:SCAL:CONV:VOLT", "CALC:TC:SCAL:OFFS", "CALC:TC:SCAL:CONV:VOLT", "CALC:TC:SCAL:OFFS",
        "CALC:PD:VOLT:INC:THR", "CALC:PD:VOLT:EXT:THR"})
    sent.insert(sent.end(), {node + " " + Real(0.25 * ++i), node + "?"});
  sent.insert(sent.end(), {"CALC:TC:SCAL:OFFS 1.5", "CALC:TC:SCAL:OFFS?", "CALC:PD:PREC ONCE", "CALC:PD:PREC?",
                           "CALC:PD:PREC:EXEC", "CALC:PD:PREC:STAT?"});
  return sent;
}

class CalculateEmulatorTest : public test::DriverTest {};

TEST_F(CalculateEmulatorTest, CClientReachesEveryCalculateSettingOverTcp) {
  test::EmulatorProcess emulator(test::EmulatorOptions().WithModel("ZT4803LC").WithLog());
  // The instrument has finished a calibration that succeeded.
  test::RawClient control(emulator.Port());
  control.Send("EMU:VAL CALC:PD:PREC:STAT,SUCC\n");
  ASSERT_EQ(control.Query("CALC:PD:PREC:STAT?\n"), "SUCC\n");

  std::string command = "MEZT48_REGISTRY_DIR='" + dir_.File("c-registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/calculate/mezt48_calculate_client' '" + emulator.Resource() +
                        "' 'QueryInstrStatus=true' 2";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  auto received = emulator.Received();
  std::size_t first = 0;
  while (first < received.size() && !received[first].starts_with("CALC:SCAL:OFFS:AUTO ")) ++first;
  std::vector<std::string> expected;
  for (const std::string& message : ClientMessages()) expected.insert(expected.end(), {message, "*ESR?"});
  ASSERT_LE(first + expected.size(), received.size());
  EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(first),
                                     received.begin() + static_cast<std::ptrdiff_t>(first + expected.size())),
            expected);
}

}  // namespace
}  // namespace mezt48
