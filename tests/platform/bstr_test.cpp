/*
 * Checks the BSTR functions, the BStr holder that owns such strings, and the conversions between
 * UTF-8 and UTF-16. Tests on raw strings allocate, inspect and free by hand, while a BStr frees
 * what it holds unless Detach hands it on. The conversion tables share one case type: well-formed
 * text must survive both directions, and malformed text must turn into a fixed run of U+FFFD. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "mezt48/platform/oleauto.h"

namespace {

using mezt48::BStr;

// Reads the byte count stored in the four bytes before the characters. The string must not be
// null. memcpy avoids reading the characters' memory through a pointer of another type.
std::uint32_t Prefix(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - 4, 4);
  return n;
}

TEST(Bstr, LayoutHasBytePrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  // Three characters of two bytes make 6; the terminator is not counted.
  EXPECT_EQ(Prefix(s), 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);
}

TEST(Bstr, EmbeddedNulsSurviveAllocationAndCopy) {
  // The array has no terminator, so the length passed to SysAllocStringLen alone says where the
  // text ends.
  const char16_t text[] = {u'a', 0, u'b', 0, u'c'};
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  // Both views are given their length, since one built from the bare pointer would end at the
  // first NUL and compare just "a".
  EXPECT_EQ(std::u16string_view(s, 5), std::u16string_view(text, 5));
  BStr copy(mezt48::BstrView(s));
  EXPECT_EQ(copy.Length(), 5u);
  EXPECT_EQ(copy.View(), std::u16string_view(text, 5));
  SysFreeString(s);
}

TEST(Bstr, OddByteLengthsKeepEveryByte) {
  BSTR s = SysAllocStringByteLen("hello", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 5u);
  // 5 bytes hold two whole characters, as 5 / 2 rounds down to 2; the last byte shows in the byte
  // length alone.
  EXPECT_EQ(SysStringLen(s), 2u);
  EXPECT_EQ(std::memcmp(s, "hello", 5), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(s)[5], 0);
  // Bytes 4 and 5 form s[2], which still contains the "o". The first character wholly after the
  // text is s[3], bytes 6 and 7, so the allocation must reach that far.
  EXPECT_EQ(s[3], u'\0') << "the character after the bytes is a NUL";
  // Copies made by the holder keep the odd length.
  BStr held = BStr::Attach(s);
  // The holder now owns s, so the test must not free it; the string from Copy below is the
  // caller's own and is freed.
  BStr copy = held;
  EXPECT_EQ(SysStringByteLen(copy.Get()), 5u);
  BSTR out = held.Copy();
  EXPECT_EQ(SysStringByteLen(out), 5u);
  EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
  SysFreeString(out);
}

TEST(Bstr, NullInputs) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A null source gives zeroed contents of the requested length.
  BSTR z = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 4u);
  // Five characters are read for a length of 4: the last is the terminator.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(z[i], 0);
  SysFreeString(z);
  BSTR b = SysAllocStringByteLen(nullptr, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  SysFreeString(b);
  // The null here is the address of the BSTR, not the text. There is nowhere to store a result, so
  // the call reports failure with 0.
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST(Bstr, LengthsThatDoNotFitThePrefixAreRefused) {
  // 0x80000000 characters need 2^32 bytes, one more than a 32-bit prefix can state; cut to 32 bits
  // the size would be 0. The next length doubles to 0x1FFFFFFFE and would be cut to 0xFFFFFFFE.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  // This byte count would itself fit in 32 bits, yet it is refused as well.
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
  BSTR s = SysAllocString(u"keep");
  EXPECT_EQ(SysReAllocStringLen(&s, nullptr, 0xFFFFFFFFu), 0);
  EXPECT_EQ(mezt48::BstrView(s), u"keep") << "a failed reallocation leaves the string";
  SysFreeString(s);
}

// A text longer than a BSTR holds is no string: the holder throws rather
// than hold a null one (or, past 2^32 characters, a cut one). The text
// lies in memory that is mapped and never touched, so it takes none.
TEST(Bstr, AHolderRefusesATextLongerThanABstrHolds) {
  const std::size_t chars = std::size_t{mezt48::kBstrMaxLength} + 1;
  void* text = mmap(nullptr, chars * sizeof(char16_t), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A system that won't map this much address space skips the test, since that says nothing about
  // BStr.
  if (text == MAP_FAILED) GTEST_SKIP() << "no room for the mapping: " << std::strerror(errno);
  EXPECT_THROW(BStr(std::u16string_view(static_cast<const char16_t*>(text), chars)), std::bad_array_new_length);
  munmap(text, chars * sizeof(char16_t));
}

TEST(Bstr, ReallocationReplacesAndMayReadItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  // The new text lies inside the string being replaced: offset 6 is the "w". The characters must
  // be copied before the old string is freed, or they would be read from released memory.
  ASSERT_EQ(SysReAllocString(&s, s + 6), 1);
  EXPECT_EQ(mezt48::BstrView(s), u"world");
  ASSERT_EQ(SysReAllocStringLen(&s, s + 1, 3), 1);
  EXPECT_EQ(mezt48::BstrView(s), u"orl");
  // A null text keeps the old contents up to the new length.
  ASSERT_EQ(SysReAllocStringLen(&s, nullptr, 5), 1);
  // Growing from 3 to 5 characters adds two zeros, and the view needs its explicit length to
  // include them.
  EXPECT_EQ(mezt48::BstrView(s), std::u16string_view(u"orl\0\0", 5));
  ASSERT_EQ(SysReAllocStringLen(&s, nullptr, 2), 1);
  EXPECT_EQ(mezt48::BstrView(s), u"or");
  // Unlike SysReAllocStringLen, this call does not keep the old contents for a null text: the
  // length drops to 0.
  ASSERT_EQ(SysReAllocString(&s, nullptr), 1);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
  // A null BSTR is a valid start, and the call then works as a plain allocation.
  BSTR empty = nullptr;
  ASSERT_EQ(SysReAllocString(&empty, u"new"), 1);
  EXPECT_EQ(mezt48::BstrView(empty), u"new");
  SysFreeString(empty);
}

TEST(Bstr, HolderOwnsAndHandsOver) {
  BStr a("grüße");
  EXPECT_EQ(a.Utf8(), "grüße");
  // Length counts UTF-16 units: the text has 5, though its UTF-8 form takes 7 bytes.
  EXPECT_EQ(a.Length(), 5u);
  // Ownership passes from a to raw and on to b without a copy. Between the two steps no holder
  // would free the string.
  BSTR raw = a.Detach();
  EXPECT_EQ(a.Get(), nullptr);
  BStr b = BStr::Attach(raw);
  BStr c;
  c = b;
  // Assignment makes a second string with the same text, so that b and c can each free their own.
  EXPECT_NE(c.Get(), b.Get());
  EXPECT_EQ(c.View(), b.View());
  BStr d(std::move(c));
  EXPECT_EQ(c.Get(), nullptr);
  EXPECT_EQ(d.Utf8(), "grüße");
  *d.Out() = SysAllocString(u"x");
  EXPECT_EQ(d.Utf8(), "x");
  EXPECT_EQ(BStr().Copy(), nullptr);
  // A null BSTR reads as empty text here, so a caller that must tell null from empty has to test
  // the pointer first.
  EXPECT_EQ(mezt48::BstrToUtf8(nullptr), "");
}

// The name becomes part of the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores. The texts are string objects because a case may contain a NUL.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text converts both ways unchanged.
class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};
TEST_P(Utf8RoundTrip, BothWays) {
  const auto& c = GetParam();
  EXPECT_EQ(mezt48::Utf8ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(mezt48::Utf16ToUtf8(c.utf16), c.utf8);
}
// The limits case takes the edges of the encoded lengths: U+007F is the last in one byte, U+07FF
// the last in two and U+0800 the first in three. U+D7FF and U+E000 lie on either side of the
// surrogates.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8RoundTrip,
    ::testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "SOUR:VOLT 1.5", u"SOUR:VOLT 1.5"},
                      Utf8Case{"nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"two_bytes", "\xC2\xB5\xC3\xBF", u"\u00B5\u00FF"},
                      Utf8Case{"three_bytes", "\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\uFFFF"},
                      Utf8Case{"limits", "\x7F\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
                               u"\u007F\u07FF\u0800\uD7FF\uE000"},
                      Utf8Case{"supplementary", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xF0\x90\x80\x80",
                               u"\U0001F600\U0010FFFF\U00010000"},
                      // An ASCII start, converted unit for unit, then the rest.
                      Utf8Case{"ascii_then_more", "SOUR:VOLT 1.5 \xC2\xB5s\xE2\x82\xAC x",
                               u"SOUR:VOLT 1.5 \u00B5s\u20AC x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Into a buffer of each size: the whole characters that fit, in order, and
// always the length of the whole text.
TEST(Utf16ToUtf8Buffer, TakesTheWholeCharactersThatFit) {
  const std::u16string text = u"VOLT \u00B5\U0001F600 A";
  const std::string whole = mezt48::Utf16ToUtf8(text);
  // The byte offsets where a character of `whole` ends.
  const std::size_t ends[] = {1, 2, 3, 4, 5, 7, 11, 12, 13};
  for (std::size_t room = 0; room <= whole.size() + 1; ++room) {
    char buffer[32] = {};
    // 99 is no possible result, so the check below also proves that written is set when the room
    // is 0.
    std::size_t written = 99;
    EXPECT_EQ(mezt48::Utf16ToUtf8(text, buffer, room, &written), whole.size()) << room;
    std::size_t expected = 0;
    // The ends rise, so the last one not above room wins. With room 10 that is 7: the four-byte
    // character starting there needs 11, and no part of it may be written.
    for (std::size_t end : ends)
      if (end <= room) expected = end;
    EXPECT_EQ(written, expected) << room;
    EXPECT_EQ(std::string(buffer, written), whole.substr(0, expected)) << room;
  }
}

// Malformed UTF-8: each maximal ill-formed piece becomes one U+FFFD and the
// text around it survives.
class Utf8Malformed : public ::testing::TestWithParam<Utf8Case> {};
// Just one direction is checked, because U+FFFD does not tell which bytes it replaced.
TEST_P(Utf8Malformed, BecomesReplacement) {
  EXPECT_EQ(mezt48::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}
// A piece runs as long as the bytes could still start a character. E2 82 at the end could, so both
// become one U+FFFD. After E0 the byte 80 is not allowed, so E0 80 AF is three pieces.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Malformed,
    ::testing::Values(Utf8Case{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"invalid_lead", "a\xFF\xFEz", u"a\uFFFD\uFFFDz"},
                      Utf8Case{"overlong_two", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Utf8Case{"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"truncated_at_end", "ab\xE2\x82", u"ab\uFFFD"},
                      Utf8Case{"truncated_before_ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
                      Utf8Case{"only_lead", "\xC3", u"\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(mezt48::Utf16ToUtf8(std::u16string(1, u'\xD800')), fffd);
  // The text is joined from parts because a "b" right after \xDC00 would be read as another hex
  // digit.
  EXPECT_EQ(mezt48::Utf16ToUtf8(std::u16string(u"a") + u'\xDC00' + u"b"), "a" + fffd + "b");
  EXPECT_EQ(mezt48::Utf16ToUtf8(std::u16string(u"\xD83D") + u"x"), fffd + "x");
  EXPECT_EQ(mezt48::Utf16ToUtf8(std::u16string(u"\xDE00\xD83D")), fffd + fffd);
}

TEST(Utf8, EveryByteSequenceConvertsWithoutFault) {
  // All two-byte inputs, and a sweep of three-byte ones: nothing crashes and
  // the result is valid UTF-16 that converts back to valid UTF-8.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The third byte is derived from the first two, which keeps the sweep at 65536 inputs: C3
      // and A9 give 1365 + 169 = 1534, whose low byte is FE.
      std::string in{static_cast<char>(a), static_cast<char>(b), static_cast<char>((a * 7 + b) & 0xFF)};
      std::u16string wide = mezt48::Utf8ToUtf16(in);
      // No input byte may yield more than one UTF-16 unit, so three bytes give at most three.
      ASSERT_LE(wide.size(), 3u);
      std::string back = mezt48::Utf16ToUtf8(wide);
      // Compared with wide, not with in: malformed input has already become U+FFFD, and from there
      // on the text must stay the same.
      ASSERT_EQ(mezt48::Utf8ToUtf16(back), wide);
    }
  }
}

TEST(Bstr, FromUtf8) {
  BSTR s = mezt48::BstrFromUtf8("\xE2\x82\xAC 5");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(mezt48::BstrView(s), u"\u20AC 5");
  EXPECT_EQ(mezt48::BstrToUtf8(s), "\xE2\x82\xAC 5");
  SysFreeString(s);
  BSTR empty = mezt48::BstrFromUtf8("");
  ASSERT_NE(empty, nullptr) << "empty text is an empty string, not null";
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

}  // namespace
