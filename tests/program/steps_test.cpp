// IMelcaroZt48Steps through the driver's COM interfaces: the count, the
// names and the Step objects of the collection built at Initialize, the
// names the configuration gives the Steps, the refusals before Initialize
// and after Close, and what SetCount and Count send to a scripted
// instrument.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "config/config_test_support.h"
#include "core/error_info.h"
#include "frame/frame_test_support.h"
#include "platform/visa/scripted_instrument.h"
#include "support/simulating_text.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

// The fixtures stack up: StepsTest takes the Steps interface from a driver that has not been
// initialized, and each test then picks its own way to a working collection. Tests of names and
// positions use the base fixture's Initialize, the life-cycle test uses the COM Initialize and
// Close, and StepsInstrumentTest opens a session on a scripted instrument whose log shows what was
// sent. Positions are one-based in get_Name but zero-based in StepInterface, so Step1 is Name(1)
// and StepInterface(0). Refusals are checked through ExpectRefused, which reads the thread's error
// record and so has to follow the refused call directly.
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
// The last two digits are those of the C interface's status for the same message, 0xBFFA0067.
constexpr HRESULT kUnknownPhysicalIdentifier = static_cast<HRESULT>(0x80047067u);

class StepsTest : public test::DriverTest {
 protected:
  // The interface is fetched before any Initialize, so the tests also show that a pointer taken
  // this early works once the driver is initialized.
  void SetUp() override {
    DriverTest::SetUp();
    ComPtr<IMelcaroZt48Program> program;
    ASSERT_EQ(driver_.As(&program), S_OK);
    ASSERT_EQ(program->get_Steps(steps_.GetAddressOf()), S_OK);
  }
  // The reference is given up first, so that this fixture holds nothing of the driver when the
  // base fixture tears it down.
  void TearDown() override {
    steps_ = nullptr;
    DriverTest::TearDown();
  }

  // The IMelcaroZt48Step interface of the Step at a zero-based position.
  IMelcaroZt48Step* StepInterface(std::size_t index) { return static_cast<IMelcaroZt48Step*>(Step(index)); }

  // Item(name); the Step found, or null with the HRESULT in `hr`.
  ComPtr<IMelcaroZt48Step> Item(BSTR name, HRESULT* hr) {
    // The object comes back in a ComPtr, which releases the reference get_Item handed out. A
    // caller that only compares the pointer can use the temporary, since it lives to the end of
    // the full expression.
    ComPtr<IMelcaroZt48Step> step;
    *hr = steps_->get_Item(name, step.GetAddressOf());
    return step;
  }
  std::string Name(LONG index) {
    BStr name;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(steps_->get_Name(index, name.Out()), S_OK) << index;
    return name.Utf8();
  }

  ComPtr<IMelcaroZt48Steps> steps_;
};

// A refused call: its HRESULT, the message and the interface it names.
void ExpectRefused(HRESULT hr, HRESULT expected, const std::string& description) {
  // The refused call is written as the argument, so it has already run when the body reads the
  // error record. Another COM call in between could replace the record that is checked here.
  EXPECT_EQ(hr, expected);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, description);
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48Steps));
}

// One lambda runs in both states, so the two lists of refused members cannot drift apart. Only the
// message differs: after Close it has a second line with the reason.
TEST_F(StepsTest, EveryMemberIsRefusedBeforeInitializeAndAfterClose) {
  auto expectAllRefused = [&](const char* when, const std::string& message) {
    SCOPED_TRACE(when);
    // 7 is a value get_Count would not give (it gives 100), so a write to the output on the
    // refused path would show.
    LONG count = 7;
    ExpectRefused(steps_->get_Count(&count), kNotInitialized, message);
    EXPECT_EQ(count, 7);  // untouched
    BStr name;
    ExpectRefused(steps_->get_Name(1, name.Out()), kNotInitialized, message);
    EXPECT_EQ(name.Get(), nullptr);
    BStr step1(u"Step1");
    // Starts as success, so the refusal checked below must have come from get_Item itself.
    HRESULT hr = S_OK;
    EXPECT_EQ(Item(step1.Get(), &hr), nullptr);
    ExpectRefused(hr, kNotInitialized, message);
    ExpectRefused(steps_->SetCount(5), kNotInitialized, message);
  };
  const std::string message = "MelcaroZt48: A connection to the instrument has not been established.";
  expectAllRefused("before Initialize", message);
  // The driver's own Initialize and Close.
  ComPtr<IMelcaroZt48> root;
  ASSERT_EQ(driver_.As(&root), S_OK);
  BStr resource(u"TCPIP::192.0.2.1::5025::SOCKET");
  // Simulating lets Initialize succeed with no instrument behind the resource name.
  BStr options(u"Simulate=true");
  ASSERT_EQ(root->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
  LONG count = 0;
  // The same pointer that was refused above now answers, and it is refused again after Close: the
  // state is looked up at each call, not fixed when the interface was fetched.
  ASSERT_EQ(steps_->get_Count(&count), S_OK);
  EXPECT_EQ(count, 100);
  ASSERT_EQ(root->Close(), S_OK);
  expectAllRefused("after Close", message + "\r\nThe session was closed (Close): Initialize opens a new one.");
}

// The parameter is the simulation mode handed to Initialize: true for simulating.
class StepsCountTest : public StepsTest, public ::testing::WithParamInterface<bool> {};

// Not simulating, the driver has no open session here: anything sent would
// fail with message 12, so success shows that Count talks to no instrument.
TEST_P(StepsCountTest, IsTheNumberOfStepsWithoutAnyIo) {
  Initialize("ZT4800", GetParam());
  LONG count = 0;
  EXPECT_EQ(steps_->get_Count(&count), S_OK);
  EXPECT_EQ(count, 100);
  // A successful call must leave no error record behind, or a client that looks at the record
  // would see a failure.
  EXPECT_FALSE(TakeThreadError().present);
  // SetCount changes the instrument's program, never the collection; here
  // no session is open, so it is refused (simulating, the detail says why).
  ExpectRefused(steps_->SetCount(5), kNotInitialized,
                GetParam() ? test::NeedsTheTesterText("SetCount", true)
                           : std::string("MelcaroZt48: A connection to the instrument has not been established."));
  // Reset so that the second get_Count has to write 100 again; the value left from the first call
  // would pass unnoticed.
  count = 0;
  EXPECT_EQ(steps_->get_Count(&count), S_OK);
  EXPECT_EQ(count, 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, StepsCountTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The generator turns the bool into a readable suffix for the test's
                           // name, in place of a bare index.
                           return info.param ? "Simulating" : "NotSimulating";
                         });

TEST_F(StepsTest, NullOutputsAreMessage22NamingTheMethod) {
  // Initialized first, so that the missing session cannot be the reason for the refusals.
  Initialize();
  ExpectRefused(steps_->get_Count(nullptr), kNullPointer,
                "MelcaroZt48: Null pointer passed for method 'get_Count', parameter 'val'.");
  // Index 1 is in range, and below the name "Step1" exists, so the null pointer is the one thing
  // wrong with each call.
  ExpectRefused(steps_->get_Name(1, nullptr), kNullPointer,
                "MelcaroZt48: Null pointer passed for method 'get_Name', parameter 'val'.");
  BStr name(u"Step1");
  ExpectRefused(steps_->get_Item(name.Get(), nullptr), kNullPointer,
                "MelcaroZt48: Null pointer passed for method 'get_Item', parameter 'val'.");
}

// --- Name.

TEST_F(StepsTest, NamesArePhysicalNamesByPosition) {
  Initialize();
  // First, middle and last position: the index counts from 1 and the number in the name equals it.
  EXPECT_EQ(Name(1), "Step1");
  EXPECT_EQ(Name(37), "Step37");
  EXPECT_EQ(Name(100), "Step100");
}

class StepsNameOutsideTest : public StepsTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(StepsNameOutsideTest, IsMessage8WithTheIndex) {
  Initialize();
  BStr name;
  ExpectRefused(steps_->get_Name(GetParam(), name.Out()), kInvalidValue,
                "MelcaroZt48: Invalid value '" + std::to_string(GetParam()) +
                    "' for method 'get_Name', parameter 'Index'.");
  // The output stays null on refusal, so the caller has no string to free.
  EXPECT_EQ(name.Get(), nullptr);
}

// 0 and 101 lie just outside the range 1 to 100. INT_MIN is there because taking 1 from it, as the
// step to a zero-based position does, would overflow.
INSTANTIATE_TEST_SUITE_P(Indexes, StepsNameOutsideTest, ::testing::Values(0, 101, -1, INT_MIN, INT_MAX));

// --- Item.

struct ItemCase {
  const char* what;
  const char16_t* name;    // null: a null BSTR
  // Zero-based, so "Step7" expects 6. A negative value selects the refusal branch of the test, and
  // only there is `quoted` used.
  int index;               // the Step found, or -1 for message 36
  const char* quoted = "";  // for message 36: the name as its detail quotes it
};
// GoogleTest finds this by overload and prints the case's label in a failure instead of the bytes
// of the struct.
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.what; }

class StepsItemTest : public StepsTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(StepsItemTest, FindsTheStepOfThePhysicalNameInAnyCase) {
  const ItemCase& c = GetParam();
  Initialize();
  // The default BStr passes a null BSTR, which is not the same argument as the empty string of the
  // "Empty" case; both are refused with an empty name in the quotes.
  BStr name(c.name ? BStr(c.name) : BStr());
  HRESULT hr = S_OK;
  ComPtr<IMelcaroZt48Step> step = Item(name.Get(), &hr);
  if (c.index < 0) {
    // The detail quotes the name, without the blanks around it, and says
    // what names the Steps.
    ExpectRefused(hr, kUnknownPhysicalIdentifier,
                  std::string("MelcaroZt48: Unknown physical repeated capability selector.\r\nThe selector '") +
                      c.quoted + "' names no Step: the Steps are Step1 to Step100, and no virtual names are defined.");
    EXPECT_EQ(step, nullptr);
    return;
  }
  EXPECT_EQ(hr, S_OK);
  // Compares identity, not equality of names: the collection must hand out its own Step object.
  // StepInterface casts to the same interface type, so the two pointers can be compared.
  EXPECT_EQ(step.Get(), StepInterface(static_cast<std::size_t>(c.index)));
  EXPECT_FALSE(TakeThreadError().present);
}

// Blanks, tabs and line ends around the name are dropped, and so is what stands before "!!":
// "x!!step9" finds position 8. The number is matched as text, so "Step07" is not Step7. The
// literal with the control character is split in two because a hex escape takes every hex digit
// that follows; unsplit, "\x011" would be one character. The detail shows that character as \x01,
// followed by the plain 1.
INSTANTIATE_TEST_SUITE_P(
    Names, StepsItemTest,
    ::testing::Values(ItemCase{"Exact", u"Step1", 0}, ItemCase{"Lower", u"step1", 0}, ItemCase{"Upper", u"STEP7", 6},
                      ItemCase{"BlankAndTab", u" Step7\t", 6}, ItemCase{"LineEnds", u"\r\n step100 \n", 99},
                      ItemCase{"Qualified", u"Step!!Step7", 6}, ItemCase{"QualifiedAnyPrefix", u"x!!step9", 8},
                      ItemCase{"BlankInside", u"Step 7", -1, "Step 7"},
                      ItemCase{"LeadingZero", u"Step07", -1, "Step07"}, ItemCase{"Zero", u"Step0", -1, "Step0"},
                      ItemCase{"PastTheEnd", u" Step101\n", -1, "Step101"},
                      ItemCase{"Misspelt", u"Stepp1", -1, "Stepp1"}, ItemCase{"Number", u"7", -1, "7"},
                      ItemCase{"ControlCharacter", u"Step\x01" "1", -1, "Step\\x011"},
                      ItemCase{"Empty", u"", -1}, ItemCase{"Blanks", u" \t ", -1}, ItemCase{"Null", nullptr, -1}),
    [](const ::testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.what); });

TEST_F(StepsTest, ItemHandsOutOneObjectWithAReferenceEachTime) {
  Initialize();
  IMelcaroZt48Step* expected = StepInterface(4);
  // AddRef followed by Release changes nothing, but Release returns the count that remains, which
  // gives the starting value.
  expected->AddRef();
  const ULONG before = expected->Release();
  BStr name(u"Step5");
  HRESULT hr = S_OK;
  ComPtr<IMelcaroZt48Step> first = Item(name.Get(), &hr);
  ComPtr<IMelcaroZt48Step> second = Item(name.Get(), &hr);
  EXPECT_EQ(first.Get(), expected);
  EXPECT_EQ(second.Get(), expected);
  expected->AddRef();
  // The two ComPtrs are still alive and own one reference each, hence two more than before. A
  // get_Item that did not add a reference would leave too few, and the ComPtrs would then release
  // one they do not own.
  EXPECT_EQ(expected->Release(), before + 2);
}

TEST_F(StepsTest, EveryNameFindsTheStepAtItsPosition) {
  Initialize();
  // A round trip over the whole collection: the name get_Name gives for position n must lead
  // get_Item to the Step at n - 1.
  for (LONG index = 1; index <= 100; ++index) {
    BStr name(Name(index));
    HRESULT hr = S_OK;
    EXPECT_EQ(Item(name.Get(), &hr).Get(), StepInterface(static_cast<std::size_t>(index - 1))) << index;
  }
}

// --- Names from the configuration.

TEST_F(StepsTest, ConfiguredNamesNameAndFindTheSteps) {
  iviconfig::StoreData store;
  iviconfig::SoftwareModule module;
  module.name = "mezt48";
  // The entry pairs the physical name with the capability it belongs to; it replaces the plain
  // "Step7" as the name get_Name reports.
  module.physicalNames = {{"Step!!Step7", "Step"}};
  store.softwareModules.push_back(module);
  iviconfig::DriverSession session;
  session.name = "Bench";
  session.softwareModule = "mezt48";
  // The range maps R1 to R3 onto Steps from 40 on: R1 is Step40, and R3 is 40 + 2 = Step42,
  // zero-based position 41. "Gone" points at a Step past the end on purpose, to reach the refusal
  // that names its target.
  session.virtualNames = {{"Out", "Step2", {}}, {"R", "Step", {{"", 1, 3, 40}}}, {"Gone", "Step101", {}}};
  store.driverSessions.push_back(session);
  // Loaded before Initialize, since that is when the collection is built and takes its names.
  ASSERT_TRUE(driver_->Configuration().LoadConfiguration("Bench", "", mezt48::testing::MemoryStore(store)).Ok());
  Initialize();

  // The software module lists "Step!!Step7": that is the seventh Step's name.
  EXPECT_EQ(Name(7), "Step!!Step7");
  // A Step the module does not list keeps its default name.
  EXPECT_EQ(Name(8), "Step8");
  // Virtual names are found without regard to case or outer blanks, just like physical ones.
  // "Step2" still finds its Step although "Out" is defined for it too.
  struct {
    const char16_t* name;
    std::size_t index;
  } const found[] = {{u"Step!!Step7", 6}, {u"out", 1}, {u" OUT ", 1}, {u"R3", 41}, {u"Step2", 1}};
  for (const auto& f : found) {
    BStr name(f.name);
    HRESULT hr = S_OK;
    EXPECT_EQ(Item(name.Get(), &hr).Get(), StepInterface(f.index)) << name.Utf8();
  }
  // A name the session does not define, and one it defines for a Step
  // that is not there: the detail names what the session defines.
  const char* const kValid = "the Steps are Step1 to Step100, and the virtual names the driver session defines are "
                             "Out, R1 to R3 and Gone.";
  // R4 is one past the range R1 to R3. "gone" is a defined name, so its detail also gives the Step
  // it stands for, and it quotes the name as the caller wrote it, not as it is configured.
  struct {
    const char16_t* name;
    std::string detail;
  } const refused[] = {{u"R4", std::string("The selector 'R4' names no Step: ") + kValid},
                       {u"Hipot", std::string("The selector 'Hipot' names no Step: ") + kValid},
                       {u"gone", std::string("The selector 'gone', a virtual name for 'Step101', names no Step: ") +
                                     kValid}};
  for (const auto& r : refused) {
    BStr name(r.name);
    HRESULT hr = S_OK;
    EXPECT_EQ(Item(name.Get(), &hr), nullptr);
    ExpectRefused(hr, kUnknownPhysicalIdentifier,
                  "MelcaroZt48: Unknown physical repeated capability selector.\r\n" + r.detail);
  }
}

// --- With an instrument.

class StepsInstrumentTest : public StepsTest {
 protected:
  static constexpr const char* kResource = "GPIB0::13::INSTR";

  void SetUp() override {
    StepsTest::SetUp();
    dev_ = visa::ScriptedInstrument::Create(kResource);
    dev_->OnMessage([](visa::ScriptedInstrument& d, const std::string& message) {
      // Replies to the identification query and to the status poll, where "0" means no error.
      // Other messages get no reply.
      if (message == "*IDN?\n") d.QueueReply("Melcaro,ZT4800,SN1,1.0");
      else if (message == "*ESR?\n") d.QueueReply("0");
    });
    ASSERT_EQ(driver_.As(&root_), S_OK);
  }
  void TearDown() override {
    // A test may leave the driver open or never open it, so Close is called only on a live
    // session. The interfaces are released next and the instrument last, so that it outlasts the
    // session that talks to it.
    if (root_ && driver_->IsInitialized()) {
      EXPECT_EQ(root_->Close(), S_OK);
    }
    root_ = nullptr;
    StepsTest::TearDown();
    dev_.reset();
  }
  HRESULT Open(const char16_t* options) {
    BStr resource(kResource);
    BStr text(options);
    HRESULT hr = root_->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, text.Get());
    // Drops what Initialize itself sent, so that Sent() starts with the first call of the test.
    dev_->ClearLog();
    return hr;
  }
  // The messages sent since the last call.
  std::string Sent() {
    // Read and then cleared, so each check sees only the messages since the one before.
    std::string sent = dev_->Written();
    dev_->ClearLog();
    return sent;
  }

  std::shared_ptr<visa::ScriptedInstrument> dev_;
  ComPtr<IMelcaroZt48> root_;
};

TEST_F(StepsInstrumentTest, SetCountSendsItsValueAndLeavesTheCollection) {
  ASSERT_EQ(Open(u""), S_OK);
  // 0, -1 and 1000 are sent as they are: the driver does not check the count against its own 100
  // Steps.
  for (LONG count : {5, 0, -1, 1000}) {
    EXPECT_EQ(steps_->SetCount(count), S_OK);
    EXPECT_EQ(Sent(), "PROG:STEPS:COUN " + std::to_string(count) + "\n");
  }
  LONG steps = 0;
  EXPECT_EQ(steps_->get_Count(&steps), S_OK);
  EXPECT_EQ(steps, 100);
}

TEST_F(StepsInstrumentTest, CountNameAndItemSendNothingEvenWithTheStatusPoll) {
  ASSERT_EQ(Open(u"QueryInstrStatus=true"), S_OK);
  EXPECT_EQ(steps_->SetCount(3), S_OK);
  // Shows that the poll is on in this session; without this the empty log at the end would prove
  // less.
  EXPECT_EQ(Sent(), "PROG:STEPS:COUN 3\n*ESR?\n");  // a command is polled
  LONG count = 0;
  EXPECT_EQ(steps_->get_Count(&count), S_OK);
  BStr name;
  EXPECT_EQ(steps_->get_Name(3, name.Out()), S_OK);
  // Starts as a failure and is not checked afterwards; the non-null object is the proof that the
  // call succeeded.
  HRESULT hr = E_FAIL;
  EXPECT_NE(Item(name.Get(), &hr), nullptr);
  EXPECT_EQ(Sent(), "");
}

TEST_F(StepsInstrumentTest, SetCountIsRefusedWhenInitialisedSimulating) {
  ASSERT_EQ(Open(u"Simulate=true"), S_OK);
  ExpectRefused(steps_->SetCount(5), kNotInitialized,
                test::NeedsTheTesterText("SetCount", true));
  // Simulating, Initialize succeeded without opening a session on the instrument, which is why
  // SetCount has nothing to send to.
  EXPECT_EQ(dev_->OpenSessions(), 0);
}

}  // namespace
}  // namespace mezt48
