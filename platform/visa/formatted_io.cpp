// FormattedIO488: buffered, formatted I/O over an IMessage.
//
// Writes collect in a buffer whose full parts are sent (without END) as
// more bytes follow them, and whose rest is sent when the caller flushes
// (FlushWrite, or flushAndEND). A flush with END ends the message also
// where a flush without END sent all of it before: a write of no bytes
// then carries END. Reads take the current response message chunk by
// chunk through IMessage::Read; a number read consumes one value and its
// separator, a string read the rest of the message. Numbers use IEEE
// 488.2 forms and never the C library's locale.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "array_data.h"
#include "errors.h"
#include "message_scan.h"
#include "mezt48/platform/process.h"
#include "platform/outside_text.h"
#include "resource_manager.h"

namespace mezt48::visa {
namespace {

constexpr char kSource[] = "VISA.BasicFormattedIO";
constexpr LONG kDefaultBuffer = 4096;

bool EndsValue(char c) { return c == ',' || c == ';' || c == '\n' || c == '\r' || IsBlank(c); }

// IEEE 488.2 numbers: decimal (NR1, NR2, NR3, optional '+'), and the
// non-decimal forms #H, #Q and #B.
bool ParseNumber(std::string_view t, double* value) {
  if (t.size() > 2 && t[0] == '#') {
    int base = 0;
    switch (t[1]) {
      case 'H': case 'h': base = 16; break;
      case 'Q': case 'q': base = 8; break;
      case 'B': case 'b': base = 2; break;
      default: return false;
    }
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), v, base);
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    *value = static_cast<double>(v);
    return true;
  }
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *value);
  return ec == std::errc() && end == t.data() + t.size();
}

std::string FormatDouble(double v) {
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : std::string("NAN");
}

std::string FormatFloat(float v) {
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : std::string("NAN");
}

VARTYPE AsciiVartype(IEEEASCIIType type) {
  switch (type) {
    case ASCIIType_I2: return VT_I2;
    case ASCIIType_I4: return VT_I4;
    case ASCIIType_R4: return VT_R4;
    case ASCIIType_R8: return VT_R8;
    case ASCIIType_BSTR: return VT_BSTR;
    case ASCIIType_UI1: return VT_UI1;
    case ASCIIType_Any: return VT_VARIANT;
    default: return VT_EMPTY;
  }
}

// The text of one value for a write: the value converted to the type
// (ASCIIType_Any keeps the value's own type).
HRESULT FormatValue(const VARIANT& value, IEEEASCIIType type, std::string* text, std::string* detail) {
  VARTYPE vt = AsciiVartype(type);
  if (vt == VT_EMPTY) {
    *detail = "The data type " + std::to_string(type) + " is not valid.";
    return E_INVALIDARG;
  }
  Variant v;
  HRESULT hr = vt == VT_VARIANT ? VariantCopyInd(&v, &value) : VariantChangeType(&v, &value, 0, vt);
  if (FAILED(hr)) {
    *detail = "The value cannot be written as the data type " + std::to_string(type) + ".";
    return hr;
  }
  switch (v.vt) {
    case VT_I1: *text = std::to_string(v.cVal); break;
    case VT_UI1: *text = std::to_string(v.bVal); break;
    case VT_I2: *text = std::to_string(v.iVal); break;
    case VT_UI2: *text = std::to_string(v.uiVal); break;
    case VT_I4: *text = std::to_string(v.lVal); break;
    case VT_UI4: *text = std::to_string(v.ulVal); break;
    case VT_INT: *text = std::to_string(v.intVal); break;
    case VT_UINT: *text = std::to_string(v.uintVal); break;
    case VT_I8: *text = std::to_string(v.llVal); break;
    case VT_UI8: *text = std::to_string(v.ullVal); break;
    case VT_BOOL: *text = v.boolVal ? "1" : "0"; break;
    case VT_R4: *text = FormatFloat(v.fltVal); break;
    case VT_R8: *text = FormatDouble(v.dblVal); break;
    case VT_BSTR: *text = BstrToUtf8(v.bstrVal); break;
    default:
      *detail = "Values of variant type " + std::to_string(v.vt) + " cannot be written.";
      return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// One value read as the type.
HRESULT ConvertToken(std::string_view token, IEEEASCIIType type, VARIANT* out, std::string* detail) {
  VariantInit(out);
  if (type == ASCIIType_BSTR) {
    out->vt = VT_BSTR;
    out->bstrVal = BstrFromUtf8(token);
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  double d = 0;
  if (!ParseNumber(token, &d)) {
    *detail = "The reply '" + OutsideText(token) + "' is not a number.";
    return DISP_E_TYPEMISMATCH;
  }
  auto integral = [&](double lo, double hi) { return std::nearbyint(d) == d && d >= lo && d <= hi; };
  switch (type) {
    case ASCIIType_I2:
    case ASCIIType_I4:
    case ASCIIType_UI1: {
      double lo = type == ASCIIType_UI1 ? 0 : type == ASCIIType_I2 ? -32768.0 : -2147483648.0;
      double hi = type == ASCIIType_UI1 ? 255 : type == ASCIIType_I2 ? 32767.0 : 2147483647.0;
      double r = std::nearbyint(d);
      if (r < lo || r > hi) {
        *detail = "The reply '" + OutsideText(token) + "' is out of range for the data type.";
        return DISP_E_OVERFLOW;
      }
      if (type == ASCIIType_UI1) out->bVal = static_cast<BYTE>(r), out->vt = VT_UI1;
      else if (type == ASCIIType_I2) out->iVal = static_cast<SHORT>(r), out->vt = VT_I2;
      else out->lVal = static_cast<LONG>(r), out->vt = VT_I4;
      return S_OK;
    }
    case ASCIIType_R4:
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    case ASCIIType_Any:
      if (integral(-2147483648.0, 2147483647.0) && token.find_first_of(".eE") == std::string_view::npos) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(d);
        return S_OK;
      }
      [[fallthrough]];
    case ASCIIType_R8:
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    default:
      *detail = "The data type " + std::to_string(type) + " is not valid.";
      return E_INVALIDARG;
  }
}

int BinarySize(IEEEBinaryType type) {
  switch (type) {
    case BinaryType_UI1: return 1;
    case BinaryType_I2: return 2;
    case BinaryType_I4:
    case BinaryType_R4: return 4;
    case BinaryType_R8: return 8;
    default: return 0;
  }
}

void SwapEach(char* data, std::size_t size, int element) {
  if (element < 2) return;
  for (std::size_t i = 0; i + element <= size; i += element) std::reverse(data + i, data + i + element);
}

constexpr bool kHostBigEndian = false;  // the supported targets are little-endian

// The detail of a VARIANT whose tag names another element type than its
// array's own.
std::string MismatchedArray(VARTYPE tag) {
  return "The VARIANT's type " + std::to_string(tag) + " does not name the element type of the array it holds.";
}

class FormattedIo final : public ComObject<FormattedIo, IFormattedIO488> {
 public:
  HRESULT get_IO(IMessage** io) override {
    return Run([&](std::string*) -> HRESULT {
      if (!io) return E_POINTER;
      return io_.CopyTo(io);
    });
  }
  HRESULT putref_IO(IMessage* io) override {
    return Run([&](std::string*) -> HRESULT {
      io_ = io;
      attachedBy_.store(io ? OpeningProcess::Calling() : OpeningProcess(), std::memory_order_relaxed);
      out_.clear();
      open_ = false;
      ResetInput();
      return S_OK;
    });
  }
  HRESULT put_IO(IMessage* io) override { return putref_IO(io); }

  HRESULT get_InstrumentBigEndian(VARIANT_BOOL* bigEndian) override {
    return Run([&](std::string*) -> HRESULT {
      if (!bigEndian) return E_POINTER;
      *bigEndian = bigEndian_ ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }
  HRESULT put_InstrumentBigEndian(VARIANT_BOOL bigEndian) override {
    return Run([&](std::string*) -> HRESULT {
      bigEndian_ = bigEndian != 0;
      return S_OK;
    });
  }

  HRESULT WriteString(BSTR data, VARIANT_BOOL flushAndEND) override {
    return Run([&](std::string* detail) { return Append(BstrToUtf8(data), flushAndEND != 0, detail); });
  }

  HRESULT WriteNumber(VARIANT data, IEEEASCIIType type, VARIANT_BOOL flushAndEND) override {
    return Run([&](std::string* detail) -> HRESULT {
      std::string text;
      HRESULT hr = FormatValue(data, type, &text, detail);
      return FAILED(hr) ? hr : Append(text, flushAndEND != 0, detail);
    });
  }

  HRESULT WriteList(VARIANT* data, IEEEASCIIType type, BSTR listSeparator, VARIANT_BOOL flushAndEND) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!data) return E_POINTER;
      std::string separator = listSeparator && SysStringLen(listSeparator) ? BstrToUtf8(listSeparator) : ",";
      const VARIANT* v = (data->vt & VT_BYREF) && data->pvarVal && data->vt == (VT_BYREF | VT_VARIANT)
                             ? data->pvarVal
                             : data;
      std::string text;
      if (!(v->vt & VT_ARRAY)) {
        HRESULT hr = FormatValue(*v, type, &text, detail);
        return FAILED(hr) ? hr : Append(text, flushAndEND != 0, detail);
      }
      SAFEARRAY* a = nullptr;
      HRESULT held = VariantArray(*v, &a);
      if (FAILED(held)) {
        *detail = MismatchedArray(v->vt);
        return held;
      }
      if (!a || SafeArrayGetDim(a) != 1) {
        *detail = "The list is not a one-dimensional array.";
        return E_INVALIDARG;
      }
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(a, 1, &lower);
      SafeArrayGetUBound(a, 1, &upper);
      VARTYPE elementType = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
      for (LONG i = lower; i <= upper; ++i) {
        Variant element;
        if (elementType == VT_VARIANT) {
          HRESULT hr = SafeArrayGetElement(a, &i, static_cast<VARIANT*>(&element));
          if (FAILED(hr)) return hr;
        } else {
          element.vt = elementType;
          HRESULT hr = SafeArrayGetElement(a, &i, &element.llVal);
          if (FAILED(hr)) {
            element.vt = VT_EMPTY;
            return hr;
          }
        }
        std::string one;
        HRESULT hr = FormatValue(element, type, &one, detail);
        if (FAILED(hr)) return hr;
        if (i > lower) text += separator;
        text += one;
      }
      return Append(text, flushAndEND != 0, detail);
    });
  }

  HRESULT WriteIEEEBlock(BSTR command, VARIANT data, VARIANT_BOOL flushAndEND) override {
    return Run([&](std::string* detail) -> HRESULT {
      // The element type and size are the array's own; a tag that names
      // another is refused before anything is written.
      SAFEARRAY* a = nullptr;
      HRESULT held = VariantArray(data, &a);
      if (FAILED(held)) {
        *detail = MismatchedArray(data.vt);
        return held;
      }
      VARTYPE vt = VT_EMPTY;
      if (a) SafeArrayGetVartype(a, &vt);
      int element = vt == VT_UI1 || vt == VT_I1 ? 1
                    : vt == VT_I2 || vt == VT_UI2 ? 2
                    : vt == VT_I4 || vt == VT_UI4 || vt == VT_R4 ? 4
                    : vt == VT_R8 || vt == VT_I8 || vt == VT_UI8 ? 8
                                                                 : 0;
      if (!a || element == 0 || SafeArrayGetElemsize(a) != static_cast<UINT>(element) || SafeArrayGetDim(a) != 1) {
        *detail = "The block data is not a one-dimensional array of numbers.";
        return E_INVALIDARG;
      }
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(a, 1, &lower);
      SafeArrayGetUBound(a, 1, &upper);
      std::size_t size = static_cast<std::size_t>(upper - lower + 1) * static_cast<std::size_t>(element);
      std::string bytes;
      {
        const ArrayData data(a);
        if (!data) return E_INVALIDARG;
        bytes.assign(data.Bytes(), size);
      }
      if (bigEndian_ != kHostBigEndian) SwapEach(bytes.data(), bytes.size(), element);
      std::string length = std::to_string(size);
      std::string text = BstrToUtf8(command) + "#" + std::to_string(length.size()) + length + bytes;
      return Append(text, flushAndEND != 0, detail);
    });
  }

  HRESULT ReadString(BSTR* data) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!data) return E_POINTER;
      *data = nullptr;
      HRESULT hr = StartResponse(detail);
      while (SUCCEEDED(hr) && !ended_) hr = Fill(detail);
      if (FAILED(hr)) return hr;
      *data = BstrFromUtf8(std::string_view(in_).substr(pos_));
      ResetInput();
      return *data ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT ReadNumber(IEEEASCIIType type, VARIANT_BOOL flushToEND, VARIANT* data) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!data) return E_POINTER;
      std::string token;
      HRESULT hr = NextToken(&token, detail);
      if (FAILED(hr)) return hr;
      Variant value;
      hr = ConvertToken(token, type, &value, detail);
      if (FAILED(hr)) return hr;
      if (flushToEND) hr = Flush(detail);
      if (FAILED(hr)) return hr;
      VariantInit(data);
      *data = value;
      value.vt = VT_EMPTY;
      return S_OK;
    });
  }

  HRESULT ReadList(IEEEASCIIType type, BSTR listSeparator, VARIANT* data) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!data) return E_POINTER;
      VARTYPE vt = AsciiVartype(type);
      if (vt == VT_EMPTY) {
        *detail = "The data type " + std::to_string(type) + " is not valid.";
        return E_INVALIDARG;
      }
      if (vt == VT_VARIANT) vt = VT_R8;
      char separator = listSeparator && SysStringLen(listSeparator) ? static_cast<char>(listSeparator[0]) : ',';
      HRESULT hr = StartResponse(detail);
      while (SUCCEEDED(hr) && !ended_) hr = Fill(detail);
      if (FAILED(hr)) return hr;
      std::string_view rest = std::string_view(in_).substr(pos_);
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
      std::vector<Variant> values;
      for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find(separator, start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view token = WithoutBlanksAround(rest.substr(start, end - start));
        if (!(token.empty() && end == rest.size() && values.empty())) {
          values.emplace_back();
          hr = ConvertToken(token, vt == VT_R8 && type == ASCIIType_Any ? ASCIIType_R8 : type, &values.back(),
                            detail);
          if (FAILED(hr)) return hr;
        }
        start = end + 1;
      }
      ResetInput();
      SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size())));
      if (!array) return E_OUTOFMEMORY;
      for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        const VARIANT& v = values[static_cast<std::size_t>(i)];
        const void* element = vt == VT_BSTR ? static_cast<const void*>(v.bstrVal) : static_cast<const void*>(&v.llVal);
        hr = SafeArrayPutElement(array.Get(), &i, element);
        if (FAILED(hr)) return hr;
      }
      VariantInit(data);
      data->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
      data->parray = array.Detach();
      return S_OK;
    });
  }

  HRESULT ReadIEEEBlock(IEEEBinaryType type, VARIANT_BOOL seekToBlock, VARIANT_BOOL flushToEND,
                        VARIANT* data) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!data) return E_POINTER;
      int element = BinarySize(type);
      if (element == 0) {
        *detail = "The binary type " + std::to_string(type) + " is not valid.";
        return E_INVALIDARG;
      }
      HRESULT hr = StartResponse(detail);
      // Find the '#' that starts the block.
      for (;;) {
        if (FAILED(hr)) return hr;
        while (pos_ < in_.size() && in_[pos_] != '#') {
          if (!seekToBlock && !IsBlank(in_[pos_])) {
            *detail = "The reply does not start with a definite-length block.";
            return DISP_E_TYPEMISMATCH;
          }
          ++pos_;
        }
        if (pos_ < in_.size()) break;
        if (ended_) {
          *detail = "The reply holds no block.";
          return DISP_E_TYPEMISMATCH;
        }
        hr = Fill(detail);
      }
      hr = Need(2, detail);
      if (FAILED(hr)) return hr;
      int digits = in_[pos_ + 1] - '0';
      if (digits < 1 || digits > 9) {
        *detail = "The block header is not a definite-length header.";
        return DISP_E_TYPEMISMATCH;
      }
      hr = Need(2 + static_cast<std::size_t>(digits), detail);
      if (FAILED(hr)) return hr;
      std::size_t length = 0;
      for (int i = 0; i < digits; ++i) {
        char c = in_[pos_ + 2 + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') {
          *detail = "The block length is not a number.";
          return DISP_E_TYPEMISMATCH;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      pos_ += 2 + static_cast<std::size_t>(digits);
      if (length % static_cast<std::size_t>(element) != 0) {
        *detail = "The block length is not a multiple of the element size.";
        return DISP_E_TYPEMISMATCH;
      }
      hr = Need(length, detail);
      if (FAILED(hr)) return hr;
      std::string bytes = in_.substr(pos_, length);
      pos_ += length;
      if (bigEndian_ != kHostBigEndian) SwapEach(bytes.data(), bytes.size(), element);
      VARTYPE vt = static_cast<VARTYPE>(type == BinaryType_UI1 ? static_cast<LONG>(VT_UI1) : static_cast<LONG>(type));
      SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(length / static_cast<std::size_t>(element))));
      if (!array) return E_OUTOFMEMORY;
      if (length) std::memcpy(ArrayData(array.Get()).Get(), bytes.data(), length);
      if (flushToEND) {
        hr = Flush(detail);
        if (FAILED(hr)) return hr;
      }
      VariantInit(data);
      data->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
      data->parray = array.Detach();
      return S_OK;
    });
  }

  HRESULT FlushWrite(VARIANT_BOOL sendEND) override {
    return Run([&](std::string* detail) { return Send(sendEND != 0, detail); });
  }

  HRESULT FlushRead() override {
    return Run([&](std::string* detail) { return Flush(detail); });
  }

  HRESULT SetBufferSize(BufferMask mask, LONG size) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (size < 1 || (mask & ~IO_IN_AND_OUT_BUFS) || !(mask & IO_IN_AND_OUT_BUFS)) {
        *detail = "The buffer mask or size is not valid.";
        return E_INVALIDARG;
      }
      if (mask & IO_OUT_BUF) outSize_ = size;
      if (mask & IO_IN_BUF) inSize_ = size;
      return S_OK;
    });
  }

 private:
  // Runs `body` under the object's lock, which a read holds while it waits
  // for its reply. An object whose I/O session another process attached is
  // the copy that fork() gave this process, where a thread of that process
  // may have held the lock when fork() made the copy, and no thread here
  // would ever release it: a call on such a copy takes the lock only where
  // it is free, and else fails at once, as the calls on the session's copy
  // fail.
  template <class Body>
  HRESULT Run(Body&& body) {
    const OpeningProcess attacher = attachedBy_.load(std::memory_order_relaxed);
    std::unique_lock lock(mutex_, std::defer_lock);
    if (attacher.IsOther()) static_cast<void>(lock.try_lock());
    else lock.lock();
    std::string detail;
    const HRESULT hr = Guarded([&]() -> HRESULT {
      if (!lock.owns_lock()) {
        detail = attacher.CopyText();
        return VISA_E_INV_OBJECT;
      }
      return body(&detail);
    });
    // Failures of the IMessage calls keep the session's error information;
    // memory running out here has its own.
    if (hr == E_OUTOFMEMORY || (FAILED(hr) && !detail.empty()))
      return ReportError(hr, IFormattedIO488::iid, kSource, detail);
    return hr;
  }

  HRESULT NoIo(std::string* detail) {
    *detail = "No I/O session is attached (set the IO property first).";
    return VISA_E_INV_OBJECT;
  }

  // Full buffers go out (without END) once more bytes follow them: the
  // last bytes of a message wait in the buffer for its end, and END goes
  // with them, also where the message fills whole buffers exactly.
  HRESULT Append(std::string_view text, bool flush, std::string* detail) {
    if (!io_) return NoIo(detail);
    out_.append(text);
    if (flush) return Send(true, detail);
    const auto size = static_cast<std::size_t>(outSize_);
    return out_.size() > size ? Send(false, detail, (out_.size() - 1) / size * size) : S_OK;
  }

  // Sends the first `count` bytes of the write buffer (all of them by
  // default), ending the message with END when `end`; with none to send,
  // END alone ends a message whose bytes went out without it. A write that
  // fails drops the whole buffer, so that nothing of its message goes out
  // later, and what of it went out is never ended.
  HRESULT Send(bool end, std::string* detail, std::size_t count = std::string::npos) {
    if (!io_) return NoIo(detail);
    count = std::min(count, out_.size());
    if (count == 0 && !(end && open_)) return S_OK;
    const HRESULT hr = Transfer(end, count);
    if (FAILED(hr)) out_.clear();
    else out_.erase(0, count);
    open_ = SUCCEEDED(hr) && !end;
    return hr;
  }

  // Writes the first `count` bytes of the write buffer, with END when
  // `end`; SendEndEnabled is as it was afterwards, also where the write
  // could not be made (memory ran out for its array).
  HRESULT Transfer(bool end, std::size_t count) {
    VARIANT_BOOL previous = VARIANT_TRUE;
    HRESULT hr = io_->get_SendEndEnabled(&previous);
    if (FAILED(hr)) return hr;
    VARIANT_BOOL wanted = end ? VARIANT_TRUE : VARIANT_FALSE;
    if (previous != wanted && FAILED(hr = io_->put_SendEndEnabled(wanted))) return hr;
    SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
    if (bytes) {
      if (count > 0) std::memcpy(ArrayData(bytes.Get()).Get(), out_.data(), count);
      LONG written = 0;
      SAFEARRAY* array = bytes.Get();
      hr = io_->Write(&array, static_cast<LONG>(count), &written);
    } else {
      hr = E_OUTOFMEMORY;
    }
    if (previous != wanted) io_->put_SendEndEnabled(previous);
    return hr;
  }

  void ResetInput() {
    in_.clear();
    pos_ = 0;
    ended_ = true;
    lastRead_ = S_OK;
  }

  // Reads one more chunk of the current response.
  HRESULT Fill(std::string* detail) {
    if (!io_) return NoIo(detail);
    SafeArrayPtr chunk;
    HRESULT hr = io_->Read(inSize_, chunk.Out());
    if (FAILED(hr)) {
      ResetInput();
      return hr;
    }
    LONG upper = -1;
    SafeArrayGetUBound(chunk.Get(), 1, &upper);
    if (upper >= 0) {
      const ArrayData data(chunk.Get());
      if (data) in_.append(data.Bytes(), static_cast<std::size_t>(upper + 1));
    }
    ended_ = hr != VISA_S_MAX_CNT;
    lastRead_ = hr;
    return S_OK;
  }

  // Only the terminator of a complete response is left: it counts as read.
  bool OnlyTerminatorLeft() const {
    return ended_ && in_.find_first_not_of("\r\n", pos_) == std::string::npos;
  }

  // Makes sure there is unread data: when the last response was used up, a
  // new one is read.
  HRESULT StartResponse(std::string* detail) {
    if (pos_ < in_.size() && !OnlyTerminatorLeft()) return S_OK;
    if (ended_) ResetInput();
    return Fill(detail);
  }

  // Makes sure `n` bytes follow pos_, reading on past a termination
  // character (a block may hold one) but not past END.
  HRESULT Need(std::size_t n, std::string* detail) {
    while (in_.size() - pos_ < n) {
      if (ended_ && lastRead_ != VISA_S_TERM_CHAR) {
        *detail = "The response ended inside the block.";
        return VISA_E_IO;
      }
      HRESULT hr = Fill(detail);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The next value of the response and its separator.
  HRESULT NextToken(std::string* token, std::string* detail) {
    HRESULT hr = StartResponse(detail);
    if (FAILED(hr)) return hr;
    for (;;) {
      while (pos_ < in_.size() && IsBlank(in_[pos_])) ++pos_;
      if (pos_ < in_.size() || ended_) break;
      if (FAILED(hr = Fill(detail))) return hr;
    }
    for (;;) {
      while (pos_ < in_.size() && !EndsValue(in_[pos_])) *token += in_[pos_++];
      if (pos_ < in_.size() || ended_) break;
      if (FAILED(hr = Fill(detail))) return hr;
    }
    if (token->empty()) {
      *detail = "The response holds no further value.";
      return DISP_E_TYPEMISMATCH;
    }
    while (pos_ < in_.size() && IsBlank(in_[pos_])) ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == ',' || in_[pos_] == ';')) ++pos_;
    if (OnlyTerminatorLeft()) ResetInput();
    return S_OK;
  }

  // Discards the rest of the current response.
  HRESULT Flush(std::string* detail) {
    while (!ended_) {
      in_.clear();
      pos_ = 0;
      HRESULT hr = Fill(detail);
      if (FAILED(hr)) return hr;
    }
    ResetInput();
    return S_OK;
  }

  std::mutex mutex_;
  ComPtr<IMessage> io_;
  // The process that attached io_: written under mutex_, read before it.
  std::atomic<OpeningProcess> attachedBy_{};
  bool bigEndian_ = true;
  std::string out_;
  bool open_ = false;  // bytes of the current message went out without END
  LONG outSize_ = kDefaultBuffer;
  LONG inSize_ = kDefaultBuffer;
  std::string in_;
  std::size_t pos_ = 0;
  bool ended_ = true;  // the response in in_ is complete
  HRESULT lastRead_ = S_OK;
};

}  // namespace

HRESULT CreateFormattedIo(REFIID riid, void** object) { return CreateComObjectAs<FormattedIo>(riid, object); }

}  // namespace mezt48::visa
