// The driver class without a registration: the C interface registers the
// library's own class object with the process's class table on first use.
#include <gtest/gtest.h>

#include "MelcaroZt48.h"
#include "ivic/ivic.h"
#include "ivic_test_support.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

TEST(DriverClassRegistrationTest, UnknownClassGetsTheLibrarysClassObject) {
  ComApartment apartment;
  ComPtr<IClassFactory> factory;
  HRESULT before = CoGetClassObject(CLSID_MelcaroZt48, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.GetAddressOf()));
  if (before == S_OK) GTEST_SKIP() << "another test of this process made the class known";
  ASSERT_EQ(before, REGDB_E_CLASSNOTREG) << "the test registry is empty";

  ComPtr<IUnknown> object;
  ASSERT_EQ(IviCCreateDriverObject(object.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48> driver;
  EXPECT_EQ(object.As(&driver), S_OK) << "an object of the driver class";
  EXPECT_EQ(CoGetClassObject(CLSID_MelcaroZt48, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK)
      << "the class object stays registered";
  ComPtr<IUnknown> second;
  EXPECT_EQ(IviCCreateDriverObject(second.GetAddressOf()), S_OK);
  EXPECT_NE(second.Get(), object.Get());
}

}  // namespace
}  // namespace mezt48
