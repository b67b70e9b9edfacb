// Loading the configuration from the store and the option string; the
// configurable initial settings; virtual names and selector translation.
// The store cases run on an in-memory store and on the same store written
// to an XML file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "core/configuration.h"
#include "mezt48/platform/iviconfig_data.h"
#include "mezt48/platform/registry.h"
#include "platform/outside_text.h"

namespace mezt48 {
namespace {

using iviconfig::DataComponent;
using iviconfig::StoreData;
using mezt48::testing::TempDir;

StoreData BenchStore() {
  StoreData s;
  s.hardwareAssets.push_back({"Tester", "TCPIP::10.0.0.5::5025::SOCKET"});
  iviconfig::SoftwareModule module;
  module.name = "mezt48";
  module.physicalNames = {{"Step!!Step7", "Step"}, {"step!!step8", "Step"}};
  s.softwareModules.push_back(module);

  iviconfig::DriverSession bench;
  bench.name = "Bench";
  bench.softwareModule = "mezt48";
  bench.hardwareAsset = "Tester";
  bench.simulate = true;
  bench.cache = false;
  bench.driverSetup = "Model=ZT4801";
  bench.virtualNames = {{"Out", "Step2", {}}, {"R", "Step", {{"", 1, 3, 5}}}, {"Q", "Step!!Step3", {}}};
  s.driverSessions.push_back(bench);

  iviconfig::DriverSession bare;
  bare.name = "Bare";
  bare.simulate = true;
  s.driverSessions.push_back(bare);

  s.logicalNames.push_back({"ZT48", "Bench"});
  return s;
}

iviconfig::DriverSession& Session(StoreData& s, const char* name) {
  for (iviconfig::DriverSession& session : s.driverSessions)
    if (session.name == name) return session;
  throw "no such session in the test store";
}

void AddSettings(std::vector<DataComponent>& components, std::vector<DataComponent> settings) {
  components.push_back(DataComponent::Structure("Configurable Initial Settings", std::move(settings)));
}

enum class Source { kMemory, kFile };

class LoadFromStore : public ::testing::TestWithParam<Source> {
 protected:
  StoreOpener Opener(const StoreData& data) {
    if (GetParam() == Source::kMemory) return mezt48::testing::MemoryStore(data);
    return mezt48::testing::FileStore(dir_.Write("IviConfigurationStore.xml", iviconfig::WriteStoreXml(data)));
  }

  ConfigStatus Load(const StoreData& data, const char* resource, const char* options = "") {
    return config_.LoadConfiguration(resource, options, Opener(data));
  }

  TempDir dir_;
  TraceSettings trace_;
  DriverConfiguration config_{trace_};
};

INSTANTIATE_TEST_SUITE_P(Stores, LoadFromStore, ::testing::Values(Source::kMemory, Source::kFile),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.param == Source::kMemory ? "InMemory" : "XmlFile";
                         });

TEST_P(LoadFromStore, SessionGivesFlagsDescriptorAndNames) {
  ConfigStatus status = Load(BenchStore(), "ZT48");
  ASSERT_TRUE(status.Ok()) << status.message << " " << status.detail;
  InherentFlags expected;
  expected.simulate = true;
  expected.cache = false;
  EXPECT_EQ(config_.flags, expected);
  EXPECT_EQ(config_.savedFlags, expected);
  EXPECT_EQ(config_.logicalName, "ZT48");
  EXPECT_EQ(config_.ioResourceDescriptor, "TCPIP::10.0.0.5::5025::SOCKET");
  EXPECT_EQ(config_.instrumentModel, "ZT4801");
  EXPECT_EQ(config_.driverSetup, "Model=ZT4801");

  // The option string overrides the session; what it leaves stays.
  ASSERT_TRUE(Load(BenchStore(), "Bench", "Simulate=false, RangeCheck=0").Ok());
  expected.simulate = false;
  expected.rangeCheck = false;
  EXPECT_EQ(config_.flags, expected);
  EXPECT_EQ(config_.savedFlags, expected);
  EXPECT_EQ(config_.logicalName, "Bench");
}

TEST_P(LoadFromStore, ModelPrecedence) {
  StoreData store = BenchStore();
  ASSERT_TRUE(Load(store, "ZT48", "DriverSetup=Model=ZT4803").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4803");
  EXPECT_EQ(config_.driverSetup, "Model=ZT4803");

  // A String setting "model" (any case, blanks around) follows the session's
  // DriverSetup; an Integer one does nothing.
  AddSettings(Session(store, "Bench").dataComponents, {DataComponent::String("  MoDeL ", "ZT4802")});
  ASSERT_TRUE(Load(store, "ZT48").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4802");
  ASSERT_TRUE(Load(store, "ZT48", "DriverSetup=Model=ZT4803").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4803");

  store = BenchStore();
  AddSettings(Session(store, "Bench").dataComponents, {DataComponent::Integer("model", 4802)});
  ASSERT_TRUE(Load(store, "ZT48").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4801");
}

TEST_P(LoadFromStore, SimulatingWithoutModelTakesTheDefault) {
  ASSERT_TRUE(Load(BenchStore(), "Bare").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4800");
  EXPECT_EQ(config_.ioResourceDescriptor, "") << "a session without hardware asset leaves the descriptor empty";
  config_.instrumentModel = "ZT4811";  // as a session with an instrument left it
  ASSERT_TRUE(Load(BenchStore(), "Bare").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4811");
}

TEST_P(LoadFromStore, TypedSettings) {
  StoreData store = BenchStore();
  AddSettings(Session(store, "Bench").dataComponents,
              {DataComponent::Integer("Retries", 12), DataComponent::String("Count", "12"),
               DataComponent::String("Word", "twelve"), DataComponent::Real("Limit", 1.5),
               DataComponent::Boolean("Beep", true), DataComponent::Structure("Nested", {}),
               DataComponent{"Handle", "APIReference", "", 0, 0, false, {}}});
  ASSERT_TRUE(Load(store, "ZT48").Ok());

  LONG number = -1;
  EXPECT_TRUE(config_.GetConfigLong("count", number));
  EXPECT_EQ(number, 12);
  number = -1;
  EXPECT_FALSE(config_.GetConfigLong("word", number));
  EXPECT_EQ(number, -1) << "left as it was";
  double real = 0;
  EXPECT_TRUE(config_.GetConfigDouble("RETRIES", real));
  EXPECT_EQ(real, 12.0);
  EXPECT_TRUE(config_.GetConfigDouble("limit", real));
  EXPECT_EQ(real, 1.5);
  bool flag = false;
  EXPECT_TRUE(config_.GetConfigBool("beep", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(config_.GetConfigBool("retries", flag)) << "any non-zero value is true";
  EXPECT_TRUE(flag);

  std::string text = "unchanged";
  EXPECT_FALSE(config_.GetConfigString("retries", text)) << "only String settings";
  EXPECT_FALSE(config_.GetConfigString("missing", text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(config_.GetConfigString("Word", text));
  EXPECT_EQ(text, "twelve");

  Variant value;
  EXPECT_TRUE(config_.GetConfigValue("limit", value.Out()));
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_TRUE(config_.GetConfigValue("beep", value.Out()));
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
  EXPECT_FALSE(config_.GetConfigValue(" limit", value.Out())) << "the name is not trimmed";
  EXPECT_FALSE(config_.GetConfigValue("nested", value.Out()));
  EXPECT_FALSE(config_.GetConfigValue("handle", value.Out()));

  // The next load starts without them.
  ASSERT_TRUE(Load(BenchStore(), "ZT48").Ok());
  EXPECT_FALSE(config_.GetConfigValue("limit", value.Out()));
}

TEST_P(LoadFromStore, ResourceThatIsNoSessionUsesTheModule) {
  StoreData store = BenchStore();
  AddSettings(store.softwareModules[0].dataComponents, {DataComponent::String("model", "ZT4811")});
  ASSERT_TRUE(Load(store, "TCPIP::10.0.0.9::5025::SOCKET", "Simulate=1").Ok());
  EXPECT_EQ(config_.ioResourceDescriptor, "TCPIP::10.0.0.9::5025::SOCKET");
  EXPECT_EQ(config_.logicalName, "");
  EXPECT_TRUE(config_.flags.simulate);
  EXPECT_TRUE(config_.flags.cache);
  EXPECT_EQ(config_.instrumentModel, "ZT4811");
  EXPECT_EQ(config_.TranslateSelector("Step", "Step7"), "Step!!Step7");
}

TEST_P(LoadFromStore, MissingSoftwareModuleFails) {
  StoreData store = BenchStore();
  store.softwareModules.clear();
  for (iviconfig::DriverSession& s : store.driverSessions) s.softwareModule.clear();
  ConfigStatus status = Load(store, "TCPIP::10.0.0.9::INSTR", "Simulate=1, Cache=0");
  EXPECT_EQ(status.message, msg::CannotRecover);
  EXPECT_TRUE(status.inserts.empty());
  // The store's file, where there is one, and what to add to it.
  const std::string file = GetParam() == Source::kFile ? dir_.Path() + "/IviConfigurationStore.xml " : "";
  EXPECT_EQ(status.detail,
            "Software module could not be loaded from the IVI Configuration Store. The store " + file +
                "has no software module 'mezt48': add <SoftwareModule name=\"mezt48\"/> to its <IviConfigStore> "
                "element.");
  EXPECT_EQ(config_.flags, InherentFlags{}) << "the option string is not applied";
  EXPECT_EQ(config_.ioResourceDescriptor, "TCPIP::10.0.0.9::INSTR");
  // A session still loads without a module.
  EXPECT_TRUE(Load(store, "ZT48").Ok());
}

TEST_P(LoadFromStore, VirtualNamesAndRanges) {
  ASSERT_TRUE(Load(BenchStore(), "ZT48").Ok());
  EXPECT_EQ(config_.LookupVirtualName("OUT"), "Step2");
  EXPECT_EQ(config_.LookupVirtualName("Step2"), "Step2");
  EXPECT_EQ(config_.ReverseLookupVirtualName("STEP2"), "Out");
  EXPECT_EQ(config_.LookupVirtualName("r1"), "Step5");
  EXPECT_EQ(config_.LookupVirtualName("R2"), "Step6");
  EXPECT_EQ(config_.LookupVirtualName("R3"), "Step7");
  EXPECT_EQ(config_.LookupVirtualName("R4"), "R4");
  EXPECT_EQ(config_.LookupVirtualName("R"), "R") << "a name with ranges is not recorded alone";
  EXPECT_EQ(config_.ReverseLookupVirtualName("step7"), "R3");
  // A qualified physical name: the lookup drops the qualifier.
  EXPECT_EQ(config_.LookupVirtualName("q"), "Step3");
  EXPECT_EQ(config_.ReverseLookupVirtualName("Step3"), "Step3");
  EXPECT_EQ(config_.LookupVirtualName("Step!!Step9"), "Step9");

  // A resource name that is no session: no virtual names.
  ASSERT_TRUE(Load(BenchStore(), "TCPIP::1.2.3.4::INSTR").Ok());
  EXPECT_EQ(config_.LookupVirtualName("Out"), "Out");
}

TEST_P(LoadFromStore, TranslateSelectorUsesExactPhysicalNames) {
  ASSERT_TRUE(Load(BenchStore(), "ZT48").Ok());
  EXPECT_EQ(config_.TranslateSelector("Step", "Step7"), "Step!!Step7");
  EXPECT_EQ(config_.TranslateSelector("step", "Step7"), "Step7");
  EXPECT_EQ(config_.TranslateSelector("Step", "Step8"), "Step8") << "stored as step!!step8";
  EXPECT_EQ(config_.TranslateSelector("Step", "Step1"), "Step1");
  // The table is never emptied: a later load adds to it.
  StoreData other = BenchStore();
  other.softwareModules[0].physicalNames = {{"Step!!Step1", "Step"}};
  ASSERT_TRUE(Load(other, "ZT48").Ok());
  EXPECT_EQ(config_.TranslateSelector("Step", "Step1"), "Step!!Step1");
  EXPECT_EQ(config_.TranslateSelector("Step", "Step7"), "Step!!Step7");
}

struct RangeCase {
  const char* what;
  std::int32_t min, max, start;
  const char* lastVirtual;   // for accepted ranges
  const char* lastPhysical;  // for accepted ranges
};

class VirtualRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(VirtualRanges, AreBoundedAndEnd) {
  const RangeCase& c = GetParam();
  StoreData store = BenchStore();
  Session(store, "Bench").virtualNames = {{"Out", "Step", {{"wide", c.min, c.max, c.start}}}};
  TraceSettings trace;
  DriverConfiguration config(trace);
  ConfigStatus status = config.LoadConfiguration("ZT48", "", mezt48::testing::MemoryStore(store));
  if (c.lastVirtual) {
    ASSERT_TRUE(status.Ok()) << status.detail;
    EXPECT_EQ(config.LookupVirtualName(c.lastVirtual), c.lastPhysical);
  } else {
    EXPECT_EQ(status.message, msg::InvalidValue);
    EXPECT_EQ(status.inserts, (std::vector<std::string>{"wide", "ReadDriverSessionFromConfigStore", "VirtualRanges"}));
    EXPECT_NE(status.detail.find("'Out'"), std::string::npos) << status.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualRanges,
    ::testing::Values(RangeCase{"Single", 4, 4, 1, "Out4", "Step1"},
                      RangeCase{"TenThousand", 1, 10000, 1, "Out10000", "Step10000"},
                      RangeCase{"EndsAtLargestLong", 2147483640, 2147483647, 1, "Out2147483647", "Step8"},
                      RangeCase{"PhysicalBeyondLong", 1, 2, 2147483647, "Out2", "Step2147483648"},
                      RangeCase{"InvertedAddsNothing", 3, 1, 1, "Out3", "Out3"},
                      RangeCase{"TooMany", 0, 10000, 1, nullptr, nullptr},
                      RangeCase{"WholeLongRange", -2147483647 - 1, 2147483647, 1, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.what); });

// What a text about a selector that names no Step shows of the session's
// virtual names: each name, and each range as its first and last name, in
// the store's order (a range that holds no names is left out); past eight
// of them, how many more there are.
struct DescribedCase {
  const char* what;
  std::vector<iviconfig::VirtualName> names;
  const char* described;
};

class DescribedVirtualNames : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(DescribedVirtualNames, NameEachNameAndRangeUpToEight) {
  const DescribedCase& c = GetParam();
  StoreData store = BenchStore();
  Session(store, "Bench").virtualNames = c.names;
  TraceSettings trace;
  DriverConfiguration config(trace);
  ASSERT_TRUE(config.LoadConfiguration("ZT48", "", mezt48::testing::MemoryStore(store)).Ok());
  EXPECT_EQ(config.DescribeVirtualNames(), c.described);
  // A resource name that is no session has none.
  ASSERT_TRUE(config.LoadConfiguration("TCPIP::1.2.3.4::INSTR", "", mezt48::testing::MemoryStore(store)).Ok());
  EXPECT_EQ(config.DescribeVirtualNames(), "");
}

std::vector<iviconfig::VirtualName> NumberedNames(int count) {
  std::vector<iviconfig::VirtualName> names;
  for (int i = 0; i < count; ++i) names.push_back({"N" + std::to_string(i), "Step" + std::to_string(i + 1), {}});
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescribedVirtualNames,
    ::testing::Values(DescribedCase{"None", {}, ""}, DescribedCase{"OneName", {{"Out", "Step2", {}}}, "Out"},
                      DescribedCase{"NamesAndRanges",
                                    {{"Out", "Step2", {}},
                                     {"R", "Step", {{"", 1, 3, 5}}},
                                     {"One", "Step", {{"", 4, 4, 9}}},
                                     {"Empty", "Step", {{"", 3, 1, 1}}},
                                     {"H", "Step", {{"", 1, 2, 20}, {"", 7, 8, 30}}}},
                                    "Out, R1 to R3, One4, H1 to H2 and H7 to H8"},
                      DescribedCase{"ControlCharacter", {{"A\x01", "Step2", {}}}, "A\\x01"},
                      DescribedCase{"Eight", NumberedNames(8), "N0, N1, N2, N3, N4, N5, N6 and N7"},
                      DescribedCase{"PastEight", NumberedNames(10), "N0, N1, N2, N3, N4, N5, N6, N7 and 2 more"}),
    [](const ::testing::TestParamInfo<DescribedCase>& info) { return std::string(info.param.what); });

// The ranges of a session together give at most 100,000 names, however many
// ranges each stays within its own bound: a store file of many full ranges
// (2,000 of them once took a minute and almost 2 GB to load) is refused at
// the range that would pass the bound, named as a range too large is. Their
// names' text (virtual and physical names) is bounded the same way, at
// 16 MiB: ten ranges of 10,000 names of 8,000 characters, within the bound
// of names, once took 14 s and 1.8 GB to load.
constexpr char kNamesBound[] = "more than 100000 virtual names in all";
constexpr char kTextBound[] = "more than 16777216 characters of virtual and physical names in all";

struct SessionRangesCase {
  const char* what;
  struct Names {
    const char* name;
    int ranges;     // ranges "<name>-r0", "<name>-r1", ... one after the other
    int eachNames;  // names per range (0: a range from 0 to -1, which holds none)
    std::size_t length = 0;  // the name padded with 'x' to this many characters
    int first = 0;           // the first range's min, its starting physical index one more
    std::string Padded() const {
      std::string padded = name;
      padded.resize(std::max(padded.size(), length), 'x');
      return padded;
    }
  };
  std::vector<Names> names;
  const char* refusedRange;  // null: accepted
  const char* refusedName;
  const char* bound = kNamesBound;  // what the refusal says
};

void PrintTo(const SessionRangesCase& c, std::ostream* os) { *os << c.what; }

class SessionRanges : public ::testing::TestWithParam<SessionRangesCase> {};

TEST_P(SessionRanges, AreBoundedInAll) {
  const SessionRangesCase& c = GetParam();
  StoreData store = BenchStore();
  std::vector<iviconfig::VirtualName>& names = Session(store, "Bench").virtualNames;
  names.clear();
  for (const SessionRangesCase::Names& n : c.names) {
    iviconfig::VirtualName v{n.Padded(), "Step", {}};
    for (int i = 0; i < n.ranges; ++i)
      v.ranges.push_back({std::string(n.name) + "-r" + std::to_string(i), n.first + i * n.eachNames,
                          n.first + i * n.eachNames + n.eachNames - 1, n.first + i * n.eachNames + 1});
    names.push_back(std::move(v));
  }
  TempDir dir;
  TraceSettings trace;
  DriverConfiguration config(trace);
  ConfigStatus status = config.LoadConfiguration(
      "ZT48", "", mezt48::testing::FileStore(dir.Write("IviConfigurationStore.xml", iviconfig::WriteStoreXml(store))));
  if (!c.refusedRange) {
    ASSERT_TRUE(status.Ok()) << status.detail;
    // The last name of the last range.
    const SessionRangesCase::Names& last = c.names.back();
    const int end = last.first + last.ranges * last.eachNames;
    EXPECT_EQ(config.LookupVirtualName(last.Padded() + std::to_string(end - 1)), "Step" + std::to_string(end));
    return;
  }
  EXPECT_EQ(status.message, msg::InvalidValue);
  EXPECT_EQ(status.inserts,
            (std::vector<std::string>{c.refusedRange, "ReadDriverSessionFromConfigStore", "VirtualRanges"}));
  for (const SessionRangesCase::Names& n : c.names) {
    if (n.name != std::string(c.refusedName)) continue;
    std::string quoted = "'";  // as error texts quote a name, a long one cut in the middle
    AppendOutsideText(n.Padded(), &quoted);
    EXPECT_NE(status.detail.find(quoted + "'"), std::string::npos) << status.detail;
  }
  EXPECT_NE(status.detail.find(c.bound), std::string::npos) << status.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRanges,
    ::testing::Values(SessionRangesCase{"ExactlyTheBound", {{"Out", 10, 10000}}, nullptr, nullptr},
                      SessionRangesCase{"OneNameMore", {{"Out", 10, 10000}, {"X", 1, 1}}, "X-r0", "X"},
                      SessionRangesCase{"OverSeveralNames", {{"A", 6, 10000}, {"B", 5, 10000}}, "B-r4", "B"},
                      SessionRangesCase{"TwoThousandFullRanges", {{"Out", 2000, 10000}}, "Out-r10", "Out"},
                      // A range whose max is below its min, before ranges that fill the bound.
                      SessionRangesCase{"EmptyRangeTakesNothing", {{"Empty", 1, 0}, {"Out", 10, 10000}}, nullptr,
                                        nullptr},
                      // 1,111 names of 15,091 characters and their numbers -221 to 889,
                      // "Step" and -220 to 890: 16 MiB exactly.
                      SessionRangesCase{"ExactlyTheTextBound", {{"T", 1, 1111, 15091, -221}}, nullptr, nullptr},
                      SessionRangesCase{"TextOfOneNameMore", {{"T", 1, 1111, 15091, -221}, {"X", 1, 1}}, "X-r0",
                                        "X", kTextBound},
                      // -222 to 888 and -221 to 889: two minus signs more
                      // than three digits, two characters over the bound.
                      SessionRangesCase{"TextOfTwoMinusSignsMore", {{"T", 1, 1111, 15091, -222}}, "T-r0", "T",
                                        kTextBound},
                      SessionRangesCase{"EightThousandCharacterNames", {{"Out", 10, 10000, 7996}}, "Out-r0", "Out",
                                        kTextBound}),
    [](const ::testing::TestParamInfo<SessionRangesCase>& info) { return std::string(info.param.what); });

// --- Without a usable store.

OpenedStore NoStore() { return OpenedStore{REGDB_E_CLASSNOTREG, nullptr, {}, {}}; }

TEST(LoadWithoutStore, WorksFromResourceNameAndOptionString) {
  TraceSettings trace;
  DriverConfiguration config(trace);
  config.flags.simulate = true;  // from an earlier session
  ASSERT_TRUE(config.LoadConfiguration("TCPIP::10.0.0.5::INSTR", "Cache=false", NoStore).Ok());
  InherentFlags expected;
  expected.cache = false;
  EXPECT_EQ(config.flags, expected);
  EXPECT_EQ(config.ioResourceDescriptor, "TCPIP::10.0.0.5::INSTR");
  EXPECT_EQ(config.logicalName, "");
  EXPECT_EQ(config.instrumentModel, "") << "not simulating: no default model";
  EXPECT_EQ(config.LookupVirtualName("Out"), "Out");
  EXPECT_EQ(config.ReverseLookupVirtualName("Step1"), "Step1");
  EXPECT_EQ(config.TranslateSelector("Step", "Step7"), "Step7");

  ConfigStatus status = config.LoadConfiguration("x", "Simulate=perhaps", NoStore);
  EXPECT_EQ(status.message, msg::BadOptionValue);
}

// A store that cannot be loaded is no store: the store file is shared by
// every driver of the machine, and a broken one must not stop a driver that
// does not use it. What was wrong with a file that is there is kept for a
// text that may need it (a resource name that was not looked up).
// What stands in the store file's place when a case has no contents.
enum class NoStoreFile { kNothing, kFolder, kFifo, kDevice, kLarge };

struct UnreadableStoreCase {
  const char* name;
  const char* contents;  // null: no file, `instead` in its place
  const char* fault;     // in the brackets of "The configuration store <file> could not be read (...)"; "": none
  NoStoreFile instead = NoStoreFile::kNothing;
};

class LoadWithoutUsableStore : public ::testing::TestWithParam<UnreadableStoreCase> {};

TEST_P(LoadWithoutUsableStore, TakesTheResourceNameAndTheOptionStringOnly) {
  TempDir dir;
  std::string path = dir.Path() + "/store.xml";
  if (GetParam().contents) path = dir.Write("store.xml", GetParam().contents);
  switch (GetParam().instead) {
    case NoStoreFile::kNothing: break;
    case NoStoreFile::kFolder: std::filesystem::create_directories(path); break;
    case NoStoreFile::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case NoStoreFile::kDevice: std::filesystem::create_symlink("/dev/zero", path); break;
    case NoStoreFile::kLarge: std::filesystem::resize_file(dir.Write("store.xml", ""), (std::uintmax_t{64} << 20) + 1); break;
  }
  TraceSettings trace;
  DriverConfiguration config(trace);
  ConfigStatus status = config.LoadConfiguration("ASRL1::INSTR", "Simulate=1, Cache=0",
                                                 mezt48::testing::FileStore(path));
  ASSERT_TRUE(status.Ok()) << status.message << " " << status.detail;
  InherentFlags expected;
  expected.simulate = true;
  expected.cache = false;
  EXPECT_EQ(config.flags, expected);
  EXPECT_EQ(config.ioResourceDescriptor, "ASRL1::INSTR");
  EXPECT_EQ(config.logicalName, "");
  EXPECT_EQ(config.instrumentModel, "ZT4800");
  EXPECT_EQ(config.storeFault,
            *GetParam().fault ? "The configuration store " + path + " could not be read (" + GetParam().fault + ")" : "");
  ComPtr<IErrorInfo> info;
  EXPECT_NE(GetErrorInfo(0, info.GetAddressOf()), S_OK) << "the store's complaint is not left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadWithoutUsableStore,
    ::testing::Values(UnreadableStoreCase{"Missing", nullptr, ""},
                      UnreadableStoreCase{"AFolder", nullptr, "cannot read the file: it is a directory, not a regular file",
                                          NoStoreFile::kFolder},
                      // Neither waits for a writer nor reads without end.
                      UnreadableStoreCase{"AFifo", nullptr, "cannot read the file: it is a FIFO, not a regular file",
                                          NoStoreFile::kFifo},
                      UnreadableStoreCase{"ALinkToDevZero", nullptr,
                                          "cannot read the file: it is a character device, not a regular file",
                                          NoStoreFile::kDevice},
                      UnreadableStoreCase{"LargerThanTheBound", nullptr,
                                          "cannot read the file: it is larger than 64 MiB, the most a file read here "
                                          "may hold",
                                          NoStoreFile::kLarge},
                      UnreadableStoreCase{"Truncated", "<IviConfigStore version=\"1\">\n<DriverSession name=\"a\"",
                                          "line 2: not well-formed XML: Error parsing start element tag"},
                      UnreadableStoreCase{"NotXml", "IviStandardRootDir=/opt/ivi\n\x01\x02",
                                          "line 2: not well-formed XML: No document element found"},
                      UnreadableStoreCase{"Empty", "", "line 1: not well-formed XML: No document element found"},
                      UnreadableStoreCase{"InvalidStore",
                                          "<IviConfigStore>\n<DriverSession name=\"a\" "
                                          "simulate=\"sometimes\"/>\n</IviConfigStore>\n",
                                          "line 2: 'simulate' must be true or false, not 'sometimes'"},
                      UnreadableStoreCase{"UnknownAttribute",
                                          "<IviConfigStore>\n<LogicalName name=\"EMU\" session=\"a\"/>\n"
                                          "<DriverSession name=\"a\" simulat=\"true\"/>\n</IviConfigStore>\n",
                                          "line 3: unknown attribute 'simulat' on <DriverSession>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A settings structure whose String setting does not offer IIviString.
class FakeComponent final : public ComObject<FakeComponent, IIviDataComponent> {
 public:
  HRESULT get_Name(BSTR* name) override { return (*name = BstrFromUtf8("model")) ? S_OK : E_OUTOFMEMORY; }
  HRESULT get_Type(BSTR* type) override { return (*type = BstrFromUtf8("String")) ? S_OK : E_OUTOFMEMORY; }
};
class FakeCollection final : public ComObject<FakeCollection, IIviDataComponentCollection> {
 public:
  HRESULT get_Count(LONG* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT get_Item(VARIANT, IIviDataComponent** item) override {
    return CreateComObjectAs<FakeComponent>(IIviDataComponent::iid, reinterpret_cast<void**>(item));
  }
};
class FakeStructure final : public ComObject<FakeStructure, IIviStructure> {
 public:
  HRESULT get_Name(BSTR* name) override { return (*name = BstrFromUtf8("Configurable Initial Settings")) ? S_OK : E_OUTOFMEMORY; }
  HRESULT get_Type(BSTR* type) override { return (*type = BstrFromUtf8("Structure")) ? S_OK : E_OUTOFMEMORY; }
  HRESULT get_DataComponents(IIviDataComponentCollection** out) override {
    return CreateComObjectAs<FakeCollection>(IIviDataComponentCollection::iid, reinterpret_cast<void**>(out));
  }
};

TEST(LoadSettings, TypedSettingWithoutItsInterfaceIsAPointerFailure) {
  TraceSettings trace;
  DriverConfiguration config(trace);
  config.instrumentModel = "ZT4801";
  ComPtr<IIviStructure> settings;
  ASSERT_EQ(CreateComObjectAs<FakeStructure>(IIviStructure::iid, reinterpret_cast<void**>(settings.GetAddressOf())),
            S_OK);
  ConfigStatus status = config.LoadConfigurableInitialSettings(settings.Get());
  EXPECT_EQ(status.message, 0);
  EXPECT_EQ(status.hr, E_POINTER);
  EXPECT_EQ(config.instrumentModel, "ZT4801");
}

// --- The store file below the IVI root folder named in the registry.

class RegistryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("MEZT48_REGISTRY_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("MEZT48_REGISTRY_DIR", (dir_.Path() + "/registry").c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      ::setenv("MEZT48_REGISTRY_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("MEZT48_REGISTRY_DIR");
  }
  bool SetIviRoot(const std::string& root) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
      return false;
    LONG rc = RegSetValueEx(key, "IviStandardRootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
                            static_cast<DWORD>(root.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(RegistryFolder, NoIviRootMeansNoStore) {
  EXPECT_EQ(GetIviStandardRootDir(), "");
  TraceSettings trace;
  DriverConfiguration config(trace);
  ASSERT_TRUE(config.LoadConfiguration("ZT48", "Simulate=1").Ok());
  EXPECT_EQ(config.ioResourceDescriptor, "ZT48");
  EXPECT_EQ(config.logicalName, "");
}

TEST_F(RegistryFolder, StoreFileBelowTheIviRootIsRead) {
  std::string root = dir_.Path() + "/ivi";
  if (!SetIviRoot(root)) GTEST_SKIP() << "the registry cannot be written in this build";
  EXPECT_EQ(GetIviStandardRootDir(), root);
  TraceSettings trace;
  DriverConfiguration config(trace);
  // The value is there but the file is not: still no store.
  ASSERT_TRUE(config.LoadConfiguration("ZT48", "").Ok());
  EXPECT_EQ(config.logicalName, "");

  dir_.Write("ivi/Data/IviConfigurationStore.xml", iviconfig::WriteStoreXml(BenchStore()));
  ASSERT_TRUE(config.LoadConfiguration("ZT48", "").Ok());
  EXPECT_EQ(config.logicalName, "ZT48");
  EXPECT_EQ(config.ioResourceDescriptor, "TCPIP::10.0.0.5::5025::SOCKET");
  EXPECT_TRUE(config.flags.simulate);

  // A file that is no store: no store again.
  dir_.Write("ivi/Data/IviConfigurationStore.xml", "<IviConfigStore>");
  ASSERT_TRUE(config.LoadConfiguration("ZT48", "").Ok());
  EXPECT_EQ(config.logicalName, "");
  EXPECT_EQ(config.ioResourceDescriptor, "ZT48");
}

}  // namespace
}  // namespace mezt48
