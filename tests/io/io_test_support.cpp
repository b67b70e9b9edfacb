/*
 * Builds a German UTF-8 locale with localedef in a temporary folder, once per process, and
 * switches the process to it while a CommaLocale lives, so that the C library writes a decimal
 * comma.
 */
#include "io/io_test_support.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace mezt48::test {
namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Builds the locale once per process into a folder of its own.
class LocaleFolder {
 public:
  LocaleFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "mezt48-locale-XXXXXX").string();
    if (ec || !mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir_ + "/" + kCommaLocale + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    // Comes after localedef has succeeded and before the setlocale call in CommaLocale, because
    // glibc searches the folder named by LOCPATH for the compiled locale.
    setenv("LOCPATH", dir_.c_str(), 1);
    ok_ = true;
  }
  ~LocaleFolder() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace

CommaLocale::CommaLocale() {
  static LocaleFolder folder;
  if (folder.ok() && std::setlocale(LC_ALL, kCommaLocale)) {
    ok_ = std::localeconv()->decimal_point[0] == ',';
  }
}

CommaLocale::~CommaLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace mezt48::test
