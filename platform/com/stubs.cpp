// Placeholder definitions: every entry point exists and reports E_NOTIMPL
// until its implementation lands.
#include "mezt48/platform/com.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/dispatch.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/registry.h"
#include "mezt48/platform/typelib.h"

#include <cstdlib>

namespace {
}  // namespace



// Defines the entry points for registering, unregistering, loading and building type libraries as
// functions that return E_NOTIMPL at once. They read no argument and write no out pointer, so a
// caller must test the HRESULT before using its ITypeLib pointer, which keeps whatever value it
// held before the call.
HRESULT RegisterTypeLib(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT RegisterTypeLibForUser(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLib(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT LoadTypeLib(LPCOLESTR, ITypeLib**) { return E_NOTIMPL; }
HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib**) { return E_NOTIMPL; }

namespace mezt48 {
HRESULT BuildTypeLib(const TypeLibData&, ITypeLib**) { return E_NOTIMPL; }
HRESULT GetStandardTypeLib(ITypeLib**) { return E_NOTIMPL; }
}  // namespace mezt48
