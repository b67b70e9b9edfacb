// The Steps that a repeated-capability selector names: the resolver that the
// Step attributes and Step functions of the C interface use, and the two
// ways they use it (every Step in turn, or the first one).
#pragma once

#include <vector>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "ivic/selector_parser.h"

namespace mezt48 {

using StepList = std::vector<ComPtr<IMelcaroZt48Step>>;

// Resolves `selector` (null counts as empty; its grammar is in
// ivic/selector_parser.h) to the Step objects of the session driver, in the
// order the selector names them, each with a reference of its own; a name
// of several levels resolves by its first. `allowMany` admits ranges.
// Returns 0 (possibly with an empty list) or the status of the first
// failure, recorded on `vi`: a selector error before any COM call, else the
// failure of the Steps collection (an unknown name is 0xBFFA0067); the
// Steps resolved before a failure stay in the list.
ViStatus IviCResolveStepSelector(ViSession vi, ViConstString selector, bool allowMany, StepList* steps);

// Calls `call(IMelcaroZt48Step*)` on every Step the selector names, in
// order, until one returns a status other than 0, which is returned; 0 when
// every call gave 0 or the selector names no Step.
template <class F>
ViStatus IviCForEachStep(ViSession vi, ViConstString selector, F&& call) {
  StepList steps;
  if (ViStatus st = IviCResolveStepSelector(vi, selector, true, &steps)) return st;
  for (const ComPtr<IMelcaroZt48Step>& step : steps)
    if (ViStatus st = call(step.Get())) return st;
  return VI_SUCCESS;
}

// Calls `call(IMelcaroZt48Step*)` on the first Step the selector names (no
// range allowed; every name is resolved) and returns its status. A selector
// that names no Step is badly formed.
template <class F>
ViStatus IviCWithFirstStep(ViSession vi, ViConstString selector, F&& call) {
  StepList steps;
  if (ViStatus st = IviCResolveStepSelector(vi, selector, false, &steps)) return st;
  if (steps.empty()) return IviCSetError(vi, kSelectorBadlyFormed.status, kSelectorBadlyFormed.text);
  return call(steps.front().Get());
}

}  // namespace mezt48
