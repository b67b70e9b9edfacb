// Helpers shared by the printf and scanf engines: taking arguments of the
// kind a conversion needs and locked views of one-dimensional SAFEARRAYs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/format_args.h"

namespace mezt48::fio {

// Each takes the next argument; a missing argument or one of another kind is
// E_INVALIDARG.
HRESULT TakeInt(ArgCursor& args, std::int32_t* value);
HRESULT TakeInt64(ArgCursor& args, std::int64_t* value);
HRESULT TakeDouble(ArgCursor& args, double* value);
// A SAFEARRAY* value; a null array (or nullptr) is E_INVALIDARG.
HRESULT TakeSafeArray(ArgCursor& args, SAFEARRAY** array);
// A BSTR value; null is E_INVALIDARG.
HRESULT TakeBstr(ArgCursor& args, BSTR* text);
// Narrow text: a std::string / std::string_view, or a C string (char* or
// const char*, read up to its zero). A null C string is E_INVALIDARG.
HRESULT TakeText(ArgCursor& args, std::string_view* text);
// A pointer to elements of `elem` (or of `alsoAccepted`), writable when
// `forWriting`; a null pointer is E_INVALIDARG.
HRESULT TakePointer(ArgCursor& args, ElemType elem, bool forWriting, void** pointer);
HRESULT TakePointer(ArgCursor& args, ElemType elem, ElemType alsoAccepted, void** pointer);

// The data of a one-dimensional, zero-based SAFEARRAY, locked while the view
// lives. Open refuses other arrays, another element type (when `vt` is not
// VT_EMPTY) or another element size (when `elemSize` is not 0) with
// E_INVALIDARG, and returns the failures of the bound query and the lock.
class SafeArrayView {
 public:
  SafeArrayView() = default;
  SafeArrayView(const SafeArrayView&) = delete;
  SafeArrayView& operator=(const SafeArrayView&) = delete;
  ~SafeArrayView();
  HRESULT Open(SAFEARRAY* array, VARTYPE vt, std::size_t elemSize);
  // Unlocks; the unlock's result (S_OK when nothing is locked).
  HRESULT Close();
  void* Data() const { return data_; }
  std::size_t Length() const { return length_; }

 private:
  SAFEARRAY* array_ = nullptr;
  void* data_ = nullptr;
  std::size_t length_ = 0;
};

// Texts of the "VARIANT_BOOL" name, compared as the engines compare it.
inline constexpr std::string_view kVariantBoolName = "VARIANT_BOOL";

}  // namespace mezt48::fio
