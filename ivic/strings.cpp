// Strings and arrays at the boundary between C callers and the COM side:
// narrow UTF-8 text to and from BSTRs, the string-return rule, and the
// array-return and array-in rules over SAFEARRAYs.
#include <cstring>
#include <new>

#include "ivic/ivic.h"
#include "mezt48/platform/ivisession.h"

namespace mezt48 {

BStr IviCStringToBstr(const char* text) {
  if (!text) return BStr();
  BStr out(std::string_view{text});
  if (!out.Get()) throw std::bad_alloc();
  return out;
}

ViInt32 IviCCopyBstrToBuffer(BSTR text, ViInt32 size, ViChar* buffer) {
  return IviCopyTextToBuffer(BstrToUtf8(text), size, buffer);
}

ViStatus IviCReturnArrayBytes(ViStatus status, SAFEARRAY* array, ViInt32 capacity, void* out, std::size_t elementSize,
                              ViInt32* actualSize) {
  SafeArrayPtr owned(array);
  if (status < 0) return status;
  ViStatus result = VI_SUCCESS;
  if (!out) {
    result = kIviCUnmappedStatus;
  } else {
    *actualSize = 0;
    if (array) {
      LONG lower = 0, upper = -1;
      void* data = nullptr;
      if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)) ||
          SafeArrayGetElemsize(array) != elementSize || FAILED(SafeArrayAccessData(array, &data))) {
        result = kIviCUnmappedStatus;
      } else {
        // The elements from the lower bound on, whatever it is.
        const LONGLONG count = LONGLONG{upper} - lower + 1;
        const LONG available = count < 0 ? 0 : static_cast<LONG>(count);
        const LONG copied = (capacity < 0 || capacity >= available) ? available : capacity;
        if (copied > 0) std::memcpy(out, data, static_cast<std::size_t>(copied) * elementSize);
        *actualSize = copied;
        if (FAILED(SafeArrayUnaccessData(array))) result = kIviCUnmappedStatus;
      }
    }
  }
  return status == VI_SUCCESS ? result : status;
}

SafeArrayPtr IviCMakeArray(VARTYPE vt, const void* in, ViInt32 count, std::size_t elementSize) {
  if (!in || count < 0) return SafeArrayPtr();
  SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
  void* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array.Get(), &data))) return SafeArrayPtr();
  if (count > 0) std::memcpy(data, in, static_cast<std::size_t>(count) * elementSize);
  SafeArrayUnaccessData(array.Get());
  return array;
}

}  // namespace mezt48
