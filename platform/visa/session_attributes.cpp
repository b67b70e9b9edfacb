// The attribute table of the sessions: every attribute is one row (its
// type, how it is read, and for a writable one how a value is stored and
// what it takes), and the properties of IVisaSession and IMessage read and
// write through it.
//
// What it promises: a value is converted to the attribute's type and
// checked before anything is stored, so that a refused value changes
// nothing and its text names the attribute, what it is, the values it
// takes and the value refused; the attributes of the line (a serial
// port's) belong to the transport, which answers them first; the settings
// every transfer reads go with the rest in one step, readable without a
// lock.
#include <cstring>

#include "session_frame.h"

namespace mezt48::visa {

namespace {
constexpr LONG kSpecVersion = 0x00700000;  // VISA 7.0
constexpr LONG kImplementationVersion = 0x00010000;
constexpr char kManufacturer[] = "mezt48";

// The VARIANT owns the new BSTR, so whoever ends up with the VARIANT must clear it. When the
// allocation fails, it is left as a VT_BSTR with a null pointer, and E_OUTOFMEMORY tells that
// apart from empty text.
HRESULT PutText(VARIANT* v, std::string_view text) {
  v->vt = VT_BSTR;
  v->bstrVal = BstrFromUtf8(text);
  return v->bstrVal ? S_OK : E_OUTOFMEMORY;
}
HRESULT PutLong(VARIANT* v, LONG value) {
  v->vt = VT_I4;
  v->lVal = value;
  return S_OK;
}
HRESULT PutShort(VARIANT* v, SHORT value) {
  v->vt = VT_I2;
  v->iVal = value;
  return S_OK;
}
// VARIANT_TRUE is -1, not 1, so the bool is mapped rather than cast; a plain 1 would fail a
// caller's comparison with VARIANT_TRUE.
HRESULT PutBool(VARIANT* v, bool value) {
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT PutByte(VARIANT* v, BYTE value) {
  v->vt = VT_UI1;
  v->bVal = value;
  return S_OK;
}
// Read the result, not the name: S_OK means the session is on TCPIP, and VISA_E_NSUP_ATTR that it
// is not. The getters return the failure as their own, and AttributeValue then adds the text.
HRESULT NotTcpip(const Session& s) { return s.Name().interfaceType == INTF_TCPIP ? S_OK : VISA_E_NSUP_ATTR; }

using Getter = HRESULT (*)(Session&, VARIANT*);
// Stores a converted value into the settings; false when the value is not
// supported for the resource.
using Setter = bool (*)(const Session&, Session::Settings&, const VARIANT&);

// The type in `vt` binds both directions: the getter fills that member of the VARIANT, and
// ApplySetting converts to it before calling `set`. A setter may therefore read its union member
// without checking the type.
struct AttributeRow {
  LONG id;
  VARTYPE vt;
  Getter get;
  Setter set = nullptr;  // null: read-only
  // Of a writable attribute, for the text that refuses a value: what it is
  // and the values it takes.
  const char* meaning = nullptr;
  const char* takes = nullptr;
};

// ApplySetting calls the setters with settingsMutex_ held, so a setter must not call
// CurrentSettings(), which would lock the same non-recursive mutex again. Setters work on a copy
// of the settings and may store first and judge afterwards, because the copy is dropped when they
// return false.
constexpr AttributeRow kAttributes[] = {
    {VI_ATTR_RSRC_CLASS, VT_BSTR, [](Session& s, VARIANT* v) { return PutText(v, s.Name().resourceClass); }},
    {VI_ATTR_RSRC_NAME, VT_BSTR, [](Session& s, VARIANT* v) { return PutText(v, s.Name().canonical); }},
    {VI_ATTR_RSRC_IMPL_VERSION, VT_I4, [](Session&, VARIANT* v) { return PutLong(v, kImplementationVersion); }},
    {VI_ATTR_RSRC_LOCK_STATE, VT_I4, [](Session& s, VARIANT* v) { return PutLong(v, s.LockState()); }},
    {VI_ATTR_MAX_QUEUE_LENGTH, VT_I4,
     [](Session& s, VARIANT* v) { return PutLong(v, s.CurrentSettings().maxQueueLength); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       // With 0 the copy briefly holds 0, the setter returns false and the session keeps its old
       // length; 1 is the smallest length that gets through.
       t.maxQueueLength = v.lVal;
       return v.lVal >= 1;
     },
     "the length of the event queue", "1 or more events"},
    {VI_ATTR_SEND_END_EN, VT_BOOL, [](Session& s, VARIANT* v) { return PutBool(v, s.CurrentSettings().sendEnd); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       // A VT_BOOL may arrive holding 1 instead of VARIANT_TRUE, so every non-zero value counts as
       // true.
       t.sendEnd = v.boolVal != 0;
       return true;
     },
     "the switch of END with the last byte of a write", "VI_TRUE or VI_FALSE"},
    {VI_ATTR_TERMCHAR, VT_UI1, [](Session& s, VARIANT* v) { return PutByte(v, s.CurrentSettings().termChar); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       // There is nothing left to check here: the conversion to VT_UI1 has already refused a
       // number such as 300 that does not fit a byte.
       t.termChar = v.bVal;
       return true;
     },
     "the termination character", "a byte, 0 to 255"},
    {VI_ATTR_TMO_VALUE, VT_I4, [](Session& s, VARIANT* v) { return PutLong(v, s.CurrentSettings().timeout); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.timeout = v.lVal;
       // One negative value is let through, the one that stands for no time-out; -5 is refused,
       // while 0 is a valid time-out.
       return v.lVal >= 0 || v.lVal == VISA_TMO_INFINITE;
     },
     "the I/O time-out", "0 to 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out)"},
    {VI_ATTR_IO_PROT, VT_I2, [](Session& s, VARIANT* v) { return PutShort(v, s.CurrentSettings().ioProtocol); },
     [](const Session& s, Session::Settings& t, const VARIANT& v) {
       t.ioProtocol = v.iVal;
       // A raw socket and a serial port know the plain protocol and IEEE
       // 488.2 strings.
       if (s.Name().resourceClass == "SOCKET" || s.Name().interfaceType == INTF_ASRL) return v.iVal == PROT_NORMAL || v.iVal == PROT_4882_STRS;
       // On these resources the whole range passes, so 2 is accepted here but refused on a socket,
       // while 4 is accepted on both.
       return v.iVal >= PROT_NORMAL && v.iVal <= PROT_USBTMC_VENDOR;
     },
     "the I/O protocol",
     "1 (normal) or 4 (IEEE 488.2 strings) on a socket or serial resource, 1 to 5 on the others"},
    {VI_ATTR_SUPPRESS_END_EN, VT_BOOL,
     [](Session& s, VARIANT* v) { return PutBool(v, s.CurrentSettings().suppressEnd); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.suppressEnd = v.boolVal != 0;
       return true;
     },
     "the switch that suppresses END on reads", "VI_TRUE or VI_FALSE"},
    {VI_ATTR_TERMCHAR_EN, VT_BOOL,
     [](Session& s, VARIANT* v) { return PutBool(v, s.CurrentSettings().termCharEnabled); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.termCharEnabled = v.boolVal != 0;
       return true;
     },
     "the switch of the termination character on reads", "VI_TRUE or VI_FALSE"},
    {VI_ATTR_INTF_INST_NAME, VT_BSTR, [](Session& s, VARIANT* v) { return PutText(v, s.Name().interfaceName); }},
    {VI_ATTR_RSRC_SPEC_VERSION, VT_I4, [](Session&, VARIANT* v) { return PutLong(v, kSpecVersion); }},
    {VI_ATTR_INTF_TYPE, VT_I2, [](Session& s, VARIANT* v) { return PutShort(v, s.Name().interfaceType); }},
    {VI_ATTR_RSRC_MANF_NAME, VT_BSTR, [](Session&, VARIANT* v) { return PutText(v, kManufacturer); }},
    {VI_ATTR_RSRC_MANF_ID, VT_I2, [](Session&, VARIANT* v) { return PutShort(v, 0); }},
    {VI_ATTR_INTF_NUM, VT_I2, [](Session& s, VARIANT* v) { return PutShort(v, s.Name().board); }},
    {VI_ATTR_TCPIP_ADDR, VT_BSTR,
     [](Session& s, VARIANT* v) { return FAILED(NotTcpip(s)) ? NotTcpip(s) : PutText(v, s.Name().host); }},
    {VI_ATTR_TCPIP_HOSTNAME, VT_BSTR,
     [](Session& s, VARIANT* v) { return FAILED(NotTcpip(s)) ? NotTcpip(s) : PutText(v, s.Name().host); }},
    {VI_ATTR_TCPIP_PORT, VT_I4,
     [](Session& s, VARIANT* v) { return FAILED(NotTcpip(s)) ? NotTcpip(s) : PutLong(v, s.Name().port); }},
    {VI_ATTR_TCPIP_DEVICE_NAME, VT_BSTR,
     [](Session& s, VARIANT* v) {
       // A raw socket is on TCPIP too but has no device name to report, so NotTcpip alone would
       // not be enough here; the resource class must be INSTR as well.
       return s.Name().interfaceType == INTF_TCPIP && s.Name().resourceClass == "INSTR" ? PutText(v, s.Name().device)
                                                                                         : VISA_E_NSUP_ATTR;
     }},
    {VI_ATTR_TCPIP_NODELAY, VT_BOOL,
     [](Session& s, VARIANT* v) { return FAILED(NotTcpip(s)) ? NotTcpip(s) : PutBool(v, true); }},
    {VI_ATTR_TCPIP_KEEPALIVE, VT_BOOL,
     [](Session& s, VARIANT* v) {
       return FAILED(NotTcpip(s)) ? NotTcpip(s) : PutBool(v, s.CurrentSettings().keepAlive);
     },
     [](const Session& s, Session::Settings& t, const VARIANT& v) {
       t.keepAlive = v.boolVal != 0;
       // The resource decides here, not the value: off TCPIP both true and false are refused, and
       // the row's text says so.
       return s.Name().interfaceType == INTF_TCPIP;
     },
     "the switch of TCP keep-alive", "VI_TRUE or VI_FALSE on a TCPIP resource only"},
};

// The pointer leads into the constant table and stays valid for the life of the program. Null
// means that no row has this id, which callers report as VISA_E_NSUP_ATTR.
const AttributeRow* FindAttribute(LONG id) {
  for (const AttributeRow& row : kAttributes)
    if (row.id == id) return &row;
  return nullptr;
}

// Evaluated at compile time through the static_assert below. RefusedValueText appends `meaning`
// and `takes` to a string without checking them, so a null in a writable row must stop the build
// rather than surface at the first refused value.
constexpr bool WritableRowsSayWhatTheyTake() {
  for (const AttributeRow& row : kAttributes)
    if (row.set && (!row.meaning || !row.takes)) return false;
  return true;
}
static_assert(WritableRowsSayWhatTheyTake(), "every writable attribute row says what it is and what it takes");

// A value as a refusal shows it: a number or switch as its text, text in
// quotes.
std::string ShownValue(const VARIANT& value) {
  Variant text;
  // Some values, an array for one, have no conversion to text; AppendArgument describes those
  // instead, so that a refusal can still show something.
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) {
    std::string typed;
    AppendArgument(&typed, value);
    return OutsideText(typed);
  }
  const std::string shown = OutsideText(BstrToUtf8(text.bstrVal));
  // The type of the original value decides about the quotes, since after the conversion everything
  // is a BSTR. The string "abc" shows as 'abc', the number 5 as plain 5.
  return value.vt == VT_BSTR ? "'" + shown + "'" : shown;
}

// "VI_ATTR_TMO_VALUE, the I/O time-out of TCPIP0::...::SOCKET, takes 0 to
// 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out), not -5."
std::string RefusedValueText(const AttributeRow& row, std::string_view resource, const VARIANT& value) {
  return AttributeName(row.id) + ", " + row.meaning + " of " + OutsideText(resource) + ", takes " + row.takes +
         ", not " + ShownValue(value) + ".";
}

}  // namespace

// Returns a copy taken under the lock, so all fields belong to the same state. The mutex is not
// recursive: never call this while holding settingsMutex_.
Session::Settings Session::CurrentSettings() {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

// Session::TransferSettings in one word.
std::uint64_t Session::PackTransferSettings(const Settings& s) {
  // Bits 0 to 31 hold the time-out, bit 32 sendEnd, bit 33 termCharEnabled and bits 40 to 47 the
  // termination character. The cast to uint32_t comes first because a time-out of -1 would
  // otherwise be sign-extended and set every bit above it. Example: 2000 ms, sendEnd on,
  // termCharEnabled off and '\n' give 0x0A01000007D0.
  return static_cast<std::uint32_t>(s.timeout) | static_cast<std::uint64_t>(s.sendEnd) << 32 |
         static_cast<std::uint64_t>(s.termCharEnabled) << 33 | static_cast<std::uint64_t>(s.termChar) << 40;
}

Session::TransferSettings Session::CurrentTransferSettings() const {
  // One load yields all four values, so a transfer cannot see the time-out of one change with the
  // termination character of another. The acquire pairs with the release store in ApplySetting.
  const std::uint64_t w = transferSettings_.load(std::memory_order_acquire);
  // This undoes PackTransferSettings and must change together with it. Going through uint32_t to
  // LONG turns 0xFFFFFFFF back into -1, and the cast to BYTE cuts off everything outside the
  // character's eight bits.
  return {static_cast<LONG>(static_cast<std::uint32_t>(w)), ((w >> 32) & 1) != 0, ((w >> 33) & 1) != 0,
          static_cast<BYTE>(w >> 40)};
}

// Asks the transport first and the table only when the transport answers S_FALSE. On success the
// caller owns what is in `value` and must clear it.
HRESULT Session::AttributeValue(LONG attribute, VARIANT* value, std::string* detail) {
  // This only marks the VARIANT as empty and frees nothing, so callers must pass one that holds no
  // BSTR or array.
  VariantInit(value);
  HRESULT hr = transport_->GetAttribute(attribute, value);
  // S_FALSE is a success code, so it needs a comparison of its own; FAILED would let it pass as an
  // answer.
  if (hr != S_FALSE) {
    if (FAILED(hr)) *detail = AttributeText(attribute) + " cannot be read.";
    return hr;
  }
  const AttributeRow* row = FindAttribute(attribute);
  hr = row ? row->get(*this, value) : VISA_E_NSUP_ATTR;
  // An unknown attribute and a row that does not apply to this resource meet here and get the same
  // text. Other failures, such as E_OUTOFMEMORY, are returned without a detail.
  if (hr == VISA_E_NSUP_ATTR)
    *detail = AttributeText(attribute) + " is not supported by " + OutsideText(name_.canonical) + ".";
  return hr;
}

// The checks run from the attribute to the value: unknown, read-only, wrong type, unsupported
// value. Each has its text, and settings_ is touched only after the last one.
HRESULT Session::ApplySetting(LONG attribute, const VARIANT& value, std::string* detail) {
  // Attributes of the line (a serial port's, for one) belong to the transport.
  HRESULT hr = transport_->SetAttribute(attribute, value, detail);
  // Any other result is final, success included: an attribute the transport took is not stored in
  // settings_ as well.
  if (hr != S_FALSE) return hr;
  const AttributeRow* row = FindAttribute(attribute);
  if (!row) {
    *detail = AttributeText(attribute) + " is not supported by " + OutsideText(name_.canonical) + ".";
    return VISA_E_NSUP_ATTR;
  }
  // Tested before the conversion, so a read-only attribute gives VISA_E_ATTR_READONLY whatever the
  // type of the value.
  if (!row->set) {
    *detail = AttributeText(attribute) + " is read-only.";
    return VISA_E_ATTR_READONLY;
  }
  Variant converted;
  // When the conversion fails there is no converted value to show, so this text shows the caller's
  // own; the refusal further down shows the converted one.
  if (FAILED(VariantChangeType(&converted, &value, 0, row->vt))) {
    *detail = RefusedValueText(*row, name_.canonical, value);
    return VISA_E_NSUP_ATTR_STATE;
  }
  // The lock spans the copy, the setter and the store. If it were released in between, two threads
  // changing different attributes could each start from the same copy, and the later store would
  // undo the earlier one.
  std::lock_guard lock(settingsMutex_);
  Settings changed = settings_;
  if (!row->set(*this, changed, converted)) {
    *detail = RefusedValueText(*row, name_.canonical, converted);
    return VISA_E_NSUP_ATTR_STATE;
  }
  settings_ = changed;
  // Stored while the mutex is still held, so the packed words follow the order of the changes to
  // settings_. After an unlock, a slower thread could overwrite a newer word with an older one.
  transferSettings_.store(PackTransferSettings(settings_), std::memory_order_release);
  return S_OK;
}

// This overload takes a ready VARIANT, which stays the caller's: ApplySetting converts into a
// VARIANT of its own, and nothing here clears this one. It is passed a second time so that Member
// can trace it.
HRESULT Session::PutTyped(REFIID iid, const char* member, LONG attribute, VARIANT value) {
  return Member(
      iid, member, [&](std::string* detail) { return ApplySetting(attribute, value, detail); }, value);
}

// The lock state is not kept in the session. ResourceLocks holds it per resource name, and passing
// `this` asks what this session holds.
AccessMode Session::LockState() { return ResourceLocks::Instance().Held(name_.canonical, this); }

// ---------------------------------------------------------------------------
// IVisaSession

HRESULT Session::get_ResourceName(BSTR* v) {
  // The property getters name an attribute and its type and leave the rest to GetTyped, so a
  // property and GetAttribute draw on the same row. The type given here must match the row's.
  return GetTyped(IVisaSession::iid, "get_ResourceName", VI_ATTR_RSRC_NAME, VT_BSTR, v);
}
HRESULT Session::get_ResourceClass(BSTR* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceClass", VI_ATTR_RSRC_CLASS, VT_BSTR, v);
}
HRESULT Session::get_ResourceManufacturerName(BSTR* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceManufacturerName", VI_ATTR_RSRC_MANF_NAME, VT_BSTR, v);
}
HRESULT Session::get_ResourceManufacturerID(SHORT* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceManufacturerID", VI_ATTR_RSRC_MANF_ID, VT_I2, v);
}
HRESULT Session::get_ResourceSpecVersion(LONG* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceSpecVersion", VI_ATTR_RSRC_SPEC_VERSION, VT_I4, v);
}
HRESULT Session::get_ResourceImplementationVersion(LONG* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceImplementationVersion", VI_ATTR_RSRC_IMPL_VERSION, VT_I4, v);
}
HRESULT Session::get_ResourceLockState(AccessMode* v) {
  return GetTyped(IVisaSession::iid, "get_ResourceLockState", VI_ATTR_RSRC_LOCK_STATE, VT_I4, v);
}
HRESULT Session::get_HardwareInterfaceName(BSTR* v) {
  return GetTyped(IVisaSession::iid, "get_HardwareInterfaceName", VI_ATTR_INTF_INST_NAME, VT_BSTR, v);
}
HRESULT Session::get_HardwareInterfaceNumber(SHORT* v) {
  return GetTyped(IVisaSession::iid, "get_HardwareInterfaceNumber", VI_ATTR_INTF_NUM, VT_I2, v);
}
HRESULT Session::get_HardwareInterfaceType(SHORT* v) {
  return GetTyped(IVisaSession::iid, "get_HardwareInterfaceType", VI_ATTR_INTF_TYPE, VT_I2, v);
}
HRESULT Session::get_Timeout(LONG* v) {
  return GetTyped(IVisaSession::iid, "get_Timeout", VI_ATTR_TMO_VALUE, VT_I4, v);
}
HRESULT Session::put_Timeout(LONG timeout) {
  // The value passes the same checks as in SetAttribute, so put_Timeout(-5) is refused and -1
  // turns the time-out off.
  return PutTyped(IVisaSession::iid, "put_Timeout", VI_ATTR_TMO_VALUE, VT_I4, timeout);
}

HRESULT Session::GetAttribute(LONG attribute, VARIANT* value) {
  return Member(
      IVisaSession::iid, "GetAttribute",
      [&](std::string* detail) -> HRESULT {
        if (!value) return E_POINTER;
        // Reading into a local first leaves *value as it was when the read fails. On success
        // *value is overwritten without being cleared, so the caller must not pass one that still
        // owns something.
        Variant v;
        HRESULT hr = AttributeValue(attribute, &v, detail);
        if (FAILED(hr)) return hr;
        *value = v;
        // The assignment above copied the bare structure, so both VARIANTs point to the same BSTR.
        // Without this line the local's destructor would free the text just handed out.
        v.vt = VT_EMPTY;  // ownership passes to the caller
        return S_OK;
      },
      Hex{attribute});
}

HRESULT Session::SetAttribute(LONG attribute, VARIANT value) {
  return Member(
      IVisaSession::iid, "SetAttribute", [&](std::string* detail) { return ApplySetting(attribute, value, detail); },
      Hex{attribute}, value);
}

// ---------------------------------------------------------------------------
// IMessage

HRESULT Session::get_SendEndEnabled(VARIANT_BOOL* v) {
  return GetTyped(IMessage::iid, "get_SendEndEnabled", VI_ATTR_SEND_END_EN, VT_BOOL, v);
}
HRESULT Session::put_SendEndEnabled(VARIANT_BOOL enabled) {
  return PutTyped(IMessage::iid, "put_SendEndEnabled", VI_ATTR_SEND_END_EN, VT_BOOL, enabled);
}
HRESULT Session::get_TerminationCharacter(BYTE* v) {
  return GetTyped(IMessage::iid, "get_TerminationCharacter", VI_ATTR_TERMCHAR, VT_UI1, v);
}
HRESULT Session::put_TerminationCharacter(BYTE character) {
  return PutTyped(IMessage::iid, "put_TerminationCharacter", VI_ATTR_TERMCHAR, VT_UI1, character);
}
HRESULT Session::get_TerminationCharacterEnabled(VARIANT_BOOL* v) {
  return GetTyped(IMessage::iid, "get_TerminationCharacterEnabled", VI_ATTR_TERMCHAR_EN, VT_BOOL, v);
}
HRESULT Session::put_TerminationCharacterEnabled(VARIANT_BOOL enabled) {
  return PutTyped(IMessage::iid, "put_TerminationCharacterEnabled", VI_ATTR_TERMCHAR_EN, VT_BOOL, enabled);
}
HRESULT Session::get_IOProtocol(SHORT* v) {
  return GetTyped(IMessage::iid, "get_IOProtocol", VI_ATTR_IO_PROT, VT_I2, v);
}
HRESULT Session::put_IOProtocol(SHORT protocol) {
  // What is accepted depends on the resource, not only on the number, so the same call can succeed
  // on an INSTR resource and be refused on a socket.
  return PutTyped(IMessage::iid, "put_IOProtocol", VI_ATTR_IO_PROT, VT_I2, protocol);
}

}  // namespace mezt48::visa
