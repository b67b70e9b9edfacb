// The driver's XML method trace: the trace file with its settings, the XML
// writer every record is built with, and the trace listeners.
//
// Each driver object owns one CTraceState; its Steps write into their
// driver's. The state is used on the thread of the member call being
// traced, under that call's object lock; it has no lock of its own.
//
// File layout: the declaration line, an optional stylesheet line, the root
// element "TraceRecords" and one "Method" element per top-level call, each
// line ending in "\r\n", nested elements indented by one tab per level,
// childless elements closed with "/>". The writer keeps no text between the
// steps of a record: a call's start with its inputs goes to the file in one
// write before the call runs, its end in one write when it returns, so the
// start of a call that hangs, or of one in a process that dies, is in the
// file. The file is flushed to disk at the periodic check. Writes
// that fail (a full disk) are not reported: the file is then cut short, and
// no member's result depends on the trace.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/process.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

namespace mezt48 {

// Clock, local time and ids as the trace records them. The system's is the
// default; tests give their own to get fixed texts.
class CTraceEnvironment {
 public:
  struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
  };

  virtual ~CTraceEnvironment() = default;
  // Wall-clock time, seconds since 1970.
  virtual std::int64_t Now() = 0;
  // The local time of `seconds` (since 1970); false when it cannot be had.
  virtual bool LocalTime(std::int64_t seconds, std::tm* out) = 0;
  // The local time of day now, to the millisecond.
  virtual TimeOfDay LocalTimeOfDay() = 0;
  // A monotonic high-resolution counter and its ticks per second.
  virtual std::uint64_t Counter() = 0;
  virtual std::uint64_t CounterFrequency() = 0;
  // The operating system's ids of the calling thread and of the process.
  virtual std::uint32_t ThreadId() = 0;
  virtual std::uint32_t ProcessId() = 0;
};

// The system's clock and ids (process-wide, stateless).
CTraceEnvironment& SystemTraceEnvironment();

// Finds the trace listeners: fills the list or returns a failure.
using TraceListenerFinder = std::function<HRESULT(std::vector<ComPtr<IDispatch>>* listeners)>;
// The system's: one instance of each class of the trace-listener category
// (CATID_Mezt48TraceListener) that requires no category and answers
// IDispatch; classes that cannot be created or lack IDispatch are skipped.
HRESULT FindTraceListeners(std::vector<ComPtr<IDispatch>>* listeners);

// The trace settings, written by the DriverSetup keys of the option string
// (and the status, which the trace state keeps); they last over Close and
// the next Initialize.
struct TraceSettings {
  enum Status : std::int32_t { kRunning = 0, kStopped = 1, kFull = 2 };
  std::string fileName;        // "TraceName"
  std::string stylesheetPath;  // "TraceTransform"
  std::int32_t status = kStopped;
  bool trace = false;              // "Trace"
  std::int32_t sizeMax = 1000000;  // "TraceSizeMax", bytes
  bool array = false;              // "TraceArray"
  std::int32_t arraySizeMax = 10;  // "TraceArraySizeMax"
  std::int32_t saveInterval = 1;   // "TraceSaveInterval", minutes
};

class CTraceState {
 public:
  explicit CTraceState(CTraceEnvironment& environment = SystemTraceEnvironment());
  // Closes an open trace file with its closing tags and releases the
  // listeners.
  ~CTraceState();
  CTraceState(const CTraceState&) = delete;
  CTraceState& operator=(const CTraceState&) = delete;

  // --- Settings (the DriverSetup keys, which write them directly):
  //   trace           "Trace"; switching it off stops a running or full
  //                   trace: its file is closed properly at the next use of
  //                   the trace state (SetTraceSwitch does it at once);
  //   fileName        "TraceName"; empty gives a name from the driver's
  //                   identifier and the date and time;
  //   stylesheetPath  "TraceTransform"; empty gives "trace.xslt" in the
  //                   stylesheet folder; replaced by the resolved path when
  //                   a file is created;
  //   sizeMax         "TraceSizeMax", bytes, compared at the periodic check;
  //   array           "TraceArray": array elements as "Element" children;
  //   arraySizeMax    "TraceArraySizeMax": at most this many per array;
  //   saveInterval    "TraceSaveInterval", minutes between flushes and size
  //                   checks (0 or less: at every record end);
  //   status          running, stopped or full.
  TraceSettings settings;

  // "Trace": switching it off always succeeds; a running or full trace stops
  // (its file closed properly) at once, or at the end of the record in
  // progress.
  void SetTraceSwitch(bool on);

  // --- Starting and stopping.
  // Called by Initialize after the configuration was applied: looks up the
  // listeners (replacing those of an earlier start) and, when the Trace
  // switch is on, creates the trace file. E_UNEXPECTED while the trace runs;
  // a full trace's file is closed properly and replaced. The failure of the
  // category lookup, or of creating the file (a Win32 error as an HRESULT),
  // is returned; for the file, OpenFailure() then says which file and why.
  HRESULT StartTrace(std::string_view identifier);
  // Why the last StartTrace could not create its file ("The trace file
  // '/x/run1.xml' cannot be created: No such file or directory."); empty
  // after a start that created it.
  const std::string& OpenFailure() const { return openFailure_; }
  // Replaces the listeners with those the finder gives (on failure the list
  // stays empty).
  HRESULT LoadTraceListeners();
  // Where the listeners come from (FindTraceListeners unless replaced).
  void SetListenerFinder(TraceListenerFinder finder) { finder_ = std::move(finder); }
  // Stops the trace: the root element is closed and the file with it, now
  // when no record is open, else at the end of the outermost open record
  // (Close's own record is therefore the last one in the file).
  void RequestStop();
  // A stop to honour: requested, or the status set to stopped while the
  // file is still open.
  bool StopPending() const { return stopRequested_ || (fd_ >= 0 && settings.status == TraceSettings::kStopped); }
  TraceSettings::Status Status() const { return static_cast<TraceSettings::Status>(settings.status); }
  bool IsRunning() const { return settings.status == TraceSettings::kRunning; }

  // --- What the trace knows.
  const std::string& Identifier() const { return identifier_; }
  // The path of the trace file last created (empty before the first).
  const std::string& FilePath() const { return filePath_; }
  bool FileOpen() const { return fd_ >= 0; }
  std::int64_t StartTime() const { return startTime_; }
  std::uint32_t ProcessId() const { return processId_; }
  std::size_t ListenerCount() const { return listeners_.size(); }
  CTraceEnvironment& Environment() const { return env_; }

  // --- XML writer. Each adds to the current step's text (see Flush) and,
  // while listeners exist and `copy` is set, to the text kept for them;
  // where memory runs out, to the file at once (Emit).
  // Opens an element; its start tag stays open for attributes. Where
  // memory runs out for what it keeps, it throws std::bad_alloc having
  // written nothing.
  void StartElement(std::string_view name, bool copy);
  // ` name="value"` with the value escaped; only while a start tag is open.
  void WriteAttribute(std::string_view name, std::string_view value) noexcept;
  // Closes the innermost element: "/>" without children, else a closing tag.
  void EndElement(bool copy) noexcept;
  std::size_t OpenElementCount() const { return open_.size(); }
  // Hands what the current step of a record wrote to the file, in one write.
  void Flush() noexcept;

  // --- Record bookkeeping (CMethodTrace).
  void BeginRecord() { ++openRecords_; }
  // After a record's "Method" element ended: delivers a top-level record to
  // the listeners, hands pending text to the system and runs the periodic
  // flush and size check.
  void EndRecord();
  // Honours a stop request once no record is open.
  void HonourStopRequest();

 private:
  HRESULT OpenTraceFile(const std::string& path);
  void CloseTraceFile();
  // One system write of `text` to the file (repeated for a partial write).
  void Write(std::string_view text) noexcept;
  // Adds `text` to the step's text, and copies it for the listeners when
  // `copy` is set. Takes no memory where there is none: the step's text then
  // goes to the file, `text` straight behind it, and the listeners' copy of
  // the record is dropped (listenerCopyLost_).
  void Emit(std::string_view text, bool copy) noexcept;
  void EmitTabs(std::size_t count, bool copy) noexcept;
  void DeliverToListeners();
  void PeriodicCheck();

  struct OpenElement {
    std::string name;
    bool hasChildren;
  };

  CTraceEnvironment& env_;
  std::string identifier_;
  // The company folder below the IVI "Components" folder where the default
  // stylesheet lives.
  std::string companyName_ = "Melcaro";
  std::string filePath_;
  bool stopRequested_ = false;
  std::int64_t startTime_ = 0;
  std::int64_t lastCheck_ = 0;
  std::uint32_t processId_ = 0;
  bool startTagOpen_ = false;
  int openRecords_ = 0;
  int fd_ = -1;
  // The process that opened the file: the copy of a trace that fork() gave
  // another process writes nothing into it (Write), not even at its close.
  OpeningProcess fileOpener_;
  std::string pending_;         // the current step's pieces, until Flush
  std::string openFailure_;     // why the file could not be created
  std::string listenerBuffer_;  // copied for the listeners since the last delivery
  bool listenerCopyLost_ = false;  // memory ran out for a piece of that copy
  std::vector<OpenElement> open_;
  std::vector<ComPtr<IDispatch>> listeners_;
  TraceListenerFinder finder_ = FindTraceListeners;
};

// --- Paths and texts of the trace (usable on their own).

// The extension of the final path element, from its last "." ("" if none).
std::string_view GetFileExtension(std::string_view path);
// `name` with ".xml" appended unless its extension is ".xml" in any case; a
// relative name is placed in `currentDir`.
std::string MakeTraceFilePath(std::string_view name, std::string_view currentDir);
// "<identifier>_<YYYY-MM-DD_HH-MM-SS>.xml" of `localTime` (no time part when
// null) in `currentDir`.
std::string MakeDefaultTraceFilePath(std::string_view identifier, const std::tm* localTime,
                                     std::string_view currentDir);
// "<IVI root>/Components/<company>" (the root as GetIviStandardRootDir of
// mezt48/platform/iviconfig.h reads it from the registry), or ".../Components/Nordale Quantafy"
// when the company's folder does not exist.
std::string GetStylesheetFolder(std::string_view companyName);
// `name` (".xslt" added when it has no extension) in `folder`.
std::string GetStylesheetPath(std::string_view name, std::string_view folder);
// `b` joined to `a` with one "/" ("b" alone when it is absolute or `a` is
// empty).
std::string CombinePath(std::string_view a, std::string_view b);
// The process's current folder ("" when it cannot be read).
std::string CurrentDirectory();

// Appends `text` (UTF-8) as XML character data fit for a double-quoted
// attribute: & < > " as references, tab, line feed and carriage return as
// character references, and every character XML 1.0 forbids (other control
// characters, U+FFFE, U+FFFF) and every malformed UTF-8 byte as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace mezt48
