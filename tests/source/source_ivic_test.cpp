// The Source attributes of the C interface on a simulated session: each
// attribute's ID, type and typed exports reach its COM property of the
// session's driver, with the value conversions of the C boundary.
#include <gtest/gtest.h>

#include <string>

#include "ivic/ivic.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "source/source_cases.h"

namespace mezt48 {
namespace {

using test::Property;

enum class CType { Int32, Real64, Boolean };

// One attribute: its ID and type, the COM property it reaches, and its two
// typed exports with the value carried as a double.
struct Attribute {
  ViAttr id;
  CType type;
  const char* key;
  ViStatus (*get)(ViSession vi, double* value);  // the variable holds 99 before the call
  ViStatus (*set)(ViSession vi, double value);
  ViStatus (*getNull)(ViSession vi);
};

template <class T, ViStatus (*G)(ViSession, T*)>
ViStatus GetExport(ViSession vi, double* value) {
  T v = static_cast<T>(99);
  ViStatus status = G(vi, &v);
  *value = static_cast<double>(v);
  return status;
}
template <class T, ViStatus (*S)(ViSession, T)>
ViStatus SetExport(ViSession vi, double value) {
  return S(vi, static_cast<T>(value));
}
template <class T, ViStatus (*G)(ViSession, T*)>
ViStatus GetNull(ViSession vi) {
  return G(vi, nullptr);
}

#define MEZT48_TEST_ATTRIBUTE(Id, T, C, Key, Name)                                                   \
  Attribute {                                                                                        \
    Id, CType::C, Key, &GetExport<T, &mezt48_Get##Name>, &SetExport<T, &mezt48_Set##Name>, \
        &GetNull<T, &mezt48_Get##Name>                                                               \
  }

// clang-format off
const Attribute kAttributes[] = {
    MEZT48_TEST_ATTRIBUTE(1150165, ViInt32, Int32, "IMelcaroZt48Source.FunctionMode", FunctionMode),
    MEZT48_TEST_ATTRIBUTE(1150166, ViReal64, Real64, "IMelcaroZt48SourceACW.Voltage", Voltage),
    MEZT48_TEST_ATTRIBUTE(1150167, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageFrequency", VoltageFrequency),
    MEZT48_TEST_ATTRIBUTE(1150168, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageProtection", VoltageProtection),
    MEZT48_TEST_ATTRIBUTE(1150169, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageStartLevel", VoltageStartLevel),
    MEZT48_TEST_ATTRIBUTE(1150170, ViBoolean, Boolean, "IMelcaroZt48SourceACW.VoltageStartState", VoltageStartState),
    MEZT48_TEST_ATTRIBUTE(1150171, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageSweepFallTime", VoltageSweepFallTime),
    MEZT48_TEST_ATTRIBUTE(1150172, ViBoolean, Boolean, "IMelcaroZt48SourceACW.VoltageSweepFallTimeState",
                          VoltageSweepFallTimeState),
    MEZT48_TEST_ATTRIBUTE(1150173, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageSweepRiseTime", VoltageSweepRiseTime),
    MEZT48_TEST_ATTRIBUTE(1150174, ViReal64, Real64, "IMelcaroZt48SourceACW.VoltageTimer", VoltageTimer),
    MEZT48_TEST_ATTRIBUTE(1150175, ViBoolean, Boolean, "IMelcaroZt48SourceACW.VoltageTimerState", VoltageTimerState),
    MEZT48_TEST_ATTRIBUTE(1150329, ViBoolean, Boolean, "IMelcaroZt48SourceACW.VoltageEndState", VoltageEndState),
};
// clang-format on
#undef MEZT48_TEST_ATTRIBUTE

std::ostream& operator<<(std::ostream& os, const Attribute& a) { return os << a.id << " " << a.key; }

// The typed attribute functions by ID, the value carried as a double.
ViStatus GetById(ViSession vi, ViConstString selector, ViAttr id, CType type, double* value) {
  ViStatus status;
  switch (type) {
    case CType::Int32: {
      ViInt32 v = 99;
      status = mezt48_GetAttributeViInt32(vi, selector, id, &v);
      *value = v;
      break;
    }
    case CType::Real64: {
      ViReal64 v = 99;
      status = mezt48_GetAttributeViReal64(vi, selector, id, &v);
      *value = v;
      break;
    }
    default: {
      ViBoolean v = 99;
      status = mezt48_GetAttributeViBoolean(vi, selector, id, &v);
      *value = v;
      break;
    }
  }
  return status;
}

// A session of its own on a driver initialised in simulation.
class SourceAttributeTest : public ::testing::TestWithParam<Attribute> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=true", &vi_),
              VI_SUCCESS)
        << test::ErrorRecord(VI_NULL);
    ASSERT_EQ(IviCGetDriver(vi_, driver_.GetAddressOf()), VI_SUCCESS);
  }
  void TearDown() override {
    driver_ = nullptr;
    EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
  }

  ViSession vi_ = 0;
  ComPtr<IUnknown> driver_;
};

// The value travels as the COM type has it: a double unchanged, an
// enumeration value unchanged even outside its enumeration, a nonzero
// ViBoolean as VARIANT_TRUE and a nonzero VARIANT_BOOL as VI_TRUE.
TEST_P(SourceAttributeTest, ExportsReachTheirPropertyWithTheBoundarysConversions) {
  const Attribute& a = GetParam();
  const Property& p = test::PropertyNamed(a.key);
  const double written = a.type == CType::Real64 ? 1500.5 : a.type == CType::Int32 ? 11 : 2;
  const double atCom = a.type == CType::Boolean ? VARIANT_TRUE : written;
  double value = 0;
  ASSERT_EQ(a.set(vi_, written), VI_SUCCESS) << test::ErrorRecord(vi_);
  ASSERT_EQ(p.get(driver_.Get(), &value, 0, false), S_OK);
  EXPECT_EQ(value, atCom);

  const double fromCom = a.type == CType::Boolean ? 1 : a.type == CType::Int32 ? -7 : -0.25;
  const double inC = a.type == CType::Boolean ? VI_TRUE : fromCom;
  ASSERT_EQ(p.put(driver_.Get(), fromCom), S_OK);
  ASSERT_EQ(a.get(vi_, &value), VI_SUCCESS) << test::ErrorRecord(vi_);
  EXPECT_EQ(value, inC);
  // By ID, with or without a selector, the same.
  for (ViConstString selector : {static_cast<const char*>(nullptr), "Step1"}) {
    ASSERT_EQ(GetById(vi_, selector, a.id, a.type, &value), VI_SUCCESS) << test::ErrorRecord(vi_);
    EXPECT_EQ(value, inC);
  }
  if (a.type == CType::Boolean) {
    ASSERT_EQ(p.put(driver_.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(a.get(vi_, &value), VI_SUCCESS);
    EXPECT_EQ(value, VI_FALSE);
  }
}

// A null value pointer is refused before the driver is asked; a function
// of another type is refused by the table.
TEST_P(SourceAttributeTest, NullPointerAndTypeMismatchAreRefused) {
  const Attribute& a = GetParam();
  EXPECT_EQ(a.getNull(vi_), MEZT48_ERROR_NULL_POINTER);
  EXPECT_EQ(test::ErrorRecord(vi_), "0xBFFA0058|Parameter AttributeValue is VI_NULL.");
  double value = 0;
  CType other = a.type == CType::Real64 ? CType::Int32 : CType::Real64;
  EXPECT_EQ(GetById(vi_, nullptr, a.id, other, &value), MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(mezt48_GetAttributeViString(vi_, nullptr, a.id, 0, nullptr), MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceAttributeTest, ::testing::ValuesIn(kAttributes));

// The two numbers in the run of the Source attributes that name no
// attribute are unknown to every typed attribute function.
TEST(SourceAttributeIds, GapsAreNotAttributes) {
  for (ViAttr id : {1150177u, 1150208u}) {
    ViInt32 number = 0;
    ViReal64 real = 0;
    ViBoolean flag = 0;
    EXPECT_EQ(mezt48_GetAttributeViInt32(VI_NULL, nullptr, id, &number), MEZT48_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(mezt48_GetAttributeViReal64(VI_NULL, nullptr, id, &real), MEZT48_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(mezt48_SetAttributeViBoolean(VI_NULL, nullptr, id, flag), MEZT48_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(test::ErrorRecord(VI_NULL), "0xBFFA000C|Attribute ID '" + std::to_string(id) + "' not recognized.");
  }
}

}  // namespace
}  // namespace mezt48
