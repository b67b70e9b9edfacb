// The implementation layers of the COM classes: for each interface of the
// member rows a class <Interface>Impl that derives from the interface and
// declares its members; core/member_tables.cpp defines each member as a
// wrapper that runs the entry frame with the member's descriptor. The COM
// classes derive from the layers (MelcaroZt48 from DriverLayers, MelcaroZt48Step
// from IMelcaroZt48StepImpl), so that two interfaces with a member of the
// same name and signature (get_Voltage) each keep their own implementation.
//
// A layer adds no data and no virtual function of its own: a pointer to the
// layer is a pointer to its interface.
#pragma once

#include <type_traits>

#include "MelcaroZt48.h"
#include "core/member_types.h"

namespace mezt48 {

class MelcaroZt48;
class MelcaroZt48Step;
class IIviDriverImpl;
class IIviComponentIdentityImpl;

// The class a layer derives from: its interface, except where the class
// implements two interfaces on one vtable. IIviDriver's members are
// implemented on IMelcaroZt48's vtable (IMelcaroZt48 derives from
// IIviDriver), and IIviComponentIdentity's on IIviDriverIdentity's; the
// layer of the derived interface then derives from the layer of its base.
template <class I>
struct LayerBaseOf {
  using type = I;
};
template <>
struct LayerBaseOf<IIviDriver> {
  using type = IMelcaroZt48;
};
template <>
struct LayerBaseOf<IMelcaroZt48> {
  using type = IIviDriverImpl;
};
template <>
struct LayerBaseOf<IIviComponentIdentity> {
  using type = IIviDriverIdentity;
};
template <>
struct LayerBaseOf<IIviDriverIdentity> {
  using type = IIviComponentIdentityImpl;
};

#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)       \
  class I##Impl : public LayerBaseOf<::I>::type {        \
   public:                                               \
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

// A list of classes, and the same list without the classes that another
// class of the list derives from.
template <class... L>
struct LayerList {};

namespace layer_detail {
template <class Kept, class Rest, class All>
struct MostDerived;
template <class... Kept, class All>
struct MostDerived<LayerList<Kept...>, LayerList<>, All> {
  using type = LayerList<Kept...>;
};
template <class L, class... All>
constexpr bool kIsBaseOfAnother = ((!std::is_same_v<L, All> && std::is_base_of_v<L, All>) || ...);
template <class... Kept, class First, class... Rest, class... All>
struct MostDerived<LayerList<Kept...>, LayerList<First, Rest...>, LayerList<All...>> {
  using type = typename MostDerived<
      std::conditional_t<kIsBaseOfAnother<First, All...>, LayerList<Kept...>, LayerList<Kept..., First>>,
      LayerList<Rest...>, LayerList<All...>>::type;
};
}  // namespace layer_detail

template <class List>
struct MostDerivedLayers;
template <class... L>
struct MostDerivedLayers<LayerList<L...>> {
  using type = typename layer_detail::MostDerived<LayerList<>, LayerList<L...>, LayerList<L...>>::type;
};

// The layers of the driver class, in the order of its interface map: one per
// row file of core/driver_members.def, less those that another layer
// derives from (IIviDriverImpl, IIviComponentIdentityImpl).
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help) , I##Impl
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)
// The list begins with a marker so that every row file can add ", Layer".
struct LayerListStart;
template <class List>
struct WithoutStart;
template <class... L>
struct WithoutStart<LayerList<LayerListStart, L...>> {
  using type = LayerList<L...>;
};
using AllDriverLayers = WithoutStart<LayerList<LayerListStart
#include "core/member_rows.h"
#include "core/driver_members.def"
#include "core/member_rows_end.h"
>>::type;
using DriverLayers = MostDerivedLayers<AllDriverLayers>::type;

}  // namespace mezt48
