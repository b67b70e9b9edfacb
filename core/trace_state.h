// The driver's method-trace state: the trace file, its settings and the
// listeners. Each driver object owns one from construction on.
#pragma once

namespace mezt48 {

class CTraceState {
 public:
  CTraceState() = default;
  CTraceState(const CTraceState&) = delete;
  CTraceState& operator=(const CTraceState&) = delete;
};

}  // namespace mezt48
