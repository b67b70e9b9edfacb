// VXI-11 sessions against the instrument emulator's VXI-11 server (with its
// own portmapper, found through MEZT48_VXI11_PORTMAPPER_PORT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator_process.h"
#include "mezt48/platform/visacom_bytes.h"
#include "paced_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using mezt48::test::EmulatorOptions;
using mezt48::test::EmulatorProcess;

constexpr char kIdn[] = "MELCARO,ZT4800,EMU00001,1.00\n";

class Vxi11 : public ::testing::Test {
 protected:
  Vxi11()
      : emu_(EmulatorOptions().WithVxi11().WithLog()),
        portmapper_("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(emu_.PortmapperPort())) {}

  // A session with VISA's settings (termination character off) and the
  // time-out given.
  ComPtr<IMessage> Open(LONG timeout = 10000, std::string_view name = "TCPIP::127.0.0.1::inst0::INSTR") {
    ComPtr<IMessage> m;
    EXPECT_EQ(OpenMessage(name, &m), S_OK) << ErrorDescription();
    if (m) {
      EXPECT_EQ(m->put_Timeout(timeout), S_OK);
    }
    return m;
  }

  EmulatorProcess emu_;
  ScopedEnv portmapper_;
};

TEST_F(Vxi11, LinkAnswersQueriesAndSettingsUntilEnd) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
  EXPECT_EQ(status, S_OK);  // END, not the termination character (off)
  EXPECT_EQ(WriteText(m.Get(), "VOLT 1500\n"), S_OK);
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "1500\n");
  // A message without its line feed ends with END.
  EXPECT_EQ(Query(m.Get(), "VOLT?", &status), "1500\n");
  // With the termination character on, the reply reports it.
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  // A whole reply (a direct-I/O read's) ends at END alone, not at a line
  // feed among its block's data ("#3100", the bytes 0 to 99, a line feed).
  const bool whole = VisaCom_SetReadWholeReplies(true);
  EXPECT_EQ(Query(m.Get(), "EMU:BLOCK? 100\n", &status).size(), 106u);
  EXPECT_EQ(status, VISA_S_TERM_CHAR);
  VisaCom_SetReadWholeReplies(whole);

  SHORT type = 0;
  BStr cls, name;
  EXPECT_EQ(m->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_TCPIP);
  EXPECT_EQ(m->get_ResourceClass(cls.Out()), S_OK);
  EXPECT_EQ(cls.Utf8(), "INSTR");
  EXPECT_EQ(m->get_ResourceName(name.Out()), S_OK);
  EXPECT_EQ(name.Utf8(), "TCPIP0::127.0.0.1::inst0::INSTR");
  Variant device, address;
  EXPECT_EQ(m->GetAttribute(VI_ATTR_TCPIP_DEVICE_NAME, device.Out()), S_OK);
  EXPECT_EQ(BstrToUtf8(device.bstrVal), "inst0");
  EXPECT_EQ(m->GetAttribute(VI_ATTR_TCPIP_ADDR, address.Out()), S_OK);
  EXPECT_EQ(BstrToUtf8(address.bstrVal), "127.0.0.1");
  EXPECT_EQ(m->Close(), S_OK);
  // The link is gone; a new session makes its own.
  ComPtr<IMessage> again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(Query(again.Get(), "VOLT?\n", &status), "1500\n");
}

TEST_F(Vxi11, StatusByteClearAndTriggerAreCallsOfTheLink) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  EXPECT_EQ(WriteText(m.Get(), "NOPE\n"), S_OK);  // queues an error: bit 2
  SHORT stb = -1;
  EXPECT_EQ(m->ReadSTB(&stb), S_OK);
  EXPECT_EQ(stb, 4);
  EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);  // a reply waits: bit 4
  EXPECT_EQ(m->ReadSTB(&stb), S_OK);
  EXPECT_EQ(stb, 4 | 16);
  // The clear empties the instrument's output: nothing is left to read.
  EXPECT_EQ(m->Clear(), S_OK);
  HRESULT status = S_OK;
  ASSERT_EQ(m->put_Timeout(300), S_OK);
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_DEFAULT), S_OK);
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_ON), VISA_E_INV_PROT);
  EXPECT_THAT(ErrorDescription(), HasSubstr("TRIG_PROT_DEFAULT"));
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_THAT(emu_.Received(), ElementsAre("NOPE", "[device_readstb]", "*IDN?", "[device_readstb]",
                                           "[device_clear]", "[device_trigger]", "*OPC?"));
}

TEST_F(Vxi11, LongRepliesAndMessagesTakeSeveralCalls) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  // The emulator returns at most 4096 bytes per device_read.
  EXPECT_EQ(WriteText(m.Get(), "EMU:BLOCK? 10000\n"), S_OK);
  HRESULT status = E_FAIL;
  std::string reply = ReadText(m.Get(), &status, 20000);
  EXPECT_EQ(status, S_OK);
  ASSERT_EQ(reply.size(), 7u + 10000u + 1u);
  EXPECT_EQ(reply.substr(0, 7), "#510000");
  for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(static_cast<BYTE>(reply[7 + i]), static_cast<BYTE>(i)) << i;
  EXPECT_EQ(reply.back(), '\n');
  // A read by count stops at the count and the next goes on.
  EXPECT_EQ(WriteText(m.Get(), "EMU:BLOCK? 5000\n"), S_OK);
  std::string pieces;
  int reads = 0;
  do {
    pieces += ReadText(m.Get(), &status, 3000);
    ++reads;
  } while (status == VISA_S_MAX_CNT);
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(pieces.size(), 6u + 5000u + 1u);
  // The emulator takes at most 4096 bytes per device_write.
  std::string text(6000, 'x');
  EXPECT_EQ(WriteText(m.Get(), "EMU:VAL VOLT," + text + "\n"), S_OK);
  EXPECT_EQ(WriteText(m.Get(), "VOLT?\n"), S_OK);
  reply = ReadText(m.Get(), &status, 10000);
  EXPECT_EQ(status, S_OK);
  EXPECT_TRUE(reply == text + "\n") << reply.size() << " bytes";
}

// The instrument's own time-out ends the read (device_read answers "I/O
// timeout" before the RPC call gives up and aborts it); the link goes on.
TEST_F(Vxi11, InstrumentTimeOutLeavesTheLinkUsable) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = S_OK;
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SILENT\n"), S_OK);
  ASSERT_EQ(m->put_Timeout(300), S_OK);
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("No complete reply from 127.0.0.1 (VXI-11 device inst0) within 300 ms"));
  EXPECT_THAT(ErrorDescription(), Not(HasSubstr("abort")));
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
}

// A reply too late for its read is discarded by a device clear before the
// next message, also by an instrument that keeps unread replies when a new
// message comes; none of it is taken as a later query's reply.
TEST_F(Vxi11, LateReplyIsClearedBeforeTheNextMessage) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = S_OK;
  ASSERT_EQ(WriteText(m.Get(), "EMU:INTERRUPT 0\n"), S_OK);
  for (const char* fault : {"SLOW,NEXT", "SPLIT,NEXT"}) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(WriteText(m.Get(), std::string("EMU:FAULT:NEXT ") + fault + "\n"), S_OK);
    ASSERT_EQ(m->put_Timeout(300), S_OK);
    EXPECT_EQ(Query(m.Get(), "EMU:BLOCK? 300\n", &status), "");
    EXPECT_EQ(status, VISA_E_TMO);
    ASSERT_EQ(m->put_Timeout(60000), S_OK);
    EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "0\n");
    EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  }
  EXPECT_THAT(emu_.Received(), ElementsAre("EMU:INTERRUPT 0", "EMU:FAULT:NEXT SLOW,NEXT", "EMU:BLOCK? 300",
                                           "[device_clear]", "VOLT?", "*OPC?", "EMU:FAULT:NEXT SPLIT,NEXT",
                                           "EMU:BLOCK? 300", "[device_clear]", "VOLT?", "*OPC?"));
}

// A driver call that could not read the reply it took as its answer gives
// its replies up: its own answer may still be in the instrument's output,
// which the device clear before the next message discards. The caller's
// direct I/O judges its replies itself: nothing changes. On a closed
// session it fails.
TEST_F(Vxi11, ReplyADriverCallCouldNotReadIsClearedBeforeTheNextMessage) {
  ComPtr<IMessage> m = Open(2000);
  ASSERT_TRUE(m);
  ComPtr<IMessageReplies> replies;
  ASSERT_EQ(m->QueryInterface(IMessageReplies::iid, reinterpret_cast<void**>(replies.GetAddressOf())), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "0\n");
  EXPECT_EQ(replies->GiveUpReplies(), S_FALSE);
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  {
    CallScope call;
    EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "0\n");
    EXPECT_EQ(replies->GiveUpReplies(), S_OK);
  }
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_THAT(emu_.Received(), ElementsAre("VOLT?", "*OPC?", "VOLT?", "[device_clear]", "*OPC?"));
  ASSERT_EQ(m->Close(), S_OK);
  EXPECT_EQ(replies->GiveUpReplies(), VISA_E_INV_OBJECT);
}

// A direct-I/O read that failed before it reached the session gives its
// reply up as one that timed out does: the device clear before the next
// message discards it, whatever the instrument does with an unread reply
// when a message comes, so that the next query's read takes its own reply
// and no reply stays counted that the instrument no longer owes (a driver
// call after it found one, and the next direct-I/O read failed as given
// up). One that failed with no reply due (the reads before it took them
// all) gives nothing up: no clear goes before the next message. On a
// closed session it fails.
TEST_F(Vxi11, AFailedReadsReplyIsClearedBeforeTheNextMessage) {
  ComPtr<IMessage> m = Open(2000);
  ASSERT_TRUE(m);
  ComPtr<IMessageReplies> replies;
  ASSERT_EQ(m->QueryInterface(IMessageReplies::iid, reinterpret_cast<void**>(replies.GetAddressOf())), S_OK);
  HRESULT status = E_FAIL;
  for (const char* interrupts : {"1", "0"}) {
    SCOPED_TRACE(interrupts);
    ASSERT_EQ(WriteText(m.Get(), std::string("EMU:INTERRUPT ") + interrupts + "\n"), S_OK);
    ASSERT_EQ(WriteText(m.Get(), "VOLT?\n"), S_OK);
    EXPECT_EQ(replies->GiveUpFailedRead(), S_OK);
    EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
    {
      CallScope call;
      EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status).substr(0, 8), "MELCARO,");
    }
    EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  }
  EXPECT_EQ(replies->GiveUpFailedRead(), S_FALSE);
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_THAT(emu_.Received(), ElementsAre("EMU:INTERRUPT 1", "VOLT?", "[device_clear]", "*OPC?", "*IDN?", "*OPC?",
                                           "EMU:INTERRUPT 0", "VOLT?", "[device_clear]", "*OPC?", "*IDN?", "*OPC?",
                                           "*OPC?"));
  ASSERT_EQ(m->Close(), S_OK);
  EXPECT_EQ(replies->GiveUpFailedRead(), VISA_E_INV_OBJECT);
}

// A whole-reply read that times out in the middle of a reply (the emulator
// sends it in two halves) takes nothing of it: a read that tries again
// before anything else is written gets it whole, and one that keeps only
// the start of a longer reply gets that start, never the rest alone; one
// that wants more than its first kept fails rather than have a part. A new
// message gives up what is left of the reply, the start held included: its
// own reply is read whole, and nothing else.
TEST_F(Vxi11, WholeReadThatTimesOutTakesNothingOfTheReply) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  HRESULT status = S_OK;
  ASSERT_EQ(WriteText(m.Get(), "EMU:INTERRUPT 0;:VOLT 1500\n"), S_OK);
  struct Round {
    const char* query;
    std::size_t keep;
    std::size_t keepAgain;  // 0: no read tries again
    const char* expected;   // of the read that tries again; null: it fails
  };
  const std::string block = "#3100" + [] {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i);
    return data;
  }() + "\n";
  for (const Round& r : {Round{"VOLT?", VisaCom_kKeepWhole, VisaCom_kKeepWhole, "1500\n"},
                         Round{"EMU:BLOCK? 100", VisaCom_kKeepWhole, VisaCom_kKeepWhole, nullptr},
                         Round{"EMU:BLOCK? 100", 10, 10, nullptr}, Round{"EMU:BLOCK? 100", 10, 100, nullptr},
                         Round{"VOLT?", VisaCom_kKeepWhole, 0, nullptr}}) {
    SCOPED_TRACE(std::string(r.query) + ", keeping " + std::to_string(r.keep) + " then " +
                 std::to_string(r.keepAgain));
    ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SPLIT,800\n"), S_OK);
    ASSERT_EQ(WriteText(m.Get(), std::string(r.query) + "\n"), S_OK);
    ASSERT_EQ(m->put_Timeout(300), S_OK);
    VisaCom_SetWholeReplyKeep(r.keep);
    EXPECT_EQ(ReadText(m.Get(), &status, 0x7FFFFFFF), "");
    EXPECT_EQ(status, VISA_E_TMO);
    ASSERT_EQ(m->put_Timeout(10000), S_OK);
    if (r.keepAgain > 0) {
      VisaCom_SetWholeReplyKeep(r.keepAgain);
      const std::string again = ReadText(m.Get(), &status, 0x7FFFFFFF);
      const bool cut = r.keep < block.size();
      if (r.expected) {
        EXPECT_EQ(again, r.expected);
      } else if (!cut || r.keepAgain <= r.keep) {
        EXPECT_EQ(again, block.substr(0, std::min(r.keepAgain, block.size())));
      } else {
        EXPECT_EQ(status, VISA_E_IO);
        EXPECT_THAT(ErrorDescription(), HasSubstr("a read of more cannot have it whole"));
      }
    }
    VisaCom_SetWholeReplyKeep(VisaCom_kKeepWhole);
    EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  }
  VisaCom_SetReadWholeReplies(wholeBefore);
}

// A message that direct I/O leaves open (END off) is ended with END before
// a driver command goes out: the instrument receives the two apart, and
// the direct-I/O read gets its reply. The same caller's pieces go on as
// one message.
TEST_F(Vxi11, MessageLeftOpenIsEndedBeforeAnotherCallsMessage) {
  ComPtr<IMessage> m = Open(2000);
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "EMU:INTERRUPT 0;:VOLT 777\n"), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "VOLT"), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "?"), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
  {
    CallScope call;
    ASSERT_EQ(WriteText(m.Get(), "VOLT 1500\n"), S_OK);
  }
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status), "777\n");
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(Query(m.Get(), "VOLT?\n", &status), "1500\n");
  EXPECT_THAT(emu_.Received(), ElementsAre("EMU:INTERRUPT 0;:VOLT 777", "VOLT?", "VOLT 1500", "VOLT?"));
}

// A message another thread left open, whose read then failed: a message
// of this thread's does not go on with it (here the read gave up, so the
// open message is cleared away first).
TEST_F(Vxi11, AnotherThreadsOpenMessageIsNotGoneOnWith) {
  ComPtr<IMessage> m = Open(200);
  ASSERT_TRUE(m);
  std::thread([&] {
    ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(WriteText(m.Get(), "VOLT?"), S_OK);
    ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
    HRESULT status = S_OK;
    EXPECT_EQ(ReadText(m.Get(), &status), "");
    EXPECT_TRUE(FAILED(status));
  }).join();
  ASSERT_EQ(WriteText(m.Get(), "VOLT 1500\n"), S_OK);
  EXPECT_THAT(emu_.Received(), ElementsAre("[device_clear]", "VOLT 1500"));
}

// The reply to a query, whose start a read took: a call of another thread
// takes the I/O over, and this thread's next read fails, saying so,
// instead of reading that call's reply.
TEST_F(Vxi11, ReplyBegunGivenUpByATakeOver) {
  ComPtr<IMessage> m = Open(2000);
  ASSERT_TRUE(m);
  ASSERT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status, 6), "MELCAR");
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  std::thread([&] {
    CallScope call;
    ASSERT_EQ(WriteText(m.Get(), "*OPC?\n"), S_OK);
  }).join();
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_ABORT);
  EXPECT_THAT(ErrorDescription(), HasSubstr("took the I/O of this session over"));
  CallScope call;
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_THAT(emu_.Received(), ElementsAre("*IDN?", "[device_clear]", "*OPC?", "[device_clear]", "*OPC?"));
}

// A read that times out while the instrument owes nothing (no query was
// written, only a command, or the query's reply was read to its END) gave
// up on no reply: the next message goes out without a device clear, which
// would discard what the instrument holds for no reason.
struct NothingOwedCase {
  const char* name;
  const char* query;    // written and read to its END first, or null
  const char* command;  // written before the read that times out, or null
  bool inARow = false;  // afterwards two queries written, then both replies read
};

void PrintTo(const NothingOwedCase& c, std::ostream* os) { *os << c.name; }

class Vxi11NothingOwed : public Vxi11, public ::testing::WithParamInterface<NothingOwedCase> {};

TEST_P(Vxi11NothingOwed, ReadThatTimesOutSendsNoDeviceClear) {
  const NothingOwedCase& c = GetParam();
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = S_OK;
  std::vector<std::string> expected;
  if (c.query) {
    EXPECT_EQ(Query(m.Get(), std::string(c.query) + "\n", &status), "1\n");
    EXPECT_EQ(status, S_OK);
    expected.push_back(c.query);
  }
  if (c.command) {
    ASSERT_EQ(WriteText(m.Get(), std::string(c.command) + "\n"), S_OK);
    expected.push_back(c.command);
  }
  ASSERT_EQ(m->put_Timeout(300), S_OK);
  EXPECT_EQ(ReadText(m.Get(), &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  if (c.inARow) {
    // The second query comes while the first one's reply is still owed:
    // that is no reason for a clear either (nor for the instrument, told
    // to keep unread replies, to drop it).
    ASSERT_EQ(WriteText(m.Get(), "*IDN?\n"), S_OK);
    ASSERT_EQ(WriteText(m.Get(), "*OPC?\n"), S_OK);
    ASSERT_EQ(ReadText(m.Get(), &status), kIdn);
    EXPECT_EQ(ReadText(m.Get(), &status), "1\n");
    expected.insert(expected.end(), {"*IDN?", "*OPC?"});
  } else {
    EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
    expected.push_back("*IDN?");
  }
  EXPECT_EQ(emu_.Received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11NothingOwed,
                         ::testing::Values(NothingOwedCase{"NothingWritten", nullptr, nullptr},
                                           NothingOwedCase{"CommandWritten", nullptr, "*CLS"},
                                           NothingOwedCase{"ReplyReadToItsEnd", "*OPC?", nullptr},
                                           NothingOwedCase{"QueriesInARowAfterward", nullptr, "EMU:INTERRUPT 0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An instrument that does not keep to its own time-out: the RPC call times
// out, device_abort on the abort channel ends the read, the link goes on.
TEST_F(Vxi11, ReadStuckPastItsTimeOutIsAborted) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = S_OK;
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT HANG\n"), S_OK);
  ASSERT_EQ(m->put_Timeout(300), S_OK);
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_THAT(ErrorDescription(), HasSubstr("the call was aborted"));
  ASSERT_EQ(m->put_Timeout(60000), S_OK);
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn);
}

TEST_F(Vxi11, ServerGoingAwayLosesTheLinkForGood) {
  ComPtr<IMessage> m = Open();
  ASSERT_TRUE(m);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n");
  emu_.Stop();
  EXPECT_EQ(Query(m.Get(), "*IDN?\n", &status), "");
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("127.0.0.1 (VXI-11 device inst0)"));
  EXPECT_EQ(WriteText(m.Get(), "*IDN?\n"), VISA_E_CONN_LOST);
  EXPECT_THAT(ErrorDescription(), HasSubstr("open the resource again"));
  SHORT stb = 0;
  EXPECT_EQ(m->ReadSTB(&stb), VISA_E_CONN_LOST);
  EXPECT_EQ(m->Close(), S_OK);
}

TEST_F(Vxi11, OpenFailuresSayWhatIsMissing) {
  ComPtr<IMessage> m;
  EXPECT_EQ(OpenMessage("TCPIP::127.0.0.1::inst9::INSTR", &m), VISA_E_RSRC_NFOUND);
  EXPECT_THAT(ErrorDescription(), HasSubstr("refused a link to the device 'inst9': device not accessible"));
  {
    ScopedEnv nobody("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(mezt48::test::ClosedLoopbackPort()));
    EXPECT_EQ(OpenMessage("TCPIP::127.0.0.1::INSTR", &m), VISA_E_RSRC_NFOUND);
    EXPECT_THAT(ErrorDescription(), HasSubstr("portmapper of 127.0.0.1 cannot be reached"));
  }
  {
    ScopedEnv bad("MEZT48_VXI11_PORTMAPPER_PORT", "111x");
    EXPECT_EQ(OpenMessage("TCPIP::127.0.0.1::INSTR", &m), VISA_E_RSRC_NFOUND);
    EXPECT_THAT(ErrorDescription(), HasSubstr("'111x' is not a port number"));
  }
  EXPECT_FALSE(m);
}

}  // namespace
}  // namespace mezt48::visa::test
