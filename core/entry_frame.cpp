#include "core/entry_frame.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "base/ascii_text.h"
#include "base/call_context.h"
#include "core/error_reporter.h"
#include "core/melcaro_zt48.h"
#include "core/method_trace.h"
#include "core/step.h"
#include "io/formatted_io.h"
#include "mezt48/platform/visacom.h"
#include "mezt48/platform/visacom_bytes.h"
#include "platform/fork_safe.h"

namespace mezt48 {

namespace {

// One lock for the first calls of all members: building is rare and short.
// Held across fork() (platform/fork_safe.h): a child's call on the copy of
// a driver may be its member's first.
std::mutex gBuilding;
void BuildingAcrossFork(ForkStep step) noexcept { TakeForkStep(gBuilding, step); }
const bool gBuildingHeldAcrossFork = HoldAcrossFork<BuildingAcrossFork>();

}  // namespace

const CCallContext& CCallContextCell::Build(const MemberDesc& member) {
  std::lock_guard hold(gBuilding);
  if (const CCallContext* context = context_.load(std::memory_order_acquire)) return *context;
  // Never freed: the context outlives every call that may still read it.
  const CCallContext* context = new CCallContext(*member.itf->iid, member.itf->name, member.methodName);
  context_.store(context, std::memory_order_release);
  return *context;
}

namespace {

// The caller's pointer of an output or in-reference parameter.
void* PointerArg(void* const* args, std::size_t i) {
  void* p;
  std::memcpy(&p, args[i], sizeof p);
  return p;
}

bool IsPointer(ParamDir dir) { return dir != ParamDir::In; }

// The parameter name of message 22: the traced name ("val"), except that a
// pointer to an input is named as declared.
std::string_view NullPointerName(const ParamDesc& p) { return p.dir == ParamDir::InRef ? p.name : p.traceName; }

// The trace records of one call, kept on the stack.
static_assert(std::is_trivially_destructible_v<CTraceParam>, "trace records are dropped without destruction");
class TraceRecords {
 public:
  TraceRecords(const MemberDesc& member, void* const* args) {
    for (const ParamDesc& p : member.params.All()) {
      CTraceParam* at = reinterpret_cast<CTraceParam*>(storage_) + count_;
      switch (p.dir) {
        case ParamDir::In:
          p.type->traceIn(at, p.traceName, args[count_]);
          break;
        case ParamDir::InRef:
          p.type->traceIn(at, p.traceName, PointerArg(args, count_));
          break;
        default:
          p.type->traceOut(at, p.traceName, PointerArg(args, count_));
          break;
      }
      ++count_;
    }
  }
  std::span<const CTraceParam> Records() const { return {reinterpret_cast<const CTraceParam*>(storage_), count_}; }

 private:
  alignas(CTraceParam) unsigned char storage_[kMaxParams * sizeof(CTraceParam)];
  std::size_t count_ = 0;
};

// A text at the head of one of the node's pending lists for the lifetime of
// the object.
class PendingCommand {
 public:
  PendingCommand(CNode& node, std::string command) : node_(node) { node_.PushPendingCommand(std::move(command)); }
  ~PendingCommand() { node_.PopPendingCommand(); }
  PendingCommand(const PendingCommand&) = delete;
  PendingCommand& operator=(const PendingCommand&) = delete;

 private:
  CNode& node_;
};

class PendingReadFormat {
 public:
  PendingReadFormat(CNode& node, const char* format) : node_(format ? &node : nullptr) {
    if (node_) node_->PushPendingReadFormat(format);
  }
  ~PendingReadFormat() {
    if (node_) node_->PopPendingReadFormat();
  }
  PendingReadFormat(const PendingReadFormat&) = delete;
  PendingReadFormat& operator=(const PendingReadFormat&) = delete;

 private:
  CNode* node_;
};

// The member's command: its template with the step number (Steps only) and
// the input arguments in declaration order.
HRESULT FormatMemberCommand(std::string* command, CDriver& driver, const MemberDesc& member, void* const* args,
                            LONG stepNumber) {
  FormatArg packed[kMaxParams + 1];
  std::size_t count = 0;
  if (stepNumber > 0) packed[count++] = MakeFormatArg(stepNumber);
  for (std::size_t i = 0; i < member.params.count; ++i) {
    const ParamDesc& p = member.params.items[i];
    if (p.type->inArg == nullptr) continue;
    if (p.dir == ParamDir::In) packed[count++] = p.type->inArg(args[i]);
    else if (p.dir == ParamDir::InRef) packed[count++] = p.type->inArg(PointerArg(args, i));
  }
  ArgCursor cursor(packed, count);
  return FormatCommandV(command, driver.GetEnumFormatter(), member.command, cursor);
}

// The simulated form: a reading member answers its first output from the
// store or the default, a writing member stores its first input (a value,
// or the value an in-reference points to).
HRESULT Simulate(CNode& node, const MemberDesc& member, void* const* args) {
  const auto params = member.params.All();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamDesc& p = params[i];
    if (p.dir != ParamDir::Ret && p.dir != ParamDir::InOut) continue;
    if (p.type->simRead == nullptr) return E_UNEXPECTED;
    void* out = PointerArg(args, i);
    if (member.sim.form == SimForm::DefaultOnly) return p.type->simDefault(out, member.sim);
    return p.type->simRead(node.Store(), member.memberKey, out, member.sim);
  }
  if (member.sim.form == SimForm::Store) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const ParamDesc& p = params[i];
      if (p.dir != ParamDir::In && p.dir != ParamDir::InRef) continue;
      if (p.type->simWrite == nullptr) return E_UNEXPECTED;
      return p.type->simWrite(node.Store(), member.memberKey, p.dir == ParamDir::In ? args[i] : PointerArg(args, i));
    }
  }
  return S_OK;
}

// Message 44 when the node's model is one the member excludes or belongs to
// an excluded family; S_OK otherwise.
HRESULT CheckGate(CNode& node, const MemberDesc& member) {
  if (member.gate == nullptr) return S_OK;
  for (const char* const* model = member.gate->models; *model; ++model)
    if (node.IsModel(*model)) return node.ReportError(msg::ModelNotSupported, MemberNameForCaller(member.methodName));
  for (const char* const* family = member.gate->families; *family; ++family)
    if (node.IsModelInFamily(*family))
      return node.ReportError(msg::ModelNotSupported, MemberNameForCaller(member.methodName));
  return S_OK;
}

// Whether a text stays one argument of the command it is written into: a
// control character would end the message (a line end) or the line, and
// string data cannot carry one; written as it stands (`unquoted`), a ';'
// would also begin another command ("ASC;*RST", "ASC\nINIT:TEST").
bool StaysInItsCommand(BSTR text, bool unquoted) {
  const UINT length = SysStringLen(text);
  for (UINT i = 0; i < length; ++i)
    if (IsAsciiControl(text[i]) || (unquoted && text[i] == u';')) return false;
  return true;
}

// Message 8 (the text, the member, the parameter) for a text argument of a
// member that writes it unquoted (kUnquotedText) or as string data
// (kStringData) that does not stay in its command; S_OK otherwise. Before
// the simulated form, so that a session that simulates refuses what the
// instrument would be sent.
HRESULT CheckTextArguments(CNode& node, const MemberDesc& member, void* const* args) {
  if (!member.WritesUnquotedText() && !member.WritesStringData()) return S_OK;
  const auto params = member.params.All();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].dir != ParamDir::In || params[i].type->vt != VT_BSTR) continue;
    const BSTR text = *static_cast<const BSTR*>(args[i]);
    if (!StaysInItsCommand(text, member.WritesUnquotedText()))
      return node.ReportInvalidValue(MemberNameForCaller(member.methodName), params[i].traceName, text);
  }
  return S_OK;
}

// The member's hook, its command formatted and pending where its row has
// one.
HRESULT RunHook(CNode& node, CDriver& driver, const MemberDesc& member, void* const* args, LONG stepNumber) {
  if (member.command == nullptr) return member.hook(&node, member, args);
  std::string command;
  HRESULT hr = FormatMemberCommand(&command, driver, member, args, stepNumber);
  // Pushed whatever the formatting gave, popped on every way out.
  PendingCommand pendingCommand(node, std::move(command));
  PendingReadFormat pendingFormat(node, member.readFormat);
  if (FAILED(hr)) return hr;
  return member.hook(&node, member, args);
}

// The detail of message 12 for a member that needs the tester while the
// driver simulates: it names the member, says that simulation is why and
// nothing was sent, and what sends it: switching simulation off, or, in a
// driver initialised to simulate, which has no tester, a session opened on
// one.
std::string SimulatingDetail(const CDriver& driver, const MemberDesc& member) {
  std::string detail = std::string(MemberNameForCaller(member.methodName)) +
                       " needs the tester, and simulation is on: nothing was sent.";
  if (driver.SavedFlags().simulate)
    return detail + " The session was opened simulating (Simulate=true) and has no tester: in a session opened on "
                    "one, with Simulate off (from C, MEZT48_ATTR_SIMULATE), the call goes to the tester.";
  return detail + " With Simulate switched off (from C, MEZT48_ATTR_SIMULATE), the call goes to the tester.";
}

// The part of the frame after the trace opened.
HRESULT RunMember(CNode& node, CDriver& driver, const MemberDesc& member, void* const* args, LONG stepNumber) {
  HRESULT hr = CheckGate(node, member);
  if (FAILED(hr)) return hr;
  hr = CheckTextArguments(node, member, args);
  if (FAILED(hr)) return hr;
  if (member.sim.form != SimForm::None && node.IsSimulate()) return Simulate(node, member, args);
  hr = RunHook(node, driver, member, args, stepNumber);
  // A member with no simulated form talks to the tester, which a driver
  // that simulates keeps out of its reach: message 12, whose detail says
  // that simulation is why.
  if (hr == HresultOfMessage(msg::NotInitialized) && node.IsInitialized() && node.IsSimulate())
    return node.ReportErrorWithDetail(msg::NotInitialized, SimulatingDetail(driver, member));
  return hr;
}

// Ends the text of a member's time-out with what gives the instrument more
// time: a longer IOTimeout, except for the members whose exchanges wait a
// time-out of their own (kOwnTimeout), which nothing changes. An instrument
// may also answer nothing at all, having refused the query or dropped the
// reply, which a longer wait does not mend: the advice says where to look.
// The status query after an exchange (`statusQuery`) waits the session's
// time-out whatever the member: IOTimeout, which a caller can set before
// every member but Initialize. Within Initialize (`initializing`: its
// reset) the status query waits Initialize's time-out, and Initialize
// closes the session when it fails, leaving none to ask with ErrorQuery.
void AdviseOnTimeout(const MemberDesc& member, bool statusQuery, bool initializing) {
  // The member whose fixed time-out the exchange waited, if it waited one.
  const char* fixed = nullptr;
  if (statusQuery && initializing) {
    fixed = "Initialize";
  } else if (member.HasOwnTimeout() && (!statusQuery || member.RunsBeforeInit())) {
    fixed = member.name;
  }
  if (fixed) {
    AppendToThreadErrorDescription(std::string(fixed) + " has a fixed time-out of its own (" +
                                   std::to_string(kOwnTimeoutMs) + " ms, whatever IOTimeout says).");
  } else {
    AppendToThreadErrorDescription(
        "If the instrument is slow to answer, a longer IOTimeout helps (from C, MEZT48_ATTR_IO_TIMEOUT); one that "
        "answers nothing may have refused the query or dropped the reply: ErrorQuery says (from C, "
        "mezt48_error_query).");
  }
}

// The call failed on a reply that does not read as its answer: no number
// where it asked for one (E_UNEXPECTED, as the readers fail), a keyword
// outside its table or a bad block header (message 23). That reply may have
// been a line the instrument sent unasked, with the call's own answer still
// to come in front of any later reply, so the call gives its replies up.
bool ReplyDidNotRead(HRESULT result) {
  return result == E_UNEXPECTED || result == HresultOfMessage(msg::UnexpectedResponse);
}

// The I/O of a member's call (VisaCom_CallScope). While a thread holds the
// driver's lock, another thread's exchange with the instrument cannot go on
// (its next call waits for the lock): the member's I/O takes the session
// over at once instead of waiting for that exchange to end. And a member
// reads only the replies to its own queries, except the direct I/O
// members, whose replies wait in order for the caller's reads.
VisaCom_CallScope MemberCallIo(const MemberDesc& member) { return {!member.IsDirectIo(), true}; }

// A read of the caller's direct I/O (kDirectRead) that fails, on any way
// out (memory running out anywhere in the frame among them), gives up the
// replies due to the caller's exchange, as a read's time-out gives them
// up: the read of the caller's next query then takes its own reply, not
// the one this read left. A read that succeeded, or whose arguments were
// refused before anything was read (which loses nothing), keeps them
// (Keep).
class FailedReadGivesUp {
 public:
  FailedReadGivesUp(const MemberDesc& member, CDriver& driver)
      : driver_(member.ReadsDirectIo() ? &driver : nullptr) {}
  ~FailedReadGivesUp() {
    if (driver_) driver_->GetIoSession()->GiveUpFailedRead();
  }
  FailedReadGivesUp(const FailedReadGivesUp&) = delete;
  FailedReadGivesUp& operator=(const FailedReadGivesUp&) = delete;
  void Keep() { driver_ = nullptr; }

 private:
  CDriver* driver_;
};

// The detail of message 12 for a call that waited for the object lock while
// another thread's Close closed the driver.
constexpr std::string_view kClosedDuringTheCall =
    "Another thread closed the session (Close) while this call waited for it.";

// The detail of message 12 for a call on a driver that is not initialised:
// why, where a Close closed it (during the call, or before it, from any
// thread), and what opens a session again; none for a driver never
// initialised.
std::string_view NotInitializedDetail(const CDriver& driver, bool closedMeanwhile) {
  if (closedMeanwhile) return kClosedDuringTheCall;
  return driver.Closes() > 0 ? "The session was closed (Close): Initialize opens a new one." : std::string_view();
}

// The same for a member of a Step that no longer belongs to a driver, which
// only its driver's Close (or a failed Initialize, which hands no Step out)
// detaches for good.
std::string_view DetachedStepDetail(bool closedMeanwhile) {
  return closedMeanwhile ? kClosedDuringTheCall
                         : "The session of this Step's driver was closed (Close), which let go of its Steps for good: "
                           "once Initialize has opened a new session, take the Steps from the driver again.";
}

// The frame after the object lock: `node` received the call, `driver` is
// its root driver; `closedMeanwhile`: another thread closed the driver
// while the call waited for the lock.
HRESULT RunFrame(CNode& node, CDriver& driver, const MemberDesc& member, void* const* args, LONG stepNumber,
                 bool closedMeanwhile) {
  const VisaCom_CallScope io = MemberCallIo(member);
  // While simulating, only a stop's exchanges reach the tester
  // (CDriver::ReachesTester); every other member's fail with message 12.
  const CDriver::StopUnderWay stop(driver, member.Stops());
  FailedReadGivesUp read(member, driver);
  CCallContextScope scope(driver.CallContexts(), member.context->Get(member));
  if (!member.RunsBeforeInit() && !node.IsInitialized())
    return node.ReportErrorWithDetail(msg::NotInitialized, NotInitializedDetail(driver, closedMeanwhile));
  SetErrorInfo(0, nullptr);
  const auto params = member.params.All();
  for (std::size_t i = 0; i < params.size(); ++i)
    if (IsPointer(params[i].dir) && PointerArg(args, i) == nullptr) {
      read.Keep();
      return node.ReportError(msg::NullPointer, MemberNameForCaller(member.methodName), NullPointerName(params[i]));
    }
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].dir == ParamDir::Ret) params[i].type->clear(PointerArg(args, i));

  HRESULT result = S_OK;
  TraceRecords records(member, args);
  CMethodTrace trace(node.GetTraceContext(), member.itf->name, member.methodName, &result, records.Records());
  // Caught here so that the record ends with the HRESULT the caller gets.
  try {
    result = RunMember(node, driver, member, args, stepNumber);
    // A time-out of the member's exchange, or of the status query after it,
    // which fails the call with message 3. A read that had no reply of its
    // own due waited for nothing, and a session that asks no more, or whose
    // instrument stands in a string or a block a message left open, fails
    // however long it waits: their texts say why the call failed and what
    // helps, and time is no cause.
    const bool statusQuery = result == HresultOfMessage(msg::InstrumentStatus);
    if (ReplyDidNotRead(result)) driver.GetIoSession()->GiveUpReplies();
    const HRESULT failure = statusQuery ? driver.StatusQueryFailure() : result;
    if (failure == VISA_E_TMO && !VisaCom_ReadHadNoReplyDue() && !VisaCom_FailedAsAsksNoMore() &&
        !VisaCom_FailedBehindLeftOpen())
      AdviseOnTimeout(member, statusQuery, driver.IsInitializing());
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (...) {
    result = E_FAIL;
  }
  if (SUCCEEDED(result)) read.Keep();
  return result;
}

// Message 12 with `detail`, raised without touching the driver: the error
// names the member's interface.
HRESULT ReportNotInitialized(const MemberDesc& member, std::string_view detail) {
  class CurrentMember final : public ICallContextProvider {
   public:
    explicit CurrentMember(const CCallContext& context) : context_(context) {}
    const CCallContext* GetCallContext() override { return &context_; }

   private:
    const CCallContext& context_;
  };
  CurrentMember current(member.context->Get(member));
  CMelcaroZt48ErrorReporter reporter(&current);
  return reporter.NotInitialized(detail);
}

// A member of a Step that no longer belongs to a driver.
HRESULT ReportDetachedStep(const MemberDesc& member, bool closedMeanwhile) {
  return ReportNotInitialized(member, DetachedStepDetail(closedMeanwhile));
}

// A call on the copy of an initialised driver that fork() gave this
// process, which another process opened (CDriver::Opener): message 12,
// saying which process that is and to open the resource again here. It
// fails before any lock is taken (a thread of the opening process may have
// held one when fork() made the copy, and no thread here would ever release
// it) and before anything is traced, sent or read. Only Close (kEndsSession)
// goes on, its hook alone: it lets go of the copy of the I/O session and
// of the trace file, sending and writing nothing, and the driver is then an
// uninitialised one of this process. It takes the object lock only where
// the lock is free: where a thread of the opening process was inside a
// call when fork() made the copy, the lock is held here for good, and the
// memory that call was changing may be halfway. Close then leaves the copy
// as it is, to go with this process, and succeeds: that is harmless, for
// the copy sends nothing and its calls go on failing at once.
//
// Initialize (kStartsSession) on the copy is what that text would advise:
// it says to let go of the copy first, by Close where Close clears it (the
// lock is free), else by releasing it for a new driver object.
//
// The C interface's close of a copy (CCopyClose) comes here too where the
// driver no longer says whose it is: a close of the opening process had
// made it uninitialised when fork() made the copy, and may have held the
// lock then. Such a Close waits for no lock either, and finds nothing to
// let go of.
constexpr std::string_view kCloseTheCopyFirst =
    ". Close the copy first (Close), then call Initialize again; or release it and open the resource with a new "
    "driver object.";
constexpr std::string_view kReleaseTheCopyFirst =
    ". A thread was inside a call on it when fork() made the copy, so Close cannot clear it: release the copy, and "
    "open the resource with a new driver object.";
HRESULT CallOnCopy(CDriver& driver, const MemberDesc& member, void* const* args, const OpeningProcess& opener) {
  if (!member.StartsSession() && !member.EndsSession()) return ReportNotInitialized(member, opener.CopyText());
  std::unique_lock hold(driver.ObjectLock(), std::try_to_lock);
  if (member.StartsSession())
    return ReportNotInitialized(member, opener.CopyText(hold.owns_lock() ? kCloseTheCopyFirst : kReleaseTheCopyFirst));
  if (!hold.owns_lock() || !driver.Opener().IsOther()) return S_OK;
  CCallContextScope scope(driver.CallContexts(), member.context->Get(member));
  return member.hook(&driver, member, args);
}

// The target of the default query hook: the member's first output.
FormatArg FirstOutput(const MemberDesc& member, void* const* args) {
  for (std::size_t i = 0; i < member.params.count; ++i) {
    const ParamDesc& p = member.params.items[i];
    if ((p.dir == ParamDir::Ret || p.dir == ParamDir::InOut) && p.type->outArg) return p.type->outArg(PointerArg(args, i));
  }
  return FormatArg();
}

// Runs a member's entry: no exception leaves it, memory exhaustion gives
// E_OUTOFMEMORY and anything else E_FAIL. A call that ends with
// E_OUTOFMEMORY, however it came to it, says that memory ran out, in an
// error object that takes no memory: what it described before memory ran
// out is not why it failed.
template <class Entry>
HRESULT Entered(Entry entry) noexcept {
  HRESULT hr = E_FAIL;
  try {
    hr = entry();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (hr == E_OUTOFMEMORY) SetOutOfMemoryErrorInfo();
  return hr;
}

}  // namespace

HRESULT EnterMember(MelcaroZt48* driver, const MemberDesc& member, void* const* args) noexcept {
  return Entered([&] {
    if (const OpeningProcess opener = driver->Opener();
        opener.IsOther() || (member.EndsSession() && CCopyClose::Active()))
      return CallOnCopy(*driver, member, args, opener);
    const unsigned closes = driver->Closes();
    std::lock_guard hold(driver->ObjectLock());
    return RunFrame(*driver, *driver, member, args, 0, driver->Closes() != closes);
  });
}

HRESULT EnterMember(MelcaroZt48Step* step, const MemberDesc& member, void* const* args) noexcept {
  return Entered([&] {
    CStepCallLock hold(*step);
    if (hold.Opener().IsOther()) return ReportNotInitialized(member, hold.Opener().CopyText());
    if (CDriver* driver = hold.Driver())
      return RunFrame(*step, *driver, member, args, step->Index() + 1, hold.ClosedMeanwhile());
    return ReportDetachedStep(member, hold.ClosedMeanwhile());
  });
}

HRESULT DefaultCommandHook(CNode* node, const MemberDesc&, void* const*) { return node->SendPendingCommand(); }

HRESULT DefaultQueryHook(CNode* node, const MemberDesc& member, void* const* args) {
  FormatArg target = FirstOutput(member, args);
  ArgCursor cursor(&target, 1);
  return node->QueryPendingCommandV(-2, cursor);
}

HRESULT DefaultQueryNoPollHook(CNode* node, const MemberDesc& member, void* const* args) {
  FormatArg target = FirstOutput(member, args);
  ArgCursor cursor(&target, 1);
  return node->QueryPendingCommandNoPollV(-2, cursor);
}

HRESULT LatchedQueryHook(CNode* node, const MemberDesc& member, void* const* args) {
  auto* events = static_cast<SHORT*>(PointerArg(args, 0));
  SHORT& kept = node->GetDriver()->KeptEvents(member);
  const HRESULT hr = QueryKeepingWhatWasRead(*node, events, [&](SHORT& read) -> std::string {
    kept = static_cast<SHORT>(kept | std::exchange(read, SHORT{0}));
    if (kept == 0) return {};
    return "The events that \"" + node->PendingCommand() +
           "\" took off the instrument were read and are kept: the next read of this event register adds them to "
           "what it reads.";
  });
  if (SUCCEEDED(hr)) *events = static_cast<SHORT>(*events | std::exchange(kept, SHORT{0}));
  return hr;
}

}  // namespace mezt48
