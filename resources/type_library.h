// The driver's type library: the instrument interfaces, the two classes and
// the enumerations, importing the library of the IVI inherent interfaces.
// Both are built in memory once per process.
#pragma once

#include "MelcaroZt48.h"
#include "mezt48/platform/typelib.h"

namespace mezt48 {

// The driver's library, with a reference for the caller.
HRESULT GetMelcaroZt48TypeLib(ITypeLib** lib);
// The library of the five IVI inherent interfaces.
HRESULT GetIviDriverTypeLib(ITypeLib** lib);
// The type information of a class or interface of the driver's library.
HRESULT GetMelcaroZt48TypeInfo(REFGUID guid, ITypeInfo** info);

}  // namespace mezt48

// The type library of this library file, for LoadTypeLib / LoadRegTypeLib.
MEZT48_DRIVER_API HRESULT DllGetTypeLib(ITypeLib** lib);
