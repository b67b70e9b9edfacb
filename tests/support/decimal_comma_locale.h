// Tests that number texts do not follow the process locale switch
// LC_NUMERIC to a locale with a decimal comma. Hosts often have no such
// locale installed, so one is compiled (localedef) into a temporary folder
// of the test process and found through LOCPATH.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace mezt48::test {

// Switches LC_NUMERIC to German for the life of the object, if possible.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = current ? current : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      active_ = true;
      return;
    }
    static const std::string folder = Compile();
    if (folder.empty()) return;
    setenv("LOCPATH", folder.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // False when no such locale could be made (the test should then skip).
  bool Active() const { return active_; }

 private:
  static std::string Compile() {
    char folder[] = "/tmp/mezt48-locale-XXXXXX";
    if (!mkdtemp(folder)) return {};
    std::string command = std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    static std::string made;
    made = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    if (std::system(command.c_str()) != 0) return {};
    return made;
  }

  std::string saved_;
  bool active_ = false;
};

}  // namespace mezt48::test
