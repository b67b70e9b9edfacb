// The VISA-specific interfaces of the instrument session: attributes and
// protocols (IVisaIoSession), resource information (IVisaSessionInfo),
// asynchronous transfers and triggers (IVisaLowLevelIo), register and
// shared-memory access (IVisaMemoryIo), events (IVisaComEventManager) and
// direct access to the VISA COM objects (IVisaComDirectIo). The session
// uses codes of its own, numbered from 0, and translates them into VISA's
// values; a code without a VISA value is refused with message 42.
//
// Plain interfaces (no reference counting); CVisaComSession implements all.
// On a session that is not open every operation fails with message 12 and
// touches no argument, except the register and memory operations, refused
// as on a resource without register access, and the interface getters of
// IVisaComDirectIo, which hand out null.
#pragma once

#include <string>

#include "io/io_session.h"
#include "io/low_level_io.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {

// Code sets (unscoped so that any value can be passed and refused).
enum EVisaInterfaceType : LONG {
  VisaIntfGpib = 0,
  VisaIntfVxi = 1,
  VisaIntfGpibVxi = 2,
  VisaIntfSerial = 3,
  VisaIntfPxi = 4,
  VisaIntfTcpip = 5,
  VisaIntfUsb = 6,
  VisaIntfOther = 8,  // any other VISA value (7 is never produced)
};
enum EVisaIoProtocol : LONG {
  VisaProtNormal = 0,
  VisaProtFdc = 1,
  VisaProtHs488 = 2,
  VisaProt4882Strings = 3,
  VisaProtUsbtmcVendor = 4,
};
enum EVisaTriggerProtocol : LONG { VisaTrigDefault = 0, VisaTrigOn = 1, VisaTrigOff = 2, VisaTrigSync = 3 };
enum EVisaAddressSpace : LONG {
  VisaA16 = 0, VisaA24 = 1, VisaA32 = 2, VisaA64 = 3, VisaPxiCfg = 4, VisaPxiBar0 = 5, VisaPxiBar1 = 6,
  VisaPxiBar2 = 7, VisaPxiBar3 = 8, VisaPxiBar4 = 9, VisaPxiBar5 = 10, VisaPxiAlloc = 11,
};
enum EVisaDataWidth : LONG { VisaWidth8 = 0, VisaWidth16 = 1, VisaWidth32 = 2, VisaWidth64 = 3 };
enum EVisaEventType : LONG {
  VisaEventIoCompletion = 0, VisaEventTrigger = 1, VisaEventServiceRequest = 2, VisaEventException = 4,
  VisaEventGpibCic = 5, VisaEventGpibTalk = 6, VisaEventGpibListen = 7, VisaEventVxiVmeSysfail = 8,
  VisaEventVxiVmeSysreset = 9, VisaEventVxiSignal = 10, VisaEventVxiVmeInterrupt = 11,
  VisaEventTcpipConnect = 12, VisaEventUsbInterrupt = 13, VisaEventAllEnabled = 14, VisaEventCustom = 15,
};
enum EVisaEventMechanism : LONG { VisaMechQueue = 0, VisaMechHandler = 1, VisaMechSuspendHandler = 2, VisaMechAll = 3 };

struct IVisaIoSession : virtual IIoSession {
  virtual HRESULT SetProtocol(EVisaIoProtocol protocol) = 0;
  virtual HRESULT GetProtocol(EVisaIoProtocol* protocol) = 0;
  // Values go to VISA as VARIANTs: text as VT_BSTR, bool/BYTE/USHORT as
  // VT_I4 widened with zeros, ULONG as VT_I4 of the same bits, ULONGLONG
  // as VT_I8.
  virtual HRESULT SetAttribute(LONG attribute, const std::string& value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, bool value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, ULONGLONG value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, ULONG value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, USHORT value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, BYTE value) = 0;
  // The value converted to the output's type; message 42 when it does not
  // convert.
  virtual HRESULT GetAttribute(LONG attribute, std::string& value) = 0;
  virtual HRESULT GetAttribute(LONG attribute, bool* value) = 0;
  virtual HRESULT GetAttribute(LONG attribute, ULONGLONG* value) = 0;
  virtual HRESULT GetAttribute(LONG attribute, ULONG* value) = 0;
  virtual HRESULT GetAttribute(LONG attribute, USHORT* value) = 0;
  virtual HRESULT GetAttribute(LONG attribute, BYTE* value) = 0;

 protected:
  ~IVisaIoSession() = default;
};

struct IVisaLowLevelIo : virtual ILowLevelIo {
  // Refused (message 42) when the resource offers no asynchronous messaging.
  virtual HRESULT ReadAsync(BYTE* data, LONG count, LONG* jobId) = 0;
  virtual HRESULT WriteAsync(SAFEARRAY** data, LONG count, LONG* jobId) = 0;
  virtual HRESULT WriteAsync(const BYTE* data, LONG count, LONG* jobId) = 0;
  virtual HRESULT AssertTrigger(EVisaTriggerProtocol protocol) = 0;

 protected:
  ~IVisaLowLevelIo() = default;
};

struct IVisaSessionInfo {
  virtual HRESULT GetResourceName(std::string& name) = 0;
  virtual HRESULT GetInterfaceName(std::string& name) = 0;
  virtual HRESULT GetInterfaceType(EVisaInterfaceType* type) = 0;
  virtual HRESULT GetInterfaceNumber(USHORT* number) = 0;
  virtual HRESULT GetResourceClass(std::string& name) = 0;
  virtual HRESULT GetManufacturerName(std::string& name) = 0;
  virtual HRESULT GetManufacturerId(USHORT* id) = 0;

 protected:
  ~IVisaSessionInfo() = default;
};

// Register access. Offsets above 0x7FFFFFFF are refused (VISA COM carries
// 32-bit offsets), and so is every 64-bit operation. The checks of each
// operation run in a fixed order (null output, register interface, offset,
// address space, data width); the first that fails decides.
struct IVisaMemoryIo {
  virtual HRESULT In8(EVisaAddressSpace space, ULONGLONG offset, BYTE* value) = 0;
  virtual HRESULT In16(EVisaAddressSpace space, ULONGLONG offset, SHORT* value) = 0;
  virtual HRESULT In32(EVisaAddressSpace space, ULONGLONG offset, LONG* value) = 0;
  virtual HRESULT In64(EVisaAddressSpace space, ULONGLONG offset, LONGLONG* value) = 0;
  virtual HRESULT Out8(EVisaAddressSpace space, ULONGLONG offset, BYTE value) = 0;
  virtual HRESULT Out16(EVisaAddressSpace space, ULONGLONG offset, USHORT value) = 0;
  virtual HRESULT Out32(EVisaAddressSpace space, ULONGLONG offset, ULONG value) = 0;
  virtual HRESULT Out64(EVisaAddressSpace space, ULONGLONG offset, ULONGLONG value) = 0;
#define MEZT48_VISA_MOVE_FORMS(Bits, Elem)                                                                   \
  virtual HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder) = 0; \
  virtual HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY** data) = 0;    \
  virtual HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, Elem* data) = 0;          \
  virtual HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder) = 0; \
  virtual HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY* data) = 0;     \
  virtual HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, const Elem* data) = 0;
  MEZT48_VISA_MOVE_FORMS(8, BYTE)
  MEZT48_VISA_MOVE_FORMS(16, USHORT)
  MEZT48_VISA_MOVE_FORMS(32, ULONG)
  MEZT48_VISA_MOVE_FORMS(64, ULONGLONG)
#undef MEZT48_VISA_MOVE_FORMS
  virtual HRESULT Move(EVisaAddressSpace sourceSpace, ULONGLONG sourceOffset, EVisaDataWidth sourceWidth,
                       EVisaAddressSpace destinationSpace, ULONGLONG destinationOffset,
                       EVisaDataWidth destinationWidth, LONG length) = 0;
  // Always refused: VISA COM has no asynchronous move.
  virtual HRESULT MoveAsync(EVisaAddressSpace sourceSpace, ULONGLONG sourceOffset, EVisaDataWidth sourceWidth,
                            EVisaAddressSpace destinationSpace, ULONGLONG destinationOffset,
                            EVisaDataWidth destinationWidth, LONG length) = 0;
  virtual HRESULT SetSourceBigEndian(bool value) = 0;
  virtual HRESULT GetSourceBigEndian(bool* value) = 0;
  virtual HRESULT SetDestinationBigEndian(bool value) = 0;
  virtual HRESULT GetDestinationBigEndian(bool* value) = 0;
  virtual HRESULT SetSourceIncrement(LONG value) = 0;
  virtual HRESULT GetSourceIncrement(LONG* value) = 0;
  virtual HRESULT SetDestinationIncrement(LONG value) = 0;
  virtual HRESULT GetDestinationIncrement(LONG* value) = 0;
  virtual HRESULT AllocateMemory(ULONGLONG size, ULONGLONG* offset) = 0;
  virtual HRESULT FreeMemory(ULONGLONG offset) = 0;

 protected:
  ~IVisaMemoryIo() = default;
};

struct IVisaComEventManager {
  virtual HRESULT SetMaximumQueueLength(LONG length) = 0;
  virtual HRESULT GetMaximumQueueLength(LONG* length) = 0;
  virtual HRESULT EnableEvent(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DisableEvent(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DiscardEvents(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT InstallHandler(EVisaEventType type, IEventHandler* handler, LONG userHandle,
                                 LONG customEventType) = 0;
  virtual HRESULT UninstallHandler(EVisaEventType type, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT WaitOnEvent(LONG timeout, EVisaEventType type, LONG customEventType, IEvent** event) = 0;

 protected:
  ~IVisaComEventManager() = default;
};

struct IVisaComDirectIo {
  // Each hands out the interface with a reference for the caller, or null
  // when the resource does not offer it (S_OK; S_FALSE for IFormattedIO488).
  virtual HRESULT GetIVisaSessionPointer(IVisaSession** out) = 0;
  virtual HRESULT GetIFormattedIO488Pointer(IFormattedIO488** out) = 0;
  virtual HRESULT GetIMessagePointer(IMessage** out) = 0;
  virtual HRESULT GetIAsyncMessagePointer(IAsyncMessage** out) = 0;
  virtual HRESULT GetIRegisterPointer(IRegister** out) = 0;
  virtual HRESULT GetISharedRegisterPointer(ISharedRegister** out) = 0;
  virtual HRESULT GetIEventManagerPointer(IEventManager** out) = 0;
  // One whole response, read in pieces of 4096 past the read buffer, for as
  // long as VISA reports the count filled; no poll.
  virtual HRESULT ReadBytes(SAFEARRAY** data) = 0;
  // One whole response through the read buffer, then the poll.
  virtual HRESULT ReadString(std::string& text) = 0;
  virtual HRESULT ReadString(BSTR* text) = 0;
  virtual HRESULT WriteBytes(SAFEARRAY** data, LONGLONG* written) = 0;
  // Through the write buffer with END, then the poll.
  virtual HRESULT WriteString(const std::string& text) = 0;
  virtual HRESULT WriteString(BSTR text) = 0;

 protected:
  ~IVisaComDirectIo() = default;
};

using IVisaComLowLevelIo = IVisaLowLevelIo;
using IVisaComSessionInfo = IVisaSessionInfo;
using IVisaComMemoryIo = IVisaMemoryIo;

struct IVisaComSession : virtual IVisaIoSession {
  virtual IVisaComLowLevelIo* GetLowLevelIo() = 0;
  virtual IVisaComSessionInfo* GetSessionInfo() = 0;
  virtual IVisaComMemoryIo* GetMemoryIo() = 0;
  virtual IVisaComDirectIo* GetDirectIo() = 0;
  virtual IVisaComEventManager* GetEventManager() = 0;
  // The VISA session's LastStatus.
  virtual HRESULT GetLastStatus(LONG* status) = 0;

 protected:
  ~IVisaComSession() = default;
};

}  // namespace mezt48
