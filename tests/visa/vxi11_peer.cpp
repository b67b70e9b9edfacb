/*
 * Plays the instrument's side of VXI-11 on loopback TCP, and can be told to be slow, to fail or to
 * break the protocol. A thread per channel accepts connections, and each connection gets its own
 * thread, which cuts the byte stream into RPC records, decodes the call and answers it. Core calls
 * are worked out with mutex_ held, against the links, the settings and the manners, and their
 * answers are sent after it is released. Waits on changed_ release the mutex meanwhile, so another
 * connection can abort a read, destroy a link or change the manners during them.
 */
#include "vxi11_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <utility>

namespace mezt48::visa::test {

using namespace mezt48::vxi11;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The values index kPrograms, listeners_, ports_ and acceptors_, so the order here and in
// kPrograms must stay the same.
enum Channel { kPortmapper, kCore, kAbort };
constexpr rpcprog_t kPrograms[] = {kPortmapperProgram, kCoreProgram, kAbortProgram};

// The port is left zero in the address, so the system picks a free one and getsockname reads it
// back. On failure the result is -1 and *port is untouched.
int Listen(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  *port = ntohs(address.sin_port);
  return fd;
}

// Packs a result into a successful RPC reply under the caller's xid. The record is returned
// without its record mark; whoever sends it passes it through Framed first.
template <class R>
std::string Answered(std::uint32_t xid, bool_t (*encode)(XDR*, R*), R* result) {
  std::string record;
  EncodeReply(xid, SUCCESS, XdrBody(encode, result), &record);
  return record;
}

std::string Upper(std::string text) {
  // std::toupper is undefined for negative values, which a plain char above 127 may have, hence
  // the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  // The "\r" is cut as well, so lines ending in "\r\n" parse like those ending in "\n". For " a
  // b\r", first is 1 and the last kept index is 3, giving 3 characters, "a b".
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// A response as a link reads it, from its front: a text, or a block made
// as it is read ("#<digits><n>", n bytes 0, 1, 2, ..., a line feed), so
// that a long one is neither held nor moved here.
class Response {
 public:
  Response() = default;
  Response(std::string text) : head_(std::move(text)) {}  // NOLINT: a text is a response
  static Response Block(std::uint64_t n) {
    // Block(300) gets the head "#3300": one digit telling that three digits follow, then the
    // length. Its size is 5 + 300 + 1 = 306.
    const std::string digits = std::to_string(n);
    Response r("#" + std::to_string(digits.size()) + digits);
    r.fill_ = n;
    r.tail_ = "\n";
    return r;
  }
  // erase never moves at_ past the end, so this unsigned subtraction cannot wrap.
  std::uint64_t size() const { return head_.size() + fill_ + tail_.size() - at_; }
  bool empty() const { return size() == 0; }
  // Where `c` is among the first `within` bytes, or npos.
  std::size_t find(char c, std::size_t within) const {
    for (std::size_t i = 0; i < within && i < size(); ++i)
      if (At(i) == c) return i;
    return std::string::npos;
  }
  // The position is ignored, because reading is from the front. A count beyond what is left is cut
  // to it.
  std::string substr(std::size_t, std::size_t n) const {
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(n, size())), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = At(i);
    return bytes;
  }
  // Moves the reading point and leaves the stored bytes where they are.
  void erase(std::size_t, std::size_t n) { at_ += std::min<std::uint64_t>(n, size()); }
  void clear() { *this = Response(); }

 private:
  char At(std::uint64_t i) const {
    // i counts from the reading point and q from the start of the whole response; i must be below
    // size(). In Block(300), q = 5 is the first data byte, 0; q = 260 gives 255, q = 261 starts
    // again at 0, and q = 305 is the line feed.
    const std::uint64_t q = at_ + i;
    if (q < head_.size()) return head_[q];
    if (q < head_.size() + fill_) return static_cast<char>((q - head_.size()) & 0xFF);
    return tail_[q - head_.size() - fill_];
  }
  std::string head_;
  std::uint64_t fill_ = 0;
  std::string tail_;
  std::uint64_t at_ = 0;
};

// What a link keeps between calls, used with mutex_ held. It is found by its lid from any core
// connection, and the end of a connection leaves it in links_.
struct Vxi11Peer::Link {
  std::string input;                                       // the message being written
  std::vector<std::pair<Response, Clock::time_point>> output;  // responses and when each is ready
  Response current;                                        // the response being read
  // Set from the abort channel's thread; a read clears it when it starts to wait and when it
  // reports the abort.
  bool aborted = false;
};

Vxi11Peer::Vxi11Peer(std::string identity) : identity_(std::move(identity)) {
  for (int channel = 0; channel < 3; ++channel) {
    // If this fails the descriptor is -1, which poll passes over, so the acceptor just idles until
    // the peer stops.
    listeners_[channel] = Listen(&ports_[channel]);
    acceptors_[channel] = std::thread([this, channel] { Accept(channel); });
  }
}

Vxi11Peer::~Vxi11Peer() {
  // The order matters. With the acceptors joined first, connections_ and threads_ can no longer
  // grow. The shutdown then ends the connections, and the mutex is released before the joins
  // because Serve takes it on its way out.
  stopping_ = true;
  changed_.notify_all();
  for (std::thread& acceptor : acceptors_) acceptor.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  for (int fd : listeners_)
    if (fd >= 0) close(fd);
}

void Vxi11Peer::Set(const std::function<void(Manners&)>& change) {
  // The change runs with the mutex held, so it must not call Counts, Setting or another method
  // that locks.
  std::lock_guard lock(mutex_);
  change(manners_);
  // Error and misdeed limits are counted afresh from each change; stats_ runs on.
  errorsAnswered_ = answeredBeforeMisdeed_ = misdeeds_ = 0;
  changed_.notify_all();
}

Vxi11Peer::Stats Vxi11Peer::Counts() {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::vector<std::string> Vxi11Peer::TakeMessages() {
  std::lock_guard lock(mutex_);
  return std::exchange(messages_, {});
}

std::string Vxi11Peer::Setting(const std::string& header) {
  std::lock_guard lock(mutex_);
  // Settings are stored in upper case and without a leading colon, so ask for "volt" or "VOLT",
  // not ":VOLT". An unknown header and one set without an argument both give an empty string.
  auto it = settings_.find(Upper(header));
  return it == settings_.end() ? std::string() : it->second;
}

void Vxi11Peer::Accept(int channel) {
  while (!stopping_) {
    pollfd p{listeners_[channel], POLLIN, 0};
    // The wait is cut into 50 ms steps so that stopping_ is noticed without a connection arriving.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listeners_[channel], nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    // Without this the system could gather small sends, and answers sent in pieces or byte by byte
    // might not leave as such.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Descriptor and thread are recorded under one lock, which Serve also needs before it can
    // remove the descriptor. The thread object stays until the destructor joins it.
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    threads_.emplace_back([this, channel, fd] { Serve(channel, fd); });
  }
}

// True only when every byte was handed over. Sending never blocks for longer than a 50 ms poll, so
// a client that does not read cannot hold up the destructor; MSG_NOSIGNAL turns a closed
// connection into an error instead of SIGPIPE.
bool Vxi11Peer::SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !stopping_) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 50);
    } else {
      return false;
    }
  }
  return sent == bytes.size();
}

void Vxi11Peer::Serve(int channel, int fd) {
  // Lives as long as the connection, since a record may arrive over several reads.
  RecordSplitter splitter(64u << 20);
  std::string previous;  // the last answer of this connection
  char buffer[65536];
  bool open = true;
  while (open && !stopping_) {
    if (channel == kCore) {
      std::unique_lock lock(mutex_);
      // While deaf, core calls stay unread in the socket; the portmapper and abort channels go on
      // answering.
      if (manners_.deaf) {
        changed_.wait_for(lock, milliseconds(50));
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    std::string_view input(buffer, static_cast<std::size_t>(n));
    // One read may hold several calls or a part of one, so records are taken until the splitter
    // has no full one left.
    while (open) {
      const RecordSplitter::Step step = splitter.Feed(&input);
      if (step == RecordSplitter::Step::kTooLong) open = false;
      if (step != RecordSplitter::Step::kRecord) break;
      std::string& record = splitter.Record();
      XDR args;
      xdrmem_create(&args, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
      CallHeader call;
      // An undecodable call, or one for another channel's program, ends the connection without a
      // reply.
      if (!DecodeCall(&args, &call) || call.program != kPrograms[channel]) {
        open = false;
        break;
      }
      const std::uint32_t xid = call.xid;
      const rpcproc_t proc = call.procedure;
      if (channel == kPortmapper) {
        Portmapper(fd, xid, proc, &args);
        continue;
      }
      if (channel == kAbort) {
        AbortChannel(fd, xid, proc, &args);
        continue;
      }
      std::unique_lock lock(mutex_);
      ++stats_.calls[proc];
      if (auto delay = manners_.callDelayMs.find(proc); delay != manners_.callDelayMs.end()) {
        // The end is worked out before waiting, because the wait releases the mutex and Set may
        // then change the map that delay points into.
        const auto until = Clock::now() + milliseconds(delay->second);
        while (!stopping_ && Clock::now() < until) changed_.wait_until(lock, until);
      }
      // The call takes its full effect before its answer may be spoiled: data read from a link is
      // gone even if the client never gets it properly.
      std::string answer = Core(xid, proc, &args, record.size(), lock);
      const Misdeed misdeed = Misbehaves(proc) ? manners_.misdeed : Misdeed::kNone;
      // SendAnswer and parts of Misbehave lock the mutex themselves, so it must be free here.
      lock.unlock();
      if (misdeed == Misdeed::kNone) {
        open = SendAnswer(fd, answer, previous);
      } else if (misdeed == Misdeed::kOldXid) {
        // On the first call of a connection there is no older answer, so nothing at all is sent.
        if (!previous.empty()) open = SendAll(fd, Framed(previous));
      } else {
        Misbehave(fd, misdeed, xid, answer);
      }
      // The correct answer is remembered even when something else was sent in its place.
      previous = answer;
    }
  }
  // Removal and close share one lock: once closed, the number may be given to another socket,
  // which the destructor must not shut down by mistake.
  std::lock_guard lock(mutex_);
  std::erase(connections_, fd);
  close(fd);
}

void Vxi11Peer::Portmapper(int fd, std::uint32_t xid, rpcproc_t proc, XDR* args) {
  Mapping mapping;
  Port port;
  // The program asked for is not looked at. Other procedures and undecodable arguments still get a
  // successful reply, with a default Port.
  if (proc == kPortmapperGetPort && XdrMapping(args, &mapping)) {
    std::lock_guard lock(mutex_);
    port.port = manners_.portmapperPort ? manners_.portmapperPort : static_cast<std::uint32_t>(ports_[kCore]);
  }
  SendAll(fd, Framed(Answered(xid, &XdrPort, &port)));
}

void Vxi11Peer::AbortChannel(int fd, std::uint32_t xid, rpcproc_t proc, XDR* args) {
  DeviceLink link;
  // Stands as the answer for an unknown link, another procedure or undecodable arguments.
  DeviceError error{kInvalidLinkId};
  if (proc == kDeviceAbort && XdrDeviceLink(args, &link)) {
    std::lock_guard lock(mutex_);
    ++stats_.aborts;
    // A silent abort is counted, but the link is not marked and no reply goes out.
    if (manners_.abortSilent) return;
    if (auto it = links_.find(link.lid); it != links_.end()) {
      it->second->aborted = true;
      error.error = kNoError;
      // Wakes a read waiting in Core on another connection's thread, which then sees the mark.
      changed_.notify_all();
    }
  }
  SendAll(fd, Framed(Answered(xid, &XdrDeviceError, &error)));
}

std::string Vxi11Peer::Core(std::uint32_t xid, rpcproc_t proc, XDR* args, std::size_t size,
                            std::unique_lock<std::mutex>& lock) {
  // Others notify changed_ for their own reasons, so the loop goes back to waiting until the time
  // is up or the peer stops.
  auto wait = [&](int ms) {
    const auto until = Clock::now() + milliseconds(ms);
    while (!stopping_ && Clock::now() < until) changed_.wait_until(lock, until);
  };
  auto link = [&](std::int32_t lid) -> Link* {
    auto it = links_.find(lid);
    return it == links_.end() ? nullptr : it->second.get();
  };
  switch (proc) {
    case kCreateLink: {
      CreateLinkParms parms;
      XdrCreateLinkParms(args, &parms);
      stats_.linkLockTimeout = parms.lockTimeout;
      CreateLinkResp result;
      result.error = InjectedError(kCreateLink);
      // Links are counted over all connections; a maxLinks of 0 sets no limit.
      if (result.error == kNoError && manners_.maxLinks > 0 && static_cast<int>(links_.size()) >= manners_.maxLinks)
        result.error = kOutOfResources;
      if (result.error != kNoError) return Answered(xid, &XdrCreateLinkResp, &result);
      result.lid = nextLid_++;
      links_[result.lid] = std::make_shared<Link>();
      ++stats_.linksCreated;
      result.abortPort = manners_.abortChannel ? static_cast<std::uint16_t>(ports_[kAbort]) : 0;
      // A named port wins over both the real one and the 0 that stands for no abort channel.
      if (manners_.abortPortNamed) result.abortPort = manners_.abortPortNamed;
      result.maxRecvSize = manners_.maxRecvSize;
      return Answered(xid, &XdrCreateLinkResp, &result);
    }
    case kDestroyLink: {
      DeviceLink parms;
      XdrDeviceLink(args, &parms);
      DeviceError result{links_.erase(parms.lid) ? kNoError : kInvalidLinkId};
      if (result.error == kNoError) ++stats_.linksDestroyed;
      return Answered(xid, &XdrDeviceError, &result);
    }
    case kDeviceWrite: {
      WriteParms parms;
      // The data cannot be longer than the record that carried it, so the record's size bounds the
      // decoding.
      parms.limit = static_cast<std::uint32_t>(size);
      XdrWriteParms(args, &parms);
      WriteResp result;
      Link* l = link(parms.lid);
      if (!l) {
        result.error = kInvalidLinkId;
        return Answered(xid, &XdrWriteResp, &result);
      }
      if (manners_.writeDelayMs) wait(manners_.writeDelayMs);
      stats_.largestWrite = std::max(stats_.largestWrite, static_cast<std::uint32_t>(parms.data.size()));
      if (std::int32_t error = InjectedError(kDeviceWrite)) {
        result.error = error;
        // A failing write may still take some bytes. They stay in the link's input, and the size
        // tells the client how many.
        result.size = std::min<std::uint32_t>(manners_.writeErrorTake, static_cast<std::uint32_t>(parms.data.size()));
        l->input.append(parms.data, 0, result.size);
        return Answered(xid, &XdrWriteResp, &result);
      }
      // An announced size of 0 is enforced as 1024.
      if (manners_.refuseOverMaxRecv && parms.data.size() > (manners_.maxRecvSize ? manners_.maxRecvSize : 1024u)) {
        result.error = kParameterError;
        return Answered(xid, &XdrWriteResp, &result);
      }
      result.size = static_cast<std::uint32_t>(parms.data.size());
      if (manners_.writeTake) result.size = std::min(result.size, manners_.writeTake);
      l->input.append(parms.data, 0, result.size);
      // The end flag counts only when the whole of the data was taken. With writeTake 4, a 10-byte
      // message sent as 10, then the remaining 6, then 2 bytes is taken as 4, 4 and 2, and only
      // the third write runs it.
      if ((parms.flags & kFlagEnd) && result.size == parms.data.size()) Message(*l, std::exchange(l->input, {}));
      return Answered(xid, &XdrWriteResp, &result);
    }
    case kDeviceRead: {
      ReadParms parms;
      XdrReadParms(args, &parms);
      Link* l = link(parms.lid);
      ReadResp result{kInvalidLinkId, 0, {}};
      if (!l) return Answered(xid, &XdrReadResp, &result);
      if (manners_.chunkDelayMs) wait(manners_.chunkDelayMs);
      if (std::int32_t error = InjectedError(kDeviceRead)) {
        result.error = error;
        return Answered(xid, &XdrReadResp, &result);
      }
      if (manners_.emptyReads) {
        result = ReadResp{kNoError, 0, {}};
        return Answered(xid, &XdrReadResp, &result);
      }
      if (manners_.endless) {
        // The end is never reported, so a client reading until the end goes on for ever. Without a
        // chunk, a request for 1000 bytes gets 64.
        result = ReadResp{kNoError, kReasonRequestCount,
                          std::string(std::min<std::uint32_t>(parms.requestSize, manners_.chunk ? manners_.chunk : 64), '1')};
        return Answered(xid, &XdrReadResp, &result);
      }
      const auto deadline = Clock::now() + milliseconds(parms.ioTimeout);
      // An abort from before this point, the chunk delay included, is forgotten; one has to arrive
      // during the wait below to count.
      l->aborted = false;
      for (;;) {
        if (l->current.empty() && !l->output.empty() && l->output.front().second <= Clock::now()) {
          l->current = std::move(l->output.front().first);
          l->output.erase(l->output.begin());
        }
        // Ready data is looked for before abort and timeout, so a read with an ioTimeout of 0
        // still gets a response that is due.
        if (!l->current.empty()) break;
        if (l->aborted || stopping_) {
          l->aborted = false;
          result = ReadResp{kAborted, 0, {}};
          return Answered(xid, &XdrReadResp, &result);
        }
        if (!manners_.ignoreTimeout && Clock::now() >= deadline) {
          result = ReadResp{kIoTimeout, 0, {}};
          return Answered(xid, &XdrReadResp, &result);
        }
        // Nothing notifies when a response falls due, hence the short step.
        changed_.wait_for(lock, milliseconds(5));
        // The wait released the mutex, and another connection may have destroyed the link, leaving
        // l dangling. It is looked up again before use; result still holds kInvalidLinkId here.
        if (!link(parms.lid)) return Answered(xid, &XdrReadResp, &result);
      }
      std::size_t n = std::min<std::size_t>(parms.requestSize, l->current.size());
      if (manners_.chunk) n = std::min<std::size_t>(n, manners_.chunk);
      result = ReadResp{kNoError, 0, {}};
      if (parms.flags & kFlagTermCharSet) {
        const std::size_t at = l->current.find(static_cast<char>(parms.termChar), n);
        // npos is never below n, so a missing character leaves n alone. For "1;2\n" with ';' and a
        // request of 100, at is 1 and the read returns "1;".
        if (at < n) {
          n = at + 1;
          result.reason |= kReasonTermChar;
        }
      }
      result.data = l->current.substr(0, n);
      l->current.erase(0, n);
      // End joins the termination reason when that character was the last byte. A 10-byte response
      // read 4 at a time gives 4 and 4 with the request count, then 2 with the end; with a chunk
      // of 3 it gives 3, 3 and 3 with chunkReason, then 1 with the end.
      if (l->current.empty()) {
        result.reason |= kReasonEnd;
      } else if (n >= parms.requestSize) {
        result.reason |= kReasonRequestCount;
      } else if (result.reason == 0) {
        result.reason = manners_.chunkReason;
      }
      return Answered(xid, &XdrReadResp, &result);
    }
    case kDeviceReadStb:
    case kDeviceTrigger:
    case kDeviceClear: {
      GenericParms parms;
      XdrGenericParms(args, &parms);
      Link* l = link(parms.lid);
      // An unknown link does not use up one of the injected errors.
      const std::int32_t error = l ? InjectedError(proc) : kInvalidLinkId;
      if (l && proc == kDeviceClear && error == kNoError) {
        ++stats_.clears;
        // Clearing drops the unfinished message and the unread responses of this link, while
        // settings_ stays as it is.
        l->input.clear();
        l->output.clear();
        l->current.clear();
      }
      if (proc == kDeviceReadStb) {
        ReadStbResp result{error, error == kNoError ? manners_.statusByte : std::uint8_t{0}};
        return Answered(xid, &XdrReadStbResp, &result);
      }
      DeviceError result{error};
      return Answered(xid, &XdrDeviceError, &result);
    }
    default: {
      // The RPC call itself succeeds and carries a device error, unlike the refusal that kRefused
      // sends.
      DeviceError result{kOperationNotSupported};
      return Answered(xid, &XdrDeviceError, &result);
    }
  }
}

// Each line is a program message; a query among output not yet read drops
// that output (IEEE 488.2), unless the manners say otherwise.
void Vxi11Peer::Message(Link& link, const std::string& message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    // A last line without a line feed is still a message.
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(start, end - start);
    start = end + 1;
    // Kept as received, before any parsing, so empty lines and a trailing "\r" are recorded too.
    messages_.push_back(line);
    if (line.find('?') != std::string::npos && manners_.interrupt) {
      link.output.clear();
      link.current.clear();
    }
    // Handled before the line is split at semicolons, so whatever follows the number is not run.
    // The number starts at 7, the length of "BLOCK? ".
    if (Upper(line).starts_with("BLOCK? ")) {
      link.output.emplace_back(Response::Block(std::stoull(line.substr(7))),
                               Clock::now() + milliseconds(manners_.replyDelayMs));
      continue;
    }
    std::string answers;
    std::size_t unit = 0;
    // For "*IDN?;*OPC?" the units start at 0 and 6; the next start, 12, is past the length 11 and
    // ends the loop. The two answers go out as one response joined by ";".
    while (unit <= line.size()) {
      std::size_t semicolon = line.find(';', unit);
      if (semicolon == std::string::npos) semicolon = line.size();
      const std::string answer = Answer(Trimmed(line.substr(unit, semicolon - unit)));
      if (!answer.empty()) answers += (answers.empty() ? "" : ";") + answer;
      unit = semicolon + 1;
    }
    if (!answers.empty())
      link.output.emplace_back(answers + "\n", Clock::now() + milliseconds(manners_.replyDelayMs));
  }
}

std::string Vxi11Peer::Answer(const std::string& unit) {
  if (unit.empty()) return {};
  const std::size_t blank = unit.find_first_of(" \t");
  std::string header = Upper(unit.substr(0, blank));
  // ":VOLT" and "VOLT" thus share one setting.
  if (!header.empty() && header.front() == ':') header.erase(0, 1);
  const std::string argument = blank == std::string::npos ? std::string() : Trimmed(unit.substr(blank));
  if (header == "*IDN?") return identity_;
  if (header == "*OPC?") return "1";
  if (header == "*ESR?" || header == "*STB?" || header == "*TST?") return "0";
  if (header == "SYST:ERR?" || header == "SYSTEM:ERROR?") return "0,\"No error\"";
  if (header == "LONG?") return std::string(std::stoul(argument.empty() ? "100" : argument), 'L');
  if (header == "*RST") settings_.clear();
  // Other starred units, queries among them, are accepted without an answer, so a read after one
  // finds nothing new.
  if (header.front() == '*') return {};
  if (header.back() == '?') {
    // A setting is read back as the text it was given: after "volt 5", "VOLT?" answers "5". One
    // never set answers "0".
    auto it = settings_.find(header.substr(0, header.size() - 1));
    return it == settings_.end() ? "0" : it->second;
  }
  settings_[header] = argument;
  return {};
}

// Needs the mutex held, and counts on every call that yields an error, so ask once per RPC call.
// The count is shared by all procedures; a negative errorCount means no limit.
std::int32_t Vxi11Peer::InjectedError(rpcproc_t proc) {
  auto it = manners_.errors.find(proc);
  if (it == manners_.errors.end()) return kNoError;
  if (manners_.errorCount >= 0 && errorsAnswered_ >= manners_.errorCount) return kNoError;
  ++errorsAnswered_;
  return it->second;
}

// Takes the mutex itself, so that a running flood notices a change of manners.
bool Vxi11Peer::Flooding() {
  std::lock_guard lock(mutex_);
  return manners_.misdeed == Misdeed::kFlood;
}

// Moves the counters, so ask once per answer. With misdeedAfter 2 and misdeedCount 1, calls 1 and
// 2 to the procedure are answered properly, the third is not, and from the fourth on they are
// again. A negative count means no limit.
bool Vxi11Peer::Misbehaves(rpcproc_t proc) {
  if (manners_.misdeed == Misdeed::kNone || proc != manners_.misdeedProc) return false;
  if (answeredBeforeMisdeed_ < manners_.misdeedAfter) {
    ++answeredBeforeMisdeed_;
    return false;
  }
  if (manners_.misdeedCount >= 0 && misdeeds_ >= manners_.misdeedCount) return false;
  ++misdeeds_;
  return true;
}

void Vxi11Peer::Misbehave(int fd, Misdeed misdeed, std::uint32_t xid, const std::string& answer) {
  // A 32-bit value in network order, used as a record mark, an xid or a message type.
  auto header = [](std::uint32_t value) {
    value = htonl(value);
    return std::string(reinterpret_cast<const char*>(&value), 4);
  };
  switch (misdeed) {
    case Misdeed::kStrangers:
      for (std::uint32_t other = xid + 1000; !stopping_; ++other) {
        // An RPC reply starts with its four-byte xid; replacing it makes an answer to a call that
        // was not this one.
        if (!SendAll(fd, Framed(header(other) + answer.substr(4)))) return;
        std::this_thread::sleep_for(milliseconds(100));
      }
      return;
    case Misdeed::kNonLast: {
      // The mark's top bit, which tells the last fragment, is clear, so the client must wait for
      // more. The 65536-byte fragments after it are not last either, and the record never ends.
      if (!SendAll(fd, header(static_cast<std::uint32_t>(answer.size())) + answer)) return;
      const std::string fragment = header(1u << 16) + std::string(1u << 16, '\0');
      while (!stopping_ && SendAll(fd, fragment)) {
      }
      return;
    }
    case Misdeed::kDrip: {
      int ms = 0;
      {
        std::lock_guard lock(mutex_);
        ms = manners_.dripMs;
      }
      // The record mark is dripped too, so even the length arrives in parts.
      for (char byte : Framed(answer)) {
        if (stopping_ || !SendAll(fd, std::string(1, byte))) return;
        std::this_thread::sleep_for(milliseconds(ms));
      }
      return;
    }
    case Misdeed::kCallRecord:
      // The first 8 bytes are the xid and the message type. The xid is kept and the type becomes
      // CALL.
      SendAll(fd, Framed(header(xid) + header(CALL) + answer.substr(8)));
      return;
    case Misdeed::kFlood: {
      // Empty records (a header alone: the most records in the fewest
      // bytes), far more at once than a read of the client's takes, so
      // that the client finds bytes whenever it looks.
      const std::string empty = Framed({});
      std::string batch;
      batch.reserve(1u << 20);
      while (batch.size() < (1u << 20)) batch += empty;
      // Ends after five seconds even if the client keeps reading and the manners stay.
      const auto until = Clock::now() + milliseconds(5000);
      while (!stopping_ && Clock::now() < until && Flooding() && SendAll(fd, batch)) {
      }
      return;
    }
    case Misdeed::kRefused: {
      std::string refusal;
      EncodeReply(xid, PROC_UNAVAIL, XdrBody(), &refusal);
      SendAll(fd, Framed(refusal));
      return;
    }
    case Misdeed::kShortAnswer:
      // The cut is made before framing, so the record is complete as such while its result lacks
      // the last 8 bytes.
      SendAll(fd, Framed(answer.substr(0, answer.size() - 8)));
      return;
    default:
      return;
  }
}

bool Vxi11Peer::SendAnswer(int fd, const std::string& answer, const std::string& previous) {
  std::uint32_t pieces = 0;
  int delayMs = 0;
  bool stale = false;
  {
    // The manners are copied so that the mutex is not held while sending or sleeping.
    std::lock_guard lock(mutex_);
    pieces = manners_.answerPieces;
    delayMs = manners_.pieceDelayMs;
    stale = manners_.staleFirst;
  }
  // The older answer goes first under its old xid, and the client has to pass over it to reach its
  // own.
  if (stale && !previous.empty() && !SendAll(fd, Framed(previous))) return false;
  const std::string bytes = Framed(answer);
  if (pieces <= 1) return SendAll(fd, bytes);
  // Rounded up, so there are never more pieces than asked: 100 bytes in 3 go as 34, 34 and 32.
  // There can be fewer, as 10 bytes in 6 go as 5 pieces of 2. The record mark is part of what is
  // cut.
  const std::size_t size = (bytes.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    if (at > 0) std::this_thread::sleep_for(milliseconds(delayMs));
    if (stopping_ || !SendAll(fd, bytes.substr(at, size))) return false;
  }
  return true;
}

}  // namespace mezt48::visa::test
