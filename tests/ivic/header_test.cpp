// The comments of the generated mezt48.h tell what each name stands for:
// the COM member and help string of every attribute ID and export, and
// the driver's text of every status that a message becomes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/messages.h"
#include "core/member_table.h"
#include "ivic/attribute_table.h"

namespace mezt48 {
namespace {

class GeneratedHeader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream text(std::string(MEZT48_TEST_BINARY_DIR) + "/generated/include/mezt48.h");
    for (std::string line; std::getline(text, line);) lines_.push_back(line);
  }
  // The line before the first that begins with `start`; "" when none does.
  static std::string LineBefore(const std::string& start) {
    for (std::size_t i = 1; i < lines_.size(); ++i)
      if (lines_[i].starts_with(start)) return lines_[i - 1];
    return {};
  }
  // The help string of a member of `itf` or of an interface it derives from.
  static std::string Help(std::string itf, std::string_view name) {
    while (const InterfaceTable* t = FindMemberInterface(itf)) {
      for (const MemberDesc* m : t->members)
        if (name == m->name) return m->help;
      itf = t->info->base;
    }
    return {};
  }
  static std::vector<std::string> lines_;
};
std::vector<std::string> GeneratedHeader::lines_;

TEST_F(GeneratedHeader, EveryAttributeIdNamesItsPropertyAndHelpString) {
  ASSERT_FALSE(lines_.empty());
  for (const CIviCAttributeInfo& a : IviCAttributeTable()) {
    std::string define;
    for (const std::string& line : lines_)
      if (line.starts_with("#define MEZT48_ATTR_") && line.ends_with(" " + std::to_string(a.id))) define = line;
    ASSERT_FALSE(define.empty()) << a.id;
    std::string comment = LineBefore(define);
    if (std::string_view(a.interfaceName) == "None") {
      EXPECT_TRUE(comment.ends_with("\"mezt48\" */")) << comment;
      continue;
    }
    std::string help = Help(a.interfaceName, a.propertyName);
    ASSERT_FALSE(help.empty()) << a.interfaceName << "::" << a.propertyName;
    EXPECT_TRUE(comment.starts_with(std::string("/* ") + a.interfaceName + "::" + a.propertyName + ", " +
                                    IviCTypeName(a.type) + ", "))
        << define << "\n" << comment;
    EXPECT_TRUE(comment.ends_with(": " + help + " */")) << define << "\n" << comment;
  }
}

// The names a reader cannot decode without their comment.
TEST_F(GeneratedHeader, ExportsNameTheirMember) {
  const std::map<std::string, std::string> exports = {
      {"MEZT48_C_API ViStatus mezt48_GetVoltage2(", "/* IMelcaroZt48SourceDCW::Voltage (MEZT48_ATTR_VOLTAGE2, 1150176): "},
      {"MEZT48_C_API ViStatus mezt48_GetFunctionMode2(", "/* IMelcaroZt48Step::FunctionMode (MEZT48_ATTR_FUNCTION_MODE2, "},
      {"MEZT48_C_API ViStatus mezt48_GetTimer4(", "/* IMelcaroZt48Sample::Timer (MEZT48_ATTR_TIMER4, 1150316): "},
      {"MEZT48_C_API ViStatus mezt48_InitTest(", "/* IMelcaroZt48Trigger::InitTest: Starts the test trigger "},
      {"MEZT48_C_API ViStatus mezt48_SetTerminal5(", "/* IMelcaroZt48Step::SetRouteTerminal: "},
  };
  for (const auto& [declaration, comment] : exports) EXPECT_TRUE(LineBefore(declaration).starts_with(comment)) << declaration;
}

TEST_F(GeneratedHeader, StatusesOfMessagesCarryTheDriversText) {
  int checked = 0;
  for (const MessageInfo& m : AllMessages()) {
    if (m.ivicStatus == 0) continue;  // success
    char value[16];
    std::snprintf(value, sizeof value, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(m.ivicStatus)));
    // A message without a text (45) must not pass the C interface's text
    // off as the driver's.
    std::string text = m.text.empty() ? ", no text of its own; mezt48_error_message: " : ": " + std::string(m.text);
    std::string suffix = std::string("((ViStatus)") + value + ") /* message " + std::to_string(m.id) + text;
    bool found = false;
    for (const std::string& line : lines_)
      found = found || (line.starts_with("#define MEZT48_") &&
                        (m.text.empty() ? line.find(suffix) != std::string::npos : line.ends_with(suffix + " */")));
    EXPECT_TRUE(found) << suffix;
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

}  // namespace
}  // namespace mezt48
