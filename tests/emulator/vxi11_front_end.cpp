/*
 * Serves the instrument over VXI-11, as ONC RPC calls on three loopback TCP channels: portmapper,
 * core and abort. Prepare and Handle alternate around a poll: Receive cuts bytes into call
 * records, Process runs them one at a time through Call, and answers gather in the connection's
 * `out` until Send delivers them. Device writes feed a link's input, Execute passes complete
 * messages to the instrument, and the replies wait in the link's output until a device read
 * collects them. A read that finds nothing due stays pending on its connection and holds back that
 * connection's later calls until Serve or an abort ends it.
 */
#include "vxi11_front_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mezt48::emulator {

using namespace mezt48::vxi11;

namespace {

// The largest write the instrument takes at once and the largest piece of
// a reply one device_read returns: small, so that long messages and
// replies take several calls.
constexpr std::uint32_t kMaxRecvSize = 4096;
constexpr std::uint32_t kMaxReadPiece = 4096;

// Both tables are indexed by Channel, so their order must follow that enum: a call is checked
// against the one program and version its channel serves.
constexpr rpcprog_t kPrograms[] = {kPortmapperProgram, kCoreProgram, kAbortProgram};
constexpr rpcvers_t kVersions[] = {kPortmapperVersion, kVersion, kVersion};

// The length test is needed because strncasecmp looks at five characters only: "INST0" passes,
// "inst01" does not.
bool IsDefaultDevice(const std::string& device) {
  return device.size() == 5 && strncasecmp(device.c_str(), "inst0", 5) == 0;
}

}  // namespace

Vxi11FrontEnd::~Vxi11FrontEnd() {
  for (auto& c : connections_) Close(*c);
  for (int fd : listeners_)
    if (fd >= 0) close(fd);
}

// Only the portmapper has a port chosen by the caller. The ports really bound land in `ports_`,
// from which clients learn the core port (portmapper) and the abort port (create_link). After a
// failure the listeners already open stay in `listeners_` for the destructor to close.
bool Vxi11FrontEnd::Listen(int portmapperPort, std::string* error) {
  const int wanted[kChannels] = {portmapperPort, 0, 0};
  for (int i = 0; i < kChannels; ++i) {
    listeners_[i] = ListenOnLoopback(wanted[i], &ports_[i]);
    if (listeners_[i] < 0) {
      *error = std::string(i == kPortmapper ? "cannot listen on it for the portmapper"
                                            : i == kCore ? "cannot listen on a free port for the core channel"
                                                         : "cannot listen on a free port for the abort channel") +
               ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void Vxi11FrontEnd::Prepare(std::vector<pollfd>* fds, Clock::time_point* wake) {
  for (int fd : listeners_) fds->push_back({fd, POLLIN, 0});
  for (const auto& c : connections_) {
    // POLLOUT is asked for only while bytes are left over, since a writable socket would otherwise
    // wake the poll continuously. It also covers an aborted read's reply, which may be queued
    // after Handle has passed that connection.
    fds->push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (!c->read) continue;
    // A pending read needs a wake-up at its deadline, to report the time-out, and when the link's
    // next piece falls due. A hung read has no deadline to wake for.
    if (!c->read->hang) *wake = std::min(*wake, c->read->deadline);
    auto link = links_.find(c->read->parms.lid);
    if (link != links_.end() && !link->second.output.empty())
      *wake = std::min(*wake, link->second.output.front().due);
  }
  prepared_ = connections_.size();
}

// `fds` must point at the first entry Prepare added: the listeners, then the connections in order.
// Accept appends behind the first `prepared_` connections, and closed ones are erased only after
// the loop, so entry i still belongs to connection i.
void Vxi11FrontEnd::Handle(const pollfd* fds) {
  for (int i = 0; i < kChannels; ++i)
    if (fds[i].revents & POLLIN) Accept(static_cast<Channel>(i));
  fds += kChannels;
  for (std::size_t i = 0; i < prepared_; ++i) {
    Connection& c = *connections_[i];
    // The descriptor is tested again before each step because any step can close the connection,
    // and so can an abort handled for an earlier one.
    if (c.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Receive(c);
    if (c.fd >= 0 && c.read && Serve(c)) Process(c);
    if (c.fd >= 0 && !c.out.empty()) Send(c);
  }
  std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
}

void Vxi11FrontEnd::Accept(Channel channel) {
  int fd = accept4(listeners_[channel], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->channel = channel;
  connections_.push_back(std::move(c));
}

// Leaves the Connection object in place with fd -1, as callers up the stack still hold references
// to it; Handle erases it later. Its links go now, because they point to it.
void Vxi11FrontEnd::Close(Connection& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.read.reset();
  std::erase_if(links_, [&](const auto& link) { return link.second.connection == &c; });
}

// Splits the received bytes into record-marked call records.
void Vxi11FrontEnd::Receive(Connection& c) {
  char buffer[65536];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Close(c);
    return;
  }
  if (n < 0) return;
  std::string_view input(buffer, static_cast<std::size_t>(n));
  // One recv may bring several calls or just part of one, so the splitter belongs to the
  // connection and carries an unfinished record over to the next recv.
  for (;;) {
    const RecordSplitter::Step step = c.splitter.Feed(&input);
    if (step == RecordSplitter::Step::kTooLong) {
      Close(c);
      return;
    }
    if (step == RecordSplitter::Step::kMore) break;
    c.calls.push_back(std::move(c.splitter.Record()));
  }
  Process(c);
}

void Vxi11FrontEnd::Send(Connection& c) {
  if (!SendSome(c.fd, true, c.out, &c.outSent)) return Close(c);
  if (c.outSent < c.out.size()) return;
  c.out.clear();
  c.outSent = 0;
}

void Vxi11FrontEnd::Process(Connection& c) {
  // Stopping at a pending read keeps replies in call order. Whoever ends that read must call
  // Process again, or the queued calls would stay where they are.
  while (c.fd >= 0 && !c.read && !c.calls.empty()) {
    std::string record = std::move(c.calls.front());
    c.calls.pop_front();
    Call(c, record);
  }
}

void Vxi11FrontEnd::Call(Connection& c, std::string& record) {
  XDR args;
  // The decoder reads straight from `record`, which must therefore outlive `args`.
  xdrmem_create(&args, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
  CallHeader call;
  if (!DecodeCall(&args, &call)) {
    Close(c);
    return;
  }
  const std::uint32_t xid = call.xid;
  if (call.program != kPrograms[c.channel]) return Refuse(c, xid, PROG_UNAVAIL);
  if (call.version != kVersions[c.channel]) return Refuse(c, xid, PROG_MISMATCH, kVersions[c.channel]);
  const rpcproc_t procedure = call.procedure;
  switch (c.channel) {
    case kPortmapper: {
      if (procedure == 0) return Reply(c, xid, &XdrNothing, static_cast<void*>(nullptr));
      Mapping mapping;
      if (procedure != kPortmapperGetPort) return Refuse(c, xid, PROC_UNAVAIL);
      if (!XdrMapping(&args, &mapping)) return Refuse(c, xid, GARBAGE_ARGS);
      // Port 0 is the portmapper's answer for a program that is not registered; here that is
      // anything but the core program over TCP.
      Port port{mapping.program == kCoreProgram && mapping.version == kVersion && mapping.protocol == IPPROTO_TCP
                    ? static_cast<std::uint32_t>(ports_[kCore])
                    : 0u};
      return Reply(c, xid, &XdrPort, &port);
    }
    case kAbort: {
      DeviceLink link;
      if (procedure != kDeviceAbort) return Refuse(c, xid, PROC_UNAVAIL);
      if (!XdrDeviceLink(&args, &link)) return Refuse(c, xid, GARBAGE_ARGS);
      auto it = links_.find(link.lid);
      DeviceError result{it == links_.end() ? kInvalidLinkId : kNoError};
      Reply(c, xid, &XdrDeviceError, &result);
      // The read the link waits in ends with "abort".
      Connection* core = it == links_.end() ? nullptr : it->second.connection;
      // The link id is compared too, so that aborting one link does not end a read that waits on
      // another link of the same connection.
      if (core && core->read && core->read->parms.lid == link.lid) {
        ReadResp aborted{kAborted, 0, {}};
        Reply(*core, core->read->xid, &XdrReadResp, &aborted);
        core->read.reset();
        Process(*core);
      }
      return;
    }
    default:
      return CoreCall(c, xid, procedure, &args, record.size());
  }
}

void Vxi11FrontEnd::CoreCall(Connection& c, std::uint32_t xid, rpcproc_t procedure, XDR* args, std::size_t size) {
  auto findLink = [&](std::int32_t lid) -> Link* {
    auto it = links_.find(lid);
    return it == links_.end() ? nullptr : &it->second;
  };
  switch (procedure) {
    case kCreateLink: {
      CreateLinkParms parms;
      if (!XdrCreateLinkParms(args, &parms)) return Refuse(c, xid, GARBAGE_ARGS);
      CreateLinkResp result;
      if (!IsDefaultDevice(parms.device)) {
        result.error = kDeviceNotAccessible;
      } else {
        // Ids count up instead of being reused, so that the id of a destroyed link is not mistaken
        // for a newer one.
        result.lid = nextLid_++;
        links_[result.lid].connection = &c;
        result.abortPort = static_cast<std::uint16_t>(ports_[kAbort]);
        result.maxRecvSize = kMaxRecvSize;
      }
      return Reply(c, xid, &XdrCreateLinkResp, &result);
    }
    case kDeviceWrite: {
      WriteParms parms;
      // The data cannot be longer than the record that carries them, so its size serves as the
      // decoding limit.
      parms.limit = static_cast<std::uint32_t>(size);
      if (!XdrWriteParms(args, &parms)) return Refuse(c, xid, GARBAGE_ARGS);
      WriteResp result;
      Link* link = findLink(parms.lid);
      if (!link) {
        result.error = kInvalidLinkId;
        return Reply(c, xid, &XdrWriteResp, &result);
      }
      result.size = static_cast<std::uint32_t>(parms.data.size());
      link->input += parms.data;
      // Input builds up across writes. After "*IDN?\n*ST" the first message runs and "*ST" waits
      // for more data or for END. When END comes with a final line feed, the loop has emptied the
      // input and no extra empty message runs.
      for (std::size_t end; (end = MessageEnd(link->input)) != std::string::npos;) {
        std::string message = link->input.substr(0, end);
        link->input.erase(0, end + 1);
        Execute(*link, std::move(message));
      }
      // END ends a message that has no line feed.
      if ((parms.flags & kFlagEnd) && !link->input.empty()) Execute(*link, std::exchange(link->input, {}));
      return Reply(c, xid, &XdrWriteResp, &result);
    }
    case kDeviceRead: {
      ReadParms parms;
      if (!XdrReadParms(args, &parms)) return Refuse(c, xid, GARBAGE_ARGS);
      if (!findLink(parms.lid)) {
        ReadResp result{kInvalidLinkId, 0, {}};
        return Reply(c, xid, &XdrReadResp, &result);
      }
      // Served at once in case output is already due; otherwise it stays pending and Handle tries
      // again each round. With an ioTimeout of 0 this first try already ends in data or a
      // time-out.
      c.read = PendingRead{xid, parms, Clock::now() + std::chrono::milliseconds(parms.ioTimeout)};
      Serve(c);
      return;
    }
    case kDeviceReadStb:
    case kDeviceTrigger:
    case kDeviceClear: {
      GenericParms parms;
      if (!XdrGenericParms(args, &parms)) return Refuse(c, xid, GARBAGE_ARGS);
      Link* link = findLink(parms.lid);
      DeviceError error{link ? kNoError : kInvalidLinkId};
      if (link && procedure == kDeviceReadStb) {
        instrument_->Note("[device_readstb]");
        // A reply counts as available only once its first piece is due and has unread bytes, so a
        // delayed reply or a hang piece leaves MAV clear.
        bool available = !link->output.empty() && link->output.front().due <= Clock::now() &&
                         link->output.front().sent < link->output.front().bytes.size();
        ReadStbResp result{kNoError, static_cast<std::uint8_t>(instrument_->StatusByte(available))};
        return Reply(c, xid, &XdrReadStbResp, &result);
      }
      if (procedure == kDeviceReadStb) {
        ReadStbResp result{kInvalidLinkId, 0};
        return Reply(c, xid, &XdrReadStbResp, &result);
      }
      if (link && procedure == kDeviceTrigger) instrument_->Note("[device_trigger]");
      if (link && procedure == kDeviceClear) {
        // A device clear empties the input and output buffers.
        instrument_->Note("[device_clear]");
        link->input.clear();
        link->output.clear();
      }
      return Reply(c, xid, &XdrDeviceError, &error);
    }
    case kDestroyLink: {
      DeviceLink parms;
      if (!XdrDeviceLink(args, &parms)) return Refuse(c, xid, GARBAGE_ARGS);
      DeviceError error{links_.erase(parms.lid) ? kNoError : kInvalidLinkId};
      return Reply(c, xid, &XdrDeviceError, &error);
    }
    case kDeviceRemote:
    case kDeviceLocal:
    case kDeviceLock:
    case kDeviceUnlock:
    case kDeviceEnableSrq:
    case kCreateIntrChan:
    case kDestroyIntrChan: {
      // The arguments are not decoded, so even an unknown link id gets this error.
      DeviceError error{kOperationNotSupported};
      return Reply(c, xid, &XdrDeviceError, &error);
    }
    default:
      return Refuse(c, xid, PROC_UNAVAIL);
  }
}

// A new message while a reply is still unread interrupts that query: the
// reply is discarded (IEEE 488.2), unless the instrument is told to keep it.
void Vxi11FrontEnd::Execute(Link& link, std::string message) {
  if (!message.empty() && message.back() == '\r') message.pop_back();
  // Output not yet due counts as unread too. Two queries in one write, "A?\nB?\n", thus interrupt
  // each other: the second discards the first's reply. The interruption is reported before the
  // message runs, so -410 precedes any error of its own.
  if (!link.output.empty() && instrument_->InterruptsQueries()) {
    link.output.clear();
    instrument_->QueryInterrupted();
  }
  instrument_->Message(message, &link.output);
}

// Tries to finish the pending read, which must exist. True means it is over, by a reply or by
// closing the connection, and queued calls may go on; false means it keeps waiting.
bool Vxi11FrontEnd::Serve(Connection& c) {
  PendingRead& read = *c.read;
  auto it = links_.find(read.parms.lid);
  // The link can vanish while the read waits, when another core connection destroys it.
  if (it == links_.end()) {
    ReadResp result{kInvalidLinkId, 0, {}};
    Reply(c, read.xid, &XdrReadResp, &result);
    c.read.reset();
    return true;
  }
  std::deque<Output>& output = it->second.output;
  const std::size_t limit = std::min(read.parms.requestSize, kMaxReadPiece);
  const bool termCharSet = (read.parms.flags & kFlagTermCharSet) != 0;
  const Clock::time_point now = Clock::now();
  ReadResp result;
  while (!output.empty() && output.front().due <= now && result.data.size() < limit && result.reason == 0) {
    Output& o = output.front();
    if (o.hang) {
      // The mark moves from the output to the read, which then outlasts its deadline.
      read.hang = true;
      output.pop_front();
      continue;
    }
    if (o.closeAfter) {
      // CLOSE and HALF: the instrument drops the connection.
      Close(c);
      return true;
    }
    // A piece from where the last one ended: each costs the same, whatever
    // the reply's length.
    std::size_t take = std::min(limit - result.data.size(), o.bytes.size() - o.sent);
    if (termCharSet) {
      const char* from = o.bytes.data() + o.sent;
      if (const void* at = std::memchr(from, read.parms.termChar, take)) {
        take = static_cast<std::size_t>(static_cast<const char*>(at) - from) + 1;
        result.reason |= kReasonTermChar;
      }
    }
    result.data.append(o.bytes, o.sent, take);
    o.sent += take;
    if (o.sent == o.bytes.size()) {
      if (o.end) result.reason |= kReasonEnd;
      output.pop_front();
    }
  }
  // Compared with the size requested, not with `limit`. For a request of 10000 and a 5000-byte
  // reply in one piece, the first read returns 4096 bytes with no reason, which tells the client
  // to read on, and the next returns 904 with END. A request for 0 bytes is complete at once.
  if (result.data.size() == read.parms.requestSize) result.reason |= kReasonRequestCount;
  if (result.data.empty() && result.reason == 0) {
    if (read.hang || now < read.deadline) return false;
    result.error = kIoTimeout;
  }
  Reply(c, read.xid, &XdrReadResp, &result);
  c.read.reset();
  return true;
}

// Only queues the framed record in `out`; Send delivers it. A result that cannot be encoded closes
// the connection, so `c` may be closed on return.
template <class R>
void Vxi11FrontEnd::Reply(Connection& c, std::uint32_t xid, bool_t (*encode)(XDR*, R*), R* result) {
  std::string record;
  if (!EncodeReply(xid, SUCCESS, XdrBody(encode, result), &record)) return Close(c);
  c.out += Framed(record);
}

// `version` goes in as both the lowest and the highest supported version, which a PROG_MISMATCH
// reply reports.
void Vxi11FrontEnd::Refuse(Connection& c, std::uint32_t xid, accept_stat status, rpcvers_t version) {
  std::string record;
  if (!EncodeReply(xid, status, XdrBody(), &record, version, version)) return Close(c);
  c.out += Framed(record);
}

}  // namespace mezt48::emulator
