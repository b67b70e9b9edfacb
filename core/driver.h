// CDriver: the root node of the object tree. It holds the IVI inherent
// state (flags, identity, time-outs), the configuration maps, the list of
// the member calls under way and the trace state; the driver class
// MelcaroZt48 builds the COM object on it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/call_context.h"
#include "core/node.h"
#include "core/trace_state.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

// The six IVI inherent flags.
struct InherentFlags {
  bool cache = true;
  bool interchangeCheck = false;
  bool queryInstrumentStatus = false;
  bool rangeCheck = true;
  bool recordCoercions = false;
  bool simulate = false;
};

// Coercion records, oldest first, up to a capacity. Nothing in this driver
// coerces values, so the list stays empty; it is kept for the inherent
// GetNextCoercionRecord.
class CCoercionRecords {
 public:
  explicit CCoercionRecords(LONG capacity) : capacity_(capacity) {}
  // Adds a record; when full, the oldest one goes.
  void Add(std::string record);
  // Takes the oldest record; false when there is none.
  bool TakeNext(std::string* record);
  std::size_t Size() const { return records_.size(); }
  LONG Capacity() const { return capacity_; }

 private:
  LONG capacity_;
  std::deque<std::string> records_;
};

// A re-entrant lock: the object lock of a COM object of the driver, held by
// every member call from entry to return (also by LockObject/UnlockObject).
using CObjectLock = std::recursive_mutex;

// Identity strings of the driver class, set by final construction.
struct DriverIdentity {
  std::string prefix;
  std::string identifier;
  std::string vendor;
  std::string description;
  std::string revision;
  std::string groupCapabilities;
  std::string supportedModels;
  std::string defaultModel;
};

// Text -> text map with lookups by string_view.
using TextMap = std::map<std::string, std::string, std::less<>>;

class CDriver : public CNode {
 public:
  CDriver();
  ~CDriver() override;

  // Hooks run first by Setup and Teardown.
  virtual HRESULT OnSetup() = 0;
  virtual void OnTeardown() = 0;
  HRESULT Setup() override;
  void Teardown() override;

  CDriver* GetDriver() override { return this; }
  CNode* GetRootNode() override { return this; }
  CTraceState* GetTraceContext() override { return trace_.get(); }
  // The instrument model text while initialised, else empty.
  std::string GetInstrumentModel() override { return initialized_ ? instrumentModel_ : std::string(); }
  std::string GetIoResourceDescriptor() override { return ioResourceDescriptor_; }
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
  bool IsInitialized() override { return initialized_; }
  bool IsCache() override { return flags_.cache; }
  bool IsInterchangeCheck() override { return flags_.interchangeCheck; }
  bool IsQueryInstrumentStatus() override { return flags_.queryInstrumentStatus; }
  bool IsRangeCheck() override { return flags_.rangeCheck; }
  bool IsRecordCoercions() override { return flags_.recordCoercions; }
  bool IsSimulate() override { return flags_.simulate; }
  CCoercionRecords* GetCoercionRecords() override { return coercions_.get(); }
  // The current call: the head of the call-context list.
  const CCallContext* GetCallContext() override { return callContexts_.GetCallContext(); }

  // The list that CCallContextScope pushes on: CCallContextScope scope(driver->CallContexts(), context).
  CCallContextList& CallContexts() { return callContexts_; }
  CObjectLock& ObjectLock() { return objectLock_; }

  const InherentFlags& Flags() const { return flags_; }
  InherentFlags& MutableFlags() { return flags_; }
  const InherentFlags& SavedFlags() const { return savedFlags_; }
  void SaveFlags() { savedFlags_ = flags_; }
  const DriverIdentity& Identity() const { return identity_; }
  std::string GetSerialNumber() const { return serialNumber_; }
  void SetQueryInstrumentStatus(bool on) { flags_.queryInstrumentStatus = on; }
  bool GetResetOnInitialize() const { return resetOnInitialize_; }
  bool GetIdQueryOnInitialize() const { return idQueryOnInitialize_; }

  // Marks the driver (un)initialised; Initialize and Close use it.
  void SetInitialized(bool on) { initialized_ = on; }
  void SetInstrumentModel(std::string model) { instrumentModel_ = std::move(model); }
  const std::string& InstrumentModelText() const { return instrumentModel_; }

  LONG SelfTestTimeout() const { return selfTestTimeout_; }
  LONG DisableTimeout() const { return disableTimeout_; }
  LONG ResetTimeout() const { return resetTimeout_; }
  LONG CoercionCapacity() const { return coercionCapacity_; }
  LONG SpecificationMajorVersion() const { return specificationMajorVersion_; }
  LONG SpecificationMinorVersion() const { return specificationMinorVersion_; }
  bool InterchangeCheckSupported() const { return interchangeCheckSupported_; }

 protected:
  // Final construction of the driver class: identity strings and the fixed
  // settings every created object has.
  void SetIdentityDefaults();

  InherentFlags flags_;
  InherentFlags savedFlags_;
  bool resetOnInitialize_ = false;
  bool idQueryOnInitialize_ = false;
  bool initialized_ = false;

  std::string resourceName_;
  std::string logicalName_;
  std::string ioResourceDescriptor_;
  std::string driverSetup_;
  std::string instrumentManufacturer_;
  std::string instrumentModel_;
  std::string serialNumber_;
  std::string firmwareRevision_;
  std::string idnReply_;

  TextMap initOptions_;          // option name (lower case) -> value
  TextMap driverSetupOptions_;   // DriverSetup key (lower case) -> value
  std::map<std::string, Variant, std::less<>> configSettings_;  // name (lower case) -> value
  TextMap virtualNames_;         // virtual name (lower case) -> physical name
  TextMap reverseVirtualNames_;  // physical name (lower case) -> virtual name
  TextMap physicalNames_;        // "<rep cap>!!<physical>" -> rep cap name

  DriverIdentity identity_;
  LONG specificationMinorVersion_ = 0;
  LONG specificationMajorVersion_ = 0;
  bool interchangeCheckSupported_ = false;
  LONG selfTestTimeout_ = 30000;
  LONG disableTimeout_ = 30000;
  LONG resetTimeout_ = 30000;
  LONG coercionCapacity_ = 1000;
  std::unique_ptr<CCoercionRecords> coercions_;
  std::unique_ptr<CTraceState> trace_;

 private:
  CCallContextList callContexts_;
  CObjectLock objectLock_;
};

}  // namespace mezt48
