// The hooks of the four groups' EventRegister getters (rows in
// interfaces/general/status_rows.h) and of IMelcaroZt48Status::Clear. An
// event register latches the events since it was last read, and reading it
// clears it at the instrument: events a read took off the instrument reach
// the caller also when the status poll after it fails. The call fails with
// the poll's message 3 and hands out no value; the driver keeps the events
// and adds them to what the next read of that register reads, as the
// instrument would have had them latched. Clear ("*CLS", which clears
// every event register) drops them, once it went out.
#include <string>
#include <utility>

#include "base/error_reporter.h"
#include "core/melcaro_zt48.h"

namespace mezt48 {

namespace {
// The slots of keptEvents_.
enum EventGroup : std::size_t { kOperation, kProtecting, kTesting, kQuestionable };
}  // namespace

HRESULT MelcaroZt48::ReadEventRegister(std::size_t group, SHORT* Val) {
  HRESULT hr = QueryPendingCommandNoPoll(-2, Val);
  if (FAILED(hr)) return hr;
  *Val = static_cast<SHORT>(*Val | std::exchange(keptEvents_[group], SHORT{0}));
  hr = PollInstrumentErrors();
  if (FAILED(hr) && *Val != 0) {
    keptEvents_[group] = std::exchange(*Val, SHORT{0});
    std::string command = PendingCommand();
    AppendToThreadErrorDescription("The events that \"" + command +
                                   "\" took off the instrument were read and are kept: the next read of this event "
                                   "register adds them to what it reads.");
  }
  return hr;
}

HRESULT MelcaroZt48::IMelcaroZt48StatusOperation_get_EventRegister(SHORT* Val) {
  return ReadEventRegister(kOperation, Val);
}
HRESULT MelcaroZt48::IMelcaroZt48StatusOperationProtecting_get_EventRegister(SHORT* Val) {
  return ReadEventRegister(kProtecting, Val);
}
HRESULT MelcaroZt48::IMelcaroZt48StatusOperationTesting_get_EventRegister(SHORT* Val) {
  return ReadEventRegister(kTesting, Val);
}
HRESULT MelcaroZt48::IMelcaroZt48StatusQuestionable_get_EventRegister(SHORT* Val) {
  return ReadEventRegister(kQuestionable, Val);
}

HRESULT MelcaroZt48::IMelcaroZt48Status_Clear() {
  HRESULT hr = SendPendingCommandNoPoll();
  if (FAILED(hr)) return hr;
  keptEvents_ = {};
  return PollInstrumentErrors();
}

}  // namespace mezt48
