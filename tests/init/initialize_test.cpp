// Initialize and Close without an instrument: argument and state checks,
// configuration failures, the model check, the Steps, the trace, and the
// state a failure leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "init/init_test_support.h"
#include "support/forked_child.h"

namespace mezt48::test {
namespace {

using InitializeTest = InitTest;

TEST_F(InitializeTest, SimulatedInitializeBuildsTheStepsAndCloseReleasesThem) {
  ULONG refs = object_->RefCount();
  ASSERT_EQ(Simulate("", true, true), S_OK);
  EXPECT_TRUE(object_->IsInitialized());
  EXPECT_TRUE(object_->IsRoot());
  EXPECT_EQ(StepCount(), 100u);
  EXPECT_TRUE(object_->GetResetOnInitialize());
  EXPECT_TRUE(object_->GetIdQueryOnInitialize());
  EXPECT_EQ(Flag(driver_.Get(), &IMelcaroZt48::get_Initialized), VARIANT_TRUE);

  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_FALSE(object_->IsInitialized());
  EXPECT_EQ(StepCount(), 0u);
  EXPECT_EQ(object_->GetRoot(), nullptr);
  EXPECT_EQ(Flag(driver_.Get(), &IMelcaroZt48::get_Initialized), VARIANT_FALSE);
  EXPECT_EQ(object_->RefCount(), refs);  // the Steps' references are gone
}

TEST_F(InitializeTest, CloseEmptiesTheStoreAndTheDriverSetupTextAndKeepsTheRest) {
  ASSERT_EQ(Simulate("Cache=false, DriverSetup=Model=ZT4803"), S_OK);
  CCacheEntry<double>* entry = nullptr;
  ASSERT_EQ(object_->GetCacheEntry("IMelcaroZt48SourceACW.Voltage", &entry), S_OK);
  entry->SetValue(100.0);
  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_EQ(object_->Store().Size(), 0u);
  EXPECT_EQ(object_->Configuration().driverSetup, "");
  EXPECT_FALSE(object_->Flags().cache);
  EXPECT_EQ(object_->InstrumentModelText(), "ZT4803");
  EXPECT_EQ(object_->Configuration().ioResourceDescriptor, "SimTester");
}

// Every refusal before the driver marks itself initialised: the exact text,
// and nothing built.
struct RefusalCase {
  const char* name;
  const char* options;
  bool idQuery;
  HRESULT hr;
  const char* text;
};

class InitializeRefusalTest : public InitTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InitializeRefusalTest, FailsWithItsMessageAndLeavesTheDriverUninitialised) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(Initialize("SimTester", c.options, c.idQuery), c.hr);
  EXPECT_EQ(ErrorText(), c.text);
  EXPECT_FALSE(object_->IsInitialized());
  EXPECT_EQ(StepCount(), 0u);
  EXPECT_EQ(object_->GetRoot(), nullptr);
  // A later Initialize starts afresh (the model text of a failed one stays).
  ASSERT_EQ(Simulate("DriverSetup=Model=ZT4800"), S_OK);
  EXPECT_EQ(StepCount(), 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeRefusalTest,
    ::testing::Values(
        RefusalCase{"InterchangeCheck", "Simulate=true, InterchangeCheck=true", true, kBadOptionValue,
                    "MelcaroZt48: The 'True' value in the option string is unknown.\r\n"
                    "Interchange checking is not supported by the driver."},
        RefusalCase{"BadFlagValue", "Simulate=yes", true, kBadOptionValue,
                    "MelcaroZt48: The 'yes' value in the option string is unknown."},
        RefusalCase{"UnknownSimulatedModel", "Simulate=true, DriverSetup=Model=ZT9999", true, kIdQueryFailed,
                    "MelcaroZt48: Instrument ID query failed.\r\nUnrecognized model: ZT9999."},
        RefusalCase{"ModelWithAControlCharacter", "Simulate=true, DriverSetup=Model=ZT\x01" "99", true, kIdQueryFailed,
                    "MelcaroZt48: Instrument ID query failed.\r\nUnrecognized model: ZT\\x0199."},
        RefusalCase{"EmptyOptionName", "Simulate=true, =1", true, kInvalidValue,
                    "MelcaroZt48: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitializeTest, NullResourceNameIsRefusedAndAnEmptyOneAccepted) {
  EXPECT_EQ(driver_->Initialize(nullptr, VARIANT_TRUE, VARIANT_FALSE, nullptr), kInvalidValue);
  EXPECT_EQ(ErrorText(), "MelcaroZt48: Invalid value '0' for method 'Initialize', parameter 'ResourceName'.");
  EXPECT_FALSE(object_->IsInitialized());
  // A null option string counts as empty; an empty resource name goes on.
  BStr empty("");
  BStr options("Simulate=1");
  EXPECT_EQ(driver_->Initialize(empty.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_IoResourceDescriptor), "");
}

TEST_F(InitializeTest, SecondInitializeIsRefusedAndChangesNothing) {
  ASSERT_EQ(Simulate("DriverSetup=Model=ZT4801"), S_OK);
  EXPECT_EQ(Initialize("Other", "Simulate=true, Cache=false, DriverSetup=Model=ZT4802"), kAlreadyInitialized);
  EXPECT_EQ(ErrorText(), "MelcaroZt48: The driver is already initialized.");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4801");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_IoResourceDescriptor), "SimTester");
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_Cache), VARIANT_TRUE);
  EXPECT_EQ(StepCount(), 100u);
}

TEST_F(InitializeTest, CloseOfAnUninitialisedDriverIsRefused) {
  EXPECT_EQ(driver_->Close(), kNotInitialized);
  EXPECT_EQ(ErrorText(), "MelcaroZt48: A connection to the instrument has not been established.");
  ASSERT_EQ(Simulate(), S_OK);
  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_EQ(driver_->Close(), kNotInitialized);
}

// Initialize on the copy of a driver that fork() gave a child (the parent
// initialised it) fails as every call on the copy does, and says to let go
// of the copy first: the child's Close does, and Initialize then opens a
// session of the child's own. The parent's driver stays initialised.
TEST_F(InitializeTest, InitializeOnTheCopyThatForkMadeSaysToCloseTheCopyFirst) {
  ASSERT_EQ(Simulate(), S_OK);
  const int opener = getpid();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string wrong;
    const std::string expected =
        "MelcaroZt48: A connection to the instrument has not been established.\r\nThe session was opened by process " +
        std::to_string(opener) + "; this process (" + std::to_string(getpid()) +
        ") has only the copy that fork() made of it, which talks to no instrument. Close the copy first (Close), then "
        "call Initialize again; or release it and open the resource with a new driver object.";
    if (Simulate() != kNotInitialized) wrong += "Initialize on the copy did not fail. ";
    if (const std::string text = ErrorText(); text != expected) wrong += "Its text: " + text + "\n";
    if (driver_->Close() != S_OK) wrong += "Close of the copy: " + ErrorText() + "\n";
    if (Simulate() != S_OK) wrong += "Initialize after the Close: " + ErrorText() + "\n";
    ExitReporting(fds[1], wrong);
  }
  close(fds[1]);
  EXPECT_EQ(ChildsReport(pid, fds[0]), "");
  EXPECT_TRUE(object_->IsInitialized());
}

TEST_F(InitializeTest, IdQueryFalseAcceptsAnyModel) {
  ASSERT_EQ(Simulate("DriverSetup=Model=Bench Unit 7", false), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "Bench Unit 7");
}

TEST_F(InitializeTest, SimulatedModelDefaultsAndIsKeptAcrossInitialisations) {
  ASSERT_EQ(Simulate(), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4800");
  ASSERT_EQ(driver_->Close(), S_OK);
  ASSERT_EQ(Simulate("DriverSetup=Model=ZT4803LC"), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4803LC");
  ASSERT_EQ(driver_->Close(), S_OK);
  // No model named: the last one stays.
  ASSERT_EQ(Simulate(), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4803LC");
}

TEST_F(InitializeTest, NotSimulatingWithoutAnInstrumentFailsAndLeavesNothingBehind) {
  // No instrument answers on this resource.
  HRESULT hr = Initialize("TCPIP::127.0.0.1::1::SOCKET", "");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(object_->IsInitialized());
  EXPECT_EQ(StepCount(), 0u);
  ASSERT_EQ(Simulate(), S_OK);
}

// A huge resource name does not make a huge error text: the name is cut in
// the middle, so the start of the name and the reason after it both stay.
TEST_F(InitializeTest, AHugeResourceNameGivesAnErrorTextOfBoundedLength) {
  const std::string name = "TCPIP::" + std::string(1 << 20, 'h') + "::INSTR";
  EXPECT_EQ(Initialize(name, ""), static_cast<HRESULT>(0x80044214u));  // message 42
  const std::string text = ErrorText();
  EXPECT_LT(text.size(), 1024u) << text.substr(0, 1024);
  EXPECT_NE(text.find("'TCPIP::hhh"), std::string::npos) << text;
  EXPECT_NE(text.find(" characters cut ...]"), std::string::npos) << text;
  EXPECT_NE(text.find("hhh::INSTR': "), std::string::npos) << text;
}

// A long name that is no megabyte is quoted whole, and VISA's description of
// the failure, longer than any one outside part may be, comes whole in the
// message.
TEST_F(InitializeTest, VisasLongDescriptionOfAFailedOpenComesWhole) {
  const std::string path = dir_.File(std::string(200, 'x'));
  EXPECT_EQ(Initialize("ASRL" + path + "::INSTR", ""), static_cast<HRESULT>(0x80044214u));  // message 42
  EXPECT_EQ(ErrorText(), "MelcaroZt48: I/O error: Cannot open the serial device " + path + " of 'ASRL" + path +
                             "::INSTR': No such file or directory.\r\nFailed to open VISA resource.");
}

// A logical name of a store file that cannot be read: the name is no VISA
// resource, and the open fails as for any such name, its text going on to
// say that the store could not be read, where its fault is, and that the
// name was not looked up. A name that is a VISA resource fails without it.
// The registry file that names the IVI root begins with the header line of
// a .reg file, as Windows writes one. Repaired, the store gives the name
// its session; a session whose resource is no VISA resource fails as that
// resource does, the text saying nothing of the logical name.
TEST_F(InitializeTest, ANameOfAStoreThatCouldNotBeReadSaysWhyItWasNotLookedUp) {
  const std::string root = dir_.File("ivi");
  std::filesystem::create_directories(dir_.File("registry"));
  WriteFile(dir_.File("registry/HKEY_LOCAL_MACHINE.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n[SOFTWARE\\IVI]\r\n\"IviStandardRootDir\"=\"" + root +
                "\"\r\n");
  const std::string store = root + "/Data/IviConfigurationStore.xml";
  std::filesystem::create_directories(root + "/Data");
  // The session's own attributes after its module.
  auto writeStore = [&](const char* session) {
    WriteFile(store, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IviConfigStore version=\"1\">\n"
                                 "  <LogicalName name=\"EMU\" session=\"Bench\"/>\n"
                                 "  <HardwareAsset name=\"Nowhere\" ioResourceDescriptor=\"NOSUCH::1\"/>\n"
                                 "  <SoftwareModule name=\"mezt48\"/>\n"
                                 "  <DriverSession name=\"Bench\" softwareModule=\"mezt48\" ") +
                         session + "/>\n</IviConfigStore>\n");
  };
  writeStore("simulat=\"true\"");
  EXPECT_EQ(Initialize("EMU", ""), static_cast<HRESULT>(0x80044214u));  // message 42
  EXPECT_EQ(ErrorText(), "MelcaroZt48: I/O error: Invalid resource name 'EMU': the interface 'EMU' is not one of "
                         "TCPIP, ASRL, USB and GPIB.\r\nFailed to open VISA resource. The configuration store " +
                             store +
                             " could not be read (line 6: unknown attribute 'simulat' on <DriverSession>), so 'EMU' "
                             "was not looked up as a logical name.");
  const std::string serial = "ASRL" + dir_.File("no-such-device") + "::INSTR";
  EXPECT_EQ(Initialize(serial, ""), static_cast<HRESULT>(0x80044214u));
  EXPECT_EQ(ErrorText().find("configuration store"), std::string::npos);

  writeStore("simulate=\"true\"");
  ASSERT_EQ(Initialize("EMU", ""), S_OK);
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_LogicalName), "EMU");
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_Simulate), VARIANT_TRUE);
  ASSERT_EQ(driver_->Close(), S_OK);

  writeStore("hardwareAsset=\"Nowhere\"");
  EXPECT_EQ(Initialize("EMU", ""), static_cast<HRESULT>(0x80044214u));
  EXPECT_EQ(ErrorText(), "MelcaroZt48: I/O error: Invalid resource name 'NOSUCH::1': the interface 'NOSUCH' is not one "
                         "of TCPIP, ASRL, USB and GPIB.\r\nFailed to open VISA resource.");
}

// A name that is neither a VISA resource nor a logical name (a logical name
// misspelt, or of a store that is missing): the open fails as for any such
// name, leading with the slip, and where the name could be a logical name
// (it has no "::") its text goes on to say where the store is, or that
// none is set up (the registry file that names no IVI root folder, or the
// store file that is not there) and where to learn to set one up, and
// that the name is neither. A name with "::" was meant as a resource name:
// its slip alone.
struct NoLogicalNameCase {
  const char* name;
  const char* resource;
  bool root;          // the registry names the IVI root
  bool store;         // a store file is there (with another logical name)
  const char* after;  // after "Failed to open VISA resource."; "%s" is the store's path, "%r" the registry file's
};

class NoLogicalNameTest : public InitTest, public ::testing::WithParamInterface<NoLogicalNameCase> {};

TEST_P(NoLogicalNameTest, TheTextLeadsWithTheSlipAndSaysWhereTheStoreIsWhereTheNameCouldBeALogicalName) {
  const NoLogicalNameCase& c = GetParam();
  const std::string root = dir_.File("ivi");
  const std::string store = root + "/Data/IviConfigurationStore.xml";
  const std::string registryFile = dir_.File("registry/HKEY_LOCAL_MACHINE.reg");
  std::filesystem::create_directories(dir_.File("registry"));
  if (c.root) WriteFile(registryFile, "[SOFTWARE\\IVI]\n\"IviStandardRootDir\"=\"" + root + "\"\n");
  if (c.store) {
    std::filesystem::create_directories(root + "/Data");
    WriteFile(store, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IviConfigStore version=\"1\">\n"
                     "  <LogicalName name=\"ZT48Bench\" session=\"Bench\"/>\n  <SoftwareModule name=\"mezt48\"/>\n"
                     "  <DriverSession name=\"Bench\" softwareModule=\"mezt48\" simulate=\"true\"/>\n"
                     "</IviConfigStore>\n");
  }
  std::string after = c.after;
  if (const std::size_t at = after.find("%s"); at != std::string::npos) after.replace(at, 2, store);
  if (const std::size_t at = after.find("%r"); at != std::string::npos) after.replace(at, 2, registryFile);
  EXPECT_EQ(Initialize(c.resource, ""), static_cast<HRESULT>(0x80044214u));  // message 42
  const std::string text = ErrorText();
  EXPECT_TRUE(text.starts_with("MelcaroZt48: I/O error: Invalid resource name '" + std::string(c.resource) + "': "))
      << text;
  EXPECT_TRUE(text.ends_with("\r\nFailed to open VISA resource." + after)) << text;
  EXPECT_EQ(text.find("HKEY_LOCAL_MACHINE\\SOFTWARE"), std::string::npos) << text;
  EXPECT_FALSE(object_->IsInitialized());
}

// What follows "'ZT48' is neither a resource name nor a logical name: ".
#define MEZT48_NOT_LOGICAL " 'ZT48' is neither a resource name nor a logical name: "
#define MEZT48_SET_UP "; docs/configuration.md, \"IVI Configuration Store\", sets one up)."
INSTANTIATE_TEST_SUITE_P(
    Stores, NoLogicalNameTest,
    ::testing::Values(
        NoLogicalNameCase{"NoIviRoot", "ZT48", false, false,
                          MEZT48_NOT_LOGICAL "there is no configuration store to look it up in (none is set up: the "
                                             "registry file %r names no IVI root folder" MEZT48_SET_UP},
        NoLogicalNameCase{"NoStoreFile", "ZT48", true, false,
                          MEZT48_NOT_LOGICAL
                          "there is no configuration store to look it up in (there is no file %s" MEZT48_SET_UP},
        NoLogicalNameCase{"NotInTheStore", "ZT48", true, true,
                          MEZT48_NOT_LOGICAL "the configuration store %s has no logical name or driver session of "
                                             "that name."},
        // A port behind a single ':', a port where the device name goes,
        // a baud rate behind a serial resource: each the slip alone, store
        // or none.
        NoLogicalNameCase{"PortBehindOneColon", "TCPIP::127.0.0.1:5025::SOCKET", false, false, ""},
        NoLogicalNameCase{"PortAsDeviceName", "TCPIP::127.0.0.1::5025", true, false, ""},
        NoLogicalNameCase{"BaudRateBehindSerial", "ASRL/dev/ttyS0::INSTR::19200", true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });
#undef MEZT48_NOT_LOGICAL
#undef MEZT48_SET_UP

// ---------------------------------------------------------------------------
// The trace around Initialize and Close.

TEST_F(InitializeTest, ResetOnInitializeIsTracedAndCloseIsTheLastRecord) {
  ASSERT_EQ(Simulate("DriverSetup=" + TraceKeys(), true, true), S_OK);
  BStr text;
  ASSERT_EQ(identity_->get_Vendor(text.Out()), S_OK);
  ASSERT_EQ(driver_->Close(), S_OK);
  auto records = ReadTraceRecords(TraceFile());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].method, "Reset");
  EXPECT_EQ(records[0].interfaceName, "IIviDriverUtility");
  EXPECT_EQ(records[1].method, "get_Vendor");
  EXPECT_EQ(records[2].method, "Close");
  EXPECT_FALSE(object_->GetTraceContext()->FileOpen());
}

TEST_F(InitializeTest, FailureAfterTheTraceStartedStopsItSoTheNextInitializeTracesAgain) {
  EXPECT_EQ(Simulate("DriverSetup=Model=ZT9999, " + TraceKeys()), kIdQueryFailed);
  EXPECT_FALSE(object_->GetTraceContext()->FileOpen());
  EXPECT_TRUE(ParsesAsXml(ReadFile(TraceFile())));
  // The switch is still on: the next Initialize starts a new trace file.
  ASSERT_EQ(Simulate("DriverSetup=Model=ZT4801"), S_OK);
  EXPECT_TRUE(object_->GetTraceContext()->IsRunning());
  ASSERT_EQ(driver_->Close(), S_OK);
  auto records = ReadTraceRecords(TraceFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "Close");
}

// ---------------------------------------------------------------------------
// The fields of an "*IDN?" reply.

struct IdentityCase {
  const char* reply;
  std::array<std::string, 4> fields;
};

class IdentityReplyTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityReplyTest, SplitsIntoFourTrimmedFields) {
  EXPECT_EQ(SplitIdentityReply(GetParam().reply), GetParam().fields) << GetParam().reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IdentityReplyTest,
    ::testing::Values(IdentityCase{"Melcaro,ZT4801,SN1234,1.02", {"Melcaro", "ZT4801", "SN1234", "1.02"}},
                      IdentityCase{" Melcaro , ZT4801 ,\tSN1 , 2.0 \r", {"Melcaro", "ZT4801", "SN1", "2.0"}},
                      // A run of commas is one separator.
                      IdentityCase{"Melcaro,ZT4801,,SN9", {"Melcaro", "ZT4801", "SN9", ""}},
                      IdentityCase{",,Melcaro,ZT4802", {"Melcaro", "ZT4802", "", ""}},
                      IdentityCase{"A,B,C,D,E,F", {"A", "B", "C", "D"}},
                      IdentityCase{"  no commas here ", {"no commas here", "", "", ""}},
                      // A field of blanks is a field, empty once trimmed.
                      IdentityCase{"A, ,C", {"A", "", "C", ""}},
                      IdentityCase{"", {"", "", "", ""}}));

}  // namespace
}  // namespace mezt48::test
