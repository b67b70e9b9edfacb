// The reading half of the formatted-I/O engine: the format split into
// reader tokens, literal text matched, and each conversion handed to the
// reader of its family (io/scanf_reader.h). What all readers share lives
// here: the characters and their statuses, the reader's preparation of a
// conversion and the SAFEARRAY results.
#include <cstring>
#include <new>

#include "io/formatted_io.h"
#include "io/scanf_reader.h"

namespace mezt48 {
namespace fio {

HRESULT ScanfInput::GetFromBuffer(char* c) {
  Sync();
  HRESULT st = in_->ReadChar(c);
  span_ = in_->PeekBuffered(&spanEnds_);
  return st;
}

void ScanfInput::Sync() {
  if (pos_) in_->ConsumeBuffered(pos_);
  span_ = {};
  spanEnds_ = false;
  pos_ = 0;
}

HRESULT ScanfInput::Unget() {
  if (pos_ > 0) {
    --pos_;
    return S_OK;
  }
  Sync();
  HRESULT hr = in_->UngetChar();
  span_ = in_->PeekBuffered(&spanEnds_);
  return hr;
}

HRESULT ParseReaderSpec(ArgCursor& args, const ConvSpec& s, ReaderSpec* r) {
  *r = ReaderSpec{};
  r->suppress = s.suppress;
  auto number = [&](const SpecNumber& n, int* value) -> HRESULT {
    if (n.source == SpecNumber::Digits) {
      *value = n.value;
    } else if (n.source == SpecNumber::Hash) {
      void* p = nullptr;
      HRESULT hr = TakePointer(args, ElemType::Int32, true, &p);
      if (FAILED(hr)) return hr;
      r->countArg = static_cast<std::int32_t*>(p);
      *value = *r->countArg;
    }
    return S_OK;
  };
  HRESULT hr = number(s.width, &r->width);
  if (FAILED(hr)) return hr;
  r->hashWidth = s.width.source == SpecNumber::Hash;
  if (r->width <= 0) r->width = -1;  // 0 (or less) means no width
  hr = number(s.count, &r->count);
  if (FAILED(hr)) return hr;
  if (s.count.source == SpecNumber::None) r->count = -1;
  return S_OK;
}

HRESULT TakeListDestination(ArgCursor& args, const ConvSpec& s, const ReaderSpec& r, ElemType elem, bool writable,
                            SAFEARRAY*** psa, void** array) {
  *psa = nullptr;
  *array = nullptr;
  if (r.suppress) return S_OK;
  if (s.safeArray) return TakeDestination(args, ElemType::SafeArray, psa);
  if (r.count < 0) return E_UNEXPECTED;
  return TakePointer(args, elem, writable, array);
}

HRESULT ParseListReaderSpec(ArgCursor& args, const ConvSpec& s, ElemType elem, bool writable, ReaderSpec* r,
                            SAFEARRAY*** psa, void** array) {
  *psa = nullptr;
  *array = nullptr;
  HRESULT hr = ParseReaderSpec(args, s, r);
  if (FAILED(hr)) return hr;
  return TakeListDestination(args, s, *r, elem, writable, psa, array);
}

HRESULT EndList(ScanfInput& in, HRESULT status, bool cut, bool counted) {
  if (in.Lists() != ListEnd::kWithTheMessage || counted) return status;
  auto noList = [&] { return in.NoteFault(E_UNEXPECTED, ReplyFault::kList); };
  if (cut) return noList();
  if (status != kMoreData) {
    // The message has ended, but the character that ended the last element
    // may have been its last, left unread (pushed back): what is left of
    // the message is in memory.
    bool ends = false;
    const std::string_view rest = in.Peek(&ends);
    for (char c : rest)
      if (!IsAsciiSpace(c)) return noList();
    in.Take(rest.size());
    return status;
  }
  while (status == kMoreData) {
    char c = 0;
    status = in.Get(&c);
    if (FAILED(status)) return status;
    if (status == S_FALSE) return S_OK;
    if (!IsAsciiSpace(c)) return noList();
  }
  return status;
}

SAFEARRAY* NewVector(VARTYPE vt, const void* data, std::size_t n, std::size_t size) {
  if (n > INT32_MAX) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
  if (!array) return nullptr;
  if (n) {
    void* target = nullptr;
    if (FAILED(SafeArrayAccessData(array, &target))) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    std::memcpy(target, data, n * size);
    SafeArrayUnaccessData(array);
  }
  return array;
}

HRESULT ReplaceArray(SAFEARRAY** dest, SAFEARRAY* fresh) {
  if (!fresh) return E_OUTOFMEMORY;
  if (*dest) {
    HRESULT hr = SafeArrayDestroy(*dest);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *dest = fresh;
  return S_OK;
}

// Literal text: white space matches any amount of white space (a literal
// that ends in white space takes at most one character); any other
// character must match exactly. When the message ends before the literal
// does, the literal ends there with S_OK.
HRESULT ScanfLiteral(ScanfInput& in, std::string_view lit) {
  if (lit == "%%") lit = "%";
  HRESULT status = kMoreData;
  for (std::size_t i = 0; i < lit.size();) {
    char c = 0;
    HRESULT st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) return S_OK;
    status = st;
    if (IsAsciiSpace(lit[i])) {
      std::size_t j = i;
      while (j < lit.size() && IsAsciiSpace(lit[j])) ++j;
      if (j == lit.size()) {
        if (!IsAsciiSpace(c)) {
          HRESULT hr = in.Unget();
          if (FAILED(hr)) return hr;
        }
        return status;
      }
      while (IsAsciiSpace(c)) {
        if (status != kMoreData) return S_OK;
        status = in.Get(&c);
        if (FAILED(status)) return status;
        if (status == S_FALSE) return S_OK;
      }
      i = j;
    }
    if (c != lit[i]) return E_UNEXPECTED;
    ++i;
    if (status != kMoreData) return S_OK;
  }
  return status;
}

namespace {

// One token; `status` is that of the token before (kMoreData for the first).
HRESULT ScanfToken(ScanfInput& in, const CFormatToken& token, const ConvSpec& s, HRESULT status) {
  switch (token.kind) {
    case rkind::Literal:
      return ScanfLiteral(in, std::string_view(token.text, token.length));
    case rkind::Integer:
      return ScanfIntegerConversion(in, s);
    case rkind::Real:
      return ScanfRealConversion(in, s);
    case rkind::IntegerList:
      return ScanfIntegerListConversion(in, s);
    case rkind::RealList:
      return ScanfRealListConversion(in, s);
    case rkind::Block:
      return ScanfBlockConversion(in, s);
    case rkind::Raw:
      return ScanfRawBinaryConversion(in, s, status);
    case rkind::Char:
      return ScanfCharConversion(in, s);
    case rkind::Line:
    case rkind::Rest:
    case rkind::Word:
    case rkind::ScanSet:
      return ScanfStringConversion(in, s);
    case rkind::StringList:
      return ScanfStringListConversion(in, s);
    case rkind::Enum:
    case rkind::EnumScanSet:
      return ScanfEnumConversion(in, s);
    case rkind::EnumList:
      return ScanfEnumListConversion(in, s);
    default:
      return E_INVALIDARG;
  }
}

}  // namespace
}  // namespace fio

HRESULT CFormattedIo::Scanf(IIoBuffer* in, IEnumFormatter* formatter, std::string_view format, ArgCursor& args,
                            ListEnd lists) {
  if (!in) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  try {
    TokenList tokens;
    HRESULT status = tokens.Split(FormatSide::Reader, format);
    if (FAILED(status)) return status;
    fio::ScanfInput input(in, formatter, args, lists);
    status = kMoreData;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // Only the more-data status lets the engine go on, or a soft end of
      // message in front of data of a known length.
      if (status != kMoreData &&
          !((status == S_OK || status == S_FALSE) && fio::ReadsOnAfterSoftEnd(input, tokens, i)))
        break;
      status = fio::ScanfToken(input, tokens[i].token, tokens[i].spec, status);
    }
    return status == S_FALSE ? S_OK : status;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFormattedIo::ReadNumberValue(IIoBuffer* in, int width, double* value) {
  if (!in || !value) return E_POINTER;
  ArgCursor none;
  try {
    fio::ScanfInput input(in, nullptr, none);
    double v = 0;
    HRESULT hr = fio::ReadDecimalNumber(input, width, &v);
    if (SUCCEEDED(hr)) *value = v;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace mezt48
