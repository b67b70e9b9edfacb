// The hooks of the general instrument interfaces on a scripted instrument:
// the INF-mapped numbers, the measurements and the direct I/O members, none
// of which polls the instrument status but the setters of the INF-mapped
// numbers; Result.Remove, which keeps a result whose status poll failed;
// whole responses longer than one read; and the rulings on WriteBytes,
// SetDataFormat and the trace of the status registers. (The bytes of every
// member are lines of the golden table, tests/members.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_info.h"
#include "support/hresults.h"
#include "support/scripted_driver_test.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

SAFEARRAY* ByteArray(std::string_view text, LONG lower = 0) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lower, static_cast<ULONG>(text.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  SafeArrayUnaccessData(array);
  return array;
}

std::string BytesOf(SAFEARRAY* array) {
  LONG upper = -1;
  SafeArrayGetUBound(array, 1, &upper);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::string text(static_cast<const char*>(data), static_cast<std::size_t>(upper + 1));
  SafeArrayUnaccessData(array);
  return text;
}

class GeneralHooksTest : public test::ScriptedDriverTest {
 protected:
  void SetUp() override {
    ScriptedDriverTest::SetUp();
    Open();
  }
  template <class I>
  ComPtr<I> Itf() {
    ComPtr<I> itf;
    EXPECT_EQ(driver_.As(&itf), S_OK);
    return itf;
  }
  // The writes as the instrument saw them, terminators included.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const auto& w : dev_->Writes()) out.push_back(w.data);
    return out;
  }
};

// One member call that talks to the instrument by a hook of its own, the
// reply it gets and what it sends.
struct HookCall {
  const char* name;
  std::function<HRESULT(IUnknown*)> call;
  const char* reply;  // null: none
  std::vector<std::string> sent;
};

template <class I, class F>
std::function<HRESULT(IUnknown*)> On(F f) {
  return [f](IUnknown* object) {
    ComPtr<I> itf;
    HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(itf.GetAddressOf()));
    return FAILED(hr) ? hr : f(itf.Get());
  };
}

std::vector<HookCall> HookCalls() {
  return {
      {"AcquireCount get", On<IMelcaroZt48Trigger>([](auto* i) { LONG v; return i->get_AcquireCount(&v); }), "INF",
       {"TRIG:ACQ:COUN?"}},
      // The counts and the PASS hold are settings the tester may refuse:
      // their setters poll (AcquireCount's is the default command).
      {"AcquireCount put", On<IMelcaroZt48Trigger>([](auto* i) { return i->put_AcquireCount(0); }), nullptr,
       {"TRIG:ACQ:COUN 0", "*ESR?"}},
      {"Sample Count get", On<IMelcaroZt48Sample>([](auto* i) { LONG v; return i->get_Count(&v); }), "7", {"SAMP:COUN?"}},
      {"Sample Count put", On<IMelcaroZt48Sample>([](auto* i) { return i->put_Count(0); }), nullptr,
       {"SAMP:COUN INF", "*ESR?"}},
      {"Sample Count put 5", On<IMelcaroZt48Sample>([](auto* i) { return i->put_Count(5); }), nullptr,
       {"SAMP:COUN 5", "*ESR?"}},
      {"PassHold get", On<IMelcaroZt48SystemConfigure>([](auto* i) { double v; return i->get_PassHold(&v); }), "INF",
       {"SYST:CONF:PHOLD?"}},
      {"PassHold put", On<IMelcaroZt48SystemConfigure>([](auto* i) { return i->put_PassHold(1.5); }), nullptr,
       {"SYST:CONF:PHOLD 1.50", "*ESR?"}},
      {"PassHold put INF", On<IMelcaroZt48SystemConfigure>([](auto* i) { return i->put_PassHold(0); }), nullptr,
       {"SYST:CONF:PHOLD INF", "*ESR?"}},
      {"Fetch", On<IMelcaroZt48Measurement>([](auto* i) { double v = 0; return i->Fetch(MelcaroZt48MeasurementTypeCurrent, &v); }),
       "0.5", {"FETC:CURR?"}},
      {"Meas", On<IMelcaroZt48Measurement>([](auto* i) { double v = 0; return i->Meas(MelcaroZt48MeasurementTypeResistance, &v); }),
       "5E+6", {"MEAS:RES?"}},
      {"ReadAll", On<IMelcaroZt48Measurement>([](auto* i) {
         SafeArrayPtr a;
         return i->ReadAll(a.Out());
       }), "1,2", {"READ?"}},
      {"Remove", On<IMelcaroZt48Data>([](auto* i) {
         SafeArrayPtr a;
         return i->Remove(2, a.Out());
       }), "1,2", {"DATA:REM? 2"}},
      {"WriteString", On<IMelcaroZt48System>([](auto* i) {
         BStr text(std::string_view("*TRG\n"));
         return i->WriteString(text.Get());
       }), nullptr, {"*TRG"}},
      {"ReadString", On<IMelcaroZt48System>([](auto* i) {
         BStr text;
         return i->ReadString(text.Out());
       }), "ready", {}},
  };
}

// With QueryInstrumentStatus on, the hooks that write their own text and
// the direct I/O members never follow their exchange with "*ESR?" (but the
// setters of the counts and the PASS hold, settings), and a reply that
// arrives is all taken: the next default query reads its own.
TEST_F(GeneralHooksTest, OwnHooksNeverPollTheStatus) {
  Open("ZT4800", false, "QueryInstrStatus=true");
  for (const HookCall& c : HookCalls()) {
    dev_->ClearLog();
    if (c.reply) dev_->QueueReply(c.reply);
    EXPECT_EQ(c.call(Object()), S_OK) << c.name;
    EXPECT_EQ(Sent(), c.sent) << c.name;
    dev_->QueueReply("1");
    VARIANT_BOOL beep = 0;
    EXPECT_EQ(Itf<IMelcaroZt48System>()->get_Beep(&beep), S_OK) << c.name;
    EXPECT_EQ(beep, VARIANT_TRUE) << c.name;
  }
}

// A query without the status poll drops what a failed exchange left unread
// before it writes, and what its read format left of its own reply after
// it reads: the queries around it take their own replies.
TEST_F(GeneralHooksTest, QueriesWithoutPollLeaveNothingBehind) {
  auto trigger = Itf<IMelcaroZt48Trigger>();
  auto measurement = Itf<IMelcaroZt48Measurement>();
  double delay = 0;
  dev_->QueueReply("abc,def");
  EXPECT_EQ(trigger->get_AcquireDelay(&delay), E_UNEXPECTED);
  dev_->QueueReply("1.5,2.5");
  double value = 0;
  EXPECT_EQ(measurement->Meas(MelcaroZt48MeasurementTypeVolatage, &value), S_OK);
  EXPECT_EQ(value, 1.5);
  dev_->QueueReply("0.25");
  EXPECT_EQ(trigger->get_AcquireDelay(&delay), S_OK);
  EXPECT_EQ(delay, 0.25);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"TRIG:ACQ:DEL?", "MEAS:VOLT?", "TRIG:ACQ:DEL?"}));
}

// Result.Remove with QueryInstrumentStatus on: a result that "RES:REM?"
// read, whose status poll then reports an error bit, fails the call with
// message 3, no text handed out and the description saying that it was
// kept; the driver's next get_Remove hands it out without asking the
// tester, also after a reset, and the one after asks for the next. Close
// drops what was kept. An empty reply (no result stored) is not kept: the
// next call asks again; a result of one character is.
TEST_F(GeneralHooksTest, ResultRemoveKeepsAResultWhoseStatusPollFailed) {
  // The stored results and whether the next "*ESR?" reports an error bit.
  struct Tester {
    std::vector<std::string> results = {"STEP1,ACW,PASS", "STEP2,IR,FAIL", "STEP3,ACW,PASS"};
    bool errorBit = false;
  };
  auto tester = std::make_shared<Tester>();
  std::vector<std::string>& results = tester->results;
  bool& errorBit = tester->errorBit;
  dev_->OnMessage([tester](visa::ScriptedInstrument& d, const std::string& message) {
    if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
    if (message == "*ESR?\n") d.QueueReply(std::exchange(tester->errorBit, false) ? "16" : "0");
    if (message.starts_with("*RST")) d.QueueReply("1");
    if (message == "RES:REM?\n") {
      d.QueueReply(tester->results.empty() ? "" : tester->results.front());
      if (!tester->results.empty()) tester->results.erase(tester->results.begin());
    }
  });
  Open("ZT4800", false, "QueryInstrStatus=true");
  auto result = Itf<IMelcaroZt48Result>();
  BStr text;
  const std::string kept = "The result that \"RES:REM?\" took off the instrument was read and is kept";

  errorBit = true;
  EXPECT_EQ(result->get_Remove(text.Out()), test::kInstrumentStatusHr);
  EXPECT_EQ(text.Get(), nullptr);
  EXPECT_NE(TakeThreadError().description.find(kept), std::string::npos);
  ASSERT_EQ(Itf<IIviDriverUtility>()->Reset(), S_OK);
  dev_->ClearLog();
  EXPECT_EQ(result->get_Remove(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "STEP1,ACW,PASS");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(result->get_Remove(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "STEP2,IR,FAIL");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RES:REM?", "*ESR?"}));

  errorBit = true;
  EXPECT_EQ(result->get_Remove(text.Out()), test::kInstrumentStatusHr);
  Open("ZT4800", false, "QueryInstrStatus=true");  // closes first
  result = Itf<IMelcaroZt48Result>();
  errorBit = true;
  EXPECT_EQ(result->get_Remove(text.Out()), test::kInstrumentStatusHr) << "STEP3 went with Close";
  EXPECT_EQ(text.Utf8(), "");
  EXPECT_EQ(TakeThreadError().description.find(kept), std::string::npos);
  results = {"STEP4,IR,PASS"};
  EXPECT_EQ(result->get_Remove(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "STEP4,IR,PASS");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RES:REM?", "*ESR?", "RES:REM?", "*ESR?"}));

  // A result of one character is kept as any other.
  results = {"P", "STEP5,ACW,FAIL"};
  errorBit = true;
  EXPECT_EQ(result->get_Remove(text.Out()), test::kInstrumentStatusHr);
  EXPECT_NE(TakeThreadError().description.find(kept), std::string::npos);
  dev_->ClearLog();
  EXPECT_EQ(result->get_Remove(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "P");
  EXPECT_TRUE(Sent().empty());
}

// An event register read clears it at the tester: the events a read took
// off the tester and whose status poll then failed (message 3, no value
// handed out, the description saying so) are added to what the next read
// of that register reads (of two such reads in a row, both reads' events),
// which asks the tester again; the other groups' registers keep their own.
// Every "*CLS" the driver sends clears the registers at the tester and
// drops them, Status Clear's and that of switching QueryInstrumentStatus
// on; so does Close.
TEST_F(GeneralHooksTest, EventRegistersKeepTheEventsOfAReadWhoseStatusPollFailed) {
  // The OPERation group's event register latches what the test sets;
  // reading it clears it. The next "*ESR?" reports an error bit when armed.
  struct Tester {
    int operation = 0;
    bool errorBit = false;
  };
  auto tester = std::make_shared<Tester>();
  dev_->OnMessage([tester](visa::ScriptedInstrument& d, const std::string& message) {
    if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
    if (message == "*ESR?\n") d.QueueReply(std::exchange(tester->errorBit, false) ? "16" : "0");
    if (message == "STAT:OPER?\n") d.QueueReply(std::to_string(std::exchange(tester->operation, 0)));
    if (message == "STAT:QUES?\n") d.QueueReply("0");
  });
  Open("ZT4800", false, "QueryInstrStatus=true");
  auto operation = Itf<IMelcaroZt48StatusOperation>();
  auto questionable = Itf<IMelcaroZt48StatusQuestionable>();
  SHORT events = -1;
  const std::string kept = "The events that \"STAT:OPER?\" took off the instrument were read and are kept";

  tester->operation = 0x10;
  tester->errorBit = true;
  EXPECT_EQ(operation->get_EventRegister(&events), test::kInstrumentStatusHr);
  EXPECT_EQ(events, 0);
  EXPECT_NE(TakeThreadError().description.find(kept), std::string::npos);
  EXPECT_EQ(questionable->get_EventRegister(&events), S_OK);
  EXPECT_EQ(events, 0) << "another group's register";
  // A second read whose poll fails adds its events to those kept.
  tester->operation = 0x20;
  tester->errorBit = true;
  EXPECT_EQ(operation->get_EventRegister(&events), test::kInstrumentStatusHr);
  EXPECT_EQ(events, 0);
  EXPECT_NE(TakeThreadError().description.find(kept), std::string::npos);
  tester->operation = 0x400;
  dev_->ClearLog();
  EXPECT_EQ(operation->get_EventRegister(&events), S_OK);
  EXPECT_EQ(events, 0x430);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"STAT:OPER?", "*ESR?"}));
  EXPECT_EQ(operation->get_EventRegister(&events), S_OK);
  EXPECT_EQ(events, 0) << "handed out once";

  // Nothing read, nothing kept.
  tester->errorBit = true;
  EXPECT_EQ(operation->get_EventRegister(&events), test::kInstrumentStatusHr);
  EXPECT_EQ(TakeThreadError().description.find(kept), std::string::npos);

  for (const std::string_view way : {"Clear", "QueryInstrumentStatus on", "Close"}) {
    tester->operation = 0x100;
    tester->errorBit = true;
    EXPECT_EQ(operation->get_EventRegister(&events), test::kInstrumentStatusHr);
    dev_->ClearLog();
    if (way == "Close") {
      Open("ZT4800", false, "QueryInstrStatus=true");  // closes first
      operation = Itf<IMelcaroZt48StatusOperation>();
    } else {
      if (way == "Clear") {
        EXPECT_EQ(Itf<IMelcaroZt48Status>()->Clear(), S_OK);
      } else {
        auto flags = Itf<IIviDriverOperation>();
        EXPECT_EQ(flags->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
        EXPECT_EQ(flags->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
      }
      EXPECT_EQ(Sent(), (std::vector<std::string>{"*CLS", "*ESR?"})) << way;
    }
    EXPECT_EQ(operation->get_EventRegister(&events), S_OK);
    EXPECT_EQ(events, 0) << "after " << way;
  }
}

// A getter of an INF-mapped number returns the query's failure unchanged,
// its value 0 as every getter's that fails: a time-out is no infinite count.
TEST_F(GeneralHooksTest, InfNumbersReturnTheQueryFailureWithZero) {
  LONG count = 99;
  EXPECT_EQ(Itf<IMelcaroZt48Sample>()->get_Count(&count), VISA_E_TMO);  // nothing queued
  EXPECT_EQ(count, 0);
  double hold = 99;
  EXPECT_EQ(Itf<IMelcaroZt48SystemConfigure>()->get_PassHold(&hold), VISA_E_TMO);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(Itf<IMelcaroZt48Trigger>()->get_AcquireCount(&count), VISA_E_TMO);
  EXPECT_EQ(count, 0);
}

// The counts and the hold time are read into strings that grow with the
// reply: a number far longer than any buffer keeps its meaning, and nothing
// of the reply is left for the next exchange.
TEST_F(GeneralHooksTest, InfNumbersReadRepliesOfAnyLength) {
  const std::string zeros(6000, '0');
  dev_->QueueReply(zeros + "25");
  LONG count = 0;
  EXPECT_EQ(Itf<IMelcaroZt48Trigger>()->get_AcquireCount(&count), S_OK);
  EXPECT_EQ(count, 25);
  dev_->QueueReply(zeros + "250 samples");
  EXPECT_EQ(Itf<IMelcaroZt48Sample>()->get_Count(&count), S_OK);
  EXPECT_EQ(count, 250);
  dev_->QueueReply(zeros + "0.75," + zeros);
  double hold = 0;
  EXPECT_EQ(Itf<IMelcaroZt48SystemConfigure>()->get_PassHold(&hold), S_OK);
  EXPECT_EQ(hold, 0.75);
  dev_->QueueReply(std::string(5000, ' ') + "INF");
  EXPECT_EQ(Itf<IMelcaroZt48Sample>()->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0) << "blanks before the word are skipped";
  dev_->QueueReply("1");
  VARIANT_BOOL beep = 0;
  EXPECT_EQ(Itf<IMelcaroZt48System>()->get_Beep(&beep), S_OK);
  EXPECT_EQ(beep, VARIANT_TRUE);
}

// ReadBytes and ReadString read a response longer than one read (4096
// bytes) whole, as long as each read reports the count filled.
TEST_F(GeneralHooksTest, DirectReadsReturnWholeResponses) {
  std::string response;
  for (int i = 0; i < 10000; ++i) response += static_cast<char>('a' + i % 26);
  dev_->QueueRead(response, S_OK);
  SafeArrayPtr bytes;
  EXPECT_EQ(Itf<IMelcaroZt48System>()->ReadBytes(bytes.Out()), S_OK);
  EXPECT_EQ(BytesOf(bytes.Get()), response);
  dev_->QueueRead(response, S_OK);
  BStr text;
  EXPECT_EQ(Itf<IMelcaroZt48System>()->ReadString(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), response);
  EXPECT_EQ(dev_->QueuedReads(), 0u);
}

// The direct writes send exactly what they are given: no line feed is
// added, and the instrument sees one message only once a terminator comes.
TEST_F(GeneralHooksTest, DirectWritesAddNoTerminator) {
  auto system = Itf<IMelcaroZt48System>();
  BStr text(std::string_view("SYST:BEEP"));
  EXPECT_EQ(system->WriteString(text.Get()), S_OK);
  SafeArrayPtr bytes(ByteArray(" 1"));
  SAFEARRAY* raw = bytes.Get();
  LONGLONG written = 0;
  EXPECT_EQ(system->WriteBytes(&raw, &written), S_OK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(dev_->Written(), "SYST:BEEP 1");
  LONG timeout = 0;
  EXPECT_EQ(system->put_IOTimeout(5000), S_OK);
  EXPECT_EQ(system->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 5000);
}

// DirectIO hands out the session's own formatted-I/O object, one more
// reference each time.
TEST_F(GeneralHooksTest, DirectIoHandsOutTheSessionsObject) {
  ComPtr<IFormattedIO488> first, second;
  EXPECT_EQ(Itf<IMelcaroZt48System>()->get_DirectIO(first.GetAddressOf()), S_OK);
  EXPECT_EQ(Itf<IMelcaroZt48System>()->get_DirectIO(second.GetAddressOf()), S_OK);
  ASSERT_NE(first.Get(), nullptr);
  EXPECT_EQ(first.Get(), second.Get());
}

// WriteBytes: a null Buffer is message 22; an array it cannot send whole
// (null, not one-dimensional, not of bytes, not counted from 0) is refused
// with E_INVALIDARG and nothing is written.
TEST_F(GeneralHooksTest, WriteBytesRefusesWhatItCannotSendWhole) {
  auto system = Itf<IMelcaroZt48System>();
  LONGLONG written = -1;
  EXPECT_EQ(system->WriteBytes(nullptr, &written), test::kNullPointerHr);
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Null pointer passed for method 'WriteBytes', parameter 'Buffer'.");
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  SafeArrayPtr arrays[] = {SafeArrayPtr(), SafeArrayPtr(SafeArrayCreate(VT_UI1, 2, square)),
                           SafeArrayPtr(SafeArrayCreateVector(VT_I4, 0, 3)), SafeArrayPtr(ByteArray("ABC", 1)),
                           SafeArrayPtr(SafeArrayCreateVector(VT_I1, 0, 3))};
  for (SafeArrayPtr& array : arrays) {
    SAFEARRAY* raw = array.Get();
    written = -1;
    EXPECT_EQ(system->WriteBytes(&raw, &written), E_INVALIDARG);
    EXPECT_EQ(written, 0) << "the output is cleared";
    EXPECT_EQ(TakeThreadError().description,
              "MelcaroZt48: WriteBytes takes a one-dimensional array of bytes with lower bound 0.");
  }
  EXPECT_TRUE(dev_->Writes().empty());
  SafeArrayPtr empty(ByteArray(""));
  SAFEARRAY* raw = empty.Get();
  EXPECT_EQ(system->WriteBytes(&raw, &written), S_OK);
  EXPECT_EQ(written, 0);
}

// SetDataFormat: a null Format is message 22; an element without a keyword
// or a null array fails before anything is sent, and the next command goes
// out alone.
TEST_F(GeneralHooksTest, SetDataFormatLeavesNothingBehindWhenItFails) {
  auto data = Itf<IMelcaroZt48Data>();
  EXPECT_EQ(data->SetDataFormat(nullptr), test::kNullPointerHr);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'SetDataFormat', parameter 'Format'.");
  SafeArrayPtr bad(SafeArrayCreateVector(VT_I4, 0, 3));
  LONG values[] = {0, 1, 99};
  for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(bad.Get(), &i, &values[i]);
  SAFEARRAY* raw = bad.Get();
  EXPECT_EQ(data->SetDataFormat(&raw), test::kInvalidValueHr);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Invalid value '99' for method 'SetDataFormat', parameter 'nVal'.");
  raw = nullptr;
  EXPECT_EQ(data->SetDataFormat(&raw), E_INVALIDARG);
  EXPECT_EQ(data->put_BufferSize(5), S_OK);
  EXPECT_EQ(Written(), (std::vector<std::string>{"DATA:BSIZ 5\n"}));
}

// The status registers are traced as 16-bit integers with their sign, not
// as Booleans.
TEST_F(GeneralHooksTest, StatusRegistersAreTracedAsIntegers) {
  ASSERT_EQ(Driver()->Close(), S_OK);
  Open("ZT4800", false, "DriverSetup=Trace=true, TraceName=" + dir_.File("registers"));
  auto questionable = Itf<IMelcaroZt48StatusQuestionable>();
  EXPECT_EQ(questionable->put_EnableRegister(-2), S_OK);
  dev_->QueueReply("512");
  SHORT value = 0;
  EXPECT_EQ(questionable->get_ConditionRegister(&value), S_OK);
  driver_->StopTrace();
  auto records = test::ReadTraceRecords(dir_.File("registers.xml"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].parameters, (std::vector<std::string>{"val In -2 Int16"}));
  EXPECT_EQ(records[1].parameters, (std::vector<std::string>{"val Out 512 Int16"}));
}

}  // namespace
}  // namespace mezt48
