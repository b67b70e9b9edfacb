// The cost of the C interface over a COM call: mezt48_GetAttributeViBoolean
// on the Cache attribute against get_Cache of IIviDriverOperation on the
// same kind of object, in the same run.
//   - *Simulated: the driver initialised in simulation (skipped while the
//     driver cannot initialise);
//   - *Trivial: a stand-in object whose members do nothing and whose
//     get_Cache only reads a field, so the difference is the C layer's own
//     work (COM initialisation check, session lock and the count of the
//     call under way, Global Interface Table lookup, QueryInterface, status
//     mapping).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "MelcaroZt48.h"
#include "bench/bench_support.h"
#include "bench/simulated_calls.h"
#include "mezt48.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

constexpr const char* kResource = "TCPIP::localhost::5025::SOCKET";

bench::PrivateRegistry privateRegistry;

// The stand-in: every member answers S_OK at once.
class TrivialDriver final : public ComObject<TrivialDriver, IIviDriver, IIviDriverOperation> {
 public:
#define MEZT48_NOTHING(Name, Params) \
  HRESULT Name Params override { return S_OK; }
  MEZT48_NOTHING(get_DriverOperation, (IIviDriverOperation**))
  MEZT48_NOTHING(get_Identity, (IIviDriverIdentity**))
  MEZT48_NOTHING(get_Utility, (IIviDriverUtility**))
  MEZT48_NOTHING(Initialize, (BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR))
  MEZT48_NOTHING(get_Initialized, (VARIANT_BOOL*))
  MEZT48_NOTHING(Close, ())
  MEZT48_NOTHING(get_LogicalName, (BSTR*))
  MEZT48_NOTHING(get_IoResourceDescriptor, (BSTR*))
  MEZT48_NOTHING(put_Cache, (VARIANT_BOOL))
  MEZT48_NOTHING(get_InterchangeCheck, (VARIANT_BOOL*))
  MEZT48_NOTHING(put_InterchangeCheck, (VARIANT_BOOL))
  MEZT48_NOTHING(get_QueryInstrumentStatus, (VARIANT_BOOL*))
  MEZT48_NOTHING(put_QueryInstrumentStatus, (VARIANT_BOOL))
  MEZT48_NOTHING(get_RangeCheck, (VARIANT_BOOL*))
  MEZT48_NOTHING(put_RangeCheck, (VARIANT_BOOL))
  MEZT48_NOTHING(get_RecordCoercions, (VARIANT_BOOL*))
  MEZT48_NOTHING(put_RecordCoercions, (VARIANT_BOOL))
  MEZT48_NOTHING(get_Simulate, (VARIANT_BOOL*))
  MEZT48_NOTHING(put_Simulate, (VARIANT_BOOL))
  MEZT48_NOTHING(get_DriverSetup, (BSTR*))
  MEZT48_NOTHING(InvalidateAllAttributes, ())
  MEZT48_NOTHING(ClearInterchangeWarnings, ())
  MEZT48_NOTHING(GetNextInterchangeWarning, (BSTR*))
  MEZT48_NOTHING(ResetInterchangeCheck, ())
  MEZT48_NOTHING(GetNextCoercionRecord, (BSTR*))
#undef MEZT48_NOTHING
  HRESULT get_Cache(VARIANT_BOOL* val) override {
    *val = cache_;
    return S_OK;
  }

 private:
  VARIANT_BOOL cache_ = VARIANT_TRUE;
};

class TrivialFactory final : public ComObject<TrivialFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    TrivialDriver* driver = nullptr;
    HRESULT hr = CreateComObject(&driver);
    if (FAILED(hr)) return hr;
    hr = driver->QueryInterface(riid, object);
    driver->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Opens a session and, beside it, a driver object of the same class through
// COM, both initialised with `options`.
struct Pair {
  ViSession vi = 0;
  ComPtr<IIviDriverOperation> operation;
  std::string error;

  explicit Pair(const char* options) {
    if (mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, options, &vi) != VI_SUCCESS) {
      char text[512] = "";
      ViStatus status = 0;
      mezt48_GetError(VI_NULL, &status, sizeof text, text);
      error = "the driver does not initialise: " + std::string(text);
      return;
    }
    ComPtr<IIviDriver> driver;
    if (FAILED(CoCreateInstance(CLSID_MelcaroZt48, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                                reinterpret_cast<void**>(driver.GetAddressOf()))))
      error = "no driver object";
    BStr resource(std::string_view{kResource}), opts(std::string_view{options});
    if (error.empty() && FAILED(driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, opts.Get())))
      error = "the COM driver does not initialise";
    if (error.empty()) driver.As(&operation);
  }
  ~Pair() {
    if (vi) mezt48_close(vi);
    ComPtr<IIviDriver> driver;
    if (operation && SUCCEEDED(operation.As(&driver))) driver->Close();
  }
};

void IviCGet(benchmark::State& state, Pair& pair) {
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  ViBoolean value = 0;
  for (auto _ : state) {
    ViStatus status = mezt48_GetAttributeViBoolean(pair.vi, VI_NULL, MEZT48_ATTR_CACHE, &value);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(value);
  }
}

void ComGet(benchmark::State& state, Pair& pair) {
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  VARIANT_BOOL value = 0;
  for (auto _ : state) {
    HRESULT hr = pair.operation->get_Cache(&value);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(value);
  }
}

// The calling thread is in the multithreaded apartment, as a COM client's
// would be.
ComApartment& Apartment() {
  static ComApartment apartment;
  return apartment;
}

Pair& Simulated() {
  Apartment();
  static Pair pair("Simulate=true");
  return pair;
}

// Registered after the simulated pair was made, so that it takes the
// driver's place from then on.
Pair& Trivial() {
  Simulated();
  static DWORD cookie = [] {
    TrivialFactory* factory = nullptr;
    CreateComObject(&factory);
    DWORD c = 0;
    CoRegisterClassObject(CLSID_MelcaroZt48, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c);
    factory->Release();
    return c;
  }();
  (void)cookie;
  static Pair pair("");
  return pair;
}

void BM_IviC_GetCache_Simulated(benchmark::State& state) { IviCGet(state, Simulated()); }
void BM_Com_GetCache_Simulated(benchmark::State& state) { ComGet(state, Simulated()); }
void BM_IviC_GetCache_Trivial(benchmark::State& state) { IviCGet(state, Trivial()); }
void BM_Com_GetCache_Trivial(benchmark::State& state) { ComGet(state, Trivial()); }

BENCHMARK(BM_IviC_GetCache_Simulated);
BENCHMARK(BM_Com_GetCache_Simulated);
BENCHMARK(BM_IviC_GetCache_Trivial);
BENCHMARK(BM_Com_GetCache_Trivial);

// mezt48_GetVoltage on simulated sessions, each thread on a session of its
// own, with 1, 2, 4 and 8 threads: the calls of all threads together per
// second of the wall clock ("items_per_second"). Sessions that share
// nothing are to wait for nothing of each other's, so that more threads
// (on as many processors) make more calls.
void BM_ThreadsGetVoltageSimulated(benchmark::State& state) { bench::RunCGetVoltageSimulated(state); }

BENCHMARK(BM_ThreadsGetVoltageSimulated)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace mezt48

BENCHMARK_MAIN();
