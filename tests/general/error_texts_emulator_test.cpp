// The texts of the failures that the VISA layer describes, as a program
// reads them from C's mezt48_GetError and from COM's error description, on
// sessions with the instrument emulator over TCP: whole, however long, for
// they are the words of the driver's own libraries; only the outside parts
// in them are ever cut. A time-out's text ends with what gives the
// instrument more time, also where the status query after a call timed
// out, which fails the call with message 3.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "core/error_info.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {
namespace {

// One driver session on the emulator, through C or through COM. Each
// operation says whether it succeeded; Result() is the status or HRESULT it
// gave, Failure() the text of the last failure.
class Client {
 public:
  virtual ~Client() = default;
  // Initialize, with the identity query and without a reset.
  virtual bool Open(const std::string& resource, const char* options) = 0;
  // Direct I/O, and a device clear of the session.
  virtual bool Write(const std::string& text) = 0;
  virtual bool Read() = 0;
  virtual bool Clear() = 0;
  // A driver call that queries the instrument, and one that only writes.
  virtual bool GetVoltage() = 0;
  virtual bool SetVoltage() = 0;
  virtual bool SetTimeout(int ms) = 0;
  // Two members that wait a time-out of their own.
  virtual bool SelfTest() = 0;
  virtual bool Reset() = 0;
  virtual std::string Failure() = 0;
  // Message 3's status or HRESULT, as this client gets it.
  virtual long InstrumentStatus() const = 0;
  long Result() const { return result_; }

 protected:
  bool Done(long result) {
    result_ = result;
    return result == 0;
  }

 private:
  long result_ = 0;
};

// Without the cache, so that every GetVoltage queries.
constexpr const char* kOptions = "Cache=false";

// A device clear through the session's VISA COM object, as a COM client
// reaches it (DirectIO).
HRESULT ClearDevice(IMelcaroZt48System* system) {
  ComPtr<IFormattedIO488> formatted;
  ComPtr<IMessage> io;
  HRESULT hr = system->get_DirectIO(formatted.GetAddressOf());
  if (SUCCEEDED(hr)) hr = formatted->get_IO(io.GetAddressOf());
  return SUCCEEDED(hr) ? io->Clear() : hr;
}

class CClient : public Client {
 public:
  ~CClient() override {
    if (vi_ != 0) {
      EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    }
  }
  bool Open(const std::string& resource, const char* options) override {
    return Done(mezt48_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, options, &vi_));
  }
  bool Write(const std::string& text) override {
    ViInt64 written = 0;
    return Done(mezt48_viWrite(vi_, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()),
                               &written));
  }
  bool Read() override {
    ViByte buffer[256];
    ViInt64 read = 0;
    return Done(mezt48_viRead(vi_, sizeof buffer, buffer, &read));
  }
  bool Clear() override {
    ComPtr<IMelcaroZt48System> system;
    if (!Done(IviCGetInterface(vi_, &system))) return false;
    return Done(ClearDevice(system.Get()));
  }
  bool GetVoltage() override {
    ViReal64 volts = 0;
    return Done(mezt48_GetVoltage(vi_, &volts));
  }
  bool SetVoltage() override { return Done(mezt48_SetVoltage(vi_, 1500)); }
  bool SetTimeout(int ms) override { return Done(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, ms)); }
  bool SelfTest() override {
    ViInt16 result = 0;
    ViChar message[256];
    return Done(mezt48_self_test(vi_, &result, message));
  }
  bool Reset() override { return Done(mezt48_reset(vi_)); }
  // The whole text: its size asked first.
  std::string Failure() override {
    ViStatus status = 0;
    const ViStatus size = mezt48_GetError(vi_, &status, 0, nullptr);
    if (size <= 0) return "<no size: " + test::Hex(size) + ">";
    std::vector<ViChar> text(static_cast<std::size_t>(size));
    EXPECT_EQ(mezt48_GetError(vi_, &status, size, text.data()), VI_SUCCESS);
    return text.data();
  }
  long InstrumentStatus() const override { return MEZT48_ERROR_INSTRUMENT_STATUS; }

 private:
  ViSession vi_ = 0;
};

class ComClient : public Client {
 public:
  explicit ComClient(MelcaroZt48* driver) {
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &ivi_), S_OK);
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &system_), S_OK);
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &acw_), S_OK);
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &utility_), S_OK);
  }
  ~ComClient() override {
    if (open_) {
      EXPECT_EQ(ivi_->Close(), S_OK);
    }
  }
  bool Open(const std::string& resource, const char* options) override {
    BStr name(resource), optionString{std::string_view(options)};
    open_ = Done(ivi_->Initialize(name.Get(), VARIANT_TRUE, VARIANT_FALSE, optionString.Get()));
    return open_;
  }
  bool Write(const std::string& text) override { return Done(system_->WriteString(BStr(text).Get())); }
  bool Read() override {
    BStr reply;
    return Done(system_->ReadString(reply.Out()));
  }
  bool Clear() override { return Done(ClearDevice(system_.Get())); }
  bool GetVoltage() override {
    double volts = 0;
    return Done(acw_->get_Voltage(&volts));
  }
  bool SetVoltage() override { return Done(acw_->put_Voltage(1500)); }
  bool SetTimeout(int ms) override { return Done(system_->put_IOTimeout(ms)); }
  bool SelfTest() override {
    LONG result = 0;
    BStr message;
    return Done(utility_->SelfTest(&result, message.Out()));
  }
  bool Reset() override { return Done(utility_->Reset()); }
  std::string Failure() override { return test::TakeThreadError().description; }
  long InstrumentStatus() const override { return HresultOfMessage(msg::InstrumentStatus); }

 private:
  ComPtr<IIviDriver> ivi_;
  ComPtr<IMelcaroZt48System> system_;
  ComPtr<IMelcaroZt48SourceACW> acw_;
  ComPtr<IIviDriverUtility> utility_;
  bool open_ = false;
};

enum class Api { kC, kCom };
const char* ApiName(Api api) { return api == Api::kC ? "C" : "Com"; }

// A session through the API `api` on `emulator`, opened unless `open` is
// false.
class ClientTest : public test::DriverTest {
 protected:
  void TearDown() override {
    client_.reset();
    DriverTest::TearDown();
  }
  void Start(Api api, const test::EmulatorOptions& options = {}, bool open = true) {
    emulator_ = std::make_unique<test::EmulatorProcess>(options);
    if (api == Api::kC)
      client_ = std::make_unique<CClient>();
    else
      client_ = std::make_unique<ComClient>(driver_.Get());
    if (open) {
      ASSERT_TRUE(client_->Open(emulator_->Resource(), kOptions)) << client_->Failure();
    }
  }

  // The session closed, and a new one opened through the same API on the
  // same emulator: a new connection.
  void Reopen(Api api) {
    client_.reset();
    if (api == Api::kC)
      client_ = std::make_unique<CClient>();
    else
      client_ = std::make_unique<ComClient>(driver_.Get());
    ASSERT_TRUE(client_->Open(emulator_->Resource(), kOptions)) << client_->Failure();
  }

  std::unique_ptr<test::EmulatorProcess> emulator_;
  std::unique_ptr<Client> client_;
};

class OwnTexts : public ClientTest, public ::testing::WithParamInterface<Api> {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start(GetParam());
  }
};

// No outside part of the texts below is long: none of them may be cut.
void ExpectWhole(const std::string& text, std::string_view first, std::string_view last) {
  EXPECT_EQ(text.find("characters cut"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(first)) << text;
  EXPECT_TRUE(text.ends_with(last)) << text;
}

// A direct-I/O query left unread, then a driver call, which gives its reply
// up: the direct-I/O read that would have taken it fails, and says why in
// a text far longer than any one outside part may be. Its first words and
// its last stand for the whole.
TEST_P(OwnTexts, ADirectIoReadWhoseReplyADriverCallGaveUp) {
  ASSERT_TRUE(client_->Write("EMU:INTERRUPT 0\n")) << client_->Failure();
  ASSERT_TRUE(client_->Write("VOLT?\n")) << client_->Failure();
  ASSERT_TRUE(client_->GetVoltage()) << client_->Failure();
  ASSERT_FALSE(client_->Read());
  const std::string text = client_->Failure();
  EXPECT_GT(text.size(), 256u) << text;
  ExpectWhole(text, "A driver call", "driver call.");
}

// An instrument that stops answering, after the caller's own "*IDN?"
// behind 44 status queries was given up: the query that brings the
// session back in step has one status query more than that message (some
// 270 characters, longer than any one outside part may be), and the
// driver call's text, after saying that its own query was not sent, quotes
// it whole.
TEST_P(OwnTexts, TheQueryThatBringsTheSessionBackInStepIsNamedWhole) {
  ASSERT_TRUE(client_->Write("EMU:FAULT SILENT\n")) << client_->Failure();
  // Nothing comes: a short wait loses no reply.
  ASSERT_TRUE(client_->SetTimeout(20)) << client_->Failure();
  std::string status;
  for (int i = 0; i < 44; ++i) status += "*STB?;";
  ASSERT_TRUE(client_->Write(status + "*IDN?\n")) << client_->Failure();
  ASSERT_FALSE(client_->Read());
  client_->Failure();
  ASSERT_FALSE(client_->GetVoltage());
  const std::string text = client_->Failure();
  ExpectWhole(text, "The message \"VOLT?\" was not sent. 127.0.0.1 port ", ".");
  EXPECT_NE(text.find("\"*STB?;" + status + "*IDN?\""), std::string::npos) << text;
}

// A program's own message that left a string open (its closing '"' cut off,
// as by an snprintf cut short, the line feed behind it): the tester takes
// all that follows as part of that string and answers nothing. Each call
// after it fails saying so, quoting that message, and that a new
// connection brings the tester back, with no advice on time, which would
// not help; over a new connection the calls succeed again.
TEST_P(OwnTexts, ACallBehindAStringLeftOpenSaysSoAndWhatBringsTheTesterBack) {
  ASSERT_TRUE(client_->SetTimeout(300)) << client_->Failure();
  ASSERT_TRUE(client_->Write("SYST:COMM:LAN:HOST \"abc\n")) << client_->Failure();
  for (int call = 0; call < 3; ++call) {
    ASSERT_FALSE(client_->GetVoltage());
    const std::string text = client_->Failure();
    EXPECT_TRUE(text.ends_with(
        " The message \"SYST:COMM:LAN:HOST \"abc\\n\" left a string open (its opening '\"' has no closing one), so "
        "the instrument takes all that is sent after it, line feeds too, as part of that string and answers none of "
        "it. A new connection brings the instrument back: close the session and open the resource again."))
        << text;
  }
  Reopen(GetParam());
  EXPECT_TRUE(client_->GetVoltage()) << client_->Failure();
}

// A program's own message that left a definite-length block short of its
// header's length: the tester takes the first bytes sent after it as the
// block's data, and the call whose message those are fails saying so; the
// session then comes back in step, and the next call succeeds.
TEST_P(OwnTexts, ACallBehindABlockLeftShortSaysSo) {
  ASSERT_TRUE(client_->SetTimeout(300)) << client_->Failure();
  ASSERT_TRUE(client_->Write("PROG:STEP1:NAME #15abc\n")) << client_->Failure();
  ASSERT_FALSE(client_->GetVoltage());
  const std::string text = client_->Failure();
  EXPECT_TRUE(text.ends_with(
      "within 300 ms. The message \"PROG:STEP1:NAME #15abc\\n\" left a definite-length block 1 byte short of the 5 "
      "its header announced, so the instrument takes the first byte sent after it, line feeds too, as the block's "
      "data and what follows as the rest of that message. A new connection brings the instrument back: close "
      "the session and open the resource again."))
      << text;
  EXPECT_TRUE(client_->GetVoltage()) << client_->Failure();
}

INSTANTIATE_TEST_SUITE_P(Apis, OwnTexts, ::testing::Values(Api::kC, Api::kCom),
                         [](const auto& info) { return ApiName(info.param); });

// A call on an instrument that stops answering ("EMU:FAULT SILENT"), and
// how its text ends: the members that wait a time-out of their own say
// that they do, and that IOTimeout does not change it (set to 10000 ms,
// they still wait 2000); every other says that a longer IOTimeout helps an
// instrument slow to answer, and where to look if it answers nothing.
struct TimeoutCase {
  const char* name;
  const char* sent;  // by direct I/O first
  bool (Client::*call)();
  int ioTimeoutMs;
  const char* waited;  // how long VISA's text says the read waited
  const char* advice;  // the text's last sentence ("": none, VISA's text ends it)
  // Between `sent` and `call`, whatever they give.
  std::array<bool (Client::*)(), 2> before = {};
};

constexpr const char* kSilent = "EMU:FAULT SILENT\n";
constexpr const char* kLongerIoTimeout =
    "If the instrument is slow to answer, a longer IOTimeout helps (from C, MEZT48_ATTR_IO_TIMEOUT); one that answers "
    "nothing may have refused the query or dropped the reply: ErrorQuery says (from C, mezt48_error_query).";
// A query whose reply never comes.
constexpr const char* kSilentQuery = "EMU:FAULT SILENT\nVOLT?\n";

const TimeoutCase kTimeoutCases[] = {
    {"SelfTest", kSilent, &Client::SelfTest, 10000, "within 2000 ms.",
     "SelfTest has a fixed time-out of its own (2000 ms, whatever IOTimeout says)."},
    {"Reset", kSilent, &Client::Reset, 10000, "within 2000 ms.",
     "Reset has a fixed time-out of its own (2000 ms, whatever IOTimeout says)."},
    {"Getter", kSilent, &Client::GetVoltage, 300, "within 300 ms.", kLongerIoTimeout},
    // A direct-I/O read waits for the reply to its own query.
    {"DirectIoRead", kSilentQuery, &Client::Read, 300, "within 300 ms.", kLongerIoTimeout},
    // One that fails at once, no reply being due, its query not ended, or
    // the session out of step with no query of its own out yet (its reply
    // given up by a device clear): no longer time-out would help, and its
    // text says what would.
    {"DirectIoReadWithNothingDue", kSilent, &Client::Read, 300, "nothing that comes can be this read's.", ""},
    {"DirectIoReadOfAQueryWithoutItsLineFeed", "VOLT?", &Client::Read, 300, "or end it with \"\\n\".", ""},
    {"DirectIoReadOutOfStepWithNoQueryOut", kSilentQuery, &Client::Read, 300,
     "first asks \"*IDN?\" to come back in step.", "", {&Client::Clear}},
    // A call whose time-out came from a wait (its message waits for the
    // answer that brings the session back in step), after a read on the
    // same thread that failed at once: the advice is the call's own. (When
    // the next query is due, to the millisecond, the text says either.)
    {"GetterWaitingAfterAReadThatFailedAtOnce", kSilentQuery, &Client::GetVoltage, 300, "has come by then.",
     kLongerIoTimeout, {&Client::Clear, &Client::Read}},
};

class TimeoutAdvice : public ClientTest, public ::testing::WithParamInterface<std::tuple<Api, TimeoutCase>> {};

TEST_P(TimeoutAdvice, TheTextSaysWhatGivesTheInstrumentMoreTime) {
  const auto& [api, c] = GetParam();
  Start(api);
  ASSERT_TRUE(client_->SetTimeout(c.ioTimeoutMs)) << client_->Failure();
  ASSERT_TRUE(client_->Write(c.sent)) << client_->Failure();
  for (auto step : c.before)
    if (step) (client_.get()->*step)();
  ASSERT_FALSE((client_.get()->*c.call)());
  const std::string text = client_->Failure();
  if (*c.advice == '\0') {
    EXPECT_TRUE(text.ends_with(c.waited)) << text;
    return;
  }
  EXPECT_TRUE(text.ends_with(std::string(c.waited) + " " + c.advice)) << text;
  // Said once.
  EXPECT_EQ(text.find(c.advice), text.size() - std::strlen(c.advice)) << text;
}

INSTANTIATE_TEST_SUITE_P(Calls, TimeoutAdvice,
                         ::testing::Combine(::testing::Values(Api::kC, Api::kCom), ::testing::ValuesIn(kTimeoutCases)),
                         [](const auto& info) {
                           return std::string(ApiName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// Initialize reads the identity with the session's time-out as it opens,
// before IOTimeout can be set: its text says that it has one of its own.
class InitializeTimeout : public ClientTest, public ::testing::WithParamInterface<Api> {};

TEST_P(InitializeTimeout, SaysThatItHasATimeOutOfItsOwn) {
  Start(GetParam(), test::EmulatorOptions().WithFault("SILENT"), false);
  ASSERT_FALSE(client_->Open(emulator_->Resource(), kOptions));
  const std::string text = GetParam() == Api::kC ? test::ErrorRecord(VI_NULL) : client_->Failure();
  EXPECT_TRUE(text.ends_with("within 2000 ms. Initialize has a fixed time-out of its own (2000 ms, whatever IOTimeout "
                             "says)."))
      << text;
}

INSTANTIATE_TEST_SUITE_P(Apis, InitializeTimeout, ::testing::Values(Api::kC, Api::kCom),
                         [](const auto& info) { return ApiName(info.param); });

// With QueryInstrStatus=true, an instrument that answers the status query
// ("*ESR?") after a call too late: the call fails with message 3, as for
// an error the instrument reports, but its text says that the status query
// failed, with the session's text of the time-out and what gives the
// instrument more time.
class StatusQueryTimeout : public ClientTest, public ::testing::WithParamInterface<Api> {
 protected:
  // `exchange` is what the status query came after and what became of it,
  // `waited` ends the session's text of the time-out, and `advice` the
  // whole text.
  void ExpectStatusQueryTimedOut(const std::string& text, const std::string& exchange, const std::string& waited,
                                 const std::string& advice) {
    EXPECT_EQ(client_->Result(), client_->InstrumentStatus()) << text;
    EXPECT_NE(text.find("Instrument error detected.  Use ErrorQuery() to determine error(s).\r\nThe status query "
                        "\"*ESR?\" after " +
                        exchange + ": No complete reply from 127.0.0.1 port "),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(waited + " " + advice)) << text;
  }
};

// A command, which has no reply: the next reply, the status query's, comes
// late, after IOTimeout (once the next message has come). A later call whose status query is
// answered in time, with an error the instrument reports, gets message 3
// without the time-out's advice.
TEST_P(StatusQueryTimeout, InACall) {
  Start(GetParam(), {}, false);
  ASSERT_TRUE(client_->Open(emulator_->Resource(), "Cache=false, QueryInstrStatus=true")) << client_->Failure();
  ASSERT_TRUE(client_->SetTimeout(300)) << client_->Failure();
  ASSERT_TRUE(client_->Write("EMU:FAULT:NEXT SLOW,NEXT\n")) << client_->Failure();
  ASSERT_FALSE(client_->SetVoltage());
  ExpectStatusQueryTimedOut(client_->Failure(), "the call's exchange failed", "within 300 ms.", kLongerIoTimeout);
  ASSERT_TRUE(client_->SetTimeout(5000)) << client_->Failure();
  ASSERT_TRUE(client_->Write("VOLT:BOGUS 1\n")) << client_->Failure();
  ASSERT_FALSE(client_->SetVoltage());
  const std::string text = client_->Failure();
  EXPECT_EQ(client_->Result(), client_->InstrumentStatus()) << text;
  EXPECT_EQ(text.find("status query"), std::string::npos) << text;
  EXPECT_EQ(text.find(kLongerIoTimeout), std::string::npos) << text;
}

// Every reply late (once the next message has come, and none comes): the
// status query after "*CLS", Initialize's first
// exchange, times out with the session's 2000 ms, and the session is closed
// again, so that the text is all that tells what happened: that the status
// query got no reply, and that there is no session to ask the instrument's
// errors.
TEST_P(StatusQueryTimeout, InInitialize) {
  Start(GetParam(), test::EmulatorOptions().WithFault("SLOW,NEXT"), false);
  ASSERT_FALSE(client_->Open(emulator_->Resource(), "QueryInstrStatus=true"));
  ExpectStatusQueryTimedOut(GetParam() == Api::kC ? test::ErrorRecord(VI_NULL) : client_->Failure(),
                            "Initialize's exchange got no reply",
                            "within 2000 ms. The instrument has reported no error, and there is no session to ask: "
                            "Initialize has failed and closed the session it opened; call Initialize again.",
                            "Initialize has a fixed time-out of its own (2000 ms, whatever IOTimeout says).");
}

INSTANTIATE_TEST_SUITE_P(Apis, StatusQueryTimeout, ::testing::Values(Api::kC, Api::kCom),
                         [](const auto& info) { return ApiName(info.param); });

}  // namespace
}  // namespace mezt48
