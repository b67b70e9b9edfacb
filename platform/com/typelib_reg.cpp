// Registration and loading of type libraries.
#include <cstdio>
#include <cstdlib>

#include "mezt48/platform/registry.h"
#include "mezt48/platform/typelib.h"
#include "runtime.h"

namespace {

using mezt48::RegKey;
using mezt48::com::GuidText;

// Lowercase hex with no prefix or leading zeros, so 10 gives "a" and 0x409 gives "409". Version,
// flags and locale texts are built here, and LoadRegistered parses version names in base 16, so
// both sides must keep the same base.
std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

// Version 1.10 in decimal becomes "1.a". The text serves both as a key name and as the Version
// value that Unregister compares.
std::string Version(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

// Names the key below the locale key that holds the file path. LoadRegistered looks under "win64",
// which is also the default here.
const char* SysKindName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    default: return "win64";
  }
}

// Zero maps to S_OK; ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
HRESULT FromRegistry(LONG rc) { return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc)); }

// A result that memory ran out for becomes std::bad_alloc, which abandons
// the registration's batch (nothing half done is written) and fails the
// call with E_OUTOFMEMORY (GuardedCall).
LONG NotOutOfMemory(LONG rc) {
  if (mezt48::com::OutOfMemory(rc)) throw std::bad_alloc();
  return rc;
}
// Failures other than lack of memory come back unchanged, so each caller decides whether to stop
// or to skip an item.
HRESULT NotOutOfMemoryHr(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return hr;
}

// The classes key of the machine part or of the user part.
LONG OpenClasses(bool user, bool create, RegKey* key) {
  HKEY root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  // Unregister opens rather than creates, so a missing key shows up as ERROR_FILE_NOT_FOUND. It
  // needs full access because it deletes keys below this one.
  return create ? key->Create(root, "Software\\Classes") : key->Open(root, "Software\\Classes", KEY_ALL_ACCESS);
}

LONG SetDefault(HKEY parent, const std::string& path, const std::string& value) {
  RegKey key;
  LONG rc = key.Create(parent, path);
  if (rc == ERROR_SUCCESS) rc = key.SetString("", value);
  return rc;
}

// The library is queried for its attributes and name before the batch begins, so a failure there
// touches no keys. After that rc chains the writes: the first failure skips all the later ones.
HRESULT Register(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir, bool user) {
  if (!lib || !fullPath) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = NotOutOfMemoryHr(lib->GetLibAttr(&attr));
  if (FAILED(hr)) return hr;
  // Copied because ReleaseTLibAttr gives the structure back to the library, while its fields are
  // needed until the last key is written.
  TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  mezt48::BStr name, doc;
  // Index -1 asks for the library's own name and description instead of those of one of its types.
  hr = NotOutOfMemoryHr(lib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr));
  if (FAILED(hr)) return hr;

  mezt48::RegistryBatch batch;
  if (batch.BeginResult() != ERROR_SUCCESS) return FromRegistry(batch.BeginResult());
  RegKey classes;
  LONG rc = OpenClasses(user, true, &classes);
  std::string libid = GuidText(a.guid);
  std::string version = Version(a.wMajorVerNum, a.wMinorVerNum);
  // For version 2.1, locale 0 and SYS_WIN64 the file path ends up under
  // TypeLib\{libid}\2.1\0\win64.
  std::string base = "TypeLib\\" + libid + "\\" + version;
  if (rc == ERROR_SUCCESS) rc = SetDefault(classes.Get(), base, doc.Length() ? doc.Utf8() : name.Utf8());
  if (rc == ERROR_SUCCESS) rc = SetDefault(classes.Get(), base + "\\FLAGS", Hex(a.wLibFlags));
  if (rc == ERROR_SUCCESS)
    rc = SetDefault(classes.Get(), base + "\\HELPDIR", helpDir ? mezt48::Utf16ToUtf8(helpDir) : std::string());
  if (rc == ERROR_SUCCESS)
    rc = SetDefault(classes.Get(), base + "\\" + Hex(a.lcid) + "\\" + SysKindName(a.syskind),
                    mezt48::Utf16ToUtf8(fullPath));
  // A type whose information cannot be read is left out without failing the registration; a failed
  // registry write ends the loop.
  for (UINT i = 0; rc == ERROR_SUCCESS && i < lib->GetTypeInfoCount(); ++i) {
    mezt48::ComPtr<ITypeInfo> info;
    if (FAILED(NotOutOfMemoryHr(lib->GetTypeInfo(i, info.GetAddressOf())))) continue;
    TYPEATTR* ta = nullptr;
    if (FAILED(NotOutOfMemoryHr(info->GetTypeAttr(&ta)))) continue;
    bool isInterface = ta->typekind == TKIND_INTERFACE || ta->typekind == TKIND_DISPATCH;
    GUID iid = ta->guid;
    info->ReleaseTypeAttr(ta);
    // Other kinds of type, such as enums and coclasses, get no Interface key, nor does an
    // interface without an IID.
    if (!isInterface || IsEqualGUID(iid, GUID_NULL)) continue;
    mezt48::BStr typeName;
    NotOutOfMemoryHr(info->GetDocumentation(MEMBERID_NIL, typeName.Out(), nullptr, nullptr, nullptr));
    std::string key = "Interface\\" + GuidText(iid);
    rc = SetDefault(classes.Get(), key, typeName.Utf8());
    RegKey typeLibKey;
    if (rc == ERROR_SUCCESS) rc = typeLibKey.Create(classes.Get(), key + "\\TypeLib");
    // Unregister recognises its own interfaces by this library id together with the Version value,
    // so both must be written in the form it compares.
    if (rc == ERROR_SUCCESS) rc = typeLibKey.SetString("", libid);
    if (rc == ERROR_SUCCESS) rc = typeLibKey.SetString("Version", version);
  }
  // Must come before End, so that the exception leaves while the batch is still open.
  NotOutOfMemory(rc);
  // Taken before End runs, whose own registry work could replace the text of the first failure.
  std::string error = rc != ERROR_SUCCESS ? mezt48::ComRuntimeErrorText() : std::string();
  LONG saved = batch.End();
  if (rc == ERROR_SUCCESS) rc = saved;
  if (rc != ERROR_SUCCESS) {
    mezt48::com::SetError("cannot register the type library " + name.Utf8() + ": " +
                          (error.empty() ? mezt48::ComRuntimeErrorText() : error));
    return FromRegistry(rc);
  }
  return S_OK;
}

// Checks that the version exists, then removes its interfaces, the version key, and lastly the
// library key if nothing is left below it.
HRESULT Unregister(REFGUID libid, WORD major, WORD minor, bool user) {
  mezt48::RegistryBatch batch;
  if (batch.BeginResult() != ERROR_SUCCESS) return FromRegistry(batch.BeginResult());
  RegKey classes;
  LONG rc = OpenClasses(user, false, &classes);
  std::string libText = GuidText(libid);
  std::string version = Version(major, minor);
  RegKey libKey, versionKey;
  if (rc == ERROR_SUCCESS) rc = libKey.Open(classes.Get(), "TypeLib\\" + libText, KEY_ALL_ACCESS);
  if (rc == ERROR_SUCCESS) rc = versionKey.Open(libKey.Get(), version);
  NotOutOfMemory(rc);
  // Reached alike when the classes key, the library or just this version is missing.
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
    mezt48::com::SetError("the type library " + libText + " " + version + " is not registered");
    return TYPE_E_LIBNOTREGISTERED;
  }
  if (rc != ERROR_SUCCESS) return FromRegistry(rc);
  // The handle only served to prove that the version exists; it is closed before that key's tree
  // is deleted.
  versionKey.Close();

  // The interfaces registered for this library and version.
  RegKey interfaces;
  std::vector<std::string> iids;
  // Names are collected before anything is deleted, since deleting during enumeration would shift
  // the remaining entries. Without an Interface key the list stays empty and the version is still
  // removed.
  if (NotOutOfMemory(interfaces.Open(classes.Get(), "Interface", KEY_ALL_ACCESS)) == ERROR_SUCCESS)
    NotOutOfMemory(interfaces.SubKeyNames(&iids));
  for (const std::string& iid : iids) {
    RegKey typeLibKey;
    std::string owner, ownerVersion;
    if (NotOutOfMemory(typeLibKey.Open(interfaces.Get(), iid + "\\TypeLib")) != ERROR_SUCCESS) continue;
    // An interface key has room for one owner, and another library or version may have registered
    // it since. Removing 1.0 therefore leaves an interface whose Version says 1.1.
    if (NotOutOfMemory(typeLibKey.QueryString("", &owner)) != ERROR_SUCCESS ||
        !mezt48::com::EqualNoCase(owner, libText))
      continue;
    if (NotOutOfMemory(typeLibKey.QueryString("Version", &ownerVersion)) != ERROR_SUCCESS ||
        !mezt48::com::EqualNoCase(ownerVersion, version))
      continue;
    typeLibKey.Close();
    rc = NotOutOfMemory(interfaces.DeleteTree(iid));
    if (rc != ERROR_SUCCESS) return FromRegistry(rc);
  }
  rc = NotOutOfMemory(libKey.DeleteTree(version));
  DWORD left = 0;
  // With 1.0 and 1.1 registered, removing 1.0 keeps the library key; removing 1.1 afterwards
  // deletes it too.
  if (rc == ERROR_SUCCESS && NotOutOfMemory(RegQueryInfoKey(libKey.Get(), &left, nullptr)) == ERROR_SUCCESS &&
      left == 0) {
    libKey.Close();
    rc = NotOutOfMemory(RegDeleteKey(classes.Get(), ("TypeLib\\" + libText).c_str()));
  }
  LONG saved = batch.End();
  if (rc == ERROR_SUCCESS) rc = saved;
  return rc == ERROR_SUCCESS ? S_OK : FromRegistry(rc);
}

using DllGetTypeLibFn = HRESULT (*)(ITypeLib**);

HRESULT LoadFromPath(const std::string& path, ITypeLib** lib) {
  std::string error;
  bool loaded = false;
  auto fn = reinterpret_cast<DllGetTypeLibFn>(mezt48::com::LoadLibraryFunction(path, "DllGetTypeLib", &error, &loaded));
  if (!fn) {
    mezt48::com::SetError("cannot load a type library: " + error);
    return TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT hr = fn(lib);
  // Success without a library would give the caller a null pointer along with S_OK. The check
  // relies on the public functions clearing *lib first.
  if (SUCCEEDED(hr) && !*lib) hr = TYPE_E_CANTLOADLIBRARY;
  return hr;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return mezt48::com::GuardedCall([&] { return Register(lib, fullPath, helpDir, false); });
}

HRESULT RegisterTypeLibForUser(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return mezt48::com::GuardedCall([&] { return Register(lib, fullPath, helpDir, true); });
}

// Locale and platform are ignored: every locale and platform under the version goes.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  return mezt48::com::GuardedCall([&] { return Unregister(libid, major, minor, false); });
}

HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  return mezt48::com::GuardedCall([&] { return Unregister(libid, major, minor, true); });
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
  if (!file || !lib) return E_INVALIDARG;
  *lib = nullptr;
  return mezt48::com::GuardedCall([&] { return LoadFromPath(mezt48::Utf16ToUtf8(file), lib); });
}

namespace {

// Chooses a version, then a locale, and hands the first non-empty path to LoadFromPath.
HRESULT LoadRegistered(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  RegKey libKey;
  std::string libText = GuidText(libid);
  LONG rc = libKey.Open(HKEY_CLASSES_ROOT, "TypeLib\\" + libText);
  std::vector<std::string> versions;
  if (rc == ERROR_SUCCESS) rc = libKey.SubKeyNames(&versions);
  // An unreadable registry is reported as such; other failures leave the list empty and end as
  // "not registered".
  if (rc == static_cast<LONG>(ERROR_BADDB) || rc == static_cast<LONG>(ERROR_CANTREAD)) return REGDB_E_READREGDB;
  NotOutOfMemory(rc);
  // The version asked for, else the highest minor version above it.
  std::string best;
  long bestMinor = -1;
  // The major number must match and the highest minor not below the requested one wins, compared
  // as numbers: asked for 1.2, keys 1.2, 1.9 and 1.10 give 1.10. Names that are not entirely two
  // hex numbers around a dot are passed over.
  for (const std::string& v : versions) {
    char* end = nullptr;
    unsigned long maj = std::strtoul(v.c_str(), &end, 16);
    if (*end != '.') continue;
    unsigned long min = std::strtoul(end + 1, &end, 16);
    if (*end || maj != major || min < minor) continue;
    if (static_cast<long>(min) > bestMinor) {
      bestMinor = static_cast<long>(min);
      best = v;
    }
  }
  if (best.empty()) {
    mezt48::com::SetError("the type library " + libText + " " + Version(major, minor) + " is not registered");
    return TYPE_E_LIBNOTREGISTERED;
  }
  RegKey versionKey;
  std::vector<std::string> locales;
  if (versionKey.Open(libKey.Get(), best) == ERROR_SUCCESS) versionKey.SubKeyNames(&locales);
  // The requested locale comes first, then neutral 0, then whatever is registered. For 0x409 that
  // is "409", "0" and the rest; a repeated name only costs another lookup.
  std::vector<std::string> tryLocales = {Hex(lcid), "0"};
  tryLocales.insert(tryLocales.end(), locales.begin(), locales.end());
  for (const std::string& locale : tryLocales) {
    std::string path;
    RegKey pathKey;
    if (pathKey.Open(versionKey.Get(), locale + "\\win64") == ERROR_SUCCESS &&
        pathKey.QueryString("", &path) == ERROR_SUCCESS && !path.empty())
      return LoadFromPath(path, lib);
  }
  mezt48::com::SetError("the type library " + libText + " " + best + " has no registered file");
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  return mezt48::com::GuardedCall([&] { return LoadRegistered(libid, major, minor, lcid, lib); });
}
