// Helper program for the cross-process tests of the COM runtime.
//   com_child create <ProgID>      creates the test counter by ProgID, adds 5
//                                  and 7, prints "value=12 module=<path>"
//   com_child register <tag> <n>   runs n registrations of its own keys,
//                                  one script each
// Exit status 0 on success; failures are printed to stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mezt48/platform/com.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/registry.h"
#include "test_server.h"

namespace {

int Create(const char* progId) {
  mezt48::ComApartment apartment;
  CLSID clsid{};
  std::u16string name = mezt48::Utf8ToUtf16(progId);
  HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
  mezt48::ComPtr<ITestCounter> counter;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITestCounter::iid,
                          reinterpret_cast<void**>(counter.GetAddressOf()));
  LONG value = 0;
  if (SUCCEEDED(hr)) hr = counter->Add(5);
  if (SUCCEEDED(hr)) hr = counter->Add(7);
  if (SUCCEEDED(hr)) hr = counter->get_Value(&value);
  if (FAILED(hr)) {
    std::fprintf(stderr, "failed: 0x%08X %s\n", static_cast<unsigned>(hr), mezt48::ComRuntimeErrorText().c_str());
    return 1;
  }
  mezt48::RegKey key;
  std::string module;
  char text[39];
  mezt48::GuidToString(clsid, text);
  key.Open(HKEY_CLASSES_ROOT, std::string("CLSID\\") + text + "\\InprocServer32");
  key.QueryString("", &module);
  std::printf("value=%d module=%s\n", static_cast<int>(value), module.c_str());
  return 0;
}

int Register(const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) {
    mezt48::Registrar r;
    r.AddReplacement("TAG", tag);
    r.AddReplacement("N", std::to_string(i));
    HRESULT hr = r.Register(R"(
HKCR
{
  Mezt48Stress.%TAG%.%N% = s 'stress %TAG% %N%'
  {
    CLSID = s '{00000000-0000-0000-0000-000000000000}'
  }
}
HKCU
{
  NoRemove Software
  {
    Mezt48Stress
    {
      %TAG%
      {
        val 'K%N%' = d '%N%'
      }
    }
  }
}
)");
    if (FAILED(hr)) {
      std::fprintf(stderr, "registration %d failed: 0x%08X %s\n", i, static_cast<unsigned>(hr), r.ErrorText().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "create" && argc == 3) return Create(argv[2]);
  if (mode == "register" && argc == 4) return Register(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: com_child create <ProgID> | register <tag> <count>\n");
  return 2;
}
