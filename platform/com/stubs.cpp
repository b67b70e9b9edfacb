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
constexpr LONG kNotDone = static_cast<LONG>(ERROR_CANTREAD);
}  // namespace

HRESULT CoRegisterClassObject(REFCLSID, IUnknown*, DWORD, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CoRevokeClassObject(DWORD) { return E_NOTIMPL; }
HRESULT CoGetClassObject(REFCLSID, DWORD, void*, REFIID, void**) { return E_NOTIMPL; }
HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, void**) { return E_NOTIMPL; }
HRESULT CLSIDFromProgID(LPCOLESTR, CLSID*) { return E_NOTIMPL; }
HRESULT ProgIDFromCLSID(REFCLSID, LPOLESTR*) { return E_NOTIMPL; }


HRESULT RegisterTypeLib(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT RegisterTypeLibForUser(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLib(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT LoadTypeLib(LPCOLESTR, ITypeLib**) { return E_NOTIMPL; }
HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib**) { return E_NOTIMPL; }

namespace mezt48 {
void SetGlobalInterfaceTableFaults(unsigned) {}
std::size_t GlobalInterfaceTableSize() { return 0; }
void Registrar::AddReplacement(std::string_view, std::string_view) {}
HRESULT Registrar::AddModuleReplacement(const void*) { return E_NOTIMPL; }
void Registrar::ClearReplacements() {}
HRESULT Registrar::Register(std::string_view) { return E_NOTIMPL; }
HRESULT Registrar::Unregister(std::string_view) { return E_NOTIMPL; }
HRESULT Registrar::Run(std::string_view, bool) { return E_NOTIMPL; }
HRESULT BuildTypeLib(const TypeLibData&, ITypeLib**) { return E_NOTIMPL; }
HRESULT GetStandardTypeLib(ITypeLib**) { return E_NOTIMPL; }
HRESULT CreateDispatchObject(std::vector<DispatchEntry>, IDispatch**) { return E_NOTIMPL; }
HRESULT GetDispatchArgument(const DISPPARAMS&, UINT, VARTYPE, VARIANT*, UINT*) { return E_NOTIMPL; }
}  // namespace mezt48
