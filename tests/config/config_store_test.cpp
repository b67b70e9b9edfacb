// The configuration store: its file format and its COM objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config_test_support.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/iviconfig_data.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48::iviconfig {
namespace {

using mezt48::testing::TempDir;

// Shared by the file tests and the object tests, which rely on its names, counts and positions.
// The flags use different spellings of true and false, including TRUE, 1 and 0. The logical name
// refers to a session defined further down, so references cannot be checked until the whole file
// is read.
const char kFullStore[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<IviConfigStore version="1">
  <LogicalName name="ZT48" session="Bench"/>
  <HardwareAsset name="Tester" ioResourceDescriptor="TCPIP::10.0.0.5::5025::SOCKET"/>
  <SoftwareModule name="mezt48">
    <PhysicalName name="Step!!Step7" rcName="Step"/>
    <DataComponent name="Configurable Initial Settings" type="Structure">
      <DataComponent name="Model" type="String" value="ZT4802"/>
    </DataComponent>
  </SoftwareModule>
  <DriverSession name="Bench" softwareModule="mezt48" hardwareAsset="Tester"
                 cache="false" interchangeCheck="TRUE" queryInstrStatus="1" rangeCheck="0"
                 recordCoercions="true" simulate="true" driverSetup="Model=ZT4801, Trace=false">
    <VirtualName name="Out" mapTo="Step">
      <VirtualRange name="r" min="1" max="3" startingPhysicalIndex="5"/>
    </VirtualName>
    <VirtualName name="Single" mapTo="Step!!Step3"/>
    <DataComponent name="Configurable Initial Settings" type="Structure">
      <DataComponent name="Retries" type="Integer" value="-12"/>
      <DataComponent name="Limit" type="Real" value="1.5e-3"/>
      <DataComponent name="Beeper" type="Boolean" value="false"/>
      <DataComponent name="Text" type="String" value=" keeps blanks "/>
      <DataComponent name="Handle" type="APIReference"/>
    </DataComponent>
  </DriverSession>
  <DriverSession name="Plain"/>
</IviConfigStore>
)";

TEST(StoreFile, ReadsEveryPart) {
  StoreData data;
  std::string error;
  ASSERT_EQ(ParseStoreXml(kFullStore, "full.xml", &data, &error), S_OK) << error;
  ASSERT_EQ(data.logicalNames.size(), 1u);
  EXPECT_EQ(data.logicalNames[0].session, "Bench");
  ASSERT_EQ(data.hardwareAssets.size(), 1u);
  EXPECT_EQ(data.hardwareAssets[0].ioResourceDescriptor, "TCPIP::10.0.0.5::5025::SOCKET");
  ASSERT_EQ(data.softwareModules.size(), 1u);
  EXPECT_EQ(data.softwareModules[0].physicalNames[0].name, "Step!!Step7");
  EXPECT_EQ(data.softwareModules[0].physicalNames[0].rcName, "Step");
  ASSERT_EQ(data.driverSessions.size(), 2u);
  // The flags of this session differ from the defaults seen in the Plain session below wherever
  // the test can tell, for example cache and rangeCheck are false here and true there.
  const DriverSession& s = data.driverSessions[0];
  EXPECT_FALSE(s.cache);
  EXPECT_TRUE(s.interchangeCheck);
  EXPECT_TRUE(s.queryInstrStatus);
  EXPECT_FALSE(s.rangeCheck);
  EXPECT_TRUE(s.recordCoercions);
  EXPECT_TRUE(s.simulate);
  EXPECT_EQ(s.driverSetup, "Model=ZT4801, Trace=false");
  ASSERT_EQ(s.virtualNames.size(), 2u);
  ASSERT_EQ(s.virtualNames[0].ranges.size(), 1u);
  EXPECT_EQ(s.virtualNames[0].ranges[0].max, 3);
  EXPECT_EQ(s.virtualNames[0].ranges[0].startingPhysicalIndex, 5);
  EXPECT_TRUE(s.virtualNames[1].ranges.empty());
  // The settings sit one level down, inside the Structure that is the session's single top-level
  // component.
  const std::vector<DataComponent>& settings = s.dataComponents.at(0).components;
  ASSERT_EQ(settings.size(), 5u);
  EXPECT_EQ(settings[0].integer, -12);
  EXPECT_DOUBLE_EQ(settings[1].real, 1.5e-3);
  EXPECT_FALSE(settings[2].boolean);
  // Blanks at both ends of a value are content and must survive the parser.
  EXPECT_EQ(settings[3].text, " keeps blanks ");
  EXPECT_EQ(settings[4].type, "APIReference");
  // Omitted flags take the driver's defaults.
  const DriverSession& plain = data.driverSessions[1];
  EXPECT_TRUE(plain.cache);
  EXPECT_TRUE(plain.rangeCheck);
  EXPECT_FALSE(plain.simulate);
  EXPECT_TRUE(plain.hardwareAsset.empty());
}

// One faulty file per row, with the line the error must name. The line is that of the element at
// fault, counted from 1.
struct BadFile {
  const char* what;
  const char* xml;
  int line;
  const char* message;  // a part of the error text
};

class StoreFileFaults : public ::testing::TestWithParam<BadFile> {};

TEST_P(StoreFileFaults, NameTheFileAndLine) {
  const BadFile& c = GetParam();
  StoreData data;
  // A marker entry: parsing must leave the caller's data untouched on failure, so this one has to
  // be there afterwards.
  data.logicalNames.push_back({"kept", "x"});
  std::string error;
  EXPECT_EQ(ParseStoreXml(c.xml, "/etc/ivi/store.xml", &data, &error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix of path, line and colon.
  EXPECT_EQ(error.rfind("/etc/ivi/store.xml:" + std::to_string(c.line) + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  ASSERT_EQ(data.logicalNames.size(), 1u) << "a failed read leaves the output alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFileFaults,
    ::testing::Values(
        BadFile{"NotWellFormed", "<IviConfigStore>\n<DriverSession name=\"a\">\n</IviConfigStore>\n", 3,
                "not well-formed"},
        BadFile{"Empty", "", 1, "not well-formed"},
        BadFile{"WrongRoot", "<?xml version=\"1.0\"?>\n<Store/>\n", 2, "root element"},
        BadFile{"Version", "<IviConfigStore version=\"2\"/>", 1, "version '2'"},
        BadFile{"UnknownElement", "<IviConfigStore>\n<DriverSession name=\"a\">\n<Range/>\n</DriverSession>\n</IviConfigStore>",
                3, "unknown element <Range>"},
        BadFile{"UnknownAttribute", "<IviConfigStore>\n\n<DriverSession name=\"a\" simulat=\"true\"/></IviConfigStore>", 3,
                "unknown attribute 'simulat'"},
        BadFile{"BadBoolean", "<IviConfigStore>\n<DriverSession name=\"a\" simulate=\"yes\"/></IviConfigStore>", 2,
                "'simulate' must be true or false, not 'yes'"},
        BadFile{"MissingName", "<IviConfigStore>\n<HardwareAsset ioResourceDescriptor=\"x\"/></IviConfigStore>", 2,
                "non-empty 'name'"},
        BadFile{"DuplicateSession",
                "<IviConfigStore>\n<DriverSession name=\"Bench\"/>\n<DriverSession name=\"BENCH\"/></IviConfigStore>", 3,
                "duplicate driver session name 'BENCH'"},
        BadFile{"UndefinedAsset",
                "<IviConfigStore>\n<DriverSession name=\"a\"\n hardwareAsset=\"Nowhere\"/>\n</IviConfigStore>", 2,
                "hardware asset 'Nowhere' is not defined"},
        BadFile{"UndefinedSession", "<IviConfigStore>\n<LogicalName name=\"L\" session=\"S\"/>\n</IviConfigStore>", 2,
                "driver session 'S' is not defined"},
        BadFile{"IntegerText",
                "<IviConfigStore><SoftwareModule name=\"m\">\n<DataComponent name=\"n\" type=\"Integer\" "
                "value=\"twelve\"/></SoftwareModule></IviConfigStore>",
                2, "whole number"},
        BadFile{"RangeOverflow",
                "<IviConfigStore><DriverSession name=\"s\"><VirtualName name=\"v\" mapTo=\"Step\">\n"
                "<VirtualRange min=\"2147483648\" max=\"1\" startingPhysicalIndex=\"1\"/>"
                "</VirtualName></DriverSession></IviConfigStore>",
                2, "'min' must be a whole number"},
        BadFile{"RealWithComma",
                "<IviConfigStore><SoftwareModule name=\"m\">\n<DataComponent name=\"n\" type=\"Real\" "
                "value=\"1,5\"/></SoftwareModule></IviConfigStore>",
                2, "must be a number"},
        BadFile{"StructureValue",
                "<IviConfigStore><SoftwareModule name=\"m\">\n<DataComponent name=\"n\" type=\"Structure\" "
                "value=\"1\"/></SoftwareModule></IviConfigStore>",
                2, "a Structure has no 'value'"},
        BadFile{"StrayText", "<IviConfigStore>\n<DriverSession name=\"a\">oops</DriverSession></IviConfigStore>", 2,
                "unexpected text 'oops'"},
        // Text quoted from the file is shown on one line.
        BadFile{"StrayTextOfTwoLines", "<IviConfigStore>\n<DriverSession name=\"a\">o\tops\nagain</DriverSession></IviConfigStore>",
                2, "unexpected text 'o\\tops\\nagain'"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.what); });

// A megabyte from the file (a name, a value) is quoted cut in the middle,
// each where the reason names it, and the reason's own words come whole:
// a whole reason is longer than one quoted part may be.
TEST(StoreFile, HugeTextsFromTheFileAreQuotedBoundedInWholeReasons) {
  // 1048576 characters. The first file uses the text as an element name and as an attribute value,
  // and the path contains it too.
  const std::string huge(1 << 20, 'v');
  const std::string xml = "<IviConfigStore>\n<" + huge + " name=\"" + huge + "\"/></IviConfigStore>";
  StoreData data;
  std::string error;
  EXPECT_EQ(ParseStoreXml(xml, "/etc/ivi/" + huge + ".xml", &data, &error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The limit covers the complete message, with two cut texts in it: the path and the element
  // name. The checks below look at both ends of each, since the cut is made in the middle.
  EXPECT_LT(error.size(), 1024u) << error.substr(0, 1024);
  EXPECT_EQ(error.rfind("/etc/ivi/vvv", 0), 0u) << error;
  EXPECT_NE(error.find("vvv.xml:2: unknown element <vvv"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("vvv> in <IviConfigStore>")) << error;

  const std::string value = "<IviConfigStore>\n<DriverSession name=\"a\" simulate=\"" + huge + "\"/></IviConfigStore>";
  EXPECT_EQ(ParseStoreXml(value, "store.xml", &data, &error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // One huge text is quoted here and the file name is short, so the limit is half of the one
  // above.
  EXPECT_LT(error.size(), 512u) << error.substr(0, 512);
  EXPECT_EQ(error.rfind("store.xml:2: 'simulate' must be true or false, not 'vvv", 0), 0u) << error;
  EXPECT_TRUE(error.ends_with("vvv'")) << error;
}

// A store whose software module holds Structures nested `depth` deep, one
// per line from line 3 on, the innermost holding a String.
std::string NestedStore(int depth) {
  std::string xml = "<IviConfigStore>\n<SoftwareModule name=\"m\">\n";
  for (int i = 0; i < depth; ++i) xml += "<DataComponent name=\"s\" type=\"Structure\">\n";
  xml += "<DataComponent name=\"v\" type=\"String\" value=\"deep\"/>";
  for (int i = 0; i < depth; ++i) xml += "</DataComponent>";
  return xml + "</SoftwareModule></IviConfigStore>\n";
}

// Structures nest 64 deep at most; a deeper store, however deep, is
// refused at its 65th level with the line, without a call per level.
TEST(StoreFile, StructuresNestAtMost64Deep) {
  // Ties the literal depths and the line number below to the constant. If the limit changes, this
  // stops the build until they are adapted.
  static_assert(kMaxStructureDepth == 64);
  StoreData data;
  std::string error;
  ASSERT_EQ(ParseStoreXml(NestedStore(64), "deep.xml", &data, &error), S_OK) << error;
  const DataComponent* c = &data.softwareModules.at(0).dataComponents.at(0);
  // The pointer starts at level 1, so 63 steps bring it to level 64, whose child is the String.
  for (int level = 1; level < 64; ++level) c = &c->components.at(0);
  EXPECT_EQ(c->components.at(0).text, "deep");
  // Reading back what was written shows that the writer can produce the deepest store the parser
  // accepts.
  StoreData again;
  EXPECT_EQ(ParseStoreXml(WriteStoreXml(data), "written.xml", &again, &error), S_OK) << error;
  for (int depth : {65, 50000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(ParseStoreXml(NestedStore(depth), "deep.xml", &data, &error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(error, "deep.xml:67: Structures nest deeper than 64 levels");
  }
}

// Thousands of elements of a kind, each name checked against the others,
// and references among them.
TEST(StoreFile, ManySiblingsAreCheckedForDuplicates) {
  std::string xml = "<IviConfigStore>\n";
  for (int i = 0; i < 5000; ++i) {
    std::string n = std::to_string(i);
    // The session refers to its asset in lower case, a17 for A17, so references are matched
    // without regard to case as well.
    xml += "<HardwareAsset name=\"A" + n + "\"/><DriverSession name=\"S" + n + "\" hardwareAsset=\"a" + n + "\"/>\n";
  }
  StoreData data;
  std::string error;
  ASSERT_EQ(ParseStoreXml(xml + "</IviConfigStore>", "many.xml", &data, &error), S_OK) << error;
  EXPECT_EQ(data.hardwareAssets.size(), 5000u);
  EXPECT_EQ(ParseStoreXml(xml + "<HardwareAsset name=\"a4321\"/></IviConfigStore>", "many.xml", &data, &error),
            HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(error, "many.xml:5002: duplicate hardware asset name 'a4321'");
}

// What a store becomes in memory is bounded by its tags and attributes,
// counted as its '<' and '=' characters wherever they are: a store at the
// bound is read, one more is refused before it is parsed (as one made of
// 60 MiB of empty elements would be, well-formed and within the size bound).
TEST(StoreFile, TagsAndAttributesAreBounded) {
  // The expected message further down contains this number as text, so the two have to change
  // together.
  static_assert(kMaxStoreMarkup == 1000000);
  // Three '<' and one '=' besides those of the comment.
  auto store = [](std::size_t comment) {
    // The three '<' open the root, the comment and the closing tag, and the '=' belongs to the
    // version attribute. With 999996 characters in the comment the total is exactly 1000000, and
    // with 999997 it is one too many.
    return "<IviConfigStore version=\"1\">\n<!--" + std::string(comment, '=') + "-->\n</IviConfigStore>\n";
  };
  StoreData data;
  std::string error;
  EXPECT_EQ(ParseStoreXml(store(kMaxStoreMarkup - 4), "bound.xml", &data, &error), S_OK) << error;
  EXPECT_EQ(ParseStoreXml(store(kMaxStoreMarkup - 3), "bound.xml", &data, &error),
            HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // This message has a file name but no line, as the count is taken before any parsing.
  EXPECT_EQ(error,
            "bound.xml: its tags and attributes, counted as its '<' and '=' characters, are more than 1000000, the "
            "most a store read here may hold; keep in it only the driver sessions, software modules, hardware assets "
            "and logical names in use");
}

TEST(StoreFile, ReportsFilesThatCannotBeRead) {
  TempDir dir;
  StoreData data;
  std::string error;
  // The folder exists and the file does not. The next case uses a regular file as a folder, so
  // there it is the path that cannot be followed, and the error code differs.
  EXPECT_EQ(LoadStoreFile(dir.Path() + "/absent.xml", &data, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::string file = dir.Write("file", "");
  EXPECT_EQ(LoadStoreFile(file + "/store.xml", &data, &error), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // Reading a folder has to fail, but the test leaves open with which code.
  HRESULT hr = LoadStoreFile(dir.Path(), &data, &error);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "a folder is not a missing file";
  std::string path = dir.Write("store.xml", kFullStore);
  ASSERT_EQ(LoadStoreFile(path, &data, &error), S_OK) << error;
  EXPECT_EQ(data.driverSessions.size(), 2u);
}

// The store file of docs/configuration.md parses as documented.
TEST(StoreFile, ReadmeExampleIsValid) {
  // The environment has to provide the source folder. The test fails rather than being skipped
  // when the variable is not set.
  const char* source = std::getenv("MEZT48_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream readme(std::string(source) + "/docs/configuration.md");
  std::stringstream text;
  text << readme.rdbuf();
  std::string doc = text.str();
  std::size_t root = doc.find("<IviConfigStore");
  ASSERT_NE(root, std::string::npos) << "docs/configuration.md shows a store file";
  // Looks backwards from the root element for the opening fence and forwards for the closing one,
  // so other code blocks in the document do not matter.
  std::size_t begin = doc.rfind("```xml\n", root);
  std::size_t end = doc.find("```", root);
  ASSERT_NE(begin, std::string::npos);
  StoreData data;
  std::string error;
  // The 7 is the length of the opening fence with its language name and line break. It is skipped
  // at the start and taken off the length.
  EXPECT_EQ(ParseStoreXml(doc.substr(begin + 7, end - begin - 7), "docs/configuration.md", &data, &error), S_OK) << error;
  EXPECT_FALSE(data.driverSessions.empty());
}

// --- The COM objects.

class StoreObjects : public ::testing::Test {
 protected:
  // The objects are made straight from parsed data, without a file, so no location is involved
  // until a test loads one.
  void SetUp() override {
    StoreData data;
    std::string error;
    ASSERT_EQ(ParseStoreXml(kFullStore, "full.xml", &data, &error), S_OK) << error;
    ASSERT_EQ(CreateConfigStore(std::move(data), store_.GetAddressOf()), S_OK);
  }

  // The expected result is checked here, so callers that look for a failure pass its code and may
  // ignore the returned pointer, which is then null.
  ComPtr<IIviDriverSession> Session(const char* name, HRESULT expected = S_OK) {
    ComPtr<IIviDriverSession> session;
    BStr text(name);
    EXPECT_EQ(store_->GetDriverSession(text.Get(), session.GetAddressOf()), expected) << name;
    return session;
  }

  // The string is taken by reference because the getter that fills it runs as the other argument
  // of the same call. The order of the two arguments is not fixed, but both are done before the
  // body reads the value.
  static std::string Text(HRESULT hr, BStr& value) {
    EXPECT_EQ(hr, S_OK);
    return value.Utf8();
  }

  ComPtr<IIviConfigStore> store_;
};

TEST_F(StoreObjects, FindsSessionsByLogicalOrSessionName) {
  // ZT48 is the logical name that leads to the session Bench. Both kinds of name are accepted in
  // any case, and all four must end at the same session.
  for (const char* name : {"ZT48", "zt48", "Bench", "BENCH"}) {
    ComPtr<IIviDriverSession> session = Session(name);
    ASSERT_TRUE(session) << name;
    BStr text;
    EXPECT_EQ(Text(session->get_Name(text.Out()), text), "Bench");
  }
  // A resource descriptor is not a name in the store, so the lookup refuses it instead of making
  // up a session.
  ComPtr<IIviDriverSession> none = Session("TCPIP::1.2.3.4::INSTR", E_INVALIDARG);
  EXPECT_FALSE(none);
  // With both arguments null, it is the missing output pointer that decides the error.
  EXPECT_EQ(store_->GetDriverSession(nullptr, nullptr), E_POINTER);
}

TEST_F(StoreObjects, SessionServesItsSettings) {
  ComPtr<IIviDriverSession> session = Session("ZT48");
  ASSERT_TRUE(session);
  // Starts as the opposite of the expected value, so a getter that writes nothing would be
  // noticed.
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(session->get_Cache(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(session->get_Simulate(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  BStr text;
  EXPECT_EQ(Text(session->get_DriverSetup(text.Out()), text), "Model=ZT4801, Trace=false");

  ComPtr<IIviHardwareAsset> asset;
  ASSERT_EQ(session->get_HardwareAsset(asset.GetAddressOf()), S_OK);
  ASSERT_TRUE(asset);
  EXPECT_EQ(Text(asset->get_IOResourceDescriptor(text.Out()), text), "TCPIP::10.0.0.5::5025::SOCKET");
  ComPtr<IIviSoftwareModule> module;
  ASSERT_EQ(session->get_SoftwareModule(module.GetAddressOf()), S_OK);
  ASSERT_TRUE(module);
  EXPECT_EQ(Text(module->get_Name(text.Out()), text), "mezt48");

  ComPtr<IIviDriverSession> plain = Session("Plain");
  ASSERT_TRUE(plain);
  // Both pointers still hold the objects of the first session. Clearing them ensures that the null
  // results below belong to the Plain session.
  asset = nullptr;
  module = nullptr;
  EXPECT_EQ(plain->get_HardwareAsset(asset.GetAddressOf()), S_OK);
  EXPECT_FALSE(asset) << "no asset: S_OK and null";
  EXPECT_EQ(plain->get_SoftwareModule(module.GetAddressOf()), S_OK);
  EXPECT_FALSE(module);
}

TEST_F(StoreObjects, CollectionsTakePositionsAndNames) {
  ComPtr<IIviSoftwareModuleCollection> modules;
  ASSERT_EQ(store_->get_SoftwareModules(modules.GetAddressOf()), S_OK);
  LONG count = 0;
  EXPECT_EQ(modules->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);

  Variant index;
  index.vt = VT_I2;
  // Positions count from 1. With one module in the store, 0, 2 and -1 are all outside the range.
  index.iVal = 1;
  ComPtr<IIviSoftwareModule> module;
  EXPECT_EQ(modules->get_Item(index, module.GetAddressOf()), S_OK);
  EXPECT_TRUE(module);
  for (SHORT bad : {0, 2, -1}) {
    index.iVal = bad;
    // The previous module is released before each call, and a refused index must leave the pointer
    // null.
    EXPECT_EQ(modules->get_Item(index, module.ReleaseAndGetAddressOf()), E_INVALIDARG) << bad;
    EXPECT_FALSE(module);
  }
  Variant name;
  name.vt = VT_BSTR;
  name.bstrVal = BstrFromUtf8("MEZT48");
  EXPECT_EQ(modules->get_Item(name, module.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(module);
  // The variant holds a plain string that is about to be overwritten, so the old one is freed
  // first.
  SysFreeString(name.bstrVal);
  name.bstrVal = BstrFromUtf8("other");
  EXPECT_EQ(modules->get_Item(name, module.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(StoreObjects, ComponentsOfferTheInterfaceTheirTypeNames) {
  ComPtr<IIviDriverSession> session = Session("Bench");
  ComPtr<IIviDataComponentCollection> top;
  ASSERT_EQ(session->get_DataComponents(top.GetAddressOf()), S_OK);
  Variant name;
  name.vt = VT_BSTR;
  name.bstrVal = BstrFromUtf8("configurable initial settings");
  ComPtr<IIviDataComponent> component;
  ASSERT_EQ(top->get_Item(name, component.GetAddressOf()), S_OK);
  ComPtr<IIviStructure> structure;
  // As queries the object for another interface. The component's type in the store decides which
  // one it has, and asking for one of a different type gives E_NOINTERFACE.
  ASSERT_EQ(component.As(&structure), S_OK);
  ComPtr<IIviDataComponentCollection> settings;
  ASSERT_EQ(structure->get_DataComponents(settings.GetAddressOf()), S_OK);

  Variant position;
  position.vt = VT_I4;
  // Position 1 is the first setting, the one at index 0 in the parsed data.
  position.lVal = 1;  // Retries, an Integer
  ASSERT_EQ(settings->get_Item(position, component.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IIviInteger> integer;
  ASSERT_EQ(component.As(&integer), S_OK);
  LONG value = 0;
  EXPECT_EQ(integer->get_Value(&value), S_OK);
  EXPECT_EQ(value, -12);
  ComPtr<IIviString> text;
  EXPECT_EQ(component.As(&text), E_NOINTERFACE);
  ComPtr<IIviStructure> notStructure;
  EXPECT_EQ(component.As(&notStructure), E_NOINTERFACE);

  position.lVal = 5;  // Handle, an APIReference: no typed interface
  ASSERT_EQ(settings->get_Item(position, component.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(component.As(&integer), E_NOINTERFACE);
  BStr type;
  // The common component interface still tells the type name, which is how a client can recognise
  // a component without a typed interface.
  EXPECT_EQ(component->get_Type(type.Out()), S_OK);
  EXPECT_EQ(type.Utf8(), "APIReference");
}

TEST_F(StoreObjects, DeserializeReplacesContentsOrReportsTheFault) {
  TempDir dir;
  std::string good = dir.Write("good.xml", "<IviConfigStore><DriverSession name=\"Other\"/></IviConfigStore>");
  std::string bad = dir.Write("bad.xml", "<IviConfigStore>\n\n<DriverSession/>\n</IviConfigStore>");

  BStr location(bad);
  EXPECT_EQ(store_->Deserialize(location.Get()), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  ComPtr<IErrorInfo> info;
  // The description travels through the thread's COM error object, apart from the HRESULT. It is
  // fetched directly after the failed call, before another call can replace it.
  ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
  BStr description;
  ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8().rfind(bad + ":3: ", 0), 0u) << description.Utf8();
  EXPECT_TRUE(Session("Bench")) << "a failed load keeps the contents";

  BStr missing(dir.Path() + "/none.xml");
  EXPECT_EQ(store_->Deserialize(missing.Get()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A null location is reported as a path that was not found, and not as a bad pointer.
  EXPECT_EQ(store_->Deserialize(nullptr), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  // Taken before the contents are replaced, to be read again at the end of the test.
  ComPtr<IIviDriverSession> kept = Session("Bench");
  location = BStr(good);
  ASSERT_EQ(store_->Deserialize(location.Get()), S_OK);
  EXPECT_TRUE(Session("Other"));
  // Here the check inside the helper is the point: the old session must be gone, so the load
  // replaces the contents and does not merge them.
  Session("Bench", E_INVALIDARG);
  BStr actual;
  EXPECT_EQ(store_->get_ActualLocation(actual.Out()), S_OK);
  EXPECT_EQ(actual.Utf8(), good);
  // Objects handed out before keep what they showed.
  BStr setup;
  // The session object does not depend on the store's current contents, so it still returns the
  // setup text from before the load.
  EXPECT_EQ(kept->get_DriverSetup(setup.Out()), S_OK);
  EXPECT_EQ(setup.Utf8(), "Model=ZT4801, Trace=false");
}

TEST(StoreClass, CreatesEmptyStoresWithoutAggregation) {
  ComPtr<IIviConfigStore> store;
  ASSERT_EQ(IviConfigStore_CreateInstance(nullptr, IIviConfigStore::iid, reinterpret_cast<void**>(store.GetAddressOf())),
            S_OK);
  ComPtr<IIviSoftwareModuleCollection> modules;
  ASSERT_EQ(store->get_SoftwareModules(modules.GetAddressOf()), S_OK);
  LONG count = -1;
  EXPECT_EQ(modules->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // Non-null at the start, so the null check proves that the refused call cleared it. Passing an
  // outer object asks for aggregation, which the class does not support.
  void* object = &count;
  EXPECT_EQ(IviConfigStore_CreateInstance(store.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  // The process-default location is one setting for the whole process.
  BStr location("/tmp/somewhere.xml");
  ASSERT_EQ(store->put_ProcessDefaultLocation(location.Get()), S_OK);
  // A second, independent store reads back what was set through the first.
  ComPtr<IIviConfigStore> other;
  ASSERT_EQ(IviConfigStore_CreateInstance(nullptr, IIviConfigStore::iid, reinterpret_cast<void**>(other.GetAddressOf())),
            S_OK);
  BStr read;
  EXPECT_EQ(other->get_ProcessDefaultLocation(read.Out()), S_OK);
  EXPECT_EQ(read.Utf8(), "/tmp/somewhere.xml");
  // The setting outlives both stores, so it is cleared for the tests that run later in this
  // process.
  ASSERT_EQ(store->put_ProcessDefaultLocation(nullptr), S_OK);
}

}  // namespace
}  // namespace mezt48::iviconfig
