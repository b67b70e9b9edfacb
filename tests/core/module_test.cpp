/*
 * Calls the library's COM entry points directly and checks the class object, the factory and the
 * unload answer. The tests share the module's cached factory and its count of objects and locks,
 * so each must release what it takes: later ones expect DllCanUnloadNow to start at S_OK.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "MelcaroZt48.h"
#include "core/module.h"

namespace mezt48 {
namespace {

TEST(DllGetClassObject, RefusesANullOutPointer) {
  EXPECT_EQ(DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(DllGetClassObject, HasNoFactoryForStepsOrForeignClasses) {
  const CLSID foreign = MakeGuid("00000000-1111-2222-3333-444444444444");
  for (const CLSID* clsid : {&CLSID_MelcaroZt48Step, &foreign}) {
    // Starting from a non-null value, its own address, proves that the failed call cleared the
    // pointer.
    void* out = &out;
    EXPECT_EQ(DllGetClassObject(*clsid, IID_IClassFactory, &out), static_cast<HRESULT>(0x80040111u));
    EXPECT_EQ(out, nullptr);
  }
}

TEST(DllGetClassObject, ConcurrentFirstCallsGetOneFactory) {
  constexpr int kThreads = 8;
  std::vector<IClassFactory*> got(kThreads, nullptr);
  // The latch holds every thread until all eight have arrived, so that the calls overlap. Each
  // thread writes only its own element of the vector, which needs no lock.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(&got[i]));
    });
  for (auto& t : threads) t.join();
  for (IClassFactory* f : got) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, got[0]);
  }
  // Each call handed out its own reference to the one factory, so it is released eight times.
  for (IClassFactory* f : got) f->Release();
  void* other = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_MelcaroZt48, IID_IIviDriver, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(DllCanUnloadNow, FalseWhileAnObjectOrALockLives) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the cached factory is not a lock

  ComPtr<IIviDriver> driver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IIviDriver, reinterpret_cast<void**>(driver.GetAddressOf())), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Assigning null drops the only reference, which destroys the driver and lets the module unload
  // again.
  driver = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  factory->LockServer(1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, CreatesDriversAndChecksItsArguments) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IIviDriver, nullptr), E_POINTER);
  void* out = &out;
  // The factory supports IID_IClassFactory but the driver does not, so the refusal comes from the
  // new object.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the refused object is gone
  // Aggregation needs IID_IUnknown; the outer object is not called.
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IIviDriver, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace mezt48
