// The implementation layers of the COM classes: for each interface of the
// member rows a class <Interface>Impl that derives from the interface and
// declares its members; core/member_tables.cpp defines each member as a
// wrapper that runs the entry frame with the member's descriptor. The COM
// classes derive from the layers (MelcaroZt48 from IMelcaroZt48Impl,
// IIviDriverOperationImpl, ...; MelcaroZt48Step from IMelcaroZt48StepImpl),
// so that two interfaces with a member of the same name and signature
// (get_Voltage) each keep their own implementation.
//
// A layer adds no data and no virtual function of its own: a pointer to the
// layer is a pointer to its interface.
#pragma once

#include "MelcaroZt48.h"
#include "core/member_types.h"

namespace mezt48 {

class MelcaroZt48;
class MelcaroZt48Step;

#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help) \
  class I##Impl : public MEZT48_IMPL_BASE {        \
   public:                                         \
    using Class = ::mezt48::Cls;
#define MEZT48_INTERFACE_END(I) \
  }                             \
  ;
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) \
  HRESULT MEZT48_MNAME(Kind, Name)(MEZT48_SIGNATURE(__VA_ARGS__)) override;
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"

}  // namespace mezt48
