/*
 * Answers the driver-wide questions put to one repeated-capability instance by handing them to the
 * node that GetRoot returns. With a root, its answer goes back unchanged; without one, each
 * forwarding call falls back to null, false, an empty string or S_OK. The link is looked up anew
 * on each call, so attaching or detaching takes effect at the next question. GetPath is the
 * exception: it builds its text from the parent chain and the physical name once and then keeps
 * it.
 */
#include "core/rep_cap.h"

namespace mezt48 {

// Each forwarding operation asks the root while attached and gives the
// detached answer otherwise.
#define MEZT48_FORWARD(call, detached) \
  if (CNode* root = GetRoot()) return root->call; \
  return detached

CDriver* CRepCap::GetDriver() { MEZT48_FORWARD(GetDriver(), nullptr); }
CNode* CRepCap::GetRootNode() { MEZT48_FORWARD(GetRootNode(), nullptr); }
CTraceState* CRepCap::GetTraceContext() { MEZT48_FORWARD(GetTraceContext(), nullptr); }
std::string CRepCap::GetInstrumentModel() { MEZT48_FORWARD(GetInstrumentModel(), std::string()); }
std::string CRepCap::GetIoResourceDescriptor() { MEZT48_FORWARD(GetIoResourceDescriptor(), std::string()); }
std::string CRepCap::GetInitOption(std::string_view name) { MEZT48_FORWARD(GetInitOption(name), std::string()); }
std::string CRepCap::GetDriverSetupOption(std::string_view name) {
  MEZT48_FORWARD(GetDriverSetupOption(name), std::string());
}
// Detached, nothing is written through value, so a caller must not read it after a false.
bool CRepCap::GetConfigBool(std::string_view name, bool* value) { MEZT48_FORWARD(GetConfigBool(name, value), false); }
bool CRepCap::GetConfigDouble(std::string_view name, double* value) {
  MEZT48_FORWARD(GetConfigDouble(name, value), false);
}
bool CRepCap::GetConfigLong(std::string_view name, LONG* value) { MEZT48_FORWARD(GetConfigLong(name, value), false); }
bool CRepCap::GetConfigString(std::string_view name, std::string* value) {
  MEZT48_FORWARD(GetConfigString(name, value), false);
}
bool CRepCap::GetConfigValue(std::string_view name, VARIANT* value) {
  MEZT48_FORWARD(GetConfigValue(name, value), false);
}
std::string CRepCap::LookupVirtualName(std::string_view name) { MEZT48_FORWARD(LookupVirtualName(name), std::string()); }
// The driver's forward lookup serves both directions for a Step.
std::string CRepCap::ReverseLookupVirtualName(std::string_view name) {
  MEZT48_FORWARD(LookupVirtualName(name), std::string());
}
std::string CRepCap::TranslateSelector(std::string_view repCapName, std::string_view physicalName) {
  MEZT48_FORWARD(TranslateSelector(repCapName, physicalName), std::string());
}
bool CRepCap::IsCache() { MEZT48_FORWARD(IsCache(), false); }
bool CRepCap::IsInterchangeCheck() { MEZT48_FORWARD(IsInterchangeCheck(), false); }
bool CRepCap::IsQueryInstrumentStatus() { MEZT48_FORWARD(IsQueryInstrumentStatus(), false); }
bool CRepCap::IsRangeCheck() { MEZT48_FORWARD(IsRangeCheck(), false); }
bool CRepCap::IsRecordCoercions() { MEZT48_FORWARD(IsRecordCoercions(), false); }
bool CRepCap::IsSimulate() { MEZT48_FORWARD(IsSimulate(), false); }
CCoercionRecords* CRepCap::GetCoercionRecords() { MEZT48_FORWARD(GetCoercionRecords(), nullptr); }
// Detached, the poll gives S_OK, so a caller that tests for failure goes on.
HRESULT CRepCap::PollInstrumentErrors() { MEZT48_FORWARD(PollInstrumentErrors(), S_OK); }
const CCallContext* CRepCap::GetCallContext() { MEZT48_FORWARD(GetCallContext(), nullptr); }

#undef MEZT48_FORWARD

std::string CRepCap::GetPath() {
  // An empty path_ means not built yet. SetPhysicalName does not clear it, so the name has to be
  // set before the first request.
  if (path_.empty()) {
    std::string prefix;
    if (CNode* parent = GetParent()) {
      prefix = parent->GetPath();
      // A parent with an empty path adds no dot: a detached Step1 gives MelcaroZt48Step[Step1],
      // and below a parent path P it gives P.MelcaroZt48Step[Step1].
      if (!prefix.empty()) prefix += '.';
    }
    // Detached, the name stands for itself.
    std::string name = GetRoot() ? ReverseLookupVirtualName(physicalName_) : physicalName_;
    path_ = prefix + GetClassName() + "[" + name + "]";
  }
  return path_;
}

}  // namespace mezt48
