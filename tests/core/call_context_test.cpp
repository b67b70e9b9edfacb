/*
 * Checks how a member key is derived from an interface and a method name, and how the context list
 * follows nested calls. The parameterized cases run each pair of names through MakeMemberKey and
 * the CCallContext constructor, so both must give the same key. The list test opens nested scopes
 * and reads the head after each change.
 */
#include <gtest/gtest.h>

#include "MelcaroZt48.h"
#include "base/call_context.h"

namespace mezt48 {
namespace {

struct KeyCase {
  const char* interfaceName;
  const char* methodName;
  const char* key;
};

class MemberKey : public testing::TestWithParam<KeyCase> {};

// The getter and setter of one property share a key: get_Voltage and put_Voltage both give
// IMelcaroZt48SourceACW.Voltage. The context's methodName keeps its prefix.
TEST_P(MemberKey, DropsOneAccessorPrefix) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(MakeMemberKey(c.interfaceName, c.methodName), c.key);
  CCallContext context(IID_IUnknown, c.interfaceName, c.methodName);
  EXPECT_EQ(context.memberKey, c.key);
  EXPECT_EQ(context.methodName, c.methodName);
  EXPECT_EQ(context.interfaceName, c.interfaceName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberKey,
    testing::Values(KeyCase{"IMelcaroZt48SourceACW", "get_Voltage", "IMelcaroZt48SourceACW.Voltage"},
                    KeyCase{"IMelcaroZt48SourceACW", "put_Voltage", "IMelcaroZt48SourceACW.Voltage"},
                    KeyCase{"IIviDriver", "Initialize", "IIviDriver.Initialize"},
                    KeyCase{"IIviDriverOperation", "GetNextCoercionRecord", "IIviDriverOperation.GetNextCoercionRecord"},
                    KeyCase{"I", "Get_Voltage", "I.Get_Voltage"},        // prefix compared with case
                    KeyCase{"I", "get_put_Voltage", "I.put_Voltage"},    // only one prefix goes
                    KeyCase{"I", "xput_V", "I.xput_V"},                  // only at the start
                    KeyCase{"I", "get", "I.get"},                        // too short to have a prefix
                    KeyCase{"I", "get_", "I."}),
    [](const testing::TestParamInfo<KeyCase>& info) { return "Case" + std::to_string(info.index); });

TEST(CallContextList, HeadIsTheInnermostCall) {
  CCallContextList list;
  EXPECT_EQ(list.GetCallContext(), nullptr);
  CCallContext outer(IID_IIviDriver, "IIviDriver", "Initialize");
  // Both contexts are declared outside the scopes because the list hands back their addresses, so
  // a context must outlive the scope that pushed it.
  CCallContext inner(IID_IIviDriverUtility, "IIviDriverUtility", "Reset");
  {
    CCallContextScope a(list, outer);
    EXPECT_EQ(list.GetCallContext(), &outer);
    {
      CCallContextScope b(list, inner);
      EXPECT_EQ(list.GetCallContext(), &inner);
      EXPECT_EQ(list.Depth(), 2u);
    }
    EXPECT_EQ(list.GetCallContext(), &outer);
  }
  EXPECT_EQ(list.GetCallContext(), nullptr);
  // A pop on an empty list (a broken call sequence) changes nothing.
  list.Pop();
  EXPECT_EQ(list.Depth(), 0u);
}

}  // namespace
}  // namespace mezt48
