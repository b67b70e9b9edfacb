#include "base/error_reporter.h"

#include <cstdio>
#include <new>

#include "base/number_text.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {
namespace {

// Help context of a message: only the driver's own codes carry one.
DWORD HelpContextOf(LONG id) { return id >= msg::IoGeneral && id <= msg::DataNotAvailable ? kHelpContext : 0; }

// Why an id outside the table cannot be formatted.
constexpr const char* kNoSuchMessage = "No message text exists for this message number.";

// A copy of `info` whose description ends with `sentence` after a blank;
// null when it ends with it already or no copy can be made. Each part is
// read and written whole or no copy is made: memory that runs out for one
// (a copy's room) never leaves a copy with the sentence alone, or without
// its source, in the place of the whole.
ComPtr<IErrorInfo> WithSentence(IErrorInfo* info, std::string_view sentence) {
  BStr description;
  if (FAILED(info->GetDescription(description.Out()))) return nullptr;
  std::string text = description.Utf8();
  if (text.ends_with(sentence)) return nullptr;
  if (!text.empty()) text += ' ';
  text.append(sentence);
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.GetAddressOf())) || !create) return nullptr;
  GUID iid = GUID_NULL;
  DWORD helpContext = 0;
  BStr source, helpFile, full(text);
  if (FAILED(info->GetGUID(&iid)) || FAILED(info->GetSource(source.Out())) ||
      FAILED(info->GetHelpFile(helpFile.Out())) || FAILED(info->GetHelpContext(&helpContext)))
    return nullptr;
  if (FAILED(create->SetGUID(iid)) || FAILED(create->SetSource(source.Get())) ||
      FAILED(create->SetDescription(full.Get())) || FAILED(create->SetHelpFile(helpFile.Get())) ||
      FAILED(create->SetHelpContext(helpContext)))
    return nullptr;
  ComPtr<IErrorInfo> longer;
  if (FAILED(create.As(&longer))) return nullptr;
  return longer;
}

// Raises `hr` with the error information that `set` makes (false where
// memory ran out for it). A failure that cannot be described is memory
// running out: E_OUTOFMEMORY, with the error information that says so,
// never a status whose text would be an earlier failure's or none; a
// warning keeps its status, without a text.
template <class Set>
HRESULT Raise(HRESULT hr, Set set) {
  bool made = false;
  try {
    made = set();
  } catch (const std::bad_alloc&) {
  }
  if (made) return hr;
  if (SUCCEEDED(hr)) {
    SetErrorInfo(0, nullptr);
    return hr;
  }
  SetOutOfMemoryErrorInfo();
  return E_OUTOFMEMORY;
}

}  // namespace

bool SetThreadErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description,
                        DWORD helpContext) noexcept {
  // Each text is copied into the object, which fails only where memory
  // runs out.
  const auto set = [](HRESULT (ICreateErrorInfo::*setter)(LPOLESTR), ICreateErrorInfo* object,
                      std::u16string_view text) {
    BStr copy(text);
    return copy.Get() && SUCCEEDED((object->*setter)(copy.Get()));
  };
  try {
    ComPtr<ICreateErrorInfo> create;
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(CreateErrorInfo(create.GetAddressOf())) && create && SUCCEEDED(create->SetGUID(iid)) &&
        (source.empty() || set(&ICreateErrorInfo::SetSource, create.Get(), source)) &&
        (helpContext == 0 || (SUCCEEDED(create->SetHelpContext(helpContext)) &&
                              set(&ICreateErrorInfo::SetHelpFile, create.Get(), kHelpFile))) &&
        set(&ICreateErrorInfo::SetDescription, create.Get(), description) && SUCCEEDED(create.As(&info)) &&
        SUCCEEDED(SetErrorInfo(0, info.Get())))
      return true;
  } catch (const std::bad_alloc&) {
  }
  SetOutOfMemoryErrorInfo();
  return false;
}

std::string TakePendingErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
  BStr description;
  if (FAILED(info->GetDescription(description.Out()))) return {};
  return description.Utf8();
}

void AppendToThreadErrorDescription(std::string_view sentence) noexcept {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return;
  // The error information goes back as it was where no longer one is made
  // (memory running out included).
  ComPtr<IErrorInfo> longer;
  try {
    longer = WithSentence(info.Get(), sentence);
  } catch (const std::bad_alloc&) {
    longer = nullptr;
  }
  SetErrorInfo(0, longer ? longer.Get() : info.Get());
}

// ---------------------------------------------------------------------------
// IErrorReporter: the operations whose arguments are not plain inserts.

HRESULT IErrorReporter::IoGeneral(std::string_view detail) {
  std::string pending = TakePendingErrorDescription();
  return ReportWithDetail(msg::IoGeneral, detail, pending);
}

HRESULT IErrorReporter::IoTimeout(std::string_view detail) {
  std::string pending = TakePendingErrorDescription();
  return ReportWithDetail(msg::IoTimeout, detail, pending);
}

HRESULT IErrorReporter::InvalidValue(std::string_view method, std::string_view parameter, LONG value,
                                     const char* format, std::string_view detail) {
  return InvalidValue(method, parameter, std::string_view(FormatNumber(format, value)), detail);
}

HRESULT IErrorReporter::InvalidValue(std::string_view method, std::string_view parameter, double value,
                                     const char* format, std::string_view detail) {
  return InvalidValue(method, parameter, std::string_view(FormatNumber(format, value)), detail);
}

HRESULT IErrorReporter::InvalidValue(std::string_view method, std::string_view parameter, BSTR value,
                                     std::string_view detail) {
  return InvalidValue(method, parameter, std::string_view(BstrToUtf8(value)), detail);
}

// ---------------------------------------------------------------------------
// CErrorReporter

std::u16string CErrorReporter::SourceProgId() {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid_, &progId)) || !progId) return {};
  std::u16string source(progId);
  CoTaskMemFree(progId);
  return source;
}

std::string CErrorReporter::CurrentMethod() {
  const CCallContext* context = provider_ ? provider_->GetCallContext() : nullptr;
  return context ? std::string(MemberNameForCaller(context->methodName)) : std::string();
}

HRESULT CErrorReporter::SetErrorText(HRESULT hr, std::string_view text) {
  return Raise(hr == 0 ? DISP_E_EXCEPTION : hr,
               [&] { return SetThreadErrorInfo(GUID_NULL, SourceProgId(), Utf8ToUtf16(text), 0); });
}

HRESULT CErrorReporter::FormatMessageFromTable(LONG id, Inserts inserts, std::string* text) {
  if (FormatMessageText(id, inserts, text)) return S_OK;
  char internal[500];
  std::snprintf(internal, sizeof internal,
                "Internal Error: Unable to retrieve and format error message from message table.\n"
                "Resource ID = %d\nLanguage ID = %d\nReason = '%s'",
                static_cast<int>(id), 0, kNoSuchMessage);
  return SetErrorText(0, internal);
}

HRESULT CErrorReporter::RaiseError(LONG id, std::string_view text) {
  const MessageInfo* m = FindMessage(id);
  const HRESULT hr = m ? m->hr : E_UNEXPECTED;
  const DWORD help = m ? HelpContextOf(id) : 0;
  return Raise(hr == 0 ? DISP_E_EXCEPTION : hr, [&] {
    const CCallContext* context = provider_ ? provider_->GetCallContext() : nullptr;
    return SetThreadErrorInfo(context ? context->iid : GUID_NULL, SourceProgId(), Utf8ToUtf16(text), help);
  });
}

HRESULT CErrorReporter::ReportWithDetailV(LONG id, std::string_view detail, Inserts inserts) {
  try {
    std::string text;
    HRESULT hr = FormatMessageFromTable(id, inserts, &text);
    if (FAILED(hr)) return hr;
    if (!detail.empty()) text.append("\r\n").append(detail);
    return RaiseError(id, text);
  } catch (const std::bad_alloc&) {
    SetOutOfMemoryErrorInfo();
    return E_OUTOFMEMORY;
  }
}

}  // namespace mezt48
