// The type words of the member rows: what a row writes in its type column
// and the C++ parameter type each stands for.
//
//   double, LONG, SHORT, LONGLONG, VARIANT_BOOL, BSTR    themselves
//   MelcaroZt48PolarityEnum (any enumeration)            itself
//   ArrayOf<double> (ArrayOf<BYTE>, ArrayOf<SomeEnum>)   SAFEARRAY*, an array of that element type
//   Itf<IMelcaroZt48System>                              IMelcaroZt48System*, an interface pointer
//
// A row's output is one pointer level more: Ret(double) is double*,
// Ret(Itf<IMelcaroZt48System>) is IMelcaroZt48System**.
#pragma once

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

}  // namespace mezt48
