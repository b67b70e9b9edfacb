// The instrument I/O of the driver object itself: the identity query, the
// session's open and close, the status clearing and the instrument status
// poll, and the queries of the inherent utility members.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "base/error_reporter.h"
#include "base/keyword_reply.h"
#include "core/common_commands.h"
#include "core/driver.h"
#include "core/option_string.h"
#include "io/formatted_io.h"
#include "io/io_buffer.h"
#include "io/io_session.h"
#include "io/visa_com_session.h"
#include "mezt48/platform/registry.h"
#include "mezt48/platform/visacom.h"
#include "mezt48/platform/visacom_bytes.h"
#include "platform/no_instrument_reply.h"

namespace mezt48 {

namespace {

// A number from the instrument in 32 bits: cut toward zero, clamped to the
// range (NaN as the lowest value, so it never reads as 0).
LONG ClampToLong(double number) {
  constexpr double kLow = std::numeric_limits<LONG>::min();
  constexpr double kHigh = std::numeric_limits<LONG>::max();
  if (!(number >= kLow)) return std::numeric_limits<LONG>::min();
  if (number > kHigh) return std::numeric_limits<LONG>::max();
  return static_cast<LONG>(number);
}

// The value of an 8-bit status register as an instrument answers it: a
// whole number of one to three digits up to 255, a '+' allowed in front and
// blanks around it; -1 for any other reply.
int StatusRegisterValue(std::string_view reply) {
  std::string_view text = TrimOptionSpace(reply);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? value : -1;
}

// Whether a reply has an identity's form: four fields or more parted by
// commas, the maker (the first) with a letter in it, no ';'.
bool HasIdentityForm(std::string_view reply) {
  if (reply.find(';') != std::string_view::npos || std::count(reply.begin(), reply.end(), ',') < 3) return false;
  const std::string_view maker = reply.substr(0, reply.find(','));
  return std::any_of(maker.begin(), maker.end(), [](char c) {
    const char letter = AsciiToLower(c);
    return letter >= 'a' && letter <= 'z';
  });
}

// What Initialize's text adds when its status query did not tell the
// instrument's status: Initialize closes the session it opened when it
// fails, so none is left to ask.
constexpr const char* kNoSessionToAsk =
    "there is no session to ask: Initialize has failed and closed the session it opened; call Initialize again.";

// What a text adds where it fails Initialize (`initializing`), which closes
// the session it opened; nothing elsewhere.
std::string_view InitializeFailed(bool initializing) {
  return initializing ? " Initialize has failed and closed the session it opened." : std::string_view();
}

// Where a program on this system learns to set a configuration store up.
constexpr const char* kStoreSetUp = "docs/configuration.md, \"IVI Configuration Store\", sets one up";

// What became of `name`, a name that is no VISA resource, as a logical
// name: the store that could not be read (and where its fault is), or the
// store it is not in, or that there is no store: the store file that is
// not there, or the registry file that names no IVI root folder to hold
// one, and where to learn to set one up.
std::string NoLogicalNameSentence(const DriverConfiguration& config, std::string_view name) {
  std::string quoted = "'";
  AppendOutsideText(name, &quoted);
  quoted += "'";
  if (!config.storeFault.empty()) return config.storeFault + ", so " + quoted + " was not looked up as a logical name.";
  std::string sentence = quoted + " is neither a resource name nor a logical name: ";
  std::string location;
  AppendOutsideText(config.storeLocation, &location);
  if (config.storeRead)
    return sentence + "the configuration store " + location + " has no logical name or driver session of that name.";
  sentence += "there is no configuration store to look it up in (";
  if (!location.empty()) return sentence + "there is no file " + location + "; " + kStoreSetUp + ").";
  std::string registryFile;
  AppendOutsideText(RegistryHiveFile(HKEY_LOCAL_MACHINE), &registryFile);
  sentence += "none is set up: ";
  sentence += registryFile.empty() ? std::string("there is no registry folder to name an IVI root folder in")
                                   : "the registry file " + registryFile + " names no IVI root folder";
  return sentence + "; " + kStoreSetUp + ").";
}

}  // namespace

std::array<std::string, 4> SplitIdentityReply(std::string_view reply) {
  std::array<std::string, 4> fields;
  std::size_t field = 0;
  std::size_t pos = 0;
  while (field < fields.size()) {
    pos = reply.find_first_not_of(',', pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = reply.find(',', pos);
    if (end == std::string_view::npos) end = reply.size();
    fields[field++] = std::string(TrimOptionSpace(reply.substr(pos, end - pos)));
    pos = end;
  }
  return fields;
}

HRESULT CDriver::QueryIdentity() {
  if (IsSimulate()) return S_OK;
  std::string reply;
  HRESULT hr = GetIoSession()->QueryString(kIdentityQuery, reply, -2);
  if (FAILED(hr)) return hr;
  std::array<std::string, 4> fields = SplitIdentityReply(reply);
  idnReply_ = std::move(reply);
  instrumentManufacturer_ = std::move(fields[0]);
  config_.instrumentModel = std::move(fields[1]);
  serialNumber_ = std::move(fields[2]);
  firmwareRevision_ = std::move(fields[3]);
  return S_OK;
}

HRESULT CDriver::OpenIo() {
  if (IsSimulate()) return S_OK;
  const std::string& name = config_.ioResourceDescriptor;
  HRESULT hr = Connection()->Open(name, this, GetErrorReporter(), this);
  // A name that is no VISA resource may have been meant as a logical name
  // (misspelt, or of a store that is missing): the text says where the
  // store is and that the name is none of its names either. A descriptor
  // that a driver session of the store gave is not the caller's name, and
  // a name with "::" was meant as a resource name: its slip says it all.
  if (FAILED(hr) && config_.logicalName.empty() && name.find("::") == std::string::npos &&
      IsMalformedResourceName(name))
    AppendToThreadErrorDescription(NoLogicalNameSentence(config_, name));
  return hr;
}

HRESULT CDriver::ClearStatus() {
  HRESULT hr = GetIoSession()->WriteStringNoPoll(kClearStatusCommand, true, -2);
  if (FAILED(hr)) return hr;
  // The instrument's event registers and error queue are clear: what the
  // driver kept of their reads went with them.
  DropKeptEvents();
  DropErrorReply();
  return PollInstrumentErrors();
}

HRESULT CDriver::CloseIo() {
  // Not the Simulate flag decides but whether a session is open: a driver
  // initialised with an instrument keeps its session open while simulation
  // is switched on afterwards, and Close must still close it.
  IIoSession* session = Connection();
  return session->IsOpen() ? session->Close() : S_OK;
}

HRESULT CDriver::PollInstrumentErrors() {
  if (!IsQueryInstrumentStatus()) return S_OK;
  IIoSession* session = GetIoSession();
  std::string reply;
  // The exchange the status query followed, as the texts name it.
  const char* const statusQuery = initializing_ ? "The status query \"*ESR?\" after Initialize's exchange "
                                                : "The status query \"*ESR?\" after the call's exchange ";
  HRESULT hr = session->WriteStringNoPoll(kEventStatusQuery, true, -2);
  // The call's message asked nothing and went out at once, while the
  // status query waited for the instrument to come back in step.
  const bool heldBack = FAILED(hr) && VisaCom_WriteHeldBack();
  if (SUCCEEDED(hr)) hr = session->ReadStringNoPoll(reply, -2);
  statusQueryFailure_ = FAILED(hr) ? hr : S_OK;
  if (IsOutOfMemory(hr)) {
    // Whatever the instrument still sends belongs to the failed exchange.
    session->Clear();
    return hr;
  }
  // A peer that has sent what no tester sends (a web server that answered
  // the message before and closed, say): message 23, whose detail, the
  // session's text, says what answered and what to check. No instrument
  // reported anything, and there is none to ask.
  if (FAILED(hr) && VisaCom_FailedOnNoInstrument()) {
    std::string detail = std::string(statusQuery) + "failed: " + TakePendingErrorDescription();
    detail.append(InitializeFailed(initializing_));
    session->Clear();
    return ReportErrorWithDetail(msg::UnexpectedResponse, detail);
  }
  if (FAILED(hr)) {
    // Message 3 all the same, but it says that the instrument has reported
    // no error: the status query failed, and how (a time-out: what timed
    // out and after how long), taken before the clear. Initialize closes
    // the session it opened when it fails, so no session is left there to
    // ask the instrument's errors: its text says so, and what to do.
    std::string detail;
    if (heldBack) {
      detail = "The call's command was sent to the instrument; the status query \"*ESR?\" after it was not";
    } else {
      detail = std::string(statusQuery) + (initializing_ && hr == VISA_E_TMO ? "got no reply" : "failed");
    }
    const std::string why = TakePendingErrorDescription();
    detail += why.empty() ? "." : ": " + why;
    if (initializing_) detail += std::string(" The instrument has reported no error, and ") + kNoSessionToAsk;
    // Whatever the instrument still sends belongs to the failed exchange.
    session->Clear();
    return ReportErrorWithDetail(msg::InstrumentStatus, detail);
  }
  const int status = StatusRegisterValue(reply);
  if (status < 0) {
    // Whether the instrument reported an error is unknown. The line read
    // may have been one it sent unasked, with the answer still to come in
    // front of any later reply: the call gives its replies up.
    session->GiveUpReplies();
    // A line that no tester sends: what answered is another kind of server.
    if (const std::string_view sender = NoInstrumentSender(reply); !sender.empty()) {
      std::string detail = "What answered on " + OutsideText(config_.ioResourceDescriptor) +
                           " is not the tester: it answered \"*ESR?\" with '";
      detail = QuotedReply(detail, reply, "', ");
      detail.append(sender).append(". ").append(kCheckTheResourceName).append(InitializeFailed(initializing_));
      return ReportErrorWithDetail(msg::UnexpectedResponse, detail);
    }
    const std::string answered = std::string(statusQuery) + "was answered with '";
    // An identity in Initialize answers an earlier session's "*IDN?" (a
    // program that ended with replies owed): the instrument is still
    // answering that session, whose errors nobody asked, and a new
    // Initialize serves once it has answered everything.
    if (initializing_ && HasIdentityForm(reply))
      return ReportErrorWithDetail(
          msg::UnexpectedResponse,
          QuotedReply(answered, reply,
                      "', an identity: the instrument is still answering the queries of an earlier session. "
                      "Initialize has failed and closed the session it opened; call Initialize again once the "
                      "instrument is quiet, after an IOTimeout (as long as its slowest answer takes)."));
    std::string detail = QuotedReply(answered, reply, "', which is no event status register value.");
    if (initializing_) detail += std::string(" Whether the instrument reported an error is unknown, and ") + kNoSessionToAsk;
    return ReportErrorWithDetail(msg::InstrumentStatus, detail);
  }
  if (status & kEsrErrorMask) return ReportError(msg::InstrumentStatus);
  return hr;
}

HRESULT CDriver::QueryLong(const char* command, LONG* value, LONG timeout) {
  // Read wide and clamped into 32 bits (whole numbers cut toward zero), so
  // a reply beyond the range still counts as what it says: a self-test
  // result of 4294967296 is a failure, never 0.
  double number = 0;
  HRESULT hr = GetIoSession()->QueryNumber(command, &number, true, timeout);
  if (SUCCEEDED(hr)) *value = ClampToLong(number);
  return hr;
}

HRESULT CDriver::QueryErrorQueue(LONG* code, std::string* message) {
  // The error queue is read as it stands: no "*ESR?" after it. An error
  // code is a whole 32-bit number; any other reply ("1.5,...", a code
  // beyond 32 bits) does not fit the format and fails the query, which
  // then hands out no code.
  if (!errorReply_) {
    std::string reply;
    const HRESULT hr = GetIoSession()->QueryStringNoPoll(kErrorQueueQuery, reply, -2);
    if (FAILED(hr)) return hr;
    errorReply_ = std::move(reply);
  }
  LONG number = 0;
  ReplyFault fault = ReplyFault::kNone;
  const HRESULT hr = ScanText(*errorReply_, "%d,%$Ct", &fault, &number, message);
  if (SUCCEEDED(hr)) {
    *code = number;
    return hr;
  }
  if (IsOutOfMemory(hr)) return hr;
  // What did not read is told where a reader noted it, and the reply goes.
  if (fault != ReplyFault::kNone) GetErrorReporter()->SetErrorText(hr, ReplyFaultText(fault, *errorReply_));
  else SetErrorInfo(0, nullptr);
  errorReply_.reset();
  return hr;
}

}  // namespace mezt48
