// The exported functions that are one COM call each (the rows of
// ivic/functions.def): one template for all of them, and one small class per
// parameter kind (export_shapes.h lists the kinds).
//
// A function runs, in this order: the null checks of its parameters, in
// parameter order (the first null one is reported and nothing else
// happens); the session driver and the COM interface of the method; the
// COM arguments made from the C parameters; the one COM call, whose mapped
// HRESULT is the status; the results delivered, each kind in parameter
// order, by the rules of the C interface (a kind may replace a status of 0
// with its own result, as the string and array rules do).
//
// A Step function (IviCStepCall) resolves its selector to every Step it
// names and makes the call on each in turn, stopping at the first status
// that is not 0.
//
// The COM argument types come from the method's declaration; a C type that
// does not fit them (a ViInt32 over a double) does not compile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "MelcaroZt48.h"
#include "io/response_memory.h"
#include "ivic/accessors.h"
#include "ivic/ivic.h"
#include "ivic/selector.h"
#include "mezt48/platform/visacom.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48 {
namespace ivic_calls {

// The interface and argument types of a COM method.
template <class M>
struct MethodOf;
template <class I, class... A>
struct MethodOf<HRESULT (I::*)(A...)> {
  using Interface = I;
  using Args = std::tuple<A...>;
};

// Whether a C value of type C may be passed as the COM type P: as an
// attribute's value may (ivic/accessors.h), its own type, or a 16-bit
// number as a long.
template <class C, class P>
constexpr bool kPassesAs = std::is_same_v<C, P> || ivic_accessors::kAttributeFits<C, P> ||
                           (std::is_same_v<C, ViInt16> && (std::is_same_v<P, SHORT> || std::is_same_v<P, LONG>));

template <class P, class C>
P ToComValue(C value) {
  static_assert(kPassesAs<C, P>, "the C parameter's type does not fit the COM method's parameter");
  static_assert(!(std::is_integral_v<P> && sizeof(P) < sizeof(C)),
                "the COM parameter is narrower than the C one: a value would be cut to its low bits");
  if constexpr (ivic_accessors::kAttributeFits<C, P>)
    return ivic_accessors::ToCom<P>(value);
  else
    return static_cast<P>(value);
}

// The VARTYPE of a SAFEARRAY of C elements.
template <class T>
constexpr VARTYPE ArrayVt() {
  if constexpr (std::is_same_v<T, ViReal64>) return VT_R8;
  else if constexpr (std::is_same_v<T, ViInt32>) return VT_I4;
  else if constexpr (std::is_same_v<T, ViByte>) return VT_UI1;
  else static_assert(sizeof(T) == 0, "no SAFEARRAY element type for this C type");
  return VT_EMPTY;
}

// --- The kinds. Each has kComArgs (how many COM arguments it makes), a
// CheckNull(vi) (0: go on), and Bind<P...>, made from the kind with the COM
// parameter types it serves: Args() gives the COM arguments, Deliver(vi,
// status) the status after its results are delivered.

struct NoResult {
  ViStatus Deliver(ViSession, ViStatus status) { return status; }
};
struct NoNullCheck {
  ViStatus CheckNull(ViSession) const { return VI_SUCCESS; }
};

template <class C>
struct Value : NoNullCheck {
  static constexpr std::size_t kComArgs = 1;
  C value;
  template <class P>
  struct Bind : NoResult {
    explicit Bind(const Value& k) : value(ToComValue<P>(k.value)) {}
    std::tuple<P> Args() { return {value}; }
    P value;
  };
};

template <class C>
struct Reserved : NoNullCheck {
  static constexpr std::size_t kComArgs = 0;
  template <class... P>
  struct Bind : NoResult {
    explicit Bind(const Reserved&) {}
    std::tuple<> Args() { return {}; }
  };
};

struct Name : NoNullCheck {
  static constexpr std::size_t kComArgs = 1;
  ViConstString text;
  template <class P>
  struct Bind : NoResult {
    static_assert(std::is_same_v<P, BSTR>, "a name is passed as a BSTR");
    explicit Bind(const Name& k) : text(IviCStringToBstr(k.text)) {}
    std::tuple<BSTR> Args() { return {text.Get()}; }
    BStr text;
  };
};

// A pointer the caller must pass.
struct Required {
  const void* pointer;
  const char* name;
  ViStatus CheckNull(ViSession vi) const { return pointer ? VI_SUCCESS : IviCNullParameter(vi, name); }
};

// A whole number the COM method gave, for a C variable of a narrower type
// (a ViInt16 over a long): clamped to the variable's range, its sign kept,
// so that no value wraps round to another (65536 would read 0, which a
// self-test result reads as a pass).
template <class C, class V>
C NarrowResult(V value) {
  if constexpr (std::is_integral_v<C> && std::is_integral_v<V> && sizeof(C) < sizeof(V))
    return static_cast<C>(std::clamp<V>(value, std::numeric_limits<C>::min(), std::numeric_limits<C>::max()));
  else
    return static_cast<C>(value);
}

// A result: the COM method writes a local; the caller's variable receives
// it when the status is not negative (a whole number clamped to its type,
// NarrowResult). FromCaller: the local starts as the caller's value.
template <class C, bool FromCaller>
struct Result : Required {
  static constexpr std::size_t kComArgs = 1;
  Result(C* out, const char* n) : Required{out, n}, out(out) {}
  C* out;
  template <class P>
  struct Bind {
    using V = std::remove_pointer_t<P>;
    static_assert(std::is_pointer_v<P> && kPassesAs<C, V>, "the C result's type does not fit the COM method's");
    explicit Bind(const Result& k) : out(k.out), local(FromCaller ? static_cast<V>(*k.out) : V{}) {}
    std::tuple<V*> Args() { return {&local}; }
    ViStatus Deliver(ViSession, ViStatus status) {
      if (status >= 0) *out = NarrowResult<C>(local);
      return status;
    }
    C* out;
    V local;
  };
};
template <class C>
using Out = Result<C, false>;
template <class C>
using InOut = Result<C, true>;

template <class C>
struct ArrayIn : NoNullCheck {
  static constexpr std::size_t kComArgs = 1;
  ViInt32 count;
  const C* in;
  template <class P>
  struct Bind : NoResult {
    static_assert(std::is_same_v<P, SAFEARRAY**>, "an input array is passed as a pointer to a SAFEARRAY");
    explicit Bind(const ArrayIn& k) : array(IviCMakeArray(ArrayVt<C>(), k.in, k.count, sizeof(C))), raw(array.Get()) {}
    std::tuple<SAFEARRAY**> Args() { return {&raw}; }
    SafeArrayPtr array;
    SAFEARRAY* raw;
  };
};

template <class C>
struct ArrayOut : Required {
  static constexpr std::size_t kComArgs = 1;
  ArrayOut(ViInt32 capacity, C* out, const char* outName, ViInt32* actual, const char* n)
      : Required{actual, n}, capacity(capacity), out(out), outName(outName), actual(actual) {}
  ViInt32 capacity;
  C* out;
  const char* outName;
  ViInt32* actual;
  // The array-return rule for `array`; `whole`: every element reached the
  // caller.
  ViStatus Deliver(ViSession vi, ViStatus status, SAFEARRAY* array, bool* whole = nullptr) const {
    return IviCReturnArray(vi, status, array, capacity, out, outName, actual, whole);
  }
  template <class P>
  struct Bind {
    static_assert(std::is_same_v<P, SAFEARRAY**>, "an array result comes back as a SAFEARRAY");
    explicit Bind(const ArrayOut& k) : kind(k) {}
    std::tuple<SAFEARRAY**> Args() { return {array.Out()}; }
    ViStatus Deliver(ViSession vi, ViStatus status) { return kind.Deliver(vi, status, array.Get()); }
    const ArrayOut& kind;
    SafeArrayPtr array;
  };
};

// An array result whose array is required as its count is: a null array is
// refused ("Parameter N is VI_NULL.") before anything goes out, where the
// call would have the tester measure, or hand over what it measured, only
// for the list to be dropped.
template <class C>
struct RequiredArrayOut : ArrayOut<C> {
  using ArrayOut<C>::ArrayOut;
  ViStatus CheckNull(ViSession vi) const {
    if (!this->out) return IviCNullParameter(vi, this->outName);
    return ArrayOut<C>::CheckNull(vi);
  }
};

// An array result that the instrument forgets once sent (Data Remove): the
// array-return rule over the reply that an earlier call of the function
// kept, when there is one, in place of the COM call (the instrument is not
// asked); a reply that the caller's array did not take whole (too small,
// null) is kept for the next call (IviCKeptReply). `function` stands for
// the C function (its __func__).
template <class C>
struct RemovedArrayOut : ArrayOut<C> {
  RemovedArrayOut(ViSession vi, const void* function, ViInt32 capacity, C* out, const char* outName,
                  ViInt32* actual, const char* n)
      : ArrayOut<C>(capacity, out, outName, actual, n), vi(vi), function(function) {}
  ViSession vi;
  const void* function;
  template <class P>
  struct Bind {
    static_assert(std::is_same_v<P, SAFEARRAY**>, "an array result comes back as a SAFEARRAY");
    explicit Bind(const RemovedArrayOut& k) : kind(k), reply(k.vi, k.function) {}
    bool AnsweredByKeptReply() const { return reply.Answers(); }
    std::tuple<SAFEARRAY**> Args() { return {reply.ArrayOut(ArrayVt<C>())}; }
    ViStatus Deliver(ViSession vi, ViStatus status) {
      bool whole = true;
      const VARIANT& array = reply.Reply();
      status = kind.Deliver(vi, status, array.vt & VT_ARRAY ? array.parray : nullptr, &whole);
      reply.Delivered(whole);
      return status;
    }
    const RemovedArrayOut& kind;
    IviCKeptReply reply;
  };
};

// Text into the caller's buffer by the string-return rule, when the status
// is not negative; a status of 0 becomes the rule's result.
inline ViStatus DeliverText(ViStatus status, BSTR text, ViInt32 size, ViChar* buffer) {
  if (status < 0) return status;
  ViInt32 rule = IviCCopyBstrToBuffer(text, size, buffer);
  return status == VI_SUCCESS ? rule : status;
}

struct StringOut : NoNullCheck {
  static constexpr std::size_t kComArgs = 1;
  ViInt32 size;
  ViChar* buffer;
  template <class P>
  struct Bind {
    static_assert(std::is_same_v<P, BSTR*>, "a text result comes back as a BSTR");
    explicit Bind(const StringOut& k) : kind(k) {}
    std::tuple<BSTR*> Args() { return {text.Out()}; }
    ViStatus Deliver(ViSession, ViStatus status) { return DeliverText(status, text.Get(), kind.size, kind.buffer); }
    const StringOut& kind;
    BStr text;
  };
};

// The count of a byte transfer (ReturnCount) says what the transfer did on
// every way out, as on a success: it starts at 0, so that a call that fails
// before its read or write, and a read that fails, report none.
inline void StartCount(ViInt64* returned) {
  if (returned) *returned = 0;
}

// One response read as bytes into the caller's buffer: at most `count`
// bytes; the rest of the response is lost. The count is the only bound the
// function has on the caller's buffer, and the instrument sets the length
// of a response: a count below 0 is refused before anything is read
// (0xBFFA0010, its text naming Count and saying to pass the buffer's
// size), so that no response is written past the buffer's end.
// A read that ended at the termination character ended as it should: VISA's
// success code for it, which the direct read passes on and the status table
// does not know, counts as success.
struct BytesOut : Required {
  static constexpr std::size_t kComArgs = 1;
  BytesOut(ViInt64 count, ViByte* buffer, ViInt64* returned)
      : Required{returned, "ReturnCount"}, count(count), buffer(buffer), returned(returned) {
    StartCount(returned);
  }
  ViStatus CheckNull(ViSession vi) const {
    if (ViStatus st = Required::CheckNull(vi)) return st;
    return count < 0 ? IviCNegativeCount(vi, count) : VI_SUCCESS;
  }
  ViInt64 count;
  ViByte* buffer;
  ViInt64* returned;
  template <class P>
  struct Bind {
    static_assert(std::is_same_v<P, SAFEARRAY**>, "bytes come back as a SAFEARRAY");
    // The response is read whole, but only as much of it as the count
    // takes is kept: the rest is dropped as it comes. (A count of 2^31 or
    // more takes every response whole: none is longer.) Up to that count it
    // goes straight into the caller's buffer, which the array handed back
    // lies over (io/response_memory.h).
    explicit Bind(const BytesOut& k)
        : kind(k),
          keepBefore(VisaCom_SetWholeReplyKeep(k.count > 0x7FFFFFFF ? VisaCom_kKeepWhole
                                                                    : static_cast<std::size_t>(k.count))),
          memoryBefore(SetResponseMemory(k.buffer && k.count > 0 && k.count <= 0x7FFFFFFF
                                             ? ResponseMemory{k.buffer, static_cast<std::size_t>(k.count)}
                                             : ResponseMemory{})) {}
    ~Bind() {
      SetResponseMemory(memoryBefore);
      VisaCom_SetWholeReplyKeep(keepBefore);
    }
    Bind(const Bind&) = delete;
    Bind& operator=(const Bind&) = delete;
    std::tuple<SAFEARRAY**> Args() { return {array.Out()}; }
    static HRESULT Settle(HRESULT hr) { return hr == VISA_S_TERM_CHAR ? S_OK : hr; }
    ViStatus Deliver(ViSession vi, ViStatus status) {
      if (status < 0) return status;
      // The bound is compared in 64 bits, so a count of 2^32 or more never
      // becomes a small bound.
      ViInt32 copied = 0;
      ViStatus result = IviCReturnArray(vi, VI_SUCCESS, array.Get(),
                                        kind.count > 0x7FFFFFFF ? ViInt32{-1} : static_cast<ViInt32>(kind.count),
                                        kind.buffer, "Buffer", &copied);
      if (result == VI_SUCCESS) *kind.returned = copied;
      return status == VI_SUCCESS ? result : status;
    }
    const BytesOut& kind;
    const std::size_t keepBefore;
    const ResponseMemory memoryBefore;
    SafeArrayPtr array;
  };
};

// Bytes from the caller's buffer: a vector of `count` bytes over the
// caller's memory, which the method only reads (at most 2^31 - 1; a null
// buffer or a negative count passes a null SAFEARRAY);
// the count the COM method wrote is returned, also where the write failed
// (the bytes that went out before it). The count is judged in 64 bits: a
// negative one never becomes a positive 32-bit count.
struct BytesIn : Required {
  static constexpr std::size_t kComArgs = 2;
  BytesIn(ViInt64 count, const ViByte* buffer, ViInt64* returned)
      : Required{returned, "ReturnCount"}, count(count), buffer(buffer), returned(returned) {
    StartCount(returned);
  }
  ViInt64 count;
  const ViByte* buffer;
  ViInt64* returned;
  template <class P, class Q>
  struct Bind {
    static_assert(std::is_same_v<P, SAFEARRAY**> && std::is_same_v<Q, LONGLONG*>,
                  "bytes are written from a SAFEARRAY and counted in a 64-bit result");
    explicit Bind(const BytesIn& k)
        : kind(k),
          array(IviCViewBytes(k.buffer, k.count < 0 ? ViInt32{-1}
                                                   : static_cast<ViInt32>(std::min<ViInt64>(k.count, 0x7FFFFFFF)))),
          raw(array.Get()) {}
    std::tuple<SAFEARRAY**, LONGLONG*> Args() { return {&raw, &written}; }
    ViStatus Deliver(ViSession, ViStatus status) {
      *kind.returned = written;
      return status;
    }
    const BytesIn& kind;
    SafeArrayPtr array;
    SAFEARRAY* raw;
    LONGLONG written = 0;
  };
};

// --- The call.

// The COM parameter types of one kind: those at [Offset, Offset + Count).
template <class Args, std::size_t Offset, class Seq>
struct SliceOf;
template <class Args, std::size_t Offset, std::size_t... I>
struct SliceOf<Args, Offset, std::index_sequence<I...>> {
  template <class K>
  using BindOf = typename K::template Bind<std::tuple_element_t<Offset + I, Args>...>;
};

template <class... K>
constexpr std::size_t ComArgCount() {
  return (std::size_t{0} + ... + K::kComArgs);
}

// The offset of the Index-th kind's first COM argument.
template <std::size_t Index, class... K>
constexpr std::size_t OffsetOf() {
  constexpr std::size_t counts[] = {K::kComArgs..., 0};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < Index; ++i) offset += counts[i];
  return offset;
}

template <class Args, std::size_t Index, class... K>
using BindAt = typename SliceOf<Args, OffsetOf<Index, K...>(),
                                std::make_index_sequence<std::tuple_element_t<Index, std::tuple<K...>>::kComArgs>>::
    template BindOf<std::tuple_element_t<Index, std::tuple<K...>>>;

// The HRESULT of the COM call as a kind settles it (Bind::Settle, where a
// kind has one), before it is mapped.
template <class B>
HRESULT SettledBy(B& bound, HRESULT hr) {
  if constexpr (requires { bound.Settle(hr); })
    return bound.Settle(hr);
  else
    return hr;
}

// Whether a kind stands in for the COM call with a reply an earlier call
// kept (RemovedArrayOut).
template <class B>
bool AnsweredByKeptReply(const B& bound) {
  if constexpr (requires { bound.AnsweredByKeptReply(); })
    return bound.AnsweredByKeptReply();
  else
    return false;
}

// The null checks of the kinds in order: the first failure, or 0.
template <class... K>
ViStatus CheckNulls([[maybe_unused]] ViSession vi, const K&... kinds) {
  ViStatus status = VI_SUCCESS;
  ((status == VI_SUCCESS ? void(status = kinds.CheckNull(vi)) : void()), ...);
  return status;
}

// One COM call on `object` with the kinds bound to the method's parameters
// (none where a kind answers with a reply kept from an earlier call): the
// mapped status after every kind delivered its results.
template <auto Method, class I, class... K, std::size_t... Index>
ViStatus CallBound(ViSession vi, I* object, std::index_sequence<Index...>, const K&... kinds) {
  using Args = typename MethodOf<decltype(Method)>::Args;
  static_assert(ComArgCount<K...>() == std::tuple_size_v<Args>,
                "the row's parameters do not make the COM method's arguments");
  [[maybe_unused]] std::tuple<BindAt<Args, Index, K...>...> bound(kinds...);
  HRESULT hr = S_OK;
  if (!(false || ... || AnsweredByKeptReply(std::get<Index>(bound)))) {
    auto args = std::tuple_cat(std::get<Index>(bound).Args()...);
    hr = std::apply([object](auto... a) { return (object->*Method)(a...); }, args);
  }
  ((hr = SettledBy(std::get<Index>(bound), hr)), ...);
  ViStatus status = IviCMapHresult(vi, hr);
  ((status = std::get<Index>(bound).Deliver(vi, status)), ...);
  return status;
}

}  // namespace ivic_calls

// A function over one COM method of the session driver.
template <auto Method, class... K>
ViStatus IviCCall(ViSession vi, const K&... kinds) {
  using I = typename ivic_calls::MethodOf<decltype(Method)>::Interface;
  return IviCGuard(vi, [&]() -> ViStatus {
    if (ViStatus st = ivic_calls::CheckNulls(vi, kinds...)) return st;
    ComPtr<I> object;
    if (ViStatus st = IviCGetInterface(vi, &object)) return st;
    return ivic_calls::CallBound<Method>(vi, object.Get(), std::index_sequence_for<K...>{}, kinds...);
  });
}

// A function over one method of IMelcaroZt48Step on every Step that the
// selector names, in the selector's order, until a status is not 0. A
// selector that names no Step gives 0.
template <auto Method, class... K>
ViStatus IviCStepCall(ViSession vi, ViConstString selector, const K&... kinds) {
  static_assert(std::is_same_v<typename ivic_calls::MethodOf<decltype(Method)>::Interface, IMelcaroZt48Step>,
                "a Step function calls a member of IMelcaroZt48Step");
  return IviCGuard(vi, [&]() -> ViStatus {
    if (ViStatus st = ivic_calls::CheckNulls(vi, kinds...)) return st;
    return IviCForEachStep(vi, selector, [&](IMelcaroZt48Step* step) {
      return ivic_calls::CallBound<Method>(vi, step, std::index_sequence_for<K...>{}, kinds...);
    });
  });
}

}  // namespace mezt48
