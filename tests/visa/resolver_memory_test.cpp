// The resolver that runs out of memory while a session opens (getaddrinfo
// answering EAI_MEMORY): the open fails as memory running out, with the
// text that says so, never as a host that could not be resolved, which
// would send the user to check a name that may well be right.
//
// The program stands in for the C library's getaddrinfo, which the VISA
// library calls through the dynamic linker: one reserved name is answered
// with EAI_MEMORY, every other goes to the C library's (the next
// getaddrinfo, a sanitizer's included).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <string_view>

#include "visa_test_util.h"

namespace {

constexpr std::string_view kNoMemoryHost = "resolver-out-of-memory.invalid";

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
  if (node && node == kNoMemoryHost) return EAI_MEMORY;
  using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next ? next(node, service, hints, found) : EAI_SYSTEM;
}

namespace mezt48::visa::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ResolverWithoutMemory : public ::testing::TestWithParam<const char*> {};

TEST_P(ResolverWithoutMemory, FailsTheOpenAsMemoryRunningOut) {
  const std::string name = "TCPIP::" + std::string(kNoMemoryHost) + GetParam();
  ComPtr<IResourceManager> rm = NewResourceManager();
  ComPtr<IVisaSession> session;
  BStr text(name);
  EXPECT_EQ(rm->Open(text.Get(), NO_LOCK, 2000, nullptr, session.GetAddressOf()), E_OUTOFMEMORY) << name;
  const std::string description = ErrorDescription();
  EXPECT_THAT(description, HasSubstr("Memory ran out")) << name;
  EXPECT_THAT(description, Not(HasSubstr("could not be resolved"))) << name;
}

// A raw socket connects to the host itself, a VXI-11 link first to its
// portmapper.
INSTANTIATE_TEST_SUITE_P(Links, ResolverWithoutMemory, ::testing::Values("::5025::SOCKET", "::INSTR"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Socket" : "Vxi11"); });

}  // namespace
}  // namespace mezt48::visa::test
