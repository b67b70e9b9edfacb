#include "core/driver.h"

#include <cctype>

#include "core/model_table.h"

namespace mezt48 {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Find(const TextMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

void CCoercionRecords::Add(std::string record) {
  if (capacity_ <= 0) return;
  while (records_.size() >= static_cast<std::size_t>(capacity_)) records_.pop_front();
  records_.push_back(std::move(record));
}

bool CCoercionRecords::TakeNext(std::string* record) {
  if (records_.empty()) return false;
  *record = std::move(records_.front());
  records_.pop_front();
  return true;
}

CDriver::CDriver() : trace_(std::make_unique<CTraceState>()) {}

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
  specificationMajorVersion_ = 0;
  specificationMinorVersion_ = 0;
  interchangeCheckSupported_ = false;
  selfTestTimeout_ = 2000;
  disableTimeout_ = 2000;
  resetTimeout_ = 2000;
  coercionCapacity_ = 1000;
}

HRESULT CDriver::Setup() {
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

// ---------------------------------------------------------------------------
// Configuration lookups over the maps that configuration loading fills.

std::string CDriver::GetInitOption(std::string_view name) { return Find(initOptions_, Lower(name)); }

std::string CDriver::GetDriverSetupOption(std::string_view name) { return Find(driverSetupOptions_, Lower(name)); }

bool CDriver::GetConfigValue(std::string_view name, VARIANT* value) {
  auto it = configSettings_.find(Lower(name));
  if (it == configSettings_.end()) return false;
  return SUCCEEDED(VariantCopy(value, &it->second));
}

namespace {

// The setting converted to `vt`, or false.
bool ConvertSetting(CDriver& driver, std::string_view name, VARTYPE vt, Variant* out) {
  Variant stored;
  if (!driver.GetConfigValue(name, &stored)) return false;
  return SUCCEEDED(VariantChangeType(out, &stored, 0, vt));
}

}  // namespace

bool CDriver::GetConfigBool(std::string_view name, bool* value) {
  Variant v;
  if (!ConvertSetting(*this, name, VT_BOOL, &v)) return false;
  *value = v.boolVal != VARIANT_FALSE;
  return true;
}

bool CDriver::GetConfigDouble(std::string_view name, double* value) {
  Variant v;
  if (!ConvertSetting(*this, name, VT_R8, &v)) return false;
  *value = v.dblVal;
  return true;
}

bool CDriver::GetConfigLong(std::string_view name, LONG* value) {
  Variant v;
  if (!ConvertSetting(*this, name, VT_I4, &v)) return false;
  *value = v.lVal;
  return true;
}

bool CDriver::GetConfigString(std::string_view name, std::string* value) {
  Variant v;
  if (!GetConfigValue(name, &v) || v.vt != VT_BSTR) return false;
  *value = BstrToUtf8(v.bstrVal);
  return true;
}

std::string CDriver::LookupVirtualName(std::string_view name) {
  auto it = virtualNames_.find(Lower(name));
  std::string result = it == virtualNames_.end() ? std::string(name) : it->second;
  if (auto bang = result.find("!!"); bang != std::string::npos) result.erase(0, bang + 2);
  return result;
}

std::string CDriver::ReverseLookupVirtualName(std::string_view name) {
  auto it = reverseVirtualNames_.find(Lower(name));
  return it == reverseVirtualNames_.end() ? std::string(name) : it->second;
}

std::string CDriver::TranslateSelector(std::string_view repCapName, std::string_view physicalName) {
  std::string key;
  key.append(repCapName).append("!!").append(physicalName);
  return physicalNames_.contains(key) ? key : std::string(physicalName);
}

}  // namespace mezt48
