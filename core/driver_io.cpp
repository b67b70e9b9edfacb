// The instrument I/O of the driver object itself: the identity query, the
// session's open and close, the status clearing and the instrument status
// poll, and the queries of the inherent utility members.
#include "core/driver.h"
#include "core/option_string.h"

namespace mezt48 {

std::array<std::string, 4> SplitIdentityReply(std::string_view reply) {
  std::array<std::string, 4> fields;
  std::size_t field = 0;
  std::size_t pos = 0;
  while (field < fields.size()) {
    pos = reply.find_first_not_of(',', pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = reply.find(',', pos);
    if (end == std::string_view::npos) end = reply.size();
    fields[field++] = std::string(TrimOptionSpace(reply.substr(pos, end - pos)));
    pos = end;
  }
  return fields;
}

// Until the instrument session is part of the driver object, every exchange
// with the instrument is refused as on a session that is not open.

HRESULT CDriver::QueryIdentity() {
  if (IsSimulate()) return S_OK;
  return ReportError(msg::NotInitialized);
}

HRESULT CDriver::OpenIo() {
  if (IsSimulate()) return S_OK;
  return ReportError(msg::NotInitialized);
}

HRESULT CDriver::ClearStatus() {
  if (IsSimulate()) return S_OK;
  return ReportError(msg::NotInitialized);
}

HRESULT CDriver::CloseIo() { return S_OK; }

HRESULT CDriver::PollInstrumentErrors() { return S_OK; }

HRESULT CDriver::QueryLong(const char*, LONG*, LONG) { return ReportError(msg::NotInitialized); }

HRESULT CDriver::QueryErrorQueue(LONG*, std::string*) { return ReportError(msg::NotInitialized); }

}  // namespace mezt48
