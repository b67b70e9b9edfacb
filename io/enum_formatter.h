// Conversion of enumeration values to the instrument's keywords and back,
// for the formatted-I/O conversions that name an enumeration in braces
// ("%{VARIANT_BOOL}s", "%{MelcaroZt48PolarityEnum}[^\n]"). The driver object
// implements it: the keyword table is chosen by the enumeration name and the
// member key of the call in progress, its rows by the instrument model.
// A plain internal interface: no reference counting, the driver owns it.
#pragma once

#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48 {

struct IEnumFormatter {
  // S_OK with the first keyword the table gives the value (a VARIANT_BOOL
  // arrives sign-extended). A name without a table or a value without a
  // keyword is reported through the error reporter and its HRESULT returned;
  // *keyword is then left as it was.
  virtual HRESULT FormatEnum(std::string_view enumName, LONG value, std::string* keyword) = 0;
  // S_OK with the value of the keyword that `keyword`, the text a
  // conversion read, holds by the keyword reply rule (base/keyword_reply.h;
  // for "VARIANT_BOOL" the 16-bit value widened). A text that holds no
  // keyword, or an unknown name, is reported and its HRESULT returned;
  // *value is then left as it was.
  virtual HRESULT ParseEnum(std::string_view enumName, std::string_view keyword, LONG* value) = 0;
  // The length of the longest keyword of the table ParseEnum would use for
  // the name; 0 when there is none. Never fails.
  virtual int GetEnumKeywordMaxLength(std::string_view enumName) = 0;

 protected:
  ~IEnumFormatter() = default;
};

}  // namespace mezt48
