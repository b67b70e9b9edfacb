// The driver used from several threads at once. Each case has threads
// racing on one object and checks that every call still gets its own
// answer; under ThreadSanitizer (scripts/tsan.sh) the same cases check that
// the driver's locks cover what the threads share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error_info.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/dispatch.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/trace_listener.h"
#include "platform/visa/scripted_instrument.h"
#include "support/forked_child.h"

namespace mezt48 {
namespace {

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr int kRounds = 100;

// Runs the bodies on threads of their own, each in the multithreaded
// apartment, and waits for all.
void RunTogether(std::vector<std::function<void()>> bodies) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (auto& body : bodies) {
    threads.emplace_back([&, body] {
      ComApartment apartment{COINIT_MULTITHREADED};
      ++ready;
      while (ready < static_cast<int>(bodies.size())) std::this_thread::yield();
      body();
    });
  }
  for (std::thread& t : threads) t.join();
}

class ThreadsTest : public test::DriverTest {
 protected:
  static void SetUpTestSuite() { emulator_ = new test::EmulatorProcess(); }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }

  // Initialize through the driver's own interface.
  void InitializeOn(const std::string& resource, const std::string& options) {
    ComPtr<IIviDriver> ivi;
    ASSERT_EQ(driver_.As(&ivi), S_OK);
    BStr name(resource), text(options);
    ASSERT_EQ(ivi->Initialize(name.Get(), VARIANT_FALSE, VARIANT_FALSE, text.Get()), S_OK);
  }
  void Close() {
    ComPtr<IIviDriver> ivi;
    ASSERT_EQ(driver_.As(&ivi), S_OK);
    EXPECT_EQ(ivi->Close(), S_OK);
  }

  static test::EmulatorProcess* emulator_;
};
test::EmulatorProcess* ThreadsTest::emulator_ = nullptr;

// Two threads on one session over the emulator: one through the C
// interface, one through the COM interface of the same session's driver,
// each setting and reading back a setting of its own.
TEST_F(ThreadsTest, TwoThreadsOnOneSessionOverTheEmulator) {
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource().c_str(), VI_FALSE, VI_FALSE, "QueryInstrStatus=true", &vi),
            VI_SUCCESS);
  ComPtr<IUnknown> driver;
  ASSERT_EQ(IviCGetDriver(vi, driver.GetAddressOf()), VI_SUCCESS);
  ComPtr<IMelcaroZt48SourceACW> acw;
  ASSERT_EQ(driver.As(&acw), S_OK);
  std::atomic<int> wrong{0};
  RunTogether({
      [&] {
        for (int i = 1; i <= kRounds; ++i) {
          ViReal64 read = 0;
          if (mezt48_SetVoltage(vi, 100.0 + i) != VI_SUCCESS || mezt48_GetVoltage(vi, &read) != VI_SUCCESS ||
              read != 100.0 + i)
            ++wrong;
        }
      },
      [&] {
        for (int i = 1; i <= kRounds; ++i) {
          double read = 0;
          if (acw->put_VoltageFrequency(50.0 + i) != S_OK || acw->get_VoltageFrequency(&read) != S_OK ||
              read != 50.0 + i)
            ++wrong;
        }
      },
  });
  EXPECT_EQ(wrong, 0);
  acw = nullptr;
  driver = nullptr;
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

// Four threads take the stored results of one session through the C
// interface, each by asking the size and reading with it, and again with
// the size a too small read names: results of every length, some kept for
// the next call, reach the threads whole, each exactly once, and the
// tester is asked once per result (and once per thread for the empty
// reply that ends the thread).
TEST_F(ThreadsTest, RemovedResultsReachTheThreadsWholeAndOnce) {
  constexpr int kResults = 120, kThreads = 4;
  auto dev = visa::ScriptedInstrument::Create("GPIB0::11::INSTR");
  std::mutex lock;
  std::vector<std::string> stored;
  for (int i = 0; i < kResults; ++i) stored.push_back("R" + std::to_string(i) + std::string(i % 13, '.'));
  std::atomic<int> asks{0};
  dev->OnMessage([&](visa::ScriptedInstrument& d, const std::string& message) {
    if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
    if (message == "*ESR?\n") d.QueueReply("0");
    if (message != "RES:REM?\n") return;
    ++asks;
    std::lock_guard hold(lock);
    d.QueueReply(stored.empty() ? "" : stored.front());
    if (!stored.empty()) stored.erase(stored.begin());
  });
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(dev->ResourceName().c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS)
      << test::ErrorRecord(0);
  std::vector<std::vector<std::string>> received(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < kThreads; ++t) {
    bodies.push_back([&, t] {
      for (;;) {
        ViStatus size = mezt48_GetRemove(vi, 0, nullptr);
        std::string text;
        while (size > 0) {
          std::vector<ViChar> buffer(static_cast<std::size_t>(size));
          size = mezt48_GetRemove(vi, static_cast<ViInt32>(buffer.size()), buffer.data());
          text = buffer.data();
        }
        if (size < 0) ++wrong;
        if (size < 0 || text.empty()) return;
        received[t].push_back(text);
      }
    });
  }
  RunTogether(bodies);
  EXPECT_EQ(wrong, 0);
  std::vector<std::string> all;
  for (const auto& r : received) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kResults; ++i) expected.push_back("R" + std::to_string(i) + std::string(i % 13, '.'));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_LE(asks, kResults + kThreads);
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

// A Step and its driver from two threads over the emulator: both talk
// through the driver's one session; the driver's thread then closes the
// driver, after which the Step's calls fail as calls of a Step without a
// driver, never halfway.
TEST_F(ThreadsTest, AStepAndItsDriverFromTwoThreads) {
  InitializeOn(emulator_->Resource(), "");
  ComPtr<IMelcaroZt48Step> step(static_cast<IMelcaroZt48Step*>(test::StepOf(driver_.Get(), 6)));
  ASSERT_TRUE(step);
  ComPtr<IMelcaroZt48SourceACW> acw;
  ASSERT_EQ(driver_.As(&acw), S_OK);
  std::atomic<bool> closed{false};
  std::atomic<int> wrong{0};
  RunTogether({
      [&] {
        for (int i = 1; i <= kRounds; ++i) {
          double read = 0;
          if (acw->put_Voltage(200.0 + i) != S_OK || acw->get_Voltage(&read) != S_OK || read != 200.0 + i) ++wrong;
        }
        Close();
        closed = true;
      },
      [&] {
        // Until the close, and a few calls after it.
        for (int i = 1, after = 0; after < 3; ++i) {
          if (closed) ++after;
          double value = i, read = 0;
          HRESULT put = step->put_CurrentLevel(value);
          HRESULT get = step->get_CurrentLevel(&read);
          if (put == kNotInitialized || get == kNotInitialized) continue;
          if (put != S_OK || get != S_OK || read != value) ++wrong;
        }
      },
  });
  EXPECT_EQ(wrong, 0);
  double read = 0;
  EXPECT_EQ(step->get_CurrentLevel(&read), kNotInitialized);
}

// The trace with a listener: the driver and a Step call members from two
// threads while the trace writes its file and calls the listener; every
// call's record reaches the listener whole.
TEST_F(ThreadsTest, TheTraceWithAListener) {
  constexpr CLSID kListener = MakeGuid("6A1E0000-0000-4000-8000-0000000000EE");
  ComPtr<ICatRegister> categories;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                             reinterpret_cast<void**>(categories.GetAddressOf())),
            S_OK);
  CATID category = CATID_Mezt48TraceListener;
  ASSERT_EQ(categories->RegisterClassImplCategories(kListener, 1, &category), S_OK);
  std::mutex recordsLock;
  std::vector<std::string> records;
  class Factory : public ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(std::function<HRESULT(REFIID, void**)> make) : make_(std::move(make)) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override { return make_(riid, object); }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    std::function<HRESULT(REFIID, void**)> make_;
  };
  ComPtr<Factory> factory;
  ASSERT_EQ(CreateComObject(factory.GetAddressOf(), [&](REFIID riid, void** object) {
              std::vector<DispatchEntry> entries;
              entries.push_back({"OnTraceEvent", [&](const DISPPARAMS& p, VARIANT*) -> HRESULT {
                                   Variant record;
                                   HRESULT hr = GetDispatchArgument(p, 3, VT_BSTR, &record, nullptr);
                                   if (FAILED(hr)) return hr;
                                   std::lock_guard hold(recordsLock);
                                   records.push_back(BstrToUtf8(record.bstrVal));
                                   return S_OK;
                                 }});
              ComPtr<IDispatch> dispatch;
              HRESULT hr = CreateDispatchObject(std::move(entries), dispatch.GetAddressOf());
              return FAILED(hr) ? hr : dispatch->QueryInterface(riid, object);
            }),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kListener, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

  InitializeOn("SimTester", "Simulate=true, DriverSetup=Trace=true, TraceName=" + dir_.File("trace"));
  ComPtr<IMelcaroZt48Step> step(static_cast<IMelcaroZt48Step*>(test::StepOf(driver_.Get(), 2)));
  ComPtr<IMelcaroZt48SourceACW> acw;
  ASSERT_EQ(driver_.As(&acw), S_OK);
  RunTogether({
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          double read = 0;
          acw->get_Voltage(&read);
        }
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          double read = 0;
          step->get_CurrentLevel(&read);
        }
      },
  });
  Close();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  int voltage = 0, current = 0;
  for (const std::string& r : records) {
    EXPECT_TRUE(r.starts_with("<Method ") && r.ends_with("</Method>\r\n")) << r;
    voltage += r.find("Name=\"get_Voltage\"") != std::string::npos;
    current += r.find("Name=\"get_CurrentLevel\"") != std::string::npos;
  }
  EXPECT_EQ(voltage, kRounds);
  EXPECT_EQ(current, kRounds);
}

// C sessions opened, used and closed from several threads at once, beside
// one session that all of them use.
TEST_F(ThreadsTest, CSessionsOpenedAndClosedFromSeveralThreads) {
  ViSession shared = 0;
  ASSERT_EQ(mezt48_InitWithOptions("SimTester", VI_FALSE, VI_FALSE, "Simulate=true", &shared), VI_SUCCESS);
  std::atomic<int> wrong{0};
  auto worker = [&](int id) {
    return [&, id] {
      for (int i = 0; i < kRounds / 4; ++i) {
        ViSession vi = 0;
        ViReal64 read = 0;
        if (mezt48_InitWithOptions("SimTester", VI_FALSE, VI_FALSE, "Simulate=true", &vi) != VI_SUCCESS) {
          ++wrong;
          continue;
        }
        const ViReal64 mine = id * 1000.0 + i;
        if (mezt48_SetVoltage(vi, mine) != VI_SUCCESS || mezt48_GetVoltage(vi, &read) != VI_SUCCESS || read != mine)
          ++wrong;
        if (mezt48_GetVoltage(shared, &read) != VI_SUCCESS) ++wrong;
        if (mezt48_close(vi) != VI_SUCCESS) ++wrong;
        if (mezt48_GetVoltage(vi, &read) == VI_SUCCESS) ++wrong;  // closed handles stay closed
      }
    };
  };
  RunTogether({worker(1), worker(2), worker(3), worker(4)});
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(mezt48_close(shared), VI_SUCCESS);
}

// Calls that meet mezt48_close from another thread: one thread closes the
// simulated session open and opens another, over and over, while two
// threads call on whichever is open. A call runs on its session whole or
// fails as on a closed handle, its text on session 0 saying that the handle
// is closed, or that it was closed during the call (or, before the first
// open, that handle 0 is no session): never another status, never an empty
// text.
TEST_F(ThreadsTest, CallsThatMeetACloseFailSayingSo) {
  constexpr int kCycles = 300;
  const std::string invalid = test::Hex(MEZT48_ERROR_INVALID_SESSION) + "|Invalid session handle.";
  const std::string closed = test::Hex(MEZT48_ERROR_INVALID_SESSION) +
                             "|Invalid session handle: the session was closed (mezt48_close), and a closed session's "
                             "handle is never valid again.";
  const std::string closedDuring = test::Hex(MEZT48_ERROR_INVALID_SESSION) +
                                   "|Invalid session handle: another thread closed the session during this call.";
  std::atomic<ViSession> current{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::mutex firstMutex;
  std::string first;  // the first wrong outcome, for the failure's message
  auto note = [&](const std::string& what) {
    std::lock_guard hold(firstMutex);
    if (wrong++ == 0) first = what;
  };
  auto caller = [&] {
    while (!done) {
      ViReal64 read = 0;
      const ViSession vi = current;
      const ViStatus status = mezt48_GetVoltage(vi, &read);
      if (status == VI_SUCCESS) continue;
      const std::string record = test::ErrorRecord(0);
      if (status != MEZT48_ERROR_INVALID_SESSION || (record != (vi == 0 ? invalid : closed) && record != closedDuring))
        note(test::Hex(status) + " with " + record);
    }
  };
  RunTogether({
      [&] {
        for (int i = 0; i < kCycles; ++i) {
          ViSession vi = 0;
          if (current != 0 && mezt48_close(current) != VI_SUCCESS) note("close: " + test::ErrorRecord(0));
          if (mezt48_InitWithOptions("SimTester", VI_FALSE, VI_FALSE, "Simulate=true", &vi) != VI_SUCCESS)
            note("open: " + test::ErrorRecord(0));
          current = vi;
        }
        done = true;
      },
      caller,
      caller,
  });
  EXPECT_EQ(wrong, 0) << "first: " << first;
  EXPECT_EQ(mezt48_close(current), VI_SUCCESS);
}

// The detail of message 12 for a call on a driver, and on one of its Steps,
// after a Close.
constexpr const char* kDriverAfterClose = "The session was closed (Close): Initialize opens a new one.";
constexpr const char* kStepAfterClose =
    "The session of this Step's driver was closed (Close), which let go of its Steps for good: once Initialize has "
    "opened a new session, take the Steps from the driver again.";

// A COM call after another thread's Close has returned fails with message
// 12, whose detail says that the session was closed and what opens one
// again: a member of the driver, Close itself, and a member of a Step taken
// before, which the Close let go of. A driver never initialised has no
// detail to add, and one initialised again works.
struct AfterCloseCase {
  const char* name;
  bool closed;  // initialised, then closed by another thread (else never initialised)
  HRESULT (*call)(IMelcaroZt48* driver, IMelcaroZt48Step* step);
  const char* detail;  // after the message's text, or null for none
};

std::ostream& operator<<(std::ostream& os, const AfterCloseCase& c) { return os << c.name; }

class AfterClose : public ThreadsTest, public ::testing::WithParamInterface<AfterCloseCase> {};

HRESULT ReadVoltage(IMelcaroZt48* driver, IMelcaroZt48Step*) {
  ComPtr<IMelcaroZt48SourceACW> acw;
  if (HRESULT hr = driver->QueryInterface(IID_IMelcaroZt48SourceACW, reinterpret_cast<void**>(acw.GetAddressOf()));
      FAILED(hr))
    return hr;
  double volts = 0;
  return acw->get_Voltage(&volts);
}

TEST_P(AfterClose, ACallSaysThatTheSessionWasClosed) {
  const AfterCloseCase& c = GetParam();
  ComPtr<IMelcaroZt48> root;
  ASSERT_EQ(driver_.As(&root), S_OK);
  ComPtr<IMelcaroZt48Step> step;
  if (c.closed) {
    InitializeOn("SimTester", "Simulate=true");
    step = static_cast<IMelcaroZt48Step*>(test::StepOf(driver_.Get(), 6));
    std::thread closer([&] {
      ComApartment apartment{COINIT_MULTITHREADED};
      Close();
    });
    closer.join();
  }
  EXPECT_EQ(c.call(root.Get(), step.Get()), kNotInitialized);
  const std::string plain = "MelcaroZt48: A connection to the instrument has not been established.";
  EXPECT_EQ(test::TakeThreadError().description, c.detail ? plain + "\r\n" + c.detail : plain);
  // Initialize opens a new session, as the text says.
  InitializeOn("SimTester", "Simulate=true");
  EXPECT_EQ(ReadVoltage(root.Get(), nullptr), S_OK);
  Close();
}

const AfterCloseCase kAfterCloseCases[] = {
    {"DriverMember", true, ReadVoltage, kDriverAfterClose},
    {"CloseAgain", true, [](IMelcaroZt48* driver, IMelcaroZt48Step*) { return driver->Close(); }, kDriverAfterClose},
    {"StepMember", true,
     [](IMelcaroZt48*, IMelcaroZt48Step* step) {
       double level = 0;
       return step->get_CurrentLevel(&level);
     },
     kStepAfterClose},
    {"NeverInitialized", false, ReadVoltage, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Calls, AfterClose, ::testing::ValuesIn(kAfterCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A COM call that waits for the driver's lock while another thread's Close
// closes the driver fails with message 12, and its text says that the
// session was closed meanwhile: a call of the driver's, and one of a Step,
// which the Close detaches meanwhile. The test thread holds the lock while
// the call comes and closes the driver before it lets go; whether the call
// has reached the lock by then is up to the scheduler, so the rounds go on
// until one has (a call that comes after the Close gets the text of a
// closed session, below).
TEST_F(ThreadsTest, ACallWaitingWhileAnotherThreadClosesFailsSayingSo) {
  const std::string plain = "MelcaroZt48: A connection to the instrument has not been established.\r\n";
  const std::string meanwhile = plain + "Another thread closed the session (Close) while this call waited for it.";
  for (const bool ofAStep : {false, true}) {
    const std::string after = plain + (ofAStep ? kStepAfterClose : kDriverAfterClose);
    SCOPED_TRACE(ofAStep ? "a Step's call" : "the driver's call");
    bool seen = false;
    for (int round = 0; round < 200 && !seen; ++round) {
      InitializeOn("SimTester", "Simulate=true");
      ComPtr<IMelcaroZt48SourceACW> acw;
      ASSERT_EQ(driver_.As(&acw), S_OK);
      ComPtr<IMelcaroZt48Step> step(static_cast<IMelcaroZt48Step*>(test::StepOf(driver_.Get(), 6)));
      ASSERT_TRUE(step);
      std::unique_lock held(driver_->ObjectLock());
      std::atomic<bool> calling{false};
      HRESULT hr = S_OK;
      std::string text;
      std::thread caller([&] {
        ComApartment apartment{COINIT_MULTITHREADED};
        calling = true;
        double read = 0;
        hr = ofAStep ? step->get_CurrentLevel(&read) : acw->get_Voltage(&read);
        text = test::TakeThreadError().description;
      });
      while (!calling) std::this_thread::yield();
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
      Close();
      held.unlock();
      caller.join();
      EXPECT_EQ(hr, kNotInitialized);
      EXPECT_TRUE(text == after || text == meanwhile) << text;
      seen = text == meanwhile;
    }
    EXPECT_TRUE(seen) << "in 200 rounds, no call reached the lock before the Close";
  }
}

using test::Link;

// One emulator for a suite, answering over every link, with a log of the
// messages it received.
class OverEachLink : public test::DriverTest {
 protected:
  static void SetUpTestSuite() {
    emulator_ = new test::EmulatorProcess(test::EmulatorOptions().WithPty().WithVxi11().WithLog());
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(emulator_->PortmapperPort()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
    delete emulator_;
    emulator_ = nullptr;
  }
  static test::EmulatorProcess* emulator_;
};
test::EmulatorProcess* OverEachLink::emulator_ = nullptr;

// A query written by one thread (mezt48_viWrite) and not yet read when
// another thread's call needs the session: the first thread cannot read
// while the call holds the driver's lock, so the call takes the I/O over at
// once and gets its own value; the first thread's read then fails, saying
// another call took the I/O over. (The query is answered late, so that its
// reply may still come when the call's goes out.) Over each connection,
// with a time-out of 2 s and none.
class IoTakeOver : public OverEachLink, public ::testing::WithParamInterface<std::tuple<Link, ViInt32>> {};

ViStatus Write(ViSession vi, const std::string& text) {
  ViInt64 written = 0;
  return mezt48_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()), &written);
}

// One mezt48_viRead as text; the status goes to `status`.
std::string Read(ViSession vi, ViStatus* status) {
  ViByte buffer[64];
  ViInt64 got = 0;
  *status = mezt48_viRead(vi, sizeof buffer, buffer, &got);
  return *status < VI_SUCCESS ? std::string() : std::string(reinterpret_cast<const char*>(buffer), got);
}

TEST_P(IoTakeOver, ACallNeverWaitsForAnotherThreadsQuery) {
  auto [link, timeout] = GetParam();
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource(link).c_str(), VI_FALSE, VI_FALSE, "Cache=false", &vi), VI_SUCCESS)
      << test::ErrorRecord(0);
  ASSERT_EQ(mezt48_SetAttributeViInt32(vi, "", MEZT48_ATTR_IO_TIMEOUT, timeout), VI_SUCCESS) << test::ErrorRecord(vi);
  ASSERT_EQ(mezt48_SetVoltage(vi, 1234), VI_SUCCESS) << test::ErrorRecord(vi);
  ASSERT_EQ(Write(vi, "EMU:FAULT:NEXT SLOW,300\n"), VI_SUCCESS) << test::ErrorRecord(vi);
  std::promise<void> written, called;
  ViStatus read = VI_SUCCESS;
  std::string readError;
  std::thread first([&] {
    ComApartment apartment{COINIT_MULTITHREADED};
    ASSERT_EQ(Write(vi, "VOLT?\n"), VI_SUCCESS) << test::ErrorRecord(vi);
    written.set_value();
    called.get_future().wait();
    Read(vi, &read);
    readError = test::ErrorRecord(vi);
  });
  written.get_future().wait();
  ViReal64 volts = 0;
  EXPECT_EQ(mezt48_GetVoltage(vi, &volts), VI_SUCCESS) << test::ErrorRecord(vi);
  EXPECT_EQ(volts, 1234);
  called.set_value();
  first.join();
  EXPECT_LT(read, VI_SUCCESS);
  EXPECT_NE(readError.find("took the I/O of this session over"), std::string::npos) << readError;
  // The session goes on in step.
  EXPECT_EQ(mezt48_GetVoltage(vi, &volts), VI_SUCCESS) << test::ErrorRecord(vi);
  EXPECT_EQ(volts, 1234);
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Links, IoTakeOver,
                         ::testing::Combine(::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                                            ::testing::Values(2000, -1)),
                         [](const auto& info) {
                           return std::string(test::LinkName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) < 0 ? "_NoTimeOut" : "_TimeOut2s");
                         });

// Two VXI-11 sessions of their own, each opened, called and closed by a
// thread of its own at the same time: their replies (data of every length,
// the padding behind it too) are decoded at once, and each thread reads
// the value it set, one setting each.
TEST_F(OverEachLink, TwoVxi11SessionsDecodeTheirRepliesAtOnce) {
  struct Setting {
    ViAttr attribute;
    ViReal64 first;
  };
  std::atomic<int> wrong{0};
  std::string firstWrong;
  std::mutex firstWrongLock;
  auto caller = [&](Setting setting) {
    return [&, setting] {
      ViSession vi = 0;
      if (mezt48_InitWithOptions(emulator_->Resource(Link::kVxi11).c_str(), VI_TRUE, VI_FALSE, "Cache=false", &vi) !=
          VI_SUCCESS) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // 100.25, 101.5, 102.75, 104, ...: replies of several lengths.
        const ViReal64 value = setting.first + 1.25 * i;
        ViReal64 read = 0;
        if (mezt48_SetAttributeViReal64(vi, "", setting.attribute, value) == VI_SUCCESS &&
            mezt48_GetAttributeViReal64(vi, "", setting.attribute, &read) == VI_SUCCESS && read == value)
          continue;
        ++wrong;
        std::lock_guard hold(firstWrongLock);
        if (firstWrong.empty()) firstWrong = std::to_string(read) + " " + test::ErrorRecord(vi);
      }
      if (mezt48_close(vi) != VI_SUCCESS) ++wrong;
    };
  };
  RunTogether({caller({MEZT48_ATTR_VOLTAGE, 100.25}), caller({MEZT48_ATTR_VOLTAGE_FREQUENCY, 50.25})});
  EXPECT_EQ(wrong, 0) << firstWrong;
}

// A sequence of calls between mezt48_LockSession and mezt48_UnlockSession
// is never interleaved with another thread's call on the session: neither
// with one that starts during the sequence (it waits for the unlock) nor
// with one already under way when the lock is taken (the lock waits for
// it). Over each link, the session opened with the I/O time-out of 2 s,
// its voltage 1234 and its frequency 60.
class LockedSequence : public OverEachLink, public ::testing::WithParamInterface<Link> {
 protected:
  void SetUp() override {
    OverEachLink::SetUp();
    ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource(GetParam()).c_str(), VI_FALSE, VI_FALSE, "Cache=false", &vi_),
              VI_SUCCESS)
        << test::ErrorRecord(0);
    ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, 2000), VI_SUCCESS) << test::ErrorRecord(vi_);
    ASSERT_EQ(mezt48_SetVoltage(vi_, 1234), VI_SUCCESS) << test::ErrorRecord(vi_);
    ASSERT_EQ(Write(vi_, "VOLT:FREQ 60\n"), VI_SUCCESS) << test::ErrorRecord(vi_);
  }
  void TearDown() override {
    if (vi_) {
      EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS) << test::ErrorRecord(0);
    }
    OverEachLink::TearDown();
  }

  // The locked sequence: "VOLT:FREQ?" written, its reply read. The reply,
  // or the text of the failure.
  std::string FrequencyUnderTheLock() {
    ViBoolean hasLock = VI_FALSE;
    if (mezt48_LockSession(vi_, &hasLock) != VI_SUCCESS) return "LockSession: " + test::ErrorRecord(vi_);
    ViStatus status = Write(vi_, "VOLT:FREQ?\n");
    std::string reply = status == VI_SUCCESS ? Read(vi_, &status) : std::string();
    if (status < VI_SUCCESS) reply = test::ErrorRecord(vi_);
    if (mezt48_UnlockSession(vi_, &hasLock) != VI_SUCCESS) reply += " UnlockSession: " + test::ErrorRecord(vi_);
    return reply;
  }

  ViSession vi_ = 0;
};

// The locked sequence again and again while two threads read the voltage
// in a loop: every reply is the one its caller asked for.
TEST_P(LockedSequence, RunsWholeBesideOtherThreadsCalls) {
  constexpr int kSequences = 200;
  std::atomic<bool> done{false};
  std::atomic<int> wrongReadings{0};
  std::string firstWrong;
  std::mutex firstWrongLock;
  auto reader = [&] {
    // Until the sequences are over, and at least a few times, so that the
    // readers run beside them on every machine.
    for (int i = 0; !done || i < 3; ++i) {
      ViReal64 volts = 0;
      const ViStatus status = mezt48_GetVoltage(vi_, &volts);
      if (status == VI_SUCCESS && volts == 1234) continue;
      ++wrongReadings;
      std::lock_guard hold(firstWrongLock);
      if (firstWrong.empty()) firstWrong = std::to_string(volts) + " " + test::ErrorRecord(vi_);
    }
  };
  std::vector<std::string> replies;
  RunTogether({
      [&] {
        for (int i = 0; i < kSequences; ++i) replies.push_back(FrequencyUnderTheLock());
        done = true;
      },
      reader,
      reader,
  });
  EXPECT_EQ(replies, std::vector<std::string>(kSequences, "60\n"));
  EXPECT_EQ(wrongReadings, 0) << firstWrong;
}

// A call under way, its reply due late, when the lock is taken: the lock
// returns once the call has returned (its value is in place), and the
// sequence under it (the lock taken once more) then runs whole.
TEST_P(LockedSequence, WaitsForACallUnderWay) {
  ASSERT_EQ(Write(vi_, "EMU:FAULT:NEXT SLOW,300\n"), VI_SUCCESS) << test::ErrorRecord(vi_);
  const std::size_t before = emulator_->Received().size();
  ViReal64 volts = 0;
  ViStatus read = VI_SUCCESS;
  std::thread caller([&] {
    ComApartment apartment{COINIT_MULTITHREADED};
    read = mezt48_GetVoltage(vi_, &volts);
  });
  // The call is under way once its query has reached the instrument.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::vector<std::string> received;
       (received = emulator_->Received()).size() == before || received.back() != "VOLT?";) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the call's query never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(mezt48_LockSession(vi_, &hasLock), VI_SUCCESS);
  // The call's value is in place, and seen without a race (ThreadSanitizer
  // would name one): the lock waited for the call.
  EXPECT_EQ(volts, 1234);
  EXPECT_EQ(FrequencyUnderTheLock(), "60\n");
  ASSERT_EQ(mezt48_UnlockSession(vi_, &hasLock), VI_SUCCESS);
  caller.join();
  EXPECT_EQ(read, VI_SUCCESS) << test::ErrorRecord(vi_);
}

// A close from another thread while the lock is held waits for the
// release, and the sequence under the lock runs whole before it.
TEST_P(LockedSequence, ACloseFromAnotherThreadWaitsForTheRelease) {
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(mezt48_LockSession(vi_, &hasLock), VI_SUCCESS);
  ViStatus closed = MEZT48_ERROR_CANNOT_RECOVER;
  std::thread closer([&, vi = vi_] {
    ComApartment apartment{COINIT_MULTITHREADED};
    closed = mezt48_close(vi);
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (IviSessionWaiters(vi_) != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the close never waited";
    std::this_thread::yield();
  }
  EXPECT_EQ(FrequencyUnderTheLock(), "60\n");
  EXPECT_EQ(mezt48_UnlockSession(vi_, &hasLock), VI_SUCCESS);
  closer.join();
  EXPECT_EQ(closed, VI_SUCCESS) << test::ErrorRecord(0);
  ViReal64 volts = 0;
  EXPECT_EQ(mezt48_GetVoltage(vi_, &volts), MEZT48_ERROR_INVALID_SESSION);
  vi_ = 0;
}

INSTANTIATE_TEST_SUITE_P(Links, LockedSequence, ::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                         [](const auto& info) { return std::string(test::LinkName(info.param)); });

// fork() while another thread of the process is inside a call on the
// session, or holds its C user lock: the child inherits what that thread
// held (the driver's lock, the session's count of calls under way, the
// I/O, the direct I/O object's lock, the user lock), and no thread in the
// child ever lets go of it. The child's calls still fail at once with the
// copy's text, from C, COM and direct I/O, and its mezt48_close lets go of
// its copy and succeeds; a child that hangs instead is stopped by an alarm
// and fails the case. The parent's call then ends with its own value, and
// the session goes on. Over a socket, the voltage 1500; the thread's query
// "VOLT?" is answered 400 ms late, so that fork() comes while it waits.
struct ForkedSession {
  ViSession vi = 0;
  ComPtr<IMelcaroZt48SourceACW> acw;
  ComPtr<IFormattedIO488> io;
  std::promise<void> locked;       // set by a thread that holds the user lock
  std::shared_future<void> ended;  // ready once the child has ended
};

struct CallUnderWay {
  const char* name;
  bool queries;  // the call sends "VOLT?" (else it holds the user lock)
  bool holdsDriverLock;  // a member call of the driver, under its object lock
  // On a thread of its own: the call, and what was wrong with it (nothing:
  // empty).
  std::string (*run)(ForkedSession& s);
};

std::ostream& operator<<(std::ostream& os, const CallUnderWay& c) { return os << c.name; }

// What is wrong with the voltage read by the call, which `got` it (its
// failure's text `text`), or nothing.
std::string VoltsWrong(bool got, double volts, const std::string& text) {
  return got && volts == 1500 ? std::string() : std::to_string(volts) + " " + text;
}

const CallUnderWay kCallsUnderWay[] = {
    {"CQuery", true, true,
     [](ForkedSession& s) {
       ViReal64 volts = 0;
       const bool got = mezt48_GetVoltage(s.vi, &volts) == VI_SUCCESS;
       return VoltsWrong(got, volts, test::ErrorRecord(s.vi));
     }},
    {"ComQuery", true, true,
     [](ForkedSession& s) {
       double volts = 0;
       const bool got = s.acw->get_Voltage(&volts) == S_OK;
       return VoltsWrong(got, volts, test::TakeThreadError().description);
     }},
    {"DirectIoRead", true, false,
     [](ForkedSession& s) {
       BStr query(std::string_view("VOLT?\n"));
       BStr reply;
       const bool got = s.io->WriteString(query.Get(), VARIANT_TRUE) == S_OK && s.io->ReadString(reply.Out()) == S_OK;
       return VoltsWrong(got, got ? std::stod(reply.Utf8()) : 0, test::TakeThreadError().description);
     }},
    {"CUserLock", false, false,
     [](ForkedSession& s) {
       ViBoolean hasLock = VI_FALSE;
       const ViStatus locked = mezt48_LockSession(s.vi, &hasLock);
       s.locked.set_value();
       if (locked != VI_SUCCESS) return "LockSession: " + test::ErrorRecord(s.vi);
       s.ended.wait();
       return mezt48_UnlockSession(s.vi, &hasLock) == VI_SUCCESS ? std::string()
                                                                 : "UnlockSession: " + test::ErrorRecord(s.vi);
     }},
};

// Runs `child` in a child of fork(), which makes only the calls under test
// and _exit()s, stopped by SIGALRM when it has not ended after
// kChildSeconds: what it found wrong (empty: nothing), and whether it hung
// or did not exit as it should.
constexpr unsigned kChildSeconds = 10;
std::string InChild(const std::function<std::string()>& child) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildSeconds);
    close(fds[0]);
    test::ExitReporting(fds[1], child());
  }
  close(fds[1]);
  return test::ChildsReport(pid, fds[0], kChildSeconds);
}

// What Initialize on the copy advises.
constexpr const char* kCloseTheCopy =
    ". Close the copy first (Close), then call Initialize again; or release it and open the resource with a new "
    "driver object.";
constexpr const char* kReleaseTheCopy =
    ". A thread was inside a call on it when fork() made the copy, so Close cannot clear it: release the copy, and "
    "open the resource with a new driver object.";

class ForkDuringACall : public OverEachLink, public ::testing::WithParamInterface<CallUnderWay> {};

TEST_P(ForkDuringACall, TheChildsCallsFailAtOnceAndItsCloseSucceeds) {
  const CallUnderWay& c = GetParam();
  ForkedSession s;
  ASSERT_EQ(mezt48_InitWithOptions(emulator_->Resource(Link::kSocket).c_str(), VI_FALSE, VI_FALSE, "Cache=false",
                                   &s.vi),
            VI_SUCCESS)
      << test::ErrorRecord(0);
  ASSERT_EQ(mezt48_SetAttributeViInt32(s.vi, "", MEZT48_ATTR_IO_TIMEOUT, 5000), VI_SUCCESS) << test::ErrorRecord(s.vi);
  ASSERT_EQ(mezt48_SetVoltage(s.vi, 1500), VI_SUCCESS) << test::ErrorRecord(s.vi);
  ComPtr<IUnknown> driver;
  ComPtr<IMelcaroZt48System> system;
  ASSERT_EQ(IviCGetDriver(s.vi, driver.GetAddressOf()), VI_SUCCESS);
  ASSERT_EQ(driver.As(&s.acw), S_OK);
  ASSERT_EQ(driver.As(&system), S_OK);
  ASSERT_EQ(system->get_DirectIO(s.io.GetAddressOf()), S_OK);
  driver = nullptr, system = nullptr;
  if (c.queries) {
    ASSERT_EQ(Write(s.vi, "EMU:FAULT:NEXT SLOW,400\n"), VI_SUCCESS) << test::ErrorRecord(s.vi);
  }
  const std::size_t before = emulator_->Received().size();
  std::promise<void> childEnded;
  s.ended = childEnded.get_future().share();
  std::string callWrong;
  std::thread caller([&] {
    ComApartment apartment{COINIT_MULTITHREADED};
    callWrong = c.run(s);
  });
  // The call is under way once its query has reached the instrument, or
  // once the thread holds the user lock.
  if (c.queries) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::vector<std::string> received;
         (received = emulator_->Received()).size() == before || received.back() != "VOLT?";) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the call's query never came";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    s.locked.get_future().wait();
  }
  const int opener = getpid();
  EXPECT_EQ(InChild([&] {
              std::string wrong;
              ViReal64 hertz = -1;
              bool failed = mezt48_GetVoltageFrequency(s.vi, &hertz) == MEZT48_ERROR_NOT_INITIALIZED;
              wrong += test::CopyCallWrong(failed, test::ErrorRecord(s.vi), opener);
              double frequency = -1;
              failed = s.acw->get_VoltageFrequency(&frequency) == kNotInitialized;
              wrong += test::CopyCallWrong(failed, test::TakeThreadError().description, opener);
              BStr query(std::string_view("VOLT:FREQ?\n"));
              failed = s.io->WriteString(query.Get(), VARIANT_TRUE) == VISA_E_INV_OBJECT;
              wrong += test::CopyCallWrong(failed, test::TakeThreadError().description, opener);
              // Initialize on the copy says to let go of it first: by Close
              // where Close can clear it, else by releasing it.
              ComPtr<IIviDriver> ivi;
              BStr resource(std::string_view("SimTester")), options(std::string_view("Simulate=true"));
              failed = s.acw.As(&ivi) == S_OK &&
                       ivi->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()) == kNotInitialized;
              const std::string text = test::TakeThreadError().description;
              wrong += test::CopyCallWrong(failed, text, opener, c.holdsDriverLock ? kReleaseTheCopy : kCloseTheCopy);
              ivi = nullptr, s.acw = nullptr, s.io = nullptr;
              if (mezt48_close(s.vi) != VI_SUCCESS) wrong += "mezt48_close: " + test::ErrorRecord(0) + "\n";
              return wrong;
            }),
            "");
  childEnded.set_value();
  caller.join();
  EXPECT_EQ(callWrong, "");
  ViReal64 volts = 0;
  EXPECT_EQ(mezt48_GetVoltage(s.vi, &volts), VI_SUCCESS) << test::ErrorRecord(s.vi);
  EXPECT_EQ(volts, 1500);
  const std::vector<std::string> received = emulator_->Received();
  EXPECT_EQ(std::count(received.begin() + static_cast<std::ptrdiff_t>(before), received.end(), "VOLT:FREQ?"), 0);
  s.acw = nullptr, s.io = nullptr;
  EXPECT_EQ(mezt48_close(s.vi), VI_SUCCESS) << test::ErrorRecord(0);
}

INSTANTIATE_TEST_SUITE_P(Calls, ForkDuringACall, ::testing::ValuesIn(kCallsUnderWay),
                         [](const auto& info) { return std::string(info.param.name); });

// fork() again and again while another thread of the process takes, as
// fast as it can, locks of the whole process that a child's calls on its
// copy of a session take: opening and closing sessions (the session
// table's, the Global Interface Table's, the class table's, the kept
// replies'), raising the driver's errors (the registry's, for their
// source), writing and reading the session's error record (its own lock
// and the table's), taking and letting go VISA resource locks (their
// table's). Each child's call on the copy, from C and through COM, still
// fails at once with the copy's text, and its close succeeds: a lock that
// the other thread held at the fork stayed held in the child for good, and
// the child hung in its call or its close. A child that hangs is stopped by
// an alarm and fails the case. The parent's session goes on. (Where the
// allocator is not safe across fork(), kChildAllocatesAfterAnyFork, the
// cases are skipped: a child could hang in it.)
struct LockTaker {
  const char* name;
  // On a thread of its own until `stop`, beside the session `vi` of the
  // forks.
  void (*run)(ViSession vi, const std::atomic<bool>& stop, const std::string& resource);
};

std::ostream& operator<<(std::ostream& os, const LockTaker& t) { return os << t.name; }

const LockTaker kLockTakers[] = {
    {"SessionsOpenedAndClosed",
     [](ViSession, const std::atomic<bool>& stop, const std::string& resource) {
       while (!stop) {
         ViSession other = 0;
         if (mezt48_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, "Simulate=true", &other) == VI_SUCCESS)
           mezt48_close(other);
       }
     }},
    {"DriverErrorsRaised",
     [](ViSession, const std::atomic<bool>& stop, const std::string&) {
       // A driver never initialised: every call raises message 12.
       ComPtr<IUnknown> object;
       ComPtr<IMelcaroZt48SourceACW> acw;
       if (IviCNewDriverObject(0, &object) != VI_SUCCESS || object.As(&acw) != S_OK) return;
       while (!stop) {
         double volts = 0;
         acw->get_Voltage(&volts);
       }
     }},
    {"ErrorRecordsWrittenAndRead",
     [](ViSession vi, const std::atomic<bool>& stop, const std::string&) {
       while (!stop) {
         IviCSetError(vi, MEZT48_ERROR_INVALID_VALUE, "a failure of the parent's");
         test::ErrorRecord(vi);
       }
     }},
    {"ResourceLocksTakenAndLetGo",
     [](ViSession, const std::atomic<bool>& stop, const std::string& resource) {
       ComPtr<IResourceManager> rm;
       ComPtr<IVisaSession> session;
       // The same connection under another name (board 1), which no call of
       // the driver's session is kept from by the lock.
       const BStr name("TCPIP1" + resource.substr(resource.find("::")));
       if (FAILED(VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                                         reinterpret_cast<void**>(rm.GetAddressOf()))) ||
           FAILED(rm->Open(name.Get(), NO_LOCK, 0, nullptr, session.GetAddressOf())))
         return;
       while (!stop) {
         if (session->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, nullptr) == S_OK) session->UnlockRsrc();
       }
       session->Close();
     }},
};

class ForkWhileLocksAreTaken : public OverEachLink, public ::testing::WithParamInterface<LockTaker> {};

TEST_P(ForkWhileLocksAreTaken, TheChildsCallsFailAtOnceAndItsCloseSucceeds) {
  if (!test::kChildAllocatesAfterAnyFork) GTEST_SKIP() << "this build's allocator is not safe across fork()";
  constexpr int kForks = 200;
  const std::string resource = emulator_->Resource(Link::kSocket);
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS)
      << test::ErrorRecord(0);
  ComPtr<IUnknown> driver;
  ComPtr<IMelcaroZt48SourceACW> acw;
  ASSERT_EQ(IviCGetDriver(vi, driver.GetAddressOf()), VI_SUCCESS);
  ASSERT_EQ(driver.As(&acw), S_OK);
  std::atomic<bool> stop{false};
  std::thread taker([&] {
    ComApartment apartment{COINIT_MULTITHREADED};
    GetParam().run(vi, stop, resource);
  });
  const int opener = getpid();
  for (int fork = 1; fork <= kForks && !HasFailure(); ++fork) {
    EXPECT_EQ(InChild([&] {
                std::string wrong;
                ViReal64 hertz = -1;
                bool failed = mezt48_GetVoltageFrequency(vi, &hertz) == MEZT48_ERROR_NOT_INITIALIZED;
                wrong += test::CopyCallWrong(failed, test::ErrorRecord(vi), opener);
                double frequency = -1;
                failed = acw->get_VoltageFrequency(&frequency) == kNotInitialized;
                wrong += test::CopyCallWrong(failed, test::TakeThreadError().description, opener);
                acw = nullptr, driver = nullptr;
                if (mezt48_close(vi) != VI_SUCCESS) wrong += "mezt48_close: " + test::ErrorRecord(0) + "\n";
                return wrong;
              }),
              "")
        << "fork " << fork;
  }
  stop = true;
  taker.join();
  ViReal64 hertz = 0;
  EXPECT_EQ(mezt48_GetVoltageFrequency(vi, &hertz), VI_SUCCESS) << test::ErrorRecord(vi);
  acw = nullptr, driver = nullptr;
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS) << test::ErrorRecord(0);
}

INSTANTIATE_TEST_SUITE_P(Locks, ForkWhileLocksAreTaken, ::testing::ValuesIn(kLockTakers),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored result that the parent's session keeps (its buffer was too small
// for it) stays the parent's: the child of fork() gets the copy's failure
// from mezt48_GetRemove, not that result, and the parent's next call hands
// it out whole.
TEST_F(ThreadsTest, AForkedChildGetsNoResultItsParentKept) {
  auto dev = visa::ScriptedInstrument::Create("GPIB0::12::INSTR");
  dev->OnMessage([](visa::ScriptedInstrument& d, const std::string& message) {
    if (message == "*IDN?\n") d.QueueReply("Melcaro Instruments,ZT4800,SN0042,2.07");
    if (message == "*ESR?\n") d.QueueReply("0");
    if (message == "RES:REM?\n") d.QueueReply("PASS,ACW,1500");
  });
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(dev->ResourceName().c_str(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS)
      << test::ErrorRecord(0);
  ViChar start[4] = "";
  ASSERT_GT(mezt48_GetRemove(vi, sizeof start, start), 0) << test::ErrorRecord(vi);
  const int opener = getpid();
  EXPECT_EQ(InChild([&] {
              ViChar text[64] = "";
              const bool failed =
                  mezt48_GetRemove(vi, sizeof text, text) == MEZT48_ERROR_NOT_INITIALIZED && text[0] == '\0';
              // The text it left (none) is shown only where the call did not fail as a copy's.
              return test::CopyCallWrong(failed, test::ErrorRecord(vi) + (failed ? "" : " '" + std::string(text) + "'"),
                                         opener);
            }),
            "");
  ViChar text[64] = "";
  EXPECT_EQ(mezt48_GetRemove(vi, sizeof text, text), VI_SUCCESS) << test::ErrorRecord(vi);
  EXPECT_STREQ(text, "PASS,ACW,1500");
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace mezt48
