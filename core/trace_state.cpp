/*
 * Writes the trace as an XML file and hands finished records to the listeners. StartTrace loads
 * the listeners, opens the file and starts the root element; StartElement, WriteAttribute and
 * EndElement then gather text in pending_, which EndRecord sends to the file before it delivers
 * the outermost record and checks the file's size. The status, the stop request and the count of
 * open records together decide when the file may end: a stop asked for in the middle of a record
 * waits until no record is open. Helpers for the clock, error codes, escaping and paths come
 * first.
 */
#include "core/trace_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "base/ascii_text.h"
#include "base/messages.h"
#include "core/option_string.h"
#include "mezt48/platform/com.h"
#include "mezt48/platform/comcat.h"
#include "mezt48/platform/iviconfig.h"
#include "mezt48/trace_listener.h"
#include "platform/regular_file.h"

namespace mezt48 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class SystemEnvironment final : public CTraceEnvironment {
 public:
  std::int64_t Now() override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  bool LocalTime(std::int64_t seconds, std::tm* out) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
  }
  TimeOfDay LocalTimeOfDay() override {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    TimeOfDay out;
    // Where the conversion fails, hour, minute and second keep the values TimeOfDay starts with;
    // the milliseconds are still filled in, as they need no time zone.
    if (localtime_r(&t, &tm)) {
      out.hour = tm.tm_hour;
      out.minute = tm.tm_min;
      out.second = tm.tm_sec;
    }
    out.millisecond = static_cast<int>(ms % 1000);
    return out;
  }
  std::uint64_t Counter() override {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences of two readings
    // are usable as durations. The unit is the nanosecond, which CounterFrequency has to match
    // with 1000000000 per second.
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
  }
  std::uint64_t CounterFrequency() override { return 1000000000u; }
  std::uint32_t ThreadId() override { return static_cast<std::uint32_t>(gettid()); }
  // The caller's own in a child of fork() too.
  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(CurrentProcessId()); }
};

// The Win32 error code closest to an errno value of a failed file creation.
std::uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

bool IsRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one. A path that cannot be
  // examined gives false, like a missing one.
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Length of the well-formed UTF-8 sequence at `p` (0 when malformed), with
// its code point.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t n, std::uint32_t* cp) {
  unsigned char c = p[0];
  std::size_t len;
  // The range allowed for the second byte. Some lead bytes narrow it below, which keeps out
  // overlong forms, surrogates and code points above U+10FFFF; later bytes use the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    *cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    *cp = c & 0x0Fu;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    *cp = c & 0x07u;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed. A whole one gathers six bits
  // per further byte: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = p[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    *cp = (*cp << 6) | (b & 0x3Fu);
  }
  return len;
}

}  // namespace

CTraceEnvironment& SystemTraceEnvironment() {
  static SystemEnvironment environment;
  return environment;
}

// ---------------------------------------------------------------------------
// Texts and paths

namespace {

// Hands `text` as XML attribute data to `out`, part by part: runs of the
// text as they stand and the references in place of what they replace.
template <class Out>
void ForEachXmlEscapedPart(std::string_view text, Out&& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The bytes from start up to i are a run that needs no change and has not been handed out yet.
  // For a<b the parts are a, then the reference for the bracket, then b.
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] {
    if (i > start) out(text.substr(start, i - start));
  };
  while (i < n) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      std::uint32_t cp = 0;
      std::size_t len = Utf8Sequence(p + i, n - i, &cp);
      // U+FFFE and U+FFFF are well-formed UTF-8, but XML 1.0 does not allow them as characters, so
      // they are replaced as well.
      if (len != 0 && cp != 0xFFFE && cp != 0xFFFF) {
        i += len;
        continue;
      }
      flush();
      out(kReplacement);
      // A malformed sequence gives up one byte only, so the search resumes at the very next byte
      // and a good character there is kept.
      i += len ? len : 1;
      start = i;
      continue;
    }
    std::string_view ref;
    switch (c) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      // Written as references because an XML parser turns a literal tab or line break inside an
      // attribute value into a blank.
      case '\t': ref = "&#9;"; break;
      case '\n': ref = "&#10;"; break;
      case '\r': ref = "&#13;"; break;
      default:
        if (c >= 0x20) {
          ++i;
          continue;
        }
        // The other control characters below 0x20 may not appear in XML 1.0 even as references, so
        // the replacement character stands in for them.
        ref = kReplacement;
    }
    flush();
    out(ref);
    start = ++i;
  }
  flush();
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  ForEachXmlEscapedPart(text, [&](std::string_view part) { out += part; });
}

std::string_view GetFileExtension(std::string_view path) {
  // Only the last path component is searched, so a dot in a folder name does not count: /a.b/trace
  // has no extension. The result includes the dot.
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

std::string CombinePath(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  // An absolute second part wins over the first, as it already says where the file is.
  if (a.empty() || b.front() == '/') return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string CurrentDirectory() {
  // With the error_code form a folder that cannot be determined gives an empty string instead of
  // an exception.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

std::string MakeTraceFilePath(std::string_view name, std::string_view currentDir) {
  std::string path(name);
  // Another extension is kept and .xml added behind it, so run.log becomes run.log.xml. This also
  // means that path is not empty when its first character is read below.
  if (!EqualsIgnoreAsciiCase(GetFileExtension(path), ".xml")) path += ".xml";
  if (path.front() == '/') return path;
  // Only relative names are normalised: ../t with the current folder /data/x gives /data/t.xml.
  return std::filesystem::path(CombinePath(currentDir, path)).lexically_normal().string();
}

std::string MakeDefaultTraceFilePath(std::string_view identifier, const std::tm* localTime,
                                     std::string_view currentDir) {
  std::string name(identifier);
  name += '_';
  char stamp[64];
  // Without a local time, or when the stamp cannot be formatted, the name is just the identifier,
  // an underscore and the extension.
  if (localTime && std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", localTime) > 0) name += stamp;
  name += ".xml";
  return CombinePath(currentDir, name);
}

std::string GetStylesheetFolder(std::string_view companyName) {
  std::string components = CombinePath(GetIviStandardRootDir(), "Components");
  std::string folder = CombinePath(components, companyName);
  // The company's own folder is used only if it exists; the fallback is returned without that
  // check.
  if (IsDirectory(folder)) return folder;
  return CombinePath(components, "Nordale Quantafy");
}

std::string GetStylesheetPath(std::string_view name, std::string_view folder) {
  std::string file(name);
  if (GetFileExtension(file).empty()) file += ".xslt";
  return CombinePath(folder, file);
}

// ---------------------------------------------------------------------------
// Listeners

HRESULT FindTraceListeners(std::vector<ComPtr<IDispatch>>* listeners) {
  ComPtr<ICatInformation> categories;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(categories.GetAddressOf()));
  if (FAILED(hr)) return hr;
  ComPtr<IEnumGUID> classes;
  hr = categories->EnumClassesOfCategories(1, &CATID_Mezt48TraceListener, 0, nullptr, classes.GetAddressOf());
  categories.Reset();
  if (FAILED(hr)) return hr;
  // Success without an enumerator is taken as no listeners.
  if (!classes) return S_OK;
  constexpr ULONG kBatch = 64;
  CLSID ids[kBatch];
  for (;;) {
    ULONG fetched = 0;
    hr = classes->Next(kBatch, ids, &fetched);
    if (FAILED(hr)) break;
    for (ULONG i = 0; i < fetched && i < kBatch; ++i) {
      ComPtr<IUnknown> object;
      // A class that cannot be created, or that offers no IDispatch, is passed over, so that one
      // bad registration does not keep the others from being found.
      if (FAILED(CoCreateInstance(ids[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(object.GetAddressOf()))) ||
          !object)
        continue;
      ComPtr<IDispatch> dispatch;
      if (SUCCEEDED(QueryInterfaceTo(object.Get(), &dispatch)) && dispatch) listeners->push_back(std::move(dispatch));
    }
    // Next gives S_FALSE when it delivers fewer than asked for, so the last, partly filled batch
    // is handled before this test ends the loop.
    if (hr != S_OK || fetched == 0) break;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// CTraceState

CTraceState::CTraceState(CTraceEnvironment& environment)
    : env_(environment), processId_(environment.ProcessId()) {}

CTraceState::~CTraceState() {
  // An exception that left a destructor would end the process, so it stops here.
  try {
    CloseTraceFile();
  } catch (...) {
  }
}

void CTraceState::SetTraceSwitch(bool on) {
  // Turning the switch off asks for the stop at once, but a record still open delays the end of
  // the file. Turning it on starts nothing by itself; that takes StartTrace.
  if (!on && settings.status != TraceSettings::kStopped) RequestStop();
  settings.trace = on;
}

HRESULT CTraceState::StartTrace(std::string_view identifier) {
  try {
    // A trace the switch turned off ends its file first.
    HonourStopRequest();
    openFailure_.clear();
    identifier_ = identifier;
    // The listeners are loaded anew on each start, even with the trace switched off, and a failure
    // here ends the start before a file is touched.
    HRESULT hr = LoadTraceListeners();
    if (FAILED(hr)) return hr;
    if (!settings.trace) return S_OK;
    // A running trace is not restarted, and the file is not replaced while a record is open: the
    // elements in open_ belong to the old file.
    if (settings.status == TraceSettings::kRunning || openRecords_ > 0) return E_UNEXPECTED;
    if (fd_ >= 0) {
      // A full trace: its file ends properly before the new one starts.
      CloseTraceFile();
      settings.status = TraceSettings::kStopped;
      stopRequested_ = false;
    }
    std::int64_t now = env_.Now();
    std::string cwd = CurrentDirectory();
    std::string path;
    if (settings.fileName.empty()) {
      std::tm tm{};
      path = MakeDefaultTraceFilePath(identifier_, env_.LocalTime(now, &tm) ? &tm : nullptr, cwd);
    } else {
      path = MakeTraceFilePath(settings.fileName, cwd);
    }
    hr = OpenTraceFile(path);
    if (FAILED(hr)) return hr;
    // Start time and status change only once the file is open, so a failed open does not leave the
    // trace marked as running.
    startTime_ = now;
    settings.status = TraceSettings::kRunning;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CTraceState::LoadTraceListeners() {
  listeners_.clear();
  listenerBuffer_.clear();
  std::vector<ComPtr<IDispatch>> found;
  // Without a finder there are simply no listeners, which is a success.
  HRESULT hr = finder_ ? finder_(&found) : S_OK;
  if (FAILED(hr)) return hr;
  for (ComPtr<IDispatch>& listener : found)
    if (listener) listeners_.push_back(std::move(listener));
  return S_OK;
}

void CTraceState::RequestStop() {
  stopRequested_ = true;
  HonourStopRequest();
}

void CTraceState::HonourStopRequest() {
  // Called again whenever the stop may have become possible; while a record is open the request
  // stays pending and the file stays open.
  if (!StopPending() || openRecords_ > 0) return;
  CloseTraceFile();
  stopRequested_ = false;
  settings.status = TraceSettings::kStopped;
}

HRESULT CTraceState::OpenTraceFile(const std::string& path) {
  RegularFile file;
  if (!file.Open(path, O_WRONLY | O_CREAT | O_TRUNC)) {
    openFailure_ = "The trace file '";
    AppendOutsideText(path, &openFailure_);
    openFailure_.append("' cannot be created: ").append(file.Why()).append(".");
    // A file refused for what it is (a FIFO, a device) is denied as a folder is.
    return HRESULT_FROM_WIN32(file.Error() != 0 ? Win32ErrorFromErrno(file.Error()) : ERROR_ACCESS_DENIED);
  }
  // From here on this object owns the descriptor, and CloseTraceFile closes it. The opener is
  // noted beside it for the check in Write.
  fd_ = file.Release();
  fileOpener_ = OpeningProcess::Calling();
  filePath_ = path;
  // What an earlier trace left behind is dropped, so that the new file starts with no open element
  // and no leftover text.
  listenerBuffer_.clear();
  listenerCopyLost_ = false;
  pending_.clear();
  open_.clear();
  startTagOpen_ = false;
  Write("<?xml version=\"1.0\"?>\r\n");
  // An empty setting takes the default stylesheet and a bare name is looked for in the stylesheet
  // folder; a path with a slash is used as it stands. The result is stored in the settings, so
  // later traces reuse the resolved path.
  if (settings.stylesheetPath.empty())
    settings.stylesheetPath = GetStylesheetPath("trace.xslt", GetStylesheetFolder(companyName_));
  else if (settings.stylesheetPath.find('/') == std::string::npos)
    settings.stylesheetPath = GetStylesheetPath(settings.stylesheetPath, GetStylesheetFolder(companyName_));
  // The reference is written only when the stylesheet exists, so the trace does not name a missing
  // file.
  if (IsRegularFile(settings.stylesheetPath)) {
    std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\";
    AppendXmlEscaped(line, settings.stylesheetPath);
    line += "\"?>\r\n";
    Write(line);
  }
  // The root element is not copied for the listeners, who receive records only. It stays open
  // until CloseTraceFile ends it.
  StartElement("TraceRecords", false);
  Flush();
  return S_OK;
}

void CTraceState::CloseTraceFile() {
  if (fd_ >= 0) {
    while (!open_.empty()) EndElement(false);
    // The end tags are still in pending_ and Write needs the descriptor, so this comes before the
    // close.
    Flush();
    ::close(fd_);
    fd_ = -1;
  }
  open_.clear();
  listenerBuffer_.clear();
  listenerCopyLost_ = false;
  startTagOpen_ = false;
}

void CTraceState::Write(std::string_view text) noexcept {
  // After fork() the child shares the file and its position with the parent; text written from
  // there would land in the middle of the parent's records.
  if (fileOpener_.IsOther()) return;
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from the first byte not yet written.
  // An interrupted call is repeated.
  while (fd_ >= 0 && done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // failures of the trace are not reported
    done += static_cast<std::size_t>(n);
  }
}

// ---------------------------------------------------------------------------
// Writer: the pieces of one step of a record (a call's start with its
// inputs, or its end) gather in pending_ and go to the file in one write
// when the step is done, so that the start of a call that never returns (a
// hang, a process that dies) is in the file. Where memory runs out, a
// piece goes to the file straight behind what gathered before it (Emit):
// whatever memory is left, each element that starts ends, and the file
// stays well formed.

void CTraceState::Emit(std::string_view text, bool copy) noexcept {
  try {
    pending_ += text;
  } catch (...) {
    // A failed append leaves pending_ as it was, so the earlier text goes out first and this piece
    // right behind it, which keeps their order.
    Flush();
    Write(text);
  }
  if (!copy || listeners_.empty() || listenerCopyLost_) return;
  try {
    listenerBuffer_ += text;
  } catch (...) {
    // The listeners are handed no record cut short (DeliverToListeners).
    listenerCopyLost_ = true;
  }
}

void CTraceState::EmitTabs(std::size_t count, bool copy) noexcept {
  static constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t";
  // Ten tabs, for example, go out as eight and then two; a count of exactly eight skips the loop.
  for (; count > kTabs.size(); count -= kTabs.size()) Emit(kTabs, copy);
  Emit(kTabs.substr(0, count), copy);
}

void CTraceState::Flush() noexcept {
  Write(pending_);
  pending_.clear();
}

void CTraceState::StartElement(std::string_view name, bool copy) {
  // What the element needs kept is made first: where memory runs out for
  // it, nothing is written.
  if (open_.size() == open_.capacity()) open_.reserve(std::max<std::size_t>(8, 2 * open_.capacity()));
  OpenElement element{std::string(name), false};
  // The first child closes its parent's start tag and marks the parent as having children. An
  // empty X in the root thus gives the root's start tag, one tab with X closed in itself, and the
  // root's end tag, each on its own line.
  if (startTagOpen_) {
    Emit(">\r\n", copy);
    if (!open_.empty()) open_.back().hasChildren = true;
  }
  EmitTabs(open_.size(), copy);
  Emit("<", copy);
  Emit(name, copy);
  open_.push_back(std::move(element));
  startTagOpen_ = true;
}

void CTraceState::WriteAttribute(std::string_view name, std::string_view value) noexcept {
  // Once a child has started or the element has ended, the start tag is closed and an attribute
  // would land outside it, so the call does nothing.
  if (!startTagOpen_) return;
  Emit(" ", true);
  Emit(name, true);
  Emit("=\"", true);
  ForEachXmlEscapedPart(value, [&](std::string_view part) { Emit(part, true); });
  Emit("\"", true);
}

void CTraceState::EndElement(bool copy) noexcept {
  if (open_.empty()) return;
  if (!open_.back().hasChildren) {
    Emit("/>\r\n", copy);
  } else {
    EmitTabs(open_.size() - 1, copy);
    Emit("</", copy);
    Emit(open_.back().name, copy);
    Emit(">\r\n", copy);
  }
  open_.pop_back();
  // The parent's start tag was already closed when this element began, so no start tag is open
  // now.
  startTagOpen_ = false;
}

// ---------------------------------------------------------------------------
// Record ends

void CTraceState::EndRecord() {
  // The text reaches the file before the listeners run, so a listener that does not return leaves
  // the record in the file.
  Flush();
  if (openRecords_ > 0) --openRecords_;
  // Only the root is left open, so the outermost record has just ended. Records nested in it reach
  // the listeners as part of its text.
  if (open_.size() == 1) DeliverToListeners();
  PeriodicCheck();
}

void CTraceState::PeriodicCheck() {
  std::int64_t now = env_.Now();
  // Whole minutes are compared: with an interval of 5, 299 seconds count as 4 and skip the check,
  // and 300 seconds let it run. An interval of 0 or less checks at each record end.
  if (settings.saveInterval > 0 && (now - lastCheck_) / 60 < settings.saveInterval) return;
  lastCheck_ = now;
  if (fd_ < 0 || ::fdatasync(fd_) != 0) return;
  struct stat st {};
  // A file of exactly sizeMax bytes is not yet full.
  if (::fstat(fd_, &st) != 0 || st.st_size <= static_cast<off_t>(settings.sizeMax)) return;
  // The file stays open when full; a later StartTrace or a stop ends it.
  if (settings.trace && settings.status != TraceSettings::kStopped) settings.status = TraceSettings::kFull;
}

void CTraceState::DeliverToListeners() {
  // The exchange also clears the mark, so only the record that lost text is withheld and the next
  // one is delivered again.
  if (listeners_.empty() || std::exchange(listenerCopyLost_, false)) {
    listenerBuffer_.clear();
    return;
  }
  std::string text;
  // The buffer is emptied before any listener is called, so that records a listener causes do not
  // run into this one.
  text.swap(listenerBuffer_);
  // The first record's copy begins with the bracket and line break that closed the root's start
  // tag, and each record has leading tabs; the listeners get the text from its first tag on.
  std::size_t lt = text.find('<');
  if (lt == std::string::npos) return;
  BStr record(std::string_view(text).substr(lt));
  BStr identifier(identifier_);
  if (!record.Get() || !identifier.Get()) return;
  // A listener may call the driver again; work on a copy of the list.
  std::vector<ComPtr<IDispatch>> listeners = listeners_;
  for (const ComPtr<IDispatch>& listener : listeners) {
    OLECHAR method[] = u"OnTraceEvent";
    LPOLESTR names[] = {method};
    DISPID id = DISPID_UNKNOWN;
    // A listener without this method is passed over, and the others are still called.
    if (FAILED(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) continue;
    // Positional arguments are passed last one first.
    VARIANT args[4] = {};
    // In the method's own order the arguments are the process id, the identifier, the number 1 and
    // the record. The strings stay owned by record and identifier, so the arguments are not
    // cleared after the call.
    args[0].vt = VT_BSTR;
    args[0].bstrVal = record.Get();
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    args[2].vt = VT_BSTR;
    args[2].bstrVal = identifier.Get();
    args[3].vt = VT_UI4;
    args[3].ulVal = processId_;
    DISPPARAMS params{args, nullptr, 4, 0};
    Variant result;
    EXCEPINFO exception{};
    UINT argError = 0;
    listener->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception, &argError);
    // The caller of Invoke owns the strings of the exception record; SysFreeString does nothing
    // for those left null. The call's result is not looked at, so a failing listener does not stop
    // the rest.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
}

}  // namespace mezt48
