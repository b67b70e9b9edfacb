// The IVI Configuration Store: the interfaces through which a driver reads
// its logical names, driver sessions, hardware assets, software modules,
// configurable initial settings (data components), virtual names and
// physical names, and the store class that implements them over an XML
// file (libmezt48_iviconfig.so). The store is read-only through these
// interfaces; its file format is described in docs/configuration.md.
//
// Conventions of every interface below: texts are BSTRs that the caller
// frees; object outputs carry one reference; collections are 1-based and
// their Item takes a position (VT_I4 or another integer type) or a name
// (VT_BSTR, compared without ASCII letter case). A position outside 1..Count
// or an unknown name gives E_INVALIDARG and a null output; null output
// pointers give E_POINTER.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <string>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

struct IIviDataComponentCollection;
struct IIviPhysicalNameCollection;
struct IIviVirtualRangeCollection;
struct IIviVirtualNameCollection;
struct IIviSoftwareModule;
struct IIviSoftwareModuleCollection;
struct IIviHardwareAsset;
struct IIviDriverSession;

// One configurable setting, or a structure of them. Type is the text the
// store holds ("String", "Integer", "Real", "Boolean", "Structure",
// "APIReference" or any other); the typed interfaces below are offered by
// components whose Type names them (in any letter case).
struct IIviDataComponent : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("C8D0851F-C705-44FB-BC85-60F3710D8790");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Type(BSTR* type) = 0;

 protected:
  ~IIviDataComponent() = default;
};

struct IIviDataComponentCollection : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("3A99453E-E4C5-4BF8-9C2B-5FF6684E48DA");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IIviDataComponent** item) = 0;

 protected:
  ~IIviDataComponentCollection() = default;
};

struct IIviStructure : IIviDataComponent {
  using Base = IIviDataComponent;
  MEZT48_INTERFACE_ID("5AE1A00F-C8C8-49EB-A7E5-2EA8096CE2D6");
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** components) = 0;

 protected:
  ~IIviStructure() = default;
};

struct IIviString : IIviDataComponent {
  using Base = IIviDataComponent;
  MEZT48_INTERFACE_ID("9D0AFA0D-C0AB-4FAF-935F-79AC88F12B17");
  virtual HRESULT get_Value(BSTR* value) = 0;

 protected:
  ~IIviString() = default;
};

struct IIviInteger : IIviDataComponent {
  using Base = IIviDataComponent;
  MEZT48_INTERFACE_ID("9151C146-4466-453D-A120-33A49B965168");
  virtual HRESULT get_Value(LONG* value) = 0;

 protected:
  ~IIviInteger() = default;
};

struct IIviReal : IIviDataComponent {
  using Base = IIviDataComponent;
  MEZT48_INTERFACE_ID("C14FF09C-DDD4-44C8-B81A-6480E934DE27");
  virtual HRESULT get_Value(DOUBLE* value) = 0;

 protected:
  ~IIviReal() = default;
};

struct IIviBoolean : IIviDataComponent {
  using Base = IIviDataComponent;
  MEZT48_INTERFACE_ID("755C2AD6-8E63-4D72-AB30-3A47AE2DC6B7");
  virtual HRESULT get_Value(VARIANT_BOOL* value) = 0;

 protected:
  ~IIviBoolean() = default;
};

// A physical repeated-capability name of a software module: Name (for
// example "Step!!Step7") and the repeated capability it belongs to.
struct IIviPhysicalName : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("1A07A341-D217-4B31-97C8-1500D483E0B6");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_RCName(BSTR* rcName) = 0;

 protected:
  ~IIviPhysicalName() = default;
};

struct IIviPhysicalNameCollection : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("DF190451-E180-40B5-B741-C70BE772CCF9");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IIviPhysicalName** item) = 0;

 protected:
  ~IIviPhysicalNameCollection() = default;
};

// A numbered range of a virtual name: the names Name+Min .. Name+Max stand
// for MapTo+StartingPhysicalIndex onwards.
struct IIviVirtualRange : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("61BD22F2-D69B-42A6-826A-514804C7998D");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Min(LONG* min) = 0;
  virtual HRESULT get_Max(LONG* max) = 0;
  virtual HRESULT get_StartingPhysicalIndex(LONG* index) = 0;

 protected:
  ~IIviVirtualRange() = default;
};

struct IIviVirtualRangeCollection : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("056D9682-7A09-48C3-BCC4-A30EA617E9FD");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IIviVirtualRange** item) = 0;

 protected:
  ~IIviVirtualRangeCollection() = default;
};

struct IIviVirtualName : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("F11D4BCB-066C-41B9-9F7B-1010ED56099F");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_MapTo(BSTR* mapTo) = 0;
  virtual HRESULT get_VirtualRanges(IIviVirtualRangeCollection** ranges) = 0;

 protected:
  ~IIviVirtualName() = default;
};

struct IIviVirtualNameCollection : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("1306A0A2-BDE5-49B9-9770-89DEEF728764");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IIviVirtualName** item) = 0;

 protected:
  ~IIviVirtualNameCollection() = default;
};

struct IIviHardwareAsset : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("9839C10F-874A-463F-8E8A-18C211DF010B");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_IOResourceDescriptor(BSTR* descriptor) = 0;

 protected:
  ~IIviHardwareAsset() = default;
};

struct IIviSoftwareModule : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("9B0547AB-D800-4FA2-BEAB-CC685B54CDB7");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** components) = 0;
  virtual HRESULT get_PhysicalNames(IIviPhysicalNameCollection** names) = 0;

 protected:
  ~IIviSoftwareModule() = default;
};

struct IIviSoftwareModuleCollection : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("47D85B30-FD58-4A89-9F54-086924C30004");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IIviSoftwareModule** item) = 0;

 protected:
  ~IIviSoftwareModuleCollection() = default;
};

// A driver session. HardwareAsset and SoftwareModule answer S_OK with a null
// output when the session names none.
struct IIviDriverSession : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("2791FE84-C4BB-4F04-B984-BFA380BA255D");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_SoftwareModule(IIviSoftwareModule** module) = 0;
  virtual HRESULT get_HardwareAsset(IIviHardwareAsset** asset) = 0;
  virtual HRESULT get_Cache(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_QueryInstrStatus(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_RangeCheck(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_RecordCoercions(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_Simulate(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_DriverSetup(BSTR* driverSetup) = 0;
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** components) = 0;
  virtual HRESULT get_VirtualNames(IIviVirtualNameCollection** names) = 0;

 protected:
  ~IIviDriverSession() = default;
};

// The store. A new store is empty; Deserialize loads a file, replacing what
// the store held (a failure keeps it). GetDriverSession finds a session by
// logical name first, then by session name; an unknown name gives
// E_INVALIDARG.
//
// Locations: MasterLocation is "<IVI root>/Data/IviConfigurationStore.xml",
// the IVI root being the registry value "IviStandardRootDir" of
// HKEY_LOCAL_MACHINE\SOFTWARE\IVI; an empty text when that value is missing
// (E_OUTOFMEMORY, not an empty text, when memory ran out reading it).
// ProcessDefaultLocation is a per-process setting, empty until set.
// ActualLocation is the file last loaded.
//
// Deserialize results: S_OK; HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) for an
// empty location and HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a file that
// does not exist (no store: the caller goes on without one);
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a file that is not a valid
// store, with error information naming the file, the line and the fault;
// other failures to read the file as HRESULTs of facility Win32, also with
// error information; E_OUTOFMEMORY when memory ran out (its error
// information names the file where memory was left for that text).
struct IIviConfigStore : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("6C7E916C-D98A-4C24-A2A7-78FBAB38D880");
  virtual HRESULT get_ProcessDefaultLocation(BSTR* location) = 0;
  virtual HRESULT put_ProcessDefaultLocation(BSTR location) = 0;
  virtual HRESULT get_MasterLocation(BSTR* location) = 0;
  virtual HRESULT get_ActualLocation(BSTR* location) = 0;
  virtual HRESULT Deserialize(BSTR location) = 0;
  virtual HRESULT GetDriverSession(BSTR name, IIviDriverSession** session) = 0;
  virtual HRESULT get_SoftwareModules(IIviSoftwareModuleCollection** modules) = 0;

 protected:
  ~IIviConfigStore() = default;
};

inline constexpr CLSID CLSID_IviConfigStore = mezt48::MakeGuid("093C40D6-D1B9-473C-8ABD-0719738DF75D");
inline constexpr char kIviConfigStoreProgId[] = "Mezt48.IviConfigStore";

// Creates an empty store (no outer unknown: aggregation is not offered).
MEZT48_PLATFORM_API HRESULT IviConfigStore_CreateInstance(IUnknown* outer, REFIID riid, void** object);

namespace mezt48 {
// The IVI root folder: the registry value "IviStandardRootDir" of
// HKEY_LOCAL_MACHINE\SOFTWARE\IVI as stored (string or expandable string, not
// expanded); empty when the key or the value is missing, or the registry
// cannot be read. Throws std::bad_alloc where memory runs out: an empty
// text would read as no root folder.
MEZT48_PLATFORM_CXX_API std::string GetIviStandardRootDir();
// The same into `root`, and whether it could be read: ERROR_SUCCESS (the
// key or the value missing included, `root` then empty), ERROR_OUTOFMEMORY
// when memory ran out, or the registry's failure (a damaged hive file).
MEZT48_PLATFORM_CXX_API LONG ReadIviStandardRootDir(std::string* root) noexcept;
}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
