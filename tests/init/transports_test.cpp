// The driver over each instrument connection: the same table of cases
// (identity, a setting, a query, a keyword) through Initialize and the
// driver's members, and the session's query and block read, over a raw TCP
// socket, a serial line (the emulator's pseudo-terminal) and a VXI-11 link.
// One emulator serves all three; its raw socket is the test's back door.
// From the C interface: the error query's time-out on each connection, and
// the text of a VXI-11 resource whose portmapper cannot be asked. A session
// that fork() copied into a child, from C and COM, over each connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulator_process.h"
#include "init/init_test_support.h"
#include "mezt48.h"
#include "support/forked_child.h"

namespace mezt48::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The status and text of the last failure on a session of the C interface.
std::string CErrorRecord(ViSession vi) {
  ViStatus status = 0;
  ViChar text[1024] = "";
  if (mezt48_GetError(vi, &status, sizeof text, text) != VI_SUCCESS) return "<no record>";
  char head[16];
  std::snprintf(head, sizeof head, "0x%08X|", static_cast<unsigned>(status));
  return head + std::string(text);
}

class TransportTest : public EmulatorLinksTest {
 protected:
  TransportTest() : EmulatorLinksTest("ZT4802") {}

  std::string Resource(Link t) const { return emulator_.Resource(t); }
  CVisaComSession& Session() { return object_->GetVisaComSession(); }
  template <class I>
  ComPtr<I> Interface() {
    ComPtr<I> itf;
    EXPECT_EQ(object_->QueryInterface(I::iid, reinterpret_cast<void**>(itf.GetAddressOf())), S_OK);
    return itf;
  }
  // A query over the emulator's raw socket, past the driver.
  std::string BackDoor(const std::string& message) {
    RawClient client(emulator_.Port());
    return client.Query(message + "\n");
  }
};

class DriverCases;

// One row: a case run on an initialised driver.
struct DriverCase {
  const char* name;
  void (*run)(DriverCases& c);
};

class DriverCases : public TransportTest,
                    public ::testing::WithParamInterface<std::tuple<Link, DriverCase>> {
 public:
  // What the rows reach.
  using TransportTest::BackDoor;
  using TransportTest::Interface;
  std::vector<std::string> Received() const { return emulator_.Received(); }
  IIviDriverIdentity* Identity() { return identity_.Get(); }
};

const DriverCase kDriverCases[] = {
    {"Identity",
     [](DriverCases& c) {
       EXPECT_EQ(Text(c.Identity(), &IIviDriverIdentity::get_InstrumentManufacturer), "MELCARO");
       EXPECT_EQ(Text(c.Identity(), &IIviDriverIdentity::get_InstrumentModel), "ZT4802");
       EXPECT_EQ(Text(c.Identity(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "1.00");
       EXPECT_THAT(c.Received(), Contains("*IDN?"));
     }},
    {"Setting",
     [](DriverCases& c) {
       EXPECT_EQ(c.Interface<IMelcaroZt48SourceACW>()->put_Voltage(1500.5), S_OK);
       EXPECT_THAT(c.Received(), Contains("VOLT 1500.5"));
       EXPECT_EQ(c.BackDoor("VOLT?"), "1500.5\n");
     }},
    {"Query",
     [](DriverCases& c) {
       c.BackDoor("EMU:VAL VOLT,230.25;*OPC?");
       double volts = 0;
       EXPECT_EQ(c.Interface<IMelcaroZt48SourceACW>()->get_Voltage(&volts), S_OK);
       EXPECT_EQ(volts, 230.25);
     }},
    {"Keyword",
     [](DriverCases& c) {
       ComPtr<IMelcaroZt48Source> source = c.Interface<IMelcaroZt48Source>();
       EXPECT_EQ(source->put_FunctionMode(MelcaroZt48FunctionModeECAC), S_OK);
       EXPECT_THAT(c.Received(), Contains("FUNC EC"));
       MelcaroZt48FunctionModeEnum mode = MelcaroZt48FunctionModeACW;
       EXPECT_EQ(source->get_FunctionMode(&mode), S_OK);
       EXPECT_EQ(mode, MelcaroZt48FunctionModeECAC);
       EXPECT_EQ(c.BackDoor("FUNC?"), "EC\n");
     }},
};

TEST_P(DriverCases, RunOverTheConnection) {
  auto [transport, driverCase] = GetParam();
  // The status poll after every exchange: the instrument accepted each one.
  ASSERT_EQ(Initialize(Resource(transport), "QueryInstrStatus=true", true, true), S_OK) << ErrorText();
  driverCase.run(*this);
  EXPECT_THAT(Received(), Contains("*ESR?"));
  // A session that gave nothing up sends no identity query of its own.
  const std::vector<std::string> received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "*IDN?"), 1);
  ASSERT_EQ(driver_->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Transports, DriverCases,
                         ::testing::Combine(::testing::Values(Link::kSocket, Link::kSerial,
                                                              Link::kVxi11),
                                            ::testing::ValuesIn(kDriverCases)),
                         [](const auto& info) {
                           return std::string(LinkName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

class SessionOver : public TransportTest, public ::testing::WithParamInterface<Link> {
 protected:
  // The driver initialised over the case's connection (no cache, so that
  // every get asks the instrument), its voltage set to `volts`.
  ComPtr<IMelcaroZt48SourceACW> AtVoltage(double volts) {
    EXPECT_EQ(Initialize(Resource(GetParam()), "Cache=false", false, false), S_OK) << ErrorText();
    ComPtr<IMelcaroZt48SourceACW> acw = Interface<IMelcaroZt48SourceACW>();
    EXPECT_EQ(acw->put_Voltage(volts), S_OK);
    return acw;
  }
};

// The session opens each kind of resource as the driver expects: serial
// lines and sockets end replies at a line feed, a VXI-11 link at END.
TEST_P(SessionOver, QueryAndBlockReadThroughTheDriversSession) {
  ASSERT_EQ(Initialize(Resource(GetParam()), "", false, false), S_OK) << ErrorText();
  bool termChar = false;
  ASSERT_EQ(Session().GetTerminationCharacterEnabled(&termChar), S_OK);
  EXPECT_EQ(termChar, GetParam() != Link::kVxi11);
  if (GetParam() == Link::kSerial) {
    // The enabled termination character alone ends replies, so that the
    // block below reads by its length past its line feeds.
    USHORT endIn = 99;
    ASSERT_EQ(Session().GetAttribute(VI_ATTR_ASRL_END_IN, &endIn), S_OK);
    EXPECT_EQ(endIn, ASRL_END_NONE);
  }
  std::string idn;
  EXPECT_EQ(Session().QueryString("*IDN?", idn, -2), S_OK);
  EXPECT_EQ(idn, "MELCARO,ZT4802,EMU00001,1.00");
  // Every byte value, line feeds and flow-control characters included.
  constexpr LONG kSize = 300000;
  std::vector<BYTE> data(kSize);
  LONG actual = 0;
  ASSERT_EQ(Session().WriteString("EMU:BLOCK? " + std::to_string(kSize), true, -2), S_OK);
  EXPECT_EQ(Session().ReadIEEEBlock(data.data(), kSize, &actual, false, true, -2), S_OK);
  ASSERT_EQ(actual, kSize);
  for (LONG i = 0; i < kSize; ++i) ASSERT_EQ(data[i], static_cast<BYTE>(i)) << "at " << i;
  EXPECT_EQ(Session().QueryString("*OPC?", idn, -2), S_OK);
  EXPECT_EQ(idn, "1");
}

// A time-out and a device clear leave each connection usable.
TEST_P(SessionOver, TimeOutAndClearLeaveTheConnectionUsable) {
  ASSERT_EQ(Initialize(Resource(GetParam()), "", false, false), S_OK) << ErrorText();
  ASSERT_EQ(Session().WriteString(std::string("EMU:FAULT:NEXT SILENT"), true, -2), S_OK);
  std::string reply;
  EXPECT_EQ(Session().QueryString("*IDN?", reply, 300), static_cast<HRESULT>(VISA_E_TMO));
  EXPECT_EQ(Session().Clear(), S_OK);
  EXPECT_EQ(Session().QueryString("*OPC?", reply, -2), S_OK);
  EXPECT_EQ(reply, "1");
}

// An instrument that pauses in the middle of a block past the read's
// time-out and sends the rest (line feeds among its bytes) once the next
// message has come: the block read times out, and the rest is no reply to
// the queries after it, which get their own values. (Over VXI-11 the
// emulator is told to keep unread replies when a new message comes, as
// the socket and the serial line do.)
TEST_P(SessionOver, LateBlockIsNeverTakenForLaterReplies) {
  ASSERT_EQ(Initialize(Resource(GetParam()), "Cache=false", false, false), S_OK) << ErrorText();
  ComPtr<IMelcaroZt48SourceACW> acw = Interface<IMelcaroZt48SourceACW>();
  ASSERT_EQ(acw->put_Voltage(777), S_OK);
  ASSERT_EQ(Session().WriteString(std::string("EMU:INTERRUPT 0;:EMU:FAULT:NEXT SPLIT,NEXT"), true, -2), S_OK);
  constexpr LONG kSize = 100000;
  std::vector<BYTE> data(kSize);
  LONG actual = 0;
  ASSERT_EQ(Session().WriteString("EMU:BLOCK? " + std::to_string(kSize), true, -2), S_OK);
  EXPECT_EQ(Session().ReadIEEEBlock(data.data(), kSize, &actual, false, true, 1000), static_cast<HRESULT>(VISA_E_TMO));
  ASSERT_EQ(Session().SetTimeout(60000), S_OK);
  for (int i = 0; i < 3; ++i) {
    double volts = 0;
    EXPECT_EQ(acw->get_Voltage(&volts), S_OK) << ErrorText();
    EXPECT_EQ(volts, 777);
  }
}

// An instrument slower than the I/O time-out (every reply 300 ms late, the
// time-out 250 ms): in 10 rounds of put_Voltage and get_Voltage, every get
// either fails or reads the value of the last put that went out, never an
// earlier one's. (A put fails too while the session waits to come back in
// step: it sends nothing then.)
TEST_P(SessionOver, SlowInstrumentNeverGivesAnEarlierRoundsValue) {
  ASSERT_EQ(Initialize(Resource(GetParam()), "Cache=false", false, false), S_OK) << ErrorText();
  ComPtr<IMelcaroZt48SourceACW> acw = Interface<IMelcaroZt48SourceACW>();
  ASSERT_EQ(Session().WriteString(std::string("EMU:FAULT SLOW,300"), true, -2), S_OK);
  ASSERT_EQ(Session().SetTimeout(250), S_OK);
  double put = 0;
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    if (SUCCEEDED(acw->put_Voltage(1000 + round))) put = 1000 + round;
    double volts = 0;
    if (SUCCEEDED(acw->get_Voltage(&volts))) {
      EXPECT_EQ(volts, put);
    }
  }
}

// A query the instrument never answers (an unknown header) costs the next
// query an identity exchange (no wait for the reply), not its value.
TEST_P(SessionOver, UnansweredQueryLeavesTheNextQueryItsOwnValue) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ASSERT_EQ(Session().SetTimeout(500), S_OK);
  std::string reply;
  EXPECT_EQ(Session().QueryString("NOPE?", reply, -2), static_cast<HRESULT>(VISA_E_TMO));
  for (int i = 0; i < 2; ++i) {
    double volts = 0;
    EXPECT_EQ(acw->get_Voltage(&volts), S_OK) << ErrorText();
    EXPECT_EQ(volts, 1234);
  }
}

// Calls after replies that came late: each fails or reads its own value,
// and once the instrument has answered, every one reads its own.
class SessionRounds {
 public:
  explicit SessionRounds(IMelcaroZt48SourceACW* acw) : acw_(acw) {}
  // `n` rounds of get_Voltage; how many read `expected` (a failure is
  // allowed, another value never).
  int Run(int n, double expected) {
    int own = 0;
    for (int round = 1; round <= n; ++round) {
      SCOPED_TRACE(round);
      double volts = 0;
      if (FAILED(acw_->get_Voltage(&volts))) continue;
      EXPECT_EQ(volts, expected);
      own += volts == expected;
    }
    return own;
  }

 private:
  IMelcaroZt48SourceACW* acw_;
};

// One reply 600 ms late under a time-out of 200 ms: from an instrument
// that sends it then, and from one that drops it when the next message
// comes first (the session's identity query does).
TEST_P(SessionOver, OneLateReplyThenEveryCallReadsItsOwn) {
  for (const char* fault : {"SLOW,600", "DISCARD,600"}) {
    SCOPED_TRACE(fault);
    ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
    ASSERT_EQ(Session().SetTimeout(200), S_OK);
    ASSERT_EQ(Session().WriteString("EMU:FAULT:NEXT " + std::string(fault), true, -2), S_OK);
    SessionRounds rounds(acw.Get());
    rounds.Run(3, 1234);
    // Above any pause of a loaded machine: every call reads its own.
    ASSERT_EQ(Session().SetTimeout(5000), S_OK);
    EXPECT_EQ(rounds.Run(20, 1234), 20);
    ASSERT_EQ(driver_->Close(), S_OK);
  }
}

// The self-test, which waits 2 s whatever the I/O time-out says, answered
// only once the next message has come: the calls after it fail until the
// instrument has answered, then read their own values.
TEST_P(SessionOver, SlowSelfTestThenEveryCallReadsItsOwn) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ASSERT_EQ(Session().WriteString(std::string("EMU:FAULT:NEXT SLOW,NEXT"), true, -2), S_OK);
  LONG result = -1;
  BStr message;
  EXPECT_TRUE(FAILED(utility_->SelfTest(&result, message.Out())));
  SessionRounds rounds(acw.Get());
  rounds.Run(2, 1234);
  EXPECT_EQ(rounds.Run(10, 1234), 10);
}

// An I/O time-out set too short for the instrument (1 ms against replies
// that wait for the next message, so that no call can read its own
// whatever the pace), then mended, above any pause of a loaded machine,
// for replies 50 ms late: every call reads its own. The message that makes
// the replies late goes with the mended time-out: over VXI-11 a device
// clear of the reply given up goes in front of it, and the two within
// 1 ms would be a race with the machine's pace.
TEST_P(SessionOver, TimeOutTooShortThenMended) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ASSERT_EQ(Session().WriteString(std::string("EMU:FAULT SLOW,NEXT"), true, -2), S_OK);
  ASSERT_EQ(Session().SetTimeout(1), S_OK);
  SessionRounds rounds(acw.Get());
  EXPECT_EQ(rounds.Run(3, 1234), 0);
  ASSERT_EQ(Session().SetTimeout(5000), S_OK);
  ASSERT_EQ(Session().WriteString(std::string("EMU:FAULT SLOW,50"), true, -2), S_OK) << ErrorText();
  EXPECT_EQ(rounds.Run(10, 1234), 10);
}

// A direct-I/O query left unread (and others: "*OPC?", two in one write
// of which one is read, one without its line feed), then driver calls:
// each reads its own value, and the direct-I/O read after them fails,
// saying that a driver call gave its reply up; with it goes the reply to
// a query written after the driver calls, so that the next write-and-read
// reads its own. The instrument receives every message apart.
struct DirectIoCase {
  const char* name;
  const char* written;
  int readsBefore;  // direct-I/O reads before the driver calls
};

class DirectIoThenDriverCalls : public TransportTest,
                                public ::testing::WithParamInterface<std::tuple<Link, DirectIoCase>> {};

TEST_P(DirectIoThenDriverCalls, EachReadsItsOwn) {
  auto [link, c] = GetParam();
  ASSERT_EQ(Initialize(Resource(link), "Cache=false", false, false), S_OK) << ErrorText();
  ComPtr<IMelcaroZt48SourceACW> acw = Interface<IMelcaroZt48SourceACW>();
  ASSERT_EQ(acw->put_Voltage(1234), S_OK);
  ComPtr<IMelcaroZt48System> system = Interface<IMelcaroZt48System>();
  // The emulator keeps unread replies when a new message comes, over
  // VXI-11 too.
  ASSERT_EQ(system->WriteString(BStr("EMU:INTERRUPT 0\n").Get()), S_OK);
  ASSERT_EQ(system->WriteString(BStr(c.written).Get()), S_OK);
  for (int i = 0; i < c.readsBefore; ++i) {
    BStr reply;
    EXPECT_TRUE(SUCCEEDED(system->ReadString(reply.Out())));
    EXPECT_EQ(reply.Utf8(), "1234\n");
  }
  SessionRounds rounds(acw.Get());
  EXPECT_EQ(rounds.Run(12, 1234), 12);
  ASSERT_EQ(system->WriteString(BStr("*OPC?\n").Get()), S_OK);
  BStr reply;
  EXPECT_TRUE(FAILED(system->ReadString(reply.Out())));
  EXPECT_THAT(ErrorText(), HasSubstr("A driver call on this thread"));
  ASSERT_EQ(system->WriteString(BStr("VOLT?\n").Get()), S_OK);
  EXPECT_TRUE(SUCCEEDED(system->ReadString(reply.Out()))) << ErrorText();
  EXPECT_EQ(reply.Utf8(), "1234\n");
  for (const std::string& message : emulator_.Received()) {
    if (message.find("VOLT?") != std::string::npos) {
      EXPECT_EQ(message, "VOLT?");
    }
  }
}

const DirectIoCase kDirectIoCases[] = {
    {"QueryUnread", "VOLT?\n", 0},
    {"OpcUnread", "*OPC?\n", 0},
    {"TwoQueriesOneRead", "VOLT?\nVOLT?\n", 1},
    {"QueryWithoutItsLineFeed", "VOLT?", 0},
};

INSTANTIATE_TEST_SUITE_P(Transports, DirectIoThenDriverCalls,
                         ::testing::Combine(::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                                            ::testing::ValuesIn(kDirectIoCases)),
                         [](const auto& info) {
                           return std::string(LinkName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A direct-I/O query answered late: its read times out and gives the reply
// up. The driver calls after it leave nothing behind for the same thread's
// next query written and read, which reads its own reply.
TEST_P(SessionOver, DirectReadThatTimedOutLeavesNothingForTheNextQuery) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ComPtr<IMelcaroZt48System> system = Interface<IMelcaroZt48System>();
  ASSERT_EQ(system->WriteString(BStr("EMU:INTERRUPT 0\n").Get()), S_OK);
  ASSERT_EQ(system->put_IOTimeout(300), S_OK);
  ASSERT_EQ(system->WriteString(BStr("EMU:FAULT:NEXT SLOW,NEXT\n").Get()), S_OK);
  ASSERT_EQ(system->WriteString(BStr("*OPC?\n").Get()), S_OK);
  BStr reply;
  EXPECT_EQ(system->ReadString(reply.Out()), VISA_E_TMO);
  ASSERT_EQ(system->put_IOTimeout(5000), S_OK);
  for (int i = 0; i < 2; ++i) {
    double volts = 0;
    EXPECT_EQ(acw->get_Voltage(&volts), S_OK) << ErrorText();
    EXPECT_EQ(volts, 1234);
  }
  ASSERT_EQ(system->WriteString(BStr("VOLT?\n").Get()), S_OK);
  EXPECT_TRUE(SUCCEEDED(system->ReadString(reply.Out()))) << ErrorText();
  EXPECT_EQ(reply.Utf8(), "1234\n");
}

// A direct-I/O read refused for its arguments (a null pointer) reads
// nothing and loses nothing: the reply stays due, in order before the
// reply to the next query written (on an instrument that keeps unread
// replies when a message comes). A read that failed would have given it up.
TEST_P(SessionOver, DirectReadRefusedForItsArgumentsLosesNothing) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ComPtr<IMelcaroZt48System> system = Interface<IMelcaroZt48System>();
  ASSERT_EQ(system->WriteString(BStr("EMU:INTERRUPT 0\n").Get()), S_OK);
  ASSERT_EQ(system->WriteString(BStr("VOLT?\n").Get()), S_OK);
  EXPECT_TRUE(FAILED(system->ReadString(nullptr)));
  ASSERT_EQ(system->WriteString(BStr("*OPC?\n").Get()), S_OK);
  for (const char* expected : {"1234\n", "1\n"}) {
    BStr reply;
    EXPECT_TRUE(SUCCEEDED(system->ReadString(reply.Out()))) << ErrorText();
    EXPECT_EQ(reply.Utf8(), expected);
  }
}

// A direct-I/O query left unread, then a driver command, on an instrument
// that keeps unread output when a new message comes: the direct-I/O read
// gets its reply. On one that drops it (IEEE 488.2's -410; the emulator's
// DISCARD, with a reply due in a minute), the driver command's message
// drops the reply, and the direct-I/O read times out. Either way the next
// driver call reads its own value.
struct UnreadCase {
  const char* name;
  const char* instrument;  // how the emulator treats unread output
  const char* reply;       // what the direct-I/O read gets; "": it times out
};

TEST_P(SessionOver, DirectQueryThenDriverCommandThenItsReplyIfTheInstrumentKeptIt) {
  ComPtr<IMelcaroZt48SourceACW> acw = AtVoltage(1234);
  ComPtr<IMelcaroZt48System> system = Interface<IMelcaroZt48System>();
  for (const UnreadCase& c : {UnreadCase{"Kept", "EMU:INTERRUPT 0\n", "1234\n"},
                              UnreadCase{"Dropped", "EMU:FAULT:NEXT DISCARD,60000\n", ""}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system->put_IOTimeout(300), S_OK);
    ASSERT_EQ(system->WriteString(BStr(c.instrument).Get()), S_OK);
    ASSERT_EQ(system->WriteString(BStr("VOLT?\n").Get()), S_OK);
    ASSERT_EQ(acw->put_Voltage(1500), S_OK);
    BStr reply;
    const HRESULT read = system->ReadString(reply.Out());
    if (*c.reply) {
      EXPECT_TRUE(SUCCEEDED(read)) << ErrorText();
    } else {
      EXPECT_EQ(read, VISA_E_TMO);
    }
    EXPECT_EQ(reply.Utf8(), c.reply);
    ASSERT_EQ(system->put_IOTimeout(5000), S_OK);
    double volts = 0;
    EXPECT_EQ(acw->get_Voltage(&volts), S_OK) << ErrorText();
    EXPECT_EQ(volts, 1500);
    ASSERT_EQ(acw->put_Voltage(1234), S_OK);
  }
}

// The error query of an instrument that does not answer keeps message 23's
// status, and its text tells what timed out and after how long.
TEST_P(SessionOver, ErrorQueryThatTimesOutSaysWhatTimedOut) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(Resource(GetParam()).c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS)
      << CErrorRecord(VI_NULL);
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, 300), VI_SUCCESS);
  const std::string silent = "EMU:FAULT:NEXT SILENT\n";
  ViInt64 written = 0;
  ASSERT_EQ(mezt48_viWrite(vi, static_cast<ViInt64>(silent.size()), reinterpret_cast<const ViByte*>(silent.data()),
                           &written),
            VI_SUCCESS);
  ViInt32 code = 7;
  ViChar message[256] = "";
  EXPECT_EQ(mezt48_error_query(vi, &code, message), MEZT48_ERROR_UNEXPECTED_RESPONSE);
  const std::string record = CErrorRecord(vi);
  EXPECT_THAT(record, StartsWith("0xBFFA0059|MelcaroZt48: Unexpected response from the instrument.\r\n"
                                 "The error query \":SYST:ERR?\" failed: No "));
  EXPECT_THAT(record, HasSubstr("within 300 ms"));
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

// Direct I/O through the C interface reads one response whole: a block
// whose data hold a line feed (the emulator's "#3100" of the bytes 0 to
// 99), at most the count's bytes of it (the buffer's size: all of it), the
// rest dropped; each query after it reads its own reply. So also with
// every reply inside such a block (the emulator's BLOCK fault).
TEST_P(SessionOver, DirectReadsTakeWholeResponses) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(Resource(GetParam()).c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=true", &vi),
            VI_SUCCESS)
      << CErrorRecord(VI_NULL);
  ASSERT_EQ(mezt48_SetVoltage(vi, 1111), VI_SUCCESS) << CErrorRecord(vi);
  ASSERT_EQ(mezt48_SetVoltageFrequency(vi, 60), VI_SUCCESS) << CErrorRecord(vi);
  auto write = [&](std::string_view text) {
    ViInt64 written = 0;
    return mezt48_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()),
                          &written);
  };
  constexpr ViInt64 kBufferSize = 4096;  // longer than every response here
  auto read = [&](ViInt64 count) {
    std::vector<ViByte> buffer(kBufferSize);
    ViInt64 got = 0;
    const ViStatus status = mezt48_viRead(vi, count, buffer.data(), &got);
    EXPECT_GE(status, VI_SUCCESS) << CErrorRecord(vi);
    return std::string(reinterpret_cast<const char*>(buffer.data()), status >= VI_SUCCESS ? got : 0);
  };
  std::string block = "#3100";
  for (int i = 0; i < 100; ++i) block += static_cast<char>(i);
  block += '\n';
  for (ViInt64 count : {ViInt64{10}, kBufferSize, static_cast<ViInt64>(block.size())}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(write("EMU:BLOCK? 100\n"), VI_SUCCESS);
    EXPECT_EQ(read(count), block.substr(0, static_cast<std::size_t>(count)));
    ASSERT_EQ(write("VOLT?\n"), VI_SUCCESS);
    EXPECT_EQ(read(256), "1111\n");
    ASSERT_EQ(write("VOLT:FREQ?\n"), VI_SUCCESS);
    EXPECT_EQ(read(256), "60\n");
  }
  ASSERT_EQ(write("EMU:FAULT BLOCK\n"), VI_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write("VOLT?\n"), VI_SUCCESS);
    EXPECT_EQ(read(kBufferSize), "#151111\n\n");
    ASSERT_EQ(write("VOLT:FREQ?\n"), VI_SUCCESS);
    EXPECT_EQ(read(3), "#13");
  }
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

// Runs `child` in a child of fork() and `parent` here while the child's
// calls go on. The child makes only the driver calls under test (the
// sanitizers' threads are not in it) and then _exit()s; its loop asks
// `stopAsked` after each call, which says true once `parent` has returned.
// What the child found wrong (empty: nothing), and whether it exited so.
std::string RunForked(const std::function<std::string(const std::function<bool()>& stopAsked)>& child,
                      const std::function<void()>& parent) {
  int toParent[2], toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    bool calling = false;
    ExitReporting(toParent[1], child([&] {
                    if (!std::exchange(calling, true) && write(toParent[1], "R", 1) != 1) _exit(3);
                    pollfd end{toChild[0], POLLIN, 0};
                    return poll(&end, 1, 0) > 0;  // the parent closed its end
                  }));
  }
  close(toParent[1]);
  close(toChild[0]);
  char ready = 0;
  if (pid > 0 && read(toParent[0], &ready, 1) == 1) parent();
  close(toChild[1]);
  return ChildsReport(pid, toParent[0]);
}

// fork() while a session is open: `child` runs in the child (RunForked),
// and here `readVolts` reads the voltage, which is 1500, 50 times while the
// child's calls go on and 20 times once the child has let go of its copy and
// exited (what is wrong with a read, or nothing). The child's query
// "VOLT:FREQ?" never reaches the instrument.
void ExpectTheChildLeavesTheSession(const std::function<std::string(const std::function<bool()>&)>& child,
                                    const std::function<std::string()>& readVolts, const EmulatorProcess& emulator) {
  std::vector<std::string> parentWrong;
  auto reads = [&](int times) {
    for (int i = 0; i < times; ++i)
      if (std::string wrong = readVolts(); !wrong.empty()) parentWrong.push_back(wrong);
  };
  EXPECT_EQ(RunForked(child, [&] { reads(50); }), "");
  reads(20);
  EXPECT_THAT(parentWrong, ::testing::IsEmpty());
  EXPECT_THAT(emulator.Received(), ::testing::Not(Contains("VOLT:FREQ?")));
}

// A session belongs to the process that opened it. A child of fork()
// shares the session's connection with the parent: its calls fail at once
// with a text that says so, sending and reading nothing ("VOLT:FREQ?" never
// reaches the instrument), while the parent's calls, during the child's and
// after it, each read their own reply ("VOLT?", never the child's 60). The
// child's mezt48_close lets go of its copy alone: no shutdown of the
// socket, no destroy_link, the serial line as it was; the parent's next 20
// reads are right. A session the child opens itself is its own.
TEST_P(SessionOver, ForkedChildsCallsFailAndItsCloseLeavesTheParentsSession) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(Resource(GetParam()).c_str(), VI_FALSE, VI_FALSE, "Cache=false", &vi), VI_SUCCESS)
      << CErrorRecord(VI_NULL);
  ASSERT_EQ(mezt48_SetVoltage(vi, 1500), VI_SUCCESS) << CErrorRecord(vi);
  ASSERT_EQ(mezt48_SetVoltageFrequency(vi, 60), VI_SUCCESS) << CErrorRecord(vi);
  const int opener = getpid();
  ExpectTheChildLeavesTheSession(
      [&](const std::function<bool()>& stopAsked) {
        std::string wrong;
        do {
          ViReal64 hertz = -1;
          const bool failed = mezt48_GetVoltageFrequency(vi, &hertz) == MEZT48_ERROR_NOT_INITIALIZED && hertz == -1;
          wrong += CopyCallWrong(failed, CErrorRecord(vi), opener);
        } while (!stopAsked() && wrong.size() < 1000);
        ViBoolean locked = VI_FALSE;
        const bool failed = mezt48_LockSession(vi, &locked) == MEZT48_ERROR_NOT_INITIALIZED && !locked;
        wrong += CopyCallWrong(failed, CErrorRecord(vi), opener);
        if (mezt48_close(vi) != VI_SUCCESS) wrong += "The child's close failed: " + CErrorRecord(VI_NULL);
        // Opened again in the child, as the text says, the session is the
        // child's own; a serial line takes one session at a time.
        ViSession own = 0;
        const ViStatus opened = mezt48_InitWithOptions(Resource(GetParam()).c_str(), VI_TRUE, VI_FALSE, "", &own);
        const bool asItShould =
            GetParam() == Link::kSerial
                ? opened == MEZT48_ERROR_IO_GENERAL &&
                      CErrorRecord(VI_NULL).find("is in use by another session or program.") != std::string::npos
                : opened == VI_SUCCESS && mezt48_close(own) == VI_SUCCESS;
        if (!asItShould) wrong += "The child's own session: " + CErrorRecord(opened < 0 ? VI_NULL : own);
        return wrong;
      },
      [&] {
        ViReal64 volts = 0;
        if (mezt48_GetVoltage(vi, &volts) == VI_SUCCESS && volts == 1500) return std::string();
        return std::to_string(volts) + " " + CErrorRecord(vi);
      },
      emulator_);
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS) << CErrorRecord(VI_NULL);
}

// The same through COM: the child's calls on the driver and on the direct
// I/O object of its session fail at once, and the child lets its objects
// go without Close, which leaves the parent's connection as it was, and
// the parent's trace file: the child writes nothing into it, not even the
// end that a driver released without Close gives its trace.
TEST_P(SessionOver, ForkedChildsComCallsFailAndItsReleaseLeavesTheParentsSession) {
  ASSERT_EQ(Initialize(Resource(GetParam()), "Cache=false, DriverSetup=" + TraceKeys(), false, false), S_OK)
      << ErrorText();
  ComPtr<IMelcaroZt48SourceACW> acw = Interface<IMelcaroZt48SourceACW>();
  ASSERT_EQ(acw->put_Voltage(1500), S_OK);
  ASSERT_EQ(acw->put_VoltageFrequency(60), S_OK);
  ComPtr<IFormattedIO488> io;
  ASSERT_EQ(Interface<IMelcaroZt48System>()->get_DirectIO(io.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48Steps> steps;
  ComPtr<IMelcaroZt48Step> step;
  ASSERT_EQ(Interface<IMelcaroZt48Program>()->get_Steps(steps.GetAddressOf()), S_OK);
  ASSERT_EQ(steps->get_Item(BStr(std::string_view("Step1")).Get(), step.GetAddressOf()), S_OK);
  const int opener = getpid();
  ExpectTheChildLeavesTheSession(
      [&](const std::function<bool()>& stopAsked) {
        std::string wrong;
        BStr query(std::string_view("VOLT:FREQ?\n"));
        do {
          double hertz = -1;
          bool failed = acw->get_VoltageFrequency(&hertz) == kNotInitialized && hertz == -1;
          wrong += CopyCallWrong(failed, ErrorText(), opener);
          failed = io->WriteString(query.Get(), VARIANT_TRUE) == VISA_E_INV_OBJECT;
          wrong += CopyCallWrong(failed, ErrorText(), opener);
          MelcaroZt48ConditionEnum condition{};
          failed = step->get_Condition(&condition) == kNotInitialized;
          wrong += CopyCallWrong(failed, ErrorText(), opener);
        } while (!stopAsked() && wrong.size() < 1000);
        acw = nullptr, io = nullptr, step = nullptr, steps = nullptr;
        driver_ = nullptr, operation_ = nullptr, identity_ = nullptr, utility_ = nullptr, object_ = nullptr;
        return wrong;
      },
      [&] {
        double volts = 0;
        if (acw->get_Voltage(&volts) == S_OK && volts == 1500) return std::string();
        return std::to_string(volts) + " " + ErrorText();
      },
      emulator_);
  EXPECT_THAT(emulator_.Received(), ::testing::Not(Contains("PROG:STEP1:COND?")));
  step = nullptr, steps = nullptr;
  ASSERT_EQ(driver_->Close(), S_OK);
  std::ifstream file(TraceFile(), std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(trace.find("</TraceRecords>"), trace.size() - std::string_view("</TraceRecords>\r\n").size());
  EXPECT_THAT(trace, HasSubstr("Name=\"get_Voltage\""));
  EXPECT_THAT(trace, ::testing::Not(HasSubstr("Name=\"get_VoltageFrequency\"")));
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionOver,
                         ::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

// A VXI-11 resource whose portmapper cannot be asked, opened from the C
// interface: message 42, whose text says which port was asked what and how
// to name another port. The portmapper asked is nobody (a refused
// connection) or a port that takes the connection and never answers, on
// the port MEZT48_VXI11_PORTMAPPER_PORT names, or nobody on port 111 (where
// this machine runs no portmapper).
enum class Portmapper { kNobody, kSilent, kNobodyOn111 };

struct PortmapperCase {
  const char* name;
  Portmapper asked;
  std::vector<std::string> says;  // "<port>" stands for the port asked
};

std::ostream& operator<<(std::ostream& os, const PortmapperCase& c) { return os << c.name; }

class PortmapperTest : public InitTest, public ::testing::WithParamInterface<PortmapperCase> {};

TEST_P(PortmapperTest, TextSaysWhichPortWasAskedWhat) {
  const PortmapperCase& c = GetParam();
  std::optional<SilentListener> silent;
  int port = 111;
  if (c.asked == Portmapper::kNobodyOn111) {
    unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
    try {
      RawClient portmapper(111);
      GTEST_SKIP() << "this machine has a portmapper on port 111";
    } catch (const std::runtime_error&) {
      // refused: nobody there, as on a machine without one
    }
  } else {
    if (c.asked == Portmapper::kSilent) silent.emplace();
    port = silent ? silent->Port() : ClosedLoopbackPort();
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(port).c_str(), 1);
  }
  ViSession vi = 0;
  EXPECT_EQ(mezt48_InitWithOptions("TCPIP::127.0.0.1::inst0::INSTR", VI_FALSE, VI_FALSE, "", &vi),
            MEZT48_ERROR_IO_GENERAL);
  unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
  const std::string record = CErrorRecord(VI_NULL);
  EXPECT_THAT(record, StartsWith("0xBFFA4214|MelcaroZt48: I/O error: The portmapper of 127.0.0.1 "));
  for (std::string says : c.says) {
    for (std::size_t at; (at = says.find("<port>")) != std::string::npos;) says.replace(at, 6, std::to_string(port));
    EXPECT_THAT(record, HasSubstr(says));
  }
}

const PortmapperCase kPortmapperCases[] = {
    {"Refused", Portmapper::kNobody,
     {"cannot be reached on port <port> (which MEZT48_VXI11_PORTMAPPER_PORT names). Could not connect to 127.0.0.1 "
      "port <port>: Connection refused."}},
    {"Silent", Portmapper::kSilent,
     {"on port <port> (which MEZT48_VXI11_PORTMAPPER_PORT names) was asked for the port of the VXI-11 core channel "
      "(program 0x0607AF, version 1, TCP) and gave no answer within ",
      " ms."}},
    {"RefusedOn111", Portmapper::kNobodyOn111,
     {"cannot be reached on port 111. Could not connect to 127.0.0.1 port 111: Connection refused. "
      "MEZT48_VXI11_PORTMAPPER_PORT names another port to ask"}},
};

INSTANTIATE_TEST_SUITE_P(Vxi11, PortmapperTest, ::testing::ValuesIn(kPortmapperCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::test
