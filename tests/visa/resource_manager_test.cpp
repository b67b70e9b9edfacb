// Resource names, the resource manager's refusals and the class objects.
#include <gtest/gtest.h>

#include "mezt48/platform/com.h"
#include "platform/visa/scripted_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

// Runs names, expressions and class ids through the resource manager and the class objects, and
// compares status codes, outputs and error text. The name tests are tables: a row goes through one
// test body, so a new spelling needs only a new row. Where a call is refused, ErrorDescription()
// is read before the next call that may fail, so that the text belongs to the refusal under test.
// Tests that need an instrument register a scripted one first and hold it while they use its name.
// The class table is shared by the whole process, so the test that revokes it must register it
// again before it ends.
struct ParseCase {
  const char* name;
  SHORT interfaceType;
  SHORT board;
  const char* resourceClass;
  const char* canonical;
};

class ParseValid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValid, GivesInterfaceBoardClassAndCanonicalName) {
  const ParseCase& c = GetParam();
  ComPtr<IResourceManager> rm = NewResourceManager();
  BStr name(c.name), cls, expanded, alias;
  // Both start at -1, which no row expects, so an output that the call never wrote shows up as a
  // mismatch.
  SHORT type = -1, board = -1;
  ASSERT_EQ(rm->ParseRsrcEx(name.Get(), &type, &board, cls.Out(), expanded.Out(), alias.Out()), S_OK);
  EXPECT_EQ(type, c.interfaceType);
  EXPECT_EQ(board, c.board);
  EXPECT_EQ(cls.Utf8(), c.resourceClass);
  EXPECT_EQ(expanded.Utf8(), c.canonical);
  EXPECT_EQ(alias.Utf8(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseValid,
    ::testing::Values(
        ParseCase{"TCPIP::192.168.1.20::5025::SOCKET", INTF_TCPIP, 0, "SOCKET", "TCPIP0::192.168.1.20::5025::SOCKET"},
        ParseCase{"tcpip3::tester-7.lab::5025::socket", INTF_TCPIP, 3, "SOCKET", "TCPIP3::tester-7.lab::5025::SOCKET"},
        ParseCase{"TCPIP0::[fe80::1]::5025::SOCKET", INTF_TCPIP, 0, "SOCKET", "TCPIP0::[fe80::1]::5025::SOCKET"},
        ParseCase{"TCPIP::10.0.0.5", INTF_TCPIP, 0, "INSTR", "TCPIP0::10.0.0.5::inst0::INSTR"},
        ParseCase{"TCPIP::10.0.0.5::INSTR", INTF_TCPIP, 0, "INSTR", "TCPIP0::10.0.0.5::inst0::INSTR"},
        ParseCase{"TCPIP1::host::hislip0::INSTR", INTF_TCPIP, 1, "INSTR", "TCPIP1::host::hislip0::INSTR"},
        ParseCase{"ASRL1::INSTR", INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},
        ParseCase{"asrl::/dev/ttyUSB0::instr", INTF_ASRL, 0, "INSTR", "ASRL0::/dev/ttyUSB0::INSTR"},
        ParseCase{"asrl/dev/ttyUSB0::instr", INTF_ASRL, 0, "INSTR", "ASRL/dev/ttyUSB0::INSTR"},
        ParseCase{"ASRL/dev/serial/by-id/usb-Melcaro_ZT4800-if00", INTF_ASRL, 0, "INSTR",
                  "ASRL/dev/serial/by-id/usb-Melcaro_ZT4800-if00::INSTR"},
        ParseCase{"ASRL::/dev/x[1::INSTR", INTF_ASRL, 0, "INSTR", "ASRL0::/dev/x[1::INSTR"},
        ParseCase{"USB::0x0957::0x1796::MY123::INSTR", INTF_USB, 0, "INSTR", "USB0::0x0957::0x1796::MY123::INSTR"},
        ParseCase{"USB0::2391::6038::MY123::0::RAW", INTF_USB, 0, "RAW", "USB0::0x0957::0x1796::MY123::0::RAW"},
        ParseCase{"GPIB::5", INTF_GPIB, 0, "INSTR", "GPIB0::5::INSTR"},
        ParseCase{"GPIB1::5::3::INSTR", INTF_GPIB, 1, "INSTR", "GPIB1::5::3::INSTR"},
        ParseCase{"GPIB0::INTFC", INTF_GPIB, 0, "INTFC", "GPIB0::INTFC"}));

struct BadName {
  const char* name;
  const char* reason;  // part of the error description
};

class ParseInvalid : public ::testing::TestWithParam<BadName> {};

TEST_P(ParseInvalid, IsRefusedWithItsReason) {
  const BadName& c = GetParam();
  ComPtr<IResourceManager> rm = NewResourceManager();
  BStr name(c.name), cls;
  SHORT type = -1, board = -1;
  EXPECT_EQ(rm->ParseRsrc(name.Get(), &type, &board, cls.Out()), VISA_E_INV_RSRC_NAME);
  // Read before the Open below, so that the text checked is the one the parser left.
  std::string description = ErrorDescription();
  // The user must find both the name as typed, in quotes, and what is wrong with it; the status
  // code alone is the same for every row.
  EXPECT_NE(description.find(std::string("'") + c.name + "'"), std::string::npos) << description;
  EXPECT_NE(description.find(c.reason), std::string::npos) << description;
  // Opening refuses it the same way and creates nothing.
  ComPtr<IVisaSession> session;
  EXPECT_EQ(rm->Open(name.Get(), NO_LOCK, 100, nullptr, session.GetAddressOf()), VISA_E_INV_RSRC_NAME);
  EXPECT_FALSE(session);
}

// Several rows sit just past a limit: port 65536 follows the greatest port 65535, vendor id
// 0x10000 follows the greatest 16-bit value, and GPIB address 31 follows 30. "TCPIP::host::5025"
// is refused rather than read as a device name, because a number there most likely means a socket
// whose class was left off. The reasons are fragments, so the wording around them may change.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseInvalid,
    ::testing::Values(BadName{"", "empty"}, BadName{"TCPIP::host::5025::SOCKET ", "blank"},
                      BadName{"TCPIP::host::0::SOCKET", "port '0'"}, BadName{"TCPIP::host::65536::SOCKET", "port"},
                      BadName{"TCPIP::host::50x::SOCKET", "port '50x'"},
                      BadName{"TCPIP::host::SOCKET", "TCPIP[board]::host::port::SOCKET"},
                      BadName{"TCPIP::host::5025", "looks like a port"}, BadName{"TCPIP::ho_st!::5025::SOCKET", "'!'"},
                      BadName{"TCPIP::host..lab::5025::SOCKET", "empty label"},
                      BadName{"TCPIP::host:5025::SOCKET", "single ':'"}, BadName{"TCPIP::host::5025::SOCKET::", "ends with"},
                      BadName{"TCPIP::::5025::SOCKET", "empty field"}, BadName{"VXI0::1::INSTR", "not one of"},
                      BadName{"TCPIP99999::host::1::SOCKET", "board number"}, BadName{"GPIB::31", "0 to 30"},
                      BadName{"USB::0x10000::1::S::INSTR", "vendor id"}, BadName{"ASRL::ttyS0::INSTR", "ASRL[board]"},
                      BadName{"ASRL/dev/ttyS0::/dev/ttyS1::INSTR", "ASRL/device/path"}));

// The description quotes the name on one line and cut in the middle, so that
// a huge or garbled name cannot make every log line as long as itself.
TEST(ParseInvalid, QuotesALongOrGarbledNameBounded) {
  ComPtr<IResourceManager> rm = NewResourceManager();
  SHORT type = -1, board = -1;
  BStr cls;
  // The name is over a million characters long (1 << 20 is 1,048,576), and its fault, the trailing
  // "::", lies at the very end. The reason must therefore be found in the whole name, not in the
  // shortened quotation.
  BStr huge("TCPIP::" + std::string(1 << 20, 'h') + "::5025::SOCKET::");
  EXPECT_EQ(rm->ParseRsrc(huge.Get(), &type, &board, cls.Out()), VISA_E_INV_RSRC_NAME);
  std::string description = ErrorDescription();
  EXPECT_LT(description.size(), 1024u);
  // rfind with position 0 can match only at the start, so this checks a prefix without searching
  // the rest of the text.
  EXPECT_EQ(description.rfind("Invalid resource name 'TCPIP::hhh", 0), 0u) << description.substr(0, 300);
  EXPECT_NE(description.find(" characters cut ...]"), std::string::npos);
  EXPECT_NE(description.find("ends with"), std::string::npos) << description;
  BStr garbled("TCPIP::a\nb::5025::SOCKET");
  EXPECT_EQ(rm->ParseRsrc(garbled.Get(), &type, &board, cls.Out()), VISA_E_INV_RSRC_NAME);
  description = ErrorDescription();
  // The doubled backslash in this literal stands for a backslash and an 'n' in the text: the line
  // feed is shown escaped, and the next check makes sure that no real one is left.
  EXPECT_NE(description.find("'TCPIP::a\\nb::5025::SOCKET'"), std::string::npos) << description;
  EXPECT_EQ(description.find('\n'), std::string::npos) << description;
}

struct Unsupported {
  const char* name;
  const char* what;
};

class RefusedTransport : public ::testing::TestWithParam<Unsupported> {};

// These names are well formed, so the answer must be "not implemented" and not "invalid name". The
// GPIB row relies on no scripted instrument being registered as GPIB0::5::INSTR, since a
// registered GPIB name does open.
TEST_P(RefusedTransport, SaysItIsNotSupportedByThisBuild) {
  ComPtr<IResourceManager> rm = NewResourceManager();
  BStr name(GetParam().name);
  ComPtr<IVisaSession> session;
  EXPECT_EQ(rm->Open(name.Get(), NO_LOCK, 100, nullptr, session.GetAddressOf()), VISA_E_NIMPL_OPER);
  EXPECT_FALSE(session);
  std::string description = ErrorDescription();
  EXPECT_NE(description.find("not supported by this build"), std::string::npos) << description;
  EXPECT_NE(description.find(GetParam().what), std::string::npos) << description;
}

// "HiSLIP1" comes without a class and in mixed case, and must still be recognised as a HiSLIP
// device rather than tried as a VXI-11 one.
INSTANTIATE_TEST_SUITE_P(Transports, RefusedTransport,
                         ::testing::Values(Unsupported{"TCPIP::127.0.0.1::hislip0::INSTR", "HiSLIP"},
                                           Unsupported{"TCPIP::127.0.0.1::HiSLIP1", "HiSLIP"},
                                           Unsupported{"USB::0x0957::0x1796::X::INSTR", "USB"},
                                           Unsupported{"GPIB0::5::INSTR", "GPIB"}));

TEST(ResourceManager, RefusesInvalidAccessModesAndNullOutputs) {
  // With the instrument registered the name itself would open, so each refusal below is due to the
  // argument under test.
  auto dev = ScriptedInstrument::Create("GPIB0::7::INSTR");
  ComPtr<IResourceManager> rm = NewResourceManager();
  BStr name("GPIB0::7::INSTR");
  ComPtr<IVisaSession> session;
  EXPECT_EQ(rm->Open(name.Get(), static_cast<AccessMode>(EXCLUSIVE_LOCK | SHARED_LOCK), 100, nullptr,
                     session.GetAddressOf()),
            VISA_E_INV_ACC_MODE);
  EXPECT_EQ(rm->Open(name.Get(), static_cast<AccessMode>(8), 100, nullptr, session.GetAddressOf()),
            VISA_E_INV_ACC_MODE);
  EXPECT_EQ(rm->Open(name.Get(), NO_LOCK, 100, nullptr, nullptr), E_POINTER);
  // A refused open must not leave a session behind at the instrument.
  EXPECT_EQ(dev->OpenSessions(), 0);
}

TEST(ResourceManager, FindsRegisteredResourcesByExpression) {
  auto a = ScriptedInstrument::Create("GPIB0::3::INSTR");
  auto b = ScriptedInstrument::Create("TCPIP0::emu::5025::SOCKET");
  ComPtr<IResourceManager> rm = NewResourceManager();
  // Returns the search's status and copies the names found. The list is emptied even when the
  // search fails, so names from an earlier search cannot satisfy a later check.
  auto find = [&](const char* expression, std::vector<std::string>* names) {
    BStr e(expression);
    SafeArrayPtr list;
    HRESULT hr = rm->FindRsrc(e.Get(), list.Out());
    names->clear();
    if (SUCCEEDED(hr)) {
      // An empty array has the upper bound -1, so the loop below then runs no rounds. The bound is
      // inclusive, hence the <=.
      LONG upper = -1;
      SafeArrayGetUBound(list.Get(), 1, &upper);
      for (LONG i = 0; i <= upper; ++i) {
        BStr n;
        SafeArrayGetElement(list.Get(), &i, n.Out());
        names->push_back(n.Utf8());
      }
    }
    return hr;
  };
  std::vector<std::string> names;
  // Case does not matter: "gpib?" matches "GPIB0", the '?' standing for the board digit and the
  // '*' for the address. Exactly one name is expected, so no other registered instrument may
  // match.
  EXPECT_EQ(find("gpib?::*::INSTR", &names), S_OK);
  EXPECT_EQ(names, std::vector<std::string>{"GPIB0::3::INSTR"});
  EXPECT_EQ(find("*SOCKET", &names), S_OK);
  EXPECT_EQ(names, std::vector<std::string>{"TCPIP0::emu::5025::SOCKET"});
  // An expression that matches nothing and one that is no expression at all are told apart by
  // their status.
  EXPECT_EQ(find("ASRL*", &names), VISA_E_RSRC_NFOUND);
  EXPECT_EQ(find("", &names), VISA_E_INV_EXPR);
}

TEST(ResourceManager, ScriptedNamesMustBeValidAndUnique) {
  EXPECT_THROW(ScriptedInstrument::Create("GPIB0::99::INSTR"), std::invalid_argument);
  auto dev = ScriptedInstrument::Create("gpib0::4");
  // The short, lower-case name is registered in its canonical form, and uniqueness is judged on
  // that form. The full spelling below therefore collides with it while dev holds the name.
  EXPECT_EQ(dev->ResourceName(), "GPIB0::4::INSTR");
  EXPECT_THROW(ScriptedInstrument::Create("GPIB0::4::INSTR"), std::invalid_argument);
}

TEST(ClassObjects, CreateEachClassAndRefuseOthersAndAggregation) {
  const CLSID* classes[] = {&CLSID_VisaGlobalResourceManager, &CLSID_VisaResourceManager};
  for (const CLSID* clsid : classes) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(VisaCom_GetClassObject(*clsid, IClassFactory::iid, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<IResourceManager> rm;
    EXPECT_EQ(factory->CreateInstance(nullptr, IResourceManager::iid, reinterpret_cast<void**>(rm.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(rm);
    ComPtr<IUnknown> inner;
    // A non-null outer object asks for aggregation. IID_IUnknown is the interface COM demands in
    // that case, so the refusal can only be due to the aggregation and not to the interface asked
    // for.
    EXPECT_EQ(factory->CreateInstance(rm.Get(), IID_IUnknown, reinterpret_cast<void**>(inner.GetAddressOf())),
              CLASS_E_NOAGGREGATION);
  }
  ComPtr<IFormattedIO488> io;
  EXPECT_EQ(VisaCom_CreateInstance(CLSID_FormattedIO488, nullptr, IFormattedIO488::iid,
                                   reinterpret_cast<void**>(io.GetAddressOf())),
            S_OK);
  void* none = nullptr;
  // The same unknown class gets a different code from each entry point. The third call names a
  // known class but an interface it lacks, which is E_NOINTERFACE. None of the three may leave a
  // pointer behind.
  EXPECT_EQ(VisaCom_GetClassObject(GUID_NULL, IClassFactory::iid, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(VisaCom_CreateInstance(GUID_NULL, nullptr, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(VisaCom_CreateInstance(CLSID_FormattedIO488, nullptr, IResourceManager::iid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// The classes are in the process class table from the start; revoking them
// leaves a process without VISA COM until they are registered again.
TEST(ClassObjects, AreFoundThroughTheClassTable) {
  // CoCreateInstance needs a thread that has entered COM, so the apartment is set up before the
  // first call and outlives the objects created below.
  ComApartment apartment;
  const CLSID* classes[] = {&CLSID_VisaGlobalResourceManager, &CLSID_VisaResourceManager};
  for (const CLSID* clsid : classes) {
    ComPtr<IResourceManager> rm;
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IResourceManager::iid,
                               reinterpret_cast<void**>(rm.GetAddressOf())),
              S_OK);
  }
  ComPtr<IFormattedIO488> io;
  EXPECT_EQ(CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_ALL, IFormattedIO488::iid,
                             reinterpret_cast<void**>(io.GetAddressOf())),
            S_OK);
  // The classes are registered already, so a second registration changes nothing and says so with
  // S_FALSE, which SUCCEEDED() still counts as success.
  EXPECT_EQ(VisaCom_RegisterClassObjects(), S_FALSE);
  ASSERT_EQ(VisaCom_RevokeClassObjects(), S_OK);
  EXPECT_EQ(VisaCom_RevokeClassObjects(), S_FALSE);
  ComPtr<IResourceManager> none;
  // An EXPECT rather than an ASSERT: returning from the test here would skip the registration
  // below and leave later tests in this process without their classes.
  EXPECT_EQ(CoCreateInstance(CLSID_VisaGlobalResourceManager, nullptr, CLSCTX_ALL, IResourceManager::iid,
                             reinterpret_cast<void**>(none.GetAddressOf())),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(VisaCom_RegisterClassObjects(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_VisaGlobalResourceManager, nullptr, CLSCTX_ALL, IResourceManager::iid,
                             reinterpret_cast<void**>(none.GetAddressOf())),
            S_OK);
}

TEST(ClassObjects, StatusDescriptionsCoverTheStatusCodes) {
  EXPECT_STREQ(VisaCom_StatusDescription(VISA_S_TERM_CHAR), "The read stopped at the termination character.");
  EXPECT_NE(VisaCom_StatusDescription(VISA_E_TMO), nullptr);
  // E_FAIL is not one of the VISA codes, and the answer is a null pointer, not an empty string, so
  // a caller has to check before using it.
  EXPECT_EQ(VisaCom_StatusDescription(E_FAIL), nullptr);
}

}  // namespace
}  // namespace mezt48::visa::test
