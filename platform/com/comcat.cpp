// Component categories: the standard category manager over the registry.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "mezt48/platform/comcat.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/registry.h"
#include "runtime.h"

namespace {

using mezt48::RegKey;
using mezt48::com::GuidText;
using mezt48::com::HresultFromRegistry;

// Keeps component categories as keys under HKEY_CLASSES_ROOT and answers questions about them by
// listing those keys. A category's descriptions are values named by locale under its own key; a
// class's ties to categories are GUID-named subkeys below its CLSID key. Changes are made inside a
// RegistryBatch, whose End supplies the final result. Enumerations first gather their items in a
// vector, which MakeEnum turns into an enumerator, so later registry changes do not show in it.
// Clients reach the manager through the class object at the end, whose factory calls
// CreateCategoryManager.
constexpr ULONG kAny = static_cast<ULONG>(-1);
constexpr const char* kCategoriesKey = "Component Categories";
constexpr const char* kImplemented = "Implemented Categories";
constexpr const char* kRequired = "Required Categories";

// An enumerator over a snapshot; clones share the snapshot.
template <class Interface, class Item>
class SnapshotEnum final : public mezt48::ComObject<SnapshotEnum<Interface, Item>, Interface> {
 public:
  SnapshotEnum(std::shared_ptr<const std::vector<Item>> items, std::size_t position)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // Without `fetched` the caller could not learn how many items came, so it may be null for a
    // count of 1 alone.
    if (!out || (!fetched && count != 1)) return E_POINTER;
    // With 5 items and the position at 3, a count of 4 writes 2 items, moves the position to 5 and
    // returns S_FALSE.
    ULONG n = 0;
    while (n < count && position_ < items_->size()) out[n++] = (*items_)[position_++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The position stays at or below the size, so this cannot wrap. Skipping 4 with 2 left stops
    // at the end and returns S_FALSE.
    std::size_t left = items_->size() - position_;
    position_ += std::min<std::size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts at this enumerator's current position, and from then on each moves by itself.
  HRESULT Clone(Interface** copy) override {
    if (!copy) return E_POINTER;
    return mezt48::CreateComObjectAs<SnapshotEnum>(Interface::iid, reinterpret_cast<void**>(copy), items_,
                                                   position_);
  }

 private:
  // Const, so no enumerator can change what its clones see; the items live until the last of them
  // is gone.
  std::shared_ptr<const std::vector<Item>> items_;
  std::size_t position_;
};

// An empty vector still yields an enumerator, whose first Next for one item returns S_FALSE.
template <class Interface, class Item>
HRESULT MakeEnum(std::vector<Item> items, Interface** out) {
  auto shared = std::make_shared<const std::vector<Item>>(std::move(items));
  return mezt48::CreateComObjectAs<SnapshotEnum<Interface, Item>>(Interface::iid, reinterpret_cast<void**>(out),
                                                                   shared, std::size_t{0});
}

// The GUID-named subkeys of HKEY_CLASSES_ROOT\<path>; none when it is
// missing.
HRESULT GuidSubkeys(const std::string& path, std::vector<GUID>* out) {
  // Matches passes the same vector twice; without this the implemented categories would be taken
  // for required ones.
  out->clear();
  RegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, path);
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return S_OK;
  std::vector<std::string> names;
  if (rc == ERROR_SUCCESS) rc = key.SubKeyNames(&names);
  if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
  for (const std::string& name : names) {
    GUID g;
    // Subkeys whose names are not GUIDs are passed over, not reported as a fault.
    if (mezt48::GuidFromString(name.data(), name.size(), &g)) out->push_back(g);
  }
  return S_OK;
}

// A count of 0 contains nothing and leaves `ids` unread, so null is allowed with it.
bool Contains(ULONG count, const CATID* ids, REFGUID g) {
  return std::any_of(ids, ids + count, [&](const CATID& c) { return IsEqualGUID(c, g); });
}

// kAny, all bits set, stands for no restriction rather than a length. Its array is not read, so
// null is accepted there as it is for 0.
bool BadArray(ULONG count, const void* ids) { return count != 0 && count != kAny && !ids; }

std::string ClassCategoryPath(REFCLSID clsid, const char* kind) { return "CLSID\\" + GuidText(clsid) + "\\" + kind; }

HRESULT AddClassCategories(REFCLSID clsid, const char* kind, ULONG count, const CATID* ids) {
  if (count && !ids) return E_INVALIDARG;
  mezt48::RegistryBatch batch;
  if (batch.BeginResult() != ERROR_SUCCESS) return HresultFromRegistry(batch.BeginResult());
  for (ULONG i = 0; i < count; ++i) {
    RegKey key;
    LONG rc = key.Create(HKEY_CLASSES_ROOT, ClassCategoryPath(clsid, kind) + "\\" + GuidText(ids[i]));
    if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
  }
  // End's code is passed on, so that a batch failing at its close is not reported as success.
  return HresultFromRegistry(batch.End());
}

HRESULT RemoveClassCategories(REFCLSID clsid, const char* kind, ULONG count, const CATID* ids) {
  if (count && !ids) return E_INVALIDARG;
  mezt48::RegistryBatch batch;
  if (batch.BeginResult() != ERROR_SUCCESS) return HresultFromRegistry(batch.BeginResult());
  RegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, ClassCategoryPath(clsid, kind), KEY_ALL_ACCESS);
  // A class without this key has nothing to remove, which counts as success.
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return S_OK;
  if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
  for (ULONG i = 0; i < count; ++i) {
    rc = key.DeleteTree(GuidText(ids[i]));
    // An ID that is already gone is no failure, so repeating a call or listing an ID twice
    // succeeds.
    if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return HresultFromRegistry(rc);
  }
  // Once the last category is removed, the key that held them goes as well. If the count cannot be
  // read, the key stays and the call can still succeed.
  DWORD left = 0;
  if (RegQueryInfoKey(key.Get(), &left, nullptr) == ERROR_SUCCESS && left == 0) {
    // Closed first, so that no handle is left open on a deleted key.
    key.Close();
    rc = RegDeleteKey(HKEY_CLASSES_ROOT, ClassCategoryPath(clsid, kind).c_str());
    if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return HresultFromRegistry(rc);
  }
  return HresultFromRegistry(batch.End());
}

// Lower-case hex without prefix or padding: 0x0409 gives "409". Description reads names back in
// base 16, so the two must agree. A 32-bit value needs 8 digits and a terminator at most, which
// the buffer holds.
std::string LcidName(LCID lcid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", lcid);
  return buf;
}

// The description of a category for `lcid` (else its first one) and the
// locale it is in.
HRESULT Description(REFGUID catid, LCID lcid, std::string* text, LCID* found) {
  RegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, std::string(kCategoriesKey) + "\\" + GuidText(catid));
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return CAT_E_CATIDNOEXIST;
  if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
  // Any failure here, not just a missing value, leads on to the other locales below.
  if (key.QueryString(LcidName(lcid), text) == ERROR_SUCCESS) {
    *found = lcid;
    return S_OK;
  }
  std::vector<std::string> names;
  rc = key.ValueNames(&names);
  if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
  for (const std::string& name : names) {
    unsigned long value = 0;
    char* end = nullptr;
    value = std::strtoul(name.c_str(), &end, 16);
    // The whole name must be hex: "409" gives 0x409, while "note" stops at its first letter and is
    // skipped. The empty name, the key's default value, needs its own test because strtoul ends at
    // its terminator too.
    if (name.empty() || *end || key.QueryString(name, text) != ERROR_SUCCESS) continue;
    *found = static_cast<LCID>(value);
    return S_OK;
  }
  return CAT_E_NODESCRIPTION;
}

// Holds no fields, so all instances show the same registry. The calls for implemented and for
// required categories share their helpers and differ in the key name passed.
class CategoryManager final : public mezt48::ComObject<CategoryManager, ICatRegister, ICatInformation> {
 public:
  // ICatRegister
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
    if (count && !infos) return E_INVALIDARG;
    mezt48::RegistryBatch batch;
    if (batch.BeginResult() != ERROR_SUCCESS) return HresultFromRegistry(batch.BeginResult());
    for (ULONG i = 0; i < count; ++i) {
      RegKey key;
      LONG rc = key.Create(HKEY_CLASSES_ROOT, std::string(kCategoriesKey) + "\\" + GuidText(infos[i].catid));
      const OLECHAR* d = infos[i].szDescription;
      // Reading stops at 128 units, so a description that fills its array without a terminator is
      // not overrun.
      std::size_t n = 0;
      while (n < 128 && d[n]) ++n;
      // Runs only if the key was made; the one check below then covers both steps.
      if (rc == ERROR_SUCCESS)
        rc = key.SetString(LcidName(infos[i].lcid), mezt48::Utf16ToUtf8(std::u16string_view(d, n)));
      if (rc != ERROR_SUCCESS) return HresultFromRegistry(rc);
    }
    return HresultFromRegistry(batch.End());
  }
  HRESULT UnRegisterCategories(ULONG count, CATID* ids) override {
    if (count && !ids) return E_INVALIDARG;
    mezt48::RegistryBatch batch;
    if (batch.BeginResult() != ERROR_SUCCESS) return HresultFromRegistry(batch.BeginResult());
    for (ULONG i = 0; i < count; ++i) {
      // Takes the category with its descriptions in every locale. The subkeys that classes keep
      // for it under their own CLSID keys are left alone.
      LONG rc = RegDeleteTree(HKEY_CLASSES_ROOT, (std::string(kCategoriesKey) + "\\" + GuidText(ids[i])).c_str());
      if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return HresultFromRegistry(rc);
    }
    return HresultFromRegistry(batch.End());
  }
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return AddClassCategories(clsid, kImplemented, count, ids);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return RemoveClassCategories(clsid, kImplemented, count, ids);
  }
  HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return AddClassCategories(clsid, kRequired, count, ids);
  }
  HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return RemoveClassCategories(clsid, kRequired, count, ids);
  }

  // ICatInformation
  HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::vector<GUID> ids;
    HRESULT hr = GuidSubkeys(kCategoriesKey, &ids);
    if (FAILED(hr)) return hr;
    std::vector<CATEGORYINFO> infos;
    for (const GUID& id : ids) {
      // Zeroed, so a category without a readable description is still listed, with an empty text
      // and the locale asked for. Otherwise Description replaces the locale with the one it found.
      CATEGORYINFO info{};
      info.catid = id;
      info.lcid = lcid;
      std::string text;
      if (SUCCEEDED(Description(id, lcid, &text, &info.lcid))) {
        std::u16string wide = mezt48::Utf8ToUtf16(text);
        // The array holds 128 units, one of them the terminator: a text of 200 units is cut to
        // 127.
        std::size_t n = std::min<std::size_t>(wide.size(), 127);
        std::copy_n(wide.begin(), n, info.szDescription);
        info.szDescription[n] = 0;
      }
      infos.push_back(info);
    }
    return MakeEnum(std::move(infos), result);
  }
  HRESULT GetCategoryDesc(REFGUID catid, LCID lcid, LPOLESTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    std::string text;
    LCID found = 0;
    // The text may be in another locale than the one asked for; `found` is not passed on to the
    // caller.
    HRESULT hr = Description(catid, lcid, &text, &found);
    if (FAILED(hr)) return hr;
    *description = mezt48::com::TaskMemString(text);
    return *description ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT EnumClassesOfCategories(ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                                  const CATID* required, IEnumGUID** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (BadArray(implementedCount, implemented) || BadArray(requiredCount, required)) return E_INVALIDARG;
    std::vector<GUID> classes;
    HRESULT hr = GuidSubkeys("CLSID", &classes);
    if (FAILED(hr)) return hr;
    std::vector<GUID> matching;
    for (const GUID& clsid : classes) {
      hr = Matches(clsid, implementedCount, implemented, requiredCount, required);
      // One class that cannot be read fails the whole call, so the caller does not take a partial
      // list for a full one.
      if (FAILED(hr)) return hr;
      // Compared with S_OK itself, since S_FALSE, the answer for no match, also passes SUCCEEDED.
      if (hr == S_OK) matching.push_back(clsid);
    }
    return MakeEnum(std::move(matching), result);
  }
  HRESULT IsClassOfCategories(REFCLSID clsid, ULONG implementedCount, const CATID* implemented,
                              ULONG requiredCount, const CATID* required) override {
    if (BadArray(implementedCount, implemented) || BadArray(requiredCount, required)) return E_INVALIDARG;
    return Matches(clsid, implementedCount, implemented, requiredCount, required);
  }
  HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** result) override {
    return ClassCategories(clsid, kImplemented, result);
  }
  HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** result) override {
    return ClassCategories(clsid, kRequired, result);
  }

 private:
  static HRESULT ClassCategories(REFCLSID clsid, const char* kind, IEnumGUID** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::vector<GUID> ids;
    // A class that is unknown or has no such key gives an empty enumerator, not an error.
    HRESULT hr = GuidSubkeys(ClassCategoryPath(clsid, kind), &ids);
    if (FAILED(hr)) return hr;
    return MakeEnum(std::move(ids), result);
  }

  // S_OK when the class implements one of `implemented` and requires
  // nothing outside `required`; S_FALSE otherwise.
  static HRESULT Matches(REFCLSID clsid, ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                         const CATID* required) {
    std::vector<GUID> ids;
    // One shared category is enough. A count of 0 matches no class, and a class with no
    // implemented categories fails any list; kAny alone skips the test.
    if (implementedCount != kAny) {
      HRESULT hr = GuidSubkeys(ClassCategoryPath(clsid, kImplemented), &ids);
      if (FAILED(hr)) return hr;
      if (std::none_of(ids.begin(), ids.end(),
                       [&](const GUID& g) { return Contains(implementedCount, implemented, g); }))
        return S_FALSE;
    }
    // Here every category of the class must be listed: one requiring A and B fails a list of A
    // alone. A count of 0 admits just the classes that require nothing.
    if (requiredCount != kAny) {
      HRESULT hr = GuidSubkeys(ClassCategoryPath(clsid, kRequired), &ids);
      if (FAILED(hr)) return hr;
      for (const GUID& g : ids)
        if (!Contains(requiredCount, required, g)) return S_FALSE;
    }
    return S_OK;
  }
};

HRESULT CreateCategoryManager(REFIID riid, void** object) {
  return mezt48::CreateComObjectAs<CategoryManager>(riid, object);
}

}  // namespace

namespace mezt48::com {

HRESULT GetCategoryManagerClassObject(REFIID riid, void** object) {
  // Each CreateInstance on this factory makes a new manager.
  return CreateFunctionFactory(&CreateCategoryManager, riid, object);
}

}  // namespace mezt48::com
