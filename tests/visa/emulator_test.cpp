// The instrument emulator itself, through a plain socket client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/emulator_process.h"

namespace mezt48::test {
namespace {

TEST(Emulator, AnswersAsTheChosenModel) {
  EmulatorProcess emu(EmulatorOptions().WithModel("ZT4803LC"));
  RawClient c(emu.Port());
  EXPECT_EQ(c.Query("*IDN?\n"), "MELCARO,ZT4803LC,EMU00001,1.00\n");
  EXPECT_EQ(c.Query("*TST?\n"), "0\n");
  EXPECT_EQ(c.Query("*OPC?;*IDN?\n"), "1;MELCARO,ZT4803LC,EMU00001,1.00\n");
  // The identity ends a response: a query after it in the same message is
  // not answered, and raises -440.
  EXPECT_EQ(c.Query("*IDN?;*OPC?\n"), "MELCARO,ZT4803LC,EMU00001,1.00\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "-440,\"Query UNTERMINATED after indefinite response\"\n");
  // A command after it is carried out as any other.
  EXPECT_EQ(c.Query("*IDN?;VOLT 5\n"), "MELCARO,ZT4803LC,EMU00001,1.00\n");
  EXPECT_EQ(c.Query("VOLT?\n"), "5\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "0,\"No error\"\n");
  EXPECT_EQ(c.Query("*STB?;*IDN?\n"), "0;MELCARO,ZT4803LC,EMU00001,1.00\n");
}

struct Exchange {
  const char* sent;      // commands, then one query
  const char* expected;  // its reply
};

class Settings : public ::testing::TestWithParam<Exchange> {};

TEST_P(Settings, AreKeptAndChecked) {
  EmulatorProcess emu;
  RawClient c(emu.Port());
  EXPECT_EQ(c.Query(GetParam().sent), GetParam().expected) << GetParam().sent;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        Exchange{"VOLT:FREQ 60\nVOLT:FREQ?\n", "60\n"}, Exchange{":volt:end:stat on\n:VOLT:END:STAT?\n", "1\n"},
        Exchange{"VOLT:TIM:STAT 0\nVOLT:TIM:STAT?\n", "0\n"}, Exchange{"FUNC dcw\nFUNC?\n", "DCW\n"},
        Exchange{"PROG:STEP100:FUNC IR\nPROG:STEP100:FUNC?\n", "IR\n"},
        Exchange{"PROG:STEP3 250\nPROG:STEP3?;PROG:STEP4?\n", "250;0\n"},
        Exchange{"DATA:FORM VOLT,CURR,ETIM\nDATA:FORM?\n", "VOLT,CURR,ETIM\n"},
        Exchange{"SENS:PCC:NETW PCC-1\nSENS:PCC:NETW?\n", "PCC-1\n"},
        Exchange{"SYST:CONF:PHOLD INF\nSYST:CONF:PHOLD?\n", "INF\n"},
        Exchange{"TRIG:ACQ:COUN 5\nTRIG:ACQ:COUN?\n", "5\n"}, Exchange{"DATA:REM? 3\n", "0,0,0\n"},
        Exchange{"EMU:VAL MEAS:VOLT,1.25E3\nMEAS:VOLT?\n", "1.25E3\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG:CRE \"P2\"\nPROG \"P1\"\nPROG:REN \"P9\"\nPROG:LIST?;PROG?\n",
                 "\"P9\",\"P2\";\"P9\"\n"},
        // Each stored program keeps its own steps, a new one the defaults;
        // a renamed one takes its steps along. A name never created is not
        // selected (the selection kept); "" clears the selection.
        Exchange{"PROG:CRE \"P1\"\nPROG:CRE \"P2\"\nPROG \"P1\"\nPROG:STEP1 1000\nPROG \"P2\"\nPROG:STEP1 2000\n"
                 "PROG \"P1\"\nPROG:STEP1?;:SYST:ERR?\n",
                 "1000;0,\"No error\"\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1000\nPROG:STEPS:COUN 2\nPROG:CRE \"P2\"\nPROG \"P2\"\n"
                 "PROG:STEP1?;PROG:STEPS:COUN?\n",
                 "0;0\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1000\nPROG:REN \"P7\"\nPROG:STEP1?\n", "1000\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG \"P9\"\nPROG?;:SYST:ERR?\n",
                 "\"P1\";-224,\"Illegal parameter value\"\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG \"\"\nPROG?;:SYST:ERR?\n", "\"\";0,\"No error\"\n"},
        // Deleting the selected program leaves none selected, and its steps
        // go with it: those of no program are read.
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1500\nPROG:DEL \"P1\"\n"
                 "PROG?;PROG:LIST?;PROG:STEP1?;:SYST:ERR?\n",
                 "\"\";;0;0,\"No error\"\n"},
        // A reset keeps the stored programs, each with its steps, and
        // clears the selection: the steps read then are those of none.
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1500\nPROG:STEPS:COUN 2\n*RST\n"
                 "PROG?;PROG:LIST?;PROG:STEP1?\n",
                 "\"\";\"P1\";0\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1500\nPROG:STEPS:COUN 2\n*RST\nPROG \"P1\"\n"
                 "PROG:STEP1?;PROG:STEPS:COUN?;:SYST:ERR?\n",
                 "1500;2;0,\"No error\"\n"},
        // The judgement is the test's own. While a test runs there is
        // none (the test before passed: 0 V for 0 s), and the values are
        // what a tester measures then; an abort ends the test without one,
        // keeping the values measured until then (those of the step that
        // ran: the second of a program whose first took no time), and a
        // reset ends it and sets the values back. An abort with no test
        // running leaves the last judgement.
        Exchange{"VOLT:TIM 0\nINIT:TEST\nVOLT 1500\nVOLT:TIM 60\nINIT:TEST\n"
                 "STAT:OPER:TEST:COND?;RES?;FETC:VOLT?;FETC:CURR?\n",
                 "1;;1500;0.0015\n"},
        Exchange{"VOLT:TIM 0\nINIT:TEST\nVOLT 1500\nVOLT:TIM 60\nINIT:TEST\nABOR:TEST\n"
                 "STAT:OPER:TEST:COND?;RES?;FETC:VOLT?;FETC:CURR?\n",
                 "0;;1500;0.0015\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 2\nPROG:STEP1 1000\nPROG:STEP2 500\n"
                 "PROG:STEP2:TIM 60\nFUNC PROG\nINIT:TEST\nABOR\nSTAT:OPER:TEST:COND?;RES?;FETC:VOLT?;FETC:CURR?\n",
                 "0;;500;0.0005\n"},
        Exchange{"VOLT:TIM 0\nINIT:TEST\nVOLT 1500\nVOLT:TIM 60\nINIT:TEST\n*RST\n"
                 "STAT:OPER:TEST:COND?;RES?;FETC:VOLT?;FETC:CURR?\n",
                 "0;;0;0\n"},
        Exchange{"VOLT:TIM 0\nINIT:TEST\nABOR:TEST\nRES?\n", "PASS\n"},
        // A running test measures the device it started with: a resistance
        // set while it runs counts from the next test.
        Exchange{"VOLT 1500\nVOLT:TIM 60\nINIT:TEST\nEMU:DUT:RES 1e3\nFETC:CURR?;FETC:RES?\n", "0.0015;1e+06\n"},
        // Nothing to run, a tester refuses the start as a command that
        // conflicts with its settings: the function Program with no program
        // selected (none ever, also where the steps of none have a count;
        // none after a reset, which keeps the stored ones), a program of no
        // steps (a new one's, with INIT as with INIT:TEST). No test runs,
        // neither the one running before the start, and the last test's
        // judgement and values are gone (the panel's test before passed at
        // 1000 V); the error sets the execution error bit, which a status
        // poll sees.
        Exchange{"FUNC PROG\nINIT:TEST\nSTAT:OPER:TEST:COND?;RES?;FETC:VOLT?;:SYST:ERR?;:SYST:ERR?\n",
                 "0;;0;-221,\"Settings conflict\";0,\"No error\"\n"},
        Exchange{"PROG:STEPS:COUN 1\nFUNC PROG\nINIT:TEST\nSTAT:OPER:TEST:COND?;RES?;:SYST:ERR?\n",
                 "0;;-221,\"Settings conflict\"\n"},
        Exchange{"VOLT 1500\nVOLT:TIM 60\nINIT:TEST\nFUNC PROG\nINIT:TEST\nSTAT:OPER:TEST:COND?;RES?;:SYST:ERR?\n",
                 "0;;-221,\"Settings conflict\"\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 1\n*RST\nFUNC PROG\nINIT:TEST\n"
                 "STAT:OPER:TEST:COND?;RES?;:SYST:ERR?\n",
                 "0;;-221,\"Settings conflict\"\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nFUNC PROG\nINIT\nSTAT:OPER:TEST:COND?;RES?;:SYST:ERR?\n",
                 "0;;-221,\"Settings conflict\"\n"},
        Exchange{"VOLT 1000\nVOLT:TIM 0\nINIT:TEST\nPROG:CRE \"P1\"\nPROG \"P1\"\nFUNC PROG\nINIT:TEST\n"
                 "RES?;FETC:VOLT?;FETC:CURR?;*ESR?\n",
                 ";0;0;16\n"},
        // One step runs.
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 1\nFUNC PROG\nINIT:TEST\nRES?;:SYST:ERR?\n",
                 "PASS;0,\"No error\"\n"},
        // What a reset sets back: the steps of no program, and a program
        // kept through it, deleted and created again, starts from the
        // defaults.
        Exchange{"PROG:STEP1 1500\nPROG:STEPS:COUN 2\n*RST\nPROG:STEP1?;PROG:STEPS:COUN?\n", "0;0\n"},
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEP1 1500\n*RST\nPROG:DEL \"P1\"\nPROG:CRE \"P1\"\n"
                 "PROG \"P1\"\nPROG:STEP1?;:SYST:ERR?\n",
                 "0;0,\"No error\"\n"},
        // A program runs as a tester runs it: with FailContinue off (the
        // default) it stops at its first failing step (1500 V over the
        // emulated 1 MOhm: 1.5 mA, above 1 mA), whose values are the
        // measured ones; on, it runs every step, and the last one's are.
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 2\nPROG:STEP1 1500\nPROG:STEP1:JUDG 1e-3\n"
                 "PROG:STEP2 500\nFUNC PROG\nINIT:TEST\nRES?;FETC:VOLT?;FETC:CURR?\n",
                 "FAIL;1500;0.0015\n"},
        Exchange{"PROG:FAIL:CONT ON\nPROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 2\nPROG:STEP1 1500\n"
                 "PROG:STEP1:JUDG 1e-3\nPROG:STEP2 500\nFUNC PROG\nINIT:TEST\nRES?;FETC:VOLT?;FETC:CURR?\n",
                 "FAIL;500;0.0005\n"},
        // Only a step above its limit fails: one at its limit (1000 V: 1 mA)
        // and one without a limit go on to the next.
        Exchange{"PROG:CRE \"P1\"\nPROG \"P1\"\nPROG:STEPS:COUN 3\nPROG:STEP1 1000\nPROG:STEP1:JUDG 1e-3\n"
                 "PROG:STEP2 500\nPROG:STEP3 1500\nPROG:STEP3:JUDG 1e-3\nFUNC PROG\nINIT:TEST\n"
                 "RES?;FETC:VOLT?;FETC:CURR?\n",
                 "FAIL;1500;0.0015\n"},
        // What a tester takes: a number without digits before its point, a
        // time of zero, an offset below zero.
        Exchange{"VOLT .5\nVOLT?;:SYST:ERR?\n", ".5;0,\"No error\"\n"},
        Exchange{"PROG:STEP1:TIM 3\nPROG:STEP1:TIM 0\nPROG:STEP1:TIM?;:SYST:ERR?\n", "0;0,\"No error\"\n"},
        Exchange{"CALC:PAT:SCAL:OFFS -1.5\nCALC:PAT:SCAL:OFFS?;:SYST:ERR?\n", "-1.5;0,\"No error\"\n"},
        // Refused settings leave the value and queue their error: a value
        // that is no number (strtod would read NAN and INF), a level, a
        // limit or a time below zero. An offset may be negative.
        Exchange{"VOLT abc\nVOLT?;:SYST:ERR?\n", "0;-104,\"Data type error\"\n"},
        Exchange{"VOLT 1500\nVOLT nan\nVOLT?;:SYST:ERR?\n", "1500;-104,\"Data type error\"\n"},
        Exchange{"VOLT 1500\nVOLT -inf\nVOLT?;:SYST:ERR?\n", "1500;-104,\"Data type error\"\n"},
        Exchange{"PROG:STEP1 1500\nPROG:STEP1 -1500\nPROG:STEP1?;:SYST:ERR?\n", "1500;-222,\"Data out of range\"\n"},
        Exchange{"PROG:STEP1:TIM -0.5\nPROG:STEP1:TIM?;:SYST:ERR?\n", "0;-222,\"Data out of range\"\n"},
        Exchange{"SENS:JUDG -1e-3\nSENS:JUDG?;:SYST:ERR?\n", "0;-222,\"Data out of range\"\n"},
        Exchange{"CALC:SCAL:OFFS -3.25\nCALC:SCAL:OFFS?;:SYST:ERR?\n", "-3.25;0,\"No error\"\n"},
        // The PASS hold is a time or INF: below zero, NAN or no number is
        // refused as a test time is, the hold kept.
        Exchange{"SYST:CONF:PHOLD 1.50\nSYST:CONF:PHOLD -3.00\nSYST:CONF:PHOLD?;:SYST:ERR?\n",
                 "1.50;-222,\"Data out of range\"\n"},
        Exchange{"SYST:CONF:PHOLD INF\nSYST:CONF:PHOLD nan\nSYST:CONF:PHOLD?;:SYST:ERR?\n",
                 "INF;-104,\"Data type error\"\n"},
        Exchange{"SYST:CONF:PHOLD abc\nSYST:CONF:PHOLD?;:SYST:ERR?\n", "0.5;-104,\"Data type error\"\n"},
        Exchange{"SYST:CONF:PHOLD inf\nSYST:CONF:PHOLD 0.00\nSYST:CONF:PHOLD?;:SYST:ERR?\n",
                 "0.00;0,\"No error\"\n"},
        // A count is a whole number not below zero or INF: below zero is
        // refused with -222, a point, an exponent, NAN or no number with
        // -104, the count kept.
        Exchange{"SAMP:COUN 5\nSAMP:COUN -1\nSAMP:COUN?;:SYST:ERR?\n", "5;-222,\"Data out of range\"\n"},
        Exchange{"TRIG:ACQ:COUN 5\nTRIG:ACQ:COUN -2147483648\nTRIG:ACQ:COUN?;:SYST:ERR?\n",
                 "5;-222,\"Data out of range\"\n"},
        Exchange{"SAMP:COUN INF\nSAMP:COUN 1.5\nSAMP:COUN?;:SYST:ERR?\n", "INF;-104,\"Data type error\"\n"},
        Exchange{"TRIG:ACQ:COUN 1e3\nTRIG:ACQ:COUN?;:SYST:ERR?\n", "1;-104,\"Data type error\"\n"},
        Exchange{"TRIG:ACQ:COUN nan\nTRIG:ACQ:COUN abc\nTRIG:ACQ:COUN?;:SYST:ERR?;:SYST:ERR?\n",
                 "1;-104,\"Data type error\";-104,\"Data type error\"\n"},
        Exchange{"SAMP:COUN inf\nTRIG:ACQ:COUN Inf\nSAMP:COUN?;TRIG:ACQ:COUN?;:SYST:ERR?\n",
                 "INF;INF;0,\"No error\"\n"},
        Exchange{"SAMP:COUN 0\nTRIG:ACQ:COUN +7\nSAMP:COUN?;TRIG:ACQ:COUN?;:SYST:ERR?\n", "0;7;0,\"No error\"\n"},
        Exchange{"VOLT:TIM:STAT 2\n:SYST:ERR?\n", "-224,\"Illegal parameter value\"\n"},
        Exchange{"VOLT\n:SYST:ERR?\n", "-109,\"Missing parameter\"\n"},
        Exchange{"PROG:STEP101:FUNC?\n:SYST:ERR?\n", "-114,\"Header suffix out of range\"\n"},
        Exchange{"CALC:PD:PREC:STAT NOTC\n:SYST:ERR?\n", "-113,\"Undefined header\"\n"},
        Exchange{"ROUT:TERM?\n:SYST:ERR?\n", "-113,\"Undefined header\"\n"},
        Exchange{"ABOR 1\n:SYST:ERR?\n", "-108,\"Parameter not allowed\"\n"}));

// A test is judged by the limits of its function, the panel's test and a
// program's step alike: each function with a device on each side of each
// of its limits (a voltage applied drives voltage / ohms through the
// device; a current applied, EC, makes current * ohms across it). The
// tests take no time: each has ended by the query after its start.
struct Judged {
  std::string settings;  // one message, units separated by ';'
  const char* ohms;      // the device (EMU:DUT:RES)
  const char* reply;     // to "RES?;:SYST:ERR?"
};
std::ostream& operator<<(std::ostream& os, const Judged& j) { return os << j.settings << " on " << j.ohms; }

class Judgement : public ::testing::TestWithParam<Judged> {};

TEST_P(Judgement, IsByTheLimitsOfTheTestsFunction) {
  EmulatorProcess emu;
  RawClient c(emu.Port());
  c.Send("EMU:DUT:RES " + std::string(GetParam().ohms) + "\n" + GetParam().settings + "\nINIT:TEST\n");
  EXPECT_EQ(c.Query("RES?;:SYST:ERR?\n"), std::string(GetParam().reply) + "\n");
}

constexpr const char* kPass = "PASS;0,\"No error\"";
constexpr const char* kFail = "FAIL;0,\"No error\"";
constexpr const char* kNotPlayed = ";-241,\"Hardware missing\"";
constexpr const char* kNoLimits = ";-221,\"Settings conflict\"";

// A test that fails on a device of `failing` ohms and passes on one of
// `passing`.
std::vector<Judged> Sides(const std::string& settings, const char* failing, const char* passing) {
  return {{settings, failing, kFail}, {settings, passing, kPass}};
}
// The same as Step1 of a program of one step.
const std::string kOneStep = "PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;";
std::vector<Judged> StepSides(const std::string& step, const char* failing, const char* passing) {
  return Sides(kOneStep + step, failing, passing);
}
// A test whose limit would fail it on a device of `failing` ohms, its
// switch `onOff` set off: the limit is left out, and the test passes. Of
// the panel, and as Step1 of a program.
std::vector<Judged> Off(const std::string& settings, const std::string& onOff, const char* failing) {
  return {{settings + ";" + onOff + " 0", failing, kPass}};
}
std::vector<Judged> StepOff(const std::string& step, const std::string& onOff, const char* failing) {
  return Off(kOneStep + step, onOff, failing);
}

std::vector<Judged> JudgedTests() {
  std::vector<std::vector<Judged>> groups = {
      // AC and DC withstanding, 1000 V: the current's upper limit and,
      // where set, its lower one; a switch set off leaves the lower one
      // out. DCW is not judged by ACW's limit.
      Sides("FUNC ACW;VOLT 1000;SENS:JUDG 1e-3", "5e5", "2e6"),
      Sides("FUNC ACW;VOLT 1000;SENS:JUDG:LOW 1e-3", "2e6", "5e5"),
      {{"FUNC ACW;VOLT 1000;SENS:JUDG:LOW 1e-3;SENS:JUDG:LOW:STAT 0", "2e6", kPass}},
      Sides("FUNC DCW;DCW:VOLT 1000;SENS:DCW:JUDG 1e-3", "5e5", "2e6"),
      Sides("FUNC DCW;DCW:VOLT 1000;SENS:DCW:JUDG:LOW 1e-3", "2e6", "5e5"),
      Off("FUNC DCW;DCW:VOLT 1000;SENS:DCW:JUDG:LOW 1e-3", "SENS:DCW:JUDG:LOW:STAT", "2e6"),
      {{"FUNC DCW;DCW:VOLT 1000;SENS:JUDG 1e-3", "5e5", kPass}},
      // Insulation resistance, 500 V: the resistance's lower limit and
      // upper one, each with its switch; or, judged by current, the
      // current's limits, the resistance's left out.
      Sides("FUNC IR;IR:VOLT 500;SENS:IR:JUDG:LOW 5e5", "1e5", "1e6"),
      Sides("FUNC IR;IR:VOLT 500;SENS:IR:JUDG 5e5", "1e6", "1e5"),
      {{"FUNC IR;IR:VOLT 500;SENS:IR:JUDG:LOW 5e5;SENS:IR:JUDG:LOW:STAT 0", "1e5", kPass},
       {"FUNC IR;IR:VOLT 500;SENS:IR:JUDG 5e5;SENS:IR:JUDG:STAT OFF", "1e6", kPass}},
      Sides("FUNC IR;IR:VOLT 500;SENS:IR:JUDG:TYPE CURR;SENS:IR:JUDG:CURR 1e-3;SENS:IR:JUDG:LOW 2e6", "1e5", "1e6"),
      Sides("FUNC IR;IR:VOLT 500;SENS:IR:JUDG:TYPE CURR;SENS:IR:JUDG:CURR:LOW 1e-3", "1e6", "1e5"),
      Off("FUNC IR;IR:VOLT 500;SENS:IR:JUDG:TYPE CURR;SENS:IR:JUDG:CURR 1e-3", "SENS:IR:JUDG:CURR:STAT", "1e5"),
      Off("FUNC IR;IR:VOLT 500;SENS:IR:JUDG:TYPE CURR;SENS:IR:JUDG:CURR:LOW 1e-3", "SENS:IR:JUDG:CURR:LOW:STAT",
          "1e6"),
      // Earth continuity, 10 A: the resistance's limits, or, judged by
      // voltage, the voltage's, each with its switch; AC and DC each by
      // its own.
      Sides("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG 0.1", "0.2", "0.05"),
      Sides("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:LOW 0.1", "0.05", "0.2"),
      Sides("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:TYPE VOLT;SENS:EC:JUDG:VOLT 1;SENS:EC:JUDG 0.01", "0.2", "0.05"),
      Sides("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:TYPE VOLT;SENS:EC:JUDG:VOLT:LOW 1", "0.05", "0.2"),
      Off("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG 0.1", "SENS:EC:JUDG:STAT", "0.2"),
      Off("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:LOW 0.1", "SENS:EC:JUDG:LOW:STAT", "0.05"),
      Off("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:TYPE VOLT;SENS:EC:JUDG:VOLT 1", "SENS:EC:JUDG:VOLT:STAT", "0.2"),
      Off("FUNC EC;EC:AC:CURR 10;SENS:EC:JUDG:TYPE VOLT;SENS:EC:JUDG:VOLT:LOW 1", "SENS:EC:JUDG:VOLT:LOW:STAT", "0.05"),
      Sides("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG 0.1", "0.2", "0.05"),
      Sides("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:LOW 0.1", "0.05", "0.2"),
      Sides("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:TYPE VOLT;SENS:EC:DC:JUDG:VOLT 1", "0.2", "0.05"),
      Sides("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:TYPE VOLT;SENS:EC:DC:JUDG:VOLT:LOW 1", "0.05", "0.2"),
      Off("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG 0.1", "SENS:EC:DC:JUDG:STAT", "0.2"),
      Off("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:LOW 0.1", "SENS:EC:DC:JUDG:LOW:STAT", "0.05"),
      Off("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:TYPE VOLT;SENS:EC:DC:JUDG:VOLT 1", "SENS:EC:DC:JUDG:VOLT:STAT",
          "0.2"),
      Off("FUNC ECDC;EC:DC:CURR 10;SENS:EC:DC:JUDG:TYPE VOLT;SENS:EC:DC:JUDG:VOLT:LOW 1",
          "SENS:EC:DC:JUDG:VOLT:LOW:STAT", "0.05"),
      {{"FUNC ECDC;EC:DC:CURR 10;SENS:EC:JUDG 0.1", "0.2", kPass}},
      // A program's step by the limits of its own function: withstanding
      // by the current (the lower limit with its switch), insulation
      // resistance by the resistance (its lower limit always, the upper
      // one with its switch) or the current, earth continuity by the
      // resistance (the lower limit with its switch) or the voltage.
      StepSides("PROG:STEP1:FUNC ACW;PROG:STEP1 1000;PROG:STEP1:JUDG 1e-3", "5e5", "2e6"),
      StepSides("PROG:STEP1:FUNC ACW;PROG:STEP1 1000;PROG:STEP1:JUDG:LOW 1e-3", "2e6", "5e5"),
      StepSides("PROG:STEP1:FUNC DCW;PROG:STEP1 1000;PROG:STEP1:JUDG 1e-3", "5e5", "2e6"),
      StepSides("PROG:STEP1:FUNC DCW;PROG:STEP1 1000;PROG:STEP1:JUDG:LOW 1e-3;PROG:STEP1:JUDG:LOW:STAT 1", "2e6",
                "5e5"),
      StepSides("PROG:STEP1:FUNC IR;PROG:STEP1 500;PROG:STEP1:TIM 0;PROG:STEP1:JUDG:RES:LOW 5e5", "1e5", "1e6"),
      StepSides("PROG:STEP1:FUNC IR;PROG:STEP1 500;PROG:STEP1:JUDG:RES 5e5", "1e6", "1e5"),
      StepSides("PROG:STEP1:FUNC IR;PROG:STEP1 500;PROG:STEP1:JUDG:TYPE CURR;PROG:STEP1:JUDG 1e-3;"
                "PROG:STEP1:JUDG:RES:LOW 2e6",
                "1e5", "1e6"),
      StepSides("PROG:STEP1:FUNC IR;PROG:STEP1 500;PROG:STEP1:JUDG:TYPE CURR;PROG:STEP1:JUDG:LOW 1e-3", "1e6", "1e5"),
      StepSides("PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:RES 0.1", "0.2", "0.05"),
      StepSides("PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:RES:LOW 0.1", "0.05", "0.2"),
      StepSides("PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG 1", "0.2", "0.05"),
      StepSides("PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG:LOW 1", "0.05", "0.2"),
      StepSides("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG 1", "0.2", "0.05"),
      StepSides("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG:LOW 1", "0.05",
                "0.2"),
      StepSides("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:RES 0.1", "0.2", "0.05"),
      StepSides("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:RES:LOW 0.1", "0.05", "0.2"),
      // The switches of a step's limits, each function's own.
      StepOff("PROG:STEP1:FUNC DCW;PROG:STEP1 1000;PROG:STEP1:JUDG:LOW 1e-3", "PROG:STEP1:JUDG:LOW:STAT", "2e6"),
      StepOff("PROG:STEP1:FUNC IR;PROG:STEP1 500;PROG:STEP1:JUDG:TYPE CURR;PROG:STEP1:JUDG:LOW 1e-3",
              "PROG:STEP1:JUDG:LOW:STAT", "1e6"),
      StepOff("PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG:LOW 1",
              "PROG:STEP1:JUDG:LOW:STAT", "0.05"),
      StepOff("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:RES:LOW 0.1", "PROG:STEP1:JUDG:RES:LOW:STAT",
              "0.05"),
      StepOff("PROG:STEP1:FUNC ECDC;PROG:STEP1:CURR 10;PROG:STEP1:JUDG:TYPE VOLT;PROG:STEP1:JUDG:LOW 1",
              "PROG:STEP1:JUDG:LOW:STAT", "0.05"),
      {
          // The switches that leave a step's limit out: the lower current,
          // the upper resistance of IR, the lower resistance of EC.
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;PROG:STEP1 1000;PROG:STEP1:JUDG:LOW 1e-3;"
           "PROG:STEP1:JUDG:LOW:STAT 0",
           "2e6", kPass},
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;PROG:STEP1:FUNC IR;PROG:STEP1 500;"
           "PROG:STEP1:JUDG:RES 5e5;PROG:STEP1:JUDG:RES:UPP:STAT 0",
           "1e6", kPass},
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;PROG:STEP1:FUNC EC;PROG:STEP1:CURR 10;"
           "PROG:STEP1:JUDG:RES:LOW 0.1;PROG:STEP1:JUDG:RES:LOW:STAT 0",
           "0.05", kPass},
          // IR's lower resistance has no switch in a step: the EC switch on
          // the same node does not turn it off.
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;PROG:STEP1:FUNC IR;PROG:STEP1 500;"
           "PROG:STEP1:JUDG:RES:LOW 5e5;PROG:STEP1:JUDG:RES:LOW:STAT 0",
           "1e5", kFail},
          // A limit of 0 is none.
          {"FUNC IR;IR:VOLT 500;SENS:IR:JUDG 0", "1e9", kPass},
          // Functions it does not play are judged by nobody: the panel's,
          // and a program with a step of one, whichever step it is; the
          // start is refused.
          {"FUNC TC", "1e6", kNotPlayed},
          {"FUNC PCC", "1e6", kNotPlayed},
          {"FUNC PAT", "1e6", kNotPlayed},
          {"FUNC MET", "1e6", kNotPlayed},
          {"FUNC PD", "1e6", kNotPlayed},
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 2;FUNC PROG;PROG:STEP1 1000;PROG:STEP1:JUDG 1e-3;"
           "PROG:STEP2:FUNC PD",
           "1e5", kNotPlayed},
          // A judgement type the function has no limits of: the start is
          // refused.
          {"FUNC IR;SENS:IR:JUDG:TYPE VOLT", "1e6", kNoLimits},
          {"PROG:CRE \"P\";PROG \"P\";PROG:STEPS:COUN 1;FUNC PROG;PROG:STEP1:FUNC EC;PROG:STEP1:JUDG:TYPE CURR",
           "1e6", kNoLimits},
      },
  };
  std::vector<Judged> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Judgement, ::testing::ValuesIn(JudgedTests()));

// What a test measures follows its function: the level of the panel's
// test of that function, a current applied for earth continuity (the
// voltage the current times the device), the device's resistance.
TEST(Emulator, MeasuresWhatTheTestsFunctionApplies) {
  EmulatorProcess emu;
  RawClient c(emu.Port());
  c.Send("EMU:DUT:RES 0.2\nFUNC EC;VOLT 1500;EC:AC:CURR 10;INIT:TEST\n");
  EXPECT_EQ(c.Query("FETC:VOLT?;FETC:CURR?;FETC:RES?\n"), "2;10;0.2\n");
  c.Send("EMU:DUT:RES 1e5\nFUNC IR;IR:VOLT 500;INIT:TEST\n");
  EXPECT_EQ(c.Query("FETC:VOLT?;FETC:CURR?;FETC:RES?\n"), "500;0.005;100000\n");
  c.Send("FUNC DCW;DCW:VOLT 2000;INIT:TEST\n");
  EXPECT_EQ(c.Query("FETC:VOLT?;FETC:CURR?\n"), "2000;0.02\n");
}

// An argument the emulator cannot take is refused before it prints a
// line: exit status 2, no "PORT" line, and a first line on standard error
// that names the argument and says what is wrong with it. A wrong one is
// followed by the synopsis; one this machine cannot honour (a processor it
// may not run on, a port it cannot listen on, a log it cannot open) is
// that one line, which ends with the system's reason.
struct WrongArgument {
  std::vector<std::string> arguments;  // "BUSY" stands for a loopback port another socket listens on
  const char* named;                   // the argument as the line names it
  const char* wrong;                   // what is wrong with it (the start of it for an unhonoured one)
  bool unhonoured = false;             // one this machine cannot honour: no synopsis
};

class WrongArguments : public ::testing::TestWithParam<WrongArgument> {};

TEST_P(WrongArguments, AreRefusedBeforeItListens) {
  const WrongArgument& c = GetParam();
  SilentListener busy;
  auto withBusy = [&](std::string text) {
    if (auto at = text.find("BUSY"); at != std::string::npos) text.replace(at, 4, std::to_string(busy.Port()));
    return text;
  };
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) arguments.push_back(withBusy(a));
  const EmulatorExit run = RunEmulator(arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::string line = "mezt48_emulator: " + withBusy(c.named) + ": " + c.wrong;
  if (!c.unhonoured) {
    EXPECT_THAT(run.err, ::testing::StartsWith(line + "\nusage: mezt48_emulator "));
  } else {
    EXPECT_THAT(run.err, ::testing::StartsWith(line));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, ::testing::EndsWith("\n"));
  }
}

constexpr const char* kNotAPort = "not a port from 0 to 65535";
constexpr const char* kNotSeconds = "not a whole number of seconds from 0 to 2147483647";
constexpr const char* kNotAProcessor = "not a processor number from 0 to 1023";
constexpr const char* kNotAFault =
    "not a fault mode: NONE, SILENT, HANG, CLOSE, HALF, SLOW, SPLIT, BYTE, BLOCK or DISCARD, with \",MS\" a whole "
    "number of milliseconds or NEXT";

INSTANTIATE_TEST_SUITE_P(
    Table, WrongArguments,
    ::testing::Values(WrongArgument{{"--port", "99999"}, "--port 99999", kNotAPort},
                      WrongArgument{{"--port", "-5"}, "--port -5", kNotAPort},
                      WrongArgument{{"--port", "80x"}, "--port 80x", kNotAPort},
                      WrongArgument{{"--port", "65536"}, "--port 65536", kNotAPort},
                      WrongArgument{{"--vxi11", "65536"}, "--vxi11 65536", kNotAPort},
                      WrongArgument{{"--lifetime-s", "abc"}, "--lifetime-s abc", kNotSeconds},
                      WrongArgument{{"--lifetime-s", "1.5"}, "--lifetime-s 1.5", kNotSeconds},
                      WrongArgument{{"--lifetime-s", "99999999999"}, "--lifetime-s 99999999999", kNotSeconds},
                      WrongArgument{{"--cpu", "x"}, "--cpu x", kNotAProcessor},
                      WrongArgument{{"--cpu", "1024"}, "--cpu 1024", kNotAProcessor},
                      WrongArgument{{"--fault", "FOO"}, "--fault FOO", kNotAFault},
                      WrongArgument{{"--fault", "SLOW,abc"}, "--fault SLOW,abc", kNotAFault},
                      WrongArgument{{"--bogus"}, "--bogus", "unknown option"},
                      WrongArgument{{"stray"}, "stray", "unknown option"},
                      WrongArgument{{"--port", "0", "--lifetime-s"}, "--lifetime-s", "its value is missing"},
                      // The first wrong one is named, whatever follows.
                      WrongArgument{{"--port", "0", "--cpu", "x", "--port", "99999"}, "--cpu x", kNotAProcessor},
                      // Whole numbers are taken, 9s among their digits, in front of it.
                      WrongArgument{{"--lifetime-s", "90", "--fault", "SLOW,1900", "--bogus"}, "--bogus",
                                    "unknown option"},
                      // What this machine cannot honour: a processor it
                      // was not started to run on (no machine has
                      // processor 1023 of a 1024-processor set here; the
                      // processors it names are those of CpuRefusal); the
                      // socket's port and VXI-11's portmapper port taken;
                      // a log in a folder that does not exist. The socket
                      // listens before VXI-11 is refused, and still no
                      // line goes out.
                      WrongArgument{{"--cpu", "1023"}, "--cpu 1023",
                                    "not one of the processors it was started to run on (", true},
                      WrongArgument{{"--port", "BUSY"}, "--port BUSY", "cannot listen on it: Address already in use",
                                    true},
                      WrongArgument{{"--pty", "--vxi11", "BUSY"}, "--vxi11 BUSY",
                                    "cannot listen on it for the portmapper: Address already in use", true},
                      WrongArgument{{"--log", "/no/such/folder/received.log"}, "--log /no/such/folder/received.log",
                                    "cannot open it for writing: No such file or directory", true}));

// --cpu takes a processor among those the emulator was started to run on
// and refuses any other, naming them as a processor list ("0-1", "3"): here
// it is started on one or two processors of the test's own. Processor 0 is
// refused as any other where it was not among them. Needs two processors.
class CpuRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) allowed_.push_back(cpu);
    if (allowed_.size() < 2) GTEST_SKIP() << "the test runs on one processor";
  }
  // The emulator with `arguments`, started on `processors` only: the
  // calling thread's affinity, which the emulator inherits, for the while.
  EmulatorExit RunOn(const std::vector<int>& processors, const std::vector<std::string>& arguments) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : processors) CPU_SET(cpu, &set);
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EmulatorExit run = RunEmulator(arguments);
    EXPECT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0);
    return run;
  }
  void ExpectRefused(const std::vector<int>& processors, const std::string& cpu, const std::string& list) {
    const EmulatorExit run = RunOn(processors, {"--port", "0", "--cpu", cpu});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "mezt48_emulator: --cpu " + cpu + ": not one of the processors it was started to run on (" +
                           list + ")\n");
  }

  cpu_set_t saved_;
  std::vector<int> allowed_;
};

TEST_F(CpuRefusal, NamesTheProcessorsItWasStartedOn) {
  // Two processors next to each other, where the test may run on such: one
  // range.
  auto pair = std::adjacent_find(allowed_.begin(), allowed_.end(), [](int a, int b) { return b == a + 1; });
  if (pair != allowed_.end())
    ExpectRefused({*pair, *pair + 1}, "1023", std::to_string(*pair) + "-" + std::to_string(*pair + 1));
  // Processor 0, the emulator started on another.
  const int other = allowed_[0] == 0 ? allowed_[1] : allowed_[0];
  ExpectRefused({other}, "0", std::to_string(other));
}

TEST(Emulator, ErrorQueueStatusAndClear) {
  EmulatorProcess emu;
  RawClient c(emu.Port());
  for (int i = 0; i < 12; ++i) c.Send("NOSUCH:NODE\n");
  EXPECT_EQ(c.Query("*ESR?\n"), "32\n");
  EXPECT_EQ(c.Query("*ESR?\n"), "0\n");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.Query(":SYST:ERR?\n"), "-113,\"Undefined header\"\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "-350,\"Queue overflow\"\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "0,\"No error\"\n");
  c.Send("BAD\n*CLS\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "0,\"No error\"\n");
  c.Send("VOLT 5\n");
  EXPECT_EQ(c.Query("*RST;*OPC?\n"), "1\n");
  EXPECT_EQ(c.Query("VOLT?\n"), "0\n");
}

TEST(Emulator, LogsWhatItReceived) {
  EmulatorProcess emu(EmulatorOptions().WithLog());
  RawClient c(emu.Port());
  c.Send("VOLT 1\r\n");
  c.Send(std::string("X \x01\n", 4));
  EXPECT_EQ(c.Query("*OPC?\n"), "1\n");
  EXPECT_THAT(emu.Received(), ::testing::ElementsAre("VOLT 1", "X \\x01", "*OPC?"));
}

TEST(Emulator, FaultModesShapeTheReply) {
  EmulatorProcess emu(EmulatorOptions().WithFault("BLOCK"));
  RawClient c(emu.Port());
  // The reply "1\n" inside a block whose data end with the line feed.
  EXPECT_EQ(c.ReadLine(0), "");
  c.Send("*OPC?\n");
  EXPECT_EQ(c.ReadLine(), "#121\n");
  EXPECT_EQ(c.ReadLine(), "\n");
  c.Send("EMU:FAULT NONE\n*OPC?\n");
  EXPECT_EQ(c.ReadLine(), "1\n");
  c.Send("EMU:FAULT:NEXT CLOSE\n*OPC?\n");
  EXPECT_EQ(c.ReadLine(), "");
  RawClient again(emu.Port());
  EXPECT_EQ(again.Query("*OPC?\n"), "1\n");
}

// A fault set for a message waits until that message comes, exactly so and
// from whichever connection, and shapes its reply first: a script meets a
// program at the query of its choice, however the two are paced. Messages
// before it, the same in other case among them, are answered as before.
TEST(Emulator, AFaultAtAMessageWaitsForIt) {
  EmulatorProcess emu;
  RawClient control(emu.Port()), program(emu.Port());
  control.Send("EMU:FAULT:NEXT:AT \"STAT:OPER:TEST:COND?\",CLOSE\n");
  EXPECT_EQ(control.Query("*OPC?\n"), "1\n");
  EXPECT_EQ(program.Query("*ESR?\n"), "0\n");
  EXPECT_EQ(program.Query("stat:oper:test:cond?\n"), "0\n");
  EXPECT_EQ(program.Query("STAT:OPER:TEST:COND?\n"), "");
  // EMU:FAULT:NEXT:AT shapes that one reply; EMU:FAULT:AT every reply from
  // its message on, one that asks nothing included, until EMU:FAULT lifts it.
  EXPECT_EQ(control.Query("*OPC?\n"), "1\n");
  control.Send("EMU:FAULT:AT \"ABOR:TEST\",SILENT\nABOR\n*OPC?\nABOR:TEST\n*IDN?\nEMU:FAULT NONE;*STB?\n");
  EXPECT_EQ(control.ReadLine(), "1\n");
  EXPECT_EQ(control.ReadLine(), "0\n");
  // The message is string data; a fault it cannot take waits for nothing.
  control.Send("EMU:FAULT:AT ABOR:TEST,SILENT\nEMU:FAULT:AT \"ABOR:TEST\",SOMETIMES\nEMU:FAULT:AT \"ABOR:TEST\"\n");
  control.Send("ABOR:TEST\n");
  EXPECT_EQ(control.Query(":SYST:ERR?;:SYST:ERR?;:SYST:ERR?\n"),
            "-104,\"Data type error\";-224,\"Illegal parameter value\";-109,\"Missing parameter\"\n");
}

// DISCARD: the reply goes out MS after its query unless a new message comes
// first, which drops it and queues -410, as an instrument that drops its
// unread output does. A reply due in a minute is surely overtaken by the
// next message; had it not been dropped, the replies after it would wait
// behind it and their reads time out.
TEST(Emulator, DiscardDropsTheReplyOnlyWhenANewMessageComesFirst) {
  EmulatorProcess emu(EmulatorOptions().WithFault("DISCARD,60000"));
  RawClient c(emu.Port());
  c.Send("*IDN?\n");
  c.Send("EMU:FAULT NONE\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "-410,\"Query INTERRUPTED\"\n");
  // No message before it is due: the reply goes out.
  c.Send("EMU:FAULT:NEXT DISCARD,200\n");
  EXPECT_EQ(c.Query("*IDN?\n"), "MELCARO,ZT4800,EMU00001,1.00\n");
  // The next reply only; the message that drops it is answered at once.
  c.Send("EMU:FAULT:NEXT DISCARD,60000\n*IDN?\n*OPC?\n");
  EXPECT_EQ(c.ReadLine(), "1\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "-410,\"Query INTERRUPTED\"\n");
  EXPECT_EQ(c.Query(":SYST:ERR?\n"), "0,\"No error\"\n");
}

}  // namespace
}  // namespace mezt48::test
