// The type words of the member rows: what a row writes in its type column
// and the C++ parameter type each stands for.
//
//   double, LONG, SHORT, LONGLONG, VARIANT_BOOL, BSTR    themselves
//   Volts, Amperes, Ohms, Seconds, Hertz, Coulombs,      double: a real number that is that quantity of
//   Percent                                              the tester (core/quantities.h)
//   MelcaroZt48PolarityEnum (any enumeration)            itself
//   ArrayOf<double> (ArrayOf<BYTE>, ArrayOf<SomeEnum>)   SAFEARRAY*, an array of that element type
//   Itf<IMelcaroZt48System>                              IMelcaroZt48System*, an interface pointer
//
// A row's output is one pointer level more: Ret(double) is double*,
// Ret(Itf<IMelcaroZt48System>) is IMelcaroZt48System**.
#pragma once

#include <string_view>
#include <type_traits>

#include "core/quantities.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

template <class E>
struct ArrayOf {
  using Element = E;
};
template <class I>
struct Itf {
  using Interface = I;
};

template <class T>
struct ComParamOf {
  using type = T;
};
template <class E>
struct ComParamOf<ArrayOf<E>> {
  using type = SAFEARRAY*;
};
template <class I>
struct ComParamOf<Itf<I>> {
  using type = I*;
};
// The C++ type of a parameter whose row type is T.
template <class T>
using ComParam = typename ComParamOf<T>::type;

// The format a property's type implies (the short row forms of
// core/member_rows.h): a double reads "%lf" and writes "%0.15lg", a LONG
// "%d", a SHORT "%hd", a VARIANT_BOOL or an enumeration its keyword
// ("%{Type}[^\n]" and "%{Type}s"). `typeWord` is the row's type word, which
// tells VARIANT_BOOL from SHORT; the candidates are given in that order, and
// a type without an implied format does not compile.
template <class T>
consteval const char* ImpliedFormat(std::string_view typeWord, const char* real, const char* whole,
                                    const char* whole16, const char* keyword) {
  if constexpr (std::is_same_v<T, double>) {
    return real;
  } else if constexpr (std::is_same_v<T, LONG>) {
    return whole;
  } else if constexpr (std::is_same_v<T, SHORT>) {
    return typeWord == "VARIANT_BOOL" ? keyword : whole16;
  } else {
    static_assert(std::is_enum_v<T>, "no implied format for this type: write the formats out (long row form)");
    return keyword;
  }
}

}  // namespace mezt48
