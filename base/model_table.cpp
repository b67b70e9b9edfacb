/*
 * Indexes the model list both ways, family to models and model to family, and serves the lookups
 * from those two maps. The constructor fills both in one pass; afterwards they are only read.
 */
#include "base/model_table.h"

namespace mezt48 {

CModelFamilyMap::CModelFamilyMap(std::span<const ModelFamily> pairs) {
  for (const ModelFamily& p : pairs) {
    std::string_view family = p.family ? p.family : "";
    if (!family.empty()) families_[std::string(family)].emplace(p.model);
    // A model listed twice keeps its last family here, but stays in the set of each family it was
    // listed under.
    models_[p.model] = family;
  }
}

const std::string* CModelFamilyMap::FamilyOf(std::string_view model) const {
  auto it = models_.find(model);
  return it == models_.end() ? nullptr : &it->second;
}

bool CModelFamilyMap::IsModelInFamilyByName(std::string_view model, std::string_view family) const {
  auto it = families_.find(family);
  return it != families_.end() && it->second.contains(model);
}

const CModelFamilyMap& GetModelFamilies() {
  static const CModelFamilyMap table(kModelFamilies);
  return table;
}

const std::string& SupportedModelsText() {
  static const std::string text = [] {
    std::string t;
    for (const ModelFamily& p : kModelFamilies) {
      if (!t.empty()) t += ',';
      t += p.model;
    }
    return t;
  }();
  return text;
}

}  // namespace mezt48
