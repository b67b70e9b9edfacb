/*
 * Runs registration scripts through Registrar against a temporary registry and checks the keys,
 * values and hive files they leave behind. The fixture supplies the replacements the shared
 * scripts need, and a test then registers or unregisters a script and reads the result back
 * through StringAt, KeyExists or a RegKey. Scripts name HKCR, so results are checked both in that
 * merged view and under Software\Classes of the machine or user root that was really written. The
 * parameterized suite feeds malformed scripts and expects an error text with no file written, and
 * the last test starts from a hive file that cannot be parsed.
 */
#include <gtest/gtest.h>

#include "com_test_support.h"
#include "mezt48/platform/registrar.h"

namespace {

using mezt48::RegKey;
using mezt48::Registrar;

// gtest builds a new fixture object for each test, so per-user mode or a changed replacement in
// one test does not carry over to the next.
class RegistrarTest : public mezt48::test::TempRegistry {
 protected:
  // Both replacements must be set before kAppId or kClass is used: a script naming an unknown one
  // is rejected as a whole, in Unregister as well as in Register.
  void SetUp() override {
    TempRegistry::SetUp();
    registrar_.AddReplacement("APPID", "{11111111-2222-3333-4444-555555555555}");
    registrar_.AddReplacement("MODULE", "/opt/lib/libthing.so");
  }
  Registrar registrar_;
};

// The shape of a generated server registration: an AppID script and a
// class script with ProgIDs, CurVer, never-removed parents and a class key
// that is replaced whole.
constexpr const char* kAppId = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'ThingLib'
    'libthing.so'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";
constexpr const char* kClass = R"(
HKCR
{
  Thing.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{AAAAAAAA-0000-0000-0000-000000000001}'
  }
  Thing.Thing = s 'Thing Class'
  {
    CLSID = s '{AAAAAAAA-0000-0000-0000-000000000001}'
    CurVer = s 'Thing.Thing.1'
  }
  NoRemove CLSID
  {
    ForceRemove {AAAAAAAA-0000-0000-0000-000000000001} = s 'Thing Class'
    {
      val AppID = s '%APPID%'
      ProgID = s 'Thing.Thing.1'
      VersionIndependentProgID = s 'Thing.Thing'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '{BBBBBBBB-0000-0000-0000-000000000001}'
    }
  }
}
)";
// Where the class key of kClass ends up in machine-wide mode: the script's HKCR\CLSID\{...} is
// stored under Software\Classes of HKEY_LOCAL_MACHINE. The id must stay the same as the one in the
// script.
constexpr const char* kClassKey = "Software\\Classes\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}";

TEST_F(RegistrarTest, RegistersServerScriptsMachineWide) {
  ASSERT_EQ(registrar_.Register(kAppId), S_OK) << registrar_.ErrorText();
  ASSERT_EQ(registrar_.Register(kClass), S_OK) << registrar_.ErrorText();
  // The script's key name is itself a replacement, '%APPID%', so this also proves that
  // replacements work in key names and not only in values.
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID\\{11111111-2222-3333-4444-555555555555}"),
            "ThingLib");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID\\libthing.so", "AppID"),
            "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Thing.Thing\\CurVer"), "Thing.Thing.1");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Thing.Thing.1\\CLSID"), "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, kClassKey), "Thing Class");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "\\InprocServer32"), "/opt/lib/libthing.so");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_FALSE(std::filesystem::exists(UserFile())) << "machine-wide registration stays out of the user part";
}

TEST_F(RegistrarTest, UnregistrationKeepsNeverRemovedKeysAndOthersSubkeys) {
  ASSERT_EQ(registrar_.Register(kAppId), S_OK);
  ASSERT_EQ(registrar_.Register(kClass), S_OK);
  // Someone else's keys: a class under CLSID, a subkey under our ProgID and
  // one under the class key, which is replaced whole.
  RegKey other;
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}"), ERROR_SUCCESS);
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "Thing.Thing\\Shell"), ERROR_SUCCESS);
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\Extra"), ERROR_SUCCESS);
  other.Close();

  ASSERT_EQ(registrar_.Unregister(kClass), S_OK) << registrar_.ErrorText();
  ASSERT_EQ(registrar_.Unregister(kAppId), S_OK) << registrar_.ErrorText();
  // AppID is marked NoRemove, so it stays even though both subkeys the script made in it are gone.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "AppID\\libthing.so"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "AppID\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}"));
  // The class key is ForceRemove and goes with its whole tree, including the foreign Extra subkey.
  // Thing.Thing has no such mark, so the foreign Shell subkey keeps it alive and only the script's
  // own value and subkeys are taken out.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Thing.Thing.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Thing.Thing\\Shell"));
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Thing.Thing"), "<missing>") << "the script's value went";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Thing.Thing\\CurVer"));
  // Unregistering again finds nothing to do.
  EXPECT_EQ(registrar_.Unregister(kClass), S_OK);
}

// A registry without Software\Classes (a new machine, or one where only
// other software wrote keys) holds nothing of a script's: unregistering
// it, machine-wide and per user, succeeds and writes nothing.
TEST_F(RegistrarTest, UnregisteringWhereThereIsNoClassesKeySucceeds) {
  // The order matters: the first pass needs a registry with no hive files, and the keys created in
  // the second pass are not removed again.
  for (const bool otherKeys : {false, true}) {
    if (otherKeys) {
      // One key in each root, so that both the machine and the user file exist in the second pass.
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        RegKey other;
        ASSERT_EQ(other.Create(root, "Software\\Other"), ERROR_SUCCESS);
      }
    }
    for (const bool perUser : {false, true}) {
      SCOPED_TRACE(std::string(otherKeys ? "other keys" : "no hive files") + (perUser ? ", per user" : ", machine-wide"));
      registrar_.SetPerUser(perUser);
      EXPECT_EQ(registrar_.Unregister(kClass), S_OK) << registrar_.ErrorText();
      EXPECT_EQ(registrar_.Unregister(kAppId), S_OK) << registrar_.ErrorText();
      // In the first pass this catches an Unregister that creates a hive file merely by looking
      // for keys; in the second the files are there because of Software\Other.
      EXPECT_EQ(std::filesystem::exists(MachineFile()), otherKeys);
      EXPECT_EQ(std::filesystem::exists(UserFile()), otherKeys);
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes"));
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes"));
    }
  }
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheKeyWhole) {
  ASSERT_EQ(registrar_.Register(kClass), S_OK);
  RegKey stale;
  ASSERT_EQ(stale.Create(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\LocalServer32"),
            ERROR_SUCCESS);
  stale.Close();
  // Registering over an existing class must first drop the old key with the stale LocalServer32,
  // then write the script's subkeys afresh.
  ASSERT_EQ(registrar_.Register(kClass), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\LocalServer32"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32"));
}

TEST_F(RegistrarTest, PerUserModeWritesUnderTheUsersClasses) {
  // The mode applies to Unregister too, so the removal below works on the same user keys that
  // Register wrote.
  registrar_.SetPerUser(true);
  ASSERT_EQ(registrar_.Register(kClass), S_OK);
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Classes\\Thing.Thing\\CurVer"), "Thing.Thing.1");
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Thing.Thing\\CurVer"), "Thing.Thing.1") << "seen in the merged view";
  ASSERT_EQ(registrar_.Unregister(kClass), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Thing.Thing"));
}

TEST_F(RegistrarTest, ValueTypesRootsAndDeleteMarks) {
  RegKey old;
  // The Deep subkey makes Obsolete a tree, so the script's Delete has to remove more than an empty
  // key.
  ASSERT_EQ(old.Create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Obsolete\\Deep"), ERROR_SUCCESS);
  old.Close();
  // Inside quotes '' stands for one quote and %% for one percent sign, so 'it''s %%100' is stored
  // as it's %100. The second block shows that a script may hold several roots, that root names may
  // be lower case, and that a key needs no value.
  ASSERT_EQ(registrar_.Register(R"(
// comments run to the end of the line
HKEY_LOCAL_MACHINE {
  NoRemove Software { NoRemove Vendor {
    Delete Obsolete
    Product = s 'it''s %%100'
    {
      val Count = d '42'
      val Mask = d '0xFFFFFFFF'
      val Negative = d '-1'
      val Bytes = b '00A1ff'
      val Path = e '%%HOME%%/x'
      'Spaced Name' { }
    }
  } }
}
hklm { NoRemove Software { NoRemove Vendor { Second } } }
)"),
            S_OK)
      << registrar_.ErrorText();
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Obsolete"));
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Product"), "it's %100");
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Product"), ERROR_SUCCESS);
  DWORD d = 0;
  ASSERT_EQ(key.QueryDword("Count", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 42u);
  ASSERT_EQ(key.QueryDword("Mask", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  // d still holds 0xFFFFFFFF from Mask, so only the ASSERT on the return code keeps a failed query
  // from passing the next check. The script's -1 is stored as its 32-bit pattern, 0xFFFFFFFF.
  ASSERT_EQ(key.QueryDword("Negative", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  std::vector<BYTE> bytes;
  DWORD type = 0;
  ASSERT_EQ(key.QueryRaw("Bytes", &type, &bytes), ERROR_SUCCESS);
  // Two hex digits make one byte, in either case: 00A1ff gives 00, A1, FF.
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x00, 0xA1, 0xFF}));
  std::string path;
  ASSERT_EQ(key.QueryString("Path", &path, &type), ERROR_SUCCESS);
  // The type e is stored as REG_EXPAND_SZ, and QueryString hands back the text with %HOME%
  // unexpanded.
  EXPECT_EQ(path, "%HOME%/x");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Product\\Spaced Name"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Second"));
}

TEST_F(RegistrarTest, ReplacementValuesCannotChangeTheScriptsStructure) {
  // Overrides the MODULE set in SetUp. The value holds a quote, braces and an equals sign, which
  // would end the string and open new keys if it were pasted into the script before parsing; it
  // must arrive as plain text.
  registrar_.AddReplacement("MODULE", "/odd path/it's } { = s 'x'.so");
  ASSERT_EQ(registrar_.Register(kClass), S_OK) << registrar_.ErrorText();
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32"),
            "/odd path/it's } { = s 'x'.so");
}

// error is a fragment to look for in the error text, not the whole message. gtest uses the stream
// operator to show the script when a case fails.
struct BadScript {
  const char* script;
  const char* error;
  friend std::ostream& operator<<(std::ostream& o, const BadScript& b) { return o << b.script; }
};
class RegistrarRejects : public RegistrarTest, public ::testing::WithParamInterface<BadScript> {};
TEST_P(RegistrarRejects, BeforeWritingAnything) {
  EXPECT_EQ(registrar_.Register(GetParam().script), DISP_E_EXCEPTION);
  EXPECT_NE(registrar_.ErrorText().find(GetParam().error), std::string::npos) << registrar_.ErrorText();
  EXPECT_EQ(mezt48::ComRuntimeErrorText(), registrar_.ErrorText());
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
  EXPECT_EQ(registrar_.Unregister(GetParam().script), DISP_E_EXCEPTION);
}
// Line numbers in the messages start at 1 and follow each \n in the script. Cases are named by
// position, Case0 to Case10, because gtest names cannot hold script text; inserting one renames
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RegistrarRejects,
    ::testing::Values(BadScript{"HKCR { Good = s 'x'\n Bad = s '%NOSUCH%' }", "line 2: unknown replacement %NOSUCH%"},
                      BadScript{"HKCR { A = s 'x' ", "line 1: missing '}'"},
                      BadScript{"HKXX { }", "line 1: unknown root key \"HKXX\""},
                      BadScript{"HKCR {\n A = q 'x' }", "line 2: unknown value type \"q\""},
                      BadScript{"HKCR { A = s unquoted }", "line 1: expected a quoted value"},
                      BadScript{"HKCR { A { val B s 'x' } }", "line 1: expected '=' after the value name"},
                      BadScript{"HKCR { A = d '12x' }", "line 1: bad number '12x'"},
                      BadScript{"HKCR { A = b 'abc' }", "odd number of hex digits"},
                      BadScript{"HKCR { A = s 'open }", "unterminated string"},
                      BadScript{"HKCR { 'A\\B' }", "cannot contain '\\'"},
                      BadScript{"HKCR { A = s '%MODULE' }", "unterminated replacement"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(RegistrarTest, ADamagedRegistryStopsTheRunWithItsError) {
  std::filesystem::create_directories(Dir());
  mezt48::test::WriteFile(MachineFile(), "garbage\n");
  HRESULT hr = registrar_.Register(kClass);
  // A registry failure comes back as its own Win32 code, unlike a script error, which gives
  // DISP_E_EXCEPTION.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_NE(registrar_.ErrorText().find("is damaged"), std::string::npos) << registrar_.ErrorText();
  // The unreadable file must be left as it was, not replaced by a new hive holding only the
  // script's keys.
  EXPECT_EQ(mezt48::test::ReadFile(MachineFile()), "garbage\n");
}

}  // namespace
