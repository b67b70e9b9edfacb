#include "errors.h"

#include "mezt48/platform/oleauto.h"
#include "platform/outside_text.h"

namespace mezt48::visa {

HRESULT ReportError(HRESULT hr, REFIID iid, const char* source, std::string_view detail) {
  // Details quote outside text (a resource name, an instrument's reply):
  // shown on one line and cut.
  std::string text = OutsideText(detail);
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
