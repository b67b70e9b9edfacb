/*
 * Checks the registry API, both the RegKey wrapper and the raw Reg* calls, against the hive files
 * it keeps on disk. Most tests change keys through handles, then look at the file's text, call
 * Reload and read the same data back, so that the written form and the parser are checked against
 * each other. Others put a prepared, damaged or unreadable file in place first and check the error
 * code together with the error text. The fixture supplies the folder and file paths, and a test
 * that writes a file before the registry has written one must create the folder itself. The last
 * suite stands apart: it sets environment variables and checks which folder is chosen from them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "com_test_support.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/registry.h"
#include "platform/com/hive.h"

namespace {

using mezt48::RegKey;
using mezt48::test::ReadFile;
using mezt48::test::WriteFile;

class Registry : public mezt48::test::TempRegistry {};

// A key path of `levels` names `name` joined with '\\'.
std::string PathOfLevels(std::size_t levels, const std::string& name = "k") {
  // The separator goes in front of each name but the first, so three levels of "k" give "k\k\k".
  // 512 levels of 255 characters give 512 * 255 + 511 = 131071 characters.
  std::string path;
  path.reserve(levels * (name.size() + 1));
  for (std::size_t i = 0; i < levels; ++i) path.append(i ? "\\" : "").append(name);
  return path;
}

// The description of the thread's COM error information (taken), or
// "<none>".
std::string PendingDescription() {
  mezt48::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return "<none>";
  mezt48::BStr description;
  info->GetDescription(description.Out());
  return description.Utf8();
}

TEST_F(Registry, ValuesOfEveryTypeSurviveTheFileAndReadBackExactly) {
  {
    // This handle lives only in the inner block; the reading half below opens the key anew through
    // a differently spelled path.
    RegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Test\\Sub", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(key.SetString("", "default text"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("Path", "%HOME%/lib", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("Count", 42), ERROR_SUCCESS);
    const BYTE blob[] = {0x00, 0x01, 0xFF};
    ASSERT_EQ(key.SetRaw("Blob", REG_BINARY, blob), ERROR_SUCCESS);
    const BYTE quad[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(key.SetRaw("Quad", REG_QWORD, quad), ERROR_SUCCESS);
    // The length is given because the text holds a NUL as its tenth byte; without it the string
    // would end after nine. The 15 bytes cover a backslash, a quote, newline, tab, NUL, a control
    // character and a two-byte UTF-8 letter. The name holds quotes and an equals sign, which the
    // parser must not take for the end of the name.
    ASSERT_EQ(key.SetString("Tricky \"name\"=", std::string("a\\b\"c\nd\te\0f\x01 \xC3\xA9", 15)), ERROR_SUCCESS);
  }
  std::string text = ReadFile(MachineFile());
  // The values stand in the order they were set. The unnamed value is written as @, 42 as eight
  // hex digits (0000002a), and the quad as its bytes in memory order, with its type number 11 as
  // the b in hex(b).
  EXPECT_NE(text.find("[Software\\Test\\Sub]\n@=\"default text\"\n\"Path\"=expand:\"%HOME%/lib\"\n"
                      "\"Count\"=dword:0000002a\n\"Blob\"=hex:00,01,ff\n\"Quad\"=hex(b):01,02,03,04,05,06,07,08\n"),
            std::string::npos)
      << text;
  // Quotes and backslashes are escaped in names as in data. NUL and 0x01 become \0 and \x01, while
  // the UTF-8 bytes stay as they are.
  EXPECT_NE(text.find("\"Tricky \\\"name\\\"=\"=\"a\\\\b\\\"c\\nd\\te\\0f\\x01 \xC3\xA9\""), std::string::npos) << text;

  Reload();
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\test\\SUB"), ERROR_SUCCESS);
  std::string s;
  DWORD type = 0;
  ASSERT_EQ(key.QueryString("", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "default text");
  ASSERT_EQ(key.QueryString("path", &s, &type), ERROR_SUCCESS);
  EXPECT_EQ(s, "%HOME%/lib");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  DWORD count = 0;
  ASSERT_EQ(key.QueryDword("COUNT", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 42u);
  std::vector<BYTE> raw;
  ASSERT_EQ(key.QueryRaw("Blob", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(raw, (std::vector<BYTE>{0x00, 0x01, 0xFF}));
  ASSERT_EQ(key.QueryRaw("Quad", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(raw.size(), 8u);
  ASSERT_EQ(key.QueryString("tricky \"NAME\"=", &s), ERROR_SUCCESS);
  // The comparison is by length again, so that the bytes after the NUL count too.
  EXPECT_EQ(s, std::string("a\\b\"c\nd\te\0f\x01 \xC3\xA9", 15));
}

// Two handles reach one key through differently spelled paths. The second write, under "VALUE",
// must replace the data of "Value" instead of adding a value, so one name remains, in its first
// spelling, with the data "2".
TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  RegKey a, b;
  ASSERT_EQ(a.Create(HKEY_CURRENT_USER, "Software\\MixedCase"), ERROR_SUCCESS);
  DWORD disposition = 0;
  ASSERT_EQ(b.Create(HKEY_CURRENT_USER, "SOFTWARE\\MIXEDCASE", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(a.SetString("Value", "1"), ERROR_SUCCESS);
  ASSERT_EQ(b.SetString("VALUE", "2"), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(a.ValueNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Value"});
  RegKey software;
  ASSERT_EQ(software.Open(HKEY_CURRENT_USER, "software"), ERROR_SUCCESS);
  ASSERT_EQ(software.SubKeyNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"MixedCase"});
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "software\\mixedcase", "value"), "2");
}

TEST_F(Registry, QueriesReportSizesAndRefuseShortBuffers) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Sizes"), ERROR_SUCCESS);
  // A terminating NUL given by the caller is not doubled.
  const char text[] = "abc";
  // The size of 4 counts the NUL after "abc". The query below must report 4 as well, not 5.
  ASSERT_EQ(RegSetValueEx(key.Get(), "s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(key.Get(), "s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);
  BYTE buf[8] = {};
  // One byte short of the value. The call fails, but raises the size to the 4 bytes needed, so a
  // caller can allocate and try again.
  size = 3;
  EXPECT_EQ(RegQueryValueEx(key.Get(), "s", nullptr, nullptr, buf, &size), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  // The size is both input and output, so it is set to the buffer's capacity before each call that
  // fills the buffer.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(key.Get(), "s", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc");
  EXPECT_EQ(RegQueryValueEx(key.Get(), "missing", nullptr, nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // Two bytes are just enough for "s" and its NUL. "long name" has nine characters, so the refused
  // call below reports 10, the NUL included.
  char name[2];
  DWORD nameSize = sizeof name;
  EXPECT_EQ(RegEnumValue(key.Get(), 0, name, &nameSize, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  nameSize = sizeof name;
  ASSERT_EQ(key.SetDword("long name", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumValue(key.Get(), 1, name, &nameSize, nullptr, nullptr, nullptr), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(nameSize, 10u);
  // Indexes count from zero, so with two values index 2 is the first one past the end.
  EXPECT_EQ(RegEnumValue(key.Get(), 2, name, &nameSize, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  // The starting numbers differ from the expected 0 and 2, so an output that was never written
  // fails the test.
  DWORD subKeys = 9, values = 0;
  ASSERT_EQ(RegQueryInfoKey(key.Get(), &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 2u);
}

TEST_F(Registry, SubkeysEnumerateInNameOrderAndValuesInStoredOrder) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Order"), ERROR_SUCCESS);
  // The same three names are used for subkeys and for values, created in an order that is neither
  // sorted nor reversed, so the two enumeration orders can be told apart.
  for (const char* name : {"b", "C", "a"}) {
    RegKey child;
    ASSERT_EQ(child.Create(key.Get(), name), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, 0), ERROR_SUCCESS);
  }
  std::vector<std::string> names;
  ASSERT_EQ(key.SubKeyNames(&names), ERROR_SUCCESS);
  // The order ignores case: by plain byte values "C" would come before "a" and "b".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
  ASSERT_EQ(key.ValueNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "a"}));
}

// A value set again keeps its place and takes the new data; one deleted and
// set again goes to the end.
TEST_F(Registry, ValuesSetAgainKeepTheirPlaceAndDeletedOnesGoToTheEnd) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Order"), ERROR_SUCCESS);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(key.SetDword(name, 1), ERROR_SUCCESS);
  // Names are matched without case, so this removes "b". The order goes from a, b, c to a, c, and
  // then to a, c, B, the new entry taking its own spelling. Setting "A" afterwards changes only
  // the data of "a".
  ASSERT_EQ(key.DeleteValue("B"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("B", 2), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("A", 3), ERROR_SUCCESS);
  // The handle is used after this without being opened again, so it has to find its key in the
  // data read back from the file.
  Reload();
  std::vector<std::string> names;
  ASSERT_EQ(key.ValueNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "B"}));
  DWORD value = 0;
  ASSERT_EQ(key.QueryDword("a", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
}

// The file holds a section for each key with values and each key without
// subkeys; a key with subkeys and no values is there by their paths, so
// that a deep key's path is written once, not once per level.
TEST_F(Registry, KeysWithoutValuesAreThereByTheirSubkeysPaths) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Deep\\Er"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("v", 1), ERROR_SUCCESS);
  // The same RegKey is used again for a second key, one with neither values nor subkeys. Nothing
  // else in the file would name it, so it needs a section of its own.
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Empty"), ERROR_SUCCESS);
  const std::string text = ReadFile(MachineFile());
  EXPECT_NE(text.find("\n[Software\\Deep\\Er]\n\"v\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[Software\\Empty]\n"), std::string::npos) << text;
  // The closing bracket is part of the search, so the longer lines that begin with the same names
  // do not match.
  EXPECT_EQ(text.find("[Software]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Software\\Deep]"), std::string::npos) << text;
  Reload();
  // The two parent keys have no section, so after the reload they can only come from the path of
  // their subkey.
  for (const char* path : {"Software", "Software\\Deep", "Software\\Deep\\Er", "Software\\Empty"})
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path)) << path;
}

// A key path has at most 512 levels: one at the bound, of the longest
// names, is written in one section (its path once) and read back; one
// level more is refused and changes nothing.
TEST_F(Registry, KeyPathsAreBoundedTo512Levels) {
  // Both limits are met at once: 512 levels, each with a name of 255 characters, the longest
  // accepted.
  const std::string path = PathOfLevels(512, std::string(255, 'n'));
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("v", 7), ERROR_SUCCESS);
  const std::string before = ReadFile(MachineFile());
  // The path alone takes 131071 bytes. The 200 bytes on top leave room for the brackets, the value
  // line and the rest of the file, but not for a second copy of the path.
  EXPECT_LT(before.size(), path.size() + 200);
  RegKey deeper;
  // The new name is a single level, but it is created below a key already at level 512. Depth is
  // counted from the root key, not from the handle the call starts at.
  EXPECT_EQ(deeper.Create(key.Get(), "one-more"), static_cast<LONG>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(mezt48::ComRuntimeErrorText(),
            "cannot create a registry key 513 levels below HKEY_LOCAL_MACHINE: a key path has at most 512 levels");
  EXPECT_EQ(ReadFile(MachineFile()), before);
  Reload();
  DWORD value = 0;
  ASSERT_EQ(key.QueryDword("v", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
}

// A registry file (or the folder's lock) that is not a regular file is
// refused with what it is, without waiting for a FIFO's writer or reading a
// device without end; so is a file larger than the bound, and one of more
// keys and values than their bound.
enum class Hostile { kFifo, kDevZero, kFolder, kLarge, kTooManyEntries };
// The name becomes part of the test's name, and the last field is the exact end of the error text,
// after the path and a colon.
struct UnreadableCase {
  const char* name;
  Hostile what;
  const char* why;
};
// Lets the test framework print a case by its name when it reports a failure.
std::ostream& operator<<(std::ostream& o, const UnreadableCase& c) { return o << c.name; }

// A hive file of `entries` keys and values as the registry writes one, a
// section for each key with values: the key Software with a value, and
// under Software\Bound keys of 999 values each (a key of many values reads
// slower than many keys of fewer).
std::string HiveOf(std::size_t entries) {
  // Returns exactly the number of entries asked for, from three upwards. For 1005: three to start
  // with, then k0 and its 999 values make 1003, k1 makes 1004 and its first value 1005.
  // Software\Bound has no section here but counts as a key, because the paths below it name it.
  std::string text = "[Software]\n\"top\"=\"\"\n";
  // A value line takes at most 10 bytes, so 12 for each entry leaves room for the section lines as
  // well and avoids repeated growth of a text of several megabytes.
  text.reserve(entries * 12);
  std::size_t count = 3;  // Software, its value and Bound
  for (std::size_t key = 0; count < entries; ++key) {
    text.append("\n[Software\\Bound\\k").append(std::to_string(key)).append("]\n");
    ++count;
    // The inner loop stops at the total too, so the last key may have fewer than 999 values, or
    // none; its section line alone still makes it an entry.
    for (std::size_t value = 0; value < 999 && count < entries; ++value, ++count)
      text.append("\"v").append(std::to_string(value)).append("\"=\"\"\n");
  }
  return text;
}

// Must return void, because ASSERT_EQ leaves the function with a plain return. The folder must
// exist and the path itself must still be free, since neither mkfifo nor create_symlink replaces
// an existing file.
void PutInPlace(Hostile what, const std::filesystem::path& path) {
  switch (what) {
    case Hostile::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    // The expected text names a character device, so the check must follow the link and judge what
    // it leads to. Reading it would never reach an end.
    case Hostile::kDevZero: std::filesystem::create_symlink("/dev/zero", path); break;
    case Hostile::kFolder: std::filesystem::create_directory(path); break;
    case Hostile::kLarge:
      WriteFile(path, "[Software]\n");
      // Grows the file to 67108865 bytes, one more than 64 MiB, without writing them out. The
      // beginning is a valid key line, so the refusal comes from the size and not from the first
      // line.
      std::filesystem::resize_file(path, (std::uintmax_t{64} << 20) + 1);
      break;
    case Hostile::kTooManyEntries: WriteFile(path, HiveOf(mezt48::com::kMaxHiveEntries + 1)); break;
  }
}

// Runs two tests for each kind of object: once in place of the hive file, once in place of the
// lock file.
class RegistryUnreadableFile : public Registry, public ::testing::WithParamInterface<UnreadableCase> {};
TEST_P(RegistryUnreadableFile, IsRefusedWithWhatItIs) {
  std::filesystem::create_directories(Dir());
  PutInPlace(GetParam().what, MachineFile());
  const std::string expected = "cannot read " + MachineFile().string() + ": " + GetParam().why;
  RegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software"), static_cast<LONG>(ERROR_CANTREAD));
  EXPECT_EQ(mezt48::ComRuntimeErrorText(), expected);
  // Creating a key fails with the read error and not a write error, because the existing content
  // must be read before anything can be added to it.
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\New"), static_cast<LONG>(ERROR_CANTREAD));
  mezt48::ComApartment apartment;
  mezt48::ComPtr<IUnknown> object;
  // The class is not registered by this test, so the search has to go to the registry. The
  // unreadable file must come out as a registry read error, not as a class that does not exist.
  EXPECT_EQ(CoCreateInstance(mezt48::MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5AFF"), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
            REGDB_E_READREGDB);
  // The COM description is the same text made into a sentence: a capital C in front and a full
  // stop at the end.
  std::string sentence = expected + ".";
  sentence[0] = 'C';
  EXPECT_EQ(PendingDescription(), sentence);
}
TEST_P(RegistryUnreadableFile, AsTheLockRefusesWrites) {
  // The lock file is opened but its content is not read, so size and number of entries do not
  // matter there. These two cases apply to the hive file alone.
  if (GetParam().what == Hostile::kLarge || GetParam().what == Hostile::kTooManyEntries)
    GTEST_SKIP() << "the lock is never read";
  std::filesystem::create_directories(Dir());
  PutInPlace(GetParam().what, Dir() / ".lock");
  RegKey key;
  // Here the write error is expected: the hive is merely absent, and the failure comes from taking
  // the lock before the change.
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\New"), static_cast<LONG>(ERROR_CANTWRITE));
  EXPECT_EQ(mezt48::ComRuntimeErrorText(), "cannot open " + (Dir() / ".lock").string() + ": " + GetParam().why);
  // The refusal must come before the hive file is created, so a failed lock leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
}
INSTANTIATE_TEST_SUITE_P(
    Files, RegistryUnreadableFile,
    ::testing::Values(UnreadableCase{"Fifo", Hostile::kFifo, "it is a FIFO, not a regular file"},
                      UnreadableCase{"LinkToDevZero", Hostile::kDevZero, "it is a character device, not a regular file"},
                      UnreadableCase{"Folder", Hostile::kFolder, "it is a directory, not a regular file"},
                      UnreadableCase{"LargerThanTheBound", Hostile::kLarge,
                                     "it is larger than 64 MiB, the most a file read here may hold"},
                      UnreadableCase{"MoreKeysAndValuesThanTheBound", Hostile::kTooManyEntries,
                                     "it holds more than 500000 keys and values, the most a registry file read here "
                                     "may hold; remove from it the keys that no program uses"}),
    [](const auto& info) { return std::string(info.param.name); });

// A change that brings a hive to as many keys and values as the bound
// allows is written, and the file read again (each key counted once, though
// a key line names its parent keys again); a change that would make it one
// more is refused and changes nothing, for a file beyond the bound could
// not be read again. (A write reads the file again under the folder's lock:
// the key is opened while the file is small, to read the large one twice
// only.)
TEST_F(Registry, KeysAndValuesAreBoundedWhenWrittenAsWhenRead) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Bound"), ERROR_SUCCESS);
  // Replaces the small file while the key stays open. It holds one entry less than the bound, and
  // Software\Bound is already counted in it, so the next value brings it exactly to the bound.
  WriteFile(MachineFile(), HiveOf(mezt48::com::kMaxHiveEntries - 1));
  ASSERT_EQ(key.SetDword("at-the-bound", 1), ERROR_SUCCESS) << mezt48::ComRuntimeErrorText();
  const std::string before = ReadFile(MachineFile());
  // Software\Bound now has a value and so gets its own section, placed between its parent and its
  // first subkey. This adds a line to the file but no key to the count.
  EXPECT_NE(before.find("\n[Software]\n\"top\"=\"\"\n\n[Software\\Bound]\n\"at-the-bound\"=dword:00000001\n\n"
                        "[Software\\Bound\\k0]\n"),
            std::string::npos);
  // This would be entry 500001. The refusal is a write error, and the file must stay as it was,
  // byte for byte.
  EXPECT_EQ(key.SetDword("one-more", 1), static_cast<LONG>(ERROR_CANTWRITE));
  EXPECT_EQ(mezt48::ComRuntimeErrorText(), "cannot write " + MachineFile().string() +
                                               ": it would hold more than 500000 keys and values, the most a "
                                               "registry file read here may hold");
  EXPECT_EQ(ReadFile(MachineFile()), before);
}

// Follows one parent key through a series of deletions, each step building on the state the one
// before left behind, so the order of the steps matters.
TEST_F(Registry, DeletionRulesAndHandlesOfDeletedKeys) {
  RegKey parent, child;
  ASSERT_EQ(parent.Create(HKEY_LOCAL_MACHINE, "Software\\Del"), ERROR_SUCCESS);
  ASSERT_EQ(child.Create(parent.Get(), "Child\\Grandchild"), ERROR_SUCCESS);
  ASSERT_EQ(parent.SetString("v", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(parent.Get(), "Child"), static_cast<LONG>(ERROR_ACCESS_DENIED)) << "has a subkey";
  EXPECT_EQ(RegDeleteKey(parent.Get(), "Child\\Grandchild"), ERROR_SUCCESS);
  // The handle still refers to the deleted grandchild. Writing through it must fail with an error
  // of its own and not bring the key back.
  EXPECT_EQ(child.SetString("v", "x"), static_cast<LONG>(ERROR_KEY_DELETED));
  // Gives Child a subkey again, so that DeleteTree below has to remove something that RegDeleteKey
  // refuses.
  ASSERT_EQ(child.Create(parent.Get(), "Child\\Again"), ERROR_SUCCESS);
  EXPECT_EQ(parent.DeleteValue("v"), ERROR_SUCCESS);
  EXPECT_EQ(parent.DeleteValue("v"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(parent.DeleteTree("Child"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Del\\Child"));
  EXPECT_EQ(parent.DeleteTree("Child"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // An empty subkey empties the key and keeps it.
  ASSERT_EQ(child.Create(parent.Get(), "X"), ERROR_SUCCESS);
  // Together with the subkey X this leaves one key and one value, so emptying the parent has to
  // deal with both kinds.
  ASSERT_EQ(parent.SetDword("d", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(parent.Get(), nullptr), ERROR_SUCCESS);
  // Both start at 1, so the zero sum shows that the call really wrote them.
  DWORD subKeys = 1, values = 1;
  ASSERT_EQ(RegQueryInfoKey(parent.Get(), &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys + values, 0u);
  // The address of a local variable stands for a handle that the registry never gave out; it must
  // be refused as invalid.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&subKeys)), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

// The right to write belongs to the handle and not to the key: with two handles on one key, the
// reading one refuses values, new subkeys and deletion, while the other still writes at the end.
TEST_F(Registry, KeysOpenedForReadingRefuseChanges) {
  RegKey writable, readable;
  ASSERT_EQ(writable.Create(HKEY_LOCAL_MACHINE, "Software\\ReadOnly"), ERROR_SUCCESS);
  ASSERT_EQ(readable.Open(HKEY_LOCAL_MACHINE, "Software\\ReadOnly", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(readable.SetDword("x", 1), static_cast<LONG>(ERROR_ACCESS_DENIED));
  RegKey sub;
  EXPECT_EQ(sub.Create(readable.Get(), "Sub"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  // An empty name means the key itself, so this would empty the key that was opened for reading.
  EXPECT_EQ(readable.DeleteTree(""), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(writable.SetDword("x", 1), ERROR_SUCCESS);
}

class RegistryBadPath : public Registry, public ::testing::WithParamInterface<std::string> {};
TEST_P(RegistryBadPath, IsRefusedAndCreatesNothing) {
  RegKey key;
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, GetParam()), static_cast<LONG>(ERROR_BAD_PATHNAME));
  // No file has been written yet, so its absence shows that the path is checked as a whole before
  // any part is created. "Trail\" must not leave a key "Trail" behind.
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
  EXPECT_FALSE(mezt48::ComRuntimeErrorText().empty());
}
// Covers empty names in front, at the end and in the middle, control characters, a name one
// character over 255 and a path one level over 512. The cases are numbered because test names
// cannot hold such characters.
INSTANTIATE_TEST_SUITE_P(Names, RegistryBadPath,
                         ::testing::Values("\\Lead", "Trail\\", "Double\\\\Sep", "Tab\there", "New\nline",
                                           std::string(256, 'k'), PathOfLevels(513)),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// HKEY_CLASSES_ROOT shows Software\Classes of both hives as one tree. "Shared" exists in both, and
// one further class exists in each alone, so the test can see where every read and write ends up.
TEST_F(Registry, ClassesRootMergesUserOverMachine) {
  RegKey m, u;
  ASSERT_EQ(m.Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared"), ERROR_SUCCESS);
  ASSERT_EQ(m.SetString("", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(m.SetString("OnlyMachine", "m"), ERROR_SUCCESS);
  ASSERT_EQ(u.Create(HKEY_CURRENT_USER, "Software\\Classes\\Shared"), ERROR_SUCCESS);
  ASSERT_EQ(u.SetString("", "user"), ERROR_SUCCESS);
  RegKey mOnly, uOnly;
  ASSERT_EQ(mOnly.Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\MachineClass"), ERROR_SUCCESS);
  ASSERT_EQ(uOnly.Create(HKEY_CURRENT_USER, "Software\\Classes\\UserClass"), ERROR_SUCCESS);

  // The merge goes value by value: the user's default value hides the machine's, yet a value that
  // only the machine's key has still shows through.
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Shared"), "user");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "shared", "OnlyMachine"), "m");
  RegKey root(HKEY_CLASSES_ROOT);
  std::vector<std::string> names;
  ASSERT_EQ(root.SubKeyNames(&names), ERROR_SUCCESS);
  // "Shared" is listed once although both parts have it, and the names are sorted across the two
  // parts.
  EXPECT_EQ(names, (std::vector<std::string>{"MachineClass", "Shared", "UserClass"}));

  // Writes go to the part that holds the key, new keys to the machine part
  // unless their parent exists only for the user.
  RegKey viaView;
  ASSERT_EQ(viaView.Create(HKEY_CLASSES_ROOT, "UserClass\\Sub"), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\UserClass\\Sub"));
  ASSERT_EQ(viaView.Create(HKEY_CLASSES_ROOT, "Brand\\New"), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\Brand\\New"));
  // Both parts hold this key, and the write has to go to the user's. That is the part reads
  // prefer, so the new value is seen through the view.
  ASSERT_EQ(viaView.Open(HKEY_CLASSES_ROOT, "Shared", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(viaView.SetString("Written", "w"), ERROR_SUCCESS);
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Classes\\Shared", "Written"), "w");
  // Deleting removes the user's copy first; the machine's shows again.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Shared"), ERROR_SUCCESS);
  // One deletion removed only the user's copy. The key is still there in the view, now with the
  // machine's default value.
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Shared"), "machine");
}

// The first field is the whole content of a hive file. The second is the end of the error text,
// with the line number, and also serves as the printed form in place of the content.
struct Damage {
  std::string text;
  const char* fault;  // expected in the error text
  friend std::ostream& operator<<(std::ostream& o, const Damage& d) { return o << d.fault; }
};
class RegistryDamagedFile : public Registry, public ::testing::WithParamInterface<Damage> {};
TEST_P(RegistryDamagedFile, FailsClearlyAndIsNeverRewritten) {
  std::filesystem::create_directories(Dir());
  const std::string text = GetParam().text;
  WriteFile(MachineFile(), text);
  RegKey key;
  // The file can be read but not parsed, so the error differs from the one for an unreadable file.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software"), static_cast<LONG>(ERROR_BADDB));
  std::string error = mezt48::ComRuntimeErrorText();
  EXPECT_NE(error.find(MachineFile().string()), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().fault), std::string::npos) << error;
  // A write would replace the file with what had been understood of it, so it is refused and the
  // damaged text is kept for repair.
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\New"), static_cast<LONG>(ERROR_BADDB));
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "Anything"), static_cast<LONG>(ERROR_BADDB)) << "the merged view needs it";
  {
    // A class or ProgID that only the registry could find: the creation
    // fails, and its COM error information, which a program reads as any
    // failure's, names the file and the fault.
    mezt48::ComApartment apartment;
    const std::string expected = "Registry file " + MachineFile().string() + " is damaged: " + GetParam().fault + ".";
    mezt48::ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(mezt48::MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5AFF"), nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
              REGDB_E_READREGDB);
    EXPECT_EQ(PendingDescription(), expected);
    CLSID clsid{};
    // Reading the description above took the pending error information away, so this second
    // failure has to set it again for the check that follows.
    EXPECT_EQ(CLSIDFromProgID(u"Mezt48Test.Nothing", &clsid), REGDB_E_READREGDB);
    EXPECT_EQ(PendingDescription(), expected);
  }
  EXPECT_EQ(ReadFile(MachineFile()), text);
  // The other hive is not affected.
  EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Fine"), ERROR_SUCCESS);
  // Once repaired, the file is read again.
  WriteFile(MachineFile(), "[Software\\Repaired]\n");
  // No Reload comes before this: the registry must notice by itself that the file has changed and
  // must not hold on to the earlier failure.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Repaired"), ERROR_SUCCESS);
}
INSTANTIATE_TEST_SUITE_P(
    Faults, RegistryDamagedFile,
    ::testing::Values(Damage{"[Software]\n\"Name\"=\"unterminated\n", "line 2: unterminated string"},
                      Damage{"\"Orphan\"=\"x\"\n", "line 1: a value before the first [key] line"},
                      Damage{"[Software\n", "line 1: a key line must end with ']'"},
                      Damage{"[Software]\n\"v\"=dword:12\n", "line 2: expected a hex number"},
                      Damage{"[Software]\n\"v\"=hex:0g\n", "line 2: expected two hex digits"},
                      Damage{"[Software]\n@=\"x\" trailing\n", "line 2: unexpected text after the value"},
                      Damage{"; comment\n\ngarbage\n", "line 3: expected a [key] line or a value line"},
                      Damage{"[A\\\\B]\n", "line 1: empty key name"},
                      // A .reg file's header line is taken only in front of the keys.
                      Damage{"[Software]\nREGEDIT4\n", "line 2: expected a [key] line or a value line"},
                      Damage{"Windows Registry Editor Version 4.00\n", "line 1: expected a [key] line or a value line"},
                      // Key paths have at most 512 levels; a damaged line after a key at the bound.
                      Damage{"[" + PathOfLevels(513) + "]\n", "line 1: a key path of more than 512 levels"},
                      Damage{"[" + PathOfLevels(512) + "]\ngarbage\n", "line 2: expected a [key] line or a value line"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The header line of a .reg file, as Windows writes it and guides to such
// files show it, in front of the first key: skipped, after a byte-order
// mark, blank lines and comments too, whatever its lines end with.
class RegistryFileHeader : public Registry, public ::testing::WithParamInterface<const char*> {};
TEST_P(RegistryFileHeader, IsSkipped) {
  std::filesystem::create_directories(Dir());
  // The key lines end with CR and LF whatever the header ends with, so some cases mix both kinds
  // of line ending in one file.
  WriteFile(MachineFile(), std::string(GetParam()) + "[SOFTWARE\\IVI]\r\n\"IviStandardRootDir\"=\"/opt/ivi\"\r\n");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\IVI", "IviStandardRootDir"), "/opt/ivi");
}
// The third case has a byte-order mark in front and a space after the version. The fourth has a
// comment and a blank line before the header, and spaces and a tab around it.
INSTANTIATE_TEST_SUITE_P(Headers, RegistryFileHeader,
                         ::testing::Values("Windows Registry Editor Version 5.00\r\n\r\n", "REGEDIT4\n",
                                           "\xEF\xBB\xBFWindows Registry Editor Version 5.00 \r\n",
                                           "; exported\n\n  REGEDIT4\t\n\n"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Registry, HandWrittenFilesAreAccepted) {
  std::filesystem::create_directories(Dir());
  // One text gathers what a person may type: a byte-order mark, a # comment, indented lines,
  // spaces around the equals sign and the commas, and mixed line endings.
  WriteFile(MachineFile(),
            "\xEF\xBB\xBF# written by hand\r\n  [Software\\Hand]  \r\n\t@ = \"v\"\r\n\"Bytes\"=hex: 01, 02 ,03\n\"Empty\"=hex:\n");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Hand"), "v");
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Hand"), ERROR_SUCCESS);
  std::vector<BYTE> raw;
  DWORD type = 0;
  ASSERT_EQ(key.QueryRaw("Bytes", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(raw, (std::vector<BYTE>{1, 2, 3}));
  // A hex value with no digits is a present value of zero bytes, so the query succeeds with an
  // empty result instead of not finding it.
  ASSERT_EQ(key.QueryRaw("Empty", &type, &raw), ERROR_SUCCESS);
  EXPECT_TRUE(raw.empty());
}

TEST_F(Registry, ChangesOfAnotherWriterAreSeenAndNoTemporaryFilesStay) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Seen"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("v", 1), ERROR_SUCCESS);
  // Another process replaces the file (a new file, as the runtime writes it).
  std::string text = ReadFile(MachineFile());
  // The text replaced is 14 characters long and so is the new one. The file keeps its size, so a
  // change of size cannot be what gives the new content away.
  text.replace(text.find("dword:00000001"), 14, "dword:00000002");
  // The new file is written beside the old one and renamed over it, so a reader sees either the
  // old content or the new, never a part.
  WriteFile(MachineFile().string() + ".new", text);
  std::filesystem::rename(MachineFile().string() + ".new", MachineFile());
  DWORD v = 0;
  // There is no Reload here: an ordinary query through the open handle has to pick up the other
  // writer's file.
  ASSERT_EQ(key.QueryDword("v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Dir())) files.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "HKEY_LOCAL_MACHINE.reg"}));
}

TEST_F(Registry, BatchWritesTheFileOnceAtTheEnd) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Batch"), ERROR_SUCCESS);
  std::string before = ReadFile(MachineFile());
  {
    mezt48::RegistryBatch batch;
    ASSERT_EQ(batch.BeginResult(), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("a", 1), ERROR_SUCCESS);
    RegKey sub;
    ASSERT_EQ(sub.Create(key.Get(), "Sub"), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Batch\\Sub")) << "visible inside the batch";
    // Inside the batch the changes are seen by reads through the registry, while the file still
    // has its earlier content.
    EXPECT_EQ(ReadFile(MachineFile()), before);
    EXPECT_EQ(batch.End(), ERROR_SUCCESS);
  }
  // After this the subkey can only come from the file, which shows that ending the batch wrote it.
  Reload();
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Batch\\Sub"));
}

// A batch abandoned at an inner level is abandoned whole: the outermost
// end, which ends its level as usual, writes nothing of what was changed
// in it, and the change is gone from what the registry reads.
TEST_F(Registry, BatchAbandonedInsideAnotherWritesNothing) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Batch"), ERROR_SUCCESS);
  const std::string before = ReadFile(MachineFile());
  {
    mezt48::RegistryBatch outer;
    ASSERT_EQ(outer.BeginResult(), ERROR_SUCCESS);
    mezt48::RegistryBatch inner;
    ASSERT_EQ(inner.BeginResult(), ERROR_SUCCESS);
    RegKey sub;
    ASSERT_EQ(sub.Create(key.Get(), "Sub"), ERROR_SUCCESS);
    inner.Abandon();
    // Ending the outer level reports success even though the inner one was abandoned, so the
    // return value does not tell the caller whether the changes were kept.
    EXPECT_EQ(outer.End(), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReadFile(MachineFile()), before);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Batch\\Sub"));
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kKeys; ++i) {
        RegKey key;
        std::string path = "Software\\Threads\\T" + std::to_string(t) + "_" + std::to_string(i);
        // The thread does not assert; a creation that failed shows up below as a name missing from
        // the expected 4 * 25 = 100.
        if (key.Create(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS) key.SetDword("i", static_cast<DWORD>(i));
      }
    });
  for (auto& th : threads) th.join();
  Reload();
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Threads"), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(key.SubKeyNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kKeys));
}

// In the three settings a null pointer means that the variable is unset, while an empty string
// means that it is set to nothing.
struct FolderCase {
  const char* registryDir;
  const char* xdg;
  const char* home;
  const char* expected;
  friend std::ostream& operator<<(std::ostream& o, const FolderCase& c) { return o << c.expected; }
};
// Not derived from the Registry fixture, because the test itself sets the variable that names the
// folder. It only asks for the folder's path and opens no key.
class RegistryFolder : public ::testing::TestWithParam<FolderCase> {};
TEST_P(RegistryFolder, FollowsTheEnvironment) {
  const FolderCase& c = GetParam();
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  // The values are copied because later setenv and unsetenv calls may invalidate the pointers
  // getenv returned. Whether XDG_DATA_HOME was set is kept separately, so that unset and empty can
  // be told apart when it is restored.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  std::string oldXdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  bool hadXdg = getenv("XDG_DATA_HOME") != nullptr;
  set("MEZT48_REGISTRY_DIR", c.registryDir);
  set("XDG_DATA_HOME", c.xdg);
  set("HOME", c.home);
  // An EXPECT and not an ASSERT, so that a wrong folder does not skip the lines that restore the
  // environment.
  EXPECT_EQ(mezt48::RegistryDirectory(), c.expected);
  unsetenv("MEZT48_REGISTRY_DIR");
  setenv("HOME", oldHome.c_str(), 1);
  set("XDG_DATA_HOME", hadXdg ? oldXdg.c_str() : nullptr);
}
// The cases go down the order of precedence: the registry's own variable is used as it stands, an
// empty one is passed over, a relative XDG_DATA_HOME is ignored in favour of HOME, and with
// nothing set the result is an empty path.
INSTANTIATE_TEST_SUITE_P(
    Settings, RegistryFolder,
    ::testing::Values(FolderCase{"/tmp/reg", "/xdg", "/home/u", "/tmp/reg"},
                      FolderCase{"", "/xdg", "/home/u", "/xdg/mezt48/registry"},
                      FolderCase{nullptr, "relative", "/home/u", "/home/u/.local/share/mezt48/registry"},
                      FolderCase{nullptr, nullptr, "/home/u", "/home/u/.local/share/mezt48/registry"},
                      FolderCase{nullptr, nullptr, nullptr, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
