// The hooks of the members whose count or time the instrument gives as the
// keyword "INF" where the client sees 0: Trigger AcquireCount (read side;
// its setter is a plain row), Sample Count and SystemConfigure PassHold
// (rows in trigger.def, sample.def and system_configure.def). A getter
// sends its pending query and reads the reply with its pending read format
// ("%$Cs", the first word, or "%$C[^,]", the text up to a comma) into a
// string of its own that grows with the reply; "INF" is 0, any other text
// its leading number. A setter sends its pending command, or for 0 the
// command's header followed by "INF". Neither side polls the instrument
// status.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "core/melcaro_zt48.h"
#include "core/option_string.h"

namespace mezt48 {
namespace {

constexpr std::string_view kInfinite = "INF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal real number at the start of `text` after white space (an
// optional sign, digits with an optional point, an optional exponent), read
// as the C library reads one, but in every locale; 0 when it starts with no
// number. Out of range: an infinity of the sign when the number is too
// large, 0 when it is too small.
double LeadingReal(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string_view::npos) return 0;
  text.remove_prefix(i);
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // from_chars takes no sign, infinities or NaN: only digits or a point may start.
  if (text.empty() || !(IsDigit(text[0]) || (text[0] == '.' && text.size() > 1 && IsDigit(text[1])))) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    std::string_view number(text.data(), static_cast<std::size_t>(end - text.data()));
    std::size_t e = number.find_first_of("eE");
    value = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-' ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

LONG LeadingNumber(std::string_view text, LONG*) { return ParseOptionInt(text); }
double LeadingNumber(std::string_view text, double*) { return LeadingReal(text); }

template <class T>
HRESULT QueryInfNumber(CNode& node, T* value) {
  std::string text;
  HRESULT hr = node.QueryPendingCommandNoPoll(-2, &text);
  // Written whatever the query gave: a query that read nothing leaves 0.
  *value = text == kInfinite ? T{} : LeadingNumber(text, value);
  return hr;
}

// The pending command ("SAMP:COUN 5"), or for 0 its header and "INF"
// ("SAMP:COUN INF").
HRESULT SendInfNumber(CNode& node, bool zero) {
  if (!zero) return node.SendPendingCommandNoPoll();
  const std::string& command = node.PendingCommand();
  return node.WriteStringNoPoll(command.substr(0, command.find(' ')) + " " + std::string(kInfinite), -2);
}

}  // namespace

HRESULT MelcaroZt48::IMelcaroZt48Trigger_get_AcquireCount(LONG* Val) { return QueryInfNumber(*this, Val); }

HRESULT MelcaroZt48::IMelcaroZt48Sample_get_Count(LONG* Val) { return QueryInfNumber(*this, Val); }
HRESULT MelcaroZt48::IMelcaroZt48Sample_put_Count(LONG Val) { return SendInfNumber(*this, Val == 0); }

HRESULT MelcaroZt48::IMelcaroZt48SystemConfigure_get_PassHold(double* Val) { return QueryInfNumber(*this, Val); }
// -0.0 is 0 too; any other value (NaN included) goes out as "%.2f" writes it.
HRESULT MelcaroZt48::IMelcaroZt48SystemConfigure_put_PassHold(double Val) { return SendInfNumber(*this, Val == 0.0); }

}  // namespace mezt48
