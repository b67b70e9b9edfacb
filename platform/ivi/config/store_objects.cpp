// The store's COM objects. Every object is a read-only view into one
// immutable snapshot of the store's contents, which it keeps alive; a later
// Deserialize gives the store a new snapshot and leaves the objects handed
// out earlier as they were.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/iviconfig_data.h"
#include "store_text.h"

namespace mezt48::iviconfig {

namespace {

using Snapshot = std::shared_ptr<const StoreData>;

// The one way text leaves this code: a null from BstrFromUtf8 is reported as memory running out,
// whatever the text was.
HRESULT OutText(std::string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = BstrFromUtf8(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// `T` is deduced from both arguments, which must then agree. Callers whose field has another type
// than the COM one name it (OutValue<LONG>), so that the field converts on the way in.
template <class T>
HRESULT OutValue(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// VARIANT_TRUE is -1 in COM, not 1, so a bool must be mapped rather than cast.
constexpr VARIANT_BOOL AsVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Creates an Object viewing `item` and hands it out as I.
template <class Object, class I, class Item>
HRESULT OutObject(const Snapshot& snapshot, const Item* item, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Nothing to view is a success with a null object: a driver session that names no software
  // module answers this way.
  if (!item) return S_OK;
  // An Object with a fitting static Create picks the class to build at run time, as AnyComponent
  // does; any other Object is built directly.
  if constexpr (requires { Object::Create(I::iid, nullptr, snapshot, item); })
    return Object::Create(I::iid, reinterpret_cast<void**>(out), snapshot, item);
  else
    return CreateComObjectAs<Object>(I::iid, reinterpret_cast<void**>(out), snapshot, item);
}

// Base of the objects that view one element of a snapshot.
template <class Derived, class I, class Item>
class View : public ComObject<Derived, I> {
 public:
  // `item` must point into the contents of `snapshot` itself: nothing else keeps it valid.
  View(Snapshot snapshot, const Item* item) : snapshot_(std::move(snapshot)), item_(item) {}

 protected:
  // Holding the snapshot keeps `item_` from dangling. The contents are const, so views read them
  // without a lock, also while the store loads a new file.
  Snapshot snapshot_;
  const Item* item_;
};

// A collection of the elements of one vector of a snapshot; `Object` is the
// class that views one element, `IItem` the interface Item hands out.
template <class ICollection, class IItem, class Item, class Object>
class Collection final : public View<Collection<ICollection, IItem, Item, Object>, ICollection, std::vector<Item>> {
  using ViewBase = View<Collection, ICollection, std::vector<Item>>;

 public:
  using ViewBase::ViewBase;

  // The collection is a vector inside an immutable snapshot, so the count stays the same for the
  // life of the object.
  HRESULT get_Count(LONG* count) override { return OutValue(static_cast<LONG>(this->item_->size()), count); }

  HRESULT get_Item(VARIANT index, IItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    // Find builds strings and so may throw; it runs inside GuardedHresult like the other calls
    // here that allocate. `*item` is null by then, so a failure leaves no stale pointer with the
    // caller.
    return GuardedHresult([&] { return Find(index, item); });
  }

 private:
  // An index is a name or a number counted from 1. In a collection of three, 1 to 3 find an
  // element while 0 and 4 give E_INVALIDARG. A string is looked up as a name even if it holds
  // digits: "2" finds the element named 2, not the second one.
  HRESULT Find(VARIANT index, IItem** item) {
    mezt48::Variant key;
    // The copy follows a VARIANT passed by reference, as script callers send it, and leaves the
    // caller's own value unchanged by the conversion below.
    HRESULT hr = VariantCopyInd(&key, &index);
    if (FAILED(hr)) return hr;
    const Item* found = nullptr;
    if (key.vt == VT_BSTR) {
      found = FindByName(*this->item_, BstrToUtf8(key.bstrVal));
    } else {
      // Any other type that converts to a 32-bit integer serves as a number, so a double of 2.0
      // means the second element.
      if (FAILED(VariantChangeType(&key, &key, 0, VT_I4))) return E_INVALIDARG;
      // The test against 1 comes first: a negative number cast to std::size_t would turn into a
      // huge one. Number 1 is then element 0 of the vector.
      if (key.lVal >= 1 && static_cast<std::size_t>(key.lVal) <= this->item_->size())
        found = &(*this->item_)[static_cast<std::size_t>(key.lVal) - 1];
    }
    if (!found) return E_INVALIDARG;
    // The element's view shares this collection's snapshot, so it stays usable after the
    // collection is released.
    return OutObject<Object>(this->snapshot_, found, item);
  }
};

// What the data components have in common. `I` is the typed interface of the derived class and
// must itself declare get_Name and get_Type, which are overridden here once for all of them.
template <class Derived, class I>
class ComponentView : public View<Derived, I, DataComponent> {
 public:
  using View<Derived, I, DataComponent>::View;
  HRESULT get_Name(BSTR* name) override { return OutText(this->item_->name, name); }
  HRESULT get_Type(BSTR* type) override { return OutText(this->item_->type, type); }
};

// For a component whose type is none of the five that AnyComponent::Create knows: it shows the
// name and the type, and no value.
class PlainComponent final : public ComponentView<PlainComponent, IIviDataComponent> {
 public:
  using ComponentView::ComponentView;
};

class StringComponent final : public ComponentView<StringComponent, IIviString> {
 public:
  using ComponentView::ComponentView;
  // Each typed class reads just the field of DataComponent that belongs to its type. This holds
  // because AnyComponent::Create chooses the class by the same type name that tells the reader
  // which field to fill.
  HRESULT get_Value(BSTR* value) override { return OutText(item_->text, value); }
};

class IntegerComponent final : public ComponentView<IntegerComponent, IIviInteger> {
 public:
  using ComponentView::ComponentView;
  HRESULT get_Value(LONG* value) override { return OutValue<LONG>(item_->integer, value); }
};

class RealComponent final : public ComponentView<RealComponent, IIviReal> {
 public:
  using ComponentView::ComponentView;
  HRESULT get_Value(DOUBLE* value) override { return OutValue<DOUBLE>(item_->real, value); }
};

class BooleanComponent final : public ComponentView<BooleanComponent, IIviBoolean> {
 public:
  using ComponentView::ComponentView;
  HRESULT get_Value(VARIANT_BOOL* value) override { return OutValue(AsVariantBool(item_->boolean), value); }
};

class StructureComponent;

// Views a data component through the class that its type calls for, so that
// QueryInterface offers exactly the typed interface the type names.
class AnyComponent {
 public:
  // Only declared here, because the two classes need each other: a structure hands out a
  // collection of AnyComponent, and Create builds structures. The body follows once
  // StructureComponent is complete.
  static HRESULT Create(REFIID riid, void** out, const Snapshot& snapshot, const DataComponent* item);
};

using ComponentCollection = Collection<IIviDataComponentCollection, IIviDataComponent, DataComponent, AnyComponent>;

class StructureComponent final : public ComponentView<StructureComponent, IIviStructure> {
 public:
  using ComponentView::ComponentView;
  // The nested vector lies inside the same snapshot, so a walk down the structures stays within
  // one state of the store however deep it goes.
  HRESULT get_DataComponents(IIviDataComponentCollection** components) override {
    return OutObject<ComponentCollection>(snapshot_, &item_->components, components);
  }
};

// Types are compared without letter case, as the reader of the store file does: "integer" and
// "Integer" both give an IntegerComponent. An unknown type is no error and falls through to
// PlainComponent.
HRESULT AnyComponent::Create(REFIID riid, void** out, const Snapshot& snapshot, const DataComponent* item) {
  const std::string& type = item->type;
  if (EqualsNoCase(type, "String")) return CreateComObjectAs<StringComponent>(riid, out, snapshot, item);
  if (EqualsNoCase(type, "Integer")) return CreateComObjectAs<IntegerComponent>(riid, out, snapshot, item);
  if (EqualsNoCase(type, "Real")) return CreateComObjectAs<RealComponent>(riid, out, snapshot, item);
  if (EqualsNoCase(type, "Boolean")) return CreateComObjectAs<BooleanComponent>(riid, out, snapshot, item);
  if (EqualsNoCase(type, "Structure")) return CreateComObjectAs<StructureComponent>(riid, out, snapshot, item);
  return CreateComObjectAs<PlainComponent>(riid, out, snapshot, item);
}

class PhysicalNameView final : public View<PhysicalNameView, IIviPhysicalName, PhysicalName> {
 public:
  using View::View;
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  HRESULT get_RCName(BSTR* rcName) override { return OutText(item_->rcName, rcName); }
};

class VirtualRangeView final : public View<VirtualRangeView, IIviVirtualRange, VirtualRange> {
 public:
  using View::View;
  // The reader accepts ranges without a name and does not check for duplicates, so a name may be
  // empty or shared; a lookup by name then gives the first match.
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  HRESULT get_Min(LONG* min) override { return OutValue<LONG>(item_->min, min); }
  HRESULT get_Max(LONG* max) override { return OutValue<LONG>(item_->max, max); }
  HRESULT get_StartingPhysicalIndex(LONG* index) override {
    return OutValue<LONG>(item_->startingPhysicalIndex, index);
  }
};

class VirtualNameView final : public View<VirtualNameView, IIviVirtualName, VirtualName> {
 public:
  using View::View;
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  HRESULT get_MapTo(BSTR* mapTo) override { return OutText(item_->mapTo, mapTo); }
  HRESULT get_VirtualRanges(IIviVirtualRangeCollection** ranges) override {
    using Ranges = Collection<IIviVirtualRangeCollection, IIviVirtualRange, VirtualRange, VirtualRangeView>;
    // The ranges keep the order they have in the snapshot, which for a loaded file is the order of
    // its elements.
    return OutObject<Ranges>(snapshot_, &item_->ranges, ranges);
  }
};

class HardwareAssetView final : public View<HardwareAssetView, IIviHardwareAsset, HardwareAsset> {
 public:
  using View::View;
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  HRESULT get_IOResourceDescriptor(BSTR* descriptor) override {
    return OutText(item_->ioResourceDescriptor, descriptor);
  }
};

class SoftwareModuleView final : public View<SoftwareModuleView, IIviSoftwareModule, SoftwareModule> {
 public:
  using View::View;
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  HRESULT get_DataComponents(IIviDataComponentCollection** components) override {
    return OutObject<ComponentCollection>(snapshot_, &item_->dataComponents, components);
  }
  HRESULT get_PhysicalNames(IIviPhysicalNameCollection** names) override {
    using Names = Collection<IIviPhysicalNameCollection, IIviPhysicalName, PhysicalName, PhysicalNameView>;
    // Physical names are a list apart from the data components, so a name may occur in both.
    return OutObject<Names>(snapshot_, &item_->physicalNames, names);
  }
};

using ModuleCollection =
    Collection<IIviSoftwareModuleCollection, IIviSoftwareModule, SoftwareModule, SoftwareModuleView>;

class DriverSessionView final : public View<DriverSessionView, IIviDriverSession, DriverSession> {
 public:
  using View::View;
  HRESULT get_Name(BSTR* name) override { return OutText(item_->name, name); }
  // The session holds the module's name, not a pointer, and it is looked up at each call in the
  // session's own snapshot. A session obtained before a later Deserialize thus still gives the
  // module of its own time. An empty name, or one that finds nothing, gives S_OK and a null
  // module.
  HRESULT get_SoftwareModule(IIviSoftwareModule** module) override {
    const SoftwareModule* found =
        item_->softwareModule.empty() ? nullptr : FindByName(snapshot_->softwareModules, item_->softwareModule);
    return OutObject<SoftwareModuleView>(snapshot_, found, module);
  }
  // Resolved by name in the same way as the software module, with the same null result for a
  // session without an asset.
  HRESULT get_HardwareAsset(IIviHardwareAsset** asset) override {
    const HardwareAsset* found =
        item_->hardwareAsset.empty() ? nullptr : FindByName(snapshot_->hardwareAssets, item_->hardwareAsset);
    return OutObject<HardwareAssetView>(snapshot_, found, asset);
  }
  // This flag and the ones below are handed out as stored; where the file left one out, the reader
  // has already put the default of DriverSession in its place.
  HRESULT get_Cache(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->cache), v); }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->interchangeCheck), v); }
  HRESULT get_QueryInstrStatus(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->queryInstrStatus), v); }
  HRESULT get_RangeCheck(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->rangeCheck), v); }
  HRESULT get_RecordCoercions(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->recordCoercions), v); }
  HRESULT get_Simulate(VARIANT_BOOL* v) override { return OutValue(AsVariantBool(item_->simulate), v); }
  HRESULT get_DriverSetup(BSTR* text) override { return OutText(item_->driverSetup, text); }
  HRESULT get_DataComponents(IIviDataComponentCollection** components) override {
    return OutObject<ComponentCollection>(snapshot_, &item_->dataComponents, components);
  }
  HRESULT get_VirtualNames(IIviVirtualNameCollection** names) override {
    using Names = Collection<IIviVirtualNameCollection, IIviVirtualName, VirtualName, VirtualNameView>;
    return OutObject<Names>(snapshot_, &item_->virtualNames, names);
  }
};

// The process-wide ProcessDefaultLocation.
std::mutex& LocationLock() {
  // Made at the first call, which C++ keeps to one thread, so it needs no order among static
  // objects.
  static std::mutex lock;
  return lock;
}
// Shared by every ConfigStore of the process and empty until one of them sets it. Hold
// LocationLock for as long as the reference is in use.
std::string& ProcessDefaultLocation() {
  static std::string location;
  return location;
}

// Sets the calling thread's error information for a failed store call.
HRESULT RaiseStoreError(HRESULT hr, const std::string& description) {
  // Returns `hr` unchanged so that a caller can return the result directly. A failure to build the
  // error information is dropped: the caller then gets the code without the text.
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.GetAddressOf()))) {
    create->SetGUID(IIviConfigStore::iid);
    // The setters take writable character pointers, so both texts are held in local strings for
    // the calls.
    std::u16string source = Utf8ToUtf16(kIviConfigStoreProgId);
    create->SetSource(source.data());
    std::u16string text = Utf8ToUtf16(description);
    create->SetDescription(text.data());
    ComPtr<IErrorInfo> info;
    // The object is filled through ICreateErrorInfo, while SetErrorInfo wants its IErrorInfo
    // interface, hence the second pointer.
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  }
  return hr;
}

class ConfigStore final : public ComObject<ConfigStore, IIviConfigStore> {
 public:
  // `data_` points to a snapshot from the start, so no method has to test it for null. A store
  // made without data is an empty one: its module collection has count 0 and each session lookup
  // fails.
  explicit ConfigStore(StoreData data = {}) : data_(std::make_shared<const StoreData>(std::move(data))) {}

  HRESULT get_ProcessDefaultLocation(BSTR* location) override {
    // Held until the text is copied out, since another thread's put may replace the string
    // meanwhile.
    std::lock_guard<std::mutex> hold(LocationLock());
    return OutText(ProcessDefaultLocation(), location);
  }
  HRESULT put_ProcessDefaultLocation(BSTR location) override {
    return GuardedHresult([&] {
      // Converted before the lock is taken, so that the lock covers only the move, and a
      // conversion that throws leaves the old location in place.
      std::string text = BstrToUtf8(location);
      std::lock_guard<std::mutex> hold(LocationLock());
      ProcessDefaultLocation() = std::move(text);
      return S_OK;
    });
  }
  // Worked out from the registry at each call and never stored, so a changed root shows at once.
  // It does not tell whether the file exists.
  HRESULT get_MasterLocation(BSTR* location) override {
    if (!location) return E_POINTER;
    *location = nullptr;
    return GuardedHresult([&] {
      // Memory running out is no missing root.
      std::string root;
      // Every other registry error leaves the root empty and is answered like a missing root, with
      // empty text and S_OK.
      if (ReadIviStandardRootDir(&root) == static_cast<LONG>(ERROR_OUTOFMEMORY)) return E_OUTOFMEMORY;
      if (root.empty()) return OutText("", location);
      // A root of "/opt/ivi" and one of "/opt/ivi/" both give
      // "/opt/ivi/Data/IviConfigurationStore.xml".
      if (root.back() != '/') root += '/';
      return OutText(root + "Data/IviConfigurationStore.xml", location);
    });
  }
  HRESULT get_ActualLocation(BSTR* location) override {
    // The location is empty until a Deserialize succeeds, and a failed one leaves it as it was.
    std::lock_guard<std::mutex> hold(lock_);
    return OutText(actualLocation_, location);
  }
  HRESULT Deserialize(BSTR location) override {
    return GuardedHresult([&] { return Load(location); });
  }
  HRESULT GetDriverSession(BSTR name, IIviDriverSession** session) override {
    if (!session) return E_POINTER;
    *session = nullptr;
    return GuardedHresult([&] { return FindSession(name, session); });
  }
  HRESULT get_SoftwareModules(IIviSoftwareModuleCollection** modules) override {
    // Taken once: the snapshot and the pointer into it must belong together, and a second call to
    // Data() could return a newer one.
    Snapshot data = Data();
    return OutObject<ModuleCollection>(data, &data->softwareModules, modules);
  }

 private:
  // Reads and checks the whole file before it touches the store, so a failure leaves the earlier
  // contents and location in force. The slow part runs without the lock, and other threads go on
  // reading the old snapshot meanwhile.
  HRESULT Load(BSTR location) {
    std::string path = BstrToUtf8(location);
    if (path.empty())
      return RaiseStoreError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "No configuration store location is set.");
    StoreData data;
    std::string error;
    HRESULT hr = LoadStoreFile(path, &data, &error);
    if (FAILED(hr)) return RaiseStoreError(hr, error);
    auto snapshot = std::make_shared<const StoreData>(std::move(data));
    // Contents and location change under one hold of the lock. Where no view holds the old
    // snapshot, it is freed here.
    std::lock_guard<std::mutex> hold(lock_);
    data_ = std::move(snapshot);
    actualLocation_ = std::move(path);
    return S_OK;
  }
  // A logical name is tried first and wins over a driver session of the same name. With a logical
  // name "Scope" for session "S1", both "scope" and "S1" find the session S1. Only one step is
  // followed: a logical name that names another logical name finds no session through it.
  HRESULT FindSession(BSTR name, IIviDriverSession** session) {
    Snapshot data = Data();
    std::string wanted = BstrToUtf8(name);
    if (const LogicalName* logical = FindByName(data->logicalNames, wanted)) wanted = logical->session;
    const DriverSession* found = FindByName(data->driverSessions, wanted);
    if (!found) return E_INVALIDARG;
    return OutObject<DriverSessionView>(data, found, session);
  }
  // Copying the pointer is all that needs the lock; the caller then works on its own reference for
  // as long as it likes.
  Snapshot Data() {
    std::lock_guard<std::mutex> hold(lock_);
    return data_;
  }

  // Guards `data_` and `actualLocation_`, not the contents of the snapshot, which never change.
  std::mutex lock_;
  Snapshot data_;
  std::string actualLocation_;
};

}  // namespace

// Makes a store that is filled from the start, with no file behind it: its actual location stays
// empty until a Deserialize.
HRESULT CreateConfigStore(StoreData data, IIviConfigStore** out) {
  return GuardedHresult([&] {
    return CreateComObjectAs<ConfigStore>(IIviConfigStore::iid, reinterpret_cast<void**>(out), std::move(data));
  });
}

}  // namespace mezt48::iviconfig

HRESULT IviConfigStore_CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Aggregation, where an outer object would answer for this one's interfaces, is refused with the
  // code COM has for it.
  if (outer) return CLASS_E_NOAGGREGATION;
  // The store starts empty; the client fills it with Deserialize.
  return mezt48::GuardedHresult([&] { return mezt48::CreateComObjectAs<mezt48::iviconfig::ConfigStore>(riid, object); });
}
