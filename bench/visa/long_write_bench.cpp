// A long message written with mezt48_viWrite through a driver session on
// the instrument emulator, against a plain loop of send() of the same bytes
// on a connection of its own to the same emulator, both in each iteration
// so that both see the same machine state: the processor time of each (the
// benchmark thread's alone), reported as "plain_us" and "driver_us" per
// message and "cpu_ratio" (the driver's over the plain loop's, over all
// iterations). The message is plain text without a query, which the
// session looks through whole ("PROG:NAME xxx...", then a line feed), of
// 4 KiB, 64 KiB and 1 MiB. After each message, and outside the time
// counted, each side asks "*OPC?" and reads the answer, so that the
// emulator has taken all of it before the next.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "bench/visa/emulator_driver.h"
#include "bench/visa/emulator_session.h"
#include "bench/visa/paired_reads.h"
#include "mezt48.h"

namespace {

// "PROG:NAME ", `size` bytes in all with the line feed.
std::string Message(std::size_t size) {
  std::string text = "PROG:NAME ";
  for (std::size_t i = text.size(); i + 1 < size; ++i) text += static_cast<char>('a' + i % 26);
  return text + "\n";
}

bool PlainSend(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LongWriteAgainstPlainSend(benchmark::State& state) {
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  const ViSession vi = mezt48::bench::OpenEmulatorDriver(state);
  if (vi == 0) return;
  const std::string message = Message(static_cast<std::size_t>(state.range(0)));
  const std::string opc = "*OPC?\n";
  char answer[64];
  double plainCpu = 0, driverCpu = 0;
  for (auto _ : state) {
    double before = mezt48::bench::ThreadCpuSeconds();
    const bool sent = PlainSend(client.Fd(), message);
    plainCpu += mezt48::bench::ThreadCpuSeconds() - before;
    if (!sent || client.Query(opc) != "1\n") {
      state.SkipWithError("the plain send failed");
      break;
    }
    ViInt64 written = 0, got = 0;
    before = mezt48::bench::ThreadCpuSeconds();
    const ViStatus status = mezt48_viWrite(vi, static_cast<ViInt64>(message.size()),
                                           reinterpret_cast<const ViByte*>(message.data()), &written);
    driverCpu += mezt48::bench::ThreadCpuSeconds() - before;
    if (status < VI_SUCCESS || written != static_cast<ViInt64>(message.size()) ||
        mezt48_viWrite(vi, static_cast<ViInt64>(opc.size()), reinterpret_cast<const ViByte*>(opc.data()), &written) <
            VI_SUCCESS ||
        mezt48_viRead(vi, sizeof answer, reinterpret_cast<ViByte*>(answer), &got) < VI_SUCCESS ||
        std::string_view(answer, static_cast<std::size_t>(got)) != "1\n") {
      state.SkipWithError("the driver's write failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && plainCpu > 0) {
    state.counters["plain_us"] = plainCpu / n * 1e6;
    state.counters["driver_us"] = driverCpu / n * 1e6;
    state.counters["cpu_ratio"] = driverCpu / plainCpu;
  }
  mezt48_close(vi);
}

BENCHMARK(LongWriteAgainstPlainSend)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
