// One unreadable reply does not break the session: a call that cannot read
// its reply fails, and the next query on the same session gets its own
// value, over a scripted instrument (replies in pieces) and over the
// instrument emulator (TCP). The readers are the members' query path (COM
// and C), the session's typed queries and the formatted query.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "core/error_info.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "mezt48.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48 {
namespace {

// The instrument at the other end.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string Resource() const = 0;
  // From now on `node` (its query is `node` and "?") answers `reply`.
  virtual void Answer(const std::string& node, const std::string& reply) = 0;
  // The next reply on `session` stops half way until after the reader has
  // given up.
  virtual void CutNextReply(IIoSession& session) = 0;
};

// Replies come in pieces of two bytes, so that what is left of a reply
// after a failure is still with the instrument, not in the driver's buffer.
class ScriptedPeer final : public Peer {
 public:
  ScriptedPeer() : dev_(visa::ScriptedInstrument::Create("GPIB0::9::INSTR")) {
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") return d.QueueReply("MELCARO,ZT4800,SN1,1.00");
      std::string node = message.substr(message.front() == ':' ? 1 : 0);
      if (!node.ends_with("?\n")) return;
      node.resize(node.size() - 2);
      std::string reply = replies_[node] + "\n";
      if (std::exchange(cut_, false)) {
        d.QueueRead(reply.substr(0, reply.size() / 2), VISA_S_MAX_CNT);
        return d.QueueReadFailure(VISA_E_TMO, "Scripted time-out.");
      }
      for (std::size_t at = 0; at < reply.size(); at += 2)
        d.QueueRead(reply.substr(at, 2), at + 2 < reply.size() ? VISA_S_MAX_CNT : S_OK);
    });
  }
  std::string Resource() const override { return dev_->ResourceName(); }
  void Answer(const std::string& node, const std::string& reply) override { replies_[node] = reply; }
  void CutNextReply(IIoSession&) override { cut_ = true; }

 private:
  std::shared_ptr<visa::ScriptedInstrument> dev_;
  std::map<std::string, std::string> replies_;
  bool cut_ = false;
};

// The emulator's node values, set through a connection of the test's own.
class EmulatorPeer final : public Peer {
 public:
  EmulatorPeer() : control_(emulator_.Port()) {}
  std::string Resource() const override { return emulator_.Resource(); }
  void Answer(const std::string& node, const std::string& reply) override { Control("EMU:VAL " + node + "," + reply); }
  // The second half comes 600 ms after the first, long after the 150 ms the
  // reader waits. Sent on the session itself, so that the fault is the
  // next reply's there.
  void CutNextReply(IIoSession& session) override {
    ASSERT_EQ(session.WriteStringNoPoll("EMU:FAULT:NEXT SPLIT,600", true, -2), S_OK);
  }

 private:
  void Control(const std::string& command) {
    control_.Send(command + "\n");
    ASSERT_EQ(control_.Query("*OPC?\n"), "1\n") << command;
  }
  test::EmulatorProcess emulator_;
  test::RawClient control_;
};

struct Fixture;

// A query and how its value reads: the node it asks, a reply that reads,
// and the value that reply gives.
struct Reader {
  const char* name;
  const char* node;
  const char* goodReply;
  double goodValue;
  HRESULT (*read)(Fixture& f, double* value);
};

struct Fixture {
  Peer* peer = nullptr;
  ComPtr<MelcaroZt48> driver;
  ViSession vi = 0;

  CVisaComSession& Session() { return driver->GetVisaComSession(); }
  template <class I>
  ComPtr<I> Itf() {
    ComPtr<I> itf;
    EXPECT_EQ(driver.As(&itf), S_OK);
    return itf;
  }
  // A session of the C interface on the same instrument, opened on first use.
  ViSession C() {
    if (!vi) {
      EXPECT_EQ(mezt48_InitWithOptions(peer->Resource().c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS);
    }
    return vi;
  }
};

HRESULT GetVoltage(Fixture& f, double* value) { return f.Itf<IMelcaroZt48SourceACW>()->get_Voltage(value); }

HRESULT GetEndState(Fixture& f, double* value) {
  VARIANT_BOOL state = 7;
  HRESULT hr = f.Itf<IMelcaroZt48SourceACW>()->get_VoltageEndState(&state);
  *value = state;
  return hr;
}

HRESULT GetFunctionMode(Fixture& f, double* value) {
  MelcaroZt48FunctionModeEnum mode = static_cast<MelcaroZt48FunctionModeEnum>(99);
  HRESULT hr = f.Itf<IMelcaroZt48Source>()->get_FunctionMode(&mode);
  *value = mode;
  return hr;
}

// The description of the C session's error.
std::string CErrorText(ViSession vi) {
  ViStatus status = 0;
  char text[1024] = "";
  if (mezt48_GetError(vi, &status, sizeof text, text) != VI_SUCCESS) return "<no error record>";
  return text;
}

HRESULT GetVoltageFromC(Fixture& f, double* value) {
  ViReal64 v = 99;
  ViStatus status = mezt48_GetVoltage(f.C(), &v);
  *value = v;
  return status;
}

HRESULT QueryLong(Fixture& f, double* value) {
  LONG v = 99;
  HRESULT hr = f.Session().QueryNumber("VOLT?", &v, true, -2);
  *value = v;
  return hr;
}

HRESULT QueryRealList(Fixture& f, double* value) {
  double values[4] = {};
  LONG count = 0;
  HRESULT hr = f.Session().QueryList("VOLT?", values, 4, &count, ",", -2);
  *value = 0;
  for (LONG i = 0; i < count; ++i) *value += values[i];
  return hr;
}

// A definite-length block of bytes: the value is its length.
HRESULT QueryBlock(Fixture& f, double* value) {
  SafeArrayPtr data;
  HRESULT hr = f.Session().Queryf("VOLT?", "%$Sb", data.Out());
  LONG upper = -1;
  if (data) SafeArrayGetUBound(data.Get(), 1, &upper);
  *value = upper + 1;
  return hr;
}

const Reader kVoltage{"get_Voltage", "VOLT", "5", 5, GetVoltage};
const Reader kEndState{"get_VoltageEndState", "VOLT:END:STAT", "ON", VARIANT_TRUE, GetEndState};
const Reader kFunctionMode{"get_FunctionMode", "FUNC", "TC", MelcaroZt48FunctionModeTC, GetFunctionMode};
const Reader kVoltageFromC{"mezt48_GetVoltage", "VOLT", "5", 5, GetVoltageFromC};
const Reader kLong{"QueryNumber(LONG)", "VOLT", "5", 5, QueryLong};
const Reader kList{"QueryList(double)", "VOLT", "1,4", 5, QueryRealList};
const Reader kBlock{"Queryf(%$Sb)", "VOLT", "#15ABCDE", 5, QueryBlock};

constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214);          // message 42
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);  // message 23
constexpr HRESULT kCUnmapped = static_cast<HRESULT>(0x80000000);           // a status the C interface does not map

// One unreadable reply (null: the reply is cut by a time-out), the reader
// that fails on it, and the failure it gives: the status and the first
// line of the error description ("*": the transport's own text), which
// quotes a reply that does not read as what the reader expected.
struct BadReply {
  const char* what;
  const char* reply;
  const Reader* reader;
  HRESULT result;
  const char* error;
};
std::ostream& operator<<(std::ostream& os, const BadReply& c) { return os << c.what << " to " << c.reader->name; }

const BadReply kBadReplies[] = {
    {"not a number", "abc", &kVoltage, E_UNEXPECTED, "The instrument's reply 'abc' could not be read as a number."},
    {"a sign too many", "--5", &kVoltage, E_UNEXPECTED, "The instrument's reply '--5' could not be read as a number."},
    {"a number beyond a double", "1E999", &kVoltage, E_UNEXPECTED,
     "The instrument's reply '1E999' could not be read as a number within the range of the value it is read "
     "into."},
    {"a number beyond 32 bits", "99999999999", &kLong, kIoGeneral, "MelcaroZt48: I/O error: ."},
    {"an empty line", "", &kVoltage, E_UNEXPECTED, "The instrument's reply '' could not be read as a number."},
    {"a keyword outside the table", "MAYBE", &kEndState, kUnexpectedResponse,
     "MelcaroZt48: Unexpected response from the instrument."},
    {"a keyword outside the table", "ACW1", &kFunctionMode, kUnexpectedResponse,
     "MelcaroZt48: Unexpected response from the instrument."},
    {"a word", "HIPOT", &kVoltageFromC, kCUnmapped, "The instrument's reply 'HIPOT' could not be read as a number."},
    {"a sign too many", "--5", &kVoltageFromC, kCUnmapped,
     "The instrument's reply '--5' could not be read as a number."},
    {"not a number in a list", "1,x,3", &kList, E_UNEXPECTED,
     "The instrument's reply '1,x,3' could not be read as a number."},
    {"a block with a bad header", "#A12", &kBlock, E_UNEXPECTED,
     "The instrument's reply '#A12' could not be read as a definite-length block."},
    {"a block whose length is not a number", "#2A5ABCDE", &kBlock, E_UNEXPECTED,
     "The instrument's reply '#2A5ABCDE' could not be read as a definite-length block."},
    {"a reply cut by a time-out", nullptr, &kVoltage, VISA_E_TMO, "*"},
    {"a reply cut by a time-out", nullptr, &kLong, VISA_E_TMO, "*"},
};

// Replies only the scripted instrument gives as they stand (the emulator
// takes a stored answer without its leading blanks).
const BadReply kScriptedBadReplies[] = {
    {"a blank and a keyword with a digit after it", " OFF1", &kEndState, kUnexpectedResponse,
     "MelcaroZt48: Unexpected response from the instrument."},
    // Quoted as the keyword replies are: control characters written out, at
    // most 64 characters.
    {"a long line with a tab", " \tSTEP1 FAIL 1500 V 0.25 mA over 0.2 mA, judged after 3 s of 3 s; aborted",
     &kVoltageFromC, kCUnmapped,
     "The instrument's reply ' \\tSTEP1 FAIL 1500 V 0.25 mA over 0.2 mA, judged after 3 s of 3 s' could not be "
     "read as a number."},
};

enum class Transport { Scripted, Emulator };

class UnreadableReplyTest : public ::testing::TestWithParam<std::tuple<Transport, BadReply>> {
 protected:
  void SetUp() override {
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    if (std::get<0>(GetParam()) == Transport::Scripted) peer_ = std::make_unique<ScriptedPeer>();
    else peer_ = std::make_unique<EmulatorPeer>();
    f_.peer = peer_.get();
    ASSERT_EQ(MelcaroZt48::CreateInstance(f_.driver.GetAddressOf()), S_OK);
    BStr resource(peer_->Resource()), options(u"");
    ASSERT_EQ(f_.Itf<IIviDriver>()->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_FALSE, options.Get()), S_OK);
  }
  void TearDown() override {
    if (f_.vi) {
      EXPECT_EQ(mezt48_close(f_.vi), VI_SUCCESS);
    }
    if (f_.driver) {
      EXPECT_EQ(f_.Itf<IIviDriver>()->Close(), S_OK);
    }
    f_.driver = nullptr;
    peer_.reset();
    unsetenv("MEZT48_REGISTRY_DIR");
  }

  // Runs `reader` on `reply`; the value it gives, or 99 when it fails.
  HRESULT Read(const Reader& reader, double* value) {
    *value = 99;
    double got = 99;
    HRESULT hr = reader.read(f_, &got);
    if (SUCCEEDED(hr)) *value = got;
    return hr;
  }

  test::TempDir dir_;
  ComApartment apartment_;
  std::unique_ptr<Peer> peer_;
  Fixture f_;
};

// The unreadable reply fails its call with an error of its own; the good
// replies after it read as themselves, through the same reader and through
// the member whose query path has nothing in front of its read.
TEST_P(UnreadableReplyTest, TheNextQueryGetsItsOwnValue) {
  const BadReply& c = std::get<1>(GetParam());
  const Reader& reader = *c.reader;
  if (c.reply) {
    peer_->Answer(reader.node, c.reply);
  } else {
    peer_->Answer(reader.node, "12345.678");
    peer_->CutNextReply(f_.Session());
    ASSERT_EQ(f_.Session().SetTimeout(150), S_OK);
  }
  double value = 0;
  EXPECT_EQ(Read(reader, &value), c.result);
  std::string error = reader.read == GetVoltageFromC ? CErrorText(f_.vi) : test::TakeThreadError().description;
  error = error.substr(0, error.find('\r'));
  if (std::string_view(c.error) == "*") EXPECT_FALSE(error.empty());
  else EXPECT_EQ(error, c.error);
  ASSERT_EQ(f_.Session().SetTimeout(5000), S_OK);

  peer_->Answer(reader.node, reader.goodReply);
  EXPECT_EQ(Read(reader, &value), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(value, reader.goodValue);
  peer_->Answer("VOLT", "2.5");
  EXPECT_EQ(Read(kVoltage, &value), S_OK) << test::TakeThreadError().description;
  EXPECT_EQ(value, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Scripted, UnreadableReplyTest,
                         ::testing::Combine(::testing::Values(Transport::Scripted), ::testing::ValuesIn(kBadReplies)));
INSTANTIATE_TEST_SUITE_P(ScriptedOnly, UnreadableReplyTest,
                         ::testing::Combine(::testing::Values(Transport::Scripted),
                                            ::testing::ValuesIn(kScriptedBadReplies)));
INSTANTIATE_TEST_SUITE_P(Emulator, UnreadableReplyTest,
                         ::testing::Combine(::testing::Values(Transport::Emulator), ::testing::ValuesIn(kBadReplies)));

}  // namespace
}  // namespace mezt48
