// What a failed call leaves in the session's buffers: the one place that
// decides it (the buffers, CInstrBuffer, only offer the means).
//
// Writing. A call that writes a command and fails takes back what it put
// into the write buffer and has not sent, so that half a command never goes
// out in front of the next one; what earlier calls buffered and have not
// sent yet stays, for those commands are whole. What went out cannot be
// taken back: a write buffer that fills up in the middle of a command sends
// that part without END, and a flush that fails or sends short drops all
// that was buffered (CInstrBuffer::FlushWrite), so that those bytes never
// go out later. Nor does the end of a command cut short so go out later:
// the buffer forgets that its message is open, so that no flush ends it
// into a command the instrument would carry out. Text formatted into a
// string (FormatCommand) keeps what was written before the failure; its
// caller sends nothing.
//
// Reading. A read that fails ends the reply it was reading, as a read that
// completes an exchange does, so that the next exchange starts on a reply
// of its own; the call's status and error information stay the failure's.
// After a failed device read (a time-out, a lost connection) nothing more is
// read: the rest of that reply belongs to the transfer that failed, and the
// session's transport settles replies whose read timed out.
#pragma once

#include <cstdint>

#include "io/instr_buffer.h"
#include "io/io_buffer.h"

namespace mezt48 {

// Takes back, when the call fails, what the call wrote into `out` and has
// not sent:
//
//   WriteTakeBack takeBack(out);
//   HRESULT hr = ...write the command...;
//   return takeBack.Result(hr);
class WriteTakeBack {
 public:
  explicit WriteTakeBack(IIoBuffer* out) : out_(out), mark_(out->WriteMark()) {}
  WriteTakeBack(const WriteTakeBack&) = delete;
  WriteTakeBack& operator=(const WriteTakeBack&) = delete;

  // `hr`, after taking the call's unsent text back when `hr` is a failure.
  HRESULT Result(HRESULT hr) const {
    if (FAILED(hr)) out_->DiscardWriteSince(mark_);
    return hr;
  }

 private:
  IIoBuffer* out_;
  std::uint64_t mark_;
};

// Ends the reply a failed read was reading; see above. The result is the
// flush's, which the caller may ignore: the call's failure is its own. The
// thread's error information is the caller's to keep.
HRESULT EndReplyAfterFailure(CInstrBuffer& buffer);

}  // namespace mezt48
