// Parsing of VISA resource names into their parts and a canonical form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48::visa {

struct ResourceName {
  SHORT interfaceType = 0;    // INTF_* value
  SHORT board = 0;            // the number after the interface keyword, 0 when omitted
  std::string interfaceName;  // keyword and board, such as "TCPIP0"
  std::string resourceClass;  // "SOCKET", "INSTR", "RAW" or "INTFC"
  std::string canonical;      // upper-case keywords, explicit board and class

  // TCPIP: host as written (brackets of an IPv6 address removed), port of a
  // SOCKET resource, device name of an INSTR resource ("inst0" when none).
  std::string host;
  std::uint16_t port = 0;
  std::string device;

  // ASRL: the device path of "ASRL::path::INSTR" (empty for a numbered port).
  std::string path;

  // USB: vendor and product ids, serial number, USB interface number (-1 none).
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serial;
  int usbInterface = -1;

  // GPIB: primary and secondary address (-1 none).
  int primary = -1;
  int secondary = -1;
};

// Parses `text` (keywords in any case, board optional). On failure returns
// false and sets `reason` to a sentence that names the fault, with the
// parts of the name it quotes as OutsideText shows them.
bool ParseResourceName(std::string_view text, ResourceName* out, std::string* reason);

// Case-insensitive match of `text` against a VISA search expression with
// '?' (one character) and '*' (any run, also empty).
bool MatchesExpression(std::string_view expression, std::string_view text);

}  // namespace mezt48::visa
