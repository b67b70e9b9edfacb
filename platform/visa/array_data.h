// The data of a SAFEARRAY, accessed for the life of one scope.
#pragma once

#include "mezt48/platform/oleauto.h"

namespace mezt48::visa {

// Accesses an array's data (SafeArrayAccessData) when made, and undoes
// that (SafeArrayUnaccessData) when it goes, on every way out: a copy that
// throws std::bad_alloc or an early return never leaves the array locked,
// which its owner could then not destroy (DISP_E_ARRAYISLOCKED).
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* array) {
    if (array && SUCCEEDED(SafeArrayAccessData(array, &data_))) array_ = array;
    else data_ = nullptr;
  }
  ~ArrayData() {
    if (array_) SafeArrayUnaccessData(array_);
  }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;

  // False where the data could not be accessed (a null array, or one locked
  // as often as it can be).
  explicit operator bool() const { return array_ != nullptr; }
  void* Get() const { return data_; }
  char* Bytes() const { return static_cast<char*>(data_); }

 private:
  SAFEARRAY* array_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace mezt48::visa
