// Starts the instrument emulator (mezt48_emulator) for a test and talks to
// it over plain sockets.
//
//   mezt48::test::EmulatorProcess emu;                 // free loopback port
//   open emu.Resource()                                // TCPIP0::127.0.0.1::<port>::SOCKET
//   mezt48::test::EmulatorProcess slow(EmulatorOptions().WithFault("SLOW,800"));
//   mezt48::test::EmulatorProcess logged(EmulatorOptions().WithLog());  // logged.Received()
//   mezt48::test::EmulatorProcess all(EmulatorOptions().WithPty().WithVxi11());
//   open all.SerialResource()                          // ASRL/dev/pts/<n>::INSTR
//   setenv("MEZT48_VXI11_PORTMAPPER_PORT", all.PortmapperPort()), open all.Vxi11Resource()
//
// All front ends serve the same instrument.
// The emulator dies with the test process (and on its own after its
// lifetime). See emulator.cpp for its commands, controls and fault modes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mezt48::test {

// The front ends, for tests that run over each: a raw socket, a serial line
// (the pseudo-terminal) and a VXI-11 link.
enum class Link { kSocket, kSerial, kVxi11 };
const char* LinkName(Link link);  // "Socket", "Serial", "Vxi11"

struct EmulatorOptions {
  std::string model = "ZT4800";
  std::string fault;          // initial fault mode, such as "SLOW,800"
  bool log = false;           // keep a log of the received messages
  int lifetimeSeconds = 300;  // exits on its own afterwards
  int cpu = -1;               // pins the emulator to this processor
  bool pty = false;           // also answers on a pseudo-terminal
  int vxi11 = -1;             // also serves VXI-11, its portmapper on this port (0: a free one)

  EmulatorOptions& WithModel(std::string m) { model = std::move(m); return *this; }
  EmulatorOptions& WithFault(std::string f) { fault = std::move(f); return *this; }
  EmulatorOptions& WithLog() { log = true; return *this; }
  EmulatorOptions& WithCpu(int c) { cpu = c; return *this; }
  EmulatorOptions& WithLifetime(int seconds) { lifetimeSeconds = seconds; return *this; }
  EmulatorOptions& WithPty() { pty = true; return *this; }
  EmulatorOptions& WithVxi11(int portmapperPort = 0) { vxi11 = portmapperPort; return *this; }
};

class EmulatorProcess {
 public:
  // Starts the emulator and waits (up to 30 s) for its port; throws
  // std::runtime_error when it cannot start.
  explicit EmulatorProcess(EmulatorOptions options = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  int Port() const { return port_; }
  // "TCPIP0::127.0.0.1::<port>::SOCKET".
  std::string Resource() const;
  // With WithPty: the pseudo-terminal ("/dev/pts/3") and its resource name
  // ("ASRL/dev/pts/3::INSTR").
  const std::string& PtyPath() const { return ptyPath_; }
  std::string SerialResource() const { return "ASRL" + ptyPath_ + "::INSTR"; }
  // With WithVxi11: the port of its portmapper, which VXI-11 sessions find
  // through MEZT48_VXI11_PORTMAPPER_PORT, and "TCPIP::127.0.0.1::inst0::INSTR".
  int PortmapperPort() const { return portmapperPort_; }
  std::string Vxi11Resource() const { return "TCPIP::127.0.0.1::inst0::INSTR"; }
  // The resource of one of the front ends.
  std::string Resource(Link link) const;
  // Messages received so far, one per line, terminators removed and bytes
  // outside printable ASCII as \xNN (needs options.log). The emulator logs
  // a message before it answers, so after a query's reply has arrived the
  // log holds everything sent before it.
  std::vector<std::string> Received() const;
  // Stops the emulator now (the destructor does it otherwise).
  void Stop();

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string ptyPath_;
  int portmapperPort_ = 0;
  std::string directory_;
  std::string logPath_;
};

// Runs the emulator with `arguments` and waits for it to exit, up to 10 s
// (one that runs on longer is stopped): its exit status (-1 when it did
// not exit by itself) and what it wrote.
struct EmulatorExit {
  int status = -1;
  std::string out, err;  // standard output and standard error
};
EmulatorExit RunEmulator(const std::vector<std::string>& arguments);

// A plain blocking TCP client: the baseline for tests and benchmarks.
class RawClient {
 public:
  explicit RawClient(int port);  // throws std::runtime_error
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // One send() of the text.
  void Send(std::string_view text);
  // Bytes up to and including the next line feed; empty when the peer
  // closed or nothing came within timeoutMs.
  std::string ReadLine(int timeoutMs = 10000);
  // send then ReadLine, the plain query of the benchmarks.
  std::string Query(std::string_view text, int timeoutMs = 10000);
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// A free loopback port that nobody listens on: a connection to it is
// refused.
int ClosedLoopbackPort();

// A loopback port where connections are taken (by the kernel) and nothing
// is ever answered, for as long as the object lives.
class SilentListener {
 public:
  SilentListener();  // throws std::runtime_error
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Pins the calling thread to one processor (false when it cannot).
bool PinToProcessor(int cpu);
// The lowest processor the calling thread may run on (0 when unknown), so
// that `taskset -c N` chooses the processor a benchmark pins itself to.
int FirstAllowedProcessor();

}  // namespace mezt48::test
