// MelcaroZt48: the COM-style object model of the mezt48 driver.
//
// The driver class MelcaroZt48 (ProgID "MelcaroZt48.MelcaroZt48") implements
// the five IVI inherent interfaces below and the instrument interfaces rooted
// at IMelcaroZt48; program steps are objects of the class MelcaroZt48Step
// ("Step1" .. "Step100"), which implement IMelcaroZt48Step and are reached
// through the driver. Create a driver with CoCreateInstance (by CLSID or
// ProgID) or through DllGetClassObject of libmezt48.so.
//
// Every identifier (CLSIDs, LIBID, IIDs) is defined here as an inline
// constant, so a client needs nothing from libmezt48.so but the COM entry
// points. The platform's own identifiers (IID_IUnknown, IID_IClassFactory,
// IID_IErrorInfo, ...) come from the platform headers included below.
#pragma once

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

// ---------------------------------------------------------------------------
// Type library, classes and application

inline constexpr GUID LIBID_MelcaroZt48Lib = mezt48::MakeGuid("D7B11423-258A-4092-A7EB-C9D3164312F7");
// An inline constexpr variable is one object across the whole program, so several sources can
// include this header without duplicate definitions. CoCreateInstance looks this value up as
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, so a changed digit makes existing registrations
// of the driver unreachable.
inline constexpr CLSID CLSID_MelcaroZt48 = mezt48::MakeGuid("EEF061B5-45EB-4DB9-A271-390E6DB5369A");
inline constexpr CLSID CLSID_MelcaroZt48Step = mezt48::MakeGuid("3424B663-9EB2-4B0A-9736-9252707A1FED");
// The library of the IVI inherent interfaces, which the driver's library
// imports.
inline constexpr GUID LIBID_IviDriverLib = mezt48::MakeGuid("399CF92E-F5DD-43F1-8A26-B2D7682F6E74");
// The AppID under which both classes are registered.
inline constexpr GUID APPID_MelcaroZt48Lib = mezt48::MakeGuid("350AE6BB-0E80-4FEE-991B-62059975740E");

// Version of the type library.
inline constexpr unsigned short MelcaroZt48LibMajorVersion = 1;
// Together with LIBID_MelcaroZt48Lib and the major number, this identifies the type library as
// version 1.0. COM registers type libraries under that pair of numbers, so changing either one
// names a different registration.
inline constexpr unsigned short MelcaroZt48LibMinorVersion = 0;

// The enumerations of the type library, among them the driver's own error
// codes (MelcaroZt48ErrorCodesEnum; the others are the IVI inherent codes).
#include "MelcaroZt48Enums.h"

// ---------------------------------------------------------------------------
// IVI inherent interfaces

struct IIviDriverOperation;
// These names are declared ahead because the getters of IIviDriver take pointers to them before
// their definitions appear. An incomplete type is enough for a pointer parameter.
struct IIviDriverIdentity;
struct IIviDriverUtility;

// The order of the virtual methods is the binary contract: callers reach them by position in the
// vtable, not by name. IUnknown fills slots 0 to 2, so get_DriverOperation is slot 3 and Close is
// slot 8. Inserting, removing or reordering a method breaks clients that are already built, and it
// also shifts the members of IMelcaroZt48, which derives from this interface.
struct IIviDriver : IUnknown {
  using Base = IUnknown;
  // Supplies the static member iid that the IID_ constants further down copy. The identifier
  // stands for this exact method list, so under COM rules a changed list needs a new interface
  // with a new identifier.
  MEZT48_INTERFACE_ID("B0646517-FC15-4716-94B2-0BFC411353CF");
  // By COM convention an interface pointer handed out through an out parameter carries a reference
  // that the caller must Release. The same holds for the two getters that follow.
  virtual HRESULT get_DriverOperation(IIviDriverOperation** val) = 0;
  virtual HRESULT get_Identity(IIviDriverIdentity** val) = 0;
  virtual HRESULT get_Utility(IIviDriverUtility** val) = 0;
  // In COM automation VARIANT_TRUE is -1, whereas VI_TRUE of the C interface is 1. A Boolean
  // passed between the two interfaces therefore has to be converted, not copied, and is best
  // tested against zero. The caller keeps ownership of both input strings.
  virtual HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) = 0;
  virtual HRESULT get_Initialized(VARIANT_BOOL* val) = 0;
  // Close is separate from Release: it ends the session that Initialize opened, while the object
  // itself stays alive until its last reference is released.
  virtual HRESULT Close() = 0;

 protected:
  // Being protected, the destructor makes deleting through an interface pointer a compile error,
  // which leaves Release as the way to end an object's life. It is deliberately not virtual: a
  // virtual destructor would add entries to the vtable and move the slots of interfaces derived
  // from this one.
  ~IIviDriver() = default;
};

struct IIviDriverOperation : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("5EAF10A1-48F4-4D0D-BD3B-6C62E98BA462");
  // A BSTR returned through an out parameter belongs to the caller, who frees it with
  // SysFreeString. This applies to the string getters of the other interfaces here too.
  virtual HRESULT get_LogicalName(BSTR* val) = 0;
  virtual HRESULT get_IoResourceDescriptor(BSTR* val) = 0;
  // A readable and writable property takes two neighbouring slots, the getter first with a pointer
  // and then the setter with a plain value. Keep both the pairs and their order when editing.
  virtual HRESULT get_Cache(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_Cache(VARIANT_BOOL val) = 0;
  virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_InterchangeCheck(VARIANT_BOOL val) = 0;
  virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val) = 0;
  virtual HRESULT get_RangeCheck(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_RangeCheck(VARIANT_BOOL val) = 0;
  virtual HRESULT get_RecordCoercions(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_RecordCoercions(VARIANT_BOOL val) = 0;
  virtual HRESULT get_Simulate(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_Simulate(VARIANT_BOOL val) = 0;
  // This property has no setter here, so a client can read the setup string but not change it
  // through this interface.
  virtual HRESULT get_DriverSetup(BSTR* val) = 0;
  virtual HRESULT InvalidateAllAttributes() = 0;
  virtual HRESULT ClearInterchangeWarnings() = 0;
  // There is room for just one string per call, so a client that wants all pending warnings has to
  // call repeatedly. GetNextCoercionRecord has the same shape.
  virtual HRESULT GetNextInterchangeWarning(BSTR* val) = 0;
  virtual HRESULT ResetInterchangeCheck() = 0;
  virtual HRESULT GetNextCoercionRecord(BSTR* val) = 0;

 protected:
  ~IIviDriverOperation() = default;
};

struct IIviComponentIdentity : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("BF16FF27-2E74-4918-805E-AFAEE9E2E531");
  virtual HRESULT get_Description(BSTR* val) = 0;
  virtual HRESULT get_Revision(BSTR* val) = 0;
  virtual HRESULT get_Vendor(BSTR* val) = 0;

 protected:
  ~IIviComponentIdentity() = default;
};

// The inherited part comes first in the vtable: slots 0 to 2 are IUnknown, 3 to 5 are the
// component getters, and get_InstrumentManufacturer is slot 6. A pointer to this interface can
// therefore be used where an IIviComponentIdentity pointer is expected. Base names the direct
// parent, so following it leads from here to IIviComponentIdentity and then to IUnknown.
struct IIviDriverIdentity : IIviComponentIdentity {
  using Base = IIviComponentIdentity;
  // Although it extends IIviComponentIdentity, this interface has its own identifier. An object
  // implementing it should answer QueryInterface for both.
  MEZT48_INTERFACE_ID("C5B38F69-F123-4E79-8D41-6D94651DBA8E");
  virtual HRESULT get_InstrumentManufacturer(BSTR* val) = 0;
  virtual HRESULT get_InstrumentModel(BSTR* val) = 0;
  virtual HRESULT get_InstrumentFirmwareRevision(BSTR* val) = 0;
  virtual HRESULT get_Identifier(BSTR* val) = 0;
  virtual HRESULT get_SupportedInstrumentModels(BSTR* val) = 0;
  virtual HRESULT get_SpecificationMajorVersion(LONG* val) = 0;
  virtual HRESULT get_SpecificationMinorVersion(LONG* val) = 0;
  virtual HRESULT get_GroupCapabilities(BSTR* val) = 0;

 protected:
  ~IIviDriverIdentity() = default;
};

struct IIviDriverUtility : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("F5E37BB8-734B-4FB4-8FED-036616C18440");
  virtual HRESULT Reset() = 0;
  virtual HRESULT ResetWithDefaults() = 0;
  virtual HRESULT Disable() = 0;
  // Two results have to be checked separately: the HRESULT tells whether the call itself worked,
  // and TestResult carries what the self-test reported. A successful HRESULT alone does not mean
  // that the test passed. The caller frees TestMessage.
  virtual HRESULT SelfTest(LONG* TestResult, BSTR* TestMessage) = 0;
  virtual HRESULT ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) = 0;
  // Each successful LockObject needs a matching UnlockObject. Nothing in the interface releases
  // the lock at the end of a scope, so early returns and exceptions in the caller must be covered
  // as well.
  virtual HRESULT LockObject() = 0;
  virtual HRESULT UnlockObject() = 0;

 protected:
  ~IIviDriverUtility() = default;
};

// These constants are copied from the iid members instead of repeating the GUID text, so the two
// spellings of an identifier cannot drift apart.
inline constexpr IID IID_IIviDriver = IIviDriver::iid;
inline constexpr IID IID_IIviDriverOperation = IIviDriverOperation::iid;
inline constexpr IID IID_IIviComponentIdentity = IIviComponentIdentity::iid;
inline constexpr IID IID_IIviDriverIdentity = IIviDriverIdentity::iid;
inline constexpr IID IID_IIviDriverUtility = IIviDriverUtility::iid;

// ---------------------------------------------------------------------------
// Instrument interfaces. IMelcaroZt48 derives from IIviDriver, the others
// from IUnknown. An interface whose members are not declared yet is written
// with MEZT48_INSTRUMENT_INTERFACE; its group replaces that line with the full
// declaration (same base, same identifier, members in type-library order).

struct IMelcaroZt48;
// Declaring the instrument interfaces up front lets a getter in one of them return a pointer to
// another, whatever the order of their definitions.
struct IMelcaroZt48System;
struct IMelcaroZt48Calculate;
struct IMelcaroZt48Trigger;
struct IMelcaroZt48Output;
struct IMelcaroZt48Program;
struct IMelcaroZt48Steps;
struct IMelcaroZt48Result;
struct IMelcaroZt48Route;
struct IMelcaroZt48RouteACW;
struct IMelcaroZt48RouteDCW;
struct IMelcaroZt48RouteIR;
struct IMelcaroZt48Sense;
struct IMelcaroZt48SenseACW;
struct IMelcaroZt48SenseDCW;
struct IMelcaroZt48SenseEC;
struct IMelcaroZt48SenseECAC;
struct IMelcaroZt48SenseECDC;
struct IMelcaroZt48SenseIR;
struct IMelcaroZt48SenseMeter;
struct IMelcaroZt48SensePatient;
struct IMelcaroZt48SensePCCurrent;
struct IMelcaroZt48SenseTC;
struct IMelcaroZt48Source;
struct IMelcaroZt48SourceACW;
struct IMelcaroZt48SourceDCW;
struct IMelcaroZt48SourceEC;
struct IMelcaroZt48SourceIR;
struct IMelcaroZt48SourcePatient;
struct IMelcaroZt48SourcePCC;
struct IMelcaroZt48SourceTC;
struct IMelcaroZt48Status;
struct IMelcaroZt48StatusOperation;
struct IMelcaroZt48StatusOperationProtecting;
struct IMelcaroZt48StatusOperationTesting;
struct IMelcaroZt48StatusQuestionable;
struct IMelcaroZt48SystemConfigure;
struct IMelcaroZt48Data;
struct IMelcaroZt48Measurement;
struct IMelcaroZt48Sample;
struct IMelcaroZt48SensePD;
struct IMelcaroZt48SourcePD;
struct IMelcaroZt48Step;

// One use defines the interface and its IID constant: for IMelcaroZt48Steps, the ## operator
// pastes the name into IID_IMelcaroZt48Steps. The expansion already ends in a semicolon, so the
// uses have none. A full declaration that replaces a use must also define the IID_ constant, or
// code naming it stops compiling.
#define MEZT48_INSTRUMENT_INTERFACE(Name, BaseInterface, guid) \
  struct Name : BaseInterface {                                \
    using Base = BaseInterface;                                \
    MEZT48_INTERFACE_ID(guid);                                 \
                                                               \
   protected:                                                  \
    ~Name() = default;                                         \
  };                                                           \
  inline constexpr IID IID_##Name = Name::iid;

// With IIviDriver as its base, this interface begins with nine inherited slots, three from
// IUnknown and six from IIviDriver, so its own first member belongs at slot 9. For the interfaces
// based directly on IUnknown that position is slot 3.
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48, IIviDriver, "9215A421-10F8-4832-A4E5-76E41DC625DA")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48System, IUnknown, "2F9CB93B-030D-434E-8BBB-D22CD4F657C7")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Calculate, IUnknown, "67988D44-B069-4ACB-B2EF-D2EF1A797874")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Trigger, IUnknown, "2DB1C481-0AF7-429D-B783-38ABFE47A2C7")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Output, IUnknown, "F2CDD36A-CAD8-4E27-87E3-1E418427EA15")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Program, IUnknown, "4511EAD0-DD32-42E2-8498-6FE1D5CFD773")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Steps, IUnknown, "8E42A9FE-7641-49D3-B31C-8A25284F8D3E")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Result, IUnknown, "2D15FF6F-FB46-492D-89B7-F262D7AD2482")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Route, IUnknown, "BD364975-4146-4D75-B6DA-21B095E064C1")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48RouteACW, IUnknown, "FA810610-784F-4992-80FC-43CF34ED81EF")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48RouteDCW, IUnknown, "CF7615A0-0DBB-48CA-AC3E-687B3782B61D")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48RouteIR, IUnknown, "BEB12140-2B25-4FB5-82AE-1992BFD7A77C")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Sense, IUnknown, "02E8656D-D1C4-445C-8ABA-172DB80D9D81")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseACW, IUnknown, "9D788B84-F9DA-4AE6-ABC6-CF0B2D4B3AEC")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseDCW, IUnknown, "0D12D67B-D91D-4A3D-AC43-7FA4A888A507")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseEC, IUnknown, "AB8DE856-86B8-4D9F-A09E-C277C6A38123")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseECAC, IUnknown, "DC65037F-65EE-4709-89F8-4FDF92690A39")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseECDC, IUnknown, "619F339F-CD81-4492-BE69-C673EF677900")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseIR, IUnknown, "2C691137-7D20-4C83-8331-03774F355C7E")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseMeter, IUnknown, "3F7A93CC-4788-40F4-AAA4-E3DBE9931B05")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SensePatient, IUnknown, "956AF489-28CE-4F94-8FB7-8A4649ADA20A")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SensePCCurrent, IUnknown, "63D1C5A2-6324-4B8F-8DAD-4991655E746C")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SenseTC, IUnknown, "AA7680ED-D8B9-43D9-B989-79709FFDE465")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Source, IUnknown, "8BFA8754-2461-47B0-99C5-E4F891BD75BD")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourceACW, IUnknown, "BB580829-CF47-4ACB-BA77-681CEFD9F156")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourceDCW, IUnknown, "C1D95DF1-7DEA-4928-AE71-22CC75C42A25")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourceEC, IUnknown, "7853B660-9ACE-4DFB-A532-D92C7AB8079D")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourceIR, IUnknown, "A8E8C75D-C92E-49A6-AD6A-1612DBB4CDDF")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourcePatient, IUnknown, "22D63D16-2612-47D8-86D6-60225D6E1C6E")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourcePCC, IUnknown, "C03EEBDC-31A7-449C-9FBF-11DE47A7C0EF")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourceTC, IUnknown, "AD9B0628-9863-4CD9-AF08-AE45C20CDD5D")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Status, IUnknown, "AC0E5829-738B-48F2-8C8A-1D12E40D80EF")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48StatusOperation, IUnknown, "CC1B5DDD-5CE2-4D7E-A032-C9C7A5BB75BA")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48StatusOperationProtecting, IUnknown, "D44B78A7-B8B0-4685-BBDE-A1FF8A9FD0AB")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48StatusOperationTesting, IUnknown, "8874E3CD-5607-4FCA-B190-1E6A4073DD03")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48StatusQuestionable, IUnknown, "3EE57E96-7670-4A8D-B21B-C7D8A5130617")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SystemConfigure, IUnknown, "EC42ABB8-4546-44AE-A1B6-AA89A8A57CB4")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Data, IUnknown, "B713A9EF-AE95-457A-8C26-3BEE2C392293")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Measurement, IUnknown, "CD57A6A9-0445-4F9B-B782-8E682084C7B6")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Sample, IUnknown, "421F5B50-A297-430B-8612-10985CC31843")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SensePD, IUnknown, "1E4C95A2-2311-492E-BDA9-C2918EE7EFBA")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48SourcePD, IUnknown, "F95F7476-EDB7-407E-B1CC-094981A59EE8")
MEZT48_INSTRUMENT_INTERFACE(IMelcaroZt48Step, IUnknown, "81B116E3-A8B7-47AA-8319-9FB8F0529109")

#undef MEZT48_INSTRUMENT_INTERFACE

// ---------------------------------------------------------------------------
// COM server entry points of libmezt48.so.

#define MEZT48_DRIVER_API extern "C" __attribute__((visibility("default")))

MEZT48_DRIVER_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// By COM convention S_OK means the library may be unloaded and S_FALSE means it is still in use.
// Both are success codes, so compare with S_OK; SUCCEEDED cannot tell them apart.
MEZT48_DRIVER_API HRESULT DllCanUnloadNow();
MEZT48_DRIVER_API HRESULT DllRegisterServer();
MEZT48_DRIVER_API HRESULT DllUnregisterServer();
// By COM convention a nonzero install asks for installation and zero for removal, with commandLine
// passing extra options as a wide string.
MEZT48_DRIVER_API HRESULT DllInstall(BOOL install, LPCOLESTR commandLine);
