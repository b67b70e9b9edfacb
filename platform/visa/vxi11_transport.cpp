// VXI-11 instrument resources (TCPIP[board]::host[::device]::INSTR): ONC RPC
// over TCP with libtirpc's client, the messages of vxi11_protocol.h.
//
// - Open asks the host's portmapper (port 111, or MEZT48_VXI11_PORTMAPPER_PORT
//   for tests) for the core channel, connects and creates a link to the
//   device ("inst0" by default); Close destroys the link. A portmapper that
//   cannot be asked is reported with the port asked and what was asked.
// - Writes go in pieces of at most the link's maximum receive size, END
//   with the last one when the message ends; reads repeat device_read until
//   END, the termination character (when enabled) or the count.
// - Every call passes the time left of the operation as the instrument's
//   I/O and lock time-out (waiting for another link's lock); the RPC call
//   itself waits a little longer. An instrument that lets that pass too is
//   sent device_abort on the abort channel, so that the link stays usable.
// - Device clear, status byte and trigger are the link's own calls.
// - A reply that a read gave up on (a time-out or an abort, the reply begun
//   or not yet) is ended with device_clear before the next message goes
//   out: the instrument discards what it still has of it, so that none of
//   it is read as the reply to a later query, whether or not the
//   instrument itself drops unread replies when a new message comes.
// - A broken connection fails the operation with VISA_E_CONN_LOST, and
//   every later one too, until the resource is opened again.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net_connect.h"
#include "stream_transport.h"
#include "vxi11_protocol.h"

namespace mezt48::visa {
namespace {

using namespace mezt48::vxi11;

// An endless VISA time-out as an instrument time-out (about 23 days), low
// enough that adding the RPC grace stays within a 32-bit millisecond count.
constexpr std::uint32_t kForeverMs = 2'000'000'000;
// How much longer than the instrument's time-out the RPC call waits.
constexpr int kRpcGraceMs = 1000;
// Time-outs of the calls that end a link or abort a call.
constexpr int kHousekeepingMs = 2000;
// The largest piece of a reply one device_read asks for.
constexpr std::uint32_t kMaxRequest = 1u << 20;
constexpr std::uint32_t kMaxWritePiece = 1u << 20;

std::uint32_t InstrumentTimeout(const Deadline& deadline) {
  return deadline.Infinite() ? kForeverMs : static_cast<std::uint32_t>(deadline.PollMs());
}

// SIGPIPE stays blocked on the calling thread while the RPC library writes
// to a connection the peer may have closed; one raised meanwhile is taken
// away again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

// One ONC RPC client of one program on its own TCP connection.
class RpcChannel {
 public:
  ~RpcChannel() { Close(); }

  bool Connected() const { return client_ != nullptr; }
  int Fd() const { return fd_; }

  HRESULT Connect(const std::string& host, std::uint16_t port, rpcprog_t program, rpcvers_t version,
                  const Deadline& deadline, std::string* detail) {
    Close();
    int fd = -1;
    HRESULT hr = ConnectTcp(host, port, deadline, &fd, detail);
    if (FAILED(hr)) return hr;
    // The RPC library waits with poll() itself and writes in blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    netbuf peer{length, length, &address};
    client_ = clnt_vc_create(fd, &peer, program, version, 0, 0);
    if (!client_) {
      ::close(fd);
      *detail = "Could not start an RPC client to " + OutsideText(host) + " port " + std::to_string(port) + ": " +
                OutsideText(clnt_sperrno(rpc_createerr.cf_stat)) + ".";
      return VISA_E_RSRC_NFOUND;
    }
    clnt_control(client_, CLSET_FD_CLOSE, nullptr);
    fd_ = fd;
    return S_OK;
  }

  // One call; `text` receives the reason of a failure.
  template <class In, class Out>
  clnt_stat Call(rpcproc_t procedure, bool_t (*encode)(XDR*, In*), In* in, bool_t (*decode)(XDR*, Out*), Out* out,
                 int timeoutMs, std::string* text) {
    SigpipeBlock block;
    // A peer that stops reading must not hold a write for ever either.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    clnt_stat status = clnt_call(client_, procedure, Proc(encode), reinterpret_cast<char*>(in), Proc(decode),
                                 reinterpret_cast<char*>(out), limit);
    if (status != RPC_SUCCESS) {
      rpc_err error{};
      clnt_geterr(client_, &error);
      *text = OutsideText(clnt_sperrno(status));
      if ((status == RPC_CANTSEND || status == RPC_CANTRECV) && error.re_errno != 0)
        *text += " (" + ErrnoText(error.re_errno) + ")";
    }
    return status;
  }

  void Close() {
    if (client_) clnt_destroy(client_);  // closes the descriptor too
    client_ = nullptr;
    fd_ = -1;
  }

 private:
  CLIENT* client_ = nullptr;
  int fd_ = -1;
};

// The portmapper's port: 111, or the port a test's portmapper listens on;
// `named`: MEZT48_VXI11_PORTMAPPER_PORT gave it.
HRESULT PortmapperPort(std::uint16_t* port, bool* named, std::string* detail) {
  const char* text = std::getenv("MEZT48_VXI11_PORTMAPPER_PORT");
  *named = text && *text;
  if (!*named) {
    *port = kPortmapperPort;
    return S_OK;
  }
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 65535) {
    *detail = "MEZT48_VXI11_PORTMAPPER_PORT='" + OutsideText(text) + "' is not a port number from 1 to 65535.";
    return VISA_E_RSRC_NFOUND;
  }
  *port = static_cast<std::uint16_t>(value);
  return S_OK;
}

class Vxi11Transport final : public Transport {
 public:
  ~Vxi11Transport() override { Close(); }

  HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) override {
    host_ = name.host;
    shownHost_ = OutsideText(name.host);
    peer_ = shownHost_ + " (VXI-11 device " + OutsideText(name.device) + ")";
    std::uint16_t corePort = 0;
    HRESULT hr = FindCoreChannel(deadline, &corePort, detail);
    if (FAILED(hr)) return hr;
    hr = core_.Connect(host_, corePort, kCoreProgram, kVersion, deadline, detail);
    if (FAILED(hr)) return hr;
    CreateLinkParms parms{static_cast<std::int32_t>(getpid()), false, InstrumentTimeout(deadline), name.device};
    CreateLinkResp link;
    std::string text;
    if (core_.Call(kCreateLink, &XdrCreateLinkParms, &parms, &XdrCreateLinkResp, &link, RpcTimeout(deadline),
                   &text) != RPC_SUCCESS) {
      *detail = "Could not create a VXI-11 link to " + peer_ + ": " + text + ".";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    if (link.error != kNoError) {
      *detail = "The instrument at " + shownHost_ + " refused a link to the device '" + OutsideText(name.device) +
                "': " + ErrorText(link.error) + " (VXI-11 error " + std::to_string(link.error) + ").";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    lid_ = link.lid;
    abortPort_ = link.abortPort;
    // Devices take at least 1024 bytes per write.
    maxWrite_ = std::clamp<std::uint32_t>(link.maxRecvSize, 1024, kMaxWritePiece);
    linked_ = true;
    return S_OK;
  }

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline, std::size_t* written,
                std::string* detail) override {
    *written = 0;
    if (lost_) return Lost(detail);
    if (data.empty() && !settings.end) return S_OK;
    // A reply a whole read held is given up with the rest of it.
    held_.Clear();
    if (midMessage_ && !(settings.writer == messageWriter_)) {
      // Another call's message is still open at the instrument: a clear
      // discards it with the replies given up, else it is ended with END
      // and its query is owed a reply as any other.
      if (!abandoned_) {
        std::size_t none = 0;
        WriteSettings end = settings;
        end.end = true;
        HRESULT hr = WriteMessage({}, end, deadline, &none, detail);
        if (FAILED(hr)) return hr;
        EndMessage(true);
      } else if (HRESULT hr = GenericCall(kDeviceClear, "device_clear", deadline, detail); FAILED(hr)) {
        return hr;
      } else {
        ForgetReplies();
        EndMessage(false);
      }
    }
    if (!midMessage_ && abandoned_ && (disowned_ || inReply_ || !owed_.Empty())) {
      HRESULT hr = GenericCall(kDeviceClear, "device_clear", deadline, detail);
      if (FAILED(hr)) return hr;
      ForgetReplies();
    }
    abandoned_ = disowned_ = false;
    if (!midMessage_) messageWriter_ = settings.writer;
    HRESULT hr = WriteMessage(data, settings, deadline, written, detail);
    if (SUCCEEDED(hr)) {
      query_.Feed(data, &owed_);
      midMessage_ = query_.MessageOpen();
      if (settings.end) EndMessage(true);
    }
    return hr;
  }

  // A whole read that fails keeps what it read of the reply (held_), so that
  // a read that tries again before anything else is written gets the
  // reply whole: the instrument sends no byte twice.
  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override {
    if (held_.Active()) {
      if (HRESULT hr = held_.Serve(&count, settings, peer_, out, detail); hr != S_FALSE) {
        // A read refused leaves the rest of the reply to the clear.
        if (FAILED(hr)) abandoned_ = true;
        return hr;
      }
    }
    HRESULT hr = ReadReply(count, settings, deadline, out, detail);
    if (FAILED(hr) && !lost_) abandoned_ = true;
    if (lost_) held_.Clear();
    return hr;
  }

  HRESULT Clear(const Deadline& deadline, std::string* detail) override {
    held_.Clear();
    HRESULT hr = GenericCall(kDeviceClear, "device_clear", deadline, detail);
    if (SUCCEEDED(hr)) ForgetReplies();
    return hr;
  }

  std::size_t AbandonReplies(GivenUpBy) override {
    held_.Clear();
    abandoned_ = true;
    return std::max<std::size_t>(owed_.Count(), inReply_ ? 1 : 0);
  }
  // The call's own answer may still be in the instrument's output: the
  // clear before the next message discards it.
  void DisownReplies() override {
    held_.Clear();
    abandoned_ = disowned_ = true;
  }
  Exchange ExchangeState() const override {
    return midMessage_ || inReply_ || !owed_.Empty() ? Exchange::kOpen : Exchange::kClosed;
  }
  bool ReplyGoesOn() const override { return inReply_; }

  HRESULT ReadStatusByte(const Deadline& deadline, SHORT* statusByte, std::string* detail) override {
    if (lost_) return Lost(detail);
    GenericParms parms = Generic(deadline);
    ReadStbResp reply;
    HRESULT hr =
        Call(kDeviceReadStb, "device_readstb", &XdrGenericParms, &parms, &XdrReadStbResp, &reply, deadline, detail);
    if (FAILED(hr)) return hr;
    if (reply.error != kNoError) return DeviceFailure(reply.error, "device_readstb", deadline, detail);
    *statusByte = reply.stb;
    return S_OK;
  }

  HRESULT AssertTrigger(LONG protocol, const Deadline& deadline, std::string* detail) override {
    if (protocol != TRIG_PROT_DEFAULT) {
      *detail = "A VXI-11 link triggers with TRIG_PROT_DEFAULT (0) only, not with " + std::to_string(protocol) + ".";
      return VISA_E_INV_PROT;
    }
    return GenericCall(kDeviceTrigger, "device_trigger", deadline, detail);
  }

  void Close() override {
    if (linked_ && !lost_) {
      DeviceLink link{lid_};
      DeviceError reply;
      std::string ignored;
      core_.Call(kDestroyLink, &XdrDeviceLink, &link, &XdrDeviceError, &reply, kHousekeepingMs, &ignored);
    }
    linked_ = false;
    core_.Close();
    abort_.Close();
  }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (attribute == VI_ATTR_TCPIP_ADDR) return PeerAddress(core_.Fd(), value);
    return S_FALSE;
  }

 private:
  HRESULT WriteMessage(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                       std::size_t* written, std::string* detail) {
    do {
      std::size_t piece = std::min<std::size_t>(data.size() - *written, maxWrite_);
      bool last = *written + piece == data.size();
      WriteParms parms{lid_, InstrumentTimeout(deadline), InstrumentTimeout(deadline),
                       kFlagWaitLock | (settings.end && last ? kFlagEnd : 0),
                       std::string(data.substr(*written, piece))};
      WriteResp reply;
      HRESULT hr = Call(kDeviceWrite, "device_write", &XdrWriteParms, &parms, &XdrWriteResp, &reply, deadline, detail);
      if (FAILED(hr)) return hr;
      if (reply.error != kNoError) return DeviceFailure(reply.error, "device_write", deadline, detail);
      if (reply.size == 0 && piece > 0) {
        *detail = "The instrument at " + peer_ + " took none of " + std::to_string(piece) + " bytes.";
        return VISA_E_IO;
      }
      *written += std::min<std::size_t>(reply.size, piece);
    } while (*written < data.size());
    return S_OK;
  }

  // A whole reply (settings.wholeReply) goes through held_ to its END, of
  // which at most what the read keeps reaches `out`.
  HRESULT ReadReply(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
                    std::string* detail) {
    if (lost_) return Lost(detail);
    const bool whole = settings.wholeReply;
    const std::size_t keep = std::min(count, settings.wholeKeep);
    if (whole && !held_.Active()) held_.Begin(keep);
    const std::size_t start = out->size();
    for (;;) {
      std::size_t wanted = whole ? kMaxRequest : count - (out->size() - start);
      ReadParms parms{lid_,
                      static_cast<std::uint32_t>(std::min<std::size_t>(wanted, kMaxRequest)),
                      InstrumentTimeout(deadline),
                      InstrumentTimeout(deadline),
                      // A whole reply ends at END alone.
                      kFlagWaitLock | (settings.termCharEnabled && !settings.wholeReply ? kFlagTermCharSet : 0),
                      settings.termChar};
      ReadResp reply;
      reply.limit = parms.requestSize;
      HRESULT hr = Call(kDeviceRead, "device_read", &XdrReadParms, &parms, &XdrReadResp, &reply, deadline, detail);
      if (FAILED(hr)) return hr;
      if (reply.error != kNoError) return DeviceFailure(reply.error, "device_read", deadline, detail);
      if (whole) {
        held_.Add(reply.data);
      } else {
        out->append(reply.data);
      }
      if (!reply.data.empty()) inReply_ = true;
      if (reply.reason & kReasonEnd) {
        inReply_ = false;
        if (!owed_.Empty()) owed_.DropOldest();
      }
      if (whole) {
        if (reply.reason & kReasonEnd) {
          const bool atTermChar = settings.termCharEnabled && static_cast<BYTE>(held_.Last()) == settings.termChar;
          held_.TakeWhole(keep, out);
          return atTermChar ? VISA_S_TERM_CHAR : S_OK;
        }
        if (reply.data.empty() && deadline.Expired()) return DeviceFailure(kIoTimeout, "device_read", deadline, detail);
        continue;
      }
      bool atTermChar = settings.termCharEnabled && !reply.data.empty() &&
                        static_cast<BYTE>(reply.data.back()) == settings.termChar;
      if (reply.reason & kReasonEnd) return atTermChar ? VISA_S_TERM_CHAR : S_OK;
      if (reply.reason & kReasonTermChar) return VISA_S_TERM_CHAR;
      if (out->size() - start >= count) return VISA_S_MAX_CNT;
      if (reply.data.empty() && deadline.Expired()) return DeviceFailure(kIoTimeout, "device_read", deadline, detail);
    }
  }

  static int RpcTimeout(const Deadline& deadline) {
    return static_cast<int>(InstrumentTimeout(deadline)) + kRpcGraceMs;
  }

  GenericParms Generic(const Deadline& deadline) const {
    return GenericParms{lid_, kFlagWaitLock, InstrumentTimeout(deadline), InstrumentTimeout(deadline)};
  }

  // The texts of a portmapper that cannot be asked say which port was
  // asked what, and where the port comes from: port 111 with the hint that
  // MEZT48_VXI11_PORTMAPPER_PORT names another, or the port it named.
  HRESULT FindCoreChannel(const Deadline& deadline, std::uint16_t* port, std::string* detail) {
    std::uint16_t portmapper = 0;
    bool named = false;
    HRESULT hr = PortmapperPort(&portmapper, &named, detail);
    if (FAILED(hr)) return hr;
    const std::string where = "port " + std::to_string(portmapper) +
                              (named ? " (which MEZT48_VXI11_PORTMAPPER_PORT names)" : std::string());
    RpcChannel channel;
    hr = channel.Connect(host_, portmapper, kPortmapperProgram, kPortmapperVersion, deadline, detail);
    if (FAILED(hr)) {
      *detail = "The portmapper of " + shownHost_ + " cannot be reached on " + where + ". " + *detail +
                (named ? std::string()
                       : " MEZT48_VXI11_PORTMAPPER_PORT names another port to ask (a portmapper of one's own, "
                         "such as the instrument emulator's).");
      return hr;
    }
    Mapping mapping{kCoreProgram, kVersion, IPPROTO_TCP, 0};
    Port found;
    std::string text;
    const int waitMs = RpcTimeout(deadline);
    const clnt_stat status =
        channel.Call(kPortmapperGetPort, &XdrMapping, &mapping, &XdrPort, &found, waitMs, &text);
    if (status != RPC_SUCCESS) {
      *detail = "The portmapper of " + shownHost_ + " on " + where +
                " was asked for the port of the VXI-11 core channel (program 0x0607AF, version 1, TCP) and " +
                (status == RPC_TIMEDOUT ? "gave no answer within " + std::to_string(waitMs) + " ms (" + text + ")."
                                        : "did not give it: " + text + ".");
      return VISA_E_RSRC_NFOUND;
    }
    if (found.port == 0 || found.port > 65535) {
      *detail = shownHost_ + " offers no VXI-11 instrument: its portmapper knows no program 0x0607AF over TCP.";
      return VISA_E_RSRC_NFOUND;
    }
    *port = static_cast<std::uint16_t>(found.port);
    return S_OK;
  }

  HRESULT GenericCall(rpcproc_t procedure, const char* what, const Deadline& deadline, std::string* detail) {
    if (lost_) return Lost(detail);
    GenericParms parms = Generic(deadline);
    DeviceError reply;
    HRESULT hr = Call(procedure, what, &XdrGenericParms, &parms, &XdrDeviceError, &reply, deadline, detail);
    if (FAILED(hr)) return hr;
    if (reply.error != kNoError) return DeviceFailure(reply.error, what, deadline, detail);
    return S_OK;
  }

  // One call on the core channel. An RPC time-out aborts the call; any
  // other RPC failure loses the link.
  template <class In, class Out>
  HRESULT Call(rpcproc_t procedure, const char* what, bool_t (*encode)(XDR*, In*), In* in,
               bool_t (*decode)(XDR*, Out*), Out* out, const Deadline& deadline, std::string* detail) {
    std::string text;
    clnt_stat status = core_.Call(procedure, encode, in, decode, out, RpcTimeout(deadline), &text);
    if (status == RPC_SUCCESS) return S_OK;
    if (status == RPC_TIMEDOUT) {
      bool aborted = Abort();
      if (!aborted) MarkLost("the instrument neither answered nor took an abort");
      *detail = "No answer from " + peer_ + " to " + what + " within " + std::to_string(deadline.TimeoutMs()) +
                " ms; " + (aborted ? "the call was aborted." : "the link is given up.");
      return VISA_E_TMO;
    }
    MarkLost(what + std::string(" failed: ") + text);
    return Lost(detail);
  }

  // device_abort on the abort channel (connected when first needed) ends
  // the call the instrument is stuck in.
  bool Abort() {
    std::string ignored;
    if (!abort_.Connected() && FAILED(abort_.Connect(host_, abortPort_, kAbortProgram, kVersion,
                                                     Deadline::After(kHousekeepingMs), &ignored)))
      return false;
    DeviceLink link{lid_};
    DeviceError reply;
    return abort_.Call(kDeviceAbort, &XdrDeviceLink, &link, &XdrDeviceError, &reply, kHousekeepingMs, &ignored) ==
               RPC_SUCCESS &&
           reply.error == kNoError;
  }

  HRESULT DeviceFailure(std::int32_t error, const char* what, const Deadline& deadline, std::string* detail) {
    std::string reported = std::string(ErrorText(error)) + " (VXI-11 error " + std::to_string(error) + ")";
    switch (error) {
      case kIoTimeout:
        *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms.";
        return VISA_E_TMO;
      case kAborted:
        *detail = "The instrument at " + peer_ + " aborted " + what + ".";
        return VISA_E_ABORT;
      case kDeviceLocked:
        *detail = "The instrument at " + peer_ + " is locked by another link: " + what + " waited " +
                  std::to_string(deadline.TimeoutMs()) + " ms.";
        return VISA_E_RSRC_LOCKED;
      case kOperationNotSupported:
        *detail = "The instrument at " + peer_ + " does not support " + what + ".";
        return VISA_E_NSUP_OPER;
      case kInvalidLinkId:
        MarkLost("the instrument no longer knows the link");
        return Lost(detail);
      default:
        *detail = "The instrument at " + peer_ + " failed " + what + ": " + reported + ".";
        return VISA_E_IO;
    }
  }

  // The message under way ends; `owed`: a query in it is owed a reply.
  void EndMessage(bool owed) {
    query_.End(owed ? &owed_ : nullptr);
    midMessage_ = false;
  }

  // The instrument no longer owes what was asked of it: a device clear
  // discarded it.
  void ForgetReplies() {
    owed_.Clear();
    inReply_ = false;
    abandoned_ = disowned_ = false;
  }

  void MarkLost(std::string reason) {
    if (lost_) return;
    lost_ = true;
    lostReason_ = std::move(reason);
  }

  HRESULT Lost(std::string* detail) {
    *detail = "The connection to " + peer_ + " is lost (" + lostReason_ + "); open the resource again.";
    return VISA_E_CONN_LOST;
  }

  std::string host_;
  std::string shownHost_;  // host_ in the texts
  std::string peer_;
  RpcChannel core_;
  RpcChannel abort_;
  std::int32_t lid_ = 0;
  std::uint16_t abortPort_ = 0;
  std::uint32_t maxWrite_ = 1024;
  bool linked_ = false;
  bool lost_ = false;
  std::string lostReason_;
  // The message being written; a line feed ends one as END does (IEEE
  // 488.2), so "A?\nB?\n" with END is owed two replies.
  QueryScan query_{'\n'};
  bool midMessage_ = false;  // a write without END went out last
  IoOwner messageWriter_;  // whose message that is
  DueReplies owed_;          // replies owed to queries written, not yet read to their END
  bool inReply_ = false;     // bytes of a reply were read, its END not yet
  bool abandoned_ = false;   // a read gave up (or another thread took over) since the last message
  bool disowned_ = false;    // a call could not read the reply it took as its answer since then
  HeldStart held_;           // what a whole read that failed read of its reply
};

}  // namespace

std::unique_ptr<Transport> CreateVxi11Transport() { return std::make_unique<Vxi11Transport>(); }

}  // namespace mezt48::visa
