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
// - takes a device clear as a flush of both directions.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "call_text.h"
#include "stream_transport.h"

namespace mezt48::visa {
namespace {

struct Speed {
  LONG baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

const Speed* FindSpeed(LONG baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return &s;
  return nullptr;
}

// The serial attributes of a session.
struct Line {
  LONG baud = 9600;
  LONG dataBits = 8;
  LONG parity = ASRL_PAR_NONE;
  LONG stopBits = ASRL_STOP_ONE;
  LONG flow = ASRL_FLOW_NONE;
  LONG endIn = ASRL_END_TERMCHAR;
  LONG endOut = ASRL_END_NONE;

  // The bit of a byte that LAST_BIT uses: the highest data bit.
  BYTE LastBit() const { return static_cast<BYTE>(1u << (dataBits - 1)); }
};

// One row per serial attribute: where its value lives, whether it is set
// on the tty, which values this build takes and how a refusal names them.
struct LineAttribute {
  LONG id;
  LONG Line::*field;
  bool onTty;
  bool (*valid)(LONG);
  const char* values;
};

constexpr LineAttribute kLineAttributes[] = {
    {VI_ATTR_ASRL_BAUD, &Line::baud, true, [](LONG v) { return FindSpeed(v) != nullptr; },
     "a standard rate from 50 to 4000000"},
    {VI_ATTR_ASRL_DATA_BITS, &Line::dataBits, true, [](LONG v) { return v >= 5 && v <= 8; }, "5, 6, 7 or 8"},
    {VI_ATTR_ASRL_PARITY, &Line::parity, true, [](LONG v) { return v >= ASRL_PAR_NONE && v <= ASRL_PAR_SPACE; },
     "ASRL_PAR_NONE (0), ODD (1), EVEN (2), MARK (3) or SPACE (4)"},
    {VI_ATTR_ASRL_STOP_BITS, &Line::stopBits, true,
     [](LONG v) { return v == ASRL_STOP_ONE || v == ASRL_STOP_TWO; },
     "ASRL_STOP_ONE (10) or ASRL_STOP_TWO (20); 1.5 stop bits cannot be set on this system"},
    {VI_ATTR_ASRL_FLOW_CNTRL, &Line::flow, true,
     [](LONG v) { return (v & ~(ASRL_FLOW_XON_XOFF | ASRL_FLOW_RTS_CTS)) == 0; },
     "ASRL_FLOW_NONE (0), XON_XOFF (1), RTS_CTS (2) or both (3); DTR/DSR cannot be set on this system"},
    {VI_ATTR_ASRL_END_IN, &Line::endIn, false,
     [](LONG v) { return v == ASRL_END_NONE || v == ASRL_END_LAST_BIT || v == ASRL_END_TERMCHAR; },
     "ASRL_END_NONE (0), LAST_BIT (1) or TERMCHAR (2)"},
    {VI_ATTR_ASRL_END_OUT, &Line::endOut, false, [](LONG v) { return v >= ASRL_END_NONE && v <= ASRL_END_BREAK; },
     "ASRL_END_NONE (0), LAST_BIT (1), TERMCHAR (2) or BREAK (3)"},
};

const LineAttribute* FindLineAttribute(LONG id) {
  for (const LineAttribute& a : kLineAttributes)
    if (a.id == id) return &a;
  return nullptr;
}

// The tty settings for `line`: raw bytes, no modem control, reads that
// never block in the kernel (poll() does the waiting).
void MakeTermios(const Line& line, termios* t) {
  cfmakeraw(t);
  t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t->c_cflag |= CLOCAL | CREAD;
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t->c_cflag |= kSizes[line.dataBits - 5];
  switch (line.parity) {
    case ASRL_PAR_ODD: t->c_cflag |= PARENB | PARODD; break;
    case ASRL_PAR_EVEN: t->c_cflag |= PARENB; break;
    case ASRL_PAR_MARK: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ASRL_PAR_SPACE: t->c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // With parity on, a byte that arrives with a parity error reads as 0.
  if (line.parity != ASRL_PAR_NONE) t->c_iflag |= INPCK;
  if (line.stopBits == ASRL_STOP_TWO) t->c_cflag |= CSTOPB;
  t->c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flow & ASRL_FLOW_XON_XOFF) t->c_iflag |= IXON | IXOFF;
  if (line.flow & ASRL_FLOW_RTS_CTS) t->c_cflag |= CRTSCTS;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  speed_t speed = FindSpeed(line.baud)->code;
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
}

class SerialTransport final : public StreamTransport {
 public:
  ~SerialTransport() override { Close(); }

  HRESULT Open(const ResourceName& name, const Deadline&, std::string* detail) override {
    std::string path = name.path;
    if (path.empty()) {
      if (name.board < 1) {
        *detail = "Cannot open '" + name.canonical + "': ASRL" + std::to_string(name.board) +
                  " names no serial port (ASRL1 is /dev/ttyS0, ASRL2 /dev/ttyS1, ...; a device is named by its "
                  "path as ASRL/dev/ttyUSB0::INSTR).";
        return VISA_E_RSRC_NFOUND;
      }
      path = "/dev/ttyS" + std::to_string(name.board - 1);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      *detail = "Cannot open the serial device " + path + " of '" + name.canonical + "': " + ErrnoText(error) + ".";
      return error == EBUSY ? VISA_E_RSRC_BUSY : VISA_E_RSRC_NFOUND;
    }
    if (!isatty(fd)) {
      ::close(fd);
      *detail = "Cannot open '" + name.canonical + "': " + path + " is not a serial device.";
      return VISA_E_RSRC_NFOUND;
    }
    // One session at a time: the lock keeps out other sessions and
    // cooperating programs, TIOCEXCL any other opener without privileges.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
      int error = errno;
      ::close(fd);
      *detail = "Cannot open '" + name.canonical + "': the serial device " + path +
                (error == EWOULDBLOCK ? std::string(" is in use by another session or program.")
                                      : " cannot be locked: " + ErrnoText(error) + ".");
      return error == EWOULDBLOCK ? VISA_E_RSRC_BUSY : VISA_E_RSRC_NFOUND;
    }
    ioctl(fd, TIOCEXCL);
    Attach(fd, "serial device " + path);
    HRESULT hr = ApplyLine(line_, detail);
    if (FAILED(hr)) {
      Close();
      return hr;
    }
    // Bytes that arrived before the session are no reply to it.
    tcflush(fd, TCIOFLUSH);
    return S_OK;
  }

  void Close() override {
    if (Fd() >= 0) ioctl(Fd(), TIOCNXCL);
    StreamTransport::Close();
  }

  HRESULT Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline, std::size_t* written,
                std::string* detail) override {
    const Line line = Snapshot();
    if (!settings.end || line.endOut == ASRL_END_NONE || (data.empty() && line.endOut == ASRL_END_LAST_BIT))
      return StreamTransport::Write(data, settings, deadline, written, detail);
    // END as the line carries it.
    std::string message(data);
    if (line.endOut == ASRL_END_TERMCHAR) message += static_cast<char>(settings.termChar);
    if (line.endOut == ASRL_END_LAST_BIT) message.back() = static_cast<char>(message.back() | line.LastBit());
    HRESULT hr = StreamTransport::Write(message, settings, deadline, written, detail);
    // The caller counts its own bytes, not the termination character added.
    if (*written > data.size()) *written = data.size();
    if (SUCCEEDED(hr) && line.endOut == ASRL_END_BREAK) {
      tcdrain(Fd());
      if (tcsendbreak(Fd(), 0) < 0) {
        *detail = "Sending a break on the " + Peer() + " failed: " + ErrnoText(errno) + ".";
        return VISA_E_IO;
      }
    }
    return hr;
  }

  HRESULT Read(std::size_t count, const ReadSettings& settings, const Deadline& deadline, std::string* out,
               std::string* detail) override {
    const Line line = Snapshot();
    ReadSettings ends = settings;
    if (line.endIn == ASRL_END_TERMCHAR) ends.termCharEnabled = true;
    if (line.endIn == ASRL_END_LAST_BIT) ends.endBits = line.LastBit();
    HRESULT hr = StreamTransport::Read(count, ends, deadline, out, detail);
    // The termination character as END_IN is END: the read reports the
    // termination character only when the session asked for it.
    if (hr == VISA_S_TERM_CHAR && !settings.termCharEnabled) hr = S_OK;
    return hr;
  }

  HRESULT Clear(const Deadline& deadline, std::string* detail) override {
    if (Fd() >= 0) tcflush(Fd(), TCIOFLUSH);
    return StreamTransport::Clear(deadline, detail);
  }

  HRESULT GetAttribute(LONG attribute, VARIANT* value) override {
    const LineAttribute* a = FindLineAttribute(attribute);
    if (!a) return S_FALSE;
    value->vt = VT_I4;
    value->lVal = Snapshot().*a->field;
    return S_OK;
  }

  HRESULT SetAttribute(LONG attribute, const VARIANT& value, std::string* detail) override {
    const LineAttribute* a = FindLineAttribute(attribute);
    if (!a) return S_FALSE;
    Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) {
      *detail = "The value is not valid for " + AttributeText(attribute).substr(4) + ".";
      return VISA_E_NSUP_ATTR_STATE;
    }
    LONG v = converted.lVal;
    if (!a->valid(v)) {
      *detail = "The value " + std::to_string(v) + " is not supported for " + AttributeText(attribute).substr(4) +
                " of the " + Peer() + ": it takes " + a->values + ".";
      return VISA_E_NSUP_ATTR_STATE;
    }
    std::lock_guard lock(lineMutex_);
    Line changed = line_;
    changed.*a->field = v;
    if (a->onTty) {
      HRESULT hr = ApplyLine(changed, detail);
      if (FAILED(hr)) return hr;
    }
    line_ = changed;
    return S_OK;
  }

 private:
  Line Snapshot() {
    std::lock_guard lock(lineMutex_);
    return line_;
  }

  HRESULT ApplyLine(const Line& line, std::string* detail) {
    termios t{};
    if (tcgetattr(Fd(), &t) == 0) {
      MakeTermios(line, &t);
      if (tcsetattr(Fd(), TCSANOW, &t) == 0) return S_OK;
    }
    *detail = "The " + Peer() + " could not be set to " + std::to_string(line.baud) + " baud, " +
              std::to_string(line.dataBits) + " data bits: " + ErrnoText(errno) + ".";
    return VISA_E_IO;
  }

  std::mutex lineMutex_;  // line_ is set by attribute calls while I/O runs
  Line line_;
};

}  // namespace

std::unique_ptr<Transport> CreateSerialTransport() { return std::make_unique<SerialTransport>(); }

}  // namespace mezt48::visa
