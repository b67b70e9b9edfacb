#include "io/instr_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/error_reporter.h"
#include "io/engine_support.h"
#include "io/formatted_io.h"

namespace mezt48 {
namespace {

std::unique_ptr<BYTE[]> NewBlock(LONG size) {
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[static_cast<std::size_t>(size)]);
  if (block) std::memset(block.get(), 0, static_cast<std::size_t>(size));
  return block;
}

std::string CapacityDetail(const char* which, LONG size) {
  return std::string("Couldn't allocate formatted I/O ") + which + " buffer with a capacity of " +
         std::to_string(size) + " bytes.";
}

}  // namespace

CInstrBuffer::CInstrBuffer(ILowLevelIo* session, IErrorReporter* reporter, std::string_view writeTerminator,
                           std::string_view readTerminator)
    : session_(session), reporter_(reporter), writeTerminator_(writeTerminator), readTerminator_(readTerminator) {}

CInstrBuffer::~CInstrBuffer() = default;

HRESULT CInstrBuffer::Initialize(LONG readCapacity, LONG writeCapacity) {
  HRESULT hr = AllocateReadBuffer(readCapacity);
  if (FAILED(hr)) return hr;
  return AllocateWriteBuffer(writeCapacity);
}

HRESULT CInstrBuffer::AllocateReadBuffer(LONG size) {
  if (size < 1) return E_INVALIDARG;  // the reading algorithms need at least one byte
  // One byte in front keeps the character delivered last when ReadChar
  // looked ahead, so that it can still be pushed back.
  std::unique_ptr<BYTE[]> block = NewBlock(size + 1);
  if (!block) return reporter_->OutOfMemory(CapacityDetail("read", size));
  readBuffer_ = std::move(block);
  readCapacity_ = size;
  readDirty_ = 0;
  readCount_ = readAvailable_ = readPosition_ = 0;
  endOfMessage_ = true;
  softEnd_ = previousKept_ = deviceReadFailed_ = false;
  terminatorTaken_ = 0;
  countedRest_ = 0;
  return S_OK;
}

HRESULT CInstrBuffer::AllocateWriteBuffer(LONG size) {
  if (size < 1) return E_INVALIDARG;
  std::unique_ptr<BYTE[]> block = NewBlock(size + static_cast<LONG>(writeTerminator_.size()));
  if (!block) return reporter_->OutOfMemory(CapacityDetail("write", size));
  writeBuffer_ = std::move(block);
  writeCapacity_ = size;
  writeCount_ = 0;
  messageOpen_ = false;
  return S_OK;
}

void CInstrBuffer::SetReadTerminator(std::string_view terminator) { readTerminator_.assign(terminator); }

HRESULT CInstrBuffer::SetWriteTerminator(std::string_view terminator) {
  if (writeBuffer_) {
    std::unique_ptr<BYTE[]> block = NewBlock(writeCapacity_ + static_cast<LONG>(terminator.size()));
    if (!block) return reporter_->OutOfMemory(CapacityDetail("write", writeCapacity_));
    std::memcpy(block.get(), writeBuffer_.get(), static_cast<std::size_t>(writeCount_));
    writeBuffer_ = std::move(block);
  }
  writeTerminator_.assign(terminator);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Reading

HRESULT CInstrBuffer::FillReadBuffer() {
  const bool starts = endOfMessage_;
  LONG got = 0;
  HRESULT hr = session_->LowLevelReadForBuffer(Base(), readCapacity_, &got);
  NoteDeviceRead(hr, got);
  ++fills_;
  if (FAILED(hr)) return hr;
  got = std::clamp<LONG>(got, 0, readCapacity_);
  KeepHead(Base(), got, starts);
  readPosition_ = 0;
  terminatorTaken_ = 0;
  previousKept_ = false;
  // Text ends at the termination character as at END.
  softEnd_ = hr == kTermCharEnd;
  if (softEnd_) hr = S_OK;
  endOfMessage_ = hr != kMoreData;
  readCount_ = readAvailable_ = got;
  LONG t = static_cast<LONG>(readTerminator_.size());
  if (endOfMessage_ && t >= 1 && got >= t &&
      (t == 1 ? Base()[got - 1] == static_cast<BYTE>(readTerminator_[0])
              : std::memcmp(Base() + got - t, readTerminator_.data(), t) == 0))
    readAvailable_ -= t;
  TakeTerminatorIfLeft();
  return hr;
}

void CInstrBuffer::NoteDeviceRead(HRESULT hr, LONG got) {
  // A failed read may have left anything in the buffer.
  readDirty_ = FAILED(hr) ? readCapacity_ : std::max(readDirty_, std::clamp<LONG>(got, 0, readCapacity_));
  deviceReadFailed_ = FAILED(hr);
}

void CInstrBuffer::KeepHead(const BYTE* data, LONG got, bool starts) {
  if (starts) {
    headSize_ = 0;
    fault_ = ReplyFault::kNone;
  }
  const std::size_t n = std::min(sizeof head_ - headSize_, static_cast<std::size_t>(std::max<LONG>(got, 0)));
  if (n) std::memcpy(head_ + headSize_, data, n);
  headSize_ += n;
}

void CInstrBuffer::TakeTerminatorIfLeft() {
  if (endOfMessage_ && readAvailable_ == 0 && readCount_ > 0) {
    readPosition_ += readCount_;
    terminatorTaken_ = readCount_;
    readCount_ = 0;
  }
}

void CInstrBuffer::GiveBackTerminator() {
  readPosition_ -= terminatorTaken_;
  readCount_ += terminatorTaken_;
  terminatorTaken_ = 0;
}

void CInstrBuffer::Take(char* to, LONG n) {
  std::memcpy(to, Base() + readPosition_, static_cast<std::size_t>(n));
  readPosition_ += n;
  readCount_ -= n;
  readAvailable_ -= n;
  TakeTerminatorIfLeft();
}

HRESULT CInstrBuffer::Read(char* data, LONG count, LONG* actual, bool flushRead) {
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  if (!readBuffer_) return reporter_->OutOfMemory("Failed copying data from formatted I/O read buffer to user buffer.");
  HRESULT status = S_OK;
  if (count >= 1 && readAvailable_ == 0) status = FillReadBuffer();
  LONG copied = 0;
  while (SUCCEEDED(status)) {
    if (readAvailable_ > 0) {
      LONG n = std::min(count - copied, readAvailable_);
      Take(data + copied, n);
      copied += n;
    }
    if (count - copied > readAvailable_ && !endOfMessage_) status = FillReadBuffer();
    if (copied >= count || readAvailable_ == 0) break;
  }
  if (actual) *actual = copied;
  if (FAILED(status)) return status;
  if (flushRead) return FlushRead();
  return readAvailable_ > 0 || !endOfMessage_ ? kMoreData : S_OK;
}

HRESULT CInstrBuffer::Read(BYTE* data, LONG count, LONG* actual, bool flushRead) {
  return Read(reinterpret_cast<char*>(data), count, actual, flushRead);
}

HRESULT CInstrBuffer::ReadChar(char* c) {
  if (readAvailable_ > 1) {  // the common case: served from memory
    *c = static_cast<char>(Base()[readPosition_++]);
    --readCount_;
    --readAvailable_;
    return kMoreData;
  }
  if (readAvailable_ == 1 && endOfMessage_) {  // the last character of the message
    Take(c, 1);
    return S_OK;
  }
  if (readAvailable_ == 0 && readBuffer_) {  // the next piece of the message, or the next message
    HRESULT hr = FillReadBuffer();
    if (FAILED(hr)) return hr;
    // A message that ends without a character (an empty reply) delivers none.
    if (readAvailable_ == 0 && endOfMessage_) return S_FALSE;
    if (readAvailable_ > 1 || (readAvailable_ == 1 && endOfMessage_)) return ReadChar(c);
  }
  LONG got = 0;
  HRESULT hr = Read(c, 1, &got, false);
  if (FAILED(hr)) return hr;
  // A message that ends without a character (an empty reply) delivers none.
  if (got == 0) return S_FALSE;
  if (readAvailable_ == 0 && !endOfMessage_) {
    // Look ahead, so that the status tells whether this was the message's
    // last character however the device cuts the message into pieces. The
    // character stays in front of the buffer for UngetChar.
    hr = FillReadBuffer();
    if (FAILED(hr)) return hr;
    readBuffer_[0] = static_cast<BYTE>(*c);
    previousKept_ = true;
    return readAvailable_ > 0 || !endOfMessage_ ? kMoreData : S_OK;
  }
  return hr;
}

HRESULT CInstrBuffer::UngetChar() {
  LONG position = readPosition_ - terminatorTaken_;
  if (position < 0 || (position == 0 && !previousKept_))
    return reporter_->OutOfMemory("Can't push character back into read buffer.  Buffer has not been read from.");
  GiveBackTerminator();  // read again, the character takes it again
  --readPosition_;
  ++readCount_;
  ++readAvailable_;
  return S_OK;
}

HRESULT CInstrBuffer::ReadBstr(BSTR* text, LONG count, bool flushRead) {
  if (!text) return reporter_->NullPointerCurrentMethod("pbstrBuf");
  *text = nullptr;
  count = std::max<LONG>(count, 0);
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[static_cast<std::size_t>(count) + 1]);
  if (!scratch) return reporter_->OutOfMemory("Could not allocate BSTR memory for Read.");
  LONG got = 0;
  HRESULT hr = Read(scratch.get(), count, &got, flushRead);
  if (FAILED(hr)) return hr;
  *text = SysAllocStringByteLen(scratch.get(), static_cast<UINT>(got));
  if (!*text) return reporter_->OutOfMemory("Could not allocate BSTR memory for Read.");
  return hr;
}

HRESULT CInstrBuffer::ReadSafeArray(SAFEARRAY** data, LONG count, bool flushRead) {
  if (!data) return reporter_->NullPointerCurrentMethod("ppsaBuf");
  *data = nullptr;
  count = std::max<LONG>(count, 0);
  SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array) return reporter_->OutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  void* bytes = nullptr;
  HRESULT hr = SafeArrayAccessData(array.Get(), &bytes);
  if (FAILED(hr)) return hr;
  LONG got = 0;
  hr = Read(static_cast<char*>(bytes), count, &got, flushRead);
  HRESULT unlock = SafeArrayUnaccessData(array.Get());
  if (FAILED(hr)) return hr;
  if (FAILED(unlock)) return unlock;
  if (got < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(got), 0};
    hr = SafeArrayRedim(array.Get(), &bound);
    if (FAILED(hr)) return hr;
  }
  *data = array.Detach();
  return S_OK;
}

void CInstrBuffer::TakeRaw(BYTE* to, LONG n) {
  std::memcpy(to, Base() + readPosition_, static_cast<std::size_t>(n));
  readPosition_ += n;
  readCount_ -= n;
  readAvailable_ = std::max<LONG>(readAvailable_ - n, 0);
}

HRESULT CInstrBuffer::ReadRaw(BYTE* data, LONG count, LONG* actual, bool flushRead) {
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  if (!readBuffer_) return reporter_->OutOfMemory("Failed copying data from formatted I/O read buffer to user buffer.");
  count = std::max<LONG>(count, 0);
  // Through the read buffer, so that the message ends where the device
  // says, the termination character included. A read that finds nothing
  // buffered at the end of a message starts the next message; one that
  // empties the buffer of an ended message stops there instead of waiting
  // for data that belong to no message yet.
  HRESULT hr = S_OK;
  bool fill = count >= 1 && readCount_ == 0;
  LONG total = 0;
  for (;;) {
    if (fill) {
      hr = FillReadBuffer();
      if (FAILED(hr)) break;
      GiveBackTerminator();  // raw data include it
    }
    LONG n = std::min(count - total, readCount_);
    TakeRaw(data + total, n);
    total += n;
    TakeTerminatorIfLeft();
    if (total >= count || endOfMessage_) break;
    fill = true;
  }
  if (SUCCEEDED(hr)) hr = !endOfMessage_ || readCount_ > 0 ? kMoreData : S_OK;
  return EndRawRead(hr, count, total, actual, flushRead, false);
}

HRESULT CInstrBuffer::ReadCounted(BYTE* data, LONG count, LONG* actual, HRESULT previous) {
  // Device reads of large counts go in pieces of 256 KiB: each then reuses
  // memory instead of mapping fresh pages, and taking the data out of the
  // transport overlaps with the transfer (about 10% faster for 1 MiB).
  constexpr LONG kPiece = 256 * 1024;
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  if (!readBuffer_) return reporter_->OutOfMemory("Failed copying data from formatted I/O read buffer to user buffer.");
  // Data of an announced block: what is read here counts against them.
  const bool announced = countedRest_ > 0 && countedStamp_ == Stamp();
  if (previous != kMoreData && (count <= 0 || !ContinueAfterSoftEnd())) {
    // The reader's last read ended the message for good: no data follow.
    if (announced) countedRest_ = 0;
    if (actual) *actual = 0;
    return S_OK;
  }
  bool termEnabled = false;
  HRESULT hr = session_->GetTerminationCharacterEnabled(&termEnabled);
  if (FAILED(hr)) return hr;
  if (termEnabled) {
    hr = session_->SetTerminationCharacterEnabled(false);
    if (FAILED(hr)) return hr;
  }
  count = std::max<LONG>(count, 0);
  bool nextMessage = readCount_ == 0 && endOfMessage_;
  LONG n = std::min(count, readCount_);
  // Taking the byte at which a soft end was reported, as data, is being
  // inside the message again.
  if (softEnd_ && n > 0 && n == readCount_) endOfMessage_ = softEnd_ = false;
  TakeRaw(data, n);
  TakeTerminatorIfLeft();
  LONG total = n;
  if (count - n >= 1 && (!endOfMessage_ || nextMessage)) {
    // Straight from the device, past the read buffer, until the count is
    // filled or END comes, however the device cuts the data into pieces.
    hr = kMoreData;
    bool starts = nextMessage;
    while (total < count && hr == kMoreData) {
      LONG got = 0;
      hr = session_->LowLevelReadForBuffer(data + total, std::min(count - total, kPiece), &got);
      deviceReadFailed_ = FAILED(hr);
      if (FAILED(hr)) break;
      got = std::clamp<LONG>(got, 0, count - total);
      KeepHead(data + total, got, std::exchange(starts, false));
      total += got;
      if (hr == kTermCharEnd) hr = kMoreData;  // the byte is data
      endOfMessage_ = hr != kMoreData;
      softEnd_ = false;
      terminatorTaken_ = 0;
      previousKept_ = false;
      if (got <= 0) break;
    }
  } else {
    hr = !endOfMessage_ || readCount_ > 0 ? kMoreData : S_OK;
  }
  hr = EndRawRead(hr, count, total, actual, false, termEnabled);
  if (announced) {
    // Nothing of the message left (an END before the data's length) is no
    // data left either.
    const bool more = readCount_ > 0 || !endOfMessage_ || EndedSoftly();
    countedRest_ = more ? std::max<LONG>(countedRest_ - total, 0) : 0;
    countedStamp_ = Stamp();
  }
  return hr;
}

HRESULT CInstrBuffer::EndRawRead(HRESULT hr, LONG count, LONG total, LONG* actual, bool flushRead,
                                 bool termCharBackOn) {
  if (actual && SUCCEEDED(hr)) *actual = total;
  if (SUCCEEDED(hr) && flushRead) hr = FlushRead();
  if (termCharBackOn) {
    HRESULT on = session_->SetTerminationCharacterEnabled(true);
    if (SUCCEEDED(hr) && FAILED(on)) hr = on;  // keeps the read's three-way status
  }
  if (hr == kMoreData && count > 0 && !flushRead && readCount_ == 0 && !endOfMessage_) {
    // Look ahead as ReadChar does, so that data followed only by the read
    // terminator end the message however the device cuts it into pieces.
    hr = FillReadBuffer();
    if (SUCCEEDED(hr)) hr = readAvailable_ > 0 || !endOfMessage_ ? kMoreData : S_OK;
  }
  return hr;
}

bool CInstrBuffer::ContinueAfterSoftEnd() {
  if (!EndedSoftly()) return false;
  GiveBackTerminator();  // what looked like the terminator is data
  readAvailable_ = readCount_;
  endOfMessage_ = softEnd_ = false;
  return true;
}

void CInstrBuffer::ExpectCountedData(LONG bytes) {
  countedRest_ = std::max<LONG>(bytes, 0);
  countedStamp_ = Stamp();
}

void CInstrBuffer::AbandonMessage() {
  endOfMessage_ = true;  // FlushRead then reads nothing more
  countedRest_ = 0;
}

HRESULT CInstrBuffer::FlushRead() {
  HRESULT hr = S_OK;
  if (countedRest_ > 0 && countedStamp_ == Stamp() && readBuffer_) {
    // The rest of an announced block goes by its length (ReadCounted counts
    // it down), however many line feeds its data hold.
    BYTE scratch[4096];
    HRESULT status = readCount_ > 0 || !endOfMessage_ ? kMoreData : S_OK;
    while (countedRest_ > 0) {
      LONG n = 0;
      hr = status = ReadCounted(scratch, std::min<LONG>(countedRest_, sizeof scratch), &n, status);
      if (FAILED(hr) || n <= 0) break;
    }
    if (SUCCEEDED(hr)) hr = S_OK;
  }
  if (SUCCEEDED(hr) && !endOfMessage_ && readBuffer_) {
    do {
      LONG got = 0;
      hr = session_->LowLevelReadNoPoll(Base(), readCapacity_, &got, -2);
      NoteDeviceRead(hr, got);
      if (SUCCEEDED(hr)) KeepHead(Base(), std::clamp<LONG>(got, 0, readCapacity_), false);
    } while (hr == kMoreData);
  }
  // The buffer is zero-filled again: the byte in front and the bytes that
  // device reads wrote (the rest is still zero).
  if (readBuffer_) std::memset(readBuffer_.get(), 0, static_cast<std::size_t>(readDirty_) + 1);
  readDirty_ = 0;
  readCount_ = readAvailable_ = readPosition_ = 0;
  endOfMessage_ = true;
  softEnd_ = previousKept_ = false;
  terminatorTaken_ = 0;
  countedRest_ = 0;
  return hr;
}

// ---------------------------------------------------------------------------
// Writing

void CInstrBuffer::ClearWriteBuffer() {
  if (writeBuffer_) std::memset(writeBuffer_.get(), 0, static_cast<std::size_t>(writeCount_));
  writeCount_ = 0;
}

void CInstrBuffer::DiscardWriteSince(std::uint64_t mark) {
  // The bytes written after the mark are the last ones put in; of those,
  // the ones still buffered are the unsent ones. Where some of them went
  // out, their message was cut short: it is never ended.
  if (mark < written_ - static_cast<std::uint64_t>(writeCount_)) messageOpen_ = false;
  const std::uint64_t after = written_ > mark ? written_ - mark : 0;
  const LONG drop = static_cast<LONG>(std::min<std::uint64_t>(after, static_cast<std::uint64_t>(writeCount_)));
  if (writeBuffer_) std::memset(writeBuffer_.get() + writeCount_ - drop, 0, static_cast<std::size_t>(drop));
  writeCount_ -= drop;
  written_ -= static_cast<std::uint64_t>(drop);
  blockDataEnd_ = std::min(blockDataEnd_, written_);
}

void CInstrBuffer::DiscardWrite() {
  DiscardWriteSince(0);
  messageOpen_ = false;
}

bool CInstrBuffer::EndsWithTerminator() const {
  const auto t = static_cast<LONG>(writeTerminator_.size());
  if (written_ < blockDataEnd_ + static_cast<std::uint64_t>(t)) return false;
  if (writeCount_ == 0) return messageOpen_ && sentTerminator_;
  return writeCount_ >= t && std::memcmp(writeBuffer_.get() + writeCount_ - t, writeTerminator_.data(), t) == 0;
}

HRESULT CInstrBuffer::FlushWrite(bool sendEnd) {
  // An empty buffer has nothing to send, unless it is to end a message
  // whose bytes went out without its end.
  if (writeCount_ == 0 && !(sendEnd && messageOpen_)) return S_OK;
  LONG length = writeCount_;
  LONG t = static_cast<LONG>(writeTerminator_.size());
  BYTE* bytes = writeBuffer_.get();
  const bool endsWithTerminator = EndsWithTerminator();
  if (sendEnd && t > 0 && !endsWithTerminator) {
    std::memcpy(bytes + length, writeTerminator_.data(), static_cast<std::size_t>(t));
    length += t;
  }
  bool switched = false;
  HRESULT hr = S_OK;
  if (!sendEnd) {  // a part of a longer message goes out without END
    bool endOn = false;
    hr = session_->GetSendEndEnabled(&endOn);
    if (SUCCEEDED(hr) && endOn) {
      hr = session_->SetSendEndEnabled(false);
      switched = SUCCEEDED(hr);
      if (FAILED(hr)) session_->SetSendEndEnabled(true);
    }
  }
  if (SUCCEEDED(hr)) {
    // With nothing else to send, a write of no bytes carries END.
    LONG written = 0;
    hr = session_->LowLevelWriteNoPoll(bytes, length, &written, -2);
    if (SUCCEEDED(hr) && written < length)
      hr = reporter_->IoGeneral("Flush of formatted I/O write buffer only successfully sent " + std::to_string(written) +
                                " of " + std::to_string(length) + " bytes to the device.");
  }
  // Sent, sent short or failed: the bytes never go out later. A message
  // that goes on stays open for the flush that ends it; one that failed is
  // never ended.
  ClearWriteBuffer();
  messageOpen_ = SUCCEEDED(hr) && !sendEnd;
  sentTerminator_ = messageOpen_ && endsWithTerminator;
  if (switched) {
    HRESULT on = session_->SetSendEndEnabled(true);
    if (SUCCEEDED(hr)) hr = on;
  }
  return hr;
}

HRESULT CInstrBuffer::CopyToWriteBuffer(const char* from, LONG count, LONG* written, bool sendEnd,
                                        bool blockData) {
  if (!writeBuffer_) return reporter_->OutOfMemory("Failed copying data from user buffer to formatted I/O write buffer.");
  LONG copied = 0, delivered = 0;
  HRESULT hr = S_OK;
  while (copied < count) {
    // A full buffer goes out (without END) once more bytes follow it: the
    // message's last bytes always wait here for its end, which goes with
    // them (the terminator and END), also where the message fills the
    // buffer exactly.
    if (writeCount_ == writeCapacity_) {
      hr = FlushWrite(false);
      if (FAILED(hr)) break;  // no terminated partial message goes out
      delivered = copied;
    }
    LONG n = std::min(count - copied, writeCapacity_ - writeCount_);
    std::memcpy(writeBuffer_.get() + writeCount_, from + copied, static_cast<std::size_t>(n));
    writeCount_ += n;
    written_ += static_cast<std::uint64_t>(n);
    copied += n;
    if (blockData) blockDataEnd_ = written_;
  }
  if (SUCCEEDED(hr) && sendEnd) {
    hr = FlushWrite(true);
    if (SUCCEEDED(hr)) delivered = copied;
  }
  if (written) *written = SUCCEEDED(hr) ? count : delivered;
  return hr;
}

HRESULT CInstrBuffer::Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) {
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  return CopyToWriteBuffer(reinterpret_cast<const char*>(data), std::max<LONG>(count, 0), written, sendEnd);
}

HRESULT CInstrBuffer::WriteBlockData(const BYTE* data, LONG count, LONG* written, bool sendEnd) {
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  return CopyToWriteBuffer(reinterpret_cast<const char*>(data), std::max<LONG>(count, 0), written, sendEnd, true);
}

HRESULT CInstrBuffer::WriteChar(char c, bool sendEnd) { return CopyToWriteBuffer(&c, 1, nullptr, sendEnd); }

HRESULT CInstrBuffer::WriteString(const char* text, LONG* written, bool sendEnd) {
  if (!text) return reporter_->NullPointerCurrentMethod("pszText");
  return CopyToWriteBuffer(text, static_cast<LONG>(std::strlen(text)), written, sendEnd);
}

HRESULT CInstrBuffer::WriteBstr(BSTR text, LONG* written, bool sendEnd) {
  std::string narrow;
  try {
    narrow = BstrToUtf8(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CopyToWriteBuffer(narrow.data(), static_cast<LONG>(narrow.size()), written, sendEnd);
}

HRESULT CInstrBuffer::WriteSafeArray(SAFEARRAY* data, LONG count, LONG* written, bool sendEnd) {
  HRESULT hr = CFormattedIo::CheckSafeArray(data, VT_UI1, reporter_);
  if (FAILED(hr)) return hr;
  fio::SafeArrayView view;
  hr = view.Open(data, VT_UI1, 1);
  if (FAILED(hr)) return hr;
  count = std::max<LONG>(count, 0);
  // Never reads past the array: a count beyond its length is refused.
  if (static_cast<std::size_t>(count) > view.Length()) {
    view.Close();
    return E_INVALIDARG;
  }
  hr = CopyToWriteBuffer(static_cast<const char*>(view.Data()), count, written, sendEnd);
  HRESULT unlock = view.Close();
  return FAILED(hr) ? hr : unlock;
}

// ---------------------------------------------------------------------------
// Sizes

HRESULT CInstrBuffer::SetBufferSize(LONG which, LONG size) {
  if (which < 0 || which > 2) return S_OK;
  if (size < 1) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (which == 0 || which == 2) {
    hr = FlushRead();
    if (FAILED(hr)) return hr;
    hr = AllocateReadBuffer(size);
    if (FAILED(hr)) return hr;
  }
  if (which == 1 || which == 2) {
    hr = FlushWrite(true);
    if (FAILED(hr)) return hr;
    hr = AllocateWriteBuffer(size);
  }
  return hr;
}

HRESULT CInstrBuffer::GetReadBufferSize(LONG* size) {
  if (!size) return E_POINTER;
  *size = readCapacity_;
  return S_OK;
}

HRESULT CInstrBuffer::GetWriteBufferSize(LONG* size) {
  if (!size) return E_POINTER;
  *size = writeCapacity_;
  return S_OK;
}

}  // namespace mezt48
