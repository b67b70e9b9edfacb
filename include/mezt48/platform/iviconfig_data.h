// Contents of an IVI Configuration Store as plain C++ values: what the store
// file holds, what a store object serves through its interfaces
// (iviconfig.h), and how tests and tools build a store in memory.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mezt48/platform/iviconfig.h"

namespace mezt48::iviconfig {

// A configurable setting or a structure of settings. Which of the value
// fields counts depends on the type: "String" (text), "Integer" (integer),
// "Real" (real), "Boolean" (boolean), "Structure" (components); any other
// type text carries no value.
struct DataComponent {
  std::string name;
  std::string type;
  std::string text;
  std::int32_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<DataComponent> components;

  static DataComponent String(std::string name, std::string value) {
    return {std::move(name), "String", std::move(value), 0, 0, false, {}};
  }
  static DataComponent Integer(std::string name, std::int32_t value) {
    return {std::move(name), "Integer", {}, value, 0, false, {}};
  }
  static DataComponent Real(std::string name, double value) { return {std::move(name), "Real", {}, 0, value, false, {}}; }
  static DataComponent Boolean(std::string name, bool value) {
    return {std::move(name), "Boolean", {}, 0, 0, value, {}};
  }
  static DataComponent Structure(std::string name, std::vector<DataComponent> components) {
    return {std::move(name), "Structure", {}, 0, 0, false, std::move(components)};
  }
};

struct PhysicalName {
  std::string name;
  std::string rcName;
};

struct VirtualRange {
  std::string name;
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t startingPhysicalIndex = 0;
};

struct VirtualName {
  std::string name;
  std::string mapTo;
  std::vector<VirtualRange> ranges;
};

struct HardwareAsset {
  std::string name;
  std::string ioResourceDescriptor;
};

struct SoftwareModule {
  std::string name;
  std::vector<DataComponent> dataComponents;
  std::vector<PhysicalName> physicalNames;
};

struct DriverSession {
  std::string name;
  std::string softwareModule;  // name of a software module of the store, or empty
  std::string hardwareAsset;   // name of a hardware asset of the store, or empty
  bool cache = true;
  bool interchangeCheck = false;
  bool queryInstrStatus = false;
  bool rangeCheck = true;
  bool recordCoercions = false;
  bool simulate = false;
  std::string driverSetup;
  std::vector<VirtualName> virtualNames;
  std::vector<DataComponent> dataComponents;
};

struct LogicalName {
  std::string name;
  std::string session;  // name of a driver session of the store
};

struct StoreData {
  std::vector<HardwareAsset> hardwareAssets;
  std::vector<SoftwareModule> softwareModules;
  std::vector<DriverSession> driverSessions;
  std::vector<LogicalName> logicalNames;
};

// Structures of a store file nest at most this deep.
inline constexpr int kMaxStructureDepth = 64;

// A store file holds at most this many tags and attributes, counted as the
// '<' and '=' characters of its text (so that none goes uncounted, text
// and comments holding them count too): far above any store in use, and
// low enough that reading a file at both bounds takes at most about
// 500 MB, where 64 MiB of empty elements would take gigabytes.
inline constexpr std::size_t kMaxStoreMarkup = 1000000;

// Reads the XML text of a store file. On failure returns
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and sets *error to
// "<fileName>:<line>: <what is wrong>" (Structures nested deeper than
// kMaxStructureDepth are refused so), or to "<fileName>: <what is wrong>"
// for a text of more than kMaxStoreMarkup tags and attributes; when memory
// runs out, E_OUTOFMEMORY with "<fileName>: memory ran out while reading
// it" (or an empty text, where no memory is left for that one). *out is
// then unchanged. Neither function throws.
MEZT48_PLATFORM_CXX_API HRESULT ParseStoreXml(std::string_view xml, std::string_view fileName, StoreData* out,
                                              std::string* error);
// Reads a store file: ParseStoreXml of its contents, or the failure to read
// it (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it does not exist,
// E_OUTOFMEMORY when memory runs out).
MEZT48_PLATFORM_CXX_API HRESULT LoadStoreFile(const std::string& path, StoreData* out, std::string* error);

// The XML text of a store file holding `data` (ParseStoreXml reads it back
// to the same values). Throws std::bad_alloc where memory runs out: never a
// text with parts of the store missing.
MEZT48_PLATFORM_CXX_API std::string WriteStoreXml(const StoreData& data);

// A store object serving `data` (for tests and tools; Deserialize still
// replaces its contents).
MEZT48_PLATFORM_CXX_API HRESULT CreateConfigStore(StoreData data, IIviConfigStore** out);

}  // namespace mezt48::iviconfig

#endif  // MEZT48_CXX_TOO_OLD
