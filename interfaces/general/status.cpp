// The hook of IMelcaroZt48Status::Clear (row in
// interfaces/general/status.def): the driver's status clear, "*CLS", which
// clears every event register at the instrument and drops the events that
// the driver kept of event register reads whose status poll failed
// (QUERY_LATCHED rows), as every "*CLS" the driver sends does.
#include "core/melcaro_zt48.h"

namespace mezt48 {

HRESULT MelcaroZt48::IMelcaroZt48Status_Clear() { return ClearStatus(); }

}  // namespace mezt48
