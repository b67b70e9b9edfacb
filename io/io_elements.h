// The element types of the session's typed operations (numbers, lists and
// IEEE 488.2 blocks) as one table: type code, size, VARTYPE, the piece by
// which list arrays grow, the narrowing range of a number read as a double
// and the name the range failure gives it.
//
//   const ElementInfo& e = ElementOf<short>();   // code 1, 2 bytes, VT_I2
//   const ElementInfo* f = ElementByCode(5);     // double; null for 3
//   const ElementInfo* g = ElementByVartype(VT_R4);
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "mezt48/platform/oleauto.h"

namespace mezt48 {

// The element codes of the eType parameters (and of the node forwarders'
// VARTYPE translation); 3 has no element.
enum class ElementCode : LONG { Byte = 0, Short = 1, Long = 2, Float = 4, Double = 5, String = 6 };

// How a number read as a double is narrowed into the element.
enum class Narrowing : std::uint8_t {
  None,        // every value (double)
  TowardZero,  // whole numbers: [low, high], cut toward zero
  Float,       // magnitude <= low (zero and doubles too small for a float), or within [floatMin, high]; nearest
};

struct ElementInfo {
  ElementCode code;
  VARTYPE vt;
  std::size_t size;
  LONG listPiece;    // elements by which a list array grows (4096 bytes' worth; 512 strings)
  Narrowing narrowing;
  double low;        // inclusive bounds of the accepted range
  double high;
  double floatMin;   // Narrowing::Float: the smallest normal float
  const char* name;  // in "Overflow or underflow reading value of '%e' into a <name>."
  const char* cName; // the C++ type, for texts that name the element
  bool blockReadPollsAlways;  // ReadIEEEBlock polls also without discardRest
};

inline constexpr ElementInfo kElements[] = {
    {ElementCode::Byte, VT_UI1, 1, 4096, Narrowing::TowardZero, 0.0, 255.0, 0, "BYTE", "BYTE", false},
    {ElementCode::Short, VT_I2, 2, 2048, Narrowing::TowardZero, -32768.0, 32767.0, 0, "short", "short", false},
    {ElementCode::Long, VT_I4, 4, 1024, Narrowing::TowardZero, -2147483648.0, 2147483647.0, 0, "long", "long", false},
    {ElementCode::Float, VT_R4, 4, 1024, Narrowing::Float, 2.2250738585072014e-308, 3.4028234663852886e+38,
     1.1754943508222875e-38, "single-precision float", "float", true},
    {ElementCode::Double, VT_R8, 8, 512, Narrowing::None, 0, 0, 0, "double", "double", true},
    {ElementCode::String, VT_BSTR, sizeof(BSTR), 512, Narrowing::None, 0, 0, 0, "BSTR", "BSTR", false},
};

// The five number elements and, for element i of kElements, its C++ type.
template <class T>
concept IoElement = std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT> || std::is_same_v<T, LONG> ||
                    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <IoElement T>
constexpr const ElementInfo& ElementOf() {
  if constexpr (std::is_same_v<T, BYTE>) return kElements[0];
  else if constexpr (std::is_same_v<T, SHORT>) return kElements[1];
  else if constexpr (std::is_same_v<T, LONG>) return kElements[2];
  else if constexpr (std::is_same_v<T, float>) return kElements[3];
  else return kElements[4];
}

// The element of an eType code or a VARTYPE; null when there is none.
// `withStrings` admits code 6 / VT_BSTR (lists only).
const ElementInfo* ElementByCode(LONG code, bool withStrings);
const ElementInfo* ElementByVartype(VARTYPE vt, bool withStrings);

// Narrows `value` into the element at `out` (elem.size bytes). False when it
// is out of the element's range; `out` is then not written.
bool NarrowNumber(const ElementInfo& elem, double value, void* out);
// "Overflow or underflow reading value of '2.560000e+02' into a BYTE."
std::string NarrowingFailureText(const ElementInfo& elem, double value);
// The element at `data` widened to a double.
double ElementToDouble(const ElementInfo& elem, const void* data);
// The text WriteNumber sends: "%d" for whole numbers, "%f" for reals.
std::string NumberText(const ElementInfo& elem, double value);

}  // namespace mezt48
