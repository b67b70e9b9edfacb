// The driver object's trace: the DriverSetup keys set it, StartTrace and
// StopTrace run it, and the driver and its Steps write into the same file.
#include <gtest/gtest.h>

#include <string>

#include "core/melcaro_zt48.h"
#include "core/method_trace.h"
#include "mezt48/platform/com.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

using test::ParsesAsXml;
using test::ReadFile;
using test::TempDir;

class DriverTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    if (driver_->IsInitialized()) {
      CNode::ReleaseChildren(driver_.Get());
      driver_->SetInitialized(false);
    }
    driver_ = nullptr;
    unsetenv("MEZT48_REGISTRY_DIR");
  }

  void Setup(const std::string& driverSetup) {
    ASSERT_TRUE(driver_->Configuration().ProcessDriverSetup(driverSetup).Ok()) << driverSetup;
  }

  static void Call(CNode* node, std::string_view method) {
    HRESULT result = S_OK;
    CMethodTrace trace(node->GetTraceContext(), "IMelcaroZt48", method, &result);
  }

  TempDir dir_;
  ComApartment apartment_;
  ComPtr<MelcaroZt48> driver_;
};

TEST_F(DriverTraceTest, DriverSetupKeysReachTheTraceAndLastOverAStop) {
  Setup("Trace=true, TraceName=" + dir_.File("run1") + ", TraceSizeMax=5000, TraceArray=1, TraceArraySizeMax=3, "
        "TraceSaveInterval=0, TraceTransform=" + dir_.File("t.xslt"));
  CTraceState* trace = driver_->GetTraceContext();
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(trace->settings.trace);
  EXPECT_EQ(trace->settings.sizeMax, 5000);
  EXPECT_TRUE(trace->settings.array);
  EXPECT_EQ(trace->settings.arraySizeMax, 3);
  EXPECT_EQ(trace->settings.saveInterval, 0);

  ASSERT_EQ(driver_->StartTrace(), S_OK);
  EXPECT_EQ(trace->FilePath(), dir_.File("run1.xml"));
  EXPECT_EQ(trace->Identifier(), "MelcaroZt48");
  Call(driver_.Get(), "get_Source");
  driver_->StopTrace();
  EXPECT_FALSE(trace->FileOpen());

  // The settings stay; a second start traces again, here under a new name.
  Setup("TraceName=" + dir_.File("run2"));
  EXPECT_TRUE(trace->settings.trace);
  EXPECT_EQ(trace->settings.sizeMax, 5000);
  ASSERT_EQ(driver_->StartTrace(), S_OK);
  EXPECT_EQ(trace->FilePath(), dir_.File("run2.xml"));
  driver_->StopTrace();
  EXPECT_TRUE(ParsesAsXml(ReadFile(dir_.File("run1.xml"))));
  EXPECT_TRUE(ParsesAsXml(ReadFile(dir_.File("run2.xml"))));
}

TEST_F(DriverTraceTest, StepsWriteIntoTheirDriversTrace) {
  Setup("Trace=true, TraceName=" + dir_.File("steps"));
  ASSERT_EQ(driver_->StartTrace(), S_OK);
  driver_->SetInitialized(true);
  ASSERT_EQ(CNode::InitializeNodeTree(driver_.Get(), driver_.Get(), nullptr), S_OK);
  auto steps = driver_->Children("MelcaroZt48Step");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front()->GetTraceContext(), driver_->GetTraceContext());
  Call(steps.front(), "get_Voltage");
  Call(driver_.Get(), "Close");
  driver_->StopTrace();
  std::string text = ReadFile(dir_.File("steps.xml"));
  EXPECT_TRUE(ParsesAsXml(text));
  EXPECT_LT(text.find("get_Voltage"), text.find("Close"));
}

// "Trace=false" after a trace ran turns it off without failing, and the file
// of a trace still running is closed properly when the trace is next used.
TEST_F(DriverTraceTest, TraceOffAlwaysSucceeds) {
  Setup("Trace=true, TraceName=" + dir_.File("off"));
  ASSERT_EQ(driver_->StartTrace(), S_OK);
  Call(driver_.Get(), "Reset");
  Setup("Trace=false");
  EXPECT_EQ(driver_->StartTrace(), S_OK);
  EXPECT_FALSE(driver_->GetTraceContext()->FileOpen());
  std::string text = ReadFile(dir_.File("off.xml"));
  EXPECT_TRUE(text.ends_with("</TraceRecords>\r\n")) << text;
  // Off again while stopped: still no failure.
  Setup("Trace=false");
}

}  // namespace
}  // namespace mezt48
