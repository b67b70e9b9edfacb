// The configuration store file: the input is the file's text. A text the
// reader takes must survive writing: written out and read again it gives
// the same store, and the writer's text for that store is the same. A text
// it refuses names the file and a line.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mezt48/platform/iviconfig_data.h"

namespace mezt48::test {
namespace {

// How deep the Structures among `components` nest (1: none inside them).
int Depth(const std::vector<iviconfig::DataComponent>& components) {
  int deepest = 0;
  for (const auto& c : components) deepest = std::max(deepest, 1 + Depth(c.components));
  return deepest;
}

}  // namespace

void RunConfigStoreFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz_max_len::config_store) return;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  iviconfig::StoreData store;
  std::string error;
  HRESULT hr = iviconfig::ParseStoreXml(text, "fuzz.xml", &store, &error);
  if (FAILED(hr)) {
    FuzzCheck(error.starts_with("fuzz.xml:"), "a refusal names the file and the line");
    return;
  }
  for (const auto& module : store.softwareModules)
    FuzzCheck(Depth(module.dataComponents) <= iviconfig::kMaxStructureDepth + 1, "Structures nest 64 deep at most");
  for (const auto& session : store.driverSessions)
    FuzzCheck(Depth(session.dataComponents) <= iviconfig::kMaxStructureDepth + 1, "Structures nest 64 deep at most");
  std::string written = iviconfig::WriteStoreXml(store);
  iviconfig::StoreData again;
  error.clear();
  FuzzCheck(SUCCEEDED(iviconfig::ParseStoreXml(written, "written.xml", &again, &error)),
            "a store the reader took reads again once written");
  FuzzCheck(iviconfig::WriteStoreXml(again) == written, "written and read again, the store is the same");
}

}  // namespace mezt48::test
