// The driver's folders are layers, and a project include ("x/...") may only
// point down them or stay in its own folder:
//
//   platform (include/mezt48, platform/) -> base -> io, tables -> core,
//   resources -> interfaces -> ivic
//
// io/ and tables/ stand side by side and include nothing of each other. The
// test reads every source file of the driver, its public headers and its
// platform libraries; tests, benchmarks and examples may include anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  std::string_view folder;  // the first part of a path or of an include
  int level;                // higher includes lower
};
constexpr Layer kLayers[] = {
    {"include", 0}, {"mezt48", 0}, {"platform", 0}, {"base", 1},       {"io", 2},
    {"tables", 2},  {"core", 3},   {"resources", 3}, {"interfaces", 4}, {"ivic", 5},
};

// The folders whose sources are read.
constexpr std::string_view kSourceFolders[] = {"include", "platform", "base", "io",
                                               "tables",  "core",     "resources", "interfaces", "ivic"};

// The upward includes the design still has: the driver class of core/ is
// expanded from the member rows that interfaces/ holds, and these two lists
// of core/ name the row files. Each entry must still be needed.
struct Allowance {
  std::string_view file;
  std::string_view folder;
};
constexpr Allowance kAllowances[] = {
    {"core/driver_members.def", "interfaces"},
    {"core/step_members.def", "interfaces"},
};

std::optional<Layer> LayerOf(std::string_view path) {
  const std::string_view folder = path.substr(0, path.find('/'));
  if (folder.size() == path.size()) return std::nullopt;  // "MelcaroZt48.h", "hive.h": no folder
  for (const Layer& layer : kLayers)
    if (layer.folder == folder) return layer;
  return std::nullopt;
}

// Why `file` may not include `include`, or nothing when it may. Both are
// paths from the top of the source tree ("io/instr_buffer.cpp",
// "tables/enums.h"); includes outside the layers are not judged.
std::optional<std::string> Fault(std::string_view file, std::string_view include) {
  const std::optional<Layer> from = LayerOf(file);
  const std::optional<Layer> to = LayerOf(include);
  if (!from || !to) return std::nullopt;
  if (to->level < from->level) return std::nullopt;
  if (to->level == from->level) {
    if (to->folder == from->folder || to->level != 2) return std::nullopt;
    return "sideways";
  }
  return "up";
}

struct Include {
  std::string file;  // the including file, from the top of the tree
  std::string path;  // as written between the quotes
  int line;
};

// The quoted path of an include directive ("# include \"x/y.h\""), or nothing.
std::optional<std::string_view> QuotedInclude(std::string_view line) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(7);
  skipBlanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const std::size_t end = line.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(0, end);
}

std::vector<Include> ProjectIncludes(const fs::path& root) {
  std::vector<Include> out;
  for (std::string_view folder : kSourceFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".def" && ext != ".in") continue;
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      while (std::getline(in, text)) {
        ++number;
        if (std::optional<std::string_view> path = QuotedInclude(text)) out.push_back({file, std::string(*path), number});
      }
    }
  }
  return out;
}

bool Allowed(const Include& include) {
  for (const Allowance& a : kAllowances)
    if (include.file == a.file && LayerOf(include.path)->folder == a.folder) return true;
  return false;
}

TEST(IncludeLayers, TheRuleJudgesEachDirection) {
  const std::pair<const char*, const char*> allowed[] = {
      {"io/instr_buffer.cpp", "base/error_reporter.h"},   {"io/io_session.h", "io/io_elements.h"},
      {"core/node.h", "io/io_session.h"},                 {"core/driver.cpp", "tables/enum_catalogue.h"},
      {"core/module.cpp", "resources/type_library.h"},    {"resources/type_library.cpp", "core/member_typelib.h"},
      {"ivic/status.cpp", "base/messages.def"},           {"base/messages.h", "mezt48/platform/types.h"},
      {"include/mezt48/trace_listener.h", "mezt48/platform/types.h"},
      {"core/melcaro_zt48.h", "MelcaroZt48.h"},           {"platform/com/hive.cpp", "hive.h"},
  };
  for (const auto& [file, include] : allowed) EXPECT_EQ(Fault(file, include), std::nullopt) << file << " " << include;

  const std::pair<const char*, const char*> refused[] = {
      {"io/io_session_base.cpp", "core/node.h"},   {"tables/enum_command.h", "core/model_table.h"},
      {"io/formatted_io.h", "tables/enums.h"},     {"tables/keyword_formatter.cpp", "io/io_session.h"},
      {"base/messages.cpp", "io/io_session.h"},    {"platform/visa/session.cpp", "base/ascii_text.h"},
      {"include/mezt48/platform/com.h", "core/node.h"}, {"core/driver.cpp", "ivic/ivic.h"},
      {"interfaces/program/steps.cpp", "ivic/ivic.h"},
  };
  for (const auto& [file, include] : refused) EXPECT_NE(Fault(file, include), std::nullopt) << file << " " << include;
}

TEST(IncludeLayers, EveryProjectIncludePointsDown) {
  const std::vector<Include> includes = ProjectIncludes(MEZT48_TEST_SOURCE_DIR);
  ASSERT_GT(includes.size(), 300u) << "the sources were not found";
  std::set<std::pair<std::string_view, std::string_view>> used;
  for (const Include& include : includes) {
    const std::optional<std::string> fault = Fault(include.file, include.path);
    if (!fault) continue;
    if (Allowed(include)) {
      used.emplace(include.file, LayerOf(include.path)->folder);
      continue;
    }
    ADD_FAILURE() << include.file << ":" << include.line << " includes \"" << include.path << "\", which points "
                  << *fault;
  }
  for (const Allowance& a : kAllowances)
    EXPECT_TRUE(used.count({a.file, a.folder})) << a.file << " no longer includes " << a.folder
                                                << "/: drop its allowance";
}

}  // namespace
