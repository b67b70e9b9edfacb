/*
 * Builds the driver's root object, its identity strings, time-outs and coercion list, and passes
 * trace starts and enumeration keywords on to their helpers. SetIdentityDefaults has to run before
 * a configuration load or StartTrace, which read the identity it fills. Setup then creates the
 * coercion list from the capacity in force at that moment.
 */
#include "core/driver.h"

#include "base/model_table.h"
#include "core/node_keyword_host.h"
#include "tables/keyword_formatter.h"

namespace mezt48 {

void CCoercionRecords::Add(std::string record) {
  // With capacity 0 the loop below would pop from an empty deque, and a negative capacity would
  // cast to a huge size and never evict.
  if (capacity_ <= 0) return;
  while (records_.size() >= static_cast<std::size_t>(capacity_)) records_.pop_front();
  records_.push_back(std::move(record));
}

// On an empty list `*record` keeps what the caller had in it.
bool CCoercionRecords::TakeNext(std::string* record) {
  if (records_.empty()) return false;
  *record = std::move(records_.front());
  records_.pop_front();
  return true;
}

// `config_` keeps a reference into the trace state, so `trace_` must be built first and outlive
// it.
CDriver::CDriver() : trace_(std::make_unique<CTraceState>()), config_(trace_->settings) {}

CDriver::~CDriver() = default;

void CDriver::SetIdentityDefaults() {
  identity_.prefix = "mezt48";
  identity_.identifier = "MelcaroZt48";
  identity_.vendor = "Melcaro";
  identity_.description = "IVI Driver for MelcaroZt48";
  identity_.revision = "1.2.2.0";
  identity_.groupCapabilities.clear();
  identity_.supportedModels = SupportedModelsText();
  identity_.defaultModel = kDefaultModel;
  classVersionMajor_ = 0;
  classVersionMinor_ = 0;
  interchangeCheckSupported_ = false;
  // Replaces the 30000 ms the fields start with.
  selfTestTimeout_ = kOwnTimeoutMs;
  disableTimeout_ = kOwnTimeoutMs;
  resetTimeout_ = kOwnTimeoutMs;
  coercionCapacity_ = 1000;
}

HRESULT CDriver::Setup() {
  // A failed hook does not stop the list from being made; its HRESULT is returned unless memory
  // runs out.
  HRESULT hr = OnSetup();
  try {
    coercions_ = std::make_unique<CCoercionRecords>(coercionCapacity_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return hr;
}

void CDriver::Teardown() {
  OnTeardown();
  CNode::Teardown();
}

HRESULT CDriver::StartTrace() {
  HRESULT hr = trace_->StartTrace(identity_.identifier);
  if (FAILED(hr) && !trace_->OpenFailure().empty()) {
    // The trace's own HRESULT stays; the text tells the user that the trace
    // file is the cause.
    ReportErrorWithDetail(msg::CannotOpenFile, trace_->OpenFailure());
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Enumeration formatter: the keyword tables of the member under way.

HRESULT CDriver::FormatEnum(std::string_view enumName, LONG value, std::string* keyword) {
  CNodeKeywordHost host(*this);
  return FormatEnumKeyword(host, enumName, value, keyword);
}

HRESULT CDriver::ParseEnum(std::string_view enumName, std::string_view keyword, LONG* value) {
  CNodeKeywordHost host(*this);
  return ParseEnumKeyword(host, enumName, keyword, value);
}

int CDriver::GetEnumKeywordMaxLength(std::string_view enumName) {
  CNodeKeywordHost host(*this);
  // The `::mezt48::` qualification is needed: the member of the same name would otherwise hide the
  // free function.
  return static_cast<int>(::mezt48::GetEnumKeywordMaxLength(host, enumName));
}

}  // namespace mezt48
