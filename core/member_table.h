// The static descriptors of the COM members: what the entry frame needs to
// know of one member (its interface, name, parameters, gates, simulated
// form, command and hook), built at compile time from the member rows
// (core/member_rows.h) and read by the one generic frame
// (core/entry_frame.h) and by the type library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/member_types.h"
#include "base/model_table.h"
#include "io/format_args.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

class CNode;
class CTraceParam;
class CValueStore;
struct CCallContext;
struct MemberDesc;

// --- Row vocabulary.

// Flags column.
inline constexpr std::uint16_t kNeedsInit = 0;
inline constexpr std::uint16_t kRunsBeforeInit = 1;
// The member is the caller's direct I/O: its replies wait in order for the
// caller's own reads, where every other member reads only its own.
inline constexpr std::uint16_t kDirectIo = 2;
// The member's exchanges wait a time-out of their own (kOwnTimeoutMs,
// core/driver.h), whatever the session's I/O time-out (IOTimeout) says: a
// time-out of such a member cannot be cured with a longer IOTimeout, and
// its text says so (core/entry_frame.cpp).
inline constexpr std::uint16_t kOwnTimeout = 4;
// The member writes its text argument into its command as it stands, not
// as quoted string data ("RES:FORM %$Bs"): a text that would end that
// command or begin another (one that holds a control character, a line end
// among them, or a ';') is refused with message 8 before anything is sent
// or stored, when simulating too (core/entry_frame.cpp).
inline constexpr std::uint16_t kUnquotedText = 8;
// The member writes its text argument as IEEE 488.2 string data (a program
// name, between double quotes), which cannot carry a control character:
// such a text is refused with message 8 before anything is sent or stored,
// when simulating too (core/entry_frame.cpp), as the hook refuses it on an
// instrument.
inline constexpr std::uint16_t kStringData = 16;
// The member ends the session (Close). On the copy of an initialised driver
// that fork() gave another process every member fails, saying which process
// opened the session, but this one, which lets go of the copy and succeeds
// (core/entry_frame.cpp).
inline constexpr std::uint16_t kEndsSession = 32;
// The member opens a session (Initialize). On such a copy it fails as every
// member does, with a text that says to let go of the copy first.
inline constexpr std::uint16_t kStartsSession = 64;
// The member reads the caller's direct I/O (with kDirectIo): where it
// fails, for any cause, memory running out before it reached the
// connection among them, the replies due to the caller's own exchange are
// given up as a read's time-out gives them up, so that the read of the
// caller's next query takes its own reply (core/entry_frame.cpp).
inline constexpr std::uint16_t kDirectRead = kDirectIo | 128;
// The member only stops what the tester is doing (AbortTest, Abort,
// AbortAcquire). While the driver simulates, nothing else reaches the
// tester: a member without a simulated form fails as in a session opened
// simulating, having sent nothing. A stop still goes to a tester the
// session is connected to, for a test started before simulation was
// switched on may be running, and stopping it is always safe
// (core/entry_frame.cpp).
inline constexpr std::uint16_t kStops = 256;

// Simulated form column.
enum class SimForm : std::uint8_t { None, Store, DefaultOnly };
struct SimSpec {
  SimForm form = SimForm::None;
  bool hasDefault = false;  // the row's own default instead of the type's
  double value = 0;
};
inline constexpr SimSpec kNoSim{};
inline constexpr SimSpec kStore{SimForm::Store};
inline constexpr SimSpec kDefaultOnly{SimForm::DefaultOnly};
constexpr SimSpec StoreOr(double value) { return {SimForm::Store, true, value}; }
constexpr SimSpec DefaultOnlyOf(double value) { return {SimForm::DefaultOnly, true, value}; }

// Gate column: the excluded models, then the excluded families, each list in
// the order tested and ended by nullptr.
inline constexpr std::size_t kMaxGateNames = 8;
struct GateDesc {
  const char* models[kMaxGateNames + 1];
  const char* families[kMaxGateNames + 1];
};
inline constexpr const GateDesc* kNoGate = nullptr;

// True when every model of a gate is one of the seven models and every
// family one of theirs.
constexpr bool GateNamesAreKnown(const GateDesc& gate) {
  for (const char* const* m = gate.models; *m; ++m)
    if (!IsKnownModel(*m)) return false;
  for (const char* const* f = gate.families; *f; ++f)
    if (!IsKnownFamily(*f)) return false;
  return true;
}

// True when a gate refuses one of the seven models: the gate names it or
// its family.
constexpr bool GateRefuses(const GateDesc* gate, std::string_view model) {
  if (!gate) return false;
  for (const char* const* m = gate->models; *m; ++m)
    if (model == *m) return true;
  for (const ModelFamily& mf : kModelFamilies)
    if (model == mf.model)
      for (const char* const* f = gate->families; *f; ++f)
        if (std::string_view(mf.family) == *f) return true;
  return false;
}

// --- Parameter types.

// What the frame does with a value of one row type. `value` points at a
// variable of the type's C++ parameter type (ComParam<T>).
struct TypeOps {
  VARTYPE vt;            // VT_BOOL, VT_I2, VT_I4, VT_I8, VT_R8, VT_BSTR, VT_UNKNOWN, VT_ARRAY | element
  bool userDefined;      // an enumeration or interface: the type library names it
  const IID* iid;        // interfaces
  // Sets an output to its empty value (0, VARIANT_FALSE, 0.0, null).
  void (*clear)(void* value);
  // Builds the trace record of an input (the value) or of an output (the
  // caller's variable, read when the record ends) at `at`.
  void (*traceIn)(CTraceParam* at, std::string_view name, const void* value);
  void (*traceOut)(CTraceParam* at, std::string_view name, void* value);
  // The value as a formatted-I/O argument, and the variable as a read target.
  FormatArg (*inArg)(const void* value);
  FormatArg (*outArg)(void* value);
  // Simulation (null for types that have no store entry): the stored value
  // or the default into `value`; a new value into the store; the default.
  HRESULT (*simRead)(CValueStore& store, std::string_view key, void* value, const SimSpec& sim);
  HRESULT (*simWrite)(CValueStore& store, std::string_view key, const void* value);
  HRESULT (*simDefault)(void* value, const SimSpec& sim);
};

// How a parameter is passed and recorded:
//   In     a value, recorded as an input, a command argument;
//   Ret    the [out, retval] "val": checked for null, cleared, recorded as an output;
//   InOut  a pointer the caller fills in: checked for null, kept, recorded as an output;
//   InRef  a pointer to an input value: checked for null, recorded and formatted as the value.
enum class ParamDir : std::uint8_t { In, Ret, InOut, InRef };

struct ParamDesc {
  const char* name;       // as declared ("Points"; "Val" for a property's value)
  const char* traceName;  // as traced and reported ("val", "*Buffer")
  ParamDir dir;
  const TypeOps* type;
  const char* typeText;   // the row's type word ("double", "ArrayOf<BYTE>")
};

inline constexpr std::size_t kMaxParams = 8;
struct ParamList {
  ParamDesc items[kMaxParams];
  std::uint8_t count;
  constexpr std::span<const ParamDesc> All() const { return {items, count}; }
};

// --- Members.

enum class MemberKind : std::uint8_t { Get, Put, Method };

// The hook of a member: called with the node that received the call, the
// member and the addresses of the member's arguments in declaration order
// (for an output, the address of the caller's pointer).
using HookFn = HRESULT (*)(CNode* node, const MemberDesc& member, void* const* args);

// The call context of one member, built on the member's first call (once,
// thread-safely; a failed build is tried again on the next call) and kept
// for the life of the process.
class CCallContextCell {
 public:
  constexpr CCallContextCell() = default;
  CCallContextCell(const CCallContextCell&) = delete;
  CCallContextCell& operator=(const CCallContextCell&) = delete;

  const CCallContext& Get(const MemberDesc& member) {
    if (const CCallContext* context = context_.load(std::memory_order_acquire)) return *context;
    return Build(member);
  }

 private:
  const CCallContext& Build(const MemberDesc& member);

  std::atomic<const CCallContext*> context_{nullptr};
};

struct InterfaceInfo {
  const IID* iid;
  const char* name;  // "IMelcaroZt48SourceACW"
  const char* base;  // "IUnknown", "IIviDriver"
  const char* help;
  const char* className;  // the COM class that implements it: "MelcaroZt48", "MelcaroZt48Step"
};

struct MemberDesc {
  const InterfaceInfo* itf;
  MemberKind kind;
  const char* methodName;  // with its accessor prefix: "get_Voltage"
  const char* name;        // without: "Voltage"
  const char* memberKey;   // "IMelcaroZt48SourceACW.Voltage"
  std::uint16_t flags;
  SimSpec sim;
  const GateDesc* gate;
  const char* command;     // the command template, or null
  const char* readFormat;  // pushed with the command of a reading member, or null
  HookFn hook;
  const char* help;
  ParamList params;
  CCallContextCell* context;

  bool RunsBeforeInit() const { return (flags & kRunsBeforeInit) != 0; }
  bool IsDirectIo() const { return (flags & kDirectIo) != 0; }
  bool ReadsDirectIo() const { return (flags & kDirectRead) == kDirectRead; }
  bool HasOwnTimeout() const { return (flags & kOwnTimeout) != 0; }
  bool WritesUnquotedText() const { return (flags & kUnquotedText) != 0; }
  bool WritesStringData() const { return (flags & kStringData) != 0; }
  bool EndsSession() const { return (flags & kEndsSession) != 0; }
  bool StartsSession() const { return (flags & kStartsSession) != 0; }
  bool Stops() const { return (flags & kStops) != 0; }
};

// One interface with its members in vtable order.
struct InterfaceTable {
  const InterfaceInfo* info;
  std::span<const MemberDesc* const> members;
};

// Every interface of the member rows, in the order of core/member_list.def:
// the driver class's, then IMelcaroZt48Step.
std::span<const InterfaceTable> MemberInterfaces();
// The table of one interface, or null.
const InterfaceTable* FindMemberInterface(std::string_view name);

}  // namespace mezt48
