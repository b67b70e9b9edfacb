// VISA COM: the resource manager, instrument sessions (IVisaSession and
// its message, register, shared-memory and event interfaces) and the
// formatted I/O object FormattedIO488, as the driver and its clients use
// them. The classes live in libmezt48_visa.so; create them through the COM
// class table (CoCreateInstance with the CLSIDs below) or directly with
// VisaCom_CreateInstance.
//
// Results: members return HRESULTs. VISA statuses become HRESULTs of
// FACILITY_ITF with the low word of the VISA status: successes 0x0004xxxx
// (VISA_S_*), failures 0x8004xxxx (VISA_E_*). A failing member also sets
// the thread's error information (IErrorInfo) with a description that says
// what failed and why.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

// ---------------------------------------------------------------------------
// Status codes: X(name, HRESULT, description).

#define MEZT48_VISA_STATUS_LIST(X)                                                                              \
  X(VISA_S_EVENT_EN, 0x00040002u, "The event was already enabled for at least one of the mechanisms.")           \
  X(VISA_S_EVENT_DIS, 0x00040003u, "The event was already disabled for at least one of the mechanisms.")         \
  X(VISA_S_QUEUE_EMPTY, 0x00040004u, "The event queue was empty.")                                              \
  X(VISA_S_TERM_CHAR, 0x00040005u, "The read stopped at the termination character.")                            \
  X(VISA_S_MAX_CNT, 0x00040006u, "The read stopped after the requested number of bytes.")                       \
  X(VISA_E_SYSTEM_ERROR, 0x80040000u, "Unknown system error.")                                                   \
  X(VISA_E_INV_OBJECT, 0x8004000Eu, "The session or object reference is invalid.")                              \
  X(VISA_E_RSRC_LOCKED, 0x8004000Fu, "The resource is locked by another session or thread.")                    \
  X(VISA_E_INV_EXPR, 0x80040010u, "The search expression is invalid.")                                          \
  X(VISA_E_RSRC_NFOUND, 0x80040011u, "The resource could not be found.")                                        \
  X(VISA_E_INV_RSRC_NAME, 0x80040012u, "The resource name is invalid.")                                         \
  X(VISA_E_INV_ACC_MODE, 0x80040013u, "The access mode is invalid.")                                            \
  X(VISA_E_TMO, 0x80040015u, "The time-out expired before the operation completed.")                            \
  X(VISA_E_CLOSING_FAILED, 0x80040016u, "The session could not be closed.")                                     \
  X(VISA_E_NSUP_ATTR, 0x8004001Du, "The attribute is not supported by this resource.")                          \
  X(VISA_E_NSUP_ATTR_STATE, 0x8004001Eu, "The attribute value is not supported by this resource.")              \
  X(VISA_E_ATTR_READONLY, 0x8004001Fu, "The attribute is read-only.")                                           \
  X(VISA_E_INV_LOCK_TYPE, 0x80040020u, "The lock type is invalid.")                                             \
  X(VISA_E_INV_ACCESS_KEY, 0x80040021u, "The access key does not match the key of the shared lock.")            \
  X(VISA_E_INV_EVENT, 0x80040026u, "The event type is invalid.")                                                \
  X(VISA_E_INV_MECH, 0x80040027u, "The event mechanism is invalid.")                                            \
  X(VISA_E_HNDLR_NINSTALLED, 0x80040028u, "No handler is installed for the event.")                             \
  X(VISA_E_INV_HNDLR_REF, 0x80040029u, "The handler reference is invalid.")                                     \
  X(VISA_E_NENABLED, 0x8004002Fu, "The event is not enabled for the mechanism.")                                \
  X(VISA_E_ABORT, 0x80040030u, "The operation was aborted.")                                                    \
  X(VISA_E_ALLOC, 0x8004003Cu, "Not enough memory for the operation.")                                          \
  X(VISA_E_IO, 0x8004003Eu, "An I/O error occurred.")                                                           \
  X(VISA_E_INV_SPACE, 0x8004004Eu, "The address space is invalid.")                                             \
  X(VISA_E_INV_OFFSET, 0x80040051u, "The offset is invalid.")                                                   \
  X(VISA_E_INV_WIDTH, 0x80040052u, "The data width is invalid.")                                                \
  X(VISA_E_NSUP_OPER, 0x80040067u, "The operation is not supported by this resource.")                          \
  X(VISA_E_RSRC_BUSY, 0x80040072u, "The resource is valid but cannot be accessed now (it is in use).")           \
  X(VISA_E_INV_PARAMETER, 0x80040078u, "A parameter is invalid.")                                               \
  X(VISA_E_INV_PROT, 0x80040079u, "The protocol is invalid.")                                                   \
  X(VISA_E_INV_SIZE, 0x8004007Bu, "The size is invalid.")                                                       \
  X(VISA_E_NIMPL_OPER, 0x80040081u, "The operation is not implemented by this build.")                          \
  X(VISA_E_INV_LENGTH, 0x80040083u, "The length is invalid.")                                                   \
  X(VISA_E_INV_MODE, 0x80040091u, "The mode is invalid.")                                                       \
  X(VISA_E_SESN_NLOCKED, 0x8004009Cu, "The session does not hold a lock on the resource.")                      \
  X(VISA_E_MEM_NSHARED, 0x8004009Du, "The memory was not allocated from the shared memory pool.")               \
  X(VISA_E_CONN_LOST, 0x800400A6u, "The connection to the resource was lost.")

#define MEZT48_VISA_STATUS_CONSTANT(name, value, text) inline constexpr HRESULT name = static_cast<HRESULT>(value);
MEZT48_VISA_STATUS_LIST(MEZT48_VISA_STATUS_CONSTANT)
#undef MEZT48_VISA_STATUS_CONSTANT

// ---------------------------------------------------------------------------
// Attribute identifiers for IVisaSession::GetAttribute / SetAttribute and
// (the last five) IEvent::GetAttribute.

#define MEZT48_VISA_ATTRIBUTE_LIST(X)    \
  X(VI_ATTR_RSRC_CLASS, 0xBFFF0001u)     \
  X(VI_ATTR_RSRC_NAME, 0xBFFF0002u)      \
  X(VI_ATTR_RSRC_IMPL_VERSION, 0x3FFF0003u) \
  X(VI_ATTR_RSRC_LOCK_STATE, 0x3FFF0004u) \
  X(VI_ATTR_MAX_QUEUE_LENGTH, 0x3FFF0005u) \
  X(VI_ATTR_SEND_END_EN, 0x3FFF0016u)    \
  X(VI_ATTR_TERMCHAR, 0x3FFF0018u)       \
  X(VI_ATTR_TMO_VALUE, 0x3FFF001Au)      \
  X(VI_ATTR_IO_PROT, 0x3FFF001Cu)        \
  X(VI_ATTR_ASRL_BAUD, 0x3FFF0021u)      \
  X(VI_ATTR_ASRL_DATA_BITS, 0x3FFF0022u) \
  X(VI_ATTR_ASRL_PARITY, 0x3FFF0023u)    \
  X(VI_ATTR_ASRL_STOP_BITS, 0x3FFF0024u) \
  X(VI_ATTR_ASRL_FLOW_CNTRL, 0x3FFF0025u) \
  X(VI_ATTR_SUPPRESS_END_EN, 0x3FFF0036u) \
  X(VI_ATTR_TERMCHAR_EN, 0x3FFF0038u)    \
  X(VI_ATTR_ASRL_END_IN, 0x3FFF00B3u)    \
  X(VI_ATTR_ASRL_END_OUT, 0x3FFF00B4u)   \
  X(VI_ATTR_INTF_INST_NAME, 0xBFFF00E9u) \
  X(VI_ATTR_RSRC_SPEC_VERSION, 0x3FFF0170u) \
  X(VI_ATTR_INTF_TYPE, 0x3FFF0171u)      \
  X(VI_ATTR_RSRC_MANF_NAME, 0xBFFF0174u) \
  X(VI_ATTR_RSRC_MANF_ID, 0x3FFF0175u)   \
  X(VI_ATTR_INTF_NUM, 0x3FFF0176u)       \
  X(VI_ATTR_TCPIP_ADDR, 0xBFFF0195u)     \
  X(VI_ATTR_TCPIP_HOSTNAME, 0xBFFF0196u) \
  X(VI_ATTR_TCPIP_PORT, 0x3FFF0197u)     \
  X(VI_ATTR_TCPIP_DEVICE_NAME, 0xBFFF0199u) \
  X(VI_ATTR_TCPIP_NODELAY, 0x3FFF019Au)  \
  X(VI_ATTR_TCPIP_KEEPALIVE, 0x3FFF019Bu) \
  X(VI_ATTR_JOB_ID, 0x3FFF4006u)         \
  X(VI_ATTR_EVENT_TYPE, 0x3FFF4010u)     \
  X(VI_ATTR_STATUS, 0x3FFF4025u)         \
  X(VI_ATTR_RET_COUNT, 0x3FFF4026u)      \
  X(VI_ATTR_BUFFER, 0x3FFF4027u)

#define MEZT48_VISA_ATTRIBUTE_CONSTANT(name, value) inline constexpr LONG name = static_cast<LONG>(value);
MEZT48_VISA_ATTRIBUTE_LIST(MEZT48_VISA_ATTRIBUTE_CONSTANT)
#undef MEZT48_VISA_ATTRIBUTE_CONSTANT

// Time-outs in milliseconds; these two have a meaning of their own.
inline constexpr LONG VISA_TMO_IMMEDIATE = 0;
inline constexpr LONG VISA_TMO_INFINITE = -1;
// Time-out of a new session and of IResourceManager::Open's openTimeout
// when the caller passes a negative value other than VISA_TMO_INFINITE.
inline constexpr LONG VISA_DEFAULT_TIMEOUT = 2000;

// ---------------------------------------------------------------------------
// Code sets.

enum AccessMode : LONG { NO_LOCK = 0, EXCLUSIVE_LOCK = 1, SHARED_LOCK = 2, LOAD_CONFIG = 4 };

// Values of IVisaSession::HardwareInterfaceType (16-bit).
enum HardwareInterfaceType : SHORT {
  INTF_GPIB = 1,
  INTF_VXI = 2,
  INTF_GPIB_VXI = 3,
  INTF_ASRL = 4,
  INTF_PXI = 5,
  INTF_TCPIP = 6,
  INTF_USB = 7,
};

// Values of IMessage::IOProtocol (16-bit).
enum IOProtocol : SHORT {
  PROT_NORMAL = 1,
  PROT_FDC = 2,
  PROT_HS488 = 3,
  PROT_4882_STRS = 4,
  PROT_USBTMC_VENDOR = 5,
};

// Values of the serial attributes. A new serial session has 9600 baud, 8
// data bits, no parity, one stop bit, no flow control, reads that end at
// the termination character (END_IN) and nothing added to writes (END_OUT).
enum SerialParity : SHORT { ASRL_PAR_NONE = 0, ASRL_PAR_ODD = 1, ASRL_PAR_EVEN = 2, ASRL_PAR_MARK = 3, ASRL_PAR_SPACE = 4 };
enum SerialStopBits : SHORT { ASRL_STOP_ONE = 10, ASRL_STOP_ONE5 = 15, ASRL_STOP_TWO = 20 };
// Bits; XON/XOFF and RTS/CTS may be combined.
enum SerialFlowControl : SHORT {
  ASRL_FLOW_NONE = 0,
  ASRL_FLOW_XON_XOFF = 1,
  ASRL_FLOW_RTS_CTS = 2,
  ASRL_FLOW_DTR_DSR = 4,
};
// END_IN: NONE, LAST_BIT (a byte with its highest data bit set ends the
// read) or TERMCHAR; END_OUT: NONE, LAST_BIT (the last byte goes with its
// highest data bit set), TERMCHAR (the termination character is sent after
// the data) or BREAK (a break after the data), each when END is sent.
enum SerialEndIndicator : SHORT { ASRL_END_NONE = 0, ASRL_END_LAST_BIT = 1, ASRL_END_TERMCHAR = 2, ASRL_END_BREAK = 3 };

enum TriggerProtocol : LONG {
  TRIG_PROT_DEFAULT = 0,
  TRIG_PROT_ON = 1,
  TRIG_PROT_OFF = 2,
  TRIG_PROT_SYNC = 5,
};

// Address spaces of the register interfaces (passed as 16-bit values).
enum AddressSpace : SHORT {
  VI_LOCAL_SPACE = 0,
  VI_A16_SPACE = 1,
  VI_A24_SPACE = 2,
  VI_A32_SPACE = 3,
  VI_A64_SPACE = 4,
  VI_PXI_ALLOC_SPACE = 9,
  VI_PXI_CFG_SPACE = 10,
  VI_PXI_BAR0_SPACE = 11,
  VI_PXI_BAR1_SPACE = 12,
  VI_PXI_BAR2_SPACE = 13,
  VI_PXI_BAR3_SPACE = 14,
  VI_PXI_BAR4_SPACE = 15,
  VI_PXI_BAR5_SPACE = 16,
};

enum DataWidth : LONG { DATA_WIDTH_8 = 1, DATA_WIDTH_16 = 2, DATA_WIDTH_32 = 4, DATA_WIDTH_64 = 8 };

enum EventType : LONG {
  EVENT_IO_COMPLETION = 0x3FFF2009,
  EVENT_TRIG = static_cast<LONG>(0xBFFF200Au),
  EVENT_SERVICE_REQ = 0x3FFF200B,
  EVENT_CLEAR = 0x3FFF200D,
  EVENT_EXCEPTION = static_cast<LONG>(0xBFFF200Eu),
  EVENT_GPIB_CIC = 0x3FFF2012,
  EVENT_GPIB_TALK = 0x3FFF2013,
  EVENT_GPIB_LISTEN = 0x3FFF2014,
  EVENT_VXI_VME_SYSFAIL = 0x3FFF201D,
  EVENT_VXI_VME_SYSRESET = 0x3FFF201E,
  EVENT_VXI_SIGP = 0x3FFF2020,
  EVENT_VXI_VME_INTR = static_cast<LONG>(0xBFFF2021u),
  EVENT_TCPIP_CONNECT = 0x3FFF2036,
  EVENT_USB_INTR = 0x3FFF2037,
  ALL_ENABLED_EVENTS = 0x3FFF7FFF,
  // The event type is the custom-event argument of the call.
  CUSTOM_EVENT_TYPE = -1,
};

enum EventMechanism : LONG { EVENT_QUEUE = 1, EVENT_HNDLR = 2, EVENT_SUSPEND_HNDLR = 4, EVENT_ALL_MECH = -1 };

// Data types of FormattedIO488's number conversions (VARTYPE values).
enum IEEEASCIIType : LONG {
  ASCIIType_I2 = 2,
  ASCIIType_I4 = 3,
  ASCIIType_R4 = 4,
  ASCIIType_R8 = 5,
  ASCIIType_BSTR = 8,
  ASCIIType_Any = 12,
  ASCIIType_UI1 = 17,
};

enum IEEEBinaryType : LONG {
  BinaryType_I2 = 2,
  BinaryType_I4 = 3,
  BinaryType_R4 = 4,
  BinaryType_R8 = 5,
  BinaryType_UI1 = 17,
};

enum BufferMask : LONG { IO_IN_BUF = 16, IO_OUT_BUF = 32, IO_IN_AND_OUT_BUFS = 48 };

// ---------------------------------------------------------------------------
// Interfaces.

struct IVisaSession;
struct IMessage;
struct IEventManager;
struct IEvent;

// One open resource. Every session answers IVisaSession, IMessage and
// IEventManager; IAsyncMessage, IRegister and ISharedRegister only where the
// resource offers them (QueryInterface gives E_NOINTERFACE otherwise).
struct IVisaSession : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("59C1AEFE-B34A-4E7F-8F02-63305656901C");
  virtual HRESULT get_ResourceName(BSTR* name) = 0;
  virtual HRESULT get_ResourceClass(BSTR* resourceClass) = 0;
  virtual HRESULT get_ResourceManufacturerName(BSTR* name) = 0;
  virtual HRESULT get_ResourceManufacturerID(SHORT* id) = 0;
  virtual HRESULT get_ResourceSpecVersion(LONG* version) = 0;
  virtual HRESULT get_ResourceImplementationVersion(LONG* version) = 0;
  virtual HRESULT get_ResourceLockState(AccessMode* state) = 0;
  virtual HRESULT get_HardwareInterfaceName(BSTR* name) = 0;
  virtual HRESULT get_HardwareInterfaceNumber(SHORT* number) = 0;
  virtual HRESULT get_HardwareInterfaceType(SHORT* type) = 0;
  // I/O time-out in milliseconds (VISA_TMO_IMMEDIATE, VISA_TMO_INFINITE or
  // a positive value).
  virtual HRESULT get_Timeout(LONG* timeout) = 0;
  virtual HRESULT put_Timeout(LONG timeout) = 0;
  // Status of the session's last operation.
  virtual HRESULT get_LastStatus(HRESULT* status) = 0;
  virtual HRESULT get_Session(LONG* session) = 0;
  virtual HRESULT GetAttribute(LONG attribute, VARIANT* value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, VARIANT value) = 0;
  // Locks the resource for this session; waits up to lockTimeout ms for a
  // lock held elsewhere. Locks nest; UnlockRsrc releases one level.
  virtual HRESULT LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) = 0;
  virtual HRESULT UnlockRsrc() = 0;
  // Closes the session; every later call fails with VISA_E_INV_OBJECT.
  virtual HRESULT Close() = 0;

 protected:
  ~IVisaSession() = default;
};

// Message-based I/O.
//
// Reads end when the message ends (S_OK), at the termination character when
// it is enabled (VISA_S_TERM_CHAR), or when `count` bytes were read
// (VISA_S_MAX_CNT: the message may go on). Writes send END with the last
// byte when SendEndEnabled is set. Several threads may share a session: a
// thread that writes a complete query keeps the session's I/O to itself
// until it has read the reply (or its read failed), so concurrent queries
// get their own replies.
struct IMessage : IVisaSession {
  using Base = IVisaSession;
  MEZT48_INTERFACE_ID("507365AA-144B-4DED-8742-776706D0F70B");
  virtual HRESULT AssertTrigger(TriggerProtocol protocol) = 0;
  // Device clear: discards pending input and resets the session's I/O state.
  virtual HRESULT Clear() = 0;
  virtual HRESULT ReadSTB(SHORT* statusByte) = 0;
  // Reads at most `count` bytes into a new VT_UI1 vector (lower bound 0)
  // that the caller owns; `*buffer` must not hold an array on entry.
  virtual HRESULT Read(LONG count, SAFEARRAY** buffer) = 0;
  // As Read (count in bytes), the bytes decoded as UTF-8 into a new BSTR.
  virtual HRESULT ReadString(LONG count, BSTR* buffer) = 0;
  // Writes the first `count` bytes of the VT_UI1 array `*buffer`.
  virtual HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* written) = 0;
  // Writes the text encoded as UTF-8; `written` receives the bytes sent.
  virtual HRESULT WriteString(BSTR buffer, LONG* written) = 0;
  virtual HRESULT get_SendEndEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_SendEndEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_TerminationCharacter(BYTE* character) = 0;
  virtual HRESULT put_TerminationCharacter(BYTE character) = 0;
  virtual HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_IOProtocol(SHORT* protocol) = 0;
  virtual HRESULT put_IOProtocol(SHORT protocol) = 0;

 protected:
  ~IMessage() = default;
};

// Asynchronous message-based I/O.
struct IAsyncMessage : IVisaSession {
  using Base = IVisaSession;
  MEZT48_INTERFACE_ID("54131BB8-22B3-43DF-80CA-416B870937B5");
  virtual HRESULT ReadAsync(LONG count, LONG* jobId) = 0;
  virtual HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* jobId) = 0;
  virtual HRESULT Terminate(LONG jobId) = 0;

 protected:
  ~IAsyncMessage() = default;
};

// Register-based access (offsets and lengths are 32-bit).
struct IRegister : IVisaSession {
  using Base = IVisaSession;
  MEZT48_INTERFACE_ID("C081C122-110B-4FCA-A99B-67E7EA6632B7");
  virtual HRESULT In8(SHORT space, LONG offset, BYTE* value) = 0;
  virtual HRESULT In16(SHORT space, LONG offset, SHORT* value) = 0;
  virtual HRESULT In32(SHORT space, LONG offset, LONG* value) = 0;
  virtual HRESULT Out8(SHORT space, LONG offset, BYTE value) = 0;
  virtual HRESULT Out16(SHORT space, LONG offset, SHORT value) = 0;
  virtual HRESULT Out32(SHORT space, LONG offset, LONG value) = 0;
  // Block transfers use vectors (lower bound 0) of VT_UI1, VT_UI2 or VT_UI4
  // elements for the 8-, 16- and 32-bit forms.
  virtual HRESULT MoveIn8(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT MoveIn16(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT MoveIn32(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT MoveOut8(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT MoveOut16(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT MoveOut32(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) = 0;
  virtual HRESULT Move(SHORT sourceSpace, LONG sourceOffset, DataWidth sourceWidth, SHORT destinationSpace,
                       LONG destinationOffset, DataWidth destinationWidth, LONG length) = 0;
  virtual HRESULT get_SourceBigEndian(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_SourceBigEndian(VARIANT_BOOL value) = 0;
  virtual HRESULT get_DestinationBigEndian(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_DestinationBigEndian(VARIANT_BOOL value) = 0;
  virtual HRESULT get_SourceIncrement(LONG* value) = 0;
  virtual HRESULT put_SourceIncrement(LONG value) = 0;
  virtual HRESULT get_DestinationIncrement(LONG* value) = 0;
  virtual HRESULT put_DestinationIncrement(LONG value) = 0;

 protected:
  ~IRegister() = default;
};

struct ISharedRegister : IVisaSession {
  using Base = IVisaSession;
  MEZT48_INTERFACE_ID("7757A5E6-ED22-43B8-AC3A-7FB34140FDF7");
  virtual HRESULT AllocateMemory(LONG size, LONG* offset) = 0;
  virtual HRESULT FreeMemory(LONG offset) = 0;

 protected:
  ~ISharedRegister() = default;
};

// One event taken from the queue.
struct IEvent : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("186CEF33-EAD4-4001-8672-BCB12F6E25C0");
  virtual HRESULT get_Type(EventType* type) = 0;
  virtual HRESULT get_CustomEventType(LONG* type) = 0;
  virtual HRESULT GetAttribute(LONG attribute, VARIANT* value) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IEvent() = default;
};

// Implemented by clients that install event handlers.
struct IEventHandler : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("A5C7498B-2F64-472A-8AE5-1BF6299DCEDF");
  virtual HRESULT HandleEvent(IEventManager* session, IEvent* event, LONG userHandle) = 0;

 protected:
  ~IEventHandler() = default;
};

// Event types that are not CUSTOM_EVENT_TYPE ignore the custom-event
// argument.
struct IEventManager : IVisaSession {
  using Base = IVisaSession;
  MEZT48_INTERFACE_ID("224657C1-C0CC-458B-8240-597E9583BC3B");
  virtual HRESULT get_MaximumQueueLength(LONG* length) = 0;
  virtual HRESULT put_MaximumQueueLength(LONG length) = 0;
  virtual HRESULT EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  // Waits up to `timeout` ms for an event of the type on the queue;
  // `event` may be null to just take the event off the queue.
  virtual HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) = 0;
  virtual HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) = 0;

 protected:
  ~IEventManager() = default;
};

// The resource manager: parses resource names and opens sessions.
//
// Resource names (case-insensitive, board number optional, default 0):
//   TCPIP[board]::host::port::SOCKET        raw TCP socket
//   TCPIP[board]::host[::device][::INSTR]   VXI-11 instrument (device
//                                           "inst0" when none; "hislipN"
//                                           devices are not supported)
//   ASRL<n>[::INSTR]                        serial port /dev/ttyS<n-1>
//   ASRL/dev/path[::INSTR], ASRL::/dev/path::INSTR  serial device by path
//   USB[board]::vendor::product::serial[::interface][::INSTR|::RAW]
//   GPIB[board]::primary[::secondary][::INSTR], GPIB[board]::INTFC
// A malformed name fails with VISA_E_INV_RSRC_NAME and a description that
// names the fault; a well-formed name whose interface this build cannot
// open fails with VISA_E_NIMPL_OPER ("not supported by this build").
struct IResourceManager : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("A8D6523D-8754-4F4C-8639-380CDDF47700");
  virtual HRESULT get_SoftwareManufacturerName(BSTR* name) = 0;
  virtual HRESULT get_SoftwareManufacturerID(SHORT* id) = 0;
  // Resources matching the expression ('?' one character, '*' any run,
  // case-insensitive) as a VT_BSTR vector; VISA_E_RSRC_NFOUND when none.
  virtual HRESULT FindRsrc(BSTR expression, SAFEARRAY** resources) = 0;
  virtual HRESULT ParseRsrc(BSTR resourceName, SHORT* interfaceType, SHORT* interfaceNumber,
                            BSTR* resourceClass) = 0;
  virtual HRESULT ParseRsrcEx(BSTR resourceName, SHORT* interfaceType, SHORT* interfaceNumber,
                              BSTR* resourceClass, BSTR* unaliasedExpandedName, BSTR* aliasIfExists) = 0;
  // Opens a session. openTimeout (ms) bounds connecting and the wait for an
  // EXCLUSIVE_LOCK or SHARED_LOCK asked for by `mode`; optionString may be
  // null or empty.
  virtual HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
                       IVisaSession** session) = 0;

 protected:
  ~IResourceManager() = default;
};

// Formatted I/O over an IMessage: buffered string and number reads and
// writes in IEEE 488.2 forms. Numbers are formatted and parsed without the
// C library's locale.
struct IFormattedIO488 : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("0F3CFD42-7DAE-4A61-AC9C-E44771EAE4DD");
  virtual HRESULT get_IO(IMessage** io) = 0;
  virtual HRESULT putref_IO(IMessage* io) = 0;
  virtual HRESULT put_IO(IMessage* io) = 0;
  virtual HRESULT get_InstrumentBigEndian(VARIANT_BOOL* bigEndian) = 0;
  virtual HRESULT put_InstrumentBigEndian(VARIANT_BOOL bigEndian) = 0;
  // Appends the text to the write buffer; flushAndEND sends the buffer and
  // ends the message.
  virtual HRESULT WriteString(BSTR data, VARIANT_BOOL flushAndEND) = 0;
  virtual HRESULT WriteNumber(VARIANT data, IEEEASCIIType type, VARIANT_BOOL flushAndEND) = 0;
  // Writes the elements of an array (or a single value) separated by
  // listSeparator (default ",").
  virtual HRESULT WriteList(VARIANT* data, IEEEASCIIType type, BSTR listSeparator, VARIANT_BOOL flushAndEND) = 0;
  // Writes `command` followed by the array as an IEEE 488.2 definite-length
  // block.
  virtual HRESULT WriteIEEEBlock(BSTR command, VARIANT data, VARIANT_BOOL flushAndEND) = 0;
  // Reads the rest of the current response message, terminator included.
  virtual HRESULT ReadString(BSTR* data) = 0;
  // Reads one number; flushToEND discards the rest of the response.
  virtual HRESULT ReadNumber(IEEEASCIIType type, VARIANT_BOOL flushToEND, VARIANT* data) = 0;
  // Reads the rest of the response as separated values into a vector.
  virtual HRESULT ReadList(IEEEASCIIType type, BSTR listSeparator, VARIANT* data) = 0;
  virtual HRESULT ReadIEEEBlock(IEEEBinaryType type, VARIANT_BOOL seekToBlock, VARIANT_BOOL flushToEND,
                                VARIANT* data) = 0;
  virtual HRESULT FlushWrite(VARIANT_BOOL sendEND) = 0;
  // Discards buffered input up to the end of the current response.
  virtual HRESULT FlushRead() = 0;
  virtual HRESULT SetBufferSize(BufferMask mask, LONG size) = 0;

 protected:
  ~IFormattedIO488() = default;
};

// ---------------------------------------------------------------------------
// Classes.

// The Global Resource Manager, asked for IResourceManager.
inline constexpr CLSID CLSID_VisaGlobalResourceManager = mezt48::MakeGuid("1D978106-FE62-41A5-BBEF-A658339C6D5A");
// A second resource-manager class with the same behaviour, tried by clients
// when the first cannot be created.
inline constexpr CLSID CLSID_VisaResourceManager = mezt48::MakeGuid("4BE9CAB7-5A3A-4D0B-8FAA-213DBCCB71D0");
// FormattedIO488, asked for IFormattedIO488.
inline constexpr CLSID CLSID_FormattedIO488 = mezt48::MakeGuid("AA29FF75-A51B-450C-B36B-44A802C8C0C6");

namespace mezt48 {
inline constexpr char kVisaGlobalResourceManagerProgId[] = "VISA.GlobalRM";
inline constexpr char kVisaResourceManagerProgId[] = "VISA.BasicRM";
inline constexpr char kFormattedIO488ProgId[] = "VISA.BasicFormattedIO";
}  // namespace mezt48

// The three classes are registered in the process class table
// (CoRegisterClassObject) when libmezt48_visa.so is loaded, so
// CoCreateInstance finds them without any registry entry. Tests that need
// a process without VISA COM revoke them and register them again later:
// both return S_FALSE when there is nothing to do.
MEZT48_PLATFORM_API HRESULT VisaCom_RegisterClassObjects();
MEZT48_PLATFORM_API HRESULT VisaCom_RevokeClassObjects();
// The class object of one of the three classes (IClassFactory), as a COM
// server's DllGetClassObject gives it; CLASS_E_CLASSNOTAVAILABLE for others.
MEZT48_PLATFORM_API HRESULT VisaCom_GetClassObject(REFCLSID clsid, REFIID riid, void** object);
// Creates an object of one of the three classes without the class table.
MEZT48_PLATFORM_API HRESULT VisaCom_CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object);
// The description of a VISA status (one of MEZT48_VISA_STATUS_LIST), or
// null for other values.
MEZT48_PLATFORM_API const char* VisaCom_StatusDescription(HRESULT status);

#endif  // MEZT48_CXX_TOO_OLD
