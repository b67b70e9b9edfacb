// The driver's method-trace state: the trace file, its settings and the
// listeners. Each driver object owns one from construction on.
#pragma once

#include <cstdint>
#include <string>

namespace mezt48 {

// The trace settings, written by the DriverSetup keys of the option string;
// they last over Close and the next Initialize.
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
  CTraceState() = default;
  CTraceState(const CTraceState&) = delete;
  CTraceState& operator=(const CTraceState&) = delete;

  TraceSettings settings;
};

}  // namespace mezt48
