// The scripted in-process transport and its test-facing control object.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "scripted_instrument.h"
#include "transport.h"

namespace mezt48::visa {

// Plays a device in memory: a test scripts it through ScriptedInstrument, sessions talk to it
// through ScriptedTransport, and both work on one shared State under its mutex. Create() enters
// the State in a registry by canonical name, and CreateScriptedTransport() looks it up there. The
// transport then serves reads from the queue, logs writes and hands complete messages to the
// responder. The registry holds weak references while the instrument and its transports hold
// shared ones, so a State can outlive its instrument. The mutex is not recursive, so responders
// and event sinks are called after it is released.
struct ScriptedInstrument::State {
  mutable std::mutex mutex;
  // Set in Create() before the state is shared and not changed afterwards, which lets
  // ResourceName() return a reference without taking the mutex.
  std::string name;
  // Not owning: the instrument's destructor sets it to null, and Write() then calls no responder.
  ScriptedInstrument* owner = nullptr;

  struct Chunk {
    std::string bytes;
    HRESULT status = S_OK;
    bool reply = false;  // status follows the session's termination settings
    std::string detail;  // of a failure
  };
  struct Failure {
    HRESULT hr;
    int remaining;  // -1: for ever
    std::string detail;
  };

  Offers offers;
  HRESULT openFailure = S_OK;
  std::string openDetail;
  int openSessions = 0;
  // Each transport copies this in Open() and counts as lost once the two differ, so older sessions
  // keep failing while one opened after the bump works.
  unsigned generation = 0;  // bumped by LoseConnection

  std::deque<Chunk> reads;
  Responder responder;
  // Shared by all sessions and kept until a write with END or a clear, so several writes can build
  // one message.
  std::string message;  // bytes of the message being written
  std::vector<ScriptedWrite> writes;
  HRESULT writeFailure = S_OK;
  std::size_t writeAccepted = 0;
  std::string writeDetail;

  std::map<std::string, Failure, std::less<>> failures;
  std::vector<std::string> calls;
  std::vector<std::pair<LONG, Variant>> attributes;
  std::vector<std::pair<LONG, HRESULT>> attributeFailures;

  SHORT statusByte = 0;
  int triggers = 0;
  int clears = 0;

  std::map<std::pair<SHORT, LONG>, std::uint32_t> registers;
  std::map<LONG, LONG> sharedBlocks;  // offset -> size
  // Only grows: FreeShared() forgets a block but does not lower this, so a freed offset is not
  // handed out again.
  LONG nextShared = 0x1000;

  // Not owned; a transport takes its sink out in Close() or when SetEventSink() replaces it.
  std::vector<EventSink*> sinks;
};

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// The map is allocated once and not deleted, so an instrument destroyed during static destruction
// still finds it. Hold RegistryMutex() while using it.
std::map<std::string, std::weak_ptr<ScriptedInstrument::State>>& Registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<ScriptedInstrument::State>>;
  return *r;
}

using State = ScriptedInstrument::State;

// One session on the shared state; only generation_, open_ and sink_ are its own. The deadlines go
// unused because nothing here waits for a device: a read without a queued reply fails at once.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<State> state) : s_(std::move(state)) {}
  ~ScriptedTransport() override { Close(); }

  HRESULT Open(const ResourceName&, const Deadline&, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (FAILED(s_->openFailure)) {
      // The exchange disarms the failure as it is taken, so it hits one open only. Returning
      // before open_ is set keeps the failed open out of openSessions and leaves Close() nothing
      // to undo.
      HRESULT hr = std::exchange(s_->openFailure, S_OK);
      *detail = s_->openDetail.empty() ? "Scripted open failure of " + OutsideText(s_->name) + "." : s_->openDetail;
      return hr;
    }
    generation_ = s_->generation;
    open_ = true;
    ++s_->openSessions;
    return S_OK;
  }

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline&, std::size_t* written,
                std::string* detail) override {
    const bool end = settings.end;
    *written = 0;
    ScriptedInstrument::Responder responder;
    ScriptedInstrument* owner = nullptr;
    std::string message;
    {
      std::lock_guard lock(s_->mutex);
      if (Lost()) return LostFailure(detail);
      std::size_t accepted = data.size();
      HRESULT hr = S_OK;
      if (FAILED(s_->writeFailure)) {
        hr = std::exchange(s_->writeFailure, S_OK);
        // Capped, since the test may ask for more accepted bytes than this write has.
        accepted = std::min(s_->writeAccepted, data.size());
        *detail = s_->writeDetail.empty() ? "Scripted write failure." : s_->writeDetail;
      }
      // The accepted part of a failed write is logged without END and stays in the message. With
      // accepted = 2, a failing write of "ABCD" logs "AB"; a following write of "EF" with END then
      // gives the responder "ABEF".
      s_->writes.push_back({std::string(data.substr(0, accepted)), SUCCEEDED(hr) && end});
      s_->message.append(data.substr(0, accepted));
      *written = accepted;
      if (FAILED(hr)) return hr;
      if (!end) return S_OK;
      message = std::exchange(s_->message, {});
      responder = s_->responder;
      owner = s_->owner;
    }
    // Runs without the mutex, because a responder that calls QueueReply() would otherwise deadlock
    // on it. The write is already logged by now, so the responder sees it in Writes().
    if (responder && owner) responder(*owner, message);
    return S_OK;
  }

  HRESULT ReadTo(std::size_t count, const ReadSettings& settings, const Deadline&, ReadSink& out,
                 std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (Lost()) return LostFailure(detail);
    if (s_->reads.empty()) {
      *detail = "No scripted reply is queued for " + OutsideText(s_->name) + ".";
      return VISA_E_TMO;
    }
    // A reference, because a partial read shortens the chunk in place.
    State::Chunk& c = s_->reads.front();
    // A failing chunk is used up by one read, and bytes queued with it through QueueRead() are not
    // delivered.
    if (FAILED(c.status)) {
      HRESULT hr = c.status;
      *detail = c.detail.empty() ? "Scripted read failure." : c.detail;
      s_->reads.pop_front();
      return hr;
    }
    // With "HELLO" queued, a read of 2 gets "HE" and VISA_S_MAX_CNT; a read of 3 then gets "LLO"
    // with the chunk's own status, since a chunk that fits exactly counts as complete.
    if (c.bytes.size() > count) {
      out.Append(std::string_view(c.bytes).substr(0, count));
      c.bytes.erase(0, count);
      return VISA_S_MAX_CNT;
    }
    HRESULT status = c.status;
    // Decided here and not when the reply is queued, because the termination settings come with
    // each read and may differ between sessions.
    if (c.reply) status = settings.termCharEnabled && settings.termChar == '\n' ? VISA_S_TERM_CHAR : S_OK;
    // Must come before pop_front(), which destroys the chunk that c refers to.
    out.Append(c.bytes);
    s_->reads.pop_front();
    return status;
  }

  HRESULT Clear(const Deadline&, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (Lost()) return LostFailure(detail);
    ++s_->clears;
    // Drops scripted read failures too, as they wait in the same queue. The unfinished message
    // goes as well, so its bytes do not lead the next one; the log of writes stays.
    s_->reads.clear();
    s_->message.clear();
    return S_OK;
  }

  // May run more than once, as the destructor calls it too; open_ makes later calls do nothing, so
  // openSessions drops once for each successful open.
  void Close() noexcept override {
    std::lock_guard lock(s_->mutex);
    if (!open_) return;
    open_ = false;
    --s_->openSessions;
    std::erase(s_->sinks, sink_);
  }
  // The scripted instrument lives in the process's memory: a copy of it
  // is as much the process's own as the session.
  void ReleaseCopy() noexcept override { Close(); }

  HRESULT ReadStatusByte(const Deadline&, SHORT* statusByte, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (Lost()) return LostFailure(detail);
    *statusByte = s_->statusByte;
    return S_OK;
  }

  HRESULT AssertTrigger(LONG, const Deadline&, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (Lost()) return LostFailure(detail);
    ++s_->triggers;
    return S_OK;
  }

  Offers Offered() const override {
    std::lock_guard lock(s_->mutex);
    return s_->offers;
  }

  // Scripted failures are looked up before scripted values. S_FALSE says that the test scripted
  // nothing for this attribute.
  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    std::lock_guard lock(s_->mutex);
    for (const auto& f : s_->attributeFailures)
      if (f.first == attribute) return f.second;
    for (const auto& a : s_->attributes)
      if (a.first == attribute) return VariantCopy(value, &a.second);
    return S_FALSE;
  }

  bool TracesCalls() const override { return true; }

  HRESULT OnCall(std::string_view member, std::string_view arguments, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    std::string line(member);
    if (!arguments.empty()) {
      line += ' ';
      line += arguments;
    }
    // Logged before the failure lookup, so a call that is made to fail still shows in Calls().
    s_->calls.push_back(std::move(line));
    auto it = s_->failures.find(member);
    if (it == s_->failures.end()) return S_OK;
    HRESULT hr = it->second.hr;
    *detail = it->second.detail.empty() ? "Scripted failure of " + std::string(member) + "." : it->second.detail;
    // Counts down only from a positive number: 2 becomes 1, then 0 removes the entry and the third
    // call succeeds. An entry at -1 is left alone and keeps failing. Erasing comes last because hr
    // and the detail are read from the entry.
    if (it->second.remaining > 0 && --it->second.remaining == 0) s_->failures.erase(it);
    return hr;
  }

  HRESULT RegisterIn(SHORT space, LONG offset, int bytes, std::uint32_t* value, std::string*) override {
    std::lock_guard lock(s_->mutex);
    auto it = s_->registers.find({space, offset});
    // A register never set reads as 0. A narrow read takes the low bytes of the value stored at
    // exactly this offset: 0x12345678 reads as 0x78 with bytes = 1 and as 0x5678 with bytes = 2.
    // Four bytes skip the mask, because shifting a 32-bit 1 by 32 is undefined.
    std::uint32_t v = it == s_->registers.end() ? 0 : it->second;
    *value = bytes == 4 ? v : v & ((1u << (8 * bytes)) - 1);
    return S_OK;
  }

  HRESULT RegisterOut(SHORT space, LONG offset, int, std::uint32_t value, std::string*) override {
    std::lock_guard lock(s_->mutex);
    s_->registers[{space, offset}] = value;
    return S_OK;
  }

  HRESULT AllocateShared(LONG size, LONG* offset, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    if (s_->nextShared > 0x7FFFFFFF - size) {
      *detail = "The shared memory is exhausted.";
      return VISA_E_ALLOC;
    }
    *offset = s_->nextShared;
    s_->sharedBlocks[*offset] = size;
    // Rounds the step up to a multiple of 16: a block of 20 bytes at 0x1000 puts the next one at
    // 0x1020, while sharedBlocks keeps the 20.
    s_->nextShared += (size + 15) & ~15;
    return S_OK;
  }

  HRESULT FreeShared(LONG offset, std::string* detail) override {
    std::lock_guard lock(s_->mutex);
    // Only the exact start of a block that is still allocated matches; an offset inside a block,
    // or one already freed, is refused.
    if (s_->sharedBlocks.erase(offset) == 0) {
      *detail = "The offset " + std::to_string(offset) + " was not allocated from the shared memory.";
      return VISA_E_MEM_NSHARED;
    }
    return S_OK;
  }

  // Takes the session's earlier sink out before adding the new one, so a session has at most one
  // in the list. Null just unregisters.
  void SetEventSink(EventSink* sink) override {
    std::lock_guard lock(s_->mutex);
    std::erase(s_->sinks, sink_);
    sink_ = sink;
    if (sink_) s_->sinks.push_back(sink_);
  }

 private:
  // Call with the mutex held, as LoseConnection() changes the generation under it.
  bool Lost() const { return generation_ != s_->generation; }
  HRESULT LostFailure(std::string* detail) const {
    *detail = "The connection to " + OutsideText(s_->name) + " is lost; open the resource again.";
    return VISA_E_CONN_LOST;
  }

  std::shared_ptr<State> s_;
  unsigned generation_ = 0;
  bool open_ = false;
  EventSink* sink_ = nullptr;
};

}  // namespace

// Null means that no living instrument has this name. The lookup compares exact text, so the
// caller must pass the canonical form.
std::unique_ptr<Transport> CreateScriptedTransport(const std::string& canonical) {
  std::lock_guard lock(RegistryMutex());
  auto it = Registry().find(canonical);
  if (it == Registry().end()) return nullptr;
  auto state = it->second.lock();
  if (!state) return nullptr;
  return std::make_unique<ScriptedTransport>(std::move(state));
}

// The names come out sorted, in the key order of std::map.
std::vector<std::string> ScriptedResourceNames() {
  std::lock_guard lock(RegistryMutex());
  std::vector<std::string> names;
  for (const auto& [name, state] : Registry())
    if (!state.expired()) names.push_back(name);
  return names;
}

// ---------------------------------------------------------------------------
// ScriptedInstrument

std::shared_ptr<ScriptedInstrument> ScriptedInstrument::Create(std::string_view resourceName) {
  visa::ResourceName parsed;
  std::string reason;
  if (!ParseResourceName(resourceName, &parsed, &reason))
    throw std::invalid_argument("Invalid resource name '" + std::string(resourceName) + "': " + reason + ".");
  auto state = std::make_shared<State>();
  state->name = parsed.canonical;
  {
    std::lock_guard lock(RegistryMutex());
    // A new name gets an empty weak_ptr here, which counts as expired, so the one test below
    // covers new names and dead entries alike.
    auto& slot = Registry()[parsed.canonical];
    if (!slot.expired())
      throw std::invalid_argument("A scripted instrument is already registered as " + parsed.canonical + ".");
    slot = state;
  }
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<ScriptedInstrument> instrument(new ScriptedInstrument(state));
  state->owner = instrument.get();
  return instrument;
}

ScriptedInstrument::ScriptedInstrument(std::shared_ptr<State> state) : state_(std::move(state)) {}

// An open session keeps the state alive, so the registry entry would not expire by itself; erasing
// it frees the name for another Create(). Such a session can still read what is queued, but its
// messages get no responder. The two mutexes are taken one after the other, not nested.
ScriptedInstrument::~ScriptedInstrument() {
  {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(state_->name);
    if (it != Registry().end() && it->second.lock() == state_) Registry().erase(it);
  }
  std::lock_guard lock(state_->mutex);
  state_->owner = nullptr;
  state_->responder = nullptr;
}

const std::string& ScriptedInstrument::ResourceName() const { return state_->name; }

void ScriptedInstrument::Offer(bool asyncMessage, bool registers, bool sharedRegisters) {
  std::lock_guard lock(state_->mutex);
  state_->offers = Offers{asyncMessage, registers, sharedRegisters};
}

// Open() tests the code with FAILED(), so passing a success code cancels a failure armed earlier.
void ScriptedInstrument::FailOpen(HRESULT failure, std::string detail) {
  std::lock_guard lock(state_->mutex);
  state_->openFailure = failure;
  state_->openDetail = std::move(detail);
}

int ScriptedInstrument::OpenSessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->openSessions;
}

void ScriptedInstrument::QueueRead(std::string_view bytes, HRESULT status) {
  std::lock_guard lock(state_->mutex);
  state_->reads.push_back({std::string(bytes), status, false, {}});
}

void ScriptedInstrument::QueueReply(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  // The S_OK is not final: the reply flag makes ReadTo() choose the status.
  state_->reads.push_back({std::string(text) + "\n", S_OK, true, {}});
}

void ScriptedInstrument::QueueReadFailure(HRESULT failure, std::string detail) {
  std::lock_guard lock(state_->mutex);
  state_->reads.push_back({{}, failure, false, std::move(detail)});
}

std::size_t ScriptedInstrument::QueuedReads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads.size();
}

void ScriptedInstrument::OnMessage(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

std::vector<ScriptedWrite> ScriptedInstrument::Writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

std::string ScriptedInstrument::Written() const {
  std::lock_guard lock(state_->mutex);
  std::string all;
  for (const auto& w : state_->writes) all += w.data;
  return all;
}

// Holds one pending failure: a second call before the next write replaces the first.
void ScriptedInstrument::FailNextWrite(HRESULT failure, std::size_t accepted, std::string detail) {
  std::lock_guard lock(state_->mutex);
  state_->writeFailure = failure;
  state_->writeAccepted = accepted;
  state_->writeDetail = std::move(detail);
}

void ScriptedInstrument::FailCall(std::string_view member, HRESULT failure, int times, std::string detail) {
  std::lock_guard lock(state_->mutex);
  // A count of 0 cancels the scripted failure. Stored as it is, it would fail every call, since
  // OnCall() counts down only from a positive number.
  if (times == 0) {
    state_->failures.erase(std::string(member));
    return;
  }
  state_->failures[std::string(member)] = State::Failure{failure, times, std::move(detail)};
}

// Does not close anything: lost sessions still count in OpenSessions() until their transports
// close.
void ScriptedInstrument::LoseConnection() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
}

std::vector<std::string> ScriptedInstrument::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Queued reads, scripted failures and a half-written message are kept, so a message begun before
// the call still reaches the responder whole.
void ScriptedInstrument::ClearLog() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
  state_->writes.clear();
}

void ScriptedInstrument::SetAttribute(LONG attribute, const VARIANT& value) {
  std::lock_guard lock(state_->mutex);
  // Removing both the old value and the old failure lets the latest of SetAttribute() and
  // FailAttribute() win; GetAttribute() takes the first match and would otherwise keep finding the
  // old entry.
  std::erase_if(state_->attributes, [&](const auto& a) { return a.first == attribute; });
  std::erase_if(state_->attributeFailures, [&](const auto& a) { return a.first == attribute; });
  Variant copy;
  VariantCopy(&copy, &value);
  state_->attributes.emplace_back(attribute, copy);
}

// Takes no lock itself, because SetAttribute() locks the same non-recursive mutex.
void ScriptedInstrument::SetAttributeNumber(LONG attribute, LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  SetAttribute(attribute, v);
}

void ScriptedInstrument::SetAttributeText(LONG attribute, std::string_view value) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(value);
  SetAttribute(attribute, v);
}

void ScriptedInstrument::FailAttribute(LONG attribute, HRESULT failure) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->attributes, [&](const auto& a) { return a.first == attribute; });
  std::erase_if(state_->attributeFailures, [&](const auto& a) { return a.first == attribute; });
  state_->attributeFailures.emplace_back(attribute, failure);
}

void ScriptedInstrument::SetStatusByte(SHORT statusByte) {
  std::lock_guard lock(state_->mutex);
  state_->statusByte = statusByte;
}

int ScriptedInstrument::Triggers() const {
  std::lock_guard lock(state_->mutex);
  return state_->triggers;
}

int ScriptedInstrument::Clears() const {
  std::lock_guard lock(state_->mutex);
  return state_->clears;
}

void ScriptedInstrument::SetRegister(SHORT space, LONG offset, std::uint32_t value) {
  std::lock_guard lock(state_->mutex);
  state_->registers[{space, offset}] = value;
}

std::uint32_t ScriptedInstrument::Register(SHORT space, LONG offset) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->registers.find({space, offset});
  return it == state_->registers.end() ? 0 : it->second;
}

// Works on a copy of the list so that a sink can call back into its transport without deadlocking.
// A sink registered while the event goes out does not get it.
void ScriptedInstrument::RaiseEvent(EventType type, LONG customType) {
  std::vector<EventSink*> sinks;
  {
    std::lock_guard lock(state_->mutex);
    sinks = state_->sinks;
  }
  for (EventSink* sink : sinks) sink->RaiseEvent(type, customType);
}

}  // namespace mezt48::visa
