// The keyword formatter's view of a node of the driver's object tree: the
// member key of the call under way, the instrument model and the reports,
// all as the node (the driver, or a Step through its driver) answers them.
#pragma once

#include "core/node.h"
#include "tables/keyword_formatter.h"

namespace mezt48 {

class CNodeKeywordHost final : public IKeywordFormatterHost {
 public:
  explicit CNodeKeywordHost(CNode& node) : node_(node) {}

  bool GetCurrentMemberKey(std::string* memberKey) override;
  std::string GetInstrumentModel() override { return node_.GetInstrumentModel(); }
  HRESULT ReportCannotRecover(std::string_view detail) override;
  HRESULT ReportInvalidValue(std::string_view parameter, LONG value) override;
  HRESULT ReportUnexpectedResponse(std::string_view detail) override;

 private:
  CNode& node_;
};

}  // namespace mezt48
