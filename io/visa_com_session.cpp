#include "io/visa_com_session.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/error_reporter.h"
#include "io/visa_codes.h"
#include "mezt48/platform/com.h"

namespace mezt48 {
namespace {

using namespace visacodes;

constexpr HRESULT kTermCharStop = VISA_S_TERM_CHAR;
constexpr HRESULT kCountFilled = VISA_S_MAX_CNT;
constexpr LONG kOpenTimeout = 2000;
// A read of a whole response asks for as many bytes as a read can take.
constexpr LONG kWholeResponse = 0x7FFFFFFF;

thread_local ResponseMemory t_responseMemory;

// How a VISA COM read ended, as the session's read status.
HRESULT ReadStatus(HRESULT hr) {
  if (hr == kTermCharStop) return S_OK;
  if (hr == kCountFilled) return kMoreData;
  return hr;
}

// Sets the thread's error information for a VISA COM class that cannot be
// created: the class's registered ProgID as source, no help.
void SetCreateError(REFIID iid, REFCLSID clsid, std::string_view text) {
  std::u16string source;
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
    source = progId;
    CoTaskMemFree(progId);
  }
  SetThreadErrorInfo(iid, source, Utf8ToUtf16(text), 0);
}

// The resource manager that sessions open through: the Global Resource
// Manager, else the second resource-manager class.
HRESULT CreateResourceManager(ComPtr<IResourceManager>* manager) {
  HRESULT hr = CoCreateInstance(CLSID_VisaGlobalResourceManager, nullptr, CLSCTX_ALL, IResourceManager::iid,
                                reinterpret_cast<void**>(manager->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_VisaResourceManager, nullptr, CLSCTX_ALL, IResourceManager::iid,
                          reinterpret_cast<void**>(manager->ReleaseAndGetAddressOf()));
    // What the first class's creation said (a registry that cannot be
    // read) does not stay behind for a later failure's text.
    if (SUCCEEDED(hr)) SetErrorInfo(0, nullptr);
  }
  return hr;
}

// The VARIANT type and texts of the attribute value types.
struct AttributeKind {
  VARTYPE vt;
  const char* parameter;  // the output's name in a null-pointer report
  const char* value;      // "... to <value> value."
};
template <class T>
constexpr AttributeKind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) return {VT_BSTR, "", "a string"};
  else if constexpr (std::is_same_v<T, bool>) return {VT_BOOL, "pbValue", "a boolean"};
  else if constexpr (std::is_same_v<T, ULONGLONG>) return {VT_UI8, "pullValue", "a UINT64"};
  else if constexpr (std::is_same_v<T, ULONG>) return {VT_UI4, "pulValue", "a UINT32"};
  else if constexpr (std::is_same_v<T, USHORT>) return {VT_UI2, "pusValue", "a UINT16"};
  else return {VT_UI1, "puchValue", "a UINT8"};
}

}  // namespace

CVisaComSession::CVisaComSession(IErrorReporter* reporter) : CIoSession(reporter) {}

CVisaComSession::~CVisaComSession() { ReleaseVisa(); }

HRESULT CVisaComSession::NullPointer(const char* method, const char* parameter) {
  IErrorReporter* r = Reporter();
  return r ? r->NullPointer(method, parameter) : E_POINTER;
}

HRESULT CVisaComSession::Refuse(const char* detail) {
  IErrorReporter* r = Reporter();
  return r ? r->IoGeneral(detail) : E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// Open and close

HRESULT CVisaComSession::Open(const std::string& resourceDescriptor, IInstrErrorPoller* poller,
                              IErrorReporter* reporter, IEnumFormatter* formatter) {
  if (!poller || !reporter || !formatter) return E_POINTER;
  ReleaseVisa();  // an open session is closed first
  HRESULT hr = CIoSession::Open(resourceDescriptor, poller, reporter, formatter);
  if (SUCCEEDED(hr)) hr = OpenVisa(resourceDescriptor);
  if (SUCCEEDED(hr)) hr = OnSessionOpened();
  if (FAILED(hr)) {
    // Nothing stays partly open: what the open obtained is released.
    KeepErrorInfo keep;
    Close();
  }
  return hr;
}

HRESULT CVisaComSession::OpenVisa(const std::string& resourceDescriptor) {
  ComPtr<IResourceManager> manager;
  HRESULT hr = CreateResourceManager(&manager);
  if (FAILED(hr)) {
    SetCreateError(IResourceManager::iid, CLSID_VisaGlobalResourceManager,
                   "Could not create instance of VISA-COM Global Resource Manager Component. Make sure it is "
                   "installed properly.");
    return hr;
  }
  BStr name(resourceDescriptor);
  BStr options(std::string_view(""));
  if (!name.Get() || !options.Get()) return E_OUTOFMEMORY;
  hr = manager->Open(name.Get(), NO_LOCK, kOpenTimeout, options.Get(), session_.ReleaseAndGetAddressOf());
  // Memory running out is no fault of the resource: it fails the open as
  // it is, with VISA COM's text that says so.
  if (IsOutOfMemory(hr)) return hr;
  if (FAILED(hr)) {
    // VISA COM describes the failure in the thread's error information; when
    // it left none, the status's own description takes its place. (This use
    // also keeps the VISA COM library, which registers its classes when it
    // loads, a dependency of every program that opens sessions.)
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
      SetErrorInfo(0, info.Get());
    } else if (const char* text = VisaCom_StatusDescription(hr)) {
      SetThreadErrorInfo(IResourceManager::iid, u"", Utf8ToUtf16(text), 0);
    }
    return Reporter()->IoGeneral("Failed to open VISA resource.");
  }
  hr = QueryInterfaceTo(session_.Get(), &message_);
  if (FAILED(hr)) return hr;
  hr = QueryInterfaceTo(session_.Get(), &eventManager_);
  if (FAILED(hr)) return hr;
  QueryInterfaceTo(session_.Get(), &register_);  // the optional ones stay null when not offered
  QueryInterfaceTo(session_.Get(), &messageBytes_);
  QueryInterfaceTo(session_.Get(), &messageReplies_);
  QueryInterfaceTo(session_.Get(), &asyncMessage_);
  QueryInterfaceTo(session_.Get(), &sharedRegister_);
  hr = CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_ALL, IFormattedIO488::iid,
                        reinterpret_cast<void**>(formattedIo_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    SetCreateError(IFormattedIO488::iid, CLSID_FormattedIO488,
                   "Could not create instance of VISA-COM FormattedIO488 Component. Make sure this component is "
                   "properly installed.");
    return hr;
  }
  return formattedIo_->putref_IO(message_.Get());
}

HRESULT CVisaComSession::OnSessionOpened() {
  EVisaInterfaceType type = VisaIntfOther;
  HRESULT hr = GetInterfaceType(&type);
  if (FAILED(hr)) return hr;
  // A resource whose class or name VISA does not tell is of another kind;
  // memory running out while they are read fails the open as it is, for
  // a socket taken for another kind would never end a reply at its line
  // feed.
  std::string resourceClass, name;
  hr = GetResourceClass(resourceClass);
  if (IsOutOfMemory(hr)) return hr;
  if (FAILED(hr)) resourceClass = "OTHER";
  hr = GetResourceName(name);
  if (IsOutOfMemory(hr)) return hr;
  if (FAILED(hr)) name = "UNKNOWN";
  if (type == VisaIntfTcpip && FindIgnoreAsciiCase(name, "::SOCKET") != std::string::npos) resourceClass = "SOCKET";
  if (type == VisaIntfSerial || (type == VisaIntfTcpip && resourceClass == "SOCKET")) {
    // Line-oriented resources: replies end at a line feed, writes end with END.
    hr = SetTerminationCharacter('\n');
    if (SUCCEEDED(hr)) hr = SetTerminationCharacterEnabled(true);
    if (SUCCEEDED(hr)) hr = SetSendEndEnabled(true);
    if (FAILED(hr)) return hr;
  }
  if (type == VisaIntfSerial) {
    // A serial port also ends reads at the termination character while it
    // is disabled (END_IN TERMCHAR, VISA's default), which would cut the
    // binary blocks the buffers read by count at their first line feed:
    // the enabled termination character alone ends replies. A VISA without
    // the attribute has no such ending to switch off.
    hr = SetAttribute(VI_ATTR_ASRL_END_IN, static_cast<USHORT>(ASRL_END_NONE));
    if (hr == VISA_E_NSUP_ATTR) {
      SetErrorInfo(0, nullptr);
      hr = S_OK;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CVisaComSession::ReleaseVisa() {
  formattedIo_.Reset();
  message_.Reset();
  messageBytes_.Reset();
  messageReplies_.Reset();
  register_.Reset();
  asyncMessage_.Reset();
  sharedRegister_.Reset();
  eventManager_.Reset();
  if (!session_) return S_OK;
  HRESULT hr = session_->Close();
  session_.Reset();
  return hr;
}

bool IsMalformedResourceName(const std::string& name) {
  KeepErrorInfo keep;
  ComPtr<IResourceManager> manager;
  if (FAILED(CreateResourceManager(&manager))) return false;
  BStr text(name);
  BStr resourceClass;
  SHORT type = 0, number = 0;
  return text.Get() && manager->ParseRsrc(text.Get(), &type, &number, resourceClass.Out()) == VISA_E_INV_RSRC_NAME;
}

HRESULT CVisaComSession::Close() {
  CIoSession::Close();
  return ReleaseVisa();
}

// ---------------------------------------------------------------------------
// Device operations and attributes

HRESULT CVisaComSession::ReadStatusBte(SHORT* statusByte) {
  MEZT48_REQUIRE(statusByte, "ReadStatusBte", "psStatusByte");
  return message_->ReadSTB(statusByte);
}

HRESULT CVisaComSession::Clear() {
  MEZT48_REQUIRE_OPEN();
  // The instrument throws away what it holds of a message: the rest of it
  // is not sent, nor its end.
  if (CInstrBuffer* buffer = Buffer()) buffer->DiscardWrite();
  return message_->Clear();
}

// A session without the interface has nothing to give up: its transport
// keeps no count of replies.
void CVisaComSession::GiveUpReplies() {
  if (messageReplies_) messageReplies_->GiveUpReplies();
}

void CVisaComSession::GiveUpFailedRead() {
  if (messageReplies_) messageReplies_->GiveUpFailedRead();
}

HRESULT CVisaComSession::SetTimeout(LONG milliseconds) {
  MEZT48_REQUIRE_OPEN();
  return session_->put_Timeout(milliseconds);
}

HRESULT CVisaComSession::GetTimeout(LONG* milliseconds) {
  MEZT48_REQUIRE(milliseconds, "GetTimeout", "plTimeout");
  return session_->get_Timeout(milliseconds);
}

HRESULT CVisaComSession::SetTerminationCharacter(BYTE character) {
  MEZT48_REQUIRE_OPEN();
  return message_->put_TerminationCharacter(character);
}

HRESULT CVisaComSession::GetTerminationCharacter(BYTE* character) {
  MEZT48_REQUIRE(character, "GetTerminationCharacter", "pcTermChar");
  return message_->get_TerminationCharacter(character);
}

HRESULT CVisaComSession::SetFlag(HRESULT (IMessage::*put)(VARIANT_BOOL), bool value) {
  MEZT48_REQUIRE_OPEN();
  return (message_.Get()->*put)(value ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVisaComSession::GetFlag(HRESULT (IMessage::*get)(VARIANT_BOOL*), const char* method, bool* value) {
  MEZT48_REQUIRE(value, method, "pbEnabled");
  VARIANT_BOOL visa = VARIANT_FALSE;
  HRESULT hr = (message_.Get()->*get)(&visa);
  if (SUCCEEDED(hr)) *value = visa != VARIANT_FALSE;
  return hr;
}

HRESULT CVisaComSession::SetTerminationCharacterEnabled(bool enabled) {
  return SetFlag(&IMessage::put_TerminationCharacterEnabled, enabled);
}
HRESULT CVisaComSession::GetTerminationCharacterEnabled(bool* enabled) {
  return GetFlag(&IMessage::get_TerminationCharacterEnabled, "GetTerminationCharacterEnabled", enabled);
}
HRESULT CVisaComSession::SetSendEndEnabled(bool enabled) { return SetFlag(&IMessage::put_SendEndEnabled, enabled); }
HRESULT CVisaComSession::GetSendEndEnabled(bool* enabled) {
  return GetFlag(&IMessage::get_SendEndEnabled, "GetSendEndEnabled", enabled);
}

HRESULT CVisaComSession::Lock(EVisaAccessMode mode, LONG timeout, const std::string& requestedKey,
                              std::string& accessKey) {
  MEZT48_REQUIRE_OPEN();
  LONG visaMode = 0;
  if (!Map(kAccessModes, mode, &visaMode)) return Refuse(kAccessModes.refusal);
  BStr requested(requestedKey);
  BStr granted;
  HRESULT hr = session_->LockRsrc(static_cast<AccessMode>(visaMode), timeout, requested.Get(), granted.Out());
  if (SUCCEEDED(hr)) accessKey = granted.Utf8();
  return hr;
}

HRESULT CVisaComSession::Unlock() {
  MEZT48_REQUIRE_OPEN();
  return session_->UnlockRsrc();
}

HRESULT CVisaComSession::AssertTrigger(EVisaTriggerProtocol protocol) {
  MEZT48_REQUIRE_OPEN();
  LONG value = 0;
  if (!Map(kTriggerProtocols, protocol, &value)) return Refuse(kTriggerProtocols.refusal);
  return message_->AssertTrigger(static_cast<TriggerProtocol>(value));
}

HRESULT CVisaComSession::SetProtocol(EVisaIoProtocol protocol) {
  MEZT48_REQUIRE_OPEN();
  LONG value = 0;
  if (!Map(kIoProtocols, protocol, &value)) return Refuse(kIoProtocols.refusal);
  return message_->put_IOProtocol(static_cast<SHORT>(value));
}

HRESULT CVisaComSession::GetProtocol(EVisaIoProtocol* protocol) {
  MEZT48_REQUIRE(protocol, "GetProtocol", "peProtocol");
  SHORT value = 0;
  HRESULT hr = message_->get_IOProtocol(&value);
  if (FAILED(hr)) return hr;
  LONG code = Reverse(kIoProtocols, value, -1);
  if (code < 0) return Refuse(kIoProtocols.refusal);
  *protocol = static_cast<EVisaIoProtocol>(code);
  return hr;
}

template <class T>
HRESULT CVisaComSession::SetAttributeOf(LONG attribute, T value) {
  MEZT48_REQUIRE_OPEN();
  Variant v;
  if constexpr (std::is_same_v<T, std::string>) {
    v = Variant(std::string_view(value));
    if (!v.bstrVal) return E_OUTOFMEMORY;
  } else if constexpr (std::is_same_v<T, ULONGLONG>) {
    v.vt = VT_I8;
    v.llVal = static_cast<LONGLONG>(value);
  } else {
    v.vt = VT_I4;  // widened with zeros; a ULONG keeps its 32 bits
    v.lVal = static_cast<LONG>(static_cast<ULONG>(value));
  }
  return session_->SetAttribute(attribute, v);
}

template <class T>
HRESULT CVisaComSession::GetAttributeOf(LONG attribute, T* value) {
  constexpr AttributeKind kind = KindOf<T>();
  MEZT48_REQUIRE(value, "GetAttribute", kind.parameter);
  Variant v;
  HRESULT hr = session_->GetAttribute(attribute, &v);
  if (FAILED(hr)) return hr;
  if (FAILED(VariantChangeType(&v, &v, 0, kind.vt)))
    return Refuse(("GetAttribute could not convert attribute with ID " + std::to_string(attribute) + " to " +
                   kind.value + " value.").c_str());
  if constexpr (std::is_same_v<T, std::string>) *value = BstrToUtf8(v.bstrVal);
  else if constexpr (std::is_same_v<T, bool>) *value = v.boolVal != VARIANT_FALSE;
  else if constexpr (std::is_same_v<T, ULONGLONG>) *value = v.ullVal;
  else if constexpr (std::is_same_v<T, ULONG>) *value = v.ulVal;
  else if constexpr (std::is_same_v<T, USHORT>) *value = v.uiVal;
  else *value = v.bVal;
  return hr;
}

HRESULT CVisaComSession::SetAttribute(LONG a, const std::string& v) { return SetAttributeOf<std::string>(a, v); }
HRESULT CVisaComSession::SetAttribute(LONG a, bool v) { return SetAttributeOf(a, v); }
HRESULT CVisaComSession::SetAttribute(LONG a, ULONGLONG v) { return SetAttributeOf(a, v); }
HRESULT CVisaComSession::SetAttribute(LONG a, ULONG v) { return SetAttributeOf(a, v); }
HRESULT CVisaComSession::SetAttribute(LONG a, USHORT v) { return SetAttributeOf(a, v); }
HRESULT CVisaComSession::SetAttribute(LONG a, BYTE v) { return SetAttributeOf(a, v); }
HRESULT CVisaComSession::GetAttribute(LONG a, std::string& v) { return GetAttributeOf(a, &v); }
HRESULT CVisaComSession::GetAttribute(LONG a, bool* v) { return GetAttributeOf(a, v); }
HRESULT CVisaComSession::GetAttribute(LONG a, ULONGLONG* v) { return GetAttributeOf(a, v); }
HRESULT CVisaComSession::GetAttribute(LONG a, ULONG* v) { return GetAttributeOf(a, v); }
HRESULT CVisaComSession::GetAttribute(LONG a, USHORT* v) { return GetAttributeOf(a, v); }
HRESULT CVisaComSession::GetAttribute(LONG a, BYTE* v) { return GetAttributeOf(a, v); }

// ---------------------------------------------------------------------------
// Resource information

HRESULT CVisaComSession::ReadInfoText(HRESULT (IVisaSession::*get)(BSTR*), std::string& text) {
  MEZT48_REQUIRE_OPEN();
  BStr value;
  HRESULT hr = (session_.Get()->*get)(value.Out());
  if (SUCCEEDED(hr)) text = value.Utf8();
  return hr;
}

HRESULT CVisaComSession::GetResourceName(std::string& n) { return ReadInfoText(&IVisaSession::get_ResourceName, n); }
HRESULT CVisaComSession::GetInterfaceName(std::string& n) {
  return ReadInfoText(&IVisaSession::get_HardwareInterfaceName, n);
}
HRESULT CVisaComSession::GetResourceClass(std::string& n) { return ReadInfoText(&IVisaSession::get_ResourceClass, n); }
HRESULT CVisaComSession::GetManufacturerName(std::string& n) {
  return ReadInfoText(&IVisaSession::get_ResourceManufacturerName, n);
}

HRESULT CVisaComSession::GetInterfaceType(EVisaInterfaceType* type) {
  MEZT48_REQUIRE(type, "GetInterfaceType", "peType");
  SHORT value = 0;
  HRESULT hr = session_->get_HardwareInterfaceType(&value);
  if (SUCCEEDED(hr)) *type = static_cast<EVisaInterfaceType>(Reverse(kInterfaceTypes, value, VisaIntfOther));
  return hr;
}

HRESULT CVisaComSession::GetInterfaceNumber(USHORT* number) {
  MEZT48_REQUIRE(number, "GetInterfaceNumber", "pusNumber");
  return session_->get_HardwareInterfaceNumber(reinterpret_cast<SHORT*>(number));
}

HRESULT CVisaComSession::GetManufacturerId(USHORT* id) {
  MEZT48_REQUIRE(id, "GetManufacturerId", "pusId");
  return session_->get_ResourceManufacturerID(reinterpret_cast<SHORT*>(id));
}

HRESULT CVisaComSession::GetLastStatus(LONG* status) {
  MEZT48_REQUIRE(status, "GetLastStatus", "pStatus");
  HRESULT last = S_OK;
  HRESULT hr = session_->get_LastStatus(&last);
  if (SUCCEEDED(hr)) *status = last;
  return hr;
}

// ---------------------------------------------------------------------------
// Raw transfers without the poll

HRESULT CVisaComSession::LowLevelReadNoPoll(SAFEARRAY** data, LONG count, LONG timeout) {
  MEZT48_REQUIRE(data, "LowLevelReadNoPoll", "ppsaBuf");
  CallTimeout t(*this, timeout);
  return ReadStatus(message_->Read(count, data));
}

HRESULT CVisaComSession::LowLevelReadNoPoll(BYTE* data, LONG count, LONG* actual, LONG timeout) {
  return ReadStatus(ReadVisaPiece(data, count, actual, timeout));
}

HRESULT CVisaComSession::LowLevelReadForBuffer(BYTE* data, LONG count, LONG* actual) {
  HRESULT hr = ReadVisaPiece(data, count, actual, -2);
  return hr == kTermCharStop ? kTermCharEnd : ReadStatus(hr);
}

HRESULT CVisaComSession::ReadVisaPiece(BYTE* data, LONG count, LONG* actual, LONG timeout) {
  MEZT48_REQUIRE(data, "LowLevelReadNoPoll", "pBuf");
  CallTimeout t(*this, timeout);
  if (messageBytes_) {
    LONG n = 0;
    HRESULT hr = messageBytes_->ReadBytes(count, data, &n);
    if (SUCCEEDED(hr) && actual) *actual = n;
    return hr;
  }
  SafeArrayPtr piece;
  HRESULT hr = message_->Read(count, piece.Out());
  if (FAILED(hr)) return hr;
  LONG upper = -1;
  HRESULT bound = piece ? SafeArrayGetUBound(piece.Get(), 1, &upper) : S_OK;
  const LONG n = upper + 1;
  if (SUCCEEDED(bound) && n == 0) {
    if (actual) *actual = 0;
    return hr;
  }
  void* bytes = nullptr;
  if (SUCCEEDED(bound) && n <= count && SUCCEEDED(SafeArrayAccessData(piece.Get(), &bytes))) {
    std::memcpy(data, bytes, static_cast<std::size_t>(n));
    SafeArrayUnaccessData(piece.Get());
    if (actual) *actual = n;
    return hr;
  }
  std::memset(data, 0, static_cast<std::size_t>(std::max<LONG>(count, 0)));
  return Refuse("Read function failed to copy data into the user buffer.");
}

HRESULT CVisaComSession::LowLevelReadStringNoPoll(BSTR* text, LONG count, LONG timeout) {
  MEZT48_REQUIRE(text, "LowLevelReadStringNoPoll", "pbstrBuf");
  CallTimeout t(*this, timeout);
  return ReadStatus(message_->ReadString(count, text));
}

HRESULT CVisaComSession::LowLevelReadStringNoPoll(std::string& text, LONG count, LONG timeout) {
  BStr piece;
  HRESULT hr = LowLevelReadStringNoPoll(piece.Out(), count, timeout);
  if (SUCCEEDED(hr)) text = piece.Utf8();
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteNoPoll(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) {
  MEZT48_REQUIRE(data, "LowLevelWriteNoPoll", "psaBuf");
  CallTimeout t(*this, timeout);
  LONG sent = 0;
  HRESULT hr = message_->Write(&data, count, &sent);
  if (SUCCEEDED(hr) && written) *written = sent;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteNoPoll(const BYTE* data, LONG count, LONG* written, LONG timeout) {
  MEZT48_REQUIRE(data, "LowLevelWriteNoPoll", "pBuf");
  count = std::max<LONG>(count, 0);
  if (messageBytes_) {
    CallTimeout t(*this, timeout);
    LONG sent = 0;
    HRESULT hr = messageBytes_->WriteBytes(data, count, &sent);
    if (SUCCEEDED(hr) && written) *written = sent;
    return FAILED(hr) ? hr : S_OK;
  }
  SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array) return Refuse("Write could not allocate SAFEARRAY.");
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(array.Get(), &bytes))) return Refuse("Write could not copy data to SAFEARRAY.");
  std::memcpy(bytes, data, static_cast<std::size_t>(count));
  SafeArrayUnaccessData(array.Get());
  HRESULT hr = LowLevelWriteNoPoll(array.Get(), count, written, timeout);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CVisaComSession::LowLevelWriteStringNoPoll(BSTR text, LONG* written, LONG timeout) {
  MEZT48_REQUIRE(text, "LowLevelWriteStringNoPoll", "bstrBuf");
  CallTimeout t(*this, timeout);
  LONG sent = 0;
  HRESULT hr = message_->WriteString(text, &sent);
  if (SUCCEEDED(hr) && written) *written = sent;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteStringNoPoll(const std::string& text, LONG* written, LONG timeout) {
  BStr converted(text);
  if (!converted.Get()) return E_OUTOFMEMORY;
  return LowLevelWriteStringNoPoll(converted.Get(), written, timeout);
}

// ---------------------------------------------------------------------------
// Asynchronous transfers

HRESULT CVisaComSession::ReadAsync(BYTE* data, LONG count, LONG* jobId) {
  MEZT48_REQUIRE(data, "ReadAsync", "pBuf");
  if (!asyncMessage_) return Refuse(kNoAsync);
  return asyncMessage_->ReadAsync(count, jobId);
}

HRESULT CVisaComSession::WriteAsync(SAFEARRAY** data, LONG count, LONG* jobId) {
  MEZT48_REQUIRE(data, "WriteAsync", "ppsaBuf");
  if (!asyncMessage_) return Refuse(kNoAsync);
  return asyncMessage_->WriteAsync(data, count, jobId);
}

HRESULT CVisaComSession::WriteAsync(const BYTE* data, LONG count, LONG* jobId) {
  MEZT48_REQUIRE(data, "WriteAsync", "pBuf");
  count = std::max<LONG>(count, 0);
  SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array) return Reporter()->OutOfMemory("Could not allocate SAFEARRAY memory for WriteAsync.");
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(array.Get(), &bytes)))
    return Refuse("WriteAsync function failed to copy data from the user buffer.");
  std::memcpy(bytes, data, static_cast<std::size_t>(count));
  SafeArrayUnaccessData(array.Get());
  SAFEARRAY* raw = array.Get();
  HRESULT hr = WriteAsync(&raw, count, jobId);
  return FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------------------
// Direct I/O

// A session that is not open holds none of the interfaces: the getter
// hands out null.
#define MEZT48_DIRECT_POINTER(Method, Type, field, parameter, missing) \
  HRESULT CVisaComSession::Method(Type** out) {                       \
    MEZT48_REQUIRE_POINTER(out, #Method, parameter);                  \
    *out = VisaOpen() ? field.Get() : nullptr;                        \
    if (*out) (*out)->AddRef();                                       \
    return *out ? S_OK : missing;                                     \
  }
MEZT48_DIRECT_POINTER(GetIVisaSessionPointer, IVisaSession, session_, "ppVisaSession", S_OK)
MEZT48_DIRECT_POINTER(GetIFormattedIO488Pointer, IFormattedIO488, formattedIo_, "ppFormatted", S_FALSE)
MEZT48_DIRECT_POINTER(GetIMessagePointer, IMessage, message_, "ppMessage", S_OK)
MEZT48_DIRECT_POINTER(GetIAsyncMessagePointer, IAsyncMessage, asyncMessage_, "ppAsyncMessage", S_OK)
MEZT48_DIRECT_POINTER(GetIRegisterPointer, IRegister, register_, "ppRegister", S_OK)
MEZT48_DIRECT_POINTER(GetISharedRegisterPointer, ISharedRegister, sharedRegister_, "ppSharedRegister", S_OK)
MEZT48_DIRECT_POINTER(GetIEventManagerPointer, IEventManager, eventManager_, "ppEventManager", S_OK)
#undef MEZT48_DIRECT_POINTER

// Reads one whole response into `bytes`: one read of the session, which
// takes the response as it knows its end (the termination character
// among the data of a definite-length block does not end it) and takes
// nothing when it fails, so that a read after a time-out gets the response
// whole. The text of a response is made from its bytes once. With `whole`,
// a response that one read took whole is handed out as that read's array
// instead (`bytes` left empty), which the reply came in.
HRESULT CVisaComSession::ReadWholeResponse(std::string* bytes, SAFEARRAY** whole) {
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  HRESULT hr;
  try {
    do {
      SafeArrayPtr piece;
      hr = message_->Read(kWholeResponse, piece.Out());
      if (FAILED(hr) || !piece) continue;
      VARTYPE vt = VT_EMPTY;
      LONG upper = -1;
      void* p = nullptr;
      HRESULT check = SafeArrayGetVartype(piece.Get(), &vt);
      if (SUCCEEDED(check) && vt != VT_UI1) check = E_INVALIDARG;
      if (SUCCEEDED(check)) check = SafeArrayGetUBound(piece.Get(), 1, &upper);
      if (SUCCEEDED(check) && whole && hr != kCountFilled && bytes->empty()) {
        *whole = piece.Detach();
        break;
      }
      if (SUCCEEDED(check)) check = SafeArrayAccessData(piece.Get(), &p);
      if (FAILED(check)) {
        hr = check;
        continue;
      }
      bytes->append(static_cast<const char*>(p), static_cast<std::size_t>(upper + 1));
      SafeArrayUnaccessData(piece.Get());
    } while (hr == kCountFilled);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  VisaCom_SetReadWholeReplies(wholeBefore);
  if (FAILED(hr)) bytes->clear();
  return hr;
}

HRESULT CVisaComSession::ReadBytes(SAFEARRAY** data) {
  MEZT48_REQUIRE(data, "ReadBytes", "ppsaData");
  *data = nullptr;
  if (const ResponseMemory memory = t_responseMemory;
      messageBytes_ && memory.bytes && memory.room > 0 && memory.room <= static_cast<std::size_t>(kWholeResponse))
    return ReadBytesInto(memory, data);
  std::string bytes;
  SAFEARRAY* whole = nullptr;
  HRESULT hr = ReadWholeResponse(&bytes, &whole);
  if (FAILED(hr)) return hr;
  if (whole) {
    *data = whole;
    return hr;
  }
  SafeArrayPtr result(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
  void* p = nullptr;
  if (!result || FAILED(SafeArrayAccessData(result.Get(), &p))) return E_OUTOFMEMORY;
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  SafeArrayUnaccessData(result.Get());
  *data = result.Detach();
  return hr;
}

// A whole response for a caller that gave its own memory for it (the C
// interface's buffer): read there at once, without a copy of the driver's
// where the transport puts the bytes there itself (VXI-11), and handed out
// as an array over that memory. A transport that stops at the count
// (VISA_S_MAX_CNT) has the rest of the response read to its end and
// dropped, as the caller keeps no more.
HRESULT CVisaComSession::ReadBytesInto(const ResponseMemory& memory, SAFEARRAY** data) {
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(VT_UI1, 1, &array))) return E_OUTOFMEMORY;
  SafeArrayPtr result(array);
  const bool wholeBefore = VisaCom_SetReadWholeReplies(true);
  LONG n = 0;
  HRESULT hr = messageBytes_->ReadBytes(static_cast<LONG>(memory.room), memory.bytes, &n);
  VisaCom_SetReadWholeReplies(wholeBefore);
  if (hr == kCountFilled) {
    std::string rest;
    hr = ReadWholeResponse(&rest);
  }
  if (FAILED(hr)) return hr;
  array->fFeatures |= FADF_STATIC;
  array->pvData = memory.bytes;
  array->rgsabound[0] = SAFEARRAYBOUND{static_cast<ULONG>(n), 0};
  *data = result.Detach();
  return hr;
}

HRESULT CVisaComSession::ReadString(BSTR* text) {
  MEZT48_REQUIRE(text, "ReadString", "pbstrData");
  *text = nullptr;
  std::string bytes;
  HRESULT hr = ReadWholeResponse(&bytes);
  if (FAILED(hr) || bytes.empty()) return hr;
  *text = BstrFromUtf8(bytes);
  return *text ? hr : E_OUTOFMEMORY;
}

HRESULT CVisaComSession::ReadString(std::string& text) {
  MEZT48_REQUIRE_OPEN();
  HRESULT hr = ReadStringNoPoll(text, -2);
  return FAILED(hr) ? hr : PollInstrumentErrors();
}

// The count written is the bytes that went out, also where the write failed
// part of the way.
HRESULT CVisaComSession::WriteBytes(SAFEARRAY** data, LONGLONG* written) {
  MEZT48_REQUIRE(written, "WriteBytes", "pcbActual");
  *written = 0;
  if (!data || !*data) return NullPointer("WriteBytes", "data");
  LONG upper = -1;
  HRESULT hr = SafeArrayGetUBound(*data, 1, &upper);
  if (FAILED(hr)) return hr;
  LONG sent = 0;
  hr = message_->Write(data, upper + 1, &sent);
  *written = sent;
  return hr;
}

HRESULT CVisaComSession::WriteString(const std::string& text) {
  MEZT48_REQUIRE_OPEN();
  HRESULT hr = WriteStringNoPoll(text, true, -2);
  return FAILED(hr) ? hr : PollInstrumentErrors();
}

HRESULT CVisaComSession::WriteString(BSTR text) {
  MEZT48_REQUIRE(text, "WriteString", "bstrData");
  LONG sent = 0;
  return message_->WriteString(text, &sent);
}

ResponseMemory SetResponseMemory(ResponseMemory memory) { return std::exchange(t_responseMemory, memory); }

}  // namespace mezt48
