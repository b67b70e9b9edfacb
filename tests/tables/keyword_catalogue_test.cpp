// The keyword catalogue against an independent transcription of the
// instrument's keyword lists: every member key of every enumeration and
// every Boolean key, both directions, the default and first-key rules, the
// accepted spellings of type names, and the rows that differ from what a
// reader would guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tables/enum_catalogue.h"
#include "tables/enums.h"
#include "tables/keyword_catalogue_rows.h"

namespace keyword_catalogue {
// gtest finds PrintTo by argument-dependent lookup, so these overloads have to sit in the
// namespace of the row types. Without them a failing case would show its parameter as a dump of
// bytes.
void PrintTo(const EnumKeyCase& k, std::ostream* os) { *os << k.enumeration << " / " << k.memberKey; }
void PrintTo(const BoolKeyCase& k, std::ostream* os) { *os << k.memberKey << " (" << k.table.name << ")"; }
void PrintTo(const TypeLibraryName& t, std::ostream* os) { *os << t.name; }
}  // namespace keyword_catalogue

namespace {

using namespace keyword_catalogue;
using mezt48::GetEnumCommandConverter;
using mezt48::IEnumCommandConverter;

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writing `value` through `c` for every model: the keyword, or "<no row>".
std::string Write(const IEnumCommandConverter* c, LONG value, std::string_view model = "") {
  // The marker separates two kinds of failure. A refused write that left the output alone gives
  // "<no row>", and one that altered it gives "<changed>", so comparing with "<no row>" also
  // checks that the output was not touched.
  std::string keyword = "<untouched>";
  if (!c->ValueToCommand(model, value, &keyword)) return keyword == "<untouched>" ? "<no row>" : "<changed>";
  return keyword;
}
// Reading `text` through `c`: the value, or nothing.
std::optional<LONG> Read(const IEnumCommandConverter* c, std::string_view text, std::string_view model = "") {
  // 12345 is a marker that a failed read has to leave in place. Every expectation of std::nullopt
  // in this file therefore checks the untouched output as well.
  LONG value = 12345;
  if (!c->CommandToValue(model, text, &value)) {
    EXPECT_EQ(value, 12345) << "a failed read must leave the value alone";
    return std::nullopt;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Every member key of every enumeration.

class EnumKeyTest : public ::testing::TestWithParam<EnumKeyCase> {};

// Walks the expected table in both directions while collecting the values it holds and the longest
// keyword. The checks after the loop depend on both, so each row has to pass through the loop
// before them.
TEST_P(EnumKeyTest, WritesAndReadsExactlyItsRows) {
  const EnumKeyCase& k = GetParam();
  const IEnumCommandConverter* c = GetEnumCommandConverter(k.enumeration, k.memberKey);
  ASSERT_NE(c, nullptr);

  std::set<LONG> values;
  std::size_t longest = 0;
  for (const ExpectedRow& row : *k.table) {
    values.insert(row.value);
    SCOPED_TRACE(row.name);
    // A row without a keyword is still a row: the write succeeds and gives the empty string, where
    // a missing row gives "<no row>". It is not read back, because empty text is never a value,
    // and it adds nothing to the longest length.
    if (row.keyword == kNoKeyword) {
      EXPECT_EQ(Write(c, row.value), "");
      continue;
    }
    longest = std::max(longest, std::string_view(row.keyword).size());
    EXPECT_EQ(Write(c, row.value), row.keyword);
    EXPECT_EQ(Read(c, row.keyword), row.value);
    // The keywords do not depend on the model.
    EXPECT_EQ(Write(c, row.value, "ZT4803LC"), row.keyword);
    EXPECT_EQ(Read(c, row.keyword, "ZT4801PD"), row.value);
    // Keywords are matched in their exact case.
    if (Lower(row.keyword) != row.keyword) {
      EXPECT_EQ(Read(c, Lower(row.keyword)), std::nullopt);
    }
  }
  // No other value has a row, and an empty reply is never a value.
  for (LONG v = -2; v <= 20; ++v) {
    // Values of the table are skipped, so gaps between rows are probed as well as both ends. A
    // table with rows 0 and 2 only would be asked for -2, -1, 1 and 3 to 20.
    if (!values.count(v)) {
      EXPECT_EQ(Write(c, v), "<no row>") << v;
    }
  }
  EXPECT_EQ(Read(c, ""), std::nullopt);
  EXPECT_EQ(Read(c, "  "), std::nullopt);
  // The length counts characters of the keyword alone. A table whose rows all lack a keyword would
  // have to report 0.
  EXPECT_EQ(c->GetMaxCommandLength(), static_cast<LONG>(longest));
}

TEST_P(EnumKeyTest, KeyMatchesInAnyCaseButOnlyWhole) {
  const EnumKeyCase& k = GetParam();
  const IEnumCommandConverter* c = GetEnumCommandConverter(k.enumeration, k.memberKey);
  // Converters are compared by address, so these lines show more than equal behaviour: any casing
  // of the key reaches the very same object.
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, Lower(k.memberKey)), c);
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, Upper(k.memberKey)), c);
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, k.memberKey), c) << "a second request gives the same converter";
  // An enumeration key is neither trimmed nor matched in part. A trailing space, a leading space
  // and a missing first letter each have to find nothing.
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, std::string(k.memberKey) + " "), nullptr);
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, std::string(" ") + k.memberKey), nullptr);
  // substr(1) throws on an empty string, so the member keys in kEnumKeys have to be non-empty.
  EXPECT_EQ(GetEnumCommandConverter(k.enumeration, std::string(k.memberKey).substr(1)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EnumKeyTest, ::testing::ValuesIn(kEnumKeys),
                         [](const ::testing::TestParamInfo<EnumKeyCase>& info) {
                           // gtest accepts only letters, digits and underscores in a case name,
                           // hence the replaced dots, and it needs every name to be unique. The
                           // index keeps a member key apart that is listed under more than one
                           // enumeration: "IMelcaroZt48Step.Network" becomes
                           // "IMelcaroZt48Step_Network_" followed by its index.
                           std::string name = info.param.memberKey;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name + "_" + std::to_string(info.index);
                         });

// The order of kEnumKeys carries meaning here. The first row of each enumeration is taken as the
// key that an empty key selects, so moving rows within an enumeration changes what is expected.
TEST(EnumCatalogue, EmptyKeySelectsTheFirstKeyOfEachEnumeration) {
  std::set<std::string> seen;
  for (const EnumKeyCase& k : kEnumKeys) {
    if (!seen.insert(k.enumeration).second) continue;  // first key of its group
    EXPECT_EQ(GetEnumCommandConverter(k.enumeration, ""), GetEnumCommandConverter(k.enumeration, k.memberKey))
        << k.enumeration;
  }
  // The loop alone would still pass if an enumeration were dropped from the list. The fixed count
  // makes such a loss visible.
  EXPECT_EQ(seen.size(), 40u);
}

TEST(EnumCatalogue, EveryKeyHasAConverterOfItsOwn) {
  std::set<const IEnumCommandConverter*> converters;
  // The set merges equal pointers, so its size reaches the number of rows only if no two keys
  // share a converter. That each pointer is not null is asserted per key in EnumKeyTest.
  for (const EnumKeyCase& k : kEnumKeys) converters.insert(GetEnumCommandConverter(k.enumeration, k.memberKey));
  EXPECT_EQ(converters.size(), std::size(kEnumKeys));
  // Measurement's Fetch among them, whose type without a keyword is refused
  // as Meas's and Read's is.
  EXPECT_EQ(std::size(kEnumKeys), 82u);
}

TEST(EnumCatalogue, KeysOfOtherEnumerationsFindNothing) {
  std::set<std::pair<std::string, std::string>> listed;
  std::set<std::string> enumerations;
  for (const EnumKeyCase& k : kEnumKeys) {
    // The key is stored in lower case because lookup ignores case. The enumeration name needs no
    // folding, since both sides take it from the same list.
    listed.emplace(k.enumeration, Lower(k.memberKey));
    enumerations.insert(k.enumeration);
  }
  for (const std::string& e : enumerations) {
    for (const EnumKeyCase& k : kEnumKeys) {
      // Tries each of the 40 enumerations with each of the 82 keys, 3280 pairs in all, and skips
      // those that are listed. A key listed under two enumerations is thus accepted in both and
      // has to fail in the rest.
      if (!listed.count({e, Lower(k.memberKey)})) {
        EXPECT_EQ(GetEnumCommandConverter(e, k.memberKey), nullptr) << e << " " << k.memberKey;
      }
    }
  }
}

// The rows a reader would most likely get wrong, spelled out.
struct TrapCase {
  // Passed to the lookup as it stands, together with memberKey. An empty memberKey asks for the
  // table of the enumeration's first key.
  const char* enumeration;
  const char* memberKey;
  LONG value;           // -999: the keyword reads as no value
  const char* keyword;  // written for value (when it has a row) and read back as value
  bool written;         // false: the value has no row (the write fails)
};

void PrintTo(const TrapCase& t, std::ostream* os) {
  *os << t.enumeration << " / \"" << t.memberKey << "\" " << t.value << " \"" << t.keyword << "\"";
}

class TrapTest : public ::testing::TestWithParam<TrapCase> {};

// Uses each row in one of two ways. A value of -999 means only that the keyword has to be refused;
// any other value is written, and read back if the keyword is not empty.
TEST_P(TrapTest, Behaves) {
  const TrapCase& t = GetParam();
  const IEnumCommandConverter* c = GetEnumCommandConverter(t.enumeration, t.memberKey);
  ASSERT_NE(c, nullptr);
  // The return keeps -999 from being written as if it were a real value. The written flag plays no
  // part in such rows.
  if (t.value == -999) {
    EXPECT_EQ(Read(c, t.keyword), std::nullopt);
    return;
  }
  // Terminal 16 shows both outcomes. Under "IMelcaroZt48Step.SetRouteTerminal" it is a row with an
  // empty keyword, so "" is expected; under "IMelcaroZt48RouteACW.SetTerminal" it has no row, so
  // "<no row>" is expected.
  EXPECT_EQ(Write(c, t.value), t.written ? t.keyword : "<no row>");
  // An empty keyword cannot be read back, since empty text is refused by the tables, even where
  // writing the value gives exactly that.
  if (*t.keyword) {
    EXPECT_EQ(Read(c, t.keyword), t.value);
  }
}

// No name generator is given, so gtest names these cases by position. Inserting a row in the
// middle renumbers all that follow, which matters to anyone filtering by case number.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, TrapTest,
    ::testing::Values(
        // ECAC is "EC" ("ECAC" reads as it only as the long form of "EC").
        TrapCase{"FunctionMode", "IMelcaroZt48Source.FunctionMode", 3, "EC", true},
        TrapCase{"FunctionMode", "IMelcaroZt48Source.FunctionMode", -999, "EC1", false},
        TrapCase{"FunctionMode", "IMelcaroZt48Step.FunctionMode", 4, "ECDC", true},
        // The protective conductor current pairs the PCC networks in reverse.
        TrapCase{"SensePCCurrentNetwork", "IMelcaroZt48SensePCCurrent.Netrowk", 1, "PCC-2", true},
        TrapCase{"SensePCCurrentNetwork", "IMelcaroZt48SensePCCurrent.Netrowk", 2, "PCC-1", true},
        TrapCase{"ProgStepTCPCCPATNetwork", "IMelcaroZt48Step.Network", 11, "PCC-1", true},
        TrapCase{"ProgStepTCPCCPATNetwork", "IMelcaroZt48Step.Network", 12, "PCC-2", true},
        // Terminal: four tables.
        TrapCase{"Terminal", "IMelcaroZt48Step.SetRouteTerminal", 16, "", true},
        TrapCase{"Terminal", "IMelcaroZt48RouteACW.SetTerminal", 16, "", false},
        TrapCase{"Terminal", "IMelcaroZt48RouteDCW.SetTerminal", 16, "", false},
        TrapCase{"Terminal", "IMelcaroZt48RouteIR.SetTerminal", 16, "", false},
        TrapCase{"Terminal", "IMelcaroZt48Route.QueryScannerChannels", 16, "+0", true},
        TrapCase{"Terminal", "IMelcaroZt48Route.QueryScannerChannels", 6, "+203", true},
        TrapCase{"Terminal", "IMelcaroZt48Route.QueryScannerChannels", -999, "203", false},
        TrapCase{"Terminal", "IMelcaroZt48RouteDCW.SetTerminal", 6, "+203", true},
        TrapCase{"Terminal", "IMelcaroZt48RouteACW.SetTerminal", 6, "203", true},
        TrapCase{"Terminal", "IMelcaroZt48RouteIR.SetTerminal", 6, "203", true},
        TrapCase{"Terminal", "", 6, "203", true},
        TrapCase{"Terminal", "", 16, "", true},
        // ConditionFault: the protective conductor current reads the "PEAR"
        // that the patient setter writes to the node it shares.
        TrapCase{"ConditionFault", "IMelcaroZt48SensePCCurrent.ConditionFault", 0, "NEUT", true},
        TrapCase{"ConditionFault", "IMelcaroZt48SensePCCurrent.ConditionFault", 1, "PEAR", true},
        TrapCase{"ConditionFault", "IMelcaroZt48SensePatient.ConditionFault", 1, "PEAR", true},
        TrapCase{"ConditionFault", "", 1, "PEAR", true},
        // Patient probe A reads only "PAT"; probe B (and the empty key) all three.
        TrapCase{"SensePatientNetworkProbe", "IMelcaroZt48SensePatient.NetworkProbeA", 2, "PAT", true},
        TrapCase{"SensePatientNetworkProbe", "IMelcaroZt48SensePatient.NetworkProbeA", -999, "PEAR", false},
        TrapCase{"SensePatientNetworkProbe", "IMelcaroZt48SensePatient.NetworkProbeA", -999, "T110", false},
        TrapCase{"SensePatientNetworkProbe", "IMelcaroZt48SensePatient.NetworkProbeB", 1, "T110", true},
        TrapCase{"SensePatientNetworkProbe", "", 0, "PEAR", true},
        // The touch current's probe A has only the value 1.
        TrapCase{"SenseTCNetworkProbeA", "IMelcaroZt48SenseTC.NetworkProbeA", 1, "ENCL", true},
        TrapCase{"SenseTCNetworkProbeA", "IMelcaroZt48SenseTC.NetworkProbeA", 0, "", false},
        // The DC withstand PEAK is number 1.
        TrapCase{"SenseDCWVoltageMode", "IMelcaroZt48SenseDCW.VoltageMode", 1, "PEAK", true},
        TrapCase{"SenseDCWVoltageMode", "IMelcaroZt48SenseDCW.VoltageMode", 0, "AVER", true}));

TEST(EnumCatalogue, MisspelledMembersAreTheKeys) {
  // "Conditon" and "Netrowk" are the literal keys, and the properly spelled names find nothing.
  // Changing the spelling on one side alone, in the tables or in the callers, breaks the lookup.
  EXPECT_EQ(GetEnumCommandConverter("Condition", "IMelcaroZt48SensePatient.Condition"), nullptr);
  EXPECT_NE(GetEnumCommandConverter("Condition", "IMelcaroZt48SensePatient.Conditon"), nullptr);
  EXPECT_EQ(GetEnumCommandConverter("SenseMeterNetwork", "IMelcaroZt48SenseTC.Network"), nullptr);
  EXPECT_NE(GetEnumCommandConverter("SenseMeterNetwork", "IMelcaroZt48SenseTC.Netrowk"), nullptr);
  // The remaining pairs join an enumeration to a key that is not among its own. Terminal and
  // TerminalGround are checked from both sides, since neither may answer for the other's member.
  EXPECT_EQ(GetEnumCommandConverter("Bandwidth", "IMelcaroZt48SenseTC.VoltageBandwidth"), nullptr);
  EXPECT_EQ(GetEnumCommandConverter("Polarity", "IMelcaroZt48Step.Condition"), nullptr);
  EXPECT_EQ(GetEnumCommandConverter("Terminal", "IMelcaroZt48Step.TerminalGround"), nullptr);
  EXPECT_EQ(GetEnumCommandConverter("TerminalGround", "IMelcaroZt48RouteACW.SetTerminal"), nullptr);
}

// One overload picks the enumeration by C++ type, the other by its name as text. Equal addresses
// show that both lead to the same converter object and not to two with the same content.
TEST(EnumCatalogue, TypedFactoriesAreTheDispatchersTargets) {
  EXPECT_EQ(GetEnumCommandConverter<MelcaroZt48FilterTypeEnum>("IMelcaroZt48SenseDCW.CurrentFilterType"),
            GetEnumCommandConverter("FilterType", "IMelcaroZt48SenseDCW.CurrentFilterType"));
  // Joins three rules in one comparison: the typed call, the empty key standing for the first key,
  // and the full type name in place of the short one.
  EXPECT_EQ(GetEnumCommandConverter<MelcaroZt48TerminalEnum>(""),
            GetEnumCommandConverter("MelcaroZt48TerminalEnum", "IMelcaroZt48Step.SetRouteTerminal"));
  // The typed form refuses an unlisted key for an enumeration too. VARIANT_BOOL is different:
  // there an unlisted key falls back to a shared default table.
  EXPECT_EQ(GetEnumCommandConverter<MelcaroZt48PolarityEnum>("IMelcaroZt48Step.Condition"), nullptr);
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48Sample.TestEnable"),
            GetEnumCommandConverter("VARIANT_BOOL", "IMelcaroZt48Sample.TestEnable"));
}

TEST(EnumCatalogue, ConcurrentFirstRequestsShareOneConverter) {
  // A key no other test asks for first.
  constexpr const char* kKey = "IMelcaroZt48Calculate.PDPreCalibrationState";
  // Each thread writes only its own element and the vector is never resized meanwhile, so the
  // results need no lock. The index is captured by value because the loop goes on changing it
  // while threads run.
  std::vector<const IEnumCommandConverter*> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = GetEnumCommandConverter("CalculatePDPreCalibrationState", kKey); });
  // All threads have to be joined before the results are read; the join is what makes their writes
  // visible here.
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (auto* c : got) EXPECT_EQ(c, got[0]);
}

// ---------------------------------------------------------------------------
// Type names.

class TypeNameTest : public ::testing::TestWithParam<TypeLibraryName> {};

TEST_P(TypeNameTest, FourSpellingsInAnyCaseReachOneFactory) {
  const TypeLibraryName& t = GetParam();
  const std::string base = t.baseName;
  // The empty key gives every enumeration an answer, so the spellings can be compared without
  // knowing a member key of each type.
  const IEnumCommandConverter* first = GetEnumCommandConverter(base, "");
  ASSERT_NE(first, nullptr);
  // For the base name "Terminal" the names are "Terminal", "MelcaroZt48TerminalEnum",
  // "MelcaroZt48Terminal" and "TerminalEnum". With lower and upper case that makes twelve lookups
  // that have to end at one address.
  for (const std::string& name : {base, "MelcaroZt48" + base + "Enum", "MelcaroZt48" + base, base + "Enum"}) {
    EXPECT_EQ(GetEnumCommandConverter(name, ""), first) << name;
    EXPECT_EQ(GetEnumCommandConverter(Lower(name), ""), first) << name;
    EXPECT_EQ(GetEnumCommandConverter(Upper(name), ""), first) << name;
  }
  // The prefix and the suffix are each optional but count once and only whole. "TerminalEnumEnum"
  // with its prefix, "TerminalEnums" and "MelcaroTerminal" are all refused, as are names with a
  // space at either end.
  for (const std::string& name : {" " + base, base + " ", "MelcaroZt48" + base + "EnumEnum", base + "Enums",
                                  "Melcaro" + base, "MelcaroZt48MelcaroZt48" + base})
    EXPECT_EQ(GetEnumCommandConverter(name, ""), nullptr) << name;
}

// The last entry is left out because the test demands a converter for every base name it receives.
// The error codes have none, as OtherNamesHaveNoConverter shows, so their entry has to stay last
// in kTypeLibraryOrder.
INSTANTIATE_TEST_SUITE_P(Catalogue, TypeNameTest,
                         ::testing::ValuesIn(std::begin(kTypeLibraryOrder), std::end(kTypeLibraryOrder) - 1),
                         [](const ::testing::TestParamInfo<TypeLibraryName>& info) { return info.param.baseName; });

TEST(TypeNames, OtherNamesHaveNoConverter) {
  // Besides unrelated types, the list holds names made of nothing but the optional prefix and
  // suffix, such as "Enum" and "MelcaroZt48Enum". It also shows that VARIANT_BOOL takes no suffix
  // and no short form, although its case is ignored.
  for (const char* name :
       {"VisaStatusCode", "EventType", "HardwareInterfaceType", "IOProtocol", "FDCMode", "AddressSpace",
        "EventMechanism", "TriggerLine", "TriggerProtocol", "BufferMask", "Timeout", "AccessMode", "SerialParity",
        "SerialStopBits", "SerialFlowControl", "SerialEndConst", "LineState", "VXIMemoryAccessPrivilege", "DataWidth",
        "RENControlConst", "ATNControlConst", "GPIBAddressState", "VXICommandQuery", "AssertInterruptConst",
        "AssertUtilityConst", "VXIDevClass", "PXIMemType", "IEEEASCIIType", "IEEEBinaryType", "ConflictHandlerType",
        "MelcaroZt48ErrorCodesEnum", "ErrorCodes", "", "Enum", "MelcaroZt48", "MelcaroZt48Enum", "BOOL",
        "VARIANT_BOOLEnum", "VARIANT BOOL"})
    EXPECT_EQ(GetEnumCommandConverter(name, ""), nullptr) << name;
  EXPECT_NE(GetEnumCommandConverter("variant_bool", ""), nullptr);
}

// ---------------------------------------------------------------------------
// The enumerations of the type library.

TEST(TypeLibraryEnums, NamesAndOrder) {
  auto enums = mezt48::ComEnumerations();
  // A fatal check, because the loop below indexes both lists with the same counter and would run
  // past the shorter one.
  ASSERT_EQ(enums.size(), std::size(kTypeLibraryOrder));
  for (std::size_t i = 0; i < enums.size(); ++i) {
    // Compares the characters; a plain equality check on two C strings would compare their
    // addresses.
    EXPECT_STREQ(enums[i].name, kTypeLibraryOrder[i].name);
    EXPECT_STREQ(enums[i].baseName, kTypeLibraryOrder[i].baseName);
    EXPECT_NE(std::string(enums[i].help), "");
  }
}

TEST(TypeLibraryEnums, ValuesInDeclarationOrder) {
  // The copy is needed because the error codes are appended to it by hand. Their literals lie
  // above the largest 32-bit signed number, hence the casts to LONG, which turn them negative.
  std::vector<ExpectedEnum> expected(std::begin(kEnumValues), std::end(kEnumValues));
  expected.push_back({"MelcaroZt48ErrorCodesEnum",
                      {{"E_MELCAROZT48_IO_GENERAL", static_cast<LONG>(0x80044214u)},
                       {"E_MELCAROZT48_IO_TIMEOUT", static_cast<LONG>(0x80044215u)},
                       {"E_MELCAROZT48_MODEL_NOT_SUPPORTED", static_cast<LONG>(0x80044216u)},
                       {"E_MELCAROZT48_DATA_NOT_AVAILABLE", static_cast<LONG>(0x80044001u)}}});
  auto enums = mezt48::ComEnumerations();
  ASSERT_EQ(expected.size(), enums.size());
  for (const ExpectedEnum& e : expected) {
    // Enumerations are found by name, so their order among themselves plays no part here;
    // NamesAndOrder covers that. The order of values inside each one is checked position by
    // position.
    auto it = std::find_if(enums.begin(), enums.end(), [&](const auto& x) { return std::string(x.name) == e.name; });
    // These two checks are fatal because the following lines dereference the iterator and index
    // both value lists.
    ASSERT_NE(it, enums.end()) << e.name;
    ASSERT_EQ(it->values.size(), e.values.size()) << e.name;
    for (std::size_t i = 0; i < e.values.size(); ++i) {
      EXPECT_STREQ(it->values[i].name, e.values[i].name);
      EXPECT_EQ(it->values[i].value, e.values[i].value) << e.values[i].name;
    }
  }
  // Four bytes is the width of a LONG on Windows, so the enumerations keep the size that the value
  // lists and the converters work with.
  static_assert(sizeof(MelcaroZt48TerminalEnum) == 4 && sizeof(MelcaroZt48ErrorCodesEnum) == 4);
  // A failure HRESULT has its top bit set and is therefore negative as a signed number. SUCCEEDED
  // and FAILED rest on that sign.
  EXPECT_LT(E_MELCAROZT48_IO_GENERAL, 0);
}

// ---------------------------------------------------------------------------
// VARIANT_BOOL.

class BoolKeyTest : public ::testing::TestWithParam<BoolKeyCase> {};

TEST_P(BoolKeyTest, WritesTheFirstKeywordAndReadsEveryKeyword) {
  const BoolKeyCase& k = GetParam();
  // The table lists the accepted keywords for 1, -1 and 0. The front of each list is the one
  // written, the others are only read, so each list needs at least one entry and its order
  // matters.
  const ExpectedBoolTable& t = k.table;
  SCOPED_TRACE(t.name);
  const IEnumCommandConverter* c = GetEnumCommandConverter<VARIANT_BOOL>(k.memberKey);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Write(c, 1), t.one.front());
  EXPECT_EQ(Write(c, -1), t.minusOne.front());
  EXPECT_EQ(Write(c, 0), t.zero.front());
  // Only the low 16 bits count. 65535 is 0xFFFF, which is -1 as a signed 16-bit number; 65536 is
  // 0x10000, whose low half is 0. The numbers 2 and -2 survive the narrowing unchanged and have no
  // row.
  EXPECT_EQ(Write(c, 65535), t.minusOne.front()) << "values travel in 16 bits";
  EXPECT_EQ(Write(c, 65536), t.zero.front());
  EXPECT_EQ(Write(c, 2), "<no row>");
  EXPECT_EQ(Write(c, -2), "<no row>");
  std::size_t longest = 0;
  for (const char* kw : t.minusOne) {
    EXPECT_EQ(Read(c, kw), -1) << kw << ": a true keyword reads as -1, never 1";
    longest = std::max(longest, std::string_view(kw).size());
  }
  for (const char* kw : t.zero) {
    EXPECT_EQ(Read(c, kw), 0) << kw;
    longest = std::max(longest, std::string_view(kw).size());
  }
  EXPECT_EQ(c->GetMaxCommandLength(), static_cast<LONG>(longest));
  // A table with a single keyword for 1 knows neither word. Longer tables are exempt because they
  // may accept them: "IMelcaroZt48Sample.TestEnable", for one, reads "ON" as 0.
  if (t.one.size() == 1) {
    EXPECT_EQ(Read(c, "ON"), std::nullopt);
    EXPECT_EQ(Read(c, "OFF"), std::nullopt);
  }
  // Case is ignored in the member key but not in the keyword, so lower-case "on" is refused even
  // by tables that accept "ON".
  EXPECT_EQ(Read(c, "on"), std::nullopt);
  EXPECT_EQ(Read(c, ""), std::nullopt);
  EXPECT_EQ(Write(c, -1, "ZT4801PD"), t.minusOne.front());
}

TEST_P(BoolKeyTest, KeyMatchesInAnyCase) {
  const char* key = GetParam().memberKey;
  const IEnumCommandConverter* c = GetEnumCommandConverter<VARIANT_BOOL>(key);
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>(Lower(key)), c);
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>(Upper(key)), c);
  // A key with a trailing space does not come back as null here, as it would for an enumeration.
  // It counts as unlisted and gets the default converter, so the check is that the address
  // differs.
  EXPECT_NE(GetEnumCommandConverter<VARIANT_BOOL>(std::string(key) + " "), c);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BoolKeyTest, ::testing::ValuesIn(kBoolKeys),
                         [](const ::testing::TestParamInfo<BoolKeyCase>& info) {
                           // No index is added here, so every row of kBoolKeys needs a member key
                           // that is still unique once dots become underscores.
                           std::string name = info.param.memberKey;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(BoolCatalogue, EveryListedKeyHasAConverterOfItsOwn) {
  std::set<const IEnumCommandConverter*> converters;
  for (const BoolKeyCase& k : kBoolKeys) converters.insert(GetEnumCommandConverter<VARIANT_BOOL>(k.memberKey));
  EXPECT_EQ(std::size(kBoolKeys), 99u);
  // As many converters as rows means that no two listed keys share one, even where their keywords
  // are the same.
  EXPECT_EQ(converters.size(), 99u);
  // The converter for unlisted keys is a separate object, so a listed key never resolves to the
  // shared default.
  EXPECT_FALSE(converters.count(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48Anything.Else")));
}

TEST(BoolCatalogue, UnlistedKeysShareTheDefaultOneZeroTable) {
  const IEnumCommandConverter* d = GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48SourceACW.Voltage");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>("no such member"), d);
  // The trailing space makes this an unlisted key, so it lands on the default table and not on the
  // one for the buzzer.
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48System.Beep "), d);
  EXPECT_EQ(Write(d, 1), "1");
  // Writing and reading are not mirror images for true: 1 and -1 both become "1", but "1" comes
  // back as -1.
  EXPECT_EQ(Write(d, -1), "1");
  EXPECT_EQ(Write(d, 0), "0");
  EXPECT_EQ(Read(d, "1"), -1);
  EXPECT_EQ(Read(d, "0"), 0);
  EXPECT_EQ(Read(d, "ON"), std::nullopt);
  EXPECT_EQ(d->GetMaxCommandLength(), 1);
}

// An empty key and an unlisted key are different cases. The empty one selects a listed table, the
// unlisted one gets the shared default.
TEST(BoolCatalogue, EmptyKeyIsTheBuzzer) {
  EXPECT_EQ(GetEnumCommandConverter<VARIANT_BOOL>(""), GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48System.Beep"));
  EXPECT_EQ(GetEnumCommandConverter("VARIANT_BOOL", ""), GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48System.Beep"));
}

TEST(BoolCatalogue, NeighbouringKeysDiffer) {
  // The earth continuity AC scale is inverted; its DC twin is not.
  EXPECT_EQ(Write(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48Calculate.ECACScale"), -1), "0");
  EXPECT_EQ(Write(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48Calculate.ECDCScale"), -1), "1");
  // Spelling of the member decides: "Judgment" beside "Judgement".
  EXPECT_EQ(Write(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48SensePD.JudgementState"), -1), "ON");
  EXPECT_EQ(Write(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48SensePD.JudgmentState"), -1), "1");
  // This member is inverted like the AC scale but writes words, so true becomes "OFF".
  EXPECT_EQ(Write(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48Sample.TestEnable"), -1), "OFF");
}

// ---------------------------------------------------------------------------
// Which keys have a table of their own.

TEST_P(EnumKeyTest, HasATableOfItsOwn) {
  const EnumKeyCase& k = GetParam();
  const std::string e = k.enumeration;
  EXPECT_TRUE(mezt48::HasOwnKeywordTable(e, k.memberKey));
  // Case is ignored in both names, just as in the converter lookup, while the key still has to
  // match whole.
  EXPECT_TRUE(mezt48::HasOwnKeywordTable(Upper(e), Lower(k.memberKey)));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable(e, std::string(k.memberKey) + " "));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable(e, std::string(k.memberKey).substr(1)));
}

TEST_P(BoolKeyTest, HasATableOfItsOwn) {
  const char* key = GetParam().memberKey;
  EXPECT_TRUE(mezt48::HasOwnKeywordTable("VARIANT_BOOL", key));
  EXPECT_TRUE(mezt48::HasOwnKeywordTable("variant_bool", Upper(key)));
  // The converter lookup would hand out the default table for this key. The question here is
  // narrower, so the answer has to be no.
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("VARIANT_BOOL", std::string(key) + " "));
}

TEST(OwnTables, KeysWithoutATableAreTold) {
  // An unlisted Boolean key still gets the "1"/"0" table, but not its own.
  EXPECT_NE(GetEnumCommandConverter<VARIANT_BOOL>("IMelcaroZt48SourceACW.Voltage"), nullptr);
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("VARIANT_BOOL", "IMelcaroZt48SourceACW.Voltage"));
  // An empty key selects the first key's table, which is no table of its own.
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("VARIANT_BOOL", ""));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("Terminal", ""));
  // Keys of other enumerations, misspelt keys and types without tables.
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("TerminalGround", "IMelcaroZt48RouteACW.SetTerminal"));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("Condition", "IMelcaroZt48SensePatient.Condition"));
  // Set against the line above, one letter decides between a table and none.
  EXPECT_TRUE(mezt48::HasOwnKeywordTable("Condition", "IMelcaroZt48SensePatient.Conditon"));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("ErrorCodes", "IMelcaroZt48System.Beep"));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("", "IMelcaroZt48System.Beep"));
  EXPECT_FALSE(mezt48::HasOwnKeywordTable("VisaStatusCode", "IMelcaroZt48System.Beep"));
}

// For enumerations the two functions have to agree on every pair, listed or not. VARIANT_BOOL is
// left out because its default table gives a converter to keys that own no table.
TEST(OwnTables, AnEnumerationKeyHasOneExactlyWhenItFindsAConverter) {
  std::set<std::string> enumerations;
  for (const EnumKeyCase& k : kEnumKeys) enumerations.insert(k.enumeration);
  for (const std::string& e : enumerations)
    for (const EnumKeyCase& k : kEnumKeys)
      EXPECT_EQ(mezt48::HasOwnKeywordTable(e, k.memberKey), GetEnumCommandConverter(e, k.memberKey) != nullptr)
          << e << " " << k.memberKey;
}

}  // namespace
