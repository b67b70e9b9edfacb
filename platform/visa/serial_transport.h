// Serial resources: ASRL<n>::INSTR is /dev/ttyS<n-1>; ASRL/dev/ttyUSB0::INSTR
// (or ASRL::/dev/ttyUSB0::INSTR) names the device by its path. A byte
// stream (see stream_transport.h) over the tty device that
// - is opened for this session alone: a second open, from this process or
//   another, fails with VISA_E_RSRC_BUSY while the first is open;
// - runs in raw mode with VISA's defaults (9600 baud, 8N1, no flow control)
//   until the serial attributes change them, which takes effect on the line
//   at once;
// - waits with poll() for every read and write, bounded by the session's
//   time-out;
// - ends reads at the termination character (END_IN TERMCHAR, VISA's
//   default) or at a byte with its highest data bit set (END_IN LAST_BIT),
//   and sends END as END_OUT says;
// - takes a device clear as a flush of both directions: what has arrived is
//   discarded (the replies still due are given up, as on a socket) and what has
//   not been sent yet is dropped.
#pragma once

#include <mutex>

#include "serial_line.h"
#include "stream_transport.h"

namespace mezt48::visa {

class SerialTransport : public StreamTransport {
 public:
  ~SerialTransport() override;

  HRESULT Open(const ResourceName& name, const Deadline& deadline, std::string* detail) override;
  void Close() noexcept override;
  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline, std::size_t* written,
                std::string* detail) override;
  HRESULT Clear(const Deadline& deadline, std::string* detail) override;
  HRESULT GetAttribute(LONG attribute, VARIANT* value) override;
  HRESULT SetAttribute(LONG attribute, const VARIANT& value, std::string* detail) override;

 protected:
  std::string EndMessage(std::string text, const WriteSettings& settings) override;
  ReadSettings ReadEnds(const ReadSettings& settings) override;
  // One count of the bytes in a queue of the line (as ioctl(2) with
  // TIOCOUTQ, the output not sent yet, or TIOCINQ, the input not read):
  // 0, or -1 with errno set.
  virtual int CountQueued(unsigned long queue, int* bytes);

 private:
  SerialLine Snapshot();
  int ApplyLine(const SerialLine& line);

  std::mutex lineMutex_;  // line_ is set by attribute calls while I/O runs
  SerialLine line_;
};

}  // namespace mezt48::visa
