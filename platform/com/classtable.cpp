// The class table: class objects registered in this process, the
// runtime's own classes and in-process servers found in the registry; and
// the ProgID lookups.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/registry.h"
#include "platform/fork_safe.h"
#include "platform/regular_file.h"
#include "runtime.h"

namespace {

using mezt48::ComPtr;
using mezt48::com::GuidText;
using mezt48::com::SetError;

struct Registration {
  DWORD cookie;
  CLSID clsid;
  DWORD clsctx;
  IUnknown* object;  // one reference
};

class ClassTable {
 public:
  static ClassTable& Instance() {
    // Lives to the end of the process.
    static ClassTable* t = [] {
      auto* made = new ClassTable;
      mezt48::HoldAcrossFork<AcrossFork>();
      return made;
    }();
    return *t;
  }

  HRESULT Add(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD* cookie) {
    std::lock_guard hold(mu_);
    if (next_ == 0) return E_OUTOFMEMORY;  // every cookie was handed out once
    object->AddRef();
    *cookie = next_++;
    entries_.push_back(Registration{*cookie, clsid, clsctx, object});
    registered_.fetch_or(Mark(clsid), std::memory_order_release);
    return S_OK;
  }

  HRESULT Remove(DWORD cookie) {
    IUnknown* object = nullptr;
    {
      std::lock_guard hold(mu_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->cookie == cookie) {
          object = it->object;
          entries_.erase(it);
          break;
        }
      }
    }
    if (!object) return E_INVALIDARG;
    object->Release();  // outside the lock: its destructor may use the table
    return S_OK;
  }

  // The latest registration for the class, with a reference.
  ComPtr<IUnknown> Find(REFCLSID clsid, DWORD clsctx) {
    // A class never registered in the process (the runtime's own classes,
    // asked for on every call of the C interface) is passed by without the
    // lock.
    if (!(registered_.load(std::memory_order_acquire) & Mark(clsid))) return nullptr;
    std::shared_lock hold(mu_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (IsEqualCLSID(it->clsid, clsid) && (it->clsctx & clsctx)) return ComPtr<IUnknown>(it->object);
    return nullptr;
  }

 private:
  // One bit of 64 for each class: set once a class with that bit is
  // registered (and kept). The bit is drawn from the whole identifier, so
  // that classes whose first field ends alike (the driver's Step class and
  // the Global Interface Table's, both 35 modulo 64) do not share it.
  static std::uint64_t Mark(REFCLSID clsid) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, clsid.Data4, sizeof tail);
    const std::uint64_t head = (std::uint64_t{clsid.Data1} << 32) | (std::uint64_t{clsid.Data2} << 16) | clsid.Data3;
    return std::uint64_t{1} << (((head ^ tail) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  // Held across fork() (platform/fork_safe.h): a child's close of the copy
  // of a session looks its classes up.
  static void AcrossFork(mezt48::ForkStep step) noexcept { mezt48::TakeForkStep(Instance().mu_, step); }

  // Registrations change seldom and are looked up often: lookups share it.
  std::shared_mutex mu_;
  std::atomic<std::uint64_t> registered_{0};
  std::vector<Registration> entries_;
  DWORD next_ = 0x101;
};

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// A hive that is damaged or cannot be read.
bool Unreadable(LONG rc) { return rc == static_cast<LONG>(ERROR_BADDB) || rc == static_cast<LONG>(ERROR_CANTREAD); }

HRESULT RegistryClassObject(REFCLSID clsid, REFIID riid, void** object) {
  std::string keyPath = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
  mezt48::RegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, keyPath);
  std::string path;
  DWORD type = REG_SZ;
  if (rc == ERROR_SUCCESS) rc = key.QueryString("", &path, &type);
  if (Unreadable(rc)) return mezt48::com::RegistryUnreadable();
  if (mezt48::com::OutOfMemory(rc)) return E_OUTOFMEMORY;
  if (rc != ERROR_SUCCESS || path.empty()) {
    SetError("class " + GuidText(clsid) + " is not registered (no HKEY_CLASSES_ROOT\\" + keyPath + ")");
    return REGDB_E_CLASSNOTREG;
  }
  if (type == REG_EXPAND_SZ) path = mezt48::com::ExpandEnvironment(path);
  std::string error;
  bool loaded = false;
  auto fn = reinterpret_cast<DllGetClassObjectFn>(
      mezt48::com::LoadLibraryFunction(path, "DllGetClassObject", &error, &loaded));
  if (!fn) {
    SetError("class " + GuidText(clsid) + ": " + error);
    return loaded ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
  }
  return fn(clsid, riid, object);
}

class FunctionFactory final : public mezt48::ComObject<FunctionFactory, IClassFactory> {
 public:
  explicit FunctionFactory(mezt48::com::CreateFunction create) : create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  mezt48::com::CreateFunction create_;
};

}  // namespace

namespace mezt48::com {

HRESULT CreateFunctionFactory(CreateFunction create, REFIID riid, void** object) {
  return CreateComObjectAs<FunctionFactory>(riid, object, create);
}

HRESULT GetBuiltinClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable)) return GetGitClassObject(riid, object);
  if (IsEqualCLSID(clsid, mezt48::MakeGuid("0002E005-0000-0000-C000-000000000046")))
    return GetCategoryManagerClassObject(riid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

void* LoadLibraryFunction(const std::string& path, const char* name, std::string* error, bool* loaded) {
  static std::mutex mu;
  static std::map<std::string, void*>* handles = new std::map<std::string, void*>;
  std::lock_guard<std::mutex> hold(mu);
  void*& handle = (*handles)[path];
  *loaded = false;
  if (!handle) {
    // A path is opened as it stands (a bare name is looked for in the
    // library folders), where anything but a regular file would keep
    // dlopen waiting (a FIFO) or make no sense.
    const std::string notFile = path.find('/') != std::string::npos ? mezt48::NotRegularFileAt(path) : std::string();
    if (notFile.empty()) handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = notFile.empty() ? dlerror() : notFile.c_str();
      *error = "cannot load " + path + ": " + (why ? why : "unknown error");
      handles->erase(path);
      return nullptr;
    }
  }
  *loaded = true;
  dlerror();
  void* fn = dlsym(handle, name);
  if (!fn) *error = path + " does not export " + name;
  return fn;
}

std::string ExpandEnvironment(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t open = text.find('%');
    std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      text.remove_prefix(close + 1);
    } else {
      // Not a variable: keep the first '%' and look again from the second.
      out += '%';
      out.append(name);
      text.remove_prefix(close);
    }
  }
  out.append(text);
  return out;
}

}  // namespace mezt48::com

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!classObject || !cookie || !(clsctx & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
  if (!mezt48::com::ThreadMayUseCom()) return CO_E_NOTINITIALIZED;
  return mezt48::com::GuardedCall([&] { return ClassTable::Instance().Add(clsid, classObject, clsctx, cookie); });
}

HRESULT CoRevokeClassObject(DWORD cookie) { return ClassTable::Instance().Remove(cookie); }

namespace {

HRESULT GetClassObject(REFCLSID clsid, DWORD clsctx, REFIID riid, void** object) {
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (ComPtr<IUnknown> registered = ClassTable::Instance().Find(clsid, clsctx)) {
    hr = registered->QueryInterface(riid, object);
  } else if (!(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) {
    SetError("class " + GuidText(clsid) + " has no server for class context " + std::to_string(clsctx));
    hr = REGDB_E_CLASSNOTREG;
  } else {
    hr = mezt48::com::GetBuiltinClassObject(clsid, riid, object);
    if (hr == CLASS_E_CLASSNOTAVAILABLE) hr = RegistryClassObject(clsid, riid, object);
  }
  if (FAILED(hr) && *object) {
    static_cast<IUnknown*>(*object)->Release();
    *object = nullptr;
  }
  return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (serverInfo) return E_INVALIDARG;
  if (!mezt48::com::ThreadMayUseCom()) return CO_E_NOTINITIALIZED;
  return mezt48::com::GuardedCall([&] { return GetClassObject(clsid, clsctx, riid, object); });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  // A factory is a COM object, but the runtime's own make their objects
  // inside this call.
  hr = mezt48::com::GuardedCall([&] { return factory->CreateInstance(outer, riid, object); });
  if (FAILED(hr) && *object) {
    static_cast<IUnknown*>(*object)->Release();
    *object = nullptr;
  }
  return hr;
}

namespace {

// Reads the default value of HKEY_CLASSES_ROOT\<path>; the registry's code.
LONG ClassesString(const std::string& path, std::string* out) {
  mezt48::RegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, path);
  if (rc == ERROR_SUCCESS) rc = key.QueryString("", out);
  return rc;
}

HRESULT ResolveProgId(const std::string& progId, int depth, CLSID* clsid) {
  std::string text;
  if (depth < 8) {
    LONG rc = ClassesString(progId + "\\CurVer", &text);
    if (Unreadable(rc)) return mezt48::com::RegistryUnreadable();
    if (mezt48::com::OutOfMemory(rc)) return E_OUTOFMEMORY;
    if (rc == ERROR_SUCCESS && !text.empty() && !mezt48::com::EqualNoCase(text, progId)) {
      HRESULT hr = ResolveProgId(text, depth + 1, clsid);
      if (hr != CO_E_CLASSSTRING) return hr;
    }
  }
  LONG rc = ClassesString(progId + "\\CLSID", &text);
  if (Unreadable(rc)) return mezt48::com::RegistryUnreadable();
  if (mezt48::com::OutOfMemory(rc)) return E_OUTOFMEMORY;
  if (rc != ERROR_SUCCESS) {
    SetError("ProgID \"" + progId + "\" is not registered");
    return CO_E_CLASSSTRING;
  }
  if (!mezt48::GuidFromString(text.data(), text.size(), clsid)) {
    SetError("ProgID \"" + progId + "\" has the CLSID \"" + text + "\", which is not a GUID");
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  return mezt48::com::GuardedCall([&] {
    std::string name = mezt48::Utf16ToUtf8(progId);
    if (name.empty() || name.size() > 255 || name.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
      SetError("\"" + name + "\" is not a ProgID");
      return CO_E_CLASSSTRING;
    }
    CLSID found{};
    HRESULT hr = ResolveProgId(name, 0, &found);
    if (SUCCEEDED(hr)) *clsid = found;
    return hr;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  return mezt48::com::GuardedCall([&] {
    std::string text;
    LONG rc = ClassesString("CLSID\\" + GuidText(clsid) + "\\ProgID", &text);
    if (Unreadable(rc)) return REGDB_E_READREGDB;
    if (mezt48::com::OutOfMemory(rc)) return E_OUTOFMEMORY;
    if (rc != ERROR_SUCCESS || text.empty()) {
      SetError("class " + GuidText(clsid) + " has no ProgID");
      return REGDB_E_CLASSNOTREG;
    }
    *progId = mezt48::com::TaskMemString(text);
    return *progId ? S_OK : E_OUTOFMEMORY;
  });
}
