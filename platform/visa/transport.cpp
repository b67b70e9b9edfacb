/*
 * Holds what the transports share: deadlines, the sink a read fills, the start of a reply kept
 * after a timed-out read, the base class's default answers, and the choice of a transport for a
 * resource name. CreateTransport tries a scripted transport first, then walks a table in which the
 * first matching row decides. A Deadline made from a time-out starts counting when it is first
 * asked for its time, not when it is made. HeldStart gathers bytes through Add and hands them out
 * through Serve or TakeWhole.
 */
#include "transport.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mezt48::visa {

// The text is cut before OutsideText sees it, so the limit counts raw bytes. A text of exactly
// kShownStart bytes gets no dots.
std::string ShownStart(std::string_view text) {
  return OutsideText(text.substr(0, kShownStart)) + (text.size() > kShownStart ? "..." : "");
}

// Why a read with no reply due fails.
HRESULT WrittenMessages::NothingDue(const std::string& peer, std::string* detail) const {
  // Means something only when Terminator() is not negative, which the condition below checks
  // before end is used.
  const char end = static_cast<char>(scan.Terminator());
  if (open && scan.Asks() && scan.Terminator() >= 0) {
    // The caller's own message holds a query but has not ended (another
    // call's message or read would have ended it before it got here).
    *detail = "The message written to " + peer + " (\"" + ShownStart(start) + "\") has no " +
              (end == '\n' ? "line feed" : "termination character") +
              " at its end yet, so the instrument has not taken it and owes no reply: write the rest of it, or end "
              "it with \"" + OutsideText(std::string(1, end)) + "\".";
    return VISA_E_TMO;
  }
  *detail = "No reply is due from " + peer +
            ": the replies to the queries written have been read or given up, so nothing that comes can be this "
            "read's.";
  return VISA_E_TMO;
}

void HeldStart::Begin(std::size_t keep) {
  Clear();
  active_ = true;
  keep_ = keep;
}

void HeldStart::Add(std::string_view bytes) {
  if (bytes.empty()) return;
  // Set before the limit is applied, so last_ is the last byte that came, even when that byte is
  // not kept.
  last_ = bytes.back();
  // The min keeps the unsigned subtraction from wrapping. With keep_ 10 and 8 bytes held, 5 more
  // leave room for 2: those are appended, and cut_ records the loss of the other 3.
  const std::size_t room = keep_ - std::min(keep_, start_.size());
  if (bytes.size() > room) cut_ = true;
  start_.append(bytes.substr(0, room));
}

// S_FALSE means the held bytes do not finish the read. A whole read then has had nothing taken
// from here; any other has got the held bytes, with *count lowered by their number.
HRESULT HeldStart::Serve(std::size_t* count, const ReadSettings& settings, const std::string& peer, ReadSink* out,
                         std::string* detail) {
  // A read that is not whole wants all there is.
  const std::size_t wants = settings.wholeReply ? std::min(*count, settings.wholeKeep) : static_cast<std::size_t>(-1);
  // With keep_ 100 and bytes dropped, a whole read of 100 passes and one of 101 fails. A read that
  // is not whole fails here whatever its count.
  if (cut_ && wants > keep_) {
    *detail = "A read that kept at most " + std::to_string(keep_) + " bytes of the reply from " + peer +
              " timed out, and the reply's bytes beyond them were dropped as they came: a read of more cannot have "
              "it whole. Read at most " + std::to_string(keep_) + " bytes of it, or send the query again.";
    return VISA_E_IO;
  }
  if (settings.wholeReply) return S_FALSE;
  // The bytes held, in order: through the first that ends a line, or the
  // read's count of them.
  const std::size_t window = std::min(*count, start_.size());
  const char* last = FindLineEnd(start_.data(), start_.data() + window, settings);
  const std::size_t n = last ? static_cast<std::size_t>(last - start_.data()) + 1 : window;
  // Must be worked out before the erase below, because last points into start_. After the erase
  // last is only tested for null.
  const bool atTermChar = last && settings.termCharEnabled && static_cast<BYTE>(*last) == settings.termChar;
  // Compares with the count as asked, so it has to come before *count is lowered.
  const bool ends = last || n == *count;
  out->Append(std::string_view(start_).substr(0, n));
  start_.erase(0, n);
  *count -= n;
  if (start_.empty()) Clear();
  if (!ends) return S_FALSE;
  return atTermChar ? VISA_S_TERM_CHAR : last ? S_OK : VISA_S_MAX_CNT;
}

// Bytes held beyond keep are discarded, not left for a later read.
void HeldStart::TakeWhole(std::size_t keep, ReadSink* out) {
  out->Append(std::string_view(start_).substr(0, std::min(keep, start_.size())));
  Clear();
}


Deadline Deadline::After(LONG timeoutMs) {
  Deadline d;
  d.timeoutMs_ = timeoutMs;
  d.infinite_ = timeoutMs == VISA_TMO_INFINITE;
  return d;
}

// An infinite timeoutMs wins over the given time: At() then returns the maximum.
Deadline Deadline::Until(Clock::time_point at, LONG timeoutMs) {
  Deadline d = After(timeoutMs);
  d.at_ = at;
  d.fixed_ = true;
  return d;
}

// The first call fixes the end, and later calls return that same time. A negative time-out counts
// as zero.
Clock::time_point Deadline::At() const {
  if (infinite_) return Clock::time_point::max();
  if (!fixed_) {
    at_ = Clock::now() + std::chrono::milliseconds(std::max<LONG>(timeoutMs_, 0));
    fixed_ = true;
  }
  return at_;
}

timespec TimeUntil(Clock::time_point at) {
  auto left = std::max(at - Clock::now(), Clock::duration::zero());
  // A long wait ends early by kLastStretch, so a caller must look at the clock and wait again for
  // the rest. A wait of at most twice that is not shortened.
  if (left > 2 * kLastStretch) left -= kLastStretch;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

// Null stands for a wait without end, as ppoll() takes it. Otherwise the result points to the
// caller's room, which must outlive its use.
const timespec* Deadline::PollTime(timespec* room) const {
  if (infinite_) return nullptr;
  *room = TimeUntil(At());
  return room;
}

// Gives milliseconds as poll() takes them, with -1 for no limit. Like At(), the first call starts
// the time.
int Deadline::MsLeft() const {
  if (infinite_) return -1;
  Clock::time_point now = Clock::now();
  if (!fixed_) {
    at_ = now + std::chrono::milliseconds(std::max<LONG>(timeoutMs_, 0));
    fixed_ = true;
    return std::max<LONG>(timeoutMs_, 0);
  }
  auto left = at_ - now;
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up: 0.3 ms left gives 1, where 0 would make poll() return at once before the deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}


// Without memory_ the buffer cannot grow. Growth doubles the room up to most_: with room_ 100,
// size_ 90, most_ 150 and n 20, the new room is 150. On failure bytes_ and room_ stay as they
// were.
bool ReadSink::Reserve(std::size_t n, bool exact) {
  if (n <= room_ - size_) return true;
  if (!memory_ || n > most_ - size_) return false;
  const std::size_t room = exact ? size_ + n : std::min(most_, std::max(size_ + n, 2 * room_));
  char* bytes = memory_->Grow(room);
  if (!bytes) return false;
  bytes_ = bytes;
  room_ = room;
  return true;
}

void ReadSink::Append(std::string_view more) {
  if (text_) {
    text_->append(more);
    return;
  }
  // The request is trimmed to most_, so bytes past that limit are dropped silently, while a failed
  // growth throws.
  if (memory_ && !Reserve(std::min(more.size(), most_ - size_))) throw std::bad_alloc();
  const std::size_t n = std::min(more.size(), room_ - size_);
  if (n > 0) std::memcpy(bytes_ + size_, more.data(), n);
  size_ += n;
}

HRESULT Transport::ReadStatusByte(const Deadline&, SHORT*, std::string* detail) {
  *detail = "Reading the status byte needs the IEEE 488.2 strings protocol (IOProtocol 4) on this resource.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::AssertTrigger(LONG, const Deadline&, std::string* detail) {
  *detail = "Asserting a trigger needs the IEEE 488.2 strings protocol (IOProtocol 4) on this resource.";
  return VISA_E_NSUP_OPER;
}

// S_FALSE tells the caller that the transport does not handle this attribute, as opposed to a
// failure.
HRESULT Transport::GetAttribute(LONG, VARIANT*) { return S_FALSE; }

HRESULT Transport::SetAttribute(LONG, const VARIANT&, std::string*) { return S_FALSE; }

HRESULT Transport::OnCall(std::string_view, std::string_view, std::string*) { return S_OK; }

HRESULT Transport::RegisterIn(SHORT, LONG, int, std::uint32_t*, std::string* detail) {
  *detail = "The resource offers no register access.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::RegisterOut(SHORT, LONG, int, std::uint32_t, std::string* detail) {
  *detail = "The resource offers no register access.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::AllocateShared(LONG, LONG*, std::string* detail) {
  *detail = "The resource offers no shared memory.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::FreeShared(LONG, std::string* detail) {
  *detail = "The resource offers no shared memory.";
  return VISA_E_NSUP_OPER;
}

void Transport::SetEventSink(EventSink*) {}

namespace {

// HiSLIP devices are named "hislip0", "hislip1", ...
bool IsHislip(const ResourceName& name) {
  std::string_view device = name.device;
  if (device.size() < 6) return false;
  // Setting bit 0x20 folds ASCII capitals to small letters, so "HISLIP0" matches too. Whatever
  // follows the six letters is not checked.
  for (std::size_t i = 0; i < 6; ++i)
    if ((device[i] | 0x20) != "hislip"[i]) return false;
  return true;
}

// The transport table: one row per interface and resource class (and, where
// a class has several protocols, the names of one). A row without a factory
// names what this build cannot open.
struct TransportRow {
  SHORT interfaceType;
  const char* resourceClass;                  // null: every class of the interface
  bool (*matches)(const ResourceName& name);  // null: every name of the class
  std::unique_ptr<Transport> (*create)();
  const char* unsupported;
};

// Order matters: the HiSLIP row must stay above the general TCPIP INSTR row, or those names would
// reach CreateVxi11Transport.
constexpr TransportRow kTransports[] = {
    {INTF_TCPIP, "SOCKET", nullptr, &CreateTcpSocketTransport, nullptr},
    {INTF_TCPIP, "INSTR", &IsHislip, nullptr, "HiSLIP instrument resources (TCPIP::host::hislip0::INSTR)"},
    {INTF_TCPIP, "INSTR", nullptr, &CreateVxi11Transport, nullptr},
    {INTF_ASRL, "INSTR", nullptr, &CreateSerialTransport, nullptr},
    {INTF_USB, nullptr, nullptr, nullptr, "USB resources"},
    {INTF_GPIB, nullptr, nullptr, nullptr, "GPIB resources"},
};

}  // namespace

// On success *hr and *detail are left untouched; on a null result both are set.
std::unique_ptr<Transport> CreateTransport(const ResourceName& name, HRESULT* hr, std::string* detail) {
  if (auto scripted = CreateScriptedTransport(name.canonical)) return scripted;
  for (const TransportRow& row : kTransports) {
    if (row.interfaceType != name.interfaceType) continue;
    if (row.resourceClass && name.resourceClass != row.resourceClass) continue;
    if (row.matches && !row.matches(name)) continue;
    if (row.create) return row.create();
    *hr = VISA_E_NIMPL_OPER;
    *detail =
        "Cannot open '" + OutsideText(name.canonical) + "': " + row.unsupported + " are not supported by this build.";
    return nullptr;
  }
  *hr = VISA_E_NIMPL_OPER;
  *detail = "Cannot open '" + OutsideText(name.canonical) + "': " + name.resourceClass + " resources of " +
            name.interfaceName + " are not supported by this build.";
  return nullptr;
}

}  // namespace mezt48::visa
