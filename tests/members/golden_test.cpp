// The member rows against their golden table: every line over a scripted
// instrument (exact bytes, outputs, failures and their texts) and in
// simulation; and, from the rows themselves, the store of every stored
// property, the status poll after the default hooks, and the model gates.
// A table that misses a member of the rows fails here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/messages.h"
#include "core/common_commands.h"
#include "core/entry_frame.h"
#include "core/error_info.h"
#include "core/member_sends.h"
#include "core/member_table.h"
#include "core/quantities.h"
#include "base/model_table.h"
#include "emulator/emulator_process.h"
#include "io/formatted_io.h"
#include "tables/enum_catalogue.h"
#include "tables/enums.h"
#include "members/golden.h"
#include "members/golden/calculate.h"
#include "members/golden/general.h"
#include "members/golden/program.h"
#include "members/golden/quantities.h"
#include "members/golden/sense.h"
#include "members/golden/sense_leakage.h"
#include "members/golden/source.h"
#include "members/golden/source_functions.h"
#include "members/golden/step.h"
#include "members/member_invoke.h"
#include "support/scripted_driver_test.h"
#include "support/simulating_text.h"

namespace mezt48 {

namespace test {
const std::vector<GoldenCase>& GoldenCases() {
  static const std::vector<GoldenCase> all = [] {
    std::vector<GoldenCase> cases;
    for (std::span<const GoldenCase> group :
         {std::span<const GoldenCase>(kGeneralGolden), std::span<const GoldenCase>(kSourceGolden),
          std::span<const GoldenCase>(kSourceFunctionGolden), std::span<const GoldenCase>(kSenseGolden),
          std::span<const GoldenCase>(kSenseLeakageGolden), std::span<const GoldenCase>(kStepGolden),
          std::span<const GoldenCase>(kCalculateGolden), std::span<const GoldenCase>(kProgramGolden)})
      cases.insert(cases.end(), group.begin(), group.end());
    return cases;
  }();
  return all;
}

std::ostream& operator<<(std::ostream& os, const GoldenCase& c) {
  os << c.member;
  if (c.step) os << " Step" << c.step;
  for (const auto& in : c.in) os << " \"" << in << "\"";
  if (!c.replies.empty()) os << " reply \"" << c.replies.front() << "\"";
  return os;
}
}  // namespace test

namespace {

using test::GoldenCase;
using test::TakeThreadError;

// "IMelcaroZt48SourceACW.get_Voltage" -> its descriptor.
const MemberDesc* DescriptorOf(std::string_view key) {
  std::size_t dot = key.find('.');
  const InterfaceTable* table = FindMemberInterface(key.substr(0, dot));
  if (!table) return nullptr;
  for (const MemberDesc* m : table->members)
    if (key.substr(dot + 1) == m->methodName) return m;
  return nullptr;
}

std::string Key(const MemberDesc& m) { return std::string(m.itf->name) + "." + m.methodName; }

bool IsStep(const MemberDesc& m) { return std::string_view(m.itf->name) == "IMelcaroZt48Step"; }

// Digits, not a keyword such as "INF".
bool IsNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == 0 && text.find_first_of("0123456789") != std::string::npos &&
         text.find_first_of("iInN") == std::string::npos;
}

// Numbers compare as numbers ("1500.50" is "1500.5"), Booleans by truth
// (1 reads back as -1), other text as text.
bool SameValue(const std::string& a, const std::string& b, bool boolean = false) {
  if (a == b) return true;
  if (boolean) return (a != "0") == (b != "0");
  char* endA = nullptr;
  char* endB = nullptr;
  double x = std::strtod(a.c_str(), &endA);
  double y = std::strtod(b.c_str(), &endB);
  return !a.empty() && !b.empty() && *endA == 0 && *endB == 0 && x == y;
}

// The scripted driver of the tests, and the members' objects and calls.
class GoldenTest : public test::ScriptedDriverTest {
 protected:
  // The object a member of `m` is called on: the driver, or Step n.
  ComPtr<IUnknown> Object(const MemberDesc& m, int step) {
    ComPtr<IUnknown> object;
    if (!IsStep(m)) {
      object = static_cast<IMelcaroZt48*>(driver_.Get());
      return object;
    }
    ComPtr<IMelcaroZt48Steps> steps;
    EXPECT_EQ(driver_.As(&steps), S_OK);
    BStr name(std::string_view{"Step" + std::to_string(step ? step : 1)});
    ComPtr<IMelcaroZt48Step> item;
    EXPECT_EQ(steps->get_Item(name.Get(), item.GetAddressOf()), S_OK);
    item.As(&object);
    return object;
  }
  HRESULT Run(const MemberDesc& m, int step, const std::vector<std::string>& in, std::vector<std::string>* out) {
    const test::Invoker* invoker = test::FindInvoker(Key(m));
    EXPECT_NE(invoker, nullptr) << Key(m);
    return invoker ? invoker->call(Object(m, step).Get(), in, out) : E_FAIL;
  }
  // Simulation switched on in the driver initialised on the instrument,
  // which keeps its session.
  void SwitchSimulationOn() {
    ComPtr<IIviDriverOperation> operation;
    ASSERT_EQ(driver_.As(&operation), S_OK);
    ASSERT_EQ(operation->put_Simulate(VARIANT_TRUE), S_OK);
  }
};

// --- The lines.

class GoldenLineTest : public GoldenTest, public ::testing::WithParamInterface<GoldenCase> {
 protected:
  // Runs the line on the open driver: the exact messages, the outputs, the
  // result and its text.
  void ExpectTheLine(const GoldenCase& c) {
    const MemberDesc* m = DescriptorOf(c.member);
    ASSERT_NE(m, nullptr) << "no member " << c.member;
    for (const auto& reply : c.replies) dev_->QueueReply(reply);
    std::vector<std::string> out;
    EXPECT_EQ(Run(*m, c.step, c.in, &out), c.hr);
    EXPECT_EQ(Sent(), c.sent);
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    auto error = TakeThreadError();
    if (c.error) {
      EXPECT_EQ(error.description, c.error);
    } else {
      EXPECT_FALSE(error.present) << error.description;
    }
  }
};

// On an instrument: the exact messages, the outputs, the result and its text.
TEST_P(GoldenLineTest, OnTheInstrument) {
  const GoldenCase& c = GetParam();
  Open(c.model, false);
  ExpectTheLine(c);
  EXPECT_EQ(driver_->Store().Size(), 0u) << "an instrument's values are not stored";
}

// Simulating: the member answers from the store before any put, or, having
// no simulated form, fails with message 12 and sends nothing; a put refuses
// what it refuses on the instrument where its line says so.
class GoldenSimulatedTest : public GoldenLineTest {};

TEST_P(GoldenSimulatedTest, Simulating) {
  const GoldenCase& c = GetParam();
  const MemberDesc* m = DescriptorOf(c.member);
  ASSERT_NE(m, nullptr);
  Open(c.model, true);
  const std::size_t stored = driver_->Store().Size();
  std::vector<std::string> out;
  HRESULT hr = Run(*m, c.step, c.in, &out);
  if (std::string_view(c.simulated) == test::kNotSimulated) {
    EXPECT_EQ(m->sim.form, SimForm::None) << "the row has a simulated form";
    EXPECT_EQ(hr, c.simulatedHr);
    EXPECT_EQ(TakeThreadError().description,
              c.simulatedError ? c.simulatedError
                               : test::NeedsTheTesterText(m->methodName, true));
  } else if (std::string_view(c.simulated) == test::kRefusedWhenSimulating) {
    EXPECT_EQ(m->kind, MemberKind::Put);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(TakeThreadError().description, c.error);
    EXPECT_EQ(driver_->Store().Size(), stored) << "a value refused is not stored";
  } else {
    EXPECT_NE(m->sim.form, SimForm::None) << "the row has no simulated form";
    EXPECT_EQ(hr, S_OK);
    if (!out.empty()) {
      EXPECT_EQ(out.front(), c.simulated);
    }
  }
  EXPECT_TRUE(dev_->Writes().empty());
}

// "IMelcaroZt48SourceACW_get_Voltage_12": the member and the line's number.
std::string LineName(const ::testing::TestParamInfo<GoldenCase>& info) {
  std::string name = info.param.member;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.index);
}

std::vector<GoldenCase> SimulatedLines() {
  std::vector<GoldenCase> lines;
  for (const GoldenCase& c : test::GoldenCases())
    if (c.simulated) lines.push_back(c);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(Lines, GoldenLineTest, ::testing::ValuesIn(test::GoldenCases()), LineName);
INSTANTIATE_TEST_SUITE_P(Lines, GoldenSimulatedTest, ::testing::ValuesIn(SimulatedLines()), LineName);

// --- What the rows themselves say.

// The first successful line of a member, or null.
// The first successful line of each member, indexed once: the tests below
// ask for it once per member and model.
const GoldenCase* FirstLineOf(const MemberDesc& m) {
  static const std::map<std::string, const GoldenCase*, std::less<>> first = [] {
    std::map<std::string, const GoldenCase*, std::less<>> index;
    for (const GoldenCase& c : test::GoldenCases())
      if (c.hr == S_OK) index.emplace(c.member, &c);  // keeps the first
    return index;
  }();
  auto it = first.find(Key(m));
  return it == first.end() ? nullptr : it->second;
}

bool NeedsLines(const InterfaceTable& t, const MemberDesc& m) {
  std::string_view itf = t.info->name;
  if (itf.starts_with("IIvi") || itf == "IMelcaroZt48Steps") return false;  // tested with the driver and the Steps
  return !(m.RunsBeforeInit() && m.params.count == 1 && m.params.items[0].type->iid);  // navigation
}

// Every member of the instrument interfaces has a successful line, and a
// line with what it does when simulating, but for the stored puts, which
// the store test below runs.
TEST(GoldenTable, CoversEveryMemberOfTheRows) {
  std::set<std::string> simulatedLines;
  for (const GoldenCase& c : test::GoldenCases()) {
    EXPECT_NE(DescriptorOf(c.member), nullptr) << "a line names no member: " << c.member;
    if (c.simulated) simulatedLines.insert(c.member);
  }
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members) {
      if (!NeedsLines(t, *m)) continue;
      EXPECT_NE(FirstLineOf(*m), nullptr) << Key(*m) << " has no successful line";
      bool storedPut = m->kind != MemberKind::Get && m->sim.form == SimForm::Store;
      EXPECT_TRUE(storedPut || simulatedLines.count(Key(*m))) << Key(*m) << " has no line with .simulated";
    }
}

// Every keyword conversion of a row ("%{VARIANT_BOOL}s", "%{MelcaroZt48...Enum}[^\n]") names a
// table of its own for the row's member key: a key that has none would
// fall back to another table's keywords without anyone noticing.
TEST(MemberRows, EveryKeywordConversionHasItsMembersTable) {
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members)
      for (const char* format : {m->command, m->readFormat}) {
        if (!format) continue;
        std::string_view text = format;
        for (std::size_t at = text.find("%{"); at != std::string_view::npos; at = text.find("%{", at + 2)) {
          std::size_t end = text.find('}', at);
          ASSERT_NE(end, std::string_view::npos) << format;
          std::string_view type = text.substr(at + 2, end - at - 2);
          EXPECT_TRUE(HasOwnKeywordTable(type, m->memberKey)) << Key(*m) << ": no " << type << " table for "
                                                               << m->memberKey;
        }
      }
}

// A message of a MEZT48_SENDS row as a pattern: what the call puts in
// (<name>, <value>, <keyword>, <text>, <n>) stands for any text.
std::regex MessagePattern(std::string_view message) {
  static const std::regex placeholder("<(name|value|keyword|text|n)>");
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string text(message), out;
  std::sregex_token_iterator it(text.begin(), text.end(), placeholder, {-1, 0}), end;
  for (; it != end; ++it) {
    const std::string part = *it;
    out += std::regex_match(part, placeholder) ? ".*" : std::regex_replace(part, special, "\\$&");
  }
  return std::regex(out);
}

// The item of a MEZT48_SENDS row that names a message sent: one that names
// it as it stands before one with a placeholder; null where none does.
const SendsItem* ItemOfMessage(const MemberSends& row, const std::string& sent) {
  for (const SendsItem& item : row.Items())
    if (item.kind == SendsKind::Sends && sent == item.text) return &item;
  for (const SendsItem& item : row.Items())
    if (item.kind == SendsKind::Sends && std::regex_match(sent, MessagePattern(item.text))) return &item;
  return nullptr;
}

// The reference says what a member with a hook of its own sends from its
// MEZT48_SENDS row: every such member has one (and every row names one),
// every message its golden lines send is one the row names, and every
// message the row names is sent by one of its lines, so that the row says
// what the hook sends and nothing else. The direct I/O members send the
// caller's own bytes, which no row names.
TEST(MemberRows, HookMessagesAreThoseOfTheirSendsRows) {
  std::set<std::pair<std::string, std::string>> hooked;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members)
      if (HasHookOfItsOwn(*m)) {
        hooked.emplace(t.info->name, m->methodName);
        EXPECT_NE(FindMemberSends(t.info->name, m->methodName), nullptr) << Key(*m) << " has no MEZT48_SENDS row";
      }
  for (const MemberSends& row : MemberSendsRows())
    EXPECT_TRUE(hooked.count({row.interface, row.method}))
        << "MEZT48_SENDS names " << row.interface << "." << row.method << ", no member with a hook of its own";

  for (const MemberSends& row : MemberSendsRows()) {
    const std::string key = std::string(row.interface) + "." + row.method;
    const MemberDesc* m = DescriptorOf(key);
    if (!m || m->IsDirectIo()) continue;
    std::set<std::string> seen;
    bool lines = false;
    for (const GoldenCase& c : test::GoldenCases()) {
      if (key != c.member) continue;
      lines = true;
      for (const std::string& sent : c.sent.Strings()) {
        const SendsItem* named = ItemOfMessage(row, sent);
        EXPECT_NE(named, nullptr) << c << " sends \"" << sent << "\", which its MEZT48_SENDS row does not name";
        if (named) seen.insert(named->text);
      }
    }
    if (!lines) continue;  // the driver's own members, tested with the driver
    for (const SendsItem& item : row.Items())
      if (item.kind == SendsKind::Sends) {
        EXPECT_TRUE(seen.count(item.text)) << key << ": no line sends \"" << item.text << "\"";
      }
  }
}

// The simulated answer of a getter before any put, from its lines.
const char* SimulatedDefaultOf(const MemberDesc& get) {
  for (const GoldenCase& c : test::GoldenCases())
    if (c.member == Key(get) && c.simulated) return c.simulated;
  return nullptr;
}

std::vector<GoldenCase> StoredPutLines() {
  std::vector<GoldenCase> lines;
  for (const GoldenCase& c : test::GoldenCases()) {
    const MemberDesc* m = DescriptorOf(c.member);
    if (m && m->kind == MemberKind::Put && m->sim.form == SimForm::Store && !GateRefuses(m->gate, c.model) &&
        !(c.simulated && std::string_view(c.simulated) == test::kRefusedWhenSimulating))
      lines.push_back(c);
  }
  return lines;
}

// Simulating, every put of a stored property (on a model its gate lets
// through) keeps its value exactly as put (a Boolean 1 stays 1, a value the
// instrument would refuse is kept, a text is kept whole and a null text
// stays null), in its own object's store, until the stored values are
// invalidated.
class GoldenStoreTest : public GoldenLineTest {};

TEST_P(GoldenStoreTest, KeepsTheValueAsPutUntilTheStoreIsInvalidated) {
  const GoldenCase& c = GetParam();
  const MemberDesc* put = DescriptorOf(c.member);
  const MemberDesc* get = DescriptorOf(std::string(put->itf->name) + ".get_" + put->name);
  ASSERT_NE(get, nullptr);
  const char* initial = SimulatedDefaultOf(*get);
  ASSERT_NE(initial, nullptr) << Key(*get) << " has no line with .simulated";
  Open(c.model, true);
  std::vector<std::string> out;
  ASSERT_EQ(Run(*put, c.step, c.in, &out), S_OK);
  ASSERT_EQ(Run(*get, c.step, {}, &out), S_OK);
  EXPECT_EQ(out, c.in);
  if (IsStep(*put)) {
    ASSERT_EQ(Run(*get, c.step == 2 ? 3 : 2, {}, &out), S_OK);
    EXPECT_EQ(out.front(), initial) << "another Step keeps its own store";
  }
  driver_->InvalidateAllNodeAttributes();
  ASSERT_EQ(Run(*get, c.step, {}, &out), S_OK);
  EXPECT_EQ(out.front(), initial);
  EXPECT_FALSE(TakeThreadError().present);
  EXPECT_TRUE(dev_->Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, GoldenStoreTest, ::testing::ValuesIn(StoredPutLines()), LineName);

// Simulating, properties that write one instrument setting (the same
// command) keep their own store entries: a put of one leaves the others at
// their defaults.
TEST_F(GoldenTest, PropertiesSharingASettingKeepTheirOwnStoreEntries) {
  std::size_t pairs = 0;
  for (const GoldenCase& c : StoredPutLines()) {
    const MemberDesc* put = DescriptorOf(c.member);
    for (const MemberDesc* other : FindMemberInterface(put->itf->name)->members) {
      if (other == put || other->kind != MemberKind::Put || other->sim.form != SimForm::Store ||
          std::string_view(other->command) != put->command)
        continue;
      const MemberDesc* get = DescriptorOf(std::string(other->itf->name) + ".get_" + other->name);
      const char* initial = get ? SimulatedDefaultOf(*get) : nullptr;
      if (!initial) continue;
      Open(c.model, true);
      std::vector<std::string> out;
      ASSERT_EQ(Run(*put, c.step, c.in, &out), S_OK) << c;
      ASSERT_EQ(Run(*get, c.step, {}, &out), S_OK) << c;
      EXPECT_EQ(out.front(), initial) << Key(*get) << " after " << c;
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 0u);
}

// The models that the lines run on, each once.
std::set<std::string> LineModels() {
  std::set<std::string> models;
  for (const GoldenCase& c : test::GoldenCases()) models.insert(c.model);
  return models;
}

// Whether the MEZT48_SENDS row of a hook of its own says `poll` of every
// message it sends.
bool RowSaysOfEveryMessage(const MemberDesc& m, Poll poll) {
  const MemberSends* row = HasHookOfItsOwn(m) ? FindMemberSends(m.itf->name, m.methodName) : nullptr;
  if (!row || !row->SendsAnything()) return false;
  return std::ranges::all_of(row->Items(),
                             [&](const SendsItem& item) { return item.kind != SendsKind::Sends || item.poll == poll; });
}

// The default hooks but the one without the poll, and the hooks of their
// own whose rows say so (the test below holds the rows to it).
bool PollsAfterItsExchange(const MemberDesc& m) {
  return m.hook == &DefaultQueryHook || m.hook == &DefaultCommandHook || m.hook == &LatchedQueryHook ||
         RowSaysOfEveryMessage(m, Poll::kThen);
}
bool NeverPolls(const MemberDesc& m) {
  return m.hook == &DefaultQueryNoPollHook || RowSaysOfEveryMessage(m, Poll::kNone);
}

// The latched query hook reads one SHORT: every row of it (the event
// registers) reads "%hd".
TEST_F(GoldenTest, LatchedQueriesReadOneShort) {
  std::size_t rows = 0;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members) {
      if (m->hook != &LatchedQueryHook) continue;
      ++rows;
      EXPECT_STREQ(m->readFormat, "%hd") << Key(*m);
    }
  EXPECT_EQ(rows, 4u);
}

// With QueryInstrumentStatus on, a member with the default hooks (or a
// custom one that polls) polls "*ESR?" once after its exchange; with it
// off, never. The hooks without the poll never do. Each member runs its first successful line on that
// line's model.
TEST_F(GoldenTest, DefaultHooksPollTheStatusOnlyWhenAsked) {
  for (bool poll : {false, true})
    for (const std::string& model : LineModels()) {
      Open(model, false, poll ? "QueryInstrStatus=true" : "");
      for (const InterfaceTable& t : MemberInterfaces())
        for (const MemberDesc* m : t.members) {
          if (!PollsAfterItsExchange(*m) && !NeverPolls(*m)) continue;
          const GoldenCase* line = FirstLineOf(*m);
          if (!line || line->model != model) continue;
          dev_->ClearLog();
          for (const auto& reply : line->replies) dev_->QueueReply(reply);
          std::vector<std::string> out;
          EXPECT_EQ(Run(*m, line->step, line->in, &out), S_OK) << Key(*m);
          std::vector<std::string> expected = line->sent;
          if (poll && PollsAfterItsExchange(*m)) expected.push_back("*ESR?");
          EXPECT_EQ(Sent(), expected) << Key(*m);
        }
    }
}

// A gated member refuses every model it excludes, and every model of a
// family it excludes, with message 44 naming it: on an instrument before
// anything is sent, and when simulating.
TEST_F(GoldenTest, GatesRefuseTheirModelsAlsoWhenSimulating) {
  std::map<std::string, std::vector<const MemberDesc*>> refused;  // model -> members
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members) {
      for (const ModelFamily& mf : kModelFamilies)
        if (GateRefuses(m->gate, mf.model)) refused[mf.model].push_back(m);
    }
  for (bool simulate : {false, true})
    for (const auto& [model, members] : refused) {
      Open(model, simulate);
      for (const MemberDesc* m : members) {
        const GoldenCase* line = FirstLineOf(*m);
        std::vector<std::string> out;
        EXPECT_EQ(Run(*m, line ? line->step : 1, line ? line->in.Strings() : std::vector<std::string>{}, &out),
                  test::kModelNotSupportedHr)
            << Key(*m) << " on " << model;
        EXPECT_EQ(TakeThreadError().description,
                  std::string("MelcaroZt48: Instrument model does not support this feature: ") + m->methodName + ".")
            << Key(*m);
      }
      EXPECT_TRUE(dev_->Writes().empty());
    }
}

// The successful put lines of one model, with the get of their property.
std::vector<std::pair<const GoldenCase*, const MemberDesc*>> PutLinesOf(const std::string& model) {
  std::vector<std::pair<const GoldenCase*, const MemberDesc*>> lines;
  for (const GoldenCase& c : test::GoldenCases()) {
    const MemberDesc* put = DescriptorOf(c.member);
    if (!put || put->kind != MemberKind::Put || c.hr != S_OK || c.model != model) continue;
    if (const MemberDesc* get = DescriptorOf(std::string(put->itf->name) + ".get_" + put->name))
      lines.emplace_back(&c, get);
  }
  return lines;
}

// Against an instrument emulator of the lines' model over TCP, with the
// identity query, a reset and the status poll: every property that a line
// puts is accepted and reads back through its get, and the emulator
// receives exactly the lines' messages.
void EveryPutIsAcceptedAndReadsBackOn(const std::string& model) {
  const auto lines = PutLinesOf(model);
  if (lines.empty()) return;
  ComApartment apartment;
  test::EmulatorProcess emulator(test::EmulatorOptions().WithLog().WithModel(model));
  ComPtr<MelcaroZt48> driver;
  ASSERT_EQ(MelcaroZt48::CreateInstance(driver.GetAddressOf()), S_OK);
  ComPtr<IIviDriver> ivi;
  ASSERT_EQ(driver.As(&ivi), S_OK);
  BStr resource(emulator.Resource()), options(u"QueryInstrStatus=true");
  ASSERT_EQ(ivi->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, options.Get()), S_OK);
  ASSERT_EQ(driver->GetInstrumentModel(), model);
  ComPtr<IMelcaroZt48Steps> steps;
  ASSERT_EQ(driver.As(&steps), S_OK);
  auto objectOf = [&](const MemberDesc& m, int step) {
    ComPtr<IUnknown> object;
    if (!IsStep(m)) {
      object = static_cast<IMelcaroZt48*>(driver.Get());
    } else {
      BStr name(std::string_view{"Step" + std::to_string(step ? step : 1)});
      ComPtr<IMelcaroZt48Step> item;
      EXPECT_EQ(steps->get_Item(name.Get(), item.GetAddressOf()), S_OK);
      item.As(&object);
    }
    return object;
  };

  // A tester selects only a program it holds: the programs that lines
  // select are created first.
  ComPtr<IMelcaroZt48Program> program;
  ASSERT_EQ(driver.As(&program), S_OK);
  for (const auto& [line, get] : lines) {
    const std::string name = line->in[0];
    if (std::string_view(line->member) == "IMelcaroZt48Program.put_Selected" && !name.empty() && name != "<null>") {
      ASSERT_EQ(program->Create(BStr(name).Get()), S_OK) << *line;
    }
  }

  std::size_t before = emulator.Received().size();
  std::vector<std::string> expected;
  for (const auto& [line, get] : lines) {
    const GoldenCase& c = *line;
    const MemberDesc* put = DescriptorOf(c.member);
    std::vector<std::string> out;
    ASSERT_EQ(test::FindInvoker(Key(*put))->call(objectOf(*put, c.step).Get(), c.in, &out), S_OK) << c;
    ASSERT_EQ(test::FindInvoker(Key(*get))->call(objectOf(*get, c.step).Get(), {}, &out), S_OK) << c;
    ASSERT_EQ(out.size(), 1u);
    // A real reads back as it was sent (at most 15 digits; a keyword such as
    // "INF" as the value put), anything else as it was put (a null text as
    // the empty one).
    const VARTYPE vt = get->params.items[0].type->vt;
    std::string written = c.in[0];
    if (vt == VT_BSTR && written == "<null>") written.clear();
    if (vt == VT_R8 && c.sent.size() == 1) {
      std::string sent = c.sent[0].substr(c.sent[0].rfind(' ') + 1);
      if (IsNumber(sent)) written = sent;
    }
    EXPECT_TRUE(SameValue(out[0], written, vt == VT_BOOL)) << c << " read back " << out[0];
    for (const auto& message : c.sent) {
      expected.push_back(message);
      if (PollsAfterItsExchange(*put)) expected.push_back("*ESR?");
    }
    const GoldenCase* query = FirstLineOf(*get);
    ASSERT_NE(query, nullptr) << Key(*get);
    for (std::string text : query->sent) {
      if (IsStep(*get) && query->step != c.step)  // the query of this line's Step
        text.replace(text.find(std::to_string(query->step)), std::to_string(query->step).size(),
                     std::to_string(c.step));
      expected.push_back(text);
      if (PollsAfterItsExchange(*get)) expected.push_back("*ESR?");
    }
  }
  auto received = emulator.Received();
  ASSERT_GE(received.size(), before);
  EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()), expected);
  EXPECT_EQ(ivi->Close(), S_OK);
}

TEST(GoldenEmulator, EveryPutIsAcceptedAndReadsBack) {
  test::TempDir dir;
  setenv("MEZT48_REGISTRY_DIR", dir.File("registry").c_str(), 1);
  for (const std::string& model : LineModels()) {
    SCOPED_TRACE(model);
    EveryPutIsAcceptedAndReadsBackOn(model);
  }
  unsetenv("MEZT48_REGISTRY_DIR");
}

// --- What the MEZT48_SENDS rows say, held to what the hooks do.

// The HRESULT of the message a row names ("InvalidValue").
HRESULT HresultOfMessageNamed(std::string_view name) {
  for (const MessageInfo& m : AllMessages())
    if (name == m.name) return HresultOfMessage(m.id);
  ADD_FAILURE() << "no message " << name << " in base/messages.def";
  return S_OK;
}

// The driver's own members that send, each with a call that succeeds on
// the scripted instrument, as it goes out with the status poll on (the
// polls left out): the lines the rows of these members are held to here.
// ResetWithDefaults puts back the status poll Initialize had, with "*CLS".
const GoldenCase kDriverLines[] = {
    {.member = "IIviDriverUtility.Reset", .sent = {"*RST;*OPC?"}, .replies = {"1"}},
    {.member = "IIviDriverUtility.ResetWithDefaults", .sent = {"*RST;*OPC?", "*CLS"}, .replies = {"1"}},
    {.member = "IIviDriverUtility.Disable", .sent = {"*RST;*OPC?"}, .replies = {"1"}},
    {.member = "IIviDriverUtility.SelfTest", .sent = {"*TST?"}, .replies = {"0"}, .out = {"0", "Selftest passed"}},
    {.member = "IIviDriverUtility.ErrorQuery", .sent = {":SYST:ERR?"}, .replies = {"-222,\"Data out of range\""},
     .out = {"-222", "Data out of range"}},
    {.member = "IIviDriverOperation.put_QueryInstrumentStatus", .in = {"-1"}, .sent = {"*CLS"}},
};

// The lines of a member: the golden lines, or the driver's own above.
std::vector<const GoldenCase*> LinesOf(const MemberDesc& m) {
  std::vector<const GoldenCase*> lines;
  for (const GoldenCase& c : test::GoldenCases())
    if (c.member == Key(m)) lines.push_back(&c);
  for (const GoldenCase& c : kDriverLines)
    if (c.member == Key(m)) lines.push_back(&c);
  return lines;
}

// What a hook of its own sends with the status poll on: each message its
// line sends, followed by the poll where the row's item of that message
// says kThenPoll.
std::vector<std::string> WithThePollsTheRowSays(const MemberSends& row, const std::vector<std::string>& sent) {
  std::vector<std::string> out;
  for (const std::string& message : sent) {
    out.push_back(message);
    const SendsItem* item = ItemOfMessage(row, message);
    EXPECT_NE(item, nullptr) << row.interface << "." << row.method << " sends \"" << message
                             << "\", which its MEZT48_SENDS row does not name";
    if (item && item->poll == Poll::kThen) out.push_back(kEventStatusQuery);
  }
  return out;
}

// Whether a row's message goes out only where the call fails (the reset
// sent alone): its row says so, and the failing paths' own tests hold it.
bool SentOnlyOnTheWayToAFailure(const SendsItem& item) {
  return item.when && std::string_view(item.when).find("the call fails all the same") != std::string_view::npos;
}

// With the status poll on, every successful line of every member with a
// hook of its own sends each message followed by the status poll exactly
// where its row says kThenPoll: the words "then the status poll" and "no
// status poll after it" of the reference are the rows', so a row that says
// other than its hook does fails here.
TEST_F(GoldenTest, TheStatusPollFollowsEachMessageAsItsRowSays) {
  std::size_t messages = 0;
  for (const MemberSends& row : MemberSendsRows()) {
    const MemberDesc* m = DescriptorOf(std::string(row.interface) + "." + row.method);
    ASSERT_NE(m, nullptr) << row.interface << "." << row.method;
    if (!row.SendsAnything() || m->IsDirectIo() || m->RunsBeforeInit()) continue;
    std::set<const SendsItem*> held;
    for (const GoldenCase* line : LinesOf(*m)) {
      if (line->hr != S_OK) continue;
      Open(line->model, false, "QueryInstrStatus=true");
      for (const auto& reply : line->replies) dev_->QueueReply(reply);
      std::vector<std::string> out;
      EXPECT_EQ(Run(*m, line->step, line->in, &out), S_OK) << *line;
      EXPECT_EQ(Sent(), WithThePollsTheRowSays(row, line->sent)) << *line;
      messages += line->sent.size();
      for (const std::string& sent : line->sent.Strings()) held.insert(ItemOfMessage(row, sent));
    }
    // Every message the row names is held to its poll here, but those a
    // call sends only on its way to a failure (below).
    for (const SendsItem& item : row.Items())
      if (item.kind == SendsKind::Sends && !held.count(&item) && !SentOnlyOnTheWayToAFailure(item))
        ADD_FAILURE() << row.interface << "." << row.method << ": no successful line sends \"" << item.text
                      << "\", whose poll the row says";
  }
  EXPECT_GT(messages, 20u);
}

// Initialize, with the status poll on and a reset asked for: "*CLS", the
// identity and the reset, each followed by the poll where its row says so.
TEST_F(GoldenTest, InitializeSendsTheStatusPollAsItsRowSays) {
  const MemberSends* row = FindMemberSends("IIviDriver", "Initialize");
  ASSERT_NE(row, nullptr);
  dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
    if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
    if (message == "*ESR?\n") d.QueueReply(esr_);
    if (message == "*RST;*OPC?\n") d.QueueReply("1");
  });
  BStr resource(dev_->ResourceName()), options(u"QueryInstrStatus=true");
  ASSERT_EQ(Driver()->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, options.Get()), S_OK);
  EXPECT_EQ(Sent(), WithThePollsTheRowSays(*row, {kClearStatusCommand, kIdentityQuery, kResetQuery}));
}

// Every line of a hook of its own that sends a number the row's message
// writes as <value> sends it as the member's command template formats it:
// the template is the format the reference gives that message.
TEST(MemberRows, ValueMessagesOfHooksAreFormattedByTheirTemplates) {
  std::size_t checked = 0;
  for (const MemberSends& row : MemberSendsRows()) {
    const MemberDesc* m = DescriptorOf(std::string(row.interface) + "." + row.method);
    ASSERT_NE(m, nullptr);
    for (const GoldenCase* line : LinesOf(*m)) {
      if (line->hr != S_OK || line->in.empty()) continue;
      for (const std::string& sent : line->sent.Strings()) {
        const SendsItem* item = ItemOfMessage(row, sent);
        if (!item || std::string_view(item->text).find("<value>") == std::string_view::npos) continue;
        ASSERT_NE(m->command, nullptr) << Key(*m);
        std::string formatted;
        const VARTYPE vt = m->params.items[0].type->vt;
        ASSERT_TRUE(vt == VT_R8 || vt == VT_I4) << Key(*m) << ": a <value> of a type the test does not format";
        const HRESULT hr = vt == VT_R8 ? FormatCommand(&formatted, nullptr, m->command, std::stod(line->in[0]))
                                       : FormatCommand(&formatted, nullptr, m->command,
                                                       static_cast<LONG>(std::stol(line->in[0])));
        ASSERT_EQ(hr, S_OK) << *line;
        EXPECT_EQ(sent, formatted) << *line << ": the reference gives the format " << m->command;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 3u);
}

// Every status a row of a member with golden lines says the member fails
// with is the status of one of its lines.
TEST(MemberRows, FailuresOfTheRowsAreThoseOfTheirLines) {
  for (const MemberSends& row : MemberSendsRows()) {
    const MemberDesc* m = DescriptorOf(std::string(row.interface) + "." + row.method);
    ASSERT_NE(m, nullptr);
    const std::vector<const GoldenCase*> lines = LinesOf(*m);
    if (lines.empty()) continue;
    for (const SendsItem& item : row.Items()) {
      if (item.kind != SendsKind::Fails) continue;
      const HRESULT hr = HresultOfMessageNamed(item.text);
      EXPECT_TRUE(std::ranges::any_of(lines, [&](const GoldenCase* c) { return c->hr == hr; }))
          << Key(*m) << ": no line fails with " << item.text << ", which its MEZT48_SENDS row names";
    }
  }
}

// The inputs a member is called with when simulating: those of its first
// line, or none.
std::vector<std::string> InputsOf(const MemberDesc& m) {
  const std::vector<const GoldenCase*> lines = LinesOf(m);
  return lines.empty() ? std::vector<std::string>{} : lines.front()->in.Strings();
}

// Simulating, in a driver initialised to simulate and in one initialised
// on the instrument that switched simulation on, every member whose row
// says what it does then sends nothing, and answers what its row's
// SimulatedAnswer items say or fails with the status its RefusedSimulating
// item names.
TEST_F(GoldenTest, MembersThatSaySoSendNothingWhenSimulating) {
  for (const bool switched : {false, true})
    for (const MemberSends& row : MemberSendsRows()) {
      const MemberDesc* m = DescriptorOf(std::string(row.interface) + "." + row.method);
      ASSERT_NE(m, nullptr);
      if (!row.SaysSimulated() || m->RunsBeforeInit()) continue;  // Initialize: below
      Open("ZT4800", !switched);
      if (switched) SwitchSimulationOn();
      std::vector<std::string> out;
      const HRESULT hr = Run(*m, 1, InputsOf(*m), &out);
      std::vector<std::string> answers;
      HRESULT refused = S_OK;
      for (const SendsItem& item : row.Items()) {
        if (item.kind == SendsKind::SimulatedAnswer) answers.push_back(item.text);
        if (item.kind == SendsKind::RefusedSimulating) refused = HresultOfMessageNamed(item.text);
      }
      EXPECT_EQ(hr, refused) << Key(*m) << (switched ? ", simulation switched on" : "");
      out.resize(std::min(out.size(), answers.size()));
      EXPECT_EQ(out, answers) << Key(*m);
      TakeThreadError();
      EXPECT_TRUE(dev_->Writes().empty()) << Key(*m) << (switched ? ", simulation switched on" : "");
    }
  // Initialize to simulate opens no session and sends nothing.
  Open("ZT4800", true);
  EXPECT_EQ(dev_->OpenSessions(), 0);
}

// Simulation switched on in a driver initialised on the instrument: no
// member reaches the tester but the stops, whatever it is (a setting, a
// hook of its own, direct I/O, a Step member), called with the inputs of
// its first line (a member without lines with its parameters' empty
// values). Those that end the session or switch simulation off are
// left out; ResetWithDefaults, which switches it off on its way out, sends
// nothing on it.
TEST_F(GoldenTest, NoMemberButTheStopsReachesTheTesterWhileSimulating) {
  std::size_t members = 0;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members) {
      if (m->RunsBeforeInit() || m->EndsSession() || Key(*m) == "IIviDriverOperation.put_Simulate") continue;
      const std::vector<const GoldenCase*> lines = LinesOf(*m);
      Open(lines.empty() ? "ZT4800" : lines.front()->model, false, "QueryInstrStatus=true");
      SwitchSimulationOn();
      std::vector<std::string> out;
      Run(*m, lines.empty() ? 1 : lines.front()->step, InputsOf(*m), &out);  // refused or not
      TakeThreadError();
      ++members;
      if (m->Stops()) {
        EXPECT_EQ(Sent(), (std::vector<std::string>{m->command, kEventStatusQuery})) << Key(*m);
      } else {
        EXPECT_EQ(Sent(), std::vector<std::string>{}) << Key(*m);
      }
    }
  EXPECT_GT(members, 500u);
}

// Simulation switched on in a driver initialised on the instrument: every
// line of a member without a simulated form sends nothing and fails as in
// a driver initialised to simulate, its text saying that switching
// simulation off sends it; but the stops (kStops) go to the tester as
// without simulation, for a test started before the switch may be running.
class GoldenSwitchedSimulationTest : public GoldenLineTest {};

// The members that only stop the tester: they alone reach it while the
// driver simulates.
bool IsStop(std::string_view member) {
  return member == "IMelcaroZt48Trigger.AbortTest" || member == "IMelcaroZt48Trigger.Abort" ||
         member == "IMelcaroZt48Trigger.AbortAcquire";
}

TEST_P(GoldenSwitchedSimulationTest, SendsNothingButTheStops) {
  const GoldenCase& c = GetParam();
  const MemberDesc* m = DescriptorOf(c.member);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Stops(), IsStop(c.member)) << c;
  // As a driver initialised to simulate fails it.
  Open(c.model, true);
  std::vector<std::string> out;
  const HRESULT opened = Run(*m, c.step, c.in, &out);
  const std::string openedText = TakeThreadError().description;
  EXPECT_TRUE(FAILED(opened)) << c;
  Open(c.model, false);
  SwitchSimulationOn();
  if (m->Stops()) {
    ExpectTheLine(c);
    return;
  }
  for (const auto& reply : c.replies) dev_->QueueReply(reply);
  const std::size_t stored = driver_->Store().Size();
  EXPECT_EQ(Run(*m, c.step, c.in, &out), opened) << c;
  std::string text = TakeThreadError().description;
  // The one difference: what sends it. Switching simulation off does here.
  const std::string opensNone = " The session was opened simulating (Simulate=true) and has no tester: in a session "
                                "opened on one, with Simulate off (from C, MEZT48_ATTR_SIMULATE), the call goes to "
                                "the tester.";
  const std::string switchOff = " With Simulate switched off (from C, MEZT48_ATTR_SIMULATE), the call goes to the tester.";
  if (const std::size_t at = openedText.find(opensNone); at != std::string::npos) {
    EXPECT_EQ(text, openedText.substr(0, at) + switchOff) << c;
  } else {
    EXPECT_EQ(text, openedText) << c;
  }
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << c;
  EXPECT_EQ(driver_->Store().Size(), stored) << c;
}

// The three stops are the only members flagged so.
TEST(MemberRows, OnlyTheStopsReachTheTesterWhileSimulating) {
  std::set<std::string> flagged;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members)
      if (m->Stops()) flagged.insert(Key(*m));
  EXPECT_EQ(flagged, (std::set<std::string>{"IMelcaroZt48Trigger.Abort", "IMelcaroZt48Trigger.AbortAcquire",
                                            "IMelcaroZt48Trigger.AbortTest"}));
}

// The lines of the members a driver initialised to simulate refuses with
// message 12 (their kNotSimulated lines' members), each line.
std::vector<GoldenCase> NotSimulatedMemberLines() {
  std::set<std::string> members;
  for (const GoldenCase& c : test::GoldenCases())
    if (c.simulated && std::string_view(c.simulated) == test::kNotSimulated && c.simulatedHr == test::kNotInitializedHr)
      members.insert(c.member);
  std::vector<GoldenCase> lines;
  for (const GoldenCase& c : test::GoldenCases())
    if (members.count(c.member)) lines.push_back(c);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(Lines, GoldenSwitchedSimulationTest, ::testing::ValuesIn(NotSimulatedMemberLines()),
                         LineName);

// Every real number of the rows, and the session's time-out, has the
// quantity its golden line says, and so has every kind of measured value: the unit the reference gives a
// number is its row's (core/quantities.h), which a change of the rows
// alone cannot make other than the tester's.
TEST(MemberRows, QuantitiesAreThoseOfTheGoldenTable) {
  std::map<std::string, std::string, std::less<>> golden;
  for (const test::GoldenQuantity& q : test::kGoldenQuantities)
    EXPECT_TRUE(golden.emplace(q.name, q.unit).second) << q.name << " is in the golden table twice";
  auto unitOf = [](std::string_view word) -> std::string {
    const QuantityWord* q = FindQuantityWord(word);
    return q ? q->unit : "";
  };
  std::set<std::string> seen;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members)
      for (const ParamDesc& p : m->params.All()) {
        std::string_view type = p.typeText;
        if (type.starts_with("ArrayOf<")) type = type.substr(8, type.size() - 9);
        if (type != "double" && !FindQuantityWord(type)) continue;  // the doubles, and the quantities
        // A property's accessors share its name; a method's numbers are
        // named by their parameters.
        const std::string name = m->kind == MemberKind::Method
                                     ? std::string(t.info->name) + "." + m->methodName + "." + p.name
                                     : std::string(t.info->name) + "." + m->name;
        seen.insert(name);
        auto it = golden.find(name);
        if (it == golden.end()) {
          ADD_FAILURE() << "no golden quantity for " << name << " (the row says " << type << ")";
          continue;
        }
        EXPECT_EQ(unitOf(type), it->second) << name << ": the row's quantity is " << type;
      }
  for (const ComEnumInfo& e : ComEnumerations())
    for (const ComEnumValue& v : e.values) {
      const bool measured = FindMeasuredQuantity(v.name) != nullptr;
      auto it = golden.find(v.name);
      if (it == golden.end()) {
        EXPECT_FALSE(measured) << "no golden quantity for " << v.name;
        continue;
      }
      seen.insert(v.name);
      EXPECT_EQ(measured ? std::string(FindMeasuredQuantity(v.name)->unit) : std::string(), it->second) << v.name;
    }
  for (const auto& [name, unit] : golden) EXPECT_TRUE(seen.count(name)) << "the golden table names " << name << ", no number of the rows";
}

}  // namespace
}  // namespace mezt48
