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

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace mezt48::test {

// A running helper program whose standard output is collected.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), MEZT48_COM_CHILD);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) Wait();
    if (out_ >= 0) close(out_);
  }
  // Waits for the program; its exit status (-1 when it did not run).
  int Wait() {
    char buf[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// The test server library, loaded into this process.
inline void* TestServer() {
  static void* handle = dlopen(MEZT48_TEST_SERVER, RTLD_NOW);
  return handle;
}

template <class Fn>
Fn ServerFunction(const char* name) {
  return reinterpret_cast<Fn>(dlsym(TestServer(), name));
}

inline std::string CanonicalServerPath() { return std::filesystem::canonical(MEZT48_TEST_SERVER).string(); }

}  // namespace mezt48::test

namespace mezt48::test {

// A temporary registry with the test server registered machine-wide, and
// the calling thread in the multithreaded apartment.
class RegisteredServer : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_NE(TestServer(), nullptr) << dlerror();
    auto reg = ServerFunction<HRESULT (*)()>("DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK) << ComRuntimeErrorText();
  }
  ComApartment apartment_;
};

}  // namespace mezt48::test
