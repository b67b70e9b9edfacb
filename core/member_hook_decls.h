// The declarations of the members' own hooks (rows with the hook CUSTOM),
// for inclusion inside the body of a COM class, after defining
// MEZT48_HOOK_ROWS as the row list of the class:
//
//   #define MEZT48_HOOK_ROWS "core/driver_members.def"
//   #include "core/member_hook_decls.h"
//
// Each hook is a virtual of the class named Interface_Method
// (IMelcaroZt48Data_Remove) with the member's own parameters; its body is
// written in the interface's folder.
// No include guard: every class includes it.

#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) \
  MEZT48_CAT(MEZT48_HOOK_DECL_, Hook)(MEZT48_HOOKNAME(Kind, Name), __VA_ARGS__)
#define MEZT48_HOOK_DECL_CUSTOM(HookName, ...) virtual HRESULT HookName(MEZT48_SIGNATURE(__VA_ARGS__));
#define MEZT48_HOOK_DECL_QUERY(HookName, ...)
#define MEZT48_HOOK_DECL_COMMAND(HookName, ...)
#define MEZT48_HOOK_DECL_QUERY_NO_POLL(HookName, ...)
#define MEZT48_HOOK_DECL_QUERY_LATCHED(HookName, ...)
#define MEZT48_HOOK_DECL_NAVIGATE(HookName, ...)
#include "core/member_rows.h"
#include MEZT48_HOOK_ROWS
#include "core/member_rows_end.h"
#undef MEZT48_HOOK_ROWS
