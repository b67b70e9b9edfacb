// Reading replies through the scanf engine (over the session's read
// buffer) side by side with the C library's sscanf and strtod on the same
// text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/formatted_io.h"
#include "io/instr_buffer.h"
#include "io/io_test_support.h"

namespace {

// A device that answers every read with the same reply, ended with END.
// The read buffer fetches through LowLevelReadForBuffer, so that is the one
// to answer; the plain read serves FlushRead.
class RepeatingDevice : public mezt48::test::FakeDevice {
 public:
  explicit RepeatingDevice(std::string reply) : reply_(std::move(reply)) {}
  HRESULT LowLevelReadForBuffer(BYTE* data, LONG count, LONG* actual) override {
    LONG n = std::min<LONG>(count, static_cast<LONG>(reply_.size()));
    std::memcpy(data, reply_.data(), static_cast<std::size_t>(n));
    if (actual) *actual = n;
    return S_OK;
  }

 private:
  std::string reply_;
};

std::string ListReply() {
  std::string reply;
  for (int i = 0; i < 100; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "%s%.15g", i ? "," : "", 0.125 * i + 1.0 / 3.0);
    reply += value;
  }
  return reply;
}

const char kReal[] = "1.23456789012345E+01";

void ScanfReal(benchmark::State& state) {
  RepeatingDevice device(std::string(kReal) + "\n");
  mezt48::test::FakeReporter reporter;
  mezt48::CInstrBuffer buffer(&device, &reporter, "\n", "\n");
  buffer.Initialize();
  double v = 0;
  for (auto _ : state) {
    // A read that fails would time only its failure path.
    if (mezt48::CFormattedIo::ScanfArgs(&buffer, nullptr, "%lf", &v) != S_OK || v != 12.3456789012345) {
      state.SkipWithError("the reply was not read");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(ScanfReal);

void SscanfReal(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    std::sscanf(kReal, "%lf", &v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(SscanfReal);

void StrtodReal(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    v = std::strtod(kReal, nullptr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(StrtodReal);

void ScanfRealList(benchmark::State& state) {
  RepeatingDevice device(ListReply() + "\n");
  mezt48::test::FakeReporter reporter;
  mezt48::CInstrBuffer buffer(&device, &reporter, "\n", "\n");
  buffer.Initialize();
  double values[100];
  for (auto _ : state) {
    values[99] = -1;
    if (mezt48::CFormattedIo::ScanfArgs(&buffer, nullptr, "%,100lf", values) != S_OK || values[99] < 12) {
      state.SkipWithError("the reply was not read");
      break;
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(ScanfRealList);

void SscanfRealList(benchmark::State& state) {
  std::string reply = ListReply();
  double values[100];
  for (auto _ : state) {
    const char* p = reply.c_str();
    for (int i = 0; i < 100; ++i) {
      int used = 0;
      std::sscanf(p, i ? ",%lf%n" : "%lf%n", &values[i], &used);
      p += used;
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(SscanfRealList);

void StrtodRealList(benchmark::State& state) {
  std::string reply = ListReply();
  double values[100];
  for (auto _ : state) {
    char* p = reply.data();
    for (int i = 0; i < 100; ++i) {
      values[i] = std::strtod(p, &p);
      if (*p == ',') ++p;
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(StrtodRealList);

}  // namespace

BENCHMARK_MAIN();
