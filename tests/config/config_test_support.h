// Shared pieces of the configuration tests: a temporary folder, file
// writing, and a small store used by several tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/configuration.h"
#include "mezt48/platform/iviconfig_data.h"

namespace mezt48::testing {

// A folder of its own below the system's temporary folder, removed again.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mezt48-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes `text` to `name` below the folder (creating folders) and returns
  // the full path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

 private:
  std::string path_;
};

// Store openers for DriverConfiguration::LoadConfiguration: a store made
// in memory, and the built-in store loaded from a file.
inline StoreOpener MemoryStore(iviconfig::StoreData data) {
  return [data] {
    OpenedStore opened;
    opened.hr = iviconfig::CreateConfigStore(data, opened.store.GetAddressOf());
    return opened;
  };
}
inline StoreOpener FileStore(std::string path) {
  return [path] {
    ComPtr<IIviConfigStore> store;
    IviConfigStore_CreateInstance(nullptr, IIviConfigStore::iid, reinterpret_cast<void**>(store.GetAddressOf()));
    return LoadConfigStore(store, path);
  };
}

}  // namespace mezt48::testing
