/*
 * Runs the emulator as a child process for tests and gives them plain loopback sockets to talk to
 * it or to stand in for a peer. A long-lived emulator is started by the EmulatorProcess
 * constructor, which waits for the announced ports and paths before it returns, and is ended by
 * Stop; RunEmulator instead runs one to its exit and collects its output. Both go through Spawn
 * and read the child's pipes against a deadline, so a hung child fails a test rather than blocking
 * it.
 */
#include "emulator_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace mezt48::test {

namespace {

// Starts the emulator (`args`, its path first) in a child that dies with
// the test, its standard output to `outFd` and, unless -1, its standard
// error to `errFd`; its process id.
pid_t Spawn(std::vector<std::string>& args, int outFd, int errFd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Taken before the fork, so that the child can tell whether its parent died before prctl took
  // effect: no signal would come for a death already past, but getppid would then differ.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The emulator must not outlive the test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    // dup2 leaves the copy without the close-on-exec flag, so the standard streams survive execv
    // while the pipe's original descriptors, opened with O_CLOEXEC, close there.
    dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit rather than exit: the child of a failed execv must not run the test process's exit
    // handlers or flush its copied stdio buffers.
    _exit(127);
  }
  return pid;
}

}  // namespace

EmulatorProcess::EmulatorProcess(EmulatorOptions options) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = base + "/mezt48-emulator-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder for the emulator");
  directory_ = pattern;
  // Port 0 lets the system choose a free port, so emulators running side by side do not collide;
  // the chosen one is read back from the "PORT" line.
  std::vector<std::string> args = {MEZT48_EMULATOR_PATH, "--port", "0", "--model", options.model, "--lifetime-s",
                                   std::to_string(options.lifetimeSeconds)};
  if (!options.fault.empty()) args.insert(args.end(), {"--fault", options.fault});
  if (options.log) {
    logPath_ = directory_ + "/received.log";
    args.insert(args.end(), {"--log", logPath_});
  }
  if (options.cpu >= 0) args.insert(args.end(), {"--cpu", std::to_string(options.cpu)});
  if (options.pty) args.push_back("--pty");
  if (options.vxi11 >= 0) args.insert(args.end(), {"--vxi11", std::to_string(options.vxi11)});
  // The number of lines to wait for: "PORT" always comes, "PTY" and "VXI11" only when asked for.
  // With both options that makes 3.
  const std::size_t lines = 1 + (options.pty ? 1 : 0) + (options.vxi11 >= 0 ? 1 : 0);

  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  pid_ = Spawn(args, out[1], -1);
  // With the parent's copy of the write end closed, an emulator that exits early gives end of file
  // at once; otherwise the loop below would wait out its 30 seconds.
  close(out[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Newlines are counted, not reads, since one read may bring part of a line or several. The
  // emulator prints these lines only once its front ends listen, so a client may connect as soon
  // as the constructor returns.
  while (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n')) < lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::vector<std::string> said;
  for (std::size_t at = 0, end; (end = line.find('\n', at)) != std::string::npos; at = end + 1)
    said.push_back(line.substr(at, end - at));
  // Pads with empty strings when the emulator said too little, so the indexing below stays in
  // range and sscanf simply fails to match.
  said.resize(lines);
  char path[256] = "";
  int core = 0;
  bool started = std::sscanf(said[0].c_str(), "PORT %d", &port_) == 1 && port_ > 0;
  if (started && options.pty) {
    started = std::sscanf(said[1].c_str(), "PTY %255s", path) == 1;
    ptyPath_ = path;
  }
  // The "VXI11" line comes last, at index 2 with a pseudo-terminal and 1 without, hence back().
  if (started && options.vxi11 >= 0)
    started = std::sscanf(said.back().c_str(), "VXI11 %d %d", &portmapperPort_, &core) == 2;
  if (!started) {
    // The destructor does not run for an object whose constructor throws, so the child is ended
    // and reaped here.
    Stop();
    throw std::runtime_error("the emulator did not start (" + std::string(MEZT48_EMULATOR_PATH) + ")");
  }
}

EmulatorProcess::~EmulatorProcess() {
  // The order matters: the child must have ended before its log is removed, and rmdir takes only
  // an empty folder.
  Stop();
  if (!logPath_.empty()) std::remove(logPath_.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

// May be called repeatedly: once the child is reaped pid_ is -1, and further calls, the
// destructor's included, return at once without signalling a process id that may have been reused.
void EmulatorProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

const char* LinkName(Link link) {
  switch (link) {
    case Link::kSocket: return "Socket";
    case Link::kSerial: return "Serial";
    default: return "Vxi11";
  }
}

std::string EmulatorProcess::Resource(Link link) const {
  switch (link) {
    case Link::kSocket: return Resource();
    case Link::kSerial: return SerialResource();
    default: return Vxi11Resource();
  }
}

std::string EmulatorProcess::Resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::vector<std::string> EmulatorProcess::Received() const {
  std::vector<std::string> lines;
  // Without the log option the path is empty, the open fails and the result is an empty list.
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

EmulatorExit RunEmulator(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {MEZT48_EMULATOR_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = Spawn(args, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  EmulatorExit result;
  std::string* texts[] = {&result.out, &result.err};
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ranOn = false;
  // Both pipes are watched together; draining one first could leave the child blocked on the other
  // once that was full, with neither side moving on.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
      ranOn = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores a negative descriptor and zeroes its revents, so a finished pipe drops out
        // while the other is still read; the loop ends when both are -1.
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (ranOn) kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A refused argument thus gives 2, the emulator's own exit status, while -1 stands for a run
  // past the deadline or a death by signal.
  result.status = !ranOn && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RawClient::RawClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  int on = 1;
  // Sends short messages at once instead of holding them back until earlier data are acknowledged,
  // which would distort timing.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::Send(std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // A send may take only part of the text, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into an error, and so an exception, instead of a SIGPIPE that would end the
    // test.
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// Returns one line with its line feed, or an empty string on a time-out, a closed connection or an
// error. Bytes beyond the line stay in pending_: if "A\nB\n" arrives at once, the first call
// returns "A\n" and the next "B\n" without touching the socket. An incomplete line is kept for the
// next call too.
std::string RawClient::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string RawClient::Query(std::string_view text, int timeoutMs) {
  Send(text);
  return ReadLine(timeoutMs);
}

namespace {

// A TCP socket bound to a free loopback port; the port in *port.
int BoundLoopbackSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // sin_port is still 0 here, so bind picks a free port and getsockname reads back which.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) < 0)
    throw std::runtime_error("cannot bind a loopback port");
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int ClosedLoopbackPort() {
  int port = 0;
  // The socket never listened, so once it is closed a connection to this port is refused, as long
  // as no other process takes the port meanwhile.
  close(BoundLoopbackSocket(&port));
  return port;
}

SilentListener::SilentListener() {
  fd_ = BoundLoopbackSocket(&port_);
  // Listening without accepting is enough for a client to connect, as the kernel completes the
  // handshake for queued connections; the client then gets no reply.
  if (listen(fd_, 8) < 0) {
    close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
}

SilentListener::~SilentListener() { close(fd_); }

bool PinToProcessor(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Process id 0 means the calling thread; children it forks afterwards inherit the setting.
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

int FirstAllowedProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) return cpu;
  return 0;
}

}  // namespace mezt48::test
