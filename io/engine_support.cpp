/*
 * Hands format arguments to the formatting code with their types checked, and gives scoped access
 * to array data. Each Take function draws one argument from the cursor and writes its output only
 * when the argument fits; otherwise it returns E_INVALIDARG, so arguments must be taken in the
 * order they were passed. An array that was taken can then be opened through SafeArrayView, which
 * keeps its data locked until Close or destruction.
 */
#include "io/engine_support.h"

#include "io/formatted_io.h"

#include <algorithm>
#include <cstring>

namespace mezt48::fio {
namespace {

const FormatArg* TakeOf(ArgCursor& args, ArgType type) {
  const FormatArg* a = args.Next();
  return a && a->type == type ? a : nullptr;
}

}  // namespace

HRESULT TakeInt(ArgCursor& args, std::int32_t* value) {
  const FormatArg* a = TakeOf(args, ArgType::Int32);
  if (!a) return E_INVALIDARG;
  *value = a->i32;
  return S_OK;
}

HRESULT TakeInt64(ArgCursor& args, std::int64_t* value) {
  const FormatArg* a = TakeOf(args, ArgType::Int64);
  if (!a) return E_INVALIDARG;
  *value = a->i64;
  return S_OK;
}

HRESULT TakeDouble(ArgCursor& args, double* value) {
  const FormatArg* a = TakeOf(args, ArgType::Double);
  if (!a) return E_INVALIDARG;
  *value = a->f64;
  return S_OK;
}

HRESULT TakeSafeArray(ArgCursor& args, SAFEARRAY** array) {
  const FormatArg* a = TakeOf(args, ArgType::SafeArray);
  if (!a || !a->psa) return E_INVALIDARG;
  *array = a->psa;
  return S_OK;
}

// A null BSTR is refused here, not read as an empty string.
HRESULT TakeBstr(ArgCursor& args, BSTR* text) {
  const FormatArg* a = TakeOf(args, ArgType::Bstr);
  if (!a || !a->bstr) return E_INVALIDARG;
  *text = a->bstr;
  return S_OK;
}

HRESULT TakeText(ArgCursor& args, std::string_view* text) {
  const FormatArg* a = args.Next();
  if (!a) return E_INVALIDARG;
  if (a->type == ArgType::Text) {
    *text = std::string_view(a->text.data, a->text.size);
    return S_OK;
  }
  // A char pointer carries no length, so it must end in a NUL; the Text form above has its own
  // size.
  if (a->type == ArgType::Pointer && a->elem == ElemType::Char && a->ptr) {
    *text = std::string_view(static_cast<const char*>(a->ptr));
    return S_OK;
  }
  return E_INVALIDARG;
}

// The const_cast drops constness, so the writable check is what keeps output away from read-only
// arguments.
HRESULT TakePointer(ArgCursor& args, ElemType elem, bool forWriting, void** pointer) {
  const FormatArg* a = args.Next();
  if (!a || a->type != ArgType::Pointer || a->elem != elem || !a->ptr || (forWriting && !a->writable))
    return E_INVALIDARG;
  *pointer = const_cast<void*>(a->ptr);
  return S_OK;
}

HRESULT TakePointer(ArgCursor& args, ElemType elem, ElemType alsoAccepted, void** pointer) {
  const FormatArg* a = args.Next();
  if (!a || a->type != ArgType::Pointer || (a->elem != elem && a->elem != alsoAccepted) || !a->ptr) return E_INVALIDARG;
  *pointer = const_cast<void*>(a->ptr);
  return S_OK;
}

SafeArrayView::~SafeArrayView() { Close(); }

// VT_EMPTY skips the type check and an elemSize of 0 the size check.
HRESULT SafeArrayView::Open(SAFEARRAY* array, VARTYPE vt, std::size_t elemSize) {
  if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || lower != 0) return E_INVALIDARG;
  if (vt != VT_EMPTY) {
    VARTYPE actual = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &actual)) || actual != vt) return E_INVALIDARG;
  }
  if (elemSize && SafeArrayGetElemsize(array) != elemSize) return E_INVALIDARG;
  HRESULT hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  hr = SafeArrayAccessData(array, &data_);
  if (FAILED(hr)) return hr;
  // Set only once the data is locked, so that Close never unlocks an array whose Open failed.
  array_ = array;
  // An empty array has upper bound -1 and gives 0; an upper bound of 9 gives 10.
  length_ = upper < 0 ? 0 : static_cast<std::size_t>(upper) + 1;
  return S_OK;
}

// Forgets the array before unlocking it, so a second Close, such as the destructor's, does
// nothing.
HRESULT SafeArrayView::Close() {
  if (!array_) return S_OK;
  SAFEARRAY* array = array_;
  array_ = nullptr;
  data_ = nullptr;
  length_ = 0;
  return SafeArrayUnaccessData(array);
}

}  // namespace mezt48::fio

namespace mezt48 {

// `count` is in elements, not bytes: with size 4, 01 02 03 04 becomes 04 03 02 01 in place.
void CFormattedIo::SwapBytes(void* data, std::size_t count, std::size_t size) {
  if (size < 2) return;
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

}  // namespace mezt48
