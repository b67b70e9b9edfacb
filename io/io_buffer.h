// The byte-level interface under the formatted-I/O engine. The printf engine
// writes through it, the scanf engine reads one character at a time from it,
// and the session's typed operations read and write raw bytes through it.
//
// Implementations: CInstrBuffer (io/instr_buffer.h), the session's read and
// write buffers over the raw device transfers, and the buffers over text
// (CTextBuffer, io/formatted_io.h): CFormattedIo::CCStringWriter, which
// appends to a string, and the reader of ScanText (io/text_reader.cpp).
//
// Reads report a three-way status: kMoreData (a success code: the message
// goes on), S_OK (what was read ended the instrument's message) or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mezt48/platform/oleauto.h"

namespace mezt48 {

// The more-data status of reads: the read stopped before the end of the
// instrument's message.
inline constexpr HRESULT kMoreData = 0x00040102;

// Text read up to the end of a line (`line`, without its line feed) leaves
// out a CR just in front of it: many instruments end their lines CR LF,
// and their text then reads as that of one that ends them LF.
constexpr std::string_view WithoutLineEndCr(std::string_view line) {
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// What a reader could not read the instrument's message as, when the text
// that came is at fault (the readers then fail with E_UNEXPECTED, or the
// block reads with message 23): no number, a number beyond the range of the
// value read, no definite-length block, a list read whole (ListEnd) that
// the message does not end with. The session's report quotes the reply
// (ReplyFaultText).
enum class ReplyFault : std::uint8_t { kNone, kNumber, kNumberRange, kBlock, kList };

// The text of a fault on `reply` (which it quotes up to its line end, at
// most kKeywordReplyWidth characters): "The instrument's reply 'HIPOT'
// could not be read as a number."
std::string ReplyFaultText(ReplyFault fault, std::string_view reply);

// How a list that the scanf engine reads ends.
//   kAtAnyCharacter  the first character after an element that is neither
//                    white space nor a separator ends the list and is
//                    consumed; what follows it is left for the next token.
//   kWithTheMessage  the list is read whole: after its last element only
//                    white space may follow, up to the end of the message,
//                    which the list takes. Anything else there (a
//                    character that is no separator, a separator that ends
//                    the message, a second word in a keyword element) is no
//                    list: E_UNEXPECTED, noted as ReplyFault::kList. The
//                    members' replies read so, so that a list cut short
//                    never passes for a short answer.
// A list ended by its element count ends there either way.
enum class ListEnd : std::uint8_t { kAtAnyCharacter, kWithTheMessage };

struct IIoBuffer {
  // The next character: kMoreData when more follow, S_OK when it was the
  // last of the message, S_FALSE when the message ended without delivering
  // one (an empty reply; *c is then not written).
  virtual HRESULT ReadChar(char* c) = 0;
  // count bytes into a new byte-length BSTR (not converted to UTF-16).
  virtual HRESULT ReadBstr(BSTR* text, LONG count, bool flushRead) = 0;
  // count bytes into a new VT_UI1 array, shrunk to the bytes read.
  virtual HRESULT ReadSafeArray(SAFEARRAY** data, LONG count, bool flushRead) = 0;
  virtual HRESULT Read(BYTE* data, LONG count, LONG* actual, bool flushRead) = 0;
  virtual HRESULT Read(char* data, LONG count, LONG* actual, bool flushRead) = 0;
  // Steps back over the character delivered last.
  virtual HRESULT UngetChar() = 0;
  // count bytes of the message as they arrive (fewer when it ends first,
  // END or the termination character), read terminator included: binary
  // data that run to the end of the message. A read with nothing of the
  // current message left starts the next one.
  virtual HRESULT ReadRaw(BYTE* data, LONG count, LONG* actual, bool flushRead) = 0;
  // Exactly count bytes of data whose length the reader knows (the data of
  // a definite-length block, a counted raw read), termination character
  // switched off meanwhile. Unlike ReadRaw, an end of message that the
  // termination character reported is soft, because on resources without
  // an END indicator that byte may be data: it is taken as data and the
  // read goes on; only END (or a failure) ends the data early. `previous`
  // is the status of the reader's read just before, in the same operation
  // (kMoreData when there was none): when it ended the message, the data
  // are read only if that end was soft, the terminator taken there then
  // being their first byte(s); after END nothing is read (*actual 0, S_OK).
  // The status is kMoreData when the message goes on after the data, S_OK
  // when they ended it.
  virtual HRESULT ReadCounted(BYTE* data, LONG count, LONG* actual, HRESULT previous) = 0;
  // True when the message has ended softly (the termination character
  // reported its end) and every byte of it was read, so that a counted read
  // may still go on with `previous` S_OK.
  virtual bool EndedSoftly() const { return false; }
  // True when the current message has ended softly and characters of it
  // (pushed back ones included) are still to be read.
  virtual bool EndedSoftlyWithTextLeft() const { return false; }
  // Writes; with sendEnd the message is finished (terminator and END).
  virtual HRESULT WriteChar(char c, bool sendEnd) = 0;
  virtual HRESULT WriteBstr(BSTR text, LONG* written, bool sendEnd) = 0;
  virtual HRESULT WriteSafeArray(SAFEARRAY* data, LONG count, LONG* written, bool sendEnd) = 0;
  virtual HRESULT WriteString(const char* text, LONG* written, bool sendEnd) = 0;
  virtual HRESULT Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) = 0;
  // Writes the data of a block as Write does. A block's data never end a
  // message: a byte among them that equals the write terminator is data,
  // and the terminator still follows them when the message ends.
  virtual HRESULT WriteBlockData(const BYTE* data, LONG count, LONG* written, bool sendEnd) {
    return Write(data, count, written, sendEnd);
  }
  // Drops the rest of the current message: what is left of the data of a
  // definite-length block announced by ExpectCountedData goes by its length
  // (a termination character inside them does not end it), then the rest
  // up to the end of the message.
  virtual HRESULT FlushRead() = 0;
  // Announces, right after a definite-length block's header, that the next
  // `bytes` bytes of the message are its data, read with ReadCounted. The
  // announcement holds while nothing but ReadCounted takes from the
  // message; a buffer without block handling ignores it.
  virtual void ExpectCountedData(LONG bytes) { (void)bytes; }
  // Sends what is buffered; with sendEnd as the end of the message, also
  // where the buffer is empty and earlier bytes of that message went out
  // without its end.
  virtual HRESULT FlushWrite(bool sendEnd) = 0;
  // which: 0 read, 1 write, 2 both; any other value does nothing.
  virtual HRESULT SetBufferSize(LONG which, LONG size) = 0;
  virtual HRESULT GetReadBufferSize(LONG* size) = 0;
  virtual HRESULT GetWriteBufferSize(LONG* size) = 0;
  // The block conversions reverse multi-byte elements when this is true.
  virtual bool GetSwapBytes() = 0;
  virtual void SetSwapBytes(bool swap) = 0;
  // The point the output has reached, and the taking back of what was
  // written after such a point and is still unsent (all that is unsent,
  // when part of it went out in between). Text already sent is not
  // affected. When a failed call takes its text back: io/after_failure.h.
  virtual std::uint64_t WriteMark() const = 0;
  virtual void DiscardWriteSince(std::uint64_t mark) = 0;
  // A fast path for readers of single characters: the characters that the
  // next ReadChar calls would deliver from memory, each with kMoreData but
  // the last when *endsMessage is set, which ends the message (S_OK); and
  // the taking of the first n of them, as n ReadChar calls would take them.
  // A buffer without such a path offers none.
  virtual std::string_view PeekBuffered(bool* endsMessage) {
    *endsMessage = false;
    return {};
  }
  virtual void ConsumeBuffered(std::size_t n) { (void)n; }
  // A reader that fails on what the current message holds says what it
  // expected; the note belongs to that message, and the first one stands.
  // A buffer that cannot quote its messages ignores it.
  virtual void NoteReplyFault(ReplyFault fault) { (void)fault; }

 protected:
  ~IIoBuffer() = default;
};

}  // namespace mezt48
