// Apartments (per-thread bookkeeping), task memory, the thread locale and
// small helpers shared by the runtime.
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"
#include "platform/allocation_check.h"
#include "platform/thread_owned.h"
#include "runtime.h"

namespace {

// Tracks which apartment each thread has entered and how often, and counts process-wide the
// threads in the multithreaded one, which decides whether a thread may use COM. CoInitializeEx and
// CoUninitialize change both records together; ThreadMayUseCom and CoGetApartmentType read them.
// The text of a failure is kept per thread too, and ErrorText gives back whichever of SetError and
// SetErrorLiteral ran last. Task memory passes the allocation check on its way out and is given
// back with free().
enum class Apartment { None, Single, Multi };

// Threads currently in the multithreaded apartment; while there is one, a
// thread without an apartment uses it implicitly.
std::atomic<int> gMultiThreads{0};

// While `kind` is None, `count` is 0; otherwise it is the number of entries still to be balanced.
// A thread in Multi holds one unit of gMultiThreads, however high its count.
struct ThreadApartment {
  Apartment kind = Apartment::None;
  unsigned count = 0;
  ThreadApartment() = default;
  // The entries move with it (the thread's end moves its state out).
  ThreadApartment(ThreadApartment&& other) noexcept
      : kind(std::exchange(other.kind, Apartment::None)), count(std::exchange(other.count, 0)) {}
  // A moved-from object holds None, so the unit is given back once, by the object that holds the
  // state last.
  ~ThreadApartment() {
    // A thread that ends without balancing its entries leaves the
    // multithreaded apartment all the same.
    if (kind == Apartment::Multi) gMultiThreads.fetch_sub(1, std::memory_order_relaxed);
  }
};
using Apartments = mezt48::ThreadOwned<ThreadApartment>;

// The thread's apartment: None until it enters one.
Apartment ApartmentKind() {
  const ThreadApartment* a = Apartments::Find();
  return a ? a->kind : Apartment::None;
}

thread_local LCID tLocale = 0x0409;

// The text of the thread's last failure: a text of its own, or, where
// tErrorLiteral is set, that literal, which takes no memory.
struct ThreadError {
  std::string text;
};
using ThreadErrors = mezt48::ThreadOwned<ThreadError>;
thread_local const char* tErrorLiteral = nullptr;

}  // namespace

namespace mezt48::com {

void SetError(std::string text) noexcept {
  try {
    ThreadErrors::Get().text = std::move(text);
    // Cleared after the text is stored: ErrorText prefers the literal, and one left set would hide
    // the new text.
    tErrorLiteral = nullptr;
  } catch (const std::bad_alloc&) {
    SetErrorLiteral("memory ran out while the text of a failure was kept");
  }
}

// The pointer is kept, not the characters, so the text must outlive its use by the thread. A null
// empties the error: the stored text is cleared here and ErrorText falls through to it.
void SetErrorLiteral(const char* text) noexcept {
  if (ThreadError* e = ThreadErrors::Find()) e->text.clear();
  tErrorLiteral = text;
}

std::string ErrorText() {
  if (tErrorLiteral) return tErrorLiteral;
  const ThreadError* e = ThreadErrors::Find();
  return e ? e->text : std::string();
}

bool ThreadMayUseCom() {
  // A thread that entered nothing may use COM while some other thread is in Multi, and loses that
  // when the last such thread leaves.
  return ApartmentKind() != Apartment::None || gMultiThreads.load(std::memory_order_relaxed) > 0;
}

HRESULT HresultFromRegistry(LONG code) {
  switch (static_cast<std::uint32_t>(code)) {
    case ERROR_BADDB:
    case ERROR_CANTREAD:
      return REGDB_E_READREGDB;
    case ERROR_CANTWRITE:
      return REGDB_E_WRITEREGDB;
    default:
      // Success passes through: HRESULT_FROM_WIN32(0) is S_OK, so callers can return a closing
      // code by way of this. ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
      return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(code));
  }
}

HRESULT RegistryUnreadable() {
  // The runtime's text as a sentence: a capital first, a full stop last.
  std::string text = ErrorText();
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  mezt48::ComPtr<ICreateErrorInfo> create;
  // The error object is an extra: where it cannot be made, the code returned is the same.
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
  // Two braces, 32 hex digits and 4 hyphens make 38 characters, and the terminator 39.
  char text[39];
  GuidToString(guid, text);
  return text;
}

// The caller owns the result and frees it with CoTaskMemFree; null means that memory ran out.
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
  // Multi is the absence of a flag. The other two known flags are accepted and change nothing
  // here.
  Apartment wanted = (coinit & COINIT_APARTMENTTHREADED) ? Apartment::Single : Apartment::Multi;
  ThreadApartment* made = nullptr;
  try {
    made = &Apartments::Get();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ThreadApartment& a = *made;
  if (a.kind == Apartment::None) {
    a.kind = wanted;
    a.count = 1;
    // Counted on the thread's first entry alone, as CoUninitialize takes it back on the last exit
    // alone.
    if (wanted == Apartment::Multi) gMultiThreads.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  // A refused entry leaves the count as it was, so it must not be balanced with CoUninitialize;
  // one answered S_FALSE must be.
  if (a.kind != wanted) return RPC_E_CHANGED_MODE;
  if (a.count == UINT_MAX) return E_UNEXPECTED;
  ++a.count;
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
  ThreadApartment* entered = Apartments::Find();
  if (!entered || entered->kind == Apartment::None) return;
  ThreadApartment& a = *entered;
  // After two entries the first call leaves 1 and the apartment stands; the second reaches 0 and
  // leaves it.
  if (--a.count == 0) {
    if (a.kind == Apartment::Multi) gMultiThreads.fetch_sub(1, std::memory_order_relaxed);
    a.kind = Apartment::None;
  }
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (!type || !qualifier) return E_INVALIDARG;
  *qualifier = APTTYPEQUALIFIER_NONE;
  switch (ApartmentKind()) {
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

// A size of 0 still takes one byte, so null means failure and a realloc to 0 does not free the
// block.
void* CoTaskMemAlloc(std::size_t size) { return mezt48::CheckedMalloc(size ? size : 1); }
void* CoTaskMemRealloc(void* block, std::size_t size) { return mezt48::CheckedRealloc(block, size ? size : 1); }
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

std::string ComRuntimeErrorText() { return com::ErrorText(); }

void SetComRuntimeErrorText(const char* text) noexcept { com::SetErrorLiteral(text); }

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return {};
  char resolved[PATH_MAX];
  // The main program may be reported by the name it was started with.
  const char* name = info.dli_fname;
  // A name without a slash says nothing of its folder, so the link to the running program is
  // resolved instead.
  if (!name || !std::strchr(name, '/')) name = "/proc/self/exe";
  if (realpath(name, resolved)) return resolved;
  return info.dli_fname ? info.dli_fname : "";
}

}  // namespace mezt48
