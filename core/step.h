// The Step object class: one object per program step ("Step1" .. "Step100"),
// a child of the driver built at Initialize and released at Close. Clients
// reach Steps through the driver; the class has no class factory.
//
// Lifetime: the driver's collection holds one reference on each Step, and
// the Step's links to its driver are not counted, so a driver that its
// client releases without Close is destroyed (and releases its Steps). A
// Step that a client holds while it is attached keeps its driver alive.
#pragma once

#include <mutex>
#include <span>
#include <string>

#include "MelcaroZt48.h"
#include "core/driver.h"
#include "core/member_layers.h"
#include "core/module.h"
#include "core/rep_cap.h"

namespace mezt48 {

// "Step1" .. "Step100" followed by the empty name that ends the list.
std::span<const std::string> MelcaroZt48Step_GetPhysicalNames();
// The repeated-capability name, "Step".
const std::string& MelcaroZt48Step_GetRepCapName();
// The driver's repeated-capability record for the Steps.
const CRepCapInfo& MelcaroZt48Step_GetRepCapInfo();

class MelcaroZt48Step final : public CRepCap, public IMelcaroZt48StepImpl, public ISupportErrorInfo {
 public:
  // A new Step without a reference, detached, or null when none can be made.
  static CRepCap* CreateInstance();

  // IUnknown: one implementation for all bases; the identity is the
  // IMelcaroZt48Step pointer.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // S_OK for IMelcaroZt48Step only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  // The driver's session and reporter while attached, else null.
  IIoSession* GetIoSession() override;
  IErrorReporter* GetErrorReporter() override;
  const std::string& GetClassName() override;
  // A Step has no repeated capabilities of its own.
  RepCapTable GetRepCapTable() override { return {}; }

  CObjectLock& ObjectLock() { return objectLock_; }
  // The attached driver with a reference added, or null when detached.
  ComPtr<CNode> DriverReference();

  // The members' own hooks (IMelcaroZt48Step_Method), declared from the
  // member rows.
#define MEZT48_HOOK_ROWS "core/step_members.def"
#include "core/member_hook_decls.h"

 protected:
  void OnLinksChanged() override;

 private:
  MelcaroZt48Step() = default;
  ~MelcaroZt48Step() override;
  // Brings the driver reference in line with the state (attached and held
  // by someone besides the collection); returns a reference to drop after
  // the state lock is left.
  CNode* UpdatePinLocked();

  CModuleLockHolder moduleLock_;
  std::mutex refLock_;  // guards refs_ and pinned_
  ULONG refs_ = 0;
  CNode* pinned_ = nullptr;  // the driver this Step holds a reference on
  CObjectLock objectLock_;
};

// The locks of one member call on a Step, in the order driver, then Step:
// Step calls never interleave with other calls on the same driver. The
// driver is kept alive for the call. A Step detached before or while the
// locks are taken holds only its own lock and reports no driver.
class CStepCallLock {
 public:
  explicit CStepCallLock(MelcaroZt48Step& step);
  ~CStepCallLock();
  CStepCallLock(const CStepCallLock&) = delete;
  CStepCallLock& operator=(const CStepCallLock&) = delete;

  // The Step's driver for this call, or null when the Step is detached.
  CDriver* Driver() const { return driver_; }
  // The Step's driver was closed by another thread while the call waited
  // for the driver's lock (which may have detached the Step).
  bool ClosedMeanwhile() const { return closedMeanwhile_; }
  // The process that initialised the Step's driver. Where that is another
  // one (the copy that fork() made), no lock was taken and Driver() is null.
  const OpeningProcess& Opener() const { return opener_; }

 private:
  ComPtr<CNode> driverRef_;
  OpeningProcess opener_;
  std::unique_lock<CObjectLock> driverLock_;
  std::unique_lock<CObjectLock> stepLock_;
  CDriver* driver_ = nullptr;
  bool closedMeanwhile_ = false;
};

}  // namespace mezt48
