// Apartments (per-thread bookkeeping), task memory, the thread locale and
// small helpers shared by the runtime.
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"
#include "runtime.h"

namespace {

enum class Apartment { None, Single, Multi };

// Threads currently in the multithreaded apartment; while there is one, a
// thread without an apartment uses it implicitly.
std::atomic<int> gMultiThreads{0};

struct ThreadApartment {
  Apartment kind = Apartment::None;
  unsigned count = 0;
  ~ThreadApartment() {
    // A thread that ends without balancing its entries leaves the
    // multithreaded apartment all the same.
    if (kind == Apartment::Multi) gMultiThreads.fetch_sub(1, std::memory_order_relaxed);
  }
};

thread_local ThreadApartment tApartment;
thread_local LCID tLocale = 0x0409;
thread_local std::string tError;

}  // namespace

namespace mezt48::com {

void SetError(std::string text) { tError = std::move(text); }

bool ThreadMayUseCom() {
  return tApartment.kind != Apartment::None || gMultiThreads.load(std::memory_order_relaxed) > 0;
}

HRESULT HresultFromRegistry(LONG code) {
  switch (static_cast<std::uint32_t>(code)) {
    case ERROR_BADDB:
    case ERROR_CANTREAD:
      return REGDB_E_READREGDB;
    case ERROR_CANTWRITE:
      return REGDB_E_WRITEREGDB;
    default:
      return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(code));
  }
}

HRESULT RegistryUnreadable() {
  // The runtime's text as a sentence: a capital first, a full stop last.
  std::string text = tError;
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  mezt48::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.GetAddressOf())) && create) {
    std::u16string description = Utf8ToUtf16(text);
    create->SetGUID(GUID_NULL);
    create->SetDescription(description.data());
    mezt48::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  }
  return REGDB_E_READREGDB;
}

std::string GuidText(REFGUID guid) {
  char text[39];
  GuidToString(guid, text);
  return text;
}

LPOLESTR TaskMemString(std::string_view utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  return out;
}

}  // namespace mezt48::com

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  constexpr DWORD kKnown =
      COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (reserved || (coinit & ~kKnown)) return E_INVALIDARG;
  Apartment wanted = (coinit & COINIT_APARTMENTTHREADED) ? Apartment::Single : Apartment::Multi;
  ThreadApartment& a = tApartment;
  if (a.kind == Apartment::None) {
    a.kind = wanted;
    a.count = 1;
    if (wanted == Apartment::Multi) gMultiThreads.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  if (a.kind != wanted) return RPC_E_CHANGED_MODE;
  if (a.count == UINT_MAX) return E_UNEXPECTED;
  ++a.count;
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
  ThreadApartment& a = tApartment;
  if (a.kind == Apartment::None) return;
  if (--a.count == 0) {
    if (a.kind == Apartment::Multi) gMultiThreads.fetch_sub(1, std::memory_order_relaxed);
    a.kind = Apartment::None;
  }
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (!type || !qualifier) return E_INVALIDARG;
  *qualifier = APTTYPEQUALIFIER_NONE;
  switch (tApartment.kind) {
    case Apartment::Single:
      *type = APTTYPE_STA;
      return S_OK;
    case Apartment::Multi:
      *type = APTTYPE_MTA;
      return S_OK;
    case Apartment::None:
      break;
  }
  if (gMultiThreads.load(std::memory_order_relaxed) > 0) {
    *type = APTTYPE_MTA;
    *qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
    return S_OK;
  }
  *type = APTTYPE_CURRENT;
  return CO_E_NOTINITIALIZED;
}

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void* CoTaskMemRealloc(void* block, std::size_t size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = mezt48::com::TaskMemString(mezt48::com::GuidText(clsid));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

BOOL SetThreadLocale(LCID locale) {
  tLocale = locale;
  return 1;
}

LCID GetThreadLocale(void) { return tLocale; }

namespace mezt48 {

std::string ComRuntimeErrorText() { return tError; }

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return {};
  char resolved[PATH_MAX];
  // The main program may be reported by the name it was started with.
  const char* name = info.dli_fname;
  if (!name || !std::strchr(name, '/')) name = "/proc/self/exe";
  if (realpath(name, resolved)) return resolved;
  return info.dli_fname ? info.dli_fname : "";
}

}  // namespace mezt48
