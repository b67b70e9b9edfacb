// The messages of the VXI-11 core and abort channels (ONC RPC programs
// 0x0607AF and 0x0607B0, version 1) and their XDR encodings, written by
// hand over libtirpc's XDR streams. The VXI-11 client and the instrument
// emulator's server both use them.
#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mezt48::vxi11 {

inline constexpr rpcprog_t kCoreProgram = 0x0607AF;
inline constexpr rpcprog_t kAbortProgram = 0x0607B0;
inline constexpr rpcvers_t kVersion = 1;

// The portmapper (program 100000, version 2) and its one call used here.
inline constexpr rpcprog_t kPortmapperProgram = 100000;
inline constexpr rpcvers_t kPortmapperVersion = 2;
inline constexpr rpcproc_t kPortmapperGetPort = 3;
inline constexpr std::uint16_t kPortmapperPort = 111;

enum Procedure : rpcproc_t {
  kDeviceAbort = 1,  // abort channel
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDeviceDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
};

// Device_Flags bits.
inline constexpr std::int32_t kFlagWaitLock = 1;
inline constexpr std::int32_t kFlagEnd = 8;
inline constexpr std::int32_t kFlagTermCharSet = 128;

// Reasons a device_read ended (bits).
inline constexpr std::int32_t kReasonRequestCount = 1;
inline constexpr std::int32_t kReasonTermChar = 2;
inline constexpr std::int32_t kReasonEnd = 4;

// Device_ErrorCode values.
enum Error : std::int32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kDeviceNotAccessible = 3,
  kInvalidLinkId = 4,
  kParameterError = 5,
  kChannelNotEstablished = 6,
  kOperationNotSupported = 8,
  kOutOfResources = 9,
  kDeviceLocked = 11,
  kNoLockHeld = 12,
  kIoTimeout = 15,
  kIoError = 17,
  kInvalidAddress = 21,
  kAborted = 23,
  kChannelAlreadyEstablished = 29,
};

// The text of an error code ("I/O timeout", ...).
const char* ErrorText(std::int32_t error);

struct CreateLinkParms {
  std::int32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string device;
};
// Decoded field by field: `decoded` says how many of the four came whole,
// so that a reply cut short still names the link it made. The abort port
// travels as a 32-bit number, which a peer may send beyond any TCP port.
struct CreateLinkResp {
  std::int32_t error = 0;
  std::int32_t lid = 0;
  std::uint32_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;
  int decoded = 0;
};
// `data` (and `ReadResp::data`) is decoded only up to `limit` bytes; a
// longer one fails to decode.
struct WriteParms {
  std::int32_t lid = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::int32_t flags = 0;
  std::string data;
  std::uint32_t limit = 0xFFFFFFFFu;
};
struct WriteResp {
  std::int32_t error = 0;
  std::uint32_t size = 0;
};
struct ReadParms {
  std::int32_t lid = 0;
  std::uint32_t requestSize = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::int32_t flags = 0;
  std::uint8_t termChar = 0;
};
// With `into`, the data are decoded there instead (at most `limit` bytes,
// their number in `size`): into the memory of the read's caller, with no
// string between.
struct ReadResp {
  std::int32_t error = 0;
  std::int32_t reason = 0;
  std::string data;
  std::uint32_t limit = 0xFFFFFFFFu;
  char* into = nullptr;
  std::uint32_t size = 0;
};
struct GenericParms {
  std::int32_t lid = 0;
  std::int32_t flags = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t ioTimeout = 0;
};
struct ReadStbResp {
  std::int32_t error = 0;
  std::uint8_t stb = 0;
};
struct DeviceError {
  std::int32_t error = 0;
};
struct DeviceLink {
  std::int32_t lid = 0;
};
// The portmapper's GETPORT argument; the result is one unsigned number.
struct Mapping {
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t protocol = 0;
  std::uint32_t port = 0;
};
struct Port {
  std::uint32_t port = 0;
};

// XDR routines, one per message, in libtirpc's xdrproc_t form.
bool_t XdrCreateLinkParms(XDR* x, CreateLinkParms* m);
bool_t XdrCreateLinkResp(XDR* x, CreateLinkResp* m);
bool_t XdrWriteParms(XDR* x, WriteParms* m);
bool_t XdrWriteResp(XDR* x, WriteResp* m);
bool_t XdrReadParms(XDR* x, ReadParms* m);
bool_t XdrReadResp(XDR* x, ReadResp* m);
bool_t XdrGenericParms(XDR* x, GenericParms* m);
bool_t XdrReadStbResp(XDR* x, ReadStbResp* m);
bool_t XdrDeviceError(XDR* x, DeviceError* m);
bool_t XdrDeviceLink(XDR* x, DeviceLink* m);
bool_t XdrMapping(XDR* x, Mapping* m);
bool_t XdrPort(XDR* x, Port* m);
// Nothing (the arguments and results of a NULL procedure).
bool_t XdrNothing(XDR* x, void* m);

// An XDR routine of a message type as xdrproc_t.
template <class M>
xdrproc_t Proc(bool_t (*routine)(XDR*, M*)) {
  return reinterpret_cast<xdrproc_t>(routine);
}

// A message's XDR routine with the object it encodes or decodes. libtirpc
// takes routines as xdrproc_t, which it calls itself; this code calls one
// only with its own type (a call through another function type is
// undefined).
class XdrBody {
 public:
  XdrBody() = default;
  template <class M>
  XdrBody(bool_t (*routine)(XDR*, M*), M* object)
      : proc_(Proc(routine)), object_(object), call_([](XDR* x, xdrproc_t r, void* o) {
          return reinterpret_cast<bool_t (*)(XDR*, M*)>(r)(x, static_cast<M*>(o));
        }) {}
  explicit operator bool() const { return proc_ != nullptr; }
  bool_t operator()(XDR* x) const { return call_(x, proc_, object_); }
  // For libtirpc, which calls it.
  xdrproc_t Routine() const { return proc_; }
  void* Object() const { return object_; }

 private:
  xdrproc_t proc_ = nullptr;
  void* object_ = nullptr;
  bool_t (*call_)(XDR*, xdrproc_t, void*) = nullptr;
};

// ONC RPC record marking over TCP: a record is sent as fragments, each
// behind a 4-byte header (its length, the top bit set on the last). The
// splitter follows the fragments byte by byte, in whatever pieces they
// come, and keeps at most `limit` bytes of a record: a longer one is no
// record it can hand over, and nothing of the stream behind it can be
// trusted to start where a record starts. A fragment's room in the record
// is taken when its header has come, so that its bytes can also be put
// there at once (Room, Took); the record's room stays from record to
// record (at most the limit).
class RecordSplitter {
 public:
  explicit RecordSplitter(std::size_t limit) : limit_(limit) {}
  enum class Step { kMore, kRecord, kTooLong };
  // Takes bytes from `*input` (advancing it) up to the end of the next
  // record: kRecord when one ended (Record() holds it), kTooLong when the
  // record outgrew the limit, else kMore with all of `*input` taken.
  Step Feed(std::string_view* input);
  // Where the rest of the fragment coming goes in the record, *left bytes
  // of it; null where a header comes next.
  char* Room(std::size_t* left);
  // `n` bytes of the fragment were put there (at most *left): kRecord when
  // the record ended, else kMore.
  Step Took(std::size_t n);
  // The record that ended; the next Feed starts a new one.
  std::string& Record() { return record_; }
  // Bytes of a record came whose end has not.
  bool Inside() const { return headerBytes_ > 0 || inRecord_; }

 private:
  Step Ended();

  std::size_t limit_;
  std::string record_;
  std::size_t filled_ = 0;  // bytes of record_ that came
  unsigned char header_[4] = {};
  unsigned headerBytes_ = 0;        // of a fragment header, while it comes
  std::uint32_t fragmentLeft_ = 0;  // bytes of the fragment still to come
  bool last_ = false;               // the fragment coming is the record's last
  bool inRecord_ = false;           // a fragment header of the record came
  bool ended_ = false;              // Record() holds a record that ended
  bool tooLong_ = false;
};

// `record` as one last fragment, ready to send.
std::string Framed(std::string_view record);
// The same in place: the fragment's header goes in front of `*record`.
void Frame(std::string* record);

// Encodes an RPC call with its arguments, or an accepted reply with
// `status` and its results (with SUCCESS; with PROG_MISMATCH the versions
// offered), into one record; false when the encoding fails.
bool EncodeCall(std::uint32_t xid, rpcprog_t program, rpcvers_t version, rpcproc_t procedure, XdrBody arguments,
                std::string* record);
bool EncodeReply(std::uint32_t xid, accept_stat status, XdrBody results, std::string* record, rpcvers_t low = 0,
                 rpcvers_t high = 0);

// The header of a call message of RPC version 2, decoded from `args` (an
// XDR stream over the record), which then stands at the call's arguments;
// false when the record holds no such call.
struct CallHeader {
  std::uint32_t xid = 0;
  rpcprog_t program = 0;
  rpcvers_t version = 0;
  rpcproc_t procedure = 0;
};
bool DecodeCall(XDR* args, CallHeader* header);

// A reply record read as the answer to a call whose results `results`
// decodes: decoded, a refusal of the call (`text` says what the server
// refused), or a record whose header or results do not decode (`text` says
// which).
enum class ReplyStatus : unsigned char { kDecoded, kRefused, kUndecodable };
ReplyStatus DecodeReply(std::string_view record, XdrBody results, std::string* text);

// The transaction id and message type (CALL 0, REPLY 1) at the start of a
// record; false when it is shorter than both.
bool PeekHeader(std::string_view record, std::uint32_t* xid, std::uint32_t* type);


}  // namespace mezt48::vxi11
