// A temporary registry for one test: MEZT48_REGISTRY_DIR points at a fresh
// folder under TMPDIR (else /tmp) for the life of the object, which removes
// it again. A program stopped before (the test watchdog aborts one) leaves
// it, so a run that stops programs gives them a TMPDIR of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "mezt48/platform/registry.h"

namespace mezt48::test {

class RegistrySandbox {
 public:
  RegistrySandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/mezt48-registry-XXXXXX";
    if (mkdtemp(folder.data())) folder_ = folder;
    const char* old = std::getenv("MEZT48_REGISTRY_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("MEZT48_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~RegistrySandbox() {
    if (hadOld_)
      setenv("MEZT48_REGISTRY_DIR", old_.c_str(), 1);
    else
      unsetenv("MEZT48_REGISTRY_DIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
};

// Every key below `root`\`path`, as "sub\key" paths relative to it, and
// every value as "sub\key|name=text" (REG_SZ / REG_EXPAND_SZ text; other
// types as "#type").
inline void DumpKey(HKEY key, const std::string& prefix, std::set<std::string>* out) {
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    BYTE data[4096];
    DWORD dataSize = sizeof data;
    if (RegEnumValue(key, i, name, &nameSize, &type, data, &dataSize) != ERROR_SUCCESS) break;
    std::string value = (type == REG_SZ || type == REG_EXPAND_SZ)
                            ? std::string(reinterpret_cast<char*>(data), dataSize ? dataSize - 1 : 0)
                            : "#" + std::to_string(type);
    out->insert(prefix + "|" + name + "=" + value);
  }
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyEx(key, i, name, &nameSize) != ERROR_SUCCESS) break;
    std::string path = prefix.empty() ? name : prefix + "\\" + name;
    out->insert(path);
    HKEY sub = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      DumpKey(sub, path, out);
      RegCloseKey(sub);
    }
  }
}

inline std::set<std::string> Dump(HKEY root, const char* path) {
  std::set<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  DumpKey(key, "", &out);
  RegCloseKey(key);
  return out;
}

}  // namespace mezt48::test
