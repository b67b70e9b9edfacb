/*
 * Carries formatted and typed reads and writes through one CInstrBuffer, which Open creates with
 * the session itself as its low-level transport. The session counts as open exactly while buffer_
 * is set, and the methods that use it check that first. Typed operations hand their work to Run as
 * a lambda with a poll family and a flag, from which Finish decides about the status poll. Writes
 * put command, header and elements into the buffer piece by piece and let only the last step carry
 * END; queries are an unpolled write followed by a read that brings the poll. The LowLevel forms
 * at the end bypass the buffer.
 */
#include "io/io_session_base.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "base/error_reporter.h"
#include "base/keyword_reply.h"
#include "io/after_failure.h"
#include "io/engine_support.h"
#include "io/formatted_io.h"

namespace mezt48 {

// The session's value is read first; when that fails nothing is changed, since there would be
// nothing to put back. restore_ is raised before SetTimeout, whose result is not looked at, so the
// saved value counts as pending even when the new one was refused.
void CIoSession::CallTimeout::Set(LONG timeout) {
  if (SUCCEEDED(session_.GetTimeout(&saved_))) {
    restore_ = true;
    session_.SetTimeout(timeout);
  }
}

void CIoSession::CallTimeout::Restore() { session_.SetTimeout(saved_); }

CIoSession::CIoSession(IErrorReporter* reporter) : reporter_(reporter) {}

CIoSession::~CIoSession() = default;

// Works before the first Open too: reporter_ then comes from the constructor and may be null, in
// which case the caller gets the bare code without an error text.
HRESULT CIoSession::NotOpen() {
  return reporter_ ? reporter_->NotInitialized() : HresultOfMessage(msg::NotInitialized);
}

// A failure is returned as it is, so the poll cannot hide it. Otherwise the family's always entry
// or the caller's flag asks for the poll, whose result then takes the place of hr, a kMoreData
// included. A read of a flagged family with flag false returns its kMoreData untouched.
HRESULT CIoSession::Finish(IoPoll poll, Family family, bool flag, HRESULT hr) {
  if (poll == IoPoll::No || FAILED(hr)) return hr;
  if (!kPollRules[family].always && !flag) return hr;
  return PollInstrumentErrors();
}

// Does nothing for families that read no reply. For the others the rest of the reply goes first
// and the fault is worded afterwards, so that the text can quote what MessageHead holds by then.
void CIoSession::EndFailedRead(Family family, HRESULT hr) {
  if (!kPollRules[family].reads) return;
  {
    // The inner block ends keep before ReportReplyFault runs, so the text set there comes last and
    // stands.
    KeepErrorInfo keep;
    EndReplyAfterFailure(*buffer_);
  }
  ReportReplyFault(hr);
}

// The fault's value is the index into kExpected, so a block fault ends the sentence with "could
// not be read as a definite-length block." The empty first entry is for kNone, which
// ReportReplyFault filters out before it calls this.
std::string ReplyFaultText(ReplyFault fault, std::string_view reply) {
  // What each fault expected, in the order of ReplyFault.
  static constexpr std::string_view kExpected[] = {"",
                                                   "a number",
                                                   "a number within the range of the value it is read into",
                                                   "a definite-length block",
                                                   "a list with nothing after its last element"};
  // Compares the count only, not the order, and relies on kList being the last fault. A fault
  // added after it needs an entry above and a new bound here.
  static_assert(std::size(kExpected) == static_cast<std::size_t>(ReplyFault::kList) + 1);
  std::string text = QuotedReply("The instrument's reply '", reply, "' could not be read as ");
  return text.append(kExpected[static_cast<std::size_t>(fault)]).append(".");
}

// A failure for which the buffer noted no fault keeps the text it had. Where one was noted only
// the text changes: the results of the reporter calls are dropped and the caller goes on returning
// its own hr.
void CIoSession::ReportReplyFault(HRESULT hr) {
  const ReplyFault fault = buffer_->TakeReplyFault();
  if (fault == ReplyFault::kNone || !reporter_) return;
  try {
    const std::string text = ReplyFaultText(fault, buffer_->MessageHead());
    if (hr == HresultOfMessage(msg::UnexpectedResponse)) reporter_->UnexpectedResponse(text);
    else reporter_->SetErrorText(hr, text);
  } catch (const std::bad_alloc&) {
    // The failure still reaches the caller, with the text it had.
  }
}

// ---------------------------------------------------------------------------
// Open, close, terminators, buffers

HRESULT CIoSession::Open(const std::string&, IInstrErrorPoller* poller, IErrorReporter* reporter,
                         IEnumFormatter* formatter) {
  if (!poller || !reporter || !formatter) return E_POINTER;
  buffer_.reset();  // whatever it held, read or unsent, is dropped
  // The new buffer starts with the session's current terminators, so values set while the session
  // was closed take effect here.
  std::unique_ptr<CInstrBuffer> buffer(new (std::nothrow) CInstrBuffer(
      static_cast<ILowLevelIo*>(this), reporter, writeTerminator_, readTerminator_));
  if (!buffer) return reporter->OutOfMemory("Failed to create the formatted I/O read and write buffers.");
  HRESULT hr = buffer->Initialize();
  if (FAILED(hr)) return hr;
  // The members are taken over only once Initialize has succeeded. A failed Open therefore leaves
  // buffer_ null and the session not open, while a set buffer_ implies that poller_, reporter_ and
  // formatter_ are not null. Other methods use those three without a check once they have tested
  // buffer_.
  buffer_ = std::move(buffer);
  poller_ = poller;
  reporter_ = reporter;
  formatter_ = formatter;
  return S_OK;
}

HRESULT CIoSession::Close() {
  // reporter_ and both terminators are kept on purpose: NotOpen still reports through the one, and
  // the next Open hands the others to its buffer.
  buffer_.reset();
  poller_ = nullptr;
  formatter_ = nullptr;
  return S_OK;
}

void CIoSession::SetReadTerminator(const std::string& terminator) {
  // Both copies must stay in step: the buffer gets its own, while RunReadText and
  // ReadStringElements decide by readTerminator_ what to cut off the end of the text.
  readTerminator_ = terminator;
  if (buffer_) buffer_->SetReadTerminator(terminator);
}

void CIoSession::SetWriteTerminator(const std::string& terminator) {
  writeTerminator_ = terminator;
  if (buffer_) buffer_->SetWriteTerminator(terminator);  // reports its own failure
}

HRESULT CIoSession::SetBufferSize(LONG which, LONG size) {
  if (!buffer_) return NotOpen();
  return buffer_->SetBufferSize(which, size);
}

HRESULT CIoSession::GetReadBufferSize(LONG* size) {
  if (!buffer_) return NotOpen();
  return buffer_->GetReadBufferSize(size);
}

HRESULT CIoSession::GetWriteBufferSize(LONG* size) {
  if (!buffer_) return NotOpen();
  return buffer_->GetWriteBufferSize(size);
}

HRESULT CIoSession::FlushWrite(bool sendEnd, LONG timeout) {
  if (!buffer_) return NotOpen();
  CallTimeout t(*this, timeout);
  return buffer_->FlushWrite(sendEnd);
}

HRESULT CIoSession::FlushRead(LONG timeout) {
  if (!buffer_) return NotOpen();
  CallTimeout t(*this, timeout);
  return buffer_->FlushRead();
}

HRESULT CIoSession::PollInstrumentErrors() {
  if (!buffer_) return NotOpen();
  return poller_->PollInstrumentErrors();
}

// ---------------------------------------------------------------------------
// Printf and writes

HRESULT CIoSession::RunPrintf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout) {
  if (!buffer_) return NotOpen();
  HRESULT hr;
  {
    // The block puts the session's time-out back before FlushWrite, which sets the per-call value
    // again for itself. The poll in Finish then runs on the session's own time-out.
    CallTimeout t(*this, timeout);
    hr = CFormattedIo::Printf(buffer_.get(), formatter_, format, args);
  }
  if (poll == IoPoll::No || FAILED(hr)) return hr;
  hr = FlushWrite(true, timeout);
  return Finish(poll, kPrintf, true, hr);
}

HRESULT CIoSession::RunWriteBytes(IoPoll poll, IoBytesIn data, LONG count, LONG* written, bool sendEnd,
                                  LONG timeout) {
  return Run(poll, kWriteFlagged, sendEnd, timeout, [&] {
    return data.array ? buffer_->WriteSafeArray(data.array, count, written, sendEnd)
                      : buffer_->Write(data.data, count, written, sendEnd);
  });
}

HRESULT CIoSession::RunWriteText(IoPoll poll, IoTextIn text, bool sendEnd, LONG timeout) {
  return Run(poll, kWriteFlagged, sendEnd, timeout, [&] {
    switch (text.kind) {
      case IoTextIn::Kind::CString: return buffer_->WriteString(text.data, nullptr, sendEnd);
      case IoTextIn::Kind::Bstr: return buffer_->WriteBstr(text.bstr, nullptr, sendEnd);
      default:
        return buffer_->Write(reinterpret_cast<const BYTE*>(text.data), static_cast<LONG>(text.size), nullptr,
                              sendEnd);
    }
  });
}

HRESULT CIoSession::RunWriteNumber(IoPoll poll, const std::string* command, IoNumberIn value, bool sendEnd,
                                   LONG timeout) {
  if (!buffer_) return NotOpen();
  WriteTakeBack takeBack(buffer_.get());
  HRESULT hr = S_OK;
  if (command) hr = RunWriteText(IoPoll::No, IoTextIn(*command), false, timeout);
  if (SUCCEEDED(hr)) {
    // Building the text can run out of memory. The exception becomes a code here, so that
    // takeBack.Result and Finish see it like any other failure.
    try {
      hr = RunWriteText(IoPoll::No, IoTextIn(NumberText(*value.elem, value.value)), sendEnd, timeout);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  return Finish(poll, kWriteFlagged, sendEnd, takeBack.Result(hr));
}

// The separator goes between elements and not after the last: 1, 2 and 3 with "," give "1,2,3".
// Each write leaves END off, and the flush after the loop ends the message once. A negative count
// behaves like an empty list.
HRESULT CIoSession::WriteElements(const ElementInfo& elem, const void* data, LONG count,
                                  const std::string& separator, bool sendEnd) {
  if (count > 0 && !data) return reporter_->NullPointerCurrentMethod("pValues");
  const BYTE* bytes = static_cast<const BYTE*>(data);
  for (LONG i = 0; i < count; ++i) {
    std::string text = NumberText(elem, ElementToDouble(elem, bytes + i * elem.size));
    if (i + 1 < count) text += separator;
    HRESULT hr = buffer_->Write(reinterpret_cast<const BYTE*>(text.data()), static_cast<LONG>(text.size()),
                                nullptr, false);
    if (FAILED(hr)) return hr;
  }
  // A list without elements still ends the message: what is buffered goes.
  return sendEnd ? buffer_->FlushWrite(true) : S_OK;
}

namespace {

// The element of a SAFEARRAY argument of a list or block write, its data
// locked in `view`; message 8 for an array of another type.
HRESULT OpenNumberArray(SAFEARRAY* array, IErrorReporter* reporter, fio::SafeArrayView* view,
                        const ElementInfo** elem) {
  // On success the view stays open and the caller has to close it; a refused type closes it here.
  // Strings are left out of the lookup, so an array of BSTR is refused like any type without an
  // element.
  HRESULT hr = CFormattedIo::CheckSafeArray(array, CFormattedIo::kAnyType, reporter);
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr)) return hr;
  hr = view->Open(array, VT_EMPTY, 0);
  if (FAILED(hr)) return hr;
  *elem = ElementByVartype(vt, false);
  if (!*elem) {
    view->Close();
    return reporter->InvalidValue("pszValues", "<Unknown Array Type>",
                                  std::string_view("Unknown type of array passed to WriteList function."));
  }
  return S_OK;
}

}  // namespace

// The frame shared by list and block writes. The command goes first without END, then `write` gets
// type, pointer and count, whether they come from a locked SAFEARRAY or a C array. Applying
// sendEnd is left to `write`, as it alone knows its last piece.
template <class Write>
HRESULT CIoSession::WriteComposite(const std::string* command, IoListIn values, Write&& write) {
  WriteTakeBack takeBack(buffer_.get());
  HRESULT hr = S_OK;
  if (command)
    hr = buffer_->Write(reinterpret_cast<const BYTE*>(command->data()), static_cast<LONG>(command->size()), nullptr,
                        false);
  try {
    if (SUCCEEDED(hr) && values.array) {
      fio::SafeArrayView view;
      const ElementInfo* elem = nullptr;
      hr = OpenNumberArray(values.array, reporter_, &view, &elem);
      if (SUCCEEDED(hr)) {
        hr = write(*elem, view.Data(), static_cast<LONG>(view.Length()));
        // The array is unlocked whatever `write` returned. The result of the unlock counts only
        // when the write went well, so the first failure is the one reported.
        HRESULT unlock = view.Close();
        if (SUCCEEDED(hr)) hr = unlock;
      }
    } else if (SUCCEEDED(hr)) {
      hr = write(*values.elem, values.data, values.count);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  return takeBack.Result(hr);
}

HRESULT CIoSession::RunWriteList(IoPoll poll, const std::string* command, IoListIn values,
                                 const std::string& separator, bool sendEnd, LONG timeout) {
  return Run(poll, kWriteFlagged, sendEnd, timeout, [&] {
    return WriteComposite(command, values, [&](const ElementInfo& elem, const void* data, LONG count) {
      return WriteElements(elem, data, count, separator, sendEnd);
    });
  });
}

HRESULT CIoSession::WriteBlockElements(const ElementInfo& elem, const void* data, LONG count, bool sendEnd) {
  // The length must fit the one digit of the digit count (and a LONG).
  const long long length = static_cast<long long>(std::max<LONG>(count, 0)) * static_cast<long long>(elem.size);
  // Checked before any of the header is written. The product above is formed in 64 bits, so
  // 1073741824 doubles give 8589934592 and are refused instead of wrapping to a small length.
  if (length > 999999999LL) return reporter_->InvalidValueCurrentMethod("count", count, "%d");
  if (count > 0 && !data) return reporter_->NullPointerCurrentMethod("pBuf");
  // The header is '#', the number of length digits and the length in bytes: 3 doubles are 24 bytes
  // and give "#224", 1024 doubles are 8192 bytes and give "#48192". A block without elements gives
  // "#10".
  const std::string digits = std::to_string(length);
  std::string header = "#";
  header += std::to_string(digits.size());
  header += digits;
  HRESULT hr = buffer_->Write(reinterpret_cast<const BYTE*>(header.data()), static_cast<LONG>(header.size()),
                              nullptr, false);
  if (FAILED(hr)) return hr;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const LONG total = static_cast<LONG>(length);
  // An empty block has no data write that could carry END, so the flush sends it.
  if (total == 0) return sendEnd ? buffer_->FlushWrite(true) : S_OK;
  // Single bytes, and every element while swapping is off, go out straight from the caller's
  // memory. A successful write that took too few bytes becomes an error, because the header has
  // already promised `total` of them.
  if (!buffer_->GetSwapBytes() || elem.size == 1) {
    LONG taken = 0;
    hr = buffer_->WriteBlockData(bytes, total, &taken, sendEnd);
    if (SUCCEEDED(hr) && taken < total)
      hr = reporter_->IoGeneral("Binary block write only successfully sent " + std::to_string(taken) + " of " +
                                std::to_string(total) + " data bytes to the device.");
    return hr;
  }
  // Reversed element by element, a write buffer's worth at a time: the same
  // bytes and the same transfers as one element per write.
  BYTE chunk[4096];
  // The number sizes 1, 2, 4 and 8 all divide 4096, so no element is split between chunks; a chunk
  // holds 512 doubles, for example. The copy is needed because SwapBytes works in place and the
  // caller's data must not change.
  const LONG perChunk = static_cast<LONG>(sizeof chunk / elem.size);
  for (LONG done = 0; done < count;) {
    LONG n = std::min(perChunk, count - done);
    LONG size = n * static_cast<LONG>(elem.size);
    std::memcpy(chunk, bytes + static_cast<std::size_t>(done) * elem.size, static_cast<std::size_t>(size));
    CFormattedIo::SwapBytes(chunk, static_cast<std::size_t>(n), elem.size);
    LONG taken = 0;
    // 1000 doubles go out as 512 and 488, and only for the second chunk is done + n equal to
    // count. END on an earlier chunk would end the message inside the block.
    hr = buffer_->WriteBlockData(chunk, size, &taken, sendEnd && done + n == count);
    if (SUCCEEDED(hr) && taken < size)
      hr = reporter_->IoGeneral("Binary block write only successfully sent " +
                                std::to_string(done * static_cast<LONG>(elem.size)) + " of " +
                                std::to_string(total) + " data bytes to the device.");
    if (FAILED(hr)) return hr;
    done += n;
  }
  return hr;
}

HRESULT CIoSession::RunWriteBlock(IoPoll poll, const std::string* command, IoListIn data, bool sendEnd,
                                  LONG timeout) {
  return Run(poll, kWriteFlagged, sendEnd, timeout, [&] {
    return WriteComposite(command, data, [&](const ElementInfo& elem, const void* values, LONG count) {
      return WriteBlockElements(elem, values, count, sendEnd);
    });
  });
}

// ---------------------------------------------------------------------------
// Reads of bytes and text

HRESULT CIoSession::RunReadBytes(IoPoll poll, IoBytesOut data, LONG count, LONG* actual, bool flushRead,
                                 LONG timeout) {
  // A single character uses the family that polls always, whatever flushRead says. `actual` is
  // handed on only in the pointer form; the array form does not fill it.
  return Run(poll, data.character ? kReadAlways : kReadFlagged, flushRead, timeout, [&] {
    return data.array ? buffer_->ReadSafeArray(data.array, count, flushRead)
                      : buffer_->Read(data.data, count, actual, flushRead);
  });
}

HRESULT CIoSession::ReadWholeText(std::string* text) {
  // Appends to `text`, so the caller has to clear it first. Each round offers room for one read
  // buffer and the loop goes on while the read says kMoreData: with 4096 bytes, a reply of 5000
  // comes as 4096 and then 904 when the first read fills its room.
  LONG capacity = 0;
  buffer_->GetReadBufferSize(&capacity);
  HRESULT hr;
  do {
    std::size_t at = text->size();
    text->resize(at + static_cast<std::size_t>(capacity));
    LONG got = 0;
    hr = buffer_->Read(text->data() + at, capacity, &got, false);
    // Cuts the string back to the bytes that came, also after a failed read. The clamp keeps a
    // count outside the offered room from giving a wrong size.
    text->resize(at + static_cast<std::size_t>(std::clamp<LONG>(got, 0, capacity)));
  } while (hr == kMoreData);
  return hr;
}

HRESULT CIoSession::RunReadText(IoPoll poll, IoTextOut result, LONG timeout) {
  if (!buffer_) return NotOpen();
  if (result.bstr == nullptr && result.text == nullptr) return reporter_->NullPointerCurrentMethod("pbstrResult");
  return Run(poll, kReadAlways, true, timeout, [&] {
    try {
      std::string text;
      // The old value of an output BSTR is overwritten without being freed, as COM does for pure
      // outputs, and it stays null when the read fails. A string object is read into directly, so
      // after a failure it can hold the part of the reply that came.
      if (result.bstr) *result.bstr = nullptr;
      else result.text->clear();
      std::string* whole = result.text ? result.text : &text;
      HRESULT hr = ReadWholeText(whole);
      // A read that ends at the line's end ends at a CR LF too.
      if (!readTerminator_.empty()) whole->resize(WithoutLineEndCr(*whole).size());
      if (SUCCEEDED(hr) && result.bstr) {
        *result.bstr = BstrFromUtf8(text);
        if (!*result.bstr) hr = E_OUTOFMEMORY;
      }
      return hr;
    } catch (const std::bad_alloc&) {
      return reporter_->OutOfMemory("Couldn't allocate temporary buffer.");
    }
  });
}

HRESULT CIoSession::RunQueryText(IoPoll poll, const std::string& command, IoTextOut result, LONG timeout) {
  if (buffer_ && result.text) {
    // The room that the reply is read into is taken before the query goes
    // out: memory that runs out then fails the query unasked, rather than
    // after the instrument gave its answer, which would be lost.
    LONG capacity = 0;
    buffer_->GetReadBufferSize(&capacity);
    try {
      // ReadWholeText asks for just this much in its first round, so a reply that fits one read
      // buffer needs no more memory there.
      result.text->reserve(static_cast<std::size_t>(std::max<LONG>(capacity, 0)));
    } catch (const std::bad_alloc&) {
      return reporter_->OutOfMemory("Couldn't allocate temporary buffer.");
    }
  }
  // The command goes out with END but unpolled, as the poll belongs after the reply and comes with
  // RunReadText. When the write fails, no reply is waited for. Both halves receive the time-out,
  // so each has it in full.
  HRESULT hr = RunWriteText(IoPoll::No, IoTextIn(command), true, timeout);
  if (FAILED(hr)) return hr;
  return RunReadText(poll, result, timeout);
}

HRESULT CIoSession::RunQueryNumber(IoPoll poll, const std::string& command, IoNumberOut value, bool flushRead,
                                   LONG timeout) {
  HRESULT hr = RunWriteText(IoPoll::No, IoTextIn(command), true, timeout);
  if (FAILED(hr)) return hr;
  return RunReadNumber(poll, value, flushRead, timeout);
}

HRESULT CIoSession::RunQueryList(IoPoll poll, const std::string& command, IoListOut values,
                                 const std::string& separators, LONG timeout) {
  HRESULT hr = RunWriteText(IoPoll::No, IoTextIn(command), true, timeout);
  if (FAILED(hr)) return hr;
  return RunReadList(poll, values, separators, timeout);
}

// ---------------------------------------------------------------------------
// Lists

HRESULT CIoSession::ReadStringElements(BSTR* slots, LONG count, const std::string& separators, LONG* stored,
                                       bool* more) {
  *stored = 0;
  *more = false;
  // Stores each non-empty run of characters between separators as a BSTR. *more becomes true only
  // when the slots are full and a separator closed the last element with the message still going
  // on. With count 2, "a,b,c" stores a and b, sets *more and leaves c in the buffer for the next
  // piece or for a flush.
  auto isSeparator = [&](char c) { return separators.find(c) != std::string::npos; };
  HRESULT status = kMoreData;
  while (*stored < count && status == kMoreData) {
    std::string element;
    bool bySeparator = false;
    char c = 0;
    for (;;) {
      HRESULT hr = buffer_->ReadChar(&c);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) {  // the message ended without another character
        status = S_OK;
        break;
      }
      // Here hr is either kMoreData or the S_OK that marks c as the last character of the message.
      // In the second case the element ends with c and the outer loop stops after storing it.
      status = hr;
      if (isSeparator(c)) {
        bySeparator = true;
        break;
      }
      element += c;
      if (status != kMoreData) break;
    }
    if (element.empty()) {
      // Empty elements are passed over, not stored: "a,,b" gives a and b. An empty one at the end
      // of the message ends the list.
      if (bySeparator && status == kMoreData) continue;
      break;
    }
    // Only the element that ends the message or fills the last slot is cut: with the terminator
    // "\n", a final "b\n" is stored as "b".
    const bool last = *stored + 1 == count || status != kMoreData;
    if (last && !readTerminator_.empty() && element.size() >= readTerminator_.size() &&
        element.compare(element.size() - readTerminator_.size(), readTerminator_.size(), readTerminator_) == 0)
      element.resize(element.size() - readTerminator_.size());
    BSTR text = BstrFromUtf8(element);
    if (!text) return E_OUTOFMEMORY;
    // Frees what the slot held, so the caller's slots must be null or valid BSTRs on entry, not
    // uninitialized memory. The slots of a new SAFEARRAY are null, which SysFreeString accepts.
    SysFreeString(slots[*stored]);
    slots[(*stored)++] = text;
    if (!bySeparator || status != kMoreData) break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // After a white-space separator further white space is skipped; the
      // next element starts at the first other character.
      HRESULT hr;
      do {
        hr = buffer_->ReadChar(&c);
      } while (hr == kMoreData && (c == ' ' || c == '\t' || c == '\r' || c == '\n'));
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) return S_OK;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return S_OK;  // the message ended in white space
      // The character that ended the skipping belongs to the next element, so it is given back. It
      // may also be the first one of the next piece when the slots are full.
      hr = buffer_->UngetChar();
      if (FAILED(hr)) return hr;
    }
    *more = *stored == count;
  }
  return S_OK;
}

HRESULT CIoSession::ReadListIntoArray(SAFEARRAY** out, LONG eType, const std::string& separators) {
  if (!out) return reporter_->NullPointerCurrentMethod("ppsaData");
  // Takes over the array in *out, which must be null or valid on entry. It is destroyed before
  // eType is looked at, and *out then stays null until a complete list is ready.
  if (*out) {
    HRESULT hr = SafeArrayDestroy(*out);
    if (FAILED(hr)) return hr;
    *out = nullptr;
  }
  const ElementInfo* elem = ElementByCode(eType, true);
  if (!elem) return reporter_->InvalidValueCurrentMethod("eType", eType, "%d");
  SafeArrayPtr array(SafeArrayCreateVector(elem->vt, 0, static_cast<ULONG>(elem->listPiece)));
  if (!array) return E_OUTOFMEMORY;
  // The array grows by listPiece while elements remain: 600 doubles fill the first 512 places, get
  // room for 1024, store the other 88 and are cut to 600 at the end.
  LONG total = 0;
  for (;;) {
    // Fetched anew in each round, because SafeArrayRedim may move the data.
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array.Get(), &data);
    if (FAILED(hr)) return hr;
    LONG stored = 0;
    bool more = false;
    BYTE* at = static_cast<BYTE*>(data) + static_cast<std::size_t>(total) * elem->size;
    hr = elem->code == ElementCode::String
             ? ReadStringElements(reinterpret_cast<BSTR*>(at), elem->listPiece, separators, &stored, &more)
             : ReadNumberElements(*elem, at, elem->listPiece, separators, &stored, &more);
    total += stored;
    // The lock has to go before hr is looked at: SafeArrayRedim and SafeArrayDestroy both refuse a
    // locked array, so an earlier return would leave one that cannot be freed.
    HRESULT unlock = SafeArrayUnaccessData(array.Get());
    if (FAILED(hr)) return hr;
    if (FAILED(unlock)) return unlock;
    if (!more) break;
    SAFEARRAYBOUND bound{static_cast<ULONG>(total + elem->listPiece), 0};
    hr = SafeArrayRedim(array.Get(), &bound);
    if (FAILED(hr)) return hr;
  }
  // The reply is ended before the array is handed over, so a failure here gives the caller no
  // array.
  HRESULT hr = buffer_->FlushRead();
  if (FAILED(hr)) return hr;
  SAFEARRAYBOUND bound{static_cast<ULONG>(total), 0};
  HRESULT shrink = SafeArrayRedim(array.Get(), &bound);
  if (FAILED(shrink)) return shrink;
  *out = array.Detach();
  return hr;
}

HRESULT CIoSession::RunReadList(IoPoll poll, IoListOut values, const std::string& separators, LONG timeout) {
  if (!buffer_) return NotOpen();
  // Checks the C array form only; ReadListIntoArray checks its own output pointer.
  if (values.elem && values.count > 0 && !values.data) return reporter_->NullPointerCurrentMethod("pValues");
  return Run(poll, kReadAlways, true, timeout, [&]() -> HRESULT {
    try {
      if (!values.elem) return ReadListIntoArray(values.array, values.eType, separators);
      LONG stored = 0;
      bool more = false;
      HRESULT hr = S_OK;
      // With no room nothing is parsed, yet the reply is still dropped below and *actual becomes
      // 0.
      if (values.count > 0)
        hr = values.elem->code == ElementCode::String
                 ? ReadStringElements(static_cast<BSTR*>(values.data), values.count, separators, &stored, &more)
                 : ReadNumberElements(*values.elem, static_cast<BYTE*>(values.data), values.count, separators,
                                      &stored, &more);
      if (FAILED(hr)) return hr;
      if (values.actual) *values.actual = stored;
      return buffer_->FlushRead();  // also drops elements beyond count
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  });
}

// ---------------------------------------------------------------------------
// IEEE 488.2 definite-length blocks

HRESULT CIoSession::ReadBinaryBlockHeader(bool skipToHeader, LONG* length) {
  // Message 23; once the rest of the reply has gone, its detail quotes the
  // reply (ReportReplyFault).
  auto notFound = [this] {
    buffer_->NoteReplyFault(ReplyFault::kBlock);
    return reporter_->UnexpectedResponse("Binary block header not found.");
  };
  // Reads '#', the digit count and the length: "#216" has two length digits and announces 16
  // bytes. With skipToHeader, text before the '#' is passed over; without it the first character
  // has to be the '#'. The status returned tells ReadBlockData whether the message goes on after
  // the header.
  char c = 0;
  HRESULT hr;
  for (;;) {
    hr = buffer_->ReadChar(&c);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE || c == '#' || !skipToHeader) break;
    if (hr == S_OK) return notFound();  // the message ended without one
  }
  if (hr == S_FALSE || c != '#' || hr == S_OK) return notFound();
  hr = buffer_->ReadChar(&c);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || c < '0' || c > '9') return notFound();
  const LONG digits = c - '0';
  *length = 0;
  if (digits == 0) return hr;  // "#0": data up to the end of the message
  // The digit count is at most 9, so nine bytes hold the longest field, and 999999999 still fits a
  // LONG in the sum below.
  char text[9];
  LONG got = 0;
  if (hr == S_OK) return notFound();
  hr = buffer_->Read(text, digits, &got, false);
  if (FAILED(hr)) return hr;
  if (got < digits) return notFound();
  LONG value = 0;
  for (LONG i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return notFound();
    value = value * 10 + (text[i] - '0');
  }
  *length = value;
  // From here on the buffer knows how many data bytes follow, so that a flush can drop unread ones
  // by count and is not misled by a line feed among them.
  buffer_->ExpectCountedData(value);
  return hr;
}

HRESULT CIoSession::ReadBlockData(const ElementInfo& elem, BYTE* data, LONG maximum, LONG length,
                                  HRESULT status, LONG* actual, bool discardRest) {
  // Refused even when nothing would be stored, which is why RunReadBlock passes a spare byte for
  // an empty array.
  if (!data) return reporter_->NullPointerCurrentMethod("pBuf");
  const long long room = static_cast<long long>(std::max<LONG>(maximum, 0)) * static_cast<long long>(elem.size);
  // Limited by the caller's room as well as by the block: room for 4 shorts is 8 bytes, so a block
  // of 10 gives 4 elements and leaves 2 bytes unread.
  const LONG want = static_cast<LONG>(std::min<long long>(room, length));
  // The block's length decides how much is data: a line feed inside the
  // data does not end them on a line-oriented resource.
  LONG got = 0;
  HRESULT hr = S_OK;  // also when no data are asked for
  if (want > 0) {
    hr = status = buffer_->ReadCounted(data, want, &got, status);
    if (FAILED(hr)) return hr;
  }
  // Rounds down, so the bytes of an incomplete last element are neither counted nor swapped.
  const LONG elements = got / static_cast<LONG>(elem.size);
  if (actual) *actual = elements;
  if (buffer_->GetSwapBytes() && elem.size > 1) {
    CFormattedIo::SwapBytes(data, static_cast<std::size_t>(elements), elem.size);
    hr = S_OK;
  }
  if (!discardRest) return hr;
  // The unread rest of the block goes by its length, then the rest of the
  // message (the newline that ends the response, however the device ends it).
  return buffer_->FlushRead();
}

HRESULT CIoSession::RunReadBlock(IoPoll poll, IoListOut data, bool skipToHeader, bool discardRest,
                                 LONG timeout) {
  if (!buffer_) return NotOpen();
  if (data.elem) {
    return Run(poll, kReadFlagged, discardRest || data.elem->blockReadPollsAlways, timeout, [&] {
      LONG length = 0;
      HRESULT hr = ReadBinaryBlockHeader(skipToHeader, &length);
      if (FAILED(hr)) return hr;
      return ReadBlockData(*data.elem, static_cast<BYTE*>(data.data), data.count, length, hr, data.actual,
                           discardRest);
    });
  }
  if (!data.array) return reporter_->NullPointerCurrentMethod("ppsaData");
  // The old array is destroyed before eType and the header are looked at, so the caller finds null
  // after any later failure and not a stale array.
  if (*data.array) {
    HRESULT hr = SafeArrayDestroy(*data.array);
    if (FAILED(hr)) return hr;
    *data.array = nullptr;
  }
  const ElementInfo* elem = ElementByCode(data.eType, false);
  if (!elem) return reporter_->InvalidValueCurrentMethod("eType", data.eType, "%d");
  return Run(poll, kReadFlagged, discardRest, timeout, [&] {
    LONG length = 0;
    HRESULT hr = ReadBinaryBlockHeader(skipToHeader, &length);
    if (FAILED(hr)) return hr;
    const HRESULT headerStatus = hr;
    // Counts whole elements only: a length of 10 makes room for 5 shorts or 1 double.
    const LONG count = length / static_cast<LONG>(elem->size);
    SafeArrayPtr array(SafeArrayCreateVector(elem->vt, 0, static_cast<ULONG>(count)));
    void* bytes = nullptr;
    hr = array ? SafeArrayAccessData(array.Get(), &bytes) : E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    LONG read = 0;
    BYTE none = 0;
    hr = ReadBlockData(*elem, count ? static_cast<BYTE*>(bytes) : &none, count, length, headerStatus, &read,
                       discardRest);
    // Unlocked first, because SafeArrayRedim refuses a locked array. The cut matters when fewer
    // elements came than the header announced: the unused places are zero and would look like
    // data.
    HRESULT unlock = SafeArrayUnaccessData(array.Get());
    if (SUCCEEDED(hr)) hr = unlock;
    if (SUCCEEDED(hr) && read < count) {
      SAFEARRAYBOUND bound{static_cast<ULONG>(read), 0};
      hr = SafeArrayRedim(array.Get(), &bound);
    }
    if (FAILED(hr)) return hr;
    *data.array = array.Detach();
    return S_OK;
  });
}

// ---------------------------------------------------------------------------
// ILowLevelIo with the poll

#define MEZT48_POLLED_TRANSFER(call) \
  if (!buffer_) return NotOpen();    \
  HRESULT hr = call;                 \
  return FAILED(hr) ? hr : PollInstrumentErrors()

// This and the forms below go straight to the NoPoll transfers; buffer_ serves only as the sign of
// an open session. A failed transfer returns without a poll. After a good one the poll's result
// replaces the transfer's, so the outputs can be filled although the call reports an error.
HRESULT CIoSession::LowLevelRead(SAFEARRAY** data, LONG count, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelReadNoPoll(data, count, timeout));
}
HRESULT CIoSession::LowLevelRead(BYTE* data, LONG count, LONG* actual, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelReadNoPoll(data, count, actual, timeout));
}
HRESULT CIoSession::LowLevelReadString(BSTR* text, LONG count, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelReadStringNoPoll(text, count, timeout));
}
HRESULT CIoSession::LowLevelReadString(std::string& text, LONG count, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelReadStringNoPoll(text, count, timeout));
}
HRESULT CIoSession::LowLevelWrite(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelWriteNoPoll(data, count, written, timeout));
}
HRESULT CIoSession::LowLevelWrite(const BYTE* data, LONG count, LONG* written, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelWriteNoPoll(data, count, written, timeout));
}
HRESULT CIoSession::LowLevelWriteString(BSTR text, LONG* written, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelWriteStringNoPoll(text, written, timeout));
}
HRESULT CIoSession::LowLevelWriteString(const std::string& text, LONG* written, LONG timeout) {
  MEZT48_POLLED_TRANSFER(LowLevelWriteStringNoPoll(text, written, timeout));
}
#undef MEZT48_POLLED_TRANSFER

}  // namespace mezt48
