#include "tables/keyword_formatter.h"

#include <new>

#include "base/keyword_reply.h"
#include "base/messages.h"
#include "tables/enum_catalogue.h"

namespace mezt48 {
namespace {

// The size the node's string query is told to expect for a Boolean reply.
constexpr LONG kBoolReplySizeHint = 1024;

std::string Quoted(std::string_view before, std::string_view text, std::string_view after) {
  std::string s;
  s.reserve(before.size() + text.size() + after.size());
  s.append(before).append(text).append(after);
  return s;
}

// Runs `body`, turning exceptions (a converter that cannot be built for
// lack of memory) into HRESULTs so that none reaches the formatted-I/O
// engine.
template <class F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The converter of `typeName` for the current member, or the HRESULT that
// ends the operation: E_FAIL without a member call (nothing reported),
// message 2 when the type has no table for the member.
HRESULT FindConverter(IKeywordFormatterHost& host, std::string_view typeName, IEnumCommandConverter** converter) {
  std::string memberKey;
  if (!host.GetCurrentMemberKey(&memberKey)) return E_FAIL;
  *converter = GetEnumCommandConverter(typeName, memberKey);
  if (*converter == nullptr) return host.ReportCannotRecover(Quoted("Unrecognized enum name '", typeName, "'."));
  return S_OK;
}

}  // namespace

HRESULT FormatEnumKeyword(IKeywordFormatterHost& host, std::string_view typeName, LONG value, std::string* keyword) {
  return Guarded([&]() -> HRESULT {
    IEnumCommandConverter* converter = nullptr;
    HRESULT hr = FindConverter(host, typeName, &converter);
    if (FAILED(hr)) return hr;
    if (converter->ValueToCommand(host.GetInstrumentModel(), value, keyword)) return S_OK;
    return host.ReportInvalidValue("nVal", value);
  });
}

HRESULT ParseEnumKeyword(IKeywordFormatterHost& host, std::string_view typeName, std::string_view text, LONG* value) {
  return Guarded([&]() -> HRESULT {
    IEnumCommandConverter* converter = nullptr;
    HRESULT hr = FindConverter(host, typeName, &converter);
    if (FAILED(hr)) return hr;
    if (converter->CommandToValue(host.GetInstrumentModel(), text, value)) return S_OK;
    std::string detail = QuotedReply("Unexpected value '", text, "' for enum '");
    detail.append(typeName).append("'.");
    return host.ReportUnexpectedResponse(detail);
  });
}

LONG GetEnumKeywordMaxLength(IKeywordFormatterHost& host, std::string_view typeName) {
  try {
    std::string memberKey;
    if (!host.GetCurrentMemberKey(&memberKey)) return 0;
    IEnumCommandConverter* converter = GetEnumCommandConverter(typeName, memberKey);
    if (converter == nullptr) return 0;
    const LONG length = converter->GetMaxCommandLength();
    return length < 0 ? 0 : length;
  } catch (...) {
    return 0;
  }
}

HRESULT ParseEnumString(IKeywordFormatterHost& host, IPendingStringQuery& node, VARIANT_BOOL* value, LONG timeout) {
  return Guarded([&]() -> HRESULT {
    std::string reply;
    const HRESULT queried = node.QueryPendingStringBuffer(&reply, kBoolReplySizeHint, timeout);
    if (FAILED(queried)) return queried;
    std::string memberKey;
    if (!host.GetCurrentMemberKey(&memberKey)) return E_FAIL;
    IEnumCommandConverter* converter = GetEnumCommandConverter<VARIANT_BOOL>(memberKey);
    LONG parsed = 0;
    if (converter != nullptr && converter->CommandToValue(host.GetInstrumentModel(), reply, &parsed)) {
      *value = static_cast<VARIANT_BOOL>(parsed);
      return queried;
    }
    std::string detail = Quoted("Method ", memberKey, " received unrecognized string '");
    detail.append(QuotedReply("", reply, "'."));
    return host.ReportUnexpectedResponse(detail);
  });
}

HRESULT QueryPendingBool(IKeywordFormatterHost& host, IPendingStringQuery& node, VARIANT_BOOL* value, LONG timeout) {
  if (value == nullptr) return E_POINTER;
  *value = VARIANT_FALSE;
  return ParseEnumString(host, node, value, timeout);
}

}  // namespace mezt48
