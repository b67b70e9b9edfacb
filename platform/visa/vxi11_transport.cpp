// VXI-11 instrument resources (TCPIP[board]::host[::device]::INSTR): ONC RPC
// over TCP, the exchange on the socket owned by RpcClient, the messages of
// vxi11_protocol.h.
//
// - Open asks the host's portmapper (port 111, or MEZT48_VXI11_PORTMAPPER_PORT
//   for tests) for the core channel, connects and creates a link to the
//   device ("inst0" by default); Close destroys the link whenever the
//   connection is still open. A portmapper that cannot be asked, or that
//   names a port where nothing can be reached, is reported with the port
//   asked and what it said.
// - Writes go in pieces of at most the link's maximum receive size, END
//   with the last one when the message ends; reads repeat device_read until
//   END, the termination character (when enabled, and where the data end
//   with it) or the count.
// - Every operation has one deadline for all its calls: each call passes
//   the time left as the instrument's I/O and lock time-out (waiting for
//   another link's lock), and no piece of a read or write starts once the
//   deadline has passed, however the pieces come. The reply of a call is
//   awaited half a second longer (kRpcGraceMs); an instrument that lets
//   that pass too is sent device_abort on the abort channel within half a
//   second more (kAbortMs), so that the link stays usable.
// - Device clear, status byte and trigger are the link's own calls.
// - A reply that a read gave up on (a time-out or an abort, the reply begun
//   or not yet), and a message the instrument took part of before a write
//   failed, are ended with device_clear before the next message goes out:
//   the instrument discards what it still has of them, so that none of a
//   reply is read as the reply to a later query, and no part of a message
//   is completed by a later one.
// - Where the link cannot be brought back so (a call neither answered nor
//   aborted, a reply record that does not end, records that answer no call,
//   device_clear refused, a stream out of step, a link the instrument no
//   longer knows), the session makes a new connection and link to the same
//   device with the next operation, and the failed one says so.
// - A connection the instrument closed or reset fails the operation with
//   VISA_E_CONN_LOST, and every later one too, until the resource is opened
//   again.
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net_connect.h"
#include "rpc_client.h"
#include "stream_transport.h"
#include "vxi11_protocol.h"

namespace mezt48::visa {
namespace {

using namespace mezt48::vxi11;

// An endless VISA time-out as an instrument time-out (about 23 days), low
// enough to stay within a 32-bit millisecond count.
constexpr std::uint32_t kForeverMs = 2'000'000'000;
// How much longer than the operation's deadline the reply of a call is
// awaited, and how long device_abort then has: an operation ends within its
// time-out and a second.
constexpr std::chrono::milliseconds kRpcGraceMs{500};
constexpr std::chrono::milliseconds kAbortMs{500};
// How long Close waits for destroy_link.
constexpr std::chrono::milliseconds kCloseMs{1000};
// The largest piece of a reply one device_read asks for, and of a message
// one device_write sends.
constexpr std::uint32_t kMaxRequest = 1u << 20;
constexpr std::uint32_t kMaxWritePiece = 1u << 20;
// The largest record a channel takes: a device_read reply of kMaxRequest
// bytes and its header; the portmapper's and the abort channel's replies
// are small.
constexpr std::size_t kCoreRecordLimit = kMaxRequest + 1024;
constexpr std::size_t kSmallRecordLimit = 1024;
// What a failed operation says where the link is to be made anew.
constexpr char kNewLinkNext[] = "the session makes a new link to the device with the next operation";

std::uint32_t InstrumentTimeout(const Deadline& deadline) {
  return deadline.Infinite() ? kForeverMs : static_cast<std::uint32_t>(deadline.PollMs());
}

// When the reply of a call of the operation is given up: the grace after
// its deadline, or after the call where it goes out later (with no time
// left to the instrument, which answers at once).
Clock::time_point RpcBy(const Deadline& deadline) {
  return deadline.Infinite() ? Clock::time_point::max() : std::max(deadline.At(), Clock::now()) + kRpcGraceMs;
}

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
    device_ = name.device;
    shownHost_ = OutsideText(name.host);
    peer_ = shownHost_ + " (VXI-11 device " + OutsideText(name.device) + ")";
    return MakeLink(deadline, detail);
  }

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline, std::size_t* written,
                std::string* detail) override {
    *written = 0;
    if (lost_) return Lost(detail);
    if (data.empty() && !settings.end) return S_OK;
    // A reply a whole read held is given up with the rest of it.
    held_.Clear();
    if (HRESULT hr = Relink(deadline, detail); FAILED(hr)) return hr;
    if (partWritten_) {
      // What the instrument took of a message cut short is cleared, so that
      // this message neither completes it nor is glued to it.
      if (HRESULT hr = ClearBeforeMessage(deadline, detail); FAILED(hr)) return hr;
    } else if (midMessage_ && !(settings.writer == messageWriter_)) {
      // Another call's message is still open at the instrument: a clear
      // discards it with the replies given up, else it is ended with END
      // and its query is owed a reply as any other.
      if (!abandoned_) {
        std::size_t none = 0;
        WriteSettings end = settings;
        end.end = true;
        if (HRESULT hr = WriteMessage({}, end, deadline, &none, detail); FAILED(hr)) {
          if (!lost_) partWritten_ = true;
          return hr;
        }
        EndMessage(true);
      } else if (HRESULT hr = ClearBeforeMessage(deadline, detail); FAILED(hr)) {
        return hr;
      }
    }
    if (!midMessage_ && abandoned_ && (disowned_ || inReply_ || !owed_.Empty())) {
      if (HRESULT hr = ClearBeforeMessage(deadline, detail); FAILED(hr)) return hr;
    }
    abandoned_ = disowned_ = false;
    if (!midMessage_) messageWriter_ = settings.writer;
    bool partial = false;
    HRESULT hr = WriteMessage(data, settings, deadline, written, detail, &partial);
    if (SUCCEEDED(hr)) {
      query_.Feed(data, &owed_);
      midMessage_ = query_.MessageOpen();
      if (settings.end) EndMessage(true);
    } else if (partial || midMessage_) {
      partWritten_ = true;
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
    if (lost_) return Lost(detail);
    if (HRESULT hr = Relink(deadline, detail); FAILED(hr)) return hr;
    HRESULT hr = ReadReply(count, settings, deadline, out, detail);
    if (FAILED(hr) && !lost_) abandoned_ = true;
    if (lost_ || relink_) held_.Clear();
    return hr;
  }

  HRESULT Clear(const Deadline& deadline, std::string* detail) override {
    held_.Clear();
    if (lost_) return Lost(detail);
    if (HRESULT hr = Relink(deadline, detail); FAILED(hr)) return hr;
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
    if (HRESULT hr = Relink(deadline, detail); FAILED(hr)) return hr;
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
    if (lost_) return Lost(detail);
    if (HRESULT hr = Relink(deadline, detail); FAILED(hr)) return hr;
    return GenericCall(kDeviceTrigger, "device_trigger", deadline, detail);
  }

  void Close() override { DropLink(!core_.OutOfStep()); }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (attribute == VI_ATTR_TCPIP_ADDR) return PeerAddress(core_.Fd(), value);
    return S_FALSE;
  }

 private:
  // Asks the portmapper for the core channel, connects to it and creates
  // the link.
  HRESULT MakeLink(const Deadline& deadline, std::string* detail) {
    std::uint16_t corePort = 0;
    std::string portmapper;
    HRESULT hr = FindCoreChannel(deadline, &corePort, &portmapper, detail);
    if (FAILED(hr)) return hr;
    hr = core_.Connect(host_, corePort, kCoreProgram, kVersion, deadline, detail);
    if (FAILED(hr)) {
      *detail = "The portmapper of " + shownHost_ + " on " + portmapper + " named port " + std::to_string(corePort) +
                " for the VXI-11 core channel. " + *detail;
      return hr;
    }
    CreateLinkParms parms{static_cast<std::int32_t>(getpid()), false, InstrumentTimeout(deadline), device_};
    CreateLinkResp link;
    std::string text;
    if (core_.Call(kCreateLink, &XdrCreateLinkParms, &parms, &XdrCreateLinkResp, &link, RpcBy(deadline), &text) !=
        RpcClient::Result::kReplied) {
      *detail = "Could not create a VXI-11 link to " + peer_ + ": " + text + ".";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    if (link.error != kNoError) {
      *detail = "The instrument at " + shownHost_ + " refused a link to the device '" + OutsideText(device_) +
                "': " + ErrorText(link.error) + " (VXI-11 error " + std::to_string(link.error) + ").";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    lid_ = link.lid;
    abortPort_ = link.abortPort;
    // Pieces no longer than the instrument takes; one that names no size
    // takes the 1024 bytes every VXI-11 device takes.
    maxWrite_ = link.maxRecvSize == 0 ? 1024 : std::min(link.maxRecvSize, kMaxWritePiece);
    linked_ = true;
    return S_OK;
  }

  // Where the link cannot be brought back, a new one replaces it with the
  // next operation (NeedNewLink); the old link is destroyed where the
  // connection still takes a call at once.
  HRESULT Relink(const Deadline& deadline, std::string* detail) {
    if (!relink_) return S_OK;
    DropLink(false);
    ForgetReplies();
    EndMessage(false);
    // The new link has at least the grace of a call, so that an operation
    // with no time to spare (a time-out of 0) can still make it.
    const Deadline relink = deadline.Infinite() ? deadline
                                                : Deadline::Until(std::max(deadline.At(), Clock::now() + kRpcGraceMs),
                                                                  deadline.TimeoutMs());
    HRESULT hr = MakeLink(relink, detail);
    if (FAILED(hr)) {
      *detail = "The link to " + peer_ + " was given up (" + relinkReason_ + "), and a new one could not be made: " +
                *detail;
      return hr == VISA_E_RSRC_NFOUND ? VISA_E_IO : hr;
    }
    relink_ = false;
    return S_OK;
  }

  // Destroys the link where the connection is still open (`wait`: for
  // destroy_link's answer, up to kCloseMs; else it goes if it can at
  // once), and closes both channels.
  void DropLink(bool wait) {
    if (linked_ && core_.Connected() && !core_.Broken()) {
      DeviceLink link{lid_};
      if (wait) {
        DeviceError reply;
        std::string ignored;
        core_.Call(kDestroyLink, &XdrDeviceLink, &link, &XdrDeviceError, &reply, Clock::now() + kCloseMs, &ignored);
      } else {
        core_.Send(kDestroyLink, &XdrDeviceLink, &link, Clock::now());
      }
    }
    linked_ = false;
    core_.Close();
    abort_.Close();
  }

  void NeedNewLink(std::string reason) {
    if (relink_) return;
    relink_ = true;
    relinkReason_ = std::move(reason);
    held_.Clear();
  }

  // The device_clear in front of a message. An instrument that refuses it
  // (where no lock of another link is the reason) gets a new link instead,
  // which holds nothing of what came before, and the message goes on it.
  HRESULT ClearBeforeMessage(const Deadline& deadline, std::string* detail) {
    std::int32_t refused = kNoError;
    HRESULT hr = GenericCall(kDeviceClear, "device_clear", deadline, detail, &refused);
    if (SUCCEEDED(hr)) {
      ForgetReplies();
      EndMessage(false);
      return S_OK;
    }
    if (refused == kNoError || refused == kDeviceLocked || lost_) return hr;
    NeedNewLink("it refused device_clear: " + std::string(ErrorText(refused)) + " (VXI-11 error " +
                std::to_string(refused) + ")");
    return Relink(deadline, detail);
  }

  // `partial`: where it fails, the instrument may hold a part of the
  // message (it took some, or a call's answer never came).
  HRESULT WriteMessage(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                       std::size_t* written, std::string* detail, bool* partial = nullptr) {
    do {
      const std::size_t piece = std::min<std::size_t>(data.size() - *written, maxWrite_);
      const bool last = *written + piece == data.size();
      WriteParms parms{lid_, InstrumentTimeout(deadline), InstrumentTimeout(deadline),
                       kFlagWaitLock | (settings.end && last ? kFlagEnd : 0),
                       std::string(data.substr(*written, piece))};
      WriteResp reply;
      HRESULT hr = Call(kDeviceWrite, "device_write", &XdrWriteParms, &parms, &XdrWriteResp, &reply, deadline, detail);
      const bool unsure = FAILED(hr) && !lost_;
      if (SUCCEEDED(hr)) {
        *written += std::min<std::size_t>(reply.size, piece);
        if (reply.error != kNoError) {
          hr = DeviceFailure(reply.error, "device_write", deadline, detail);
        } else if (*written < data.size() && deadline.Expired()) {
          // Pieces taken slowly do not hold the write past its deadline.
          *detail = "The instrument at " + peer_ + " took " + std::to_string(*written) + " of the " +
                    std::to_string(data.size()) + " bytes of the message within " +
                    std::to_string(deadline.TimeoutMs()) + " ms.";
          hr = VISA_E_TMO;
        }
      }
      if (FAILED(hr)) {
        if (partial) *partial = unsure || *written > 0;
        if (!lost_ && (*written > 0 || midMessage_))
          *detail += " What it took of the message (" + std::to_string(*written) + " of the " +
                     std::to_string(data.size()) + " bytes of this write) is cleared (device_clear) before the " +
                     "next message.";
        return hr;
      }
    } while (*written < data.size());
    return S_OK;
  }

  // A whole reply (settings.wholeReply) goes through held_ to its END, of
  // which at most what the read keeps reaches `out`. Neither END nor the
  // termination character is taken beyond what the data show: a piece that
  // says it ends at the termination character and does not end with it is
  // no end of the reply.
  HRESULT ReadReply(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
                    std::string* detail) {
    const bool whole = settings.wholeReply;
    const std::size_t keep = std::min(count, settings.wholeKeep);
    if (whole && !held_.Active()) held_.Begin(keep);
    // A whole reply ends at END alone.
    const bool termCharSet = settings.termCharEnabled && !whole;
    const std::size_t start = out->size();
    // A read that goes on with a reply past the deadline of the read that
    // began it (a driver call's) takes what the instrument has at once, up
    // to kLateBudget bytes for the reply.
    const bool late = deadline.Passed();
    if (!late) lateBytes_ = 0;
    for (;;) {
      if (late && lateBytes_ >= StreamTransport::kLateBudget)
        return DeviceFailure(kIoTimeout, "device_read", deadline, detail);
      const std::size_t wanted = whole ? kMaxRequest : count - (out->size() - start);
      ReadParms parms{lid_,
                      static_cast<std::uint32_t>(std::min<std::size_t>(wanted, kMaxRequest)),
                      InstrumentTimeout(deadline),
                      InstrumentTimeout(deadline),
                      kFlagWaitLock | (termCharSet ? kFlagTermCharSet : 0),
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
      if (late) lateBytes_ += reply.data.size();
      if (!reply.data.empty()) inReply_ = true;
      const bool end = (reply.reason & kReasonEnd) != 0;
      if (end) {
        inReply_ = false;
        if (!owed_.Empty()) owed_.DropOldest();
      }
      const char lastByte = whole ? held_.Last() : reply.data.empty() ? '\0' : reply.data.back();
      const bool atTermChar = settings.termCharEnabled && (whole || !reply.data.empty()) &&
                              static_cast<BYTE>(lastByte) == settings.termChar;
      if (end) {
        if (whole) held_.TakeWhole(keep, out);
        return atTermChar ? VISA_S_TERM_CHAR : S_OK;
      }
      if (!whole) {
        if (termCharSet && (reply.reason & kReasonTermChar) && atTermChar) return VISA_S_TERM_CHAR;
        if (out->size() - start >= count) return VISA_S_MAX_CNT;
      }
      // Pieces that keep coming do not hold the read past its deadline.
      if (!late && deadline.Expired()) return DeviceFailure(kIoTimeout, "device_read", deadline, detail);
    }
  }

  GenericParms Generic(const Deadline& deadline) const {
    return GenericParms{lid_, kFlagWaitLock, InstrumentTimeout(deadline), InstrumentTimeout(deadline)};
  }

  // The texts of a portmapper that cannot be asked say which port was
  // asked what, and where the port comes from: port 111 with the hint that
  // MEZT48_VXI11_PORTMAPPER_PORT names another, or the port it named
  // (`where`, for the texts of the port it names).
  HRESULT FindCoreChannel(const Deadline& deadline, std::uint16_t* port, std::string* where, std::string* detail) {
    std::uint16_t portmapper = 0;
    bool named = false;
    HRESULT hr = PortmapperPort(&portmapper, &named, detail);
    if (FAILED(hr)) return hr;
    *where = "port " + std::to_string(portmapper) +
             (named ? " (which MEZT48_VXI11_PORTMAPPER_PORT names)" : std::string());
    RpcClient channel(kSmallRecordLimit);
    hr = channel.Connect(host_, portmapper, kPortmapperProgram, kPortmapperVersion, deadline, detail);
    if (FAILED(hr)) {
      *detail = "The portmapper of " + shownHost_ + " cannot be reached on " + *where + ". " + *detail +
                (named ? std::string()
                       : " MEZT48_VXI11_PORTMAPPER_PORT names another port to ask (a portmapper of one's own, "
                         "such as the instrument emulator's).");
      return hr;
    }
    Mapping mapping{kCoreProgram, kVersion, IPPROTO_TCP, 0};
    Port found;
    std::string text;
    const RpcClient::Result result =
        channel.Call(kPortmapperGetPort, &XdrMapping, &mapping, &XdrPort, &found, RpcBy(deadline), &text);
    const std::string asked = "The portmapper of " + shownHost_ + " on " + *where +
                              " was asked for the port of the VXI-11 core channel (program 0x0607AF, version 1, "
                              "TCP) and ";
    if (result == RpcClient::Result::kTimedOut) {
      *detail = asked + "gave no answer within " +
                std::to_string(deadline.TimeoutMs() + kRpcGraceMs.count()) + " ms.";
      return VISA_E_RSRC_NFOUND;
    }
    if (result != RpcClient::Result::kReplied) {
      *detail = asked + "did not give it: " + text + ".";
      return VISA_E_RSRC_NFOUND;
    }
    if (found.port == 0) {
      *detail = shownHost_ + " offers no VXI-11 instrument: its portmapper knows no program 0x0607AF over TCP.";
      return VISA_E_RSRC_NFOUND;
    }
    if (found.port > 65535) {
      *detail = "The portmapper of " + shownHost_ + " on " + *where + " named port " + std::to_string(found.port) +
                " for the VXI-11 core channel, which is no TCP port.";
      return VISA_E_RSRC_NFOUND;
    }
    *port = static_cast<std::uint16_t>(found.port);
    return S_OK;
  }

  // A call that only says whether it worked; `refused` receives the
  // instrument's error code where it answered with one.
  HRESULT GenericCall(rpcproc_t procedure, const char* what, const Deadline& deadline, std::string* detail,
                      std::int32_t* refused = nullptr) {
    GenericParms parms = Generic(deadline);
    DeviceError reply;
    HRESULT hr = Call(procedure, what, &XdrGenericParms, &parms, &XdrDeviceError, &reply, deadline, detail);
    if (FAILED(hr)) return hr;
    if (reply.error == kNoError) return S_OK;
    if (refused) *refused = reply.error;
    return DeviceFailure(reply.error, what, deadline, detail);
  }

  // One call on the core channel.
  template <class In, class Out>
  HRESULT Call(rpcproc_t procedure, const char* what, bool_t (*encode)(XDR*, In*), In* in,
               bool_t (*decode)(XDR*, Out*), Out* out, const Deadline& deadline, std::string* detail) {
    std::string text;
    switch (core_.Call(procedure, encode, in, decode, out, RpcBy(deadline), &text)) {
      case RpcClient::Result::kReplied:
        return S_OK;
      case RpcClient::Result::kTimedOut:
        return NoAnswer(what, deadline, detail);
      case RpcClient::Result::kRefused:
        *detail = "The instrument at " + peer_ + " refused " + what + ": " + text + ".";
        return VISA_E_IO;
      case RpcClient::Result::kUndecodable:
        *detail = "The answer of " + peer_ + " to " + what + " could not be read: " + text + ".";
        return VISA_E_IO;
      case RpcClient::Result::kOutOfStep:
        NeedNewLink("its RPC stream went out of step: " + text);
        *detail = "The RPC stream from " + peer_ + " went out of step during " + what + " (" + text + "); " +
                  kNewLinkNext + ".";
        return VISA_E_IO;
      case RpcClient::Result::kBroken:
        break;
    }
    MarkLost(what + std::string(" failed: ") + text);
    return Lost(detail);
  }

  // A call whose answer did not come in time: the instrument is sent
  // device_abort, which ends a call it is stuck in, and the link stays,
  // where nothing says it cannot be brought back.
  HRESULT NoAnswer(const char* what, const Deadline& deadline, std::string* detail) {
    std::string refusal;
    const bool aborted = Abort(&refusal);
    std::string why;
    if (core_.InsideRecord()) {
      why = "a record of its answers has begun and not ended";
    } else if (core_.HeardStrangers()) {
      why = "it sent records that answer no call of this session's";
    } else if (core_.EarlierCallUnanswered()) {
      why = "it has not answered an earlier call either";
    } else if (!aborted) {
      why = abortPort_ == 0 ? "it has no abort channel to end the call with" : "it took no device_abort (" + refusal + ")";
    }
    *detail = "No answer from " + peer_ + " to " + what + " within " + std::to_string(deadline.TimeoutMs()) + " ms; ";
    if (why.empty()) {
      *detail += "the call was aborted.";
    } else {
      *detail += why + ", so " + kNewLinkNext + ".";
      NeedNewLink(why);
    }
    return VISA_E_TMO;
  }

  // device_abort on the abort channel (connected when first needed) ends
  // the call the instrument is stuck in; `text` says why it could not.
  bool Abort(std::string* text) {
    if (abortPort_ == 0) return false;
    const Clock::time_point by = Clock::now() + kAbortMs;
    if (!abort_.Connected() &&
        FAILED(abort_.Connect(host_, abortPort_, kAbortProgram, kVersion,
                              Deadline::Until(by, static_cast<LONG>(kAbortMs.count())), text)))
      return false;
    DeviceLink link{lid_};
    DeviceError reply;
    if (abort_.Call(kDeviceAbort, &XdrDeviceLink, &link, &XdrDeviceError, &reply, by, text) !=
        RpcClient::Result::kReplied) {
      abort_.Close();
      return false;
    }
    if (reply.error != kNoError) *text = ErrorText(reply.error) + (" (VXI-11 error " + std::to_string(reply.error) + ")");
    return reply.error == kNoError;
  }

  HRESULT DeviceFailure(std::int32_t error, const char* what, const Deadline& deadline, std::string* detail) {
    const std::string code = " (VXI-11 error " + std::to_string(error) + ")";
    switch (error) {
      case kIoTimeout:
        if (std::strcmp(what, "device_read") == 0) {
          *detail = "No complete reply from " + peer_ + " within " + std::to_string(deadline.TimeoutMs()) + " ms.";
        } else {
          *detail = "The instrument at " + peer_ + " refused " + what + " with its I/O time-out" + code + ".";
        }
        return VISA_E_TMO;
      case kAborted:
        *detail = "The instrument at " + peer_ + " aborted " + what + ".";
        return VISA_E_ABORT;
      case kDeviceLocked:
        *detail = "The instrument at " + peer_ + " refused " + what + ": the device is locked by another link" +
                  code + ".";
        return VISA_E_RSRC_LOCKED;
      case kOperationNotSupported:
        *detail = "The instrument at " + peer_ + " does not support " + what + code + ".";
        return VISA_E_NSUP_OPER;
      case kInvalidLinkId:
        NeedNewLink("the instrument no longer knows it");
        *detail = "The instrument at " + peer_ + " no longer knows the link" + code + "; " + kNewLinkNext + ".";
        return VISA_E_IO;
      default:
        *detail = "The instrument at " + peer_ + " failed " + what + ": " + ErrorText(error) + code + ".";
        return VISA_E_IO;
    }
  }

  // The message under way ends; `owed`: a query in it is owed a reply.
  void EndMessage(bool owed) {
    query_.End(owed ? &owed_ : nullptr);
    midMessage_ = false;
  }

  // The instrument no longer owes what was asked of it, nor holds a part
  // of a message: a device clear discarded it.
  void ForgetReplies() {
    owed_.Clear();
    inReply_ = false;
    abandoned_ = disowned_ = partWritten_ = false;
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
  std::string device_;
  std::string shownHost_;  // host_ in the texts
  std::string peer_;
  RpcClient core_{kCoreRecordLimit};
  RpcClient abort_{kSmallRecordLimit};
  std::int32_t lid_ = 0;
  std::uint16_t abortPort_ = 0;
  std::uint32_t maxWrite_ = 1024;
  bool linked_ = false;
  bool lost_ = false;  // the instrument closed or reset the connection
  std::string lostReason_;
  bool relink_ = false;  // a new link replaces this one with the next operation
  std::string relinkReason_;
  // The message being written; a line feed ends one as END does (IEEE
  // 488.2), so "A?\nB?\n" with END is owed two replies.
  QueryScan query_{'\n'};
  bool midMessage_ = false;  // a write without END went out last
  IoOwner messageWriter_;  // whose message that is
  DueReplies owed_;          // replies owed to queries written, not yet read to their END
  bool inReply_ = false;     // bytes of a reply were read, its END not yet
  bool abandoned_ = false;   // a read gave up (or another thread took over) since the last message
  bool disowned_ = false;    // a call could not read the reply it took as its answer since then
  bool partWritten_ = false;  // a write failed after the instrument took part of its message
  std::size_t lateBytes_ = 0;  // read of a reply past the deadline of the read that began it
  HeldStart held_;           // what a whole read that failed read of its reply
};

}  // namespace

std::unique_ptr<Transport> CreateVxi11Transport() { return std::make_unique<Vxi11Transport>(); }

}  // namespace mezt48::visa
