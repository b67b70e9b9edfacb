// CDriver: the root node of the object tree. It holds the IVI inherent
// state (flags, identity, time-outs), the configuration maps, the list of
// the member calls under way and the trace state; the driver class
// MelcaroZt48 builds the COM object on it.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/call_context.h"
#include "base/error_reporter.h"
#include "core/configuration.h"
#include "core/node.h"
#include "core/trace_state.h"
#include "io/enum_formatter.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/process.h"

namespace mezt48 {

struct MemberDesc;

// The time-out of SelfTest, Disable and Reset (and so of ResetWithDefaults
// and of Initialize's reset), whatever IOTimeout says: the members flagged
// kOwnTimeout in their rows. Initialize's identity query has the same from
// the session as it opens.
inline constexpr LONG kOwnTimeoutMs = 2000;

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

// The first four fields of an "*IDN?" reply (manufacturer, model, serial
// number, firmware revision): the reply is split at commas, leading commas
// skipped and a run of commas taken as one separator, so no field is empty
// unless it is missing; each field is trimmed of white space; fields after
// the fourth are ignored.
std::array<std::string, 4> SplitIdentityReply(std::string_view reply);

class CDriver : public CNode, public IEnumFormatter {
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
  std::string GetInstrumentModel() override { return initialized_ ? config_.instrumentModel : std::string(); }
  std::string GetIoResourceDescriptor() override { return config_.ioResourceDescriptor; }
  // The configuration operations answer from the configuration (core/configuration.h).
  std::string GetInitOption(std::string_view name) override { return config_.GetInitOption(name); }
  std::string GetDriverSetupOption(std::string_view name) override { return config_.GetDriverSetupOption(name); }
  bool GetConfigBool(std::string_view name, bool* value) override { return value && config_.GetConfigBool(name, *value); }
  bool GetConfigDouble(std::string_view name, double* value) override {
    return value && config_.GetConfigDouble(name, *value);
  }
  bool GetConfigLong(std::string_view name, LONG* value) override { return value && config_.GetConfigLong(name, *value); }
  bool GetConfigString(std::string_view name, std::string* value) override {
    return value && config_.GetConfigString(name, *value);
  }
  bool GetConfigValue(std::string_view name, VARIANT* value) override { return config_.GetConfigValue(name, value); }
  std::string LookupVirtualName(std::string_view name) override { return config_.LookupVirtualName(name); }
  std::string ReverseLookupVirtualName(std::string_view name) override {
    return config_.ReverseLookupVirtualName(name);
  }
  std::string TranslateSelector(std::string_view repCapName, std::string_view physicalName) override {
    return config_.TranslateSelector(repCapName, physicalName);
  }
  bool IsInitialized() override { return initialized_; }
  // Initialize's exchanges are under way (its reset's too): a failure closes
  // the session again, leaving none to ask the instrument's errors.
  bool IsInitializing() const { return initializing_; }
  bool IsCache() override { return config_.flags.cache; }
  bool IsInterchangeCheck() override { return config_.flags.interchangeCheck; }
  bool IsQueryInstrumentStatus() override { return config_.flags.queryInstrumentStatus; }
  bool IsRangeCheck() override { return config_.flags.rangeCheck; }
  bool IsRecordCoercions() override { return config_.flags.recordCoercions; }
  bool IsSimulate() override { return config_.flags.simulate; }
  // Whether a member's exchanges reach the tester. While the driver
  // simulates, whether it was initialised to simulate or switched
  // simulation on in a session opened on a tester, nothing reaches the
  // tester but a stop (a kStops member, whose call StopUnderWay marks):
  // GetIoSession then hands the member's hook a session that is never open,
  // whose exchanges fail with message 12 as in a driver initialised to
  // simulate, and nothing is sent. A stop is always safe to send, and a
  // test started before simulation was switched on may still be running.
  bool ReachesTester() const { return !config_.flags.simulate || stopUnderWay_; }
  // Marks a stop's call for its lifetime (the entry frame, under the
  // object lock); does nothing for any other member.
  class StopUnderWay {
   public:
    StopUnderWay(CDriver& driver, bool stops)
        : flag_(stops ? &driver.stopUnderWay_ : nullptr), before_(flag_ && std::exchange(*flag_, true)) {}
    ~StopUnderWay() {
      if (flag_) *flag_ = before_;
    }
    StopUnderWay(const StopUnderWay&) = delete;
    StopUnderWay& operator=(const StopUnderWay&) = delete;

   private:
    bool* flag_;
    bool before_;
  };
  // The session to the tester, open or not, whatever the driver simulates:
  // Initialize opens it, Close closes it (also while simulation is
  // switched on after an initialisation with a tester).
  virtual IIoSession* Connection() = 0;
  CCoercionRecords* GetCoercionRecords() override { return coercions_.get(); }
  // Enumeration keywords of the current member call and instrument model
  // (the formatter the driver hands to its session and to FormatCommand).
  HRESULT FormatEnum(std::string_view enumName, LONG value, std::string* keyword) override;
  HRESULT ParseEnum(std::string_view enumName, std::string_view keyword, LONG* value) override;
  int GetEnumKeywordMaxLength(std::string_view enumName) override;
  IEnumFormatter* GetEnumFormatter() { return this; }

  // The current call: the head of the call-context list.
  const CCallContext* GetCallContext() override { return callContexts_.GetCallContext(); }

  // The list that CCallContextScope pushes on: CCallContextScope scope(driver->CallContexts(), context).
  CCallContextList& CallContexts() { return callContexts_; }
  CObjectLock& ObjectLock() { return objectLock_; }

  const InherentFlags& Flags() const { return config_.flags; }
  InherentFlags& MutableFlags() { return config_.flags; }
  const InherentFlags& SavedFlags() const { return config_.savedFlags; }
  void SaveFlags() { config_.savedFlags = config_.flags; }
  const DriverIdentity& Identity() const { return identity_; }
  std::string GetSerialNumber() const { return serialNumber_; }
  void SetQueryInstrumentStatus(bool on) { config_.flags.queryInstrumentStatus = on; }
  bool GetResetOnInitialize() const { return resetOnInitialize_; }
  bool GetIdQueryOnInitialize() const { return idQueryOnInitialize_; }

  // Marks the driver (un)initialised; Initialize and Close use it. An
  // initialised driver is the calling process's (Opener).
  void SetInitialized(bool on) {
    initialized_ = on;
    opener_.store(on ? OpeningProcess::Calling() : OpeningProcess(), std::memory_order_relaxed);
  }
  // The process that initialised the driver; nothing while it is not
  // initialised. Read without the object lock: a call from another process
  // is on the copy that fork() made, and takes no lock (core/entry_frame.cpp).
  OpeningProcess Opener() const { return opener_.load(std::memory_order_relaxed); }
  // How many times Close has closed the driver. A call that reads it before
  // it waits for the object lock, and again once it holds it, learns
  // whether another thread closed the driver meanwhile.
  unsigned Closes() const { return closes_.load(std::memory_order_acquire); }
  void SetInstrumentModel(std::string model) { config_.instrumentModel = std::move(model); }
  const std::string& InstrumentModelText() const { return config_.instrumentModel; }

  // Configuration loading (core/driver_configuration.cpp): settles the
  // flags, names, descriptor, DriverSetup, settings and virtual names from
  // the defaults, the IVI Configuration Store and the option string (a null
  // option string counts as empty). A failure is raised through the error
  // reporter (or returned bare when it has no message) and its HRESULT
  // returned.
  HRESULT LoadConfiguration(BSTR resourceName, BSTR optionString);
  // The same with a store of the caller's choosing (tests).
  HRESULT LoadConfiguration(std::string_view resourceName, std::string_view optionString, const StoreOpener& open);
  // Raises a configuration failure; S_OK for success.
  HRESULT RaiseConfigStatus(const ConfigStatus& status);
  // The loaded configuration: logical name, descriptor, DriverSetup text,
  // flags, maps (get_LogicalName, get_DriverSetup, ... read it).
  const DriverConfiguration& Configuration() const { return config_; }
  DriverConfiguration& Configuration() { return config_; }

  // The method trace (core/trace_state.h). Initialize calls StartTrace
  // after LoadConfiguration: it finds the trace listeners and, with "Trace"
  // on, creates the trace file; a failure comes back as its HRESULT:
  // E_UNEXPECTED while a trace runs and the listener lookup's failure
  // without error information, the file creation's Win32 error with the
  // text of message 4 and a detail naming the file and the system's reason.
  // Close, and an Initialize that fails after StartTrace succeeded, call
  // StopTrace: the file gets its closing tag and is closed at the end of the
  // record of the call in progress (at once when none is open).
  HRESULT StartTrace();
  void StopTrace() { trace_->RequestStop(); }

  // --- Instrument I/O of Initialize, Close and the inherent members
  // (core/driver_io.cpp). When simulating each of the first three returns
  // S_OK and touches nothing.
  // "*IDN?": stores the whole reply and its first four fields (manufacturer,
  // model, serial number, firmware revision); a failed query changes nothing.
  HRESULT QueryIdentity();
  // Opens the instrument session on the I/O resource descriptor.
  HRESULT OpenIo();
  // "*CLS", then the status poll while QueryInstrumentStatus is on. Every
  // "*CLS" the driver sends goes through here (Status Clear, and switching
  // QueryInstrumentStatus on, in Initialize too): once it went out, the
  // events kept of event register reads are dropped, the instrument having
  // cleared the registers. Sent also when simulating: the callers that must
  // not then send it ask first.
  HRESULT ClearStatus();
  // Closes the session when it is open (also while simulation is switched
  // on after an initialisation with an instrument).
  HRESULT CloseIo();
  // The instrument status poll that the session runs after I/O while
  // QueryInstrumentStatus is on: "*ESR?", message 3 when a bit of
  // kEsrErrorMask is set or the exchange fails (after a device clear; the
  // detail then says that the status query failed, with the session's text
  // of the failure).
  HRESULT PollInstrumentErrors() override;
  // What failed the last status poll's exchange ("*ESR?"): S_OK when the
  // instrument answered it. Message 3 stands for both, and the entry frame
  // gives a status query that timed out the advice of a time-out.
  HRESULT StatusQueryFailure() const { return statusQueryFailure_; }
  // Query error, device-dependent error, execution error, command error.
  static constexpr LONG kEsrErrorMask = 0x3C;
  // The events that a read of an event register (a QUERY_LATCHED row:
  // reading it clears it at the instrument) took off the instrument and did
  // not hand out, its status poll having failed, by member: the next read
  // of that register adds them to what it reads. ClearStatus ("*CLS") and
  // Close drop them.
  SHORT& KeptEvents(const MemberDesc& member) { return keptEvents_[&member]; }
  void DropKeptEvents() { keptEvents_.clear(); }
  // One number queried with the rest of the reply discarded (and the poll),
  // clamped into 32 bits.
  HRESULT QueryLong(const char* command, LONG* value, LONG timeout);
  // ":SYST:ERR?" read as "%d,%$Ct" (a 32-bit code, a comma and the rest of
  // the reply) without the status poll. The reply read is kept until
  // DropErrorReply: an error taken off the instrument's queue that memory
  // ran out for before the caller had it is what the next error query
  // reads, instead of asking for another. A reply that does not read goes.
  HRESULT QueryErrorQueue(LONG* code, std::string* message);
  void DropErrorReply() { errorReply_.reset(); }

  // Members no COM member reaches (the IVI-C session of another driver and
  // the driver's own IVI-C handle): message 9 and message 10.
  HRESULT AttachToExistingCSession();
  HRESULT get_NativeCHandle(LONG* val);

  // The instrument's identity as the last "*IDN?" gave it.
  const std::string& InstrumentManufacturer() const { return instrumentManufacturer_; }
  const std::string& IdentityReply() const { return idnReply_; }

  LONG SelfTestTimeout() const { return selfTestTimeout_; }
  LONG DisableTimeout() const { return disableTimeout_; }
  LONG ResetTimeout() const { return resetTimeout_; }
  LONG CoercionCapacity() const { return coercionCapacity_; }
  LONG ClassVersionMajor() const { return classVersionMajor_; }
  LONG ClassVersionMinor() const { return classVersionMinor_; }
  bool InterchangeCheckSupported() const { return interchangeCheckSupported_; }

 protected:
  // Final construction of the driver class: identity strings and the fixed
  // settings every created object has.
  void SetIdentityDefaults();

  bool resetOnInitialize_ = false;
  bool idQueryOnInitialize_ = false;
  bool initialized_ = false;
  // Initialize's exchanges are under way (after the open, until it
  // returns): a failure closes the session again.
  bool initializing_ = false;
  std::atomic<unsigned> closes_{0};  // written under the object lock
  std::atomic<OpeningProcess> opener_{};  // written under the object lock

  std::string resourceName_;
  std::string instrumentManufacturer_;
  std::string serialNumber_;
  std::string firmwareRevision_;
  std::string idnReply_;

  DriverIdentity identity_;
  // The version of the instrument class the driver complies with (0.0: it
  // complies with none).
  LONG classVersionMinor_ = 0;
  LONG classVersionMajor_ = 0;
  bool interchangeCheckSupported_ = false;
  LONG selfTestTimeout_ = 30000;
  LONG disableTimeout_ = 30000;
  LONG resetTimeout_ = 30000;
  LONG coercionCapacity_ = 1000;
  std::unique_ptr<CCoercionRecords> coercions_;
  std::unique_ptr<CTraceState> trace_;
  // The six flags and their saved copies, the logical name, the I/O
  // resource descriptor, the DriverSetup text, the instrument model text and
  // the six configuration maps. Declared after trace_, whose settings the
  // DriverSetup keys write.
  DriverConfiguration config_;

 private:
  CCallContextList callContexts_;
  CObjectLock objectLock_;
  HRESULT statusQueryFailure_ = S_OK;
  bool stopUnderWay_ = false;  // StopUnderWay
  std::map<const MemberDesc*, SHORT> keptEvents_;
  std::optional<std::string> errorReply_;  // QueryErrorQueue
};

// The pending query of `node`, then the status poll, for a reply the
// instrument forgets once it sent it: where the poll fails after the query
// read the reply, `keep` takes what it needs of `*value` for a later call
// and gives the sentence that tells so (empty: nothing kept), which ends
// the failure's text.
template <class T, class Keep>
HRESULT QueryKeepingWhatWasRead(CNode& node, T* value, Keep&& keep) {
  HRESULT hr = node.QueryPendingCommandNoPoll(-2, value);
  if (FAILED(hr)) return hr;
  hr = node.GetDriver()->PollInstrumentErrors();
  if (FAILED(hr)) {
    const std::string kept = keep(*value);
    if (!kept.empty()) AppendToThreadErrorDescription(kept);
  }
  return hr;
}

}  // namespace mezt48
