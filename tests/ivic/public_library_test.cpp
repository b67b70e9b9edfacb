// libmezt48.so loaded into a process that already holds the driver through
// libmezt48_internal.so (as the COM runtime loads a registered server): the
// loaded library's C interface must create its drivers from its own class
// object, not from the same-named entry point of the library loaded first.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "MelcaroZt48.h"
#include "ivic_test_support.h"

namespace mezt48 {
namespace {

using test::Hex;

template <class F>
F Symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

TEST(PublicLibraryBesideTheInternalOne, SessionsUseTheLoadedLibrarysDriver) {
  void* library = dlopen(MEZT48_PUBLIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = Symbol<decltype(&mezt48_InitWithOptions)>(library, "mezt48_InitWithOptions");
  auto close = Symbol<decltype(&mezt48_close)>(library, "mezt48_close");
  auto canUnload = Symbol<decltype(&DllCanUnloadNow)>(library, "DllCanUnloadNow");
  ASSERT_TRUE(init && close && canUnload);
  ASSERT_NE(reinterpret_cast<void*>(init), reinterpret_cast<void*>(&mezt48_InitWithOptions));

  ViSession vi = 0;
  ASSERT_EQ(Hex(init("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi)), "0x00000000");
  EXPECT_EQ(canUnload(), S_FALSE) << "the session's driver lives in the loaded library";
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "no driver of the internal library is alive";
  EXPECT_EQ(close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace mezt48
