// The hook of IMelcaroZt48Result::get_Remove (row in
// interfaces/general/result.def). "RES:REM?" hands out the oldest stored
// result and the instrument forgets it, so a result read reaches the
// caller also when the status poll after it fails: the call fails with the
// poll's message 3, its text saying that the result was kept, and the
// driver hands that result out on its next get_Remove (from C,
// mezt48_GetRemove and MEZT48_ATTR_REMOVE) without asking the instrument.
// An empty reply (no result stored) took nothing and is not kept.
#include <string>
#include <utility>

#include "core/melcaro_zt48.h"

namespace mezt48 {

HRESULT MelcaroZt48::IMelcaroZt48Result_get_Remove(BSTR* Val) {
  if (keptRemovedResult_.Length() > 0) {
    *Val = keptRemovedResult_.Detach();
    return S_OK;
  }
  return QueryKeepingWhatWasRead(*this, Val, [this](BSTR& result) -> std::string {
    if (SysStringLen(result) == 0) return {};
    keptRemovedResult_ = BStr::Attach(std::exchange(result, nullptr));
    return "The result that \"RES:REM?\" took off the instrument was read and is kept: the next Remove of Result "
           "(from C, mezt48_GetRemove or MEZT48_ATTR_REMOVE) hands it out before the instrument is asked again.";
  });
}

}  // namespace mezt48
