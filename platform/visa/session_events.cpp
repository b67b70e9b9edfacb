// IEventManager of the sessions and the IEvent objects it hands out.
//
// Events are identified by a key: the event type, or for CUSTOM_EVENT_TYPE
// the custom type. Each key is enabled for a set of mechanisms: the queue
// (WaitOnEvent), the handlers, or suspended handlers (events kept until
// the handlers are enabled).
#include <algorithm>
#include <cstring>

#include "array_data.h"
#include "session_frame.h"

namespace mezt48::visa {
namespace {

constexpr int kQueueBit = EVENT_QUEUE;
constexpr int kHandlerBit = EVENT_HNDLR;
constexpr int kSuspendBit = EVENT_SUSPEND_HNDLR;
// Any bit outside this mask is refused, both when a mechanism is enabled and when it is disabled
// or discarded.
constexpr int kAllBits = kQueueBit | kHandlerBit | kSuspendBit;

// The list serves two purposes: CheckEvent accepts only these as plain types, and EventObject
// reports any type missing from it as a custom event. A new standard event has to be added here
// for both.
constexpr LONG kKnownEvents[] = {
    EVENT_IO_COMPLETION, EVENT_TRIG,           EVENT_SERVICE_REQ,      EVENT_CLEAR,    EVENT_EXCEPTION,
    EVENT_GPIB_CIC,      EVENT_GPIB_TALK,      EVENT_GPIB_LISTEN,      EVENT_VXI_VME_SYSFAIL,
    EVENT_VXI_VME_SYSRESET, EVENT_VXI_SIGP,    EVENT_VXI_VME_INTR,     EVENT_TCPIP_CONNECT, EVENT_USB_INTR,
};

// Custom and standard events share one number space. A CUSTOM_EVENT_TYPE with custom type 5 has
// the key 5; for other types the custom type is ignored. Enabling, raising, waiting and handlers
// all compare this key.
LONG Key(LONG type, LONG customType) { return type == CUSTOM_EVENT_TYPE ? customType : type; }

// Holds its own copy of the event and no pointer to the session, so it may outlive the session.
// The data does not change after construction, which is why the members read it without a lock.
class EventObject final : public ComObject<EventObject, IEvent> {
 public:
  explicit EventObject(RaisedEvent e) : e_(std::move(e)) {}

  HRESULT get_Type(EventType* type) override {
    if (!type) return E_POINTER;
    *type = IsKnown() ? static_cast<EventType>(e_.type) : CUSTOM_EVENT_TYPE;
    return S_OK;
  }
  HRESULT get_CustomEventType(LONG* type) override {
    if (!type) return E_POINTER;
    *type = IsKnown() ? 0 : e_.customType;
    return S_OK;
  }
  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    auto put = [value](LONG v) {
      value->vt = VT_I4;
      value->lVal = v;
      return S_OK;
    };
    // This is the stored key, so a custom event gives its custom type here, whereas get_Type
    // answers CUSTOM_EVENT_TYPE.
    if (attribute == VI_ATTR_EVENT_TYPE) return put(e_.type);
    // Job id, status, count and buffer exist only for an I/O completion; for other events these
    // attributes fall through to VISA_E_NSUP_ATTR.
    bool completion = e_.type == EVENT_IO_COMPLETION;
    if (completion && attribute == VI_ATTR_JOB_ID) return put(e_.jobId);
    if (completion && attribute == VI_ATTR_STATUS) return put(e_.status);
    if (completion && attribute == VI_ATTR_RET_COUNT) return put(e_.returnCount);
    if (completion && attribute == VI_ATTR_BUFFER) {
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(e_.data.size()));
      if (!a) return E_OUTOFMEMORY;
      // A completion without bytes yields an array of length 0, not an empty VARIANT; the copy is
      // skipped because there is nothing to point to.
      if (!e_.data.empty()) std::memcpy(ArrayData(a).Get(), e_.data.data(), e_.data.size());
      // The type is set only once the array is filled, so a failed allocation leaves the VARIANT
      // empty. From here on the caller owns the array.
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = a;
      return S_OK;
    }
    return ReportError(VISA_E_NSUP_ATTR, IEvent::iid, kSessionErrorSource,
                       AttributeText(attribute) + " is not an attribute of this event.");
  }
  HRESULT Close() override { return S_OK; }

 private:
  bool IsKnown() const { return std::find(std::begin(kKnownEvents), std::end(kKnownEvents), e_.type) != std::end(kKnownEvents); }
  RaisedEvent e_;
};

}  // namespace

HRESULT CreateEventObject(RaisedEvent event, IEvent** out) {
  return CreateComObjectAs<EventObject>(IEvent::iid, reinterpret_cast<void**>(out), std::move(event));
}

// Raised events carry their key in `type`, so the caller's pair is reduced to a key before the
// comparison. ALL_ENABLED_EVENTS matches every event, without a look at what is enabled.
bool Session::MatchesEvent(const RaisedEvent& e, LONG type, LONG customType) {
  return type == ALL_ENABLED_EVENTS || e.type == Key(type, customType);
}

namespace {

// The mechanism bits a disable or discard names (every one for
// EVENT_ALL_MECH), or VISA_E_INV_MECH with its detail.
HRESULT MechanismBits(EventMechanism mechanism, int* bits, std::string* detail) {
  *bits = mechanism == EVENT_ALL_MECH ? kAllBits : mechanism;
  // Refuses 0, negative values and unknown bits. Handler and suspended handler may be named
  // together here, unlike in EnableEvent, because switching both off is no contradiction.
  if (*bits > 0 && !(*bits & ~kAllBits)) return S_OK;
  *detail = "The mechanism " + std::to_string(mechanism) + " is not valid.";
  return VISA_E_INV_MECH;
}

}  // namespace

// `allowAll` is true for disabling, discarding and waiting, which can act on many keys. Enabling
// and the handler calls need one definite key and pass false.
HRESULT Session::CheckEvent(LONG type, LONG customType, bool allowAll, std::string* detail) {
  if (type == CUSTOM_EVENT_TYPE) {
    // 0 and the two special type numbers are no usable custom types: as keys they would be
    // mistaken for something else. They drop through to the refusal at the end.
    if (customType != 0 && customType != CUSTOM_EVENT_TYPE && customType != ALL_ENABLED_EVENTS) return S_OK;
  } else if (allowAll && type == ALL_ENABLED_EVENTS) {
    return S_OK;
  } else if (std::find(std::begin(kKnownEvents), std::end(kKnownEvents), type) != std::end(kKnownEvents)) {
    return S_OK;
  }
  *detail = "The event type ";
  AppendHex(detail, type == CUSTOM_EVENT_TYPE ? customType : type);
  *detail += " is not valid here.";
  return VISA_E_INV_EVENT;
}

void Session::RaiseEvent(EventType type, LONG customType) {
  RaisedEvent e;
  e.type = Key(type, customType);
  e.customType = customType;
  Raise(std::move(e));
}

// Decides under the lock what happens to the event and calls the handlers after releasing it. An
// event whose key has no enabled mechanism is dropped.
void Session::Raise(RaisedEvent event) {
  // The handlers are copied because HandleEvent may call back into members that lock eventMutex_,
  // which would deadlock if it were still held. The copied ComPtr keeps a handler alive even if it
  // is uninstalled meanwhile.
  std::vector<Handler> call;
  {
    std::lock_guard lock(eventMutex_);
    int bits = 0;
    for (const auto& en : enabled_)
      if (en.first == event.type) bits = en.second;
    if (bits & kQueueBit) {
      // A full queue drops the new event and keeps the old ones: with the default of 50, the 51st
      // is not queued, though handlers still get it. CurrentSettings takes settingsMutex_ inside
      // eventMutex_, so no code may lock the two in the opposite order.
      if (static_cast<LONG>(queue_.size()) < CurrentSettings().maxQueueLength) queue_.push_back(event);
    }
    if (bits & kHandlerBit) {
      for (const Handler& h : handlers_)
        if (h.key == event.type) call.push_back(h);
    } else if (bits & kSuspendBit) {
      suspended_.push_back(event);
    }
  }
  // Waiters may wait for different types, so all are woken and each checks its own condition;
  // waking a single one could pick a thread this event does not concern.
  eventArrived_.notify_all();
  for (const Handler& h : call) {
    ComPtr<IEvent> object;
    if (SUCCEEDED(CreateEventObject(event, object.GetAddressOf())))
      h.handler->HandleEvent(static_cast<IEventManager*>(this), object.Get(), h.userHandle);
  }
}

HRESULT Session::get_MaximumQueueLength(LONG* length) {
  return GetTyped(IEventManager::iid, "get_MaximumQueueLength", VI_ATTR_MAX_QUEUE_LENGTH, VT_I4, length);
}

HRESULT Session::put_MaximumQueueLength(LONG length) {
  // Lowering the length removes nothing already queued; new events are dropped until the queue has
  // shrunk below it.
  return PutTyped(IEventManager::iid, "put_MaximumQueueLength", VI_ATTR_MAX_QUEUE_LENGTH, VT_I4, length);
}

HRESULT Session::EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) {
  return Member(
      IEventManager::iid, "EnableEvent",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = CheckEvent(type, customEventType, false, detail);
        if (FAILED(hr)) return hr;
        int bits = mechanism;
        // The queue may be combined with either handler mode, but running and suspended handlers
        // exclude each other.
        if (bits <= 0 || (bits & ~kAllBits) || ((bits & kHandlerBit) && (bits & kSuspendBit))) {
          *detail = "The mechanism " + std::to_string(mechanism) + " cannot be enabled.";
          return VISA_E_INV_MECH;
        }
        LONG key = Key(type, customEventType);
        // Filled under the lock but raised after it, since Raise locks eventMutex_ itself.
        std::deque<RaisedEvent> release;
        {
          std::lock_guard lock(eventMutex_);
          // A handler must be installed before its mechanism is enabled; the queue alone needs
          // none. The check precedes the insertion, so a refused call leaves no entry behind.
          if ((bits & (kHandlerBit | kSuspendBit)) &&
              std::none_of(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.key == key; })) {
            *detail = "No handler is installed for the event.";
            return VISA_E_HNDLR_NINSTALLED;
          }
          auto it = std::find_if(enabled_.begin(), enabled_.end(), [&](const auto& e) { return e.first == key; });
          if (it == enabled_.end()) it = enabled_.insert(enabled_.end(), {key, 0});
          // Compared before the bits are merged, or it would always find them set. VISA_S_EVENT_EN
          // is a success that says everything requested was already on.
          hr = (it->second & bits) == bits ? VISA_S_EVENT_EN : S_OK;
          // Switching from suspended to running handlers delivers what was kept.
          if ((bits & kHandlerBit) && (it->second & kSuspendBit)) {
            for (auto e = suspended_.begin(); e != suspended_.end();) {
              if (e->type == key) {
                release.push_back(std::move(*e));
                e = suspended_.erase(e);
              } else {
                ++e;
              }
            }
          }
          // Example: a key enabled for queue and suspended handlers that now gets the handler bit
          // ends up with queue and handler; the queue bit is kept.
          int now = it->second | bits;
          if (bits & kHandlerBit) now &= ~kSuspendBit;
          if (bits & kSuspendBit) now &= ~kHandlerBit;
          it->second = now;
        }
        // Must follow the change of the bits: with the suspend bit still set, Raise would put
        // these events straight back into suspended_.
        for (RaisedEvent& e : release) Raise(std::move(e));
        return hr;
      },
      type, mechanism, customEventType);
}

HRESULT Session::DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) {
  return Member(
      IEventManager::iid, "DisableEvent",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = CheckEvent(type, customEventType, true, detail);
        if (FAILED(hr)) return hr;
        int bits = 0;
        hr = MechanismBits(mechanism, &bits, detail);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(eventMutex_);
        bool changed = false;
        // Only the mechanisms are switched off. Events already queued stay until DiscardEvents
        // removes them or WaitOnEvent takes them once the queue is enabled again.
        for (auto& e : enabled_) {
          if (type != ALL_ENABLED_EVENTS && e.first != Key(type, customEventType)) continue;
          changed = changed || (e.second & bits) != 0;
          e.second &= ~bits;
        }
        return changed ? S_OK : VISA_S_EVENT_DIS;
      },
      type, mechanism, customEventType);
}

HRESULT Session::DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) {
  return Member(
      IEventManager::iid, "DiscardEvents",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = CheckEvent(type, customEventType, true, detail);
        if (FAILED(hr)) return hr;
        int bits = 0;
        hr = MechanismBits(mechanism, &bits, detail);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(eventMutex_);
        auto drop = [&](std::deque<RaisedEvent>& q) {
          std::erase_if(q, [&](const RaisedEvent& e) { return MatchesEvent(e, type, customEventType); });
        };
        // Taken before the drop, because afterwards a queue just emptied looks the same as one
        // that was empty from the start.
        bool hadQueued = !queue_.empty();
        if (bits & kQueueBit) drop(queue_);
        if (bits & kSuspendBit) drop(suspended_);
        return hadQueued || (bits & kSuspendBit) ? S_OK : VISA_S_QUEUE_EMPTY;
      },
      type, mechanism, customEventType);
}

HRESULT Session::WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) {
  return Member(
      IEventManager::iid, "WaitOnEvent",
      [&](std::string* detail) -> HRESULT {
        if (event) *event = nullptr;
        HRESULT hr = CheckEvent(type, customEventType, true, detail);
        if (FAILED(hr)) return hr;
        // Fixed once before the lock is taken, so time spent on the lock or on wake-ups for other
        // events counts towards the caller's time-out.
        Deadline deadline = Deadline::After(timeout);
        std::unique_lock lock(eventMutex_);
        // Without the queue bit no event of this kind would be queued, so the call is refused at
        // once instead of waiting in vain.
        bool queued = std::any_of(enabled_.begin(), enabled_.end(), [&](const auto& e) {
          return (e.second & kQueueBit) && (type == ALL_ENABLED_EVENTS || e.first == Key(type, customEventType));
        });
        if (!queued) {
          *detail = "The event is not enabled for the queue.";
          return VISA_E_NENABLED;
        }
        auto found = [&] {
          // A closed session also ends the wait, so that a waiter, even one without a time-out,
          // does not hang on it.
          return closed_.load() || std::any_of(queue_.begin(), queue_.end(), [&](const RaisedEvent& e) {
                   return MatchesEvent(e, type, customEventType);
                 });
        };
        // wait() returns nothing, so the comma expression supplies true; an infinite deadline has
        // no point in time to pass to wait_until.
        bool arrived = deadline.Infinite() ? (eventArrived_.wait(lock, found), true)
                                           : eventArrived_.wait_until(lock, deadline.At(), found);
        // The closed case must leave here: the wait may have ended with no matching event, and the
        // search below would then yield end().
        if (!arrived || closed_.load()) {
          *detail = "No event arrived within " + std::to_string(timeout) + " ms.";
          return VISA_E_TMO;
        }
        // The lock has been held since the condition was met, so the event is still there. The
        // oldest match is taken and the others keep their order.
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](const RaisedEvent& e) { return MatchesEvent(e, type, customEventType); });
        RaisedEvent e = std::move(*it);
        queue_.erase(it);
        lock.unlock();
        // A caller that passes null only learns that the event came; it is removed from the queue
        // all the same.
        if (event) return CreateEventObject(std::move(e), event);
        return S_OK;
      },
      timeout, type, customEventType);
}

HRESULT Session::InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) {
  return Member(
      IEventManager::iid, "InstallHandler",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = CheckEvent(type, customEventType, false, detail);
        if (FAILED(hr)) return hr;
        if (!handler) {
          *detail = "The handler is null.";
          return VISA_E_INV_HNDLR_REF;
        }
        std::lock_guard lock(eventMutex_);
        // The ComPtr keeps the handler alive until it is uninstalled. Duplicates are not filtered,
        // so a handler installed twice is called twice; nothing is delivered before EnableEvent.
        handlers_.push_back(Handler{Key(type, customEventType), ComPtr<IEventHandler>(handler), userHandle});
        return S_OK;
      },
      type, userHandle, customEventType);
}

HRESULT Session::UninstallHandler(EventType type, LONG userHandle, LONG customEventType) {
  return Member(
      IEventManager::iid, "UninstallHandler",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = CheckEvent(type, customEventType, false, detail);
        if (FAILED(hr)) return hr;
        // Declared outside the lock so that the references are released after it: a handler's last
        // Release may run foreign code that calls back into the session.
        std::vector<Handler> removed;
        {
          std::lock_guard lock(eventMutex_);
          LONG key = Key(type, customEventType);
          for (auto it = handlers_.begin(); it != handlers_.end();) {
            // Key and user handle together select the handlers, and every match is removed, not
            // just the first.
            if (it->key == key && it->userHandle == userHandle) {
              removed.push_back(std::move(*it));
              it = handlers_.erase(it);
            } else {
              ++it;
            }
          }
        }
        if (removed.empty()) {
          *detail = "No handler with that user handle is installed for the event.";
          return VISA_E_INV_HNDLR_REF;
        }
        return S_OK;
      },
      type, userHandle, customEventType);
}

}  // namespace mezt48::visa
