// The hooks of the members whose count or time the instrument gives as the
// keyword "INF" where the client sees 0: Trigger AcquireCount (read side;
// its setter is the default command), Sample Count and SystemConfigure PassHold
// (rows in trigger.def, sample.def and system_configure.def). A getter
// sends its pending query and reads the reply line with its pending read
// format ("%$C[^\n]") into a string of its own that grows with the reply:
// a reply whose word is "INF" (any case) is 0, any other reply reads as
// every number getter reads its reply ("%d" into a long, "%lf" into a
// double), and one that does not read so fails as theirs do, with
// E_UNEXPECTED and a text quoting it (the frame then gives the call's
// replies up). A setter sends its pending command, or for 0 the command's
// header followed by "INF". The getters never poll the instrument status;
// the setters poll it, as every setting does, when QueryInstrumentStatus
// is on, so that a count or a hold time the tester refuses fails its own
// call (message 3), not the next one that polls.
#include <string>
#include <string_view>

#include "base/keyword_reply.h"
#include "core/melcaro_zt48.h"
#include "io/formatted_io.h"

namespace mezt48 {
namespace {

constexpr std::string_view kInfinite = "INF";

// The format every number getter reads its value with.
constexpr std::string_view NumberFormat(const LONG*) { return "%d"; }
constexpr std::string_view NumberFormat(const double*) { return "%lf"; }

// The value of an INF getter's reply; the caller's value is written only
// when the query and the reply read.
template <class T>
HRESULT QueryInfNumber(CNode& node, T* value) {
  std::string reply;
  HRESULT hr = node.QueryPendingCommandNoPoll(-2, &reply);
  if (FAILED(hr)) return hr;
  T number{};
  if (!EqualsIgnoreAsciiCase(ReplyWord(reply), kInfinite)) {
    ReplyFault fault = ReplyFault::kNone;
    const HRESULT read = ScanText(reply, NumberFormat(value), &fault, &number);
    if (FAILED(read)) {
      IErrorReporter* reporter = node.GetErrorReporter();
      return fault != ReplyFault::kNone && reporter ? reporter->SetErrorText(read, ReplyFaultText(fault, reply))
                                                    : read;
    }
  }
  *value = number;
  return hr;
}

// The pending command ("SAMP:COUN 5"), or for 0 its header and "INF"
// ("SAMP:COUN INF"); then the status poll when QueryInstrumentStatus is on.
HRESULT SendInfNumber(CNode& node, bool zero) {
  if (!zero) return node.SendPendingCommand();
  const std::string& pending = node.PendingCommand();
  return node.WriteString(pending.substr(0, pending.find(' ')) + " " + std::string(kInfinite), -2);
}

}  // namespace

HRESULT MelcaroZt48::IMelcaroZt48Trigger_get_AcquireCount(LONG* Val) { return QueryInfNumber(*this, Val); }

HRESULT MelcaroZt48::IMelcaroZt48Sample_get_Count(LONG* Val) { return QueryInfNumber(*this, Val); }
HRESULT MelcaroZt48::IMelcaroZt48Sample_put_Count(LONG Val) { return SendInfNumber(*this, Val == 0); }

HRESULT MelcaroZt48::IMelcaroZt48SystemConfigure_get_PassHold(double* Val) { return QueryInfNumber(*this, Val); }
// -0.0 is 0 too; any other value (NaN included) goes out as "%.2f" writes it.
HRESULT MelcaroZt48::IMelcaroZt48SystemConfigure_put_PassHold(double Val) { return SendInfNumber(*this, Val == 0.0); }

}  // namespace mezt48
