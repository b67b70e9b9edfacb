// Memory running out in the registry and configuration-store calls that
// every process creating the driver makes: a registry read, a key created
// (also inside a batch), a value set, a value deleted, a tree deleted,
// writes through the merged class view and its listing, a store file read,
// Initialize with a logical name through the C interface, and the
// registration. Each allocation of each call is made to fail in turn, once
// and from that allocation on (the registration's every 31st), each run on
// a thread of its own, so that the thread's state is first made inside the
// failing call: every run ends with a status and a true text that says
// memory ran out, changes no file, leaves no lock or temporary file behind
// and gives back all it took, and the same call succeeds once memory is
// back. Beside these: memory held to budgets while large files are read,
// the merged class view listed one index at a time, what files at their
// bounds take (the figures of docs/configuration.md), a key path created
// as the budget grows, and the process's first registry call.
//
// Memory runs out on demand (memory_injection.h): the allocations of the
// thread that armed the failure are counted and refused from the chosen
// one on (or that one only), or refused when they would pass a budget of
// bytes held. The instrument calls are in instrument_memory_test.cpp.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "MelcaroZt48.h"
#include "com_test_support.h"
#include "memory_injection.h"
#include "mezt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/iviconfig_data.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/registry.h"
#include "resources/type_library.h"

namespace mezt48::test {
namespace {

// --- The fixture: a registry, an IVI root and a store -----------------------

// The keys of Software\Many, below a key of the hive's root, make a list
// of its own when a tree that a call replaces (read again under the lock
// of a change) is freed.
constexpr char kMachineHive[] =
    "[Software\\Last]\n\"v\"=\"old\"\n\"gone\"=\"x\"\n"
    "[Software\\Tree\\a\\b]\n\"x\"=\"1\"\n"
    "[Software\\Many\\k1]\n[Software\\Many\\k2]\n[Software\\Many\\k3]\n[Software\\Many\\k4]\n[Software\\Many\\k5]\n"
    "[Software\\Many\\k6]\n[Software\\Many\\k7]\n[Software\\Many\\k8]\n[Software\\Many\\k9]\n";
constexpr char kUserHive[] = "[Software\\Classes\\Zt48.UserThing]\n@=\"user\"\n";
// A store whose logical name ZT48 is a simulated session with a setting.
constexpr char kStore[] =
    "<IviConfigStore version=\"1\">\n"
    "  <LogicalName name=\"ZT48\" session=\"S\"/>\n"
    "  <HardwareAsset name=\"T\" "
    "ioResourceDescriptor=\"TCPIP::192.0.2.1::5025::SOCKET\"/>\n"
    "  <SoftwareModule name=\"mezt48\"/>\n"
    "  <DriverSession name=\"S\" softwareModule=\"mezt48\" hardwareAsset=\"T\" "
    "simulate=\"true\">\n"
    "    <DataComponent name=\"Configurable Initial Settings\" "
    "type=\"Structure\">\n"
    "      <DataComponent name=\"Model\" type=\"String\" value=\"ZT4820\"/>\n"
    "    </DataComponent>\n"
    "  </DriverSession>\n"
    "</IviConfigStore>\n";

// Texts that say a file, a key or a value is missing: never the text of a
// call that memory ran out for, in a registry and a store that have them.
constexpr const char* kMissingTexts[] = {"does not exist",
                                         "has no value",
                                         "no such file",
                                         "no file",
                                         "is not set",
                                         "has no logical name",
                                         "not registered",
                                         "no software module",
                                         "could not be read ()",
                                         "not found",
                                         "is neither a resource name"};

// Leaves a text in ComRuntimeErrorText() that no call below sets.
void StaleText() { RegCloseKey(nullptr); }

// The string value of a key, or "<missing>".
std::string ValueAt(HKEY root, const std::string& path, const std::string& name) {
  RegKey key;
  std::string value;
  if (key.Open(root, path) != ERROR_SUCCESS || key.QueryString(name, &value) != ERROR_SUCCESS) return "<missing>";
  return value;
}
bool KeyThere(HKEY root, const std::string& path) {
  RegKey key;
  return key.Open(root, path) == ERROR_SUCCESS;
}

// What the calls below hand from their armed part to the rest of the run
// (one run at a time).
HKEY g_key = nullptr;
std::string g_storeError;
ViSession g_vi = VI_NULL;

// What a run of a call came to, as the thread that made it saw it.
struct Outcome {
  bool ok = false;
  bool refused = false;  // an allocation of the call was refused
  long long allocations = 0;
  std::string status;        // the failure's code, for messages
  std::string text;          // the failure's text
  bool outOfMemory = false;  // the code says memory ran out
};

std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
  return text;
}

// One call of the table: `prepare` runs on the call's thread before the
// failure is armed, `call` with it armed (its result: success, and the
// code), `finish` after it (the failure's text); `done` checks, on the
// test's thread, what a call that succeeded did.
struct Call {
  std::function<void()> prepare = [] {};
  std::function<std::pair<bool, long>()> call;
  std::function<void(Outcome&)> finish = [](Outcome&) {};
  std::function<void()> done = [] {};
};

class MemoryRunsOut : public TempRegistry {
 protected:
  void SetUp() override {
    // The files in memory where the system has such a folder: the runs
    // write thousands of times, each write of a hive flushed to disk.
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    TempRegistry::SetUp();
    pugi::set_memory_management_functions(Take, GiveBack);
  }
  void TearDown() override {
    pugi::set_memory_management_functions(pugiAllocate_, pugiFree_);
    TempRegistry::TearDown();
  }

  const pugi::allocation_function pugiAllocate_ = pugi::get_memory_allocation_function();
  const pugi::deallocation_function pugiFree_ = pugi::get_memory_deallocation_function();

  std::filesystem::path IviRoot() const { return Dir() / "ivi"; }
  std::string StorePath() const { return (IviRoot() / "Data" / "IviConfigurationStore.xml").string(); }

  // The registry, the lock file and the store, as every run starts.
  void WriteFixture() {
    WriteFile(MachineFile(),
              std::string(kMachineHive) + "[SOFTWARE\\IVI]\n\"IviStandardRootDir\"=\"" + IviRoot().string() + "\"\n");
    WriteFile(UserFile(), kUserHive);
    WriteFile(Dir() / ".lock", "");
    std::filesystem::create_directories(IviRoot() / "Data");
    WriteFile(StorePath(), kStore);
    Reload();
  }

  // Every file below the test's folder, by path.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir()))
      if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
    return files;
  }

  // The files that differ between two listings, for a message.
  static std::string Differing(const std::map<std::string, std::string>& a,
                               const std::map<std::string, std::string>& b) {
    std::string names;
    for (const auto& [name, text] : a)
      if (!b.count(name) || b.at(name) != text) names += " " + name;
    for (const auto& [name, text] : b)
      if (!a.count(name)) names += " " + name + " (new)";
    return names;
  }

  // Whether another open file description can take the registry's lock.
  bool LockIsFree() const {
    const int fd = open((Dir() / ".lock").c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }

  // One run of `c` on the calling thread.
  static Outcome RunHere(const Call& c, Failure failure) {
    Outcome out;
    c.prepare();
    const auto run = RunArmed(failure, c.call);
    out.refused = run.refused;
    out.allocations = run.allocations;
    out.ok = run.result.first;
    out.status = Hex(run.result.second);
    c.finish(out);
    return out;
  }

  // The files as every run starts, written again where a run changed
  // them, and a registry that reads them again.
  void Restore() {
    if (Files() != fixture_)
      WriteFixture();
    else
      Reload();
  }

  // Fails the allocations of `c` in turn, once and from that allocation
  // on: each of them, or with a `stride` every stride-th (1, 1 + stride,
  // ...; a stride prime to the allocations of a loop's rounds reaches
  // every allocation of the round in one round or another). Each run is on
  // a thread of its own; the memory held after it is what it was before
  // the runs. The number of runs.
  long long FailAllocations(const Call& c, long long stride = 1) {
    WriteFixture();
    fixture_ = Files();
    const Outcome first = OnNewThread([&] { return RunHere(c, {}); });
    EXPECT_TRUE(first.ok) << first.status << " " << first.text;
    c.done();
    Restore();
    const long long held = g_held.load();
    long long runs = 0;
    for (bool once : {false, true}) {
      for (long long at = 1;; at += stride) {
        ++runs;
        const bool past = OnNewThread([&] { return RunFailing(c, {at, once}); });
        EXPECT_EQ(g_held.load() - held, 0)
            << (once ? "only" : "from") << " allocation " << at << ": bytes not given back";
        if (past || ::testing::Test::HasFailure()) break;
      }
    }
    return runs;
  }

  // A run of FailAllocations: the run that fails, what it left, a run with
  // memory back, the files as they were; whether it refused no allocation
  // (the call has fewer).
  bool RunFailing(const Call& c, Failure failure) {
    const Outcome out = RunHere(c, failure);
    const std::string where = std::string(failure.once ? "only" : "from") + " allocation " + std::to_string(failure.at);
    if (out.ok) {
      c.done();
    } else {
      EXPECT_TRUE(out.refused) << where << " failed unasked: " << out.status << " " << out.text;
      EXPECT_TRUE(out.outOfMemory) << where << ": " << out.status << " " << out.text;
      EXPECT_NE(out.text.find("emory"), std::string::npos) << where << ": " << out.status << " " << out.text;
      for (const char* missing : kMissingTexts)
        EXPECT_EQ(out.text.find(missing), std::string::npos) << where << ": " << out.text;
      EXPECT_EQ(Differing(Files(), fixture_), "") << where << ": a file changed or was left behind";
      EXPECT_TRUE(LockIsFree()) << where;
      const Outcome again = RunHere(c, {});
      EXPECT_TRUE(again.ok) << where << ", then with memory back: " << again.status << " " << again.text;
      c.done();
    }
    Restore();
    return !out.refused;
  }

  std::map<std::string, std::string> fixture_;
};

// --- Registry calls ---------------------------------------------------------

// The registry's code and text.
std::pair<bool, long> Code(LONG rc) { return {rc == ERROR_SUCCESS, rc}; }
void RegistryText(Outcome& out) {
  out.text = ComRuntimeErrorText();
  out.outOfMemory = out.status == Hex(static_cast<long>(ERROR_OUTOFMEMORY));
}

struct RegistryCase {
  const char* name;
  Call (*make)();
};
std::ostream& operator<<(std::ostream& os, const RegistryCase& c) { return os << c.name; }

// A key opened before the call, closed after it.
void OpenKey(HKEY root, const char* path) {
  StaleText();
  g_key = nullptr;
  RegOpenKeyEx(root, path, 0, KEY_ALL_ACCESS, &g_key);
}
void CloseKey(Outcome& out) {
  RegistryText(out);
  if (g_key) RegCloseKey(g_key);
  g_key = nullptr;
}

// A call of the registry, with the runtime's text: `call` gives its code,
// `done` checks what it did.
Call Registry(
    std::function<LONG()> call, std::function<void()> done = [] {}) {
  Call c;
  c.prepare = StaleText;
  c.call = [call] { return Code(call()); };
  c.finish = RegistryText;
  c.done = std::move(done);
  return c;
}
// The same on the key at `path`, opened before the call and closed after it.
Call OnKey(const char* path, std::function<LONG()> call, std::function<void()> done) {
  Call c = Registry(std::move(call), std::move(done));
  c.prepare = [path] { OpenKey(HKEY_LOCAL_MACHINE, path); };
  c.finish = CloseKey;
  return c;
}

LONG CreateKey(HKEY root, const char* path) {
  HKEY key = nullptr;
  const LONG rc = RegCreateKeyEx(root, path, 0, KEY_ALL_ACCESS, &key, nullptr);
  if (key) RegCloseKey(key);
  return rc;
}
LONG SetNew(HKEY key) { return RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4); }

const RegistryCase kRegistryCases[] = {
    {"Read",
     [] {
       return Registry([] {
         HKEY key = nullptr;
         LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Last", 0, KEY_READ, &key);
         char value[16] = {};
         DWORD size = sizeof value;
         if (rc == ERROR_SUCCESS)
           rc = RegQueryValueEx(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
         if (key) RegCloseKey(key);
         return rc == ERROR_SUCCESS && std::string(value) != "old" ? static_cast<LONG>(ERROR_INVALID_DATA) : rc;
       });
     }},
    {"Create",
     [] {
       return Registry([] { return CreateKey(HKEY_LOCAL_MACHINE, "Software\\New\\Deeper"); },
                       [] { EXPECT_TRUE(KeyThere(HKEY_LOCAL_MACHINE, "Software\\New\\Deeper")); });
     }},
    {"CreateInABatch",
     [] {
       Call c = Registry([] { return CreateKey(HKEY_LOCAL_MACHINE, "Software\\New\\Deeper"); },
                         [] { EXPECT_TRUE(KeyThere(HKEY_LOCAL_MACHINE, "Software\\New\\Deeper")); });
       c.prepare = [] {
         StaleText();
         ASSERT_EQ(RegistryBeginBatch(), ERROR_SUCCESS);
       };
       c.finish = [](Outcome& out) {
         RegistryText(out);
         EXPECT_EQ(RegistryEndBatch(), ERROR_SUCCESS);
       };
       return c;
     }},
    {"SetAValue",
     [] {
       return OnKey(
           "Software\\Last", [] { return SetNew(g_key); },
           [] { EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "new"); });
     }},
    {"DeleteAValue",
     [] {
       return OnKey(
           "Software\\Last", [] { return RegDeleteValue(g_key, "gone"); },
           [] { EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, "Software\\Last", "gone"), "<missing>"); });
     }},
    {"DeleteATree",
     [] {
       return Registry([] { return RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree"); },
                       [] { EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, "Software\\Tree")); });
     }},
    // The machine part has no Software\Classes: the value makes it.
    {"SetAValueAtTheClassesRoot",
     [] {
       return Registry([] { return SetNew(HKEY_CLASSES_ROOT); },
                       [] { EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, "Software\\Classes", "v"), "new"); });
     }},
    {"CreateThroughTheClassesView",
     [] {
       return Registry([] { return CreateKey(HKEY_CLASSES_ROOT, "Zt48.UserThing\\CLSID"); },
                       [] { EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, "Software\\Classes\\Zt48.UserThing\\CLSID")); });
     }},
    {"ListTheClassesView",
     [] {
       return Registry([] {
         // Nothing allocated here: the call's allocations alone are counted.
         LONG rc = ERROR_SUCCESS;
         bool expected = true;
         DWORD listed = 0;
         for (; rc == ERROR_SUCCESS; ++listed) {
           char name[64];
           DWORD size = sizeof name;
           rc = RegEnumKeyEx(HKEY_CLASSES_ROOT, listed, name, &size);
           if (rc == ERROR_SUCCESS) expected = expected && listed == 0 && std::strcmp(name, "Zt48.UserThing") == 0;
         }
         if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return rc;
         return expected && listed == 2 ? LONG{ERROR_SUCCESS} : static_cast<LONG>(ERROR_INVALID_DATA);
       });
     }},
};

class RegistryCall : public MemoryRunsOut, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryCall, FailsForEachAllocationAndChangesNothing) { EXPECT_GT(FailAllocations(GetParam().make()), 10); }

INSTANTIATE_TEST_SUITE_P(Calls, RegistryCall, ::testing::ValuesIn(kRegistryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The store, Initialize and the registration ------------------------------

TEST_F(MemoryRunsOut, ReadingTheStoreFailsForEachAllocation) {
  const std::string path = StorePath();
  Call c;
  c.call = [&path] {
    iviconfig::StoreData data;
    std::string error;
    HRESULT hr = iviconfig::LoadStoreFile(path, &data, &error);
    g_storeError = std::move(error);
    return std::pair<bool, long>{hr == S_OK && data.driverSessions.size() == 1 && data.logicalNames.size() == 1, hr};
  };
  c.finish = [&path](Outcome& out) {
    out.outOfMemory = out.status == Hex(E_OUTOFMEMORY);
    out.text = g_storeError.empty() ? std::string("memory ran out") : g_storeError;
    if (!out.ok && !g_storeError.empty()) {
      EXPECT_EQ(g_storeError, path + ": memory ran out while reading it");
    }
    g_storeError.clear();
    g_storeError.shrink_to_fit();
  };
  EXPECT_GT(FailAllocations(c), 50);
}

TEST_F(MemoryRunsOut, InitializeWithALogicalNameFailsForEachAllocation) {
  Call c;
  c.call = [] {
    g_vi = VI_NULL;
    ViStatus st = mezt48_InitWithOptions("ZT48", VI_FALSE, VI_FALSE, "", &g_vi);
    return std::pair<bool, long>{st == VI_SUCCESS, st};
  };
  c.finish = [store = StorePath()](Outcome& out) {
    ViStatus code = 0;
    char text[1024] = {};
    mezt48_GetError(VI_NULL, &code, sizeof text, text);
    out.text = text;
    out.outOfMemory = out.status == Hex(MEZT48_ERROR_OUT_OF_MEMORY);
    if (!out.ok) {
      EXPECT_EQ(Hex(code), out.status) << text;
    }
    // A text of the store names it, or where its location comes from.
    if (!out.ok && out.text.find("Configuration Store") != std::string::npos) {
      EXPECT_TRUE(out.text.find(store) != std::string::npos || out.text.find("IviStandardRootDir") != std::string::npos)
          << text;
    }
    if (out.ok) {
      char model[64] = {};
      EXPECT_EQ(mezt48_GetAttributeViString(g_vi, "", MEZT48_ATTR_INSTRUMENT_MODEL, sizeof model, model), VI_SUCCESS);
      EXPECT_STREQ(model, "ZT4820") << "the setting of the store";
      EXPECT_EQ(mezt48_close(g_vi), VI_SUCCESS);
    }
  };
  EXPECT_GT(FailAllocations(c), 100);
}

TEST_F(MemoryRunsOut, RegistrationWritesAllOrNothing) {
  Call c;
  c.prepare = StaleText;
  c.call = [] {
    HRESULT hr = DllRegisterServer();
    return std::pair<bool, long>{hr == S_OK, hr};
  };
  c.finish = [](Outcome& out) {
    out.text = ComRuntimeErrorText();
    out.outOfMemory = out.status == Hex(E_OUTOFMEMORY);
  };
  // What a registration writes, as one without failures wrote it.
  WriteFixture();
  ASSERT_EQ(DllRegisterServer(), S_OK) << ComRuntimeErrorText();
  const std::map<std::string, std::string> registered = Files();
  c.done = [&] { EXPECT_EQ(Differing(Files(), registered), ""); };
  // Thousands of allocations, most of them in the rounds of a loop over
  // the type library's interfaces: every 31st is enough to reach each.
  EXPECT_GT(FailAllocations(c, 31), 100);
}

// --- A registration script, a type library and a class lookup on their own ---

// A script of keys and values below one key, run by a registrar on its
// own (which keeps a batch of its own, no caller's around it): memory
// running out at any point of it writes none of it.
constexpr char kScript[] = R"(
HKLM
{
  NoRemove Software
  {
    ForceRemove Zt48Registered = s '%NAME%'
    {
      val Count = d '3'
      First = s 'one'
      Second = s 'two'
      {
        val Third = s 'three'
      }
    }
  }
}
)";

TEST_F(MemoryRunsOut, ARegistrarOnItsOwnWritesAllOrNothing) {
  std::optional<Registrar> registrar;
  Call c;
  c.prepare = [&registrar] {
    StaleText();
    registrar.emplace();
    registrar->AddReplacement("NAME", "registered");
  };
  c.call = [&registrar] {
    const HRESULT hr = registrar->Register(kScript);
    return std::pair<bool, long>{hr == S_OK, hr};
  };
  c.finish = [&registrar](Outcome& out) {
    out.text = ComRuntimeErrorText();
    out.outOfMemory = out.status == Hex(E_OUTOFMEMORY);
    registrar.reset();
  };
  c.done = [] {
    EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, "Software\\Zt48Registered\\Second", "Third"), "three");
  };
  EXPECT_GT(FailAllocations(c), 50);
}

// The driver's type library registered by RegisterTypeLib on its own:
// memory running out writes none of it, and the call says so.
TEST_F(MemoryRunsOut, RegisteringATypeLibraryOnItsOwnWritesAllOrNothing) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(GetMelcaroZt48TypeLib(lib.GetAddressOf()), S_OK);
  Call c;
  c.prepare = StaleText;
  c.call = [&lib] {
    const HRESULT hr = RegisterTypeLib(lib.Get(), u"/opt/lib/libmezt48.so", u"/opt/lib");
    return std::pair<bool, long>{hr == S_OK, hr};
  };
  c.finish = [](Outcome& out) {
    out.text = ComRuntimeErrorText();
    out.outOfMemory = out.status == Hex(E_OUTOFMEMORY);
  };
  char libid[39];
  GuidToString(LIBID_MelcaroZt48Lib, libid);
  c.done = [&libid] { EXPECT_TRUE(KeyThere(HKEY_LOCAL_MACHINE, std::string("Software\\Classes\\TypeLib\\") + libid)); };
  // The rounds of a loop over the library's interfaces: every 31st
  // allocation reaches each of a round's.
  EXPECT_GT(FailAllocations(c, 31), 50);
}

// A class looked up by its ProgID (through CurVer), its ProgID by the
// class, and its class object, from a server that does not serve it: a
// lookup that memory runs out for never says that the class or the ProgID
// is not registered.
constexpr char kThingClsid[] = "{6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A99}";

TEST_F(MemoryRunsOut, AClassLookupThatMemoryRunsOutForSaysNoClassIsMissing) {
  ASSERT_TRUE(TestServer());  // loaded once: a lookup's load takes nothing more
  std::filesystem::create_directories(Dir());
  WriteFile(MachineFile(), std::string("[Software\\Classes\\Zt48.Thing]\n[Software\\Classes\\Zt48.Thing\\CurVer]\n@=\"Zt48.Thing.1\"\n"
                                       "[Software\\Classes\\Zt48.Thing.1\\CLSID]\n@=\"") +
                               kThingClsid + "\"\n[Software\\Classes\\CLSID\\" + kThingClsid +
                               "\\ProgID]\n@=\"Zt48.Thing.1\"\n[Software\\Classes\\CLSID\\" + kThingClsid +
                               "\\InprocServer32]\n@=\"" + CanonicalServerPath() + "\"\n");
  Reload();
  auto lookUp = [] {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Zt48.Thing", &clsid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(hr)) hr = ProgIDFromCLSID(clsid, &progId);
    CoTaskMemFree(progId);
    IUnknown* factory = nullptr;
    if (SUCCEEDED(hr))
      hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) factory->Release();
    return hr;
  };
  struct Run {
    HRESULT hr;
    bool refused;
    std::string text;
  };
  auto run = [&](Failure failure) {
    return OnNewThread([&] {
      ComApartment apartment{COINIT_MULTITHREADED};
      StaleText();
      Run r{};
      {
        Armed armed(failure);
        r.hr = lookUp();
        r.refused = ThreadInjection().refused;
      }
      r.text = ComRuntimeErrorText();
      return r;
    });
  };
  EXPECT_EQ(Hex(run({}).hr), Hex(CLASS_E_CLASSNOTAVAILABLE)) << "the server serves no such class";
  int refusals = 0;
  for (bool once : {false, true}) {
    for (long long at = 1;; ++at) {
      const Run r = run({at, once});
      if (!r.refused) break;
      ++refusals;
      const std::string where = std::string(once ? "only" : "from") + " allocation " + std::to_string(at) + ": ";
      EXPECT_NE(r.hr, REGDB_E_CLASSNOTREG) << where << r.text;
      EXPECT_NE(r.hr, CO_E_CLASSSTRING) << where << r.text;
      if (r.hr == E_OUTOFMEMORY) {
        EXPECT_EQ(r.text.find("not registered"), std::string::npos) << where << r.text;
        EXPECT_EQ(r.text.find("has no ProgID"), std::string::npos) << where << r.text;
      }
    }
  }
  EXPECT_GT(refusals, 10);
}

// --- The merged class view listed one index at a time ------------------------

// The bytes that `f` allocates, given back or not.
template <class F>
long long BytesTaken(F f) {
  const long long before = g_taken.load();
  f();
  return g_taken.load() - before;
}

// Lists the subkeys of `key` one index at a time; how many there were.
DWORD ListAll(HKEY key) {
  char name[64];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, i, name, &size) != ERROR_SUCCESS) return i;
  }
}

// Listed through the predefined HKEY_CLASSES_ROOT, the merged list of the
// two parts is made once, as through a handle opened on it: building it
// anew at each index would take time and memory that grow with the square
// of the keys (4,000 keys: 4,000 lists of 4,000).
TEST_F(MemoryRunsOut, ListingTheClassesRootTakesWhatListingThroughAHandleTakes) {
  constexpr DWORD kKeys = 4000;
  std::string user = "[Software\\Classes]\n", machine = user;
  for (DWORD i = 0; i < kKeys; ++i) (i % 2 ? machine : user) += "[Software\\Classes\\Class" + std::to_string(i) + "]\n";
  WriteFile(UserFile(), user);
  WriteFile(MachineFile(), machine);
  RegKey opened;
  ASSERT_EQ(opened.Open(HKEY_CLASSES_ROOT, ""), ERROR_SUCCESS);
  DWORD throughHandle = 0, throughRoot = 0;
  const long long handleBytes = BytesTaken([&] { throughHandle = ListAll(opened.Get()); });
  const long long rootBytes = BytesTaken([&] { throughRoot = ListAll(HKEY_CLASSES_ROOT); });
  EXPECT_EQ(throughHandle, kKeys);
  EXPECT_EQ(throughRoot, kKeys);
  EXPECT_LE(rootBytes, 2 * handleBytes) << "through the root " << rootBytes << " bytes, through a handle "
                                        << handleBytes;
  EXPECT_LE(handleBytes, 1000 * static_cast<long long>(kKeys));
}

// --- What files at their bounds take ------------------------------------------
//
// A hive file holds at most 64 MiB and 500,000 keys and values, a store
// file 64 MiB and 1,000,000 tags and attributes. What a read takes grows
// with both: so much for each entry (a key, a value, a tag) and so much for
// each byte of text. Each is measured on its worst shape, at 1/64 and 1/32
// of its bound, and taken on to the bound (the cost of a shape is linear in
// its size); a file at both bounds takes at most the two together. The
// figures are those of docs/configuration.md.

// The most bytes held while `f` runs, above what was held before.
template <class F>
long long PeakOf(F f) {
  const long long base = g_held.load();
  g_peak.store(base);
  f();
  return g_peak.load() - base;
}

// What `peakAt(d)`, the peak of a shape at 1/d of its bound, comes to at
// the bound.
template <class PeakAt>
long long AtBound(PeakAt peakAt) {
  const long long small = peakAt(64), larger = peakAt(32);
  return larger + 62 * (larger - small);
}

constexpr long long kMiB = 1 << 20;
constexpr long long kHiveEntries = 500000, kFileBytes = 64 * kMiB, kStoreMarkup = 1000000;

// The figures of docs/configuration.md: the most held while a hive at the
// bound is read, while it is changed, while the class view over two such
// hives is listed; while a store at the bound is read, and Initialize with
// the longest DriverSetup such a store holds.
constexpr long long kMB = 1000000;
constexpr long long kHiveRead = 400 * kMB, kHiveChange = 500 * kMB, kClassView = 700 * kMB;
constexpr long long kStoreRead = 500 * kMB, kInitialize = 700 * kMB;

// `keys` keys below `parent`, as short key lines.
std::string KeyLines(const std::string& parent, long long keys) {
  std::string text;
  for (long long i = 0; i < keys; ++i) text += "[" + parent + "\\k" + std::to_string(i) + "]\n";
  return text;
}
// Values of the longest names (16,383 characters, each kept twice: as
// written and folded) in `key`, `bytes` of text.
std::string LongValueNames(const std::string& key, long long bytes) {
  std::string text = "[" + key + "]\n";
  for (long long i = 0; static_cast<long long>(text.size()) < bytes; ++i) {
    std::string name = "v" + std::to_string(i);
    name.resize(16383, 'x');
    text += "\"" + name + "\"=\"\"\n";
  }
  return text;
}

class AtTheBounds : public MemoryRunsOut {
 protected:
  // The peak of reading the machine hive holding `text`, and of a change
  // to it then.
  long long ReadPeak(const std::string& text) {
    WriteFile(MachineFile(), text + "[Software\\Last]\n\"v\"=\"old\"\n");
    Reload();
    return PeakOf([] { EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "old"); });
  }
  long long WritePeak(const std::string& text) {
    WriteFile(MachineFile(), text + "[Software\\Last]\n\"v\"=\"old\"\n");
    Reload();
    return PeakOf([] {
      RegKey key;
      ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Last", KEY_ALL_ACCESS), ERROR_SUCCESS);
      EXPECT_EQ(key.SetString("v", "new"), ERROR_SUCCESS);
    });
  }
  // Both hives holding `text` below their classes key, listed through
  // HKEY_CLASSES_ROOT.
  long long ClassesPeak(long long keys, long long bytes) {
    const std::string text = KeyLines("Software\\Classes", keys) + LongValueNames("Software\\Classes\\Text", bytes);
    WriteFile(MachineFile(), text);
    WriteFile(UserFile(), text);
    Reload();
    DWORD listed = 0;
    const long long peak = PeakOf([&] { listed = ListAll(HKEY_CLASSES_ROOT); });
    EXPECT_EQ(listed, static_cast<DWORD>(keys + 1)) << ComRuntimeErrorText();
    return peak;
  }
  long long StorePeak(const std::string& xml) {
    const std::string path = (Dir() / "store.xml").string();
    WriteFile(path, xml);
    return PeakOf([&] {
      iviconfig::StoreData data;
      std::string error;
      EXPECT_EQ(iviconfig::LoadStoreFile(path, &data, &error), S_OK) << error;
    });
  }
};

TEST_F(AtTheBounds, AHive) {
  const long long keys = AtBound([&](long long d) { return ReadPeak(KeyLines("Software\\Keys", kHiveEntries / d)); });
  const long long text =
      AtBound([&](long long d) { return ReadPeak(LongValueNames("Software\\Text", kFileBytes / d)); });
  const long long writeKeys =
      AtBound([&](long long d) { return WritePeak(KeyLines("Software\\Keys", kHiveEntries / d)); });
  const long long writeText =
      AtBound([&](long long d) { return WritePeak(LongValueNames("Software\\Text", kFileBytes / d)); });
  const long long classes = AtBound([&](long long d) { return ClassesPeak(kHiveEntries / d, 0); }) +
                            AtBound([&](long long d) { return ClassesPeak(0, kFileBytes / d); });
  EXPECT_LE(keys + text, kHiveRead) << "keys " << keys << ", text " << text;
  EXPECT_LE(writeKeys + writeText, kHiveChange) << "keys " << writeKeys << ", text " << writeText;
  EXPECT_LE(classes, kClassView);
}

// Elements of the store, each of its kind the most per tag or attribute.
std::string StoreOf(const std::string& inside) {
  return "<IviConfigStore version=\"1\">\n" + inside + "</IviConfigStore>\n";
}
std::string Assets(long long markup) {
  std::string xml;
  for (long long i = 0; i < markup / 2; ++i) xml += "<HardwareAsset name=\"a" + std::to_string(i) + "\"/>\n";
  return StoreOf(xml);
}
std::string LogicalNames(long long markup) {
  std::string xml = "<DriverSession name=\"S\"/>\n";
  for (long long i = 0; i < markup / 3; ++i)
    xml += "<LogicalName name=\"l" + std::to_string(i) + "\" session=\"S\"/>\n";
  return StoreOf(xml);
}
std::string Settings(long long markup) {
  std::string xml = "<SoftwareModule name=\"m\">\n";
  for (long long i = 0; i < markup / 4; ++i)
    xml += "<DataComponent name=\"c" + std::to_string(i) + "\" type=\"String\" value=\"v\"/>\n";
  return StoreOf(xml + "</SoftwareModule>\n");
}
std::string Ranges(long long markup) {
  std::string xml = "<DriverSession name=\"S\"><VirtualName name=\"V\" mapTo=\"P\">\n";
  for (long long i = 0; i < markup / 5; ++i)
    xml += "<VirtualRange name=\"r\" min=\"1\" max=\"1\" startingPhysicalIndex=\"1\"/>\n";
  return StoreOf(xml + "</VirtualName></DriverSession>\n");
}
// Names of 1 MiB, each kept as read and folded: `bytes` of text.
std::string LongNames(long long bytes) {
  std::string xml;
  for (long long i = 0; static_cast<long long>(xml.size()) < bytes; ++i) {
    std::string name = "a" + std::to_string(i);
    name.resize(kMiB, 'x');
    xml += "<HardwareAsset name=\"" + name + "\"/>\n";
  }
  return StoreOf(xml);
}

TEST_F(AtTheBounds, AStore) {
  long long markup = 0;
  for (auto shape : {Assets, LogicalNames, Settings, Ranges})
    markup = std::max(markup, AtBound([&](long long d) { return StorePeak(shape(kStoreMarkup / d)); }));
  const long long text = AtBound([&](long long d) { return StorePeak(LongNames(kFileBytes / d)); });
  EXPECT_LE(markup + text, kStoreRead) << "tags and attributes " << markup << ", text " << text;
}

// Initialize with a logical name whose session has the longest DriverSetup
// a store holds: one long value, and as many short settings as the store's
// count of tags and attributes lets in (it counts each '=').
TEST_F(AtTheBounds, InitializeWithTheLongestDriverSetup) {
  auto initialize = [&](const std::string& setup) {
    WriteFixture();
    WriteFile(StorePath(), StoreOf("<LogicalName name=\"ZT48\" session=\"S\"/>\n"
                                   "<DriverSession name=\"S\" simulate=\"true\" driverSetup=\"" +
                                   setup + "\"/>\n"));
    return PeakOf([] {
      ViSession vi = VI_NULL;
      ASSERT_EQ(mezt48_InitWithOptions("ZT48", VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS);
      EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
    });
  };
  const long long value = AtBound([&](long long d) { return initialize("Model=" + std::string(kFileBytes / d, 'A')); });
  const long long settings = AtBound([&](long long d) {
    std::string setup;
    for (long long i = 0; i < kStoreMarkup / d; ++i) setup += "s" + std::to_string(i) + "=1,";
    return initialize(setup);
  });
  EXPECT_LE(value + settings, kInitialize) << "one value " << value << ", settings " << settings;
}

// --- Budgets: large reads that memory runs out for --------------------------

// A hive of 20,000 keys, whose last one has a value.
std::string ManyKeys() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[Software\\Keys\\k" + std::to_string(i) + "]\n";
  return text + "[Software\\Last]\n\"v\"=\"old\"\n";
}

TEST_F(MemoryRunsOut, ReadingALargeHiveFailsNamingTheFileAndReadsOnceMemoryIsBack) {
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
    EXPECT_EQ(rc, static_cast<LONG>(ERROR_OUTOFMEMORY)) << budget;
    const std::string text = ComRuntimeErrorText();
    if (text == readFailure)
      namedTheFile = true;
    else
      EXPECT_EQ(text, "not enough memory for the registry call") << budget;
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(namedTheFile) << "memory ran out while the file was read";
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Last", "v"), "old");
}

// A change that memory runs out for changes neither the file nor what the
// registry reads back, and leaves no lock behind.
TEST_F(MemoryRunsOut, AChangeToALargeHiveFailsWhole) {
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
    EXPECT_EQ(rc, static_cast<LONG>(ERROR_OUTOFMEMORY)) << rc;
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

TEST_F(MemoryRunsOut, ReadingALargeStoreFailsNamingTheFile) {
  std::string xml = "<IviConfigStore version=\"1\">\n";
  for (int i = 0; i < 5000; ++i) xml += "  <HardwareAsset name=\"a" + std::to_string(i) + "\"/>\n";
  xml +=
      "  <LogicalName name=\"ZT48\" session=\"S\"/>\n  <DriverSession "
      "name=\"S\"/>\n</IviConfigStore>\n";
  const std::string path = (Dir() / "store.xml").string();
  std::filesystem::create_directories(Dir());
  WriteFile(path, xml);
  bool read = false, named = false;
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
    // Empty where no memory was left for the text either.
    if (!error.empty()) {
      EXPECT_EQ(error, path + ": memory ran out while reading it") << budget;
    }
    named = named || !error.empty();
  }
  EXPECT_TRUE(read);
  EXPECT_GT(failures, 3);
  EXPECT_TRUE(named);
}

// Initialize with a logical name whose store is large, at every budget of
// memory in turn: where memory runs out while the store is read or what it
// holds is taken, the text names the store (where it ran out looking up
// the store's location, where that comes from); only a failure that left
// no memory for any text of its own says that memory ran out without it.
TEST_F(MemoryRunsOut, InitializeNamesTheStoreThatMemoryRanOutReading) {
  WriteFixture();
  std::string xml = kStore;
  std::string assets;
  for (int i = 0; i < 5000; ++i) assets += "  <HardwareAsset name=\"a" + std::to_string(i) + "\"/>\n";
  xml.insert(xml.find('\n') + 1, assets);
  WriteFile(StorePath(), xml);
  // The texts that take no memory.
  const std::string kWithoutMemory[] = {"Could not allocate necessary memory.",
                                        "Memory ran out, and the call could not be completed.",
                                        "Memory ran out while the text of this failure was kept.",
                                        "Memory ran out while the text of this failure was made."};
  int named = 0;
  bool opened = false;
  // Budgets a sixteenth apart: each step of the load runs out at one.
  for (long long budget = 1024; budget <= (1LL << 30) && !opened; budget += budget / 16) {
    ViSession vi = VI_NULL;
    ViStatus st;
    {
      MemoryBudget limit(budget);
      st = mezt48_InitWithOptions("ZT48", VI_FALSE, VI_FALSE, "", &vi);
    }
    if (st == VI_SUCCESS) {
      EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
      opened = true;
      break;
    }
    ViStatus code = 0;
    char text[2048] = {};
    mezt48_GetError(VI_NULL, &code, sizeof text, text);
    EXPECT_EQ(st, MEZT48_ERROR_OUT_OF_MEMORY) << budget << ": " << text;
    if (std::strstr(text, StorePath().c_str())) {
      ++named;
      EXPECT_NE(std::strstr(text, "Memory ran out while the IVI Configuration Store"), nullptr) << text;
    } else if (std::strstr(text, "Memory ran out while the IVI Configuration Store's location was looked up")) {
      // Where its name comes from.
      EXPECT_NE(std::strstr(text, "IviStandardRootDir of HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI"), nullptr) << text;
    } else {
      EXPECT_NE(std::find(std::begin(kWithoutMemory), std::end(kWithoutMemory), text), std::end(kWithoutMemory))
          << budget << ": " << text;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_GT(named, 2) << "budgets that the store's read ran out at";
}

}  // namespace
}  // namespace mezt48::test
