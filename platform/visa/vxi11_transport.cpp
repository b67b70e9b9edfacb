// VXI-11 instrument resources (TCPIP[board]::host[::device]::INSTR): ONC RPC
// over TCP, the exchange on the socket owned by RpcClient, the messages of
// vxi11_protocol.h.
//
// - Open asks the host's portmapper (port 111, or MEZT48_VXI11_PORTMAPPER_PORT
//   for tests) for the core channel, connects and creates a link to the
//   device ("inst0" by default); Close destroys the link whenever the
//   connection is still open (the close of fork()'s copy, ReleaseCopy,
//   never does). A portmapper that cannot be asked, or that names a port
//   where nothing can be reached, is reported with the port asked and what
//   it said. create_link's answer is read field by field: a link it made is
//   destroyed before the open fails for what comes after it (an abort port
//   that is no TCP port, results that do not decode).
// - Writes go in pieces of at most the link's maximum receive size, END
//   with the last one when the message ends; reads repeat device_read until
//   END, the termination character (when enabled, and where the data end
//   with it) or the count, straight into the caller's memory where the
//   caller reads into its own bytes. A read with no reply due (the queries
//   the session wrote, WrittenMessages) fails at once, as over a socket.
// - Every operation has one deadline for all its calls (OperationTime),
//   its new link and its clear included: each call passes the time left as
//   the instrument's I/O and lock time-out (waiting for another link's
//   lock), and no call but device_abort and destroy_link goes out once the
//   deadline has passed, however the pieces come. The reply of a call is
//   awaited half a second past the deadline (kRpcGraceMs); an instrument
//   that lets that pass too is sent device_abort on the abort channel
//   within half a second more (kAbortMs), so that the link stays usable and
//   the operation ends within its time-out and a second. Replies that come
//   at once with nothing in them are asked again after a pause that grows.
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
//   device with the next operation that goes to the instrument, and the
//   failed one says so. The old link's destroy_link is answered (or its
//   connection closes) before create_link goes out, for an instrument that
//   allows one link at a time, and a refusal for want of resources is
//   asked once more.
// - A connection the instrument closed or reset fails the operation with
//   VISA_E_CONN_LOST, and every later one too, until the resource is opened
//   again.
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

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
// What the session's layers take to return an operation after the
// transport: device_abort ends that much before the second is up.
constexpr std::chrono::milliseconds kReturnMs{5};
// How long Close waits for destroy_link, and the most a new link waits for
// the old one's.
constexpr std::chrono::milliseconds kCloseMs{1000};
// After so many device_read replies in a row with no data, no END and no
// reason, the next goes out after a pause, kFirstPause doubled for each
// one more, up to kLongestPause (and never past the deadline): an
// instrument that answers so at once is not asked thousands of times a
// second.
constexpr int kEmptyRepliesBeforePause = 3;
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr int kMostPauseDoublings = 6;  // up to 64 ms
// A create_link refused for want of resources (VXI-11 error 9) right after
// the old link was destroyed is asked once more after this pause (or half
// the time left, if less): an instrument that allows one link at a time
// may free the old one's place a little after it answers destroy_link.
constexpr std::chrono::milliseconds kLinkAgainPause{50};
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
  return deadline.Infinite() ? kForeverMs : static_cast<std::uint32_t>(deadline.MsLeft());
}

// The time of one operation, from the deadline it was given (fixed when
// first needed, as ever). Its calls go out before the deadline, and the
// reply of one under way is awaited up to the grace after it (kRpcGraceMs);
// after that only device_abort goes out (within kAbortMs), so that the
// operation ends within its time-out and a second, whatever its calls met.
// Its first call goes out also where its deadline comes at once (a time-out
// of 0), with no time given to the instrument, which answers at once; a
// driver call's read that goes on with a reply past the deadline of the
// call's first read sends nothing. A new link has at least the grace of a
// call to be made in, and the operation's own calls behind it go out within
// that too (Prepare), never past the grace after the deadline: what the
// link used is gone from their time. A device_clear in front of a message
// has no such grace: where it used up the deadline, the message does not
// go out.
class OperationTime {
 public:
  explicit OperationTime(const Deadline& deadline) : deadline(deadline), called_(deadline.Passed()) {}
  const Deadline& deadline;
  bool Infinite() const { return deadline.Infinite(); }
  // A call may go out now.
  bool MayCall() const { return Infinite() || !called_ || Clock::now() < SendBy(); }
  void Called() { called_ = true; }
  // By when calls go out, and by when a reply is awaited.
  Clock::time_point SendBy() const {
    return Infinite() ? Clock::time_point::max() : std::max(deadline.At(), prepareBy_);
  }
  Clock::time_point ReplyBy() const { return Infinite() ? Clock::time_point::max() : deadline.At() + kRpcGraceMs; }
  // A new link in front of the operation's own calls.
  void Prepare() {
    if (!Infinite()) prepareBy_ = std::max(prepareBy_, std::min(Clock::now() + kRpcGraceMs, ReplyBy()));
  }
  // The time left to the deadline, as the instrument's time-out.
  std::uint32_t InstrumentTimeout() const { return visa::InstrumentTimeout(deadline); }

 private:
  Clock::time_point prepareBy_{};
  bool called_;  // a call went out, or the deadline an earlier operation fixed had passed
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
    device_ = name.device;
    shownHost_ = OutsideText(name.host);
    peer_ = shownHost_ + " (VXI-11 device " + OutsideText(name.device) + ")";
    const OperationTime open(deadline);
    return MakeLink(deadline, open.ReplyBy(), deadline.TimeoutMs() + kRpcGraceMs.count(), false, detail);
  }

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline, std::size_t* written,
                std::string* detail) override {
    *written = 0;
    if (lost_) return Lost(detail);
    if (data.empty() && !settings.end) return S_OK;
    OperationTime op(deadline);
    // A reply a whole read held is given up with the rest of it.
    held_.Clear();
    if (HRESULT hr = Relink(op, detail); FAILED(hr)) return hr;
    if (partWritten_) {
      // What the instrument took of a message cut short is cleared, so that
      // this message neither completes it nor is glued to it.
      if (HRESULT hr = ClearBeforeMessage(op, detail); FAILED(hr)) return hr;
    } else if (written_.open && !(settings.writer == written_.writer)) {
      // Another call's message is still open at the instrument: a clear
      // discards it with the replies given up, else it is ended with END
      // and its query is owed a reply as any other.
      if (!abandoned_) {
        std::size_t none = 0;
        WriteSettings end = settings;
        end.end = true;
        if (HRESULT hr = WriteMessage({}, end, op, &none, detail); FAILED(hr)) {
          if (!lost_) partWritten_ = true;
          return hr;
        }
        EndMessage(true);
      } else if (HRESULT hr = ClearBeforeMessage(op, detail); FAILED(hr)) {
        return hr;
      }
    }
    if (!written_.open && abandoned_ && (disowned_ || inReply_ || !written_.due.Empty())) {
      if (HRESULT hr = ClearBeforeMessage(op, detail); FAILED(hr)) return hr;
    }
    abandoned_ = disowned_ = false;
    if (!written_.open) written_.Begin(settings.writer);
    bool partial = false;
    HRESULT hr = WriteMessage(data, settings, op, written, detail, &partial);
    if (SUCCEEDED(hr)) {
      written_.scan.Feed(data, &written_.due);
      written_.Went(data);
      if (settings.end) EndMessage(true);
    } else if (partial || written_.open) {
      partWritten_ = true;
    }
    return hr;
  }


  HRESULT Clear(const Deadline& deadline, std::string* detail) override {
    held_.Clear();
    if (lost_) return Lost(detail);
    OperationTime op(deadline);
    if (HRESULT hr = Relink(op, detail); FAILED(hr)) return hr;
    HRESULT hr = GenericCall(kDeviceClear, "device_clear", op, detail);
    if (SUCCEEDED(hr)) ForgetReplies();
    return hr;
  }

  // The replies given up are nobody's: no read takes them, nor the rest of
  // one begun (a read with none due fails at once), and the next message
  // clears what the instrument still has of them.
  std::size_t AbandonReplies(GivenUpBy, bool) override {
    const std::size_t given = std::max<std::size_t>(written_.due.Count(), inReply_ ? 1 : 0);
    held_.Clear();
    abandoned_ = true;
    if (given > 0) {
      written_.due.Clear();
      inReply_ = false;
      disowned_ = true;
    }
    return given;
  }
  // A read that failed before it took anything gives the replies up as one
  // that failed in the link does: the clear before the next message
  // discards what the instrument still has of them.
  void ReadGaveUp(LONG) noexcept override {
    if (!lost_) abandoned_ = true;
  }
  // The call's own answer may still be in the instrument's output: the
  // clear before the next message discards it.
  void DisownReplies() override {
    held_.Clear();
    abandoned_ = disowned_ = true;
  }
  Exchange ExchangeState() const override {
    return written_.open || inReply_ || !written_.due.Empty() ? Exchange::kOpen : Exchange::kClosed;
  }
  bool ReplyGoesOn() const override { return inReply_; }
  bool ReadHadNoReplyDue() const override { return noReplyDue_; }
  // The operation may have stopped inside an RPC record, sent or read,
  // after which the stream cannot be followed, or with a reply taken in
  // part: the link is made anew with the next operation, which holds
  // nothing of what came before.
  void BrokeOff() noexcept override {
    held_.Clear();
    if (!relink_) {
      relink_ = true;
      relinkReason_.clear();
      try {
        relinkReason_ = "memory ran out in an operation on it";
      } catch (const std::bad_alloc&) {
      }
    }
  }

  HRESULT ReadStatusByte(const Deadline& deadline, SHORT* statusByte, std::string* detail) override {
    if (lost_) return Lost(detail);
    OperationTime op(deadline);
    if (HRESULT hr = Relink(op, detail); FAILED(hr)) return hr;
    GenericParms parms = Generic(op);
    ReadStbResp reply;
    HRESULT hr = Call(kDeviceReadStb, "device_readstb", &XdrGenericParms, &parms, &XdrReadStbResp, &reply, op, detail);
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
    OperationTime op(deadline);
    if (HRESULT hr = Relink(op, detail); FAILED(hr)) return hr;
    return GenericCall(kDeviceTrigger, "device_trigger", op, detail);
  }

  void Close() noexcept override { DropLink(Clock::now() + kCloseMs); }
  // No destroy_link: the link is the opening process's.
  void ReleaseCopy() noexcept override {
    linked_ = false;
    core_.Close();
    abort_.Close();
  }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (attribute == VI_ATTR_TCPIP_ADDR) return PeerAddress(core_.Fd(), value);
    return S_FALSE;
  }

 private:
  // Asks the portmapper for the core channel, connects to it and creates
  // the link: connections by `connectBy`, the replies of the calls awaited
  // up to `by` (`waitedMs` in the texts). `again`: a refusal for want of
  // resources is asked once more.
  HRESULT MakeLink(const Deadline& connectBy, Clock::time_point by, LONG waitedMs, bool again, std::string* detail) {
    std::uint16_t corePort = 0;
    std::string portmapper;
    HRESULT hr = FindCoreChannel(connectBy, by, waitedMs, &corePort, &portmapper, detail);
    if (FAILED(hr)) return hr;
    hr = core_.Connect(host_, corePort, kCoreProgram, kVersion, connectBy, detail);
    if (FAILED(hr)) {
      *detail = "The portmapper of " + shownHost_ + " on " + portmapper + " named port " + std::to_string(corePort) +
                " for the VXI-11 core channel. " + *detail;
      return hr;
    }
    CreateLinkParms parms{static_cast<std::int32_t>(getpid()), false, InstrumentTimeout(connectBy), device_};
    CreateLinkResp link;
    std::string text;
    RpcClient::Result result =
        core_.Call(kCreateLink, &XdrCreateLinkParms, &parms, &XdrCreateLinkResp, &link, by, &text);
    if (again && result == RpcClient::Result::kReplied && link.error == kOutOfResources) {
      const Clock::time_point now = Clock::now();
      if (now < by) std::this_thread::sleep_for(std::min<Clock::duration>(kLinkAgainPause, (by - now) / 2));
      if (Clock::now() < by) {
        link = CreateLinkResp();
        result = core_.Call(kCreateLink, &XdrCreateLinkParms, &parms, &XdrCreateLinkResp, &link, by, &text);
      }
    }
    if (result == RpcClient::Result::kReplied && link.error != kNoError) {
      *detail = "The instrument at " + shownHost_ + " refused a link to the device '" + OutsideText(device_) +
                "': " + ErrorText(link.error) + " (VXI-11 error " + std::to_string(link.error) + ").";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    // The answer's fields, each checked: a link it names is destroyed
    // before the open fails for what follows it.
    std::string why = result == RpcClient::Result::kReplied ? std::string() : text;
    if (why.empty() && link.abortPort > 65535)
      why = "its answer to create_link named abort port " + std::to_string(link.abortPort) +
            ", which is no TCP port";
    if (!why.empty()) {
      const bool made = link.decoded >= 2 && link.error == kNoError &&
                        (result == RpcClient::Result::kReplied || result == RpcClient::Result::kUndecodable);
      if (made) {
        DestroyLink(link.lid, by);
        why += "; the link it made is destroyed";
      }
      *detail = "Could not create a VXI-11 link to " + peer_ + ": " + why + ".";
      core_.Close();
      return VISA_E_RSRC_NFOUND;
    }
    lid_ = link.lid;
    abortPort_ = static_cast<std::uint16_t>(link.abortPort);
    // Pieces no longer than the instrument takes; one that names no size
    // takes the 1024 bytes every VXI-11 device takes.
    maxWrite_ = link.maxRecvSize == 0 ? 1024 : std::min(link.maxRecvSize, kMaxWritePiece);
    linked_ = true;
    return S_OK;
  }

  // Where the link cannot be brought back, a new one replaces it with the
  // next operation that goes to the instrument (NeedNewLink). The old link
  // is destroyed first where its connection still takes a call, and its
  // destroy_link answered (or the connection closed) before create_link
  // goes out, within half the time the new link has (up to kCloseMs): an
  // instrument that allows one link at a time refuses a new one while the
  // old stands.
  HRESULT Relink(OperationTime& op, std::string* detail) {
    if (!relink_) return S_OK;
    // The new link has at least the grace of a call, so that an operation
    // with no time to spare (a time-out of 0) can still make it and send
    // its own call behind it.
    op.Prepare();
    const Clock::time_point now = Clock::now();
    const Clock::time_point by = op.SendBy();
    if (!op.MayCall()) return NoTime("a new link", op, detail);
    op.Called();
    DropLink(now + std::min<Clock::duration>((by - now) / 2, kCloseMs));
    ForgetReplies();
    EndMessage(false);
    const Deadline connectBy = op.Infinite() ? op.deadline : Deadline::Until(by, op.deadline.TimeoutMs());
    const LONG waitedMs =
        op.Infinite() ? 0 : static_cast<LONG>(std::chrono::ceil<std::chrono::milliseconds>(by - now).count());
    HRESULT hr = MakeLink(connectBy, by, waitedMs, true, detail);
    if (FAILED(hr)) {
      *detail = "The link to " + peer_ + " was given up (" + relinkReason_ + "), and a new one could not be made: " +
                *detail;
      return hr == VISA_E_RSRC_NFOUND ? VISA_E_IO : hr;
    }
    relink_ = false;
    return S_OK;
  }

  // Destroys the link where the connection still takes a call, waiting
  // until `until` for destroy_link's answer or for the connection to close
  // (sent without a wait where that has come), and closes both channels.
  // Never fails: where memory runs out for destroy_link, the link goes
  // with its connection, which closes (an instrument ends the links of a
  // connection that closes), so that a close or the transport's end always
  // lets go of both channels.
  void DropLink(Clock::time_point until) noexcept {
    if (linked_ && core_.Connected() && !core_.Broken() && !core_.OutOfStep()) {
      try {
        DestroyLink(lid_, until);
      } catch (const std::bad_alloc&) {
      }
    }
    linked_ = false;
    core_.Close();
    abort_.Close();
  }

  // destroy_link for link `lid`: its answer awaited until `until` (or the
  // connection's close), or sent without a wait where that has come.
  void DestroyLink(std::int32_t lid, Clock::time_point until) {
    DeviceLink link{lid};
    if (Clock::now() < until) {
      DeviceError reply;
      std::string ignored;
      core_.Call(kDestroyLink, &XdrDeviceLink, &link, &XdrDeviceError, &reply, until, &ignored);
    } else {
      core_.Send(kDestroyLink, &XdrDeviceLink, &link, Clock::now());
    }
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
  HRESULT ClearBeforeMessage(OperationTime& op, std::string* detail) {
    std::int32_t refused = kNoError;
    HRESULT hr = GenericCall(kDeviceClear, "device_clear", op, detail, &refused);
    if (SUCCEEDED(hr)) {
      ForgetReplies();
      EndMessage(false);
      return S_OK;
    }
    if (refused == kNoError || refused == kDeviceLocked || lost_) return hr;
    NeedNewLink("it refused device_clear: " + std::string(ErrorText(refused)) + " (VXI-11 error " +
                std::to_string(refused) + ")");
    return Relink(op, detail);
  }

  // `partial`: where it fails, the instrument may hold a part of the
  // message (it took some, or a call's answer never came).
  HRESULT WriteMessage(std::string_view data, const WriteSettings& settings, OperationTime& op,
                       std::size_t* written, std::string* detail, bool* partial = nullptr) {
    do {
      HRESULT hr = S_OK;
      bool unsure = false;
      if (!op.MayCall()) {
        // Pieces taken slowly, or what went before them, do not hold the
        // write past its deadline.
        *detail = "The instrument at " + peer_ + " took " + std::to_string(*written) + " of the " +
                  std::to_string(data.size()) + " bytes of the message within " +
                  std::to_string(op.deadline.TimeoutMs()) + " ms.";
        hr = VISA_E_TMO;
      } else {
        const std::size_t piece = std::min<std::size_t>(data.size() - *written, maxWrite_);
        const bool last = *written + piece == data.size();
        WriteParms parms{lid_, op.InstrumentTimeout(), op.InstrumentTimeout(),
                         kFlagWaitLock | (settings.end && last ? kFlagEnd : 0),
                         std::string(data.substr(*written, piece))};
        WriteResp reply;
        hr = Send(kDeviceWrite, "device_write", &XdrWriteParms, &parms, &XdrWriteResp, &reply, op, detail);
        unsure = FAILED(hr) && !lost_;
        if (SUCCEEDED(hr)) {
          *written += std::min<std::size_t>(reply.size, piece);
          if (reply.error != kNoError) hr = DeviceFailure(reply.error, "device_write", op.deadline, detail);
        }
      }
      if (FAILED(hr)) {
        if (partial) *partial = unsure || *written > 0;
        if (!lost_ && (*written > 0 || written_.open))
          *detail += " What it took of the message (" + std::to_string(*written) + " of the " +
                     std::to_string(data.size()) + " bytes of this write) is cleared (device_clear) before the " +
                     "next message.";
        return hr;
      }
    } while (*written < data.size());
    return S_OK;
  }

  // A read (Read reads into a string so). A whole read that fails keeps
  // what it read of the reply (held_), so that a read that tries again
  // before anything else is written gets the reply whole: the instrument
  // sends no byte twice.
  HRESULT ReadTo(std::size_t count, const ReadSettings& settings, const Deadline& deadline, ReadSink& sink,
                 std::string* detail) override {
    noReplyDue_ = false;
    if (held_.Active()) {
      const HRESULT hr = held_.Serve(&count, settings, peer_, &sink, detail);
      if (hr != S_FALSE) {
        // A read refused leaves the rest of the reply to the clear.
        if (FAILED(hr)) abandoned_ = true;
        return hr;
      }
    }
    if (lost_) return Lost(detail);
    // No reply due: every reply was read or given up (those of a link that
    // is to be made anew with it), so nothing that comes can be this read's.
    // The read gives up as one that timed out would: a query of the
    // caller's own not yet ended is cleared before another's message.
    if (relink_ || (written_.due.Empty() && !inReply_)) {
      noReplyDue_ = abandoned_ = true;
      return written_.NothingDue(peer_, detail);
    }
    OperationTime op(deadline);
    HRESULT hr = ReadReply(count, settings, op, sink, detail);
    if (FAILED(hr) && !lost_) abandoned_ = true;
    if (lost_ || relink_) held_.Clear();
    return hr;
  }

  // A whole reply (settings.wholeReply) goes to its END, of which at most
  // what the read keeps reaches the sink, the start a read that timed out
  // kept first. Neither END nor the termination character is taken beyond
  // what the data show: a piece that says it ends at the termination
  // character and does not end with it is no end of the reply.
  HRESULT ReadReply(std::size_t count, const ReadSettings& settings, OperationTime& op, ReadSink& sink,
                    std::string* detail) {
    const bool whole = settings.wholeReply;
    const std::size_t keep = whole ? std::min(count, settings.wholeKeep) : count;
    // A whole reply ends at END alone.
    const bool termCharSet = settings.termCharEnabled && !whole;
    const std::size_t start = sink.Size();
    bool cut = false;  // bytes of a whole reply beyond what the read keeps were dropped
    char last = 0;     // the last byte of a whole reply so far
    bool replyLost = false;
    if (whole && held_.Active()) {
      cut = held_.WasCut() || held_.Start().size() > keep;
      last = held_.Last();
      held_.TakeWhole(keep, &sink);
    }
    HRESULT hr = S_OK;
    for (int empties = 0;;) {
      // Pieces that keep coming do not hold the read past its deadline.
      if (!op.MayCall()) {
        hr = DeviceFailure(kIoTimeout, "device_read", op.deadline, detail);
        break;
      }
      const std::size_t room = keep - std::min(keep, sink.Size() - start);
      const auto request = static_cast<std::uint32_t>(room == 0 ? kMaxRequest : std::min<std::size_t>(room, kMaxRequest));
      ReadParms parms{lid_,
                      request,
                      op.InstrumentTimeout(),
                      op.InstrumentTimeout(),
                      kFlagWaitLock | (termCharSet ? kFlagTermCharSet : 0),
                      settings.termChar};
      ReadResp reply;
      reply.limit = request;
      // Memory that grows as the read asks makes room for the piece first.
      reply.into = room > 0 && sink.Reserve(request) ? sink.Into(request) : nullptr;
      hr = Send(kDeviceRead, "device_read", &XdrReadParms, &parms, &XdrReadResp, &reply, op, detail);
      if (FAILED(hr)) {
        // The call's answer did not come, or could not be read: the bytes
        // of the reply it took, if any, are lost, so that no read can have
        // the reply whole or its rest as the reply. It is given up, and the
        // next message clears what the instrument still has of it.
        if (!lost_) {
          written_.due.Clear();
          inReply_ = false;
          abandoned_ = disowned_ = replyLost = true;
        }
        break;
      }
      if (reply.error != kNoError) {
        hr = DeviceFailure(reply.error, "device_read", op.deadline, detail);
        break;
      }
      const std::string_view data = reply.into ? std::string_view(reply.into, reply.size) : reply.data;
      if (reply.into) {
        sink.Took(data.size());
      } else if (whole) {
        sink.Append(data.substr(0, room));
        cut = cut || data.size() > room;
      } else {
        sink.Append(data);
      }
      if (!data.empty()) {
        inReply_ = true;
        last = data.back();
      }
      const bool end = (reply.reason & kReasonEnd) != 0;
      if (end) {
        inReply_ = false;
        if (!written_.due.Empty()) written_.due.DropOldest();
      }
      const char lastByte = whole ? last : data.empty() ? '\0' : data.back();
      const bool atTermChar = settings.termCharEnabled && (whole || !data.empty()) &&
                              static_cast<BYTE>(lastByte) == settings.termChar;
      if (end) {
        hr = atTermChar ? VISA_S_TERM_CHAR : S_OK;
        break;
      }
      if (!whole) {
        if (termCharSet && (reply.reason & kReasonTermChar) && atTermChar) {
          hr = VISA_S_TERM_CHAR;
          break;
        }
        if (sink.Size() - start >= count) {
          hr = VISA_S_MAX_CNT;
          break;
        }
      }
      // An answer with nothing in it, again and again: the next waits.
      empties = data.empty() && reply.reason == 0 ? empties + 1 : 0;
      if (empties >= kEmptyRepliesBeforePause) PauseAfterEmpty(op, empties);
    }
    if (FAILED(hr) && whole && !replyLost) {
      // A whole read that fails takes nothing: what it read waits for a
      // read that tries again.
      held_.Begin(keep);
      held_.Add(sink.From(start));
      if (cut) held_.Cut();
      held_.SetLast(last);
      sink.Back(start);
    }
    return hr;
  }

  // The pause in front of the next device_read after `empties` empty
  // answers in a row, within the time left for calls.
  static void PauseAfterEmpty(const OperationTime& op, int empties) {
    const int doublings = std::min(empties - kEmptyRepliesBeforePause, kMostPauseDoublings);
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min<Clock::time_point>(now + kFirstPause * (1 << doublings), op.SendBy());
    if (until > now) std::this_thread::sleep_until(until);
  }

  GenericParms Generic(const OperationTime& op) const {
    return GenericParms{lid_, kFlagWaitLock, op.InstrumentTimeout(), op.InstrumentTimeout()};
  }

  // The texts of a portmapper that cannot be asked say which port was
  // asked what, and where the port comes from: port 111 with the hint that
  // MEZT48_VXI11_PORTMAPPER_PORT names another, or the port it named
  // (`where`, for the texts of the port it names).
  HRESULT FindCoreChannel(const Deadline& connectBy, Clock::time_point by, LONG waitedMs, std::uint16_t* port,
                          std::string* where, std::string* detail) {
    std::uint16_t portmapper = 0;
    bool named = false;
    HRESULT hr = PortmapperPort(&portmapper, &named, detail);
    if (FAILED(hr)) return hr;
    *where = "port " + std::to_string(portmapper) +
             (named ? " (which MEZT48_VXI11_PORTMAPPER_PORT names)" : std::string());
    RpcClient channel(kSmallRecordLimit);
    hr = channel.Connect(host_, portmapper, kPortmapperProgram, kPortmapperVersion, connectBy, detail);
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
        channel.Call(kPortmapperGetPort, &XdrMapping, &mapping, &XdrPort, &found, by, &text);
    const std::string asked = "The portmapper of " + shownHost_ + " on " + *where +
                              " was asked for the port of the VXI-11 core channel (program 0x0607AF, version 1, "
                              "TCP) and ";
    if (result == RpcClient::Result::kTimedOut) {
      *detail = asked + "gave no answer within " + std::to_string(waitedMs) + " ms.";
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
  HRESULT GenericCall(rpcproc_t procedure, const char* what, OperationTime& op, std::string* detail,
                      std::int32_t* refused = nullptr) {
    GenericParms parms = Generic(op);
    DeviceError reply;
    HRESULT hr = Call(procedure, what, &XdrGenericParms, &parms, &XdrDeviceError, &reply, op, detail);
    if (FAILED(hr)) return hr;
    if (reply.error == kNoError) return S_OK;
    if (refused) *refused = reply.error;
    return DeviceFailure(reply.error, what, op.deadline, detail);
  }

  // One call on the core channel, where the operation's time lets it go
  // out; its reply is awaited up to the grace after the deadline.
  template <class In, class Out>
  HRESULT Call(rpcproc_t procedure, const char* what, bool_t (*encode)(XDR*, In*), In* in,
               bool_t (*decode)(XDR*, Out*), Out* out, OperationTime& op, std::string* detail) {
    if (!op.MayCall()) return NoTime(what, op, detail);
    return Send(procedure, what, encode, in, decode, out, op, detail);
  }

  // The call goes out now: the caller found that the operation's time lets
  // it (asking again could find otherwise a moment later, and fail the call
  // for another reason than the one the caller acts on).
  template <class In, class Out>
  HRESULT Send(rpcproc_t procedure, const char* what, bool_t (*encode)(XDR*, In*), In* in,
               bool_t (*decode)(XDR*, Out*), Out* out, OperationTime& op, std::string* detail) {
    op.Called();
    std::string text;
    switch (core_.Call(procedure, encode, in, decode, out, op.ReplyBy(), &text)) {
      case RpcClient::Result::kReplied:
        return S_OK;
      case RpcClient::Result::kTimedOut:
        return NoAnswer(what, op, detail);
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
  HRESULT NoAnswer(const char* what, const OperationTime& op, std::string* detail) {
    const Deadline& deadline = op.deadline;
    std::string refusal;
    // device_abort has kAbortMs after the grace that the reply had.
    const bool aborted =
        Abort(op.Infinite() ? Clock::now() + kAbortMs : op.ReplyBy() + kAbortMs - kReturnMs, &refusal);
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

  // What went before `what` in the operation (a new link, a device_clear)
  // took its time: `what` does not go out.
  HRESULT NoTime(const char* what, const OperationTime& op, std::string* detail) {
    *detail = "The time-out of " + std::to_string(op.deadline.TimeoutMs()) + " ms passed before " + what +
              " could go out to " + peer_ + ": what went before it in the operation took the time.";
    return VISA_E_TMO;
  }

  // device_abort on the abort channel (connected when first needed) ends
  // the call the instrument is stuck in; `text` says why it could not.
  bool Abort(Clock::time_point by, std::string* text) {
    if (abortPort_ == 0) return false;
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
    written_.scan.End(owed ? &written_.due : nullptr);
    written_.open = false;
  }

  // The instrument no longer owes what was asked of it, nor holds a part
  // of a message: a device clear discarded it.
  void ForgetReplies() {
    written_.due.Clear();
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
  // The message being written and the replies owed to the queries written,
  // not yet read to their END; a line feed ends a message as END does (IEEE
  // 488.2), so "A?\nB?\n" with END is owed two replies.
  WrittenMessages written_{'\n'};
  bool inReply_ = false;     // bytes of a reply were read, its END not yet
  bool abandoned_ = false;   // a read gave up (or another thread took over) since the last message
  bool disowned_ = false;    // a call could not read the reply it took as its answer since then
  bool partWritten_ = false;  // a write failed after the instrument took part of its message
  bool noReplyDue_ = false;   // the last read failed having none due (ReadHadNoReplyDue)
  HeldStart held_;           // what a whole read that failed read of its reply
};

}  // namespace

std::unique_ptr<Transport> CreateVxi11Transport() { return std::make_unique<Vxi11Transport>(); }

}  // namespace mezt48::visa
