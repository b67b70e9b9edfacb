// The driver object's configuration loading: runs the load of
// DriverConfiguration with the driver's identity and raises its failure
// through the driver's error reporter.
#include <algorithm>

#include "base/error_reporter.h"
#include "core/driver.h"

namespace mezt48 {

HRESULT CDriver::LoadConfiguration(BSTR resourceName, BSTR optionString) {
  return LoadConfiguration(BstrToUtf8(resourceName), BstrToUtf8(optionString), OpenConfigStore);
}

HRESULT CDriver::LoadConfiguration(std::string_view resourceName, std::string_view optionString,
                                   const StoreOpener& open) {
  config_.prefix = identity_.prefix;
  config_.defaultModel = identity_.defaultModel;
  return RaiseConfigStatus(config_.LoadConfiguration(resourceName, optionString, open));
}

HRESULT CDriver::RaiseConfigStatus(const ConfigStatus& status) {
  if (status.message == 0) return status.hr;
  std::string_view inserts[3];
  std::size_t count = std::min<std::size_t>(status.inserts.size(), 3);
  std::copy_n(status.inserts.begin(), count, inserts);
  if (IErrorReporter* reporter = GetErrorReporter())
    return reporter->ReportWithDetailV(status.message, status.detail, Inserts(inserts, count));
  return HresultOfMessage(status.message);
}

}  // namespace mezt48
