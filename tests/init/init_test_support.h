// Helpers of the Initialize and inherent-member tests: a driver created as a
// client creates it, in a registry and a folder of the test's own, reached
// through its COM interfaces.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/error_info.h"
#include "core/melcaro_zt48.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "mezt48/platform/com.h"

namespace mezt48::test {

inline constexpr HRESULT kInstrumentStatus = static_cast<HRESULT>(0x80047001u);   // message 3
inline constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);       // message 8
inline constexpr HRESULT kFunctionNotSupported = static_cast<HRESULT>(0x80047011u);  // message 9
inline constexpr HRESULT kAttributeNotSupported = static_cast<HRESULT>(0x80047012u);  // message 10
inline constexpr HRESULT kValueNotSupported = static_cast<HRESULT>(0x80047013u);  // message 11
inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);     // message 12
inline constexpr HRESULT kBadOptionValue = static_cast<HRESULT>(0x8004704Cu);     // message 19
inline constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);  // message 23
inline constexpr HRESULT kIdQueryFailed = static_cast<HRESULT>(0x8004705Eu);      // message 27
inline constexpr HRESULT kResetFailed = static_cast<HRESULT>(0x8004705Fu);        // message 28
inline constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x80047061u);  // message 30
inline constexpr HRESULT kCannotChangeSimulation = static_cast<HRESULT>(0x80047062u);  // message 31

// The description of the thread's error information (taken and cleared).
inline std::string ErrorText() { return TakeThreadError().description; }

// A text property read through its interface; "<failed>" when it fails.
template <class P, class I>
std::string Text(P* itf, HRESULT (I::*get)(BSTR*)) {
  BStr text;
  if (FAILED((itf->*get)(text.Out()))) return "<failed>";
  return text.Utf8();
}

template <class P, class I>
VARIANT_BOOL Flag(P* itf, HRESULT (I::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = 0x1234;
  if (FAILED((itf->*get)(&value))) return 0x1234;
  return value;
}

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    ASSERT_EQ(MelcaroZt48::CreateInstance(object_.GetAddressOf()), S_OK);
    ASSERT_EQ(object_.As(&driver_), S_OK);
    ASSERT_EQ(object_.As(&operation_), S_OK);
    ASSERT_EQ(object_.As(&identity_), S_OK);
    ASSERT_EQ(object_.As(&utility_), S_OK);
  }
  void TearDown() override {
    if (object_ && object_->IsInitialized()) {
      EXPECT_EQ(driver_->Close(), S_OK);
    }
    driver_ = nullptr, operation_ = nullptr, identity_ = nullptr, utility_ = nullptr, object_ = nullptr;
    unsetenv("MEZT48_REGISTRY_DIR");
  }

  HRESULT Initialize(const std::string& resource, const std::string& options, bool idQuery = true,
                     bool reset = false) {
    BStr name(resource);
    BStr text(options);
    return driver_->Initialize(name.Get(), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                               reset ? VARIANT_TRUE : VARIANT_FALSE, text.Get());
  }
  HRESULT Simulate(const std::string& more = "", bool idQuery = true, bool reset = false) {
    return Initialize("SimTester", "Simulate=true" + (more.empty() ? "" : ", " + more), idQuery, reset);
  }

  // A trace into "trace.xml" of the test's folder (the DriverSetup keys).
  std::string TraceKeys() const { return "Trace=true, TraceName=" + dir_.File("trace"); }
  std::string TraceFile() const { return dir_.File("trace.xml"); }

  // The Steps the driver holds.
  std::size_t StepCount() const { return object_->Children("MelcaroZt48Step").size(); }

  TempDir dir_;
  ComApartment apartment_;
  ComPtr<MelcaroZt48> object_;
  ComPtr<IMelcaroZt48> driver_;
  ComPtr<IIviDriverOperation> operation_;
  ComPtr<IIviDriverIdentity> identity_;
  ComPtr<IIviDriverUtility> utility_;
};

// InitTest with one emulator of `model` that serves all three connections
// (its raw socket, its pseudo-terminal, and VXI-11 through its own
// portmapper, which sessions find for the test's life) and logs what it
// receives.
class EmulatorLinksTest : public InitTest {
 protected:
  explicit EmulatorLinksTest(std::string model)
      : emulator_(EmulatorOptions().WithModel(std::move(model)).WithPty().WithVxi11().WithLog()) {}

  void SetUp() override {
    InitTest::SetUp();
    setenv("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(emulator_.PortmapperPort()).c_str(), 1);
  }
  void TearDown() override {
    InitTest::TearDown();
    unsetenv("MEZT48_VXI11_PORTMAPPER_PORT");
  }

  EmulatorProcess emulator_;
};

}  // namespace mezt48::test
