/*
 * Tests the component categories manager against a temporary registry: classes are registered
 * under categories through ICatRegister and found again through ICatInformation and its
 * enumerators. The fixture obtains both interfaces from one object, so what one writes the other
 * must read back. The tests cover batch reading, required categories, removal, per-user
 * registration, descriptions by locale and an unreadable registry. The last test takes the path of
 * a client, from a category to created objects to calls through IDispatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "com_test_support.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/oleauto.h"
#include "test_server.h"

namespace {

using mezt48::ComPtr;
using mezt48::RegKey;

constexpr CATID kListeners = mezt48::MakeGuid("5D6F0000-0000-4000-8000-000000000001");
constexpr CATID kOther = mezt48::MakeGuid("5D6F0000-0000-4000-8000-000000000002");
constexpr CATID kNeeded = mezt48::MakeGuid("5D6F0000-0000-4000-8000-000000000003");

// Puts n in the second group of the GUID, so class 1 is {5D6F1000-0001-4000-8000-000000000000},
// the text that the key paths below spell out. The field has 16 bits, so numbers above 65535 would
// repeat.
CLSID ClassNumber(int n) {
  CLSID c = mezt48::MakeGuid("5D6F1000-0000-4000-8000-000000000000");
  c.Data2 = static_cast<std::uint16_t>(n);
  return c;
}

class Categories : public mezt48::test::TempRegistry {
 protected:
  // The base class must run first: it points the runtime at the temporary folder, and
  // registrations made before that would go elsewhere.
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                               reinterpret_cast<void**>(reg_.GetAddressOf())),
              S_OK);
    ASSERT_EQ(reg_.As(&info_), S_OK);
  }
  // Registers classes 1..n in a class key each; the listener category for
  // those in `listeners`, kOther for the rest.
  void AddClasses(int n, const std::set<int>& listeners) {
    mezt48::RegistryBatch batch;
    for (int i = 1; i <= n; ++i) {
      CLSID c = ClassNumber(i);
      CATID cat = listeners.count(i) ? kListeners : kOther;
      ASSERT_EQ(reg_->RegisterClassImplCategories(c, 1, &cat), S_OK);
    }
  }
  // Reads to the end in steps of `batch` and checks the enumerator's contract on the way: S_OK
  // exactly when the batch is full, S_FALSE when it falls short. Only the first `fetched` entries
  // of the buffer are taken, as the rest may be left from the step before. `calls` is added to,
  // not reset, so the caller starts it at zero.
  std::vector<GUID> ReadAll(IEnumGUID* e, ULONG batch, int* calls = nullptr) {
    std::vector<GUID> out;
    std::vector<GUID> buf(batch);
    for (;;) {
      ULONG fetched = 0;
      HRESULT hr = e->Next(batch, buf.data(), &fetched);
      if (calls) ++*calls;
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      EXPECT_EQ(hr == S_OK, fetched == batch);
      out.insert(out.end(), buf.begin(), buf.begin() + fetched);
      if (hr != S_OK) return out;
    }
  }

  // Declared before the interface pointers so that it is built first and destroyed last; the
  // pointers are released while the thread is still in its apartment.
  mezt48::ComApartment apartment_;
  ComPtr<ICatRegister> reg_;
  ComPtr<ICatInformation> info_;
};

TEST_F(Categories, ClassesOfACategoryComeInBatchesOf64) {
  std::set<int> listeners;
  // Leaves out the 50 multiples of 3, which gives 100 listeners among 150 classes.
  for (int i = 1; i <= 150; i += 1)
    if (i % 3 != 0) listeners.insert(i);
  AddClasses(150, listeners);
  CATID wanted = kListeners;
  ComPtr<IEnumGUID> e;
  ASSERT_EQ(info_->EnumClassesOfCategories(1, &wanted, 0, nullptr, e.GetAddressOf()), S_OK);
  int calls = 0;
  std::vector<GUID> found = ReadAll(e.Get(), 64, &calls);
  EXPECT_EQ(found.size(), listeners.size());
  // 100 classes come as 64 with S_OK and then 36 with S_FALSE, which ends the reading without a
  // third, empty call.
  EXPECT_EQ(calls, 2);
  for (int i : listeners)
    EXPECT_NE(std::find(found.begin(), found.end(), ClassNumber(i)), found.end()) << i;
  GUID one;
  // Starts at a nonzero value so that the check below shows that Next writes the zero itself.
  ULONG fetched = 7;
  EXPECT_EQ(e->Next(1, &one, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(Categories, EnumeratorsResetSkipAndClone) {
  AddClasses(5, {1, 2, 3, 4, 5});
  CATID wanted = kListeners;
  ComPtr<IEnumGUID> e;
  // A required count of -1 means that required categories are not looked at, unlike 0, which
  // leaves out classes that require something.
  ASSERT_EQ(info_->EnumClassesOfCategories(1, &wanted, static_cast<ULONG>(-1), nullptr, e.GetAddressOf()), S_OK);
  GUID items[5];
  EXPECT_EQ(e->Next(2, items, nullptr), E_POINTER) << "a count above 1 needs the fetched pointer";
  GUID first;
  ASSERT_EQ(e->Next(1, &first, nullptr), S_OK);
  // One item read and two skipped puts the position at 3 of 5, so two remain for the clone.
  EXPECT_EQ(e->Skip(2), S_OK);
  ComPtr<IEnumGUID> copy;
  ASSERT_EQ(e->Clone(copy.GetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(copy.Get(), 10).size(), 2u) << "the clone starts where the original is";
  // Only two items are left, so skipping five runs into the end; Reset must recover from there.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  std::vector<GUID> all = ReadAll(e.Get(), 3);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], first);
}

TEST_F(Categories, RequiredCategoriesFilterTheClasses) {
  CATID listeners = kListeners, needed = kNeeded;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(reg_->RegisterClassImplCategories(ClassNumber(i), 1, &listeners), S_OK);
  ASSERT_EQ(reg_->RegisterClassReqCategories(ClassNumber(2), 1, &needed), S_OK);
  // Counts the classes that implement the listener category when the caller offers the categories
  // in `req`. A class that requires something outside that list is left out.
  auto count = [&](ULONG reqCount, const CATID* req) {
    ComPtr<IEnumGUID> e;
    EXPECT_EQ(info_->EnumClassesOfCategories(1, &listeners, reqCount, req, e.GetAddressOf()), S_OK);
    return e ? ReadAll(e.Get(), 64).size() : 0u;
  };
  EXPECT_EQ(count(0, nullptr), 2u) << "requiring nothing leaves out the class that needs a category";
  EXPECT_EQ(count(1, &needed), 3u);
  EXPECT_EQ(count(static_cast<ULONG>(-1), nullptr), 3u);
  // The answer "no" is S_FALSE, which is a success code, so a caller has to compare with S_OK and
  // not use SUCCEEDED.
  EXPECT_EQ(info_->IsClassOfCategories(ClassNumber(2), 1, &listeners, 0, nullptr), S_FALSE);
  EXPECT_EQ(info_->IsClassOfCategories(ClassNumber(2), 1, &listeners, 1, &needed), S_OK);
  ComPtr<IEnumGUID> any;
  // Here -1 lifts the condition on implemented categories, and offering kNeeded satisfies class 2,
  // so the three classes are found.
  ASSERT_EQ(info_->EnumClassesOfCategories(static_cast<ULONG>(-1), nullptr, 1, &needed, any.GetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(any.Get(), 64).size(), 3u);
  IEnumGUID* bad = nullptr;
  EXPECT_EQ(info_->EnumClassesOfCategories(2, nullptr, 0, nullptr, &bad), E_INVALIDARG);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(Categories, UnregisteringRemovesTheKeysItLeavesEmpty) {
  CATID both[] = {kListeners, kOther};
  CLSID c = ClassNumber(1);
  ASSERT_EQ(reg_->RegisterClassImplCategories(c, 2, both), S_OK);
  const std::string key = "CLSID\\{5D6F1000-0001-4000-8000-000000000000}\\Implemented Categories";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + "\\{5D6F0000-0000-4000-8000-000000000002}"));
  // The count of 1 takes only kListeners from the array; kOther stays and keeps the parent key
  // alive.
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(c, 1, both), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key));
  // kListeners is already gone, yet the call succeeds and removes kOther, the last entry, and with
  // it the emptied parent key. The class key itself must survive.
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(c, 2, both), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{5D6F1000-0001-4000-8000-000000000000}"));
  EXPECT_EQ(reg_->UnRegisterClassImplCategories(c, 2, both), S_OK) << "nothing left to remove";
  ComPtr<IEnumGUID> e;
  // A class without categories gives an empty enumerator, not an error.
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(c, e.GetAddressOf()), S_OK);
  EXPECT_TRUE(ReadAll(e.Get(), 4).empty());
}

TEST_F(Categories, ClassesRegisteredPerUserGetTheirCategoriesPerUser) {
  RegKey perUser;
  // The class key has to exist under the user's hive before the registration, as this is what
  // sends the categories there instead of to the machine's hive.
  ASSERT_EQ(perUser.Create(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{5D6F1000-0001-4000-8000-000000000000}"),
            ERROR_SUCCESS);
  CATID cat = kListeners;
  ASSERT_EQ(reg_->RegisterClassImplCategories(ClassNumber(1), 1, &cat), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER,
                        "Software\\Classes\\CLSID\\{5D6F1000-0001-4000-8000-000000000000}\\Implemented Categories"));
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
}

TEST_F(Categories, DescriptionsByLocale) {
  CATEGORYINFO infos[2] = {};
  infos[0].catid = kListeners;
  infos[0].lcid = 0x409;
  std::u16string text = u"Trace listeners";
  // Copies no terminator; the zeros from the initialiser end the string.
  std::copy(text.begin(), text.end(), infos[0].szDescription);
  infos[1] = infos[0];
  infos[1].lcid = 0x407;
  std::u16string german = u"Ablaufverfolgung";
  // Clears the text copied from infos[0], so that the new one is terminated whatever the two
  // lengths are.
  std::fill(std::begin(infos[1].szDescription), std::end(infos[1].szDescription), 0);
  std::copy(german.begin(), german.end(), infos[1].szDescription);
  ASSERT_EQ(reg_->RegisterCategories(2, infos), S_OK);
  // The description is stored under the locale in hexadecimal without prefix or leading zeros:
  // 0x409 becomes "409".
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, "Component Categories\\{5D6F0000-0000-4000-8000-000000000001}", "409"),
            "Trace listeners");
  LPOLESTR desc = nullptr;
  ASSERT_EQ(info_->GetCategoryDesc(kListeners, 0x407, &desc), S_OK);
  EXPECT_EQ(std::u16string(desc), german);
  // The returned text belongs to the caller, who frees it with the COM task allocator.
  CoTaskMemFree(desc);
  ASSERT_EQ(info_->GetCategoryDesc(kListeners, 0x40C, &desc), S_OK) << "falls back to the first description";
  EXPECT_EQ(std::u16string(desc), text);
  CoTaskMemFree(desc);
  EXPECT_EQ(info_->GetCategoryDesc(kOther, 0x409, &desc), CAT_E_CATIDNOEXIST);
  // `desc` still held the freed pointer from the call before, so this shows that a failure clears
  // the output.
  EXPECT_EQ(desc, nullptr);
  ComPtr<IEnumCATEGORYINFO> cats;
  ASSERT_EQ(info_->EnumCategories(0x409, cats.GetAddressOf()), S_OK);
  CATEGORYINFO got[2];
  ULONG fetched = 0;
  // The category has two descriptions but counts as one entry, so a request for two falls short.
  EXPECT_EQ(cats->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0].catid, kListeners);
  EXPECT_EQ(std::u16string(got[0].szDescription), text);
  CATID id = kListeners;
  ASSERT_EQ(reg_->UnRegisterCategories(1, &id), S_OK);
  EXPECT_EQ(info_->GetCategoryDesc(kListeners, 0x409, &desc), CAT_E_CATIDNOEXIST);
}

TEST_F(Categories, ADamagedRegistryFailsTheQuery) {
  std::filesystem::create_directories(Dir());
  // The section header lacks its closing bracket, which makes the hive file unreadable. The query
  // must report that and not pass it off as an empty result.
  mezt48::test::WriteFile(MachineFile(), "[CLSID\n");
  CATID wanted = kListeners;
  IEnumGUID* e = nullptr;
  EXPECT_EQ(info_->EnumClassesOfCategories(1, &wanted, 0, nullptr, &e), REGDB_E_READREGDB);
  EXPECT_EQ(e, nullptr);
}

// What a driver does to find its trace listeners: enumerate the category
// 64 classes at a time, create each, and call "OnTraceEvent" through
// IDispatch with the arguments in reverse order.
class ListenerFlow : public mezt48::test::RegisteredServer {};
TEST_F(ListenerFlow, FindsTheServersListenerAndCallsIt) {
  ComPtr<ICatInformation> info;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                             reinterpret_cast<void**>(info.GetAddressOf())),
            S_OK);
  CATID category = mezt48::test::kListenerCategory;
  ComPtr<IEnumCLSID> classes;
  ASSERT_EQ(info->EnumClassesOfCategories(1, &category, 0, nullptr, classes.GetAddressOf()), S_OK);
  std::vector<ComPtr<IDispatch>> listeners;
  CLSID batch[64];
  ULONG fetched = 0;
  HRESULT more = S_OK;
  while (more == S_OK) {
    // A short last batch comes with S_FALSE and still holds classes, so the result is tested only
    // after the batch has been worked through.
    more = classes->Next(64, batch, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
      ComPtr<IUnknown> object;
      ComPtr<IDispatch> dispatch;
      // A class that cannot be created or has no IDispatch is passed over, so it does not stop the
      // search.
      if (SUCCEEDED(CoCreateInstance(batch[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                     reinterpret_cast<void**>(object.GetAddressOf()))) &&
          SUCCEEDED(object.As(&dispatch)))
        listeners.push_back(dispatch);
    }
  }
  ASSERT_EQ(listeners.size(), 1u);
  IDispatch* listener = listeners[0].Get();
  // A writable array, because GetIDsOfNames takes non-const strings and a literal would not
  // convert.
  OLECHAR name[] = u"OnTraceEvent";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // IDispatch takes positional arguments last to first: args[3] is the first parameter. The call
  // is thus OnTraceEvent(4242, "Driver", 1, "<Record/>").
  VARIANT args[4];
  for (VARIANT& v : args) VariantInit(&v);
  args[3].vt = VT_UI4;
  args[3].ulVal = 4242;
  args[2].vt = VT_BSTR;
  args[2].bstrVal = mezt48::BstrFromUtf8("Driver");
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = mezt48::BstrFromUtf8("<Record/>");
  DISPPARAMS params{args, nullptr, 4, 0};
  EXPECT_EQ(listener->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  // The caller keeps ownership of the arguments, so the two strings are freed here, after the
  // call.
  for (VARIANT& v : args) VariantClear(&v);
  OLECHAR lastName[] = u"LastRecord";
  names[0] = lastName;
  ASSERT_EQ(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  mezt48::Variant last;
  DISPPARAMS none{};
  ASSERT_EQ(listener->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &last, nullptr, nullptr), S_OK);
  // The record read back shows the last three arguments in their proper order, which proves that
  // the reversal was undone.
  EXPECT_EQ(mezt48::BstrToUtf8(last.bstrVal), "Driver|1|<Record/>");
}

}  // namespace
