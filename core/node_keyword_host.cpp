/*
 * Serves the keyword formatter from a node: the member key comes from the node's call context, and
 * reports go through its error reporting.
 */
#include "core/node_keyword_host.h"

namespace mezt48 {

bool CNodeKeywordHost::GetCurrentMemberKey(std::string* memberKey) {
  const CCallContext* context = node_.GetCallContext();
  // With no call context the output stays untouched.
  if (context == nullptr) return false;
  *memberKey = context->memberKey;
  return true;
}

HRESULT CNodeKeywordHost::ReportCannotRecover(std::string_view detail) {
  return node_.ReportErrorWithDetail(msg::CannotRecover, detail);
}

HRESULT CNodeKeywordHost::ReportInvalidValue(std::string_view parameter, LONG value) {
  if (IErrorReporter* reporter = node_.GetErrorReporter())
    return reporter->InvalidValueCurrentMethod(parameter, value, "%d");
  // Without a reporter, the caller still gets the message's HRESULT.
  return HresultOfMessage(msg::InvalidValue);
}

HRESULT CNodeKeywordHost::ReportUnexpectedResponse(std::string_view detail) {
  return node_.ReportErrorWithDetail(msg::UnexpectedResponse, detail);
}

}  // namespace mezt48
