// IIoSession: the interface through which the driver talks to the
// instrument. Formatted writes and reads in the VISA printf/scanf style,
// queries, typed reads and writes of characters, bytes, strings, numbers
// and lists, IEEE 488.2 definite-length blocks, buffer control and the
// instrument status poll.
//
// Rules that hold for every I/O operation:
//   - A session that is not open fails with message 12 (NotInitialized),
//     sends and reads nothing and writes no numeric output.
//   - A timeout greater than -2 (-1 included) holds for that call only: the
//     session's time-out is read, the call's value set, and the saved value
//     put back when the call ends, on every path. -2 or less keeps the
//     session's time-out.
//   - Every formatted and typed operation has a twin whose name ends in
//     "NoPoll". The form without it runs the twin and then, when the twin
//     succeeded and the exchange is complete, PollInstrumentErrors, whose
//     result replaces the operation's: a write with sendEnd; a read with
//     flushRead (or discardRest) set; the string, list, character, scanf and
//     query forms always. Printf also flushes the write buffer with END.
//   - Reads report kMoreData (io/io_buffer.h) when the instrument's message
//     goes on, S_OK when what was read ended it.
//   - A read, scanf or query form that fails (a reply that does not parse,
//     a keyword outside its table, a bad block header, a time-out) ends the
//     reply it was reading before it returns, as a completed exchange does:
//     the rest goes to the end of the message, the data of a definite-length
//     block whose header was read by their length; after a failed transfer
//     nothing more is read. The next exchange starts on a reply of its own;
//     the failure and the thread's error information are the call's.
//
// Arguments of the printf, scanf and query forms are type-safe packs
// (io/format_args.h):
//   session->Printf("VOLT %0.15lg", 1.5);
//   session->Queryf("MEAS? %d", "%lf", channel, &value);
//   session->QueryNumber("*ESR?", &esr, true, -2);
//   session->ReadIEEEBlock(data, 1024, &actual, false, true, -2);
//
// A plain interface (no reference counting): the driver object owns its
// session.
#pragma once

#include <string>
#include <string_view>

#include "io/format_args.h"
#include "io/io_buffer.h"
#include "io/io_elements.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48 {

class IErrorReporter;
struct IEnumFormatter;

// The instrument status check that the session runs after I/O.
struct IInstrErrorPoller {
  virtual HRESULT PollInstrumentErrors() = 0;

 protected:
  ~IInstrErrorPoller() = default;
};

// Access modes of Lock: 0 exclusive, 1 shared; other values are refused.
enum EVisaAccessMode : LONG { VisaExclusiveLock = 0, VisaSharedLock = 1 };

// Whether a typed operation ends with the status poll.
enum class IoPoll : bool { No = false, Yes = true };

// --- Arguments of the primitives ------------------------------------------

// Text to write: a C string (up to its zero), a BSTR (converted to UTF-8)
// or a string object (all its bytes, zeros included).
struct IoTextIn {
  enum class Kind : std::uint8_t { CString, Bstr, Bytes } kind;
  const char* data = nullptr;
  std::size_t size = 0;
  BSTR bstr = nullptr;
  explicit IoTextIn(const char* text) : kind(Kind::CString), data(text) {}
  explicit IoTextIn(BSTR text) : kind(Kind::Bstr), bstr(text) {}
  explicit IoTextIn(const std::string& text) : kind(Kind::Bytes), data(text.data()), size(text.size()) {}
};

// A whole reply as text: into a new BSTR or a string object.
struct IoTextOut {
  BSTR* bstr = nullptr;
  std::string* text = nullptr;
  explicit IoTextOut(BSTR* out) : bstr(out) {}
  explicit IoTextOut(std::string* out) : text(out) {}
};

// One number of an element type.
struct IoNumberOut {
  const ElementInfo* elem;
  void* data;
  template <IoElement T>
  explicit IoNumberOut(T* out) : elem(&ElementOf<T>()), data(out) {}
};
struct IoNumberIn {
  const ElementInfo* elem;
  double value;  // every element's values are exact as doubles
  template <IoElement T>
  explicit IoNumberIn(T v) : elem(&ElementOf<T>()), value(static_cast<double>(v)) {}
};

// Elements to write: a SAFEARRAY (its type decides) or a C array.
struct IoListIn {
  SAFEARRAY* array = nullptr;
  const ElementInfo* elem = nullptr;  // null: the array
  const void* data = nullptr;
  LONG count = 0;
  explicit IoListIn(SAFEARRAY* a) : array(a) {}
  template <IoElement T>
  IoListIn(const T* values, LONG n) : elem(&ElementOf<T>()), data(values), count(n) {}
};

// Elements to read: into a new SAFEARRAY of an eType code, or a C array of
// at most `count` elements (BSTR slots for strings) with the number read.
struct IoListOut {
  SAFEARRAY** array = nullptr;
  LONG eType = 0;
  const ElementInfo* elem = nullptr;  // null: the array
  void* data = nullptr;
  LONG count = 0;
  LONG* actual = nullptr;
  IoListOut(SAFEARRAY** a, LONG type) : array(a), eType(type) {}
  template <IoElement T>
  IoListOut(T* values, LONG n, LONG* got) : elem(&ElementOf<T>()), data(values), count(n), actual(got) {}
  IoListOut(BSTR* values, LONG n, LONG* got) : elem(&kElements[5]), data(values), count(n), actual(got) {}
};

// Bytes to write and bytes to read.
struct IoBytesIn {
  SAFEARRAY* array = nullptr;
  const BYTE* data = nullptr;
  explicit IoBytesIn(SAFEARRAY* a) : array(a) {}
  explicit IoBytesIn(const BYTE* d) : data(d) {}
};
struct IoBytesOut {
  SAFEARRAY** array = nullptr;
  BYTE* data = nullptr;
  bool character = false;  // ReadChar: polls always
  explicit IoBytesOut(SAFEARRAY** a) : array(a) {}
  explicit IoBytesOut(BYTE* d) : data(d) {}
  static IoBytesOut Char(char* c) {
    IoBytesOut out(reinterpret_cast<BYTE*>(c));
    out.character = true;
    return out;
  }
};

// --- The interface ----------------------------------------------------------

struct IIoSession {
  // Opens the session: a fresh read and write buffer (4096 bytes each,
  // byte swapping on), keeping the poller, the reporter and the formatter.
  // E_POINTER when one of the three is null.
  virtual HRESULT Open(const std::string& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
                       IEnumFormatter* formatter) = 0;
  // Drops the buffers (unread input and unsent output) and closes.
  virtual HRESULT Close() = 0;
  virtual bool IsOpen() const = 0;

  // Device operations.
  virtual HRESULT ReadStatusBte(SHORT* statusByte) = 0;
  virtual HRESULT Clear() = 0;
  // The call read a reply that does not read as its answer (no number
  // where it asked for one, a keyword outside its table, a status that is
  // none): it may have been a line nobody asked for, and the call's own
  // answer may still come. The connection gives the call's replies up, so
  // that no later call reads them: a socket or serial session comes back in
  // step before its next message, a VXI-11 session clears the device first.
  virtual void GiveUpReplies() = 0;
  // A read of the caller's direct I/O failed (memory ran out on its way to
  // the connection, or for any other cause): the replies due to the
  // caller's own exchange are given up as a read's time-out gives them up,
  // so that the read of the caller's next query takes its own reply. Takes
  // no memory.
  virtual void GiveUpFailedRead() = 0;
  virtual HRESULT SetTimeout(LONG milliseconds) = 0;
  virtual HRESULT GetTimeout(LONG* milliseconds) = 0;
  virtual HRESULT SetTerminationCharacter(BYTE character) = 0;
  virtual HRESULT GetTerminationCharacter(BYTE* character) = 0;
  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  virtual HRESULT GetTerminationCharacterEnabled(bool* enabled) = 0;
  // Locks the resource; `accessKey` receives the key of a shared lock.
  virtual HRESULT Lock(EVisaAccessMode mode, LONG timeout, const std::string& requestedKey,
                       std::string& accessKey) = 0;
  virtual HRESULT Unlock() = 0;

  // Terminators: the session's own copies, open or not ("\n" each at
  // first). An empty read terminator switches terminator handling off.
  virtual std::string GetReadTerminator() = 0;
  virtual void SetReadTerminator(const std::string& terminator) = 0;
  virtual std::string GetWriteTerminator() = 0;
  virtual void SetWriteTerminator(const std::string& terminator) = 0;
  // Block data are byte-reversed (big-endian on the wire) while this is on;
  // every open switches it on.
  virtual bool GetSwapBytes() = 0;
  virtual void SetSwapBytes(bool swap) = 0;

  // which: 0 read, 1 write, 2 both; other values do nothing. A size below 1
  // is refused with E_INVALIDARG.
  virtual HRESULT SetBufferSize(LONG which, LONG size) = 0;
  virtual HRESULT GetReadBufferSize(LONG* size) = 0;
  virtual HRESULT GetWriteBufferSize(LONG* size) = 0;
  // Sends what is buffered (with sendEnd: terminator and END).
  virtual HRESULT FlushWrite(bool sendEnd, LONG timeout) = 0;
  // Reads and drops the rest of the instrument's current message.
  virtual HRESULT FlushRead(LONG timeout) = 0;

  // The driver's status check (S_OK at once while QueryInstrumentStatus is off).
  virtual HRESULT PollInstrumentErrors() = 0;

  // --- Formatted I/O ---
  // Printf: the engine writes into the write buffer (a line feed of the
  // format's literal text sends the text up to it); the polled form then
  // flushes with END and polls. The NoPoll form leaves the rest buffered.
  virtual HRESULT RunPrintf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout) = 0;
  // Scanf: the engine reads; the polled form drops the rest of the message
  // and polls. `wholeCall`: the per-call time-out also covers the flush and
  // the poll (ScanfWithTimeout). `lists`: how the format's lists end
  // (io/io_buffer.h).
  virtual HRESULT RunScanf(IoPoll poll, std::string_view format, ArgCursor& args, LONG timeout, bool wholeCall,
                           ListEnd lists) = 0;
  // Queryf: drops unread input, writes with the first arguments, flushes
  // with END, reads into the arguments that follow.
  virtual HRESULT RunQueryf(IoPoll poll, std::string_view writeFormat, std::string_view readFormat,
                            ArgCursor& args, LONG timeout, bool wholeCall) = 0;

  HRESULT VPrintf(std::string_view format, ArgCursor& args, LONG timeout) {
    return RunPrintf(IoPoll::Yes, format, args, timeout);
  }
  HRESULT VPrintfNoPoll(std::string_view format, ArgCursor& args, LONG timeout) {
    return RunPrintf(IoPoll::No, format, args, timeout);
  }
  HRESULT VScanf(std::string_view format, ArgCursor& args, LONG timeout,
                 ListEnd lists = ListEnd::kAtAnyCharacter) {
    return RunScanf(IoPoll::Yes, format, args, timeout, false, lists);
  }
  HRESULT VScanfNoPoll(std::string_view format, ArgCursor& args, LONG timeout,
                       ListEnd lists = ListEnd::kAtAnyCharacter) {
    return RunScanf(IoPoll::No, format, args, timeout, false, lists);
  }
  HRESULT VQueryf(std::string_view writeFormat, std::string_view readFormat, ArgCursor& args, LONG timeout) {
    return RunQueryf(IoPoll::Yes, writeFormat, readFormat, args, timeout, false);
  }
  HRESULT VQueryfNoPoll(std::string_view writeFormat, std::string_view readFormat, ArgCursor& args, LONG timeout) {
    return RunQueryf(IoPoll::No, writeFormat, readFormat, args, timeout, false);
  }
#define MEZT48_IO_VARIADIC(Name, poll, Call, Params, Args) \
  template <class... A>                                    \
  HRESULT Name Params {                                    \
    auto packed = PackFormatArgs(std::forward<A>(args)...); \
    ArgCursor cursor(packed.data(), packed.size());        \
    return Call(poll, MEZT48_IO_ARGS Args);                \
  }
#define MEZT48_IO_ARGS(...) __VA_ARGS__
  MEZT48_IO_VARIADIC(Printf, IoPoll::Yes, RunPrintf, (std::string_view format, A&&... args), (format, cursor, -2))
  MEZT48_IO_VARIADIC(PrintfNoPoll, IoPoll::No, RunPrintf, (std::string_view format, A&&... args),
                     (format, cursor, -2))
  MEZT48_IO_VARIADIC(Scanf, IoPoll::Yes, RunScanf, (std::string_view format, A&&... args),
                     (format, cursor, -2, false, ListEnd::kAtAnyCharacter))
  MEZT48_IO_VARIADIC(ScanfNoPoll, IoPoll::No, RunScanf, (std::string_view format, A&&... args),
                     (format, cursor, -2, false, ListEnd::kAtAnyCharacter))
  MEZT48_IO_VARIADIC(ScanfWithTimeout, IoPoll::Yes, RunScanf, (std::string_view format, LONG timeout, A&&... args),
                     (format, cursor, timeout, true, ListEnd::kAtAnyCharacter))
  MEZT48_IO_VARIADIC(ScanfWithTimeoutNoPoll, IoPoll::No, RunScanf,
                     (std::string_view format, LONG timeout, A&&... args),
                     (format, cursor, timeout, true, ListEnd::kAtAnyCharacter))
  MEZT48_IO_VARIADIC(Queryf, IoPoll::Yes, RunQueryf,
                     (std::string_view writeFormat, std::string_view readFormat, A&&... args),
                     (writeFormat, readFormat, cursor, -2, false))
  MEZT48_IO_VARIADIC(QueryfNoPoll, IoPoll::No, RunQueryf,
                     (std::string_view writeFormat, std::string_view readFormat, A&&... args),
                     (writeFormat, readFormat, cursor, -2, false))
  MEZT48_IO_VARIADIC(QueryfWithTimeout, IoPoll::Yes, RunQueryf,
                     (std::string_view writeFormat, std::string_view readFormat, LONG timeout, A&&... args),
                     (writeFormat, readFormat, cursor, timeout, true))
  MEZT48_IO_VARIADIC(QueryfWithTimeoutNoPoll, IoPoll::No, RunQueryf,
                     (std::string_view writeFormat, std::string_view readFormat, LONG timeout, A&&... args),
                     (writeFormat, readFormat, cursor, timeout, true))
#undef MEZT48_IO_VARIADIC

  // --- Typed operations (the primitives behind io/io_session_ops.def) ---
  virtual HRESULT RunQueryText(IoPoll poll, const std::string& command, IoTextOut result, LONG timeout) = 0;
  virtual HRESULT RunQueryNumber(IoPoll poll, const std::string& command, IoNumberOut value, bool flushRead,
                                 LONG timeout) = 0;
  virtual HRESULT RunQueryList(IoPoll poll, const std::string& command, IoListOut values,
                               const std::string& separators, LONG timeout) = 0;
  virtual HRESULT RunWriteBytes(IoPoll poll, IoBytesIn data, LONG count, LONG* written, bool sendEnd,
                                LONG timeout) = 0;
  virtual HRESULT RunWriteText(IoPoll poll, IoTextIn text, bool sendEnd, LONG timeout) = 0;
  // `command` (may be null) is written first, without END.
  virtual HRESULT RunWriteNumber(IoPoll poll, const std::string* command, IoNumberIn value, bool sendEnd,
                                 LONG timeout) = 0;
  virtual HRESULT RunWriteList(IoPoll poll, const std::string* command, IoListIn values,
                               const std::string& separator, bool sendEnd, LONG timeout) = 0;
  virtual HRESULT RunWriteBlock(IoPoll poll, const std::string* command, IoListIn data, bool sendEnd,
                                LONG timeout) = 0;
  virtual HRESULT RunReadBytes(IoPoll poll, IoBytesOut data, LONG count, LONG* actual, bool flushRead,
                               LONG timeout) = 0;
  virtual HRESULT RunReadText(IoPoll poll, IoTextOut result, LONG timeout) = 0;
  virtual HRESULT RunReadNumber(IoPoll poll, IoNumberOut value, bool flushRead, LONG timeout) = 0;
  virtual HRESULT RunReadList(IoPoll poll, IoListOut values, const std::string& separators, LONG timeout) = 0;
  virtual HRESULT RunReadBlock(IoPoll poll, IoListOut data, bool skipToHeader, bool discardRest,
                               LONG timeout) = 0;

#define MEZT48_IO_OP(head, Name, Params, Primitive, Args)                                                 \
  head HRESULT Name Params { return Primitive(IoPoll::Yes, MEZT48_IO_ARGS Args); }                        \
  head HRESULT Name##NoPoll Params { return Primitive(IoPoll::No, MEZT48_IO_ARGS Args); }
#include "io/io_session_ops.def"
#undef MEZT48_IO_ARGS

 protected:
  ~IIoSession() = default;
};

}  // namespace mezt48
