// CVisaComSession: the driver's instrument session over VISA COM. Open
// creates the Global Resource Manager (a second resource-manager class when
// the first cannot be created), opens the resource, takes IMessage and
// IEventManager (and IAsyncMessage, IRegister, ISharedRegister where
// offered) and attaches a FormattedIO488 object for the client's direct
// I/O. Serial and raw-socket resources then get the line feed as an enabled
// termination character and END on writes.
//
// A failed Open releases everything it obtained and closes the VISA
// session: the session is then simply not open, and a later Open starts
// afresh. Every operation on a session that is not open fails with message
// 12 and touches no argument, except these, which answer it as a session
// without the interfaces: the register and memory operations (refusal R or
// S, after their null-pointer test) and the interface getters of the direct
// I/O (S_OK, S_FALSE for GetIFormattedIO488Pointer, with null).
//
//   CVisaComSession session(&reporter);
//   hr = session.Open("TCPIP0::10.0.0.5::5025::SOCKET", poller, reporter, formatter);
//   hr = session.Queryf("*IDN?\n", "%$Cs", &text);
//   IVisaComDirectIo* direct = session.GetDirectIo();
//   hr = session.Close();
#pragma once

#include <string>

#include "io/io_session_base.h"
#include "io/response_memory.h"
#include "io/visa_interfaces.h"
#include "mezt48/platform/visacom_bytes.h"

namespace mezt48 {

// Whether the resource manager that sessions open through refuses `name` as
// no VISA resource name (VISA_E_INV_RSRC_NAME), as Open would; the thread's
// COM error information stays as it was.
bool IsMalformedResourceName(const std::string& name);

class CVisaComSession : public CIoSession,
                        public IVisaComSession,
                        public IVisaComEventManager,
                        public IVisaComDirectIo,
                        public IVisaComLowLevelIo,
                        public IVisaComSessionInfo,
                        public IVisaComMemoryIo {
 public:
  explicit CVisaComSession(IErrorReporter* reporter = nullptr);
  ~CVisaComSession() override;

  // The typed operations keep their names next to the direct-I/O ones.
  using IIoSession::ReadBytes;
  using IIoSession::ReadString;
  using IIoSession::WriteBytes;
  using IIoSession::WriteString;
  using IVisaComDirectIo::ReadBytes;
  using IVisaComDirectIo::ReadString;
  using IVisaComDirectIo::WriteBytes;
  using IVisaComDirectIo::WriteString;

  HRESULT Open(const std::string& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  HRESULT Close() override;
  HRESULT OnSessionOpened() override;

  // IIoSession device operations.
  HRESULT ReadStatusBte(SHORT* statusByte) override;
  HRESULT Clear() override;
  void GiveUpReplies() override;
  void GiveUpFailedRead() override;
  HRESULT SetTimeout(LONG milliseconds) override;
  HRESULT GetTimeout(LONG* milliseconds) override;
  HRESULT SetTerminationCharacter(BYTE character) override;
  HRESULT GetTerminationCharacter(BYTE* character) override;
  HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  HRESULT GetTerminationCharacterEnabled(bool* enabled) override;
  HRESULT Lock(EVisaAccessMode mode, LONG timeout, const std::string& requestedKey, std::string& accessKey) override;
  HRESULT Unlock() override;

  // ILowLevelIo without the poll.
  HRESULT SetSendEndEnabled(bool enabled) override;
  HRESULT GetSendEndEnabled(bool* enabled) override;
  HRESULT LowLevelReadNoPoll(SAFEARRAY** data, LONG count, LONG timeout) override;
  HRESULT LowLevelReadNoPoll(BYTE* data, LONG count, LONG* actual, LONG timeout) override;
  HRESULT LowLevelReadForBuffer(BYTE* data, LONG count, LONG* actual) override;
  HRESULT LowLevelReadStringNoPoll(BSTR* text, LONG count, LONG timeout) override;
  HRESULT LowLevelReadStringNoPoll(std::string& text, LONG count, LONG timeout) override;
  HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) override;
  HRESULT LowLevelWriteNoPoll(const BYTE* data, LONG count, LONG* written, LONG timeout) override;
  HRESULT LowLevelWriteStringNoPoll(BSTR text, LONG* written, LONG timeout) override;
  HRESULT LowLevelWriteStringNoPoll(const std::string& text, LONG* written, LONG timeout) override;

  // IVisaLowLevelIo
  HRESULT ReadAsync(BYTE* data, LONG count, LONG* jobId) override;
  HRESULT WriteAsync(SAFEARRAY** data, LONG count, LONG* jobId) override;
  HRESULT WriteAsync(const BYTE* data, LONG count, LONG* jobId) override;
  HRESULT AssertTrigger(EVisaTriggerProtocol protocol) override;

  // IVisaIoSession
  HRESULT SetProtocol(EVisaIoProtocol protocol) override;
  HRESULT GetProtocol(EVisaIoProtocol* protocol) override;
  HRESULT SetAttribute(LONG attribute, const std::string& value) override;
  HRESULT SetAttribute(LONG attribute, bool value) override;
  HRESULT SetAttribute(LONG attribute, ULONGLONG value) override;
  HRESULT SetAttribute(LONG attribute, ULONG value) override;
  HRESULT SetAttribute(LONG attribute, USHORT value) override;
  HRESULT SetAttribute(LONG attribute, BYTE value) override;
  HRESULT GetAttribute(LONG attribute, std::string& value) override;
  HRESULT GetAttribute(LONG attribute, bool* value) override;
  HRESULT GetAttribute(LONG attribute, ULONGLONG* value) override;
  HRESULT GetAttribute(LONG attribute, ULONG* value) override;
  HRESULT GetAttribute(LONG attribute, USHORT* value) override;
  HRESULT GetAttribute(LONG attribute, BYTE* value) override;

  // IVisaSessionInfo
  HRESULT GetResourceName(std::string& name) override;
  HRESULT GetInterfaceName(std::string& name) override;
  HRESULT GetInterfaceType(EVisaInterfaceType* type) override;
  HRESULT GetInterfaceNumber(USHORT* number) override;
  HRESULT GetResourceClass(std::string& name) override;
  HRESULT GetManufacturerName(std::string& name) override;
  HRESULT GetManufacturerId(USHORT* id) override;

  // IVisaMemoryIo (io/visa_com_memory.cpp)
  HRESULT In8(EVisaAddressSpace space, ULONGLONG offset, BYTE* value) override;
  HRESULT In16(EVisaAddressSpace space, ULONGLONG offset, SHORT* value) override;
  HRESULT In32(EVisaAddressSpace space, ULONGLONG offset, LONG* value) override;
  HRESULT In64(EVisaAddressSpace space, ULONGLONG offset, LONGLONG* value) override;
  HRESULT Out8(EVisaAddressSpace space, ULONGLONG offset, BYTE value) override;
  HRESULT Out16(EVisaAddressSpace space, ULONGLONG offset, USHORT value) override;
  HRESULT Out32(EVisaAddressSpace space, ULONGLONG offset, ULONG value) override;
  HRESULT Out64(EVisaAddressSpace space, ULONGLONG offset, ULONGLONG value) override;
#define MEZT48_VISA_MOVE_FORMS(Bits, Elem)                                                                        \
  HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder) override;     \
  HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY** data) override;        \
  HRESULT MoveIn##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, Elem* data) override;              \
  HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder) override;    \
  HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY* data) override;        \
  HRESULT MoveOut##Bits(EVisaAddressSpace space, ULONGLONG offset, LONG length, const Elem* data) override;
  MEZT48_VISA_MOVE_FORMS(8, BYTE)
  MEZT48_VISA_MOVE_FORMS(16, USHORT)
  MEZT48_VISA_MOVE_FORMS(32, ULONG)
  MEZT48_VISA_MOVE_FORMS(64, ULONGLONG)
#undef MEZT48_VISA_MOVE_FORMS
  HRESULT Move(EVisaAddressSpace sourceSpace, ULONGLONG sourceOffset, EVisaDataWidth sourceWidth,
               EVisaAddressSpace destinationSpace, ULONGLONG destinationOffset, EVisaDataWidth destinationWidth,
               LONG length) override;
  HRESULT MoveAsync(EVisaAddressSpace sourceSpace, ULONGLONG sourceOffset, EVisaDataWidth sourceWidth,
                    EVisaAddressSpace destinationSpace, ULONGLONG destinationOffset, EVisaDataWidth destinationWidth,
                    LONG length) override;
  HRESULT SetSourceBigEndian(bool value) override;
  HRESULT GetSourceBigEndian(bool* value) override;
  HRESULT SetDestinationBigEndian(bool value) override;
  HRESULT GetDestinationBigEndian(bool* value) override;
  HRESULT SetSourceIncrement(LONG value) override;
  HRESULT GetSourceIncrement(LONG* value) override;
  HRESULT SetDestinationIncrement(LONG value) override;
  HRESULT GetDestinationIncrement(LONG* value) override;
  HRESULT AllocateMemory(ULONGLONG size, ULONGLONG* offset) override;
  HRESULT FreeMemory(ULONGLONG offset) override;

  // IVisaComEventManager (io/visa_com_memory.cpp)
  HRESULT SetMaximumQueueLength(LONG length) override;
  HRESULT GetMaximumQueueLength(LONG* length) override;
  HRESULT EnableEvent(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) override;
  HRESULT DisableEvent(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) override;
  HRESULT DiscardEvents(EVisaEventType type, EVisaEventMechanism mechanism, LONG customEventType) override;
  HRESULT InstallHandler(EVisaEventType type, IEventHandler* handler, LONG userHandle,
                         LONG customEventType) override;
  HRESULT UninstallHandler(EVisaEventType type, LONG userHandle, LONG customEventType) override;
  HRESULT WaitOnEvent(LONG timeout, EVisaEventType type, LONG customEventType, IEvent** event) override;

  // IVisaComDirectIo
  HRESULT GetIVisaSessionPointer(IVisaSession** out) override;
  HRESULT GetIFormattedIO488Pointer(IFormattedIO488** out) override;
  HRESULT GetIMessagePointer(IMessage** out) override;
  HRESULT GetIAsyncMessagePointer(IAsyncMessage** out) override;
  HRESULT GetIRegisterPointer(IRegister** out) override;
  HRESULT GetISharedRegisterPointer(ISharedRegister** out) override;
  HRESULT GetIEventManagerPointer(IEventManager** out) override;
  HRESULT ReadBytes(SAFEARRAY** data) override;
  HRESULT ReadString(std::string& text) override;
  HRESULT ReadString(BSTR* text) override;
  HRESULT WriteBytes(SAFEARRAY** data, LONGLONG* written) override;
  HRESULT WriteString(const std::string& text) override;
  HRESULT WriteString(BSTR text) override;

  // IVisaComSession
  IVisaComLowLevelIo* GetLowLevelIo() override { return this; }
  IVisaComSessionInfo* GetSessionInfo() override { return this; }
  IVisaComMemoryIo* GetMemoryIo() override { return this; }
  IVisaComDirectIo* GetDirectIo() override { return this; }
  IVisaComEventManager* GetEventManager() override { return this; }
  HRESULT GetLastStatus(LONG* status) override;

 private:
  // Creates the VISA COM objects of an open (steps after the buffers).
  HRESULT OpenVisa(const std::string& resourceDescriptor);
  // Releases the VISA COM objects; the VISA session's Close result.
  HRESULT ReleaseVisa();
  bool VisaOpen() const { return IsOpen() && message_; }
  HRESULT NullPointer(const char* method, const char* parameter);
  HRESULT Refuse(const char* detail);
  // One VISA COM read into `data`, with VISA's own success status (the
  // termination character, the count filled, or END).
  HRESULT ReadVisaPiece(BYTE* data, LONG count, LONG* actual, LONG timeout);
  template <class T>
  HRESULT SetAttributeOf(LONG attribute, T value);
  template <class T>
  HRESULT GetAttributeOf(LONG attribute, T* value);
  HRESULT ReadInfoText(HRESULT (IVisaSession::*get)(BSTR*), std::string& text);
  HRESULT SetFlag(HRESULT (IMessage::*put)(VARIANT_BOOL), bool value);
  HRESULT GetFlag(HRESULT (IMessage::*get)(VARIANT_BOOL*), const char* method, bool* value);
  HRESULT ReadWholeResponse(std::string* bytes, SAFEARRAY** whole = nullptr);
  HRESULT ReadBytesInto(const ResponseMemory& memory, SAFEARRAY** data);

  // Register access (io/visa_com_memory.cpp). After the null test: register
  // access, the offset, the address space; the VISA values of the last two.
  HRESULT RegisterAddress(EVisaAddressSpace space, ULONGLONG offset, SHORT* visaSpace, LONG* visaOffset);
  template <int Bits>
  HRESULT RegisterIn(const char* parameter, EVisaAddressSpace space, ULONGLONG offset, void* value);
  template <int Bits>
  HRESULT RegisterOut(EVisaAddressSpace space, ULONGLONG offset, std::uint32_t value);
  template <int Bits>
  HRESULT MoveInArray(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY** data);
  template <int Bits>
  HRESULT MoveInHolder(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder);
  template <int Bits>
  HRESULT MoveInBuffer(EVisaAddressSpace space, ULONGLONG offset, LONG length, void* data);
  template <int Bits>
  HRESULT MoveOutArray(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY* data);
  template <int Bits>
  HRESULT MoveOutBuffer(EVisaAddressSpace space, ULONGLONG offset, LONG length, const void* data);
  // Refusal R, or W when the resource has register access.
  HRESULT Refuse64();
  // The register interfaces of an open session; null when the session is
  // not open or the resource does not offer them (refusals R and S).
  IRegister* Registers() const { return VisaOpen() ? register_.Get() : nullptr; }
  ISharedRegister* SharedRegisters() const { return VisaOpen() ? sharedRegister_.Get() : nullptr; }
  template <class Call>
  HRESULT WithEvent(EVisaEventType type, const EVisaEventMechanism* mechanism, Call&& call);

  ComPtr<IVisaSession> session_;
  ComPtr<IFormattedIO488> formattedIo_;
  ComPtr<IMessage> message_;
  // The same session's byte transfers without SAFEARRAYs, where offered.
  ComPtr<IMessageBytes> messageBytes_;
  ComPtr<IMessageReplies> messageReplies_;
  ComPtr<IAsyncMessage> asyncMessage_;
  ComPtr<IRegister> register_;
  ComPtr<ISharedRegister> sharedRegister_;
  ComPtr<IEventManager> eventManager_;
};

}  // namespace mezt48
