// CIoSession: the session base. It implements IIoSession once over a pair
// of read and write buffers (CInstrBuffer) and the raw transfers of
// ILowLevelIo, and the ILowLevelIo forms with the status poll. A concrete
// session (CVisaComSession) derives from it and supplies the device
// operations (status byte, clear, time-out, termination character, lock)
// and the raw transfers without the poll.
//
// The rules of io/io_session.h hold for every operation; the poll of each
// family, and whether a failure ends the reply, follow one table (kPollRules).
#pragma once

#include <iterator>
#include <memory>
#include <string>

#include "base/error_reporter.h"
#include "io/instr_buffer.h"
#include "io/io_session.h"
#include "io/low_level_io.h"

namespace mezt48 {

class CIoSession : public virtual IIoSession, public virtual ILowLevelIo {
 public:
  // `reporter` (may be null) raises the failures of a session that is not
  // open before its first Open; Open's reporter takes its place and stays
  // after Close.
  explicit CIoSession(IErrorReporter* reporter = nullptr);
  virtual ~CIoSession();
  CIoSession(const CIoSession&) = delete;
  CIoSession& operator=(const CIoSession&) = delete;

  // Runs once after a successful open of the concrete session.
  virtual HRESULT OnSessionOpened() { return S_OK; }
  void AttachErrorReporter(IErrorReporter* reporter) { reporter_ = reporter; }

  HRESULT Open(const std::string& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  HRESULT Close() override;
  bool IsOpen() const override { return buffer_ != nullptr; }

  std::string GetReadTerminator() override { return readTerminator_; }
  void SetReadTerminator(const std::string& terminator) override;
  std::string GetWriteTerminator() override { return writeTerminator_; }
  void SetWriteTerminator(const std::string& terminator) override;
  // True while the session is not open (every open switches swapping on).
  bool GetSwapBytes() override { return buffer_ ? buffer_->GetSwapBytes() : true; }
  void SetSwapBytes(bool swap) override {
    if (buffer_) buffer_->SetSwapBytes(swap);
  }
  HRESULT SetBufferSize(LONG which, LONG size) override;
  HRESULT GetReadBufferSize(LONG* size) override;
  HRESULT GetWriteBufferSize(LONG* size) override;
  HRESULT FlushWrite(bool sendEnd, LONG timeout) override;
  HRESULT FlushRead(LONG timeout) override;
  HRESULT PollInstrumentErrors() override;

  HRESULT RunPrintf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout) override;
  HRESULT RunScanf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout, bool wholeCall,
                   ListEnd lists) override;
  HRESULT RunQueryf(IoPoll poll, std::string_view writeFormat, std::string_view readFormat, ArgCursor& args,
                    LONG timeout, bool wholeCall) override;
  HRESULT RunQueryText(IoPoll poll, const std::string& command, IoTextOut result, LONG timeout) override;
  HRESULT RunQueryNumber(IoPoll poll, const std::string& command, IoNumberOut value, bool flushRead,
                         LONG timeout) override;
  HRESULT RunQueryList(IoPoll poll, const std::string& command, IoListOut values, const std::string& separators,
                       LONG timeout) override;
  HRESULT RunWriteBytes(IoPoll poll, IoBytesIn data, LONG count, LONG* written, bool sendEnd,
                        LONG timeout) override;
  HRESULT RunWriteText(IoPoll poll, IoTextIn text, bool sendEnd, LONG timeout) override;
  HRESULT RunWriteNumber(IoPoll poll, const std::string* command, IoNumberIn value, bool sendEnd,
                         LONG timeout) override;
  HRESULT RunWriteList(IoPoll poll, const std::string* command, IoListIn values, const std::string& separator,
                       bool sendEnd, LONG timeout) override;
  HRESULT RunWriteBlock(IoPoll poll, const std::string* command, IoListIn data, bool sendEnd,
                        LONG timeout) override;
  HRESULT RunReadBytes(IoPoll poll, IoBytesOut data, LONG count, LONG* actual, bool flushRead,
                       LONG timeout) override;
  HRESULT RunReadText(IoPoll poll, IoTextOut result, LONG timeout) override;
  HRESULT RunReadNumber(IoPoll poll, IoNumberOut value, bool flushRead, LONG timeout) override;
  HRESULT RunReadList(IoPoll poll, IoListOut values, const std::string& separators, LONG timeout) override;
  HRESULT RunReadBlock(IoPoll poll, IoListOut data, bool skipToHeader, bool discardRest, LONG timeout) override;

  // ILowLevelIo: the forms with the poll (the transfer, then the poll,
  // whose result replaces the transfer's).
  HRESULT LowLevelRead(SAFEARRAY** data, LONG count, LONG timeout) override;
  HRESULT LowLevelRead(BYTE* data, LONG count, LONG* actual, LONG timeout) override;
  HRESULT LowLevelReadString(BSTR* text, LONG count, LONG timeout) override;
  HRESULT LowLevelReadString(std::string& text, LONG count, LONG timeout) override;
  HRESULT LowLevelWrite(SAFEARRAY* data, LONG count, LONG* written, LONG timeout) override;
  HRESULT LowLevelWrite(const BYTE* data, LONG count, LONG* written, LONG timeout) override;
  HRESULT LowLevelWriteString(BSTR text, LONG* written, LONG timeout) override;
  HRESULT LowLevelWriteString(const std::string& text, LONG* written, LONG timeout) override;

  // Sets a per-call time-out for its lifetime (rule 2 of io/io_session.h).
  class CallTimeout {
   public:
    // -2 (the session's own time-out) sets nothing, without a call.
    CallTimeout(IIoSession& session, LONG timeout) : session_(session) {
      if (timeout > -2) Set(timeout);
    }
    ~CallTimeout() {
      if (restore_) Restore();
    }
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;

   private:
    void Set(LONG timeout);
    void Restore();

    IIoSession& session_;
    LONG saved_ = 0;
    bool restore_ = false;
  };

 protected:
  // Message 12 (NotInitialized) with an empty detail.
  HRESULT NotOpen();
  // The reporter (Open's, or the one attached); null only when none was given.
  IErrorReporter* Reporter() const { return reporter_; }
  CInstrBuffer* Buffer() const { return buffer_.get(); }

 private:
  // The operation families: when their polled form polls, and whether a
  // failure ends the reply being read.
  enum Family : int { kPrintf, kScanf, kQueryf, kWriteFlagged, kReadFlagged, kReadAlways, kFamilies };
  struct PollRule {
    Family family;
    bool always;  // otherwise only when the family's flag is set
    bool reads;   // a failure ends the reply being read
  };
  static constexpr PollRule kPollRules[] = {
      {kPrintf, true, false},         // Printf, VPrintf (after their flush with END)
      {kScanf, true, true},           // Scanf, ScanfWithTimeout, VScanf
      {kQueryf, true, true},          // Queryf, QueryfWithTimeout, VQueryf
      {kWriteFlagged, false, false},  // WriteChar, WriteBytes, WriteString, WriteNumber, WriteList, blocks: sendEnd
      {kReadFlagged, false, true},    // ReadBytes, ReadNumber, QueryNumber: flushRead; ReadIEEEBlock: discardRest
      {kReadAlways, true, true},      // ReadChar, ReadString, QueryString, the list reads
  };
  static_assert(std::size(kPollRules) == kFamilies);
  // The poll after a NoPoll part: runs when asked, the part succeeded and
  // the family's condition holds (`flag`: sendEnd, flushRead or discardRest).
  HRESULT Finish(IoPoll poll, Family family, bool flag, HRESULT hr);
  // After a failure `hr` of a reading family: the rest of the reply goes,
  // the thread's error information stays, unless a reader failed on what
  // the reply holds (ReportReplyFault).
  void EndFailedRead(Family family, HRESULT hr);
  // When a reader noted that the message does not read as it expected,
  // the failure `hr` gets a text that quotes the reply as it came (to its
  // line end, at most kKeywordReplyWidth characters): "The instrument's
  // reply 'HIPOT' could not be read as a number." as the description of
  // E_UNEXPECTED, the detail of message 23. `hr` itself stays.
  void ReportReplyFault(HRESULT hr);
  // The frame of an operation: the open check, `body` under the per-call
  // time-out, then Finish. A read that fails ends its reply before the
  // time-out is restored (io/after_failure.h), and the failure and its error
  // information are returned unchanged.
  template <class Body>
  HRESULT Run(IoPoll poll, Family family, bool flag, LONG timeout, Body&& body);
  HRESULT WriteElements(const ElementInfo& elem, const void* data, LONG count, const std::string& separator,
                        bool sendEnd);
  HRESULT WriteBlockElements(const ElementInfo& elem, const void* data, LONG count, bool sendEnd);
  // The command (may be null), then `write` of the elements of a C array or
  // of a SAFEARRAY of a number type (message 8 for another type); a failure
  // takes back what the call buffered (io/after_failure.h).
  template <class Write>
  HRESULT WriteComposite(const std::string* command, IoListIn values, Write&& write);
  // Reads up to `count` elements; `more` tells whether a separator was
  // taken and the message goes on (the list continues).
  HRESULT ReadNumberElements(const ElementInfo& elem, BYTE* data, LONG count, const std::string& separators,
                             LONG* stored, bool* more);
  HRESULT ReadStringElements(BSTR* slots, LONG count, const std::string& separators, LONG* stored, bool* more);
  HRESULT ReadListIntoArray(SAFEARRAY** out, LONG eType, const std::string& separators);
  HRESULT ReadWholeText(std::string* text);
  // "#", the digit count and the length ("#0": 0); the length of a definite
  // block is announced to the buffer, whose FlushRead then skips the data
  // by it.
  HRESULT ReadBinaryBlockHeader(bool skipToHeader, LONG* length);
  // The data of a block whose header read ended with `status`.
  HRESULT ReadBlockData(const ElementInfo& elem, BYTE* data, LONG maximum, LONG length, HRESULT status,
                        LONG* actual, bool discardRest);

  IInstrErrorPoller* poller_ = nullptr;
  IErrorReporter* reporter_ = nullptr;
  IEnumFormatter* formatter_ = nullptr;
  std::unique_ptr<CInstrBuffer> buffer_;
  std::string readTerminator_ = "\n";
  std::string writeTerminator_ = "\n";
};

template <class Body>
HRESULT CIoSession::Run(IoPoll poll, Family family, bool flag, LONG timeout, Body&& body) {
  if (!buffer_) return NotOpen();
  HRESULT hr;
  {
    CallTimeout t(*this, timeout);
    hr = body();
    if (FAILED(hr)) EndFailedRead(family, hr);
  }
  return Finish(poll, family, flag, hr);
}

}  // namespace mezt48
