// Strings and arrays at the boundary between C callers and the COM side:
// narrow UTF-8 text to and from BSTRs, the string-return rule, and the
// array-return and array-in rules over SAFEARRAYs.
#include <algorithm>
#include <cstring>
#include <limits>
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
  // Converted straight into the caller's buffer, with no memory of its
  // own, so that a text a call took off the instrument reaches the caller
  // whatever memory is left: the string-return rule of
  // IviCopyTextToBuffer, whole characters up to the size.
  const std::size_t room = !buffer || size == 0 ? 0
                           : size < 0         ? std::numeric_limits<std::size_t>::max()
                                              : static_cast<std::size_t>(size) - 1;
  std::size_t written = 0;
  const std::size_t length = Utf16ToUtf8(BstrView(text), buffer, room, &written);
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<ViInt32>::max()) - 1;
  const ViInt32 needed = static_cast<ViInt32>(std::min(length, limit) + 1);
  if (!buffer || size == 0) return needed;
  buffer[written] = '\0';
  return written == length ? 0 : needed;
}

ViStatus IviCReturnArrayBytes(ViSession vi, ViStatus status, SAFEARRAY* array, ViInt32 capacity, void* out,
                              std::size_t elementSize, std::string_view outName, ViInt32* actualSize, bool* whole) {
  // Nothing is left over unless the caller's array misses elements that
  // could be read.
  *whole = true;
  if (status < 0) return status;
  // A fault of the delivery is the call's status, with its text, unless a
  // warning is.
  auto fault = [&](auto record) { return status == VI_SUCCESS ? record() : status; };
  auto unreadable = [&] {
    return IviCSetError(vi, kIviCUnmappedStatus, "The driver returned an array that cannot be read.");
  };
  LONG lower = 0, upper = -1;
  const bool readable = !array || (SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) &&
                                   SUCCEEDED(SafeArrayGetUBound(array, 1, &upper)) &&
                                   SafeArrayGetElemsize(array) == elementSize);
  // The elements from the lower bound on, whatever it is.
  const LONGLONG count = LONGLONG{upper} - lower + 1;
  const LONG available = !array || !readable || count < 0 ? 0 : static_cast<LONG>(count);
  if (!out) {
    *whole = available == 0;
    return fault([&] { return IviCNullParameter(vi, outName, kIviCUnmappedStatus); });
  }
  *actualSize = 0;
  if (!array) return status;
  void* data = nullptr;
  if (!readable || FAILED(SafeArrayAccessData(array, &data))) return fault(unreadable);
  const LONG copied = (capacity < 0 || capacity >= available) ? available : capacity;
  // An array over the caller's own memory (io/response_memory.h) holds the
  // elements there already.
  if (copied > 0 && data != out) std::memcpy(out, data, static_cast<std::size_t>(copied) * elementSize);
  *actualSize = copied;
  *whole = copied == available;
  if (FAILED(SafeArrayUnaccessData(array))) return fault(unreadable);
  return status;
}

SafeArrayPtr IviCMakeArray(VARTYPE vt, const void* in, ViInt32 count, std::size_t elementSize) {
  if (!in || count < 0) return SafeArrayPtr();
  SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
  // An array that memory ran out for is no null one, which the COM method
  // would refuse as the caller's fault.
  if (!array) throw std::bad_alloc();
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.Get(), &data))) return SafeArrayPtr();
  if (count > 0) std::memcpy(data, in, static_cast<std::size_t>(count) * elementSize);
  SafeArrayUnaccessData(array.Get());
  return array;
}

SafeArrayPtr IviCViewBytes(const void* in, ViInt32 count) {
  if (!in || count < 0) return SafeArrayPtr();
  SAFEARRAY* view = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(VT_UI1, 1, &view))) throw std::bad_alloc();
  // The caller's memory, neither freed nor moved with the array.
  view->fFeatures |= FADF_STATIC | FADF_FIXEDSIZE;
  view->pvData = const_cast<void*>(in);
  view->rgsabound[0].cElements = static_cast<ULONG>(count);
  view->rgsabound[0].lLbound = 0;
  return SafeArrayPtr(view);
}

}  // namespace mezt48
