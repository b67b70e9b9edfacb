#include "session.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "session_frame.h"

namespace mezt48::visa {

namespace {
constexpr LONG kSpecVersion = 0x00700000;  // VISA specification 7.0
constexpr LONG kImplementationVersion = 0x00010000;
constexpr char kManufacturer[] = "mezt48";
std::atomic<LONG> g_nextSessionId{1};
}  // namespace

// ---------------------------------------------------------------------------
// IoGate

namespace {
// Set by VisaCom_SetTakeOverHeldIo.
thread_local bool t_takeOverAtOnce = false;
// Set by VisaCom_EnterCall.
thread_local std::uint64_t t_call = 0;
// The calling thread's reads, in one place, so that a read looks them up
// once.
struct ThreadReads {
  // Set by VisaCom_SetReadWholeReplies and VisaCom_SetWholeReplyKeep.
  bool wholeReplies = false;
  std::size_t wholeKeep = VisaCom_kKeepWhole;
  // The last read (since the current call began) failed with VISA_E_TMO
  // having no reply of its own due.
  bool noReplyDue = false;
  // The last operation that failed (since the current call began) timed
  // out at a session that asks no more.
  bool failedAsAsksNoMore = false;
};
thread_local ThreadReads t_reads;
std::atomic<std::uint64_t> g_nextCall{1};
std::atomic<std::uint64_t> g_nextThread{1};
// Notices of replies given up that no read has heard of yet: a few
// owners' (a call that never reads again leaves its own behind).
constexpr std::size_t kMostNotices = 16;
}  // namespace

bool SetTakeOverHeldIo(bool atOnce) { return std::exchange(t_takeOverAtOnce, atOnce); }

std::uint64_t CurrentCall() { return t_call; }

IoOwner CurrentOwner() {
  // Given at the thread's first operation, never to another thread.
  thread_local const std::uint64_t t_thread = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  return {t_thread, t_call};
}

LostTo IoGate::Enter(IoUse use, const Deadline& deadline) {
  std::unique_lock lock(mutex_);
  const IoOwner self = CurrentOwner();
  const LostTo lost = use == IoUse::kRead ? TakeNotice(self) : LostTo::kNone;
  // A hold that gives way at once: kept for a retry only, or by another
  // call of this thread. A read that only hears of its reply given up
  // touches no I/O, and leaves any hold as it is.
  auto givesWay = [&] { return soft_ || owner_.thread == self.thread || lost != LostTo::kNone; };
  auto ready = [&] { return !busy_ && (!held_ || owner_ == self || givesWay()); };
  if (!ready()) {
    ++waiting_;
    if (t_takeOverAtOnce) {
      // The owner cannot go on while this thread holds its lock.
    } else if (deadline.Infinite()) {
      changed_.wait(lock, ready);
    } else {
      // Past the deadline the owner did not finish its exchange in time.
      changed_.wait_until(lock, deadline.At(), ready);
    }
    // An operation that runs is let end.
    changed_.wait(lock, [&] { return !busy_; });
    --waiting_;
  }
  sharing_ = false;
  if (held_ && !(owner_ == self)) {
    if ((use == IoUse::kCommand || lost != LostTo::kNone) && givesWay()) {
      sharing_ = true;
    } else {
      TakeOver(self);
    }
  } else if (held_ && lost != LostTo::kNone) {
    // The read fails for the replies given up before it; the replies to
    // this owner's queries written since go with them, so that no later
    // read of its takes a reply older than its own query.
    transport_->AbandonReplies(Cause(lost));
  }
  busy_ = true;
  current_ = self;
  return lost;
}

// Takes the I/O over from the call that holds it: its replies are given
// up, and its reads hear of them.
void IoGate::TakeOver(const IoOwner& self) {
  const LostTo why = owner_.thread == self.thread ? LostTo::kAnotherCall : LostTo::kAnotherThread;
  const bool told = told_;
  held_ = soft_ = told_ = false;
  if (transport_->AbandonReplies(Cause(why)) == 0 || told) return;
  auto it = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.owner == owner_; });
  if (it != notices_.end()) {
    it->why = why;
    return;
  }
  if (notices_.size() == kMostNotices) notices_.erase(notices_.begin());
  notices_.push_back({owner_, why});
}

GivenUpBy IoGate::Cause(LostTo why) {
  return why == LostTo::kAnotherCall ? GivenUpBy::kAnotherCall : GivenUpBy::kAnotherThread;
}

// Told once, however many replies were given up: the read that hears of
// them fails, and gives up those still due after them.
LostTo IoGate::TakeNotice(const IoOwner& self) {
  auto it = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.owner == self; });
  if (it == notices_.end()) return LostTo::kNone;
  const LostTo why = it->why;
  notices_.erase(it);
  return why;
}

void IoGate::Release(bool keep, bool soft, bool read, bool failed) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (!sharing_) {
      // What a read that failed heard of stays heard of through the reads
      // of its owner that take some of it, until the owner writes.
      const bool heard = read && (failed || (told_ && held_ && owner_ == current_));
      held_ = keep;
      soft_ = keep && soft;
      told_ = keep && heard;
      if (keep) owner_ = current_;
    }
    sharing_ = false;
    wake = waiting_ > 0;
  }
  if (wake) changed_.notify_all();
}

// ---------------------------------------------------------------------------
// ResourceLocks

struct ResourceLocks::State {
  const void* exclusiveOwner = nullptr;
  int exclusiveDepth = 0;
  std::string sharedKey;
  std::vector<std::pair<const void*, int>> sharedHolders;

  int SharedDepth(const void* s) const {
    for (const auto& h : sharedHolders)
      if (h.first == s) return h.second;
    return 0;
  }
};

ResourceLocks& ResourceLocks::Instance() {
  static ResourceLocks* locks = new ResourceLocks;  // lives as long as the process
  return *locks;
}

void ResourceLocks::Recount() {
  int n = 0;
  for (const auto& s : states_)
    if (s.second->exclusiveOwner || !s.second->sharedHolders.empty()) ++n;
  locked_.store(n, std::memory_order_release);
}

ResourceLocks::State& ResourceLocks::Get(const std::string& resource) {
  for (auto& s : states_)
    if (s.first == resource) return *s.second;
  states_.emplace_back(resource, std::make_shared<State>());
  return *states_.back().second;
}

HRESULT ResourceLocks::Lock(const std::string& resource, const void* session, AccessMode type, LONG timeout,
                            const std::string& requestedKey, std::string* accessKey, std::string* detail) {
  if (type != EXCLUSIVE_LOCK && type != SHARED_LOCK) {
    *detail = "The lock type must be EXCLUSIVE_LOCK (1) or SHARED_LOCK (2).";
    return VISA_E_INV_LOCK_TYPE;
  }
  Deadline deadline = Deadline::After(timeout);
  std::unique_lock lock(mutex_);
  State& s = Get(resource);
  auto grantable = [&] {
    bool othersExclusive = s.exclusiveOwner && s.exclusiveOwner != session;
    if (type == EXCLUSIVE_LOCK) {
      bool othersShared = std::any_of(s.sharedHolders.begin(), s.sharedHolders.end(),
                                      [&](const auto& h) { return h.first != session; });
      return !othersExclusive && !othersShared;
    }
    if (othersExclusive) return false;
    if (s.sharedHolders.empty()) return true;
    return s.SharedDepth(session) > 0 || requestedKey == s.sharedKey;
  };
  if (!grantable()) {
    bool granted = deadline.Infinite() ? (released_.wait(lock, grantable), true)
                                       : released_.wait_until(lock, deadline.At(), grantable);
    if (!granted) {
      if (type == SHARED_LOCK && !s.sharedHolders.empty() && !s.exclusiveOwner && requestedKey != s.sharedKey) {
        *detail = "The resource holds a shared lock with another access key.";
        return VISA_E_INV_ACCESS_KEY;
      }
      *detail = "The resource is locked by another session; the lock was not released within " +
                std::to_string(timeout) + " ms.";
      return VISA_E_RSRC_LOCKED;
    }
  }
  if (type == EXCLUSIVE_LOCK) {
    s.exclusiveOwner = session;
    ++s.exclusiveDepth;
    accessKey->clear();
    Recount();
    return S_OK;
  }
  if (s.sharedHolders.empty())
    s.sharedKey = requestedKey.empty() ? "mezt48-key-" + std::to_string(nextKey_++) : requestedKey;
  auto it = std::find_if(s.sharedHolders.begin(), s.sharedHolders.end(),
                         [&](const auto& h) { return h.first == session; });
  if (it == s.sharedHolders.end()) s.sharedHolders.emplace_back(session, 1);
  else ++it->second;
  *accessKey = s.sharedKey;
  Recount();
  return S_OK;
}

HRESULT ResourceLocks::Unlock(const std::string& resource, const void* session, std::string* detail) {
  {
    std::lock_guard lock(mutex_);
    State& s = Get(resource);
    if (s.exclusiveOwner == session) {
      if (--s.exclusiveDepth == 0) s.exclusiveOwner = nullptr;
    } else {
      auto it = std::find_if(s.sharedHolders.begin(), s.sharedHolders.end(),
                             [&](const auto& h) { return h.first == session; });
      if (it == s.sharedHolders.end()) {
        *detail = "The session holds no lock on the resource.";
        return VISA_E_SESN_NLOCKED;
      }
      if (--it->second == 0) s.sharedHolders.erase(it);
    }
    Recount();
  }
  released_.notify_all();
  return S_OK;
}

void ResourceLocks::ReleaseAll(const std::string& resource, const void* session) {
  {
    std::lock_guard lock(mutex_);
    State& s = Get(resource);
    if (s.exclusiveOwner == session) {
      s.exclusiveOwner = nullptr;
      s.exclusiveDepth = 0;
    }
    std::erase_if(s.sharedHolders, [&](const auto& h) { return h.first == session; });
    Recount();
  }
  released_.notify_all();
}

AccessMode ResourceLocks::Held(const std::string& resource, const void* session) {
  std::lock_guard lock(mutex_);
  State& s = Get(resource);
  if (s.exclusiveOwner == session) return EXCLUSIVE_LOCK;
  return s.SharedDepth(session) > 0 ? SHARED_LOCK : NO_LOCK;
}

bool ResourceLocks::LockedOut(const std::string& resource, const void* session) {
  if (locked_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(mutex_);
  State& s = Get(resource);
  if (s.exclusiveOwner) return s.exclusiveOwner != session;
  return !s.sharedHolders.empty() && s.SharedDepth(session) == 0;
}

// ---------------------------------------------------------------------------
// Attribute table: every attribute is one row; the properties of the
// interfaces read and write through it as well.

namespace {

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
HRESULT NotTcpip(const Session& s) { return s.Name().interfaceType == INTF_TCPIP ? S_OK : VISA_E_NSUP_ATTR; }

using Getter = HRESULT (*)(Session&, VARIANT*);
// Stores a converted value into the settings; false when the value is not
// supported for the resource.
using Setter = bool (*)(const Session&, Session::Settings&, const VARIANT&);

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

constexpr AttributeRow kAttributes[] = {
    {VI_ATTR_RSRC_CLASS, VT_BSTR, [](Session& s, VARIANT* v) { return PutText(v, s.Name().resourceClass); }},
    {VI_ATTR_RSRC_NAME, VT_BSTR, [](Session& s, VARIANT* v) { return PutText(v, s.Name().canonical); }},
    {VI_ATTR_RSRC_IMPL_VERSION, VT_I4, [](Session&, VARIANT* v) { return PutLong(v, kImplementationVersion); }},
    {VI_ATTR_RSRC_LOCK_STATE, VT_I4, [](Session& s, VARIANT* v) { return PutLong(v, s.LockState()); }},
    {VI_ATTR_MAX_QUEUE_LENGTH, VT_I4,
     [](Session& s, VARIANT* v) { return PutLong(v, s.CurrentSettings().maxQueueLength); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.maxQueueLength = v.lVal;
       return v.lVal >= 1;
     },
     "the length of the event queue", "1 or more events"},
    {VI_ATTR_SEND_END_EN, VT_BOOL, [](Session& s, VARIANT* v) { return PutBool(v, s.CurrentSettings().sendEnd); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.sendEnd = v.boolVal != 0;
       return true;
     },
     "the switch of END with the last byte of a write", "VI_TRUE or VI_FALSE"},
    {VI_ATTR_TERMCHAR, VT_UI1, [](Session& s, VARIANT* v) { return PutByte(v, s.CurrentSettings().termChar); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.termChar = v.bVal;
       return true;
     },
     "the termination character", "a byte, 0 to 255"},
    {VI_ATTR_TMO_VALUE, VT_I4, [](Session& s, VARIANT* v) { return PutLong(v, s.CurrentSettings().timeout); },
     [](const Session&, Session::Settings& t, const VARIANT& v) {
       t.timeout = v.lVal;
       return v.lVal >= 0 || v.lVal == VISA_TMO_INFINITE;
     },
     "the I/O time-out", "0 to 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out)"},
    {VI_ATTR_IO_PROT, VT_I2, [](Session& s, VARIANT* v) { return PutShort(v, s.CurrentSettings().ioProtocol); },
     [](const Session& s, Session::Settings& t, const VARIANT& v) {
       t.ioProtocol = v.iVal;
       // A raw socket and a serial port know the plain protocol and IEEE
       // 488.2 strings.
       if (s.Name().resourceClass == "SOCKET" || s.Name().interfaceType == INTF_ASRL) return v.iVal == PROT_NORMAL || v.iVal == PROT_4882_STRS;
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
       return s.Name().interfaceType == INTF_TCPIP;
     },
     "the switch of TCP keep-alive", "VI_TRUE or VI_FALSE on a TCPIP resource only"},
};

const AttributeRow* FindAttribute(LONG id) {
  for (const AttributeRow& row : kAttributes)
    if (row.id == id) return &row;
  return nullptr;
}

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
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) {
    std::string typed;
    AppendArgument(&typed, value);
    return OutsideText(typed);
  }
  const std::string shown = OutsideText(BstrToUtf8(text.bstrVal));
  return value.vt == VT_BSTR ? "'" + shown + "'" : shown;
}

// "VI_ATTR_TMO_VALUE, the I/O time-out of TCPIP0::...::SOCKET, takes 0 to
// 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out), not -5."
std::string RefusedValueText(const AttributeRow& row, std::string_view resource, const VARIANT& value) {
  return AttributeName(row.id) + ", " + row.meaning + " of " + OutsideText(resource) + ", takes " + row.takes +
         ", not " + ShownValue(value) + ".";
}

// A byte vector of the data.
HRESULT MakeByteArray(std::string_view data, SAFEARRAY** out) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
  if (!a) return E_OUTOFMEMORY;
  // A new array is not locked by anyone: its data can be filled directly.
  if (!data.empty()) std::memcpy(a->pvData, data.data(), data.size());
  *out = a;
  return S_OK;
}

// The first `count` bytes of a byte array.
HRESULT ArrayBytes(SAFEARRAY** buffer, LONG count, std::string* data, std::string* detail) {
  if (!buffer || !*buffer) {
    *detail = "The buffer is null.";
    return E_INVALIDARG;
  }
  SAFEARRAY* a = *buffer;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  if (SafeArrayGetDim(a) != 1 || (vt != VT_UI1 && vt != VT_I1)) {
    *detail = "The buffer is not a one-dimensional array of bytes.";
    return E_INVALIDARG;
  }
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(a, 1, &lower);
  SafeArrayGetUBound(a, 1, &upper);
  LONG size = upper - lower + 1;
  if (count < 0 || count > size) {
    *detail = "The count " + std::to_string(count) + " is outside the buffer of " + std::to_string(size) +
              " bytes.";
    return VISA_E_INV_LENGTH;
  }
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(a, &p))) {
    *detail = "The buffer is locked.";
    return E_INVALIDARG;
  }
  data->assign(static_cast<const char*>(p), static_cast<std::size_t>(count));
  SafeArrayUnaccessData(a);
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Session: construction and frame

namespace {

// Session::TransferSettings in one word.
std::uint64_t PackTransferSettings(const Session::Settings& s) {
  return static_cast<std::uint32_t>(s.timeout) | static_cast<std::uint64_t>(s.sendEnd) << 32 |
         static_cast<std::uint64_t>(s.termCharEnabled) << 33 | static_cast<std::uint64_t>(s.termChar) << 40;
}

}  // namespace

Session::Session(std::unique_ptr<Transport> transport, ResourceName name)
    : transport_(std::move(transport)),
      name_(std::move(name)),
      offers_(transport_->Offered()),
      id_(g_nextSessionId.fetch_add(1)),
      gate_(transport_.get()),
      transferSettings_(PackTransferSettings(settings_)) {
  transport_->SetEventSink(this);
}

Session::~Session() { CloseNow(); }

void Session::OnFinalRelease() { CloseNow(); }

void* Session::QueryInterfaceExtra(REFIID riid) {
  if (closed_.load()) return nullptr;
  if (IsEqualIID(riid, IMessageBytes::iid)) return static_cast<IMessageBytes*>(this);
  if (IsEqualIID(riid, IMessageReplies::iid)) return static_cast<IMessageReplies*>(this);
  if (offers_.asyncMessage && IsEqualIID(riid, IAsyncMessage::iid)) return static_cast<IAsyncMessage*>(this);
  if (offers_.registers && IsEqualIID(riid, IRegister::iid)) return static_cast<IRegister*>(this);
  if (offers_.sharedRegisters && IsEqualIID(riid, ISharedRegister::iid)) return static_cast<ISharedRegister*>(this);
  return nullptr;
}

Session::Settings Session::CurrentSettings() {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

Session::TransferSettings Session::CurrentTransferSettings() const {
  const std::uint64_t w = transferSettings_.load(std::memory_order_acquire);
  return {static_cast<LONG>(static_cast<std::uint32_t>(w)), ((w >> 32) & 1) != 0, ((w >> 33) & 1) != 0,
          static_cast<BYTE>(w >> 40)};
}

AccessMode Session::LockState() { return ResourceLocks::Instance().Held(name_.canonical, this); }

HRESULT Session::AttributeValue(LONG attribute, VARIANT* value, std::string* detail) {
  VariantInit(value);
  HRESULT hr = transport_->GetAttribute(attribute, value);
  if (hr != S_FALSE) {
    if (FAILED(hr)) *detail = AttributeText(attribute) + " cannot be read.";
    return hr;
  }
  const AttributeRow* row = FindAttribute(attribute);
  hr = row ? row->get(*this, value) : VISA_E_NSUP_ATTR;
  if (hr == VISA_E_NSUP_ATTR)
    *detail = AttributeText(attribute) + " is not supported by " + OutsideText(name_.canonical) + ".";
  return hr;
}

HRESULT Session::ApplySetting(LONG attribute, const VARIANT& value, std::string* detail) {
  // Attributes of the line (a serial port's, for one) belong to the transport.
  HRESULT hr = transport_->SetAttribute(attribute, value, detail);
  if (hr != S_FALSE) return hr;
  const AttributeRow* row = FindAttribute(attribute);
  if (!row) {
    *detail = AttributeText(attribute) + " is not supported by " + OutsideText(name_.canonical) + ".";
    return VISA_E_NSUP_ATTR;
  }
  if (!row->set) {
    *detail = AttributeText(attribute) + " is read-only.";
    return VISA_E_ATTR_READONLY;
  }
  Variant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, row->vt))) {
    *detail = RefusedValueText(*row, name_.canonical, value);
    return VISA_E_NSUP_ATTR_STATE;
  }
  std::lock_guard lock(settingsMutex_);
  Settings changed = settings_;
  if (!row->set(*this, changed, converted)) {
    *detail = RefusedValueText(*row, name_.canonical, converted);
    return VISA_E_NSUP_ATTR_STATE;
  }
  settings_ = changed;
  transferSettings_.store(PackTransferSettings(settings_), std::memory_order_release);
  return S_OK;
}

HRESULT Session::PutTyped(REFIID iid, const char* member, LONG attribute, VARIANT value) {
  return Member(
      iid, member, [&](std::string* detail) { return ApplySetting(attribute, value, detail); }, value);
}

// ---------------------------------------------------------------------------
// IVisaSession

HRESULT Session::get_ResourceName(BSTR* v) {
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
  Variant v;
  v.vt = VT_I4;
  v.lVal = timeout;
  return PutTyped(IVisaSession::iid, "put_Timeout", VI_ATTR_TMO_VALUE, v);
}

HRESULT Session::get_LastStatus(HRESULT* status) {
  // Reading the last status must not change it.
  if (!status) return E_POINTER;
  if (closed_.load()) return ReportError(VISA_E_INV_OBJECT, IVisaSession::iid, kSessionErrorSource, "The session is closed.");
  *status = lastStatus_.load();
  return S_OK;
}

HRESULT Session::get_Session(LONG* session) {
  return Member(IVisaSession::iid, "get_Session", [&](std::string*) -> HRESULT {
    if (!session) return E_POINTER;
    *session = id_;
    return S_OK;
  });
}

HRESULT Session::GetAttribute(LONG attribute, VARIANT* value) {
  return Member(
      IVisaSession::iid, "GetAttribute",
      [&](std::string* detail) -> HRESULT {
        if (!value) return E_POINTER;
        Variant v;
        HRESULT hr = AttributeValue(attribute, &v, detail);
        if (FAILED(hr)) return hr;
        *value = v;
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

HRESULT Session::LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) {
  return Member(
      IVisaSession::iid, "LockRsrc",
      [&](std::string* detail) -> HRESULT {
        std::string key;
        HRESULT hr = ResourceLocks::Instance().Lock(name_.canonical, this, type, lockTimeout,
                                                    BstrToUtf8(requestedKey), &key, detail);
        if (FAILED(hr)) return hr;
        if (accessKey) *accessKey = BstrFromUtf8(key);
        return S_OK;
      },
      type, lockTimeout, requestedKey);
}

HRESULT Session::UnlockRsrc() {
  return Member(IVisaSession::iid, "UnlockRsrc", [&](std::string* detail) {
    return ResourceLocks::Instance().Unlock(name_.canonical, this, detail);
  });
}

HRESULT Session::LockAtOpen(AccessMode mode, LONG timeout, std::string* detail) {
  std::string key;
  if (mode & EXCLUSIVE_LOCK)
    return ResourceLocks::Instance().Lock(name_.canonical, this, EXCLUSIVE_LOCK, timeout, {}, &key, detail);
  if (mode & SHARED_LOCK)
    return ResourceLocks::Instance().Lock(name_.canonical, this, SHARED_LOCK, timeout, {}, &key, detail);
  return S_OK;
}

HRESULT Session::Close() {
  return Member(IVisaSession::iid, "Close", [&](std::string*) {
    CloseNow();
    return S_OK;
  });
}

void Session::CloseNow() {
  if (closed_.exchange(true)) return;
  // Whatever call holds the I/O, the session closes once the operation
  // under way has ended.
  gate_.Enter(IoUse::kQuery, Deadline::After(VISA_TMO_IMMEDIATE));
  transport_->SetEventSink(nullptr);
  transport_->Close();
  gate_.Leave(false);
  ResourceLocks::Instance().ReleaseAll(name_.canonical, this);
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(eventMutex_);
    handlers.swap(handlers_);
    queue_.clear();
    suspended_.clear();
    enabled_.clear();
  }
  eventArrived_.notify_all();
}

// ---------------------------------------------------------------------------
// Transport operations

HRESULT Session::CheckLocks(std::string* detail) {
  if (!ResourceLocks::Instance().LockedOut(name_.canonical, this)) return S_OK;
  *detail = OutsideText(name_.canonical) + " is locked by another session.";
  return VISA_E_RSRC_LOCKED;
}

HRESULT Session::DoWrite(std::string_view data, std::size_t* written, std::string* detail) {
  *written = 0;
  HRESULT hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  const TransferSettings s = CurrentTransferSettings();
  Deadline deadline = Deadline::After(s.timeout);
  const std::uint64_t call = CurrentCall();
  const bool query = MessageHasQuery(data);
  // A driver call's part of a message may be followed by a query.
  gate_.Enter(query || (call != 0 && !s.sendEnd) ? IoUse::kQuery : IoUse::kCommand, deadline);
  const WriteSettings settings{.end = s.sendEnd, .termChar = s.termChar, .writer = CurrentOwner()};
  hr = transport_->Write(data, settings, deadline, written, detail);
  NoteFailure(hr);
  // The writer keeps the I/O while its exchange is open: a message not yet
  // ended, or replies due. A transport that keeps no count leaves it to
  // what was written: a message without END, or a query.
  bool keep = false;
  if (const Exchange state = transport_->ExchangeState(); state != Exchange::kUnknown) {
    keep = state == Exchange::kOpen;
  } else {
    queryInMessage_ = queryInMessage_ || query;
    keep = SUCCEEDED(hr) && (!s.sendEnd || queryInMessage_);
    if (s.sendEnd || FAILED(hr)) queryInMessage_ = false;
  }
  gate_.Leave(keep, FAILED(hr));
  return hr;
}

namespace {
// A read's buffer keeps its room from read to read up to this; a long
// reply's room is given back when the read ends.
constexpr std::size_t kScratchRoom = 1 << 16;

void ReleaseScratch(std::string* scratch) {
  scratch->clear();
  if (scratch->capacity() > kScratchRoom) [[unlikely]] scratch->shrink_to_fit();
}
}  // namespace

HRESULT Session::DoRead(std::size_t count, std::string* data, std::string* detail, BYTE* bytes, std::size_t* got) {
  HRESULT hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  if (count == 0) return VISA_S_MAX_CNT;  // nothing asked, nothing to wait for
  const TransferSettings s = CurrentTransferSettings();
  const std::uint64_t call = CurrentCall();
  Deadline deadline = Deadline::After(s.timeout);
  const LostTo lost = gate_.Enter(IoUse::kRead, deadline);
  ThreadReads& reads = t_reads;
  // A driver call reads a reply to its end within the time-out of its
  // first read.
  const bool goesOn = call != 0 && call == replyCall_ && s.timeout != VISA_TMO_INFINITE;
  if (goesOn) deadline = Deadline::Until(replyDeadline_, s.timeout);
  if (bytes) data = &readScratch_;
  switch (lost) {
    case LostTo::kAnotherThread:
      // The reply this thread waits for was given up when the I/O was
      // taken from it: nothing that comes can be told to be that reply.
      hr = VISA_E_ABORT;
      *detail = "Another call, from another thread, took the I/O of this session over after this thread's query "
                "went out and before its reply was read; the replies to the queries this thread wrote before this "
                "read are given up: send again those that are needed, and lock the session around each write and "
                "its read (mezt48_LockSession) so that no other thread's call comes between them.";
      break;
    case LostTo::kAnotherCall:
      hr = VISA_E_ABORT;
      *detail = "A driver call on this thread asked its own query after this thread's query went out and before "
                "its reply was read; a driver call reads only the replies to its own queries, so the replies to "
                "the queries this thread wrote before this read are given up: send again those that are needed, "
                "and read each reply before the next driver call.";
      break;
    default:
      hr = transport_->Read(count, ReadSettings{s.termCharEnabled, s.termChar, 0, reads.wholeReplies, reads.wholeKeep, call != 0},
                            deadline, data, detail);
      break;
  }
  reads.noReplyDue = hr == VISA_E_TMO && transport_->ReadHadNoReplyDue();
  NoteFailure(hr);
  replyCall_ = call != 0 && (hr == VISA_S_MAX_CNT || (SUCCEEDED(hr) && transport_->ReplyGoesOn())) ? call : 0;
  if (replyCall_ != 0 && !goesOn && s.timeout != VISA_TMO_INFINITE) replyDeadline_ = deadline.At();
  if (bytes) {
    // The transport never delivers more than the count.
    const std::size_t n = SUCCEEDED(hr) ? std::min(data->size(), count) : 0;
    if (n > 0) std::memcpy(bytes, data->data(), n);
    *got = n;
    ReleaseScratch(data);
  }
  const Exchange state = transport_->ExchangeState();
  gate_.LeaveRead(state == Exchange::kUnknown ? hr == VISA_S_MAX_CNT : state == Exchange::kOpen, FAILED(hr));
  if (FAILED(hr) && !bytes) data->clear();
  return hr;
}

void Session::NoteFailure(HRESULT hr) {
  if (FAILED(hr)) t_reads.failedAsAsksNoMore = hr == VISA_E_TMO && transport_->AsksNoMore();
}

// Sends an IEEE 488.2 command and, when `reply` is given, reads one reply
// line, all as one exchange.
HRESULT Session::Query4882(std::string_view command, std::string* reply, std::string* detail) {
  HRESULT hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  const TransferSettings s = CurrentTransferSettings();
  Deadline deadline = Deadline::After(s.timeout);
  gate_.Enter(IoUse::kQuery, deadline);
  std::size_t written = 0;
  const WriteSettings settings{.end = true, .termChar = s.termChar, .writer = CurrentOwner()};
  hr = transport_->Write(command, settings, deadline, &written, detail);
  while (SUCCEEDED(hr) && reply) {
    hr = transport_->Read(256, ReadSettings{true, '\n'}, deadline, reply, detail);
    if (hr != VISA_S_MAX_CNT) break;
  }
  NoteFailure(hr);
  gate_.Leave(false);
  return hr;
}

// ---------------------------------------------------------------------------
// IMessage

HRESULT Session::AssertTrigger(TriggerProtocol protocol) {
  return Member(
      IMessage::iid, "AssertTrigger",
      [&](std::string* detail) -> HRESULT {
        if (protocol != TRIG_PROT_DEFAULT && protocol != TRIG_PROT_ON && protocol != TRIG_PROT_OFF &&
            protocol != TRIG_PROT_SYNC) {
          *detail = "The trigger protocol " + std::to_string(protocol) + " is not one of 0, 1, 2 and 5.";
          return VISA_E_INV_PROT;
        }
        if (CurrentSettings().ioProtocol == PROT_4882_STRS) return Query4882("*TRG\n", nullptr, detail);
        Deadline deadline = Deadline::After(CurrentSettings().timeout);
        gate_.Enter(IoUse::kQuery, deadline);
        HRESULT hr = transport_->AssertTrigger(protocol, deadline, detail);
        gate_.Leave(false);
        return hr;
      },
      protocol);
}

HRESULT Session::Clear() {
  return Member(IMessage::iid, "Clear", [&](std::string* detail) -> HRESULT {
    Deadline deadline = Deadline::After(CurrentSettings().timeout);
    gate_.Enter(IoUse::kQuery, deadline);
    HRESULT hr = transport_->Clear(deadline, detail);
    queryInMessage_ = false;
    gate_.Leave(false);
    return hr;
  });
}

// Not one of VISA's members: no call log of a scripted instrument shows
// it, and it never fails but on a closed session.
HRESULT Session::GiveUpReplies() {
  if (closed_.load(std::memory_order_acquire)) return VISA_E_INV_OBJECT;
  if (CurrentCall() == 0) return S_FALSE;
  return Guarded([&]() -> HRESULT {
    gate_.Enter(IoUse::kQuery, Deadline::After(CurrentSettings().timeout));
    transport_->DisownReplies();
    replyCall_ = 0;
    gate_.Leave(transport_->ExchangeState() == Exchange::kOpen);
    return S_OK;
  });
}

HRESULT Session::ReadSTB(SHORT* statusByte) {
  return Member(IMessage::iid, "ReadSTB", [&](std::string* detail) -> HRESULT {
    if (!statusByte) return E_POINTER;
    if (CurrentSettings().ioProtocol != PROT_4882_STRS) {
      Deadline deadline = Deadline::After(CurrentSettings().timeout);
      gate_.Enter(IoUse::kQuery, deadline);
      HRESULT hr = transport_->ReadStatusByte(deadline, statusByte, detail);
      gate_.Leave(false);
      return hr;
    }
    std::string reply;
    HRESULT hr = Query4882("*STB?\n", &reply, detail);
    if (FAILED(hr)) return hr;
    std::string_view text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 255) {
      *detail = "The reply '" + OutsideText(text) + "' to *STB? is not a status byte.";
      return VISA_E_IO;
    }
    *statusByte = static_cast<SHORT>(value);
    return S_OK;
  });
}

HRESULT Session::ReadCounted(LONG count, std::string* data, std::string* detail, BYTE* bytes, std::size_t* got) {
  if (count < 0) {
    *detail = "The count is negative.";
    return VISA_E_INV_LENGTH;
  }
  return DoRead(static_cast<std::size_t>(count), data, detail, bytes, got);
}

HRESULT Session::Read(LONG count, SAFEARRAY** buffer) {
  return Member(
      IMessage::iid, "Read",
      [&](std::string* detail) -> HRESULT {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        // A per-thread buffer keeps its capacity from read to read.
        thread_local std::string data;
        data.clear();
        HRESULT hr = ReadCounted(count, &data, detail);
        HRESULT made = SUCCEEDED(hr) ? MakeByteArray(data, buffer) : S_OK;
        if (data.capacity() > kScratchRoom) [[unlikely]] ReleaseScratch(&data);
        return FAILED(made) ? made : hr;
      },
      count);
}

HRESULT Session::ReadBytes(LONG count, BYTE* buffer, LONG* actual) {
  if (actual) *actual = 0;
  return Member(
      IMessage::iid, "Read",
      [&](std::string* detail) -> HRESULT {
        if (!buffer) return E_POINTER;
        std::size_t got = 0;
        HRESULT hr = ReadCounted(count, nullptr, detail, buffer, &got);
        if (SUCCEEDED(hr) && actual) *actual = static_cast<LONG>(got);
        return hr;
      },
      count);
}

HRESULT Session::ReadString(LONG count, BSTR* buffer) {
  return Member(
      IMessage::iid, "ReadString",
      [&](std::string* detail) -> HRESULT {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        std::string data;
        HRESULT hr = ReadCounted(count, &data, detail);
        if (FAILED(hr)) return hr;
        *buffer = BstrFromUtf8(data);
        return *buffer ? hr : E_OUTOFMEMORY;
      },
      count);
}

HRESULT Session::Write(SAFEARRAY** buffer, LONG count, LONG* written) {
  return Member(
      IMessage::iid, "Write",
      [&](std::string* detail) -> HRESULT {
        if (written) *written = 0;
        std::string data;
        HRESULT hr = ArrayBytes(buffer, count, &data, detail);
        if (FAILED(hr)) return hr;
        std::size_t sent = 0;
        hr = DoWrite(data, &sent, detail);
        if (written) *written = static_cast<LONG>(sent);
        return hr;
      },
      count);
}

HRESULT Session::WriteBytes(const BYTE* buffer, LONG count, LONG* written) {
  return Member(
      IMessage::iid, "Write",
      [&](std::string* detail) -> HRESULT {
        if (written) *written = 0;
        if (!buffer) {
          *detail = "The buffer is null.";
          return E_INVALIDARG;
        }
        if (count < 0) {
          *detail = "The count " + std::to_string(count) + " is negative.";
          return VISA_E_INV_LENGTH;
        }
        std::size_t sent = 0;
        HRESULT hr = DoWrite(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count)),
                             &sent, detail);
        if (written) *written = static_cast<LONG>(sent);
        return hr;
      },
      count);
}

HRESULT Session::WriteString(BSTR buffer, LONG* written) {
  return Member(
      IMessage::iid, "WriteString",
      [&](std::string* detail) -> HRESULT {
        if (written) *written = 0;
        std::string data = BstrToUtf8(buffer);
        std::size_t sent = 0;
        HRESULT hr = DoWrite(data, &sent, detail);
        if (written) *written = static_cast<LONG>(sent);
        return hr;
      },
      buffer);
}

HRESULT Session::get_SendEndEnabled(VARIANT_BOOL* v) {
  return GetTyped(IMessage::iid, "get_SendEndEnabled", VI_ATTR_SEND_END_EN, VT_BOOL, v);
}
HRESULT Session::put_SendEndEnabled(VARIANT_BOOL enabled) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = enabled;
  return PutTyped(IMessage::iid, "put_SendEndEnabled", VI_ATTR_SEND_END_EN, v);
}
HRESULT Session::get_TerminationCharacter(BYTE* v) {
  return GetTyped(IMessage::iid, "get_TerminationCharacter", VI_ATTR_TERMCHAR, VT_UI1, v);
}
HRESULT Session::put_TerminationCharacter(BYTE character) {
  Variant v;
  v.vt = VT_UI1;
  v.bVal = character;
  return PutTyped(IMessage::iid, "put_TerminationCharacter", VI_ATTR_TERMCHAR, v);
}
HRESULT Session::get_TerminationCharacterEnabled(VARIANT_BOOL* v) {
  return GetTyped(IMessage::iid, "get_TerminationCharacterEnabled", VI_ATTR_TERMCHAR_EN, VT_BOOL, v);
}
HRESULT Session::put_TerminationCharacterEnabled(VARIANT_BOOL enabled) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = enabled;
  return PutTyped(IMessage::iid, "put_TerminationCharacterEnabled", VI_ATTR_TERMCHAR_EN, v);
}
HRESULT Session::get_IOProtocol(SHORT* v) {
  return GetTyped(IMessage::iid, "get_IOProtocol", VI_ATTR_IO_PROT, VT_I2, v);
}
HRESULT Session::put_IOProtocol(SHORT protocol) {
  Variant v;
  v.vt = VT_I2;
  v.iVal = protocol;
  return PutTyped(IMessage::iid, "put_IOProtocol", VI_ATTR_IO_PROT, v);
}

// ---------------------------------------------------------------------------
// IAsyncMessage: the transfer runs at once; its outcome arrives as an
// EVENT_IO_COMPLETION event carrying the job id, status, count and data.

HRESULT Session::OptionalInterface(bool offered, const char* what, std::string* detail) {
  if (offered) return S_OK;
  *detail = OutsideText(name_.canonical) + " does not offer " + what + ".";
  return VISA_E_NSUP_OPER;
}

HRESULT Session::ReadAsync(LONG count, LONG* jobId) {
  return Member(
      IAsyncMessage::iid, "ReadAsync",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.asyncMessage, "asynchronous messaging", detail);
        if (FAILED(hr)) return hr;
        if (!jobId) return E_POINTER;
        if (count < 0) {
          *detail = "The count is negative.";
          return VISA_E_INV_LENGTH;
        }
        RaisedEvent done;
        done.type = EVENT_IO_COMPLETION;
        done.jobId = nextJob_.fetch_add(1);
        std::string ignored;
        done.status = DoRead(static_cast<std::size_t>(count), &done.data, &ignored);
        done.returnCount = static_cast<LONG>(done.data.size());
        *jobId = done.jobId;
        Raise(std::move(done));
        return S_OK;
      },
      count);
}

HRESULT Session::WriteAsync(SAFEARRAY** buffer, LONG count, LONG* jobId) {
  return Member(
      IAsyncMessage::iid, "WriteAsync",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.asyncMessage, "asynchronous messaging", detail);
        if (FAILED(hr)) return hr;
        if (!jobId) return E_POINTER;
        std::string data;
        hr = ArrayBytes(buffer, count, &data, detail);
        if (FAILED(hr)) return hr;
        RaisedEvent done;
        done.type = EVENT_IO_COMPLETION;
        done.jobId = nextJob_.fetch_add(1);
        std::size_t sent = 0;
        std::string ignored;
        done.status = DoWrite(data, &sent, &ignored);
        done.returnCount = static_cast<LONG>(sent);
        *jobId = done.jobId;
        Raise(std::move(done));
        return S_OK;
      },
      count);
}

HRESULT Session::Terminate(LONG jobId) {
  return Member(
      IAsyncMessage::iid, "Terminate",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.asyncMessage, "asynchronous messaging", detail);
        if (FAILED(hr)) return hr;
        if (jobId <= 0 || jobId >= nextJob_.load()) {
          *detail = "No job " + std::to_string(jobId) + " was started on this session.";
          return VISA_E_INV_PARAMETER;
        }
        return S_OK;  // every job has completed already
      },
      jobId);
}

}  // namespace mezt48::visa

bool VisaCom_SetTakeOverHeldIo(bool atOnce) { return mezt48::visa::SetTakeOverHeldIo(atOnce); }

bool VisaCom_ReadHadNoReplyDue() { return mezt48::visa::t_reads.noReplyDue; }

bool VisaCom_FailedAsAsksNoMore() { return mezt48::visa::t_reads.failedAsAsksNoMore; }

bool VisaCom_SetReadWholeReplies(bool whole) { return std::exchange(mezt48::visa::t_reads.wholeReplies, whole); }

std::size_t VisaCom_SetWholeReplyKeep(std::size_t most) {
  return std::exchange(mezt48::visa::t_reads.wholeKeep, most);
}

std::uint64_t VisaCom_EnterCall(bool readsOwnReplies) {
  using mezt48::visa::g_nextCall;
  using mezt48::visa::t_call;
  const std::uint64_t before = t_call;
  mezt48::visa::ThreadReads& reads = mezt48::visa::t_reads;
  reads.noReplyDue = reads.failedAsAsksNoMore = false;
  if (!readsOwnReplies) t_call = 0;
  else if (t_call == 0) t_call = g_nextCall.fetch_add(1, std::memory_order_relaxed);
  return before;
}

void VisaCom_LeaveCall(std::uint64_t before) { mezt48::visa::t_call = before; }
