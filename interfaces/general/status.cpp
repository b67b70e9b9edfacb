// The hook of IMelcaroZt48Status::Clear (row in
// interfaces/general/status.def): "*CLS" clears every event register at
// the instrument, and once it went out the events that the driver kept of
// event register reads whose status poll failed (QUERY_LATCHED rows) go
// too.
#include "core/melcaro_zt48.h"

namespace mezt48 {

HRESULT MelcaroZt48::IMelcaroZt48Status_Clear() {
  HRESULT hr = SendPendingCommandNoPoll();
  if (FAILED(hr)) return hr;
  DropKeptEvents();
  return PollInstrumentErrors();
}

}  // namespace mezt48
