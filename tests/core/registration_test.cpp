// Registration through the entry points of libmezt48.so, in a temporary
// registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MelcaroZt48.h"
#include "core/registry_sandbox.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

using test::Dump;
using testing::Contains;
using testing::IsSupersetOf;

std::string Guid(REFGUID g) {
  char text[39];
  GuidToString(g, text);
  return text;
}

std::string LibraryPath() { return ModuleFileName(reinterpret_cast<const void*>(&DllRegisterServer)); }

// The keys and values the three scripts write, relative to a Classes key.
std::set<std::string> ScriptKeys() {
  const std::string path = LibraryPath();
  const std::string file = path.substr(path.find_last_of('/') + 1);
  const std::string appId = Guid(APPID_MelcaroZt48Lib);
  std::set<std::string> keys = {
      "AppID",
      "AppID\\" + appId,
      "AppID\\" + appId + "|=MelcaroZt48Lib",
      "AppID\\" + file,
      "AppID\\" + file + "|AppID=" + appId,
      "CLSID",
  };
  struct Class {
    CLSID clsid;
    std::string progId, viProgId, description;
  };
  for (const Class& c : {Class{CLSID_MelcaroZt48, "MelcaroZt48.MelcaroZt48.1", "MelcaroZt48.MelcaroZt48", "MelcaroZt48 Class"},
                         Class{CLSID_MelcaroZt48Step, "MelcaroZt48.Step.1", "MelcaroZt48.Step", "MelcaroZt48Step Class"}}) {
    const std::string clsid = Guid(c.clsid);
    const std::string key = "CLSID\\" + clsid;
    keys.insert({c.progId, c.progId + "|=" + c.description, c.progId + "\\CLSID", c.progId + "\\CLSID|=" + clsid,
                  c.viProgId, c.viProgId + "|=" + c.description, c.viProgId + "\\CLSID", c.viProgId + "\\CLSID|=" + clsid,
                  c.viProgId + "\\CurVer", c.viProgId + "\\CurVer|=" + c.progId, key, key + "|=" + c.description,
                  key + "|AppID=" + appId, key + "\\ProgID", key + "\\ProgID|=" + c.progId,
                  key + "\\VersionIndependentProgID", key + "\\VersionIndependentProgID|=" + c.viProgId,
                  key + "\\InprocServer32", key + "\\InprocServer32|=" + path,
                  key + "\\InprocServer32|ThreadingModel=Both", key + "\\TypeLib",
                  key + "\\TypeLib|=" + Guid(LIBID_MelcaroZt48Lib)});
  }
  return keys;
}

// True for the keys of the type-library registration.
bool IsTypeLibKey(const std::string& entry) {
  return entry.starts_with("TypeLib") || entry.starts_with("Interface");
}

// Everything of ours under a Classes key (the NoRemove keys and the parents
// of the type-library keys are shared with others).
std::set<std::string> Ours(const std::set<std::string>& all) {
  std::set<std::string> out;
  const std::string markers[] = {Guid(APPID_MelcaroZt48Lib), Guid(CLSID_MelcaroZt48), Guid(CLSID_MelcaroZt48Step),
                                 Guid(LIBID_MelcaroZt48Lib), Guid(IID_IMelcaroZt48), "MelcaroZt48"};
  for (const std::string& e : all)
    for (const std::string& m : markers)
      if (e.find(m) != std::string::npos) out.insert(e);
  return out;
}

class Registration : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sandbox_.Folder().empty());
    // A class of someone else that unregistration must leave alone.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}", 0,
                             KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  void ExpectMachineRegistration() {
    auto machine = Dump(HKEY_LOCAL_MACHINE, "Software\\Classes");
    EXPECT_THAT(machine, IsSupersetOf(ScriptKeys()));
    for (const std::string& e : machine) {
      if (!IsTypeLibKey(e) && !ScriptKeys().contains(e)) {
        EXPECT_EQ(e, "CLSID\\{00000000-1111-2222-3333-444444444444}") << "unexpected key";
      }
    }
    const std::string lib = "TypeLib\\" + Guid(LIBID_MelcaroZt48Lib) + "\\1.0";
    EXPECT_THAT(machine, Contains(lib + "\\0\\win64|=" + LibraryPath()));
    EXPECT_THAT(machine, Contains("Interface\\" + Guid(IID_IMelcaroZt48Step) + "\\TypeLib|=" + Guid(LIBID_MelcaroZt48Lib)));
    EXPECT_TRUE(Ours(Dump(HKEY_CURRENT_USER, "Software\\Classes")).empty());
  }

  void ExpectNothingOfOursLeft() {
    auto machine = Dump(HKEY_LOCAL_MACHINE, "Software\\Classes");
    EXPECT_TRUE(Ours(machine).empty()) << *Ours(machine).begin();
    EXPECT_TRUE(Ours(Dump(HKEY_CURRENT_USER, "Software\\Classes")).empty());
    EXPECT_THAT(machine, Contains("AppID"));
    EXPECT_THAT(machine, Contains("CLSID\\{00000000-1111-2222-3333-444444444444}"));
  }

  test::RegistrySandbox sandbox_;
};

TEST_F(Registration, RegisterWritesTheScriptsAndTheTypeLibrary) {
  ASSERT_EQ(DllRegisterServer(), S_OK) << ComRuntimeErrorText();
  ExpectMachineRegistration();
  // Registering again changes nothing.
  auto before = Dump(HKEY_LOCAL_MACHINE, "Software\\Classes");
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, "Software\\Classes"), before);

  ASSERT_EQ(DllUnregisterServer(), S_OK) << ComRuntimeErrorText();
  ExpectNothingOfOursLeft();
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(Registration, AnotherProcessCreatesTheDriverByProgId) {
  ASSERT_EQ(DllRegisterServer(), S_OK) << ComRuntimeErrorText();
  // The client is built next to this test.
  auto client = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mezt48_progid_client";
  ASSERT_TRUE(std::filesystem::exists(client));
  EXPECT_EQ(std::system(client.c_str()), 0);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_MelcaroZt48, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"MelcaroZt48.MelcaroZt48.1");
  CoTaskMemFree(progId);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"MelcaroZt48.Step", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_MelcaroZt48Step));
}

TEST_F(Registration, DllInstallRegistersMachineWideWithoutUser) {
  ASSERT_EQ(DllInstall(1, nullptr), S_OK) << ComRuntimeErrorText();
  ExpectMachineRegistration();
  ASSERT_EQ(DllInstall(0, nullptr), S_OK);
  ExpectNothingOfOursLeft();
}

// On a new machine, whose registry has no Software\Classes (no hive file
// at all), there is nothing to remove: an uninstaller's unregistration
// succeeds and writes nothing.
TEST(FreshRegistry, UnregisteringSucceedsAndWritesNothing) {
  test::RegistrySandbox sandbox;
  ASSERT_FALSE(sandbox.Folder().empty());
  EXPECT_EQ(DllUnregisterServer(), S_OK) << ComRuntimeErrorText();
  EXPECT_EQ(DllInstall(0, nullptr), S_OK) << ComRuntimeErrorText();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Folder() + "/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.Folder() + "/HKEY_CURRENT_USER.reg"));
}

// Per-user registration stays switched on for the rest of the process, so
// each case runs in a process of its own.
// The child process of a death test ends in std::exit, which skips the
// fixture's destructor: it removes its own copy of the sandbox first.
class RegistrationDeathTest : public Registration {
 protected:
  [[noreturn]] void ExitWith(int code) {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox_.Folder(), ignored);
    std::exit(code);
  }
};

int InstallAndCheck(LPCOLESTR command, bool expectPerUser) {
  if (DllInstall(1, command) != S_OK) return 2;
  bool inUser = !Ours(Dump(HKEY_CURRENT_USER, "Software\\Classes")).empty();
  bool inMachine = !Ours(Dump(HKEY_LOCAL_MACHINE, "Software\\Classes")).empty();
  if (inUser != expectPerUser || inMachine == expectPerUser) return 3;
  if (expectPerUser && !Dump(HKEY_CURRENT_USER, "Software\\Classes").contains(
                           "CLSID\\" + Guid(CLSID_MelcaroZt48) + "\\InprocServer32|ThreadingModel=Both"))
    return 4;
  if (DllInstall(0, nullptr) != S_OK) return 5;
  if (!Ours(Dump(HKEY_CURRENT_USER, "Software\\Classes")).empty()) return 6;
  if (!Ours(Dump(HKEY_LOCAL_MACHINE, "Software\\Classes")).empty()) return 7;
  return 0;
}

TEST_F(RegistrationDeathTest, UserInAnyCaseRegistersPerUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWith(InstallAndCheck(u"USER", true)), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWith(InstallAndCheck(u"uSeR", true)), testing::ExitedWithCode(0), "");
}

TEST_F(RegistrationDeathTest, OtherCommandLinesRegisterMachineWide) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWith(InstallAndCheck(u"users", false)), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWith(InstallAndCheck(u"use", false)), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWith(InstallAndCheck(u"", false)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mezt48
