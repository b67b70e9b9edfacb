#include "errors.h"

#include <new>
#include <string>

#include "mezt48/platform/oleauto.h"

namespace mezt48::visa {

HRESULT ReportError(HRESULT hr, REFIID iid, const char* source, std::string_view detail) noexcept {
  if (hr != E_OUTOFMEMORY) {
    try {
      // A detail is the library's own words, each outside part in it (a
      // resource name, an instrument's reply, the system's error text)
      // bounded where the detail was composed: it is taken whole.
      std::string text(detail);
      if (text.empty()) {
        const char* own = VisaCom_StatusDescription(hr);
        text = own ? own : "The operation failed.";
      }
      std::u16string description = Utf8ToUtf16(text);
      std::u16string from = Utf8ToUtf16(source);
      ComPtr<ICreateErrorInfo> create;
      ComPtr<IErrorInfo> info;
      if (SUCCEEDED(CreateErrorInfo(create.GetAddressOf())) && SUCCEEDED(create->SetGUID(iid)) &&
          SUCCEEDED(create->SetSource(from.data())) &&
          SUCCEEDED(create->SetDescription(description.data())) &&
          SUCCEEDED(QueryInterfaceTo(create.Get(), &info)) && SUCCEEDED(SetErrorInfo(0, info.Get())))
        return hr;
    } catch (const std::bad_alloc&) {
    }
  }
  // No memory for the failure, or for its description.
  SetOutOfMemoryErrorInfo();
  return E_OUTOFMEMORY;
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
