// The rules every session operation obeys: a session that is not open
// refuses with message 12 and touches nothing; a per-call time-out is set
// for the call and restored on every path; the polled forms poll exactly
// when their exchange is complete and the poll's result replaces theirs.
#include <functional>

#include "session_test_support.h"

namespace mezt48 {
namespace {

using test::CountingPoller;
using test::FakeEnumFormatter;
using test::FakeReporter;
using test::kNotInitialized;
using test::MakeVector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests rules shared by the session's operations, in three groups. The first runs a list of
// SessionOp entries, each a name and a call, as parameterized cases on a session never opened and
// on one closed again; both must give the same refusal. The second compares the logged time-out
// calls around single reads and writes on a scripted instrument. The third counts polls on a
// counting poller, whose result can also be set to see what the caller gets. Log and poll count
// add up over a test's steps, so they are reset before the part under test.
struct SessionOp {
  // Printed in failures and, stripped to letters and digits, used as the test's name.
  const char* name;
  std::function<HRESULT(CVisaComSession&)> run;  // checks that its outputs stay untouched
};

// Lets the test framework print a parameter by name instead of as raw bytes; argument-dependent
// lookup finds it because it sits in SessionOp's namespace.
std::ostream& operator<<(std::ostream& os, const SessionOp& op) { return os << op.name; }

// One operation of every family that a session that is not open refuses;
// each leaves sentinels in its outputs and checks them afterwards. (The
// register and memory operations and the interface getters answer such a
// session as one without the interfaces: tests/session/visa_memory_test.cpp
// and visa_com_session_test.cpp.)
const SessionOp kEveryFamily[] = {
    {"Printf", [](CVisaComSession& s) { return s.Printf("VOLT %d", 5); }},
    {"PrintfNoPoll", [](CVisaComSession& s) { return s.PrintfNoPoll("VOLT\n"); }},
    {"Scanf", [](CVisaComSession& s) {
       // The sentinel 7 would be lost if the refused call stored a result, or a default such as 0,
       // before it checked the session.
       LONG n = 7;
       HRESULT hr = s.Scanf("%d", &n);
       EXPECT_EQ(n, 7);
       return hr;
     }},
    {"ScanfWithTimeout", [](CVisaComSession& s) {
       LONG n = 7;
       return s.ScanfWithTimeout("%d", 500, &n);
     }},
    {"Queryf", [](CVisaComSession& s) {
       double v = 7;
       HRESULT hr = s.Queryf("MEAS?\n", "%lf", &v);
       EXPECT_EQ(v, 7);
       return hr;
     }},
    {"QueryString", [](CVisaComSession& s) {
       // An address that is no real string: the refused call must neither free it, read it nor
       // replace it by null. A null start value would not show a reset.
       BSTR b = reinterpret_cast<BSTR>(0x1);
       HRESULT hr = s.QueryString("*IDN?", &b, -2);
       EXPECT_EQ(b, reinterpret_cast<BSTR>(0x1));
       return hr;
     }},
    {"QueryNumber", [](CVisaComSession& s) {
       LONG v = 7;
       HRESULT hr = s.QueryNumber("*ESR?", &v, true, -2);
       EXPECT_EQ(v, 7);
       return hr;
     }},
    {"QueryList", [](CVisaComSession& s) {
       double v[2] = {7, 7};
       LONG actual = 7;
       HRESULT hr = s.QueryList("DATA?", v, 2, &actual, ",", -2);
       EXPECT_EQ(actual, 7);
       return hr;
     }},
    {"WriteBytes", [](CVisaComSession& s) {
       const BYTE b[] = {1, 2};
       LONG written = 7;
       HRESULT hr = s.WriteBytes(b, 2, &written, true, -2);
       EXPECT_EQ(written, 7);
       return hr;
     }},
    {"WriteChar", [](CVisaComSession& s) { return s.WriteChar('x', true, -2); }},
    {"WriteString", [](CVisaComSession& s) { return s.WriteString(std::string("*RST"), true, -2); }},
    {"WriteCommandNumber", [](CVisaComSession& s) { return s.WriteCommandNumber(std::string("VOLT "), 1.5, true, -2); }},
    {"WriteList", [](CVisaComSession& s) {
       const LONG v[] = {1, 2};
       return s.WriteList(v, 2, ",", true, -2);
     }},
    {"WriteIEEEBlock", [](CVisaComSession& s) {
       const SHORT v[] = {1, 2};
       return s.WriteIEEEBlock(v, 2, true, -2);
     }},
    {"ReadBytes", [](CVisaComSession& s) {
       BYTE b[2] = {7, 7};
       LONG actual = 7;
       HRESULT hr = s.ReadBytes(b, 2, &actual, true, -2);
       EXPECT_EQ(actual, 7);
       EXPECT_EQ(b[0], 7);
       return hr;
     }},
    {"ReadChar", [](CVisaComSession& s) {
       char c = 'q';
       HRESULT hr = s.ReadChar(&c, -2);
       EXPECT_EQ(c, 'q');
       return hr;
     }},
    {"ReadString", [](CVisaComSession& s) {
       std::string text = "kept";
       HRESULT hr = s.ReadString(text, -2);
       EXPECT_EQ(text, "kept");
       return hr;
     }},
    {"ReadNumber", [](CVisaComSession& s) {
       BYTE v = 7;
       HRESULT hr = s.ReadNumber(&v, true, -2);
       EXPECT_EQ(v, 7);
       return hr;
     }},
    {"ReadList(SAFEARRAY)", [](CVisaComSession& s) {
       // Starts null and has to stay null: no array may be created for a call that fails, so the
       // test has nothing to destroy.
       SAFEARRAY* a = nullptr;
       HRESULT hr = s.ReadList(&a, 5, ",", -2);
       EXPECT_EQ(a, nullptr);
       return hr;
     }},
    {"ReadStringList", [](CVisaComSession& s) {
       BSTR v[1] = {nullptr};
       return s.ReadStringList(v, 1, nullptr, ",", -2);
     }},
    {"ReadIEEEBlock", [](CVisaComSession& s) {
       LONG v[1] = {7};
       LONG actual = 7;
       HRESULT hr = s.ReadIEEEBlock(v, 1, &actual, false, true, -2);
       EXPECT_EQ(actual, 7);
       return hr;
     }},
    {"ReadIEEEBlock(SAFEARRAY)", [](CVisaComSession& s) {
       SAFEARRAY* a = nullptr;
       return s.ReadIEEEBlock(&a, 0, false, true, -2);
     }},
    {"FlushWrite", [](CVisaComSession& s) { return s.FlushWrite(true, -2); }},
    {"FlushRead", [](CVisaComSession& s) { return s.FlushRead(-2); }},
    {"SetBufferSize", [](CVisaComSession& s) { return s.SetBufferSize(2, 100); }},
    {"GetReadBufferSize", [](CVisaComSession& s) {
       LONG size = 7;
       HRESULT hr = s.GetReadBufferSize(&size);
       EXPECT_EQ(size, 7);
       return hr;
     }},
    {"PollInstrumentErrors", [](CVisaComSession& s) { return s.PollInstrumentErrors(); }},
    {"LowLevelRead", [](CVisaComSession& s) {
       BYTE b[4];
       LONG actual = 7;
       HRESULT hr = s.LowLevelRead(b, 4, &actual, -2);
       EXPECT_EQ(actual, 7);
       return hr;
     }},
    {"LowLevelWriteNoPoll", [](CVisaComSession& s) { return s.LowLevelWriteStringNoPoll(std::string("x"), nullptr, -2); }},
    {"LowLevelReadStringNoPoll", [](CVisaComSession& s) {
       std::string text = "kept";
       HRESULT hr = s.LowLevelReadStringNoPoll(text, 10, -2);
       EXPECT_EQ(text, "kept");
       return hr;
     }},
    {"GetTimeout", [](CVisaComSession& s) {
       LONG t = 7;
       HRESULT hr = s.GetTimeout(&t);
       EXPECT_EQ(t, 7);
       return hr;
     }},
    {"SetTimeout", [](CVisaComSession& s) { return s.SetTimeout(100); }},
    {"ReadStatusBte", [](CVisaComSession& s) {
       SHORT b = 7;
       HRESULT hr = s.ReadStatusBte(&b);
       EXPECT_EQ(b, 7);
       return hr;
     }},
    {"Clear", [](CVisaComSession& s) { return s.Clear(); }},
    {"Lock", [](CVisaComSession& s) {
       std::string key = "kept";
       // The requested key is "k" and the granted one is returned in key, which therefore must not
       // change here.
       HRESULT hr = s.Lock(VisaSharedLock, 100, "k", key);
       EXPECT_EQ(key, "kept");
       return hr;
     }},
    {"GetTerminationCharacterEnabled", [](CVisaComSession& s) {
       bool on = true;
       return s.GetTerminationCharacterEnabled(&on);
     }},
    {"SetSendEndEnabled", [](CVisaComSession& s) { return s.SetSendEndEnabled(true); }},
    {"GetAttribute", [](CVisaComSession& s) {
       ULONG v = 7;
       HRESULT hr = s.GetAttribute(VI_ATTR_TMO_VALUE, &v);
       EXPECT_EQ(v, 7u);
       return hr;
     }},
    {"SetProtocol", [](CVisaComSession& s) { return s.SetProtocol(VisaProtNormal); }},
    {"GetInterfaceType", [](CVisaComSession& s) {
       EVisaInterfaceType t = VisaIntfUsb;
       HRESULT hr = s.GetInterfaceType(&t);
       EXPECT_EQ(t, VisaIntfUsb);
       return hr;
     }},
    {"GetResourceName", [](CVisaComSession& s) {
       std::string name = "kept";
       HRESULT hr = s.GetResourceName(name);
       EXPECT_EQ(name, "kept");
       return hr;
     }},
    {"AssertTrigger", [](CVisaComSession& s) { return s.AssertTrigger(VisaTrigDefault); }},
    {"ReadAsync", [](CVisaComSession& s) {
       BYTE b[1];
       LONG job = 7;
       return s.ReadAsync(b, 1, &job);
     }},
    {"Direct ReadBytes", [](CVisaComSession& s) {
       SAFEARRAY* a = reinterpret_cast<SAFEARRAY*>(0x1);
       // GetDirectIo() has to return an object even without an open session, because the call is
       // made through it; the refusal comes from that object's method.
       HRESULT hr = s.GetDirectIo()->ReadBytes(&a);
       EXPECT_EQ(a, reinterpret_cast<SAFEARRAY*>(0x1));
       return hr;
     }},
    {"Direct WriteString", [](CVisaComSession& s) { return s.GetDirectIo()->WriteString(std::string("x")); }},
    {"EnableEvent", [](CVisaComSession& s) { return s.EnableEvent(VisaEventServiceRequest, VisaMechQueue, 0); }},
    {"GetMaximumQueueLength", [](CVisaComSession& s) {
       LONG n = 7;
       return s.GetMaximumQueueLength(&n);
     }},
    {"GetLastStatus", [](CVisaComSession& s) {
       LONG st = 7;
       HRESULT hr = s.GetLastStatus(&st);
       EXPECT_EQ(st, 7);
       return hr;
     }},
};

class NotOpen : public ::testing::TestWithParam<SessionOp> {
 protected:
  ComApartment apartment{COINIT_MULTITHREADED};
  CountingPoller poller;
  FakeReporter reporter;
  FakeEnumFormatter formatter;

  // Expects message 12 exactly once, with empty detail and without a poll. Reports are cleared
  // first so that anything recorded earlier, for example by Open or Close, is not counted.
  void ExpectRefused(CVisaComSession& session) {
    reporter.reports.clear();
    EXPECT_EQ(GetParam().run(session), kNotInitialized);
    // Stops here if there is no report, because reports[0] below would then be out of range.
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].id, 12);
    EXPECT_EQ(reporter.reports[0].detail, "");
    EXPECT_EQ(poller.polls, 0);
  }
};

TEST_P(NotOpen, NeverOpenedRefusesWithMessage12) {
  // Open never runs, so the reporter given to the constructor is the only way for message 12 to be
  // recorded.
  CVisaComSession session(&reporter);
  ExpectRefused(session);
}

TEST_P(NotOpen, ClosedRefusesWithMessage12AndReachesNoVisaObject) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::9::INSTR");
  dev->Offer(true, true, true);
  CVisaComSession session(&reporter);
  ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
  ASSERT_EQ(session.Close(), S_OK);
  // Drops what Open and Close logged; anything found afterwards was caused by the refused
  // operation.
  dev->ClearLog();
  ExpectRefused(session);
  EXPECT_THAT(dev->Calls(), IsEmpty());
  EXPECT_THAT(dev->Writes(), IsEmpty());
}

// Test names may hold only letters, digits and underscores, and must differ.
// "ReadIEEEBlock(SAFEARRAY)" becomes ReadIEEEBlockSAFEARRAY and so stays apart from ReadIEEEBlock;
// a new entry needs a name that is still unique after stripping.
INSTANTIATE_TEST_SUITE_P(EveryFamily, NotOpen, ::testing::ValuesIn(kEveryFamily),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(SessionState, AccessorsWorkWhileNotOpen) {
  CVisaComSession session;  // no reporter at all: message 12's HRESULT all the same
  EXPECT_EQ(session.GetReadTerminator(), "\n");
  EXPECT_EQ(session.GetWriteTerminator(), "\n");
  // The session object itself keeps the terminators, so they can be changed while no instrument is
  // attached.
  session.SetReadTerminator("\r\n");
  EXPECT_EQ(session.GetReadTerminator(), "\r\n");
  EXPECT_TRUE(session.GetSwapBytes());
  EXPECT_FALSE(session.IsOpen());
  // Close returns S_OK on a session never opened and may be repeated, so clean-up code can call it
  // without asking IsOpen().
  EXPECT_EQ(session.Close(), S_OK);
  EXPECT_EQ(session.Close(), S_OK);
  EXPECT_EQ(session.FlushRead(-2), kNotInitialized);
}

TEST(SessionState, OpenRefusesMissingServicesAndChangesNothing) {
  ComApartment apartment{COINIT_MULTITHREADED};
  CountingPoller poller;
  FakeReporter reporter;
  FakeEnumFormatter formatter;
  CVisaComSession session(&reporter);
  // Each call lacks one service and gets E_POINTER. The test creates no scripted instrument for
  // this name, so another code could mean that connecting was tried before the arguments were
  // checked.
  EXPECT_EQ(session.Open("GPIB0::1::INSTR", nullptr, &reporter, &formatter), E_POINTER);
  EXPECT_EQ(session.Open("GPIB0::1::INSTR", &poller, nullptr, &formatter), E_POINTER);
  EXPECT_EQ(session.Open("GPIB0::1::INSTR", &poller, &reporter, nullptr), E_POINTER);
  EXPECT_FALSE(session.IsOpen());
}

// ---------------------------------------------------------------------------
// Per-call time-out

class CallTimeout : public test::ScriptedSession {
 protected:
  // The time-out calls the session made, in order.
  std::vector<std::string> TimeoutCalls() {
    // Keeps get_Timeout and put_Timeout, in order, and leaves out the reads and writes between
    // them.
    std::vector<std::string> out;
    for (const std::string& c : dev->Calls())
      if (c.find("Timeout") != std::string::npos) out.push_back(c);
    return out;
  }
};

TEST_F(CallTimeout, IsSetForTheCallAndRestoredAfterSuccessAndFailure) {
  // 3000 is the value to be restored. The log is cleared afterwards so that this put_Timeout does
  // not appear in the comparisons.
  ASSERT_EQ(session.SetTimeout(3000), S_OK);
  dev->ClearLog();
  dev->QueueReply("abc");
  std::string text;
  // The session fetches its time-out (3000), sets 500, reads the reply and puts 3000 back; the
  // other cases follow the same three steps.
  EXPECT_EQ(session.ReadString(text, 500), S_OK);
  EXPECT_EQ(text, "abc");
  EXPECT_THAT(TimeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:500", "put_Timeout I4:3000"));

  dev->ClearLog();
  dev->QueueReadFailure(VISA_E_TMO);
  // Here -1 is passed on as a time-out, unlike -2. The read fails, the old value is still put
  // back, and the caller gets the read's VISA_E_TMO, not the result of the restoring call.
  EXPECT_EQ(session.ReadString(text, -1), VISA_E_TMO);
  EXPECT_THAT(TimeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:-1", "put_Timeout I4:3000"));

  dev->ClearLog();
  dev->FailNextWrite(VISA_E_IO);
  EXPECT_EQ(session.WriteString(std::string("X"), true, 250), VISA_E_IO);
  EXPECT_THAT(TimeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:250", "put_Timeout I4:3000"));
}

TEST_F(CallTimeout, MinusTwoKeepsTheSessionTimeOut) {
  dev->QueueReply("abc");
  std::string text;
  EXPECT_EQ(session.ReadString(text, -2), S_OK);
  // -5 acts like -2. Not even get_Timeout is logged, so the argument is judged before the property
  // is touched.
  EXPECT_EQ(session.WriteString(std::string("X"), true, -5), S_OK);
  EXPECT_THAT(TimeoutCalls(), IsEmpty());
}

TEST_F(CallTimeout, NothingIsSetWhenTheTimeOutCannotBeRead) {
  // Without the old value nothing could be restored, so the 500 is not set at all; the read goes
  // ahead with the session's time-out and succeeds.
  dev->FailCall("get_Timeout", VISA_E_IO);
  dev->QueueReply("abc");
  std::string text;
  EXPECT_EQ(session.ReadString(text, 500), S_OK);
  EXPECT_THAT(TimeoutCalls(), ElementsAre("get_Timeout"));
}

TEST_F(CallTimeout, LowLevelTransfersRestoreItToo) {
  ASSERT_EQ(session.SetTimeout(1000), S_OK);
  dev->ClearLog();
  dev->QueueReadFailure(VISA_E_TMO);
  BYTE data[8];
  EXPECT_EQ(session.LowLevelReadNoPoll(data, 8, nullptr, 40), VISA_E_TMO);
  EXPECT_THAT(TimeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:40", "put_Timeout I4:1000"));
}

// ---------------------------------------------------------------------------
// The status poll

class Poll : public test::ScriptedSession {};

struct PollCase {
  const char* name;
  // Gets the instrument too, because the read cases first have to queue their own reply.
  std::function<HRESULT(CVisaComSession&, visa::ScriptedInstrument&)> run;
  bool polls;
};

TEST_F(Poll, RunsExactlyWhenTheExchangeIsComplete) {
  // In the paired cases the flag decides: a write with END polls, one without does not, and
  // ReadBytes polls only when it flushes. The NoPoll forms leave the poll out even when the
  // message is complete.
  const PollCase cases[] = {
      {"WriteString sendEnd", [](auto& s, auto&) { return s.WriteString(std::string("A"), true, -2); }, true},
      {"WriteString without", [](auto& s, auto&) { return s.WriteString(std::string("A"), false, -2); }, false},
      {"WriteStringNoPoll", [](auto& s, auto&) { return s.WriteStringNoPoll(std::string("A"), true, -2); }, false},
      {"WriteNumber", [](auto& s, auto&) { return s.WriteNumber(LONG{5}, true, -2); }, true},
      {"WriteList without", [](auto& s, auto&) {
         const BYTE v[] = {1};
         return s.WriteList(v, 1, ",", false, -2);
       }, false},
      {"WriteIEEEBlock", [](auto& s, auto&) {
         const BYTE v[] = {1};
         return s.WriteIEEEBlock(v, 1, true, -2);
       }, true},
      {"Printf", [](auto& s, auto&) { return s.Printf("A"); }, true},
      {"PrintfNoPoll", [](auto& s, auto&) { return s.PrintfNoPoll("A\n"); }, false},
      {"ReadBytes flush", [](auto& s, auto& f) {
         f.QueueReply("abc");
         BYTE b[2];
         return s.ReadBytes(b, 2, nullptr, true, -2);
       }, true},
      {"ReadBytes without", [](auto& s, auto& f) {
         f.QueueReply("abc");
         BYTE b[2];
         return s.ReadBytes(b, 2, nullptr, false, -2);
       }, false},
      {"ReadChar", [](auto& s, auto& f) {
         f.QueueReply("abc");
         char c;
         // Polls after one of three characters, so here the poll does not wait for the end of the
         // message.
         return s.ReadChar(&c, -2);
       }, true},
      {"ReadString", [](auto& s, auto& f) {
         f.QueueReply("abc");
         std::string t;
         return s.ReadString(t, -2);
       }, true},
      {"ReadStringList", [](auto& s, auto& f) {
         f.QueueReply("a,b");
         BSTR v[2] = {};
         HRESULT hr = s.ReadStringList(v, 2, nullptr, ",", -2);
         SysFreeString(v[0]);
         SysFreeString(v[1]);
         return hr;
       }, true},
      {"ReadIEEEBlock<BYTE> without discard", [](auto& s, auto& f) {
         f.QueueReply("#13abc");
         BYTE b[3];
         // All three data bytes are read, yet nothing polls because discard is false. The float
         // form below polls with the same flag; code that treats the element types alike would
         // break one of the two cases.
         return s.ReadIEEEBlock(b, 3, nullptr, false, false, -2);
       }, false},
      {"ReadIEEEBlock<long> discard", [](auto& s, auto& f) {
         f.QueueReply("#14abcd");
         LONG b[1];
         return s.ReadIEEEBlock(b, 1, nullptr, false, true, -2);
       }, true},
      {"ReadIEEEBlock<float> without discard", [](auto& s, auto& f) {
         f.QueueReply("#14abcd");
         float b[1];
         return s.ReadIEEEBlock(b, 1, nullptr, false, false, -2);
       }, true},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    poller.polls = 0;
    // SUCCEEDED rather than S_OK, because a read that stops early may return kMoreData, a success
    // code.
    EXPECT_TRUE(SUCCEEDED(c.run(session, *dev)));
    EXPECT_EQ(poller.polls, c.polls ? 1 : 0);
    // Unread text such as the 'c' of "abc" would otherwise be taken by the next case's read.
    // FlushWrite then empties the write side, where a write without END may still wait.
    session.FlushRead(-2);
    session.FlushWrite(false, -2);
  }
}

TEST_F(Poll, ItsResultReplacesTheOperations) {
  // The write itself succeeds; the caller still gets kInstrumentStatus, because the poll's HRESULT
  // is what is returned.
  poller.result = test::kInstrumentStatus;
  EXPECT_EQ(session.WriteString(std::string("A"), true, -2), test::kInstrumentStatus);
  // A read that stopped before the end reports S_OK from the poll instead
  // of the more-data status; the NoPoll twin keeps it.
  poller.result = S_OK;
  // The write above has already polled once; from here the count covers only the reads, of which
  // just LowLevelRead polls.
  poller.polls = 0;
  dev->QueueReply("abcdef");
  BYTE b[2];
  EXPECT_EQ(session.ReadBytesNoPoll(b, 2, nullptr, false, -2), kMoreData);
  dev->QueueRead("xyz", S_OK);
  EXPECT_EQ(session.LowLevelReadNoPoll(b, 2, nullptr, -2), kMoreData);
  EXPECT_EQ(session.LowLevelRead(b, 1, nullptr, -2), S_OK);
  EXPECT_EQ(poller.polls, 1);
}

TEST_F(Poll, DoesNotRunAfterAFailure) {
  // Had the poll run, its result could replace VISA_E_IO and hide the failed write.
  dev->FailNextWrite(VISA_E_IO);
  EXPECT_EQ(session.WriteString(std::string("A"), true, -2), VISA_E_IO);
  EXPECT_EQ(poller.polls, 0);
}

}  // namespace
}  // namespace mezt48
