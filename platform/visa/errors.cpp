#include "errors.h"

#include "mezt48/platform/oleauto.h"

namespace mezt48::visa {

HRESULT ReportError(HRESULT hr, REFIID iid, const char* source, std::string_view detail) {
  // A detail is the library's own words, each outside part in it (a
  // resource name, an instrument's reply, the system's error text) bounded
  // where the detail was composed: it is taken whole.
  std::string text(detail);
  if (text.empty()) {
    const char* own = VisaCom_StatusDescription(hr);
    text = own ? own : "The operation failed.";
  }
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return hr;
  std::u16string description = Utf8ToUtf16(text);
  std::u16string from = Utf8ToUtf16(source);
  create->SetGUID(iid);
  create->SetSource(from.data());
  create->SetDescription(description.data());
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(QueryInterfaceTo(create.Get(), &info))) SetErrorInfo(0, info.Get());
  return hr;
}

}  // namespace mezt48::visa

const char* VisaCom_StatusDescription(HRESULT status) {
  switch (static_cast<std::uint32_t>(status)) {
#define MEZT48_VISA_STATUS_CASE(name, value, text) \
  case value:                                      \
    return text;
    MEZT48_VISA_STATUS_LIST(MEZT48_VISA_STATUS_CASE)
#undef MEZT48_VISA_STATUS_CASE
    default:
      return nullptr;
  }
}
