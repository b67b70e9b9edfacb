// The registry's hive files: the input is a file's text (first byte even)
// or a recipe for one (first byte odd), so that short inputs make the
// texts that reach the reader's bounds: keys deeper than a key path may
// go, thousands of values in one key, the longest names.
//
// A recipe is a row of steps, each a byte (its value modulo 4) and its
// arguments:
//   0 hi lo n   a key line of (hi * 256 + lo) % 1024 + 1 levels, its names
//               drawn from a small set (both cases, blanks, 255 bytes) by n;
//   1 hi lo s   (hi * 256 + lo) % 4096 value lines, names and data chosen
//               by s (names that repeat, in either case; strings or
//               numbers): thousands, not more, so that a run takes
//               milliseconds;
//   2 n bytes   a line of the n bytes as they stand;
//   3           the last key line again, one level deeper.
// The text stops growing at 256 KiB (a key at the bound of the longest
// names takes 128 KiB).
//
// A text the reader refuses names a line. A text it takes holds no key
// deeper than the bound; written out, it is no longer than a few times
// the text (a path is written once, not once per level), and read again it
// gives the same tree, whose text is the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/com/hive.h"

namespace mezt48::test {
namespace {

constexpr std::size_t kMostText = std::size_t{256} << 10;

std::string KeyName(unsigned choice) {
  switch (choice % 6) {
    case 0: return "k";
    case 1: return "K";
    case 2: return "Software";
    case 3: return "SOFTWARE";
    case 4: return "a b";
    default: return std::string(255, 'n');
  }
}

std::string FromRecipe(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  auto next = [&]() -> unsigned { return i < size ? data[i++] : 0u; };
  std::string text, lastKey;
  while (i < size && text.size() < kMostText) {
    switch (next() % 4) {
      case 0: {
        const unsigned high = next(), low = next();
        const unsigned levels = (high * 256 + low) % 1024 + 1, names = next();
        lastKey.clear();
        for (unsigned level = 0; level < levels; ++level) {
          if (level) lastKey += '\\';
          lastKey += KeyName(names + level * (names >> 3));
        }
        text += "[" + lastKey + "]\n";
        break;
      }
      case 1: {
        const unsigned high = next(), low = next();
        const unsigned count = (high * 256 + low) % 4096, style = next();
        for (unsigned v = 0; v < count && text.size() < kMostText; ++v) {
          text += (style & 1) ? "\"V" : "\"v";
          text += std::to_string((style & 2) ? v % 7 : v);
          text += (style & 4) ? "\"=dword:0000002a\n" : "\"=\"x\"\n";
        }
        break;
      }
      case 2: {
        const unsigned length = next();
        for (unsigned k = 0; k < length && i < size; ++k) text += static_cast<char>(next());
        text += '\n';
        break;
      }
      default:
        lastKey += lastKey.empty() ? "k" : "\\k";
        text += "[" + lastKey + "]\n";
        break;
    }
  }
  return text;
}

// The most levels of any key below `root`, found without recursion.
std::size_t Depth(const com::RegNode& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const com::RegNode*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const auto& [folded, child] : node->subkeys) pending.emplace_back(child.get(), depth + 1);
  }
  return deepest;
}

}  // namespace

void RunRegistryTextFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > fuzz_max_len::registry_text) return;
  const std::string text = (data[0] & 1) ? FromRecipe(data + 1, size - 1)
                                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  com::RegNode root;
  std::string error;
  const com::HiveText read = com::ParseHive(text, &root, &error);
  // A key takes two bytes of a text at least, a value more: the texts made
  // here hold far fewer than the bound.
  FuzzCheck(read != com::HiveText::kTooManyEntries, "a text of 256 KiB at most is within the bound on entries");
  if (read == com::HiveText::kDamaged) {
    FuzzCheck(error.starts_with("line "), "a refusal names the line");
    return;
  }
  FuzzCheck(Depth(root) <= com::kMaxKeyDepth, "no key is deeper than the bound");
  const std::string written = com::FormatHive(root, "HKEY_LOCAL_MACHINE");
  // Each key line or value line comes out once at most, a raw control
  // character in a quoted text as four, and each section after a blank line.
  FuzzCheck(written.size() <= 6 * text.size() + 256, "the written text is as long as the paths and values it holds");
  com::RegNode again;
  FuzzCheck(com::ParseHive(written, &again, &error) == com::HiveText::kRead,
            "a hive the reader took reads again once written");
  FuzzCheck(com::FormatHive(again, "HKEY_LOCAL_MACHINE") == written, "written and read again, the hive is the same");
}

}  // namespace mezt48::test
