// COM runtime: apartments, the class table (class objects registered in
// this process and in-process servers found in the registry), ProgIDs, task
// memory, the Global Interface Table and the thread locale.
//
// All of it lives in libmezt48_com.so, so that the class table, the Global
// Interface Table and the apartment bookkeeping exist once per process.
//
// Apartments are bookkeeping only: there is no marshalling, and objects are
// called directly from any thread. A thread must still enter an apartment
// (CoInitializeEx) before it creates or registers class objects, unless
// another thread of the process is in the multithreaded apartment (the
// implicit multithreaded apartment).
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <cstddef>
#include <string>

#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

// ---------------------------------------------------------------------------
// Apartments

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Enters the calling thread into an apartment, or counts one more entry:
//   - a thread in no apartment: S_OK, the thread is now in the apartment the
//     flags name (COINIT_APARTMENTTHREADED: single-threaded, else
//     multithreaded);
//   - a thread already in that kind of apartment: S_FALSE, one more entry
//     (each success, S_FALSE included, is balanced by one CoUninitialize);
//   - a thread in the other kind: RPC_E_CHANGED_MODE, nothing changes.
// `reserved` must be null (E_INVALIDARG otherwise); unknown flag bits give
// E_INVALIDARG.
MEZT48_PLATFORM_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED).
MEZT48_PLATFORM_API HRESULT CoInitialize(void* reserved);
// Drops one entry; the thread leaves its apartment with the last one. Does
// nothing on a thread that is in no apartment.
MEZT48_PLATFORM_API void CoUninitialize(void);

enum APTTYPE : int {
  APTTYPE_CURRENT = -1,
  APTTYPE_STA = 0,
  APTTYPE_MTA = 1,
  APTTYPE_NA = 2,
  APTTYPE_MAINSTA = 3,
};
enum APTTYPEQUALIFIER : int {
  APTTYPEQUALIFIER_NONE = 0,
  APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
};
// The calling thread's apartment. CO_E_NOTINITIALIZED when it has none and
// no thread of the process is in the multithreaded apartment; a thread
// without an apartment while another thread is in the multithreaded
// apartment reports APTTYPE_MTA with APTTYPEQUALIFIER_IMPLICIT_MTA.
MEZT48_PLATFORM_API HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);

// ---------------------------------------------------------------------------
// Task memory: strings handed out by the runtime (ProgIDFromCLSID,
// StringFromCLSID, category descriptions) are freed with CoTaskMemFree.

MEZT48_PLATFORM_API void* CoTaskMemAlloc(std::size_t size);
MEZT48_PLATFORM_API void* CoTaskMemRealloc(void* block, std::size_t size);
MEZT48_PLATFORM_API void CoTaskMemFree(void* block);

// The registry form of a GUID in task memory.
MEZT48_PLATFORM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
MEZT48_PLATFORM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);

// ---------------------------------------------------------------------------
// Class table

// Class contexts. Only in-process servers exist here; the other bits are
// accepted so that callers can pass the usual combinations (CLSCTX_ALL).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Flags of CoRegisterClassObject; all three behave as REGCLS_MULTIPLEUSE.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Registers a class object (usually an IClassFactory) for `clsid` in this
// process; it takes one reference. `*cookie` receives a nonzero number that
// is never handed out again in this process. A later registration of the
// same CLSID takes precedence over an earlier one until it is revoked.
// Needs an apartment (CO_E_NOTINITIALIZED). E_INVALIDARG for a null object
// or cookie pointer, or a context without CLSCTX_INPROC_SERVER.
MEZT48_PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx,
                                                  DWORD flags, DWORD* cookie);
// Removes a registration and releases its reference (outside the table's
// lock). E_INVALIDARG for an unknown or already revoked cookie.
MEZT48_PLATFORM_API HRESULT CoRevokeClassObject(DWORD cookie);

// Finds the class object of `clsid` and queries it for `riid`. Looks, in
// this order, at the class objects registered in this process, the
// runtime's own classes (CLSID_StdGlobalInterfaceTable,
// CLSID_StdComponentCategoriesMgr) and the registry's
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32: the default value names
// the shared library (REG_EXPAND_SZ values have %VARIABLES% expanded from
// the environment), which is loaded with dlopen and kept loaded; its
// exported `extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**)`
// supplies the object.
// Results: REGDB_E_CLASSNOTREG for a class found nowhere (also when
// `clsctx` has no in-process bit); CO_E_DLLNOTFOUND when the library cannot
// be loaded; CO_E_ERRORINDLL when it exports no DllGetClassObject;
// REGDB_E_READREGDB when the registry cannot be read (a damaged hive file);
// CO_E_NOTINITIALIZED without an apartment; otherwise what the class object
// returns. `serverInfo` must be null. `*object` is null on failure.
// mezt48::ComRuntimeErrorText() describes the failures of the runtime itself.
MEZT48_PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid,
                                             void** object);
// CoGetClassObject for IClassFactory, then CreateInstance. An outer unknown
// with any `riid` other than IID_IUnknown gives CLASS_E_NOAGGREGATION, as
// does a class that refuses aggregation.
MEZT48_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                                             void** object);

// The CLSID of a ProgID, from HKEY_CLASSES_ROOT\<progid>: when the key has a
// CurVer subkey whose default value names a ProgID that resolves, that one
// (followed up to 8 times, so loops end); otherwise the default value of its
// CLSID subkey. CO_E_CLASSSTRING when the ProgID is not registered or its
// CLSID text is not a GUID; REGDB_E_READREGDB for a damaged registry;
// E_INVALIDARG for null pointers. `*clsid` is unchanged on failure.
MEZT48_PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID in task
// memory. REGDB_E_CLASSNOTREG when the class or its ProgID subkey is
// missing; REGDB_E_READREGDB for a damaged registry; E_INVALIDARG for a null
// pointer. `*progId` is null on failure.
MEZT48_PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// ---------------------------------------------------------------------------
// Global Interface Table: one table per process. Every
// CoCreateInstance(CLSID_StdGlobalInterfaceTable) hands out the same object.
//   - RegisterInterfaceInGlobal queries `object` for `riid` and keeps that
//     reference; the cookie is nonzero and never reused in the process.
//     E_INVALIDARG for a null object or cookie pointer; the object's
//     QueryInterface failure otherwise (*cookie is then 0).
//   - GetInterfaceFromGlobal queries the stored pointer for `riid`; an
//     unknown, revoked or zero cookie gives E_INVALIDARG. `*object` is null
//     on every failure.
//   - RevokeInterfaceFromGlobal removes the entry and then releases the
//     reference outside the table's lock, so a destructor that runs then
//     may use the table. E_INVALIDARG for an unknown or revoked cookie.

struct IGlobalInterfaceTable : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("00000146-0000-0000-C000-000000000046");
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
inline constexpr IID IID_IGlobalInterfaceTable = IGlobalInterfaceTable::iid;
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = mezt48::MakeGuid("00000323-0000-0000-C000-000000000046");

// ---------------------------------------------------------------------------
// Thread locale: kept per thread and read back, with no other effect (text
// conversions here are always UTF-8 / UTF-16). The default is 0x0409.

MEZT48_PLATFORM_API BOOL SetThreadLocale(LCID locale);
MEZT48_PLATFORM_API LCID GetThreadLocale(void);

// ---------------------------------------------------------------------------
// C++ helpers

namespace mezt48 {

// Description of the last failure of the runtime on this thread (class
// table, registry, registrar, type-library registration): for example
// "registry file /home/u/.local/share/mezt48/registry/HKEY_LOCAL_MACHINE.reg
// is damaged: line 4: unterminated string". Read it right after a call
// failed: a call that succeeds may have replaced it while looking things up
// (a key it did not find, for example). Empty when nothing has failed.
MEZT48_PLATFORM_CXX_API std::string ComRuntimeErrorText();
// Sets that text for a failure of the caller's own, for example memory
// running out: `text` is a string literal (kept as it is, taking no memory).
MEZT48_PLATFORM_CXX_API void SetComRuntimeErrorText(const char* text) noexcept;

// Full path of the shared library or executable that contains `address`
// (any function or object of it), with symbolic links resolved; empty when
// it cannot be found. Registration uses it for the MODULE replacement.
MEZT48_PLATFORM_CXX_API std::string ModuleFileName(const void* address);

// Enters the calling thread into an apartment for the life of the object and
// leaves it again when the entry succeeded (S_OK or S_FALSE).
class ComApartment {
 public:
  explicit ComApartment(DWORD coinit = COINIT_MULTITHREADED) : hr_(CoInitializeEx(nullptr, coinit)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Test support: makes the Global Interface Table fail on purpose so that
// callers can test their error paths. Faults stay until cleared with
// SetGlobalInterfaceTableFaults(0). A faulted operation changes nothing and
// returns E_FAIL (creation through CoCreateInstance / CoGetClassObject
// included).
enum GlobalInterfaceTableFault : unsigned {
  kGitFaultCreate = 0x1,
  kGitFaultRegister = 0x2,
  kGitFaultGet = 0x4,
  kGitFaultRevoke = 0x8,
};
MEZT48_PLATFORM_CXX_API void SetGlobalInterfaceTableFaults(unsigned faults);
// Number of live entries in the Global Interface Table (for leak checks).
MEZT48_PLATFORM_CXX_API std::size_t GlobalInterfaceTableSize();

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
