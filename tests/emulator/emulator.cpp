// Instrument emulator for tests: one instrument that answers SCPI like a
// MelcaroZt48 tester over several front ends at once (instrument.h,
// stream_front_end.h, vxi11_front_end.h).
//
//   mezt48_emulator [--port N] [--pty] [--vxi11 PORTMAPPER-PORT]
//                   [--model NAME] [--fault MODE[,MS]] [--lifetime-s N]
//                   [--log FILE] [--cpu N]
//
// It always listens for raw socket connections on a loopback port (0, the
// default, picks a free one) and prints "PORT <n>" as its first line on
// stdout. --pty also opens a pseudo-terminal for serial sessions and prints
// "PTY <path>" (and again, with a new path, after a fault closed it);
// --vxi11 also serves VXI-11 on loopback, with a portmapper
// of its own on the port given (0: a free one), and prints "VXI11 <portmapper
// port> <core channel port>". The emulator exits on its own after
// --lifetime-s seconds (default 300) and when it receives SIGTERM.
//
// An argument it cannot take is refused before anything goes to stdout,
// with exit status 2 and one line on stderr, "mezt48_emulator: <argument>
// <value>: <what is wrong>": a wrong one (the synopsis follows), and one
// this machine cannot honour (a processor outside those it was started to
// run on, which the line names; a port it cannot listen on, a log it
// cannot open, where the system's reason ends the line). So the "PORT"
// line means that every front end asked for listens.
//
// It answers the IEEE 488.2 common commands (*IDN?, *RST, *OPC?, *CLS,
// *ESR?, *ESE, *SRE, *STB?, *TST?, *WAI, *TRG), ":SYST:ERR?" from an error
// queue, and every setting of its node table (scpi_nodes.def) as "NODE
// value" and "NODE?", refusing a value a tester refuses as the table's
// kinds say. Unknown headers queue -113,"Undefined header". Over
// VXI-11 a message that comes while a reply is unread discards the reply
// and queues -410 (unless EMU:INTERRUPT 0); device clear, trigger and
// status byte are logged as "[device_clear]", "[device_trigger]" and
// "[device_readstb]".
//
// Test runs (INIT:TEST), the test controls (EMU:...) and the fault modes
// are in the usage text below (mezt48_emulator --help) and instrument.h.
#include <poll.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "stream_front_end.h"
#include "vxi11_front_end.h"

namespace {

using namespace mezt48::emulator;

constexpr const char* kSynopsis =
    "usage: mezt48_emulator [--port N] [--pty] [--vxi11 PORTMAPPER-PORT] [--model NAME]\n"
    "                       [--fault MODE[,MS]] [--lifetime-s N] [--log FILE] [--cpu N]\n";

constexpr const char* kUsage =
    "\n"
    "An instrument emulator of the MelcaroZt48 testers for tests and trials. It\n"
    "answers SCPI like a tester on loopback: the common commands (*IDN?, *RST,\n"
    "*OPC?, *ESR?, ...), :SYST:ERR?, every setting the driver sends (refusing\n"
    "what a tester refuses, the value kept: one that is no number, NAN and INF\n"
    "included, with -104, a level, limit or time below zero with -222), stored\n"
    "programs, each with steps of its own (a new one with the steps' defaults;\n"
    "selecting a program never created is refused with -224, the selection\n"
    "kept), and test runs: INIT:TEST runs the selected\n"
    "program's steps (after FUNC PROG) or the panel's test for its test time,\n"
    "during which the OPERation:TESTing condition register\n"
    "(STAT:OPER:TEST:COND?) reads 1 and FETC:VOLT?, FETC:CURR? give what a\n"
    "tester measures then: the voltage and current of the step running. Then\n"
    "RES? gives PASS or FAIL and FETC:VOLT?, FETC:CURR? the measured values of\n"
    "the last step that ran. A program runs as on a tester: with\n"
    "PROG:FAIL:CONT off (FailContinue, the default) it stops at the first step\n"
    "that fails, whose values those are; on, it runs every step. With FUNC\n"
    "PROG and no program selected, or a program of no steps, there is nothing\n"
    "to run: INIT:TEST is refused with -221 (\"Settings conflict\") and no test\n"
    "runs.\n"
    "\n"
    "The tests it plays, on a device under test of EMU:DUT:RES ohms (FETC:RES?):\n"
    "  ACW, DCW, IR  the voltage VOLT, DCW:VOLT, IR:VOLT for VOLT:TIM,\n"
    "                DCW:VOLT:TIM, IR:VOLT:TIM (a step: PROG:STEPn for\n"
    "                PROG:STEPn:TIM); the current is the voltage / ohms\n"
    "  EC, ECDC      the current EC:AC:CURR, EC:DC:CURR for EC:AC:CURR:TIM,\n"
    "                EC:DC:CURR:TIM (a step: PROG:STEPn:CURR for\n"
    "                PROG:STEPn:TIM); the voltage is the current * ohms\n"
    "Each is judged by the limits of its function, FAIL beyond any of them:\n"
    "  ACW, DCW      the current: upper SENS:JUDG, SENS:DCW:JUDG, lower\n"
    "                SENS:JUDG:LOW, SENS:DCW:JUDG:LOW (a step: upper\n"
    "                PROG:STEPn:JUDG, lower PROG:STEPn:JUDG:LOW)\n"
    "  IR            the resistance: lower SENS:IR:JUDG:LOW, upper SENS:IR:JUDG\n"
    "                (a step: lower PROG:STEPn:JUDG:RES:LOW, upper\n"
    "                PROG:STEPn:JUDG:RES); with the judgement type CURR\n"
    "                (SENS:IR:JUDG:TYPE, PROG:STEPn:JUDG:TYPE) the current:\n"
    "                SENS:IR:JUDG:CURR, SENS:IR:JUDG:CURR:LOW (a step: as ACW)\n"
    "  EC, ECDC      the resistance: upper SENS:EC:JUDG, SENS:EC:DC:JUDG, lower\n"
    "                ...:JUDG:LOW (a step: upper PROG:STEPn:JUDG:RES, lower\n"
    "                PROG:STEPn:JUDG:RES:LOW); with the judgement type VOLT\n"
    "                the voltage: SENS:EC:JUDG:VOLT, ...:VOLT:LOW (a step:\n"
    "                upper PROG:STEPn:JUDG, lower PROG:STEPn:JUDG:LOW)\n"
    "A limit of 0 is none; a limit's switch set off leaves it out (the panel's:\n"
    "its node with :STAT; a step's: PROG:STEPn:JUDG:LOW:STAT of a lower current\n"
    "or voltage, :JUDG:RES:UPP:STAT of IR, :JUDG:RES:LOW:STAT of EC; a step's\n"
    "other limits have none); the switches start on. A judgement type the function\n"
    "has no limits of (IR by VOLT) is refused at INIT:TEST with -221. It does\n"
    "not play TC, PCC, PAT, MET and PD: INIT:TEST of one, or of a program\n"
    "that holds a step of one, is refused with -241 (\"Hardware missing\"),\n"
    "no test runs, and nothing judges it as another function.\n"
    "\n"
    "RES? judges only a test that ran to its end. It gives an empty line, no\n"
    "judgement, before any test has ended, from INIT:TEST (refused or not)\n"
    "until its test ends, after ABOR:TEST (or ABOR) ended a test, and after\n"
    "*RST. FETC:VOLT? and FETC:CURR? give after an abort the values measured\n"
    "when it came, after a refused INIT:TEST and after *RST 0.\n"
    "\n"
    "*RST, as a tester resets: the panel's settings go back to their defaults\n"
    "(the judgement and the measured values with them), a running test ends\n"
    "without a judgement, no program is selected any more and the steps of no\n"
    "program are the defaults again. The stored programs stay, each with its\n"
    "steps: selected again, a program runs with them.\n"
    "\n"
    "Front ends (all serve one instrument):\n"
    "  --port N           raw socket on 127.0.0.1 port N (0, the default: a free\n"
    "                     one); prints \"PORT <n>\" first. Resource:\n"
    "                     TCPIP::127.0.0.1::<n>::SOCKET\n"
    "  --pty              also a pseudo-terminal (serial); prints \"PTY <path>\".\n"
    "                     Resource: ASRL<path>::INSTR. A fault that closes the\n"
    "                     connection (CLOSE, HALF) closes the pseudo-terminal;\n"
    "                     the emulator opens a new one and prints \"PTY <path>\"\n"
    "                     with its path\n"
    "  --vxi11 PORT       also VXI-11, with a portmapper of its own on PORT (0: a\n"
    "                     free one); prints \"VXI11 <portmapper port> <core port>\".\n"
    "                     Resource: TCPIP::127.0.0.1::inst0::INSTR, with the\n"
    "                     environment variable MEZT48_VXI11_PORTMAPPER_PORT set to\n"
    "                     <portmapper port> in the driver's process (the driver\n"
    "                     otherwise asks the system's portmapper on port 111)\n"
    "\n"
    "Options:\n"
    "  --model NAME       the model *IDN? reports (ZT4800)\n"
    "  --fault MODE[,MS]  shape every reply as MODE says (below; NONE by default)\n"
    "  --lifetime-s N     exit after N seconds (300)\n"
    "  --log FILE         write every message received, one a line, as it came\n"
    "                     (terminator removed, \\xNN for bytes outside printable\n"
    "                     ASCII): what the driver sent, which its trace lacks\n"
    "  --cpu N            run on processor N, one of the processors it was\n"
    "                     started to run on (as taskset or its parent left it)\n"
    "\n"
    "Fault modes (MS in milliseconds, or NEXT: until the next message comes):\n"
    "  NONE               reply at once\n"
    "  SILENT             never reply: the driver's read times out\n"
    "  HANG               never reply; over VXI-11 the read also ignores its\n"
    "                     time-out until the driver aborts it (device_abort)\n"
    "  CLOSE              close the connection instead of replying (on the\n"
    "                     pseudo-terminal: a new one, printed as \"PTY <path>\")\n"
    "  HALF               send half the reply, then close the connection (as\n"
    "                     CLOSE does)\n"
    "  SLOW[,MS]          reply after MS (1000)\n"
    "  SPLIT[,MS]         send the reply in two halves MS apart (50)\n"
    "  BYTE[,MS]          send the reply one byte every MS (2)\n"
    "  BLOCK              send the reply inside a definite-length block\n"
    "                     (#<n><length><reply>) whose data end with a line feed\n"
    "  DISCARD[,MS]       reply after MS (1000), unless a new message comes\n"
    "                     first: the reply is then dropped and -410 queued, as an\n"
    "                     IEEE 488.2 instrument drops its unread output\n"
    "\n"
    "Test controls, sent like commands (not part of a tester):\n"
    "  EMU:FAULT MODE[,MS]       the fault mode of every later reply\n"
    "  EMU:FAULT:NEXT MODE[,MS]  the fault mode of the next reply only\n"
    "  EMU:FAULT:AT \"MESSAGE\",MODE[,MS]\n"
    "  EMU:FAULT:NEXT:AT \"MESSAGE\",MODE[,MS]\n"
    "                            as EMU:FAULT and EMU:FAULT:NEXT, once a message\n"
    "                            that is MESSAGE exactly (case and all) comes from\n"
    "                            any client, its own reply the first shaped: a\n"
    "                            fault that meets a program at a message of its\n"
    "                            choice, whatever the timing (one waits at a time)\n"
    "  EMU:VAL NODE,TEXT         the reply of a setting, query-only ones too\n"
    "  EMU:DUT:RES OHMS          the resistance of the emulated device under test\n"
    "                            (1e6), from the next INIT:TEST: the measured\n"
    "                            current is voltage / OHMS, the voltage of an EC\n"
    "                            test current * OHMS\n"
    "  EMU:BLOCK? N              a definite-length block of N bytes 0,1,2,...\n"
    "                            (at most 16 MiB)\n"
    "  EMU:INTERRUPT 0|1         whether a message over VXI-11 discards an unread\n"
    "                            reply (1, IEEE 488.2 query interruption: the\n"
    "                            reply is lost and -410 queued) or leaves it to be\n"
    "                            read first (0). It starts at 1; the setting is the\n"
    "                            instrument's: it holds for every connection after\n"
    "                            it, and neither a new connection nor *RST sets it\n"
    "                            back\n"
    "\n"
    "It exits after its lifetime and on SIGTERM.\n";

// An argument the emulator cannot take, refused before any line goes to
// standard output: one line on standard error that names it (with its
// value) and says what is wrong; exit status 2.
int Unable(std::string_view argument, std::string_view wrong) {
  std::fprintf(stderr, "mezt48_emulator: %.*s: %.*s\n", static_cast<int>(argument.size()), argument.data(),
               static_cast<int>(wrong.size()), wrong.data());
  return 2;
}

// A wrong argument, refused before anything listens: the line, then the
// synopsis.
int Refuse(std::string_view argument, std::string_view wrong) {
  Unable(argument, wrong);
  std::fputs(kSynopsis, stderr);
  std::fputs("(mezt48_emulator --help says more)\n", stderr);
  return 2;
}

// What the arguments set.
struct Options {
  int port = 0, portmapper = -1, lifetime = 300, cpu = -1;
  bool pty = false;
  std::string model = "ZT4800", logPath;
  Fault fault;
};

// The options that take a whole number, and what it may be.
struct NumberOption {
  std::string_view name;
  int Options::*value;
  int low, high;
  const char* wrong;  // what a value outside them is not
};
constexpr NumberOption kNumberOptions[] = {
    {"--port", &Options::port, 0, 65535, "not a port from 0 to 65535"},
    {"--vxi11", &Options::portmapper, 0, 65535, "not a port from 0 to 65535"},
    {"--lifetime-s", &Options::lifetime, 0, std::numeric_limits<int>::max(),
     "not a whole number of seconds from 0 to 2147483647"},
    {"--cpu", &Options::cpu, 0, CPU_SETSIZE - 1, "not a processor number from 0 to 1023"},
};
static_assert(CPU_SETSIZE == 1024, "the text of --cpu names the highest processor number");

// Reads the arguments into `o`: -1 when the emulator goes on, else the
// exit status (0 after --help, 2 for a wrong argument).
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kSynopsis, stdout);
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--pty") {
      o->pty = true;
      continue;
    }
    auto number = std::find_if(std::begin(kNumberOptions), std::end(kNumberOptions),
                               [&](const NumberOption& n) { return n.name == a; });
    const bool isNumber = number != std::end(kNumberOptions);
    if (!isNumber && a != "--model" && a != "--fault" && a != "--log") return Refuse(a, "unknown option");
    if (i + 1 >= argc) return Refuse(a, "its value is missing");
    std::string_view v = argv[++i];
    const std::string argument = std::string(a) + " " + std::string(v);
    if (isNumber) {
      if (!WholeNumber(v, number->low, number->high, &(o->*number->value))) return Refuse(argument, number->wrong);
    } else if (a == "--fault") {
      if (!ParseFault(v, &o->fault))
        return Refuse(argument, "not a fault mode: NONE, SILENT, HANG, CLOSE, HALF, SLOW, SPLIT, BYTE, BLOCK or "
                                "DISCARD, with \",MS\" a whole number of milliseconds or NEXT");
    } else {
      (a == "--model" ? o->model : o->logPath) = std::string(v);
    }
  }
  return -1;
}

void Run(const std::vector<FrontEnd*>& frontEnds, Clock::time_point end) {
  std::vector<pollfd> fds;
  std::vector<std::size_t> first(frontEnds.size());
  while (Clock::now() < end) {
    fds.clear();
    Clock::time_point wake = end;
    for (std::size_t i = 0; i < frontEnds.size(); ++i) {
      first[i] = fds.size();
      frontEnds[i]->Prepare(&fds, &wake);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 1000))));
    for (std::size_t i = 0; i < frontEnds.size(); ++i) frontEnds[i]->Handle(fds.data() + first[i]);
  }
}

// The processors of `set` as "0-3,6".
std::string ProcessorList(const cpu_set_t& set) {
  std::string list;
  for (int first = 0; first < CPU_SETSIZE; ++first) {
    if (!CPU_ISSET(first, &set)) continue;
    int last = first;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    list += (list.empty() ? "" : ",") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
    first = last;
  }
  return list;
}

// `what` went wrong, with the system's reason (errno, read before anything
// else can change it).
std::string WithReason(const char* what) {
  const int error = errno;
  return std::string(what) + ": " + std::strerror(error);
}

// Runs the process on processor `cpu`, one of the processors it was started
// to run on (its affinity when it started, as taskset or its parent left
// it): "" or what is wrong. A processor outside them is refused even where
// the system would let the process widen its affinity to it: the emulator
// stays where it was put, and the refusal names what it checked.
std::string RunOn(int cpu) {
  cpu_set_t started;
  if (sched_getaffinity(0, sizeof started, &started) == 0 && !CPU_ISSET(cpu, &started))
    return "not one of the processors it was started to run on (" + ProcessorList(started) + ")";
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) == 0) return {};
  return WithReason("cannot run on that processor");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = Parse(argc, argv, &o); status >= 0) return status;
  // A "PTY" line printed after whoever started the emulator stopped
  // reading its output must not end it.
  signal(SIGPIPE, SIG_IGN);
  // What this machine cannot honour is refused before any line goes to
  // standard output: a "PORT" line means that every front end asked for
  // listens.
  if (o.cpu >= 0) {
    if (std::string wrong = RunOn(o.cpu); !wrong.empty())
      return Unable("--cpu " + std::to_string(o.cpu), wrong);
  }
  std::FILE* log = nullptr;
  if (!o.logPath.empty() && !(log = std::fopen(o.logPath.c_str(), "w"))) {
    const std::string wrong = WithReason("cannot open it for writing");
    return Unable("--log " + o.logPath, wrong);
  }
  Instrument instrument(o.model, o.fault, log);
  StreamFrontEnd stream(&instrument);
  std::vector<FrontEnd*> frontEnds{&stream};
  const int bound = stream.Listen(o.port);
  if (bound < 0) {
    const std::string wrong = WithReason("cannot listen on it");
    return Unable("--port " + std::to_string(o.port), wrong);
  }
  // Each pseudo-terminal that replaces one a fault closed, at once, for
  // whoever waits for it.
  auto announceNewPty = [](const std::string& path) {
    std::printf("PTY %s\n", path.c_str());
    std::fflush(stdout);
  };
  const std::string ptyPath = o.pty ? stream.OpenPty(announceNewPty) : "";
  if (o.pty && ptyPath.empty()) return Unable("--pty", WithReason("cannot open a pseudo-terminal"));
  std::unique_ptr<Vxi11FrontEnd> vxi11;
  if (o.portmapper >= 0) {
    vxi11 = std::make_unique<Vxi11FrontEnd>(&instrument);
    std::string error;
    if (!vxi11->Listen(o.portmapper, &error)) return Unable("--vxi11 " + std::to_string(o.portmapper), error);
    frontEnds.push_back(vxi11.get());
  }
  std::printf("PORT %d\n", bound);
  if (o.pty) std::printf("PTY %s\n", ptyPath.c_str());
  if (vxi11) std::printf("VXI11 %d %d\n", vxi11->PortmapperPort(), vxi11->CorePort());
  std::fflush(stdout);
  Run(frontEnds, Clock::now() + std::chrono::seconds(o.lifetime));
  if (log) std::fclose(log);
  return 0;
}
