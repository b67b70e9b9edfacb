/*
 * Checks conversion between a GUID and its text in both directions, through the char helpers of
 * mezt48 and through StringFromGUID2 and CLSIDFromString on wide text. One sample constant is the
 * expected result of each good parse and also the value that a refused parse must leave in place.
 */
#include <gtest/gtest.h>

#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

namespace {

constexpr GUID kSample = mezt48::MakeGuid("1cf2b120-547d-101b-8e65-08002b2bd119");

TEST(Guid, FormatsRegistryFormInUpperCase) {
  // 38 characters including the braces, plus the terminating null.
  char text[39];
  mezt48::GuidToString(kSample, text);
  EXPECT_STREQ(text, "{1CF2B120-547D-101B-8E65-08002B2BD119}");
  OLECHAR wide[39];
  EXPECT_EQ(StringFromGUID2(kSample, wide, 39), 39);
  // One unit short, so nothing is converted and the text of the call before is still there for the
  // next check.
  EXPECT_EQ(StringFromGUID2(kSample, wide, 38), 0);
  EXPECT_EQ(std::u16string(wide), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
}

TEST(Guid, ParsesWithAndWithoutBraces) {
  GUID g{};
  ASSERT_TRUE(mezt48::GuidFromString("{1CF2B120-547D-101B-8E65-08002B2BD119}", 38, &g));
  EXPECT_TRUE(IsEqualGUID(g, kSample));
  // The helper takes 36 characters without braces as well, while CLSIDFromString refuses that
  // form, as the malformed cases show.
  ASSERT_TRUE(mezt48::GuidFromString("1cf2b120-547d-101b-8e65-08002b2bd119", 36, &g));
  EXPECT_TRUE(IsEqualGUID(g, kSample));
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(u"{1CF2B120-547D-101B-8E65-08002B2BD119}", &c), S_OK);
  EXPECT_TRUE(IsEqualGUID(c, kSample));
}

class GuidRejects : public ::testing::TestWithParam<const char16_t*> {};
TEST_P(GuidRejects, Text) {
  // Starts from a value other than zero so that a partial write would show.
  CLSID c = kSample;
  EXPECT_EQ(CLSIDFromString(GetParam(), &c), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsEqualGUID(c, kSample)) << "output untouched on failure";
}
INSTANTIATE_TEST_SUITE_P(Malformed, GuidRejects,
                         ::testing::Values(u"", u"{}", u"1CF2B120-547D-101B-8E65-08002B2BD119",
                                           u"{1CF2B120-547D-101B-8E65-08002B2BD11}",
                                           u"{1CF2B120-547D-101B-8E65-08002B2BD1190}",
                                           u"{1CF2B120+547D-101B-8E65-08002B2BD119}",
                                           u"{1CF2B12G-547D-101B-8E65-08002B2BD119}",
                                           u"(1CF2B120-547D-101B-8E65-08002B2BD119)"));

TEST(Guid, NullAndEquality) {
  EXPECT_TRUE(IsEqualGUID(GUID_NULL, GUID{}));
  EXPECT_FALSE(IsEqualGUID(GUID_NULL, kSample));
  EXPECT_EQ(CLSIDFromString(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
