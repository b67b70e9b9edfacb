// A seeded soak of memory running out in real work: driver sessions through
// the C interface against the emulator, over a raw socket and over VXI-11,
// whose calling threads have their allocations refused at random (seeded
// odds, in bursts) in windows switched on and off around their calls. The
// calls are drawn from the seed as a user's program makes them: a getter
// and a setter of the voltage, a direct-I/O query written and read (the
// write and the read each in a window of its own or none), an error query,
// and a close and an open of the session again. The run goes through the
// configurations of kConfigurations: one thread or four, with a session
// each or one shared under mezt48_LockSession, the status poll on or off.
// Meanwhile the test's thread forks again and again, the calling threads
// inside their calls: each child's call on its copy of each session fails
// at once, saying whose the session is, and the child's close of each
// succeeds, whatever lock another thread of the parent held at the fork; a
// child that hangs is stopped by an alarm, and one that hangs or ends by a
// signal fails the run. (Not where the allocator is not safe across fork(),
// kChildAllocatesAfterAnyFork: a child could hang in it.)
// Checked as each call returns:
// - a success has its right value;
// - a failure has a text;
// - after a failure, with memory back, one more query of known value reads
//   its own: first a direct-I/O query on the same thread, whose read no
//   reply that the failed call left answers, then a driver getter;
// and once the sessions of a configuration are closed, no descriptor is
// left open. A run that hangs is stopped by the test watchdog, naming it.
//
// MEZT48_SOAK_SECONDS and MEZT48_SOAK_SEED (soak_settings.h) set its
// length and its seed as for the stream soak; the seeds are kFixedSeeds
// and one drawn from the clock. A failed run prints its seed, the
// configuration, what failed and the command that replays it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/memory_injection.h"
#include "emulator/emulator_process.h"
#include "mezt48.h"
#include "soak_settings.h"
#include "support/forked_child.h"
#include "support/hresults.h"
#include "support/open_descriptors.h"

namespace mezt48::soak {
namespace {

using test::EmulatorOptions;
using test::EmulatorProcess;
using test::Hex;
using test::OpenDescriptors;
using test::Link;
using test::RandomRefusals;
using Clock = std::chrono::steady_clock;

// What the instrument holds: the voltage that the getter reads and the
// setter writes again, and the frequency that the query after a failure
// reads.
constexpr ViReal64 kVoltage = 1234.5;
constexpr ViReal64 kFrequency = 60;

constexpr unsigned kFixedSeeds[] = {7};

// The bound of a child of fork(): one that has not ended by then hangs.
constexpr unsigned kChildSeconds = 30;

struct Configuration {
  const char* name;
  Link link;
  int threads;
  bool shared;  // one session for all threads, each call under mezt48_LockSession
  bool poll;    // QueryInstrStatus
};

// A run spends its time on each in turn.
constexpr Configuration kConfigurations[] = {
    {"socket, one thread, status poll", Link::kSocket, 1, false, true},
    {"VXI-11, one thread", Link::kVxi11, 1, false, false},
    {"socket, four threads with sessions of their own", Link::kSocket, 4, false, false},
    {"socket, four threads sharing a session, status poll", Link::kSocket, 4, true, true},
    {"VXI-11, four threads sharing a session, status poll", Link::kVxi11, 4, true, true},
};

// The text of the calling thread's record of `vi`.
std::string ErrorText(ViSession vi) {
  ViStatus status = 0;
  char text[1024] = {};
  if (mezt48_GetError(vi, &status, sizeof text, text) < 0) return {};
  return text;
}

// One configuration of a seed's run.
class MemoryRun {
 public:
  MemoryRun(const EmulatorProcess& emulator, const Configuration& configuration, unsigned seed,
            Clock::duration length)
      : configuration_(configuration),
        resource_(emulator.Resource(configuration.link)),
        options_(configuration.poll ? "QueryInstrStatus=true" : "QueryInstrStatus=false"),
        seed_(seed),
        length_(length) {}

  // Runs the threads until the time is up or a check failed, forking
  // meanwhile: what failed, or nothing.
  std::string Go() {
    const int descriptors = OpenDescriptors();
    if (configuration_.shared) shared_ = Open();
    const Clock::time_point end = Clock::now() + length_;
    std::vector<std::thread> threads;
    for (int i = 0; i < configuration_.threads && failure_.empty(); ++i)
      threads.emplace_back([this, i, end] { Caller(i, end); });
    // A fork once each thread has had a call since the last, so that the
    // calls go on between the forks.
    long forkedAt = -configuration_.threads;
    while (test::kChildAllocatesAfterAnyFork && Clock::now() < end && !Failed()) {
      if (calls_ - forkedAt < configuration_.threads) {
        poll(nullptr, 0, 1);
        continue;
      }
      forkedAt = calls_;
      Fork();
    }
    for (std::thread& t : threads) t.join();
    Live(shared_, false);
    if (shared_ != VI_NULL && mezt48_close(shared_) != VI_SUCCESS) Fail("the shared session's close", ErrorText(VI_NULL));
    if (const int now = OpenDescriptors(); now != descriptors && failure_.empty())
      Fail("the sessions' close", std::to_string(now - descriptors) + " descriptors left open");
    return failure_;
  }

  long Calls() const { return calls_; }
  long Failures() const { return failures_; }
  long Forks() const { return forks_; }

 private:
  enum Call { kGet, kSet, kDirect, kErrorQuery, kReopen };

  bool Failed() const {
    std::lock_guard lock(mutex_);
    return !failure_.empty();
  }
  void Fail(const std::string& what, const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = what + ": " + detail;
  }

  ViSession Open() {
    ViSession vi = VI_NULL;
    const ViStatus st = mezt48_InitWithOptions(resource_.c_str(), VI_TRUE, VI_FALSE, options_.c_str(), &vi);
    if (st != VI_SUCCESS) Fail("an open with memory to spare", Hex(st) + " " + ErrorText(VI_NULL));
    Live(vi, st == VI_SUCCESS);
    return st == VI_SUCCESS ? vi : VI_NULL;
  }

  // The sessions open, whose copies the children of fork() hold: each
  // counted once open, and no longer before its close.
  void Live(ViSession vi, bool open) {
    if (vi == VI_NULL) return;
    std::lock_guard lock(mutex_);
    if (open) live_.push_back(vi);
    else std::erase(live_, vi);
  }

  // A child of fork(), the calling threads inside their calls: its call on
  // the copy of each session open fails at once with the copy's text (or as
  // on a session unknown, one closed just before the fork), and its close
  // succeeds (or finds none, as that one).
  void Fork() {
    std::vector<ViSession> copies;
    {
      std::lock_guard lock(mutex_);
      copies = live_;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      Fail("a fork", "no pipe");
      return;
    }
    const int opener = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      alarm(kChildSeconds);
      std::string wrong;
      for (ViSession vi : copies) {
        ViReal64 voltage = 0;
        const ViStatus st = mezt48_GetAttributeViReal64(vi, "", MEZT48_ATTR_VOLTAGE, &voltage);
        if (st != MEZT48_ERROR_INVALID_SESSION)
          wrong += test::CopyCallWrong(st == MEZT48_ERROR_NOT_INITIALIZED, Hex(st) + " " + ErrorText(vi), opener);
        const ViStatus closed = mezt48_close(vi);
        if (closed != VI_SUCCESS && closed != MEZT48_ERROR_INVALID_SESSION)
          wrong += "The close of the copy failed: " + Hex(closed) + " " + ErrorText(VI_NULL) + "\n";
      }
      test::ExitReporting(fds[1], wrong);
    }
    close(fds[1]);
    ++forks_;
    if (const std::string wrong = test::ChildsReport(pid, fds[0], kChildSeconds); !wrong.empty())
      Fail("a child of fork()", wrong);
  }

  // A calling thread's draws, and the refusals of its windows (drawn
  // before each call).
  struct Thread {
    std::mt19937_64 draw;
    double odds = 0;
    std::uint32_t burst = 0;
  };

  // `call` on the calling thread, in a window of refusals or none, as its
  // draw says: its status, and whether an allocation was refused.
  struct Outcome {
    ViStatus status;
    bool refused;
  };
  template <class F>
  Outcome Windowed(Thread& t, F&& call) {
    std::optional<RandomRefusals> window;
    if (std::bernoulli_distribution(0.5)(t.draw)) window.emplace(t.draw(), t.odds, t.burst);
    const ViStatus status = call();
    const bool refused = window && test::ThreadInjection().refused;
    return {status, refused};
  }

  // A failed call has a text, and failed where memory ran out (or where the
  // status poll found an error that the instrument queued for an earlier
  // exchange that memory cut short); the session then reads its own
  // replies. False where a check failed.
  bool AfterFailure(ViSession vi, const char* call, const Outcome& o) {
    ++failures_;
    const std::string text = ErrorText(vi);
    if (text.empty()) {
      Fail(call, Hex(o.status) + " without a text");
      return false;
    }
    if (!o.refused && o.status != MEZT48_ERROR_INSTRUMENT_STATUS) {
      Fail(call, "failed with memory to spare: " + Hex(o.status) + " " + text);
      return false;
    }
    return QueriesReadTheirOwn(vi, call, o);
  }

  // With memory back: a direct-I/O query of the frequency reads its own
  // reply, then "*CLS" clears what an instrument queued for a query it
  // interrupted (-410), and a driver getter reads the frequency.
  bool QueriesReadTheirOwn(ViSession vi, const char* call, const Outcome& o) {
    const std::string after = std::string(call) + " (" + Hex(o.status) + "), then ";
    static constexpr char kQuery[] = "VOLT:FREQ?\n";
    ViInt64 count = 0;
    ViStatus st = mezt48_viWrite(vi, sizeof kQuery - 1, reinterpret_cast<const ViByte*>(kQuery), &count);
    if (st != VI_SUCCESS) {
      Fail(after + "the direct-I/O query", Hex(st) + " " + ErrorText(vi));
      return false;
    }
    ViByte reply[64] = {};
    st = mezt48_viRead(vi, sizeof reply, reply, &count);
    const std::string read(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(count));
    if (st != VI_SUCCESS || read != "60\n") {
      Fail(after + "the direct-I/O read", Hex(st) + " '" + read + "' " + ErrorText(vi));
      return false;
    }
    static constexpr char kClear[] = "*CLS\n";
    st = mezt48_viWrite(vi, sizeof kClear - 1, reinterpret_cast<const ViByte*>(kClear), &count);
    ViReal64 frequency = 0;
    if (st == VI_SUCCESS) st = mezt48_GetAttributeViReal64(vi, "", MEZT48_ATTR_VOLTAGE_FREQUENCY, &frequency);
    if (st != VI_SUCCESS || frequency != kFrequency) {
      Fail(after + "the driver's query", Hex(st) + " " + std::to_string(frequency) + " " + ErrorText(vi));
      return false;
    }
    return true;
  }

  // One call of `kind` on `*vi`; false where a check failed.
  bool Make(Call kind, ViSession* vi, Thread& t) {
    ++calls_;
    mezt48_ClearError(*vi);
    switch (kind) {
      case kGet: {
        ViReal64 voltage = 0;
        const Outcome o = Windowed(t, [&] { return mezt48_GetAttributeViReal64(*vi, "", MEZT48_ATTR_VOLTAGE, &voltage); });
        if (o.status < VI_SUCCESS) return AfterFailure(*vi, "a getter", o);
        if (voltage == kVoltage) return true;
        Fail("a getter", "succeeded with " + std::to_string(voltage));
        return false;
      }
      case kSet: {
        const Outcome o = Windowed(t, [&] { return mezt48_SetAttributeViReal64(*vi, "", MEZT48_ATTR_VOLTAGE, kVoltage); });
        return o.status >= VI_SUCCESS || AfterFailure(*vi, "a setter", o);
      }
      case kDirect: {
        static constexpr char kQuery[] = "VOLT?\n";
        ViInt64 count = 0;
        Outcome o = Windowed(t, [&] {
          return mezt48_viWrite(*vi, sizeof kQuery - 1, reinterpret_cast<const ViByte*>(kQuery), &count);
        });
        if (o.status < VI_SUCCESS) return AfterFailure(*vi, "a direct-I/O write", o);
        ViByte reply[64] = {};
        o = Windowed(t, [&] { return mezt48_viRead(*vi, sizeof reply, reply, &count); });
        if (o.status < VI_SUCCESS) return AfterFailure(*vi, "a direct-I/O read", o);
        const std::string read(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(count));
        if (read == "1234.5\n") return true;
        Fail("a direct-I/O read", "succeeded with '" + read + "'");
        return false;
      }
      case kErrorQuery: {
        ViInt32 code = 0;
        char message[256] = {};
        const Outcome o = Windowed(t, [&] { return mezt48_error_query(*vi, &code, message); });
        if (o.status < VI_SUCCESS) return AfterFailure(*vi, "an error query", o);
        if (code == 0 || message[0] != '\0') return true;
        Fail("an error query", "succeeded with error " + std::to_string(code) + " and no text");
        return false;
      }
      case kReopen: {
        // A close that fails leaves the handle to a second close.
        Live(*vi, false);
        Outcome o = Windowed(t, [&] { return mezt48_close(*vi); });
        if (o.status != VI_SUCCESS) {
          ++failures_;
          const std::string text = ErrorText(*vi);
          if (!o.refused || text.empty()) {
            Fail("a close", Hex(o.status) + " '" + text + "'" + (o.refused ? "" : " with memory to spare"));
            return false;
          }
          if (const ViStatus again = mezt48_close(*vi); again != VI_SUCCESS) {
            Fail("a close, then a second close", Hex(again) + " " + ErrorText(*vi) + " " + ErrorText(VI_NULL));
            return false;
          }
        }
        *vi = VI_NULL;
        o = Windowed(t, [&] {
          return mezt48_InitWithOptions(resource_.c_str(), VI_TRUE, VI_FALSE, options_.c_str(), vi);
        });
        if (o.status == VI_SUCCESS) {
          Live(*vi, true);
          return true;
        }
        ++failures_;
        // An open that failed once it had a handle leaves its record there,
        // for a close to dispose of.
        const std::string text = ErrorText(*vi);
        if (!o.refused || text.empty()) {
          Fail("an open", Hex(o.status) + " '" + text + "'");
          return false;
        }
        if (*vi != VI_NULL && mezt48_close(*vi) != VI_SUCCESS) {
          Fail("an open, then the close of its handle", ErrorText(VI_NULL));
          return false;
        }
        *vi = Open();
        return *vi != VI_NULL;
      }
    }
    return false;
  }

  void Caller(int index, Clock::time_point end) {
    std::seed_seq seeds{seed_, static_cast<unsigned>(index)};
    Thread t{std::mt19937_64(seeds)};
    ViSession own = configuration_.shared ? VI_NULL : Open();
    ViSession* vi = configuration_.shared ? &shared_ : &own;
    // Odds of refusal 1 in 400 to 1 in 10 per allocation, bursts of up to
    // 8 allocations more.
    std::discrete_distribution<int> calls({3, 2, 3, 1, configuration_.shared ? 0.0 : 1.0});
    while (*vi != VI_NULL && !Failed() && Clock::now() < end) {
      t.odds = std::uniform_real_distribution<double>(1.0 / 400, 1.0 / 10)(t.draw);
      t.burst = std::uniform_int_distribution<std::uint32_t>(0, 8)(t.draw);
      const Call kind = static_cast<Call>(calls(t.draw));
      ViBoolean locked = VI_FALSE;
      if (configuration_.shared && mezt48_LockSession(*vi, &locked) != VI_SUCCESS) {
        Fail("a lock with memory to spare", ErrorText(*vi));
        break;
      }
      Make(kind, vi, t);
      if (locked) mezt48_UnlockSession(*vi, &locked);
    }
    Live(own, false);
    if (own != VI_NULL && mezt48_close(own) != VI_SUCCESS) Fail("a close with memory to spare", ErrorText(VI_NULL));
  }

  const Configuration& configuration_;
  const std::string resource_;
  const std::string options_;
  const unsigned seed_;
  const Clock::duration length_;
  ViSession shared_ = VI_NULL;
  std::atomic<long> calls_{0};
  std::atomic<long> failures_{0};
  long forks_ = 0;
  mutable std::mutex mutex_;
  std::string failure_;
  std::vector<ViSession> live_;  // under mutex_
};

TEST(Memory, Soak) {
  const Length length = ReadLength();
  ASSERT_EQ(length.error, "");
  const std::vector<unsigned> seeds = Seeds(length, kFixedSeeds);
  const EmulatorProcess emulator(
      EmulatorOptions().WithVxi11().WithLifetime(static_cast<int>(length.seconds) + 300));
  setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(emulator.PortmapperPort()).c_str(), 1);
  test::RawClient client(emulator.Port());
  client.Send("EMU:VAL VOLT,1234.5\n");
  client.Send("EMU:VAL VOLT:FREQ,60\n");
  client.Query("*OPC?\n");
  const auto each = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      length.seconds / static_cast<double>(seeds.size() * std::size(kConfigurations))));
  for (unsigned seed : seeds) {
    for (const Configuration& configuration : kConfigurations) {
      MemoryRun run(emulator, configuration, seed, each);
      const Clock::time_point start = Clock::now();
      const std::string failure = run.Go();
      std::printf("[ soak     ] Memory seed %u, %s: %.1f s, %ld calls, %ld failed where memory ran out, %ld forks\n",
                  seed, configuration.name, std::chrono::duration<double>(Clock::now() - start).count(), run.Calls(),
                  run.Failures(), run.Forks());
      std::fflush(stdout);
      ASSERT_EQ(failure, "") << "seed " << seed << ", " << configuration.name
                             << "\n  replay: MEZT48_SOAK_SEED=" << seed
                             << " build/test/tests/soak/soak --gtest_filter='Memory.*'";
    }
  }
  unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
}

}  // namespace
}  // namespace mezt48::soak
