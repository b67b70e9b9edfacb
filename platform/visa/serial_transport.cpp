// The serial transport (serial_transport.h).
#include "serial_transport.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "call_text.h"

namespace mezt48::visa {
namespace {

// The name of group `gid`, else its number.
std::string GroupName(gid_t gid) {
  std::vector<char> buffer(1024);
  group entry{};
  group* found = nullptr;
  while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found ? OutsideText(found->gr_name) : std::to_string(gid);
}

// Whether the process counts as a member of group `gid`.
bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// What a user whom the permissions of serial device `path` (shown as
// `device`) keep out can do, after the system's "Permission denied.": a
// serial device belongs to a group whose members may open it, so the text
// names that group and how to join it, or says why joining would not do.
// Empty where the device cannot be looked at, or where the process is in
// the group already (something other than the permissions refused it).
std::string PermissionAdvice(const std::string& path, const std::string& device) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_uid == geteuid())
    return " The device belongs to this user, and its permissions (" + std::string(mode) +
           ") do not let its owner read and write it: chmod u+rw " + device + " does.";
  const std::string group = GroupName(st.st_gid);
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return " The device belongs to the group " + group + ", and its permissions (" + std::string(mode) +
           ") do not let that group read and write it either: they must change before this user can open it.";
  if (InGroup(st.st_gid)) return {};
  return " The device belongs to the group " + group + ", whose members may open it: add the user to that group (sudo "
         "usermod -aG " + group + " \"$USER\"), then log in again, since a login keeps the groups it started with.";
}

}  // namespace

SerialTransport::~SerialTransport() { SerialTransport::Close(); }

HRESULT SerialTransport::Open(const ResourceName& name, const Deadline&, std::string* detail) {
  // The name and the path in the texts, bounded.
  const std::string shown = OutsideText(name.canonical);
  std::string path = name.path;
  if (path.empty()) {
    if (name.board < 1) {
      *detail = "Cannot open '" + shown + "': ASRL" + std::to_string(name.board) +
                " names no serial port (ASRL1 is /dev/ttyS0, ASRL2 /dev/ttyS1, ...; a device is named by its "
                "path as ASRL/dev/ttyUSB0::INSTR).";
      return VISA_E_RSRC_NFOUND;
    }
    path = "/dev/ttyS" + std::to_string(name.board - 1);
  }
  const std::string device = OutsideText(path);
  // The peer is named before the device is opened: nothing that can fail
  // (memory running out) stands between the descriptor, locked, and the
  // transport that owns it.
  std::string peer = "serial device " + device;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    *detail = "Cannot open the serial device " + device + " of '" + shown + "': " + ErrnoText(error) + ".";
    if (error == EACCES) *detail += PermissionAdvice(path, device);
    return error == EBUSY ? VISA_E_RSRC_BUSY : VISA_E_RSRC_NFOUND;
  }
  if (!isatty(fd)) {
    ::close(fd);
    *detail = "Cannot open '" + shown + "': " + device + " is not a serial device.";
    return VISA_E_RSRC_NFOUND;
  }
  // One session at a time: the lock keeps out other sessions and
  // cooperating programs, TIOCEXCL any other opener without privileges.
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    int error = errno;
    ::close(fd);
    *detail = "Cannot open '" + shown + "': the serial device " + device +
              (error == EWOULDBLOCK ? std::string(" is in use by another session or program.")
                                    : " cannot be locked: " + ErrnoText(error) + ".");
    return error == EWOULDBLOCK ? VISA_E_RSRC_BUSY : VISA_E_RSRC_NFOUND;
  }
  ioctl(fd, TIOCEXCL);
  Attach(fd, std::move(peer));
  if (int error = ApplyLine(line_)) {
    Close();
    *detail = "Cannot open '" + shown + "': the serial device " + device + " cannot be set to " +
              std::to_string(line_.baud) + " baud, 8N1: " + ErrnoText(error) + ".";
    return VISA_E_IO;
  }
  // Bytes that arrived before the session are no reply to it.
  tcflush(fd, TCIOFLUSH);
  return S_OK;
}

void SerialTransport::Close() noexcept {
  if (Fd() >= 0) ioctl(Fd(), TIOCNXCL);
  StreamTransport::Close();
}

HRESULT SerialTransport::Write(std::string_view data, const WriteSettings& settings, const Deadline& deadline,
                               std::size_t* written, std::string* detail) {
  const SerialLine line = Snapshot();
  WriteSettings sent = settings;
  // The last bit and the break carry END to the instrument.
  sent.endOnLine = line.endOut == ASRL_END_LAST_BIT || line.endOut == ASRL_END_BREAK;
  if (!settings.end || line.endOut == ASRL_END_NONE || (data.empty() && line.endOut == ASRL_END_LAST_BIT)) {
    // No byte can carry END.
    if (data.empty()) sent.end = false;
    return StreamTransport::Write(data, sent, deadline, written, detail);
  }
  // END as the line carries it.
  std::string message(data);
  if (line.endOut == ASRL_END_TERMCHAR) message += static_cast<char>(settings.termChar);
  if (line.endOut == ASRL_END_LAST_BIT) {
    sent.endBits = line.LastBit();
    message.back() = static_cast<char>(message.back() | sent.endBits);
  }
  HRESULT hr = StreamTransport::Write(message, sent, deadline, written, detail);
  // The caller counts its own bytes, not the termination character added.
  if (*written > data.size()) *written = data.size();
  if (SUCCEEDED(hr) && line.endOut == ASRL_END_BREAK) {
    // The break ends the message only once its last byte has left; a
    // signal that cuts the wait short (a program that catches Ctrl-C)
    // must not let the break go out in the middle of the message.
    while (tcdrain(Fd()) < 0) {
      if (errno == EINTR) continue;
      *detail = "Waiting for the message to leave the " + Peer() + " before its break failed: " + ErrnoText(errno) + ".";
      return VISA_E_IO;
    }
    if (tcsendbreak(Fd(), 0) < 0) {
      *detail = "Sending a break on the " + Peer() + " failed: " + ErrnoText(errno) + ".";
      return VISA_E_IO;
    }
  }
  return hr;
}

// END_IN: the termination character, or a byte with the highest data bit
// set, ends a reply (the first is END, which the read reports as the
// termination character only where the session asked for it).
ReadSettings SerialTransport::ReadEnds(const ReadSettings& settings) {
  const SerialLine line = Snapshot();
  ReadSettings ends = settings;
  if (line.endIn == ASRL_END_TERMCHAR) ends.termCharEnabled = true;
  if (line.endIn == ASRL_END_LAST_BIT) ends.endBits = line.LastBit();
  return ends;
}

// The session's own messages end as the line carries END: with the
// highest data bit of their last byte, or with the termination character.
std::string SerialTransport::EndMessage(std::string text, const WriteSettings& settings) {
  const SerialLine line = Snapshot();
  if (line.endOut != ASRL_END_LAST_BIT || text.empty()) return StreamTransport::EndMessage(std::move(text), settings);
  text.back() = static_cast<char>(text.back() | line.LastBit());
  return text;
}

int SerialTransport::CountQueued(unsigned long queue, int* bytes) { return ioctl(Fd(), queue, bytes); }

// The input is read and discarded by the stream (which so knows the
// replies it drops); output not yet sent is flushed. What the line still
// held (a device counts it; a pseudo-terminal, whose flush drops what the
// other side has not read, never does) tells the stream what left: the
// session's query unanswered that never left counts no more, one cut
// short is not waited for, and a message cut short is ended by the next.
HRESULT SerialTransport::Clear(const Deadline& deadline, std::string* detail) {
  HRESULT hr = StreamTransport::Clear(deadline, detail);
  if (SUCCEEDED(hr)) {
    int unsent = 0;
    if (CountQueued(TIOCOUTQ, &unsent) < 0 || unsent < 0) unsent = 0;
    tcflush(Fd(), TCOFLUSH);
    OutputFlushed(static_cast<std::size_t>(unsent));
  }
  return hr;
}

HRESULT SerialTransport::GetAttribute(LONG attribute, VARIANT* value) {
  const SerialAttribute* a = FindSerialAttribute(attribute);
  if (!a) return S_FALSE;
  value->vt = VT_I4;
  value->lVal = Snapshot().*a->field;
  return S_OK;
}

HRESULT SerialTransport::SetAttribute(LONG attribute, const VARIANT& value, std::string* detail) {
  const SerialAttribute* a = FindSerialAttribute(attribute);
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
  SerialLine changed = line_;
  changed.*a->field = v;
  if (int error = a->onTty ? ApplyLine(changed) : 0) {
    // A device that cannot take the setting says so with EINVAL.
    *detail = "The " + Peer() + " does not take the value " + std::to_string(v) + " for " +
              AttributeText(attribute).substr(4) + ": " + ErrnoText(error) + ".";
    return error == EINVAL ? VISA_E_NSUP_ATTR_STATE : VISA_E_IO;
  }
  line_ = changed;
  return S_OK;
}

SerialLine SerialTransport::Snapshot() {
  std::lock_guard lock(lineMutex_);
  return line_;
}

// Sets the line's settings on the tty; 0, or the errno value of the failure.
int SerialTransport::ApplyLine(const SerialLine& line) {
  termios t{};
  if (tcgetattr(Fd(), &t) < 0) return errno;
  MakeTermios(line, &t);
  return tcsetattr(Fd(), TCSANOW, &t) < 0 ? errno : 0;
}

std::unique_ptr<Transport> CreateSerialTransport() { return std::make_unique<SerialTransport>(); }

}  // namespace mezt48::visa
