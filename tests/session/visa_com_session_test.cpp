// The VISA COM session: open and close with their failures, the settings
// of line-oriented resources, attributes and their conversions, resource
// information, raw transfers and direct I/O.
#include "session_test_support.h"

namespace mezt48 {
namespace {

using test::CountingPoller;
using test::FakeEnumFormatter;
using test::FakeReporter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// GetErrorInfo takes the error object away from the thread, so a second call for the same failure
// finds none. Call this once, right after the call under test and before other COM calls that may
// set an error of their own.
std::string ThreadErrorDescription() {
  ComPtr<IErrorInfo> info;
  // With no error object GetErrorInfo returns S_FALSE, which is a success code, so the test is
  // against S_OK and not FAILED(). The result is then an empty string.
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
  BStr text;
  info->GetDescription(text.Out());
  return text.Utf8();
}

// The session starts out not open, so that a test can script its instrument before it calls Open.
// Members are destroyed in reverse order: the session goes first, while the reporter, poller and
// formatter it was given still exist, and the COM apartment goes last. Keep the apartment first
// and the session last.
class OpenClose : public ::testing::Test {
 protected:
  HRESULT Open(const std::string& resource) { return session.Open(resource, &poller, &reporter, &formatter); }
  ComApartment apartment{COINIT_MULTITHREADED};
  CountingPoller poller;
  FakeReporter reporter;
  FakeEnumFormatter formatter;
  CVisaComSession session{&reporter};
};

// Every VISA call of an open after the resource was opened, in order: the
// type, class and name that decide whether the resource is line-oriented,
// then the line feed as an enabled termination character and END on writes
// for raw sockets and serial ports, and for serial ports also reads that
// end at the termination character only while it is enabled (END_IN none).
TEST_F(OpenClose, LineOrientedResourcesEndRepliesAtLineFeeds) {
  // The log is compared as a whole and in order, so an added, missing or moved VISA call in Open
  // fails the test. A resource that is not line-oriented stops after these three reads.
  const std::vector<std::string> probe = {"get_HardwareInterfaceType", "get_ResourceClass", "get_ResourceName"};
  // A BOOL of -1 is VARIANT_TRUE, COM's value for true; 10 is the line feed.
  const std::vector<std::string> lineFeed = {"put_TerminationCharacter UI1:10",
                                             "put_TerminationCharacterEnabled BOOL:-1", "put_SendEndEnabled BOOL:-1"};
  // The first list is taken by value and extended as a copy, which leaves `probe` and `lineFeed`
  // unchanged for the other rows. The serial row nests two joins: 3 + 3 + 1 = 7 calls.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* resource;
    std::vector<std::string> calls;
  };
  // The lower-case socket row expects the same six calls as the upper-case one, so the match must
  // ignore case. The TCPIP row ending in INSTR shows that the interface type alone does not make a
  // resource line-oriented.
  const Case cases[] = {
      {"TCPIP0::10.1.2.3::5025::SOCKET", join(probe, lineFeed)},
      {"tcpip0::10.1.2.4::5025::socket", join(probe, lineFeed)},
      {"ASRL3::INSTR", join(join(probe, lineFeed), {"SetAttribute 0x3FFF00B3 I4:0"})},  // END_IN none
      {"TCPIP0::10.1.2.5::inst0::INSTR", probe},
      {"GPIB0::7::INSTR", probe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    auto dev = visa::ScriptedInstrument::Create(c.resource);
    ASSERT_EQ(Open(c.resource), S_OK);
    EXPECT_EQ(dev->Calls(), c.calls);
    EXPECT_TRUE(session.GetSwapBytes());
    EXPECT_EQ(session.Close(), S_OK);
    EXPECT_EQ(dev->OpenSessions(), 0);
  }
}

// A failed read of the name does not fail the open. The class is still readable and says that this
// is a raw socket, so the line feed settings have to follow all the same.
TEST_F(OpenClose, ANameThatCannotBeReadLeavesTheClassToDecide) {
  auto dev = visa::ScriptedInstrument::Create("TCPIP0::10.1.2.9::5025::SOCKET");
  dev->FailAttribute(VI_ATTR_RSRC_NAME, VISA_E_IO);
  ASSERT_EQ(Open(dev->ResourceName()), S_OK);
  EXPECT_THAT(dev->Calls(), Contains("put_SendEndEnabled BOOL:-1"));
}

TEST_F(OpenClose, AResourceThatCannotBeOpenedIsReportedAndNothingStaysOpen) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::11::INSTR");
  // The failure is spent on one open: the retry at the end of the test succeeds without the script
  // being changed. VISA's code is not what Open returns here; the caller gets the general I/O
  // error, and VISA's description travels as an insert of the report.
  dev->FailOpen(VISA_E_RSRC_NFOUND, "Nobody answers.");
  EXPECT_EQ(Open(dev->ResourceName()), test::kIoGeneral);
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].detail, "Failed to open VISA resource.");
  EXPECT_THAT(reporter.reports[0].inserts[0], ::testing::HasSubstr("Nobody answers."));
  EXPECT_FALSE(session.IsOpen());
  // After the failed open a write must be refused as not initialized, which shows that no
  // half-open state was left behind.
  EXPECT_EQ(session.WriteString("*RST", true, -2), test::kNotInitialized);
  // A retry opens the resource again.
  EXPECT_EQ(Open(dev->ResourceName()), S_OK);
  EXPECT_EQ(session.WriteString("*RST", true, -2), S_OK);
}

TEST_F(OpenClose, AFailureAfterTheResourceOpenedClosesItAgain) {
  auto dev = visa::ScriptedInstrument::Create("ASRL4::INSTR");
  // This is the second of the three line feed settings, so the resource is already open and partly
  // set up when the failure comes. Open has to close it itself, since the caller is left with a
  // session that is not open. Unlike a failed open of the resource, the code comes back as VISA
  // gave it.
  dev->FailCall("put_TerminationCharacterEnabled", VISA_E_NSUP_ATTR);
  EXPECT_EQ(Open(dev->ResourceName()), VISA_E_NSUP_ATTR);
  // The cleanup inside Open must not replace or clear the thread's error object, or the caller
  // would lose the reason for the failure. It is read here before any further call on the session.
  EXPECT_THAT(ThreadErrorDescription(), Not(IsEmpty())) << "VISA's error information stays";
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(dev->OpenSessions(), 0);
  EXPECT_EQ(Open(dev->ResourceName()), S_OK);
  EXPECT_EQ(dev->OpenSessions(), 1);
}

TEST_F(OpenClose, WithoutVisaComTheResourceManagerIsMissing) {
  // Class registration is shared by the whole process, so it has to be restored before anything is
  // checked. The result and the text are kept in variables meanwhile: a failed ASSERT on them in
  // between would return early and leave later tests without VISA COM.
  ASSERT_EQ(VisaCom_RevokeClassObjects(), S_OK);
  HRESULT hr = Open("GPIB0::12::INSTR");
  // Read before the classes are registered again, as those COM calls could change the thread's
  // error object.
  std::string text = ThreadErrorDescription();
  ASSERT_EQ(VisaCom_RegisterClassObjects(), S_OK);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(text,
            "Could not create instance of VISA-COM Global Resource Manager Component. Make sure it is installed "
            "properly.");
  EXPECT_FALSE(session.IsOpen());
}

TEST_F(OpenClose, WithoutFormattedIo488TheOpenedResourceIsClosedAgain) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::15::INSTR");
  // Only the resource manager stays registered.
  ComPtr<IClassFactory> manager;
  // The class factory has to be fetched while everything is still registered. The reference held
  // in `manager` keeps it usable after the revoke, so that it can be registered again on its own.
  // Open then gets as far as an open resource and fails at the formatted I/O component.
  ASSERT_EQ(CoGetClassObject(CLSID_VisaGlobalResourceManager, CLSCTX_ALL, nullptr, IClassFactory::iid,
                             reinterpret_cast<void**>(manager.GetAddressOf())),
            S_OK);
  ASSERT_EQ(VisaCom_RevokeClassObjects(), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_VisaGlobalResourceManager, manager.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  HRESULT hr = Open(dev->ResourceName());
  std::string text = ThreadErrorDescription();
  // Sampled at once after the failed open, because the later successful Open in this test raises
  // the count again.
  int open = dev->OpenSessions();
  // The single registration is withdrawn before the full set returns, so that the manager's class
  // is not left registered twice.
  CoRevokeClassObject(cookie);
  ASSERT_EQ(VisaCom_RegisterClassObjects(), S_OK);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(text,
            "Could not create instance of VISA-COM FormattedIO488 Component. Make sure this component is properly "
            "installed.");
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(open, 0) << "the resource opened before is closed again";
  EXPECT_EQ(Open(dev->ResourceName()), S_OK);
}

TEST_F(OpenClose, EachOpenStartsAFreshBuffer) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::13::INSTR");
  // Set before the first open, the read terminator is a setting of the session: it strips "\r\n"
  // from "abc\r\n" below and is still there after a close and a second open. The swap-bytes flag
  // belongs to the open instead and goes back to true, though it was set to false in between.
  session.SetReadTerminator("\r\n");
  ASSERT_EQ(Open(dev->ResourceName()), S_OK);
  dev->QueueRead("abc\r\n", S_OK);
  std::string text;
  EXPECT_EQ(session.ReadStringNoPoll(text, -2), S_OK);
  EXPECT_EQ(text, "abc");
  session.SetSwapBytes(false);
  ASSERT_EQ(session.Close(), S_OK);
  ASSERT_EQ(Open(dev->ResourceName()), S_OK);
  EXPECT_TRUE(session.GetSwapBytes());
  EXPECT_EQ(session.GetReadTerminator(), "\r\n");
  LONG size = 0;
  EXPECT_EQ(session.GetWriteBufferSize(&size), S_OK);
  EXPECT_EQ(size, 4096);
  // The call succeeds, yet the read buffer size reported next is still 4096 and not 1024.
  EXPECT_EQ(session.SetBufferSize(3, 1024), S_OK);
  EXPECT_EQ(session.GetReadBufferSize(&size), S_OK);
  EXPECT_EQ(size, 4096);
}

TEST_F(OpenClose, OptionalInterfacesAreHandedOutWhereOffered) {
  auto plain = visa::ScriptedInstrument::Create("GPIB0::14::INSTR");
  ASSERT_EQ(Open(plain->ResourceName()), S_OK);
  // This pointer is fetched once and used again after the second Open below, so the direct I/O
  // object must outlive a single open and follow the session's current resource.
  IVisaComDirectIo* direct = session.GetDirectIo();
  // A pointer value that is never dereferenced. It shows that the getter writes null itself: an
  // interface the resource does not offer is success with null, not an error.
  IRegister* reg = reinterpret_cast<IRegister*>(0x1);
  EXPECT_EQ(direct->GetIRegisterPointer(&reg), S_OK);
  EXPECT_EQ(reg, nullptr);
  ComPtr<IFormattedIO488> io;
  EXPECT_EQ(direct->GetIFormattedIO488Pointer(io.GetAddressOf()), S_OK);
  ASSERT_TRUE(io);
  ComPtr<IMessage> attached;
  EXPECT_EQ(io->get_IO(attached.GetAddressOf()), S_OK);
  ComPtr<IMessage> message;
  EXPECT_EQ(direct->GetIMessagePointer(message.GetAddressOf()), S_OK);
  // The formatted I/O object must work on the very interface that the session hands out, so that
  // both talk through one VISA session.
  EXPECT_EQ(attached.Get(), message.Get());
  EXPECT_EQ(direct->GetIMessagePointer(nullptr), test::kNullPointer);

  auto rich = visa::ScriptedInstrument::Create("GPIB0::15::INSTR");
  rich->Offer(true, true, true);
  // No Close comes before this Open. The count of the first instrument falling to 0 shows that
  // Open closes what was open, so a caller that switches resources leaks no session.
  ASSERT_EQ(Open(rich->ResourceName()), S_OK);
  EXPECT_EQ(plain->OpenSessions(), 0) << "an open session is closed by the next open";
  ComPtr<ISharedRegister> shared;
  EXPECT_EQ(direct->GetISharedRegisterPointer(shared.GetAddressOf()), S_OK);
  EXPECT_TRUE(shared);
}

// One interface getter on a session that holds no interface: `expected`,
// and null written over what the out-pointer held.
template <class I>
void ExpectNullInterface(IVisaComDirectIo* direct, HRESULT (IVisaComDirectIo::*get)(I**), HRESULT expected) {
  // A raw pointer and not a ComPtr, whose destructor would call Release on the made-up address if
  // the getter failed to overwrite it. `I` is deduced from the getter that is passed in.
  I* out = reinterpret_cast<I*>(0x1);
  EXPECT_EQ((direct->*get)(&out), expected);
  EXPECT_EQ(out, nullptr);
}

// A session that is not open (never opened, or closed) holds no interface:
// each getter succeeds and hands out null; a null out-pointer is still
// refused first.
TEST_F(OpenClose, InterfaceGettersHandOutNullWhileNotOpen) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::16::INSTR");
  dev->Offer(true, true, true);
  IVisaComDirectIo* direct = session.GetDirectIo();
  // The order matters: the first pass needs a session that has never been open, the second opens
  // and closes it. The instrument offers its optional interfaces, so a pointer kept past Close
  // would show up as not null.
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "closed" : "never opened");
    if (opened) {
      ASSERT_EQ(Open(dev->ResourceName()), S_OK);
      ASSERT_EQ(session.Close(), S_OK);
    }
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIVisaSessionPointer, S_OK);
    // The formatted I/O getter is the exception among the seven: it answers S_FALSE. That is still
    // a success code, so callers testing with FAILED() see no difference, but a comparison with
    // S_OK does.
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIFormattedIO488Pointer, S_FALSE);
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIMessagePointer, S_OK);
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIAsyncMessagePointer, S_OK);
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIRegisterPointer, S_OK);
    ExpectNullInterface(direct, &IVisaComDirectIo::GetISharedRegisterPointer, S_OK);
    ExpectNullInterface(direct, &IVisaComDirectIo::GetIEventManagerPointer, S_OK);
    EXPECT_EQ(direct->GetIMessagePointer(nullptr), test::kNullPointer);
  }
}

// ---------------------------------------------------------------------------
// Attributes, codes and information

class Attributes : public test::ScriptedSession {};

// Whatever the C++ type, the value reaches VISA as a 32-bit signed variant. ULONG 0xFFFFFFFF keeps
// its bits and becomes -1, USHORT 65535 is widened without a sign and stays 65535, and `true`
// becomes 1, not the -1 of a COM boolean.
TEST_F(Attributes, SetConvertsToVisaVariants) {
  EXPECT_EQ(session.SetAttribute(VI_ATTR_TMO_VALUE, ULONG{0xFFFFFFFF}), S_OK);
  EXPECT_EQ(session.SetAttribute(VI_ATTR_MAX_QUEUE_LENGTH, USHORT{65535}), S_OK);
  EXPECT_EQ(session.SetAttribute(VI_ATTR_TERMCHAR_EN, true), S_OK);
  EXPECT_EQ(session.SetAttribute(VI_ATTR_TERMCHAR, BYTE{13}), S_OK);
  EXPECT_THAT(dev->Calls(), ElementsAre("SetAttribute 0x3FFF001A I4:-1", "SetAttribute 0x3FFF0005 I4:65535",
                                        "SetAttribute 0x3FFF0038 I4:1", "SetAttribute 0x3FFF0018 I4:13"));
  // A refusal of VISA's comes back unchanged.
  EXPECT_EQ(session.SetAttribute(VI_ATTR_TCPIP_PORT, USHORT{1}), VISA_E_ATTR_READONLY);
  EXPECT_TRUE(reporter.reports.empty());
}

TEST_F(Attributes, GetConvertsOrRefuses) {
  // For a bool a value other than zero counts as true, so 2 is accepted and not refused as out of
  // range.
  dev->SetAttributeNumber(VI_ATTR_TCPIP_NODELAY, 2);
  bool on = false;
  EXPECT_EQ(session.GetAttribute(VI_ATTR_TCPIP_NODELAY, &on), S_OK);
  EXPECT_TRUE(on);
  dev->SetAttributeNumber(VI_ATTR_TCPIP_PORT, 300);
  // 300 does not fit a BYTE (0 to 255), so the read is refused rather than cut to 44, and the
  // caller's 7 stays. The message gives the attribute's ID in decimal: 1073676695 is 0x3FFF0197.
  // As text the same value converts without trouble.
  BYTE small = 7;
  EXPECT_EQ(session.GetAttribute(VI_ATTR_TCPIP_PORT, &small), test::kIoGeneral);
  EXPECT_EQ(small, 7);
  EXPECT_EQ(LastDetail(), "GetAttribute could not convert attribute with ID 1073676695 to a UINT8 value.");
  std::string text;
  EXPECT_EQ(session.GetAttribute(VI_ATTR_TCPIP_PORT, text), S_OK);
  EXPECT_EQ(text, "300");
  EXPECT_EQ(session.GetAttribute(VI_ATTR_TCPIP_PORT, static_cast<ULONGLONG*>(nullptr)), test::kNullPointer);
  EXPECT_THAT(reporter.reports.back().inserts, ElementsAre("GetAttribute", "pullValue"));
  dev->FailAttribute(VI_ATTR_TCPIP_PORT, VISA_E_NSUP_ATTR);
  // A failure of VISA's comes back unchanged, and the output keeps its old value, as with a
  // refused conversion.
  ULONG port = 7;
  EXPECT_EQ(session.GetAttribute(VI_ATTR_TCPIP_PORT, &port), VISA_E_NSUP_ATTR);
  EXPECT_EQ(port, 7u);
}

TEST_F(Attributes, CodesMapToVisaValuesOrAreRefused) {
  struct Refusal {
    const char* name;
    std::function<HRESULT(CVisaComSession&)> run;
    const char* detail;
  };
  // The codes are cast from numbers outside the session's enumerations. They have to be refused
  // before VISA is called, hence the empty log after each.
  const Refusal refusals[] = {
      {"SetProtocol 5", [](auto& s) { return s.SetProtocol(static_cast<EVisaIoProtocol>(5)); },
       "Unsupported VISA I/O protocol."},
      {"AssertTrigger 4", [](auto& s) { return s.AssertTrigger(static_cast<EVisaTriggerProtocol>(4)); },
       "Unsupported VISA trigger protocol."},
      {"Lock 2",
       [](auto& s) {
         std::string key;
         return s.Lock(static_cast<EVisaAccessMode>(2), 100, "", key);
       },
       "Unsupported VISA session access mode."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    dev->ClearLog();
    EXPECT_EQ(r.run(session), test::kIoGeneral);
    EXPECT_EQ(LastDetail(), r.detail);
    EXPECT_THAT(dev->Calls(), IsEmpty());
  }
  dev->ClearLog();
  // The session's codes are not VISA's numbers. SetProtocol refused the code 5 above, while
  // VisaProtUsbtmcVendor is sent to VISA as 5; GetProtocol has to map that 5 back to the same
  // code.
  EXPECT_EQ(session.AssertTrigger(VisaTrigSync), S_OK);
  EXPECT_EQ(session.SetProtocol(VisaProtUsbtmcVendor), S_OK);
  EXPECT_THAT(dev->Calls(), ElementsAre("AssertTrigger 5", "put_IOProtocol I2:5"));
  EVisaIoProtocol protocol = VisaProtNormal;
  EXPECT_EQ(session.GetProtocol(&protocol), S_OK);
  EXPECT_EQ(protocol, VisaProtUsbtmcVendor);
  std::string key = "old";
  EXPECT_EQ(session.Lock(VisaSharedLock, 100, "", key), S_OK);
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(session.Unlock(), S_OK);
}

TEST_F(Attributes, InterfaceTypesBecomeTheSessionsCodes) {
  // On the left is VISA's number, on the right the session's code. The last two rows, 8 and 12,
  // have no code of their own and must become VisaIntfOther instead of failing.
  const std::pair<LONG, EVisaInterfaceType> cases[] = {
      {4, VisaIntfSerial}, {6, VisaIntfTcpip}, {7, VisaIntfUsb}, {1, VisaIntfGpib}, {8, VisaIntfOther},
      {12, VisaIntfOther}};
  for (auto [visa, code] : cases) {
    dev->SetAttributeNumber(VI_ATTR_INTF_TYPE, visa);
    EVisaInterfaceType type = VisaIntfGpib;
    EXPECT_EQ(session.GetInterfaceType(&type), S_OK);
    EXPECT_EQ(type, code) << visa;
  }
  std::string name;
  EXPECT_EQ(session.GetResourceName(name), S_OK);
  EXPECT_EQ(name, "GPIB0::5::INSTR");
  EXPECT_EQ(session.GetTimeout(nullptr), test::kNullPointer);
  // The negative value must pass through unchanged in both directions rather than be refused or
  // read back as a large positive number.
  EXPECT_EQ(session.SetTimeout(-1), S_OK);
  LONG timeout = 0;
  EXPECT_EQ(session.GetTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, -1);
  LONG last = 1;
  EXPECT_EQ(session.GetLastStatus(&last), S_OK);
  EXPECT_EQ(session.GetLastStatus(nullptr), test::kNullPointer);
  EXPECT_THAT(reporter.reports.back().inserts, ElementsAre("GetLastStatus", "pStatus"));
}

TEST_F(Attributes, VisaFailuresComeBackUnchanged) {
  // The scripted failure is used up by one call, so the second read succeeds. On failure the
  // status byte keeps its 7 and nothing goes to the reporter, as the code is VISA's own.
  dev->FailCall("ReadSTB", VISA_E_IO);
  SHORT stb = 7;
  EXPECT_EQ(session.ReadStatusBte(&stb), VISA_E_IO);
  EXPECT_EQ(stb, 7);
  EXPECT_TRUE(reporter.reports.empty());
  dev->SetStatusByte(0x42);
  EXPECT_EQ(session.ReadStatusBte(&stb), S_OK);
  EXPECT_EQ(stb, 0x42);
  EXPECT_EQ(session.Clear(), S_OK);
  EXPECT_EQ(dev->Clears(), 1);
}

// ---------------------------------------------------------------------------
// Raw transfers and direct I/O

class Direct : public test::ScriptedSession {};

TEST_F(Direct, LowLevelReadsTranslateVisaStatuses) {
  // 25 bytes read 10 at a time: two full reads report more data, and the third takes the last 5
  // and returns S_OK. That third read also passes null for the count, which is allowed here,
  // unlike a null buffer.
  dev->QueueRead(std::string(25, 'x'), S_OK);
  BYTE data[10];
  LONG actual = 0;
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 10, &actual, -2), kMoreData);
  EXPECT_EQ(actual, 10);
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 10, &actual, -2), kMoreData);
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 10, nullptr, -2), S_OK);
  // Ending at the termination character is plain success to the caller of a low-level read; the
  // direct I/O ReadString passes the same VISA status through instead.
  dev->QueueRead("ab\n", VISA_S_TERM_CHAR);
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 10, &actual, -2), S_OK);
  EXPECT_EQ(actual, 3);
  dev->QueueRead("", S_OK);
  // Starts at 7 so that the 0 after an empty reply is known to be written by the call.
  actual = 7;
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 10, &actual, -2), S_OK);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(session.LowLevelReadNoPoll(static_cast<BYTE*>(nullptr), 10, &actual, -2), test::kNullPointer);
  EXPECT_THAT(reporter.reports.back().inserts, ElementsAre("LowLevelReadNoPoll", "pBuf"));
  std::string text;
  dev->QueueRead("line", S_OK);
  EXPECT_EQ(session.LowLevelReadString(text, 100, -2), S_OK);
  EXPECT_EQ(text, "line");
  // The reads before it were NoPoll variants, so the single poll comes from LowLevelReadString.
  EXPECT_EQ(poller.polls, 1);
  LONG written = 0;
  EXPECT_EQ(session.LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>("abc"), 3, &written, -2), S_OK);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(session.LowLevelWriteStringNoPoll(std::string("de"), &written, -2), S_OK);
  EXPECT_EQ(dev->Written(), "abcde");
}

// A whole response is one read of as many bytes as a read takes (which
// fails taking nothing), and goes on for as long as the count is filled.
TEST_F(Direct, WholeResponsesAreOneRead) {
  // Longer than the 4096-byte buffer size a session reports, so reading in buffer-sized pieces
  // would show up as several calls in the log.
  std::string response(10000, 'z');
  dev->QueueRead(response, S_OK);
  dev->ClearLog();
  SafeArrayPtr a;
  EXPECT_EQ(session.ReadBytes(a.Out()), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(a.Get(), 1, &upper);
  // The upper bound is inclusive: 10000 bytes counted from 0 end at 9999.
  EXPECT_EQ(upper, 9999);
  EXPECT_THAT(dev->Calls(), ElementsAre("Read 2147483647"));
  // VISA_S_MAX_CNT means that the count was filled and more may follow, so the read goes on and
  // the pieces are joined. The status of the last read is the one returned.
  dev->QueueRead("part,", VISA_S_MAX_CNT);
  dev->QueueRead("rest\n", VISA_S_TERM_CHAR);
  BStr whole;
  EXPECT_EQ(session.GetDirectIo()->ReadString(whole.Out()), VISA_S_TERM_CHAR);
  EXPECT_EQ(whole.Utf8(), "part,rest\n");

  dev->QueueRead("", S_OK);
  // An empty response gives a null BSTR, which COM treats as an empty string; the made-up address
  // shows that it was written.
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(session.GetDirectIo()->ReadString(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  // When a later piece fails, the part already read is dropped: the caller gets the error and
  // null, never a truncated reply.
  dev->QueueRead("part", VISA_S_MAX_CNT);
  dev->QueueReadFailure(VISA_E_TMO);
  EXPECT_EQ(session.GetDirectIo()->ReadString(&text), VISA_E_TMO);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(Direct, WritesAndTheirRefusals) {
  IVisaComDirectIo* direct = session.GetDirectIo();
  // The cast selects the BSTR overload. The two overloads differ in what they send: the BSTR goes
  // out as it is, while the std::string gets a line feed, as the "RAW*CLS\nxy" below shows.
  EXPECT_EQ(direct->WriteString(static_cast<BSTR>(nullptr)), test::kNullPointer);
  BStr text(std::string_view("RAW"));
  EXPECT_EQ(direct->WriteString(text.Get()), S_OK);
  EXPECT_EQ(direct->WriteString(std::string("*CLS")), S_OK);
  EXPECT_EQ(poller.polls, 1);
  SafeArrayPtr bytes(test::MakeVector<BYTE>(VT_UI1, {'x', 'y'}));
  // A borrowed pointer, because WriteBytes wants the address of a SAFEARRAY pointer; `bytes` still
  // owns the array and frees it.
  SAFEARRAY* raw = bytes.Get();
  LONGLONG written = 0;
  // Refused before anything is sent: "xy" appears once in what was written, from the valid call
  // further down.
  EXPECT_EQ(direct->WriteBytes(&raw, nullptr), test::kNullPointer);
  // A write refused before any byte counts none, whatever the count held.
  SAFEARRAY* none = nullptr;
  written = 7;
  EXPECT_EQ(direct->WriteBytes(&none, &written), test::kNullPointer);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(direct->WriteBytes(&raw, &written), S_OK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(dev->Written(), "RAW*CLS\nxy");
  BYTE buffer[4];
  LONG job = 0;
  EXPECT_EQ(session.ReadAsync(buffer, 4, &job), test::kIoGeneral);
  EXPECT_EQ(LastDetail(), "The VISA-COM session does not support asynchronous messaging operations.");
  EXPECT_EQ(session.WriteAsync(buffer, 4, &job), test::kIoGeneral);
  // The null test comes before the one for asynchronous support; otherwise this would be the
  // general I/O error like the two calls above it.
  EXPECT_EQ(session.ReadAsync(nullptr, 4, &job), test::kNullPointer);
}

}  // namespace
}  // namespace mezt48
