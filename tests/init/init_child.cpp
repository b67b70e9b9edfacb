// Helper program of the hostile-file tests (hostile_files_test.cpp): opens
// driver sessions through the C interface as a user's program does, under
// bounds of its own, so that a fault shows as this program's failure rather
// than as a machine out of memory or a test that never ends.
//
//   mezt48_init_child [--write] <resource> <options> [<resource> <options> ...]
//
// --write  first sets a value in HKEY_CURRENT_USER\Software\Mezt48Child;
// each pair opens a session with mezt48_InitWithOptions (ID query and reset)
// and closes it again. One line per step: "ok", or "failed <code>: <text>".
// Exit status 0 when every step succeeded, else 1.
//
// Bounds: at most 1 GiB of address space, so that memory running out shows
// as the failure it makes (under AddressSanitizer, whose shadow memory no
// such limit leaves room for, its own bound on resident memory, and the
// parent's look at how much the program held) and 60 s (SIGALRM ends the
// program).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mezt48.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/registry.h"

#if defined(__SANITIZE_ADDRESS__)
#define MEZT48_CHILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEZT48_CHILD_ASAN 1
#endif
#endif

#ifdef MEZT48_CHILD_ASAN
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=1024"; }
#endif

namespace {

constexpr rlim_t kMostBytes = rlim_t{1} << 30;
constexpr unsigned kMostSeconds = 60;

void Bound() {
#if !defined(MEZT48_CHILD_ASAN) && !defined(__SANITIZE_THREAD__)
  struct rlimit limit = {kMostBytes, kMostBytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit");
#endif
  alarm(kMostSeconds);
}

bool Write() {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Mezt48Child", 0, KEY_ALL_ACCESS, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    const BYTE one[4] = {1, 0, 0, 0};
    rc = RegSetValueEx(key, "Written", 0, REG_DWORD, one, sizeof one);
    RegCloseKey(key);
  }
  if (rc == ERROR_SUCCESS) {
    std::printf("ok\n");
    return true;
  }
  std::printf("failed %ld: %s\n", static_cast<long>(rc), mezt48::ComRuntimeErrorText().c_str());
  return false;
}

bool Open(const char* resource, const char* options) {
  ViSession vi = VI_NULL;
  const ViStatus status = mezt48_InitWithOptions(resource, VI_TRUE, VI_TRUE, options, &vi);
  if (status == VI_SUCCESS) {
    mezt48_close(vi);
    std::printf("ok\n");
    return true;
  }
  ViStatus code = 0;
  ViChar text[4096] = "";
  mezt48_GetError(VI_NULL, &code, sizeof text, text);
  std::printf("failed 0x%08lX: %s\n", static_cast<unsigned long>(static_cast<ViUInt32>(status)), text);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Bound();
  int i = 1;
  bool ok = true;
  if (i < argc && std::strcmp(argv[i], "--write") == 0) {
    ok = Write() && ok;
    ++i;
  }
  if ((argc - i) % 2 != 0) {
    std::fprintf(stderr, "usage: mezt48_init_child [--write] <resource> <options> ...\n");
    return 2;
  }
  for (; i < argc; i += 2) ok = Open(argv[i], argv[i + 1]) && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
