// Factories of the VISA COM classes.
#pragma once

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

// A new resource manager, asked for `riid`.
HRESULT CreateResourceManager(REFIID riid, void** object);
// A new FormattedIO488 object, asked for `riid`.
HRESULT CreateFormattedIo(REFIID riid, void** object);

}  // namespace mezt48::visa
