// Initialize and Close of the driver class, and the re-application of the
// flags saved at initialisation (ResetWithDefaults).
#include <algorithm>

#include "base/error_reporter.h"
#include "base/keyword_reply.h"
#include "base/messages.h"
#include "core/common_commands.h"
#include "core/melcaro_zt48.h"

namespace mezt48 {
namespace {

// Marks Initialize's exchanges as under way for its lifetime, whichever
// way they end.
class InitializingScope {
 public:
  explicit InitializingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~InitializingScope() { flag_ = false; }
  InitializingScope(const InitializingScope&) = delete;
  InitializingScope& operator=(const InitializingScope&) = delete;

 private:
  bool& flag_;
};

// Takes a failed Initialize back on every way out, its failures and
// memory running out alike, unless the initialisation is kept: no Steps,
// no session, not initialised, no trace, and the error information of the
// failure as it was; a later Initialize starts afresh. Each step of the
// way back goes on whatever the one before it met.
class UntilKept {
 public:
  explicit UntilKept(MelcaroZt48& driver) : driver_(driver) {}
  ~UntilKept() {
    if (kept_) return;
    const KeepErrorInfo failure;
    Undo([&] { CNode::ReleaseChildren(&driver_); });
    Undo([&] { driver_.CloseIo(); });
    driver_.SetInitialized(false);
    Undo([&] { driver_.StopTrace(); });
  }
  UntilKept(const UntilKept&) = delete;
  UntilKept& operator=(const UntilKept&) = delete;
  void Keep() { kept_ = true; }

 private:
  template <class Step>
  static void Undo(Step step) noexcept {
    try {
      step();
    } catch (...) {
    }
  }
  MelcaroZt48& driver_;
  bool kept_ = false;
};

}  // namespace

HRESULT MelcaroZt48::IIviDriver_Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset,
                                           BSTR OptionString) {
  if (!ResourceName) return ReportInvalidValue("Initialize", "ResourceName", LONG{0});
  if (initialized_) return reporter_->AlreadyInitialized();
  resetOnInitialize_ = Reset != VARIANT_FALSE;
  idQueryOnInitialize_ = IdQuery != VARIANT_FALSE;

  HRESULT hr = LoadConfiguration(ResourceName, OptionString);
  if (FAILED(hr)) return hr;
  if (config_.flags.interchangeCheck && !interchangeCheckSupported_)
    return reporter_->BadOptionValue("True", "Interchange checking is not supported by the driver.");
  hr = StartTrace();
  if (FAILED(hr)) return hr;
  // From here on the trace, the session and what follows belong to this
  // initialisation only.
  UntilKept initialization(*this);
  hr = OpenIo();
  if (FAILED(hr)) return hr;
  SetInitialized(true);
  {
    InitializingScope exchanges(initializing_);
    hr = CompleteInitialize();
  }
  if (SUCCEEDED(hr)) initialization.Keep();
  return hr;
}

HRESULT MelcaroZt48::CompleteInitialize() {
  HRESULT hr = S_OK;
  if (IsQueryInstrumentStatus() && !IsSimulate()) {
    hr = ClearStatus();
    if (FAILED(hr)) return hr;
  }
  hr = QueryIdentity();
  if (FAILED(hr)) return hr;
  std::string family;
  if (idQueryOnInitialize_ && !IsSupportedModel(family)) {
    // The model is the instrument's text: shown as messages show outside text.
    std::string detail = "Unrecognized model: ";
    AppendOutsideText(config_.instrumentModel, &detail);
    detail += ".";
    // A reply of another form than an identity's (no model in it, or fewer
    // fields) is quoted: the model alone would hide what was read.
    const std::string& reply = IdentityReply();
    if (!IsSimulate() && (config_.instrumentModel.empty() || std::count(reply.begin(), reply.end(), ',') < 3))
      detail += QuotedReply(" The instrument answered \"*IDN?\" with '", reply,
                            "', which is no identity of the IEEE 488.2 form (four fields, the maker first).");
    return reporter_->IdQueryFailed(detail);
  }
  hr = InitializeNodeTree(this, this, nullptr);
  if (SUCCEEDED(hr)) hr = OnInitialize();
  if (SUCCEEDED(hr)) hr = ForEachDescendantPre(this);
  if (FAILED(hr) || !resetOnInitialize_) return hr;
  // A full member call, with its own frame and trace record. Its failure
  // is message 28 whatever went wrong; what did (a time-out, with what
  // timed out and after how long; a status the instrument reported after
  // it) is the detail.
  hr = static_cast<IIviDriverUtility*>(this)->Reset();
  if (FAILED(hr) && !IsOutOfMemory(hr)) {
    const std::string why = TakePendingErrorDescription();
    return reporter_->ResetFailed(why.empty() ? why
                                              : std::string("The reset \"") + kResetQuery + "\" failed: " + why);
  }
  return hr;
}

HRESULT MelcaroZt48::IIviDriver_Close() {
  if (!initialized_) return reporter_->NotInitialized();
  // The trace file closes at the end of Close's own record.
  StopTrace();
  CloseIo();
  Store().Clear();
  keptRemovedResult_ = BStr();
  DropKeptEvents();
  DropErrorReply();
  config_.driverSetup.clear();
  SetInitialized(false);
  closes_.fetch_add(1, std::memory_order_release);
  HRESULT hr = ForEachDescendantPost(this);
  if (FAILED(hr)) return hr;
  hr = OnClose();
  if (FAILED(hr)) return hr;
  return ReleaseChildren(this);
}

HRESULT MelcaroZt48::RestoreInherentSettings() {
  // Through the object's own interface, so that each setter is a full
  // member call (and a trace record inside ResetWithDefaults's).
  using Setter = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL);
  static constexpr struct {
    Setter set;
    bool InherentFlags::* flag;
  } kSetters[] = {
      {&IIviDriverOperation::put_Cache, &InherentFlags::cache},
      {&IIviDriverOperation::put_InterchangeCheck, &InherentFlags::interchangeCheck},
      {&IIviDriverOperation::put_QueryInstrumentStatus, &InherentFlags::queryInstrumentStatus},
      {&IIviDriverOperation::put_RangeCheck, &InherentFlags::rangeCheck},
      {&IIviDriverOperation::put_RecordCoercions, &InherentFlags::recordCoercions},
      {&IIviDriverOperation::put_Simulate, &InherentFlags::simulate},
  };
  IIviDriverOperation* operation = this;
  const InherentFlags saved = SavedFlags();
  HRESULT hr = S_OK;
  for (const auto& setter : kSetters) {
    hr = (operation->*setter.set)(saved.*setter.flag ? VARIANT_TRUE : VARIANT_FALSE);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace mezt48
