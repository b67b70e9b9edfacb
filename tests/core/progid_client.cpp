// Creates a driver by its ProgID through the registry, as a separate
// process would: exit code 0 on success, else a message on stderr.
#include <cstdio>

#include "MelcaroZt48.h"
#include "mezt48/platform/com.h"

namespace {
// Returns 1 so that main can report a failure and leave in one statement.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, static_cast<unsigned>(hr), mezt48::ComRuntimeErrorText().c_str());
  return 1;
}
}  // namespace

int main() {
  // Declared first, so it is destroyed last, after every interface pointer has been released.
  mezt48::ComApartment apartment;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"MelcaroZt48.MelcaroZt48", &clsid);
  if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
  if (!IsEqualCLSID(clsid, CLSID_MelcaroZt48)) return Fail("CLSID of the ProgID", E_FAIL);
  IIviDriver* driver = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, reinterpret_cast<void**>(&driver));
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);
  IMelcaroZt48* root = nullptr;
  hr = driver->QueryInterface(IID_IMelcaroZt48, reinterpret_cast<void**>(&root));
  // Released before the result is checked: on success root holds its own reference, and on failure
  // nothing is left behind.
  driver->Release();
  if (FAILED(hr)) return Fail("QueryInterface", hr);
  root->Release();
  LPOLESTR progId = nullptr;
  hr = ProgIDFromCLSID(CLSID_MelcaroZt48, &progId);
  if (FAILED(hr)) return Fail("ProgIDFromCLSID", hr);
  // The reverse lookup gives the ProgID with its version. The comparison comes before the free
  // because the view points into that memory.
  bool versioned = std::u16string_view(progId) == u"MelcaroZt48.MelcaroZt48.1";
  CoTaskMemFree(progId);
  if (!versioned) return Fail("ProgID of the class", E_FAIL);
  return 0;
}
