// The hooks of the IVI inherent identity, operation and utility members of
// the driver class. The entry frame has already taken the object lock,
// checked initialisation and the output pointers and cleared the return
// values; the hooks answer from the driver's fields and, for the utility
// members, from the instrument (core/driver_io.cpp).
#include "base/call_context.h"
#include "base/error_reporter.h"
#include "core/common_commands.h"
#include "core/melcaro_zt48.h"
#include "core/option_string.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48 {

namespace {

HRESULT ReturnText(BSTR* out, std::string_view text) {
  *out = BstrFromUtf8(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

VARIANT_BOOL ToVariantBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// Frees what an in/out text holds on entry and leaves it null.
void ClearInOutText(BSTR* text) {
  SysFreeString(*text);
  *text = nullptr;
}

// The message part of a ":SYST:ERR?" reply without blanks and quotes:
// trimmed, double quotes dropped from the end, then from the start, and
// trimmed again.
std::string CleanErrorMessage(std::string_view text) {
  text = TrimOptionSpace(text);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  return std::string(TrimOptionSpace(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Identity and the text properties of the operation interface.

#define MEZT48_TEXT_PROPERTIES(X)                                                                    \
  X(IIviComponentIdentity_get_Description, identity_.description + " [Compiled for 64-bit.]")       \
  X(IIviComponentIdentity_get_Revision, identity_.revision)                                          \
  X(IIviComponentIdentity_get_Vendor, identity_.vendor)                                              \
  X(IIviDriverIdentity_get_Identifier, identity_.identifier)                                         \
  X(IIviDriverIdentity_get_SupportedInstrumentModels, identity_.supportedModels)                     \
  X(IIviDriverIdentity_get_GroupCapabilities, identity_.groupCapabilities)                           \
  X(IIviDriverIdentity_get_InstrumentModel, config_.instrumentModel)                                 \
  X(IIviDriverIdentity_get_InstrumentManufacturer,                                                   \
    IsSimulate() ? identity_.vendor : instrumentManufacturer_)                                       \
  X(IIviDriverIdentity_get_InstrumentFirmwareRevision,                                               \
    IsSimulate() ? "Sim" + identity_.revision : firmwareRevision_)                                   \
  X(IIviDriverOperation_get_LogicalName, config_.logicalName)                                        \
  X(IIviDriverOperation_get_IoResourceDescriptor, config_.ioResourceDescriptor)                      \
  X(IIviDriverOperation_get_DriverSetup, config_.driverSetup)
#define MEZT48_TEXT_PROPERTY(Hook, value) \
  HRESULT MelcaroZt48::Hook(BSTR* Val) { return ReturnText(Val, value); }
MEZT48_TEXT_PROPERTIES(MEZT48_TEXT_PROPERTY)
#undef MEZT48_TEXT_PROPERTY
#undef MEZT48_TEXT_PROPERTIES

HRESULT MelcaroZt48::IIviDriverIdentity_get_SpecificationMajorVersion(LONG* Val) {
  *Val = classVersionMajor_;
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverIdentity_get_SpecificationMinorVersion(LONG* Val) {
  *Val = classVersionMinor_;
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriver_get_Initialized(VARIANT_BOOL* Val) {
  *Val = ToVariantBool(initialized_);
  return S_OK;
}

// ---------------------------------------------------------------------------
// The six inherent flags.

#define MEZT48_FLAG_GETTER(Name, field)                                       \
  HRESULT MelcaroZt48::IIviDriverOperation_get_##Name(VARIANT_BOOL* Val) { \
    *Val = ToVariantBool(config_.flags.field);                               \
    return S_OK;                                                             \
  }
MEZT48_FLAG_GETTER(Cache, cache)
MEZT48_FLAG_GETTER(InterchangeCheck, interchangeCheck)
MEZT48_FLAG_GETTER(QueryInstrumentStatus, queryInstrumentStatus)
MEZT48_FLAG_GETTER(RangeCheck, rangeCheck)
MEZT48_FLAG_GETTER(RecordCoercions, recordCoercions)
MEZT48_FLAG_GETTER(Simulate, simulate)
#undef MEZT48_FLAG_GETTER

HRESULT MelcaroZt48::IIviDriverOperation_put_Cache(VARIANT_BOOL Val) {
  config_.flags.cache = Val != VARIANT_FALSE;
  // Without the cache every stored value is stale: simulated properties
  // read their defaults again.
  if (!config_.flags.cache) InvalidateAllNodeAttributes();
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_put_InterchangeCheck(VARIANT_BOOL Val) {
  if (Val != VARIANT_FALSE && !interchangeCheckSupported_)
    return reporter_->ValueNotSupported("VARIANT_TRUE", "val", MemberNameForCaller("put_InterchangeCheck"));
  config_.flags.interchangeCheck = Val != VARIANT_FALSE;
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_put_QueryInstrumentStatus(VARIANT_BOOL Val) {
  // The flag is set first: it stays on even when clearing the status fails.
  SetQueryInstrumentStatus(Val != VARIANT_FALSE);
  return Val != VARIANT_FALSE && !IsSimulate() ? ClearStatus() : S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_put_RangeCheck(VARIANT_BOOL Val) {
  config_.flags.rangeCheck = Val != VARIANT_FALSE;
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_put_RecordCoercions(VARIANT_BOOL Val) {
  config_.flags.recordCoercions = Val != VARIANT_FALSE;
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_put_Simulate(VARIANT_BOOL Val) {
  // A driver initialised in simulation has no session to fall back to.
  if (Val == VARIANT_FALSE && SavedFlags().simulate) return reporter_->CannotChangeSimulationState();
  config_.flags.simulate = Val != VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Stored values, interchange warnings and coercion records.

HRESULT MelcaroZt48::IIviDriverOperation_InvalidateAllAttributes() {
  InvalidateAllNodeAttributes();
  return S_OK;
}

HRESULT MelcaroZt48::IIviDriverOperation_ClearInterchangeWarnings() {
  return reporter_->FunctionNotSupported("ClearInterchangeWarnings");
}

HRESULT MelcaroZt48::IIviDriverOperation_GetNextInterchangeWarning(BSTR* Val) {
  *Val = nullptr;
  return reporter_->FunctionNotSupported("GetNextInterchangeWarning");
}

HRESULT MelcaroZt48::IIviDriverOperation_ResetInterchangeCheck() {
  return reporter_->FunctionNotSupported("ResetInterchangeCheck");
}

HRESULT MelcaroZt48::IIviDriverOperation_GetNextCoercionRecord(BSTR* Val) {
  std::string record;
  if (IsRecordCoercions() && coercions_) coercions_->TakeNext(&record);
  return ReturnText(Val, record);
}

HRESULT CDriver::AttachToExistingCSession() { return ReportError(msg::FunctionNotSupported, "AttachToExistingCSession"); }

HRESULT CDriver::get_NativeCHandle(LONG* val) {
  if (!val) return ReportError(msg::NullPointer, MemberNameForCaller("get_NativeCHandle"), "val");
  *val = 0;
  return ReportError(msg::AttributeNotSupported, MemberNameForCaller("get_NativeCHandle"));
}

// ---------------------------------------------------------------------------
// Utility members.

HRESULT MelcaroZt48::ResetInstrument(LONG timeout) {
  HRESULT hr = SendReset(timeout);
  // Also after a failed reset: the instrument's state is unknown.
  InvalidateAllNodeAttributes();
  return hr;
}

// A session that waits for the instrument to come back in step (a socket
// or serial session after replies given up) holds the reset's query back,
// but not a command that asks nothing: "*RST" then goes alone, so that the
// reset reaches the instrument (a running test stops, the voltage goes
// off), and the call fails all the same, for the reset's end could not be
// awaited.
HRESULT MelcaroZt48::SendReset(LONG timeout) {
  if (IsSimulate()) return S_OK;
  LONG ignored = 0;  // the reply only says that the reset is complete
  const HRESULT hr = QueryLong(kResetQuery, &ignored, timeout);
  if (SUCCEEDED(hr) || !VisaCom_WriteHeldBack()) return hr;
  bool sent = false;
  {
    KeepErrorInfo reset;  // the failure is the reset's, whatever "*RST" gives
    sent = SUCCEEDED(GetIoSession()->WriteStringNoPoll(kResetCommand, true, timeout));
  }
  AppendToThreadErrorDescription(sent ? "\"*RST\" went out alone: the instrument resets (a running test stops), "
                                        "but the end of the reset was not awaited."
                                      : "\"*RST\" alone could not be sent either.");
  return hr;
}

HRESULT MelcaroZt48::IIviDriverUtility_Reset() { return ResetInstrument(resetTimeout_); }

HRESULT MelcaroZt48::IIviDriverUtility_ResetWithDefaults() {
  HRESULT hr = ResetInstrument(resetTimeout_);
  if (FAILED(hr)) return hr;
  return RestoreInherentSettings();
}

HRESULT MelcaroZt48::IIviDriverUtility_Disable() {
  return SendReset(disableTimeout_);
}

HRESULT MelcaroZt48::IIviDriverUtility_SelfTest(LONG* TestResult, BSTR* TestMessage) {
  ClearInOutText(TestMessage);
  *TestResult = 0;
  if (IsSimulate()) return ReturnText(TestMessage, "Selftest passed");
  HRESULT hr = QueryLong(kSelfTestQuery, TestResult, selfTestTimeout_);
  if (FAILED(hr)) return hr;
  HRESULT text = ReturnText(TestMessage, *TestResult != 0 ? "Selftest failed" : "Selftest passed");
  return FAILED(text) ? text : hr;
}

HRESULT MelcaroZt48::IIviDriverUtility_ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) {
  ClearInOutText(ErrorMessage);
  *ErrorCode = 0;
  if (IsSimulate()) return ReturnText(ErrorMessage, "No error.");
  std::string message;
  LONG code = 0;
  HRESULT hr = QueryErrorQueue(&code, &message);
  // Memory running out keeps what was read for the next error query.
  if (IsOutOfMemory(hr)) return hr;
  if (FAILED(hr)) {
    // Message 23 whatever went wrong; what did (a time-out, with what timed
    // out and after how long; a reply that does not read) is its detail.
    const std::string why = TakePendingErrorDescription();
    return reporter_->UnexpectedResponse(why.empty() ? why : "The error query \":SYST:ERR?\" failed: " + why);
  }
  HRESULT text = ReturnText(ErrorMessage, CleanErrorMessage(message));
  if (FAILED(text)) return text;
  // The caller has the error.
  *ErrorCode = code;
  DropErrorReply();
  return hr;
}

HRESULT MelcaroZt48::IIviDriverUtility_LockObject() { return reporter_->FunctionNotSupported("LockObject"); }

HRESULT MelcaroZt48::IIviDriverUtility_UnlockObject() { return reporter_->FunctionNotSupported("UnlockObject"); }

}  // namespace mezt48
