/*
 * Abandons the message only after a failed device read, but flushes either way.
 */
#include "io/after_failure.h"

namespace mezt48 {

HRESULT EndReplyAfterFailure(CInstrBuffer& buffer) {
  if (buffer.LastDeviceReadFailed()) buffer.AbandonMessage();
  return buffer.FlushRead();
}

}  // namespace mezt48
