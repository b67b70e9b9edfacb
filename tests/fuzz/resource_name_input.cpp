// VISA resource names and search expressions. The input is a resource name;
// with a zero byte in it, the part before is also a search expression
// matched against the part after.
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/visa/resource_name.h"

namespace mezt48::test {
namespace {

std::string Fields(const visa::ResourceName& n) {
  return std::to_string(n.interfaceType) + "|" + std::to_string(n.board) + "|" + n.interfaceName + "|" +
         n.resourceClass + "|" + n.canonical + "|" + n.host + "|" + std::to_string(n.port) + "|" + n.device + "|" +
         n.path + "|" + std::to_string(n.vendorId) + "|" + std::to_string(n.productId) + "|" + n.serial + "|" +
         std::to_string(n.usbInterface) + "|" + std::to_string(n.primary) + "|" + std::to_string(n.secondary);
}

}  // namespace

void RunResourceNameFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz_max_len::resource_name) return;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  visa::ResourceName name;
  std::string reason;
  if (!visa::ParseResourceName(text, &name, &reason)) {
    FuzzCheck(!reason.empty(), "a refused name has a reason");
  } else {
    // The canonical form names the same resource and is its own canonical
    // form; every name matches itself and "?*".
    visa::ResourceName again;
    FuzzCheck(visa::ParseResourceName(name.canonical, &again, &reason), "the canonical form parses");
    FuzzCheck(Fields(again) == Fields(name), "the canonical form names the same resource");
    FuzzCheck(visa::MatchesExpression("?*", name.canonical), "\"?*\" matches every name");
  }
  FuzzCheck(visa::MatchesExpression(text, text), "every text matches itself as an expression");
  if (std::size_t zero = text.find('\0'); zero != std::string_view::npos)
    visa::MatchesExpression(text.substr(0, zero), text.substr(zero + 1));
}

}  // namespace mezt48::test
