/*
 * Pins down the contract of the typed value store through its public calls. GetEntry hands out a
 * pointer to the entry of a key, and the tests write and read through that pointer and check the
 * HRESULT together with the output variable. Each test builds a store of its own, so no state
 * passes between them and they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/value_store.h"

namespace mezt48 {
namespace {

// The fixed underlying type makes every LONG value a valid PolarityEnum, so casting a number
// without an enumerator, such as 77, is well defined.
enum PolarityEnum : LONG { Normal = 0, Reverse = 1 };

TEST(ValueStore, EntriesAreMadeInvalidAndKeepWhatIsWritten) {
  CValueStore store;
  CCacheEntry<double>* d = nullptr;
  ASSERT_EQ(store.GetEntry("IMelcaroZt48SourceACW.Voltage", &d), S_OK);
  double value = 42.0;
  EXPECT_EQ(d->TryGetValue(&value), S_FALSE);
  EXPECT_EQ(value, 42.0);  // untouched while not written
  // 1e300 is far beyond the range of a float (about 3.4e38), so a store that narrowed the value
  // could not return it equal.
  EXPECT_EQ(d->SetValue(1e300), S_OK);
  CCacheEntry<double>* again = nullptr;
  ASSERT_EQ(store.GetEntry("IMelcaroZt48SourceACW.Voltage", &again), S_OK);
  EXPECT_EQ(again, d);
  EXPECT_EQ(again->TryGetValue(&value), S_OK);
  EXPECT_EQ(value, 1e300);
  EXPECT_EQ(store.Size(), 1u);

  // Keys are compared exactly.
  CCacheEntry<double>* other = nullptr;
  ASSERT_EQ(store.GetEntry("imelcarozt48sourceacw.voltage", &other), S_OK);
  EXPECT_NE(other, d);
}

TEST(ValueStore, AKeyKeepsItsTypeAndNeverReinterprets) {
  CValueStore store;
  CCacheEntry<LONG>* l = nullptr;
  ASSERT_EQ(store.GetEntry("K", &l), S_OK);
  l->SetValue(7);
  CCacheEntry<PolarityEnum>* e = nullptr;
  // The enumeration has LONG as its underlying type, so size and bits would match; the refusal
  // shows that the exact C++ type counts. The caller's pointer stays null.
  EXPECT_EQ(store.GetEntry("K", &e), E_UNEXPECTED);
  EXPECT_EQ(e, nullptr);
  CCacheEntry<short>* s = nullptr;
  EXPECT_EQ(store.GetEntry("K", &s), E_UNEXPECTED);
  CCacheEntry<BSTR>* b = nullptr;
  EXPECT_EQ(store.GetEntry("K", &b), E_UNEXPECTED);
}

TEST(ValueStore, EnumerationValuesAreStoredUnchecked) {
  CValueStore store;
  CCacheEntry<PolarityEnum>* e = nullptr;
  ASSERT_EQ(store.GetEntry("IMelcaroZt48Output.Polarity", &e), S_OK);
  e->SetValue(static_cast<PolarityEnum>(77));
  PolarityEnum v = Normal;
  EXPECT_EQ(e->TryGetValue(&v), S_OK);
  EXPECT_EQ(v, 77);
}

TEST(ValueStore, StringsAreCopiedWholeAndNullStaysNull) {
  CValueStore store;
  CCacheEntry<BSTR>* s = nullptr;
  ASSERT_EQ(store.GetEntry("IMelcaroZt48Program.Selected", &s), S_OK);
  // The explicit length of 5 carries the embedded NUL; a copy that stopped at the terminator would
  // keep only "ab" and fail the comparison below.
  BStr written(std::u16string_view(u"ab\0cd", 5));
  ASSERT_EQ(s->SetValue(written.Get()), S_OK);
  written = BStr(std::string_view("changed"));  // the entry kept its own copy
  BStr read;
  ASSERT_EQ(s->TryGetValue(read.Out()), S_OK);
  EXPECT_EQ(read.View(), std::u16string_view(u"ab\0cd", 5));
  BStr second;
  ASSERT_EQ(s->TryGetValue(second.Out()), S_OK);
  EXPECT_NE(second.Get(), read.Get());  // every read is a new string

  ASSERT_EQ(s->SetValue(nullptr), S_OK);
  // Starting from a non-null dummy proves that the read itself writes the null; a read that left
  // the variable alone would fail here.
  BSTR null = reinterpret_cast<BSTR>(0x1);
  ASSERT_EQ(s->TryGetValue(&null), S_OK);
  EXPECT_EQ(null, nullptr);

  BStr empty(u"");
  ASSERT_EQ(s->SetValue(empty.Get()), S_OK);
  ASSERT_EQ(s->TryGetValue(read.Out()), S_OK);
  ASSERT_NE(read.Get(), nullptr) << "an empty string is not null";
  EXPECT_EQ(read.Length(), 0u);
}

TEST(ValueStore, InvalidateKeepsTheEntriesButDropsTheValues) {
  CValueStore store;
  CCacheEntry<short>* b = nullptr;
  CCacheEntry<BSTR>* s = nullptr;
  ASSERT_EQ(store.GetEntry("A.B", &b), S_OK);
  ASSERT_EQ(store.GetEntry("A.S", &s), S_OK);
  b->SetValue(VARIANT_FALSE);
  BStr text(std::string_view("x"));
  s->SetValue(text.Get());
  store.InvalidateAll();
  EXPECT_EQ(store.Size(), 2u);
  short v = 5;
  EXPECT_EQ(b->TryGetValue(&v), S_FALSE);
  EXPECT_EQ(v, 5);
  BSTR out = nullptr;
  EXPECT_EQ(s->TryGetValue(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  // The pointer fetched before InvalidateAll is used again without a new GetEntry: invalidating
  // keeps entries at their address, and one write makes them readable again.
  b->SetValue(VARIANT_TRUE);
  EXPECT_EQ(b->TryGetValue(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
}

}  // namespace
}  // namespace mezt48
