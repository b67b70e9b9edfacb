// Helpers of the VISA COM tests: open sessions, read and write text, read
// the thread's error description.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/visacom.h"

namespace mezt48::visa::test {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline ComPtr<IResourceManager> NewResourceManager() {
  ComPtr<IResourceManager> rm;
  EXPECT_EQ(VisaCom_CreateInstance(CLSID_VisaGlobalResourceManager, nullptr, IResourceManager::iid,
                                   reinterpret_cast<void**>(rm.GetAddressOf())),
            S_OK);
  return rm;
}

// Opens the resource and asks for IMessage; the HRESULT of the open.
inline HRESULT OpenMessage(std::string_view name, ComPtr<IMessage>* out, LONG openTimeout = 10000,
                           AccessMode mode = NO_LOCK) {
  ComPtr<IResourceManager> rm = NewResourceManager();
  ComPtr<IVisaSession> session;
  BStr text(name);
  HRESULT hr = rm->Open(text.Get(), mode, openTimeout, nullptr, session.GetAddressOf());
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(QueryInterfaceTo(session.Get(), out), S_OK);
  }
  return hr;
}

// A session on a resource that must open; the termination character (line
// feed) enabled and a generous time-out unless given.
inline ComPtr<IMessage> MustOpen(std::string_view name, LONG timeout = 10000) {
  ComPtr<IMessage> m;
  EXPECT_EQ(OpenMessage(name, &m), S_OK) << name;
  if (m) {
    EXPECT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(m->put_Timeout(timeout), S_OK);
  }
  return m;
}

inline HRESULT WriteText(IMessage* m, std::string_view text) {
  BStr b(text);
  LONG written = -1;
  HRESULT hr = m->WriteString(b.Get(), &written);
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(written, static_cast<LONG>(text.size()));
  }
  return hr;
}

// One Read of at most `count` bytes; its status in *status.
inline std::string ReadText(IMessage* m, HRESULT* status, LONG count = 4096) {
  SafeArrayPtr a;
  *status = m->Read(count, a.Out());
  std::string text;
  if (SUCCEEDED(*status)) {
    EXPECT_TRUE(a);
    void* p = nullptr;
    LONG upper = -1;
    SafeArrayGetUBound(a.Get(), 1, &upper);
    SafeArrayAccessData(a.Get(), &p);
    text.assign(static_cast<const char*>(p), static_cast<std::size_t>(upper + 1));
    SafeArrayUnaccessData(a.Get());
  } else {
    EXPECT_FALSE(a);
  }
  return text;
}

inline std::string Query(IMessage* m, std::string_view text, HRESULT* status) {
  *status = WriteText(m, text);
  if (FAILED(*status)) return {};
  return ReadText(m, status);
}

// What arrives on the descriptor (the instrument's side of a connection)
// until `size` bytes came or nothing more comes in time.
inline std::string ReceiveFrom(int fd, std::size_t size, int timeoutMs = 5000) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < size) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[256];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The description of the thread's error information ("" when there is none).
inline std::string ErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
  BStr d;
  info->GetDescription(d.Out());
  return d.Utf8();
}

}  // namespace mezt48::visa::test
