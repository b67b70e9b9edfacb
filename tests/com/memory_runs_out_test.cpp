// Memory running out while the files every process creating the driver
// reads are read (the registry's hive files and the configuration store),
// while the registry is changed, and at the process's first registry call.
// Whatever allocation fails, the call fails with its code and a text, and
// where memory ran out reading a file, the text names the file; nothing
// escapes as an exception, and once memory is back the same call succeeds.
//
// Memory runs out on demand: this program replaces operator new and gives
// pugixml (the store's XML reader) allocation functions of its own, and
// while a budget is set, the bytes held from either may not pass it (what
// is given back returns to it). That works under AddressSanitizer too,
// whose shadow memory leaves no room for a limit on the address space.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/iviconfig_data.h"
#include "mezt48/platform/registry.h"

namespace {

// The budget of the calling thread: while `armed`, what it may still take.
thread_local bool armed = false;
thread_local long long left = 0;

void* Take(std::size_t size) {
  if (armed && static_cast<long long>(size) > left) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p && armed) left -= static_cast<long long>(malloc_usable_size(p));
  return p;
}

void GiveBack(void* p) {
  if (p && armed) left += static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// Sets a budget for its lifetime.
class MemoryBudget {
 public:
  explicit MemoryBudget(long long bytes) {
    left = bytes;
    armed = true;
  }
  ~MemoryBudget() { armed = false; }
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;
};

// The budgets tried, each twice the last, from one that holds little more
// than a failure's text to one that a read fits in.
std::vector<long long> Budgets() {
  std::vector<long long> budgets;
  for (long long b = 256; b <= (1LL << 30); b *= 2) budgets.push_back(b);
  return budgets;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { GiveBack(p); }
void operator delete[](void* p) noexcept { GiveBack(p); }
void operator delete(void* p, std::size_t) noexcept { GiveBack(p); }
void operator delete[](void* p, std::size_t) noexcept { GiveBack(p); }

namespace mezt48::test {
namespace {

class MemoryRunsOut : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    pugi::set_memory_management_functions(Take, GiveBack);
  }
  void TearDown() override {
    pugi::set_memory_management_functions(pugiAllocate_, pugiFree_);
    TempRegistry::TearDown();
  }

  const pugi::allocation_function pugiAllocate_ = pugi::get_memory_allocation_function();
  const pugi::deallocation_function pugiFree_ = pugi::get_memory_deallocation_function();

  // Leaves a text in ComRuntimeErrorText() that no call below sets.
  static void StaleText() { RegCloseKey(nullptr); }
};

// A hive of 20,000 keys, whose last one has a value.
std::string ManyKeys() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[Software\\Keys\\k" + std::to_string(i) + "]\n";
  return text + "[Software\\Last]\n\"v\"=\"old\"\n";
}

TEST_F(MemoryRunsOut, ReadingAHiveFailsNamingTheFileAndReadsOnceMemoryIsBack) {
  WriteFile(MachineFile(), ManyKeys());
  const std::string readFailure = "cannot read " + MachineFile().string() + ": memory ran out while reading it";
  bool namedTheFile = false, opened = false;
  for (long long budget : Budgets()) {
    StaleText();
    HKEY key = nullptr;
    LONG rc;
    {
      MemoryBudget limit(budget);
      rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Last", 0, KEY_READ, &key);
    }
    if (rc == ERROR_SUCCESS) {
      RegCloseKey(key);
      opened = true;
      break;
    }
    const std::string text = ComRuntimeErrorText();
    if (rc == static_cast<LONG>(ERROR_CANTREAD)) {
      EXPECT_EQ(text, readFailure) << budget;
      namedTheFile = true;
    } else {
      EXPECT_EQ(rc, static_cast<LONG>(ERROR_OUTOFMEMORY)) << budget;
      EXPECT_EQ(text, "not enough memory for the registry call") << budget;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(namedTheFile) << "memory ran out while the file was read";
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "old");
}

// A change that memory runs out for changes neither the file nor what the
// registry reads back, and leaves no lock behind.
TEST_F(MemoryRunsOut, AChangeFailsWhole) {
  WriteFile(MachineFile(), ManyKeys());
  const std::string before = ReadFile(MachineFile());
  bool changed = false;
  for (long long budget : Budgets()) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Last", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    LONG rc;
    {
      MemoryBudget limit(budget);
      rc = RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4);
    }
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS) {
      changed = true;
      break;
    }
    EXPECT_TRUE(rc == static_cast<LONG>(ERROR_OUTOFMEMORY) || rc == static_cast<LONG>(ERROR_CANTREAD)) << rc;
    EXPECT_EQ(ReadFile(MachineFile()), before) << budget;
    EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "old") << budget;
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "new");
}

// A call that creates a key and its parent, with memory running out at
// every point of it in turn (the budget grows by 16 bytes, the malloc
// grain): also where the keys are made and memory runs out after them, for
// the handle to the new key (a short path, whose making takes less memory
// than the handle), the call fails whole, and neither key is left in memory
// for a later change to write.
TEST_F(MemoryRunsOut, CreatingAKeyPathFailsWhole) {
  std::filesystem::create_directories(Dir());
  WriteFile(MachineFile(), "[Software]\n\"v\"=\"old\"\n");
  const std::string before = ReadFile(MachineFile());
  // Read first without a budget: the hives of earlier tests, freed when
  // the folder changes, would otherwise give the budget their memory.
  ASSERT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software", "v"), "old");
  const std::string path = "Software\\New\\Key";
  int failures = 0;
  bool created = false;
  for (long long budget = 256; budget <= (1LL << 22) && !created; budget += 16) {
    HKEY key = nullptr;
    LONG rc;
    {
      MemoryBudget limit(budget);
      rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key, nullptr);
    }
    if (rc == ERROR_SUCCESS) {
      RegCloseKey(key);
      created = true;
      break;
    }
    ++failures;
    ASSERT_TRUE(rc == static_cast<LONG>(ERROR_OUTOFMEMORY) || rc == static_cast<LONG>(ERROR_CANTREAD)) << rc;
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\New")) << budget;
    ASSERT_EQ(ReadFile(MachineFile()), before) << budget;
  }
  EXPECT_TRUE(created);
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path));
}

// The process's first registry call with no memory left: it fails with
// its code, nothing escapes it, and once memory is back it succeeds. (A
// suite in a process of its own, for that call also makes the registry.)
class MemoryRunsOutAtTheFirstCall : public MemoryRunsOut {};

TEST_F(MemoryRunsOutAtTheFirstCall, FailsWithItsCode) {
  std::filesystem::create_directories(Dir());
  WriteFile(MachineFile(), "[Software]\n");
  HKEY key = nullptr;
  LONG rc;
  {
    MemoryBudget limit(0);
    rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
  }
  EXPECT_EQ(rc, static_cast<LONG>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(MemoryRunsOut, ReadingAStoreFailsNamingTheFile) {
  std::string xml = "<IviConfigStore version=\"1\">\n";
  for (int i = 0; i < 5000; ++i) xml += "  <HardwareAsset name=\"a" + std::to_string(i) + "\"/>\n";
  xml += "  <LogicalName name=\"ZT48\" session=\"S\"/>\n  <DriverSession name=\"S\"/>\n</IviConfigStore>\n";
  const std::string path = (Dir() / "store.xml").string();
  std::filesystem::create_directories(Dir());
  WriteFile(path, xml);
  bool read = false;
  int failures = 0;
  for (long long budget : Budgets()) {
    iviconfig::StoreData data;
    std::string error;
    HRESULT hr;
    {
      MemoryBudget limit(budget);
      hr = iviconfig::LoadStoreFile(path, &data, &error);
    }
    if (hr == S_OK) {
      read = true;
      EXPECT_EQ(data.hardwareAssets.size(), 5000u);
      break;
    }
    ++failures;
    EXPECT_EQ(hr, E_OUTOFMEMORY) << budget << ": " << error;
    EXPECT_EQ(error, path + ": memory ran out while reading it") << budget;
  }
  EXPECT_TRUE(read);
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace mezt48::test
