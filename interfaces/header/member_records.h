// The member rows of every interface as constant data, for the programs
// that write the public headers at build time (make_header.cpp for
// MelcaroZt48.h, ivic/header for mezt48.h): one record per interface,
// member and parameter, in row order.
#pragma once

namespace mezt48::header {

// 'I' an interface (a: name, b: base, c: IID, d: help string); 'M' a member
// of the interface before it (a: kind GET, PUT or METHOD, b: name, c: help
// string); 'P' a parameter of the member before it (a: direction, b: type,
// c: name).
struct MemberRecord {
  char tag;
  const char* a;
  const char* b;
  const char* c;
  const char* d;
};

inline constexpr MemberRecord kMemberRecords[] = {
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help) {'I', #I, #Base, Guid, Help},
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) \
  {'M', #Kind, #Name, Help, nullptr}, MEZT48_FOR_EACH(MEZT48_GEN_PARAM, __VA_ARGS__) __VA_OPT__(, )
#define MEZT48_GEN_PARAM(p) MEZT48_GEN_PARAM_ p
#define MEZT48_GEN_PARAM_(Dir, Type, Name) {'P', #Dir, #Type, #Name, nullptr}
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"
#undef MEZT48_GEN_PARAM
#undef MEZT48_GEN_PARAM_
};

}  // namespace mezt48::header
