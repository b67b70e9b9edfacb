// Reads the calling thread's COM error information in tests.
#pragma once

#include <string>

#include "mezt48/platform/oleauto.h"

namespace mezt48::test {

struct ThreadError {
  bool present = false;
  GUID iid{};
  std::string source;
  std::string description;
  std::string helpFile;
  DWORD helpContext = 0;
};

// Takes (and clears) the thread's error information.
inline ThreadError TakeThreadError() {
  ThreadError e;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return e;
  e.present = true;
  info->GetGUID(&e.iid);
  BStr text;
  if (SUCCEEDED(info->GetSource(text.Out()))) e.source = text.Utf8();
  if (SUCCEEDED(info->GetDescription(text.Out()))) e.description = text.Utf8();
  if (SUCCEEDED(info->GetHelpFile(text.Out()))) e.helpFile = text.Utf8();
  info->GetHelpContext(&e.helpContext);
  return e;
}

}  // namespace mezt48::test
