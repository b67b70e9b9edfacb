// The session operations over the scanf engine: the scanf and query forms
// and the number readers (one number, lists of numbers).
#include "base/ascii_text.h"
#include "base/error_reporter.h"
#include "io/formatted_io.h"
#include "io/io_session_base.h"

namespace mezt48 {
namespace {

// Numbers are read as the "%e" conversion reads them, in a field of at most
// 100 characters.
constexpr int kNumberWidth = 100;

}  // namespace

HRESULT CIoSession::RunScanf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout, bool wholeCall,
                             ListEnd lists) {
  if (!IsOpen()) return NotOpen();
  // ScanfWithTimeout keeps the call's time-out for the flush and the poll.
  CallTimeout whole(*this, wholeCall ? timeout : -2);
  const LONG inner = wholeCall ? -2 : timeout;
  HRESULT hr = Run(IoPoll::No, kScanf, true, inner,
                   [&] { return CFormattedIo::Scanf(Buffer(), formatter_, format, args, lists); });
  if (poll == IoPoll::No || FAILED(hr)) return hr;
  hr = FlushRead(inner);
  if (FAILED(hr)) return hr;
  return PollInstrumentErrors();
}

HRESULT CIoSession::RunQueryf(IoPoll poll, std::string_view writeFormat, std::string_view readFormat,
                              ArgCursor& args, LONG timeout, bool wholeCall) {
  if (!IsOpen()) return NotOpen();
  CallTimeout whole(*this, wholeCall ? timeout : -2);
  return Run(poll, kQueryf, true, wholeCall ? -2 : timeout, [&] {
    HRESULT hr = Buffer()->FlushRead();  // what an earlier exchange left unread goes first
    if (SUCCEEDED(hr)) hr = CFormattedIo::Printf(Buffer(), formatter_, writeFormat, args);
    if (SUCCEEDED(hr)) hr = Buffer()->FlushWrite(true);
    if (SUCCEEDED(hr)) hr = CFormattedIo::Scanf(Buffer(), formatter_, readFormat, args);
    // The polled form ends the exchange as the polled scanf forms do: what
    // the read format left of the reply goes before the poll queries the
    // instrument, so that neither the poll nor the next read takes it for
    // an answer of its own.
    if (SUCCEEDED(hr) && poll == IoPoll::Yes) hr = Buffer()->FlushRead();
    return hr;
  });
}

HRESULT CIoSession::RunReadNumber(IoPoll poll, IoNumberOut value, bool flushRead, LONG timeout) {
  if (!IsOpen()) return NotOpen();
  if (!value.data) return reporter_->NullPointerCurrentMethod("pValue");
  return Run(poll, kReadFlagged, flushRead, timeout, [&] {
    double number = 0;
    HRESULT hr = CFormattedIo::ReadNumberValue(Buffer(), kNumberWidth, &number);
    if (SUCCEEDED(hr) && flushRead) hr = Buffer()->FlushRead();
    if (FAILED(hr)) return hr;
    return NarrowNumber(*value.elem, number, value.data) ? S_OK
                                                         : reporter_->IoGeneral(NarrowingFailureText(*value.elem, number));
  });
}

HRESULT CIoSession::ReadNumberElements(const ElementInfo& elem, BYTE* data, LONG count,
                                       const std::string& separators, LONG* stored, bool* more) {
  *stored = 0;
  *more = false;
  HRESULT status = kMoreData;
  while (*stored < count && status == kMoreData) {
    double number = 0;
    status = CFormattedIo::ReadNumberValue(Buffer(), kNumberWidth, &number);
    if (FAILED(status)) return status;
    if (!NarrowNumber(elem, number, data + static_cast<std::size_t>(*stored) * elem.size))
      return reporter_->IoGeneral(NarrowingFailureText(elem, number));
    ++*stored;
    if (status != kMoreData) break;  // the message ended with the number
    // The separator: white space that is no separator is skipped; the first
    // other character either separates or ends the list (and is lost).
    char c = 0;
    do {
      status = Buffer()->ReadChar(&c);
    } while (status == kMoreData && IsAsciiSpace(c) && separators.find(c) == std::string::npos);
    if (FAILED(status)) return status;
    if (status == S_FALSE || separators.empty() || separators.find(c) == std::string::npos) break;
    *more = status == kMoreData && *stored == count;
  }
  return S_OK;
}

}  // namespace mezt48
