// CRepCap: the node of one repeated-capability instance (a Step). While
// attached to its driver (root link set, between the driver's Initialize and
// Close) it answers the driver-wide questions with the driver's answers;
// detached, it answers false, empty or null.
#pragma once

#include <string>

#include "core/node.h"

namespace mezt48 {

class CRepCap : public CNode {
 public:
  const std::string& PhysicalName() const { return physicalName_; }
  void SetPhysicalName(std::string name) { physicalName_ = std::move(name); }
  // Zero-based position in the collection ("Step1" has index 0).
  LONG Index() const { return index_; }
  void SetIndex(LONG index) { index_ = index; }

  CDriver* GetDriver() override;
  CNode* GetRootNode() override;
  CTraceState* GetTraceContext() override;
  std::string GetInstrumentModel() override;
  std::string GetIoResourceDescriptor() override;
  std::string GetInitOption(std::string_view name) override;
  std::string GetDriverSetupOption(std::string_view name) override;
  bool GetConfigBool(std::string_view name, bool* value) override;
  bool GetConfigDouble(std::string_view name, double* value) override;
  bool GetConfigLong(std::string_view name, LONG* value) override;
  bool GetConfigString(std::string_view name, std::string* value) override;
  bool GetConfigValue(std::string_view name, VARIANT* value) override;
  std::string LookupVirtualName(std::string_view name) override;
  std::string ReverseLookupVirtualName(std::string_view name) override;
  std::string TranslateSelector(std::string_view repCapName, std::string_view physicalName) override;
  // True exactly while attached to a driver.
  bool IsInitialized() override { return GetRoot() != nullptr; }
  bool IsCache() override;
  bool IsInterchangeCheck() override;
  bool IsQueryInstrumentStatus() override;
  bool IsRangeCheck() override;
  bool IsRecordCoercions() override;
  bool IsSimulate() override;
  CCoercionRecords* GetCoercionRecords() override;
  // "<parent path>.<class>[<name>]", built on first request and kept.
  std::string GetPath() override;
  HRESULT PollInstrumentErrors() override;
  const CCallContext* GetCallContext() override;

 private:
  std::string physicalName_;
  LONG index_ = 0;
  std::string path_;
};

}  // namespace mezt48
