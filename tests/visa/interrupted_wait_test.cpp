// Signals that keep interrupting the thread of a query, over a socket, a
// serial line and a VXI-11 link to the instrument emulator: a handler
// installed without SA_RESTART makes every wait the signal cuts short fail
// with EINTR (a receive with a time-out of its own does so whatever the
// flags), which must neither end the wait before its time-out nor lose the
// reply that comes after it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "emulator/emulator_process.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

using mezt48::test::EmulatorOptions;
using mezt48::test::EmulatorProcess;
using mezt48::test::Link;

constexpr char kIdn[] = "MELCARO,ZT4800,EMU00001,1.00\n";

std::atomic<int> g_handled{0};

void CountSignal(int) { g_handled.fetch_add(1, std::memory_order_relaxed); }

// SIGUSR1 sent to the thread that made it, again and again, until it ends;
// the handler (no SA_RESTART) is the test's while it lives.
class Interrupter {
 public:
  Interrupter() : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &before_);
    g_handled = 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &before_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  const pthread_t target_;
  struct sigaction before_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class InterruptedWait : public ::testing::TestWithParam<Link> {
 protected:
  static void SetUpTestSuite() {
    emu_ = new EmulatorProcess(EmulatorOptions().WithPty().WithVxi11());
    portmapper_ = new ScopedEnv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(emu_->PortmapperPort()));
  }
  static void TearDownTestSuite() {
    delete portmapper_;
    delete emu_;
  }

  static EmulatorProcess* emu_;
  static ScopedEnv* portmapper_;
};

EmulatorProcess* InterruptedWait::emu_ = nullptr;
ScopedEnv* InterruptedWait::portmapper_ = nullptr;

// The reply comes 300 ms after its query, through signals every half
// millisecond; the query's time-out is far away.
TEST_P(InterruptedWait, StillReadsTheReplyThatComesAfterIt) {
  ComPtr<IMessage> m = MustOpen(emu_->Resource(GetParam()), 10000);
  ASSERT_TRUE(m);
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn) << ErrorDescription();
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SLOW,300\n"), S_OK);
  std::string reply;
  {
    Interrupter interrupter;
    reply = Query(m.Get(), "*IDN?\n", &status);
  }
  EXPECT_EQ(reply, kIdn) << ErrorDescription();
  EXPECT_TRUE(SUCCEEDED(status)) << ErrorDescription();
  EXPECT_GT(g_handled.load(), 0);
  // The session goes on in step.
  EXPECT_EQ(Query(m.Get(), "*OPC?\n", &status), "1\n") << ErrorDescription();
}

// No reply comes: the query times out, and not before its time-out.
TEST_P(InterruptedWait, EndsOnlyAtTheTimeOut) {
  constexpr LONG kTimeoutMs = 300;
  ComPtr<IMessage> m = MustOpen(emu_->Resource(GetParam()), kTimeoutMs);
  ASSERT_TRUE(m);
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m.Get(), "*IDN?\n", &status), kIdn) << ErrorDescription();
  ASSERT_EQ(WriteText(m.Get(), "EMU:FAULT:NEXT SILENT\n"), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "*OPC?\n"), S_OK);
  std::chrono::steady_clock::duration waited{};
  {
    Interrupter interrupter;
    const auto start = std::chrono::steady_clock::now();
    ReadText(m.Get(), &status);
    waited = std::chrono::steady_clock::now() - start;
  }
  EXPECT_EQ(status, VISA_E_TMO) << ErrorDescription();
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_GT(g_handled.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, InterruptedWait, ::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                         [](const ::testing::TestParamInfo<Link>& info) { return mezt48::test::LinkName(info.param); });

}  // namespace
}  // namespace mezt48::visa::test
