// CFormattedIo::CCStringWriter and FormatCommand: the printf engine writing
// into a string instead of the instrument's write buffer.
#include <new>
#include <stdexcept>

#include "io/engine_support.h"
#include "io/formatted_io.h"

namespace mezt48 {

// WriteChar, WriteString, WriteBstr and WriteSafeArray all end in this append, so its error codes
// are theirs too. A count of 0 appends nothing and accepts null data.
HRESULT CFormattedIo::CCStringWriter::Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) {
  if (count > 0) {
    if (!data) return E_POINTER;
    try {
      // A failed append leaves the string as it was, and the exception is turned into a status
      // here instead of leaving the method.
      target_->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    } catch (const std::length_error&) {
      return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  // Reached only when nothing failed, so a caller's count keeps its old value on an error.
  if (written) *written = count;
  return sendEnd ? FlushWrite(true) : S_OK;
}

HRESULT CFormattedIo::CCStringWriter::WriteChar(char c, bool sendEnd) {
  return Write(reinterpret_cast<const BYTE*>(&c), 1, nullptr, sendEnd);
}

HRESULT CFormattedIo::CCStringWriter::WriteString(const char* text, LONG* written, bool sendEnd) {
  if (!text) return E_POINTER;
  return Write(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(std::char_traits<char>::length(text)), written,
               sendEnd);
}

HRESULT CFormattedIo::CCStringWriter::WriteBstr(BSTR text, LONG* written, bool sendEnd) {
  try {
    // The conversion stands inside the try because it allocates as well; Write handles its own
    // exceptions.
    std::string narrow = BstrToUtf8(text);
    return Write(reinterpret_cast<const BYTE*>(narrow.data()), static_cast<LONG>(narrow.size()), written, sendEnd);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFormattedIo::CCStringWriter::WriteSafeArray(SAFEARRAY* data, LONG count, LONG* written, bool sendEnd) {
  fio::SafeArrayView view;
  HRESULT hr = view.Open(data, VT_EMPTY, 0);
  if (FAILED(hr)) return hr;
  // Never reads past the array's data.
  if (count > 0 && static_cast<std::size_t>(count) > view.Length() * SafeArrayGetElemsize(data)) {
    // The count is in bytes: four elements of 2 bytes allow up to 8, and 9 is refused. The view is
    // closed before leaving.
    view.Close();
    return E_INVALIDARG;
  }
  // Written without the end, so that the flush waits until the array is closed and both results
  // are known.
  hr = Write(static_cast<const BYTE*>(view.Data()), count, written, false);
  HRESULT unlock = view.Close();
  // The write's error goes before the one from closing the view.
  if (FAILED(hr)) return hr;
  if (FAILED(unlock)) return unlock;
  return sendEnd ? FlushWrite(true) : unlock;
}

HRESULT FormatCommandV(std::string* output, IEnumFormatter* formatter, std::string_view format, ArgCursor& args) {
  if (!output) return E_POINTER;
  // The writer appends, so text already in the output stays in front of the command.
  CFormattedIo::CCStringWriter writer(output);
  // A format without conversions (most queries) is its own text.
  if (format.find('%') == std::string_view::npos)
    return writer.Write(reinterpret_cast<const BYTE*>(format.data()), static_cast<LONG>(format.size()), nullptr,
                        false);
  return CFormattedIo::Printf(&writer, formatter, format, args);
}

}  // namespace mezt48
