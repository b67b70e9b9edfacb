// Test support for the COM runtime: a temporary registry folder per test
// and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mezt48/platform/com.h"
#include "mezt48/platform/registry.h"

namespace mezt48::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Points MEZT48_REGISTRY_DIR at a fresh temporary folder for the test and
// removes it afterwards.
class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "mezt48-reg-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    setenv("MEZT48_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MEZT48_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path MachineFile() const { return dir_ / "HKEY_LOCAL_MACHINE.reg"; }
  std::filesystem::path UserFile() const { return dir_ / "HKEY_CURRENT_USER.reg"; }

  // Makes the runtime read the hive files again, as a new process would.
  void Reload() {
    std::string other = (dir_ / "elsewhere").string();
    setenv("MEZT48_REGISTRY_DIR", other.c_str(), 1);
    (void)mezt48::RegistryDirectory();
    setenv("MEZT48_REGISTRY_DIR", dir_.c_str(), 1);
  }

  // The string value of a key, or "<missing>".
  static std::string StringAt(HKEY root, const std::string& path, const std::string& name = "") {
    mezt48::RegKey key;
    if (key.Open(root, path) != ERROR_SUCCESS) return "<missing>";
    std::string value;
    if (key.QueryString(name, &value) != ERROR_SUCCESS) return "<missing>";
    return value;
  }
  static bool KeyExists(HKEY root, const std::string& path) {
    mezt48::RegKey key;
    return key.Open(root, path) == ERROR_SUCCESS;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace mezt48::test
