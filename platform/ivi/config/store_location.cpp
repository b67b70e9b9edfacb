// Where the store file lives: below the IVI root folder named in the registry.
#include <new>
#include <vector>

#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/registry.h"

namespace mezt48 {

LONG ReadIviStandardRootDir(std::string* root) noexcept {
  root->clear();
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : rc;
  DWORD type = REG_NONE;
  DWORD size = 0;
  rc = RegQueryValueEx(key, "IviStandardRootDir", nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    try {
      std::vector<BYTE> data(size);
      rc = RegQueryValueEx(key, "IviStandardRootDir", nullptr, &type, data.data(), &size);
      if (rc == ERROR_SUCCESS) {
        root->assign(reinterpret_cast<const char*>(data.data()), size);
        while (!root->empty() && root->back() == '\0') root->pop_back();
      }
    } catch (const std::bad_alloc&) {
      root->clear();
      rc = static_cast<LONG>(ERROR_OUTOFMEMORY);
    }
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) root->clear();
  // No value, or one that grew between the two reads (another process
  // wrote it meanwhile): no root was read.
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) || rc == static_cast<LONG>(ERROR_MORE_DATA)) return ERROR_SUCCESS;
  return rc;
}

std::string GetIviStandardRootDir() {
  std::string root;
  if (ReadIviStandardRootDir(&root) == static_cast<LONG>(ERROR_OUTOFMEMORY)) throw std::bad_alloc();
  return root;
}

}  // namespace mezt48
