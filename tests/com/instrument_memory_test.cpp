// Memory running out in the instrument calls, against the emulator over a
// raw socket and over VXI-11: Initialize, a getter, a setter, a long read,
// mezt48_viRead and mezt48_viWrite, mezt48_error_query, AbortTest and
// mezt48_close from C, and Initialize, a getter, ReadBytes and WriteBytes
// through COM.
// Each allocation of each call is made to fail in turn (or every stride-th),
// once and from that allocation on, each run on a thread of its own, so
// that the thread's first call is the one memory runs out in. A run that
// fails ends with the status of memory running out (0xBFFA0056 from C;
// E_OUTOFMEMORY or message 20 through COM) and a text that says so; one
// that succeeds has its right value. Then, with memory back, a query on the
// session gets its own value (the voltage's frequency, which no call here
// reads otherwise; after a direct-I/O read, first through direct I/O on the
// same thread, whose read takes its own reply, not the one the failed read
// left), no descriptor is left open, nothing waits for ever (the
// test watchdog names a run that hangs) and nothing ends the process. A
// failed Initialize leaves the driver uninitialised and able to initialise,
// a failed close leaves a session that a second close closes, and what
// error_query took off the instrument is handed out by it or the next one,
// and the caller's array that WriteBytes took is left unlocked.
// Against a scripted tester: Initialize whose reset memory runs out for
// fails as memory running out, not as a failed reset, and an error that an
// error query kept, memory having run out for it, goes with Status Clear.
// Beside them, a fork's child that closes its copy of a session (also in a
// process that has closed no driver), a fork while another thread is inside
// a call, a VISA session's close, the call trace's records, a direct-I/O
// read that times out, the open of the driver's session, and copies of
// BStr and Variant and ITypeInfo::GetNames where memory runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "MelcaroZt48.h"
#include "com_test_support.h"
#include "core/melcaro_zt48.h"
#include "core/method_trace.h"
#include "emulator/emulator_process.h"
#include "memory_injection.h"
#include "mezt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/iviconfig_data.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/registry.h"
#include "mezt48/platform/typelib.h"
#include "mezt48/platform/visacom.h"
#include "mezt48/trace_listener.h"
#include "base/messages.h"
#include "io/visa_com_session.h"
#include "platform/visa/scripted_instrument.h"
#include "session/session_test_support.h"
#include "support/forked_child.h"
#include "support/hresults.h"
#include "support/open_descriptors.h"
#include "trace/trace_test_support.h"

namespace mezt48::test {
namespace {

// What the instrument answers: the voltage that the getter reads and the
// setter writes again, and the frequency that the query after each run
// reads.
constexpr double kVoltage = 1234.5;
constexpr double kFrequency = 60;
// The length of the long reply (a definite-length block), longer than
// any other reply and than what a session keeps between reads.
constexpr int kLongBlock = 1 << 20;
constexpr char kLongQuery[] = "EMU:BLOCK? 1048576\n";
constexpr char kOptions[] = "QueryInstrStatus=true";
// The code and text of the error that the error query reads, which a
// header the instrument does not know queues.
constexpr int kQueuedError = -113;

enum class Api { kC, kCom };

// The text of the C error record of `vi`, and its status.
std::string CText(ViSession vi, ViStatus* code = nullptr) {
  ViStatus status = 0;
  char text[2048] = {};
  if (mezt48_GetError(vi, &status, sizeof text, text) < 0) return "<no record>";
  if (code) *code = status;
  return text;
}

// The description of the thread's COM error information (taken).
std::string ComText() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return "<no error information>";
  BStr description;
  info->GetDescription(description.Out());
  return description.Utf8();
}

// The query after each run, from C and through COM: the frequency, as the
// instrument has it.
void FrequencyIsRight(ViSession vi, const std::string& where) {
  ViReal64 frequency = 0;
  const ViStatus st = mezt48_GetAttributeViReal64(vi, "", MEZT48_ATTR_VOLTAGE_FREQUENCY, &frequency);
  EXPECT_EQ(st, VI_SUCCESS) << where << ", then the query after it: " << CText(vi);
  if (st == VI_SUCCESS) {
    EXPECT_EQ(frequency, kFrequency) << where << ", then the query after it";
  }
}
ComPtr<IMelcaroZt48SourceACW> SourceOf(IMelcaroZt48* driver) {
  ComPtr<IMelcaroZt48Source> source;
  ComPtr<IMelcaroZt48SourceACW> acw;
  if (driver->get_Source(source.GetAddressOf()) == S_OK) source->get_ACW(acw.GetAddressOf());
  return acw;
}
void FrequencyIsRight(IMelcaroZt48* driver, const std::string& where) {
  double frequency = 0;
  ComPtr<IMelcaroZt48SourceACW> acw = SourceOf(driver);
  ASSERT_TRUE(acw) << where;
  const HRESULT hr = acw->get_VoltageFrequency(&frequency);
  EXPECT_EQ(hr, S_OK) << where << ", then the query after it: " << ComText();
  if (hr == S_OK) {
    EXPECT_EQ(frequency, kFrequency) << where << ", then the query after it";
  }
}

// Whether a long reply is the emulator's block of kLongBlock bytes 0, 1,
// 2, ... ("#71048576..." and a line feed).
bool IsLongBlock(const unsigned char* bytes, long long size) {
  const std::string header = "#7" + std::to_string(kLongBlock);
  if (size < static_cast<long long>(header.size()) + kLongBlock ||
      std::memcmp(bytes, header.data(), header.size()) != 0)
    return false;
  for (int i = 0; i < kLongBlock; ++i)
    if (bytes[header.size() + i] != static_cast<unsigned char>(i)) return false;
  return true;
}

// What a run came to.
struct Outcome {
  bool ok = false;
  bool refused = false;  // an allocation of the call was refused
  long status = 0;
  std::string text;
};

// One call of the table, on the run's thread: `prepare` before the
// failure is armed, `call` with it armed (success, and the status), then
// `text` (the failure's text), and `after` with what the run came to: the
// checks of a value, the query with memory back, and what the next run
// needs.
struct Call {
  std::function<void()> prepare = [] {};
  std::function<std::pair<bool, long>()> call;
  std::function<std::string()> text;
  std::function<void(const Outcome&, const std::string& where)> after;
};

struct InstrumentCall {
  const char* name;
  Api api;
  Call (*make)(const std::string& resource);
  // The call opens the session it runs on (else the case opens one).
  bool ownSession = false;
  // Every allocation, or every stride-th (a stride prime to the
  // allocations of a loop's rounds reaches every allocation of the round
  // in one round or another), over a socket and over VXI-11.
  long long stride = 1;
  long long vxi11Stride = 1;
};
using InstrumentCase = std::tuple<InstrumentCall, Link>;

// The session of a case, opened on the test's thread before the runs
// (one run at a time uses it).
ViSession g_vi = VI_NULL;
ComPtr<IMelcaroZt48> g_driver;
// What a case hands from its call to its checks.
ViInt64 g_count = 0;
ViStatus g_status = 0;
ViInt32 g_errorCode = 0;
std::vector<unsigned char> g_bytes;
SafeArrayPtr g_array;
// The emulator of the suite.
EmulatorProcess* g_emulator = nullptr;

// --- The calls from C -----------------------------------------------------

ViSession OpenC(const std::string& resource) {
  ViSession vi = VI_NULL;
  EXPECT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, kOptions, &vi), VI_SUCCESS)
      << CText(VI_NULL);
  return vi;
}

// A call on the session of the case: its record is cleared first.
Call OnCSession(std::function<ViStatus()> call, std::function<void(const Outcome&, const std::string&)> check =
                                                    [](const Outcome&, const std::string&) {}) {
  Call c;
  c.prepare = [] { mezt48_ClearError(g_vi); };
  c.call = [call] {
    const ViStatus st = call();
    return std::pair<bool, long>{st >= VI_SUCCESS, st};
  };
  c.text = [] { return CText(g_vi); };
  c.after = [check](const Outcome& out, const std::string& where) {
    check(out, where);
    FrequencyIsRight(g_vi, where);
  };
  return c;
}

Call CInitialize(const std::string& resource) {
  Call c;
  c.call = [resource] {
    g_vi = VI_NULL;
    const ViStatus st = mezt48_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, kOptions, &g_vi);
    return std::pair<bool, long>{st == VI_SUCCESS, st};
  };
  c.text = [] { return CText(VI_NULL); };
  c.after = [resource](const Outcome& out, const std::string& where) {
    if (!out.ok) {
      EXPECT_EQ(g_vi, VI_NULL) << where;
      g_vi = OpenC(resource);
    }
    FrequencyIsRight(g_vi, where);
    EXPECT_EQ(mezt48_close(g_vi), VI_SUCCESS) << where << ": " << CText(VI_NULL);
    g_vi = VI_NULL;
  };
  return c;
}

Call CGetVoltage(const std::string&) {
  return OnCSession(
      [] {
        ViReal64 voltage = 0;
        const ViStatus st = mezt48_GetAttributeViReal64(g_vi, "", MEZT48_ATTR_VOLTAGE, &voltage);
        if (st == VI_SUCCESS && voltage != kVoltage) return static_cast<ViStatus>(-1);
        return st;
      },
      [](const Outcome& out, const std::string& where) {
        EXPECT_NE(out.status, -1) << where << ": the getter succeeded with a wrong value";
      });
}

Call CSetVoltage(const std::string&) {
  return OnCSession([] { return mezt48_SetAttributeViReal64(g_vi, "", MEZT48_ATTR_VOLTAGE, kVoltage); });
}

// A query through direct I/O after a run, on the run's thread: its read
// takes its own reply (the frequency), whatever the run left unread. An
// instrument whose unread reply the query interrupted (IEEE 488.2, as the
// emulator over VXI-11) has queued -410, which "*CLS" clears.
void DirectQueryIsRight(const std::string& where) {
  auto write = [&](std::string_view message) {
    ViInt64 count = 0;
    ASSERT_EQ(mezt48_viWrite(g_vi, static_cast<ViInt64>(message.size()),
                             reinterpret_cast<const ViByte*>(message.data()), &count),
              VI_SUCCESS)
        << where << ", then the direct-I/O write of " << message << " after it: " << CText(g_vi);
  };
  write("VOLT:FREQ?\n");
  ViByte reply[64] = {};
  ViInt64 count = 0;
  const ViStatus st = mezt48_viRead(g_vi, sizeof reply, reply, &count);
  EXPECT_EQ(st, VI_SUCCESS) << where << ", then the direct-I/O read after it: " << CText(g_vi);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(count)), "60\n")
      << where << ", then the direct-I/O query after it";
  write("*CLS\n");
}

// The query of the long reply goes out first; the read takes it whole.
Call CLongRead(const std::string&) {
  Call c = OnCSession([] { return mezt48_viRead(g_vi, static_cast<ViInt64>(g_bytes.size()), g_bytes.data(), &g_count); });
  c.prepare = [] {
    mezt48_ClearError(g_vi);
    g_bytes.assign(kLongBlock + 64, 0);
    g_count = 0;
    ASSERT_EQ(mezt48_viWrite(g_vi, sizeof kLongQuery - 1, reinterpret_cast<const ViByte*>(kLongQuery), &g_count),
              VI_SUCCESS)
        << CText(g_vi);
  };
  auto after = c.after;
  c.after = [after](const Outcome& out, const std::string& where) {
    if (out.ok) {
      EXPECT_TRUE(IsLongBlock(g_bytes.data(), g_count)) << where << ": " << g_count << " bytes";
    }
    std::vector<unsigned char>().swap(g_bytes);
    DirectQueryIsRight(where);
    after(out, where);
  };
  return c;
}

Call CViWrite(const std::string&) {
  return OnCSession([] {
    static constexpr char kCommand[] = "VOLT 1234.5\n";
    ViInt64 written = 0;
    const ViStatus st = mezt48_viWrite(g_vi, sizeof kCommand - 1, reinterpret_cast<const ViByte*>(kCommand), &written);
    return st == VI_SUCCESS && written != sizeof kCommand - 1 ? static_cast<ViStatus>(-1) : st;
  });
}

// The query goes out first; the read takes its reply.
Call CViRead(const std::string&) {
  Call c = OnCSession([] { return mezt48_viRead(g_vi, static_cast<ViInt64>(g_bytes.size()), g_bytes.data(), &g_count); });
  c.prepare = [] {
    mezt48_ClearError(g_vi);
    g_bytes.assign(64, 0);
    static constexpr char kQuery[] = "VOLT?\n";
    ViInt64 written = 0;
    ASSERT_EQ(mezt48_viWrite(g_vi, sizeof kQuery - 1, reinterpret_cast<const ViByte*>(kQuery), &written), VI_SUCCESS)
        << CText(g_vi);
  };
  auto after = c.after;
  c.after = [after](const Outcome& out, const std::string& where) {
    if (out.ok) {
      EXPECT_EQ(std::string(g_bytes.begin(), g_bytes.begin() + g_count), "1234.5\n") << where;
    }
    DirectQueryIsRight(where);
    after(out, where);
  };
  return c;
}

// The instrument holds one error, which a header it does not know queued
// (over a connection of its own, whose event status the query of the
// event status register clears). The error query that fails leaves the
// error to the next one.
Call CErrorQuery(const std::string&) {
  Call c = OnCSession([] {
    g_errorCode = 0;
    char message[256] = {};
    const ViStatus st = mezt48_error_query(g_vi, &g_errorCode, message);
    if (st == VI_SUCCESS && (g_errorCode != kQueuedError || std::strstr(message, "Undefined header") == nullptr))
      return static_cast<ViStatus>(-1);
    return st;
  });
  c.prepare = [] {
    mezt48_ClearError(g_vi);
    RawClient client(g_emulator->Port());
    client.Send("NO:SUCH:HEADER\n");
    client.Query("*ESR?\n");
  };
  auto after = c.after;
  c.after = [after](const Outcome& out, const std::string& where) {
    EXPECT_NE(out.status, -1) << where << ": the error query succeeded with a wrong error";
    ViInt32 code = 0;
    char message[256] = {};
    EXPECT_EQ(mezt48_error_query(g_vi, &code, message), VI_SUCCESS) << where << ": " << CText(g_vi);
    EXPECT_EQ(code, out.ok ? 0 : kQueuedError) << where << " (" << Hex(out.status) << " " << out.text
                                               << "), then the error query: " << message;
    after(out, where);
  };
  return c;
}

Call CAbortTest(const std::string&) {
  return OnCSession([] { return mezt48_AbortTest(g_vi); });
}

// Each run closes a session of its own. One that fails leaves the handle
// for a second close, which closes it.
Call CClose(const std::string& resource) {
  Call c;
  c.prepare = [resource] { g_vi = OpenC(resource); };
  c.call = [] {
    g_status = mezt48_close(g_vi);
    return std::pair<bool, long>{g_status == VI_SUCCESS, g_status};
  };
  c.text = [] {
    // A session that the close disposed of hands its record to session 0.
    ViStatus code = 0;
    std::string text = CText(g_vi, &code);
    return text == "<no record>" || code == 0 ? CText(VI_NULL) : text;
  };
  c.after = [resource](const Outcome& out, const std::string& where) {
    if (!out.ok) {
      const ViStatus again = mezt48_close(g_vi);
      EXPECT_EQ(again, VI_SUCCESS) << where << ": " << Hex(again) << " " << CText(g_vi) << " " << CText(VI_NULL);
    }
    g_vi = OpenC(resource);
    FrequencyIsRight(g_vi, where);
    EXPECT_EQ(mezt48_close(g_vi), VI_SUCCESS) << where;
    g_vi = VI_NULL;
  };
  return c;
}

// --- The calls through COM ------------------------------------------------

// The resource name and options of Initialize through COM, made before
// the failure is armed.
BStr g_name, g_options;

HRESULT InitializeCom(IMelcaroZt48* driver, const std::string& resource) {
  g_name = BStr(resource);
  g_options = BStr(std::string_view(kOptions));
  return driver->Initialize(g_name.Get(), VARIANT_TRUE, VARIANT_FALSE, g_options.Get());
}

ComPtr<IMelcaroZt48> NewDriver() {
  ComPtr<MelcaroZt48> object;
  EXPECT_EQ(MelcaroZt48::CreateInstance(object.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48> driver;
  if (object) object.As(&driver);
  return driver;
}

// A call on the driver of the case.
Call OnComDriver(std::function<HRESULT()> call,
                 std::function<void(const Outcome&, const std::string&)> check = [](const Outcome&,
                                                                                  const std::string&) {}) {
  Call c;
  c.prepare = [] { SetErrorInfo(0, nullptr); };
  c.call = [call] {
    const HRESULT hr = call();
    return std::pair<bool, long>{SUCCEEDED(hr), hr};
  };
  c.text = ComText;
  c.after = [check](const Outcome& out, const std::string& where) {
    check(out, where);
    FrequencyIsRight(g_driver.Get(), where);
  };
  return c;
}

Call ComInitialize(const std::string& resource) {
  Call c;
  c.prepare = [resource] {
    g_driver = NewDriver();
    g_name = BStr(resource);
    g_options = BStr(std::string_view(kOptions));
  };
  c.call = [] {
    const HRESULT hr = g_driver->Initialize(g_name.Get(), VARIANT_TRUE, VARIANT_FALSE, g_options.Get());
    return std::pair<bool, long>{SUCCEEDED(hr), hr};
  };
  c.text = ComText;
  c.after = [resource](const Outcome& out, const std::string& where) {
    if (!out.ok) {
      VARIANT_BOOL initialized = VARIANT_TRUE;
      EXPECT_EQ(g_driver->get_Initialized(&initialized), S_OK) << where;
      EXPECT_EQ(initialized, VARIANT_FALSE) << where;
      const HRESULT again = InitializeCom(g_driver.Get(), resource);
      ASSERT_EQ(again, S_OK) << where << ", then Initialize with memory back: " << ComText();
    }
    FrequencyIsRight(g_driver.Get(), where);
    EXPECT_EQ(g_driver->Close(), S_OK) << where;
    g_driver = nullptr;
  };
  return c;
}

Call ComGetVoltage(const std::string&) {
  static ComPtr<IMelcaroZt48SourceACW> acw;
  Call c = OnComDriver(
      [] {
        double voltage = 0;
        const HRESULT hr = acw->get_Voltage(&voltage);
        return hr == S_OK && voltage != kVoltage ? E_UNEXPECTED : hr;
      },
      [](const Outcome& out, const std::string& where) {
        EXPECT_NE(out.status, E_UNEXPECTED) << where << ": the getter succeeded with a wrong value";
        acw = nullptr;
      });
  c.prepare = [] {
    SetErrorInfo(0, nullptr);
    acw = SourceOf(g_driver.Get());
  };
  return c;
}

Call ComReadBytes(const std::string&) {
  static ComPtr<IMelcaroZt48System> system;
  Call c = OnComDriver([] { return system->ReadBytes(g_array.Out()); });
  c.prepare = [] {
    SetErrorInfo(0, nullptr);
    ASSERT_EQ(g_driver->get_System(system.ReleaseAndGetAddressOf()), S_OK);
    BStr query(std::string_view(kLongQuery, sizeof kLongQuery - 1));
    ASSERT_EQ(system->WriteString(query.Get()), S_OK) << ComText();
  };
  auto after = c.after;
  c.after = [after](const Outcome& out, const std::string& where) {
    if (out.ok) {
      SAFEARRAY* a = g_array.Get();
      ASSERT_NE(a, nullptr) << where;
      EXPECT_TRUE(IsLongBlock(static_cast<const unsigned char*>(a->pvData), a->rgsabound[0].cElements)) << where;
    }
    g_array.Reset();
    // A query through direct I/O on the run's thread reads its own reply.
    const BStr query(std::string_view("VOLT:FREQ?\n"));
    EXPECT_EQ(system->WriteString(query.Get()), S_OK) << where << ", then the direct-I/O query: " << ComText();
    BStr reply;
    const HRESULT read = system->ReadString(reply.Out());
    EXPECT_TRUE(SUCCEEDED(read)) << where << ", then the direct-I/O read: " << Hex(read) << " " << ComText();
    EXPECT_EQ(reply.Utf8(), "60\n") << where << ", then the direct-I/O query";
    const BStr clear(std::string_view("*CLS\n"));
    EXPECT_EQ(system->WriteString(clear.Get()), S_OK) << where << ": " << ComText();
    system = nullptr;
    after(out, where);
  };
  return c;
}

// The caller's array of bytes: a write that fails leaves it unlocked, so
// that its owner destroys it.
Call ComWriteBytes(const std::string&) {
  static ComPtr<IMelcaroZt48System> system;
  Call c = OnComDriver([] {
    LONGLONG written = 0;
    SAFEARRAY* array = g_array.Get();
    const HRESULT hr = system->WriteBytes(&array, &written);
    return hr == S_OK && written != static_cast<LONGLONG>(g_array.Get()->rgsabound[0].cElements) ? E_UNEXPECTED : hr;
  });
  c.prepare = [] {
    SetErrorInfo(0, nullptr);
    ASSERT_EQ(g_driver->get_System(system.ReleaseAndGetAddressOf()), S_OK);
    // Longer than a string holds without memory of its own.
    static constexpr char kCommand[] = "VOLT 1234.5;VOLT:FREQ 60\n";
    g_array.Reset(SafeArrayCreateVector(VT_UI1, 0, sizeof kCommand - 1));
    ASSERT_TRUE(g_array);
    std::memcpy(g_array.Get()->pvData, kCommand, sizeof kCommand - 1);
  };
  auto after = c.after;
  c.after = [after](const Outcome& out, const std::string& where) {
    system = nullptr;
    EXPECT_NE(out.status, E_UNEXPECTED) << where << ": the write succeeded with a wrong count";
    EXPECT_EQ(SafeArrayDestroy(g_array.Detach()), S_OK) << where << ": the caller's array cannot be destroyed";
    after(out, where);
  };
  return c;
}

// --- The runs -----------------------------------------------------------------

// The emulator of a suite, and the session or driver of a case, closed
// after it.
class EmulatorSuite : public TempRegistry {
 protected:
  static void SetUpTestSuite() {
    g_emulator = new EmulatorProcess(EmulatorOptions().WithVxi11().WithPty());
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(g_emulator->PortmapperPort()).c_str(), 1);
    RawClient client(g_emulator->Port());
    client.Send("EMU:VAL VOLT,1234.5\n");
    client.Send("EMU:VAL VOLT:FREQ,60\n");
    client.Query("*OPC?\n");
  }
  static void TearDownTestSuite() {
    unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
    delete g_emulator;
    g_emulator = nullptr;
  }
  void SetUp() override {
    TempRegistry::SetUp();
    // The test's thread in the multithreaded apartment, which the runs'
    // threads then share.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    if (g_vi != VI_NULL) {
      EXPECT_EQ(mezt48_close(g_vi), VI_SUCCESS);
    }
    g_vi = VI_NULL;
    if (g_driver) {
      EXPECT_EQ(g_driver->Close(), S_OK);
    }
    g_driver = nullptr;
    CoUninitialize();
    TempRegistry::TearDown();
  }
};

class InstrumentMemory : public EmulatorSuite, public ::testing::WithParamInterface<InstrumentCase> {
 protected:
  // One run of `c` on the calling thread, failing as `failure` says.
  static Outcome Run(const Call& c, Failure failure, const std::string& where) {
    Outcome out;
    c.prepare();
    const auto run = RunArmed(failure, c.call);
    out.refused = run.refused;
    out.ok = run.result.first;
    out.status = run.result.second;
    if (!out.ok) out.text = c.text();
    c.after(out, where);
    return out;
  }

  // Fails the allocations of `c` in turn (every `stride`-th), once and
  // from that allocation on, each run on a thread of its own; the number
  // of runs.
  long long FailAllocations(const Call& c, Api api, long long stride) {
    const int descriptors = OpenDescriptors();
    const Outcome first = OnNewThread([&] { return Run(c, {}, "without a failure"); });
    EXPECT_TRUE(first.ok) << Hex(first.status) << " " << first.text;
    long long runs = 0;
    for (bool once : {false, true}) {
      for (long long at = 1;; at += stride) {
        ++runs;
        const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at);
        const Outcome out = OnNewThread([&] { return Run(c, {at, once}, where); });
        if (!out.ok) {
          EXPECT_TRUE(out.refused) << where << " failed unasked: " << Hex(out.status) << " " << out.text;
          const bool memory = api == Api::kC ? out.status == MEZT48_ERROR_OUT_OF_MEMORY
                                             : out.status == E_OUTOFMEMORY || out.status == static_cast<HRESULT>(0x80047056);
          EXPECT_TRUE(memory) << where << ": " << Hex(out.status) << " " << out.text;
          EXPECT_NE(out.text.find("emory"), std::string::npos) << where << ": " << Hex(out.status) << " " << out.text;
        }
        EXPECT_EQ(OpenDescriptors(), descriptors) << where << ": a descriptor was left open";
        if (!out.refused || ::testing::Test::HasFailure()) break;
      }
    }
    return runs;
  }
};

// Every allocation of the calls; of Initialize, whose runs each open a
// session, every 7th; of a long read over VXI-11, whose reply comes in
// hundreds of pieces, every 17th.
const InstrumentCall kCalls[] = {
    {"CInitialize", Api::kC, CInitialize, true, 7, 7},
    {"CGetter", Api::kC, CGetVoltage},
    {"CSetter", Api::kC, CSetVoltage},
    {"CLongRead", Api::kC, CLongRead, false, 1, 17},
    {"CViWrite", Api::kC, CViWrite},
    {"CViRead", Api::kC, CViRead},
    {"CErrorQuery", Api::kC, CErrorQuery},
    {"CAbortTest", Api::kC, CAbortTest},
    {"CClose", Api::kC, CClose, true},
    {"ComInitialize", Api::kCom, ComInitialize, true, 7, 7},
    {"ComGetter", Api::kCom, ComGetVoltage},
    {"ComReadBytes", Api::kCom, ComReadBytes, false, 1, 17},
    {"ComWriteBytes", Api::kCom, ComWriteBytes},
};

TEST_P(InstrumentMemory, FailsForEachAllocationAndTheSessionGoesOn) {
  const auto& [call, link] = GetParam();
  const std::string resource = g_emulator->Resource(link);
  if (!call.ownSession) {
    if (call.api == Api::kC) {
      g_vi = OpenC(resource);
    } else {
      g_driver = NewDriver();
      ASSERT_EQ(InitializeCom(g_driver.Get(), resource), S_OK) << ComText();
    }
    ASSERT_FALSE(HasFailure());
  }
  const long long runs =
      FailAllocations(call.make(resource), call.api, link == Link::kVxi11 ? call.vxi11Stride : call.stride);
  RecordProperty("runs", std::to_string(runs));
}

INSTANTIATE_TEST_SUITE_P(Calls, InstrumentMemory,
                         ::testing::Combine(::testing::ValuesIn(kCalls), ::testing::Values(Link::kSocket, Link::kVxi11)),
                         [](const auto& info) {
                           return std::string(std::get<InstrumentCall>(info.param).name) +
                                  (std::get<Link>(info.param) == Link::kSocket ? "OverASocket" : "OverVxi11");
                         });

// --- Memory running out in the steps of a call, against a scripted tester ---
//
// Where memory runs out in a step of a call that the tester takes part in,
// the call fails as memory running out, and what the tester did or
// answered goes where it belongs.

constexpr char kScriptedTester[] = "GPIB0::17::INSTR";

bool IsOutOfMemory(HRESULT hr) { return hr == E_OUTOFMEMORY || hr == static_cast<HRESULT>(0x80047056); }

class ScriptedTester : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    tester_ = visa::ScriptedInstrument::Create(kScriptedTester);
  }
  void TearDown() override {
    tester_.reset();
    CoUninitialize();
    TempRegistry::TearDown();
  }

  // The tester answers "*IDN?" with its identity, the other messages as
  // `respond` does.
  void Answer(std::function<void(visa::ScriptedInstrument&, const std::string&)> respond) {
    tester_->OnMessage([respond](visa::ScriptedInstrument& t, const std::string& message) {
      if (message.starts_with("*IDN?")) t.QueueReply("MELCARO,ZT4800,T0001,1.00");
      respond(t, message);
    });
  }
  // Initialize on the tester with the ID query, `reset` and `options`.
  static HRESULT Initialize(IMelcaroZt48* driver, bool reset, std::string_view options = {}) {
    const BStr name(std::string_view{kScriptedTester}), text(options);
    return driver->Initialize(name.Get(), VARIANT_TRUE, reset ? VARIANT_TRUE : VARIANT_FALSE, text.Get());
  }

  std::shared_ptr<visa::ScriptedInstrument> tester_;
};

// Initialize with reset, the session's write of "*RST;*OPC?" failing
// because memory ran out (the first write after the identity query):
// Initialize fails as memory running out, never as a reset that failed
// (message 28), and leaves the driver uninitialised, able to initialise.
TEST_F(ScriptedTester, MemoryRunningOutInInitializesResetIsSaidSo) {
  Answer([](visa::ScriptedInstrument& t, const std::string& message) {
    if (message.starts_with("*IDN?")) t.FailCall("Write", E_OUTOFMEMORY);
    if (message.starts_with("*RST;*OPC?")) t.QueueReply("1");
  });
  const ComPtr<IMelcaroZt48> driver = NewDriver();
  ASSERT_TRUE(driver);
  const HRESULT hr = Initialize(driver.Get(), true);
  const std::string text = ComText();
  EXPECT_TRUE(IsOutOfMemory(hr)) << Hex(hr) << " " << text;
  EXPECT_NE(text.find("emory"), std::string::npos) << text;
  EXPECT_EQ(text.find("eset"), std::string::npos) << text;
  EXPECT_EQ(tester_->Written(), "*IDN?\n");
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);
  tester_->OnMessage([](visa::ScriptedInstrument& t, const std::string& message) {
    if (message.starts_with("*IDN?")) t.QueueReply("MELCARO,ZT4800,T0001,1.00");
    if (message.starts_with("*RST;*OPC?")) t.QueueReply("1");
  });
  EXPECT_EQ(Initialize(driver.Get(), true), S_OK) << ComText();
  EXPECT_EQ(driver->Close(), S_OK);
}

// An error query that memory ran out for after the tester gave the error
// keeps that error for the next error query (each allocation after the
// tester took ":SYST:ERR?" refused in turn, once). Status Clear ("*CLS")
// clears the tester's queue, and with it what the driver kept: the next
// error query asks the tester, whose queue is empty.
TEST_F(ScriptedTester, StatusClearDropsAnErrorKeptFromAnErrorQuery) {
  std::deque<std::string> queue;  // the tester's error queue
  long long armAt = 0;            // the allocation refused after the next ":SYST:ERR?" (0: none)
  Answer([&](visa::ScriptedInstrument& t, const std::string& message) {
    if (message.starts_with(":SYST:ERR?")) {
      t.QueueReply(queue.empty() ? "0,\"No error\"" : queue.front());
      if (!queue.empty()) queue.pop_front();
      // Armed on the caller's thread, on which the tester answers.
      if (armAt > 0) Arm({std::exchange(armAt, 0), true});
    } else if (message.starts_with("*CLS")) {
      queue.clear();
    }
  });
  const ComPtr<IMelcaroZt48> driver = NewDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(Initialize(driver.Get(), false), S_OK) << ComText();
  ComPtr<IIviDriverUtility> utility;
  ComPtr<IMelcaroZt48Status> status;
  ASSERT_EQ(QueryInterfaceTo(driver.Get(), &utility), S_OK);
  ASSERT_EQ(QueryInterfaceTo(driver.Get(), &status), S_OK);
  long long failed = 0;
  for (long long at = 1;; ++at) {
    queue = {"-113,\"Undefined header\""};
    LONG code = 0;
    BStr message;
    armAt = at;
    const HRESULT hr = utility->ErrorQuery(&code, message.Out());
    const bool refused = Disarm();
    armAt = 0;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(code, -113) << at;
      if (!refused) break;
      continue;
    }
    ++failed;
    const std::string text = ComText();
    EXPECT_TRUE(IsOutOfMemory(hr)) << at << ": " << Hex(hr) << " " << text;
    ASSERT_EQ(status->Clear(), S_OK) << at << ": " << ComText();
    EXPECT_EQ(utility->ErrorQuery(&code, message.Out()), S_OK) << at << ": " << ComText();
    EXPECT_EQ(code, 0) << at << ": the error query after Status Clear handed out an error the tester cleared";
    if (HasFailure()) break;
  }
  EXPECT_GT(failed, 0) << "memory never ran out in the error query";
  EXPECT_EQ(driver->Close(), S_OK);
}


// --- A fork's child that closes its copy ----------------------------------------

// Runs `child` in a child of fork(), which an alarm stops where it hangs
// (within the test watchdog's bound), and `forked` here once fork() has
// returned: what the child found wrong, and how it ended where it did not
// exit as it should (ChildsReport).
std::string InAForkedChild(const std::function<std::string()>& child, const std::function<void()>& forked = [] {}) {
  constexpr unsigned kAlarmSeconds = 20;
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(kAlarmSeconds);
    ExitReporting(fds[1], child());
  }
  forked();
  close(fds[1]);
  return ChildsReport(pid, fds[0], kAlarmSeconds);
}

// A fork's child closes its copy of g_vi, failing as `failure` says: what
// was wrong, after "R" where an allocation was refused, else "N".
std::string CloseTheCopyInAChild(Failure failure) {
  return InAForkedChild([&] {
    ViStatus closed = VI_SUCCESS;
    bool refused = false;
    {
      const Armed armed(failure);
      closed = mezt48_close(g_vi);
      refused = ThreadInjection().refused;
    }
    std::string wrong;
    if (closed != VI_SUCCESS) {
      const std::string text = CText(g_vi);
      if (closed != MEZT48_ERROR_OUT_OF_MEMORY || text.find("emory") == std::string::npos)
        wrong += "The close failed with " + Hex(closed) + " " + text + ". ";
      if (const ViStatus again = mezt48_close(g_vi); again != VI_SUCCESS)
        wrong += "The second close failed with " + Hex(again) + " " + CText(g_vi) + " " + CText(VI_NULL) + ". ";
    }
    return (refused ? "R" : "N") + wrong;
  });
}

// Children close their copies of g_vi, each allocation of the close
// failing in turn, once and from it on; the number of children.
long long CloseCopiesInChildren() {
  long long runs = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      ++runs;
      const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at);
      const std::string report = CloseTheCopyInAChild({at, once});
      if (report.empty() || (report[0] != 'R' && report[0] != 'N')) {
        ADD_FAILURE() << where << ": the child reported nothing of its close." << report;
        return runs;
      }
      EXPECT_EQ(report.substr(1), "") << where;
      if (report[0] != 'R' || ::testing::Test::HasFailure()) break;
    }
  }
  return runs;
}

// A fork's child closes its copy of the parent's session (from C), each
// allocation of the close failing in turn, once and from it on, each run in
// a child of its own: the child never ends by a signal (nor hangs); a close
// that fails ends with 0xBFFA0056 and a text that says memory ran out, and
// leaves the handle, which a second close closes. The parent's session
// goes on.
class CopyCloseMemory : public EmulatorSuite, public ::testing::WithParamInterface<Link> {};

TEST_P(CopyCloseMemory, NeverEndsTheChildAndAFailedCloseLeavesTheHandle) {
  // The resource under a name (board 2) that no other session of the
  // process has used: the child's close meets the table of resource locks
  // as in a process that has closed no session on it.
  std::string resource = g_emulator->Resource(GetParam());
  resource = "TCPIP2" + resource.substr(resource.find("::"));
  g_vi = OpenC(resource);
  ASSERT_NE(g_vi, VI_NULL);
  RecordProperty("runs", std::to_string(CloseCopiesInChildren()));
  FrequencyIsRight(g_vi, "after the children");
}

// --- A fork while another thread is inside a call --------------------------

// fork() while another thread of the process is inside a call, held at each
// of the call's allocations in turn until the fork is done or waits for it,
// where the thread may hold a lock of the whole process that a child's
// calls on its copy of a session take: a failure that the driver raises
// (whose source it reads from the registry), a session of the session
// library made and disposed of (its table), a reply that a C function keeps
// for the next call (their table), a shared VISA resource lock taken (the
// table of resource locks). The child's call on its copy of the parent's
// session fails at once with the copy's text and its close succeeds: a lock
// that the thread held at the fork stayed held in the child for good, and
// the child hung in its call or its close, which the alarm then stopped. A
// fork that waits for the thread to leave one of those locks is as it
// should be: the thread is let go, and the child, made while the thread
// goes on, exits at once (the sanitizers' allocators, which that thread may
// be inside by then, are not safe across fork()). The parent's session
// goes on.
std::atomic<bool> g_paused{false}, g_forking{false}, g_forked{false}, g_forkWaited{false};
std::atomic<pid_t> g_forker{0};

// Whether the forking thread is asleep in the kernel, waiting for a lock.
bool ForkerWaits() {
  char path[64];
  char line[32] = {};
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(g_forker.load()));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  return n > 0 && std::atoi(line) == SYS_futex;
}

// At the held thread's chosen allocation, before the allocator: it stays
// there until the fork is done, or until the fork waits for a lock that the
// thread holds.
void PauseForTheFork() {
  g_paused = true;
  while (!g_forked) {
    if (g_forking && ForkerWaits()) {
      g_forkWaited = true;
      return;
    }
    poll(nullptr, 0, 1);
  }
}

struct HeldCall {
  const char* name;
  void (*call)();
  void (*prepare)() = [] {};  // before the thread is held
  void (*finish)() = [] {};   // after
};

std::ostream& operator<<(std::ostream& os, const HeldCall& c) { return os << c.name; }

// A driver never initialised, whose calls raise message 12; a simulated
// session of each run; a VISA session.
ComPtr<IMelcaroZt48SourceACW> g_uninitialised;
ViSession g_simulated = VI_NULL;
ComPtr<IVisaSession> g_visa;

void OpenSimulated() {
  const std::string resource = g_emulator->Resource(Link::kSocket);
  EXPECT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, "Simulate=true", &g_simulated), VI_SUCCESS);
}

const HeldCall kHeldCalls[] = {
    {"FailureRaised",
     [] {
       double volts = 0;
       g_uninitialised->get_Voltage(&volts);
     }},
    {"SessionMadeAndDisposedOf",
     [] {
       ViSession vi = VI_NULL;
       if (IviSession_New(&vi) == VI_SUCCESS) IviSession_Dispose(vi);
     }},
    {"ReplyKept",
     [] {
       ViChar result[4] = {};
       mezt48_GetRemove(g_simulated, sizeof result, result);
     },
     OpenSimulated,
     [] {
       EXPECT_EQ(mezt48_close(g_simulated), VI_SUCCESS);
       g_simulated = VI_NULL;
     }},
    {"SharedResourceLockTaken",
     [] {
       BStr key;
       if (g_visa->LockRsrc(SHARED_LOCK, 0, nullptr, key.Out()) == S_OK) g_visa->UnlockRsrc();
     }},
};

class ForkInACall : public EmulatorSuite, public ::testing::WithParamInterface<HeldCall> {};

TEST_P(ForkInACall, TheChildsCallFailsAtOnceAndItsCloseSucceeds) {
  const HeldCall& c = GetParam();
  const std::string resource = g_emulator->Resource(Link::kSocket);
  g_vi = OpenC(resource);
  ASSERT_NE(g_vi, VI_NULL);
  g_uninitialised = SourceOf(NewDriver().Get());
  ASSERT_TRUE(g_uninitialised);
  ComPtr<IResourceManager> rm;
  ASSERT_EQ(VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                                   reinterpret_cast<void**>(rm.GetAddressOf())),
            S_OK);
  // The same connection under another name (board 1), whose locks keep no
  // call of the case's session out.
  const BStr visaName("TCPIP1" + resource.substr(resource.find("::")));
  ASSERT_EQ(rm->Open(visaName.Get(), NO_LOCK, 0, nullptr, g_visa.GetAddressOf()), S_OK);
  g_forker = gettid();
  const int opener = getpid();
  long long forks = 0, waited = 0;
  for (long long at = 1;; ++at) {
    g_paused = g_forking = g_forked = g_forkWaited = false;
    c.prepare();
    std::atomic<bool> ended{false};
    std::thread held([&] {
      ArmPause(at, PauseForTheFork);
      c.call();
      Disarm();
      ended = true;
    });
    while (!g_paused && !ended) poll(nullptr, 0, 1);
    if (!g_paused) {
      held.join();
      c.finish();
      break;
    }
    ++forks;
    g_forking = true;
    const std::string wrong = InAForkedChild(
        [&] {
          if (g_forkWaited) return std::string();
          ViReal64 hertz = 0;
          const bool failed =
              mezt48_GetAttributeViReal64(g_vi, "", MEZT48_ATTR_VOLTAGE_FREQUENCY, &hertz) == MEZT48_ERROR_NOT_INITIALIZED;
          std::string wrong = CopyCallWrong(failed, CText(g_vi), opener);
          if (const ViStatus closed = mezt48_close(g_vi); closed != VI_SUCCESS)
            wrong += "The close of the copy failed: " + Hex(closed) + " " + CText(VI_NULL);
          return wrong;
        },
        [] { g_forked = true; });
    held.join();
    c.finish();
    waited += g_forkWaited;
    EXPECT_EQ(wrong, "") << "a fork at allocation " << at;
    if (HasFailure()) break;
  }
  g_uninitialised = nullptr;
  EXPECT_EQ(g_visa->Close(), S_OK);
  g_visa = nullptr;
  EXPECT_GT(forks, 0);
  RecordProperty("forks", std::to_string(forks));
  RecordProperty("waited", std::to_string(waited));
  FrequencyIsRight(g_vi, "after the forks");
}

INSTANTIATE_TEST_SUITE_P(Calls, ForkInACall, ::testing::ValuesIn(kHeldCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// What a VISA session's close lets go of takes no memory: with every
// allocation refused, a session closes, also one whose exchange another
// thread holds (its reply unread: the close takes the I/O over) on a
// resource that no lock was ever asked of; the lock a closed session held
// is free for another.
using VisaCloseMemory = EmulatorSuite;

TEST_F(VisaCloseMemory, TakesNoMemoryAndLetsTheLocksGo) {
  ComPtr<IResourceManager> rm;
  ASSERT_EQ(VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                                   reinterpret_cast<void**>(rm.GetAddressOf())),
            S_OK);
  auto open = [&](const std::string& resource) {
    ComPtr<IVisaSession> session;
    const BStr name(resource);
    EXPECT_EQ(rm->Open(name.Get(), NO_LOCK, 0, nullptr, session.GetAddressOf()), S_OK) << resource;
    return session;
  };
  const std::string locked = g_emulator->Resource(Link::kSocket);
  // The same connection under another name (board 1): no lock asked of it.
  const std::string unlocked = "TCPIP1" + locked.substr(locked.find("::"));
  ComPtr<IVisaSession> holder = open(locked), other = open(locked), asking = open(unlocked);
  ASSERT_TRUE(holder && other && asking);
  ComPtr<IMessage> message;
  ASSERT_EQ(QueryInterfaceTo(asking.Get(), &message), S_OK);
  std::thread([&] {
    const BStr query(std::string_view("*IDN?\n"));
    LONG written = 0;
    ASSERT_EQ(message->WriteString(query.Get(), &written), S_OK);
  }).join();
  message = nullptr;
  ASSERT_EQ(holder->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, nullptr), S_OK);
  HRESULT closed[2] = {E_FAIL, E_FAIL};
  bool refused = false;
  {
    const Armed armed({1, false});
    closed[0] = holder->Close();
    closed[1] = asking->Close();
    refused = ThreadInjection().refused;
  }
  EXPECT_EQ(closed[0], S_OK);
  EXPECT_EQ(closed[1], S_OK);
  EXPECT_FALSE(refused) << "a close asked for memory";
  EXPECT_EQ(other->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, nullptr), S_OK) << ComText();
  EXPECT_EQ(other->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Links, CopyCloseMemory, ::testing::Values(Link::kSocket, Link::kVxi11),
                         [](const auto& info) { return info.param == Link::kSocket ? "Socket" : "Vxi11"; });

// --- The process's first Close ------------------------------------------------

// The driver's first Close in a process builds that member's call context,
// which the process keeps, and so takes memory that no Close after it
// takes: a suite in a process of its own (tests/com/CMakeLists.txt), which
// closes no driver before its children. Each child closes its copy of a
// session, each allocation of the close failing in turn, once and from it
// on: a close that memory ran out in, in the driver's Close among them,
// leaves the handle, and a second close closes it.
using MemoryRunsOutInTheFirstClose = EmulatorSuite;

TEST_F(MemoryRunsOutInTheFirstClose, LeavesTheHandleForASecondClose) {
  g_vi = OpenC(g_emulator->Resource());
  ASSERT_NE(g_vi, VI_NULL);
  RecordProperty("runs", std::to_string(CloseCopiesInChildren()));
}

// --- The call trace ------------------------------------------------------------

// The records of the call trace in `file`: it is well formed, every record
// has its HRESULT, and that of each failure its text (Message). How many
// failed.
long long FailedRecordsWithText(const std::string& file) {
  pugi::xml_document records;
  const pugi::xml_parse_result parsed = records.load_file(file.c_str());
  EXPECT_TRUE(parsed) << file << " " << parsed.description() << " at " << parsed.offset;
  long long withText = 0;
  for (const pugi::xml_node method : records.child("TraceRecords").children("Method")) {
    const pugi::xml_node result = method.child("HRESULT");
    EXPECT_TRUE(result) << "record " << method.attribute("Timestamp").value();
    if (!result || std::string_view(result.attribute("Value").value()) == "0x00000000") continue;
    EXPECT_FALSE(std::string_view(result.attribute("Message").value()).empty())
        << method.attribute("Name").value() << " " << result.attribute("Value").value() << ", record "
        << method.attribute("Timestamp").value();
    ++withText;
  }
  return withText;
}

// A trace listener that keeps the records it is handed. Its thread's
// allocations are not refused while it keeps one: it is the program's
// code, not the driver's.
class KeptRecords final : public ComObject<KeptRecords, IDispatch> {
 public:
  std::vector<std::string> records;

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || std::u16string_view(names[0]) != u"OnTraceEvent") return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // The record comes first, the arguments being passed last one first.
    if (id != 1 || params->cArgs != 4 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
    Injection& injection = ThreadInjection();
    const bool armed = std::exchange(injection.armed, false);
    records.push_back(BstrToUtf8(params->rgvarg[0].bstrVal));
    injection.armed = armed;
    return S_OK;
  }
};

// Its class, which gives out the one listener.
class KeptRecordsClass final : public ComObject<KeptRecordsClass, IClassFactory> {
 public:
  explicit KeptRecordsClass(KeptRecords* listener) : listener_(listener) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return listener_->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  KeptRecords* listener_;
};

constexpr CLSID kKeptRecordsClsid = MakeGuid("6A1E0000-0000-4000-8000-0000000000EE");

// A call whose trace record memory runs out in.
struct TracedCall {
  const char* name;
  ViStatus (*call)(ViSession vi);
};
void PrintTo(const TracedCall& c, std::ostream* os) { *os << c.name; }

// A program's name longer than a string holds without memory of its own:
// the trace's text of it, an input of a setter or an output of a getter,
// takes memory.
constexpr char kTracedProgram[] = "TRACED PROGRAM NAME";

const TracedCall kTracedCalls[] = {
    {"NumberGetter",
     [](ViSession vi) {
       ViReal64 voltage = 0;
       return mezt48_GetAttributeViReal64(vi, "", MEZT48_ATTR_VOLTAGE, &voltage);
     }},
    {"TextSetter", [](ViSession vi) { return mezt48_SetSelected(vi, kTracedProgram); }},
    {"TextGetter",
     [](ViSession vi) {
       ViChar name[64];
       return mezt48_GetSelected(vi, sizeof name, name);
     }},
};

// The records of a call that memory ran out in, in the driver's XML call
// trace and as a listener gets them: the allocations of a getter of a
// number, a setter of a text and a getter of a text failing in turn, once
// and from it on, each run on a thread of its own. The trace stays well
// formed, every record has its HRESULT in its Method element (not in an
// element that memory cut short, a parameter's among them), and a
// failure's carries its text (Message), as the record of any failed call
// does; the listener gets each record whole, as the file has it, or none.
class TraceMemory : public EmulatorSuite, public ::testing::WithParamInterface<TracedCall> {};

TEST_P(TraceMemory, RecordsOfFailedCallsCarryTheirText) {
  ComPtr<ICatRegister> categories;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                             reinterpret_cast<void**>(categories.GetAddressOf())),
            S_OK);
  CATID listeners = CATID_Mezt48TraceListener;
  ASSERT_EQ(categories->RegisterClassImplCategories(kKeptRecordsClsid, 1, &listeners), S_OK);
  ComPtr<KeptRecords> listener;
  ASSERT_EQ(CreateComObject(listener.GetAddressOf()), S_OK);
  ComPtr<KeptRecordsClass> factory;
  ASSERT_EQ(CreateComObject(factory.GetAddressOf(), listener.Get()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kKeptRecordsClsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const std::string trace = (Dir() / "calls").string();
  ViSession vi = VI_NULL;
  const std::string options = std::string(kOptions) + ", DriverSetup=Trace=true, TraceName=" + trace;
  ASSERT_EQ(mezt48_InitWithOptions(g_emulator->Resource().c_str(), VI_TRUE, VI_FALSE, options.c_str(), &vi),
            VI_SUCCESS)
      << CText(VI_NULL);
  ASSERT_EQ(mezt48_Create(vi, kTracedProgram), VI_SUCCESS) << CText(vi);
  ASSERT_EQ(mezt48_SetSelected(vi, kTracedProgram), VI_SUCCESS) << CText(vi);
  long long failed = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      const auto run = OnNewThread([&] {
        auto call = [&] { return GetParam().call(vi); };
        return RunArmed(Failure{at, once}, call);
      });
      failed += run.result < VI_SUCCESS;
      if (!run.refused) break;
    }
  }
  ASSERT_GT(failed, 0);
  ASSERT_EQ(mezt48_close(vi), VI_SUCCESS) << CText(VI_NULL);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_GT(FailedRecordsWithText(trace + ".xml"), 0);
  std::ifstream in(trace + ".xml", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(listener->records.size(), 2u);
  for (const std::string& record : listener->records) {
    EXPECT_TRUE(record.starts_with("<Method ") && record.ends_with("\t</Method>\r\n")) << record;
    EXPECT_NE(file.find("\t" + record), std::string::npos) << "a record the file does not hold whole: " << record;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, TraceMemory, ::testing::ValuesIn(kTracedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// The trace's own writing where memory runs out, a listener beside the
// file: the record of a failed call (a text in, a text out and its error's
// text), each allocation failing in turn, once and from it on. Every record
// in the file is a Method element with its HRESULT, which and whose
// Execution are its own children, the listener hears only records whole as
// the file has them, and the next call's record, memory back, reaches file
// and listener whole.
TEST(TraceRecordMemory, EachRecordEndsInItsOwnElementAndTheNextReachesTheListener) {
  FixedTraceEnvironment environment;
  TempDir dir;
  ComPtr<RecordingListener> listener;
  ASSERT_EQ(CreateComObject(listener.GetAddressOf()), S_OK);
  CTraceState state(environment);
  state.SetListenerFinder([&](std::vector<ComPtr<IDispatch>>* out) {
    out->push_back(listener);
    return S_OK;
  });
  state.settings.stylesheetPath = dir.File("absent.xslt");
  state.settings.fileName = dir.File("calls");
  state.SetTraceSwitch(true);
  ASSERT_EQ(state.StartTrace("MelcaroZt48"), S_OK);
  constexpr char kText[] = "MelcaroZt48: the call failed, for a reason that takes a few words to say.";
  const BStr name("a name longer than a string holds in place"), reply("a reply longer than a string holds in place");
  auto call = [&] {
    BSTR out = nullptr;
    CTraceParam params[] = {CTraceParam("Name", name.Get()), CTraceParam("Reply", &out)};
    HRESULT result = S_OK;
    CMethodTrace trace(&state, "ITest", "Run", &result, params);
    out = reply.Get();
    result = E_FAIL;
    return result;
  };
  long long refused = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at);
      SetErrorDescription(kText);
      const auto run = RunArmed(Failure{at, once}, call);
      if (!run.refused) break;
      ++refused;
      const std::size_t heard = listener->events.size();
      SetErrorDescription(kText);
      call();
      ASSERT_EQ(listener->events.size(), heard + 1) << "the call after " << where;
      EXPECT_NE(listener->events.back().record.find(kText), std::string::npos) << "the call after " << where;
    }
  }
  EXPECT_GT(refused, 10);
  state.RequestStop();
  const std::string text = ReadFile(state.FilePath());
  pugi::xml_document records;
  ASSERT_TRUE(ParsesAsXml(text, &records));
  for (const pugi::xml_node record : records.child("TraceRecords").children()) {
    ASSERT_STREQ(record.name(), "Method") << record.attribute("Timestamp").value();
    EXPECT_TRUE(record.child("HRESULT")) << record.attribute("Timestamp").value();
    for (const char* own : {"HRESULT", "Execution"}) {
      const pugi::xpath_node_set found = record.select_nodes((std::string(".//") + own).c_str());
      for (const pugi::xpath_node& element : found)
        EXPECT_EQ(element.node().parent(), record) << own << " of record " << record.attribute("Timestamp").value();
    }
  }
  for (const TraceEvent& event : listener->events) ExpectEventOf(event, text);
}

// The call trace of a call through COM whose read the tester's session
// fails, each allocation of the call failing in turn, once, each run on a
// thread of its own: every failed record has its text, also where memory
// runs out as the record reads the error object's, which then takes a
// text that takes none to write: for a failure that says memory ran out
// (message 20, 0x80047056), the text of memory running out; for another
// (a time-out), one that says its own was lost. Only E_OUTOFMEMORY's
// record had a text then.
struct TracedFailure {
  const char* name;
  HRESULT failure;
};

class TraceOfAFailure : public ScriptedTester, public ::testing::WithParamInterface<TracedFailure> {};

TEST_P(TraceOfAFailure, KeepsItsTextWhereMemoryRunsOut) {
  const TracedFailure& c = GetParam();
  Answer([](visa::ScriptedInstrument&, const std::string&) {});
  const ComPtr<IMelcaroZt48> driver = NewDriver();
  ASSERT_TRUE(driver);
  const std::string trace = (Dir() / "calls").string();
  ASSERT_EQ(Initialize(driver.Get(), false, "DriverSetup=Trace=true, TraceName=" + trace), S_OK) << ComText();
  const ComPtr<IMelcaroZt48SourceACW> acw = SourceOf(driver.Get());
  ASSERT_TRUE(acw);
  long long failed = 0;
  for (long long at = 1;; ++at) {
    tester_->FailCall("Read", c.failure);
    const auto run = OnNewThread([&] {
      double voltage = 0;
      auto get = [&] { return acw->get_Voltage(&voltage); };
      return RunArmed(Failure{at, true}, get);
    });
    EXPECT_TRUE(run.result == c.failure || IsOutOfMemory(run.result)) << at << ": " << Hex(run.result);
    failed += run.result == c.failure;
    if (!run.refused || HasFailure()) break;
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(driver->Close(), S_OK);
  EXPECT_GT(FailedRecordsWithText(trace + ".xml"), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, TraceOfAFailure,
                         ::testing::Values(TracedFailure{"OutOfMemoryMessage", static_cast<HRESULT>(0x80047056)},
                                           TracedFailure{"TimeOut", VISA_E_TMO}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A read that times out ---------------------------------------------------

// A direct-I/O read from C whose reply never comes (the emulator keeps the
// reply to "VOLT?" back, EMU:FAULT:NEXT SILENT), under a time-out of 0 ms,
// each of its allocations failing in turn, once and from it on, each run on
// a thread of its own, over a socket, a serial line and VXI-11: the read
// fails saying memory ran out (0xBFFA0056) or that it timed out (0x80000000
// with the time-out's text), never with a text that lost the time-out; and
// then, with memory back and the time-out 2000 ms, a direct-I/O query and a
// driver getter read their own replies. A read whose text of the time-out
// memory ran out for put the session out of step as a read broken off
// midway, as though a line were cut: the answer to the session's query that
// brings it back in step was dropped as that line's rest, and the next
// query failed after its time-out.
class ReadTimeOutMemory : public EmulatorSuite, public ::testing::WithParamInterface<Link> {
 protected:
  static ViStatus SetTimeout(ViInt32 ms) {
    return mezt48_SetAttributeViInt32(g_vi, "", MEZT48_ATTR_IO_TIMEOUT, ms);
  }
  // A write before the run, with memory to spare.
  static void Write(std::string_view message) {
    ViInt64 count = 0;
    ASSERT_EQ(mezt48_viWrite(g_vi, static_cast<ViInt64>(message.size()),
                             reinterpret_cast<const ViByte*>(message.data()), &count),
              VI_SUCCESS)
        << message << ": " << CText(g_vi);
  }
};

TEST_P(ReadTimeOutMemory, SaysATimeOutOrMemoryAndTheNextQueryReadsItsOwnReply) {
  g_vi = OpenC(g_emulator->Resource(GetParam()));
  ASSERT_NE(g_vi, VI_NULL);
  long long runs = 0;
  long long timedOut = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      ++runs;
      const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at);
      const Outcome out = OnNewThread([&] {
        Outcome o;
        Write("EMU:FAULT:NEXT SILENT\n");
        Write("VOLT?\n");
        EXPECT_EQ(SetTimeout(0), VI_SUCCESS) << CText(g_vi);
        mezt48_ClearError(g_vi);
        ViByte reply[64] = {};
        ViInt64 count = 0;
        auto read = [&] { return mezt48_viRead(g_vi, sizeof reply, reply, &count); };
        const auto run = RunArmed({at, once}, read);
        o.refused = run.refused;
        o.status = run.result;
        o.text = CText(g_vi);
        EXPECT_EQ(SetTimeout(2000), VI_SUCCESS) << CText(g_vi);
        DirectQueryIsRight(where);
        FrequencyIsRight(g_vi, where);
        return o;
      });
      // A time-out that VISA reports has no status of its own from C; a
      // status whose text memory ran out for keeps it, with a text that
      // says so.
      constexpr ViStatus kVisaFailure = static_cast<ViStatus>(0x80000000u);
      const bool memory = (out.status == MEZT48_ERROR_OUT_OF_MEMORY || out.status == kVisaFailure) &&
                          out.text.find("emory") != std::string::npos;
      const bool timeOut = out.status == kVisaFailure && out.text.find("within 0 ms") != std::string::npos;
      EXPECT_TRUE(memory || timeOut) << where << ": " << Hex(out.status) << " " << out.text;
      timedOut += timeOut;
      if (!out.refused || HasFailure()) break;
    }
  }
  EXPECT_GT(timedOut, 0) << "no read timed out";
  RecordProperty("runs", std::to_string(runs));
}

INSTANTIATE_TEST_SUITE_P(Links, ReadTimeOutMemory, ::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

// --- The open of a session ---------------------------------------------------

// The open of the driver's VISA COM session (Initialize's), each of its
// allocations failing in turn, once and from it on, over a socket, a serial
// line (the emulator's pseudo-terminal) and VXI-11: an open that fails ends
// with memory's status, never another (a resource whose class or name went
// unread is no socket, and its reads never end at a line feed: Initialize
// then failed after its time-out); one that succeeds sets a socket or a
// serial line up to end its replies at the line feed. Nothing is left open,
// and the resource is free: with memory back another open of it succeeds
// (a serial line's descriptor and lock left behind refused every later open
// as "in use").
class OpenMemory : public EmulatorSuite, public ::testing::WithParamInterface<Link> {};

TEST_P(OpenMemory, FailsWithMemorysStatusOrOpensWhole) {
  const std::string resource = g_emulator->Resource(GetParam());
  const int descriptors = OpenDescriptors();
  CountingPoller poller;
  FakeReporter reporter;
  FakeEnumFormatter formatter;
  long long runs = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      ++runs;
      const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at);
      CVisaComSession session(&reporter);
      HRESULT hr = E_FAIL;
      bool refused = false;
      {
        const Armed armed({at, once});
        try {
          hr = session.Open(resource, &poller, &reporter, &formatter);
        } catch (const std::bad_alloc&) {
          hr = E_OUTOFMEMORY;  // as the driver's frame takes it
        }
        refused = ThreadInjection().refused;
      }
      if (FAILED(hr)) {
        EXPECT_TRUE(refused) << where << " failed unasked: " << Hex(hr);
        EXPECT_TRUE(IsOutOfMemory(hr)) << where << ": " << Hex(hr);
      } else {
        bool ended = false;
        EXPECT_EQ(session.GetTerminationCharacterEnabled(&ended), S_OK) << where;
        EXPECT_EQ(ended, GetParam() != Link::kVxi11) << where << ": the replies end at the line feed";
      }
      session.Close();
      EXPECT_EQ(OpenDescriptors(), descriptors) << where << ": a descriptor was left open";
      CVisaComSession again(&reporter);
      const HRESULT reopened = again.Open(resource, &poller, &reporter, &formatter);
      EXPECT_EQ(reopened, S_OK) << where << ", then another open: " << Hex(reopened) << " " << ComText();
      again.Close();
      if (!refused || HasFailure()) break;
    }
  }
  RecordProperty("runs", std::to_string(runs));
}

INSTANTIATE_TEST_SUITE_P(Links, OpenMemory, ::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

// --- A registration that memory runs out in ---------------------------------

// A registration script run that memory runs out in fails with
// E_OUTOFMEMORY, and the registrar's text and the runtime's say so, also
// where no memory is left for a text: never an empty one.
class RegistrarWhereMemoryRunsOut : public TempRegistry {};

TEST_F(RegistrarWhereMemoryRunsOut, SaysThatMemoryRanOut) {
  Registrar registrar;
  registrar.AddReplacement("MODULE", "/opt/lib/libthing.so");
  static constexpr char kScript[] = R"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove {AAAAAAAA-0000-0000-0000-000000000001} = s 'Thing Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
}
)";
  auto run = [&] { return registrar.Register(kScript); };
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      const auto registered = RunArmed({at, once}, run);
      if (!registered.refused) {
        EXPECT_EQ(registered.result, S_OK) << registrar.ErrorText();
        break;
      }
      if (registered.result == S_OK) continue;
      EXPECT_EQ(registered.result, E_OUTOFMEMORY) << at << ": " << registrar.ErrorText();
      EXPECT_NE(registrar.ErrorText().find("memory"), std::string::npos) << at << ": " << registrar.ErrorText();
      EXPECT_NE(ComRuntimeErrorText().find("memory"), std::string::npos) << at << ": " << ComRuntimeErrorText();
      if (HasFailure()) return;
    }
  }
}

// --- Copies and texts that memory runs out for -----------------------------
//
// A copy of a public type that cannot be made throws std::bad_alloc, and an
// assignment leaves its target as it was: never an empty text, VT_EMPTY or
// the old value in place of the copy; ITypeInfo::GetNames hands out all the
// names asked for or none, with E_OUTOFMEMORY. So does a text that a public
// type or helper makes: the whole text, or std::bad_alloc. Texts and arrays
// are the C library's memory: a build without sanitizers refuses them at
// malloc, a sanitizer build at the platform libraries' allocation check.

// Fails each allocation of `copy` in turn, from that one on, until one
// run refuses none: each run either copies (`made`) or throws
// std::bad_alloc having left what it assigns to as it was (`kept`). At
// least one run throws: a copy that memory never ran out for shows nothing.
template <class Copy, class Made, class Kept>
void EachAllocationOf(Copy copy, Made made, Kept kept) {
  long long throws = 0;
  for (long long at = 1;; ++at) {
    bool refused = false, thrown = false;
    {
      Armed armed({at, false});
      try {
        copy();
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      refused = ThreadInjection().refused;
    }
    if (thrown) {
      ++throws;
      EXPECT_TRUE(refused) << at;
      kept(at);
    } else {
      made(at);
    }
    if (!refused) break;
  }
  EXPECT_GT(throws, 0) << "no run threw: memory never ran out for it";
}

// A text that a public type or helper makes, as UTF-8 (nothing for a null
// string or a value that holds no text), after `prepare`; and the text it
// must be (null: whatever it makes with memory to spare).
struct MadeText {
  const char* name;
  std::optional<std::string> (*make)();
  const char* expected = nullptr;
  void (*prepare)() = nullptr;
};
std::ostream& operator<<(std::ostream& os, const MadeText& t) { return os << t.name; }

class CopiesWhereMemoryRunsOut : public TempRegistry, public ::testing::WithParamInterface<MadeText> {};

TEST_F(CopiesWhereMemoryRunsOut, ABStrThrowsRatherThanCopyAnEmptyText) {
  const BStr text(std::string_view("a text of its own"));
  std::optional<BStr> copy;
  EachAllocationOf([&] { copy.emplace(text); }, [&](long long at) { EXPECT_EQ(copy->Utf8(), text.Utf8()) << at; },
                   [&](long long at) { EXPECT_FALSE(copy) << at; });
  BStr assigned(std::string_view("before"));
  EachAllocationOf([&] { assigned = text; }, [&](long long at) { EXPECT_EQ(assigned.Utf8(), text.Utf8()) << at; },
                   [&](long long at) { EXPECT_EQ(assigned.Utf8(), "before") << at; });
}

TEST_F(CopiesWhereMemoryRunsOut, AVariantThrowsRatherThanCopyNothingOrKeepTheOldValue) {
  Variant text("a text of its own");
  Variant array;
  array.vt = VT_ARRAY | VT_I4;
  array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
  ASSERT_NE(array.parray, nullptr);
  for (const Variant* source : {&text, &array}) {
    std::optional<Variant> copy;
    EachAllocationOf([&] { copy.emplace(*source); },
                     [&](long long at) { EXPECT_EQ(copy->vt, source->vt) << at; },
                     [&](long long at) { EXPECT_FALSE(copy) << at; });
    Variant assigned(LONG{7});
    EachAllocationOf([&] { assigned = *source; }, [&](long long at) { EXPECT_EQ(assigned.vt, source->vt) << at; },
                     [&](long long at) {
                       EXPECT_EQ(assigned.vt, VT_I4) << at;
                       EXPECT_EQ(assigned.lVal, 7) << at;
                     });
  }
}

TEST_F(CopiesWhereMemoryRunsOut, GetNamesGivesAllTheNamesOrNone) {
  ComPtr<ITypeLib> stdole;
  ASSERT_EQ(GetStandardTypeLib(stdole.GetAddressOf()), S_OK);
  ComPtr<ITypeInfo> dispatch;
  ASSERT_EQ(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.GetAddressOf()), S_OK);
  // Invoke, the member with the most parameters.
  MEMBERID invoke = MEMBERID_NIL;
  OLECHAR name[] = u"Invoke";
  LPOLESTR names[] = {name};
  ASSERT_EQ(dispatch->GetIDsOfNames(names, 1, &invoke), S_OK);
  BSTR got[16] = {};
  UINT count = 0;
  HRESULT hr = S_OK;
  EachAllocationOf(
      [&] {
        hr = dispatch->GetNames(invoke, got, 16, &count);
        if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
      },
      [&](long long at) {
        EXPECT_EQ(hr, S_OK) << at;
        EXPECT_GT(count, 1u) << at;
        for (UINT i = 0; i < count; ++i) {
          EXPECT_NE(got[i], nullptr) << at << ", name " << i;
          SysFreeString(got[i]);
          got[i] = nullptr;
        }
      },
      [&](long long at) {
        EXPECT_EQ(count, 0u) << at;
        for (BSTR text : got) EXPECT_EQ(text, nullptr) << at;
      });
}

// VISA COM members that hand out texts hand out all of them or fail with
// E_OUTOFMEMORY: ParseRsrcEx its three names, LockRsrc its key, and a lock
// whose key could not be handed out is not left taken.
TEST_F(CopiesWhereMemoryRunsOut, VisaMembersHandOutTheirTextsOrFail) {
  ComPtr<IResourceManager> rm;
  ASSERT_EQ(VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                                   reinterpret_cast<void**>(rm.GetAddressOf())),
            S_OK);
  const BStr resource(std::string_view("TCPIP::127.0.0.1::5025::SOCKET"));
  SHORT type = 0, board = 0;
  BSTR names[3] = {};
  HRESULT hr = S_OK;
  EachAllocationOf(
      [&] {
        hr = rm->ParseRsrcEx(resource.Get(), &type, &board, &names[0], &names[1], &names[2]);
        if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
      },
      [&](long long at) {
        EXPECT_EQ(hr, S_OK) << at;
        for (BSTR& name : names) {
          EXPECT_NE(name, nullptr) << at;
          SysFreeString(std::exchange(name, nullptr));
        }
      },
      [&](long long at) {
        for (BSTR name : names) EXPECT_EQ(name, nullptr) << at;
      });

  auto dev = visa::ScriptedInstrument::Create("GPIB0::13::INSTR");
  ComPtr<IVisaSession> a, b;
  const BStr gpib(std::string_view("GPIB0::13::INSTR"));
  ASSERT_EQ(rm->Open(gpib.Get(), NO_LOCK, 0, nullptr, a.GetAddressOf()), S_OK);
  ASSERT_EQ(rm->Open(gpib.Get(), NO_LOCK, 0, nullptr, b.GetAddressOf()), S_OK);
  BStr key;
  EachAllocationOf(
      [&] {
        hr = a->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, key.Out());
        if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
      },
      [&](long long at) {
        EXPECT_EQ(hr, S_OK) << at;
        EXPECT_NE(key.Get(), nullptr) << at;
        EXPECT_EQ(a->UnlockRsrc(), S_OK) << at;
      },
      [&](long long at) {
        EXPECT_EQ(key.Get(), nullptr) << at;
        // Nobody holds the lock: the other session takes it.
        EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, key.Out()), S_OK) << at;
        EXPECT_EQ(b->UnlockRsrc(), S_OK) << at;
      });
}

std::optional<std::string> TextOf(const BStr& text) {
  if (!text.Get()) return std::nullopt;
  return text.Utf8();
}
std::optional<std::string> TextOf(const Variant& value) {
  if (value.vt != VT_BSTR || !value.bstrVal) return std::nullopt;
  return BstrToUtf8(value.bstrVal);
}

// pugixml's memory fails on demand as every other allocation does, for the
// object's life.
class PugiMemoryFailsOnDemand {
 public:
  PugiMemoryFailsOnDemand() { pugi::set_memory_management_functions(Take, GiveBack); }
  ~PugiMemoryFailsOnDemand() { pugi::set_memory_management_functions(allocate_, free_); }
  PugiMemoryFailsOnDemand(const PugiMemoryFailsOnDemand&) = delete;
  PugiMemoryFailsOnDemand& operator=(const PugiMemoryFailsOnDemand&) = delete;

 private:
  const pugi::allocation_function allocate_ = pugi::get_memory_allocation_function();
  const pugi::deallocation_function free_ = pugi::get_memory_deallocation_function();
};

// A store with a part of each kind.
const iviconfig::StoreData& AStore() {
  static const iviconfig::StoreData store = [] {
    iviconfig::StoreData s;
    s.hardwareAssets.push_back({"Bench3", "TCPIP0::192.168.1.48::5025::SOCKET"});
    iviconfig::SoftwareModule module;
    module.name = "MelcaroZt48";
    module.physicalNames.push_back({"Output1", ""});
    module.dataComponents.push_back(iviconfig::DataComponent::Real("Ramp", 0.5));
    s.softwareModules.push_back(module);
    iviconfig::DriverSession session;
    session.name = "Zt48Bench3";
    session.softwareModule = "MelcaroZt48";
    session.hardwareAsset = "Bench3";
    session.driverSetup = "Model=ZT48";
    session.virtualNames.push_back({"Hv", "Output1", {}});
    session.dataComponents.push_back(iviconfig::DataComponent::String("Operator", "Prüfer"));
    s.driverSessions.push_back(session);
    s.logicalNames.push_back({"Zt48", "Zt48Bench3"});
    return s;
  }();
  return store;
}

const MadeText kMadeTexts[] = {
    {"BStrFromUtf8", [] { return TextOf(BStr(std::string_view("Prüfspannung 1,5 kV"))); }, "Prüfspannung 1,5 kV"},
    // Not well formed: each bad sequence is U+FFFD, not a failure.
    {"BStrFromMalformedUtf8", [] { return TextOf(BStr(std::string_view("\xC3(\xFF"))); },
     "\xEF\xBF\xBD(\xEF\xBF\xBD"},
    {"BStrFromEmptyUtf8", [] { return TextOf(BStr(std::string_view())); }, ""},
    {"BStrFromUtf16", [] { return TextOf(BStr(std::u16string_view(u"Prüfspannung 1,5 kV"))); },
     "Prüfspannung 1,5 kV"},
    {"VariantFromUtf8", [] { return TextOf(Variant(std::string_view("Prüfspannung 1,5 kV"))); },
     "Prüfspannung 1,5 kV"},
    {"VariantFromEmptyText", [] { return TextOf(Variant("")); }, ""},
    {"StoreXml",
     [] {
       const PugiMemoryFailsOnDemand pugiMemory;
       return std::optional<std::string>(iviconfig::WriteStoreXml(AStore()));
     }},
    {"IviStandardRootDir", [] { return std::optional<std::string>(GetIviStandardRootDir()); }, "/opt/ivi",
     [] {
       RegKey key;
       ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"), ERROR_SUCCESS);
       ASSERT_EQ(key.SetString("IviStandardRootDir", "/opt/ivi"), ERROR_SUCCESS);
     }},
};

TEST_P(CopiesWhereMemoryRunsOut, MakesTheWholeTextOrThrows) {
  const MadeText& text = GetParam();
  if (text.prepare) text.prepare();
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<std::string> whole = text.make();
  ASSERT_TRUE(whole) << "nothing made with memory to spare";
  if (text.expected) {
    EXPECT_EQ(*whole, text.expected);
  }
  std::optional<std::string> made;
  EachAllocationOf(
      [&] {
        made.reset();
        made = text.make();
      },
      [&](long long at) {
        ASSERT_TRUE(made) << at << ": nothing made, and nothing thrown";
        EXPECT_EQ(*made, *whole) << at;
      },
      [&](long long at) { EXPECT_FALSE(made) << at; });
}

INSTANTIATE_TEST_SUITE_P(Texts, CopiesWhereMemoryRunsOut, ::testing::ValuesIn(kMadeTexts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::test
