// The binary readers of the scanf engine: IEEE 488.2 definite-length blocks
// ("%b", "#" digit count, length, data; "#0" data to the end of the
// message) and raw binary data ("%y"), of 8-, 16-, 32- and 64-bit whole
// numbers or 32- and 64-bit reals, into a C array of the element count or a
// new SAFEARRAY ("$S").
//
// Data of a known length (a definite block, a counted raw read) are read
// with exact counts past any termination character inside them; other data
// end with the message, as text does.
#include <algorithm>
#include <vector>

#include "io/formatted_io.h"
#include "io/scanf_reader.h"

namespace mezt48::fio {
namespace {

struct BinaryElem {
  ElemType type;
  std::size_t size;
  VARTYPE vt;
};

BinaryElem BinaryElemOf(char size) {
  switch (size) {
    case 'h':
      return {ElemType::Int16, 2, VT_I2};
    case 'l':
      return {ElemType::Int32, 4, VT_I4};
    case 'I':
      return {ElemType::Int64, 8, VT_I8};
    case 'z':
      return {ElemType::Float, 4, VT_R4};
    case 'Z':
      return {ElemType::Double, 8, VT_R8};
    default:
      return {ElemType::Byte, 1, VT_UI1};
  }
}

// One piece of binary data. With a `known` length the read goes on past a
// termination character in the data; otherwise it stops at the end of the
// message. *more tells whether another piece may follow.
HRESULT ReadPiece(IIoBuffer* buffer, unsigned char* to, std::size_t want, bool known, LONG* n, HRESULT* status,
                  bool* more) {
  *n = 0;
  HRESULT st = known ? buffer->ReadCounted(to, static_cast<LONG>(want), n, *status)
                     : buffer->ReadRaw(to, static_cast<LONG>(want), n, false);
  if (FAILED(st)) return st;
  *status = st;
  *n = std::clamp<LONG>(*n, 0, static_cast<LONG>(want));
  *more = known ? static_cast<std::size_t>(*n) == want : *n > 0 && st == kMoreData;
  return S_OK;
}

// Reads up to `bytes` bytes (all of the message when `bytes` is -1); the
// first `keep` bytes go to `to` (when given), the rest through a bounded
// scratch area. *got receives the bytes read.
HRESULT ReadBytes(IIoBuffer* buffer, std::int64_t bytes, bool known, unsigned char* to, std::size_t keep,
                  std::size_t* got, HRESULT* status) {
  *got = 0;
  unsigned char scratch[4096];
  bool more = known || *status == kMoreData;
  while (more && (bytes < 0 || static_cast<std::int64_t>(*got) < bytes)) {
    std::size_t want = sizeof scratch;
    if (bytes >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(want, bytes - *got));
    unsigned char* target = scratch;
    if (to && *got < keep) {
      target = to + *got;
      want = std::min(want, keep - *got);
    }
    LONG n = 0;
    HRESULT hr = ReadPiece(buffer, target, want, known, &n, status, &more);
    if (FAILED(hr)) return hr;
    *got += static_cast<std::size_t>(n);
  }
  return S_OK;
}

// Reads and drops `bytes` bytes of a suppressed block (or counted raw
// read); the count argument receives the whole elements read.
HRESULT SkipBinaryBlock(ScanfInput& in, const ReaderSpec& r, const BinaryElem& e, std::int64_t bytes, bool known,
                        HRESULT status) {
  std::size_t got = 0;
  HRESULT hr = ReadBytes(in.Buffer(), bytes, known, nullptr, 0, &got, &status);
  if (FAILED(hr)) return hr;
  r.SetCount(got / e.size);
  return status;
}

// Binary data into a new SAFEARRAY: up to `bytes` bytes (-1: to the end of
// the message), at most `keep` elements (-1: all); the array grows with
// the data that really arrive, and replaces the caller's only when read.
HRESULT ReadBinaryItems(ScanfInput& in, const ReaderSpec& r, const BinaryElem& e, std::int64_t bytes, bool known,
                        std::int64_t keep, bool reverse, HRESULT* status) {
  SAFEARRAY** dest = nullptr;
  HRESULT hr = TakeDestination(in.Args(), ElemType::SafeArray, &dest);
  if (FAILED(hr)) return hr;
  std::vector<unsigned char> data;
  std::size_t keepBytes = keep < 0 ? SIZE_MAX : static_cast<std::size_t>(keep) * e.size;
  unsigned char piece[500 * 8];
  std::size_t pieceBytes = 500 * e.size;
  std::int64_t total = 0;
  bool more = known || *status == kMoreData;
  while (more && (bytes < 0 || total < bytes)) {
    std::size_t want =
        bytes < 0 ? pieceBytes : static_cast<std::size_t>(std::min<std::int64_t>(pieceBytes, bytes - total));
    LONG n = 0;
    hr = ReadPiece(in.Buffer(), piece, want, known, &n, status, &more);
    if (FAILED(hr)) return hr;
    total += n;
    std::size_t room = keepBytes > data.size() ? keepBytes - data.size() : 0;
    data.insert(data.end(), piece, piece + std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  }
  std::size_t elements = data.size() / e.size;
  if (reverse) CFormattedIo::SwapBytes(data.data(), elements, e.size);
  hr = ReplaceArray(dest, NewVector(e.vt, data.data(), elements, e.size));
  if (FAILED(hr)) return hr;
  r.SetCount(elements);
  return S_OK;
}

// Binary data into a C array of the element count: `bytes` long (-1: as
// much as the array holds); bytes beyond the array are read and dropped.
HRESULT ReadBinaryArray(ScanfInput& in, const ReaderSpec& r, const BinaryElem& e, std::int64_t bytes, bool known,
                        bool reverse, HRESULT* status) {
  if (r.count < 0) return E_UNEXPECTED;
  void* array = nullptr;
  HRESULT hr = TakePointer(in.Args(), e.type, true, &array);
  if (FAILED(hr)) return hr;
  std::size_t room = static_cast<std::size_t>(r.count) * e.size;
  std::size_t got = 0;
  hr = ReadBytes(in.Buffer(), bytes < 0 ? static_cast<std::int64_t>(room) : bytes, known,
                 static_cast<unsigned char*>(array), room, &got, status);
  if (FAILED(hr)) return hr;
  std::size_t elements = std::min(got, room) / e.size;
  if (reverse) CFormattedIo::SwapBytes(array, elements, e.size);
  r.SetCount(elements);
  return S_OK;
}

// The data of a block or raw conversion into its destination.
HRESULT ReadBinaryData(ScanfInput& in, const ConvSpec& s, const ReaderSpec& r, const BinaryElem& e,
                       std::int64_t bytes, bool known, bool reverse, HRESULT status) {
  HRESULT hr = s.safeArray ? ReadBinaryItems(in, r, e, bytes, known, r.count > 0 ? r.count : -1, reverse, &status)
                           : ReadBinaryArray(in, r, e, bytes, known, reverse, &status);
  return FAILED(hr) ? hr : status;
}

// A block's header: "#", the digit count and the length (none for "#0");
// *status is the status of the last read. E_UNEXPECTED when the reply holds
// no such header.
HRESULT ReadBlockHeader(ScanfInput& in, int* digits, std::int64_t* length, HRESULT* status) {
  char c = 0;
  HRESULT st = in.Get(&c);
  if (FAILED(st)) return st;
  if (st == S_FALSE || c != '#' || st != kMoreData) return E_UNEXPECTED;
  st = in.Get(&c);
  if (FAILED(st)) return st;
  *digits = c - '0';
  if (st == S_FALSE || *digits < 0 || *digits > 19) return E_UNEXPECTED;
  *length = 0;
  for (int i = 0; i < *digits; ++i) {
    if (st != kMoreData) return E_UNEXPECTED;
    st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE || c < '0' || c > '9') return E_UNEXPECTED;
    *length = *length * 10 + (c - '0');
    // The instrument's length is not trusted beyond a signed 32-bit count.
    if (*length > INT32_MAX) return E_UNEXPECTED;
  }
  *status = st == S_FALSE ? S_OK : st;
  return S_OK;
}

}  // namespace

HRESULT ScanfBlockConversion(ScanfInput& in, const ConvSpec& s) {
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  BinaryElem e = BinaryElemOf(s.size);
  int digits = 0;
  std::int64_t length = 0;
  HRESULT status = kMoreData;
  hr = in.NoteFault(ReadBlockHeader(in, &digits, &length, &status), ReplyFault::kBlock);
  if (FAILED(hr)) return hr;
  // A definite block of length 0 ("#10") has no data; "#0" runs to the
  // end of the message, or for the element count.
  bool definite = digits > 0;
  std::int64_t counted = r.count > 0 ? static_cast<std::int64_t>(r.count) * e.size : -1;
  IIoBuffer* buffer = in.Buffer();
  // Should the conversion fail before its data are read, the flush that
  // ends the reply skips them by their length.
  if (definite) buffer->ExpectCountedData(static_cast<LONG>(length));
  bool swap = buffer->GetSwapBytes();
  if (r.suppress)
    return SkipBinaryBlock(in, r, e, definite ? length : std::max<std::int64_t>(counted, 0), definite, status);
  return ReadBinaryData(in, s, r, e, definite ? length : counted, definite, swap, status);
}

HRESULT ScanfRawBinaryConversion(ScanfInput& in, const ConvSpec& s, HRESULT previous) {
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  BinaryElem e = BinaryElemOf(s.size);
  std::int64_t counted = r.count > 0 ? static_cast<std::int64_t>(r.count) * e.size : -1;
  if (r.suppress && r.count < 0) {  // drops the rest of the message
    r.SetCount(0);
    return in.Buffer()->FlushRead();
  }
  if (r.suppress) return SkipBinaryBlock(in, r, e, std::max<std::int64_t>(counted, 0), counted > 0, previous);
  return ReadBinaryData(in, s, r, e, counted, counted > 0, s.order != 'l', previous);
}

bool ReadsOnAfterSoftEnd(ScanfInput& in, const TokenList& tokens, std::size_t i) {
  std::size_t raw = i;
  while (raw < tokens.size() && tokens[raw].token.kind == rkind::Literal) ++raw;
  if (raw == tokens.size() || tokens[raw].token.kind != rkind::Raw) return false;
  ArgCursor probe = in.Args();
  ReaderSpec r;
  if (FAILED(ParseReaderSpec(probe, tokens[raw].spec, &r)) || r.count <= 0) return false;
  IIoBuffer* buffer = in.Buffer();
  return raw == i ? buffer->EndedSoftly() : buffer->EndedSoftlyWithTextLeft();
}

}  // namespace mezt48::fio
