/*
 * Checks the process-wide global interface table, which keeps a COM object under a numeric cookie
 * until that cookie is revoked. The fixture enters an apartment, fetches the table and notes its
 * size; the tests register, fetch and revoke entries, and TearDown fails if the size has changed.
 * Because the table and its fault switch outlive a single test, a test has to revoke what it
 * registers. Counted test objects with a destruction callback show when the table takes and drops
 * its references.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "mezt48/platform/com.h"
#include "mezt48/platform/oleauto.h"

namespace {

using mezt48::ComPtr;

struct ITestThing : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0C6B1D1E-93A3-4B0B-8F5A-51B6C2D70001");
  virtual int Id() = 0;

 protected:
  ~ITestThing() = default;
};

// A counted object; it may run a callback when it is destroyed.
class Thing final : public mezt48::ComObject<Thing, ITestThing> {
 public:
  explicit Thing(int id, std::function<void()> onDestroy = {}) : id_(id), onDestroy_(std::move(onDestroy)) {}
  // Runs within the Release that drops the last reference, so the callback executes inside
  // whatever call made that Release.
  ~Thing() override {
    if (onDestroy_) onDestroy_();
  }
  int Id() override { return id_; }

 private:
  int id_;
  std::function<void()> onDestroy_;
};

ComPtr<ITestThing> MakeThing(int id, std::function<void()> onDestroy = {}) {
  ComPtr<ITestThing> p;
  EXPECT_EQ(mezt48::CreateComObjectAs<Thing>(ITestThing::iid, reinterpret_cast<void**>(p.GetAddressOf()), id,
                                             std::move(onDestroy)),
            S_OK);
  return p;
}

class Git : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0x17, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(git_.GetAddressOf())),
              S_OK);
    // The table may already hold entries from elsewhere in the process, so TearDown compares
    // against this size, not against zero.
    baseline_ = mezt48::GlobalInterfaceTableSize();
  }
  void TearDown() override {
    // Cleared here too, since a test that stops on a failed assertion may leave a fault armed for
    // the next one.
    mezt48::SetGlobalInterfaceTableFaults(0);
    EXPECT_EQ(mezt48::GlobalInterfaceTableSize(), baseline_) << "entries left behind";
  }

  // Declared before git_ so that it is destroyed after it: the table pointer must be released
  // while the thread is still in its apartment.
  mezt48::ComApartment apartment_;
  ComPtr<IGlobalInterfaceTable> git_;
  std::size_t baseline_ = 0;
};

TEST_F(Git, OneTablePerProcess) {
  ComPtr<IGlobalInterfaceTable> second;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(second.GetAddressOf())),
            S_OK);
  EXPECT_EQ(second.Get(), git_.Get());
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, git_.Get(), CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(aggregated.GetAddressOf())),
            CLASS_E_NOAGGREGATION);
}

TEST_F(Git, CookiesAreNonzeroAndNeverReused) {
  ComPtr<ITestThing> thing = MakeThing(1);
  std::set<DWORD> seen;
  for (int i = 0; i < 50; ++i) {
    DWORD cookie = 0;
    ASSERT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_TRUE(seen.insert(cookie).second) << "cookie " << cookie << " handed out twice";
    // Revoking before the next round frees the entry, which would expose a table that hands a
    // freed cookie out again.
    ASSERT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  }
}

TEST_F(Git, HandsOutTheStoredObjectAndDropsItOnRevoke) {
  ComPtr<ITestThing> thing = MakeThing(7);
  ULONG before = static_cast<Thing*>(thing.Get())->RefCount();
  DWORD cookie = 0;
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), ITestThing::iid, &cookie), S_OK);
  // The stored entry accounts for exactly one reference, which the revoke below gives back.
  EXPECT_EQ(static_cast<Thing*>(thing.Get())->RefCount(), before + 1);
  ComPtr<ITestThing> fetched;
  ASSERT_EQ(git_->GetInterfaceFromGlobal(cookie, ITestThing::iid, reinterpret_cast<void**>(fetched.GetAddressOf())),
            S_OK);
  EXPECT_EQ(fetched.Get(), thing.Get());
  // Fetched pointers hold references of their own and must go before the final count is compared
  // with the first one.
  fetched = nullptr;
  ComPtr<IUnknown> asUnknown;
  ASSERT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(asUnknown.GetAddressOf())),
            S_OK);
  asUnknown = nullptr;
  ASSERT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(static_cast<Thing*>(thing.Get())->RefCount(), before);
  void* out = &out;
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

TEST_F(Git, RefusesBadArgumentsAndUnknownCookies) {
  ComPtr<ITestThing> thing = MakeThing(1);
  DWORD cookie = 99;
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, nullptr), E_INVALIDARG);
  cookie = 99;
  // Registration fails where the object lacks the interface named; nothing is stored and the
  // cookie is zeroed.
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IDispatch, &cookie), E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  for (DWORD bad : {0u, 1u, 0xFFFFFFFFu}) {
    void* out = &out;
    EXPECT_EQ(git_->GetInterfaceFromGlobal(bad, IID_IUnknown, &out), E_INVALIDARG) << bad;
    EXPECT_EQ(out, nullptr);
  }
  // A stored object that lacks the interface asked for.
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, &cookie), S_OK);
  void* out = &out;
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(Git, TheLastReleaseRunsOutsideTheTablesLock) {
  // The destructor uses the table; under the table's lock this would hang.
  bool destroyed = false;
  IGlobalInterfaceTable* table = git_.Get();
  DWORD cookie = 0;
  {
    // The callback refers to locals outside this block because it runs after the block ends,
    // during the revoke; by then the table has to be unlocked for the inner register and revoke to
    // go through.
    ComPtr<ITestThing> thing = MakeThing(3, [&] {
      ComPtr<ITestThing> other = MakeThing(4);
      DWORD inner = 0;
      EXPECT_EQ(table->RegisterInterfaceInGlobal(other.Get(), IID_IUnknown, &inner), S_OK);
      EXPECT_EQ(table->RevokeInterfaceFromGlobal(inner), S_OK);
      destroyed = true;
    });
    ASSERT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, &cookie), S_OK);
  }
  EXPECT_FALSE(destroyed) << "the table holds the last reference";
  ASSERT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_TRUE(destroyed);
}

struct FaultCase {
  unsigned fault;
  const char* name;
};
class GitFault : public Git, public ::testing::WithParamInterface<FaultCase> {};
TEST_P(GitFault, FailsThatOperationOnlyAndChangesNothing) {
  ComPtr<ITestThing> thing = MakeThing(5);
  DWORD cookie = 0;
  // Registered before the fault is armed, so that the fetch and the revoke have a live entry to
  // work on in each case.
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, &cookie), S_OK);
  mezt48::SetGlobalInterfaceTableFaults(GetParam().fault);
  ComPtr<IGlobalInterfaceTable> again;
  // All four operations run under the one fault and are judged afterwards; only the one it names
  // may return E_FAIL. With the Get fault, for example, create, register and revoke return S_OK
  // and fetched stays null.
  HRESULT create = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                                    reinterpret_cast<void**>(again.GetAddressOf()));
  DWORD second = 0;
  HRESULT reg = git_->RegisterInterfaceInGlobal(thing.Get(), IID_IUnknown, &second);
  ComPtr<IUnknown> fetched;
  HRESULT get = git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(fetched.GetAddressOf()));
  HRESULT revoke = git_->RevokeInterfaceFromGlobal(cookie);
  unsigned f = GetParam().fault;
  EXPECT_EQ(create, f == mezt48::kGitFaultCreate ? E_FAIL : S_OK);
  EXPECT_EQ(again.Get() == nullptr, f == mezt48::kGitFaultCreate);
  EXPECT_EQ(reg, f == mezt48::kGitFaultRegister ? E_FAIL : S_OK);
  EXPECT_EQ(second == 0, f == mezt48::kGitFaultRegister);
  EXPECT_EQ(get, f == mezt48::kGitFaultGet ? E_FAIL : S_OK);
  EXPECT_EQ(fetched.Get() == nullptr, f == mezt48::kGitFaultGet);
  EXPECT_EQ(revoke, f == mezt48::kGitFaultRevoke ? E_FAIL : S_OK);
  mezt48::SetGlobalInterfaceTableFaults(0);
  if (second) {
    EXPECT_EQ(git_->RevokeInterfaceFromGlobal(second), S_OK);
  }
  // A revoke that failed leaves its entry in the table, so the same cookie must still work once
  // the fault is off.
  if (f == mezt48::kGitFaultRevoke) {
    EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  }
}
INSTANTIATE_TEST_SUITE_P(Faults, GitFault,
                         ::testing::Values(FaultCase{mezt48::kGitFaultCreate, "Create"},
                                           FaultCase{mezt48::kGitFaultRegister, "Register"},
                                           FaultCase{mezt48::kGitFaultGet, "Get"},
                                           FaultCase{mezt48::kGitFaultRevoke, "Revoke"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Git, ThreadsShareTheTable) {
  ComPtr<ITestThing> thing = MakeThing(9);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // COM is initialised per thread, so each worker enters an apartment before it asks for the
      // table.
      mezt48::ComApartment apartment;
      ComPtr<IGlobalInterfaceTable> git;
      if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                                  reinterpret_cast<void**>(git.GetAddressOf()))))
        ++failures;
      for (int i = 0; git && i < 200; ++i) {
        DWORD cookie = 0;
        ComPtr<ITestThing> back;
        // The chain stops at the first step that fails, so Id is called only on a pointer that was
        // fetched, and a round adds at most one failure.
        if (FAILED(git->RegisterInterfaceInGlobal(thing.Get(), ITestThing::iid, &cookie)) ||
            FAILED(git->GetInterfaceFromGlobal(cookie, ITestThing::iid, reinterpret_cast<void**>(back.GetAddressOf()))) ||
            back->Id() != 9 || FAILED(git->RevokeInterfaceFromGlobal(cookie)))
          ++failures;
      }
    });
  // The workers capture locals by reference, so they have to end before thing and failures go out
  // of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
