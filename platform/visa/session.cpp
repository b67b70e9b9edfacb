// The session's operations: its construction and frame, its reads and
// writes through the I/O gate, its clear, status byte and trigger, its
// resource locks, its close, and the asynchronous transfers.
//
// What they promise: every operation refuses a closed session, and the
// copy of a session that fork() gave another process (its close lets go
// of that copy alone, sending nothing); every operation runs under the
// gate (io_gate.h), so that a query and its reply stay together and a
// read takes only a reply of its caller's; one deadline, the session's
// time-out, counts from an operation's start for all its waits, and a
// driver call reads a reply to its end within the time-out of its first
// read; a failure records the last status and leaves its text as the error
// information; a read puts a reply where its caller wants it (the caller's
// memory, or the array it hands out), with no buffer of its own between;
// an operation that memory runs out in midway gives the I/O back and has
// its transport give up what it cannot vouch for (IoGate::Use), failing
// with E_OUTOFMEMORY and a text that says so; and a session closes once
// the operation under way has ended, releasing its locks.
#include "session.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "array_data.h"
#include "session_frame.h"

namespace mezt48::visa {

namespace {
std::atomic<LONG> g_nextSessionId{1};

// The first `count` bytes of a byte array, where the array holds them: the
// array's data stay accessed (locked in place) while the view lives, and
// the access is undone on every way out, a throw included, so that a long
// message goes to the transport without a copy of it.
class ArrayBytes {
 public:
  // Looks at the array: Status() is S_OK with the bytes in View(), or the
  // failure with its text in *detail.
  ArrayBytes(SAFEARRAY** buffer, LONG count, std::string* detail)
      : status_(Check(buffer, count, detail)), data_(SUCCEEDED(status_) ? *buffer : nullptr), count_(count) {
    if (SUCCEEDED(status_) && !data_) {
      *detail = "The buffer is locked.";
      status_ = E_INVALIDARG;
    }
  }

  HRESULT Status() const { return status_; }
  std::string_view View() const { return {data_.Bytes(), static_cast<std::size_t>(count_)}; }

 private:
  // Whether *buffer is a one-dimensional array of bytes that holds `count`.
  static HRESULT Check(SAFEARRAY** buffer, LONG count, std::string* detail) {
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
    return S_OK;
  }

  HRESULT status_;
  const ArrayData data_;
  LONG count_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Session: construction and frame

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


// ---------------------------------------------------------------------------
// IVisaSession

HRESULT Session::Unusable(std::string* detail) const {
  if (closed_.load(std::memory_order_acquire)) {
    *detail = "The session is closed.";
    return VISA_E_INV_OBJECT;
  }
  if (opener_.IsOther()) {
    *detail = opener_.CopyText();
    return VISA_E_INV_OBJECT;
  }
  return S_OK;
}

HRESULT Session::get_LastStatus(HRESULT* status) {
  // Reading the last status must not change it.
  if (!status) return E_POINTER;
  std::string detail;
  if (HRESULT hr = Unusable(&detail); FAILED(hr)) return ReportError(hr, IVisaSession::iid, kSessionErrorSource, detail);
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


HRESULT Session::LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey, BSTR* accessKey) {
  return Member(
      IVisaSession::iid, "LockRsrc",
      [&](std::string* detail) -> HRESULT {
        std::string key;
        HRESULT hr = ResourceLocks::Instance().Lock(name_.canonical, this, type, lockTimeout,
                                                    BstrToUtf8(requestedKey), &key, detail);
        if (FAILED(hr)) return hr;
        if (!accessKey) return S_OK;
        // A key that cannot be handed out leaves no lock that nobody holds
        // the key of.
        *accessKey = BstrFromUtf8(key);
        if (*accessKey) return S_OK;
        ResourceLocks::Instance().Unlock(name_.canonical, this, detail);
        return E_OUTOFMEMORY;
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
  // In a process that fork() gave a copy of the session, Close lets go of
  // that copy (CloseNow), and succeeds.
  if (opener_.IsOther()) {
    return Guarded([&] {
      CloseNow();
      return S_OK;
    });
  }
  return Member(IVisaSession::iid, "Close", [&](std::string*) {
    CloseNow();
    return S_OK;
  });
}

// Takes no memory, so that no close is left half done: the connection
// closed, the locks and the event handlers let go.
void Session::CloseNow() {
  if (closed_.exchange(true)) return;
  const bool copy = opener_.IsOther();
  if (copy) {
    // fork()'s copy: its descriptors go, and nothing is sent or changed on
    // the connection that the opening process still uses. The gate is not
    // entered: a thread of that process may have held it when fork() made
    // the copy, and no thread here would ever leave it.
    transport_->SetEventSink(nullptr);
    transport_->ReleaseCopy();
  } else {
    // Whatever call holds the I/O, the session closes once the operation
    // under way has ended.
    const IoGate::Use io(gate_, IoUse::kClose, Deadline::After(VISA_TMO_IMMEDIATE));
    transport_->SetEventSink(nullptr);
    transport_->Close();
  }
  ResourceLocks::Instance().ReleaseAll(name_.canonical, this);
  std::vector<Handler> handlers;
  {
    // A copy's events are let go of where no thread of the opening process
    // held them at the fork (else they stay, to go with this process), and
    // no thread here waits for them (a copy's calls fail at once): a
    // notification would wait for that process's waiters.
    std::unique_lock lock(eventMutex_, std::defer_lock);
    if (copy) static_cast<void>(lock.try_lock());
    else lock.lock();
    if (lock.owns_lock()) {
      handlers.swap(handlers_);
      queue_.clear();
      suspended_.clear();
      enabled_.clear();
    }
  }
  if (!copy) eventArrived_.notify_all();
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
  IoGate::Use io(gate_, query || (call != 0 && !s.sendEnd) ? IoUse::kQuery : IoUse::kCommand, deadline);
  const WriteSettings settings{.end = s.sendEnd, .termChar = s.termChar, .writer = CurrentOwner()};
  hr = transport_->Write(data, settings, deadline, written, detail);
  NoteFailure(hr);
  if (FAILED(hr)) CurrentThreadReads().writeHeldBack = transport_->WriteHeldBack();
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
  io.Leave(keep, FAILED(hr));
  return hr;
}

HRESULT Session::DoRead(std::size_t count, ReadSink& sink, std::string* detail) {
  HRESULT hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  if (count == 0) return VISA_S_MAX_CNT;  // nothing asked, nothing to wait for
  const TransferSettings s = CurrentTransferSettings();
  const IoOwner reader = CurrentOwner();
  const std::uint64_t call = reader.call;
  Deadline deadline = Deadline::After(s.timeout);
  IoGate::Use io(gate_, IoUse::kRead, deadline);
  ThreadReads& reads = CurrentThreadReads();
  // A driver call reads a reply to its end within the time-out of its
  // first read (a call is its thread's: each thread counts its own).
  const bool goesOn = call != 0 && reader == replyCall_ && s.timeout != VISA_TMO_INFINITE;
  if (goesOn) deadline = Deadline::Until(replyDeadline_, s.timeout);
  const std::size_t start = sink.Size();
  switch (io.Lost()) {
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
    default: {
      const ReadSettings settings{s.termCharEnabled, s.termChar, 0, reads.wholeReplies, reads.wholeKeep, call != 0};
      hr = transport_->ReadTo(count, settings, deadline, sink, detail);
      break;
    }
  }
  reads.noReplyDue = hr == VISA_E_TMO && transport_->ReadHadNoReplyDue();
  NoteFailure(hr);
  replyCall_ = call != 0 && (hr == VISA_S_MAX_CNT || (SUCCEEDED(hr) && transport_->ReplyGoesOn())) ? reader : IoOwner{};
  if (replyCall_.call != 0 && !goesOn && s.timeout != VISA_TMO_INFINITE) replyDeadline_ = deadline.At();
  const Exchange state = transport_->ExchangeState();
  io.LeaveRead(state == Exchange::kUnknown ? hr == VISA_S_MAX_CNT : state == Exchange::kOpen, FAILED(hr));
  if (FAILED(hr)) sink.Back(start);
  return hr;
}

void Session::NoteFailure(HRESULT hr) {
  if (!FAILED(hr)) return;
  ThreadReads& reads = CurrentThreadReads();
  reads.failedAsAsksNoMore = hr == VISA_E_TMO && transport_->AsksNoMore();
  reads.failedOnNoInstrument = transport_->PeerIsNoInstrument();
  reads.failedBehindLeftOpen = transport_->FailedBehindLeftOpen();
}

// Sends an IEEE 488.2 command and, when `reply` is given, reads one reply
// line, all as one exchange.
HRESULT Session::Query4882(std::string_view command, std::string* reply, std::string* detail) {
  HRESULT hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  const TransferSettings s = CurrentTransferSettings();
  Deadline deadline = Deadline::After(s.timeout);
  const IoGate::Use io(gate_, IoUse::kQuery, deadline);
  std::size_t written = 0;
  const WriteSettings settings{.end = true, .termChar = s.termChar, .writer = CurrentOwner()};
  hr = transport_->Write(command, settings, deadline, &written, detail);
  while (SUCCEEDED(hr) && reply) {
    hr = transport_->Read(256, ReadSettings{true, '\n'}, deadline, reply, detail);
    if (hr != VISA_S_MAX_CNT) break;
  }
  NoteFailure(hr);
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
        const IoGate::Use io(gate_, IoUse::kQuery, deadline);
        return transport_->AssertTrigger(protocol, deadline, detail);
      },
      protocol);
}

HRESULT Session::Clear() {
  return Member(IMessage::iid, "Clear", [&](std::string* detail) -> HRESULT {
    Deadline deadline = Deadline::After(CurrentSettings().timeout);
    const IoGate::Use io(gate_, IoUse::kQuery, deadline);
    queryInMessage_ = false;
    return transport_->Clear(deadline, detail);
  });
}

// Not one of VISA's members: no call log of a scripted instrument shows
// it, and it never fails but on a closed session.
HRESULT Session::GiveUpReplies() {
  if (closed_.load(std::memory_order_acquire) || opener_.IsOther()) return VISA_E_INV_OBJECT;
  if (CurrentCall() == 0) return S_FALSE;
  return Guarded([&]() -> HRESULT {
    IoGate::Use io(gate_, IoUse::kQuery, Deadline::After(CurrentSettings().timeout));
    transport_->DisownReplies();
    replyCall_ = IoOwner{};
    io.Leave(transport_->ExchangeState() == Exchange::kOpen);
    return S_OK;
  });
}

// Not one of VISA's members either: it takes no memory, for it follows
// reads that memory ran out for.
HRESULT Session::GiveUpFailedRead() {
  if (closed_.load(std::memory_order_acquire) || opener_.IsOther()) return VISA_E_INV_OBJECT;
  return gate_.FailRead(CurrentTransferSettings().timeout) ? S_OK : S_FALSE;
}

HRESULT Session::ReadSTB(SHORT* statusByte) {
  return Member(IMessage::iid, "ReadSTB", [&](std::string* detail) -> HRESULT {
    if (!statusByte) return E_POINTER;
    if (CurrentSettings().ioProtocol != PROT_4882_STRS) {
      Deadline deadline = Deadline::After(CurrentSettings().timeout);
      const IoGate::Use io(gate_, IoUse::kQuery, deadline);
      return transport_->ReadStatusByte(deadline, statusByte, detail);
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

HRESULT Session::ReadCounted(LONG count, ReadSink& sink, std::string* detail) {
  if (count < 0) {
    *detail = "The count is negative.";
    return VISA_E_INV_LENGTH;
  }
  return DoRead(static_cast<std::size_t>(count), sink, detail);
}

namespace {
// A byte array that grows as a read fills it, and is handed out: the
// reply lands in the array it comes in, not in a buffer between.
class ByteArrayMemory final : public ReadSink::Memory {
 public:
  char* Grow(std::size_t room) override {
    if (room > std::numeric_limits<ULONG>::max()) return nullptr;
    SAFEARRAYBOUND bound{static_cast<ULONG>(room), 0};
    if (!array_) array_.Reset(SafeArrayCreateVector(VT_UI1, 0, bound.cElements));
    else if (FAILED(SafeArrayRedim(array_.Get(), &bound))) return nullptr;
    // Nobody else holds the array: its data can be filled directly.
    return array_ ? static_cast<char*>(array_.Get()->pvData) : nullptr;
  }
  // The array of the `size` bytes read. Room the read did not fill is
  // given back, but for a few bytes (the line end a block's reply may have
  // had), which the array keeps beyond its bound.
  HRESULT HandOut(std::size_t size, SAFEARRAY** out) {
    constexpr std::size_t kKeptBeyond = 64;
    if (!array_) array_.Reset(SafeArrayCreateVector(VT_UI1, 0, 0));
    if (!array_) return E_OUTOFMEMORY;
    SAFEARRAYBOUND& bound = array_.Get()->rgsabound[0];
    if (bound.cElements - size <= kKeptBeyond) {
      bound.cElements = static_cast<ULONG>(size);
    } else {
      SAFEARRAYBOUND fits{static_cast<ULONG>(size), 0};
      if (FAILED(SafeArrayRedim(array_.Get(), &fits))) return E_OUTOFMEMORY;
    }
    *out = array_.Detach();
    return S_OK;
  }

 private:
  SafeArrayPtr array_;
};
}  // namespace

HRESULT Session::Read(LONG count, SAFEARRAY** buffer) {
  return Member(
      IMessage::iid, "Read",
      [&](std::string* detail) -> HRESULT {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        ByteArrayMemory array;
        ReadSink sink(&array, static_cast<std::size_t>(std::max<LONG>(count, 0)));
        HRESULT hr = ReadCounted(count, sink, detail);
        HRESULT made = SUCCEEDED(hr) ? array.HandOut(sink.Size(), buffer) : S_OK;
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
        ReadSink sink(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(std::max<LONG>(count, 0)));
        HRESULT hr = ReadCounted(count, sink, detail);
        if (SUCCEEDED(hr) && actual) *actual = static_cast<LONG>(sink.Size());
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
        ReadSink sink(&data);
        HRESULT hr = ReadCounted(count, sink, detail);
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
        const ArrayBytes data(buffer, count, detail);
        HRESULT hr = data.Status();
        if (FAILED(hr)) return hr;
        std::size_t sent = 0;
        hr = DoWrite(data.View(), &sent, detail);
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
        ReadSink sink(&done.data);
        done.status = DoRead(static_cast<std::size_t>(count), sink, &ignored);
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
        const ArrayBytes data(buffer, count, detail);
        hr = data.Status();
        if (FAILED(hr)) return hr;
        RaisedEvent done;
        done.type = EVENT_IO_COMPLETION;
        done.jobId = nextJob_.fetch_add(1);
        std::size_t sent = 0;
        std::string ignored;
        done.status = DoWrite(data.View(), &sent, &ignored);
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
