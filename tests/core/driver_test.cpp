/*
 * Exercises the driver object: its COM identity, node tree, lifetime, locks, error reports,
 * aggregation, class information and type library. Most cases use a fixture that creates an
 * uninitialized driver and imitates Initialize and Close by building and releasing the tree; the
 * remaining ones create a driver of their own. The module lock count serves as a census of live
 * objects, so lifetime checks compare it with a baseline taken before creation. Error checks take
 * the thread's error information, which also clears it, so a report has to be read before the next
 * one replaces it.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/error_info.h"
#include "core/registry_sandbox.h"
#include "mezt48/platform/com.h"
#include "core/melcaro_zt48.h"
#include "core/module.h"
#include "core/step.h"
#include "resources/type_library.h"
#include "support/test_driver.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

// Every interface the driver object answers besides IUnknown.
const IID* const kDriverInterfaces[] = {
    &IID_ISupportErrorInfo,   &IID_IProvideClassInfo,  &IID_IProvideClassInfo2, &IID_IMelcaroZt48,       &IID_IIviDriver,       &IID_IIviDriverOperation,
    &IID_IIviDriverIdentity,  &IID_IIviComponentIdentity, &IID_IIviDriverUtility,
    // The instrument interfaces below IMelcaroZt48, in the order of the interface map.
    &IID_IMelcaroZt48System, &IID_IMelcaroZt48Calculate, &IID_IMelcaroZt48Trigger,
    &IID_IMelcaroZt48Output, &IID_IMelcaroZt48Program, &IID_IMelcaroZt48Steps, &IID_IMelcaroZt48Result,
    &IID_IMelcaroZt48Route, &IID_IMelcaroZt48RouteACW, &IID_IMelcaroZt48RouteDCW, &IID_IMelcaroZt48RouteIR,
    &IID_IMelcaroZt48Sense, &IID_IMelcaroZt48SenseACW, &IID_IMelcaroZt48SenseDCW, &IID_IMelcaroZt48SenseEC,
    &IID_IMelcaroZt48SenseECAC, &IID_IMelcaroZt48SenseECDC, &IID_IMelcaroZt48SenseIR, &IID_IMelcaroZt48SenseMeter,
    &IID_IMelcaroZt48SensePatient, &IID_IMelcaroZt48SensePCCurrent, &IID_IMelcaroZt48SenseTC, &IID_IMelcaroZt48Source,
    &IID_IMelcaroZt48SourceACW, &IID_IMelcaroZt48SourceDCW, &IID_IMelcaroZt48SourceEC, &IID_IMelcaroZt48SourceIR,
    &IID_IMelcaroZt48SourcePatient, &IID_IMelcaroZt48SourcePCC, &IID_IMelcaroZt48SourceTC, &IID_IMelcaroZt48Status,
    &IID_IMelcaroZt48StatusOperation, &IID_IMelcaroZt48StatusOperationProtecting,
    &IID_IMelcaroZt48StatusOperationTesting, &IID_IMelcaroZt48StatusQuestionable, &IID_IMelcaroZt48SystemConfigure,
    &IID_IMelcaroZt48Data, &IID_IMelcaroZt48Measurement, &IID_IMelcaroZt48Sample, &IID_IMelcaroZt48SensePD,
    &IID_IMelcaroZt48SourcePD,
};

// The index counts from zero while physical names count from one, so index 36 is Step37.
MelcaroZt48Step* StepAt(MelcaroZt48* driver, std::size_t i) { return test::StepOf(driver, i); }

// Holds one driver per test and requires the module lock count to return to where it started.
// Tests that build the tree usually release it themselves; some lifetime tests drop the driver
// without doing so, to see what the references alone keep alive.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    // Read before the driver exists, so the checks are relative to whatever the process already
    // holds. With only the driver alive, the count is baseline_ + 1.
    baseline_ = ModuleLockCount();
    ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    // The fixture's own reference has to go before the count is read, or the driver itself would
    // show up as an object left alive. Local pointers of the test body are already destroyed by
    // now. A test may have cleared driver_ earlier; clearing it again does nothing.
    driver_ = nullptr;
    EXPECT_EQ(ModuleLockCount(), baseline_) << "objects left alive";
  }
  // What Initialize does with the tree.
  void BuildTree() {
    driver_->SetInitialized(true);
    ASSERT_EQ(CNode::InitializeNodeTree(driver_.Get(), driver_.Get(), nullptr), S_OK);
  }
  // What Close does with the tree.
  void ReleaseTree() {
    // The reverse order of BuildTree: the children go while the driver is still marked
    // initialized, and the mark is cleared last.
    CNode::ReleaseChildren(driver_.Get());
    driver_->SetInitialized(false);
  }

  LONG baseline_ = 0;
  ComPtr<MelcaroZt48> driver_;
};

TEST_F(DriverTest, NewObjectHasItsIdentityAndTimeouts) {
  const DriverIdentity& id = driver_->Identity();
  EXPECT_EQ(id.prefix, "mezt48");
  EXPECT_EQ(id.identifier, "MelcaroZt48");
  EXPECT_EQ(id.vendor, "Melcaro");
  EXPECT_EQ(id.description, "IVI Driver for MelcaroZt48");
  EXPECT_EQ(id.revision, "1.2.2.0");
  EXPECT_EQ(id.groupCapabilities, "");
  EXPECT_EQ(id.supportedModels, "ZT4800,ZT4801,ZT4802,ZT4803,ZT4811,ZT4801PD,ZT4803LC");
  EXPECT_EQ(id.defaultModel, "ZT4800");
  EXPECT_EQ(driver_->SelfTestTimeout(), 2000);
  EXPECT_EQ(driver_->DisableTimeout(), 2000);
  EXPECT_EQ(driver_->ResetTimeout(), 2000);
  EXPECT_EQ(driver_->CoercionCapacity(), 1000);
  ASSERT_NE(driver_->GetCoercionRecords(), nullptr);
  EXPECT_EQ(driver_->GetCoercionRecords()->Capacity(), 1000);
  EXPECT_EQ(driver_->ClassVersionMajor(), 0);
  EXPECT_FALSE(driver_->InterchangeCheckSupported());
  EXPECT_FALSE(driver_->IsInitialized());
  EXPECT_NE(driver_->GetTraceContext(), nullptr);
  EXPECT_NE(driver_->GetErrorReporter(), nullptr);
  EXPECT_EQ(driver_->GetClassName(), "MelcaroZt48");
  // The driver becomes a root only once the node tree is initialized, and stops being one when the
  // children are released.
  EXPECT_FALSE(driver_->IsRoot());
  EXPECT_EQ(driver_->GetRepCapTable().size(), 1u);
}

TEST_F(DriverTest, AnswersItsInterfacesOnOneIdentity) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(driver_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())), S_OK);
  // COM's identity rule: whichever interface a client starts from, asking for IUnknown must give
  // the same pointer. Clients compare these pointers to tell whether two interfaces belong to one
  // object.
  for (const IID* iid : kDriverInterfaces) {
    ComPtr<IUnknown> itf;
    ASSERT_EQ(driver_->QueryInterface(*iid, reinterpret_cast<void**>(itf.GetAddressOf())), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  void* a = nullptr;
  void* b = nullptr;
  // IMelcaroZt48 derives from IIviDriver, so one interface pointer serves both queries. The raw
  // pointers carry a reference each, which is why they are released by hand before a and b are
  // reused.
  driver_->QueryInterface(IID_IIviDriver, &a);
  driver_->QueryInterface(IID_IMelcaroZt48, &b);
  EXPECT_EQ(a, b);
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();
  driver_->QueryInterface(IID_IIviComponentIdentity, &a);
  driver_->QueryInterface(IID_IIviDriverIdentity, &b);
  EXPECT_EQ(a, b);
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();

  // Starts as a non-null value, so the null check below proves that a failed query clears the
  // output pointer.
  void* none = &a;
  EXPECT_EQ(driver_->QueryInterface(IID_IMelcaroZt48Step, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(driver_->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
}

TEST_F(DriverTest, SupportsErrorInfoForItsOwnInterfacesOnly) {
  for (const IID* iid : kDriverInterfaces) {
    // The map contains ISupportErrorInfo, but the driver does not claim error information for that
    // interface; its answer is checked separately below.
    if (IsEqualIID(*iid, IID_ISupportErrorInfo)) continue;
    EXPECT_EQ(driver_->InterfaceSupportsErrorInfo(*iid), S_OK);
  }
  // S_FALSE is a success code, so the exact value is compared; a SUCCEEDED test could not tell yes
  // from no.
  EXPECT_EQ(driver_->InterfaceSupportsErrorInfo(IID_IMelcaroZt48Step), S_FALSE);
  EXPECT_EQ(driver_->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  EXPECT_EQ(driver_->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE);
}

TEST_F(DriverTest, TreeHasOneHundredStepsInOrder) {
  BuildTree();
  EXPECT_TRUE(driver_->IsRoot());
  auto steps = driver_->Children("MelcaroZt48Step");
  ASSERT_EQ(steps.size(), 100u);
  // The driver and its 100 Steps: 1 + 100 objects above the baseline.
  EXPECT_EQ(ModuleLockCount(), baseline_ + 101);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto* step = StepAt(driver_.Get(), i);
    // Name and index differ by one: for i = 36 the name is Step37 and Index() is 36.
    EXPECT_EQ(step->PhysicalName(), "Step" + std::to_string(i + 1));
    EXPECT_EQ(step->Index(), static_cast<LONG>(i));
    EXPECT_TRUE(step->IsInitialized());
    EXPECT_EQ(step->GetDriver(), driver_.Get());
    EXPECT_EQ(step->GetRoot(), driver_.Get());
    EXPECT_EQ(step->GetParent(), driver_.Get());
    EXPECT_EQ(step->GetErrorReporter(), driver_->GetErrorReporter());
  }
  // The path starts at the Step, as the class name with the physical name in brackets; the driver
  // above it adds no part of its own.
  EXPECT_EQ(StepAt(driver_.Get(), 36)->GetPath(), "MelcaroZt48Step[Step37]");
  EXPECT_EQ(StepAt(driver_.Get(), 0)->GetClassName(), "MelcaroZt48Step");
  ReleaseTree();
  EXPECT_TRUE(driver_->Children("MelcaroZt48Step").empty());
  EXPECT_FALSE(driver_->IsRoot());
  // Only the driver is left, since no test pointer holds a Step here.
  EXPECT_EQ(ModuleLockCount(), baseline_ + 1);
}

TEST_F(DriverTest, StepsForwardTheDriversAnswersWhileAttached) {
  BuildTree();
  // Both settings are made on the driver alone and then read through a Step, so a right answer
  // shows that the Step asks its driver and does not keep a copy from the time the tree was built.
  driver_->MutableFlags().simulate = true;
  driver_->SetInstrumentModel("ZT4801PD");
  auto* step = StepAt(driver_.Get(), 4);
  EXPECT_TRUE(step->IsSimulate());
  EXPECT_EQ(step->GetInstrumentModel(), "ZT4801PD");
  EXPECT_TRUE(step->IsModelInFamily("PD"));
  EXPECT_EQ(step->LookupVirtualName("Step5"), "Step5");
  EXPECT_EQ(step->TranslateSelector("Step", "Step5"), "Step5");

  // Each Step keeps its own store; invalidation reaches all of them.
  CCacheEntry<double>* a = nullptr;
  CCacheEntry<double>* b = nullptr;
  // The same key is looked up on two Steps. Setting 1000.0 through the first leaves the second
  // without a valid value, which TryGetValue reports as S_FALSE.
  ASSERT_EQ(StepAt(driver_.Get(), 0)->GetCacheEntry("IMelcaroZt48Step.VoltageLevel", &a), S_OK);
  ASSERT_EQ(StepAt(driver_.Get(), 1)->GetCacheEntry("IMelcaroZt48Step.VoltageLevel", &b), S_OK);
  a->SetValue(1000.0);
  double v = 0;
  EXPECT_EQ(b->TryGetValue(&v), S_FALSE);
  // The entry obtained before the call is still the one to ask afterwards: invalidation drops its
  // value, not the entry.
  driver_->InvalidateAllNodeAttributes();
  EXPECT_EQ(a->TryGetValue(&v), S_FALSE);
  ReleaseTree();
}

TEST_F(DriverTest, ADetachedStepAnswersForItself) {
  BuildTree();
  // This reference outlives the tree's own. After the release the count is baseline_ + 2: the
  // driver and this one Step.
  ComPtr<MelcaroZt48Step> kept(StepAt(driver_.Get(), 2));
  ReleaseTree();
  EXPECT_EQ(ModuleLockCount(), baseline_ + 2);
  EXPECT_FALSE(kept->IsInitialized());
  // With no driver to ask, pointers come back null, the model is empty, simulation reads false and
  // polling succeeds without doing anything visible. The physical name belongs to the Step and
  // survives.
  EXPECT_EQ(kept->GetDriver(), nullptr);
  EXPECT_EQ(kept->GetErrorReporter(), nullptr);
  EXPECT_EQ(kept->GetCallContext(), nullptr);
  EXPECT_FALSE(kept->IsSimulate());
  EXPECT_EQ(kept->GetInstrumentModel(), "");
  EXPECT_EQ(kept->PollInstrumentErrors(), S_OK);
  EXPECT_EQ(kept->PhysicalName(), "Step3");
  // A detached Step fails with message 12 without error information.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(kept->ReportError(msg::NotInitialized), static_cast<HRESULT>(0x8004701Du));
  EXPECT_FALSE(TakeThreadError().present);
  // Locking a detached Step is allowed, but Driver() is then null. Code that takes this lock must
  // test the pointer before it uses the driver.
  CStepCallLock lock(*kept);
  EXPECT_EQ(lock.Driver(), nullptr);
}

TEST_F(DriverTest, AReleasedUnclosedDriverIsFreed) {
  BuildTree();
  EXPECT_EQ(ModuleLockCount(), baseline_ + 101);
  // The links inside the tree must not keep it alive by themselves. If each Step held a lasting
  // counted reference to the driver, the two would form a cycle and the count would stay at
  // baseline_ + 101.
  driver_ = nullptr;  // no Close
  EXPECT_EQ(ModuleLockCount(), baseline_);
}

TEST_F(DriverTest, AStepAClientHoldsKeepsItsDriverAlive) {
  BuildTree();
  ComPtr<IMelcaroZt48Step> step;
  ASSERT_EQ(StepAt(driver_.Get(), 9)->QueryInterface(IID_IMelcaroZt48Step, reinterpret_cast<void**>(step.GetAddressOf())),
            S_OK);
  // A plain pointer that adds no reference, kept only to compare addresses, so the client's Step
  // is the one outside holder left after the next line.
  MelcaroZt48* raw = driver_.Get();
  driver_ = nullptr;
  // One reference to one Step keeps the whole tree: the driver and all 100 Steps are still
  // counted.
  EXPECT_EQ(ModuleLockCount(), baseline_ + 101);
  // The cast reaches the object behind the interface without taking a reference, so clearing step
  // below still releases the last one.
  auto* node = static_cast<MelcaroZt48Step*>(step.Get());
  EXPECT_EQ(node->GetDriver(), raw);
  EXPECT_TRUE(node->IsInitialized());
  step = nullptr;  // the last holder goes: driver and Steps go with it
  EXPECT_EQ(ModuleLockCount(), baseline_);
}

TEST_F(DriverTest, StepHeldAcrossCloseDoesNotKeepTheDriver) {
  BuildTree();
  ComPtr<IMelcaroZt48Step> step;
  StepAt(driver_.Get(), 0)->QueryInterface(IID_IMelcaroZt48Step, reinterpret_cast<void**>(step.GetAddressOf()));
  // Closing cuts the Step's tie to the driver. The same client reference that kept 101 objects
  // alive in the test above now keeps one.
  ReleaseTree();
  driver_ = nullptr;
  EXPECT_EQ(ModuleLockCount(), baseline_ + 1);  // only the detached Step
  step = nullptr;
}

TEST_F(DriverTest, StepAnswersItsOwnInterfacesOnly) {
  BuildTree();
  auto* step = StepAt(driver_.Get(), 0);
  void* p = nullptr;
  ASSERT_EQ(step->QueryInterface(IID_IMelcaroZt48Step, &p), S_OK);
  void* unknown = nullptr;
  ASSERT_EQ(step->QueryInterface(IID_IUnknown, &unknown), S_OK);
  // The Step's own interface and its IUnknown are the same pointer, so the interface pointer
  // doubles as the object's identity.
  EXPECT_EQ(p, unknown);
  static_cast<IUnknown*>(p)->Release();
  static_cast<IUnknown*>(unknown)->Release();
  ASSERT_EQ(step->QueryInterface(IID_ISupportErrorInfo, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(step->QueryInterface(IID_IMelcaroZt48, &p), E_NOINTERFACE);
  EXPECT_EQ(step->QueryInterface(IID_IIviDriver, &p), E_NOINTERFACE);
  EXPECT_EQ(step->InterfaceSupportsErrorInfo(IID_IMelcaroZt48Step), S_OK);
  EXPECT_EQ(step->InterfaceSupportsErrorInfo(IID_IMelcaroZt48), S_FALSE);
  ReleaseTree();
}

TEST_F(DriverTest, StepReportsCarryTheCurrentCallOfTheDriver) {
  BuildTree();
  // Static, so it outlives the scope below; the list hands out the address of the context itself,
  // as the pointer comparison shows.
  static const CCallContext context(IID_IMelcaroZt48Step, "IMelcaroZt48Step", "put_VoltageLevel");
  auto* step = StepAt(driver_.Get(), 0);
  {
    // The lock comes first because it supplies the driver whose call list the scope pushes onto.
    // Destruction runs the other way round, so the context is popped while the lock is still held.
    CStepCallLock lock(*step);
    ASSERT_EQ(lock.Driver(), driver_.Get());
    CCallContextScope scope(lock.Driver()->CallContexts(), context);
    EXPECT_EQ(step->GetCallContext(), &context);
    // The inserts are given as value, method, parameter. The interface is not passed: the report
    // takes it from the driver's current call, which is why the error names IID_IMelcaroZt48Step.
    EXPECT_EQ(step->ReportError(msg::InvalidValue, "1", "put_VoltageLevel", "val"),
              static_cast<HRESULT>(0x80047010u));
    auto e = TakeThreadError();
    EXPECT_TRUE(IsEqualGUID(e.iid, IID_IMelcaroZt48Step));
    EXPECT_EQ(e.description, "MelcaroZt48: Invalid value '1' for method 'put_VoltageLevel', parameter 'val'.");
  }
  // The Step keeps no context of its own; once the driver's list is empty, the Step has none
  // either.
  EXPECT_EQ(step->GetCallContext(), nullptr);
  ReleaseTree();
}

TEST_F(DriverTest, AStepCallHoldsTheDriverLockThenItsOwn) {
  BuildTree();
  auto* step = StepAt(driver_.Get(), 0);
  {
    // Released before the tree: the Step's lock lives in the Step.
    CStepCallLock lock(*step);
    // The attempt has to come from another thread, because the locks are re-entrant and the owner
    // would succeed. The launch policy forces a new thread. A lock that is obtained after all is
    // given back there, since a thread must not end while it owns one.
    auto other = std::async(std::launch::async, [&] {
      bool driverFree = driver_->ObjectLock().try_lock();
      if (driverFree) driver_->ObjectLock().unlock();
      bool stepFree = step->ObjectLock().try_lock();
      if (stepFree) step->ObjectLock().unlock();
      return std::pair(driverFree, stepFree);
    });
    // Waits for the other thread while this one still holds the lock, so both results describe the
    // locked state.
    auto [driverFree, stepFree] = other.get();
    EXPECT_FALSE(driverFree);
    EXPECT_FALSE(stepFree);
    // Re-entrant on the same thread.
    ASSERT_TRUE(driver_->ObjectLock().try_lock());
    driver_->ObjectLock().unlock();
  }
  ReleaseTree();
}

TEST(TestDriver, IsInitialisedWithItsSteps) {
  // The inner block destroys the driver pointer before the count is compared, so the final check
  // covers the driver and its Steps.
  LONG baseline = ModuleLockCount();
  {
    auto driver = test::MakeInitializedDriver("ZT4803LC", false);
    ASSERT_TRUE(driver);
    EXPECT_TRUE(driver->IsInitialized());
    EXPECT_FALSE(driver->IsSimulate());
    EXPECT_TRUE(driver->IsModelInFamily("LC"));
    // Index 99 is the last of 100 Steps; index 100, the first one past the end, gives null instead
    // of an invalid pointer.
    ASSERT_NE(test::StepOf(driver.Get(), 99), nullptr);
    EXPECT_EQ(test::StepOf(driver.Get(), 100), nullptr);
  }
  EXPECT_EQ(ModuleLockCount(), baseline);
}

TEST_F(DriverTest, PendingListsReadTheirHead) {
  // Commands and read formats are separate lists, each with its latest entry at the head. Pushing
  // CURR? hides VOLT?, popping it brings VOLT? back, and the read format stays at %lf throughout.
  EXPECT_EQ(driver_->PendingCommand(), "");
  driver_->PushPendingCommand("VOLT?");
  driver_->PushPendingReadFormat("%lf");
  driver_->PushPendingCommand("CURR?");
  EXPECT_EQ(driver_->PendingCommand(), "CURR?");
  driver_->PopPendingCommand();
  EXPECT_EQ(driver_->PendingCommand(), "VOLT?");
  EXPECT_EQ(driver_->PendingReadFormat(), "%lf");
  driver_->PopPendingCommand();
  driver_->PopPendingReadFormat();
  driver_->PopPendingCommand();  // popping an empty list is harmless
  EXPECT_EQ(driver_->PendingCommand(), "");
  EXPECT_EQ(driver_->PendingReadFormat(), "");
}

TEST_F(DriverTest, InvalidValueReportsOfTheNodeFormatTheirValue) {
  static const CCallContext context(IID_IIviDriver, "IIviDriver", "Initialize");
  CCallContextScope scope(driver_->CallContexts(), context);
  // The value's C++ type decides how it is written, so each value here has an exact type. The
  // method name is the one passed in, not the one of the current call: later reports name M while
  // Initialize is still current.
  driver_->ReportInvalidValue("Initialize", "ResourceName", LONG{0});
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Invalid value '0' for method 'Initialize', parameter 'ResourceName'.");
  // BYTE is a character type in C++; the value must still come out as the number 255.
  driver_->ReportInvalidValue("M", "P", static_cast<BYTE>(255));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value '255' for method 'M', parameter 'P'.");
  driver_->ReportInvalidValue("M", "P", static_cast<short>(-1));
  EXPECT_EQ(TakeThreadError().description, "MelcaroZt48: Invalid value '-1' for method 'M', parameter 'P'.");
  // The nearest float to 0.1 is slightly larger, and widened to double it shows at 15 significant
  // digits as 0.100000001490116. The double 0.1 below rounds to 0.1 at that precision.
  driver_->ReportInvalidValue("M", "P", 0.1f);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Invalid value '0.100000001490116' for method 'M', parameter 'P'.");
  // The comma operator finishes the report before the error information is read, and keeps only
  // the second result.
  auto e = (driver_->ReportInvalidValue("M", "P", 0.1), TakeThreadError());
  EXPECT_EQ(e.description, "MelcaroZt48: Invalid value '0.1' for method 'M', parameter 'P'.");
  EXPECT_TRUE(IsEqualGUID(e.iid, IID_IIviDriver));
}

// An outer object that aggregates a driver.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown itself and passes all other requests to the inner object, so the aggregate
  // has a single identity: this object. Forwarding IUnknown as well would expose the inner
  // object's private identity.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  // Only counts and never deletes, because the object lives on the test's stack.
  ULONG Release() override { return --refs_; }
  // The inner object's own IUnknown, the one interface whose references count on the inner object.
  // Dropping it ends the inner object.
  ComPtr<IUnknown> inner_;
  // The initial 1 stands for the test itself, so a value of 1 means that no interface pointer is
  // outstanding.
  ULONG refs_ = 1;
};

TEST(DriverAggregation, DelegatesToTheOuterObject) {
  LONG baseline = ModuleLockCount();
  Outer outer;
  void* inner = nullptr;
  // COM requires an aggregated object to be requested as IUnknown, because the outer object needs
  // the inner one's private IUnknown to control its lifetime. Any other interface is refused and
  // the output stays null.
  EXPECT_EQ(MelcaroZt48::CreateInstance(&outer, IID_IIviDriver, &inner), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  ASSERT_EQ(MelcaroZt48::CreateInstance(&outer, IID_IUnknown, &inner), S_OK);
  // Takes over the reference that creation returned, without adding another.
  outer.inner_.Attach(static_cast<IUnknown*>(inner));

  ComPtr<IIviDriverUtility> utility;
  ASSERT_EQ(outer.QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(utility.GetAddressOf())), S_OK);
  EXPECT_EQ(outer.refs_, 2u);  // the inner object's interfaces count on the outer
  ComPtr<IUnknown> identity;
  // Asked through an interface of the inner object, the query still reaches the outer one, so the
  // client sees the outer identity.
  ASSERT_EQ(utility->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())), S_OK);
  EXPECT_EQ(identity.Get(), &outer);
  // The interface pointers go before inner_: releasing them runs code of the inner object, which
  // must still exist at that point.
  identity = nullptr;
  utility = nullptr;
  EXPECT_EQ(outer.refs_, 1u);
  outer.inner_ = nullptr;
  EXPECT_EQ(ModuleLockCount(), baseline);
}

}  // namespace
}  // namespace mezt48

namespace mezt48 {
namespace {

TEST(DriverClassInfo, ComesFromTheTypeLibrary) {
  ComPtr<MelcaroZt48> driver;
  ASSERT_EQ(MelcaroZt48::CreateInstance(driver.GetAddressOf()), S_OK);
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(QueryInterfaceTo(driver->GetUnknown(), &info), S_OK);
  ComPtr<ITypeInfo> type;
  ASSERT_EQ(info->GetClassInfo(type.GetAddressOf()), S_OK) << ComRuntimeErrorText();
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_MelcaroZt48));
  EXPECT_EQ(attr->cImplTypes, 47);  // IMelcaroZt48, the five inherent interfaces, 41 more
  // The structure belongs to the type info that supplied it and has to go back to that same object
  // before attr is reused for another.
  type->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  // Index 0 selects the first interface listed by the class. The call yields only a handle, which
  // GetRefTypeInfo turns into a type description.
  ASSERT_EQ(type->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> first;
  ASSERT_EQ(type->GetRefTypeInfo(ref, first.GetAddressOf()), S_OK);
  ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IMelcaroZt48));
  first->ReleaseTypeAttr(attr);

  // Starts as a GUID other than GUID_NULL, so the check proves that the call wrote its answer:
  // success, with no default event interface.
  GUID source = IID_IUnknown;
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISPIID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, GUID_NULL));
  EXPECT_EQ(info->GetGUID(7, &source), E_INVALIDARG);
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISPIID, nullptr), E_POINTER);
}

TEST(DriverErrorSource, IsTheRegisteredProgId) {
  test::RegistrySandbox sandbox;
  ASSERT_EQ(DllRegisterServer(), S_OK) << ComRuntimeErrorText();
  ComPtr<MelcaroZt48> driver;
  ASSERT_EQ(MelcaroZt48::CreateInstance(driver.GetAddressOf()), S_OK);
  driver->ReportError(msg::NotInitialized);
  EXPECT_EQ(TakeThreadError().source, "MelcaroZt48.MelcaroZt48.1");
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // The same driver object reports twice, and its source turns empty once the server is
  // unregistered. The ProgID is thus looked up for the report and not kept from the first one.
  driver->ReportError(msg::NotInitialized);
  EXPECT_EQ(TakeThreadError().source, "");
}

}  // namespace
}  // namespace mezt48

namespace mezt48 {
namespace {

TEST(DriverTypeLibrary, HoldsTheEnumerationsInterfacesAndClasses) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(GetMelcaroZt48TypeLib(lib.GetAddressOf()), S_OK) << ComRuntimeErrorText();
  EXPECT_EQ(lib->GetTypeInfoCount(), 41u + 43u + 2u);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_MelcaroZt48Lib));
  lib->ReleaseTLibAttr(attr);

  BOOL found = 0;
  // A modifiable buffer, because IsName may write the library's own spelling of the name back into
  // it.
  std::u16string name = u"E_MELCAROZT48_IO_GENERAL";
  ASSERT_EQ(lib->IsName(name.data(), 0, &found), S_OK);
  EXPECT_TRUE(found);

  ComPtr<ITypeInfo> step;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_MelcaroZt48Step, step.GetAddressOf()), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(step->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->wTypeFlags & TYPEFLAG_FCANCREATE, 0);  // Steps are not created by clients
  step->ReleaseTypeAttr(type);

  // IMelcaroZt48 derives from IIviDriver of the imported library.
  ComPtr<ITypeInfo> root;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IMelcaroZt48, root.GetAddressOf()), S_OK);
  HREFTYPE ref = 0;
  // For an interface, implemented type 0 is its base interface, unlike the class above, where it
  // is the first interface listed.
  ASSERT_EQ(root->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(root->GetRefTypeInfo(ref, base.GetAddressOf()), S_OK);
  ASSERT_EQ(base->GetTypeAttr(&type), S_OK);
  EXPECT_TRUE(IsEqualGUID(type->guid, IID_IIviDriver));
  // Counts the functions IIviDriver itself declares; the three inherited from IUnknown are not
  // among them.
  EXPECT_EQ(type->cFuncs, 6);
  base->ReleaseTypeAttr(type);
}

}  // namespace
}  // namespace mezt48

namespace mezt48 {
namespace {

TEST(DriverEnumFormatter, UsesTheTablesOfTheCurrentMember) {
  auto driver = test::MakeInitializedDriver("ZT4800");
  ASSERT_TRUE(driver);
  // The formatter belongs to the driver and reads the driver's current call, so a context has to
  // be in scope whenever it is used.
  IEnumFormatter* formatter = driver->GetEnumFormatter();
  static const CCallContext judgement(IID_IMelcaroZt48Step, "IMelcaroZt48Step", "put_JudgementType");
  static const CCallContext endState(IID_IMelcaroZt48Step, "IMelcaroZt48Step", "put_VoltageEndState");
  std::string keyword = "unchanged";
  {
    CCallContextScope scope(driver->CallContexts(), judgement);
    ASSERT_EQ(formatter->FormatEnum("MelcaroZt48JudgementTypeEnum", 0, &keyword), S_OK);
    EXPECT_EQ(keyword, "RES");
    // Starts at a value that the parse does not give, so 2 must come from the keyword. The blanks
    // around CURR are ignored.
    LONG value = -5;
    ASSERT_EQ(formatter->ParseEnum("JudgementType", " CURR ", &value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(formatter->GetEnumKeywordMaxLength("MelcaroZt48JudgementTypeEnum"), 4);

    // A value without a keyword is message 8 for the current method.
    SetErrorInfo(0, nullptr);
    keyword = "unchanged";
    // A failed format leaves the output string alone. The method in the message comes from the
    // current context, while the caller supplies neither it nor the parameter name nVal.
    EXPECT_EQ(formatter->FormatEnum("MelcaroZt48JudgementTypeEnum", 9, &keyword), static_cast<HRESULT>(0x80047010u));
    EXPECT_EQ(keyword, "unchanged");
    auto e = TakeThreadError();
    EXPECT_EQ(e.description, "MelcaroZt48: Invalid value '9' for method 'put_JudgementType', parameter 'nVal'.");
    EXPECT_TRUE(IsEqualGUID(e.iid, IID_IMelcaroZt48Step));
  }
  {
    // The same formatter now works for another member, where VARIANT_TRUE becomes ON.
    CCallContextScope scope(driver->CallContexts(), endState);
    ASSERT_EQ(formatter->FormatEnum("VARIANT_BOOL", VARIANT_TRUE, &keyword), S_OK);
    EXPECT_EQ(keyword, "ON");
  }
}

}  // namespace
}  // namespace mezt48
