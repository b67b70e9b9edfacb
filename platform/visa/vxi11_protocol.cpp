#include "vxi11_protocol.h"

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
    if (wide > static_cast<T>(~T{})) return FALSE;
    *v = static_cast<T>(wide);
  }
  return TRUE;
}

bool_t Bool(XDR* x, bool* v) {
  bool_t b = *v ? TRUE : FALSE;
  if (!xdr_bool(x, &b)) return FALSE;
  *v = b != FALSE;
  return TRUE;
}

// Variable-length opaque data and strings: the length, the bytes, padding
// to four bytes. A decoded length above `limit` is refused before any
// memory is taken for it.
bool_t Bytes(XDR* x, std::string* s, std::uint32_t limit) {
  std::uint32_t n = static_cast<std::uint32_t>(s->size());
  if (!xdr_uint32_t(x, &n)) return FALSE;
  if (x->x_op == XDR_FREE) return TRUE;
  if (x->x_op == XDR_DECODE) {
    if (n > limit) return FALSE;
    s->resize(n);
  }
  return n == 0 || xdr_opaque(x, s->data(), n);
}

constexpr std::uint32_t kNameLimit = 256;

}  // namespace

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

bool_t XdrCreateLinkResp(XDR* x, CreateLinkResp* m) {
  return Signed(x, &m->error) && Signed(x, &m->lid) && Narrow(x, &m->abortPort) && Unsigned(x, &m->maxRecvSize);
}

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
  m->termChar = static_cast<std::uint8_t>(term);
  return TRUE;
}

bool_t XdrReadResp(XDR* x, ReadResp* m) {
  return Signed(x, &m->error) && Signed(x, &m->reason) && Bytes(x, &m->data, m->limit);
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

bool_t XdrNothing(XDR*, void*) { return TRUE; }

}  // namespace mezt48::vxi11
