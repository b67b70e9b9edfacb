// Registration of the library's classes, AppID and type library, and the
// entry points DllRegisterServer, DllUnregisterServer and DllInstall.
#include <atomic>
#include <string>

#include "MelcaroZt48.h"
#include "base/ascii_text.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/registrar.h"
#include "mezt48/platform/registry.h"
#include "mezt48/platform/typelib.h"
#include "resources/registry_scripts.h"
#include "resources/type_library.h"

namespace mezt48 {
namespace {

// Switched on for the rest of the process by DllInstall with "user".
std::atomic<bool> g_perUser{false};

constexpr LCID kLocaleSystemDefault = 0x0800;

// The object map: the classes in registration order.
const ClassRegistration kClasses[] = {
    {&CLSID_MelcaroZt48, "MelcaroZt48.MelcaroZt48.1", "MelcaroZt48.MelcaroZt48", "MelcaroZt48 Class"},
    {&CLSID_MelcaroZt48Step, "MelcaroZt48.Step.1", "MelcaroZt48.Step", "MelcaroZt48Step Class"},
};

std::string GuidText(REFGUID guid) {
  char text[39];
  GuidToString(guid, text);
  return text;
}

// This library's file (the code of this very function lives in it).
std::string ModulePath() { return ModuleFileName(reinterpret_cast<const void*>(&ModulePath)); }

// Registration runs with the system's default thread locale.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(kLocaleSystemDefault); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }

 private:
  LCID saved_;
};

HRESULT PrepareRegistrar(Registrar& registrar, const std::string& path) {
  if (path.empty()) return E_FAIL;
  registrar.SetPerUser(g_perUser.load());
  registrar.AddReplacement("MODULE", path);
  registrar.AddReplacement("MODULE_NAME", path.substr(path.find_last_of('/') + 1));
  registrar.AddReplacement("APPID", GuidText(APPID_MelcaroZt48Lib));
  registrar.AddReplacement("LIBID", GuidText(LIBID_MelcaroZt48Lib));
  return S_OK;
}

HRESULT RunClassScript(Registrar& registrar, const ClassRegistration& c, bool registering) {
  registrar.AddReplacement("CLSID", GuidText(*c.clsid));
  registrar.AddReplacement("PROGID", c.progId);
  registrar.AddReplacement("VIPROGID", c.versionIndependentProgId);
  registrar.AddReplacement("DESCRIPTION", c.description);
  return registering ? registrar.Register(kClassScript) : registrar.Unregister(kClassScript);
}

HRESULT RegisterTypeLibrary(const std::string& path) {
  ComPtr<ITypeLib> lib;
  HRESULT hr = GetMelcaroZt48TypeLib(lib.GetAddressOf());
  if (FAILED(hr)) return hr;
  std::u16string file = Utf8ToUtf16(path);
  std::u16string folder = Utf8ToUtf16(path.substr(0, path.find_last_of('/')));
  return g_perUser ? RegisterTypeLibForUser(lib.Get(), file.c_str(), folder.c_str())
                   : RegisterTypeLib(lib.Get(), file.c_str(), folder.c_str());
}

HRESULT UnregisterTypeLibrary() {
  HRESULT hr = g_perUser ? UnRegisterTypeLibForUser(LIBID_MelcaroZt48Lib, MelcaroZt48LibMajorVersion,
                                                    MelcaroZt48LibMinorVersion, 0, SYS_WIN64)
                         : UnRegisterTypeLib(LIBID_MelcaroZt48Lib, MelcaroZt48LibMajorVersion,
                                             MelcaroZt48LibMinorVersion, 0, SYS_WIN64);
  // Nothing registered is nothing to remove.
  return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}

HRESULT RegisterSteps() {
  SystemLocaleScope locale;
  const std::string path = ModulePath();
  Registrar registrar;
  HRESULT hr = PrepareRegistrar(registrar, path);
  if (SUCCEEDED(hr)) hr = registrar.Register(kAppIdScript);
  for (const ClassRegistration& c : kClasses)
    if (SUCCEEDED(hr)) hr = RunClassScript(registrar, c, true);
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(path);
  return hr;
}

HRESULT UnregisterSteps() {
  SystemLocaleScope locale;
  Registrar registrar;
  HRESULT hr = PrepareRegistrar(registrar, ModulePath());
  for (const ClassRegistration& c : kClasses)
    if (SUCCEEDED(hr)) hr = RunClassScript(registrar, c, false);
  if (SUCCEEDED(hr)) hr = UnregisterTypeLibrary();
  if (SUCCEEDED(hr)) hr = registrar.Unregister(kAppIdScript);
  return hr;
}

// The whole (un)registration is one registry batch, which a failure
// abandons: one that fails (memory running out on the way, say) writes
// nothing, and what was registered before stays as it was.
HRESULT InOneBatch(HRESULT (*steps)()) {
  RegistryBatch batch;
  if (batch.BeginResult() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(batch.BeginResult()));
  const HRESULT hr = steps();  // an exception abandons the batch too
  if (FAILED(hr)) {
    batch.Abandon();
    return hr;
  }
  const LONG saved = batch.End();
  return saved == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(saved));
}

HRESULT Register() { return InOneBatch(RegisterSteps); }
HRESULT Unregister() { return InOneBatch(UnregisterSteps); }

// "user" in any letter case, and nothing after it.
bool IsUserCommand(LPCOLESTR command) {
  if (!command) return false;
  const char16_t* user = u"user";
  for (int i = 0; i < 5; ++i) {
    if (AsciiToLower(command[i]) != user[i]) return false;  // user[4] is the terminating zero
  }
  return true;
}

// Runs an entry point: memory running out gives E_OUTOFMEMORY, and the
// runtime's text says so (not what a lookup before left there).
HRESULT Guarded(HRESULT (*run)()) noexcept {
  const HRESULT hr = GuardedHresult(run);
  if (hr == E_OUTOFMEMORY) SetComRuntimeErrorText("not enough memory for the registration");
  return hr;
}

}  // namespace
}  // namespace mezt48

MEZT48_DRIVER_API HRESULT DllRegisterServer() { return mezt48::Guarded(mezt48::Register); }

MEZT48_DRIVER_API HRESULT DllUnregisterServer() { return mezt48::Guarded(mezt48::Unregister); }

// A registration that fails has written nothing (Register): there is
// nothing of it to remove, and a registration there before stays.
MEZT48_DRIVER_API HRESULT DllInstall(BOOL install, LPCOLESTR commandLine) {
  if (mezt48::IsUserCommand(commandLine)) mezt48::g_perUser = true;
  return mezt48::Guarded(install ? mezt48::Register : mezt48::Unregister);
}
