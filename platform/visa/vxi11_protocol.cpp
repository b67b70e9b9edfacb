/*
 * Turns the calls and replies of VXI-11, and the port mapper's mapping and port, into ONC RPC
 * records and back, without any I/O of its own. Each body routine serves both directions, chosen
 * by the stream's x_op, so its field order is the wire order. Going out, EncodeCall or EncodeReply
 * builds header and body in one record, and Frame puts the length mark before it. Coming in,
 * RecordSplitter joins the fragments of the byte stream into a record, whose header DecodeCall or
 * DecodeReply takes before the body is decoded from the same stream.
 */
#include "vxi11_protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace mezt48::vxi11 {
namespace {

bool_t Signed(XDR* x, std::int32_t* v) { return xdr_int32_t(x, v); }
bool_t Unsigned(XDR* x, std::uint32_t* v) { return xdr_uint32_t(x, v); }

// A 16- or 8-bit value travels as a 32-bit unsigned number.
template <class T>
bool_t Narrow(XDR* x, T* v) {
  std::uint32_t wide = *v;
  if (!xdr_uint32_t(x, &wide)) return FALSE;
  if (x->x_op == XDR_DECODE) {
    // ~T{} cast back to T is the largest value of an unsigned T, 255 for eight bits. A decoded 256
    // is therefore refused, where the cast below would turn it into 0.
    if (wide > static_cast<T>(~T{})) return FALSE;
    *v = static_cast<T>(wide);
  }
  return TRUE;
}

bool_t Bool(XDR* x, bool* v) {
  // xdr_bool works on a bool_t, which is wider than a bool, so the value goes through a local
  // instead of a cast pointer.
  bool_t b = *v ? TRUE : FALSE;
  if (!xdr_bool(x, &b)) return FALSE;
  *v = b != FALSE;
  return TRUE;
}

// `n` bytes of opaque data and the padding behind them to four bytes. The
// padding is decoded into the caller's stack: libtirpc's xdr_opaque decodes
// it into one buffer of the library's that every thread shares, so that two
// sessions decoding replies at once would both write it (its content is
// thrown away, but no thread may write memory another writes meanwhile).
// Encoding reads only the library's constant zero bytes.
bool_t Opaque(XDR* x, char* bytes, std::uint32_t n) {
  if (x->x_op != XDR_DECODE) return xdr_opaque(x, bytes, n);
  char padding[BYTES_PER_XDR_UNIT];
  // The outer remainder turns a padding of 4 into 0: n = 5 gives 3, n = 8 gives 0.
  const std::uint32_t pad = (BYTES_PER_XDR_UNIT - n % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
  return XDR_GETBYTES(x, bytes, n) && (pad == 0 || XDR_GETBYTES(x, padding, pad));
}

// Variable-length opaque data and strings: the length, the bytes, padding
// to four bytes. A decoded length above `limit` is refused before any
// memory is taken for it.
bool_t Bytes(XDR* x, std::string* s, std::uint32_t limit) {
  std::uint32_t n = static_cast<std::uint32_t>(s->size());
  if (!xdr_uint32_t(x, &n)) return FALSE;
  // The string owns its memory, so there is nothing for XDR_FREE to release.
  if (x->x_op == XDR_FREE) return TRUE;
  if (x->x_op == XDR_DECODE) {
    if (n > limit) return FALSE;
    s->resize(n);
  }
  return n == 0 || Opaque(x, s->data(), n);
}

constexpr std::uint32_t kNameLimit = 256;

// An enumeration decoded from outside as the number it holds: a peer may
// send values the enumeration does not name.
template <class E>
std::int32_t Raw(const E& decoded) {
  // The bytes are copied so that a value the enumeration does not name is never loaded through its
  // type. That needs both sizes to be equal.
  static_assert(sizeof(E) == sizeof(std::int32_t));
  std::int32_t value = 0;
  std::memcpy(&value, &decoded, sizeof value);
  return value;
}

}  // namespace

// The texts are literals, so callers neither free them nor check for null. A number without a case
// gets the last text, which does not show the number.
const char* ErrorText(std::int32_t error) {
  switch (error) {
    case kNoError: return "no error";
    case kSyntaxError: return "syntax error";
    case kDeviceNotAccessible: return "device not accessible";
    case kInvalidLinkId: return "invalid link identifier";
    case kParameterError: return "parameter error";
    case kChannelNotEstablished: return "channel not established";
    case kOperationNotSupported: return "operation not supported";
    case kOutOfResources: return "out of resources";
    case kDeviceLocked: return "device locked by another link";
    case kNoLockHeld: return "no lock held by this link";
    case kIoTimeout: return "I/O timeout";
    case kIoError: return "I/O error";
    case kInvalidAddress: return "invalid address";
    case kAborted: return "abort";
    case kChannelAlreadyEstablished: return "channel already established";
    default: return "unknown error";
  }
}

bool_t XdrCreateLinkParms(XDR* x, CreateLinkParms* m) {
  return Signed(x, &m->clientId) && Bool(x, &m->lockDevice) && Unsigned(x, &m->lockTimeout) &&
         Bytes(x, &m->device, kNameLimit);
}

// Counts in `decoded` the fields that went through, so that a short reply still tells what it
// held. One that ends after the link id returns FALSE with decoded = 2: error and lid are usable,
// abortPort and maxRecvSize are not.
bool_t XdrCreateLinkResp(XDR* x, CreateLinkResp* m) {
  m->decoded = 0;
  if (!Signed(x, &m->error)) return FALSE;
  m->decoded = 1;
  if (!Signed(x, &m->lid)) return FALSE;
  m->decoded = 2;
  if (!Unsigned(x, &m->abortPort)) return FALSE;
  m->decoded = 3;
  if (!Unsigned(x, &m->maxRecvSize)) return FALSE;
  m->decoded = 4;
  return TRUE;
}

// The caller sets m->limit before decoding; it bounds the data only then, not when encoding.
bool_t XdrWriteParms(XDR* x, WriteParms* m) {
  return Signed(x, &m->lid) && Unsigned(x, &m->ioTimeout) && Unsigned(x, &m->lockTimeout) &&
         Signed(x, &m->flags) && Bytes(x, &m->data, m->limit);
}

bool_t XdrWriteResp(XDR* x, WriteResp* m) { return Signed(x, &m->error) && Unsigned(x, &m->size); }

bool_t XdrReadParms(XDR* x, ReadParms* m) {
  // The termination character travels as a 32-bit "char".
  std::int32_t term = m->termChar;
  if (!(Signed(x, &m->lid) && Unsigned(x, &m->requestSize) && Unsigned(x, &m->ioTimeout) &&
        Unsigned(x, &m->lockTimeout) && Signed(x, &m->flags) && Signed(x, &term)))
    return FALSE;
  // Only the low eight bits count, so a peer that sends the byte 0xFF as a signed char, -1, still
  // yields 0xFF.
  m->termChar = static_cast<std::uint8_t>(term);
  return TRUE;
}

bool_t XdrReadResp(XDR* x, ReadResp* m) {
  if (!(Signed(x, &m->error) && Signed(x, &m->reason))) return FALSE;
  // Only decoding with `into` set bypasses m->data; encoding takes the bytes from m->data even
  // then.
  if (!m->into || x->x_op != XDR_DECODE) return Bytes(x, &m->data, m->limit);
  std::uint32_t n = 0;
  // The length is checked before a byte is stored, since `into` has room for m->limit bytes and
  // cannot grow.
  if (!xdr_uint32_t(x, &n) || n > m->limit) return FALSE;
  m->size = n;
  return n == 0 || Opaque(x, m->into, n);
}

bool_t XdrGenericParms(XDR* x, GenericParms* m) {
  return Signed(x, &m->lid) && Signed(x, &m->flags) && Unsigned(x, &m->lockTimeout) && Unsigned(x, &m->ioTimeout);
}

bool_t XdrReadStbResp(XDR* x, ReadStbResp* m) { return Signed(x, &m->error) && Narrow(x, &m->stb); }

bool_t XdrDeviceError(XDR* x, DeviceError* m) { return Signed(x, &m->error); }

bool_t XdrDeviceLink(XDR* x, DeviceLink* m) { return Signed(x, &m->lid); }

bool_t XdrMapping(XDR* x, Mapping* m) {
  return Unsigned(x, &m->program) && Unsigned(x, &m->version) && Unsigned(x, &m->protocol) &&
         Unsigned(x, &m->port);
}

bool_t XdrPort(XDR* x, Port* m) { return Unsigned(x, &m->port); }

// Consumes nothing, so that as the results routine of a reply header it leaves the stream standing
// at the first byte of the results.
bool_t XdrNothing(XDR*, void*) { return TRUE; }

// Stops at the end of a record and leaves what follows in `input`, so the caller feeds the rest
// again for the next record.
RecordSplitter::Step RecordSplitter::Feed(std::string_view* input) {
  // This state lasts: the refused fragment's bytes were not skipped, so the next header could not
  // be found.
  if (tooLong_) return Step::kTooLong;
  // The finished record is cleared only now, so that the caller can use it between kRecord and the
  // next Feed.
  if (ended_) {
    record_.clear();
    filled_ = 0;
    ended_ = false;
  }
  while (!input->empty()) {
    if (fragmentLeft_ == 0) {
      // A header may come in pieces: after one byte in an earlier call, this takes at most three
      // more.
      const std::size_t n = std::min<std::size_t>(4 - headerBytes_, input->size());
      std::memcpy(header_ + headerBytes_, input->data(), n);
      input->remove_prefix(n);
      headerBytes_ += static_cast<unsigned>(n);
      if (headerBytes_ < 4) break;
      headerBytes_ = 0;
      std::uint32_t header = 0;
      std::memcpy(&header, header_, 4);
      header = ntohl(header);
      // The low 31 bits are the fragment's length and the top bit marks the last one: 0x80000010
      // is a last fragment of 16 bytes.
      fragmentLeft_ = header & 0x7FFFFFFFu;
      last_ = (header & 0x80000000u) != 0;
      inRecord_ = true;
      // The limit holds for all fragments together and is checked before memory is taken. With a
      // limit of 100 and 60 bytes filled, a fragment of 41 is refused.
      if (fragmentLeft_ > limit_ - filled_) {
        tooLong_ = true;
        return Step::kTooLong;
      }
      // The whole fragment gets its room at once, which lets Room hand it out. Until the bytes
      // arrive, record_ is longer than filled_, and only the first filled_ bytes are data.
      record_.resize(filled_ + fragmentLeft_);
    } else {
      const std::size_t n = std::min<std::size_t>(fragmentLeft_, input->size());
      std::memcpy(record_.data() + filled_, input->data(), n);
      input->remove_prefix(n);
      filled_ += n;
      fragmentLeft_ -= static_cast<std::uint32_t>(n);
    }
    // Checked after a header too, because an empty last fragment ends the record with no more
    // input. After an empty fragment that is not the last, the loop reads the next header.
    if (fragmentLeft_ == 0 && last_) return Ended();
  }
  return Step::kMore;
}

// Lets a caller receive straight into the record instead of copying through Feed. It gives null
// while a header is due, which only Feed can read. The pointer holds until the next Feed, which
// may move the record.
char* RecordSplitter::Room(std::size_t* left) {
  *left = ended_ || tooLong_ ? 0 : fragmentLeft_;
  return *left > 0 ? record_.data() + filled_ : nullptr;
}

// Follows a receive into Room; `n` must not exceed the room given, as it is not checked here.
RecordSplitter::Step RecordSplitter::Took(std::size_t n) {
  filled_ += n;
  fragmentLeft_ -= static_cast<std::uint32_t>(n);
  return fragmentLeft_ == 0 && last_ ? Ended() : Step::kMore;
}

RecordSplitter::Step RecordSplitter::Ended() {
  inRecord_ = last_ = false;
  ended_ = true;
  return Step::kRecord;
}

std::string Framed(std::string_view record) {
  std::string framed(record);
  Frame(&framed);
  return framed;
}

// Sends the record as one last fragment, so its size must fit in 31 bits: 40 bytes get the mark
// 0x80000028.
void Frame(std::string* record) {
  const std::uint32_t header = htonl(0x80000000u | static_cast<std::uint32_t>(record->size()));
  record->insert(0, reinterpret_cast<const char*>(&header), 4);
}

namespace {

// Encodes an RPC message (`header`, whose routine libtirpc gives) and
// what follows it in the same stream into `record`, sized by their XDR
// size.
template <class Header>
bool Encode(bool_t (*message)(XDR*, Header*), Header* header, const XdrBody& body, std::string* record) {
  // A memory stream cannot grow, so the size is measured first. Header and body routines thus run
  // twice and must give the same bytes both times.
  const unsigned long size = xdr_sizeof(Proc(message), header) + (body ? xdr_sizeof(body.Routine(), body.Object()) : 0);
  if (size > 0x7FFFFFFFu) return false;
  record->assign(size, '\0');
  XDR x;
  xdrmem_create(&x, record->data(), static_cast<u_int>(size), XDR_ENCODE);
  const bool ok = message(&x, header) != FALSE && (!body || body(&x) != FALSE);
  // A failed encoding leaves the record empty, not half written.
  record->resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return ok;
}

}  // namespace

bool EncodeCall(std::uint32_t xid, rpcprog_t program, rpcvers_t version, rpcproc_t procedure, XdrBody arguments,
                std::string* record) {
  rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = program;
  call.rm_call.cb_vers = version;
  call.rm_call.cb_proc = procedure;
  call.rm_call.cb_cred = _null_auth;
  call.rm_call.cb_verf = _null_auth;
  return Encode(&xdr_callmsg, &call, arguments, record);
}

bool EncodeReply(std::uint32_t xid, accept_stat status, XdrBody results, std::string* record, rpcvers_t low,
                 rpcvers_t high) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.acpted_rply.ar_verf = _null_auth;
  reply.acpted_rply.ar_stat = status;
  if (status == SUCCESS) {
    // The results follow the header (libtirpc's reply routine would call
    // theirs itself).
    reply.acpted_rply.ar_results.where = nullptr;
    reply.acpted_rply.ar_results.proc = Proc(&XdrNothing);
    return Encode(&xdr_replymsg, &reply, results, record);
  }
  // The versions reach the wire only with PROG_MISMATCH; for the other refusals the library
  // encodes nothing behind the status.
  reply.acpted_rply.ar_vers.low = low;
  reply.acpted_rply.ar_vers.high = high;
  return Encode(&xdr_replymsg, &reply, XdrBody(), record);
}

bool DecodeCall(XDR* args, CallHeader* header) {
  rpc_msg call{};
  // Given these buffers, the library decodes credentials and verifier into them instead of
  // allocating memory that would have to be freed.
  char credentials[MAX_AUTH_BYTES], verifier[MAX_AUTH_BYTES];
  call.rm_call.cb_cred.oa_base = credentials;
  call.rm_call.cb_verf.oa_base = verifier;
  if (!xdr_callmsg(args, &call) || Raw(call.rm_direction) != CALL || call.rm_call.cb_rpcvers != RPC_MSG_VERSION)
    return false;
  *header = CallHeader{call.rm_xid, call.rm_call.cb_prog, call.rm_call.cb_vers, call.rm_call.cb_proc};
  return true;
}

namespace {

// The text of an RPC reply that refused a call.
std::string RefusalText(const rpc_msg& reply) {
  // The accepted and the rejected reply share a union, so rp_stat decides which part may be read.
  if (Raw(reply.rm_reply.rp_stat) != MSG_ACCEPTED) {
    return Raw(reply.rjcted_rply.rj_stat) == RPC_MISMATCH ? "the server does not take RPC version 2"
                                                           : "the server refused the call's authentication";
  }
  switch (const std::int32_t status = Raw(reply.acpted_rply.ar_stat)) {
    case PROG_UNAVAIL: return "the server does not offer the program";
    case PROG_MISMATCH:
      return "the server offers versions " + std::to_string(reply.acpted_rply.ar_vers.low) + " to " +
             std::to_string(reply.acpted_rply.ar_vers.high) + " of the program only";
    case PROC_UNAVAIL: return "the server does not offer the procedure";
    case GARBAGE_ARGS: return "the server could not decode the call's arguments";
    case SYSTEM_ERR: return "the server failed with a system error";
    default: return "the server refused the call (" + std::to_string(status) + ")";
  }
}

}  // namespace

// `text` is set only on failure. `results` is called untested, so it must hold a routine. When it
// fails midway, the fields it decoded before stay in its object, which is what makes the count in
// CreateLinkResp useful.
ReplyStatus DecodeReply(std::string_view record, XdrBody results, std::string* text) {
  XDR x;
  // Decoding only reads the record.
  xdrmem_create(&x, const_cast<char*>(record.data()), static_cast<u_int>(record.size()), XDR_DECODE);
  rpc_msg message{};
  char verifier[MAX_AUTH_BYTES];
  message.acpted_rply.ar_verf.oa_base = verifier;
  // The results are decoded after the header, once it says they are there.
  message.acpted_rply.ar_results.where = nullptr;
  message.acpted_rply.ar_results.proc = Proc(&XdrNothing);
  ReplyStatus status = ReplyStatus::kDecoded;
  if (!xdr_replymsg(&x, &message)) {
    *text = "the reply's header does not decode";
    status = ReplyStatus::kUndecodable;
  } else if (Raw(message.rm_reply.rp_stat) != MSG_ACCEPTED || Raw(message.acpted_rply.ar_stat) != SUCCESS) {
    *text = RefusalText(message);
    status = ReplyStatus::kRefused;
  } else if (!results(&x)) {
    *text = "the reply's results do not decode";
    status = ReplyStatus::kUndecodable;
  }
  xdr_destroy(&x);
  return status;
}

// Reads the first two words without decoding the rest; a record under 8 bytes leaves both outputs
// untouched. The copies are by bytes because the record need not be aligned.
bool PeekHeader(std::string_view record, std::uint32_t* xid, std::uint32_t* type) {
  if (record.size() < 8) return false;
  std::memcpy(xid, record.data(), 4);
  std::memcpy(type, record.data() + 4, 4);
  *xid = ntohl(*xid);
  *type = ntohl(*type);
  return true;
}

}  // namespace mezt48::vxi11
