/*
 * Looks up element descriptions in the kElements table and uses them to convert single numbers
 * between double, an element's stored form and text. A caller finds an ElementInfo by code or
 * VARTYPE and passes it on; its narrowing and code then select the conversion. No state is kept
 * between calls.
 */
#include "io/io_elements.h"

#include <cmath>
#include <cstring>

#include "io/number_format.h"

namespace mezt48 {
namespace {

// Copying bytes lets `out` point at unaligned storage, which a cast pointer could not.
template <class T>
void Store(void* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

template <class T>
T Load(const void* in) {
  T value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

}  // namespace

// A String match without withStrings gives nullptr, just as an unknown code does.
const ElementInfo* ElementByCode(LONG code, bool withStrings) {
  for (const ElementInfo& e : kElements)
    if (static_cast<LONG>(e.code) == code) return e.code == ElementCode::String && !withStrings ? nullptr : &e;
  return nullptr;
}

const ElementInfo* ElementByVartype(VARTYPE vt, bool withStrings) {
  for (const ElementInfo& e : kElements)
    if (e.vt == vt) return e.code == ElementCode::String && !withStrings ? nullptr : &e;
  return nullptr;
}

// On false, nothing has been written to `out`.
bool NarrowNumber(const ElementInfo& elem, double value, void* out) {
  switch (elem.narrowing) {
    case Narrowing::None:
      Store(out, value);
      return true;
    case Narrowing::TowardZero:
      // A value that is not a number has no whole-number form: converting it
      // would store an arbitrary value, so it counts as out of range.
      if (std::isnan(value) || value < elem.low || value > elem.high) return false;
      // The limits were tested before the fraction is dropped: were high 255, 255.5 would fail
      // although it truncates to 255.
      switch (elem.code) {
        case ElementCode::Byte: Store(out, static_cast<BYTE>(value)); break;
        case ElementCode::Short: Store(out, static_cast<SHORT>(value)); break;
        default: Store(out, static_cast<LONG>(value)); break;
      }
      return true;
    case Narrowing::Float: {
      double magnitude = std::fabs(value);
      // NaN skips the range test and is stored as a float NaN.
      if (!std::isnan(value) && magnitude > elem.low && (magnitude < elem.floatMin || magnitude > elem.high))
        return false;
      Store(out, static_cast<float>(value));
      return true;
    }
  }
  return false;
}

std::string NarrowingFailureText(const ElementInfo& elem, double value) {
  TextBuf text;
  AppendReal(text, PrintfSpec{}, 'e', value);
  return "Overflow or underflow reading value of '" + std::string(text.view()) + "' into a " + elem.name + ".";
}

// Codes without a case are read as a double, so `data` must then hold sizeof(double) bytes.
double ElementToDouble(const ElementInfo& elem, const void* data) {
  switch (elem.code) {
    case ElementCode::Byte: return Load<BYTE>(data);
    case ElementCode::Short: return Load<SHORT>(data);
    case ElementCode::Long: return Load<LONG>(data);
    case ElementCode::Float: return Load<float>(data);
    default: return Load<double>(data);
  }
}

// TowardZero elements lose their fraction, 2.9 giving 2; the value must fit std::int64_t.
std::string NumberText(const ElementInfo& elem, double value) {
  TextBuf text;
  if (elem.narrowing == Narrowing::TowardZero)
    AppendInteger(text, PrintfSpec{}, 'd', static_cast<std::int64_t>(value));
  else
    AppendReal(text, PrintfSpec{}, 'f', value);
  return std::string(text.view());
}

}  // namespace mezt48
