// Initialize, Close and the inherent members against a scripted instrument:
// the exact bytes sent, the identity read, the status poll and the failure
// exit (session closed, Steps released, driver uninitialised, a second
// Initialize works).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "init/init_test_support.h"
#include "mezt48.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr const char* kResource = "GPIB0::7::INSTR";

struct Sent {
  std::string data;
  bool end;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{\"" << s.data << "\", " << (s.end ? "END" : "-") << "}";
}

class InstrumentTest : public InitTest {
 protected:
  void SetUp() override {
    InitTest::SetUp();
    dev_ = visa::ScriptedInstrument::Create(kResource);
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      auto it = replies_.find(message);
      if (it != replies_.end() && it->second) d.QueueReply(*it->second);
      if (message == connectionResetAfter_) d.FailNextWrite(VISA_E_CONN_LOST, 0, kConnectionReset);
    });
  }
  void TearDown() override {
    InitTest::TearDown();
    EXPECT_EQ(dev_->OpenSessions(), 0) << "the session was left open";
    dev_.reset();
  }

  HRESULT Open(const std::string& options = "", bool idQuery = true, bool reset = false) {
    return Initialize(kResource, options, idQuery, reset);
  }
  // Writes since the last call, each a whole message here.
  std::vector<Sent> Writes() {
    std::vector<Sent> out;
    for (const auto& w : dev_->Writes()) out.push_back({w.data, w.end});
    dev_->ClearLog();
    return out;
  }
  // The failure exit of Initialize: nothing of the attempt is left.
  void ExpectNothingLeft() {
    EXPECT_FALSE(object_->IsInitialized());
    EXPECT_EQ(StepCount(), 0u);
    EXPECT_EQ(object_->GetRoot(), nullptr);
    EXPECT_EQ(dev_->OpenSessions(), 0);
  }

  // Replies by message; a message without a reply (nullopt) lets the read
  // after it fail at once.
  std::map<std::string, std::optional<std::string>> replies_ = {
      {"*IDN?\n", "Melcaro Instruments, ZT4801 ,SN0042,2.07"},
      {"*ESR?\n", "0"},
      {"*RST;*OPC?\n", "1"},
      {"*TST?\n", "0"},
      {":SYST:ERR?\n", "+0,\"No error\""},
  };
  // The message after which the connection is reset: the next write fails.
  std::string connectionResetAfter_;
  static constexpr const char* kConnectionReset = "The connection is lost (Connection reset by peer).";
  std::shared_ptr<visa::ScriptedInstrument> dev_;
};

TEST_F(InstrumentTest, InitializeWithStatusQueryAndResetSendsTheseBytes) {
  ASSERT_EQ(Open("QueryInstrStatus=true", true, true), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*CLS\n", true},
                                         {"*ESR?\n", true},
                                         {"*IDN?\n", true},
                                         {"*ESR?\n", true},
                                         {"*RST;*OPC?\n", true},
                                         {"*ESR?\n", true}}));
  EXPECT_EQ(dev_->OpenSessions(), 1);
  EXPECT_EQ(StepCount(), 100u);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentManufacturer), "Melcaro Instruments");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4801");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "2.07");
  EXPECT_EQ(object_->GetSerialNumber(), "SN0042");
  EXPECT_EQ(object_->IdentityReply(), "Melcaro Instruments, ZT4801 ,SN0042,2.07");
  EXPECT_EQ(Text(operation_.Get(), &IIviDriverOperation::get_IoResourceDescriptor), kResource);

  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_EQ(Writes(), std::vector<Sent>{});
  EXPECT_EQ(dev_->OpenSessions(), 0);
}

TEST_F(InstrumentTest, InitializeWithoutStatusQueryOrResetSendsOnlyTheIdentityQuery) {
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*IDN?\n", true}}));
}

TEST_F(InstrumentTest, TheIdentityReplyNamesTheModelAndSimulationTheDriversIdentity) {
  replies_["*IDN?\n"] = "MELCARO,ZT4803LC";
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4803LC");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "");
  // Switched to simulation, the identity is the driver's; the session stays.
  ASSERT_EQ(operation_->put_Simulate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentManufacturer), "Melcaro");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "Sim1.2.2.0");
  Writes();
  EXPECT_EQ(utility_->Reset(), S_OK);
  EXPECT_EQ(Writes(), std::vector<Sent>{});
  EXPECT_EQ(dev_->OpenSessions(), 1);
  ASSERT_EQ(operation_->put_Simulate(VARIANT_FALSE), S_OK);
  EXPECT_EQ(utility_->Reset(), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*RST;*OPC?\n", true}}));
  ASSERT_EQ(driver_->Close(), S_OK);
  // A simulated Initialize keeps the identity of the last real session and
  // opens nothing.
  ASSERT_EQ(Simulate(), S_OK);
  EXPECT_EQ(dev_->OpenSessions(), 0);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "ZT4803LC");
  EXPECT_EQ(object_->InstrumentManufacturer(), "MELCARO");
}

// An identity ended CR LF reads as one ended LF: the reply and its fields
// hold no CR.
TEST_F(InstrumentTest, AnIdentityEndedCrLfReadsAsOneEndedLf) {
  replies_["*IDN?\n"] = "MELCARO,ZT4803LC,SN7,1.00\r";
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(object_->IdentityReply(), "MELCARO,ZT4803LC,SN7,1.00");
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentFirmwareRevision), "1.00");
}

// ---------------------------------------------------------------------------
// Failures after the session was opened: the failure exit.

struct FailureCase {
  const char* name;
  const char* options;
  bool reset;
  const char* message;  // the command whose reply is withheld, or null
  const char* idn;      // the identity reply, or null for the default
  HRESULT hr;           // 0: any failure
  const char* text;     // the exact error text, or null
  const char* connectionResetAfter = "";  // the message after which the next write fails, or ""
  const char* esr = nullptr;  // the status query's reply, or null for the default
};

class InitializeFailureTest : public InstrumentTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitializeFailureTest, ClosesTheSessionReleasesTheStepsAndAllowsARetry) {
  const FailureCase& c = GetParam();
  auto saved = replies_;
  if (c.message) replies_[c.message] = std::nullopt;
  if (c.idn) replies_["*IDN?\n"] = c.idn;
  connectionResetAfter_ = c.connectionResetAfter;
  if (c.esr) replies_["*ESR?\n"] = c.esr;
  HRESULT hr = Open(std::string(c.options) + ", DriverSetup=" + TraceKeys(), true, c.reset);
  if (c.hr) {
    EXPECT_EQ(hr, c.hr);
  } else {
    EXPECT_TRUE(FAILED(hr));
  }
  if (c.text) {
    EXPECT_EQ(ErrorText(), c.text);
  }
  ExpectNothingLeft();
  // The trace of the failed attempt is complete and closed.
  EXPECT_FALSE(object_->GetTraceContext()->FileOpen());
  EXPECT_TRUE(ParsesAsXml(ReadFile(TraceFile())));

  replies_ = saved;
  connectionResetAfter_.clear();
  ASSERT_EQ(Open(std::string(c.options) + ", DriverSetup=" + TraceKeys(), true, c.reset), S_OK);
  EXPECT_EQ(StepCount(), 100u);
  EXPECT_EQ(dev_->OpenSessions(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeFailureTest,
    ::testing::Values(
        // The status query after "*CLS" unanswered: message 3, whose detail
        // says that the status query got no reply and how, and that no
        // session is left to ask the instrument's errors.
        FailureCase{"StatusClear", "QueryInstrStatus=true", false, "*ESR?\n", nullptr, kInstrumentStatus,
                    "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status "
                    "query \"*ESR?\" after Initialize's exchange got no reply: No scripted reply is queued for "
                    "GPIB0::7::INSTR. The instrument has reported no error, and there is no session to ask: "
                    "Initialize has failed and closed the session it opened; call Initialize again. Initialize has a "
                    "fixed time-out of its own (2000 ms, whatever IOTimeout says)."},
        // The connection reset behind "*CLS": the status query failed, and
        // nothing held it back.
        FailureCase{"StatusWriteAfterClear", "QueryInstrStatus=true", false, nullptr, nullptr, kInstrumentStatus,
                    "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status "
                    "query \"*ESR?\" after Initialize's exchange failed: The connection is lost (Connection reset by "
                    "peer). The instrument has reported no error, and there is no session to ask: Initialize has "
                    "failed and closed the session it opened; call Initialize again.",
                    "*CLS\n"},
        // The status query after "*CLS" answered with a line that is no
        // status: whether the instrument reported an error is unknown, and
        // no session is left to ask.
        FailureCase{"StatusClearAnsweredWithNoStatus", "QueryInstrStatus=true", false, nullptr, nullptr,
                    kInstrumentStatus,
                    "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status "
                    "query \"*ESR?\" after Initialize's exchange was answered with 'READY', which is no event status "
                    "register value. Whether the instrument reported an error is unknown, and there is no session to "
                    "ask: Initialize has failed and closed the session it opened; call Initialize again.",
                    "", "READY"},
        // ... with an identity, an earlier session's answer (a program that
        // ended with replies owed): message 23, not sending the caller to
        // ErrorQuery, but to wait until the instrument is quiet.
        FailureCase{"StatusClearAnsweredWithAnIdentity", "QueryInstrStatus=true", false, nullptr, nullptr,
                    kUnexpectedResponse,
                    "MelcaroZt48: Unexpected response from the instrument.\r\nThe status query \"*ESR?\" after "
                    "Initialize's exchange was answered with 'MELCARO,ZT4800,EMU00001,1.00', an identity: the "
                    "instrument is still answering the queries of an earlier session. Initialize has failed and closed "
                    "the session it opened; call Initialize again once the instrument is quiet, after an IOTimeout (as "
                    "long as its slowest answer takes).",
                    "", "MELCARO,ZT4800,EMU00001,1.00"},
        FailureCase{"IdentityQuery", "", false, "*IDN?\n", nullptr, 0, nullptr},
        FailureCase{"UnknownModel", "", false, nullptr, "Melcaro,ZT9000,1,1.0", kIdQueryFailed,
                    "MelcaroZt48: Instrument ID query failed.\r\nUnrecognized model: ZT9000."},
        FailureCase{"NoModel", "", false, nullptr, "", kIdQueryFailed,
                    "MelcaroZt48: Instrument ID query failed.\r\nUnrecognized model: . The instrument answered "
                    "\"*IDN?\" with '', which is no identity of the IEEE 488.2 form (four fields, the maker first)."},
        // The reset's reply withheld, the read timing out: message 28, whose
        // detail says what failed and how.
        FailureCase{"Reset", "", true, "*RST;*OPC?\n", nullptr, kResetFailed,
                    "MelcaroZt48: Instrument reset failed.\r\nThe reset \"*RST;*OPC?\" failed: No scripted reply is "
                    "queued for GPIB0::7::INSTR. Reset has a fixed time-out of its own (2000 ms, whatever IOTimeout "
                    "says)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstrumentTest, ResetStatusErrorAfterTheReset) {
  // The poll after "*RST;*OPC?" sees an execution error: the reset fails.
  int polls = 0;
  dev_->OnMessage([&](visa::ScriptedInstrument& d, const std::string& m) {
    if (m == "*ESR?\n") d.QueueReply(++polls == 3 ? "16" : "0");
    if (m == "*IDN?\n") d.QueueReply("Melcaro,ZT4800,1,1.0");
    if (m == "*RST;*OPC?\n") d.QueueReply("1");
  });
  EXPECT_EQ(Open("QueryInstrStatus=true", true, true), kResetFailed);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Instrument reset failed.\r\nThe reset \"*RST;*OPC?\" failed: MelcaroZt48: Instrument error "
            "detected.  Use ErrorQuery() to determine error(s).");
  ExpectNothingLeft();
}

// The status query after Initialize's reset unanswered: its text says
// that no session is left to ask, and ends with Initialize's fixed
// time-out, which it waited, with no advice to ask ErrorQuery.
TEST_F(InstrumentTest, ResetStatusQueryUnansweredInInitializeLeavesNoSessionToAsk) {
  int polls = 0;
  dev_->OnMessage([&](visa::ScriptedInstrument& d, const std::string& m) {
    if (m == "*ESR?\n" && ++polls < 3) d.QueueReply("0");
    if (m == "*IDN?\n") d.QueueReply("Melcaro,ZT4800,1,1.0");
    if (m == "*RST;*OPC?\n") d.QueueReply("1");
  });
  EXPECT_EQ(Open("QueryInstrStatus=true", true, true), kResetFailed);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Instrument reset failed.\r\nThe reset \"*RST;*OPC?\" failed: MelcaroZt48: Instrument error "
            "detected.  Use ErrorQuery() to determine error(s).\r\nThe status query \"*ESR?\" after Initialize's "
            "exchange got no reply: No scripted reply is queued for GPIB0::7::INSTR. The instrument has reported no "
            "error, and there is no session to ask: Initialize has failed and closed the session it opened; call "
            "Initialize again. Initialize has a fixed time-out of its own (2000 ms, whatever IOTimeout says).");
  ExpectNothingLeft();
}

TEST_F(InstrumentTest, IdQueryFalseAcceptsAnUnknownModel) {
  replies_["*IDN?\n"] = "Other,Thing,1,1";
  ASSERT_EQ(Open("", false), S_OK);
  EXPECT_EQ(Text(identity_.Get(), &IIviDriverIdentity::get_InstrumentModel), "Thing");
}

TEST_F(InstrumentTest, SessionThatCannotOpenFailsInitializeAndStopsTheTrace) {
  dev_->FailOpen(static_cast<HRESULT>(0x80040011u), "no such device");
  EXPECT_TRUE(FAILED(Open("DriverSetup=" + TraceKeys())));
  ExpectNothingLeft();
  EXPECT_FALSE(object_->GetTraceContext()->FileOpen());
  ASSERT_EQ(Open("DriverSetup=" + TraceKeys()), S_OK);
  EXPECT_TRUE(object_->GetTraceContext()->IsRunning());
}

TEST_F(InstrumentTest, CloseSucceedsWhenClosingTheSessionFails) {
  ASSERT_EQ(Open(), S_OK);
  dev_->FailCall("Close", static_cast<HRESULT>(0x800400A6u));
  EXPECT_EQ(driver_->Close(), S_OK);
  EXPECT_FALSE(object_->IsInitialized());
  EXPECT_EQ(StepCount(), 0u);
  EXPECT_FALSE(object_->GetVisaComSession().IsOpen());
}

TEST_F(InstrumentTest, CloseClosesTheSessionAlsoAfterSimulationWasSwitchedOn) {
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(operation_->put_Simulate(VARIANT_TRUE), S_OK);
  ASSERT_EQ(driver_->Close(), S_OK);
  EXPECT_EQ(dev_->OpenSessions(), 0);
  EXPECT_FALSE(object_->GetVisaComSession().IsOpen());
}

TEST_F(InstrumentTest, ReleasingAnUnclosedDriverClosesItsSession) {
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(dev_->OpenSessions(), 1);
  driver_ = nullptr, operation_ = nullptr, identity_ = nullptr, utility_ = nullptr, object_ = nullptr;
  EXPECT_EQ(dev_->OpenSessions(), 0);
}

// ---------------------------------------------------------------------------
// The status poll: "*ESR?" after each exchange while QueryInstrumentStatus
// is on; bits 2 to 5 are errors. A reply that is no status value (up to 255)
// cannot say whether there was one: the text quotes it.

struct EsrCase {
  const char* reply;
  HRESULT hr;
  bool noStatus = false;
};

class StatusPollTest : public InstrumentTest, public ::testing::WithParamInterface<EsrCase> {};

TEST_P(StatusPollTest, ErrorBitsFailTheCall) {
  const EsrCase& c = GetParam();
  ASSERT_EQ(Open("QueryInstrStatus=true"), S_OK);
  replies_["*ESR?\n"] = c.reply;
  Writes();
  EXPECT_EQ(utility_->Disable(), c.hr);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*RST;*OPC?\n", true}, {"*ESR?\n", true}}));
  EXPECT_EQ(dev_->Clears(), 0);
  if (FAILED(c.hr)) {
    EXPECT_EQ(ErrorText(), std::string("MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).") +
                               (c.noStatus ? std::string("\r\nThe status query \"*ESR?\" after the call's exchange was "
                                                         "answered with '") +
                                                 c.reply + "', which is no event status register value."
                                           : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusPollTest,
                         ::testing::Values(EsrCase{"0", S_OK}, EsrCase{"1", S_OK}, EsrCase{"128", S_OK},
                                           EsrCase{"+195", S_OK}, EsrCase{"  2", S_OK},
                                           EsrCase{"none", kInstrumentStatus, true}, EsrCase{"4", kInstrumentStatus},
                                           EsrCase{"8", kInstrumentStatus}, EsrCase{"16", kInstrumentStatus},
                                           EsrCase{"32", kInstrumentStatus}, EsrCase{"255", kInstrumentStatus},
                                           EsrCase{"256", kInstrumentStatus, true},
                                           EsrCase{"-1", kInstrumentStatus, true},
                                           // Far beyond 32 bits: clamped, not wrapped to 0.
                                           EsrCase{"99999999999999999999", kInstrumentStatus, true},
                                           EsrCase{"36 trailing", kInstrumentStatus, true},
                                           // An identity, outside Initialize: no status all the same.
                                           EsrCase{"MELCARO,ZT4800,SN0042,2.07", kInstrumentStatus, true}));

// A status query that fails is message 3 too, its detail saying what
// failed. The status query waits IOTimeout also in a member that waits a
// time-out of its own for its query (Disable): a longer one helps. One
// whose write fails (the connection reset behind the call's exchange) says
// that it failed, not that it was held back. Either clears the device.
TEST_F(InstrumentTest, StatusPollThatFailsSaysHowAndClearsTheDevice) {
  ASSERT_EQ(Open("QueryInstrStatus=true"), S_OK);
  replies_["*ESR?\n"] = std::nullopt;
  EXPECT_EQ(utility_->Disable(), kInstrumentStatus);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status query "
            "\"*ESR?\" after the call's exchange failed: No scripted reply is queued for GPIB0::7::INSTR. If the "
            "instrument is slow to answer, a longer IOTimeout helps (from C, MEZT48_ATTR_IO_TIMEOUT); one that answers "
            "nothing may have refused the query or dropped the reply: ErrorQuery says (from C, mezt48_error_query).");
  EXPECT_EQ(dev_->Clears(), 1);

  replies_["*ESR?\n"] = "0";
  connectionResetAfter_ = "*RST;*OPC?\n";
  EXPECT_EQ(utility_->Disable(), kInstrumentStatus);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status query "
            "\"*ESR?\" after the call's exchange failed: The connection is lost (Connection reset by peer).");
  EXPECT_EQ(dev_->Clears(), 2);
}

// A reply that is no status value (a line the instrument sent unasked, the
// answer to another query) cannot say whether the instrument reported an
// error: message 3, its detail quoting the reply.
TEST_F(InstrumentTest, StatusPollReplyThatIsNoStatusFailsTheCall) {
  ASSERT_EQ(Open("QueryInstrStatus=true"), S_OK);
  replies_["*ESR?\n"] = "READY";
  EXPECT_EQ(utility_->Disable(), kInstrumentStatus);
  EXPECT_EQ(ErrorText(),
            "MelcaroZt48: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status query "
            "\"*ESR?\" after the call's exchange was answered with 'READY', which is no event status register value.");
}

TEST_F(InstrumentTest, SwitchingStatusQueryOnClearsTheStatus) {
  ASSERT_EQ(Open(), S_OK);
  Writes();
  ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*CLS\n", true}, {"*ESR?\n", true}}));
  ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Writes(), std::vector<Sent>{});
  // A failing clear is returned, and the flag is on all the same.
  dev_->FailNextWrite(static_cast<HRESULT>(0x800400A6u));
  EXPECT_TRUE(FAILED(operation_->put_QueryInstrumentStatus(VARIANT_TRUE)));
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_QueryInstrumentStatus), VARIANT_TRUE);
}

// ---------------------------------------------------------------------------
// Utility members.

TEST_F(InstrumentTest, SelfTestReadsTheResult) {
  ASSERT_EQ(Open(), S_OK);
  for (auto [reply, result, text] : {std::tuple{"0", 0, "Selftest passed"}, std::tuple{"1", 1, "Selftest failed"},
                                     std::tuple{"-3,extra", -3, "Selftest failed"},
                                     // Beyond 32 bits: clamped, never wrapped to a pass.
                                     std::tuple{"4294967296", 2147483647, "Selftest failed"},
                                     std::tuple{"-1e300", -2147483647 - 1, "Selftest failed"},
                                     std::tuple{"0.75", 0, "Selftest passed"}}) {
    replies_["*TST?\n"] = reply;
    LONG value = 99;
    BStr message;
    ASSERT_EQ(utility_->SelfTest(&value, message.Out()), S_OK) << reply;
    EXPECT_EQ(value, result);
    EXPECT_EQ(message.Utf8(), text);
  }
  // No reply: the session's failure, and no message.
  replies_["*TST?\n"] = std::nullopt;
  LONG value = 99;
  BStr message;
  EXPECT_TRUE(FAILED(utility_->SelfTest(&value, message.Out())));
  EXPECT_EQ(message.Get(), nullptr);
}

// From C the result is 16 bits: one beyond them is clamped with its sign
// kept, so that a self-test that failed never reads 0, a pass.
TEST_F(InstrumentTest, SelfTestFromCNeverReadsAFailureAsAPass) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_TRUE, VI_FALSE, "", &vi), VI_SUCCESS);
  for (auto [reply, result, text] :
       {std::tuple{"0", 0, "Selftest passed"}, std::tuple{"65536", 32767, "Selftest failed"},
        std::tuple{"-65536", -32768, "Selftest failed"}, std::tuple{"131072", 32767, "Selftest failed"},
        std::tuple{"-7", -7, "Selftest failed"}, std::tuple{"32767", 32767, "Selftest failed"}}) {
    replies_["*TST?\n"] = reply;
    ViInt16 value = 99;
    char message[256] = {};
    EXPECT_EQ(mezt48_self_test(vi, &value, message), VI_SUCCESS) << reply;
    EXPECT_EQ(value, result) << reply;
    EXPECT_STREQ(message, text) << reply;
  }
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

TEST_F(InstrumentTest, ErrorQueryReadsOneEntryWithoutTheStatusPoll) {
  ASSERT_EQ(Open("QueryInstrStatus=true"), S_OK);
  struct Case {
    const char* reply;
    LONG code;
    const char* message;
  };
  for (const Case& c : {Case{"+0,\"No error\"", 0, "No error"}, Case{"-113,\"Undefined header\"", -113, "Undefined header"},
                        Case{"-100, \"\"Quoted twice\"\" ", -100, "Quoted twice"},
                        Case{"5,plain text", 5, "plain text"}, Case{"7,", 7, ""},
                        Case{"-2147483648,\"Lowest\"", -2147483647 - 1, "Lowest"}}) {
    replies_[":SYST:ERR?\n"] = c.reply;
    Writes();
    LONG code = 99;
    BStr message;
    ASSERT_EQ(utility_->ErrorQuery(&code, message.Out()), S_OK) << c.reply;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message.Utf8(), c.message);
    EXPECT_EQ(Writes(), (std::vector<Sent>{{":SYST:ERR?\n", true}}));
  }
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_QueryInstrumentStatus), VARIANT_TRUE);

  // A reply that does not fit "%d,%$Ct" (the code is a whole 32-bit
  // number), or none: message 23 with what went wrong as its detail, no
  // message, and the caller's code at 0 (not what it held, nor a part of
  // the reply).
  struct Failure {
    std::optional<std::string> reply;
    const char* detail;  // after "The error query ":SYST:ERR?" failed: "; null: none
  };
  const char* const kRange = "could not be read as a number within the range of the value it is read into.";
  for (const Failure& f :
       {Failure{"garbage", "The instrument's reply 'garbage' could not be read as a number."},
        Failure{"1.5,\"Half an error\"", nullptr},
        Failure{"-99999999999,\"Far out\"", kRange}, Failure{"2147483648,\"x\"", kRange},
        Failure{std::nullopt, "No scripted reply is queued for GPIB0::7::INSTR."}}) {
    replies_[":SYST:ERR?\n"] = f.reply;
    LONG code = 99;
    BStr message;
    EXPECT_EQ(utility_->ErrorQuery(&code, message.Out()), kUnexpectedResponse) << f.reply.value_or("(none)");
    const std::string text = ErrorText();
    if (f.detail) {
      EXPECT_THAT(text, StartsWith("MelcaroZt48: Unexpected response from the instrument.\r\n"
                                   "The error query \":SYST:ERR?\" failed: "));
      EXPECT_THAT(text, EndsWith(f.detail));
    } else {
      EXPECT_EQ(text, "MelcaroZt48: Unexpected response from the instrument.");
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message.Get(), nullptr);
  }
  EXPECT_EQ(Flag(operation_.Get(), &IIviDriverOperation::get_QueryInstrumentStatus), VARIANT_TRUE);
}

TEST_F(InstrumentTest, ResetInvalidatesStoredValuesEvenWhenItFails) {
  ASSERT_EQ(Open(), S_OK);
  CCacheEntry<double>* entry = nullptr;
  ASSERT_EQ(object_->GetCacheEntry("IMelcaroZt48SourceACW.Voltage", &entry), S_OK);
  replies_["*RST;*OPC?\n"] = std::nullopt;
  for (auto reset : {&IIviDriverUtility::Reset, &IIviDriverUtility::ResetWithDefaults}) {
    entry->SetValue(1.0);
    EXPECT_TRUE(FAILED((utility_.Get()->*reset)()));
    EXPECT_FALSE(entry->IsValid());
  }
  // Disable sends the same command and keeps the values.
  replies_["*RST;*OPC?\n"] = "1";
  entry->SetValue(1.0);
  Writes();
  EXPECT_EQ(utility_->Disable(), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*RST;*OPC?\n", true}}));
  EXPECT_TRUE(entry->IsValid());
}

TEST_F(InstrumentTest, ResetWithDefaultsClearsTheStatusWhenTheSavedFlagSaysSo) {
  ASSERT_EQ(Open("QueryInstrStatus=true"), S_OK);
  ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
  Writes();
  // The reset without the poll, then the setters: QueryInstrumentStatus
  // back on clears the status.
  ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
  EXPECT_EQ(Writes(), (std::vector<Sent>{{"*RST;*OPC?\n", true}, {"*CLS\n", true}, {"*ESR?\n", true}}));
  EXPECT_EQ(object_->Flags(), object_->SavedFlags());
}

}  // namespace
}  // namespace mezt48::test
