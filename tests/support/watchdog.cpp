// A watchdog for the test programs with tests that use threads or that
// talk to an instrument (linked into each by mezt48_test,
// cmake/Mezt48Helpers.cmake): a test that has not finished after a
// generous bound (a lock never released, a wait never woken) stops the
// program at once, naming the test, instead of holding it until the ctest
// time-out. The bound is seconds, not a timing assertion:
// MEZT48_TEST_WATCHDOG_S, 60 unless set.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard lock(mutex_);
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = Clock::now() + std::chrono::seconds(Bound());
    running_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    changed_.notify_one();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_one();
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static long Bound() {
    const char* text = std::getenv("MEZT48_TEST_WATCHDOG_S");
    long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 ? seconds : 60;
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!running_) {
        changed_.wait(lock);
      } else if (Clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
      } else {
        std::fprintf(stderr,
                     "\n%s has not finished after %ld s: a lock that is never released or a wait that is never "
                     "woken? (the test watchdog stops the program; MEZT48_TEST_WATCHDOG_S sets the bound)\n",
                     name_.c_str(), Bound());
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::string name_;
  Clock::time_point deadline_;
  bool running_ = false;
  bool stop_ = false;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

// Never finishes: the watchdog's own check in every program that has it
// (ctest entries test_threads.watchdog and tests.watchdog) runs it with a
// bound of one second.
TEST(TestWatchdog, DISABLED_NeverFinishes) {
  std::promise<void> never;
  never.get_future().wait();
}

}  // namespace
