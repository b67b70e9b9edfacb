// The library's module state: one lock per live COM object of the library
// and per outstanding class-factory lock; DllCanUnloadNow answers S_OK only
// when none is left.
#pragma once

#include "mezt48/platform/types.h"

namespace mezt48 {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// Holds one module lock for the lifetime of an object.
struct CModuleLockHolder {
  CModuleLockHolder() { ModuleLock(); }
  ~CModuleLockHolder() { ModuleUnlock(); }
  CModuleLockHolder(const CModuleLockHolder&) = delete;
  CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};

}  // namespace mezt48
