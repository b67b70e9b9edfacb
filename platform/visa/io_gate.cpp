// The I/O gate of the sessions (io_gate.h), the calling thread's call
// and the settings of its reads, and the C functions that set and tell
// them.
#include "io_gate.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace mezt48::visa {

namespace {
// Set by VisaCom_SetTakeOverHeldIo.
thread_local bool t_takeOverAtOnce = false;
// Set by VisaCom_EnterCall.
thread_local std::uint64_t t_call = 0;
thread_local ThreadReads t_reads;
// The last call entered on the thread: a call is told from another by its
// thread and this number together (IoOwner), so each thread counts its own
// and no call writes memory that another thread's calls write.
thread_local std::uint64_t t_lastCall = 0;
std::atomic<std::uint64_t> g_nextThread{1};
}  // namespace

bool SetTakeOverHeldIo(bool atOnce) { return std::exchange(t_takeOverAtOnce, atOnce); }

std::uint64_t CurrentCall() { return t_call; }

IoOwner CurrentOwner() {
  // Given at the thread's first operation, never to another thread.
  thread_local const std::uint64_t t_thread = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  return {t_thread, t_call};
}

ThreadReads& CurrentThreadReads() { return t_reads; }

LostTo IoGate::Enter(IoUse use, const Deadline& deadline) {
  std::unique_lock lock(mutex_);
  const IoOwner self = CurrentOwner();
  const LostTo lost = use == IoUse::kRead ? TakeNotice(self) : LostTo::kNone;
  // A hold that gives way at once: kept for a retry only, or by another
  // call of this thread. A read that only hears of its reply given up
  // touches no I/O, and leaves any hold as it is.
  auto givesWay = [&] { return soft_ || owner_.thread == self.thread || lost != LostTo::kNone; };
  auto ready = [&] { return !busy_ && (!held_ || owner_ == self || givesWay()); };
  if (!ready()) {
    ++waiting_;
    if (t_takeOverAtOnce) {
      // The owner cannot go on while this thread holds its lock.
    } else if (deadline.Infinite()) {
      changed_.wait(lock, ready);
    } else {
      // Past the deadline the owner did not finish its exchange in time.
      changed_.wait_until(lock, deadline.At(), ready);
    }
    // An operation that runs is let end.
    changed_.wait(lock, [&] { return !busy_; });
    --waiting_;
  }
  sharing_ = false;
  if (use == IoUse::kClose) {
    held_ = soft_ = told_ = false;
  } else if (held_ && !(owner_ == self)) {
    if ((use == IoUse::kCommand || lost != LostTo::kNone) && givesWay()) {
      sharing_ = true;
    } else {
      TakeOver(self);
    }
  } else if (held_ && lost != LostTo::kNone) {
    // The read fails for the replies given up before it; the replies to
    // this owner's queries written since go with them, so that no later
    // read of its takes a reply older than its own query.
    Abandon(Cause(lost));
  }
  busy_ = true;
  current_ = self;
  return lost;
}

// Takes the I/O over from the call that holds it: its replies are given
// up, and its reads hear of them; also where memory runs out in giving
// them up, for the transport then gave up what it could not vouch for.
void IoGate::TakeOver(const IoOwner& self) {
  const LostTo why = owner_.thread == self.thread ? LostTo::kAnotherCall : LostTo::kAnotherThread;
  const bool told = told_;
  held_ = soft_ = told_ = false;
  std::size_t given = 0;
  try {
    given = Abandon(Cause(why));
  } catch (...) {
    if (!told) Tell(why);
    throw;
  }
  if (given > 0 && !told) Tell(why);
}

// The replies due to the owner given up (Transport::AbandonReplies): how
// many. An exception that breaks that off (memory running out midway) has
// the transport give up what it cannot vouch for (Transport::BrokeOff)
// before it goes on to the operation, which fails.
std::size_t IoGate::Abandon(GivenUpBy by) {
  try {
    return transport_->AbandonReplies(by, owner_.call != 0);
  } catch (...) {
    transport_->BrokeOff();
    throw;
  }
}

// Leaves the owner the notice that its replies were given up, for `why`;
// takes no memory (the room is the gate's from the start).
void IoGate::Tell(LostTo why) noexcept {
  auto it = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.owner == owner_; });
  if (it != notices_.end()) {
    it->why = why;
    return;
  }
  if (notices_.size() == kMostNotices) notices_.erase(notices_.begin());
  notices_.push_back({owner_, why});
}

GivenUpBy IoGate::Cause(LostTo why) {
  return why == LostTo::kAnotherCall ? GivenUpBy::kAnotherCall : GivenUpBy::kAnotherThread;
}

// Told once, however many replies were given up: the read that hears of
// them fails, and gives up those still due after them.
LostTo IoGate::TakeNotice(const IoOwner& self) {
  auto it = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.owner == self; });
  if (it == notices_.end()) return LostTo::kNone;
  const LostTo why = it->why;
  notices_.erase(it);
  return why;
}

bool IoGate::FailRead(LONG timeoutMs) noexcept {
  {
    std::lock_guard lock(mutex_);
    const IoOwner self = CurrentOwner();
    TakeNotice(self);
    if (busy_ || !held_ || !(owner_ == self)) return false;
    busy_ = true;
    current_ = self;
    sharing_ = false;
  }
  transport_->ReadGaveUp(timeoutMs);
  Release(transport_->ExchangeState() == Exchange::kOpen, true, true, true);
  return true;
}

IoGate::Use::~Use() {
  if (std::uncaught_exceptions() > exceptions_) {
    gate_.transport_->BrokeOff();
    leave_ = Leaving{};
  }
  gate_.Release(leave_.keep, leave_.soft, leave_.read, leave_.failed);
}

void IoGate::Release(bool keep, bool soft, bool read, bool failed) noexcept {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (!sharing_) {
      // What a read that failed heard of stays heard of through the reads
      // of its owner that take some of it, until the owner writes.
      const bool heard = read && (failed || (told_ && held_ && owner_ == current_));
      held_ = keep;
      soft_ = keep && soft;
      told_ = keep && heard;
      if (keep) owner_ = current_;
    }
    sharing_ = false;
    wake = waiting_ > 0;
  }
  if (wake) changed_.notify_all();
}

}  // namespace mezt48::visa

bool VisaCom_SetTakeOverHeldIo(bool atOnce) { return mezt48::visa::SetTakeOverHeldIo(atOnce); }

bool VisaCom_ReadHadNoReplyDue() { return mezt48::visa::t_reads.noReplyDue; }

bool VisaCom_FailedAsAsksNoMore() { return mezt48::visa::t_reads.failedAsAsksNoMore; }

bool VisaCom_WriteHeldBack() { return mezt48::visa::t_reads.writeHeldBack; }

bool VisaCom_FailedOnNoInstrument() { return mezt48::visa::t_reads.failedOnNoInstrument; }

bool VisaCom_FailedBehindLeftOpen() { return mezt48::visa::t_reads.failedBehindLeftOpen; }

bool VisaCom_SetReadWholeReplies(bool whole) { return std::exchange(mezt48::visa::t_reads.wholeReplies, whole); }

std::size_t VisaCom_SetWholeReplyKeep(std::size_t most) {
  return std::exchange(mezt48::visa::t_reads.wholeKeep, most);
}

std::uint64_t VisaCom_EnterCall(bool readsOwnReplies) {
  using mezt48::visa::t_call;
  const std::uint64_t before = t_call;
  mezt48::visa::ThreadReads& reads = mezt48::visa::t_reads;
  reads.noReplyDue = reads.failedAsAsksNoMore = reads.writeHeldBack = reads.failedOnNoInstrument =
      reads.failedBehindLeftOpen = false;
  if (!readsOwnReplies) t_call = 0;
  else if (t_call == 0) t_call = ++mezt48::visa::t_lastCall;
  return before;
}

void VisaCom_LeaveCall(std::uint64_t before) { mezt48::visa::t_call = before; }
