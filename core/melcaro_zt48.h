// The driver class MelcaroZt48: the COM object of one driver (ProgID
// "MelcaroZt48.MelcaroZt48", threading model Both, aggregatable), built on
// CDriver, with the five IVI inherent interfaces and the instrument
// interfaces rooted at IMelcaroZt48.
//
// For tests and internal callers:
//   ComPtr<MelcaroZt48> driver;
//   HRESULT hr = MelcaroZt48::CreateInstance(driver.GetAddressOf());
#pragma once

#include <memory>
#include <string>

#include "MelcaroZt48.h"
#include "core/driver.h"
#include "core/error_reporter.h"
#include "core/member_layers.h"
#include "core/module.h"
#include "io/visa_com_session.h"
#include "mezt48/platform/typelib.h"

namespace mezt48 {

// The COM object root of the driver class: reference counting with
// aggregation, QueryInterface over the interface map in its search order.
// The interfaces come with their implementation layers (DriverLayers of
// core/member_layers.h, from the member rows); IMelcaroZt48Impl answers
// IMelcaroZt48 and IIviDriver, IIviDriverIdentityImpl IIviDriverIdentity and
// IIviComponentIdentity.
template <class Layers>
struct DriverComBaseOf;
template <class... Layers>
struct DriverComBaseOf<LayerList<Layers...>> {
  using type = ComObject<class MelcaroZt48, ISupportErrorInfo, IProvideClassInfo2, Layers...>;
};
using MelcaroZt48ComBase = DriverComBaseOf<DriverLayers>::type;

class MelcaroZt48 final : public CDriver, public MelcaroZt48ComBase {
 public:
  MelcaroZt48();
  ~MelcaroZt48() override;

  // A new driver object (not aggregated) with one reference.
  static HRESULT CreateInstance(MelcaroZt48** out);
  // Creation as the class factory does it: aggregated when `outer` is set
  // (then `riid` must be IID_IUnknown and the inner unknown is handed out).
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);

  // Final construction: identity strings, time-outs, error reporter, Setup.
  HRESULT FinalConstruct();
  // Runs when the last reference goes: releases the Steps (a driver that
  // was not closed is torn down here) and the reporter.
  void OnFinalRelease();

  HRESULT QueryInterface(REFIID riid, void** object) override { return MelcaroZt48ComBase::QueryInterface(riid, object); }
  ULONG AddRef() override { return MelcaroZt48ComBase::AddRef(); }
  ULONG Release() override { return MelcaroZt48ComBase::Release(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  // Class information from the type library.
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(DWORD kind, GUID* guid) override;

  HRESULT OnSetup() override { return S_OK; }
  void OnTeardown() override {}
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  // The session to the tester; while the driver simulates, outside a stop,
  // one that is never open (CDriver::ReachesTester).
  IIoSession* GetIoSession() override;
  IIoSession* Connection() override { return &session_; }
  // The embedded instrument session (not open until Initialize opens it).
  CVisaComSession& GetVisaComSession() { return session_; }
  IErrorReporter* GetErrorReporter() override { return reporter_.get(); }
  const std::string& GetClassName() override;
  // One record: the Steps.
  RepCapTable GetRepCapTable() override;

  // Puts the six flags saved at initialisation back through the object's
  // own IIviDriverOperation setters, Cache first, Simulate last; stops at
  // the first failure.
  HRESULT RestoreInherentSettings();

  // The members' own hooks (Interface_Method), declared from the member rows.
#define MEZT48_HOOK_ROWS "core/driver_members.def"
#include "core/member_hook_decls.h"

 private:
  // Initialize after the session is open: status clearing, identity, model
  // check, the Steps and the reset on request.
  HRESULT CompleteInitialize();
  // kResetQuery unless simulating, then every stored value invalidated
  // (also after a failed reset).
  HRESULT ResetInstrument(LONG timeout);
  // kResetQuery and its reply (not when simulating); where the session
  // holds the query back, kResetCommand alone, which the call's failure
  // tells.
  HRESULT SendReset(LONG timeout);

  CModuleLockHolder moduleLock_;
  std::unique_ptr<CMelcaroZt48ErrorReporter> reporter_;
  CVisaComSession session_;
  // What a member's hook talks through while the driver simulates, outside
  // a stop: a session never opened, which reports through the driver's
  // reporter as session_ does before Initialize, so that every exchange
  // fails with message 12 and nothing reaches the tester, whether the
  // driver was initialised to simulate or switched simulation on.
  CVisaComSession outOfReach_;
  // A result that Result.Remove read ("RES:REM?", which the instrument
  // forgets once sent) and did not hand out, the status poll after it
  // having failed: the next get_Remove hands it out before the instrument
  // is asked again. Empty: none kept. Close drops it; a reset does not (the
  // instrument no longer holds it).
  BStr keptRemovedResult_;
};

}  // namespace mezt48
