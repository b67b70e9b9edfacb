// Configuration on the driver object: LoadConfiguration raises its failures
// with the message table's texts, and the node operations (also a Step's,
// which forward to the driver) answer from what was loaded.
#include <gtest/gtest.h>

#include "config_test_support.h"
#include "core/error_info.h"
#include "core/melcaro_zt48.h"
#include "core/step.h"
#include "mezt48/platform/iviconfig_data.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;
using testing::MemoryStore;

// Checks configuration through a driver object and not the parser alone. The store built here is
// handed to LoadConfiguration in memory, with a call context open around each load so that a
// failure can be raised as the thread's COM error. One group of tests loads bad options, or a
// store without the module, and reads the error back. Another loads successfully, builds the node
// tree and puts the same lookups to the driver and to a step.
iviconfig::StoreData BenchStore() {
  iviconfig::StoreData s;
  s.hardwareAssets.push_back({"Tester", "TCPIP::10.0.0.5::5025::SOCKET"});
  iviconfig::SoftwareModule module;
  module.name = "mezt48";
  // Step7 is the one physical name listed, so TranslateSelector turns Step7 into Step!!Step7 but
  // hands Step6 back unchanged.
  module.physicalNames = {{"Step!!Step7", "Step"}};
  s.softwareModules.push_back(module);
  iviconfig::DriverSession session;
  session.name = "Bench";
  session.softwareModule = "mezt48";
  session.hardwareAsset = "Tester";
  // The successful load passes no Simulate option, so the simulate flag it checks has to come from
  // this session.
  session.simulate = true;
  // The range maps by offset: Hipot3 is two past the first index 1, so it resolves to 5 + 2, which
  // is Step7.
  session.virtualNames = {{"Hipot", "Step", {{"", 1, 3, 5}}}};
  session.dataComponents = {iviconfig::DataComponent::Structure(
      "Configurable Initial Settings", {iviconfig::DataComponent::String("Retries", "12")})};
  s.driverSessions.push_back(session);
  s.logicalNames.push_back({"ZT48", "Bench"});
  return s;
}

class DriverConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK); }
  void TearDown() override {
    // Runs before driver_ gives up its reference, so a tree built by a test is taken down while
    // the driver still exists.
    CNode::ReleaseChildren(driver_.Get());
    driver_->SetInitialized(false);
  }

  ComPtr<MelcaroZt48> driver_;
  // The raised error must carry this interface ID.
  const CCallContext context_{IID_IIviDriver, "IIviDriver", "Initialize"};
};

struct FailureCase {
  const char* what;
  const char* options;
  bool withModule;
  HRESULT hr;
  const char* description;
};

class LoadFailures : public DriverConfigurationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailures, RaiseTheirMessage) {
  const FailureCase& c = GetParam();
  iviconfig::StoreData store = BenchStore();
  if (!c.withModule) store.softwareModules.clear();
  CCallContextScope scope(driver_->CallContexts(), context_);
  EXPECT_EQ(driver_->LoadConfiguration("TCPIP::1.2.3.4::INSTR", c.options, MemoryStore(store)), c.hr);
  test::ThreadError e = TakeThreadError();
  EXPECT_TRUE(e.present);
  EXPECT_EQ(e.description, c.description);
  EXPECT_TRUE(IsEqualGUID(e.iid, IID_IIviDriver));
}

// The casts are needed because these hexadecimal literals are unsigned and too large for HRESULT,
// which brace initialisation would reject as narrowing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    ::testing::Values(
        FailureCase{"BadOptionValue", "Simulate=yes", true, static_cast<HRESULT>(0x8004704C),
                    "MelcaroZt48: The 'yes' value in the option string is unknown."},
        FailureCase{"EmptyName", " =1", true, static_cast<HRESULT>(0x80047010),
                    "MelcaroZt48: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'."},
        FailureCase{"NoSoftwareModule", "", false, static_cast<HRESULT>(0x80047000),
                    "MelcaroZt48: Unrecoverable failure.\r\n"
                    "Software module could not be loaded from the IVI Configuration Store. The store has no "
                    "software module 'mezt48': add <SoftwareModule name=\"mezt48\"/> to its <IviConfigStore> "
                    "element."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST_F(DriverConfigurationTest, NodeOperationsAnswerFromTheLoad) {
  {
    CCallContextScope scope(driver_->CallContexts(), context_);
    // Everything after the marker, comma included, becomes the DriverSetup text, while Foo stays
    // an ordinary option.
    ASSERT_EQ(driver_->LoadConfiguration("ZT48", "Foo=bar, DriverSetup=Model=ZT4802, Color=red", MemoryStore(BenchStore())),
              S_OK);
  }
  EXPECT_TRUE(driver_->IsSimulate());
  EXPECT_TRUE(driver_->SavedFlags().simulate);
  // Logical name ZT48 leads to session Bench, whose hardware asset Tester holds this descriptor.
  EXPECT_EQ(driver_->GetIoResourceDescriptor(), "TCPIP::10.0.0.5::5025::SOCKET");
  EXPECT_EQ(driver_->Configuration().logicalName, "ZT48");
  EXPECT_EQ(driver_->Configuration().driverSetup, "Model=ZT4802, Color=red");
  EXPECT_EQ(driver_->GetInstrumentModel(), "") << "the model is reported once initialised";
  EXPECT_EQ(driver_->InstrumentModelText(), "ZT4802");

  driver_->SetInitialized(true);
  ASSERT_EQ(CNode::InitializeNodeTree(driver_.Get(), driver_.Get(), nullptr), S_OK);
  auto steps = driver_->Children("MelcaroZt48Step");
  // Fatal on a mismatch because steps[6] is indexed next.
  ASSERT_EQ(steps.size(), 100u);
  for (CNode* node : {static_cast<CNode*>(driver_.Get()), steps[6]}) {
    EXPECT_EQ(node->GetInitOption("FOO"), "bar");
    EXPECT_EQ(node->GetDriverSetupOption("color"), "red");
    LONG retries = 0;
    EXPECT_TRUE(node->GetConfigLong("retries", &retries));
    EXPECT_EQ(retries, 12);
    std::string text;
    EXPECT_TRUE(node->GetConfigString("Retries", &text));
    EXPECT_EQ(text, "12");
    EXPECT_EQ(node->LookupVirtualName("HIPOT3"), "Step7");
    EXPECT_EQ(node->TranslateSelector("Step", "Step7"), "Step!!Step7");
    EXPECT_EQ(node->TranslateSelector("Step", "Step6"), "Step6");
  }
  // The reverse of the lookup above: the match ignores case, and the answer uses the store's
  // spelling of Hipot.
  EXPECT_EQ(driver_->ReverseLookupVirtualName("step7"), "Hipot3");
}

TEST_F(DriverConfigurationTest, FailuresWithoutMessageReturnTheirHresultBare) {
  CCallContextScope scope(driver_->CallContexts(), context_);
  // Clears the thread's error first, so that one left by earlier work cannot be mistaken for one
  // raised here.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(driver_->RaiseConfigStatus(ConfigStatus::Hresult(E_POINTER)), E_POINTER);
  EXPECT_FALSE(TakeThreadError().present);
  EXPECT_EQ(driver_->RaiseConfigStatus(ConfigStatus{}), S_OK);
}

}  // namespace
}  // namespace mezt48
