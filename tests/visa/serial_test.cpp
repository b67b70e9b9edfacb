// Serial sessions over a pseudo-terminal pair: the test holds one side as
// the instrument, sends exactly the bytes it wants, sees what the session
// writes and reads the line settings the session put on the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "paced_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

using ::testing::HasSubstr;

class PtyPeer {
 public:
  PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = "";
    if (master_ < 0 || grantpt(master_) < 0 || unlockpt(master_) < 0 || ptsname_r(master_, name, sizeof name) != 0)
      ADD_FAILURE() << "no pseudo-terminal";
    path_ = name;
  }
  ~PtyPeer() { Close(); }
  const std::string& Path() const { return path_; }
  std::string Resource() const { return "ASRL" + path_ + "::INSTR"; }
  int Fd() const { return master_; }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What arrives until `size` bytes came or nothing more comes in time.
  std::string Receive(std::size_t size, int timeoutMs = 5000) { return ReceiveFrom(master_, size, timeoutMs); }
  // The terminal's settings (the pty's other side reports them).
  termios Line() const {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

LONG Attribute(IMessage* m, LONG id) {
  Variant v;
  EXPECT_EQ(m->GetAttribute(id, v.Out()), S_OK) << std::hex << id;
  Variant l;
  EXPECT_EQ(VariantChangeType(&l, &v, 0, VT_I4), S_OK);
  return l.lVal;
}

HRESULT SetAttribute(IMessage* m, LONG id, LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return m->SetAttribute(id, v);
}

TEST(Serial, OpensRawWithVisaDefaults) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  termios t = pty.Line();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_BAUD), 9600);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_DATA_BITS), 8);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_PARITY), ASRL_PAR_NONE);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_STOP_BITS), ASRL_STOP_ONE);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_FLOW_CNTRL), ASRL_FLOW_NONE);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_END_IN), ASRL_END_TERMCHAR);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_END_OUT), ASRL_END_NONE);
  SHORT type = 0;
  BStr name, cls;
  EXPECT_EQ(m->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_ASRL);
  EXPECT_EQ(m->get_ResourceClass(cls.Out()), S_OK);
  EXPECT_EQ(cls.Utf8(), "INSTR");
  EXPECT_EQ(m->get_ResourceName(name.Out()), S_OK);
  EXPECT_EQ(name.Utf8(), pty.Resource());
  // Socket attributes are not the serial port's; status byte and trigger
  // need the IEEE 488.2 strings protocol.
  Variant port;
  EXPECT_EQ(m->GetAttribute(VI_ATTR_TCPIP_PORT, port.Out()), VISA_E_NSUP_ATTR);
  EXPECT_EQ(m->put_IOProtocol(PROT_HS488), VISA_E_NSUP_ATTR_STATE);
  SHORT stb = 0;
  EXPECT_EQ(m->ReadSTB(&stb), VISA_E_NSUP_OPER);
}

// A serial attribute set on the session, what the terminal then shows.
struct LineCase {
  const char* what;
  LONG attribute;
  LONG value;
  std::function<bool(const termios&)> shows;
};

class LineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettings, ReachTheTerminalAndReadBack) {
  const LineCase& c = GetParam();
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(SetAttribute(m.Get(), c.attribute, c.value), S_OK);
  EXPECT_TRUE(c.shows(pty.Line()));
  EXPECT_EQ(Attribute(m.Get(), c.attribute), c.value);
  // The line carries bytes unchanged afterwards.
  EXPECT_EQ(WriteText(m.Get(), "*OPC?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "*OPC?\n");
}

// A pseudo-terminal keeps 8 data bits and no parity enable whatever it is
// told (and may refuse them): the other settings show. serial_line_test.cpp
// has every setting's tty bits.
INSTANTIATE_TEST_SUITE_P(
    Serial, LineSettings,
    ::testing::Values(
        LineCase{"baud 115200", VI_ATTR_ASRL_BAUD, 115200,
                 [](const termios& t) { return cfgetospeed(&t) == B115200 && cfgetispeed(&t) == B115200; }},
        LineCase{"baud 300", VI_ATTR_ASRL_BAUD, 300, [](const termios& t) { return cfgetospeed(&t) == B300; }},
        LineCase{"two stop bits", VI_ATTR_ASRL_STOP_BITS, ASRL_STOP_TWO,
                 [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        LineCase{"odd parity", VI_ATTR_ASRL_PARITY, ASRL_PAR_ODD,
                 [](const termios& t) { return (t.c_cflag & PARODD) && !(t.c_cflag & CMSPAR); }},
        LineCase{"RTS/CTS", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_RTS_CTS,
                 [](const termios& t) { return (t.c_cflag & CRTSCTS) && !(t.c_iflag & IXON); }},
        LineCase{"XON/XOFF", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_XON_XOFF,
                 [](const termios& t) { return (t.c_iflag & IXON) && (t.c_iflag & IXOFF) && !(t.c_cflag & CRTSCTS); }},
        LineCase{"both flow controls", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_XON_XOFF | ASRL_FLOW_RTS_CTS,
                 [](const termios& t) { return (t.c_iflag & IXON) && (t.c_cflag & CRTSCTS); }}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(Serial, RefusesValuesTheLineCannotTakeAndKeepsItsSettings) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  const std::pair<LONG, LONG> refused[] = {
      {VI_ATTR_ASRL_BAUD, 12345},          {VI_ATTR_ASRL_BAUD, 0},
      {VI_ATTR_ASRL_DATA_BITS, 9},         {VI_ATTR_ASRL_DATA_BITS, 4},
      {VI_ATTR_ASRL_PARITY, 5},            {VI_ATTR_ASRL_STOP_BITS, ASRL_STOP_ONE5},
      {VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_DTR_DSR}, {VI_ATTR_ASRL_END_IN, ASRL_END_BREAK},
      {VI_ATTR_ASRL_END_OUT, 4},
  };
  for (auto [attribute, value] : refused) {
    EXPECT_EQ(SetAttribute(m.Get(), attribute, value), VISA_E_NSUP_ATTR_STATE) << std::hex << attribute;
    EXPECT_THAT(ErrorDescription(), HasSubstr("The value " + std::to_string(value) + " is not supported"));
  }
  Variant text;
  text.vt = VT_BSTR;
  text.bstrVal = BstrFromUtf8("fast");
  EXPECT_EQ(m->SetAttribute(VI_ATTR_ASRL_BAUD, text), VISA_E_NSUP_ATTR_STATE);
  termios t = pty.Line();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_BAUD), 9600);
  EXPECT_EQ(Attribute(m.Get(), VI_ATTR_ASRL_END_IN), ASRL_END_TERMCHAR);
}

TEST(Serial, QueryReadsTheReplyThroughTheLineFeed) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "*IDN?\n");
  pty.Send("MELCARO,ZT4800,");
  pty.Send("S1,1.00\nNEXT\n");
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "MELCARO,ZT4800,S1,1.00\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  // The line behind the reply was asked for by nobody: no read takes it.
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("No reply is due"));
}

TEST(Serial, TimeOutAndTheLateReplyIsNotTheNextAnswer) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource(), 200);
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "VOLT?\n"), S_OK);
  HRESULT status = S_OK;
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("serial device " + pty.Path()));
  ASSERT_EQ(m->put_Timeout(5000), S_OK);
  pty.Send("1500\n");  // the late reply
  ASSERT_EQ(WriteText(m.Get(), "FREQ?\n"), S_OK);
  EXPECT_EQ(pty.Receive(12), "VOLT?\nFREQ?\n");
  pty.Send("50\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "50\n");
}

// With END as the last data bit a message needs no termination character:
// its query is owed a reply all the same (the "?" carries the END bit),
// and the session's own identity query ends as the caller's messages do.
TEST(Serial, QueryEndedByTheLastBitIsOwedItsReply) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource(), 100);
  ASSERT_TRUE(m);
  ASSERT_EQ(SetAttribute(m.Get(), VI_ATTR_ASRL_END_OUT, ASRL_END_LAST_BIT), S_OK);
  const std::string identity = std::string(kPacedIdentity) + "\n";
  HRESULT status = E_FAIL;
  ASSERT_EQ(WriteText(m.Get(), "*IDN?"), S_OK);
  EXPECT_EQ(pty.Receive(5), "*IDN\xBF");
  pty.Send(identity);
  EXPECT_EQ(ReadText(m.Get(), &status), identity);
  ASSERT_EQ(WriteText(m.Get(), "A?"), S_OK);
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  ASSERT_EQ(m->put_Timeout(5000), S_OK);
  std::thread instrument([&] {
    EXPECT_EQ(pty.Receive(7), "A\xBF*IDN\xBF");
    pty.Send("a\n" + identity);
  });
  ASSERT_EQ(WriteText(m.Get(), "B?"), S_OK);
  instrument.join();
  EXPECT_EQ(pty.Receive(2), "B\xBF");
  pty.Send("b\n");
  EXPECT_EQ(ReadText(m.Get(), &status), "b\n");
}

TEST_P(PacedSession, Serial) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  Run(m.Get(), pty.Fd());
}

TEST_P(PeerSession, Serial) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  Run(m.Get(), pty.Fd());
}

// With END as the last data bit, a late reply ends at its END byte, however
// many line feeds its data hold: a text, a block of indefinite length.
class SerialLateReply : public ::testing::TestWithParam<std::string> {};

TEST_P(SerialLateReply, EndsAtItsEndByte) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(SetAttribute(m.Get(), VI_ATTR_ASRL_END_IN, ASRL_END_LAST_BIT), S_OK);
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "A?\n"), S_OK);
  HRESULT status = S_OK;
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  pty.Send(GetParam());  // the late reply, END on its last byte
  ASSERT_EQ(WriteText(m.Get(), "B?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "A?\nB?\n");
  pty.Send("o\xEB");
  EXPECT_EQ(ReadText(m.Get(), &status), "o\xEB");
  EXPECT_EQ(status, S_OK);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialLateReply, ::testing::Values("ab\ncd\xE5", "#0ab\ncd\n\xE5"),
                         [](const auto& info) { return info.index == 0 ? "Text" : "IndefiniteBlock"; });

TEST(Serial, PeerClosingFailsTheReadAtOnceAndEveryLaterCall) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource(), 60000);
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "*IDN?\n");
  pty.Close();
  HRESULT status = S_OK;
  // The hang-up ends the read, not the 60 s time-out (which would fail it
  // with VISA_E_TMO).
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("closed by the peer"));
  EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
  EXPECT_EQ(m->Clear(), VISA_E_CONN_LOST);
}

// A device clear discards what has arrived, the reply to a query written
// before it among it.
TEST(Serial, DeviceClearDiscardsTheRepliesOwedBeforeIt) {
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "VOLT?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "VOLT?\n");
  pty.Send("1500\n");
  ASSERT_EQ(m->Clear(), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "FREQ?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "FREQ?\n");
  pty.Send("50\n");
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "50\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
}

// END on writes as VI_ATTR_ASRL_END_OUT says (with SendEndEnabled on).
struct EndOutCase {
  LONG endOut;
  bool sendEnd;
  std::string sent;
};

class EndOut : public ::testing::TestWithParam<EndOutCase> {};

TEST_P(EndOut, ShapesTheLastByte) {
  const EndOutCase& c = GetParam();
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(SetAttribute(m.Get(), VI_ATTR_ASRL_END_OUT, c.endOut), S_OK);
  ASSERT_EQ(m->put_TerminationCharacter('\r'), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(c.sendEnd ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  EXPECT_EQ(WriteText(m.Get(), "ABC"), S_OK);  // checks the count: 3
  EXPECT_EQ(pty.Receive(c.sent.size()), c.sent);
  EXPECT_EQ(pty.Receive(1, 100), "");  // nothing more
}

INSTANTIATE_TEST_SUITE_P(Serial, EndOut,
                         ::testing::Values(EndOutCase{ASRL_END_NONE, true, "ABC"},
                                           EndOutCase{ASRL_END_TERMCHAR, true, "ABC\r"},
                                           EndOutCase{ASRL_END_TERMCHAR, false, "ABC"},
                                           EndOutCase{ASRL_END_LAST_BIT, true, "AB\xC3"},
                                           EndOutCase{ASRL_END_BREAK, true, "ABC"}));

// Where reads end as VI_ATTR_ASRL_END_IN and the termination character say.
struct EndInCase {
  LONG endIn;
  bool termCharEnabled;
  std::string reply;
  LONG count;
  std::string read;
  HRESULT status;
};

class EndIn : public ::testing::TestWithParam<EndInCase> {};

TEST_P(EndIn, EndsTheRead) {
  const EndInCase& c = GetParam();
  PtyPeer pty;
  ComPtr<IMessage> m = MustOpen(pty.Resource());
  ASSERT_TRUE(m);
  ASSERT_EQ(SetAttribute(m.Get(), VI_ATTR_ASRL_END_IN, c.endIn), S_OK);
  ASSERT_EQ(m->put_TerminationCharacterEnabled(c.termCharEnabled ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "Q?\n"), S_OK);
  EXPECT_EQ(pty.Receive(3), "Q?\n");
  pty.Send(c.reply);
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status, c.count), c.read);
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Serial, EndIn,
                         ::testing::Values(EndInCase{ASRL_END_TERMCHAR, false, "ab\ncd", 10, "ab\n", S_OK},
                                           EndInCase{ASRL_END_TERMCHAR, true, "ab\ncd", 10, "ab\n", VISA_S_TERM_CHAR},
                                           EndInCase{ASRL_END_NONE, false, "ab\ncd", 5, "ab\ncd", VISA_S_MAX_CNT},
                                           EndInCase{ASRL_END_NONE, true, "ab\ncd", 5, "ab\n", VISA_S_TERM_CHAR},
                                           EndInCase{ASRL_END_LAST_BIT, false, "ab\xE3xy", 10, "ab\xE3", S_OK}));

TEST(Serial, OneSessionAtATime) {
  PtyPeer pty;
  ComPtr<IMessage> first = MustOpen(pty.Resource());
  ASSERT_TRUE(first);
  ComPtr<IMessage> second;
  EXPECT_EQ(OpenMessage(pty.Resource(), &second), VISA_E_RSRC_BUSY);
  EXPECT_THAT(ErrorDescription(), HasSubstr("in use"));
  // The first session is not disturbed by the refused one.
  ASSERT_EQ(WriteText(first.Get(), "*OPC?\n"), S_OK);
  EXPECT_EQ(pty.Receive(6), "*OPC?\n");
  ASSERT_EQ(first->Close(), S_OK);
  EXPECT_EQ(OpenMessage(pty.Resource(), &second), S_OK);
}

// A group that the process is not in, by name where one has a name
// (dialout, which serial devices have on Debian, first).
gid_t GroupNotOurs() {
  std::vector<gid_t> ours(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  ours.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(ours.size()) - 1, ours.data()), 0)));
  ours.push_back(getegid());
  auto notOurs = [&](gid_t gid) { return std::find(ours.begin(), ours.end(), gid) == ours.end(); };
  for (const char* name : {"dialout", "uucp", "nogroup"})
    if (const group* g = getgrnam(name); g && notOurs(g->gr_gid)) return g->gr_gid;
  gid_t gid = 4242;
  while (!notOurs(gid)) ++gid;
  return gid;
}

// The calling thread without the capabilities that pass over file
// permissions (root's): its opens are judged by the permissions alone, as
// any user's are. Capabilities belong to a thread; the others keep theirs.
bool DropPermissionOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

// A serial device whose permissions keep the user out, as a device of the
// group dialout keeps out a user outside it: the text names the device's
// group and says how to join it. The pseudo-terminal gets another owner and
// a group the process is not in, readable and writable by that group, and
// is opened from a thread without root's capabilities.
TEST(Serial, ADeviceTheUserMayNotOpenNamesItsGroupAndHowToJoinIt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the pseudo-terminal another owner and group needs root";
  PtyPeer pty;
  const gid_t gid = GroupNotOurs();
  const group* g = getgrgid(gid);
  const std::string name = g ? g->gr_name : std::to_string(gid);
  ASSERT_EQ(chown(pty.Path().c_str(), 65534, gid), 0);
  ASSERT_EQ(chmod(pty.Path().c_str(), 0660), 0);
  // The open's outcome and description on a thread without root's
  // capabilities.
  auto openAsOutsider = [&pty] {
    std::pair<HRESULT, std::string> outcome{S_OK, ""};
    std::thread outsider([&] {
      ASSERT_TRUE(DropPermissionOverride());
      ComPtr<IMessage> m;
      outcome.first = OpenMessage(pty.Resource(), &m);
      outcome.second = ErrorDescription();
    });
    outsider.join();
    return outcome;
  };
  auto [hr, description] = openAsOutsider();
  EXPECT_EQ(hr, VISA_E_RSRC_NFOUND);
  EXPECT_EQ(description, "Cannot open the serial device " + pty.Path() + " of '" + pty.Resource() +
                             "': Permission denied. The device belongs to the group " + name +
                             ", whose members may open it: add the user to that group (sudo usermod -aG " + name +
                             " \"$USER\"), then log in again, since a login keeps the groups it started with.");
  // The device's permissions not letting its group in, joining it would not
  // do: the text says so.
  ASSERT_EQ(chmod(pty.Path().c_str(), 0600), 0);
  std::tie(hr, description) = openAsOutsider();
  EXPECT_EQ(hr, VISA_E_RSRC_NFOUND);
  EXPECT_THAT(description, HasSubstr("Permission denied. The device belongs to the group " + name +
                                     ", and its permissions (0600) do not let that group read and write it either"));
}

struct MissingCase {
  const char* name;
  const char* says;
};

class SerialNames : public ::testing::TestWithParam<MissingCase> {};

TEST_P(SerialNames, ThatOpenNoSerialDeviceSayWhy) {
  ComPtr<IMessage> m;
  EXPECT_EQ(OpenMessage(GetParam().name, &m), VISA_E_RSRC_NFOUND);
  EXPECT_FALSE(m);
  EXPECT_THAT(ErrorDescription(), HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialNames,
                         ::testing::Values(MissingCase{"ASRL999::INSTR", "/dev/ttyS998"},
                                           MissingCase{"ASRL0::INSTR", "ASRL1 is /dev/ttyS0"},
                                           MissingCase{"ASRL::INSTR", "ASRL1 is /dev/ttyS0"},
                                           MissingCase{"ASRL/dev/null::INSTR", "/dev/null is not a serial device"},
                                           MissingCase{"ASRL/dev/mezt48-no-such-tty", "No such file"}));

}  // namespace
}  // namespace mezt48::visa::test
