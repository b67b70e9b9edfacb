// The session's raw transfers: reads and writes of a given length under a
// per-call time-out (-2 or less: the session's own time-out), with and
// without the instrument status poll, and the END and termination-character
// switches. The read and write buffers (CInstrBuffer) reach the device
// through it; the VISA session implements it.
//
// Reads return kMoreData (io/io_buffer.h) when they filled the count without
// reaching the end of the instrument's message, and S_OK when the message
// ended (END or the termination character). Counts are bytes for the byte
// forms and characters for the string forms; the actual-count and written
// pointers may be null.
#pragma once

#include <string>

#include "mezt48/platform/oleauto.h"

namespace mezt48 {

// The status of a device read that the enabled termination character
// stopped (VISA's own code), as LowLevelReadForBuffer reports it. Such an end
// of message is soft: on resources without an END indicator (sockets,
// serial lines) the byte may just as well be binary data.
inline constexpr HRESULT kTermCharEnd = 0x00040005;

struct ILowLevelIo {
  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  virtual HRESULT GetTerminationCharacterEnabled(bool* enabled) = 0;
  virtual HRESULT SetSendEndEnabled(bool enabled) = 0;
  virtual HRESULT GetSendEndEnabled(bool* enabled) = 0;
  virtual HRESULT LowLevelRead(SAFEARRAY** data, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelRead(BYTE* data, LONG count, LONG* actual, LONG timeout) = 0;
  virtual HRESULT LowLevelReadNoPoll(SAFEARRAY** data, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadNoPoll(BYTE* data, LONG count, LONG* actual, LONG timeout) = 0;
  // The read buffer's device read: LowLevelReadNoPoll (BYTE*) under the
  // session's own time-out, except that a read stopped by the termination
  // character returns kTermCharEnd rather than S_OK, so that the buffer can
  // tell a soft end from END. A session that cannot tell them apart reports
  // every end as S_OK.
  virtual HRESULT LowLevelReadForBuffer(BYTE* data, LONG count, LONG* actual) {
    return LowLevelReadNoPoll(data, count, actual, -2);
  }
  virtual HRESULT LowLevelReadString(BSTR* text, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadString(std::string& text, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadStringNoPoll(BSTR* text, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadStringNoPoll(std::string& text, LONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelWrite(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWrite(const BYTE* data, LONG count, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteNoPoll(const BYTE* data, LONG count, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteString(BSTR text, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteString(const std::string& text, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteStringNoPoll(BSTR text, LONG* written, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteStringNoPoll(const std::string& text, LONG* written, LONG timeout) = 0;

 protected:
  ~ILowLevelIo() = default;
};

}  // namespace mezt48
