// Helpers of the C interface tests: an empty registry of their own for the
// whole test program (so that only the classes a test registers are
// found), and the error record of a session as text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/registry_sandbox.h"
#include "mezt48.h"

namespace mezt48::test {

class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { sandbox_ = std::make_unique<RegistrySandbox>(); }
  void TearDown() override { sandbox_.reset(); }

 private:
  std::unique_ptr<RegistrySandbox> sandbox_;
};

inline ::testing::Environment* const kRegistryEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

// "0xBFFA0058|Parameter AttributeValue is VI_NULL." for the error record of
// `vi`, or "rc=..." when the record cannot be read.
inline std::string ErrorRecord(ViSession vi) {
  ViStatus status = 0;
  char text[1024];
  ViStatus rc = mezt48_GetError(vi, &status, sizeof text, text);
  char head[32];
  if (rc != VI_SUCCESS) {
    std::snprintf(head, sizeof head, "rc=0x%08X", static_cast<unsigned>(rc));
    return head;
  }
  std::snprintf(head, sizeof head, "0x%08X|", static_cast<unsigned>(status));
  return head + std::string(text);
}

// Direct I/O on `vi`: `text` written as one message, and one response read
// into a buffer of `count` bytes, of which `reply` receives what came (at
// most `count` bytes; nothing after a failure).
inline ViStatus WriteText(ViSession vi, std::string_view text) {
  ViInt64 written = 0;
  return mezt48_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()), &written);
}
inline ViStatus ReadText(ViSession vi, std::string* reply, ViInt64 count = 4096) {
  std::vector<ViByte> buffer(static_cast<std::size_t>(count));
  ViInt64 got = 0;
  const ViStatus status = mezt48_viRead(vi, count, buffer.data(), &got);
  reply->assign(reinterpret_cast<const char*>(buffer.data()), status >= VI_SUCCESS ? static_cast<std::size_t>(got) : 0);
  return status;
}

// A status as "0x%08X" for readable failures.
inline std::string Hex(ViStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace mezt48::test
