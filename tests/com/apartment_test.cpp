/*
 * Checks how threads enter and leave COM apartments, how the thread locale is kept, and how an
 * address is traced to the program or library that holds it. Apartment state belongs to a thread,
 * so the apartment checks run on short-lived threads that start with none and are joined before
 * the test goes on. The multithreaded apartment is the exception: one thread holding it changes
 * what others see, so a test must leave it before it ends or later checks for CO_E_NOTINITIALIZED
 * would fail.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "mezt48/platform/com.h"

namespace {

struct Call {
  DWORD coinit;
  HRESULT expected;
};

struct Sequence {
  const char* name;
  std::vector<Call> calls;
  // Lets GoogleTest print a failing parameter by its name instead of as raw bytes.
  friend std::ostream& operator<<(std::ostream& o, const Sequence& s) { return o << s.name; }
};

// Runs `body` on a fresh thread and waits for it.
template <class Body>
void OnNewThread(Body body) {
  std::thread(body).join();
}

class ApartmentSequence : public ::testing::TestWithParam<Sequence> {};
TEST_P(ApartmentSequence, HoldsPerThread) {
  OnNewThread([] {
    int entered = 0;
    for (const Call& c : GetParam().calls) {
      HRESULT hr = CoInitializeEx(nullptr, c.coinit);
      EXPECT_EQ(hr, c.expected) << "coinit " << c.coinit;
      // S_FALSE is a success and needs its own CoUninitialize; a refused call does not.
      // SingleThenMulti gives S_OK, RPC_E_CHANGED_MODE, S_FALSE, so two calls are undone.
      if (SUCCEEDED(hr)) ++entered;
    }
    while (entered--) CoUninitialize();
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED) << "left again";
  });
}
// In UnknownFlags the refused first call must leave the thread outside an apartment, or the second
// would return S_FALSE instead of S_OK.
INSTANTIATE_TEST_SUITE_P(
    Rules, ApartmentSequence,
    ::testing::Values(
        Sequence{"MultiThenMulti", {{COINIT_MULTITHREADED, S_OK}, {COINIT_MULTITHREADED, S_FALSE}}},
        Sequence{"MultiThenSingle", {{COINIT_MULTITHREADED, S_OK}, {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE}}},
        Sequence{"SingleThenMulti",
                 {{COINIT_APARTMENTTHREADED, S_OK},
                  {COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
                  {COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE}}},
        Sequence{"UnknownFlags", {{0x100, E_INVALIDARG}, {COINIT_MULTITHREADED, S_OK}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Apartment, ReservedArgumentMustBeNull) {
  int dummy = 0;
  OnNewThread([&] { EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG); });
}

TEST(Apartment, EachEntryIsBalancedByOneUninitialize) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // Two entries minus one leaves the thread still in its single-threaded apartment.
    CoUninitialize();
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_STA);
    CoUninitialize();
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "a new kind is possible now";
    CoUninitialize();
  });
}

TEST(Apartment, ThreadsWithoutAnApartmentUseTheMultithreadedOneWhileItExists) {
  // The two promises keep the owner inside the apartment for the whole check: it signals once it
  // has entered and leaves only when told to.
  std::promise<void> entered, done;
  std::thread owner([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    entered.set_value();
    done.get_future().wait();
    CoUninitialize();
  });
  entered.get_future().wait();
  OnNewThread([] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
    mezt48::ComPtr<IUnknown> git;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(git.GetAddressOf())),
              S_OK);
  });
  done.set_value();
  // The join makes sure the owner's CoUninitialize has run, so the next thread finds no apartment
  // to borrow.
  owner.join();
  OnNewThread([] {
    mezt48::ComPtr<IUnknown> git;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(git.GetAddressOf())),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(git.Get(), nullptr);
  });
}

TEST(Apartment, AThreadThatEndsInsideLeavesTheMultithreadedApartment) {
  // There is no CoUninitialize here on purpose: the end of the thread has to give up the entry.
  OnNewThread([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); });
  OnNewThread([] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  });
}

TEST(Apartment, ThreadLocaleIsKeptPerThread) {
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  EXPECT_TRUE(SetThreadLocale(0x0800));
  EXPECT_EQ(GetThreadLocale(), 0x0800u);
  OnNewThread([] { EXPECT_EQ(GetThreadLocale(), 0x0409u); });
  // Puts the default back, since later tests may run on this same thread.
  SetThreadLocale(0x0409);
}

}  // namespace

namespace {

void LocalFunction() {}

TEST(ModuleFileName, NamesTheProgramOrLibraryThatHoldsAnAddress) {
  char exe[4096] = {};
  // Resolves the link to an absolute path, the form in which ModuleFileName is expected to answer.
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  EXPECT_EQ(mezt48::ModuleFileName(reinterpret_cast<const void*>(&LocalFunction)), exe);
  std::string lib = mezt48::ModuleFileName(reinterpret_cast<const void*>(&CoCreateInstance));
  EXPECT_EQ(lib.front(), '/');
  EXPECT_NE(lib.find("libmezt48_com.so"), std::string::npos) << lib;
  EXPECT_EQ(mezt48::ModuleFileName(nullptr), "");
}

}  // namespace
