// One number as text through a printf format, always in the C locale (a
// host that calls setlocale does not change the decimal point).
#pragma once

#include <string>

#include "mezt48/platform/types.h"

namespace mezt48 {

// `format` must hold exactly one conversion of the value's kind (d, i, o, u,
// x, X for whole numbers; f, F, e, E, g, G, a, A for reals; flags, width and
// precision allowed, "l" allowed for reals only) and may have literal text
// around it ("%%" included). Any other format is replaced by "%d" or "%.15g".
std::string FormatNumber(const char* format, LONG value);
std::string FormatNumber(const char* format, double value);

}  // namespace mezt48
