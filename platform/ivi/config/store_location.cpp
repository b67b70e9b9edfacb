// Where the store file lives: below the IVI root folder named in the registry.
#include <vector>

#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/registry.h"

namespace mezt48 {

std::string GetIviStandardRootDir() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::string root;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueEx(key, "IviStandardRootDir", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(key, "IviStandardRootDir", nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      root.assign(reinterpret_cast<const char*>(data.data()), size);
      while (!root.empty() && root.back() == '\0') root.pop_back();
    }
  }
  RegCloseKey(key);
  return root;
}

}  // namespace mezt48
