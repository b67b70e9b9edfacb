// One open VISA resource: IVisaSession with IMessage and IEventManager,
// and IAsyncMessage, IRegister and ISharedRegister where the transport
// offers them. Each concern stands in a file of its own, which opens with
// what it promises: the I/O gate that keeps a query with its reply and the
// owners it serves (io_gate.h), the resource locks sessions share
// (resource_locks.h), the attribute table (session_attributes.cpp), the
// session's operations (session.cpp), its events (session_events.cpp) and
// its registers (session_registers.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors.h"
#include "io_gate.h"
#include "mezt48/platform/process.h"
#include "mezt48/platform/visacom_bytes.h"
#include "resource_locks.h"
#include "transport.h"

namespace mezt48::visa {

struct RaisedEvent {
  LONG type = 0;
  LONG customType = 0;
  LONG jobId = 0;
  HRESULT status = S_OK;
  LONG returnCount = 0;
  std::string data;  // bytes of an I/O completion
};

class Session final : public ComObject<Session, IMessage, IEventManager>,
                      public IAsyncMessage,
                      public IRegister,
                      public ISharedRegister,
                      public IMessageBytes,
                      public IMessageReplies,
                      private EventSink {
 public:
  Session(std::unique_ptr<Transport> transport, ResourceName name);
  ~Session() override;

  void* QueryInterfaceExtra(REFIID riid);
  void OnFinalRelease();

  // Takes the lock that IResourceManager::Open was asked for.
  HRESULT LockAtOpen(AccessMode mode, LONG timeout, std::string* detail);

  // IUnknown (one implementation for all bases).
  HRESULT QueryInterface(REFIID riid, void** object) override { return ComObject::QueryInterface(riid, object); }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }

  // IVisaSession
  HRESULT get_ResourceName(BSTR* name) override;
  HRESULT get_ResourceClass(BSTR* resourceClass) override;
  HRESULT get_ResourceManufacturerName(BSTR* name) override;
  HRESULT get_ResourceManufacturerID(SHORT* id) override;
  HRESULT get_ResourceSpecVersion(LONG* version) override;
  HRESULT get_ResourceImplementationVersion(LONG* version) override;
  HRESULT get_ResourceLockState(AccessMode* state) override;
  HRESULT get_HardwareInterfaceName(BSTR* name) override;
  HRESULT get_HardwareInterfaceNumber(SHORT* number) override;
  HRESULT get_HardwareInterfaceType(SHORT* type) override;
  HRESULT get_Timeout(LONG* timeout) override;
  HRESULT put_Timeout(LONG timeout) override;
  HRESULT get_LastStatus(HRESULT* status) override;
  HRESULT get_Session(LONG* session) override;
  HRESULT GetAttribute(LONG attribute, VARIANT* value) override;
  HRESULT SetAttribute(LONG attribute, VARIANT value) override;
  HRESULT LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) override;
  HRESULT UnlockRsrc() override;
  HRESULT Close() override;

  // IMessage
  HRESULT AssertTrigger(TriggerProtocol protocol) override;
  HRESULT Clear() override;
  HRESULT ReadSTB(SHORT* statusByte) override;
  HRESULT Read(LONG count, SAFEARRAY** buffer) override;
  HRESULT ReadString(LONG count, BSTR* buffer) override;
  HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* written) override;
  HRESULT WriteString(BSTR buffer, LONG* written) override;
  HRESULT get_SendEndEnabled(VARIANT_BOOL* enabled) override;
  HRESULT put_SendEndEnabled(VARIANT_BOOL enabled) override;
  HRESULT get_TerminationCharacter(BYTE* character) override;
  HRESULT put_TerminationCharacter(BYTE character) override;
  HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* enabled) override;
  HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL enabled) override;
  HRESULT get_IOProtocol(SHORT* protocol) override;
  HRESULT put_IOProtocol(SHORT protocol) override;

  // IMessageBytes: Read and Write without a SAFEARRAY.
  HRESULT ReadBytes(LONG count, BYTE* buffer, LONG* actual) override;
  HRESULT WriteBytes(const BYTE* buffer, LONG count, LONG* written) override;

  // IMessageReplies
  HRESULT GiveUpReplies() override;
  HRESULT GiveUpFailedRead() override;

  // IAsyncMessage
  HRESULT ReadAsync(LONG count, LONG* jobId) override;
  HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* jobId) override;
  HRESULT Terminate(LONG jobId) override;

  // IRegister
  HRESULT In8(SHORT space, LONG offset, BYTE* value) override;
  HRESULT In16(SHORT space, LONG offset, SHORT* value) override;
  HRESULT In32(SHORT space, LONG offset, LONG* value) override;
  HRESULT Out8(SHORT space, LONG offset, BYTE value) override;
  HRESULT Out16(SHORT space, LONG offset, SHORT value) override;
  HRESULT Out32(SHORT space, LONG offset, LONG value) override;
  HRESULT MoveIn8(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT MoveIn16(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT MoveIn32(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT MoveOut8(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT MoveOut16(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT MoveOut32(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) override;
  HRESULT Move(SHORT sourceSpace, LONG sourceOffset, DataWidth sourceWidth, SHORT destinationSpace,
               LONG destinationOffset, DataWidth destinationWidth, LONG length) override;
  HRESULT get_SourceBigEndian(VARIANT_BOOL* value) override;
  HRESULT put_SourceBigEndian(VARIANT_BOOL value) override;
  HRESULT get_DestinationBigEndian(VARIANT_BOOL* value) override;
  HRESULT put_DestinationBigEndian(VARIANT_BOOL value) override;
  HRESULT get_SourceIncrement(LONG* value) override;
  HRESULT put_SourceIncrement(LONG value) override;
  HRESULT get_DestinationIncrement(LONG* value) override;
  HRESULT put_DestinationIncrement(LONG value) override;

  // ISharedRegister
  HRESULT AllocateMemory(LONG size, LONG* offset) override;
  HRESULT FreeMemory(LONG offset) override;

  // IEventManager
  HRESULT get_MaximumQueueLength(LONG* length) override;
  HRESULT put_MaximumQueueLength(LONG length) override;
  HRESULT EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) override;
  HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) override;
  HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) override;

  // Values behind the attributes (the attribute table reads and writes them).
  struct Settings {
    LONG timeout = VISA_DEFAULT_TIMEOUT;
    bool sendEnd = true;
    BYTE termChar = '\n';
    bool termCharEnabled = false;
    SHORT ioProtocol = PROT_NORMAL;
    bool suppressEnd = false;
    bool keepAlive = true;
    LONG maxQueueLength = 50;
  };
  const ResourceName& Name() const { return name_; }
  Settings CurrentSettings();
  // The part of the settings that every transfer reads, without a lock.
  struct TransferSettings {
    LONG timeout;
    bool sendEnd;
    bool termCharEnabled;
    BYTE termChar;
  };
  TransferSettings CurrentTransferSettings() const;
  HRESULT ApplySetting(LONG attribute, const VARIANT& value, std::string* detail);
  AccessMode LockState();

 private:
  struct Handler {
    LONG key;
    ComPtr<IEventHandler> handler;
    LONG userHandle;
  };
  struct RegisterSettings {
    bool sourceBigEndian = false;
    bool destinationBigEndian = false;
    LONG sourceIncrement = 1;
    LONG destinationIncrement = 1;
  };

  // The frame of every member: refuses a closed session and fork()'s copy
  // of one (Unusable), traces the call for scripted transports, runs the
  // body, records the last status and reports a failure as error
  // information.
  template <class Body, class... Args>
  HRESULT Member(REFIID iid, const char* member, Body&& body, const Args&... args);
  // VISA_E_INV_OBJECT with `detail` for a closed session and for the copy
  // that fork() gave a process other than the one that opened the session
  // (which sends and reads nothing); S_OK otherwise.
  HRESULT Unusable(std::string* detail) const;
  template <class T>
  HRESULT GetTyped(REFIID iid, const char* member, LONG attribute, VARTYPE vt, T* out);
  HRESULT PutTyped(REFIID iid, const char* member, LONG attribute, VARIANT value);
  template <class T>
  HRESULT PutTyped(REFIID iid, const char* member, LONG attribute, VARTYPE vt, T value);
  HRESULT AttributeValue(LONG attribute, VARIANT* value, std::string* detail);
  static std::uint64_t PackTransferSettings(const Settings& s);

  // Transport operations under the I/O gate.
  HRESULT DoWrite(std::string_view data, std::size_t* written, std::string* detail);
  // Reads into `sink` (at most `count` bytes); a read that fails takes
  // nothing.
  HRESULT DoRead(std::size_t count, ReadSink& sink, std::string* detail);
  // The count check of the reads, then DoRead.
  HRESULT ReadCounted(LONG count, ReadSink& sink, std::string* detail);
  HRESULT Query4882(std::string_view command, std::string* reply, std::string* detail);
  // After a transport operation of the calling thread: a failure notes
  // whether the session asks no more (VisaCom_FailedAsAsksNoMore).
  void NoteFailure(HRESULT hr);
  HRESULT CheckLocks(std::string* detail);

  HRESULT RegisterAccess(const char* member, SHORT space, LONG offset, int bytes, std::uint32_t* value, bool write,
                         std::string* detail);
  HRESULT MoveIn(SHORT space, LONG offset, LONG length, int bytes, SAFEARRAY** buffer, std::string* detail);
  HRESULT MoveOut(SHORT space, LONG offset, LONG length, int bytes, SAFEARRAY** buffer, std::string* detail);
  HRESULT OptionalInterface(bool offered, const char* what, std::string* detail);
  template <class T>
  HRESULT GetRegisterSetting(const char* member, T RegisterSettings::*field, T* out);
  template <class T>
  HRESULT PutRegisterSetting(const char* member, T RegisterSettings::*field, T value);

  // EventSink
  void RaiseEvent(EventType type, LONG customType) override;
  void Raise(RaisedEvent event);
  HRESULT CheckEvent(LONG type, LONG customType, bool allowAll, std::string* detail);
  static bool MatchesEvent(const RaisedEvent& e, LONG type, LONG customType);
  void CloseNow();

  std::unique_ptr<Transport> transport_;
  const OpeningProcess opener_ = OpeningProcess::Calling();
  const ResourceName name_;
  const Offers offers_;
  const LONG id_;
  std::atomic<bool> closed_{false};
  std::atomic<HRESULT> lastStatus_{S_OK};
  IoGate gate_;
  bool queryInMessage_ = false;  // the message being written holds a query (under the gate)
  // A reply that a driver call's read took a part of goes on: the call's
  // next read has the deadline of the first (under the gate), so that
  // bytes that keep coming cannot hold the call.
  IoOwner replyCall_;
  Clock::time_point replyDeadline_{};

  std::mutex settingsMutex_;
  Settings settings_;
  // The TransferSettings of settings_ packed into one word, written with it.
  std::atomic<std::uint64_t> transferSettings_;

  RegisterSettings registerSettings_;  // under settingsMutex_
  std::atomic<LONG> nextJob_{1};

  // Events.
  std::mutex eventMutex_;
  std::condition_variable eventArrived_;
  std::vector<std::pair<LONG, int>> enabled_;  // event key and mechanism bits
  std::deque<RaisedEvent> queue_;
  std::deque<RaisedEvent> suspended_;
  std::vector<Handler> handlers_;
};

// Creates the IEvent object handed out by WaitOnEvent and to handlers.
HRESULT CreateEventObject(RaisedEvent event, IEvent** out);

}  // namespace mezt48::visa
