// One "*IDN?" query against the instrument emulator on loopback, through
// the VISA COM session's TCP socket transport and through a plain socket
// client (one send, recv up to the line feed), in the same run. The
// benchmark and the emulator are pinned to one processor (the lowest they
// may run on, so `taskset -c N` chooses it): a query then costs
// two context switches instead of cross-processor wake-ups, whose latency
// on a shared machine varies far more than the code under test.
#include <benchmark/benchmark.h>
#include <memory>

#include "emulator/emulator_process.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/visacom.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::SafeArrayPtr;
using mezt48::test::EmulatorOptions;
using mezt48::test::EmulatorProcess;

constexpr char kQuery[] = "*IDN?\n";

EmulatorProcess& Emulator() {
  static auto* emu = [] {
    const int cpu = mezt48::test::FirstAllowedProcessor();
    mezt48::test::PinToProcessor(cpu);
    return new EmulatorProcess(EmulatorOptions().WithCpu(cpu).WithLifetime(3600));
  }();
  return *emu;
}

void PlainSocket(benchmark::State& state) {
  mezt48::test::RawClient client(Emulator().Port());
  for (auto _ : state) {
    std::string reply = client.Query(kQuery);
    if (reply.empty()) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
  }
}

void VisaSession(benchmark::State& state) {
  ComPtr<IResourceManager> rm;
  VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                         reinterpret_cast<void**>(rm.GetAddressOf()));
  ComPtr<IVisaSession> session;
  BStr name(Emulator().Resource());
  if (FAILED(rm->Open(name.Get(), NO_LOCK, 10000, nullptr, session.GetAddressOf()))) {
    state.SkipWithError("cannot open the emulator");
    return;
  }
  ComPtr<IMessage> m;
  mezt48::QueryInterfaceTo(session.Get(), &m);
  m->put_TerminationCharacterEnabled(VARIANT_TRUE);
  BStr query(kQuery);
  for (auto _ : state) {
    LONG written = 0;
    SafeArrayPtr reply;
    if (FAILED(m->WriteString(query.Get(), &written)) || FAILED(m->Read(4096, reply.Out())))
      state.SkipWithError("query failed");
    benchmark::DoNotOptimize(reply.Get());
  }
  m->Close();
}

// Interleaved so that both see the same machine state.
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(VisaSession)->UseRealTime();
BENCHMARK(PlainSocket)->UseRealTime();
BENCHMARK(VisaSession)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
