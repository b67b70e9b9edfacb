/*
 * Counts open scopes per thread and keeps a mutex-guarded stack of pointers to member descriptors.
 * The counters need no lock because each thread has its own, so a scope must end on the thread
 * that began it. A descriptor builds its key once, at construction, with the same prefix stripping
 * that names members for C callers.
 */
#include "base/call_context.h"

namespace mezt48 {
namespace {

// How many CCallsFromC scopes the calling thread is in.
thread_local int t_callsFromC = 0;
// And how many CCopyClose scopes of a copy.
thread_local int t_copyCloses = 0;

// The member's name without its accessor's "get_" or "put_".
std::string_view WithoutAccessor(std::string_view methodName) {
  if (methodName.starts_with("put_") || methodName.starts_with("get_")) methodName.remove_prefix(4);
  return methodName;
}

}  // namespace

CCallsFromC::CCallsFromC() noexcept { ++t_callsFromC; }
CCallsFromC::~CCallsFromC() { --t_callsFromC; }
bool CCallsFromC::Active() noexcept { return t_callsFromC > 0; }

// The bool adds 0 or 1, and since it is const the destructor takes off the same amount.
CCopyClose::CCopyClose(bool copy) noexcept : copy_(copy) { t_copyCloses += copy_; }
CCopyClose::~CCopyClose() { t_copyCloses -= copy_; }
bool CCopyClose::Active() noexcept { return t_copyCloses > 0; }

std::string_view MemberNameForCaller(std::string_view methodName) {
  // Either result is a view into the argument's characters, valid only as long as they are.
  return CCallsFromC::Active() ? WithoutAccessor(methodName) : methodName;
}

std::string MakeMemberKey(std::string_view interfaceName, std::string_view methodName) {
  const std::string_view member = WithoutAccessor(methodName);
  std::string key;
  // One reservation covers all three appends: 21 + 1 + 7 = 29 for "IMelcaroZt48SourceACW" and
  // "get_Voltage".
  key.reserve(interfaceName.size() + 1 + member.size());
  key.append(interfaceName).append(1, '.').append(member);
  return key;
}

CCallContext::CCallContext(REFIID iid_, std::string_view interfaceName_, std::string_view methodName_)
    : iid(iid_),
      interfaceName(interfaceName_),
      methodName(methodName_),
      memberKey(MakeMemberKey(interfaceName_, methodName_)) {}

// Calls nested up to eight deep then push without allocating.
CCallContextList::CCallContextList() { stack_.reserve(8); }

void CCallContextList::Push(const CCallContext& context) {
  std::lock_guard hold(lock_);
  // Only the address is kept, so the context must outlive its entry.
  stack_.push_back(&context);
}

void CCallContextList::Pop() {
  std::lock_guard hold(lock_);
  if (!stack_.empty()) stack_.pop_back();
}

const CCallContext* CCallContextList::GetCallContext() {
  std::lock_guard hold(lock_);
  return stack_.empty() ? nullptr : stack_.back();
}

std::size_t CCallContextList::Depth() {
  std::lock_guard hold(lock_);
  return stack_.size();
}

}  // namespace mezt48
