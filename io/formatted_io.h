// The driver's formatted-I/O engine: VISA-style printf formats written to an
// IIoBuffer and scanf formats read from one, with the IEEE 488.2 number
// forms, blocks, raw binary data, lists, quoting and enumeration keywords.
//
// Arguments are a type-safe pack (io/format_args.h):
//
//   CFormattedIo::Printf(buffer, formatter, "VOLT %0.15lg", cursor)
//   CFormattedIo::PrintfArgs(buffer, formatter, "VOLT %0.15lg", 1.5)
//   FormatCommand(&text, formatter, "PROG:STEP%d %0.15lg", 3, 250.0)
//   CFormattedIo::ScanfArgs(buffer, formatter, "%lf", &value)
//
// A query writes with the first arguments of one cursor and reads into the
// ones that follow:
//
//   auto packed = PackFormatArgs(channel, &value);
//   ArgCursor cursor(packed.data(), packed.size());
//   Printf(buffer, formatter, "MEAS? %d", cursor);  // takes `channel`
//   ...flush, then...
//   Scanf(buffer, formatter, "%lf", cursor);        // takes `&value`
//
// A format that does not split into tokens fails with E_UNEXPECTED before
// anything is written or read and before any argument is taken. A
// conversion whose argument has the wrong kind, or is missing, fails with
// E_INVALIDARG.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "io/enum_formatter.h"
#include "io/format_args.h"
#include "io/io_buffer.h"

namespace mezt48 {

class IErrorReporter;

class CFormattedIo {
 public:
  // Writes the format with its arguments into `out`. A line feed of the
  // format's literal text is written with the flush flag, so that the text
  // up to it goes out as a complete message. On failure the text this call
  // wrote and did not send is taken back (io/after_failure.h; the string
  // writer keeps it) and the failure returned. `formatter` may be null when
  // the format names no enumeration.
  static HRESULT Printf(IIoBuffer* out, IEnumFormatter* formatter, std::string_view format, ArgCursor& args);

  template <class... A>
  static HRESULT PrintfArgs(IIoBuffer* out, IEnumFormatter* formatter, std::string_view format, A&&... args) {
    auto packed = PackFormatArgs(std::forward<A>(args)...);
    ArgCursor cursor(packed.data(), packed.size());
    return Printf(out, formatter, format, cursor);
  }

  // Reads the instrument's reply with the format, storing through the
  // argument pointers in the format's order, and leaves what the format did
  // not read in the buffer. Result: kMoreData when every token was
  // processed and characters are left; S_OK when the message ended in the
  // last conversion run (later tokens are not processed and their arguments
  // neither taken nor written); a failure otherwise, the arguments of the
  // failing conversion and those after it left unchanged. `formatter` may
  // be null when the format names no enumeration. `lists` says how the
  // format's lists end (io/io_buffer.h).
  static HRESULT Scanf(IIoBuffer* in, IEnumFormatter* formatter, std::string_view format, ArgCursor& args,
                       ListEnd lists = ListEnd::kAtAnyCharacter);

  template <class... A>
  static HRESULT ScanfArgs(IIoBuffer* in, IEnumFormatter* formatter, std::string_view format, A&&... args) {
    auto packed = PackFormatArgs(std::forward<A>(args)...);
    ArgCursor cursor(packed.data(), packed.size());
    return Scanf(in, formatter, format, cursor);
  }

  // One decimal number (NR1, NR2 or NR3) of at most `width` characters
  // (-1: any): white space before it is skipped and the character that ends
  // it is pushed back. E_UNEXPECTED when there is no number or it is too
  // large for a double; otherwise the read status.
  static HRESULT ReadNumberValue(IIoBuffer* in, int width, double* value);

  // Reverses the bytes of each of `count` elements of `size` bytes in place
  // (the byte order of IEEE 488.2 block data).
  static void SwapBytes(void* data, std::size_t count, std::size_t size);

  // Checks a SAFEARRAY argument: one dimension, lower bound 0 and, unless
  // `expected` is kAnyType, that element type. With a reporter the failures
  // are raised as messages 22 and 8 for the current method; without one
  // they are E_POINTER (null) and E_INVALIDARG.
  static constexpr VARTYPE kAnyType = 1;
  static HRESULT CheckSafeArray(SAFEARRAY* array, VARTYPE expected, IErrorReporter* reporter);

  class CCStringWriter;
};

// The common ground of the buffers over text the driver holds, not an
// instrument's (FormatCommand's writer, ScanText's reader): every transfer
// is E_NOTIMPL until the buffer gives it, flushes of writes have nothing to
// do, GetSwapBytes is false (blocks stay in host order), and nothing is
// taken back after a failure.
class CTextBuffer : public IIoBuffer {
 public:
  HRESULT ReadChar(char*) override { return E_NOTIMPL; }
  HRESULT ReadBstr(BSTR*, LONG, bool) override { return E_NOTIMPL; }
  HRESULT ReadSafeArray(SAFEARRAY**, LONG, bool) override { return E_NOTIMPL; }
  HRESULT Read(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT Read(char*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT UngetChar() override { return E_NOTIMPL; }
  HRESULT ReadRaw(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT ReadCounted(BYTE*, LONG, LONG*, HRESULT) override { return E_NOTIMPL; }
  HRESULT WriteChar(char, bool) override { return E_NOTIMPL; }
  HRESULT WriteBstr(BSTR, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT WriteSafeArray(SAFEARRAY*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT WriteString(const char*, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT Write(const BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT FlushRead() override { return E_NOTIMPL; }
  HRESULT FlushWrite(bool) override { return S_OK; }
  HRESULT SetBufferSize(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetReadBufferSize(LONG*) override { return E_NOTIMPL; }
  HRESULT GetWriteBufferSize(LONG*) override { return E_NOTIMPL; }
  bool GetSwapBytes() override { return false; }
  void SetSwapBytes(bool) override {}
  std::uint64_t WriteMark() const override { return 0; }
  void DiscardWriteSince(std::uint64_t) override {}
};

// The write-only buffer of FormatCommand: appends what is written to a
// string; what a failed FormatCommand wrote stays there.
class CFormattedIo::CCStringWriter final : public CTextBuffer {
 public:
  explicit CCStringWriter(std::string* target) : target_(target) {}

  HRESULT WriteChar(char c, bool sendEnd) override;
  HRESULT WriteBstr(BSTR text, LONG* written, bool sendEnd) override;
  HRESULT WriteSafeArray(SAFEARRAY* data, LONG count, LONG* written, bool sendEnd) override;
  HRESULT WriteString(const char* text, LONG* written, bool sendEnd) override;
  HRESULT Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) override;

 private:
  std::string* target_;
};

// Formats command text into `output`, appending to what it holds. The
// result is the printf engine's: S_OK, or the first failure, after which the
// text written before the failing conversion stays in `output`.
HRESULT FormatCommandV(std::string* output, IEnumFormatter* formatter, std::string_view format, ArgCursor& args);

template <class... A>
HRESULT FormatCommand(std::string* output, IEnumFormatter* formatter, std::string_view format, A&&... args) {
  auto packed = PackFormatArgs(std::forward<A>(args)...);
  ArgCursor cursor(packed.data(), packed.size());
  return FormatCommandV(output, formatter, format, cursor);
}

// Reads `text` with a scanf format as the engine reads a reply of that text
// (one message, which the text's last character ends), storing through the
// argument pointers. The result is Scanf's; *fault (may be null) receives
// what a reader that failed on the text noted (ReplyFaultText words it),
// else ReplyFault::kNone.
HRESULT ScanTextV(std::string_view text, IEnumFormatter* formatter, std::string_view format, ArgCursor& args,
                  ReplyFault* fault);

template <class... A>
HRESULT ScanText(std::string_view text, std::string_view format, ReplyFault* fault, A&&... args) {
  auto packed = PackFormatArgs(std::forward<A>(args)...);
  ArgCursor cursor(packed.data(), packed.size());
  return ScanTextV(text, nullptr, format, cursor, fault);
}

}  // namespace mezt48
