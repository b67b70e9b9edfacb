// The C operations of the general instruments on a session of the real
// driver over a scripted instrument: each function's status, error text,
// outputs and the exact messages, the null checks that come before
// anything is sent, and the array and byte rules of the C interface; and
// the attribute conversions of the status registers and the routing gates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "support/scripted_driver_test.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

std::string Join(const ViReal64* values, ViInt32 n) {
  std::string text;
  for (ViInt32 i = 0; i < n; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", values[i]);
    text += (i ? "," : "") + std::string(number);
  }
  return text;
}
std::string Join(const ViInt32* values, ViInt32 n) {
  std::string text;
  for (ViInt32 i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

// One C call: the function with its arguments, its outputs as text.
using CCall = std::function<ViStatus(ViSession vi, std::string* out)>;

struct Operation {
  const char* name;
  CCall call;
  std::vector<std::string> replies;
  std::vector<std::string> sent;  // each without its line feed
  ViStatus status = VI_SUCCESS;
  const char* error = nullptr;  // the session's error text after a failure
  const char* out = "";
  const char* model = "ZT4800";
};
std::ostream& operator<<(std::ostream& os, const Operation& o) { return os << o.name; }

// A measurement into a double that holds 99 before the call.
CCall Single(ViStatus (*f)(ViSession, ViInt32, ViReal64*), ViInt32 type) {
  return [=](ViSession vi, std::string* out) {
    ViReal64 value = 99;
    ViStatus st = f(vi, type, &value);
    *out = Join(&value, 1);
    return st;
  };
}
// An array of `size` elements ("<null>": a null array) and its actual size,
// which holds -7 before the call: "elements (actual)".
template <class T, class F>
CCall Array(F f, ViInt32 size, bool nullArray = false) {
  return [=](ViSession vi, std::string* out) {
    std::vector<T> values(16, T{});
    ViInt32 actual = -7;
    ViStatus st = f(vi, size, nullArray ? nullptr : values.data(), &actual);
    *out = Join(values.data(), actual > 0 ? actual : 0) + " (" + std::to_string(actual) + ")";
    return st;
  };
}

const ViStatus kInvalidValue = MEZT48_ERROR_INVALID_VALUE;
const ViStatus kUnmapped = static_cast<ViStatus>(0x80000000u);

// A count or time whose "INF" reads as 0, into a variable that holds 99
// before the call.
template <class T>
CCall InfNumber(ViStatus (*f)(ViSession, T*)) {
  return [=](ViSession vi, std::string* out) {
    T value = 99;
    ViStatus st = f(vi, &value);
    *out = Join(&value, 1);
    return st;
  };
}

std::vector<Operation> Operations() {
  auto plain = [](const char* name, ViStatus (*f)(ViSession), const char* command) {
    return Operation{name, [f](ViSession vi, std::string*) { return f(vi); }, {}, {command}};
  };
  auto fetchAll = [](ViSession vi, ViInt32 n, ViReal64* a, ViInt32* m) { return mezt48_FetchAll(vi, n, a, m); };
  auto measAll = [](ViSession vi, ViInt32 n, ViReal64* a, ViInt32* m) { return mezt48_MeasAll(vi, n, a, m); };
  auto readAll = [](ViSession vi, ViInt32 n, ViReal64* a, ViInt32* m) { return mezt48_ReadAll(vi, n, a, m); };
  auto remove3 = [](ViSession vi, ViInt32 n, ViReal64* a, ViInt32* m) { return mezt48_Remove(vi, 3, n, a, m); };
  auto contactFail = [](ViSession vi, ViInt32 n, ViInt32* a, ViInt32* m) {
    return mezt48_QueryTerminalsContactFail(vi, n, a, m);
  };
  auto getFormat = [](ViSession vi, ViInt32 n, ViInt32* a, ViInt32* m) { return mezt48_GetDataFormat(vi, n, a, m); };
  return {
      plain("Abort", &mezt48_Abort, "ABOR"),
      plain("AbortAcquire", &mezt48_AbortAcquire, "ABOR:ACQ"),
      plain("AbortTest", &mezt48_AbortTest, "ABOR:TEST"),
      plain("InitAcquire", &mezt48_InitAcquire, "INIT:ACQ"),
      plain("InitTest", &mezt48_InitTest, "INIT:TEST"),
      plain("InitAll", &mezt48_InitAll, "INIT"),
      plain("TriggerTest", &mezt48_TriggerTest, "TRIG:TEST"),
      plain("TriggerAcquire", &mezt48_TriggerAcquire, "TRIG:ACQ"),
      plain("Clear", &mezt48_Clear, "*CLS"),
      plain("Preset", &mezt48_Preset, "STAT:PRES"),
      // Routing: one pair of values, three scanner connections.
      {"SetTerminal", [](ViSession vi, std::string*) { return mezt48_SetTerminal(vi, 5, 1); }, {},
       {"ROUT:TERM 202,HIGH"}},
      {"SetTerminal2", [](ViSession vi, std::string*) { return mezt48_SetTerminal2(vi, 5, 1); }, {},
       {"ROUT:DCW:TERM +202,HIGH"}, VI_SUCCESS, nullptr, "", "ZT4801"},
      {"SetTerminal3", [](ViSession vi, std::string*) { return mezt48_SetTerminal3(vi, 5, 1); }, {},
       {"ROUT:IR:TERM 202,HIGH"}},
      {"SetTerminal2 refused", [](ViSession vi, std::string*) { return mezt48_SetTerminal2(vi, 5, 1); }, {}, {},
       MEZT48_ERROR_MODEL_NOT_SUPPORTED, "MelcaroZt48: Instrument model does not support this feature: SetTerminal."},
      {"SetTerminal3 refused", [](ViSession vi, std::string*) { return mezt48_SetTerminal3(vi, 5, 1); }, {}, {},
       MEZT48_ERROR_MODEL_NOT_SUPPORTED, "MelcaroZt48: Instrument model does not support this feature: SetTerminal.",
       "", "ZT4802"},
      {"SetTerminal NotConnected", [](ViSession vi, std::string*) { return mezt48_SetTerminal(vi, 16, 0); }, {}, {},
       kInvalidValue, "MelcaroZt48: Invalid value '16' for method 'SetTerminal', parameter 'nVal'."},
      {"QueryScannerChannels", [](ViSession vi, std::string* out) {
         ViInt32 catalog = 99;
         ViStatus st = mezt48_QueryScannerChannels(vi, &catalog);
         *out = std::to_string(catalog);
         return st;
       }, {"+404"}, {"ROUT:CAT?"}, VI_SUCCESS, nullptr, "15"},
      {"QueryScannerChannels unexpected", [](ViSession vi, std::string* out) {
         ViInt32 catalog = 99;
         ViStatus st = mezt48_QueryScannerChannels(vi, &catalog);
         *out = std::to_string(catalog);
         return st;
       }, {"101"}, {"ROUT:CAT?"}, MEZT48_ERROR_UNEXPECTED_RESPONSE,
       "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value '101' for enum "
       "'MelcaroZt48TerminalEnum'.", "99"},
      {"QueryScannerChannels null", [](ViSession vi, std::string*) { return mezt48_QueryScannerChannels(vi, nullptr); },
       {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter Catalog is VI_NULL."},
      {"QueryTerminalsContactFail", Array<ViInt32>(contactFail, 10), {"+101,+203,+304"}, {"ROUT:TERM:CONT:FAIL?"},
       VI_SUCCESS, nullptr, "101,203,304 (3)"},
      {"QueryTerminalsContactFail smaller", Array<ViInt32>(contactFail, 2), {"+101,+203,+304"},
       {"ROUT:TERM:CONT:FAIL?"}, VI_SUCCESS, nullptr, "101,203 (2)"},
      // A list is read whole: a reply with more than the list leaves the
      // caller's array and count as they were.
      {"QueryTerminalsContactFail not whole", Array<ViInt32>(contactFail, 10), {"1.5,2"}, {"ROUT:TERM:CONT:FAIL?"},
       kUnmapped, "The instrument's reply '1.5,2' could not be read as a list with nothing after its last element.",
       " (-7)"},
      {"QueryTerminalsContactFail null actual", [](ViSession vi, std::string*) {
         ViInt32 channels[4];
         return mezt48_QueryTerminalsContactFail(vi, 4, channels, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter ChannelActualSize is VI_NULL."},
      // The data logger.
      {"Remove", Array<ViReal64>(remove3, 10), {"1.5,2.5,3.5"}, {"DATA:REM? 3"}, VI_SUCCESS, nullptr, "1.5,2.5,3.5 (3)"},
      {"Remove all", Array<ViReal64>(remove3, -1), {"1.5,2.5,3.5"}, {"DATA:REM? 3"}, VI_SUCCESS, nullptr,
       "1.5,2.5,3.5 (3)"},
      {"Remove null array", Array<ViReal64>(remove3, 10, true), {"1.5,2.5,3.5"}, {"DATA:REM? 3"}, kUnmapped, nullptr,
       " (-7)"},
      {"Remove null actual", [](ViSession vi, std::string*) {
         ViReal64 data[4];
         return mezt48_Remove(vi, 3, 4, data, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter DataActualSize is VI_NULL."},
      {"SetDataFormat", [](ViSession vi, std::string*) {
         const ViInt32 format[] = {MelcaroZt48DataFormatVoltage, MelcaroZt48DataFormatResistance,
                                   MelcaroZt48DataFormatElectricChargePulseCount};
         return mezt48_SetDataFormat(vi, 3, format);
       }, {}, {"DATA:FORM VOLT,RES,PULS"}},
      {"SetDataFormat no keyword", [](ViSession vi, std::string*) {
         const ViInt32 format[] = {MelcaroZt48DataFormatVoltage, 9};
         return mezt48_SetDataFormat(vi, 2, format);
       }, {}, {}, kInvalidValue, "MelcaroZt48: Invalid value '9' for method 'SetDataFormat', parameter 'nVal'."},
      {"GetDataFormat", Array<ViInt32>(getFormat, 1), {"CIM,RES"}, {"DATA:FORM?"}, VI_SUCCESS, nullptr, "4 (1)"},
      {"GetDataFormat null actual", [](ViSession vi, std::string*) {
         ViInt32 format[4];
         return mezt48_GetDataFormat(vi, 4, format, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter FormatActualSize is VI_NULL."},
      // Measurements.
      {"Fetch", Single(&mezt48_Fetch, MelcaroZt48MeasurementTypeVolatage), {"1.5E+3"}, {"FETC:VOLT?"}, VI_SUCCESS, nullptr,
       "1500"},
      {"Fetch without keyword", Single(&mezt48_Fetch, 7), {}, {}, kInvalidValue,
       "MelcaroZt48: Invalid value '7' for method 'Fetch', parameter 'nVal'.", "99"},
      // A failure that has no status of its own is the unmapped one.
      {"Fetch fails", Single(&mezt48_Fetch, MelcaroZt48MeasurementTypeCurrent), {}, {"FETC:CURR?"}, kUnmapped, nullptr,
       "99"},
      {"Fetch null", [](ViSession vi, std::string*) { return mezt48_Fetch(vi, 0, nullptr); }, {}, {},
       MEZT48_ERROR_NULL_POINTER, "Parameter Measurement is VI_NULL."},
      {"Meas", Single(&mezt48_Meas, MelcaroZt48MeasurementTypeCoulomb), {"0.002"}, {"MEAS:COUL?"}, VI_SUCCESS, nullptr,
       "0.002"},
      {"Meas without keyword", Single(&mezt48_Meas, 7), {}, {}, kInvalidValue,
       "MelcaroZt48: Invalid value '7' for method 'Meas', parameter 'nVal'.", "99"},
      {"Read", Single(&mezt48_Read, MelcaroZt48MeasurementTypeElapsedTime), {"60"}, {"READ:ETIM?"}, VI_SUCCESS, nullptr,
       "60"},
      {"FetchAll", Array<ViReal64>(fetchAll, 10), {"1,2,3,4,5"}, {"FETC?"}, VI_SUCCESS, nullptr, "1,2,3,4,5 (5)"},
      {"FetchAll smaller", Array<ViReal64>(fetchAll, 3), {"1,2,3,4,5"}, {"FETC?"}, VI_SUCCESS, nullptr, "1,2,3 (3)"},
      {"FetchAll all", Array<ViReal64>(fetchAll, -1), {"1,2,3,4,5"}, {"FETC?"}, VI_SUCCESS, nullptr, "1,2,3,4,5 (5)"},
      {"FetchAll not whole", Array<ViReal64>(fetchAll, 10), {"1.5V,2.5,3"}, {"FETC?"}, kUnmapped,
       "The instrument's reply '1.5V,2.5,3' could not be read as a list with nothing after its last element.", " (-7)"},
      // A null array is refused before anything goes out, as a null count
      // is: the tester measures for nobody, nor hands over what it measured.
      {"FetchAll null array", Array<ViReal64>(fetchAll, 10, true), {}, {}, MEZT48_ERROR_NULL_POINTER,
       "Parameter Measurement is VI_NULL.", " (-7)"},
      {"MeasAll null array", Array<ViReal64>(measAll, 10, true), {}, {}, MEZT48_ERROR_NULL_POINTER,
       "Parameter Measurement is VI_NULL.", " (-7)"},
      {"ReadAll null array", Array<ViReal64>(readAll, 10, true), {}, {}, MEZT48_ERROR_NULL_POINTER,
       "Parameter Measurement is VI_NULL.", " (-7)"},
      {"ReadAll null array and count", [](ViSession vi, std::string*) { return mezt48_ReadAll(vi, 4, nullptr, nullptr); },
       {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter Measurement is VI_NULL."},
      {"FetchAll null actual", [](ViSession vi, std::string*) {
         ViReal64 values[4];
         return mezt48_FetchAll(vi, 4, values, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter MeasurementActualSize is VI_NULL."},
      {"MeasAll", Array<ViReal64>(measAll, 10), {"0.5"}, {"MEAS?"}, VI_SUCCESS, nullptr, "0.5 (1)"},
      {"ReadAll", Array<ViReal64>(readAll, 10), {"7,8"}, {"READ?"}, VI_SUCCESS, nullptr, "7,8 (2)"},
      // The counts and the time whose "INF" reads as 0: any other reply is
      // a number, or the call fails as every number getter does, and the
      // caller's value stays.
      {"GetCount2 INF", InfNumber(&mezt48_GetCount2), {"inf"}, {"SAMP:COUN?"}, VI_SUCCESS, nullptr, "0"},
      {"GetCount2 number", InfNumber(&mezt48_GetCount2), {"7"}, {"SAMP:COUN?"}, VI_SUCCESS, nullptr, "7"},
      {"GetCount2 no number", InfNumber(&mezt48_GetCount2), {"READY"}, {"SAMP:COUN?"}, kUnmapped,
       "The instrument's reply 'READY' could not be read as a number.", "99"},
      {"GetAcquireCount empty", InfNumber(&mezt48_GetAcquireCount), {""}, {"TRIG:ACQ:COUN?"}, kUnmapped,
       "The instrument's reply '' could not be read as a number.", "99"},
      {"GetAcquireCount beyond 32 bits", InfNumber(&mezt48_GetAcquireCount), {"99999999999"}, {"TRIG:ACQ:COUN?"},
       kUnmapped,
       "The instrument's reply '99999999999' could not be read as a number within the range of the value it is read "
       "into.",
       "99"},
      {"GetPassHold INF", InfNumber(&mezt48_GetPassHold), {" INF "}, {"SYST:CONF:PHOLD?"}, VI_SUCCESS, nullptr, "0"},
      {"GetPassHold beyond a double", InfNumber(&mezt48_GetPassHold), {"1e999"}, {"SYST:CONF:PHOLD?"}, kUnmapped,
       "The instrument's reply '1e999' could not be read as a number within the range of the value it is read into.",
       "99"},
      // The result format goes out unquoted: a text that would end its
      // command or begin another is refused with nothing sent.
      {"SetFormat", [](ViSession vi, std::string*) { return mezt48_SetFormat(vi, "ASC"); }, {}, {"RES:FORM ASC"}},
      {"SetFormat line feed", [](ViSession vi, std::string*) { return mezt48_SetFormat(vi, "ASC\n*RST"); }, {}, {},
       kInvalidValue, "MelcaroZt48: Invalid value 'ASC\\n*RST' for method 'Format', parameter 'val'."},
      {"SetFormat semicolon", [](ViSession vi, std::string*) { return mezt48_SetFormat(vi, "ASC;INIT:TEST"); }, {},
       {}, kInvalidValue, "MelcaroZt48: Invalid value 'ASC;INIT:TEST' for method 'Format', parameter 'val'."},
      // Direct I/O: one response, at most the count of it; the bytes given.
      {"viWrite", [](ViSession vi, std::string* out) {
         const ViByte command[] = {'*', 'C', 'L', 'S', '\n'};
         ViInt64 written = -1;
         ViStatus st = mezt48_viWrite(vi, 5, command, &written);
         *out = std::to_string(written);
         return st;
       }, {}, {"*CLS"}, VI_SUCCESS, nullptr, "5"},
      {"viWrite null buffer", [](ViSession vi, std::string* out) {
         ViInt64 written = -1;
         ViStatus st = mezt48_viWrite(vi, 5, nullptr, &written);
         *out = std::to_string(written);
         return st;
       }, {}, {}, kUnmapped, "MelcaroZt48: WriteBytes takes a one-dimensional array of bytes with lower bound 0.", "0"},
      // A negative count whose low 32 bits are positive sends nothing.
      {"viWrite negative beyond 32 bits", [](ViSession vi, std::string* out) {
         const ViByte command[] = {'*', 'C', 'L', 'S', '\n'};
         ViInt64 written = -1;
         ViStatus st = mezt48_viWrite(vi, -(ViInt64{1} << 32) + 5, command, &written);
         *out = std::to_string(written);
         return st;
       }, {}, {}, kUnmapped, "MelcaroZt48: WriteBytes takes a one-dimensional array of bytes with lower bound 0.", "0"},
      {"viWrite null count", [](ViSession vi, std::string*) {
         const ViByte command[] = {'x'};
         return mezt48_viWrite(vi, 1, command, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter ReturnCount is VI_NULL."},
      {"viRead", [](ViSession vi, std::string* out) {
         ViByte buffer[16] = {};
         ViInt64 count = -1;
         ViStatus st = mezt48_viRead(vi, 4, buffer, &count);
         *out = std::string(reinterpret_cast<char*>(buffer)) + " " + std::to_string(count);
         return st;
       }, {"123456789"}, {}, VI_SUCCESS, nullptr, "1234 4"},
      {"viRead beyond 32 bits", [](ViSession vi, std::string* out) {
         ViByte buffer[16] = {};
         ViInt64 count = -1;
         ViStatus st = mezt48_viRead(vi, (ViInt64{1} << 32) + 4, buffer, &count);
         *out = std::string(reinterpret_cast<char*>(buffer)) + " " + std::to_string(count);
         return st;
       }, {"123456789"}, {}, VI_SUCCESS, nullptr, "123456789\n 10"},
      // A count below 0 is refused before the read: nothing is written into
      // the buffer or around it, and the response stays.
      {"viRead negative", [](ViSession vi, std::string* out) {
         ViByte memory[3][8];
         std::memset(memory, 'g', sizeof memory);
         ViInt64 count = -1;
         ViStatus st = mezt48_viRead(vi, -8, memory[1], &count);
         *out = std::string(reinterpret_cast<char*>(memory), sizeof memory) + " " + std::to_string(count);
         return st;
       }, {"123456789"}, {}, kInvalidValue,
       "Parameter Count is -8: pass the size of Buffer in bytes. A count below 0 is refused, for the instrument sets "
       "the length of a response, and nothing would bound what is written into Buffer.",
       "gggggggggggggggggggggggg 0"},
      {"viRead null count", [](ViSession vi, std::string*) {
         ViByte buffer[4];
         return mezt48_viRead(vi, 4, buffer, nullptr);
       }, {}, {}, MEZT48_ERROR_NULL_POINTER, "Parameter ReturnCount is VI_NULL."},
  };
}

// A C session of the real driver on the scripted instrument, of the
// operation's model.
class GeneralOperationTest : public test::ScriptedDriverTest, public ::testing::WithParamInterface<Operation> {
 protected:
  void TearDown() override {
    if (vi_) {
      EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    }
    ScriptedDriverTest::TearDown();
  }
  void OpenSession(const std::string& model) {
    model_ = model;
    ASSERT_EQ(mezt48_InitWithOptions(dev_->ResourceName().c_str(), VI_TRUE, VI_FALSE, "", &vi_), VI_SUCCESS)
        << ErrorRecord(0);
    dev_->ClearLog();
  }

  ViSession vi_ = 0;
};

TEST_P(GeneralOperationTest, StatusTextOutputsAndMessages) {
  const Operation& o = GetParam();
  OpenSession(o.model);
  for (const auto& reply : o.replies) dev_->QueueReply(reply);
  mezt48_ClearError(vi_);
  std::string out;
  EXPECT_EQ(Hex(o.call(vi_, &out)), Hex(o.status));
  EXPECT_EQ(out, o.out);
  EXPECT_EQ(Sent(), o.sent);
  if (o.error) {
    EXPECT_EQ(ErrorRecord(vi_), Hex(o.status) + "|" + o.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, GeneralOperationTest, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Simulating, the operations without a simulated form fail with message 12
// and the direct I/O with message 42; nothing of theirs is stored.
TEST_F(GeneralOperationTest, SimulatedSessionsRefuseTheInstrumentOperations) {
  ASSERT_EQ(mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi_),
            VI_SUCCESS);
  ViReal64 value = 99;
  EXPECT_EQ(Hex(mezt48_Fetch(vi_, 0, &value)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(value, 99);
  EXPECT_EQ(Hex(mezt48_Abort(vi_)), Hex(MEZT48_ERROR_NOT_INITIALIZED));
  ViByte buffer[4];
  ViInt64 count = -1;
  EXPECT_EQ(Hex(mezt48_viRead(vi_, 4, buffer, &count)), Hex(MEZT48_ERROR_IO_GENERAL));
  EXPECT_EQ(ErrorRecord(vi_), Hex(MEZT48_ERROR_IO_GENERAL) +
                                  "|MelcaroZt48: I/O error: .\r\nDirect I/O operations are not available in simulation mode.");
  EXPECT_EQ(count, 0) << "nothing delivered";
}

// Simulating, the result format is refused by the same rule, before it is
// stored: the format stored before stays.
TEST_F(GeneralOperationTest, SimulatedSessionsRefuseAFormatThatWouldEndItsCommand) {
  ASSERT_EQ(mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi_),
            VI_SUCCESS);
  EXPECT_EQ(mezt48_SetFormat(vi_, "STEP,JUDG"), VI_SUCCESS) << ErrorRecord(vi_);
  for (const char* format : {"ASC\n*RST", "ASC\r", "ASC;*RST", "ASC\t", "ASC\x1B"}) {
    EXPECT_EQ(Hex(mezt48_SetFormat(vi_, format)), Hex(kInvalidValue)) << format;
    char stored[32] = {};
    EXPECT_EQ(mezt48_GetFormat(vi_, sizeof stored, stored), VI_SUCCESS);
    EXPECT_STREQ(stored, "STEP,JUDG");
  }
}

// Direct I/O that fails says in its count what it did, as VISA's read and
// write counts do: a read that fails delivered nothing (its reply never
// came: the scripted instrument's read times out at once), a write that
// fails part of the way sent the bytes before the failure, and one that
// fails before it (on a session closed) sent none, whatever the caller's
// variables held.
TEST_F(GeneralOperationTest, DirectIoThatFailsCountsWhatItDid) {
  OpenSession("ZT4800");
  ViByte buffer[16];
  ViInt64 count = 77;
  EXPECT_EQ(Hex(mezt48_viRead(vi_, sizeof buffer, buffer, &count)), Hex(kUnmapped));
  EXPECT_EQ(count, 0);
  const ViByte command[] = {'*', 'C', 'L', 'S', '\n'};
  dev_->FailNextWrite(VISA_E_IO, 3);
  ViInt64 written = 77;
  EXPECT_EQ(Hex(mezt48_viWrite(vi_, sizeof command, command, &written)), Hex(kUnmapped));
  EXPECT_EQ(written, 3);
  EXPECT_EQ(dev_->Written(), "*CL");
  const ViSession closed = vi_;
  vi_ = 0;
  ASSERT_EQ(mezt48_close(closed), VI_SUCCESS);
  count = written = 77;
  EXPECT_LT(mezt48_viRead(closed, sizeof buffer, buffer, &count), VI_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_LT(mezt48_viWrite(closed, sizeof command, command, &written), VI_SUCCESS);
  EXPECT_EQ(written, 0);
}

// The status registers: a value with bit 15 set reads as a negative
// ViInt32, and a value written is a signed 16-bit one: -32768 to 32767 go
// out as they are, any other is refused with its attribute's range and
// nothing is sent (it is not cut to its low 16 bits: 70000 would set 4464,
// 65536 would set 0).
TEST_F(GeneralOperationTest, StatusRegistersTravelAsSigned16BitValues) {
  OpenSession("ZT4800");
  dev_->QueueReply("-1");
  ViInt32 value = 0;
  EXPECT_EQ(mezt48_GetEventRegister(vi_, &value), VI_SUCCESS);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(mezt48_SetEnableRegister(vi_, -1), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetEnableRegister4(vi_, 32767), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_POSITIVE_TRANSITION3, -32768), VI_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"STAT:OPER?", "STAT:OPER:ENAB -1", "STAT:QUES:ENAB 32767",
                                              "STAT:OPER:TEST:PTR -32768"}));
  dev_->ClearLog();
  EXPECT_EQ(Hex(mezt48_SetEnableRegister(vi_, 70000)), Hex(kInvalidValue));
  EXPECT_EQ(ErrorRecord(vi_), Hex(kInvalidValue) +
                                  "|Invalid value '70000' for function 'SetAttributeViInt32', parameter "
                                  "'AttributeValue'. IMelcaroZt48StatusOperation::EnableRegister (attribute "
                                  "1150223) takes -32768 to 32767.");
  EXPECT_EQ(Hex(mezt48_SetNegativeTransition2(vi_, -32769)), Hex(kInvalidValue));
  EXPECT_EQ(Hex(mezt48_SetEnableRegister4(vi_, 65535)), Hex(kInvalidValue));
  EXPECT_EQ(Hex(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_POSITIVE_TRANSITION3, 65536)),
            Hex(kInvalidValue));
  EXPECT_EQ(Hex(mezt48_SetPositiveTransition4(vi_, INT32_MIN)), Hex(kInvalidValue));
  EXPECT_TRUE(dev_->Writes().empty()) << "nothing is sent for a value refused";
}

// The attributes pass enumeration values on unchecked, reach the I/O
// time-out by ID only (and its refusal of a value it does not take), and
// give the routing gates' refusal as its status.
TEST_F(GeneralOperationTest, AttributesOfTheGeneralInterfaces) {
  OpenSession("ZT4802");
  EXPECT_EQ(Hex(mezt48_SetTriggerTestSource(vi_, 7)), Hex(kInvalidValue)) << "the COM member decides";
  EXPECT_EQ(ErrorRecord(vi_),
            Hex(kInvalidValue) + "|MelcaroZt48: Invalid value '7' for method 'TriggerTestSource', parameter 'nVal'.");
  ViBoolean check = 7;
  EXPECT_EQ(Hex(mezt48_GetTerminalcCheck2(vi_, &check)), Hex(MEZT48_ERROR_MODEL_NOT_SUPPORTED));
  EXPECT_EQ(check, 7);
  dev_->QueueReply("1");
  EXPECT_EQ(mezt48_GetTerminalcCheck(vi_, &check), VI_SUCCESS);
  EXPECT_EQ(check, VI_TRUE);
  EXPECT_EQ(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, 4500), VI_SUCCESS);
  // A time-out the session does not take is refused with what it takes, and
  // the time-out stays.
  EXPECT_EQ(Hex(mezt48_SetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, -5)), Hex(kUnmapped));
  EXPECT_EQ(ErrorRecord(vi_), Hex(kUnmapped) + "|VI_ATTR_TMO_VALUE, the I/O time-out of " + dev_->ResourceName() +
                                  ", takes 0 to 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out), not -5.");
  ViInt32 timeout = 0;
  EXPECT_EQ(mezt48_GetAttributeViInt32(vi_, VI_NULL, MEZT48_ATTR_IO_TIMEOUT, &timeout), VI_SUCCESS);
  EXPECT_EQ(timeout, 4500);
  dev_->QueueReply("STEP,FUNC,JUDG,TIME");
  char small[8];
  EXPECT_EQ(mezt48_GetFormat(vi_, sizeof small, small), 20) << "the size the text needs";
  EXPECT_STREQ(small, "STEP,FU");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ROUT:TERM:CCH?", "RES:FORM?"}));
}

// A tester that keeps test results and logged data, as the queries that
// take them off it see it: "RES:REM?" hands out the oldest stored result
// and forgets it, "DATA:REM? n" the next values logged; each ask counted.
// The next "*ESR?" can be armed with another answer than "0", or with
// none, and the next "RES:REM?" left unanswered (the result stays).
class RemovedRepliesTest : public GeneralOperationTest {
 protected:
  static constexpr const char* kNoAnswer = "(no answer)";

  void SetUp() override {
    GeneralOperationTest::SetUp();
    OpenSession("ZT4800");
    dev_->OnMessage([this](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
      if (message == "*ESR?\n") {
        const std::string esr = std::exchange(nextEsr_, "0");
        if (esr != kNoAnswer) d.QueueReply(esr);
      }
      if (message.starts_with("*RST")) d.QueueReply("1");
      if (message == "RES:REM?\n" && !std::exchange(nextResultUnanswered_, false)) {
        ++resultAsks_;
        d.QueueReply(results_.empty() ? "" : results_.front());
        if (!results_.empty()) results_.erase(results_.begin());
      }
      if (message.starts_with("DATA:REM?")) {
        ++dataAsks_;
        d.QueueReply(logged_.empty() ? "" : logged_.front());
        if (!logged_.empty()) logged_.erase(logged_.begin());
      }
    });
  }
  // The oldest stored result by mezt48_GetRemove into a buffer of `size`
  // bytes (0: a null buffer): the status and the text delivered (none
  // after a failure, which leaves the buffer as it was).
  std::pair<ViStatus, std::string> GetRemove(ViInt32 size) {
    std::vector<ViChar> buffer(size > 0 ? size : 1, 'x');
    ViStatus st = mezt48_GetRemove(vi_, size, size > 0 ? buffer.data() : nullptr);
    return {st, size > 0 && st >= 0 ? std::string(buffer.data()) : std::string()};
  }

  std::vector<std::string> results_ = {"STEP1,ACW,PASS,1.500kV,0.52mA", "STEP2,ACW,FAIL,1.500kV,12.1mA",
                                       "STEP3,IR,PASS,500V,1.2GOhm", "STEP4,IR,PASS,500V,2.5GOhm"};
  std::vector<std::string> logged_ = {"1.5,2.5,3.5", "4.5,5.5,6.5"};
  int resultAsks_ = 0;  // the asks that the tester answered
  int dataAsks_ = 0;
  std::string nextEsr_ = "0";
  bool nextResultUnanswered_ = false;
};

// What "RES:REM?" took off the tester reaches the program whole: the size
// asked for is the size of the result that the read with that size then
// gives, a buffer too small keeps the result for the next call, and the
// tester is asked again only once a result was delivered whole. Four
// stored results, three asks, three results whole; the fourth stays on
// the tester.
TEST_F(RemovedRepliesTest, ResultRemoveKeepsWhatTheCallerDidNotReceiveWhole) {
  const std::string first = "STEP1,ACW,PASS,1.500kV,0.52mA", second = "STEP2,ACW,FAIL,1.500kV,12.1mA";
  const ViStatus size = mezt48_GetRemove(vi_, 0, nullptr);
  EXPECT_EQ(size, static_cast<ViStatus>(first.size() + 1)) << ErrorRecord(vi_);
  EXPECT_EQ(GetRemove(size), std::make_pair(ViStatus{VI_SUCCESS}, first));
  EXPECT_EQ(GetRemove(8), std::make_pair(static_cast<ViStatus>(second.size() + 1), second.substr(0, 7)));
  EXPECT_EQ(GetRemove(static_cast<ViInt32>(second.size() + 1)), std::make_pair(ViStatus{VI_SUCCESS}, second));
  EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, std::string("STEP3,IR,PASS,500V,1.2GOhm")));
  EXPECT_EQ(resultAsks_, 3);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RES:REM?", "RES:REM?", "RES:REM?"}));
  EXPECT_EQ(results_, (std::vector<std::string>{"STEP4,IR,PASS,500V,2.5GOhm"}));
}

// The attribute is one, by its export or by its ID: what one kept the
// other hands out. A size query and a buffer of one byte keep it as well,
// and so does a reset (the tester no longer has it); a negative size takes
// it whole.
TEST_F(RemovedRepliesTest, ResultRemoveKeepsItByIdAndOverAReset) {
  const std::string first = "STEP1,ACW,PASS,1.500kV,0.52mA";
  ViChar one[1] = {'x'};
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_REMOVE, 1, one),
            static_cast<ViStatus>(first.size() + 1));
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(mezt48_GetRemove(vi_, 0, nullptr), static_cast<ViStatus>(first.size() + 1));
  ASSERT_EQ(mezt48_reset(vi_), VI_SUCCESS) << ErrorRecord(vi_);
  std::vector<ViChar> whole(64, 'x');
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_REMOVE, -1, whole.data()), VI_SUCCESS);
  EXPECT_EQ(std::string(whole.data()), first);
  EXPECT_EQ(resultAsks_, 1);
}

// With QueryInstrStatus on, a result that "RES:REM?" took off the tester
// reaches the program also when the status poll after it fails: "*ESR?"
// reports an error bit (of an earlier command), answers no number, or does
// not answer. The call fails with 0xBFFA0001, its text saying that the
// result was read and kept, and the next call of the function in any form
// (a buffer, a size query and then that size, the attribute by ID) hands
// it out whole without asking the tester; the call after it asks for the
// next result. Four results, four asks, each result delivered once.
TEST_F(RemovedRepliesTest, ResultReadBeforeAFailedStatusPollIsKept) {
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, VI_TRUE), VI_SUCCESS);
  const std::vector<std::string> stored = results_;
  const ViStatus failed = MEZT48_ERROR_INSTRUMENT_STATUS;
  const std::string kept =
      "The result that \"RES:REM?\" took off the instrument was read and is kept: the next Remove of Result (from C, "
      "mezt48_GetRemove or MEZT48_ATTR_REMOVE) hands it out before the instrument is asked again.";
  for (const char* esr : {"16", "READY", kNoAnswer}) {
    SCOPED_TRACE(esr);
    results_ = stored;
    resultAsks_ = 0;
    dev_->ClearLog();
    nextEsr_ = esr;
    EXPECT_EQ(Hex(GetRemove(256).first), Hex(failed));
    const std::string record = ErrorRecord(vi_);
    EXPECT_NE(record.find(kept), std::string::npos) << record;
    EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, stored[0]));

    nextEsr_ = esr;
    EXPECT_EQ(Hex(mezt48_GetRemove(vi_, 0, nullptr)), Hex(failed));
    const ViStatus size = mezt48_GetRemove(vi_, 0, nullptr);
    EXPECT_EQ(size, static_cast<ViStatus>(stored[1].size() + 1)) << ErrorRecord(vi_);
    EXPECT_EQ(GetRemove(size), std::make_pair(ViStatus{VI_SUCCESS}, stored[1]));

    nextEsr_ = esr;
    std::vector<ViChar> text(256, 'x');
    EXPECT_EQ(Hex(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_REMOVE, 256, text.data())), Hex(failed));
    EXPECT_EQ(mezt48_GetAttributeViString(vi_, VI_NULL, MEZT48_ATTR_REMOVE, 256, text.data()), VI_SUCCESS);
    EXPECT_EQ(std::string(text.data()), stored[2]);

    EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, stored[3]));
    EXPECT_EQ(resultAsks_, 4);
    EXPECT_TRUE(results_.empty());
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) sent.insert(sent.end(), {"RES:REM?", "*ESR?"});
    EXPECT_EQ(Sent(), sent);
  }
}

// A call that fails before a result came keeps nothing: the tester does
// not answer "RES:REM?" (and still holds its result), and the next call,
// a size query or a read, asks the tester again, which hands out that
// result; no call answers "" in its place.
TEST_F(RemovedRepliesTest, ACallThatReadNoResultKeepsNothing) {
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi_, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, VI_TRUE), VI_SUCCESS);
  dev_->ClearLog();
  const std::vector<std::string> stored = results_;
  nextResultUnanswered_ = true;
  EXPECT_LT(GetRemove(256).first, 0);
  EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, stored[0]));
  nextResultUnanswered_ = true;
  EXPECT_LT(mezt48_GetRemove(vi_, 0, nullptr), 0);
  EXPECT_EQ(mezt48_GetRemove(vi_, 0, nullptr), static_cast<ViStatus>(stored[1].size() + 1));
  EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, stored[1]));
  EXPECT_EQ(resultAsks_, 2);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RES:REM?", "RES:REM?", "*ESR?", "RES:REM?", "RES:REM?", "*ESR?"}));
}

// What a session kept goes with it: after mezt48_close, a new session asks
// the tester, which no longer holds the result the closed session took.
TEST_F(RemovedRepliesTest, CloseDropsWhatASessionKept) {
  EXPECT_GT(mezt48_GetRemove(vi_, 0, nullptr), 0);
  ASSERT_EQ(mezt48_close(vi_), VI_SUCCESS);
  vi_ = 0;
  OpenSession("ZT4800");
  EXPECT_EQ(GetRemove(256), std::make_pair(ViStatus{VI_SUCCESS}, std::string("STEP2,ACW,FAIL,1.500kV,12.1mA")));
  EXPECT_EQ(resultAsks_, 2);
}

// "DATA:REM?" likewise: an array smaller than the values that came, or a
// null one, keeps them all; the next call hands out the same values, from
// the first, without asking the tester, whatever its Points; the call after
// a whole delivery asks again.
TEST_F(RemovedRepliesTest, DataRemoveKeepsWhatTheCallerDidNotReceiveWhole) {
  std::vector<ViReal64> data(8, -1.0);
  ViInt32 actual = -7;
  EXPECT_EQ(mezt48_Remove(vi_, 3, 2, data.data(), &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Join(data.data(), actual), "1.5,2.5");
  EXPECT_EQ(Hex(mezt48_Remove(vi_, 3, 8, nullptr, &actual)), Hex(kUnmapped));
  EXPECT_EQ(mezt48_Remove(vi_, 5, 8, data.data(), &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Join(data.data(), actual), "1.5,2.5,3.5");
  EXPECT_EQ(dataAsks_, 1);
  EXPECT_EQ(mezt48_Remove(vi_, 3, 3, data.data(), &actual), VI_SUCCESS) << ErrorRecord(vi_);
  EXPECT_EQ(Join(data.data(), actual), "4.5,5.5,6.5");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"DATA:REM? 3", "DATA:REM? 3"}));
}

}  // namespace
}  // namespace mezt48
