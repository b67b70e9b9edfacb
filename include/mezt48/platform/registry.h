// Registry: a tree of case-insensitive keys holding typed values, kept in
// human-readable text files, one file per hive, in one folder.
//
// Folder: $MEZT48_REGISTRY_DIR when set and not empty, else
// $XDG_DATA_HOME/mezt48/registry (when XDG_DATA_HOME is an absolute path),
// else $HOME/.local/share/mezt48/registry. The variable is read on every
// call, so a process (or a test) may switch folders; it is created on the
// first write.
//
// Hives and their files:
//   HKEY_LOCAL_MACHINE   HKEY_LOCAL_MACHINE.reg
//   HKEY_CURRENT_USER    HKEY_CURRENT_USER.reg
//   HKEY_CLASSES_ROOT    no file: the merged view of
//                        HKEY_CURRENT_USER\Software\Classes over
//                        HKEY_LOCAL_MACHINE\Software\Classes. A key exists
//                        when it exists in either part; a value is read from
//                        the user part first; subkeys and values are the
//                        union. Writes and deletions through it go to the
//                        part that holds the nearest existing key on the
//                        path (the key itself, else its parent, ...): the
//                        user part when that key exists there, otherwise
//                        the machine part (also for new top-level keys).
//
// File format (UTF-8, one item per line; lines starting with ';' or '#' and
// blank lines are ignored, and so is the header line of a .reg file,
// "Windows Registry Editor Version 5.00" or "REGEDIT4", in front of the
// first key):
//   [Software\Classes\CLSID\{...}]        a key, its full path in the hive
//   @="default value"                      the key's default value (REG_SZ)
//   "Name"="text"                          REG_SZ
//   "Path"=expand:"%HOME%/lib/x.so"        REG_EXPAND_SZ
//   "Count"=dword:0000002a                 REG_DWORD (8 hex digits)
//   "Blob"=hex:00,01,ff                    REG_BINARY
//   "Other"=hex(11):2a,00,00,00,00,00,00,00  any other type, as bytes
// Strings escape \\ \" \n \r \t \0 and other control bytes as \xHH. A key
// with values, or without subkeys, is written as a section of its own (a key
// with subkeys and no values is there by their paths), subkeys sorted by
// name; values keep their order. A key path has at most 512 levels: a
// deeper one is refused (ERROR_BAD_PATHNAME from RegCreateKeyEx; a damaged
// line in a file). A hive file is read only when it is a regular file of at
// most 64 MiB holding at most 500,000 keys and values: in place of anything
// else (a FIFO, a device, a folder, a larger file, one of more keys and
// values) every call that needs that hive fails with ERROR_CANTREAD and
// mezt48::ComRuntimeErrorText() names the file and what it is; a change
// that would make the file larger or hold more is refused
// (ERROR_CANTWRITE). Memory running out fails a call with
// ERROR_OUTOFMEMORY, and the call changes nothing (no file, no key or value
// in memory, inside a batch neither); where it ran out while a hive file was
// read, mezt48::ComRuntimeErrorText() names the file, which the next call
// reads again. A file that
// does not follow the format is damaged: every call that
// needs that hive fails with ERROR_BADDB and mezt48::ComRuntimeErrorText()
// names the file, the line and the fault (CoCreateInstance, CoGetClassObject
// and CLSIDFromProgID, failing with REGDB_E_READREGDB, also give that text
// as the thread's COM error information); the file is never rewritten until
// it is repaired by hand (or removed).
//
// Writes are atomic and safe between processes: each change takes an
// exclusive lock on the folder's ".lock" file, reloads the hive when another
// process changed it, writes a temporary file, flushes it to disk and renames
// it over the hive file. Readers reload a hive whenever its file changed.
//
// Names: key names are 1 to 255 bytes without '\' and control characters,
// value names up to 16383 bytes; key and value names compare ignoring ASCII
// case and keep the case they were created with. Paths are key names joined with '\'; an empty or null
// path is the key itself.
//
// String values (REG_SZ, REG_EXPAND_SZ) are stored without their
// terminating NUL and read back with exactly one, so a query reports
// length + 1 bytes.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mezt48/platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights: a key opened without KEY_SET_VALUE / KEY_CREATE_SUB_KEY
// refuses the matching changes with ERROR_ACCESS_DENIED.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;  // accepted and ignored
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;  // accepted and ignored

// Dispositions of RegCreateKeyEx.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The functions return ERROR_SUCCESS or a Win32 error code:
// ERROR_FILE_NOT_FOUND (key or value missing), ERROR_MORE_DATA (buffer too
// small; the size is set to what is needed), ERROR_NO_MORE_ITEMS (end of an
// enumeration), ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
// ERROR_BAD_PATHNAME (bad key name), ERROR_INVALID_HANDLE, ERROR_KEY_DELETED
// (the handle's key was deleted since it was opened), ERROR_BADDB (a damaged
// hive file), ERROR_CANTREAD / ERROR_CANTWRITE (file system failures),
// ERROR_OUTOFMEMORY. The
// text of a failure is in mezt48::ComRuntimeErrorText().
//
// Names are UTF-8. Handles name a key by its path: they stay valid across
// reloads of the hive file and across changes made by other processes.

MEZT48_PLATFORM_API LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
// Creates the key and any missing keys on its path, or opens it when it
// exists; `disposition` (may be null) tells which.
MEZT48_PLATFORM_API LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result,
                                        DWORD* disposition);
MEZT48_PLATFORM_API LONG RegCloseKey(HKEY key);
// `name` null or "" is the default value.
MEZT48_PLATFORM_API LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                                       DWORD size);
// `type`, `data` and `size` may each be null; with `data` null only the size
// is reported.
MEZT48_PLATFORM_API LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                                         DWORD* size);
MEZT48_PLATFORM_API LONG RegDeleteValue(HKEY key, const char* name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
MEZT48_PLATFORM_API LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a key with all its subkeys; a null or empty `subKey` deletes the
// values and subkeys of `key` itself and keeps the key.
MEZT48_PLATFORM_API LONG RegDeleteTree(HKEY key, const char* subKey);
// Subkeys in name order. `*nameSize` is the buffer size in bytes on entry and
// the name's length without NUL on success (ERROR_MORE_DATA: the size needed
// including the NUL).
MEZT48_PLATFORM_API LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize);
// Values in stored order, with the same size rules for the name; `type`,
// `data` and `dataSize` may be null.
MEZT48_PLATFORM_API LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data,
                                      DWORD* dataSize);
// Numbers of subkeys and values (either pointer may be null).
MEZT48_PLATFORM_API LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values);

namespace mezt48 {

// The registry folder currently in effect (see the top of this file); empty
// when none can be determined.
MEZT48_PLATFORM_CXX_API std::string RegistryDirectory();
// The file in that folder that holds `hive` (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER), whether it exists or not; empty for another key, or
// where no folder can be determined.
MEZT48_PLATFORM_CXX_API std::string RegistryHiveFile(HKEY hive);

// Groups the changes made by this thread until the matching end into one
// locked read-modify-write of the hive files: other threads and processes see
// all of them at once. Batches nest; the outermost end writes the files and
// returns the first write failure. Reads inside a batch see its changes.
// Memory running out while the outermost end writes writes no file and
// drops the batch's changes (ERROR_OUTOFMEMORY).
MEZT48_PLATFORM_CXX_API LONG RegistryBeginBatch();
MEZT48_PLATFORM_CXX_API LONG RegistryEndBatch();
// Ends a level of the batch as RegistryEndBatch does, and abandons the
// whole batch: its outermost end writes nothing, and every change made
// since the outermost begin is dropped.
MEZT48_PLATFORM_CXX_API LONG RegistryAbandonBatch();

// A batch for the life of the object. One left by an exception (memory
// running out, say) is abandoned: a change half made is never written.
class RegistryBatch {
 public:
  RegistryBatch() : begin_(RegistryBeginBatch()) {}
  ~RegistryBatch() {
    if (begin_ != ERROR_SUCCESS || ended_) return;
    if (std::uncaught_exceptions() > exceptions_)
      RegistryAbandonBatch();
    else
      RegistryEndBatch();
  }
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  // The result of taking the lock (ERROR_SUCCESS or a failure).
  LONG BeginResult() const { return begin_; }
  // Ends the batch now and returns the result of writing the files.
  LONG End() {
    if (begin_ != ERROR_SUCCESS) return begin_;
    if (ended_) return ERROR_SUCCESS;
    ended_ = true;
    return RegistryEndBatch();
  }
  // Ends the batch now, abandoning it (RegistryAbandonBatch).
  void Abandon() {
    if (begin_ != ERROR_SUCCESS || ended_) return;
    ended_ = true;
    RegistryAbandonBatch();
  }

 private:
  LONG begin_;
  bool ended_ = false;
  int exceptions_ = std::uncaught_exceptions();
};

// Owns an open key. The members return the registry's error codes.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  RegKey(RegKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
  RegKey& operator=(RegKey&& o) noexcept {
    if (this != &o) {
      Close();
      key_ = std::exchange(o.key_, nullptr);
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }

  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void Close() {
    if (key_) RegCloseKey(std::exchange(key_, nullptr));
  }

  LONG Open(HKEY parent, const std::string& subKey, REGSAM sam = KEY_READ) {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyEx(parent, subKey.c_str(), 0, sam, &k);
    if (rc == ERROR_SUCCESS) *this = RegKey(k);
    return rc;
  }
  LONG Create(HKEY parent, const std::string& subKey, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyEx(parent, subKey.c_str(), 0, sam, &k, disposition);
    if (rc == ERROR_SUCCESS) *this = RegKey(k);
    return rc;
  }

  // A REG_SZ or REG_EXPAND_SZ value as stored (not expanded), without its
  // NUL; `type` (may be null) receives which. ERROR_INVALID_DATA for other
  // types.
  LONG QueryString(const std::string& name, std::string* out, DWORD* type = nullptr) const {
    std::vector<BYTE> bytes;
    DWORD t = 0;
    LONG rc = QueryRaw(name, &t, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    if (t != REG_SZ && t != REG_EXPAND_SZ) return static_cast<LONG>(ERROR_INVALID_DATA);
    if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    out->assign(bytes.begin(), bytes.end());
    if (type) *type = t;
    return ERROR_SUCCESS;
  }
  LONG QueryDword(const std::string& name, DWORD* out) const {
    std::vector<BYTE> bytes;
    DWORD t = 0;
    LONG rc = QueryRaw(name, &t, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    if (t != REG_DWORD || bytes.size() != 4) return static_cast<LONG>(ERROR_INVALID_DATA);
    std::memcpy(out, bytes.data(), 4);
    return ERROR_SUCCESS;
  }
  // Any value: its type and bytes.
  LONG QueryRaw(const std::string& name, DWORD* type, std::vector<BYTE>* out) const {
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key_, name.c_str(), nullptr, type, nullptr, &size);
    while (rc == ERROR_SUCCESS || rc == static_cast<LONG>(ERROR_MORE_DATA)) {
      out->resize(size);
      rc = RegQueryValueEx(key_, name.c_str(), nullptr, type, out->data(), &size);
      if (rc == ERROR_SUCCESS) {
        out->resize(size);
        return rc;
      }
    }
    return rc;
  }
  LONG SetString(const std::string& name, std::string_view value, DWORD type = REG_SZ) {
    return RegSetValueEx(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data()),
                         static_cast<DWORD>(value.size()));
  }
  LONG SetDword(const std::string& name, DWORD value) {
    return RegSetValueEx(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
  LONG SetRaw(const std::string& name, DWORD type, std::span<const BYTE> data) {
    return RegSetValueEx(key_, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  LONG DeleteValue(const std::string& name) { return RegDeleteValue(key_, name.c_str()); }
  LONG DeleteTree(const std::string& subKey) { return RegDeleteTree(key_, subKey.c_str()); }

  // Names of the subkeys (in name order) or of the values (in stored order).
  LONG SubKeyNames(std::vector<std::string>* out) const { return Names(out, true); }
  LONG ValueNames(std::vector<std::string>* out) const { return Names(out, false); }

 private:
  LONG Names(std::vector<std::string>* out, bool keys) const {
    out->clear();
    std::vector<char> name(256);
    for (DWORD i = 0;;) {
      DWORD size = static_cast<DWORD>(name.size());
      LONG rc = keys ? RegEnumKeyEx(key_, i, name.data(), &size)
                     : RegEnumValue(key_, i, name.data(), &size, nullptr, nullptr, nullptr);
      if (rc == static_cast<LONG>(ERROR_MORE_DATA) && size > name.size()) {
        name.resize(size);
        continue;
      }
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
      out->emplace_back(name.data(), size);
      ++i;
    }
  }

  HKEY key_ = nullptr;
};

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
