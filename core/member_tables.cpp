// The member rows expanded into the static descriptors of every COM member,
// the member tables of the interfaces, and the wrappers of the
// implementation layers (core/member_layers.h): each wrapper hands its
// arguments to the entry frame with its descriptor.
#include <algorithm>
#include <string_view>

#include "core/entry_frame.h"
#include "core/melcaro_zt48.h"
#include "core/member_table.h"
#include "core/member_type_ops.h"
#include "core/step.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {
namespace {

// The descriptors: <Interface>_rows::kInfo and <Interface>_rows::<method>.
#include "core/member_descriptors.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"

// The members of each interface in vtable order: <Interface>_rows::kMembers
// (ended by a null entry, so that an interface without rows has a table).
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help) \
  namespace I##_rows {                             \
  constexpr const MemberDesc* kMembers[] = {
#define MEZT48_INTERFACE_END(I) \
  nullptr                       \
  }                             \
  ;                             \
  }
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) &MEZT48_MNAME(Kind, Name),
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"

constexpr InterfaceTable kInterfaces[] = {
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help) {&I##_rows::kInfo, {I##_rows::kMembers, std::size(I##_rows::kMembers) - 1}},
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"
};

}  // namespace

std::span<const InterfaceTable> MemberInterfaces() { return kInterfaces; }

const InterfaceTable* FindMemberInterface(std::string_view name) {
  auto it = std::find_if(std::begin(kInterfaces), std::end(kInterfaces),
                         [name](const InterfaceTable& t) { return name == t.info->name; });
  return it == std::end(kInterfaces) ? nullptr : &*it;
}

// The wrappers: <Interface>Impl::<method> runs the frame on the object that
// ObjectOf gives for the layer. One cast per layer, not per member: the
// sanitizer's checks of each cast would multiply the build time.
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)                          \
  namespace {                                                               \
  [[maybe_unused]] __attribute__((noinline)) Cls* ObjectOf(I##Impl* layer) { return static_cast<Cls*>(layer); } \
  }
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)                          \
  HRESULT MEZT48_CAT(MEZT48_THIS, Impl)::MEZT48_MNAME(Kind, Name)(MEZT48_SIGNATURE(__VA_ARGS__)) {            \
    void* const args[] = {MEZT48_FOR_EACH(MEZT48_PARAM_ADDR, __VA_ARGS__) __VA_OPT__(, ) nullptr};          \
    return EnterMember(ObjectOf(this), MEZT48_CAT(MEZT48_THIS, _rows)::MEZT48_MNAME(Kind, Name), args); \
  }
#define MEZT48_PARAM_ADDR(p) MEZT48_PARAM_ADDR_ p
#define MEZT48_PARAM_ADDR_(Dir, Type, Name) &Name
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"

}  // namespace mezt48
