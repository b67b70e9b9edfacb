// Small COM objects for the platform tests.
#pragma once

#include <atomic>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/unknown.h"

namespace mezt48::test {

// An object that counts how many of its kind are alive, to show that
// owners release what they hold.
class Counted : public ComObject<Counted, IUnknown> {
 public:
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  static IUnknown* New() {
    Counted* c = nullptr;
    CreateComObject(&c);
    return c->GetUnknown();
  }
};

// An IDispatch whose default property (DISPID_VALUE) reads as `value`.
class ValueObject : public ComObject<ValueObject, IDispatch> {
 public:
  explicit ValueObject(VARIANT value) : value_(Variant::Attach(&value)) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    ++calls;
    return VariantCopy(result, &value_);
  }
  int calls = 0;

 private:
  Variant value_;
};

}  // namespace mezt48::test
