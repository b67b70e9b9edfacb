// The Step selector's resolution: the selector is parsed first (a selector
// error is recorded on the session without any COM call), then each name's
// first level is looked up in the session driver's Steps collection.
#include "ivic/selector.h"

#include "ivic/selector_parser.h"
#include "mezt48/platform/ivisession.h"

namespace mezt48 {

static_assert(kSelectorInconsistentLevels.status == MEZT48_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR);
static_assert(kSelectorInvalidRange.status == MEZT48_ERROR_INVALID_RANGE_IN_SELECTOR);
static_assert(kSelectorBadlyFormed.status == MEZT48_ERROR_BADLY_FORMED_SELECTOR);

ViStatus IviCResolveStepSelector(ViSession vi, ViConstString selector, bool allowMany, StepList* steps) {
  SelectorParse parse = ParseSelector(selector ? selector : "", allowMany);
  if (parse.status != VI_SUCCESS) {
    // A session whose record cannot be written reports that instead.
    ViStatus recorded = IviSession_SetError(vi, parse.status, parse.text);
    if (recorded != VI_SUCCESS) return recorded;
    IviCCallRecord::NoteStored(parse.status);
    return parse.status;
  }
  for (const auto& name : parse.names) {
    ComPtr<IMelcaroZt48Steps> collection;
    if (ViStatus st = IviCGetInterface(vi, &collection)) return st;
    BStr text = IviCStringToBstr(name.front().c_str());
    ComPtr<IMelcaroZt48Step> step;
    if (ViStatus st = IviCMapHresult(vi, collection->get_Item(text.Get(), step.GetAddressOf()))) return st;
    if (!step) return kIviCUnmappedStatus;
    steps->push_back(std::move(step));
  }
  return VI_SUCCESS;
}

}  // namespace mezt48
