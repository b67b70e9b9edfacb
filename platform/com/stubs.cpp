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
thread_local LCID tlsLocale = 0x0409;
}  // namespace

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize(void) {}
HRESULT CoGetApartmentType(APTTYPE*, APTTYPEQUALIFIER*) { return E_NOTIMPL; }
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void* CoTaskMemRealloc(void* block, std::size_t size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }
HRESULT StringFromCLSID(REFCLSID, LPOLESTR*) { return E_NOTIMPL; }
HRESULT StringFromIID(REFIID, LPOLESTR*) { return E_NOTIMPL; }
HRESULT CoRegisterClassObject(REFCLSID, IUnknown*, DWORD, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CoRevokeClassObject(DWORD) { return E_NOTIMPL; }
HRESULT CoGetClassObject(REFCLSID, DWORD, void*, REFIID, void**) { return E_NOTIMPL; }
HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, void**) { return E_NOTIMPL; }
HRESULT CLSIDFromProgID(LPCOLESTR, CLSID*) { return E_NOTIMPL; }
HRESULT ProgIDFromCLSID(REFCLSID, LPOLESTR*) { return E_NOTIMPL; }
BOOL SetThreadLocale(LCID locale) {
  tlsLocale = locale;
  return 1;
}
LCID GetThreadLocale(void) { return tlsLocale; }

LONG RegOpenKeyEx(HKEY, const char*, DWORD, REGSAM, HKEY*) { return kNotDone; }
LONG RegCreateKeyEx(HKEY, const char*, DWORD, REGSAM, HKEY*, DWORD*) { return kNotDone; }
LONG RegCloseKey(HKEY) { return kNotDone; }
LONG RegSetValueEx(HKEY, const char*, DWORD, DWORD, const BYTE*, DWORD) { return kNotDone; }
LONG RegQueryValueEx(HKEY, const char*, DWORD*, DWORD*, BYTE*, DWORD*) { return kNotDone; }
LONG RegDeleteValue(HKEY, const char*) { return kNotDone; }
LONG RegDeleteKey(HKEY, const char*) { return kNotDone; }
LONG RegDeleteTree(HKEY, const char*) { return kNotDone; }
LONG RegEnumKeyEx(HKEY, DWORD, char*, DWORD*) { return kNotDone; }
LONG RegEnumValue(HKEY, DWORD, char*, DWORD*, DWORD*, BYTE*, DWORD*) { return kNotDone; }
LONG RegQueryInfoKey(HKEY, DWORD*, DWORD*) { return kNotDone; }

HRESULT RegisterTypeLib(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT RegisterTypeLibForUser(ITypeLib*, LPCOLESTR, LPCOLESTR) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLib(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND) { return E_NOTIMPL; }
HRESULT LoadTypeLib(LPCOLESTR, ITypeLib**) { return E_NOTIMPL; }
HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib**) { return E_NOTIMPL; }

namespace mezt48 {
std::string ComRuntimeErrorText() { return "not implemented yet"; }
std::string ModuleFileName(const void*) { return {}; }
void SetGlobalInterfaceTableFaults(unsigned) {}
std::size_t GlobalInterfaceTableSize() { return 0; }
std::string RegistryDirectory() { return {}; }
LONG RegistryBeginBatch() { return kNotDone; }
LONG RegistryEndBatch() { return kNotDone; }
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
