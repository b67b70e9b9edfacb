// A 64 KiB IEEE 488.2 definite-length block from the instrument emulator
// over TCP, read whole as direct I/O reads a response (`mezt48_viRead`,
// `ReadBytes`): one read of the VISA session that ends where the reply
// ends, keeping all of it (`ReadBytes`) or as much as a caller's buffer of
// the block's size takes (`mezt48_viRead`); against a plain socket that
// sends the same query and recv()s until the whole reply has arrived, in
// the same run. Pinned to one processor, as the query benchmark is.
//
// And a 16 MiB block read whole by mezt48_viRead into a buffer of its size
// through a driver session on the emulator, and read whole into the array
// the session hands out (IMessage::Read keeping all of it, as the driver's
// ReadBytes reads a response and hands that array on), each side by side
// with a plain socket that reads it into a buffer of its own
// (bench/visa/paired_reads.h): the processor time of each, and the most
// memory the read holds beyond the caller's buffer or the array.
//
// And blocks of 2, 8 and 16 MiB read whole over the emulator's VXI-11 front
// end, which serves a reply in pieces of 4 KiB: the time per piece
// ("ms_per_piece", of the wall clock, the emulator's work included), which
// is to stay the same whatever the block's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/visa/emulator_driver.h"
#include "bench/visa/emulator_session.h"
#include "bench/visa/paired_reads.h"
#include "mezt48.h"
#include "mezt48/platform/visacom_bytes.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::SafeArrayPtr;

constexpr std::size_t kBlockSize = 64 << 10;
const std::string kQuery = "EMU:BLOCK? " + std::to_string(kBlockSize) + "\n";
// "#5", five digits, the data and the line feed.
constexpr std::size_t kReplySize = 2 + 5 + kBlockSize + 1;

// The plain reader: sends the query and recv()s until `size` bytes of the
// reply have come into `into`.
bool PlainRead(mezt48::test::RawClient& client, std::string_view query, char* into, std::size_t size) {
  client.Send(query);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(client.Fd(), into + got, size - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size;
}

void PlainSocket(benchmark::State& state) {
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  std::vector<char> reply(kReplySize);
  for (auto _ : state) {
    if (!PlainRead(client, kQuery, reply.data(), kReplySize)) state.SkipWithError("recv failed");
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

// `keep`: what the read keeps of the reply (VisaCom_kKeepWhole: all).
void WholeRead(benchmark::State& state, std::size_t keep) {
  ComPtr<IMessage> m = mezt48::bench::OpenEmulatorMessage(state);
  if (!m) return;
  BStr query(kQuery);
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  const std::size_t keepBefore = VisaCom_SetWholeReplyKeep(keep);
  for (auto _ : state) {
    LONG written = 0;
    SafeArrayPtr reply;
    if (FAILED(m->WriteString(query.Get(), &written)) || FAILED(m->Read(0x7FFFFFFF, reply.Out())))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply.Get());
  }
  VisaCom_SetWholeReplyKeep(keepBefore);
  VisaCom_SetReadWholeReplies(wholeBefore);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
  m->Close();
}

void WholeReadKeepingAll(benchmark::State& state) { WholeRead(state, VisaCom_kKeepWhole); }
void WholeReadKeepingTheBuffer(benchmark::State& state) { WholeRead(state, kReplySize); }

// The emulator's largest block: "#8", eight digits, the data and the line
// feed.
constexpr std::size_t kLargeBlock = 16 << 20;
constexpr std::size_t kLargeReply = 2 + 8 + kLargeBlock + 1;

void LargeBlockViReadAgainstPlainSocket(benchmark::State& state) {
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  const ViSession vi = mezt48::bench::OpenEmulatorDriver(state);
  if (vi == 0) return;
  const std::string query = "EMU:BLOCK? " + std::to_string(kLargeBlock) + "\n";
  // Both buffers are the reply's size, and touched before any read.
  std::vector<char> plain(kLargeReply, 1);
  std::vector<ViByte> buffer(kLargeReply, 1);
  mezt48::bench::PairedWholeReads(
      state, kLargeReply, mezt48::bench::Peak::kBeyondTheBuffer,
      [&] { return PlainRead(client, query, plain.data(), kLargeReply); },
      [&] {
        ViInt64 written = 0, got = 0;
        return mezt48_viWrite(vi, static_cast<ViInt64>(query.size()), reinterpret_cast<const ViByte*>(query.data()),
                              &written) >= VI_SUCCESS &&
               mezt48_viRead(vi, static_cast<ViInt64>(buffer.size()), buffer.data(), &got) >= VI_SUCCESS &&
               got == static_cast<ViInt64>(kLargeReply) && std::memcmp(buffer.data(), plain.data(), kLargeReply) == 0;
      });
  mezt48_close(vi);
}

// Interleaved so that all see the same machine state.
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(WholeReadKeepingAll)->UseRealTime();
BENCHMARK(WholeReadKeepingTheBuffer)->UseRealTime();
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(WholeReadKeepingAll)->UseRealTime();
BENCHMARK(WholeReadKeepingTheBuffer)->UseRealTime();
BENCHMARK(LargeBlockViReadAgainstPlainSocket)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void LargeBlockReadToAnArrayAgainstPlainSocket(benchmark::State& state) {
  ComPtr<IMessage> m = mezt48::bench::OpenEmulatorMessage(state);
  if (!m) return;
  mezt48::test::RawClient client(mezt48::bench::PinnedEmulator().Port());
  m->put_Timeout(60000);
  const std::string query = "EMU:BLOCK? " + std::to_string(kLargeBlock) + "\n";
  BStr text(query);
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  // The plain reader takes fresh memory for each reply too, as the array
  // handed out is.
  mezt48::bench::PairedWholeReads(
      state, kLargeReply, mezt48::bench::Peak::kBeyondTheArray,
      [&] {
        const std::unique_ptr<char[]> plain(new char[kLargeReply]);
        benchmark::DoNotOptimize(plain.get());
        return PlainRead(client, query, plain.get(), kLargeReply);
      },
      [&] {
        LONG written = 0;
        SafeArrayPtr reply;
        LONG upper = -1;
        return SUCCEEDED(m->WriteString(text.Get(), &written)) && SUCCEEDED(m->Read(0x7FFFFFFF, reply.Out())) &&
               SUCCEEDED(SafeArrayGetUBound(reply.Get(), 1, &upper)) && upper + 1 == static_cast<LONG>(kLargeReply);
      });
  VisaCom_SetReadWholeReplies(wholeBefore);
  m->Close();
}

BENCHMARK(LargeBlockReadToAnArrayAgainstPlainSocket)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The emulator with its VXI-11 front end, pinned as the other.
mezt48::test::EmulatorProcess& PinnedVxi11Emulator() {
  static auto* emu = [] {
    const int cpu = mezt48::test::FirstAllowedProcessor();
    mezt48::test::PinToProcessor(cpu);
    auto* e = new mezt48::test::EmulatorProcess(
        mezt48::test::EmulatorOptions().WithCpu(cpu).WithLifetime(3600).WithVxi11());
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(e->PortmapperPort()).c_str(), 1);
    return e;
  }();
  return *emu;
}

// The emulator's VXI-11 front end answers each device_read with a piece of
// at most 4 KiB.
constexpr std::size_t kEmulatorPiece = 4096;
using Clock = std::chrono::steady_clock;

void BlockOverTheEmulatorsVxi11(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t replySize = 2 + std::to_string(size).size() + size + 1;
  ViSession vi = 0;
  if (mezt48_InitWithOptions(PinnedVxi11Emulator().Vxi11Resource().c_str(), VI_FALSE, VI_FALSE,
                             "QueryInstrStatus=false, Cache=false", &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the emulator over VXI-11");
    return;
  }
  mezt48_SetAttributeViInt32(vi, "", MEZT48_ATTR_IO_TIMEOUT, 60000);
  const std::string query = "EMU:BLOCK? " + std::to_string(size) + "\n";
  std::vector<ViByte> buffer(replySize, 1);
  Clock::duration took{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    ViInt64 written = 0, got = 0;
    if (mezt48_viWrite(vi, static_cast<ViInt64>(query.size()), reinterpret_cast<const ViByte*>(query.data()),
                       &written) < VI_SUCCESS ||
        mezt48_viRead(vi, static_cast<ViInt64>(buffer.size()), buffer.data(), &got) < VI_SUCCESS ||
        got != static_cast<ViInt64>(replySize)) {
      state.SkipWithError("the read failed");
      break;
    }
    took += Clock::now() - start;
  }
  const auto pieces = static_cast<double>(state.iterations() * ((size + kEmulatorPiece - 1) / kEmulatorPiece));
  state.counters["ms_per_piece"] = std::chrono::duration<double, std::milli>(took).count() / pieces;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  mezt48_close(vi);
}

BENCHMARK(BlockOverTheEmulatorsVxi11)->Arg(2 << 20)->Arg(8 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
