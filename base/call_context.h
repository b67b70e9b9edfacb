// Call contexts: the static descriptor of one COM member, and the driver's
// list of the member calls under way, whose head is the current call. The
// error reporter reads the current call's interface and method, the
// enumeration formatter its member key.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/types.h"

namespace mezt48 {

// "IMelcaroZt48SourceACW" + "get_Voltage" -> "IMelcaroZt48SourceACW.Voltage".
// One leading "get_" or "put_" (exact case) is dropped from the method name.
std::string MakeMemberKey(std::string_view interfaceName, std::string_view methodName);

// The member calls that the C interface makes on the calling thread, for
// the lifetime of the scope (every exported function opens one; scopes
// nest): the texts of those calls name their members as a C caller knows
// them (MemberNameForCaller).
class CCallsFromC {
 public:
  CCallsFromC() noexcept;
  ~CCallsFromC();
  CCallsFromC(const CCallsFromC&) = delete;
  CCallsFromC& operator=(const CCallsFromC&) = delete;
  static bool Active() noexcept;
};

// The close of the copy of a session that fork() gave this process, made
// by the C interface, which knows the session for another process's by its
// tag, for the lifetime of the scope (`copy`: else the scope does nothing):
// the driver's Close then waits for no lock and lets go of the copy where it
// can (core/entry_frame.cpp), also where a close of the opening process was
// under way at the fork, after which the driver no longer says whose it is.
class CCopyClose {
 public:
  explicit CCopyClose(bool copy) noexcept;
  ~CCopyClose();
  CCopyClose(const CCopyClose&) = delete;
  CCopyClose& operator=(const CCopyClose&) = delete;
  static bool Active() noexcept;

 private:
  const bool copy_;
};

// A member's method name as a text of the call under way names it: for a
// COM caller as it stands ("put_FunctionMode"); for a C caller, who calls
// no accessor, without its one leading "get_" or "put_" ("FunctionMode",
// as the C function and the attribute of the property are named).
std::string_view MemberNameForCaller(std::string_view methodName);

// The descriptor of one COM member. Each member keeps one as a function-local
// static (built once, thread-safely, on its first call) and never copies it.
struct CCallContext {
  CCallContext(REFIID iid, std::string_view interfaceName, std::string_view methodName);
  CCallContext(const CCallContext&) = delete;
  CCallContext& operator=(const CCallContext&) = delete;

  const IID iid;
  const std::string interfaceName;  // as in the type library: "IMelcaroZt48SourceACW"
  const std::string methodName;     // with accessor prefix: "get_Voltage"
  const std::string memberKey;      // "IMelcaroZt48SourceACW.Voltage"
};

// Gives the call context of the member call under way, or null when none is
// (a driver between calls, a Step detached from its driver).
struct ICallContextProvider {
  virtual const CCallContext* GetCallContext() = 0;

 protected:
  ~ICallContextProvider() = default;
};

// The list of the current call contexts, head = current call, guarded by its
// own lock, which is held only for a push, a pop or a read of the head. The
// driver object holds one; Steps use their driver's. The list does not own
// the contexts.
class CCallContextList : public ICallContextProvider {
 public:
  CCallContextList();
  CCallContextList(const CCallContextList&) = delete;
  CCallContextList& operator=(const CCallContextList&) = delete;

  // Adds `context` at the head; std::bad_alloc leaves the list unchanged.
  void Push(const CCallContext& context);
  // Removes the head, whichever context it holds; nothing on an empty list.
  void Pop();
  // The head, or null on an empty list.
  const CCallContext* GetCallContext() override;
  std::size_t Depth();

 private:
  std::mutex lock_;
  std::vector<const CCallContext*> stack_;  // back() is the head
};

// Makes a context current for the lifetime of the scope (a stack object of
// the member entry frame): pushes on construction, pops on destruction, on
// the same list.
class CCallContextScope {
 public:
  CCallContextScope(CCallContextList& list, const CCallContext& context) : list_(list) { list_.Push(context); }
  ~CCallContextScope() { list_.Pop(); }
  CCallContextScope(const CCallContextScope&) = delete;
  CCallContextScope& operator=(const CCallContextScope&) = delete;

 private:
  CCallContextList& list_;
};

}  // namespace mezt48
