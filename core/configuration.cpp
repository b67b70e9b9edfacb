// Loading the configuration from the defaults, the IVI Configuration Store
// and the option string, and reading the configurable initial settings.
#include "core/configuration.h"

#include "base/ascii_text.h"
#include "base/error_reporter.h"
#include "core/config_store_access.h"
#include "core/option_string.h"
#include "mezt48/platform/com.h"

namespace mezt48 {

using config_store::Calls;
using config_store::ForEachItem;
using config_store::NameVariant;
using config_store::ReadText;

namespace {

constexpr std::string_view kSettingsComponent = "Configurable Initial Settings";

// Memory ran out while the store was opened or read. The load fails: a
// store that memory ran out for is no missing store, and a name that it
// could not look up is no name that it lacks. The text names the store, or,
// where memory ran out while its location was looked up, where that comes
// from.
ConfigStatus StoreOutOfMemory(std::string_view location) {
  std::string detail = "Memory ran out while the IVI Configuration Store";
  if (location.empty()) {
    detail += "'s location was looked up (below the IVI root, the registry value IviStandardRootDir of "
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI).";
  } else {
    detail += ' ';
    AppendOutsideText(location, &detail);
    detail += " was read.";
  }
  return ConfigStatus::Message(msg::OutOfMemory, {}, std::move(detail));
}

// The session of that logical or session name into `session` (null when
// the store has none: S_OK); E_OUTOFMEMORY when memory ran out.
HRESULT FindDriverSession(IIviConfigStore* store, std::string_view name, ComPtr<IIviDriverSession>* session) {
  BStr text = config_store::StoreText(name);
  HRESULT hr = store->GetDriverSession(text.Get(), session->ReleaseAndGetAddressOf());
  if (hr == E_OUTOFMEMORY) return hr;
  if (FAILED(hr)) *session = nullptr;
  return S_OK;
}

// The software module of that name into `module` (null when the store has
// none: S_OK); E_OUTOFMEMORY when memory ran out.
HRESULT GetSoftwareModule(IIviConfigStore* store, std::string_view name, ComPtr<IIviSoftwareModule>* module) {
  *module = nullptr;
  ComPtr<IIviSoftwareModuleCollection> modules;
  HRESULT hr = store->get_SoftwareModules(modules.GetAddressOf());
  if (SUCCEEDED(hr) && modules) hr = modules->get_Item(NameVariant(name), module->ReleaseAndGetAddressOf());
  if (hr == E_OUTOFMEMORY) return hr;
  if (FAILED(hr)) *module = nullptr;
  return S_OK;
}

enum class SettingType { kString, kInteger, kReal, kBoolean, kOther };

SettingType SettingTypeOf(std::string_view type) {
  if (EqualsIgnoreAsciiCase(type, "String")) return SettingType::kString;
  if (EqualsIgnoreAsciiCase(type, "Integer")) return SettingType::kInteger;
  if (EqualsIgnoreAsciiCase(type, "Real")) return SettingType::kReal;
  if (EqualsIgnoreAsciiCase(type, "Boolean")) return SettingType::kBoolean;
  return SettingType::kOther;
}

// Reads the value of a typed setting into `out` as a VARIANT of type `vt`;
// E_POINTER when the component does not offer the interface its type names.
template <class I, class T>
HRESULT ReadTypedValue(IIviDataComponent* component, T* value, VARTYPE vt, Variant& out) {
  ComPtr<I> typed;
  if (FAILED(QueryInterfaceTo(component, &typed)) || !typed) return E_POINTER;
  HRESULT hr = typed->get_Value(value);
  if (SUCCEEDED(hr)) out.vt = vt;
  return hr;
}

HRESULT ReadSetting(IIviDataComponent* component, SettingType type, Variant& out) {
  switch (type) {
    case SettingType::kString: return ReadTypedValue<IIviString>(component, &out.bstrVal, VT_BSTR, out);
    case SettingType::kInteger: return ReadTypedValue<IIviInteger>(component, &out.lVal, VT_I4, out);
    case SettingType::kReal: return ReadTypedValue<IIviReal>(component, &out.dblVal, VT_R8, out);
    case SettingType::kBoolean: return ReadTypedValue<IIviBoolean>(component, &out.boolVal, VT_BOOL, out);
    case SettingType::kOther: break;
  }
  return S_OK;
}

// "The configuration store <file> could not be read (<what>)" from the
// store's description of a file it could not load, "<file>:<line>: <fault>"
// or "<file>: <reason>": the file named once in front, the line as "line
// <n>: <fault>" in the brackets.
std::string StoreFault(std::string_view location, std::string_view description) {
  std::string file;
  AppendOutsideText(location, &file);
  std::string_view what = description;
  if (what.starts_with(file) && what.substr(file.size()).starts_with(":")) {
    what.remove_prefix(file.size() + 1);
    what = TrimOptionSpace(what);
  }
  const std::size_t digits = what.find_first_not_of("0123456789");
  const bool line = digits != 0 && digits != std::string_view::npos && what.substr(digits).starts_with(": ");
  std::string text = "The configuration store " + file + " could not be read (";
  if (line) text += "line ";
  text.append(what).append(")");
  return text;
}

// The failure of a resource name that is no driver session where the store
// has no software module of the driver: the store's file, the module, and
// the element to add.
ConfigStatus MissingSoftwareModule(IIviConfigStore* store, std::string_view module) {
  std::string location;
  if (FAILED(ReadText(store, &IIviConfigStore::get_ActualLocation, location))) location.clear();
  std::string detail = "Software module could not be loaded from the IVI Configuration Store. The store ";
  if (!location.empty()) {
    AppendOutsideText(location, &detail);
    detail += ' ';
  }
  detail.append("has no software module '").append(module).append("': add <SoftwareModule name=\"");
  detail.append(module).append("\"/> to its <IviConfigStore> element.");
  return ConfigStatus::Message(msg::CannotRecover, {}, std::move(detail));
}

}  // namespace

OpenedStore LoadConfigStore(ComPtr<IIviConfigStore> store, std::string_view location) {
  OpenedStore opened;
  opened.location = std::string(location);
  BStr text = config_store::StoreText(location);
  opened.hr = store->Deserialize(text.Get());
  if (FAILED(opened.hr)) {
    // The store's description of the fault is not the caller's to see (it
    // is taken from the thread), but kept where a file is there: no file is
    // no store. Memory running out is no fault of the file.
    const std::string description = TakePendingErrorDescription();
    if (opened.hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
        opened.hr != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) && opened.hr != E_OUTOFMEMORY)
      opened.fault = StoreFault(location, description);
    return opened;
  }
  opened.store = std::move(store);
  return opened;
}

OpenedStore OpenConfigStore() {
  OpenedStore opened;
  ComPtr<IIviConfigStore> store;
  void** out = reinterpret_cast<void**>(store.GetAddressOf());
  opened.hr = CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IIviConfigStore::iid, out);
  // A store class registered in the registry takes precedence; otherwise
  // the built-in store serves, so a store file works without registration.
  if (opened.hr == REGDB_E_CLASSNOTREG || opened.hr == CO_E_NOTINITIALIZED)
    opened.hr = IviConfigStore_CreateInstance(nullptr, IIviConfigStore::iid, out);
  if (FAILED(opened.hr)) {
    // No store (a registry that cannot be read, say; or no memory, which
    // the load tells apart by the HRESULT): what the creation said is not
    // the caller's to see either.
    SetErrorInfo(0, nullptr);
    return opened;
  }
  std::string location;
  opened.hr = ReadText(store.Get(), &IIviConfigStore::get_ProcessDefaultLocation, location);
  if (SUCCEEDED(opened.hr) && location.empty())
    opened.hr = ReadText(store.Get(), &IIviConfigStore::get_MasterLocation, location);
  if (FAILED(opened.hr)) return opened;
  return LoadConfigStore(std::move(store), location);
}

ConfigStatus DriverConfiguration::LoadConfiguration(std::string_view resourceName, std::string_view optionString,
                                                    const StoreOpener& open) {
  ioResourceDescriptor.clear();
  logicalName.clear();
  initOptions_.clear();
  driverSetupOptions_.clear();
  settings_.clear();
  virtualNames_.clear();
  reverseVirtualNames_.clear();
  describedVirtualNames_.clear();
  virtualNameEntries_ = 0;
  flags = InherentFlags{};

  // A store that cannot be created or loaded (no file, or a file that is
  // not a valid store) is no store: the store is shared by every driver of
  // the machine, and a broken file must not stop a driver that does not use
  // it. The resource name and the option string say it all then.
  OpenedStore opened = open();
  if (opened.hr == E_OUTOFMEMORY) return StoreOutOfMemory(opened.location);
  storeLocation = opened.location;
  storeRead = opened.store != nullptr;
  storeFault = opened.store ? std::string() : opened.fault;
  ConfigStatus status;
  if (opened.store) {
    // Memory that runs out anywhere in what the store holds fails the load
    // naming the store, in a failure made before it is read: memory that
    // ran out there may leave none for a text of its own.
    ConfigStatus outOfMemory = StoreOutOfMemory(storeLocation);
    bool returnAtOnce = false;
    try {
      status = ApplyStore(opened.store.Get(), resourceName, optionString, &returnAtOnce);
    } catch (const std::bad_alloc&) {
      return outOfMemory;
    }
    if (status.message == 0 && IsOutOfMemory(status.hr)) return outOfMemory;
    if (returnAtOnce) return status;
  } else {
    ioResourceDescriptor = std::string(resourceName);
    status = ProcessOptionString(optionString);
  }

  if (flags.simulate && instrumentModel.empty()) instrumentModel = defaultModel;
  savedFlags = flags;
  return status;
}

ConfigStatus DriverConfiguration::ApplyStore(IIviConfigStore* store, std::string_view resourceName,
                                             std::string_view optionString, bool* returnAtOnce) {
  ComPtr<IIviDriverSession> session;
  if (FAILED(FindDriverSession(store, resourceName, &session))) return StoreOutOfMemory(storeLocation);
  if (session) {
    logicalName = std::string(resourceName);
    ConfigStatus status = LoadDriverConfiguration(session.Get());
    if (status.Ok()) status = LoadSessionSettings(session.Get());
    if (status.Ok()) status = ProcessOptionString(optionString);
    if (!status.Ok()) return status;
    ComPtr<IIviSoftwareModule> module;
    HRESULT hr = session->get_SoftwareModule(module.GetAddressOf());
    if (FAILED(hr)) {
      *returnAtOnce = true;
      return ConfigStatus::Hresult(hr);
    }
    return module ? ReadSoftwareModuleFromConfigStore(module.Get()) : ConfigStatus{};
  }

  ioResourceDescriptor = std::string(resourceName);
  ComPtr<IIviSoftwareModule> module;
  if (FAILED(GetSoftwareModule(store, prefix, &module))) return StoreOutOfMemory(storeLocation);
  if (!module) return MissingSoftwareModule(store, prefix);
  ConfigStatus status = LoadConfigurableInitialSettings(module.Get());
  if (status.Ok()) status = ProcessOptionString(optionString);
  if (status.Ok()) status = ReadSoftwareModuleFromConfigStore(module.Get());
  return status;
}

ConfigStatus DriverConfiguration::LoadDriverConfiguration(IIviDriverSession* session) {
  if (!session) return ConfigStatus::Message(msg::InvalidValue, {"0", "LoadDriverConfiguration", "pDriverSession"});
  ConfigStatus status = ReadDriverSessionFromConfigStore(session);
  if (!status.Ok()) return status;

  ioResourceDescriptor.clear();
  ComPtr<IIviHardwareAsset> asset;
  HRESULT hr = session->get_HardwareAsset(asset.GetAddressOf());
  if (SUCCEEDED(hr) && asset) hr = ReadText(asset.Get(), &IIviHardwareAsset::get_IOResourceDescriptor, ioResourceDescriptor);
  if (FAILED(hr)) return ConfigStatus::Hresult(hr);

  using FlagGetter = HRESULT (IIviDriverSession::*)(VARIANT_BOOL*);
  struct FlagRow {
    FlagGetter get;
    bool InherentFlags::*flag;
  };
  static constexpr FlagRow kFlags[] = {
      {&IIviDriverSession::get_Cache, &InherentFlags::cache},
      {&IIviDriverSession::get_InterchangeCheck, &InherentFlags::interchangeCheck},
      {&IIviDriverSession::get_QueryInstrStatus, &InherentFlags::queryInstrumentStatus},
      {&IIviDriverSession::get_RangeCheck, &InherentFlags::rangeCheck},
      {&IIviDriverSession::get_RecordCoercions, &InherentFlags::recordCoercions},
      {&IIviDriverSession::get_Simulate, &InherentFlags::simulate},
  };
  for (const FlagRow& row : kFlags) {
    VARIANT_BOOL value = VARIANT_FALSE;
    hr = (session->*row.get)(&value);
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    flags.*row.flag = value != VARIANT_FALSE;
  }

  std::string text;
  hr = ReadText(session, &IIviDriverSession::get_DriverSetup, text);
  if (FAILED(hr)) return ConfigStatus::Hresult(hr);
  return ProcessDriverSetup(text);
}

ConfigStatus DriverConfiguration::LoadSessionSettings(IIviDriverSession* session) {
  if (!session) return ConfigStatus::Message(msg::InvalidValue, {"0", "LoadDriverConfiguration", "spDriverSession"});
  ComPtr<IIviDataComponentCollection> components;
  HRESULT hr = session->get_DataComponents(components.GetAddressOf());
  return LoadSettingsComponent(hr, components.Get());
}

ConfigStatus DriverConfiguration::LoadConfigurableInitialSettings(IIviSoftwareModule* module) {
  if (!module)
    return ConfigStatus::Message(msg::InvalidValue, {"0", "LoadConfigurableInitialSettings", "spSoftwareModule"});
  ComPtr<IIviDataComponentCollection> components;
  HRESULT hr = module->get_DataComponents(components.GetAddressOf());
  return LoadSettingsComponent(hr, components.Get());
}

// The "Configurable Initial Settings" structure of a session's or module's
// data components; not finding it, or finding something else, means no
// settings.
ConfigStatus DriverConfiguration::LoadSettingsComponent(HRESULT hr, IIviDataComponentCollection* components) {
  if (hr == E_OUTOFMEMORY) return StoreOutOfMemory(storeLocation);
  if (FAILED(hr) || !components) return {};
  ComPtr<IIviDataComponent> component;
  hr = components->get_Item(NameVariant(kSettingsComponent), component.GetAddressOf());
  if (hr == E_OUTOFMEMORY) return StoreOutOfMemory(storeLocation);
  if (FAILED(hr) || !component) return {};
  ComPtr<IIviStructure> structure;
  if (FAILED(QueryInterfaceTo(component.Get(), &structure)) || !structure) return {};
  return LoadConfigurableInitialSettings(structure.Get());
}

ConfigStatus DriverConfiguration::LoadConfigurableInitialSettings(IIviStructure* settings) {
  if (!settings)
    return ConfigStatus::Message(msg::InvalidValue, {"0", "LoadConfigurableInitialSettings", "spConfigSettings"});
  ComPtr<IIviDataComponentCollection> components;
  HRESULT hr = settings->get_DataComponents(components.GetAddressOf());
  if (FAILED(hr)) return ConfigStatus::Hresult(hr);
  ConfigStatus status = ForEachItem<IIviDataComponent>(components.Get(), [&](IIviDataComponent* component) {
    std::string name, type;
    HRESULT hr = Calls{}
                     .Then([&] { return ReadText(component, &IIviDataComponent::get_Name, name); })
                     .Then([&] { return ReadText(component, &IIviDataComponent::get_Type, type); })
                     .hr;
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    SettingType kind = SettingTypeOf(type);
    if (kind == SettingType::kOther) return ConfigStatus{};
    Variant value;
    hr = ReadSetting(component, kind, value);
    if (FAILED(hr)) return ConfigStatus::Hresult(hr);
    settings_[AsciiLower(TrimOptionSpace(name))] = std::move(value);  // a copy could lose it for memory
    return ConfigStatus{};
  });
  if (!status.Ok()) return status;
  ApplyModelSetting();
  return {};
}

void DriverConfiguration::ApplyModelSetting() {
  std::string model;
  if (GetConfigString("model", model)) instrumentModel = model;
}

bool DriverConfiguration::GetConfigValue(std::string_view name, VARIANT* out) const {
  auto it = settings_.find(AsciiLower(name));
  if (it == settings_.end() || !out) return false;
  return SUCCEEDED(VariantCopy(out, &it->second));
}

bool DriverConfiguration::GetConfigString(std::string_view name, std::string& out) const {
  auto it = settings_.find(AsciiLower(name));
  if (it == settings_.end() || it->second.vt != VT_BSTR) return false;
  out = BstrToUtf8(it->second.bstrVal);
  return true;
}

namespace {
// The setting converted to `vt`, or false.
bool ConvertSetting(const std::unordered_map<std::string, Variant>& settings, std::string_view name, VARTYPE vt,
                    Variant& out) {
  auto it = settings.find(AsciiLower(name));
  return it != settings.end() && SUCCEEDED(VariantChangeType(&out, &it->second, 0, vt));
}
}  // namespace

bool DriverConfiguration::GetConfigLong(std::string_view name, LONG& out) const {
  Variant v;
  if (!ConvertSetting(settings_, name, VT_I4, v)) return false;
  out = v.lVal;
  return true;
}

bool DriverConfiguration::GetConfigDouble(std::string_view name, double& out) const {
  Variant v;
  if (!ConvertSetting(settings_, name, VT_R8, v)) return false;
  out = v.dblVal;
  return true;
}

bool DriverConfiguration::GetConfigBool(std::string_view name, bool& out) const {
  Variant v;
  if (!ConvertSetting(settings_, name, VT_BOOL, v)) return false;
  out = v.boolVal != VARIANT_FALSE;
  return true;
}

}  // namespace mezt48
