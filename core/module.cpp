// The COM server entry points of libmezt48.so and the module lock count.
#include "core/module.h"

#include <atomic>
#include <mutex>

#include "MelcaroZt48.h"
#include "core/melcaro_zt48.h"

namespace mezt48 {
namespace {

std::atomic<LONG> g_moduleLocks{0};

// The class factory of the driver class. It is cached for the life of the
// library and does not count as a module lock itself.
class CDriverClassFactory final : public ComObject<CDriverClassFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    return GuardedHresult([&] { return MelcaroZt48::CreateInstance(outer, riid, object); });
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }
};

// The cached factory, made on the first request (check, lock, check).
std::atomic<IClassFactory*> g_factory{nullptr};
std::mutex g_factoryLock;

HRESULT DriverFactory(IClassFactory** out) {
  IClassFactory* factory = g_factory.load(std::memory_order_acquire);
  if (!factory) {
    std::lock_guard hold(g_factoryLock);
    factory = g_factory.load(std::memory_order_acquire);
    if (!factory) {
      CDriverClassFactory* made = nullptr;
      HRESULT hr = CreateComObject(&made);
      if (FAILED(hr)) return hr;
      factory = made;  // the cache keeps the reference CreateComObject gave
      g_factory.store(factory, std::memory_order_release);
    }
  }
  *out = factory;
  return S_OK;
}

}  // namespace

void ModuleLock() { g_moduleLocks.fetch_add(1, std::memory_order_relaxed); }
void ModuleUnlock() { g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel); }
LONG ModuleLockCount() { return g_moduleLocks.load(std::memory_order_acquire); }

}  // namespace mezt48

MEZT48_DRIVER_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only the driver class has a factory; Steps exist only inside a driver.
  if (!IsEqualCLSID(clsid, CLSID_MelcaroZt48)) return CLASS_E_CLASSNOTAVAILABLE;
  return mezt48::GuardedHresult([&] {
    IClassFactory* factory = nullptr;
    HRESULT hr = mezt48::DriverFactory(&factory);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(riid, object);
  });
}

MEZT48_DRIVER_API HRESULT DllCanUnloadNow() { return mezt48::ModuleLockCount() == 0 ? S_OK : S_FALSE; }
