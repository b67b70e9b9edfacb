// A client built against an installed mezt48: uses BSTR, VARIANT, SAFEARRAY
// and the thread's error information through the installed headers and
// libraries only. Exits 0 when everything behaves.
#include <cstdio>
#include <string>

#include "mezt48/platform/oleauto.h"

namespace {
// Checks count their failures here instead of stopping at the first one, so a single run can
// report several problems; main turns a nonzero count into exit code 1.
int failures = 0;
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    ++failures;
  }
}
}  // namespace

int main() {
  mezt48::BStr text("1.5");
  Check(text.Length() == 3, "BSTR length");

  mezt48::Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = text.Copy();
  mezt48::Variant d;
  Check(VariantChangeType(&d, &v, 0, VT_R8) == S_OK && d.dblVal == 1.5, "VariantChangeType");

  // Two elements from lower bound 0 give the valid indices 0 and 1, so i = 1 addresses the last
  // element and the upper bound read below is 1, not 2.
  mezt48::SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG i = 1;
  Check(a && SafeArrayPutElement(a.Get(), &i, text.Get()) == S_OK, "SafeArrayPutElement");
  mezt48::BStr back;
  Check(SafeArrayGetElement(a.Get(), &i, back.Out()) == S_OK && back.Utf8() == "1.5", "SafeArrayGetElement");
  LONG upper = 0;
  Check(SafeArrayGetUBound(a.Get(), 1, &upper) == S_OK && upper == 1, "SafeArrayGetUBound");

  mezt48::ComPtr<ICreateErrorInfo> create;
  Check(CreateErrorInfo(create.GetAddressOf()) == S_OK, "CreateErrorInfo");
  // The parameter is a non-const LPOLESTR, so the literal needs the cast.
  create->SetDescription(const_cast<LPOLESTR>(u"installed"));
  mezt48::ComPtr<IErrorInfo> info;
  Check(mezt48::QueryInterfaceTo(create.Get(), &info) == S_OK, "IErrorInfo");
  Check(SetErrorInfo(0, info.Get()) == S_OK, "SetErrorInfo");
  mezt48::ComPtr<IErrorInfo> got;
  // The pointers are compared, so GetErrorInfo has to return the very object SetErrorInfo was
  // given; an equal copy would fail.
  Check(GetErrorInfo(0, got.GetAddressOf()) == S_OK && got.Get() == info.Get(), "GetErrorInfo");
  mezt48::BStr description;
  got->GetDescription(description.Out());
  Check(description.Utf8() == "installed", "error description");

  if (failures == 0) std::printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
