// The invokers of every member of the rows: the rows expanded into one call
// each through the member's own interface, with typed arguments made from
// text and typed results turned back into text.
#include "members/member_invoke.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include "MelcaroZt48.h"
#include "core/member_type_ops.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/visacom.h"  // IFormattedIO488, which System hands out

namespace mezt48::test {
namespace {

// In hands the member a value. Ret, InOut and InRef hand it an address. InRef differs from InOut
// in that what the member leaves there is not reported.
enum class Dir { In, Ret, InOut, InRef };

using member_detail::kIsArray;
using member_detail::kIsInterface;
using member_detail::ElementVt;

// --- Scalars as text.

template <class T>
bool ParseNumber(std::string_view text, T* value) {
  // The whole text must be a number. from_chars skips no leading space and stops at the first
  // character it can't use, so for an integer "1.5" stops at the point and is refused by the
  // pointer check.
  if constexpr (std::is_floating_point_v<T>) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
  } else {
    long long n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    *value = static_cast<T>(n);
    return true;
  }
}

template <class T>
std::string NumberText(T value) {
  char text[64];
  std::to_chars_result r;
  // Without a precision, to_chars writes the shortest text that reads back as the same value, so
  // 1500.5 gives "1500.5". That text and a 64-bit integer both fit in 64 characters.
  if constexpr (std::is_floating_point_v<T>)
    r = std::to_chars(text, text + sizeof text, value);
  else
    r = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
  return std::string(text, r.ptr);
}

template <class T>
bool ScalarFromText(std::string_view text, T* value) {
  // "<null>" gives a null BSTR and "" an allocated empty one, so a case can tell the two apart.
  if constexpr (std::is_same_v<T, BSTR>) {
    *value = text == "<null>" ? nullptr : BstrFromUtf8(text);
    return true;
  } else {
    return ParseNumber(text, value);
  }
}

template <class T>
std::string ScalarText(const T& value) {
  if constexpr (std::is_same_v<T, BSTR>)
    return value ? BstrToUtf8(value) : "<null>";
  else
    return NumberText(value);
}

// --- Arrays as text: the elements joined by ",".

template <class E>
bool ArrayFromText(std::string_view text, SAFEARRAY** value) {
  *value = nullptr;
  if (text == "<null>") return true;
  std::vector<E> elements;
  // "1,2" takes "1", leaves "2", takes that and leaves nothing. An empty text never enters the
  // loop and gives an array of no elements, which is not the null array of "<null>".
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    E element{};
    // Leaving here, before an array is created, means there is nothing to free and *value is still
    // null.
    if (!ParseNumber(text.substr(0, comma), &element)) return false;
    elements.push_back(element);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  *value = SafeArrayCreateVector(ElementVt<E>(), 0, static_cast<ULONG>(elements.size()));
  void* data = nullptr;
  SafeArrayAccessData(*value, &data);
  // The data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!elements.empty()) std::memcpy(data, elements.data(), elements.size() * sizeof(E));
  SafeArrayUnaccessData(*value);
  return true;
}

template <class E>
std::string ArrayText(SAFEARRAY* array) {
  if (!array) return "<null>";
  // Both bounds are inclusive, so 0 and -1 describe an array of no elements and the loop below
  // adds nothing.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::string text;
  for (LONG i = lower; i <= upper; ++i) {
    E element{};
    SafeArrayGetElement(array, &i, &element);
    if (i > lower) text += ",";
    text += NumberText(element);
  }
  return text;
}

// --- One parameter: its storage, its argument, its text.

template <Dir D, class RowType>
struct Param {
  using C = ComParam<RowType>;
  static constexpr bool kTakesInput = D != Dir::Ret;
  static constexpr bool kGivesOutput = D == Dir::Ret || D == Dir::InOut;
  C value{};

  Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;
  ~Param() {
    // Frees whatever the value holds at the end, be it made from the input text or stored by the
    // member through the address. Two copies would free the same thing twice, which is why copying
    // is deleted.
    if constexpr (std::is_same_v<C, BSTR>) SysFreeString(value);
    else if constexpr (kIsArray<RowType>) {
      if (value) SafeArrayDestroy(value);
    } else if constexpr (kIsInterface<RowType>) {
      if (value) value->Release();
    }
  }
  bool Read(std::string_view text) {
    // There is no text form to make an interface from, so an input for one fails and Call answers
    // E_INVALIDARG.
    if constexpr (kIsArray<RowType>) return ArrayFromText<typename RowType::Element>(text, &value);
    else if constexpr (kIsInterface<RowType>) return false;
    else return ScalarFromText(text, &value);
  }
  std::string Text() const {
    if constexpr (kIsArray<RowType>) return ArrayText<typename RowType::Element>(value);
    else if constexpr (kIsInterface<RowType>) return value ? "<interface>" : "<null>";
    else return ScalarText(value);
  }
  // The return type follows D: the value itself for In, otherwise its address. Param still owns
  // the value after the call in both cases.
  auto Arg() {
    if constexpr (D == Dir::In) return value;
    else return &value;
  }
};

template <class M>
struct ClassOf;
template <class I, class... A>
struct ClassOf<HRESULT (I::*)(A...)> {
  using type = I;
};

// Asks the object for the interface that declares Method, fills the parameters from the texts,
// makes the call and turns the outputs into text. A failure before the call leaves *out as it was.
template <auto Method, class... P>
HRESULT Call(IUnknown* object, const std::vector<std::string>& in, std::vector<std::string>* out) {
  using I = typename ClassOf<decltype(Method)>::type;
  ComPtr<I> itf;
  HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(itf.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // The parameters are built in place, zero or null, and are freed on each return below.
  std::tuple<P...> params;
  std::size_t next = 0;
  bool readable = true;
  // The comma fold runs left to right, which pairs the texts with the parameters in declaration
  // order and passes over Ret ones. Read stands before "&& readable" so that next still advances
  // after a bad text. Parameters beyond the last text keep their initial value.
  std::apply(
      [&](auto&... p) {
        ((std::remove_reference_t<decltype(p)>::kTakesInput && next < in.size()
              ? void(readable = p.Read(in[next++]) && readable)
              : void()),
         ...);
      },
      params);
  if (!readable || next != in.size()) return E_INVALIDARG;  // the case's inputs do not fit the member
  hr = std::apply([&](auto&... p) { return (itf.Get()->*Method)(p.Arg()...); }, params);
  // Outputs are collected whatever the member returned, so a case can also check what a failing
  // call left behind.
  out->clear();
  std::apply(
      [&](auto&... p) {
        ((std::remove_reference_t<decltype(p)>::kGivesOutput ? void(out->push_back(p.Text())) : void()), ...);
      },
      params);
  return hr;
}

// The rows' parameters as Param types.
#define MEZT48_TEST_DIR_In Dir::In
#define MEZT48_TEST_DIR_Value Dir::In
#define MEZT48_TEST_DIR_Ret Dir::Ret
#define MEZT48_TEST_DIR_InOut Dir::InOut
#define MEZT48_TEST_DIR_InRef Dir::InRef
// A row's parameter is a parenthesised group, so writing it after the inner macro's name makes the
// call: (Ret, T, v) becomes Param<Dir::Ret, T>.
#define MEZT48_TEST_PARAM(p) MEZT48_TEST_PARAM_ p
#define MEZT48_TEST_PARAM_(D, Type, Name) Param<MEZT48_TEST_DIR_##D, Type>

// Interface marks and gates expand to nothing, and a member row becomes one Invoker. __VA_OPT__
// drops the comma after the method when a member has no parameters.
const std::vector<Invoker> kInvokers = {
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)                  \
  Invoker{MEZT48_STR(MEZT48_THIS) "." MEZT48_MTEXT(Kind, Name), MEZT48_STR(MEZT48_THIS) "." #Name, \
          &Call<&::MEZT48_THIS::MEZT48_MNAME(Kind, Name) __VA_OPT__(, MEZT48_FOR_EACH(MEZT48_TEST_PARAM, __VA_ARGS__))>},
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"
};

}  // namespace

const std::vector<Invoker>& Invokers() { return kInvokers; }

// Compares with key, not memberKey. The pointer leads into kInvokers, which never changes, so
// callers may keep it.
const Invoker* FindInvoker(std::string_view key) {
  for (const Invoker& i : kInvokers)
    if (key == i.key) return &i;
  return nullptr;
}

}  // namespace mezt48::test
