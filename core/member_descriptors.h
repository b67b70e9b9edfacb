// The descriptor expansion of the member rows: for each interface a
// namespace <Interface>_rows with its InterfaceInfo kInfo and, for each
// member, a constexpr MemberDesc named after the method (get_Voltage,
// Remove) with its call-context cell. Include inside a namespace of the
// includer (the descriptors have internal linkage there), then the rows,
// then core/member_rows_end.h:
//
//   namespace mezt48 { namespace {
//   #include "core/member_descriptors.h"
//   #include "core/member_list.def"
//   #include "core/member_rows_end.h"
//   } }
//
// MEZT48_CUSTOM_HOOK(HookName) gives the HookFn of a CUSTOM row; by default
// the class's virtual of that name. Tests define it before this file to use
// hooks of their own.
//
// The includer includes core/member_type_ops.h and core/entry_frame.h
// first, at namespace scope.
// No include guard: every expansion includes it again.

#ifndef MEZT48_CUSTOM_HOOK
#define MEZT48_CUSTOM_HOOK(HookName) &::mezt48::CallHook<&ClassOf::HookName>
#endif

#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)                                                  \
  namespace I##_rows {                                                                              \
  static_assert(std::string_view(#I) == MEZT48_STR(MEZT48_THIS), "the rows name another interface"); \
  using ClassOf = ::mezt48::Cls;                                                                    \
  constexpr ::mezt48::InterfaceInfo kInfo{&::I::iid, #I, #Base, Help, #Cls};
#define MEZT48_INTERFACE_END(I) }
#define MEZT48_GATE(Name, Models, Families)                                                   \
  constexpr ::mezt48::GateDesc Name##_lists{{MEZT48_LIST Models}, {MEZT48_LIST Families}}; \
  static_assert(::mezt48::GateNamesAreKnown(Name##_lists),                                \
                "the gate " #Name " names a model or a family that no model has");        \
  constexpr const ::mezt48::GateDesc* Name = &Name##_lists;
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)                            \
  constinit ::mezt48::CCallContextCell MEZT48_CAT(context_, MEZT48_MNAME(Kind, Name));                         \
  constexpr ::mezt48::MemberDesc MEZT48_MNAME(Kind, Name){                                                     \
      &kInfo,                                                                                                 \
      MEZT48_CAT(MEZT48_KIND_, Kind),                                                                         \
      MEZT48_MTEXT(Kind, Name),                                                                               \
      #Name,                                                                                                  \
      MEZT48_STR(MEZT48_THIS) "." #Name,                                                                      \
      Flags,                                                                                                  \
      Sim,                                                                                                    \
      Gate,                                                                                                   \
      Command,                                                                                                \
      Read,                                                                                                   \
      MEZT48_CAT(MEZT48_HOOK_, Hook)(MEZT48_HOOKNAME(Kind, Name)),                                            \
      Help,                                                                                                   \
      ::mezt48::MakeParamList(MEZT48_FOR_EACH(MEZT48_PARAM_DESC, __VA_ARGS__)),                               \
      &MEZT48_CAT(context_, MEZT48_MNAME(Kind, Name))};

#define MEZT48_KIND_GET ::mezt48::MemberKind::Get
#define MEZT48_KIND_PUT ::mezt48::MemberKind::Put
#define MEZT48_KIND_METHOD ::mezt48::MemberKind::Method
#define MEZT48_HOOK_QUERY(HookName) &::mezt48::DefaultQueryHook
#define MEZT48_HOOK_COMMAND(HookName) &::mezt48::DefaultCommandHook
#define MEZT48_HOOK_QUERY_NO_POLL(HookName) &::mezt48::DefaultQueryNoPollHook
#define MEZT48_HOOK_QUERY_LATCHED(HookName) &::mezt48::LatchedQueryHook
#define MEZT48_HOOK_NAVIGATE(HookName) &::mezt48::NavigateHook<ClassOf>
#define MEZT48_HOOK_CUSTOM(HookName) MEZT48_CUSTOM_HOOK(HookName)
#define MEZT48_PARAM_DESC(p) MEZT48_PARAM_DESC_ p
#define MEZT48_PARAM_DESC_(Dir, Type, Name) MEZT48_CAT(MEZT48_PARAM_DESC_, Dir)(Type, Name)
#define MEZT48_PARAM_DESC_In(Type, Name) ::mezt48::MakeParam<Type>(#Name, #Name, ::mezt48::ParamDir::In, #Type)
#define MEZT48_PARAM_DESC_Value(Type, Name) ::mezt48::MakeParam<Type>("Val", "val", ::mezt48::ParamDir::In, #Type)
#define MEZT48_PARAM_DESC_Ret(Type, Name) ::mezt48::MakeParam<Type>("Val", "val", ::mezt48::ParamDir::Ret, #Type)
#define MEZT48_PARAM_DESC_InOut(Type, Name) \
  ::mezt48::MakeParam<Type>(#Name, #Name, ::mezt48::ParamDir::InOut, #Type)
#define MEZT48_PARAM_DESC_InRef(Type, Name) \
  ::mezt48::MakeParam<Type>(#Name, "*" #Name, ::mezt48::ParamDir::InRef, #Type)

#include "core/member_rows.h"
