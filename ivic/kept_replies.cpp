// The replies that a query took off the instrument and its C caller did not
// receive whole (ivic/ivic.h, IviCKeptReply): one slot per session and
// function, made at the function's first call on the session and dropped
// with the session. A slot holds at most one reply, so what a session keeps
// is bounded by the few functions whose replies the instrument forgets.
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "ivic/ivic.h"
#include "platform/fork_safe.h"

namespace mezt48 {

struct IviCKeptReply::Slot {
  std::mutex calls;  // held by the call under way of the slot's function
  Variant reply;     // VT_EMPTY: none kept
};

namespace {

using SlotMap = std::map<std::pair<ViSession, const void*>, std::shared_ptr<IviCKeptReply::Slot>>;

// Held across fork() (platform/fork_safe.h): a child's close of the copy of
// a session drops its slots.
std::mutex gSlotsLock;
void SlotsAcrossFork(ForkStep step) noexcept { TakeForkStep(gSlotsLock, step); }
const bool gSlotsHeldAcrossFork = HoldAcrossFork<SlotsAcrossFork>();

// Never destroyed: a session may still be closed while the process ends.
// Made in place, so that no look at it takes memory: a close drops the
// session's slots whatever memory is left (DropAll).
SlotMap& Slots() {
  alignas(SlotMap) static unsigned char storage[sizeof(SlotMap)];
  static SlotMap* slots = new (storage) SlotMap();
  return *slots;
}

}  // namespace

IviCKeptReply::IviCKeptReply(ViSession vi, const void* function) {
  {
    std::lock_guard hold(gSlotsLock);
    std::shared_ptr<Slot>& slot = Slots()[{vi, function}];
    if (!slot) slot = std::make_shared<Slot>();
    slot_ = slot;
  }
  slot_->calls.lock();
  if (slot_->reply.vt != VT_EMPTY) {
    reply_ = std::move(slot_->reply);
    answers_ = true;
  }
}

IviCKeptReply::~IviCKeptReply() {
  if (!whole_ && reply_.vt != VT_EMPTY) slot_->reply = std::move(reply_);
  slot_->calls.unlock();
}

BSTR* IviCKeptReply::TextOut() {
  reply_.Out()->vt = VT_BSTR;
  reply_.bstrVal = nullptr;
  return &reply_.bstrVal;
}

SAFEARRAY** IviCKeptReply::ArrayOut(VARTYPE elements) {
  reply_.Out()->vt = static_cast<VARTYPE>(VT_ARRAY | elements);
  reply_.parray = nullptr;
  return &reply_.parray;
}

void IviCKeptReply::DropAll(ViSession vi) {
  std::lock_guard hold(gSlotsLock);
  auto& slots = Slots();
  auto it = slots.lower_bound({vi, nullptr});
  while (it != slots.end() && it->first.first == vi) it = slots.erase(it);
}

}  // namespace mezt48
