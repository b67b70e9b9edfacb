// What the VISA benchmarks share: the instrument emulator, pinned with the
// benchmark to one processor (the lowest they may run on, so `taskset -c N`
// chooses it): an exchange then costs two context switches instead of
// cross-processor wake-ups, whose latency on a shared machine varies far
// more than the code under test; and a session of the VISA COM stand-in on
// it with the termination character enabled.
#pragma once

#include <benchmark/benchmark.h>

#include "emulator/emulator_process.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/visacom.h"

namespace mezt48::bench {

inline test::EmulatorProcess& PinnedEmulator() {
  static auto* emu = [] {
    const int cpu = test::FirstAllowedProcessor();
    test::PinToProcessor(cpu);
    return new test::EmulatorProcess(test::EmulatorOptions().WithCpu(cpu).WithLifetime(3600));
  }();
  return *emu;
}

// Null (the benchmark skipped with the reason) when the emulator cannot be
// opened.
inline ComPtr<IMessage> OpenEmulatorMessage(benchmark::State& state) {
  ComPtr<IResourceManager> rm;
  VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                         reinterpret_cast<void**>(rm.GetAddressOf()));
  ComPtr<IVisaSession> session;
  BStr name(PinnedEmulator().Resource());
  ComPtr<IMessage> m;
  if (!rm || FAILED(rm->Open(name.Get(), NO_LOCK, 10000, nullptr, session.GetAddressOf()))) {
    state.SkipWithError("cannot open the emulator");
    return m;
  }
  QueryInterfaceTo(session.Get(), &m);
  m->put_TerminationCharacterEnabled(VARIANT_TRUE);
  return m;
}

}  // namespace mezt48::bench
