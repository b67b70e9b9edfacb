// The attribute table of the C interface: attribute ID to C type and the
// two accessors that read and write the attribute. The rows are in
// ivic/attributes.def; the table is a constant array sorted by ID when the
// library is compiled and searched without allocating.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "mezt48.h"

namespace mezt48 {

// The accessor function types of a C type, its type code and name.
template <class T>
struct IviCAccess;

#define MEZT48_IVIC_ACCESS(T, Code, GetArgs, SetArg)                         \
  template <>                                                                \
  struct IviCAccess<T> {                                                     \
    using Getter = ViStatus (*)(ViSession, ViConstString, MEZT48_UNPAREN GetArgs); \
    using Setter = ViStatus (*)(ViSession, ViConstString, SetArg);           \
    static constexpr ViUInt32 kType = Code;                                  \
    static constexpr const char* kName = #T;                                 \
  };
#define MEZT48_UNPAREN(...) __VA_ARGS__
MEZT48_IVIC_ACCESS(ViInt32, 1, (ViInt32*), ViInt32)
MEZT48_IVIC_ACCESS(ViReal64, 3, (ViReal64*), ViReal64)
MEZT48_IVIC_ACCESS(ViBoolean, 4, (ViBoolean*), ViBoolean)
MEZT48_IVIC_ACCESS(ViSession, 5, (ViSession*), ViSession)
MEZT48_IVIC_ACCESS(ViString, 6, (ViInt32, ViChar*), ViConstString)
#undef MEZT48_IVIC_ACCESS
#undef MEZT48_UNPAREN

// The name of a type code ("ViInt32", ...), or "" for an unknown code.
const char* IviCTypeName(ViUInt32 type);

// The values that a ViInt32 attribute's setter takes: the range of its COM
// property's type, narrower than a ViInt32 for the status registers
// (16-bit), the whole ViInt32 range otherwise.
struct IviCValueRange {
  ViInt32 low;
  ViInt32 high;
  constexpr bool Holds(ViInt32 value) const { return value >= low && value <= high; }
};
inline constexpr IviCValueRange kIviCWholeInt32 = {-2147483647 - 1, 2147483647};

// One entry: ID, type code, getter and setter (either may be missing), the
// range of a ViInt32 setter, and the COM interface and property it reaches
// (for diagnostics and tests).
struct CIviCAttributeInfo {
  // The getters (Get true) or setters of every type; the member that is
  // set is the one of `type` (the others are never read).
  template <bool Get>
  union Accessors {
    template <class T>
    using Fn = std::conditional_t<Get, typename IviCAccess<T>::Getter, typename IviCAccess<T>::Setter>;
    std::nullptr_t none;
    Fn<ViInt32> int32;
    Fn<ViReal64> real64;
    Fn<ViBoolean> boolean;
    Fn<ViSession> session;
    Fn<ViString> string;
  };
  using Getter = Accessors<true>;
  using Setter = Accessors<false>;

  ViAttr id;
  ViUInt32 type;
  Getter getter;
  Setter setter;
  IviCValueRange range;
  const char* interfaceName;
  const char* propertyName;

  template <class T>
  static constexpr CIviCAttributeInfo Make(ViAttr id, typename IviCAccess<T>::Getter get,
                                           typename IviCAccess<T>::Setter set, IviCValueRange range,
                                           const char* interfaceName, const char* propertyName) {
    return {id,    IviCAccess<T>::kType, Slot<T, Getter>(get), Slot<T, Setter>(set),
            range, interfaceName,        propertyName};
  }

  // The accessors typed as T; only valid when `type` is T's code.
  template <class T>
  typename IviCAccess<T>::Getter GetterOf() const {
    return Member<T>(getter);
  }
  template <class T>
  typename IviCAccess<T>::Setter SetterOf() const {
    return Member<T>(setter);
  }
  bool HasGetter() const { return IsSet(getter); }
  bool HasSetter() const { return IsSet(setter); }

 private:
  template <class T, class U, class F>
  static constexpr U Slot(F f) {
    if constexpr (std::is_same_v<T, ViInt32>) return U{.int32 = f};
    else if constexpr (std::is_same_v<T, ViReal64>) return U{.real64 = f};
    else if constexpr (std::is_same_v<T, ViBoolean>) return U{.boolean = f};
    else if constexpr (std::is_same_v<T, ViSession>) return U{.session = f};
    else return U{.string = f};
  }
  template <class T, class U>
  static auto Member(const U& u) {
    if constexpr (std::is_same_v<T, ViInt32>) return u.int32;
    else if constexpr (std::is_same_v<T, ViReal64>) return u.real64;
    else if constexpr (std::is_same_v<T, ViBoolean>) return u.boolean;
    else if constexpr (std::is_same_v<T, ViSession>) return u.session;
    else return u.string;
  }
  template <class U>
  bool IsSet(const U& u) const {
    switch (type) {
      case IviCAccess<ViInt32>::kType: return u.int32 != nullptr;
      case IviCAccess<ViReal64>::kType: return u.real64 != nullptr;
      case IviCAccess<ViBoolean>::kType: return u.boolean != nullptr;
      case IviCAccess<ViSession>::kType: return u.session != nullptr;
      case IviCAccess<ViString>::kType: return u.string != nullptr;
      default: return false;
    }
  }
};

// The checks of a typed attribute function of type code `type` (a Get
// function when `get` is true) on the entry `info` of `id`, in this order:
// no entry (0xBFFA000C), another type (0xBFFA0015), no getter (0xBFFA000E)
// or no setter (0xBFFA000D); each is recorded on `vi` with its text. 0 when
// the accessor may be called. (SetAttributeViInt32 then refuses a value
// outside the entry's range with 0xBFFA0010, nothing sent.)
ViStatus IviCCheckAttributeAccess(ViSession vi, ViAttr id, const CIviCAttributeInfo* info, ViUInt32 type, bool get);
// The entry of an ID, or null.
const CIviCAttributeInfo* IviCFindAttribute(ViAttr id);
// Every entry, in ID order.
std::span<const CIviCAttributeInfo> IviCAttributeTable();

}  // namespace mezt48
