/*
 * Turns the text of a VISA resource name into its parts and one canonical spelling, and matches
 * names against search expressions. ParseResourceName checks the characters, splits the text at
 * "::", lets ParseInterface read the first field and hands the fields on to the parser of that
 * interface. The small checkers rely on the order of these steps: empty fields are refused before
 * anything calls front() on one. Fields are views into the caller's text, while the result holds
 * copies. A failing step writes its reason and returns false at once, so the result may then be
 * partly filled.
 */
#include "resource_name.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "mezt48/platform/visacom.h"
#include "platform/outside_text.h"

namespace mezt48::visa {
namespace {

// ASCII only and independent of the locale, so bytes from 0x80 up pass unchanged and do not count
// as letters.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z'); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Decimal number without sign in [0, max].
bool ParseDecimal(std::string_view s, long max, long* value) {
  // Nine digits reach at most 999999999, which fits a long of 32 bits, so the result of from_chars
  // needs no check. Leading zeros count too: ten digits are refused even when their value is
  // small.
  if (!AllDigits(s) || s.size() > 9) return false;
  long v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  if (v > max) return false;
  *value = v;
  return true;
}

// USB ids: "0x" hexadecimal or decimal, up to 0xFFFF.
bool ParseUsbId(std::string_view s, std::uint16_t* value) {
  unsigned long v = 0;
  // A bare "0x" fails the size test and goes to the decimal branch, which refuses it for its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string_view hex = s.substr(2);
    // Four hex digits reach 0xFFFF at most. The limit is on digits, not value, so "0x00001" is
    // refused.
    if (hex.size() > 4) return false;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    // from_chars stops at the first character that is no hex digit and still reports success;
    // comparing the end catches "0x12G4".
    if (ec != std::errc() || end != hex.data() + hex.size()) return false;
  } else {
    long d = 0;
    if (!ParseDecimal(s, 0xFFFF, &d)) return false;
    v = static_cast<unsigned long>(d);
  }
  if (v > 0xFFFF) return false;
  *value = static_cast<std::uint16_t>(v);
  return true;
}

// Host names (labels of letters, digits and '-' separated by '.'), IPv4
// addresses, or IPv6 addresses in brackets (brackets removed on success).
bool ValidHost(std::string_view field, std::string* host, std::string* reason) {
  // Needs a field that is not empty. ParseResourceName has made sure of that before any field gets
  // here.
  if (field.front() == '[') {
    if (field.size() < 3 || field.back() != ']') {
      *reason = "the IPv6 address '" + OutsideText(field) + "' lacks its closing bracket";
      return false;
    }
    std::string_view inner = field.substr(1, field.size() - 2);
    // Checks the characters, not the grammar of the address. Letters beyond F pass because a zone
    // such as "%eth0" may follow the address.
    for (char c : inner) {
      bool ok = IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F') || c == ':' || c == '.' || c == '%' ||
                IsAlnum(c);
      if (!ok) {
        *reason = "the IPv6 address '" + OutsideText(field) + "' holds the character '" + std::string(1, c) + "'";
        return false;
      }
    }
    *host = std::string(inner);
    return true;
  }
  if (field.size() > 253) {
    *reason = "the host name is longer than 253 characters";
    return false;
  }
  std::size_t label = 0;
  // Runs one step past the end, where a '.' is supplied, so that the last label gets the same
  // closing checks as the others. A host that ends with '.' therefore fails with an empty label.
  for (std::size_t i = 0; i <= field.size(); ++i) {
    char c = i < field.size() ? field[i] : '.';
    if (c == '.') {
      if (label == 0) {
        *reason = "the host name '" + OutsideText(field) + "' has an empty label";
        return false;
      }
      // Here `label` is at least 1, so both indexes lie inside the field: i - label is the first
      // character of the label and i - 1 its last. For "ab-.c" at i = 3, label is 3 and field[2]
      // is the '-' refused.
      if (field[i - 1] == '-' || field[i - label] == '-') {
        *reason = "a label of the host name '" + OutsideText(field) + "' begins or ends with '-'";
        return false;
      }
      label = 0;
      continue;
    }
    if (!IsAlnum(c) && c != '-' && c != '_') {
      *reason = "the host name '" + OutsideText(field) + "' holds the character '" + std::string(1, c) + "'";
      return false;
    }
    if (++label > 63) {
      *reason = "a label of the host name '" + OutsideText(field) + "' is longer than 63 characters";
      return false;
    }
  }
  *host = std::string(field);
  return true;
}

// The comma lets device names such as "gpib0,5" through. An empty text is refused.
bool ValidToken(std::string_view s) {
  for (char c : s)
    if (!IsAlnum(c) && c != '_' && c != '-' && c != '.' && c != ',') return false;
  return !s.empty();
}

// Splits at "::", keeping bracketed IPv6 addresses whole: a field that
// begins with '[' runs to its ']'. A '[' inside a field (a serial device
// path) is an ordinary character.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    // The jump applies at the start of a field, so "TCPIP::[fe80::1]::INSTR" gives "TCPIP",
    // "[fe80::1]" and "INSTR". Without a ']' the rest of the text becomes one field, which
    // ValidHost then reports.
    if (text[i] == '[' && i == start) {
      std::size_t close = text.find(']', i);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      fields.push_back(text.substr(start, i - start));
      i += 2;
      start = i;
      continue;
    }
    ++i;
  }
  // Pushed even when empty: a name that ends with "::" yields an empty last field, by which
  // ParseResourceName recognises it.
  fields.push_back(text.substr(start));
  return fields;
}

struct Interface {
  const char* keyword;
  SHORT type;
};
// Searched by prefix in this order. No keyword begins another, so the order does not change the
// result; a new keyword that does begin another would need care here.
constexpr Interface kInterfaces[] = {
    {"TCPIP", INTF_TCPIP},
    {"ASRL", INTF_ASRL},
    {"USB", INTF_USB},
    {"GPIB", INTF_GPIB},
};

bool ParseInterface(std::string_view field, ResourceName* out, std::string* reason) {
  for (const Interface& i : kInterfaces) {
    std::string_view kw = i.keyword;
    if (field.size() < kw.size() || !EqualsNoCase(field.substr(0, kw.size()), kw)) continue;
    std::string_view number = field.substr(kw.size());
    if (i.type == INTF_ASRL && !number.empty() && number.front() == '/') {
      // "ASRL/dev/ttyUSB0": a serial device named by its path.
      out->interfaceType = i.type;
      out->interfaceName = "ASRL0";
      out->path = std::string(number);
      return true;
    }
    long board = 0;
    // The limit 0x7FFF is the largest value the cast to SHORT below can hold. With no number the
    // board stays 0.
    if (!number.empty() && !ParseDecimal(number, 0x7FFF, &board)) {
      // "GPIB-VXI0" and similar begin like a known keyword.
      if (!AllDigits(number)) continue;
      *reason = "the board number '" + OutsideText(number) + "' is out of range";
      return false;
    }
    out->interfaceType = i.type;
    out->board = static_cast<SHORT>(board);
    // Built from the table's keyword and the parsed number, so "tcpip007" becomes "TCPIP7" and
    // equal interfaces get equal names.
    out->interfaceName = std::string(kw) + std::to_string(board);
    return true;
  }
  *reason = "the interface '" + OutsideText(field) + "' is not one of TCPIP, ASRL, USB and GPIB";
  return false;
}

// Removes a trailing class keyword from `fields` when it is one of
// `allowed`; returns the class ("" when there was none).
std::string TakeClass(std::vector<std::string_view>* fields, std::initializer_list<const char*> allowed) {
  // Keeps the interface field from being taken for a class, so the fields do not become empty.
  if (fields->size() < 2) return {};
  std::string_view last = fields->back();
  for (const char* c : allowed) {
    if (EqualsNoCase(last, c)) {
      fields->pop_back();
      // Returns the spelling of the list, not that of the input, which makes the class upper case
      // in the canonical name.
      return c;
    }
  }
  return {};
}

bool ParseTcpip(std::vector<std::string_view> f, ResourceName* out, std::string* reason) {
  // Tested before TakeClass because a socket has its own field count and its third field is a
  // port, not a device name.
  if (f.size() >= 2 && EqualsNoCase(f.back(), "SOCKET")) {
    if (f.size() != 4) {
      *reason = "a socket resource has the form TCPIP[board]::host::port::SOCKET";
      return false;
    }
    long port = 0;
    if (!ParseDecimal(f[2], 65535, &port) || port == 0) {
      *reason = "the port '" + OutsideText(f[2]) + "' is not a number from 1 to 65535";
      return false;
    }
    if (!ValidHost(f[1], &out->host, reason)) return false;
    out->port = static_cast<std::uint16_t>(port);
    out->resourceClass = "SOCKET";
    out->canonical = out->interfaceName + "::" + std::string(f[1]) + "::" + std::to_string(port) + "::SOCKET";
    return true;
  }
  std::string cls = TakeClass(&f, {"INSTR"});
  if (f.size() < 2 || f.size() > 3) {
    *reason = "an instrument resource has the form TCPIP[board]::host[::device][::INSTR]";
    return false;
  }
  if (!ValidHost(f[1], &out->host, reason)) return false;
  out->device = "inst0";
  if (f.size() == 3) {
    if (AllDigits(f[2])) {
      *reason =
          "the device name '" + OutsideText(f[2]) + "' looks like a port number; a socket resource ends with ::SOCKET";
      return false;
    }
    if (!ValidToken(f[2])) {
      *reason = "the device name '" + OutsideText(f[2]) + "' holds characters other than letters, digits, '_', "
                "'-', '.' and ','";
      return false;
    }
    out->device = std::string(f[2]);
  }
  out->resourceClass = "INSTR";
  out->canonical = out->interfaceName + "::" + std::string(f[1]) + "::" + out->device + "::INSTR";
  return true;
}

bool ParseAsrl(std::vector<std::string_view> f, ResourceName* out, std::string* reason) {
  // The returned class is not needed, since INSTR is the one class accepted here and is set
  // whether written or not.
  TakeClass(&f, {"INSTR"});
  out->resourceClass = "INSTR";
  // ParseInterface has already set the path when it was attached to the keyword, as in
  // "ASRL/dev/ttyUSB0". A second path field behind it matches none of the three forms and is
  // refused.
  if (!out->path.empty() && f.size() == 1) {
    out->canonical = "ASRL" + out->path + "::INSTR";
    return true;
  }
  if (out->path.empty() && f.size() == 1) {
    out->canonical = out->interfaceName + "::INSTR";
    return true;
  }
  if (out->path.empty() && f.size() == 2 && f[1].front() == '/') {
    out->path = std::string(f[1]);
    // Here the board stays in the name: "ASRL::/dev/ttyS0" gives "ASRL0::/dev/ttyS0::INSTR",
    // unlike the attached form above.
    out->canonical = out->interfaceName + "::" + out->path + "::INSTR";
    return true;
  }
  *reason = "a serial resource has the form ASRL[board][::INSTR], ASRL/device/path[::INSTR] or "
            "ASRL::/device/path[::INSTR]";
  return false;
}

bool ParseUsb(std::vector<std::string_view> f, ResourceName* out, std::string* reason) {
  std::string cls = TakeClass(&f, {"INSTR", "RAW"});
  // Counted after the class is gone: interface, vendor, product and serial, with the USB interface
  // number as an optional fifth.
  if (f.size() < 4 || f.size() > 5) {
    *reason = "a USB resource has the form USB[board]::vendor::product::serial[::interface][::INSTR|::RAW]";
    return false;
  }
  if (!ParseUsbId(f[1], &out->vendorId)) {
    *reason = "the USB vendor id '" + OutsideText(f[1]) + "' is not a number up to 0xFFFF";
    return false;
  }
  if (!ParseUsbId(f[2], &out->productId)) {
    *reason = "the USB product id '" + OutsideText(f[2]) + "' is not a number up to 0xFFFF";
    return false;
  }
  if (!ValidToken(f[3])) {
    *reason = "the USB serial number '" + OutsideText(f[3]) + "' holds characters other than letters, digits, "
              "'_', '-', '.' and ','";
    return false;
  }
  out->serial = std::string(f[3]);
  if (f.size() == 5) {
    long n = 0;
    if (!ParseDecimal(f[4], 255, &n)) {
      *reason = "the USB interface number '" + OutsideText(f[4]) + "' is not a number from 0 to 255";
      return false;
    }
    out->usbInterface = static_cast<int>(n);
  }
  out->resourceClass = cls.empty() ? "INSTR" : cls;
  char ids[32];
  // Both ids are 16 bits wide, so the text takes 14 characters and its terminator. Decimal and
  // hexadecimal input meet here: "usb::4660::0x5::AB1" ends as "USB0::0x1234::0x0005::AB1::INSTR".
  std::snprintf(ids, sizeof ids, "0x%04X::0x%04X", out->vendorId, out->productId);
  out->canonical = out->interfaceName + "::" + ids + "::" + out->serial +
                   (out->usbInterface >= 0 ? "::" + std::to_string(out->usbInterface) : std::string()) + "::" +
                   out->resourceClass;
  return true;
}

bool ParseGpib(std::vector<std::string_view> f, ResourceName* out, std::string* reason) {
  // INTFC stands for the board itself and takes no address, so it is handled before the address
  // fields are counted.
  if (f.size() == 2 && EqualsNoCase(f[1], "INTFC")) {
    out->resourceClass = "INTFC";
    out->canonical = out->interfaceName + "::INTFC";
    return true;
  }
  TakeClass(&f, {"INSTR"});
  if (f.size() < 2 || f.size() > 3) {
    *reason = "a GPIB resource has the form GPIB[board]::primary[::secondary][::INSTR]";
    return false;
  }
  // ParseDecimal leaves its output alone unless it succeeds, so -1 survives when no secondary
  // address is given and keeps it out of the canonical name.
  long primary = 0, secondary = -1;
  if (!ParseDecimal(f[1], 30, &primary)) {
    *reason = "the GPIB primary address '" + OutsideText(f[1]) + "' is not a number from 0 to 30";
    return false;
  }
  if (f.size() == 3 && !ParseDecimal(f[2], 30, &secondary)) {
    *reason = "the GPIB secondary address '" + OutsideText(f[2]) + "' is not a number from 0 to 30";
    return false;
  }
  out->primary = static_cast<int>(primary);
  out->secondary = static_cast<int>(secondary);
  out->resourceClass = "INSTR";
  out->canonical = out->interfaceName + "::" + std::to_string(primary) +
                   (secondary >= 0 ? "::" + std::to_string(secondary) : std::string()) + "::INSTR";
  return true;
}

}  // namespace

// `text` must not view a string inside `*out`, because `*out` is reset before the text is read.
// `reason` is written on failure and left as it was on success.
bool ParseResourceName(std::string_view text, ResourceName* out, std::string* reason) {
  *out = ResourceName();
  if (text.empty()) {
    *reason = "the name is empty";
    return false;
  }
  for (char c : text) {
    // The casts keep bytes from 0x80 up from turning negative where char is signed, which would
    // make them count as control characters. Such bytes can still appear in a serial device path.
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0x7F) {
      *reason = "the name holds a blank or control character";
      return false;
    }
  }
  std::vector<std::string_view> fields = Split(text);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) {
      *reason = i + 1 == fields.size() ? "the name ends with '::'" : "the name has an empty field";
      return false;
    }
    // Finds a mistyped separator, as in "TCPIP:host::INSTR". A bracketed IPv6 address is exempt
    // because its colons belong to it.
    if (fields[i].find(':') != std::string_view::npos && fields[i].front() != '[') {
      *reason = "the field '" + OutsideText(fields[i]) + "' holds a single ':' (fields are separated by '::')";
      return false;
    }
  }
  if (!ParseInterface(fields[0], out, reason)) return false;
  switch (out->interfaceType) {
    case INTF_TCPIP:
      return ParseTcpip(std::move(fields), out, reason);
    case INTF_ASRL:
      return ParseAsrl(std::move(fields), out, reason);
    case INTF_USB:
      return ParseUsb(std::move(fields), out, reason);
    // GPIB is what remains, since ParseInterface succeeds with one of the four types of its table.
    // A new type there needs a case here.
    default:
      return ParseGpib(std::move(fields), out, reason);
  }
}

// The expression must cover the whole text, not a part of it. An empty expression matches just the
// empty text.
bool MatchesExpression(std::string_view expression, std::string_view text) {
  // Iterative wildcard match with backtracking to the last '*'.
  std::size_t e = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (e < expression.size() && (expression[e] == '?' || Upper(expression[e]) == Upper(text[t]))) {
      ++e;
      ++t;
    } else if (e < expression.size() && expression[e] == '*') {
      // The '*' first takes an empty run; `mark` is where the text behind that run begins.
      star = e++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching restarts behind it. For
      // "A*BC" and "ABXBC", "B" fits at 1 but 'X' is not 'C', so `mark` moves to 2 and then 3,
      // where "BC" fits. Going back to an earlier '*' could gain nothing, as the last one can
      // absorb the same characters.
      e = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (e < expression.size() && expression[e] == '*') ++e;
  return e == expression.size();
}

}  // namespace mezt48::visa
