/*
 * Implements the Step object: its name table and creation record, its COM identity, its reference
 * counting and the locks a member call takes. The counting does more than decide deletion: a
 * change of the count or of the links runs through UpdatePinLocked, which takes or gives up a
 * reference on the driver as outside holders come and go. That reference is released only after
 * refLock_ is left, since the release can destroy the driver. CStepCallLock keeps the driver alive
 * for a call, takes the driver's lock before the Step's and then settles whether the Step is still
 * attached.
 */
#include "core/step.h"

#include <new>
#include <vector>

namespace mezt48 {

std::span<const std::string> MelcaroZt48Step_GetPhysicalNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    n.reserve(101);
    // Gives Step1 to Step100; with the empty entry added below, the list has the 101 names
    // reserved above.
    for (int i = 1; i <= 100; ++i) n.push_back("Step" + std::to_string(i));
    n.emplace_back();
    return n;
  }();
  return names;
}

const std::string& MelcaroZt48Step_GetRepCapName() {
  static const std::string name = "Step";
  return name;
}

const CRepCapInfo& MelcaroZt48Step_GetRepCapInfo() {
  static const CRepCapInfo info{"MelcaroZt48Step", &MelcaroZt48Step::CreateInstance,
                                &MelcaroZt48Step_GetPhysicalNames};
  return info;
}

// ---------------------------------------------------------------------------

CRepCap* MelcaroZt48Step::CreateInstance() {
  // The count starts at 0, so whoever receives the object has to take the first reference.
  try {
    return new MelcaroZt48Step();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Teardown runs here, while the Step's own members still exist; they go before the base
// destructors run.
MelcaroZt48Step::~MelcaroZt48Step() { Teardown(); }

HRESULT MelcaroZt48Step::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMelcaroZt48Step))
    *object = static_cast<IMelcaroZt48Step*>(this);
  else if (IsEqualIID(riid, IID_ISupportErrorInfo))
    *object = static_cast<ISupportErrorInfo*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

CNode* MelcaroZt48Step::UpdatePinLocked() {
  CNode* root = GetRoot();
  // The collection holds one reference; any other holder pins the driver.
  CNode* wanted = (root && refs_ >= 2) ? root : nullptr;
  // On an attached Step, a count going from 1 to 2 sets the pin, from 2 to 3 changes nothing, and
  // from 2 to 1 returns the driver for the caller to release.
  if (wanted == pinned_) return nullptr;
  CNode* drop = pinned_;
  if (wanted) wanted->AddRef();
  pinned_ = wanted;
  return drop;
}

ULONG MelcaroZt48Step::AddRef() {
  std::lock_guard hold(refLock_);
  ULONG n = ++refs_;
  // Taking a reference on the driver cannot release anything.
  UpdatePinLocked();
  return n;
}

ULONG MelcaroZt48Step::Release() {
  CNode* drop;
  ULONG n;
  {
    std::lock_guard hold(refLock_);
    n = --refs_;
    drop = UpdatePinLocked();
  }
  // refLock_ is a member of this object, so the delete has to wait until the guard above has let
  // go of it.
  if (n == 0) {
    delete this;
    return 0;
  }
  // Dropping the driver may destroy it, and with it this Step: nothing of
  // this object is touched afterwards.
  if (drop) drop->Release();
  return n;
}

void MelcaroZt48Step::OnLinksChanged() {
  CNode* drop;
  {
    std::lock_guard hold(refLock_);
    drop = UpdatePinLocked();
  }
  if (drop) drop->Release();
}

ComPtr<CNode> MelcaroZt48Step::DriverReference() {
  std::lock_guard hold(refLock_);
  return ComPtr<CNode>(GetRoot());
}

HRESULT MelcaroZt48Step::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IMelcaroZt48Step) ? S_OK : S_FALSE;
}

IIoSession* MelcaroZt48Step::GetIoSession() {
  CNode* root = GetRoot();
  return root ? root->GetIoSession() : nullptr;
}

IErrorReporter* MelcaroZt48Step::GetErrorReporter() {
  CNode* root = GetRoot();
  return root ? root->GetErrorReporter() : nullptr;
}

const std::string& MelcaroZt48Step::GetClassName() {
  static const std::string name = "MelcaroZt48Step";
  return name;
}

// ---------------------------------------------------------------------------

CStepCallLock::CStepCallLock(MelcaroZt48Step& step) : driverRef_(step.DriverReference()) {
  if (driverRef_) opener_ = driverRef_->GetDriver()->Opener();
  if (opener_.IsOther()) return;
  // Read before the wait for the driver's lock, so that a Close finishing during the wait shows as
  // a difference below.
  const unsigned closes = driverRef_ ? driverRef_->GetDriver()->Closes() : 0;
  if (driverRef_) driverLock_ = std::unique_lock(driverRef_->GetDriver()->ObjectLock());
  stepLock_ = std::unique_lock(step.ObjectLock());
  // Close may have detached the Step while the driver's lock was awaited.
  if (driverRef_ && step.GetRoot() == driverRef_.Get()) driver_ = driverRef_->GetDriver();
  closedMeanwhile_ = driverRef_ && driverRef_->GetDriver()->Closes() != closes;
}

CStepCallLock::~CStepCallLock() {
  // Unlock before the driver reference goes: it may be the last one.
  if (stepLock_.owns_lock()) stepLock_.unlock();
  if (driverLock_.owns_lock()) driverLock_.unlock();
}

}  // namespace mezt48
