// The keyword side of the enumeration formatter: turns a value of a type
// named in a format conversion ("%{FilterType}s", "%{VARIANT_BOOL}[^\n]")
// into the keyword of the member call under way and back, with the
// instrument model of the driver, and raises the driver's reports when that
// fails. The driver's IEnumFormatter forwards to these functions.
//
// Every operation needs a member call in progress: without one it returns
// E_FAIL (GetEnumKeywordMaxLength: 0), consults no table and reports
// nothing.
#pragma once

#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48 {

// What the formatter needs of the driver object it serves.
class IKeywordFormatterHost {
 public:
  // The member key of the member call under way ("IMelcaroZt48SenseACW.
  // CurrentFilterType"); false when no member call is under way.
  virtual bool GetCurrentMemberKey(std::string* memberKey) = 0;
  // The driver's instrument model; empty before initialisation.
  virtual std::string GetInstrumentModel() = 0;
  // Message 2 ("Unrecoverable failure.") with `detail`; returns its HRESULT.
  virtual HRESULT ReportCannotRecover(std::string_view detail) = 0;
  // Message 8 for the method of the current call, the parameter `parameter`
  // and `value` written with "%d", no detail; returns its HRESULT.
  virtual HRESULT ReportInvalidValue(std::string_view parameter, LONG value) = 0;
  // Message 23 ("Unexpected response from the instrument.") with `detail`;
  // returns its HRESULT.
  virtual HRESULT ReportUnexpectedResponse(std::string_view detail) = 0;

 protected:
  ~IKeywordFormatterHost() = default;
};

// The keyword that the current member writes for `value` of type
// `typeName`. Message 2 when the type has no table for the member, message 8
// (parameter "nVal") when the value has no row; `keyword` is then unchanged.
HRESULT FormatEnumKeyword(IKeywordFormatterHost& host, std::string_view typeName, LONG value, std::string* keyword);

// The value of the reply `text` by the keyword reply rule
// (base/keyword_reply.h). Message 2 when the type has no table for the
// member, message 23 quoting the reply as received (up to its line end, at
// most 64 characters) when it reads as no keyword; `value` is then
// unchanged. VARIANT_BOOL values come back sign-extended to 32 bits.
HRESULT ParseEnumKeyword(IKeywordFormatterHost& host, std::string_view typeName, std::string_view text, LONG* value);

// Length of the longest keyword of the member's table for `typeName`. 0
// when the type has no table for the member or no member call is under
// way. Never fails.
LONG GetEnumKeywordMaxLength(IKeywordFormatterHost& host, std::string_view typeName);

// The node's query of its pending command whose whole reply comes back as
// one string.
class IPendingStringQuery {
 public:
  virtual HRESULT QueryPendingStringBuffer(std::string* reply, LONG sizeHint, LONG timeout) = 0;

 protected:
  ~IPendingStringQuery() = default;
};

// The node's Boolean reply reader: sends the pending command, reads the
// whole reply and reads it with the current member's Boolean table by the
// keyword reply rule. A failed query is returned unchanged; a reply that
// reads as no keyword gives message 23 with "Method <member key> received
// unrecognized string '<reply>'." (the reply quoted as ParseEnumKeyword
// quotes it); `value` is written only on success. Returns the query's
// HRESULT on success.
HRESULT ParseEnumString(IKeywordFormatterHost& host, IPendingStringQuery& node, VARIANT_BOOL* value, LONG timeout);

// The same after checking `value` (E_POINTER for null) and setting it to 0.
HRESULT QueryPendingBool(IKeywordFormatterHost& host, IPendingStringQuery& node, VARIANT_BOOL* value, LONG timeout);

}  // namespace mezt48
