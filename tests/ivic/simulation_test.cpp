// Sessions of the C interface over the real driver in simulation. Each test
// first asks the driver whether the members it relies on are implemented
// and is skipped while one of them still answers E_NOTIMPL.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "ivic_test_support.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

using test::ErrorRecord;
using test::Hex;

constexpr const char* kResource = "TCPIP::localhost::5025::SOCKET";
constexpr const char* kSimulate = "Simulate=true";

// Runs `probe` on a driver object initialised in simulation (or, with
// `initialise` false, on a new one); false while the driver answers
// E_NOTIMPL to Initialize or to the probe.
bool Implemented(const std::function<HRESULT(IUnknown*)>& probe, bool initialise = true) {
  ComApartment apartment;
  ComPtr<IUnknown> object;
  if (FAILED(IviCCreateDriverObject(object.GetAddressOf()))) return false;
  ComPtr<IIviDriver> driver;
  if (FAILED(object.As(&driver))) return false;
  if (initialise) {
    BStr resource(std::string_view{kResource}), options(std::string_view{kSimulate});
    if (driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()) == E_NOTIMPL) return false;
  }
  HRESULT hr = probe(object.Get());
  if (initialise) driver->Close();
  SetErrorInfo(0, nullptr);
  return hr != E_NOTIMPL;
}

template <class I, class F>
std::function<HRESULT(IUnknown*)> Call(F f) {
  return [f](IUnknown* object) {
    ComPtr<I> itf;
    HRESULT hr = QueryInterfaceTo(object, &itf);
    return FAILED(hr) ? hr : f(itf.Get());
  };
}

#define MEZT48_SKIP_UNLESS(...) \
  if (!(__VA_ARGS__)) GTEST_SKIP() << "the driver does not implement this yet"

HRESULT ReadCache(IIviDriverOperation* op) {
  VARIANT_BOOL value = 0;
  HRESULT hr = op->put_Cache(VARIANT_FALSE);
  return hr == E_NOTIMPL ? hr : op->get_Cache(&value);
}

class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override { mezt48_ClearError(0); }
};

TEST_F(SimulationTest, SessionOpensReadsAndCloses) {
  MEZT48_SKIP_UNLESS(Implemented(Call<IIviDriverOperation>([](IIviDriverOperation* op) {
    VARIANT_BOOL simulate = 0;
    HRESULT hr = op->get_Simulate(&simulate);
    return hr == E_NOTIMPL ? hr : ReadCache(op);
  })));
  ViSession vi = 0;
  ASSERT_EQ(Hex(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &vi)), "0x00000000")
      << ErrorRecord(0);
  ViBoolean flag = 0;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_SIMULATE, &flag), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(flag, VI_TRUE);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, 2), VI_SUCCESS) << ErrorRecord(vi);
  ASSERT_EQ(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_CACHE, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_TRUE);
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS) << ErrorRecord(0);
  EXPECT_EQ(Hex(mezt48_close(vi)), Hex(MEZT48_ERROR_INVALID_SESSION));
}

TEST_F(SimulationTest, TwoSessionsHoldTwoDrivers) {
  MEZT48_SKIP_UNLESS(Implemented(Call<IIviDriverOperation>(ReadCache)));
  ViSession a = 0, b = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &a), VI_SUCCESS) << ErrorRecord(0);
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &b), VI_SUCCESS) << ErrorRecord(0);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(a, VI_NULL, MEZT48_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(mezt48_SetAttributeViBoolean(b, VI_NULL, MEZT48_ATTR_CACHE, VI_FALSE), VI_SUCCESS);
  ViBoolean flag = 7;
  ASSERT_EQ(mezt48_GetAttributeViBoolean(a, VI_NULL, MEZT48_ATTR_CACHE, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_TRUE) << "each session has its own driver";
  EXPECT_EQ(mezt48_close(a), VI_SUCCESS);
  EXPECT_EQ(mezt48_close(b), VI_SUCCESS);
}

TEST_F(SimulationTest, NullResourceFailsWithTheDriversTextOnSessionZero) {
  MEZT48_SKIP_UNLESS(Implemented([](IUnknown*) { return S_OK; }));
  ViSession vi = 42;
  ViStatus status = mezt48_InitWithOptions(nullptr, VI_FALSE, VI_FALSE, kSimulate, &vi);
  EXPECT_LT(status, 0);
  EXPECT_NE(Hex(status), Hex(kIviCUnmappedStatus)) << "a status of the driver's table";
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(ErrorRecord(0).substr(0, 24), Hex(status) + "|MelcaroZt48: ");
}

TEST_F(SimulationTest, IdentityWithoutSession) {
  MEZT48_SKIP_UNLESS(Implemented(Call<IIviDriverIdentity>([](IIviDriverIdentity* id) {
                                   BStr text;
                                   HRESULT hr = id->get_Revision(text.Out());
                                   if (hr == E_NOTIMPL) return hr;
                                   hr = id->get_Description(text.Out());
                                   return hr == E_NOTIMPL ? hr : id->get_GroupCapabilities(text.Out());
                                 }),
                                 false));
  char buffer[256];
  ASSERT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_REVISION, sizeof buffer, buffer),
            VI_SUCCESS)
      << ErrorRecord(0);
  EXPECT_STREQ(buffer, "1.2.2.0");
  ASSERT_EQ(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_SPECIFIC_DRIVER_DESCRIPTION, sizeof buffer, buffer),
            VI_SUCCESS);
  EXPECT_GT(std::strlen(buffer), 0u);
  EXPECT_EQ(Hex(mezt48_GetAttributeViString(0, VI_NULL, MEZT48_ATTR_GROUP_CAPABILITIES, sizeof buffer, buffer)),
            Hex(MEZT48_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(ErrorRecord(0), Hex(MEZT48_ERROR_NOT_INITIALIZED) +
                                "|MelcaroZt48: A connection to the instrument has not been established.");
}

TEST_F(SimulationTest, ErrorQueryWhenSimulating) {
  MEZT48_SKIP_UNLESS(Implemented(Call<IIviDriverUtility>([](IIviDriverUtility* utility) {
    LONG code = 0;
    BStr message;
    return utility->ErrorQuery(&code, message.Out());
  })));
  ViSession vi = 0;
  ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_FALSE, VI_FALSE, kSimulate, &vi), VI_SUCCESS) << ErrorRecord(0);
  ViInt32 code = 99;
  char message[256];
  EXPECT_EQ(mezt48_error_query(vi, &code, message), VI_SUCCESS) << ErrorRecord(vi);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error.");
  mezt48_close(vi);
}

}  // namespace
}  // namespace mezt48
