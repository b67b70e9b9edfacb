#include "instrument.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mezt48::emulator {
namespace {

// ---------------------------------------------------------------------------
// Node table

enum class Kind { REAL, SIGNED, INT, COUNT, TIME_OR_INF, BOOL, KEYWORD, LIST, ANY, ACTION };
constexpr int Q = 1, S = 2, QS = 3;

struct NodeRow {
  const char* header;
  Kind kind;
  int access;
  const char* initial;
};

constexpr NodeRow kNodes[] = {
#define NODE(header, kind, access, initial) {header, Kind::kind, access, initial},
#include "scpi_nodes.def"
#undef NODE
};

struct ErrorText {
  int code;
  const char* text;
};
constexpr ErrorText kErrors[] = {
    {-102, "Syntax error"},        {-104, "Data type error"},       {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},   {-113, "Undefined header"},      {-114, "Header suffix out of range"},
    {-221, "Settings conflict"},   {-222, "Data out of range"},     {-224, "Illegal parameter value"},
    {-241, "Hardware missing"},
    {-350, "Queue overflow"},
    {-410, "Query INTERRUPTED"},   {-440, "Query UNTERMINATED after indefinite response"},
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Decimal numeric data: digits with an optional sign, point and exponent.
// NAN, INF and other words are no number, though from_chars reads them.
bool IsNumber(std::string_view t, bool whole) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return false;
  if (whole) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size();
}

// Splits at `sep` outside quoted strings.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

// String data: the text between double quotes, a doubled quote standing
// for one, into `text`; false when `args` is no such string.
bool StringData(std::string_view args, std::string* text) {
  if (args.size() < 2 || args.front() != '"' || args.back() != '"') return false;
  text->clear();
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == '"') {
      if (i + 2 >= args.size() || args[i + 1] != '"') return false;
      ++i;
    }
    text->push_back(args[i]);
  }
  return true;
}

}  // namespace

bool WholeNumber(std::string_view text, int low, int high, int* value) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < low || number > high) return false;
  *value = number;
  return true;
}

bool ParseFault(std::string_view text, Fault* fault) {
  auto parts = SplitOutsideQuotes(text, ',');
  std::string name = Upper(Trim(parts[0]));
  static const std::pair<const char*, std::pair<Fault::Mode, int>> kModes[] = {
      {"NONE", {Fault::NONE, 0}},   {"SILENT", {Fault::SILENT, 0}}, {"HANG", {Fault::HANG, 0}},
      {"CLOSE", {Fault::CLOSE, 0}},
      {"HALF", {Fault::HALF, 0}},   {"SLOW", {Fault::SLOW, 1000}},  {"SPLIT", {Fault::SPLIT, 50}},
      {"BYTE", {Fault::BYTE, 2}},   {"BLOCK", {Fault::BLOCK, 0}},   {"DISCARD", {Fault::DISCARD, 1000}},
  };
  for (const auto& m : kModes) {
    if (name != m.first) continue;
    fault->mode = m.second.first;
    fault->ms = m.second.second;
    if (parts.size() > 1 && Upper(Trim(parts[1])) == "NEXT") {
      fault->ms = Fault::kUntilTheNextMessage;
    } else if (parts.size() > 1) {
      if (!WholeNumber(Trim(parts[1]), 0, std::numeric_limits<int>::max(), &fault->ms)) return false;
    }
    return parts.size() <= 2;
  }
  return false;
}

namespace {

std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Instrument state and command execution

class Instrument::Scpi {
 public:
  explicit Scpi(std::string model) : model_(std::move(model)) {
    for (const NodeRow& row : kNodes) rows_.emplace(row.header, &row);
  }

  // Executes one program message; returns the response message (without
  // its terminator) when it held a query.
  std::optional<std::string> Execute(std::string_view message) {
    FollowTest();
    std::string response;
    bool answered = false;
    // The identity is an indefinite response, which ends a response
    // message: a query after "*IDN?" in the same message raises -440 and
    // is not answered.
    bool indefinite = false;
    for (std::string_view unit : SplitOutsideQuotes(message, ';')) {
      unit = Trim(unit);
      if (unit.empty()) continue;
      const std::string header = Upper(unit.substr(0, unit.find_first_of(" \t")));
      if (indefinite && !header.empty() && header.back() == '?') {
        Error(-440);
        continue;
      }
      indefinite = indefinite || header == "*IDN?";
      std::optional<std::string> reply = Unit(unit);
      if (!reply) continue;
      if (answered) response += ';';
      response += *reply;
      answered = true;
    }
    if (!answered) return std::nullopt;
    return response;
  }

  // The status byte: error queue not empty (4), standard event (32) and,
  // from interfaces that know it, message available (16).
  int StatusByte(bool messageAvailable) const {
    return (errors_.empty() ? 0 : 4) | (messageAvailable ? 16 : 0) | ((esr_ & ese_) ? 32 : 0);
  }

  // Queues an error, as a command would.
  void QueueError(int code) { Error(code); }

  // Faults set by the controls, taken by the front ends.
  std::optional<Fault> persistentFault;
  std::optional<Fault> nextFault;
  // A fault that waits for a message (EMU:FAULT:AT, EMU:FAULT:NEXT:AT): it
  // is set, as EMU:FAULT or EMU:FAULT:NEXT sets it, when a message that is
  // `message` exactly comes, from whichever connection.
  struct AwaitedFault {
    std::string message;
    Fault fault;
    bool next = false;  // the next reply's only
  };
  std::optional<AwaitedFault> awaitedFault;
  // Whether a message interrupts an unread reply (EMU:INTERRUPT).
  bool interruptsQueries = true;

 private:
  std::optional<std::string> Unit(std::string_view unit) {
    std::size_t space = unit.find_first_of(" \t");
    std::string header = Upper(unit.substr(0, space));
    std::string_view args = space == std::string_view::npos ? std::string_view() : Trim(unit.substr(space));
    bool query = !header.empty() && header.back() == '?';
    if (query) header.pop_back();
    if (!header.empty() && header.front() == ':') header.erase(0, 1);
    if (header.empty()) return Error(-102);
    if (header.front() == '*') return Common(header, query, args);
    if (header.rfind("EMU:", 0) == 0) return Control(header, query, args);
    if (header == "SYST:ERR" || header == "SYST:ERR:NEXT") {
      if (!query) return Error(-113);
      return NextError();
    }
    if (header == "PROG" || header.rfind("PROG:", 0) == 0) {
      if (auto handled = Program(header, query, args)) return *handled;
    }
    if (header == "DATA:REM" && query) return Remove(args);
    if (!query && args.empty()) TestCommand(header);
    return Node(header, query, args);
  }

  std::optional<std::string> Common(const std::string& h, bool query, std::string_view args) {
    if (h == "*IDN" && query) return "MELCARO," + model_ + ",EMU00001,1.00";
    if (h == "*RST" && !query) {
      // As a tester resets: the panel's settings (the judgement and the
      // measured values among them), the selection and the steps of no
      // program go back to their defaults and a running test ends; the
      // stored programs keep their steps, stored data that a reset leaves
      // alone.
      test_.reset();
      values_.clear();
      selected_.clear();
      steps_.erase("");
      return std::nullopt;
    }
    if (h == "*CLS" && !query) {
      errors_.clear();
      esr_ = 0;
      return std::nullopt;
    }
    if (h == "*OPC") {
      if (query) return std::string("1");
      esr_ |= 1;
      return std::nullopt;
    }
    if (h == "*ESR" && query) return std::to_string(std::exchange(esr_, 0));
    if (h == "*STB" && query) return std::to_string(StatusByte(false));
    if (h == "*TST" && query) return std::string("0");
    if ((h == "*WAI" || h == "*TRG") && !query) return std::nullopt;
    if (h == "*ESE" || h == "*SRE") {
      int& reg = h == "*ESE" ? ese_ : sre_;
      if (query) return std::to_string(reg);
      if (!IsNumber(args, true)) return Error(args.empty() ? -109 : -104);
      reg = std::atoi(std::string(args).c_str()) & 0xFF;
      return std::nullopt;
    }
    return Error(-113);
  }

  std::optional<std::string> Control(const std::string& h, bool query, std::string_view args) {
    if ((h == "EMU:FAULT" || h == "EMU:FAULT:NEXT") && !query) {
      Fault f;
      if (!ParseFault(args, &f)) return Error(-224);
      (h == "EMU:FAULT" ? persistentFault : nextFault) = f;
      return std::nullopt;
    }
    if ((h == "EMU:FAULT:AT" || h == "EMU:FAULT:NEXT:AT") && !query) {
      auto parts = SplitOutsideQuotes(args, ',');
      if (parts.size() < 2) return Error(-109);
      AwaitedFault awaited{{}, {}, h == "EMU:FAULT:NEXT:AT"};
      if (!StringData(Trim(parts[0]), &awaited.message)) return Error(-104);
      if (!ParseFault(Trim(args.substr(static_cast<std::size_t>(parts[1].data() - args.data()))), &awaited.fault))
        return Error(-224);
      awaitedFault = std::move(awaited);
      return std::nullopt;
    }
    if (h == "EMU:VAL" && !query) {
      auto parts = SplitOutsideQuotes(args, ',');
      if (parts.size() < 2) return Error(-109);
      std::string node = Upper(Trim(parts[0]));
      std::string_view value = Trim(args.substr(static_cast<std::size_t>(parts[1].data() - args.data())));
      if (!Find(node)) return Error(-113);
      ValuesOf(node)[node] = std::string(value);
      return std::nullopt;
    }
    if (h == "EMU:INTERRUPT" && !query) {
      if (args != "0" && args != "1") return Error(-224);
      interruptsQueries = args == "1";
      return std::nullopt;
    }
    if (h == "EMU:DUT:RES" && !query) {
      double ohms = 0;
      if (!IsNumber(args, false) || (ohms = std::strtod(std::string(args).c_str(), nullptr)) <= 0) return Error(-224);
      dutOhms_ = ohms;
      return std::nullopt;
    }
    if (h == "EMU:BLOCK" && query) {
      if (!IsNumber(args, true)) return Error(-104);
      std::size_t n = std::min<std::size_t>(std::strtoul(std::string(args).c_str(), nullptr, 10), std::size_t{1} << 24);
      std::string length = std::to_string(n);
      std::string block = "#" + std::to_string(length.size()) + length;
      for (std::size_t i = 0; i < n; ++i) block += static_cast<char>(i & 0xFF);
      return block;
    }
    return Error(-113);
  }

  std::optional<std::string> NextError() {
    if (errors_.empty()) return std::string("0,\"No error\"");
    auto e = errors_.front();
    errors_.pop_front();
    return std::to_string(e.first) + ",\"" + e.second + "\"";
  }

  // Programs: PROG:CRE/DEL/REN "name", PROG "name" selects, PROG?,
  // PROG:LIST?, PROG:SAVE. Names are string data both ways: between double
  // quotes, a doubled quote standing for one. Each program keeps its own
  // steps (ValuesOf), a new one those of the node table's defaults, and
  // keeps them through *RST; a name never created is not selected (-224,
  // the selection kept), and "" clears the selection. Deleting a program
  // drops its steps, and the selection when it was the one selected. Null
  // when the header is another PROG node.
  std::optional<std::optional<std::string>> Program(const std::string& h, bool query, std::string_view args) {
    auto data = [](const std::string& name) {
      std::string text = "\"";
      for (char c : name) text += c == '"' ? std::string(2, c) : std::string(1, c);
      return text + "\"";
    };
    std::string name;
    if (h == "PROG" && query) return std::optional<std::string>(data(selected_));
    if (h == "PROG" && !query) {
      if (!StringData(args, &name)) return Error(args.empty() ? -109 : -104);
      if (!name.empty() && std::find(programs_.begin(), programs_.end(), name) == programs_.end()) return Error(-224);
      selected_ = name;
      return std::optional<std::string>();
    }
    if (h == "PROG:LIST" && query) {
      std::string list;
      for (const auto& p : programs_) list += (list.empty() ? "" : ",") + data(p);
      return std::optional<std::string>(list);
    }
    if ((h == "PROG:CRE" || h == "PROG:DEL" || h == "PROG:REN") && !query) {
      if (!StringData(args, &name)) return Error(args.empty() ? -109 : -104);
      auto it = std::find(programs_.begin(), programs_.end(), name);
      if (h == "PROG:CRE") {
        if (it == programs_.end()) programs_.push_back(name);
      } else if (h == "PROG:DEL") {
        if (it == programs_.end()) return Error(-224);
        programs_.erase(it);
        steps_.erase(name);
        if (selected_ == name) selected_.clear();
      } else {
        auto sel = std::find(programs_.begin(), programs_.end(), selected_);
        if (sel == programs_.end()) return Error(-224);
        if (name != selected_) {
          steps_[name] = std::move(steps_[selected_]);
          steps_.erase(selected_);
        }
        *sel = name;
        selected_ = name;
      }
      return std::optional<std::string>();
    }
    if (h == "PROG:SAVE" && !query) return std::optional<std::string>();
    return std::nullopt;
  }

  std::optional<std::string> Remove(std::string_view args) {
    if (!IsNumber(args, true)) return Error(args.empty() ? -109 : -104);
    long n = std::atol(std::string(args).c_str());
    if (n <= 0 || n > 10000) return Error(-222);
    std::string list;
    for (long i = 0; i < n; ++i) list += i ? ",0" : "0";
    return list;
  }

  // The table row of a header, with '#' for a step number 1..100; `error`
  // receives -114 for a step number out of range.
  const NodeRow* Find(const std::string& header, int* error = nullptr) {
    auto it = rows_.find(header);
    if (it != rows_.end()) return it->second;
    static constexpr std::string_view kStep = "PROG:STEP";
    if (header.rfind(kStep, 0) != 0) return nullptr;
    std::size_t digits = kStep.size();
    while (digits < header.size() && header[digits] >= '0' && header[digits] <= '9') ++digits;
    if (digits == kStep.size()) return nullptr;
    int step = std::atoi(header.substr(kStep.size(), digits - kStep.size()).c_str());
    it = rows_.find(std::string(kStep) + "#" + header.substr(digits));
    if (it == rows_.end()) return nullptr;
    if (step < 1 || step > 100) {
      if (error) *error = -114;
      return nullptr;
    }
    return it->second;
  }

  // Test runs. INIT:TEST (or INIT) starts the test that FUNC names: with
  // "PROG", the steps of the selected program (1 to PROG:STEPS:COUN),
  // otherwise the panel's test of that function. Each test applies its level
  // for its time and is judged by the limits of its function (kPlayed and
  // kLimits below); the device under test is a resistance (EMU:DUT:RES, 1
  // MOhm unless set, as it was when the test started), so that a voltage
  // applied drives the voltage over it through it, and a current applied
  // makes the current times it across it. With "PROG" and no program
  // selected, or a program of no steps, there is nothing to run: a tester
  // refuses the start as a command that conflicts with its settings (-221),
  // and no test runs; so does a step or panel's test whose judgement type
  // its function has no limits of (an IR test judged by voltage). A test of
  // a function the emulator does not play (TC, PCC, PAT, MET, PD), or a
  // program that holds a step of one, is refused as a tester without the
  // hardware refuses it (-241): nothing judges it as another function.
  // As a tester runs a program: with PROG:FAIL:CONT off (the default) the
  // test stops at the first step that fails, the steps after it never run;
  // on, every step runs.
  // The judgement is the test's own: a start, refused or not, drops the
  // one before with its measured values, so that RES? answers an empty
  // line (no judgement, the node's default, as a simulated session reads
  // it) until a test ends, and nobody reads another device's PASS. While a
  // test runs, the OPERation:TESTing condition register reads 1 and
  // FETC:VOLT?, FETC:CURR?, FETC:RES? and FETC:ETIM? answer what a tester
  // measures then: the values of the step running, the time since the
  // start. Once its time is over the register reads 0 again, RES? answers
  // "PASS" or "FAIL", and the FETC queries the values of the last step that
  // ran (the failing one, where the test stopped there). ABOR and ABOR:TEST
  // end a test without a judgement, the values measured until then kept;
  // *RST ends it and sets judgement and values back to their defaults.
  struct TestStep {
    double seconds, volts, amperes;
    bool fails;
  };
  struct TestRun {
    Clock::time_point start, end;
    double ohms;  // the device's resistance
    std::vector<TestStep> steps;
  };
  static double Seconds(const TestStep& step) { return std::clamp(step.seconds, 0.0, 3600.0); }
  // What a test measures and judges.
  static constexpr const char* kTestResults[] = {"RES", "FETC:VOLT", "FETC:CURR", "FETC:RES", "FETC:ETIM"};

  // The functions the emulator plays, by their keyword (FUNC,
  // PROG:STEPn:FUNC): whether a test applies a voltage or a current, the
  // panel's nodes of its level, its time and its judgement type (none where
  // one kind of limit serves), and whether a step's judgement type
  // (PROG:STEPn:JUDG:TYPE) chooses its limits. A step applies PROG:STEPn
  // (a voltage) or PROG:STEPn:CURR (a current) for PROG:STEPn:TIM.
  enum class Applies { kVolts, kAmperes };
  struct Played {
    const char* keyword;
    Applies applies;
    const char* level;
    const char* time;
    const char* type;
    bool stepType;
  };
  static constexpr Played kPlayed[] = {
      {"ACW", Applies::kVolts, "VOLT", "VOLT:TIM", nullptr, false},
      {"DCW", Applies::kVolts, "DCW:VOLT", "DCW:VOLT:TIM", nullptr, false},
      {"IR", Applies::kVolts, "IR:VOLT", "IR:VOLT:TIM", "SENS:IR:JUDG:TYPE", true},
      {"EC", Applies::kAmperes, "EC:AC:CURR", "EC:AC:CURR:TIM", "SENS:EC:JUDG:TYPE", true},
      {"ECDC", Applies::kAmperes, "EC:DC:CURR", "EC:DC:CURR:TIM", "SENS:EC:DC:JUDG:TYPE", true},
  };

  // The limits each function is judged by: the panel's and a step's, of the
  // judgement type named ("" under any), the quantity measured against the
  // limit, which side of it fails, the node of the limit and that of its
  // switch (none: judged always). A step's nodes follow "PROG:STEPn". A
  // limit of 0 is no limit, and a switch set off (they are on until then,
  // as simulation reads them) leaves its limit out.
  enum class Of { kPanel, kStep };
  enum class Quantity { kCurrent, kResistance, kVoltage };
  enum class Bound { kUpper, kLower };
  struct Limit {
    Of of;
    const char* function;
    const char* type;
    Quantity quantity;
    Bound bound;
    const char* limit;
    const char* onOff;
  };
  using enum Of;
  using enum Quantity;
  using enum Bound;
  static constexpr Limit kLimits[] = {
      {kPanel, "ACW", "", kCurrent, kUpper, "SENS:JUDG", nullptr},
      {kPanel, "ACW", "", kCurrent, kLower, "SENS:JUDG:LOW", "SENS:JUDG:LOW:STAT"},
      {kPanel, "DCW", "", kCurrent, kUpper, "SENS:DCW:JUDG", nullptr},
      {kPanel, "DCW", "", kCurrent, kLower, "SENS:DCW:JUDG:LOW", "SENS:DCW:JUDG:LOW:STAT"},
      {kPanel, "IR", "RES", kResistance, kLower, "SENS:IR:JUDG:LOW", "SENS:IR:JUDG:LOW:STAT"},
      {kPanel, "IR", "RES", kResistance, kUpper, "SENS:IR:JUDG", "SENS:IR:JUDG:STAT"},
      {kPanel, "IR", "CURR", kCurrent, kUpper, "SENS:IR:JUDG:CURR", "SENS:IR:JUDG:CURR:STAT"},
      {kPanel, "IR", "CURR", kCurrent, kLower, "SENS:IR:JUDG:CURR:LOW", "SENS:IR:JUDG:CURR:LOW:STAT"},
      {kPanel, "EC", "RES", kResistance, kUpper, "SENS:EC:JUDG", "SENS:EC:JUDG:STAT"},
      {kPanel, "EC", "RES", kResistance, kLower, "SENS:EC:JUDG:LOW", "SENS:EC:JUDG:LOW:STAT"},
      {kPanel, "EC", "VOLT", kVoltage, kUpper, "SENS:EC:JUDG:VOLT", "SENS:EC:JUDG:VOLT:STAT"},
      {kPanel, "EC", "VOLT", kVoltage, kLower, "SENS:EC:JUDG:VOLT:LOW", "SENS:EC:JUDG:VOLT:LOW:STAT"},
      {kPanel, "ECDC", "RES", kResistance, kUpper, "SENS:EC:DC:JUDG", "SENS:EC:DC:JUDG:STAT"},
      {kPanel, "ECDC", "RES", kResistance, kLower, "SENS:EC:DC:JUDG:LOW", "SENS:EC:DC:JUDG:LOW:STAT"},
      {kPanel, "ECDC", "VOLT", kVoltage, kUpper, "SENS:EC:DC:JUDG:VOLT", "SENS:EC:DC:JUDG:VOLT:STAT"},
      {kPanel, "ECDC", "VOLT", kVoltage, kLower, "SENS:EC:DC:JUDG:VOLT:LOW", "SENS:EC:DC:JUDG:VOLT:LOW:STAT"},
      // A step's limits share nodes between functions: ":JUDG" is the upper
      // current of a withstanding or IR step and the upper voltage of an EC
      // one.
      {kStep, "ACW", "", kCurrent, kUpper, ":JUDG", nullptr},
      {kStep, "ACW", "", kCurrent, kLower, ":JUDG:LOW", ":JUDG:LOW:STAT"},
      {kStep, "DCW", "", kCurrent, kUpper, ":JUDG", nullptr},
      {kStep, "DCW", "", kCurrent, kLower, ":JUDG:LOW", ":JUDG:LOW:STAT"},
      {kStep, "IR", "RES", kResistance, kLower, ":JUDG:RES:LOW", nullptr},
      {kStep, "IR", "RES", kResistance, kUpper, ":JUDG:RES", ":JUDG:RES:UPP:STAT"},
      {kStep, "IR", "CURR", kCurrent, kUpper, ":JUDG", nullptr},
      {kStep, "IR", "CURR", kCurrent, kLower, ":JUDG:LOW", ":JUDG:LOW:STAT"},
      {kStep, "EC", "RES", kResistance, kUpper, ":JUDG:RES", nullptr},
      {kStep, "EC", "RES", kResistance, kLower, ":JUDG:RES:LOW", ":JUDG:RES:LOW:STAT"},
      {kStep, "EC", "VOLT", kVoltage, kUpper, ":JUDG", nullptr},
      {kStep, "EC", "VOLT", kVoltage, kLower, ":JUDG:LOW", ":JUDG:LOW:STAT"},
      {kStep, "ECDC", "RES", kResistance, kUpper, ":JUDG:RES", nullptr},
      {kStep, "ECDC", "RES", kResistance, kLower, ":JUDG:RES:LOW", ":JUDG:RES:LOW:STAT"},
      {kStep, "ECDC", "VOLT", kVoltage, kUpper, ":JUDG", nullptr},
      {kStep, "ECDC", "VOLT", kVoltage, kLower, ":JUDG:LOW", ":JUDG:LOW:STAT"},
  };

  // A setting as its text and as a number: its value, else its default.
  std::string Text(const std::string& header) {
    const auto& values = ValuesOf(header);
    auto v = values.find(header);
    if (v != values.end()) return v->second;
    const NodeRow* row = Find(header);
    return row ? row->initial : "";
  }
  double Number(const std::string& header) { return std::strtod(Text(header).c_str(), nullptr); }

  // The panel's test (`step` empty) or the step `step` ("PROG:STEP3") of
  // the function its settings name, measured on a device of `ohms` and
  // judged: 0, or the error that refuses the start (-241 for a function
  // the emulator does not play, -221 for a judgement type its function has
  // no limits of).
  int MakeStep(const std::string& step, double ohms, TestStep* made) {
    const Of of = step.empty() ? Of::kPanel : Of::kStep;
    const std::string function = Text(step.empty() ? "FUNC" : step + ":FUNC");
    const Played* played = nullptr;
    for (const Played& p : kPlayed)
      if (function == p.keyword) played = &p;
    if (!played) return -241;
    const bool volts = played->applies == Applies::kVolts;
    const double level = Number(step.empty() ? played->level : step + (volts ? "" : ":CURR"));
    made->seconds = Number(step.empty() ? played->time : step + ":TIM");
    made->volts = volts ? level : level * ohms;
    made->amperes = volts ? level / ohms : level;
    made->fails = false;
    std::string type;
    if (of == Of::kPanel && played->type) type = Text(played->type);
    if (of == Of::kStep && played->stepType) type = Text(step + ":JUDG:TYPE");
    bool judged = false;
    for (const Limit& l : kLimits) {
      if (l.of != of || function != l.function || (*l.type && type != l.type)) continue;
      judged = true;
      const double limit = Number(step + l.limit);
      if (limit <= 0 || (l.onOff && Number(step + l.onOff) == 0)) continue;
      const double measured = l.quantity == Quantity::kCurrent    ? made->amperes
                              : l.quantity == Quantity::kVoltage ? made->volts
                                                                 : ohms;
      made->fails = made->fails || (l.bound == Bound::kUpper ? measured > limit : measured < limit);
    }
    return judged ? 0 : -221;
  }

  void TestCommand(const std::string& h) {
    if ((h == "ABOR" || h == "ABOR:TEST") && test_) {
      Measure(*test_, Clock::now());
      test_.reset();
    }
    if (h != "INIT" && h != "INIT:TEST") return;
    test_.reset();
    for (const char* result : kTestResults) values_.erase(result);
    TestRun run;
    run.ohms = dutOhms_;
    if (Text("FUNC") == "PROG") {
      const int count = static_cast<int>(std::clamp(Number("PROG:STEPS:COUN"), 0.0, 100.0));
      if (selected_.empty() || count < 1) {
        Error(-221);
        return;
      }
      // Every step is made before any runs: a step the emulator cannot
      // judge refuses the whole program, however far the steps before it
      // would have come.
      for (int n = 1; n <= count; ++n) {
        TestStep step;
        if (int refused = MakeStep("PROG:STEP" + std::to_string(n), run.ohms, &step)) {
          Error(refused);
          return;
        }
        run.steps.push_back(step);
      }
      if (Number("PROG:FAIL:CONT") == 0) {
        auto failing = std::find_if(run.steps.begin(), run.steps.end(), [](const TestStep& s) { return s.fails; });
        if (failing != run.steps.end()) run.steps.erase(failing + 1, run.steps.end());
      }
    } else {
      TestStep step;
      if (int refused = MakeStep("", run.ohms, &step)) {
        Error(refused);
        return;
      }
      run.steps.push_back(step);
    }
    double seconds = 0;
    for (const TestStep& step : run.steps) seconds += Seconds(step);
    run.start = Clock::now();
    run.end = run.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Measure(run, run.start);
    test_ = std::move(run);
  }

  // Follows the running test: its measured values now, and once its time
  // is over its end, with its judgement.
  void FollowTest() {
    if (!test_) return;
    const Clock::time_point now = Clock::now();
    Measure(*test_, now);
    if (now < test_->end) return;
    const bool fail =
        std::any_of(test_->steps.begin(), test_->steps.end(), [](const TestStep& step) { return step.fails; });
    values_["RES"] = fail ? "FAIL" : "PASS";
    test_.reset();
  }

  // The values measured at `at` in `run`: those of the step running then
  // (the last one once every step's time is over), and the time since the
  // start.
  void Measure(const TestRun& run, Clock::time_point at) {
    double total = 0;
    for (const TestStep& step : run.steps) total += Seconds(step);
    const double elapsed =
        at >= run.end ? total : std::clamp(std::chrono::duration<double>(at - run.start).count(), 0.0, total);
    const TestStep* step = &run.steps.back();
    double begun = 0;
    for (const TestStep& s : run.steps) {
      begun += Seconds(s);
      if (elapsed < begun) {
        step = &s;
        break;
      }
    }
    auto text = [](double v) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.6g", v);
      return std::string(buffer);
    };
    values_["FETC:VOLT"] = text(step->volts);
    values_["FETC:CURR"] = text(step->amperes);
    values_["FETC:RES"] = text(run.ohms);
    values_["FETC:ETIM"] = text(elapsed);
  }

  std::optional<std::string> Node(const std::string& header, bool query, std::string_view args) {
    int error = -113;
    const NodeRow* row = Find(header, &error);
    if (!row) return Error(error);
    if (query) {
      if (!(row->access & Q)) return Error(-113);
      if (!args.empty()) return Error(-108);
      if (test_ && header == "STAT:OPER:TEST:COND") return std::string("1");
      const auto& values = ValuesOf(header);
      auto v = values.find(header);
      return v != values.end() ? v->second : std::string(row->initial);
    }
    if (!(row->access & S)) return Error(-113);
    if (row->kind == Kind::ACTION) {
      if (!args.empty()) return Error(-108);
      return std::nullopt;
    }
    if (args.empty()) return Error(-109);
    std::string stored;
    int refused = Validate(row->kind, args, &stored);
    if (refused) return Error(refused);
    ValuesOf(header)[header] = stored;
    return std::nullopt;
  }

  static int Validate(Kind kind, std::string_view args, std::string* stored) {
    switch (kind) {
      case Kind::COUNT:
      case Kind::TIME_OR_INF:
        if (Upper(args) == "INF") {
          *stored = "INF";
          return 0;
        }
        [[fallthrough]];
      case Kind::REAL:
      case Kind::SIGNED:
      case Kind::INT:
        if (!IsNumber(args, kind == Kind::INT || kind == Kind::COUNT)) return -104;
        // A level, a limit, a time or a count below zero is no setting a
        // tester takes.
        if (kind != Kind::SIGNED && kind != Kind::INT && std::strtod(std::string(args).c_str(), nullptr) < 0)
          return -222;
        *stored = std::string(args[0] == '+' ? args.substr(1) : args);
        return 0;
      case Kind::BOOL: {
        std::string u = Upper(args);
        if (u == "1" || u == "ON") *stored = "1";
        else if (u == "0" || u == "OFF") *stored = "0";
        else return -224;
        return 0;
      }
      case Kind::KEYWORD:
        for (std::string_view word : SplitOutsideQuotes(args, ',')) {
          word = Trim(word);
          if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+';
              }))
            return -104;
          if (!stored->empty()) *stored += ',';
          *stored += Upper(word);
        }
        return 0;
      case Kind::LIST:
        for (std::string_view number : SplitOutsideQuotes(args, ','))
          if (!IsNumber(Trim(number), false)) return -104;
        *stored = std::string(args);
        return 0;
      default:
        *stored = std::string(args);
        return 0;
    }
  }

  std::optional<std::string> Error(int code) {
    const char* text = "Command error";
    for (const ErrorText& e : kErrors)
      if (e.code == code) text = e.text;
    if (errors_.size() >= 10) {
      errors_.back() = {-350, "Queue overflow"};
    } else {
      errors_.emplace_back(code, text);
    }
    int bit = code <= -100 && code > -200 ? 0x20 : code <= -200 && code > -300 ? 0x10 : code <= -300 && code > -400 ? 0x08 : 0x04;
    esr_ |= bit;
    return std::nullopt;
  }

  using Values = std::map<std::string, std::string>;

  // Where a setting is kept: the steps ("PROG:STEP<n>...", and the step
  // count "PROG:STEPS:COUN") in the selected program's own, with no
  // program selected in those of none; every other setting in values_.
  Values& ValuesOf(const std::string& header) {
    return header.rfind("PROG:STEP", 0) == 0 ? steps_[selected_] : values_;
  }

  std::string model_;
  std::unordered_map<std::string, const NodeRow*> rows_;
  Values values_;
  std::deque<std::pair<int, std::string>> errors_;
  int esr_ = 0, ese_ = 0, sre_ = 0;
  std::vector<std::string> programs_;
  std::map<std::string, Values> steps_;  // by program name; "" for no program
  std::string selected_;
  std::optional<TestRun> test_;
  double dutOhms_ = 1e6;
};

// ---------------------------------------------------------------------------
// Messages and output

std::size_t MessageEnd(const std::string& in) {
  char quote = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && i + 1 < in.size() && in[i + 1] > '0' && in[i + 1] <= '9') {
      std::size_t digits = static_cast<std::size_t>(in[i + 1] - '0');
      if (i + 2 + digits > in.size()) return std::string::npos;
      std::size_t length = std::strtoul(in.substr(i + 2, digits).c_str(), nullptr, 10);
      i += 1 + digits + length;
      if (i >= in.size()) return std::string::npos;
    } else if (c == '\n') {
      return i;
    }
  }
  return std::string::npos;
}

namespace {

// The reply `text` as the fault shapes it, after what `output` holds.
void Shape(const std::string& text, Fault f, std::deque<Output>* output) {
  std::string bytes = text + "\n";
  Clock::time_point now = Clock::now();
  Clock::time_point start = output->empty() ? now : std::max(now, output->back().due);
  // Held until the next message, as is what goes behind a piece held.
  auto at = [&](int ms) {
    return ms < 0 || start == Clock::time_point::max() ? Clock::time_point::max() : start + std::chrono::milliseconds(ms);
  };
  std::size_t half = std::max<std::size_t>(1, text.size() / 2);
  switch (f.mode) {
    case Fault::NONE: output->push_back({start, bytes, true}); break;
    case Fault::SILENT: break;
    case Fault::HANG: output->push_back({start, {}, false, false, true}); break;
    case Fault::CLOSE: output->push_back({start, {}, false, true}); break;
    case Fault::HALF: output->push_back({start, bytes.substr(0, half), false, true}); break;
    case Fault::SLOW: output->push_back({at(f.ms), bytes, true}); break;
    case Fault::SPLIT:
      output->push_back({start, bytes.substr(0, half)});
      output->push_back({at(f.ms), bytes.substr(half), true});
      break;
    case Fault::BYTE:
      for (std::size_t i = 0; i < bytes.size(); ++i)
        output->push_back({at(f.ms * static_cast<int>(i)), bytes.substr(i, 1), i + 1 == bytes.size()});
      break;
    case Fault::BLOCK: {
      std::string length = std::to_string(bytes.size());
      output->push_back({start, "#" + std::to_string(length.size()) + length + bytes + "\n", true});
      break;
    }
    case Fault::DISCARD: output->push_back({at(f.ms), bytes, true, false, false, true}); break;
  }
}

}  // namespace

Instrument::Instrument(std::string model, Fault fault, std::FILE* log)
    : scpi_(std::make_unique<Scpi>(std::move(model))), fault_(fault), log_(log) {}

Instrument::~Instrument() = default;

void Instrument::Message(std::string_view message, std::deque<Output>* output) {
  Note(message);
  // A reply of fault DISCARD that has not gone out yet is unread output: the
  // new message drops it, which interrupts its query.
  const Clock::time_point now = Clock::now();
  if (std::erase_if(*output, [&](const Output& o) { return o.discard && o.due > now; })) QueryInterrupted();
  for (Output& o : *output)
    if (o.due == Clock::time_point::max()) o.due = now;
  // The fault that waited for this message shapes its reply already.
  if (auto& awaited = scpi_->awaitedFault; awaited && awaited->message == message) {
    (awaited->next ? scpi_->nextFault : scpi_->persistentFault) = awaited->fault;
    awaited.reset();
  }
  std::optional<std::string> reply = scpi_->Execute(message);
  if (scpi_->persistentFault) fault_ = *std::exchange(scpi_->persistentFault, std::nullopt);
  if (!reply) return;
  Fault f = fault_;
  if (scpi_->nextFault) f = *std::exchange(scpi_->nextFault, std::nullopt);
  Shape(*reply, f, output);
}

void Instrument::Note(std::string_view event) {
  if (!log_) return;
  std::fprintf(log_, "%s\n", Printable(event).c_str());
  std::fflush(log_);
}

int Instrument::StatusByte(bool messageAvailable) const { return scpi_->StatusByte(messageAvailable); }

void Instrument::QueryInterrupted() { scpi_->QueueError(-410); }

bool Instrument::InterruptsQueries() const { return scpi_->interruptsQueries; }

}  // namespace mezt48::emulator
