// The instrument models the driver knows and their families, and the
// model/family checks built on them.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace mezt48 {

struct ModelFamily {
  const char* model;
  const char* family;
};

// The seven models in table order.
inline constexpr ModelFamily kModelFamilies[] = {
    {"ZT4800", "DefaultFamily"}, {"ZT4801", "DefaultFamily"}, {"ZT4802", "DefaultFamily"},
    {"ZT4803", "DefaultFamily"}, {"ZT4811", "DefaultFamily"}, {"ZT4801PD", "PD"},
    {"ZT4803LC", "LC"},
};

// Whether a name is one of the seven models, or one of their families
// (exact, case-sensitive), at compile time: the member rows' gates are
// checked with these when the driver is built.
constexpr bool IsKnownModel(std::string_view name) {
  for (const ModelFamily& m : kModelFamilies)
    if (name == m.model) return true;
  return false;
}
constexpr bool IsKnownFamily(std::string_view name) {
  for (const ModelFamily& m : kModelFamilies)
    if (name == m.family) return true;
  return false;
}

// The model a simulating driver takes when nothing names one.
inline constexpr std::string_view kDefaultModel = "ZT4800";

// The static model table: family -> its models, model -> its family. Names
// are compared exactly (case-sensitive).
class CModelFamilyMap {
 public:
  using FamilyMap = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
  using ModelMap = std::map<std::string, std::string, std::less<>>;

  // An empty family adds the model to no family but still records it.
  explicit CModelFamilyMap(std::span<const ModelFamily> pairs);

  const FamilyMap& FamilyToModels() const { return families_; }
  const ModelMap& ModelToFamily() const { return models_; }

  // The family of a known model, or null.
  const std::string* FamilyOf(std::string_view model) const;
  // True exactly when `family` is a family and `model` one of its models.
  bool IsModelInFamilyByName(std::string_view model, std::string_view family) const;

 private:
  FamilyMap families_;
  ModelMap models_;
};

// The one table of the process, built on first use, thread-safely.
const CModelFamilyMap& GetModelFamilies();

// "ZT4800,ZT4801,...": the supported-model list as the driver reports it.
const std::string& SupportedModelsText();

}  // namespace mezt48
