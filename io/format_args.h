// Type-safe argument lists of the formatted-I/O engines.
//
// A variadic call packs its arguments into a small array of tagged values
// (FormatArg); the printf and scanf engines take them one by one through an
// ArgCursor and check the kind each conversion needs, so a wrong argument is
// E_INVALIDARG instead of undefined behaviour. A query writes with the first
// arguments and reads into the ones that follow through the same cursor.
//
// What packs as what:
//   - whole numbers and enumerations up to 32 bits: Int32 (unsigned values
//     keep their bits); 64-bit whole numbers: Int64; float, double: Double;
//   - std::string, std::string_view: Text (the "$C" string object; also
//     accepted by plain "%s");
//   - BSTR (char16_t*): Bstr; SAFEARRAY*: SafeArray;
//   - any other pointer: Pointer, tagged with its element type and whether
//     the elements may be written (char* and const char* are both strings
//     for the writer; the reader needs the mutable form);
//   - nullptr: Null, which every pointer conversion refuses as a null pointer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "mezt48/platform/oleauto.h"

namespace mezt48 {

enum class ArgType : std::uint8_t { Int32, Int64, Double, Text, Bstr, SafeArray, Pointer, Null };

// Element types of pointer arguments.
enum class ElemType : std::uint8_t {
  Char,       // char: text buffers, characters
  Byte,       // 8-bit unsigned
  Int16,      // short, VARIANT_BOOL
  Int32,      // int, long in the COM sense
  Int64,      // __int64
  Float,
  Double,
  CharPtr,       // an array of writable C strings (char* elements)
  ConstCharPtr,  // an array of C strings to read (const char* elements)
  Bstr,       // BSTR elements
  String,     // std::string elements
  SafeArray,  // SAFEARRAY* elements (a SAFEARRAY** destination)
};

struct FormatArg {
  ArgType type = ArgType::Null;
  ElemType elem = ElemType::Char;  // Pointer only
  bool writable = false;           // Pointer only
  union {
    std::int32_t i32;
    std::int64_t i64;
    double f64;
    const void* ptr;
    BSTR bstr;
    SAFEARRAY* psa;
    struct {
      const char* data;
      std::size_t size;
    } text;
  };
  FormatArg() : i64(0) {}
};

// The arguments of one call, taken strictly in order.
class ArgCursor {
 public:
  ArgCursor() = default;
  ArgCursor(const FormatArg* args, std::size_t count) : args_(args), count_(count) {}
  // The next argument, or null when all are taken.
  const FormatArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }
  std::size_t Position() const { return next_; }
  std::size_t Remaining() const { return count_ - next_; }

 private:
  const FormatArg* args_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

namespace detail {

template <class T>
constexpr bool kAlwaysFalse = false;

// Element type of a pointee type, or false in `ok`.
template <class E>
constexpr ElemType ElemOf() {
  using U = std::remove_cv_t<E>;
  if constexpr (std::is_same_v<U, char>) return ElemType::Char;
  else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, signed char>) return ElemType::Byte;
  else if constexpr (std::is_integral_v<U> && sizeof(U) == 2) return ElemType::Int16;
  else if constexpr (std::is_integral_v<U> && sizeof(U) == 4) return ElemType::Int32;
  else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) return ElemType::Int64;
  else if constexpr (std::is_enum_v<U> && sizeof(U) == 4) return ElemType::Int32;
  else if constexpr (std::is_same_v<U, float>) return ElemType::Float;
  else if constexpr (std::is_same_v<U, double>) return ElemType::Double;
  else if constexpr (std::is_same_v<U, char*>) return ElemType::CharPtr;
  else if constexpr (std::is_same_v<U, const char*>) return ElemType::ConstCharPtr;
  else if constexpr (std::is_same_v<U, BSTR>) return ElemType::Bstr;
  else if constexpr (std::is_same_v<U, std::string>) return ElemType::String;
  else if constexpr (std::is_same_v<U, SAFEARRAY*>) return ElemType::SafeArray;
  else static_assert(kAlwaysFalse<E>, "unsupported pointer argument for a formatted-I/O conversion");
  return ElemType::Char;
}

}  // namespace detail

template <class T>
FormatArg MakeFormatArg(T&& value) {
  using R = std::remove_reference_t<T>;
  using D = std::remove_cv_t<R>;
  FormatArg a;
  if constexpr (std::is_array_v<R>) {
    return MakeFormatArg(static_cast<std::decay_t<R>>(value));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.type = ArgType::Null;
  } else if constexpr (std::is_same_v<D, bool> || ((std::is_integral_v<D> || std::is_enum_v<D>) && sizeof(D) <= 4)) {
    a.type = ArgType::Int32;
    a.i32 = static_cast<std::int32_t>(value);
  } else if constexpr ((std::is_integral_v<D> || std::is_enum_v<D>) && sizeof(D) == 8) {
    a.type = ArgType::Int64;
    a.i64 = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.type = ArgType::Double;
    a.f64 = static_cast<double>(value);
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    a.type = ArgType::Text;
    a.text.data = value.data();
    a.text.size = value.size();
  } else if constexpr (std::is_same_v<D, BSTR>) {
    a.type = ArgType::Bstr;
    a.bstr = value;
  } else if constexpr (std::is_same_v<D, SAFEARRAY*>) {
    a.type = ArgType::SafeArray;
    a.psa = value;
  } else if constexpr (std::is_same_v<D, const OLECHAR*>) {
    static_assert(detail::kAlwaysFalse<T>, "pass a BSTR (SysAllocString) for \"$B\", not a plain UTF-16 text");
  } else if constexpr (std::is_pointer_v<D>) {
    using E = std::remove_pointer_t<D>;
    a.type = ArgType::Pointer;
    a.elem = detail::ElemOf<E>();
    a.writable = !std::is_const_v<E>;
    a.ptr = static_cast<const void*>(value);
  } else {
    static_assert(detail::kAlwaysFalse<T>, "unsupported argument type for a formatted-I/O conversion");
  }
  return a;
}

// The packed arguments of one call: std::array<FormatArg, N>.
template <class... A>
std::array<FormatArg, sizeof...(A)> PackFormatArgs(A&&... args) {
  return {MakeFormatArg(std::forward<A>(args))...};
}

}  // namespace mezt48
