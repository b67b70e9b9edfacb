// The reference of the C interface against the instrument emulator: one
// entry of each kind, read from the committed pages of docs/reference, is
// called from C and what went out to the emulator is held to what the
// entry's Instrument line says (its placeholders filled with the values
// the call passed, its keywords taken from the entry's own value list):
// a default getter and setter, a member with a hook of its own (the reset),
// a Step function with a selector of two Steps, an enumeration (a value
// with a keyword and one without, which the entry's failures line says is
// refused with nothing sent), the reads with VI_NULL as the session,
// which send nothing and succeed or fail as their entries say, a Step
// getter given a list and a range, a function without a simulated form
// and a stop with simulation switched on, a program name the entry says is refused,
// the session's opening with the status poll after each message its entry
// says it follows, and a socket session coming back in step after a read
// that timed out, as the index by command header says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;

const std::string kPages = MEZT48_TEST_SOURCE_DIR "/docs/reference/";

// The entry of `name` on `page`: from its heading to the next heading.
std::string EntryOf(const std::string& page, const std::string& name) {
  std::ifstream in(kPages + page);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::size_t at = std::string::npos;
  for (std::size_t pos = all.find("\n### "); pos != std::string::npos; pos = all.find("\n### ", pos + 1)) {
    const std::string heading = all.substr(pos + 1, all.find('\n', pos + 1) - pos - 1);
    if (heading.find("`" + name + "`") != std::string::npos) at = pos + 1;
  }
  if (at == std::string::npos) return {};
  const std::size_t end = all.find("\n#", at);
  return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The entry's line that starts with `label` ("- Instrument: ").
std::string LineOf(const std::string& entry, const std::string& label) {
  const std::size_t at = entry.find("\n" + label);
  if (at == std::string::npos) return {};
  return entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

// What an Instrument line says goes out, in order: each message after
// "asks" or "sends", with the access it belongs to ("reading" or "writing",
// which a part of the line after "; " begins with, or "" for a function),
// and whether the line says that the status poll follows it ("(then the
// status poll)", or with the format: "(format `...`; then the status
// poll)").
struct PageMessage {
  std::string access;
  std::string text;
  bool poll = false;
};
std::vector<PageMessage> MessagesOf(const std::string& line) {
  std::vector<PageMessage> out;
  static const std::regex message(R"((?:; (reading|writing) )?(?:asks|sends) `([^`]+)`( \((?:[^()]|\([^()]*\))*\))?)");
  std::string access;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), message); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) access = (*it)[1];
    out.push_back({access, (*it)[2], (*it)[3].str().find("then the status poll") != std::string::npos});
  }
  return out;
}

// The one message of `access` that the line gives first.
std::string FirstMessage(const std::string& line, const std::string& access) {
  for (const PageMessage& m : MessagesOf(line))
    if (m.access == access) return m.text;
  return {};
}

// `pattern` with its placeholders, in order, replaced by the values given:
// {{"<n>", "2"}, {"<keyword>", "101"}, {"<keyword>", "HIGH"}}.
std::string Fill(std::string pattern, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [placeholder, value] : values) {
    const std::size_t at = pattern.find(placeholder);
    if (at != std::string::npos) pattern.replace(at, placeholder.size(), value);
  }
  return pattern;
}

// The tester's keyword that the entry's value list gives `value` ("  -
// `MelcaroZt48FunctionModeECAC` (3): `EC`"), or "" where it has none.
std::string KeywordOf(const std::string& entry, const std::string& value) {
  const std::regex item("\\n  - `" + value + "` \\(-?[0-9]+\\): `([^`]+)`");
  std::smatch m;
  return std::regex_search(entry, m, item) ? m[1].str() : std::string();
}

class ReferenceEntriesTest : public test::DriverTest {
 protected:
  static void SetUpTestSuite() { emulator_ = new test::EmulatorProcess(test::EmulatorOptions().WithLog()); }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(mezt48_init(emulator_->Resource().c_str(), VI_TRUE, VI_FALSE, &vi_), VI_SUCCESS) << ErrorRecord(0);
    mark_ = emulator_->Received().size();
  }
  void TearDown() override {
    EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    DriverTest::TearDown();
  }

  // What went out since the last look. A query of the test's own comes
  // last, so that the emulator has logged everything before it, and is
  // left out.
  std::vector<std::string> Sent() {
    ViBoolean beep = VI_FALSE;
    EXPECT_EQ(mezt48_GetBeep(vi_, &beep), VI_SUCCESS) << ErrorRecord(vi_);
    const std::vector<std::string> all = emulator_->Received();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end());
    EXPECT_FALSE(out.empty());
    if (!out.empty()) {
      EXPECT_EQ(out.back(), "SYST:BEEP?");
      out.pop_back();
    }
    mark_ = all.size();
    return out;
  }

  static test::EmulatorProcess* emulator_;
  ViSession vi_ = 0;
  std::size_t mark_ = 0;
};
test::EmulatorProcess* ReferenceEntriesTest::emulator_ = nullptr;

// The voltage of the AC withstanding voltage test: a setter and a getter
// with the default hooks.
TEST_F(ReferenceEntriesTest, DefaultGetterAndSetterSendWhatTheirEntrySays) {
  const std::string line = LineOf(EntryOf("source.md", "mezt48_SetVoltage"), "- Instrument: ");
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(mezt48_SetVoltage(vi_, 1500.5), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(line, "writing"), {{"<value>", "1500.5"}})})) << line;
  ViReal64 volts = 0;
  ASSERT_EQ(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(volts, 1500.5);
  EXPECT_EQ(Sent(), (std::vector<std::string>{FirstMessage(line, "reading")})) << line;
}

// The reset's hook sends the first of its entry's messages, and nothing the
// entry does not name.
TEST_F(ReferenceEntriesTest, ResetSendsWhatItsEntrySays) {
  const std::string line = LineOf(EntryOf("functions.md", "mezt48_reset"), "- Instrument: ");
  ASSERT_EQ(mezt48_reset(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << line;
  EXPECT_EQ(sent[0], FirstMessage(line, "")) << line;
}

// A Step function goes to each Step the selector names, its number in the
// command, its two keywords as the entry lists them.
TEST_F(ReferenceEntriesTest, StepFunctionSendsToEachStepWhatItsEntrySays) {
  const std::string entry = EntryOf("functions.md", "mezt48_SetTerminal5");
  const std::string line = LineOf(entry, "- Instrument: ");
  const std::string terminal = KeywordOf(entry, "MelcaroZt48TerminalScanner1Channel1");
  const std::string connection = KeywordOf(entry, "MelcaroZt48ConnectionHigh");
  ASSERT_FALSE(terminal.empty()) << entry;
  ASSERT_FALSE(connection.empty()) << entry;
  ASSERT_EQ(mezt48_SetTerminal5(vi_, "Step2,Step4", MelcaroZt48TerminalScanner1Channel1, MelcaroZt48ConnectionHigh),
            VI_SUCCESS)
      << ErrorRecord(vi_);
  std::vector<std::string> expected;
  for (const char* n : {"2", "4"})
    expected.push_back(Fill(FirstMessage(line, ""), {{"<n>", n}, {"<keyword>", terminal}, {"<keyword>", connection}}));
  EXPECT_EQ(Sent(), expected) << line;
}

// An enumeration goes out as the keyword its entry lists for the value; a
// value without one is refused, with nothing sent, by the status its
// failures line names.
TEST_F(ReferenceEntriesTest, EnumerationSendsTheKeywordItsEntryLists) {
  const std::string entry = EntryOf("source.md", "mezt48_SetFunctionMode");
  const std::string line = LineOf(entry, "- Instrument: ");
  const std::string keyword = KeywordOf(entry, "MelcaroZt48FunctionModeECAC");
  ASSERT_FALSE(keyword.empty()) << entry;
  ASSERT_EQ(mezt48_SetFunctionMode(vi_, MelcaroZt48FunctionModeECAC), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(line, "writing"), {{"<keyword>", keyword}})}));
  ViInt32 mode = -1;
  ASSERT_EQ(mezt48_GetFunctionMode(vi_, &mode), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mode, MelcaroZt48FunctionModeECAC);
  EXPECT_EQ(Sent(), (std::vector<std::string>{FirstMessage(line, "reading")}));

  ASSERT_NE(LineOf(entry, "- Failures: ").find("MEZT48_ERROR_INVALID_VALUE for a value without a keyword, nothing sent"),
            std::string::npos)
      << entry;
  EXPECT_EQ(mezt48_SetFunctionMode(vi_, 99), MEZT48_ERROR_INVALID_VALUE);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
}

// With VI_NULL as the session: the driver's revision is read, Group
// Capabilities fails as its entry says; neither sends anything.
TEST_F(ReferenceEntriesTest, ReadsWithoutASessionDoWhatTheirEntriesSay) {
  const std::string revision = EntryOf("inherent.md", "MEZT48_ATTR_SPECIFIC_DRIVER_REVISION");
  ASSERT_NE(revision.find("\n- Also read with VI_NULL as the session"), std::string::npos) << revision;
  char text[256] = {};
  EXPECT_EQ(mezt48_GetAttributeViString(VI_NULL, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_REVISION, sizeof text, text),
            VI_SUCCESS);
  EXPECT_STRNE(text, "");

  const std::string groups = EntryOf("inherent.md", "MEZT48_ATTR_GROUP_CAPABILITIES");
  ASSERT_NE(groups.find("\n- With VI_NULL as the session it fails with MEZT48_ERROR_NOT_INITIALIZED"),
            std::string::npos)
      << groups;
  EXPECT_EQ(mezt48_GetAttributeViString(VI_NULL, VI_NULL, MEZT48_ATTR_GROUP_CAPABILITIES, sizeof text, text),
            MEZT48_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
}

// A Step getter reads the first Step of a list and refuses a range, as
// the entry's Step selector line says; the setter writes each Step of a
// range; every other form of selector fails or does nothing as the line
// says, with nothing sent.
TEST_F(ReferenceEntriesTest, StepSelectorsDoAsTheirEntrySays) {
  const std::string entry = EntryOf("step.md", "mezt48_GetVoltageLevel");
  const std::string selector = LineOf(entry, "- Step selector: ");
  for (const char* said :
       {"Every name must name a Step (`Step101` names none): else the call fails with "
        "MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER before anything is read or written, as it does with an empty or "
        "null selector.",
        "Reading reads the first Step named; it refuses a range, and a selector that is blank or only commas once "
        "the blanks around it are taken off (`,`), with MEZT48_ERROR_BADLY_FORMED_SELECTOR.",
        "a selector that is blank or only commas names no Step: the call changes nothing and succeeds."})
    ASSERT_NE(selector.find(said), std::string::npos) << said << "\n" << selector;
  const std::string line = LineOf(entry, "- Instrument: ");
  ASSERT_EQ(mezt48_SetVoltageLevel(vi_, "Step2-Step3", 250.5), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(line, "writing"), {{"<n>", "2"}, {"<value>", "250.5"}}),
                                              Fill(FirstMessage(line, "writing"), {{"<n>", "3"}, {"<value>", "250.5"}})}))
      << line;
  ViReal64 level = 0;
  ASSERT_EQ(mezt48_GetVoltageLevel(vi_, "Step3,Step1", &level), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(level, 250.5);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(line, "reading"), {{"<n>", "3"}})})) << line;
  // Each form: what reading gives, what writing gives.
  const struct {
    const char* selector;
    ViStatus read, write;
  } forms[] = {
      {"", MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
      {nullptr, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
      {"Step101", MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
      {"Step1,Step101", MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
      {"Step3-Step101", MEZT48_ERROR_BADLY_FORMED_SELECTOR, MEZT48_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
      {"Step2-Step3", MEZT48_ERROR_BADLY_FORMED_SELECTOR, VI_SUCCESS},
      {" ", MEZT48_ERROR_BADLY_FORMED_SELECTOR, VI_SUCCESS},
      {" ,, ", MEZT48_ERROR_BADLY_FORMED_SELECTOR, VI_SUCCESS},
  };
  for (const auto& form : forms) {
    const std::string name = form.selector ? "'" + std::string(form.selector) + "'" : "VI_NULL";
    EXPECT_EQ(mezt48_GetVoltageLevel(vi_, form.selector, &level), form.read) << name;
    if (form.write != VI_SUCCESS) {
      EXPECT_EQ(mezt48_SetVoltageLevel(vi_, form.selector, 99.5), form.write) << name;
    } else if (std::string_view(form.selector).find_first_not_of(" ,") == std::string_view::npos) {
      EXPECT_EQ(mezt48_SetVoltageLevel(vi_, form.selector, 99.5), VI_SUCCESS) << name;
    }
  }
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  ASSERT_EQ(mezt48_GetVoltageLevel(vi_, "Step3", &level), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(level, 250.5);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(line, "reading"), {{"<n>", "3"}})}));
}

// Simulation switched on in a session opened on the tester: a function
// whose entry says it has no simulated form sends nothing and fails, as
// the entry says; the stops, whose entries say they still go to the tester,
// do; switched off again, the session talks to the tester.
TEST_F(ReferenceEntriesTest, SimulationSwitchedOnSendsNothingButTheStops) {
  const std::string simulate = EntryOf("inherent.md", "MEZT48_ATTR_SIMULATE");
  ASSERT_NE(LineOf(simulate, "- Note: ").find("nothing reaches the tester but the stops"), std::string::npos)
      << simulate;
  const std::string entry = EntryOf("functions.md", "mezt48_InitTest");
  ASSERT_NE(LineOf(entry, "- Simulated: ").find("switched on with [`MEZT48_ATTR_SIMULATE`]"), std::string::npos)
      << entry;
  ASSERT_NE(LineOf(entry, "- Simulated: ").find("the call sends nothing and fails with "
                                                "MEZT48_ERROR_NOT_INITIALIZED"),
            std::string::npos)
      << entry;
  const std::string abort = EntryOf("functions.md", "mezt48_AbortTest");
  ASSERT_NE(LineOf(abort, "- Simulated: ").find("this stop still goes to the tester as without simulation"),
            std::string::npos)
      << abort;

  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, VI_TRUE), VI_SUCCESS) << ErrorRecord(vi_);
  ViReal64 value = 0;
  ViReal64 values[8] = {};
  ViInt32 actual = 0;
  const std::pair<const char*, ViStatus> refused[] = {
      {"InitTest", mezt48_InitTest(vi_)},
      {"InitAll", mezt48_InitAll(vi_)},
      {"Create", mezt48_Create(vi_, "P1")},
      {"SetCount", mezt48_SetCount(vi_, 3)},
      {"FunctionMode", mezt48_SetFunctionMode2(vi_, "Step1", MelcaroZt48FunctionModeACW)},
      {"Fetch", mezt48_Fetch(vi_, MelcaroZt48MeasurementTypeCurrent, &value)},
      {"ReadAll", mezt48_ReadAll(vi_, 8, values, &actual)},
  };
  for (const auto& [name, status] : refused) EXPECT_EQ(status, MEZT48_ERROR_NOT_INITIALIZED) << name;
  ASSERT_EQ(mezt48_AbortTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Abort(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_SetVoltage(vi_, 1500), VI_SUCCESS) << ErrorRecord(vi_);  // kept, not sent
  // (Sent asks the tester, which only a session that simulates no more does.)
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, VI_FALSE), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{FirstMessage(LineOf(abort, "- Instrument: "), ""),
                                              FirstMessage(LineOf(EntryOf("functions.md", "mezt48_Abort"),
                                                                  "- Instrument: "),
                                                           "")}));
  ASSERT_EQ(mezt48_InitTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_AbortTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{FirstMessage(LineOf(entry, "- Instrument: "), ""), "ABOR:TEST"}));
}

// ResetWithDefaults puts Simulate back to what the session was opened
// with, as the attribute's note says: it ends simulation switched on,
// without resetting the tester, which it does not reach while simulating.
TEST_F(ReferenceEntriesTest, ResetWithDefaultsEndsSimulationSwitchedOn) {
  const std::string simulate = EntryOf("inherent.md", "MEZT48_ATTR_SIMULATE");
  ASSERT_NE(LineOf(simulate, "- Note: ").find("mezt48_ResetWithDefaults puts this attribute back to what the session "
                                              "was opened with"),
            std::string::npos)
      << simulate;
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, VI_TRUE), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_ResetWithDefaults(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  ViBoolean on = VI_TRUE;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_SIMULATE, &on), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(on, VI_FALSE);
  ASSERT_EQ(mezt48_InitTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_AbortTest(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"INIT:TEST", "ABOR:TEST"}));
}

// A program name with a control character is refused with the status the
// entry's failures line names, nothing sent; Delete's Reserved is not read.
TEST_F(ReferenceEntriesTest, ProgramNamesAreRefusedAsTheEntriesSay) {
  for (const char* name : {"mezt48_Create", "mezt48_Delete"}) {
    const std::string entry = EntryOf("functions.md", name);
    EXPECT_NE(LineOf(entry, "- Failures: ").find("MEZT48_ERROR_INVALID_VALUE for a name with a control character, "
                                                 "nothing sent"),
              std::string::npos)
        << entry;
  }
  ASSERT_NE(EntryOf("functions.md", "mezt48_Delete").find("\n- Reserved: never read; any value does.\n"),
            std::string::npos);
  EXPECT_EQ(mezt48_Create(vi_, "P1\nINIT:TEST"), MEZT48_ERROR_INVALID_VALUE);
  EXPECT_EQ(mezt48_Delete(vi_, 0, "P1\r"), MEZT48_ERROR_INVALID_VALUE);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  ASSERT_EQ(mezt48_Create(vi_, "P9"), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_Delete(vi_, 12345, "P9"), VI_SUCCESS) << ErrorRecord(vi_);
  const std::string create = LineOf(EntryOf("functions.md", "mezt48_Create"), "- Instrument: ");
  const std::string remove = LineOf(EntryOf("functions.md", "mezt48_Delete"), "- Instrument: ");
  EXPECT_EQ(Sent(), (std::vector<std::string>{Fill(FirstMessage(create, ""), {{"<name>", "P9"}}),
                                              Fill(FirstMessage(remove, ""), {{"<name>", "P9"}})}));
}

// Opening a session with the status poll on and a reset: the messages of
// mezt48_InitWithOptions's entry, each followed by the status poll where
// the entry says so.
TEST_F(ReferenceEntriesTest, InitSendsTheStatusPollWhereItsEntrySays) {
  const std::string line = LineOf(EntryOf("functions.md", "mezt48_InitWithOptions"), "- Instrument: ");
  std::vector<std::string> expected;
  for (const PageMessage& m : MessagesOf(line)) {
    expected.push_back(m.text);
    if (m.poll) expected.push_back("*ESR?");
  }
  ASSERT_EQ(expected.size(), 6u) << line;
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource().c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=true", &vi),
            VI_SUCCESS)
      << ErrorRecord(0);
  EXPECT_EQ(Sent(), expected) << line;
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

// After a read that timed out, a socket session asks the identity by
// itself before its next query, as the index by command header says:
// "*IDN?", or it with "*STB?;" in front. The emulator holds the voltage's
// reply until the next message comes, so the read times out whatever the
// machine's pace.
TEST_F(ReferenceEntriesTest, SocketSessionComesBackInStepAsTheCommandIndexSays) {
  std::ifstream in(kPages + "commands.md");
  std::stringstream page;
  page << in.rdbuf();
  const std::string commands = page.str();
  const std::string said = "a socket or serial session by itself, after replies it gave up (a read that timed out, a "
                           "reply that did not read), before its next message that asks for a reply: `*IDN?`, with "
                           "`*STB?;` in front where it needs it (`*STB?;*IDN?`)";
  for (const char* row : {"\n| `*IDN` | ", "\n| `*STB` | "}) {
    const std::size_t at = commands.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    EXPECT_NE(commands.substr(at, commands.find('\n', at + 1) - at).find(said), std::string::npos) << row;
  }
  const std::string fault = "EMU:FAULT:NEXT SLOW,NEXT";
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi_, static_cast<ViInt64>(fault.size()), reinterpret_cast<const ViByte*>(fault.data()),
                           &written),
            VI_SUCCESS)
      << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, 200), VI_SUCCESS) << ErrorRecord(vi_);
  ViReal64 volts = 0;
  EXPECT_NE(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, 2000), VI_SUCCESS) << ErrorRecord(vi_);
  ASSERT_EQ(mezt48_GetVoltage(vi_, &volts), VI_SUCCESS) << ErrorRecord(vi_);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], fault);
  EXPECT_EQ(sent[1], "VOLT?");
  EXPECT_TRUE(std::regex_match(sent[2], std::regex(R"((\*STB\?;)*\*IDN\?)"))) << sent[2];
  EXPECT_EQ(sent[3], "VOLT?");
}

}  // namespace
}  // namespace mezt48
