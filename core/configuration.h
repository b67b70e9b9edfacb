// The driver's configuration: the six inherent flags, the names, the I/O
// resource descriptor, the DriverSetup settings, the configurable initial
// settings and the virtual-name and physical-name tables, as loaded once per
// Initialize from the defaults, the IVI Configuration Store and the option
// string (which overrides the store).
//
// DriverConfiguration holds that state and the operations that fill and
// read it. It raises nothing itself: a failure comes back as a
// ConfigStatus, which names a message of the driver's message table with
// its inserts and detail (or carries a bare HRESULT), for the driver object
// to raise through its error reporter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/messages.h"
#include "core/trace_state.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"

namespace mezt48 {

// The six IVI inherent flags, with the defaults every load starts from.
struct InherentFlags {
  bool cache = true;
  bool interchangeCheck = false;
  bool queryInstrumentStatus = false;
  bool rangeCheck = true;
  bool recordCoercions = false;
  bool simulate = false;

  bool operator==(const InherentFlags&) const = default;
};

// Outcome of a configuration step: success, a message of the message table
// (id, inserts for "%1".."%3", optional detail), or an HRESULT to return
// without error information (message 0).
struct ConfigStatus {
  HRESULT hr = S_OK;
  LONG message = 0;
  std::vector<std::string> inserts;
  std::string detail;

  bool Ok() const { return message == 0 && SUCCEEDED(hr); }
  static ConfigStatus Hresult(HRESULT hr) { return {hr, 0, {}, {}}; }
  static ConfigStatus Message(LONG id, std::vector<std::string> inserts, std::string detail = {}) {
    return {E_FAIL, id, std::move(inserts), std::move(detail)};
  }
};

// The configuration store as OpenConfigStore leaves it: a loaded store, or
// none with the failing call's HRESULT and, for a file that is there but
// could not be read or is no valid store, `fault`: "The configuration store
// <file> could not be read (line <n>: <fault>)" (or the reason it could not
// be read in the brackets). `location` is the file it was looked for in,
// empty when none is named (no IVI root in the registry, no store made).
struct OpenedStore {
  HRESULT hr = S_OK;
  ComPtr<IIviConfigStore> store;
  std::string fault;
  std::string location;
};
using StoreOpener = std::function<OpenedStore()>;

// Creates the store, picks its location (the process-default location, else
// the master location) and loads it.
OpenedStore OpenConfigStore();
// Loads an existing store object from `location` (the second half of
// OpenConfigStore; tests use it with stores of their own).
OpenedStore LoadConfigStore(ComPtr<IIviConfigStore> store, std::string_view location);

using TextMap = std::unordered_map<std::string, std::string>;

class DriverConfiguration {
 public:
  // `trace` is the driver's trace state, which the DriverSetup keys write.
  explicit DriverConfiguration(TraceSettings& trace) : trace_(trace) {}
  DriverConfiguration(const DriverConfiguration&) = delete;
  DriverConfiguration& operator=(const DriverConfiguration&) = delete;

  // --- State (read by the driver object; written by the operations below).
  InherentFlags flags;
  InherentFlags savedFlags;  // the flags in force when the last load ended
  std::string logicalName;
  std::string ioResourceDescriptor;
  std::string driverSetup;      // the DriverSetup text last processed, as received
  std::string instrumentModel;  // also written by the identity query of Initialize
  // Where the last load looked for the store and what it found, which a
  // text about a resource name that is no VISA resource needs: the store's
  // file (empty when none is named), whether the load read it, and the
  // fault of a file it could not read (its OpenedStore::fault; empty when
  // it read the store or there was no file).
  std::string storeLocation;
  bool storeRead = false;
  std::string storeFault;
  // Identity constants the load reads.
  std::string prefix = "mezt48";
  std::string defaultModel = "ZT4800";

  // --- Loading, once per Initialize.
  // Resets the flags to their defaults and the names and maps (not the
  // DriverSetup text, the model text or the physical-name table), reads the
  // store that `open` gives, applies the option string, defaults the model
  // when simulating, and saves the flags. Without a store (none created, no
  // location, no file, or a file that cannot be read or is not a valid
  // store) the resource name is the descriptor and only the option string
  // applies.
  ConfigStatus LoadConfiguration(std::string_view resourceName, std::string_view optionString,
                                 const StoreOpener& open = OpenConfigStore);

  // --- Option string and DriverSetup.
  // The whole option string: the DriverSetup part first, then the
  // initialisation options in the order of the text.
  ConfigStatus ProcessOptionString(std::string_view optionString);
  ConfigStatus ProcessInitOption(std::string_view name, std::string_view value);
  // One DriverSetup text (of the option string or of a driver session).
  ConfigStatus ProcessDriverSetup(std::string_view text);
  ConfigStatus ProcessDriverSetupOption(std::string_view name, std::string_view value);
  // The recorded value of an option or DriverSetup key; the name is
  // lower-cased, not trimmed; empty when not recorded.
  std::string GetInitOption(std::string_view name) const;
  std::string GetDriverSetupOption(std::string_view name) const;

  // --- Configurable initial settings (the name is lower-cased, not trimmed).
  // A copy of the stored value (VT_BSTR, VT_I4, VT_R8 or VT_BOOL).
  bool GetConfigValue(std::string_view name, VARIANT* out) const;
  // True only for a String setting.
  bool GetConfigString(std::string_view name, std::string& out) const;
  // The setting converted with VariantChangeType; false when that fails.
  bool GetConfigLong(std::string_view name, LONG& out) const;
  bool GetConfigDouble(std::string_view name, double& out) const;
  bool GetConfigBool(std::string_view name, bool& out) const;

  // --- Virtual and physical names.
  // The physical name for a virtual name (the name itself when it is none);
  // a physical name qualified as "Step!!Step3" gives the part after "!!".
  std::string LookupVirtualName(std::string_view name) const;
  // The virtual name for a physical name (the name itself when it has none).
  std::string ReverseLookupVirtualName(std::string_view name) const;
  // Whether the driver session defines `name` as a virtual name.
  bool IsVirtualName(std::string_view name) const;
  // The virtual names the driver session defines, for a text that says
  // what a selector may name: in the store's order, a range as its first
  // and last name ("Hipot1 to Hipot3, Earth"), the first
  // kVirtualNamesDescribed of them and how many more; empty when none.
  std::string DescribeVirtualNames() const;
  static constexpr std::size_t kVirtualNamesDescribed = 8;
  // "<rcName>!!<physicalName>" when the software module lists exactly that
  // physical name, else the physical name.
  std::string TranslateSelector(std::string_view rcName, std::string_view physicalName) const;

  // --- The steps of a load, usable on their own.
  ConfigStatus LoadDriverConfiguration(IIviDriverSession* session);
  ConfigStatus LoadSessionSettings(IIviDriverSession* session);
  ConfigStatus LoadConfigurableInitialSettings(IIviSoftwareModule* module);
  ConfigStatus LoadConfigurableInitialSettings(IIviStructure* settings);
  void ApplyModelSetting();
  ConfigStatus ReadDriverSessionFromConfigStore(IIviDriverSession* session);
  ConfigStatus ReadSoftwareModuleFromConfigStore(IIviSoftwareModule* module);

  const TextMap& InitOptions() const { return initOptions_; }
  const TextMap& DriverSetupOptions() const { return driverSetupOptions_; }

  // Largest number of names one virtual range may produce, and all the
  // ranges of a session together (so that many ranges within the first
  // bound cannot fill memory either); and the most characters the virtual
  // and physical names of a session's ranges may have together (16 MiB), so
  // that long names within the bounds of numbers cannot fill it either.
  static constexpr std::int64_t kMaxRangeNames = 10000;
  static constexpr std::int64_t kMaxSessionRangeNames = 100000;
  static constexpr std::int64_t kMaxSessionRangeText = std::int64_t{16} << 20;

 private:
  ConfigStatus LoadSettingsComponent(HRESULT hr, IIviDataComponentCollection* components);
  ConfigStatus ApplyStore(IIviConfigStore* store, std::string_view resourceName, std::string_view optionString,
                          bool* returnAtOnce);

  TraceSettings& trace_;
  TextMap initOptions_;
  TextMap driverSetupOptions_;
  std::unordered_map<std::string, mezt48::Variant> settings_;
  TextMap virtualNames_;
  TextMap reverseVirtualNames_;
  // The first kVirtualNamesDescribed virtual names and ranges as
  // DescribeVirtualNames shows them, and how many there are in all.
  std::vector<std::string> describedVirtualNames_;
  std::size_t virtualNameEntries_ = 0;
  TextMap physicalNames_;
};

}  // namespace mezt48
