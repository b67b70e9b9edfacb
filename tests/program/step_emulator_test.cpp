// The program-step functions of the C interface against the instrument
// emulator over TCP: the C99 client end to end, and two threads setting
// and reading different Steps of one session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator_process.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

// The messages received since `before`, without the status polls.
std::vector<std::string> Commands(const test::EmulatorProcess& emulator, std::size_t before) {
  std::vector<std::string> commands;
  auto received = emulator.Received();
  for (std::size_t i = before; i < received.size(); ++i)
    if (received[i] != "*ESR?") commands.push_back(received[i]);
  return commands;
}

// From C: every Step export sets two Steps and reads each back, through
// the export and through the ID; then the Step name, a terminal on two
// Steps in the selector's order, the step count.
TEST(StepEmulator, CClientSetsAndReadsBackEveryStepAttribute) {
  test::TempDir dir;
  test::EmulatorProcess emulator(test::EmulatorOptions().WithLog());
  std::string command = "MEZT48_REGISTRY_DIR='" + dir.File("registry") + "' '" MEZT48_TEST_BINARY_DIR
                        "/tests/program/mezt48_step_client' '" + emulator.Resource() + "' 'QueryInstrStatus=true'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto commands = Commands(emulator, 0);
  // One put walks Step7, then Step100; the reads follow.
  auto level = std::find(commands.begin(), commands.end(), "PROG:STEP7 18.25");
  ASSERT_NE(level, commands.end());
  EXPECT_EQ(std::vector<std::string>(level, level + 6),
            (std::vector<std::string>{"PROG:STEP7 18.25", "PROG:STEP100 18.25", "PROG:STEP7?", "PROG:STEP7?",
                                      "PROG:STEP100?", "PROG:STEP100?"}));
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            (std::vector<std::string>{"PROG:STEP3:TERM 201,HIGH", "PROG:STEP1:TERM 201,HIGH", "PROG:STEPS:COUN 5"}));
}

// Two threads set and read back different Steps of one session, each its
// own values: every command reaches the instrument whole and in its
// thread's order, and every reply returns to the thread that asked.
TEST(StepThreads, TwoThreadsOnDifferentStepsOfOneSession) {
  test::EmulatorProcess emulator(test::EmulatorOptions().WithLog());
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(emulator.Resource().c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=true", &vi),
            VI_SUCCESS)
      << test::ErrorRecord(VI_NULL);
  const std::size_t before = emulator.Received().size();
  constexpr int kRounds = 100;
  auto run = [vi](const char* step, int base, std::vector<std::string>* wrong) {
    for (int i = 0; i < kRounds; ++i) {
      const ViReal64 value = base + i;
      ViReal64 read = -1;
      ViStatus set = mezt48_SetVoltageLevel(vi, step, value);
      ViStatus get = mezt48_GetVoltageLevel(vi, step, &read);
      if (set != VI_SUCCESS || get != VI_SUCCESS || read != value)
        wrong->push_back(std::string(step) + " round " + std::to_string(i) + ": " + test::Hex(set) + " " +
                         test::Hex(get) + " read " + std::to_string(read));
    }
  };
  std::vector<std::string> wrong1, wrong2;
  std::thread first(run, "Step1", 1000, &wrong1);
  std::thread second(run, "Step2", 2000, &wrong2);
  first.join();
  second.join();
  EXPECT_TRUE(wrong1.empty()) << wrong1.front();
  EXPECT_TRUE(wrong2.empty()) << wrong2.front();
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);

  std::vector<std::string> step1, step2, expected1, expected2;
  auto received = emulator.Received();
  std::size_t polls = 0;
  for (std::size_t i = before; i < received.size(); ++i) {
    const std::string& m = received[i];
    if (m == "*ESR?") ++polls;
    else if (m.starts_with("PROG:STEP1 ") || m == "PROG:STEP1?") step1.push_back(m);
    else if (m.starts_with("PROG:STEP2 ") || m == "PROG:STEP2?") step2.push_back(m);
    else ADD_FAILURE() << "a message not sent whole: " << m;
  }
  for (int i = 0; i < kRounds; ++i) {
    expected1.insert(expected1.end(), {"PROG:STEP1 " + std::to_string(1000 + i), "PROG:STEP1?"});
    expected2.insert(expected2.end(), {"PROG:STEP2 " + std::to_string(2000 + i), "PROG:STEP2?"});
  }
  EXPECT_EQ(step1, expected1);
  EXPECT_EQ(step2, expected2);
  EXPECT_EQ(polls, 4u * kRounds);
}

}  // namespace
}  // namespace mezt48
