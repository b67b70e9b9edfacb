// The session's read and write buffers over its raw transfers.
//
// Reading: one device read fills the read buffer (4096 bytes after open);
// characters are served from memory. The buffer tracks whether the bytes it
// holds end the instrument's message (the last device read did not report
// more data) and hides the read terminator that ends a message. Reads report
// kMoreData while the message goes on and S_OK when what was read ended it;
// a read with nothing left starts the next message. ReadChar looks ahead
// when it empties the buffer of an unfinished message, so that its status is
// exact however the device cuts the message into pieces.
//
// Soft ends: on resources without an END indicator (sockets, serial lines)
// a device read ends at the termination character. For text, and for raw
// data that run to the end of the message (ReadRaw), that is where the
// message ends. Readers that know how many bytes they need (ReadCounted:
// block data, counted raw reads) take such a byte as data and read on; only
// END ends their data early.
//
// Writing: bytes collect in the write buffer (4096 bytes after open, plus
// room for the terminator). A full buffer goes out without terminator and
// with END suppressed once more bytes follow it, so that the last bytes of
// a message are still buffered when it ends, however long it is; a flush
// with sendEnd adds the write terminator unless the message's text already
// ends with it (a block's data never do) and lets END go with the last
// byte. A message is ended whenever it ends: where a flush without sendEnd
// sent its bytes so far, the buffer remembers that the message is open,
// and the flush with sendEnd that finds the buffer empty ends it (the
// terminator, or END alone in a write of no bytes); with no message open
// an empty buffer sends nothing. A flush that fails, or sends short, drops
// what was buffered and forgets the open message, so that text of a failed
// command never goes out in front of another command, and what of it went
// out is never ended into a command.
//
// What a failed call leaves behind, and which of these means it uses, is
// decided in io/after_failure.h. For the report of a reply that does not
// read, the buffer keeps the first bytes of each message as they came
// (MessageHead) and what a reader could not read it as (NoteReplyFault).
//
// Typical use (the session owns one per open):
//   CInstrBuffer buffer(&session, &reporter, "\n", "\n");
//   if (FAILED(hr = buffer.Initialize())) ...;
//   buffer.Write(bytes, n, nullptr, /*sendEnd*/ true);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/keyword_reply.h"
#include "io/io_buffer.h"
#include "io/low_level_io.h"

namespace mezt48 {

class IErrorReporter;

class CInstrBuffer : public IIoBuffer {
 public:
  static constexpr LONG kDefaultCapacity = 4096;

  // The buffer keeps the two interfaces (not owned) and copies of the
  // terminators; swapping is on and the buffer is at the end of a message.
  CInstrBuffer(ILowLevelIo* session, IErrorReporter* reporter, std::string_view writeTerminator,
               std::string_view readTerminator);
  virtual ~CInstrBuffer();
  CInstrBuffer(const CInstrBuffer&) = delete;
  CInstrBuffer& operator=(const CInstrBuffer&) = delete;

  // Allocates both buffers; message 20 (OutOfMemory) when one cannot be.
  HRESULT Initialize(LONG readCapacity = kDefaultCapacity, LONG writeCapacity = kDefaultCapacity);

  // An empty read terminator switches the terminator handling off.
  void SetReadTerminator(std::string_view terminator);
  // Resizes the write buffer for the new terminator, keeping its contents;
  // message 20 when that fails (the old terminator and buffer then stay).
  HRESULT SetWriteTerminator(std::string_view terminator);
  std::string_view ReadTerminator() const { return readTerminator_; }
  std::string_view WriteTerminator() const { return writeTerminator_; }
  // True when the bytes buffered end the instrument's message.
  bool AtEndOfMessage() const { return endOfMessage_; }
  // True while the current message has characters left to read (buffered,
  // or still to come from the device).
  bool HasUnreadInput() const { return readAvailable_ > 0 || !endOfMessage_; }

  HRESULT ReadChar(char* c) override;
  HRESULT ReadBstr(BSTR* text, LONG count, bool flushRead) override;
  HRESULT ReadSafeArray(SAFEARRAY** data, LONG count, bool flushRead) override;
  HRESULT Read(BYTE* data, LONG count, LONG* actual, bool flushRead) override;
  HRESULT Read(char* data, LONG count, LONG* actual, bool flushRead) override;
  HRESULT UngetChar() override;
  HRESULT ReadRaw(BYTE* data, LONG count, LONG* actual, bool flushRead) override;
  HRESULT ReadCounted(BYTE* data, LONG count, LONG* actual, HRESULT previous) override;
  bool EndedSoftly() const override { return softEnd_ && readCount_ == 0; }
  bool EndedSoftlyWithTextLeft() const override { return softEnd_ && readAvailable_ > 0; }
  HRESULT WriteChar(char c, bool sendEnd) override;
  HRESULT WriteBstr(BSTR text, LONG* written, bool sendEnd) override;
  HRESULT WriteSafeArray(SAFEARRAY* data, LONG count, LONG* written, bool sendEnd) override;
  HRESULT WriteString(const char* text, LONG* written, bool sendEnd) override;
  HRESULT Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) override;
  HRESULT WriteBlockData(const BYTE* data, LONG count, LONG* written, bool sendEnd) override;
  HRESULT FlushRead() override;
  void ExpectCountedData(LONG bytes) override;
  // True when the last device read failed (a time-out, a lost connection).
  bool LastDeviceReadFailed() const { return deviceReadFailed_; }
  // The rest of the current message counts as read: a FlushRead after it
  // drops what is buffered and reads nothing more from the device.
  void AbandonMessage();
  HRESULT FlushWrite(bool sendEnd) override;
  HRESULT SetBufferSize(LONG which, LONG size) override;
  HRESULT GetReadBufferSize(LONG* size) override;
  HRESULT GetWriteBufferSize(LONG* size) override;
  bool GetSwapBytes() override { return swap_; }
  void SetSwapBytes(bool swap) override { swap_ = swap; }
  std::uint64_t WriteMark() const override { return written_; }
  void DiscardWriteSince(std::uint64_t mark) override;
  // Drops all output not yet sent and forgets a message left open: a
  // device clear has thrown away what the instrument held of it.
  void DiscardWrite();
  // All available characters when they end the message; otherwise all but
  // the last, whose status ReadChar decides (it may have to look ahead).
  std::string_view PeekBuffered(bool* endsMessage) override {
    *endsMessage = endOfMessage_ && readAvailable_ > 0;
    const LONG n = *endsMessage ? readAvailable_ : readAvailable_ - 1;
    return n > 0 ? std::string_view(reinterpret_cast<const char*>(Base()) + readPosition_, static_cast<std::size_t>(n))
                 : std::string_view();
  }
  void ConsumeBuffered(std::size_t n) override {
    readPosition_ += static_cast<LONG>(n);
    readCount_ -= static_cast<LONG>(n);
    readAvailable_ -= static_cast<LONG>(n);
    TakeTerminatorIfLeft();
  }
  void NoteReplyFault(ReplyFault fault) override {
    if (fault_ == ReplyFault::kNone) fault_ = fault;
  }
  // The note of the current (or last) message, taken: kNone when no reader
  // failed on it.
  ReplyFault TakeReplyFault() { return std::exchange(fault_, ReplyFault::kNone); }
  // The first bytes of the current (or last) message as the device gave
  // them, terminator included: as much as a report quotes of a reply
  // (kKeywordReplyWidth), also of what a flush dropped unread.
  std::string_view MessageHead() const { return std::string_view(head_, headSize_); }

 private:
  HRESULT AllocateReadBuffer(LONG size);
  HRESULT AllocateWriteBuffer(LONG size);
  HRESULT FillReadBuffer();
  // Widens the part of the read buffer that FlushRead zero-fills to what a
  // device read into it wrote, and notes whether the read failed.
  void NoteDeviceRead(HRESULT hr, LONG got);
  // Keeps what fits of `got` bytes a device read brought of the message at
  // the end of MessageHead; `starts`: they begin a new message, whose head
  // and note start afresh.
  void KeepHead(const BYTE* data, LONG got, bool starts);
  // Where the reading stands: changes whenever anything is taken from the
  // message or the buffer filled again. A counted-data announcement holds
  // while the stamp is the one taken after it.
  std::uint64_t Stamp() const {
    return (static_cast<std::uint64_t>(fills_) << 32) | static_cast<std::uint32_t>(readPosition_);
  }
  // Takes n bytes of the last device read, terminator bytes included
  // (n <= read count).
  void TakeRaw(BYTE* to, LONG n);
  // The end of ReadRaw and ReadCounted: the count, the flush, the
  // termination character switched on again, and a look-ahead that makes
  // the status exact.
  HRESULT EndRawRead(HRESULT hr, LONG count, LONG total, LONG* actual, bool flushRead, bool termCharBackOn);
  // At a soft end with every byte read: the message goes on, and the
  // terminator taken there becomes unread data again. False elsewhere.
  bool ContinueAfterSoftEnd();
  // The start of the bytes of the last device read (after the byte that
  // keeps the previous character).
  BYTE* Base() { return readBuffer_.get() + 1; }
  // Takes n available bytes (n <= read available).
  void Take(char* to, LONG n);
  // At the end of the message, takes the read terminator once nothing else
  // is left, so that it is never delivered.
  void TakeTerminatorIfLeft();
  // Undoes that: the terminator bytes are unread again.
  void GiveBackTerminator();
  // `blockData`: the bytes are a block's data (WriteBlockData).
  HRESULT CopyToWriteBuffer(const char* from, LONG count, LONG* written, bool sendEnd, bool blockData = false);
  // Whether the message so far ends with the write terminator written as
  // text, so that its end adds none: the last bytes buffered, or, with
  // none buffered, the bytes of the open message that went out. A
  // terminator is text only after the last block data.
  bool EndsWithTerminator() const;
  // Drops what the write buffer holds.
  void ClearWriteBuffer();

  ILowLevelIo* session_;
  IErrorReporter* reporter_;
  std::unique_ptr<BYTE[]> readBuffer_;   // one byte, then read-capacity bytes
  std::unique_ptr<BYTE[]> writeBuffer_;  // write capacity plus the write terminator
  LONG readCapacity_ = 0;
  LONG readDirty_ = 0;      // bytes from Base() that device reads wrote since the last zero-fill
  LONG writeCapacity_ = 0;
  LONG readCount_ = 0;      // bytes of the last device read not yet taken, terminator included
  LONG readAvailable_ = 0;  // of those, the bytes a reader may take
  LONG readPosition_ = 0;   // from Base(); -1 when a kept character was pushed back
  LONG writeCount_ = 0;
  std::uint64_t written_ = 0;     // bytes put into the write buffer, less those taken back
  std::uint64_t blockDataEnd_ = 0;  // written_ at the end of the last block data
  bool messageOpen_ = false;      // bytes of the current message went out without its end ...
  bool sentTerminator_ = false;   // ... and ended with the terminator as text
  bool endOfMessage_ = true;
  bool softEnd_ = false;          // that end was the termination character's (implies endOfMessage_)
  LONG terminatorTaken_ = 0;      // bytes right before readPosition_ taken as the terminator
  bool previousKept_ = false;     // readBuffer_[0] holds the character delivered last
  bool deviceReadFailed_ = false;  // the last device read failed
  std::uint32_t fills_ = 0;        // device reads into the read buffer, for Stamp()
  LONG countedRest_ = 0;           // block data still to come (ExpectCountedData) ...
  std::uint64_t countedStamp_ = 0; // ... while the reading stands here
  char head_[kKeywordReplyWidth] = {};  // MessageHead
  std::size_t headSize_ = 0;
  ReplyFault fault_ = ReplyFault::kNone;
  bool swap_ = true;
  std::string writeTerminator_;
  std::string readTerminator_;
};

}  // namespace mezt48
