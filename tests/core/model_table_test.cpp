/*
 * Checks the model and family table twice: directly through the map, then through the answers of a
 * driver object. The fixture gives each test a new driver and sets its model text and initialised
 * flag by hand, so no instrument is opened. The parameterised test runs known and unknown models
 * through the same checks, first initialised and then not.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "base/model_table.h"
#include "core/melcaro_zt48.h"

namespace mezt48 {
namespace {

const char* const kFamilies[] = {"DefaultFamily", "PD", "LC"};

TEST(ModelTable, SevenModelsInThreeFamilies) {
  const CModelFamilyMap& t = GetModelFamilies();
  EXPECT_EQ(&t, &GetModelFamilies());
  EXPECT_EQ(t.ModelToFamily().size(), 7u);
  ASSERT_EQ(t.FamilyToModels().size(), 3u);
  EXPECT_EQ(t.FamilyToModels().at("DefaultFamily").size(), 5u);
  EXPECT_EQ(t.FamilyToModels().at("PD").size(), 1u);
  EXPECT_EQ(t.FamilyToModels().at("LC").size(), 1u);
  // The text keeps the table's order, not a sorted one: sorting would put ZT4801PD straight after
  // ZT4801.
  EXPECT_EQ(SupportedModelsText(), "ZT4800,ZT4801,ZT4802,ZT4803,ZT4811,ZT4801PD,ZT4803LC");
}

// "A" stays known, with a pointer to an empty string instead of null, but only "F" gets an entry
// in the reverse map.
TEST(ModelTable, EmptyFamilyRecordsTheModelOnly) {
  const ModelFamily pairs[] = {{"A", ""}, {"B", "F"}};
  CModelFamilyMap t(pairs);
  ASSERT_NE(t.FamilyOf("A"), nullptr);
  EXPECT_EQ(*t.FamilyOf("A"), "");
  EXPECT_EQ(t.FamilyToModels().size(), 1u);
}

class ModelChecks : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK); }
  void Use(const char* model) {
    driver_->SetInstrumentModel(model);
    driver_->SetInitialized(true);
  }
  ComPtr<MelcaroZt48> driver_;
};

struct ModelCase {
  const char* model;
  const char* family;  // null: not a known model
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ModelChecksPerModel : public ModelChecks, public testing::WithParamInterface<ModelCase> {};

TEST_P(ModelChecksPerModel, AnswerForTheNodesModel) {
  const ModelCase& c = GetParam();
  Use(c.model);
  // The marker text shows that a failed lookup leaves the caller's string as it was.
  std::string family = "unchanged";
  EXPECT_EQ(driver_->IsSupportedModel(family), c.family != nullptr);
  EXPECT_EQ(family, c.family ? c.family : "unchanged");
  // The null test must come first, since a string_view cannot be compared with a null family.
  for (const char* f : kFamilies)
    EXPECT_EQ(driver_->IsModelInFamily(f), c.family && std::string_view(f) == c.family) << f;
  // This compares with the driver's own text, not the table, so even "XY-1" and "" match
  // themselves. "ZT480" shows that a mere prefix does not.
  EXPECT_TRUE(driver_->IsModel(c.model));
  EXPECT_FALSE(driver_->IsModel("ZT480"));

  // Uninitialised, every check is false.
  driver_->SetInitialized(false);
  family = "unchanged";
  EXPECT_FALSE(driver_->IsSupportedModel(family));
  EXPECT_EQ(family, "unchanged");
  for (const char* f : kFamilies) EXPECT_FALSE(driver_->IsModelInFamily(f));
  EXPECT_FALSE(driver_->IsModel(c.model));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelChecksPerModel,
                         testing::Values(ModelCase{"ZT4800", "DefaultFamily"}, ModelCase{"ZT4801", "DefaultFamily"},
                                         ModelCase{"ZT4802", "DefaultFamily"}, ModelCase{"ZT4803", "DefaultFamily"},
                                         ModelCase{"ZT4811", "DefaultFamily"}, ModelCase{"ZT4801PD", "PD"},
                                         ModelCase{"ZT4803LC", "LC"}, ModelCase{"zt4800", nullptr},
                                         ModelCase{"XY-1", nullptr}, ModelCase{"", nullptr}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           // Test names allow only letters, digits and underscores, and must be
                           // unique: "XY-1" becomes XY_1_8 and the empty model empty_9.
                           std::string name = info.param.model;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return (name.empty() ? "empty" : name) + "_" + std::to_string(info.index);
                         });

// The driver is never initialised here; the model comes as an argument.
TEST_F(ModelChecks, FamilyByNameIgnoresTheNodeState) {
  EXPECT_TRUE(driver_->IsModelInFamilyByName("ZT4803LC", "LC"));
  EXPECT_FALSE(driver_->IsModelInFamilyByName("ZT4803LC", "DefaultFamily"));
  EXPECT_FALSE(driver_->IsModelInFamilyByName("ZT4803LC", "lc"));
  EXPECT_FALSE(driver_->IsModelInFamilyByName("ZT4800", "Unknown"));
}

TEST_F(ModelChecks, ModelTextIsEmptyWhileUninitialised) {
  driver_->SetInstrumentModel("ZT4801");
  EXPECT_EQ(driver_->GetInstrumentModel(), "");
  driver_->SetInitialized(true);
  EXPECT_EQ(driver_->GetInstrumentModel(), "ZT4801");
}

}  // namespace
}  // namespace mezt48
