// A driver object for tests of the driver's internals: created as a client
// would create it, then put in the state Initialize leaves it in (model,
// Simulate flag, initialised, the 100 Steps attached) without any I/O.
//
//   auto driver = test::MakeInitializedDriver("ZT4801PD");
//   CCallContextScope scope(driver->CallContexts(), context);
//   driver->GetErrorReporter()->NotInitialized();
//
// Releasing the last reference frees the driver and its Steps.
#pragma once

#include <string>

#include "core/melcaro_zt48.h"
#include "core/step.h"

namespace mezt48::test {

inline ComPtr<MelcaroZt48> MakeInitializedDriver(std::string model = "ZT4800", bool simulate = true) {
  ComPtr<MelcaroZt48> driver;
  if (FAILED(MelcaroZt48::CreateInstance(driver.GetAddressOf()))) return nullptr;
  driver->SetInstrumentModel(std::move(model));
  driver->MutableFlags().simulate = simulate;
  driver->SaveFlags();
  driver->SetInitialized(true);
  if (FAILED(CNode::InitializeNodeTree(driver.Get(), driver.Get(), nullptr))) return nullptr;
  return driver;
}

// The Step at a zero-based position ("Step1" is 0), or null.
inline MelcaroZt48Step* StepOf(MelcaroZt48* driver, std::size_t index) {
  auto steps = driver->Children("MelcaroZt48Step");
  return index < steps.size() ? static_cast<MelcaroZt48Step*>(steps[index]) : nullptr;
}

}  // namespace mezt48::test
