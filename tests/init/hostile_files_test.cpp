// Files that every process creating the driver reads, made hostile: the
// registry's hive files (a key deeper than any registry holds, 200,000
// values in one key, 16 MiB of keys 500 levels deep, a link to /dev/zero,
// a FIFO, a file past the bound), the configuration store (a FIFO, 60 MiB
// of empty elements, one without the driver's software module) and the
// trace file as a FIFO. Each case runs simulated Initializes through the C
// interface in a child process (mezt48_init_child, its address space
// bounded to 1 GiB), which must end within seconds, by exit and not by a
// signal, having held less than 1 GiB, with a text that names the file
// where it fails.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trace/trace_test_support.h"

extern char** environ;

namespace mezt48::test {
namespace {

// "{dir}" in a case's arguments and texts stands for its folder, which
// holds the registry folder, the IVI root folder and the trace file.
constexpr char kRegistry[] = "{dir}/registry";
constexpr char kMachineHive[] = "{dir}/registry/HKEY_LOCAL_MACHINE.reg";
constexpr char kUserHive[] = "{dir}/registry/HKEY_CURRENT_USER.reg";
constexpr char kIviRoot[] = "{dir}/ivi";
constexpr char kStore[] = "{dir}/ivi/Data/IviConfigurationStore.xml";
constexpr char kTrace[] = "{dir}/trace.xml";

std::string InFolder(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// A key path of `levels` names joined with '\'.
std::string PathOfLevels(std::size_t levels) {
  std::string path;
  path.reserve(2 * levels);
  for (std::size_t i = 0; i < levels; ++i) path.append(i ? "\\k" : "k");
  return path;
}

// The machine hive's key that names the IVI root folder, with `values`
// other values in front of it.
std::string IviRootKey(const std::string& dir, std::size_t values = 0) {
  std::string text = "[SOFTWARE\\IVI]\n";
  text.reserve(text.size() + values * 14);
  for (std::size_t i = 0; i < values; ++i) text.append("\"v").append(std::to_string(i)).append("\"=\"x\"\n");
  return text + "\"IviStandardRootDir\"=\"" + InFolder(kIviRoot, dir) + "\"\n";
}

// `lines` key lines of 1 KiB, each a path of 500 levels below a top-level
// key of its own: a text that makes 500 keys of every 1 KiB.
std::string DeepKeyLines(std::size_t lines) {
  const std::string below = "\\" + PathOfLevels(499);
  std::string text;
  text.reserve(lines * 1024);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string top = std::to_string(i);
    top.insert(0, 23 - top.size(), 'k');
    text.append("[").append(top).append(below).append("]\n");
  }
  return text;
}

// A store of `bytes` (a multiple of 4) of empty elements inside its root,
// made by doubling.
std::string EmptyElementsStore(std::size_t bytes) {
  std::string elements = "<a/>";
  while (elements.size() < bytes) elements += elements;
  elements.resize(bytes);
  return "<IviConfigStore version=\"1\">\n" + elements + "\n</IviConfigStore>\n";
}

// A store whose logical name ZT48 is a simulated session.
constexpr char kSimulatedSessionStore[] =
    "<IviConfigStore version=\"1\">\n"
    "  <LogicalName name=\"ZT48\" session=\"S\"/>\n"
    "  <HardwareAsset name=\"T\" ioResourceDescriptor=\"TCPIP::192.0.2.1::5025::SOCKET\"/>\n"
    "  <SoftwareModule name=\"mezt48\"/>\n"
    "  <DriverSession name=\"S\" softwareModule=\"mezt48\" hardwareAsset=\"T\" simulate=\"true\"/>\n"
    "</IviConfigStore>\n";

void Fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

struct HostileCase {
  const char* name;
  void (*make)(const std::string& dir);  // puts the case's files into its folder
  std::vector<std::string> args;         // of the child
  int exitStatus;
  std::vector<std::string> texts;  // each in the child's output
};
std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

const char kSimulated[] = "Simulate=true";

// The registry's IVI root and the store there, holding `store`.
void IviStore(const std::string& dir, const std::string& store) {
  WriteFile(InFolder(kMachineHive, dir), IviRootKey(dir));
  std::filesystem::create_directories(InFolder(kIviRoot, dir) + "/Data");
  WriteFile(InFolder(kStore, dir), store);
}
const char kDeepKeyDamage[] = " is damaged: line 1: a key path of more than 512 levels.";

const HostileCase kCases[] = {
    {"MachineKeyAMillionLevelsDeep",
     [](const std::string& dir) { WriteFile(InFolder(kMachineHive, dir), "[" + PathOfLevels(1000000) + "]\n"); },
     {"SimTester", kSimulated},
     1,
     {std::string("Registry file ") + kMachineHive + kDeepKeyDamage}},
    {"MachineKeyAMillionLevelsDeepThenADamagedLine",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), "[" + PathOfLevels(1000000) + "]\ngarbage\n");
     },
     {"SimTester", kSimulated},
     1,
     {std::string("Registry file ") + kMachineHive + kDeepKeyDamage}},
    {"MachineKeyAtTheBoundThenADamagedLine",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), "[" + PathOfLevels(512) + "]\ngarbage\n");
     },
     {"SimTester", kSimulated},
     1,
     {std::string("Registry file ") + kMachineHive +
      " is damaged: line 2: expected a [key] line or a value line."}},
    {"UserKey20000LevelsDeepAndAWrite",
     [](const std::string& dir) { WriteFile(InFolder(kUserHive, dir), "[" + PathOfLevels(20000) + "]\n"); },
     {"--write", "SimTester", kSimulated},
     1,
     {std::string("failed 1009: registry file ") + kUserHive +
          " is damaged: line 1: a key path of more than 512 levels\n",
      std::string("Registry file ") + kUserHive + kDeepKeyDamage}},
    // The IVI root folder is found among the values, and the logical name
    // in the store there.
    {"Values200000InOneKey",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), IviRootKey(dir, 200000));
       std::filesystem::create_directories(InFolder(kIviRoot, dir) + "/Data");
       WriteFile(InFolder(kStore, dir), kSimulatedSessionStore);
     },
     {"ZT48", ""},
     0,
     {"ok\n"}},
    // Within the size bound, a file of many keys: refused at the bound on
    // keys and values, long before it would take gigabytes.
    {"MachineKeys16MiBOf16000Keys500LevelsDeep",
     [](const std::string& dir) { WriteFile(InFolder(kMachineHive, dir), DeepKeyLines(16000)); },
     {"SimTester", kSimulated},
     1,
     {std::string("Cannot read ") + kMachineHive +
      ": it holds more than 500000 keys and values, the most a registry file read here may hold; remove from it "
      "the keys that no program uses."}},
    {"MachineHiveLinkedToDevZero",
     [](const std::string& dir) { std::filesystem::create_symlink("/dev/zero", InFolder(kMachineHive, dir)); },
     {"SimTester", kSimulated},
     1,
     {std::string("Cannot read ") + kMachineHive + ": it is a character device, not a regular file."}},
    {"MachineHiveIsAFifo",
     [](const std::string& dir) { Fifo(InFolder(kMachineHive, dir)); },
     {"SimTester", kSimulated},
     1,
     {std::string("Cannot read ") + kMachineHive + ": it is a FIFO, not a regular file."}},
    // A hive of exactly the bound is read: a comment line padded to 64 MiB
    // (a sparse file) after the key that names the IVI root folder.
    {"MachineHiveAtTheBound",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), IviRootKey(dir) + ";");
       std::filesystem::resize_file(InFolder(kMachineHive, dir), std::uintmax_t{64} << 20);
       std::filesystem::create_directories(InFolder(kIviRoot, dir) + "/Data");
       WriteFile(InFolder(kStore, dir), kSimulatedSessionStore);
     },
     {"ZT48", ""},
     0,
     {"ok\n"}},
    {"MachineHiveLargerThanTheBound",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), "");
       std::filesystem::resize_file(InFolder(kMachineHive, dir), (std::uintmax_t{64} << 20) + 1);
     },
     {"SimTester", kSimulated},
     1,
     {std::string("Cannot read ") + kMachineHive + ": it is larger than 64 MiB, the most a file read here may hold."}},
    // A store that cannot be read is no store: the simulated session opens;
    // a logical name, not looked up, fails as a resource name, saying why.
    {"StoreIsAFifo",
     [](const std::string& dir) {
       WriteFile(InFolder(kMachineHive, dir), IviRootKey(dir));
       std::filesystem::create_directories(InFolder(kIviRoot, dir) + "/Data");
       Fifo(InFolder(kStore, dir));
     },
     {"SimTester", kSimulated, "ZT48", ""},
     1,
     {"ok\nfailed 0x",
      std::string("The configuration store ") + kStore +
          " could not be read (cannot read the file: it is a FIFO, not a regular file), so 'ZT48' was not looked "
          "up as a logical name."}},
    // Well-formed and within the size bound, a store of many elements: refused
    // at the bound on tags and attributes, not said to be no XML.
    {"StoreOf60MiBOfEmptyElements",
     [](const std::string& dir) { IviStore(dir, EmptyElementsStore(std::size_t{60} << 20)); },
     {"ZT48", ""},
     1,
     {std::string("The configuration store ") + kStore +
      " could not be read (its tags and attributes, counted as its '<' and '=' characters, are more than 1000000, "
      "the most a store read here may hold; keep in it only the driver sessions, software modules, hardware assets "
      "and logical names in use), so 'ZT48' was not looked up as a logical name."}},
    // A resource name that is no session needs the driver's software module.
    {"StoreWithoutTheDriversSoftwareModule",
     [](const std::string& dir) {
       IviStore(dir, "<IviConfigStore version=\"1\">\n  <SoftwareModule name=\"other\"/>\n</IviConfigStore>\n");
     },
     {"TCPIP::192.0.2.1::INSTR", kSimulated},
     1,
     {std::string("Software module could not be loaded from the IVI Configuration Store. The store ") + kStore +
      " has no software module 'mezt48': add <SoftwareModule name=\"mezt48\"/> to its <IviConfigStore> element."}},
    {"TraceFileIsAFifo",
     [](const std::string& dir) { Fifo(InFolder(kTrace, dir)); },
     {"SimTester", std::string(kSimulated) + ", DriverSetup=Trace=true, TraceName=" + kTrace},
     1,
     {std::string("The trace file '") + kTrace + "' cannot be created: it is a FIFO, not a regular file."}},
};

// How a child process ended.
struct Ending {
  std::string output;  // standard output and error
  int status = 0;      // as waitpid gives it
  double seconds = 0;
  long maxResidentKiB = 0;
};

Ending RunChild(std::vector<std::string> args) {
  Ending ending;
  args.insert(args.begin(), MEZT48_INIT_CHILD);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return ending;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) ending.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return ending;
  }
  struct rusage usage {};
  wait4(pid, &ending.status, 0, &usage);
  ending.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ending.maxResidentKiB = usage.ru_maxrss;
  return ending;
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(InFolder(kRegistry, dir_.Path()));
    setenv("MEZT48_REGISTRY_DIR", InFolder(kRegistry, dir_.Path()).c_str(), 1);
  }
  void TearDown() override { unsetenv("MEZT48_REGISTRY_DIR"); }
  TempDir dir_;
};

TEST_P(HostileFile, InitializeEndsSoonWithinBoundsNamingTheFile) {
  const HostileCase& c = GetParam();
  c.make(dir_.Path());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(InFolder(a, dir_.Path()));
  const Ending ending = RunChild(args);
  ASSERT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status) << ":\n" << ending.output;
  EXPECT_EQ(WEXITSTATUS(ending.status), c.exitStatus) << ending.output;
  // Seconds where the faults took minutes or never ended; the slack is
  // for a busy machine and the sanitizers.
  EXPECT_LT(ending.seconds, 30.0) << ending.output;
  EXPECT_LT(ending.maxResidentKiB, 1L << 20) << ending.output;
  for (const std::string& text : c.texts)
    EXPECT_NE(ending.output.find(InFolder(text, dir_.Path())), std::string::npos)
        << "expected: " << InFolder(text, dir_.Path()) << "\noutput:\n"
        << ending.output;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::test
