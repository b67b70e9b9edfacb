/*
 * Exercises the SAFEARRAY functions: creation, bounds, element access, copying, locking, resizing
 * and destruction. Arrays are held by SafeArrayPtr, filled by index and read back through
 * SafeArrayGetElement or the raw data, and refused calls are checked by their HRESULT. Two
 * parameterized suites cover the element types that can be created and the requests that must give
 * null. Ownership shows in reference counts and Counted::alive, and for strings in a leak
 * sanitizer when the tests run under one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mezt48/platform/oleauto.h"
#include "platform/test_objects.h"

namespace {

using mezt48::BStr;
using mezt48::SafeArrayPtr;
using mezt48::Variant;
using mezt48::test::Counted;

// An element type that can be created, with the size and ownership flag the array must report.
// Pointer and VARIANT sizes come from sizeof, so the table holds for 32-bit and 64-bit builds.
struct ElementType {
  VARTYPE vt;
  UINT size;
  USHORT ownership;  // FADF_ flag of owned elements, 0 for plain data
};

class SafeArrayTypes : public ::testing::TestWithParam<ElementType> {};

TEST_P(SafeArrayTypes, CreateDescribesTheArray) {
  const auto& t = GetParam();
  // Each bound is a count and a lower bound, and the upper bound is lower + count - 1: -1 + 3 - 1
  // = 1 and 10 + 2 - 1 = 11.
  SAFEARRAYBOUND bounds[2] = {{3, -1}, {2, 10}};
  SafeArrayPtr a(SafeArrayCreate(t.vt, 2, bounds));
  ASSERT_TRUE(a);
  EXPECT_EQ(SafeArrayGetDim(a.Get()), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(a.Get()), t.size);
  EXPECT_EQ(a.Get()->cbElements, t.size);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(a.Get(), &vt), S_OK);
  EXPECT_EQ(vt, t.vt);
  // The mask drops unrelated feature bits, so only the kind of owned element is compared.
  EXPECT_EQ(a.Get()->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT), t.ownership);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 1, &hi), S_OK);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 1);
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 2, &hi), S_OK);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 11);
  // Bounds are stored in dimension order.
  EXPECT_EQ(a.Get()->rgsabound[0].cElements, 3u);
  // Elements start zeroed (VT_EMPTY for variants, null strings and objects).
  void* data = nullptr;
  // Access takes a lock, and a locked array refuses destruction, so the unaccess below must come
  // before the holder goes out of scope.
  ASSERT_EQ(SafeArrayAccessData(a.Get(), &data), S_OK);
  // 3 * 2 = 6 elements in all.
  std::vector<char> zeros(6 * t.size, 0);
  EXPECT_EQ(std::memcmp(data, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), S_OK);
  // A copy has the same description.
  SafeArrayPtr copy;
  ASSERT_EQ(SafeArrayCopy(a.Get(), copy.Out()), S_OK);
  ASSERT_EQ(SafeArrayGetVartype(copy.Get(), &vt), S_OK);
  EXPECT_EQ(vt, t.vt);
  EXPECT_EQ(SafeArrayGetElemsize(copy.Get()), t.size);
  ASSERT_EQ(SafeArrayGetUBound(copy.Get(), 2, &hi), S_OK);
  EXPECT_EQ(hi, 11);
}
// Tests are named by the number of the type, and gtest needs distinct names within a suite, so a
// type can be listed only once.
INSTANTIATE_TEST_SUITE_P(
    Elements, SafeArrayTypes,
    ::testing::Values(ElementType{VT_UI1, 1, 0}, ElementType{VT_I1, 1, 0}, ElementType{VT_I2, 2, 0},
                      ElementType{VT_UI2, 2, 0}, ElementType{VT_I4, 4, 0}, ElementType{VT_UI4, 4, 0},
                      ElementType{VT_INT, 4, 0}, ElementType{VT_UINT, 4, 0}, ElementType{VT_I8, 8, 0},
                      ElementType{VT_UI8, 8, 0}, ElementType{VT_R4, 4, 0}, ElementType{VT_R8, 8, 0},
                      ElementType{VT_BOOL, 2, 0}, ElementType{VT_ERROR, 4, 0}, ElementType{VT_DATE, 8, 0},
                      ElementType{VT_CY, 8, 0}, ElementType{VT_BSTR, sizeof(BSTR), FADF_BSTR},
                      ElementType{VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
                      ElementType{VT_DISPATCH, sizeof(void*), FADF_DISPATCH},
                      ElementType{VT_VARIANT, sizeof(VARIANT), FADF_VARIANT}),
    [](const auto& info) { return "vt" + std::to_string(info.param.vt); });

// A creation request that must be refused. An empty bounds list is passed on as a null pointer.
struct BadCreate {
  const char* name;
  VARTYPE vt;
  std::vector<SAFEARRAYBOUND> bounds;
  UINT dims;  // passed as given, so it may disagree with bounds.size()
};

class SafeArrayRefuses : public ::testing::TestWithParam<BadCreate> {};
TEST_P(SafeArrayRefuses, Create) {
  const auto& c = GetParam();
  EXPECT_EQ(SafeArrayCreate(c.vt, c.dims, c.bounds.empty() ? nullptr : c.bounds.data()), nullptr);
}
// A count must fit in a LONG, and so must the upper bound: 0x7FFFFFFF + 2 - 1 does not, nor does
// INT32_MIN - 1 for an empty dimension. The data must stay under 4 GiB: 0x10000000 variants of 16
// bytes or more reach it, and 0x10000 * 0x10000 * 8 bytes are 32 GiB. Three counts of 0x7FFFFFFF
// multiply to almost 2^93, so the size has to be checked while multiplying, not from a 64-bit
// product at the end.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SafeArrayRefuses,
    ::testing::Values(BadCreate{"no_dimensions", VT_I4, {{1, 0}}, 0}, BadCreate{"null_bounds", VT_I4, {}, 1},
                      BadCreate{"too_many_dimensions", VT_I4, {{1, 0}}, 0x10000},
                      BadCreate{"empty_type", VT_EMPTY, {{1, 0}}, 1}, BadCreate{"null_type", VT_NULL, {{1, 0}}, 1},
                      BadCreate{"decimal", VT_DECIMAL, {{1, 0}}, 1},
                      BadCreate{"array_flag", VT_ARRAY | VT_I4, {{1, 0}}, 1},
                      BadCreate{"byref_flag", VT_BYREF | VT_I4, {{1, 0}}, 1},
                      BadCreate{"unknown_type", 0x0FFF, {{1, 0}}, 1},
                      BadCreate{"negative_count", VT_I4, {{0xFFFFFFFFu, 0}}, 1},
                      BadCreate{"count_past_long", VT_UI1, {{0x80000001u, 0}}, 1},
                      BadCreate{"upper_bound_past_long", VT_UI1, {{2, 0x7FFFFFFF}}, 1},
                      BadCreate{"empty_below_long", VT_UI1, {{0, INT32_MIN}}, 1},
                      BadCreate{"size_past_4gib", VT_VARIANT, {{0x10000000u, 0}}, 1},
                      BadCreate{"product_past_4gib", VT_R8, {{0x10000u, 0}, {0x10000u, 0}}, 2},
                      BadCreate{"product_wraps_64_bits", VT_UI1,
                                {{0x7FFFFFFFu, 0}, {0x7FFFFFFFu, 0}, {0x7FFFFFFFu, 0}}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLowerBound) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_R8, 0, 0));
  ASSERT_TRUE(a);
  // Starting values that neither bound has, so a call that wrote nothing would be noticed.
  LONG lo = 7, hi = 7;
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, -1);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.Get(), &data), S_OK);
  // Even with no elements the data pointer is set, so null does not mean an empty array here.
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), S_OK);
  LONG i = 0;
  double x = 0;
  // The range 0 to -1 contains no index, so the lower bound itself is refused too.
  EXPECT_EQ(SafeArrayGetElement(a.Get(), &i, &x), DISP_E_BADINDEX);
  // Extremes of LONG that still fit.
  SafeArrayPtr top(SafeArrayCreateVector(VT_UI1, INT32_MAX, 1));
  ASSERT_TRUE(top);
  // With a count of 1 both bounds are equal. Adding the count in 32 bits before subtracting 1
  // would overflow here.
  ASSERT_EQ(SafeArrayGetUBound(top.Get(), 1, &hi), S_OK);
  EXPECT_EQ(hi, INT32_MAX);
  SafeArrayPtr bottom(SafeArrayCreateVector(VT_UI1, INT32_MIN, 1));
  ASSERT_TRUE(bottom);
  ASSERT_EQ(SafeArrayGetUBound(bottom.Get(), 1, &hi), S_OK);
  EXPECT_EQ(hi, INT32_MIN);
}

TEST(SafeArray, BoundQueriesCheckTheirArguments) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_I4, 0, 2));
  LONG x = 0;
  // Dimensions are numbered from 1, so 0 is refused, and so is 2 for an array with a single
  // dimension.
  EXPECT_EQ(SafeArrayGetLBound(a.Get(), 0, &x), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a.Get(), 2, &x), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &x), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(a.Get(), 1, nullptr), E_INVALIDARG);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(a.Get(), nullptr), E_INVALIDARG);
  // These two return a plain number and have no HRESULT to report with, so a null array reads as
  // 0.
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  // Destroying null succeeds, so cleanup code needs no check of its own.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, MultiDimensionalLayoutHasFirstDimensionFastest) {
  SAFEARRAYBOUND bounds[3] = {{2, 1}, {3, 0}, {2, -5}};
  SafeArrayPtr a(SafeArrayCreate(VT_I4, 3, bounds));
  ASSERT_TRUE(a);
  for (LONG k = -5; k <= -4; ++k)
    for (LONG j = 0; j <= 2; ++j)
      for (LONG i = 1; i <= 2; ++i) {
        LONG idx[3] = {i, j, k};
        // The digits spell out the index: {2, 1, -4} stores 2 * 100 + 1 * 10 + 1 = 211.
        LONG value = i * 100 + j * 10 + (k + 5);
        ASSERT_EQ(SafeArrayPutElement(a.Get(), idx, &value), S_OK);
      }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.Get(), reinterpret_cast<void**>(&data)), S_OK);
  // 2 * 3 * 2 = 12 elements, copied out while the lock is still held.
  std::vector<LONG> flat(data, data + 12);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), S_OK);
  // The position is (i - 1) + 2 * j + 6 * (k + 5). For {2, 1, -4} that is 1 + 2 + 6 = 9, where 211
  // stands.
  EXPECT_EQ(flat, (std::vector<LONG>{100, 200, 110, 210, 120, 220, 101, 201, 111, 211, 121, 221}));
  LONG idx[3] = {2, 1, -4};
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(a.Get(), idx, &p), S_OK);
  EXPECT_EQ(*static_cast<LONG*>(p), 211);
  LONG out = 0;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), idx, &out), S_OK);
  EXPECT_EQ(out, 211);
  // Each index is one step outside a single bound while the other two stay valid, so all three
  // dimensions are tested at both ends.
  for (auto bad : {std::vector<LONG>{0, 0, -5}, {3, 0, -5}, {1, -1, -5}, {1, 3, -5}, {1, 0, -6}, {1, 0, -3}}) {
    EXPECT_EQ(SafeArrayGetElement(a.Get(), bad.data(), &out), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(a.Get(), bad.data(), &out), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPtrOfIndex(a.Get(), bad.data(), &p), DISP_E_BADINDEX);
  }
  EXPECT_EQ(SafeArrayGetElement(a.Get(), nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(a.Get(), idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(a.Get(), idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(nullptr, idx, &out), E_INVALIDARG);
}

TEST(SafeArray, BstrElementsAreOwnedCopies) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 3));
  BStr text("hello");
  LONG i = 0;
  // For strings the value argument is the BSTR itself, not its address, whereas
  // SafeArrayGetElement writes to a BSTR variable.
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, text.Get()), S_OK);
  BSTR stored = nullptr;
  // What comes back is the address of the element slot, not the string, so the check below casts
  // it to BSTR* and reads through it.
  ASSERT_EQ(SafeArrayPtrOfIndex(a.Get(), &i, reinterpret_cast<void**>(&stored)), S_OK);
  EXPECT_NE(*reinterpret_cast<BSTR*>(stored), text.Get()) << "the array keeps its own copy";
  // Replacing frees the old copy (the sanitizer reports a leak otherwise).
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, odd), S_OK);
  // The array copied the string, so the caller still has to free its own.
  SysFreeString(odd);
  BStr out;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &i, out.Out()), S_OK);
  // Three bytes are one and a half UTF-16 units, so a copy sized by character count would lose the
  // last byte.
  EXPECT_EQ(SysStringByteLen(out.Get()), 3u);
  // Null strings are stored and read as null.
  i = 1;
  // Null is a valid string value, unlike the null element pointer that a VT_I4 array refuses.
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, nullptr), S_OK);
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &i, out.Out()), S_OK);
  EXPECT_EQ(out.Get(), nullptr);
  i = 2;
  // The temporary BStr lives until the call has returned, which is long enough because the array
  // copies the text.
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, BStr("last").Get()), S_OK);
  SafeArrayPtr copy;
  ASSERT_EQ(SafeArrayCopy(a.Get(), copy.Out()), S_OK);
  ASSERT_EQ(SafeArrayGetElement(copy.Get(), &i, out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "last");
}

TEST(SafeArray, InterfaceAndVariantElementsAreReleased) {
  // The counter is shared by the whole test program, so an object left over from elsewhere fails
  // here rather than at the end.
  ASSERT_EQ(Counted::alive, 0);
  {
    SafeArrayPtr objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    IUnknown* first = Counted::New();
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(objects.Get(), &i, first), S_OK);
    // One reference from New and one held by the array.
    EXPECT_EQ(static_cast<Counted*>(first)->RefCount(), 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects.Get(), &i, &out), S_OK);
    EXPECT_EQ(out, first);
    // Reading an element gives the caller a reference of its own, which the Release below returns.
    EXPECT_EQ(static_cast<Counted*>(first)->RefCount(), 3u);
    out->Release();
    first->Release();
    // Replacing an element releases the old object.
    IUnknown* second = Counted::New();
    // The array holds the last reference to the first object, so overwriting the slot destroys it
    // and only the second stays alive.
    ASSERT_EQ(SafeArrayPutElement(objects.Get(), &i, second), S_OK);
    second->Release();
    EXPECT_EQ(Counted::alive, 1);

    SafeArrayPtr variants(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    Variant holder;
    holder.vt = VT_UNKNOWN;
    // The holder takes over the reference that New returns, so there is no matching Release here.
    holder.punkVal = Counted::New();
    ASSERT_EQ(SafeArrayPutElement(variants.Get(), &i, &holder), S_OK);
    i = 1;
    Variant text("text");
    ASSERT_EQ(SafeArrayPutElement(variants.Get(), &i, &text), S_OK);
    VARIANT got;  // overwritten without being cleared
    // With this invalid type in place, the successful read shows that the old content is not
    // looked at. A caller whose variant owns something must therefore clear it first.
    got.vt = 0xFFFF;
    ASSERT_EQ(SafeArrayGetElement(variants.Get(), &i, &got), S_OK);
    EXPECT_EQ(mezt48::BstrToUtf8(got.bstrVal), "text");
    // A plain VARIANT has no destructor, so the copied text is freed by hand.
    VariantClear(&got);
    SafeArrayPtr copy;
    ASSERT_EQ(SafeArrayCopy(variants.Get(), copy.Out()), S_OK);
    // The three references belong to holder, the element of variants and its duplicate in copy.
    EXPECT_EQ(static_cast<Counted*>(holder.punkVal)->RefCount(), 3u);
    // The second object, still in objects, and the one in holder.
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(SafeArray, LocksGuardDestroyAndRedim) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_I4, 0, 4));
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.Get(), &data), S_OK);
  ASSERT_EQ(SafeArrayLock(a.Get()), S_OK);
  // Accessing the data counts as a lock, so it adds to the explicit one.
  EXPECT_EQ(a.Get()->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(a.Get()), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND b{8, 0};
  EXPECT_EQ(SafeArrayRedim(a.Get(), &b), DISP_E_ARRAYISLOCKED);
  // Element access works while the data is locked.
  LONG i = 3, v = 5;
  EXPECT_EQ(SafeArrayPutElement(a.Get(), &i, &v), S_OK);
  EXPECT_EQ(static_cast<LONG*>(data)[3], 5);
  EXPECT_EQ(SafeArrayUnlock(a.Get()), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), S_OK);
  // The count is back at 0, and one more unlock is reported instead of wrapping the unsigned
  // counter.
  EXPECT_EQ(SafeArrayUnlock(a.Get()), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(a.Get(), nullptr), E_INVALIDARG);
  // The refused access must not leave a lock behind, or the holder could not destroy the array.
  EXPECT_EQ(a.Get()->cLocks, 0u);
}

TEST(SafeArray, RedimChangesTheLastDimension) {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
  SafeArrayPtr a(SafeArrayCreate(VT_BSTR, 2, bounds));
  for (LONG j = 0; j < 3; ++j)
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      std::string text = std::to_string(i) + std::to_string(j);
      ASSERT_EQ(SafeArrayPutElement(a.Get(), idx, BStr(text).Get()), S_OK);
    }
  // Shrink: the dropped strings are freed (the sanitizer checks), the rest stay.
  SAFEARRAYBOUND shrink{2, 5};
  ASSERT_EQ(SafeArrayRedim(a.Get(), &shrink), S_OK);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 2, &hi), S_OK);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 6);
  BStr out;
  // Changing the lower bound renumbers the columns without moving them: old columns 0 and 1 are
  // now 5 and 6, so this reads the string stored at {1, 1}.
  LONG idx[2] = {1, 6};
  ASSERT_EQ(SafeArrayGetElement(a.Get(), idx, out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "11");
  // Grow: new elements are empty.
  SAFEARRAYBOUND grow{4, 5};
  ASSERT_EQ(SafeArrayRedim(a.Get(), &grow), S_OK);
  // Four columns from 5 end at 8, which did not exist before growing. Column 5 is still the
  // original column 0, so {1, 5} reads "10" further down.
  idx[1] = 8;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), idx, out.Out()), S_OK);
  EXPECT_EQ(out.Get(), nullptr);
  idx[1] = 5;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), idx, out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "10");
  // To nothing and back.
  SAFEARRAYBOUND none{0, 0};
  // A count of 0 drops the remaining strings but keeps the descriptor, so the array can grow
  // again.
  ASSERT_EQ(SafeArrayRedim(a.Get(), &none), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 2, &hi), S_OK);
  EXPECT_EQ(hi, -1);
  SAFEARRAYBOUND one{1, 0};
  ASSERT_EQ(SafeArrayRedim(a.Get(), &one), S_OK);
  // Refusals leave the array as it was.
  SAFEARRAYBOUND negative{0xFFFFFFFFu, 0};
  EXPECT_EQ(SafeArrayRedim(a.Get(), &negative), E_INVALIDARG);
  // 0x40000000 columns of 2 strings are 2^31 pointers, which take 8 GiB at 4 bytes each and 16 GiB
  // at 8.
  SAFEARRAYBOUND huge{0x40000000u, 0};
  EXPECT_EQ(SafeArrayRedim(a.Get(), &huge), E_INVALIDARG);
  EXPECT_EQ(SafeArrayRedim(a.Get(), nullptr), E_INVALIDARG);
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 2, &hi), S_OK);
  EXPECT_EQ(hi, 0);
  a.Get()->fFeatures |= FADF_FIXEDSIZE;
  // The bound itself was accepted earlier, so the refusal comes from the flag, and E_FAIL tells it
  // apart from a bad argument.
  EXPECT_EQ(SafeArrayRedim(a.Get(), &grow), E_FAIL);
  SafeArrayPtr copy;
  ASSERT_EQ(SafeArrayCopy(a.Get(), copy.Out()), S_OK);
  EXPECT_TRUE(copy.Get()->fFeatures & FADF_FIXEDSIZE) << "a copy stays fixed-size";
}

TEST(SafeArray, CopyIsIndependent) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_R8, 1, 3));
  for (LONG i = 1; i <= 3; ++i) {
    // Multiples of 1.5 are exact in binary, so the comparison with 3.0 below can be exact.
    double x = i * 1.5;
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, &x), S_OK);
  }
  SafeArrayPtr copy;
  ASSERT_EQ(SafeArrayCopy(a.Get(), copy.Out()), S_OK);
  LONG i = 2;
  double changed = -1;
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, &changed), S_OK);
  double x = 0;
  ASSERT_EQ(SafeArrayGetElement(copy.Get(), &i, &x), S_OK);
  EXPECT_EQ(x, 3.0);
  // Starts as a non-null pointer to show that copying a null array writes null. It is a second
  // name for the array and owns nothing.
  SAFEARRAY* none = a.Get();
  ASSERT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(SafeArrayCopy(a.Get(), nullptr), E_INVALIDARG);
}

// An array over memory of its creator's own (FADF_STATIC): its elements
// are that memory, which destroying the array leaves as it is (the
// sanitizer reports a free of memory not from malloc), and which cannot be
// resized.
TEST(SafeArray, ArrayOverMemoryOfItsOwnLeavesTheMemory) {
  unsigned char memory[4] = {1, 2, 3, 4};
  SAFEARRAY* raw = nullptr;
  // Only the descriptor is allocated, so the data pointer and the bounds are filled in by hand
  // below.
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &raw), S_OK);
  SafeArrayPtr a(raw);
  // This must be set before the holder destroys the array, because the memory is on the stack and
  // must not be freed with the descriptor.
  raw->fFeatures |= FADF_STATIC;
  raw->pvData = memory;
  raw->rgsabound[0] = SAFEARRAYBOUND{3, 0};
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(raw, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  LONG i = 2;
  unsigned char third = 0;
  ASSERT_EQ(SafeArrayGetElement(raw, &i, &third), S_OK);
  EXPECT_EQ(third, 3);
  SAFEARRAYBOUND more{4, 0};
  // Four bytes would fit in the memory, but the array cannot know that, so it refuses.
  EXPECT_EQ(SafeArrayRedim(raw, &more), E_FAIL);
  a.Reset();
  EXPECT_EQ(memory[3], 4);
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 0, &raw), E_INVALIDARG);
  // The variable still held the address of the descriptor that Reset destroyed, and the failed
  // call replaces it with null.
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, nullptr), E_INVALIDARG);
}

TEST(SafeArray, HolderReleases) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 1));
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, BStr("x").Get()), S_OK);
  SafeArrayPtr b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  // Detach gives up ownership without destroying, so the raw pointer must go back to a holder or
  // be destroyed by hand.
  SAFEARRAY* raw = b.Detach();
  EXPECT_FALSE(b);
  b.Reset(raw);
  b.Reset();  // the sanitizer reports a leak when the element is not freed
  EXPECT_FALSE(b);
}

}  // namespace
