// Reading the AC withstanding test voltage, each side by side with its
// baseline in one run; the benchmark (and the emulator) run pinned to one
// processor, the lowest it may run on (`taskset -c N` chooses it).
//   R1: IMelcaroZt48SourceACW::get_Voltage of a driver initialised on the
//       instrument emulator over TCP, against a plain socket client
//       sending "VOLT?" to the same emulator and reading the line back (and,
//       between the two, the same query through the VISA COM layer alone),
//       and the same query through pyvisa with the pyvisa-py backend (the
//       system Python, a child process pinned with the benchmark).
//   The same get_Voltage over VXI-11 (the emulator's link), against a
//   minimal VXI-11 client's device_write of "VOLT?" and device_read of the
//   line (bench/visa/vxi11_mini_client.h).
//   Each R1 case but pyvisa-py's counts its system calls per query
//   ("syscalls").
//   R4: mezt48_GetVoltage on a C session initialised in simulation, against
//       a plain virtual call that returns a double.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/simulated_calls.h"
#include "bench/visa/system_calls.h"
#include "bench/visa/vxi11_mini_client.h"
#include "core/melcaro_zt48.h"
#include "emulator/emulator_process.h"
#include "mezt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/visacom.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48 {
namespace {

bench::PrivateRegistry privateRegistry;

ComApartment& Apartment() {
  static ComApartment apartment;
  return apartment;
}

test::EmulatorProcess& Emulator() {
  static auto* emulator = [] {
    const int cpu = test::FirstAllowedProcessor();
    test::PinToProcessor(cpu);
    auto* started = new test::EmulatorProcess(test::EmulatorOptions().WithCpu(cpu).WithLifetime(3600).WithVxi11());
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(started->PortmapperPort()).c_str(), 1);
    return started;
  }();
  return *emulator;
}

// --- R1

void BM_R1_PlainSocketQuery(benchmark::State& state) {
  test::RawClient client(Emulator().Port());
  client.Query("VOLT 1500\n*OPC?\n");
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    std::string reply = client.Query("VOLT?\n");
    if (reply != "1500\n") state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(reply);
  }
}

// A VISA COM session on the emulator, the termination character enabled.
struct VisaSession {
  ComPtr<IMessage> message;
  VisaSession() {
    Apartment();
    ComPtr<IResourceManager> rm;
    VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                           reinterpret_cast<void**>(rm.GetAddressOf()));
    ComPtr<IVisaSession> session;
    BStr name(Emulator().Resource());
    if (!rm || FAILED(rm->Open(name.Get(), NO_LOCK, 10000, nullptr, session.GetAddressOf())) ||
        FAILED(QueryInterfaceTo(session.Get(), &message)))
      message.Reset();
    else
      message->put_TerminationCharacterEnabled(VARIANT_TRUE);
  }
  ~VisaSession() {
    if (message) message->Close();
  }
};

// The VISA COM layer alone: the same query through IMessage (WriteString,
// then Read of the reply), to tell its share from the driver's.
void BM_R1_VisaMessageQuery(benchmark::State& state) {
  VisaSession visa;
  if (!visa.message) {
    state.SkipWithError("cannot open the emulator");
    return;
  }
  BStr query(u"VOLT?\n");
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    LONG written = 0;
    SafeArrayPtr reply;
    if (FAILED(visa.message->WriteString(query.Get(), &written)) || FAILED(visa.message->Read(4096, reply.Out())))
      state.SkipWithError("query failed");
    benchmark::DoNotOptimize(reply.Get());
  }
}

// The layer under the driver's buffers: the same query through the
// session's byte transfers (IMessageBytes), as the driver makes them.
void BM_R1_VisaBytesQuery(benchmark::State& state) {
  VisaSession visa;
  ComPtr<IMessageBytes> bytes;
  if (!visa.message || FAILED(QueryInterfaceTo(visa.message.Get(), &bytes))) {
    state.SkipWithError("cannot open the emulator");
    return;
  }
  static const BYTE set[] = {'V', 'O', 'L', 'T', ' ', '1', '5', '0', '0', '\n'};
  static const BYTE query[] = {'V', 'O', 'L', 'T', '?', '\n'};
  BYTE reply[4096];
  LONG sent = 0;
  bytes->WriteBytes(set, sizeof set, &sent);
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    LONG written = 0, got = 0;
    if (FAILED(bytes->WriteBytes(query, sizeof query, &written)) || FAILED(bytes->ReadBytes(sizeof reply, reply, &got)) ||
        got != 5)
      state.SkipWithError("query failed");
    benchmark::DoNotOptimize(reply);
  }
}

// A driver initialised on the emulator through its own Initialize, over
// its socket or its VXI-11 link.
struct InstrumentDriver {
  ComPtr<MelcaroZt48> driver;
  ComPtr<IIviDriver> ivi;
  ComPtr<IMelcaroZt48SourceACW> acw;
  std::string error;

  explicit InstrumentDriver(test::Link link = test::Link::kSocket) {
    Apartment();
    BStr resource(Emulator().Resource(link)), options(u"");
    if (FAILED(MelcaroZt48::CreateInstance(driver.GetAddressOf())) || FAILED(driver.As(&ivi)) ||
        FAILED(ivi->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_FALSE, options.Get())) ||
        FAILED(driver.As(&acw)) || FAILED(acw->put_Voltage(1500)))
      error = "the driver does not initialise on the emulator";
  }
  ~InstrumentDriver() {
    if (ivi) ivi->Close();
  }
};

// Each case has its connection to the emulator open only while it runs, so
// that the emulator serves one connection for each of them.
void DriverGetVoltage(benchmark::State& state, test::Link link) {
  InstrumentDriver d(link);
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  double value = 0;
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    HRESULT hr = d.acw->get_Voltage(&value);
    if (hr != S_OK || value != 1500) state.SkipWithError("get_Voltage failed");
    benchmark::DoNotOptimize(value);
  }
}

void BM_R1_DriverGetVoltage(benchmark::State& state) { DriverGetVoltage(state, test::Link::kSocket); }

void BM_R1_Vxi11MinimalQuery(benchmark::State& state) {
  bench::MiniClient client(bench::MiniClient::CorePort(Emulator().PortmapperPort()));
  char reply[64];
  if (!client.Write("VOLT 1500\n")) {
    state.SkipWithError("the minimal client does not reach the emulator");
    return;
  }
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    if (!client.Write("VOLT?\n") || client.Read(reply, sizeof reply) != 5 || std::string(reply, 5) != "1500\n")
      state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_R1_Vxi11DriverGetVoltage(benchmark::State& state) { DriverGetVoltage(state, test::Link::kVxi11); }

// The driver below the entry frame: the node's query of its pending command
// and read format (pushed once, as the frame pushes them for each call)
// through the instrument session, its buffers and the scanf engine.
void BM_R1_NodeQuery(benchmark::State& state) {
  InstrumentDriver d;
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  d.driver->PushPendingCommand("VOLT?");
  d.driver->PushPendingReadFormat("%lf");
  double value = 0;
  bench::SystemCallCount calls(state);
  for (auto _ : state) {
    FormatArg target = MakeFormatArg(&value);
    ArgCursor cursor(&target, 1);
    HRESULT hr = d.driver->QueryPendingCommandV(-2, cursor);
    if (hr != S_OK || value != 1500) state.SkipWithError("the query failed");
    benchmark::DoNotOptimize(value);
  }
  d.driver->PopPendingReadFormat();
  d.driver->PopPendingCommand();
}

// pyvisa with the pyvisa-py backend in a child process of the system
// Python (bench/source/pyvisa_query.py), which inherits the benchmark's
// processor: asked for a batch of queries, it answers with their time.
class PyvisaPy {
 public:
  PyvisaPy() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      const std::string resource = Emulator().Resource();
      execl("/usr/bin/python3", "python3", MEZT48_PYVISA_HELPER, resource.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    requests_ = fdopen(toChild[1], "w");
    answers_ = fdopen(fromChild[0], "r");
    char line[64] = "";
    ready_ = answers_ && std::fgets(line, sizeof line, answers_) && std::string(line) == "ready\n";
  }
  ~PyvisaPy() {
    if (requests_) std::fclose(requests_);
    if (answers_) std::fclose(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  PyvisaPy(const PyvisaPy&) = delete;
  PyvisaPy& operator=(const PyvisaPy&) = delete;

  bool Ready() const { return ready_; }
  // The seconds `count` queries took; negative when they failed.
  double Batch(int count) {
    char line[64] = "";
    if (std::fprintf(requests_, "%d\n", count) < 0 || std::fflush(requests_) != 0 ||
        !std::fgets(line, sizeof line, answers_))
      return -1;
    return std::strtod(line, nullptr) * 1e-9;
  }

 private:
  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
  bool ready_ = false;
};

// Each iteration is a batch of queries timed by the child; the time shown is
// per query.
constexpr int kPyvisaBatch = 100;

void BM_R1_PyvisaPyQuery(benchmark::State& state) {
  Emulator();  // pinned before the child starts
  PyvisaPy py;
  if (!py.Ready()) {
    state.SkipWithError("skipped: pyvisa with the pyvisa-py backend does not run under /usr/bin/python3 "
                        "(Debian package python3-pyvisa-py)");
    return;
  }
  for (auto _ : state) {
    double seconds = py.Batch(kPyvisaBatch);
    if (seconds < 0) {
      state.SkipWithError("the pyvisa-py queries failed");
      break;
    }
    state.SetIterationTime(seconds / kPyvisaBatch);
  }
}

// --- R4

void BM_R4_PlainVirtualCall(benchmark::State& state) { bench::RunPlainVirtualCall(state); }

void BM_R4_CGetVoltageSimulated(benchmark::State& state) {
  Apartment();
  bench::RunCGetVoltageSimulated(state);
}

// Each pair interleaved twice, so that both sides see the same machine state.
BENCHMARK(BM_R1_PlainSocketQuery)->UseRealTime();
BENCHMARK(BM_R1_VisaMessageQuery)->UseRealTime();
BENCHMARK(BM_R1_VisaBytesQuery)->UseRealTime();
BENCHMARK(BM_R1_NodeQuery)->UseRealTime();
BENCHMARK(BM_R1_DriverGetVoltage)->UseRealTime();
BENCHMARK(BM_R1_Vxi11MinimalQuery)->UseRealTime();
BENCHMARK(BM_R1_Vxi11DriverGetVoltage)->UseRealTime();
BENCHMARK(BM_R1_PyvisaPyQuery)->UseManualTime()->Iterations(100);
BENCHMARK(BM_R1_PlainSocketQuery)->UseRealTime();
BENCHMARK(BM_R1_VisaMessageQuery)->UseRealTime();
BENCHMARK(BM_R1_VisaBytesQuery)->UseRealTime();
BENCHMARK(BM_R1_NodeQuery)->UseRealTime();
BENCHMARK(BM_R1_DriverGetVoltage)->UseRealTime();
BENCHMARK(BM_R1_Vxi11MinimalQuery)->UseRealTime();
BENCHMARK(BM_R1_Vxi11DriverGetVoltage)->UseRealTime();
BENCHMARK(BM_R1_PyvisaPyQuery)->UseManualTime()->Iterations(100);
BENCHMARK(BM_R4_PlainVirtualCall);
BENCHMARK(BM_R4_CGetVoltageSimulated);
BENCHMARK(BM_R4_PlainVirtualCall);
BENCHMARK(BM_R4_CGetVoltageSimulated);

}  // namespace
}  // namespace mezt48

BENCHMARK_MAIN();
