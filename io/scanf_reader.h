// The common ground of the scanf engine (CFormattedIo::Scanf, in
// io/scanf_engine.cpp) and its readers, one source file per family:
//
//   io/scanf_numbers.cpp  whole and real numbers and their lists
//   io/scanf_text.cpp     characters, strings, scan sets, string lists
//   io/scanf_enums.cpp    enumeration keywords and their lists
//   io/scanf_binary.cpp   IEEE 488.2 blocks and raw binary data
//
// Every read goes through ScanfInput::Get (the binary readers read counted
// runs from the buffer), which gives the scan status of the character:
// kMoreData lets the engine go on, S_OK means the character just read ended
// the instrument's message, S_FALSE that the message ended without one.
//
// End of message: once a read inside a conversion has returned S_OK, the
// conversion reads nothing further, converts and stores what it has (or
// fails as for any field that is too short) and returns S_OK, which stops
// the engine. Pushing the last character back (Unget) does not change that:
// the message has still ended. The one exception is data of a known length
// after a soft end (ReadsOnAfterSoftEnd, io/scanf_binary.cpp).
//
// Arguments are taken strictly in token order and, within a token, first
// the "#" count pointers, then the destination.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/ascii_text.h"
#include "io/engine_support.h"
#include "io/enum_formatter.h"
#include "io/format_args.h"
#include "io/format_grammar.h"
#include "io/io_buffer.h"
#include "io/text_buf.h"

namespace mezt48::fio {

// The characters of the reply as the readers take them, the arguments and
// the enumeration formatter of one scanf call, and the text of the field
// being read.
class ScanfInput {
 public:
  ScanfInput(IIoBuffer* in, IEnumFormatter* formatter, ArgCursor& args, ListEnd lists = ListEnd::kAtAnyCharacter)
      : in_(in), formatter_(formatter), args_(args), lists_(lists) {}
  ~ScanfInput() { Sync(); }
  ScanfInput(const ScanfInput&) = delete;
  ScanfInput& operator=(const ScanfInput&) = delete;

  // The next character and its status: from the characters the buffer
  // offers in memory while there are any, else through IIoBuffer::ReadChar.
  HRESULT Get(char* c) {
    if (pos_ < span_.size()) {
      *c = span_[pos_++];
      return pos_ == span_.size() && spanEnds_ ? S_OK : kMoreData;
    }
    return GetFromBuffer(c);
  }

  // Steps back over the character read last, so that the next Get reads it
  // again. The status of that character's read stays what it was.
  HRESULT Unget();

  // The characters that the next Get calls deliver from memory (possibly
  // none), each with kMoreData but the last when *endsMessage is set, which
  // ends the message: a reader may scan a field in place and then Take the
  // characters it used.
  std::string_view Peek(bool* endsMessage) {
    if (pos_ == span_.size()) {
      Sync();
      span_ = in_->PeekBuffered(&spanEnds_);
    }
    *endsMessage = spanEnds_;
    return span_.substr(pos_);
  }
  void Take(std::size_t n) { pos_ += n; }

  // The buffer itself, for the readers of counted runs; the characters taken
  // from memory are accounted for first.
  IIoBuffer* Buffer() {
    Sync();
    return in_;
  }
  // `hr`, noted on the buffer as a failure on what the reply holds when it
  // is the readers' failure on the reply's text (E_UNEXPECTED): the reply
  // did not read as `fault` says.
  HRESULT NoteFault(HRESULT hr, ReplyFault fault) {
    if (hr == E_UNEXPECTED) in_->NoteReplyFault(fault);
    return hr;
  }
  IEnumFormatter* Formatter() const { return formatter_; }
  ArgCursor& Args() { return args_; }
  // How the lists of this scan end (io/io_buffer.h).
  ListEnd Lists() const { return lists_; }
  // The text of the field being read.
  TextBuf& Field() { return field_; }

 private:
  HRESULT GetFromBuffer(char* c);
  // Hands the characters taken from memory back to the buffer's count.
  void Sync();

  IIoBuffer* in_;
  IEnumFormatter* formatter_;
  ArgCursor& args_;
  ListEnd lists_;
  TextBuf field_;
  std::string_view span_;  // characters the buffer offered from memory
  bool spanEnds_ = false;  // the last of them ends the message
  std::size_t pos_ = 0;    // of those, the ones taken
};

// A conversion as written, once its "#" arguments are taken.
struct ReaderSpec {
  bool suppress = false;
  int width = -1;  // -1: no width
  bool hashWidth = false;
  int count = -1;  // -1: no count
  std::int32_t* countArg = nullptr;

  // The count argument, when the conversion has one, receives `n`.
  void SetCount(std::size_t n) const {
    if (countArg) *countArg = static_cast<std::int32_t>(n);
  }
};

// The reader's preparation of a conversion: suppression, then the "#"
// arguments (width, then count), each the int an argument points to (a null
// pointer is E_INVALIDARG). A width of 0 or less means none.
HRESULT ParseReaderSpec(ArgCursor& args, const ConvSpec& s, ReaderSpec* r);

// The pointer argument of a destination of `elem` elements.
template <class T>
HRESULT TakeDestination(ArgCursor& args, ElemType elem, T** out) {
  void* p = nullptr;
  HRESULT hr = TakePointer(args, elem, true, &p);
  *out = static_cast<T*>(p);
  return hr;
}

// The destination of a list: a SAFEARRAY** ("$S") or a C array of `elem`
// (which needs an element count: E_UNEXPECTED without one). A suppressed
// list takes none.
HRESULT TakeListDestination(ArgCursor& args, const ConvSpec& s, const ReaderSpec& r, ElemType elem, bool writable,
                            SAFEARRAY*** psa, void** array);
// The preparation of a list: ParseReaderSpec, then TakeListDestination.
HRESULT ParseListReaderSpec(ArgCursor& args, const ConvSpec& s, ElemType elem, bool writable, ReaderSpec* r,
                            SAFEARRAY*** psa, void** array);

// The end of a list, by the scan's list rule (ScanfInput::Lists): `status`
// is that of the list's last read, `cut` tells that the list ended at a
// character that was neither white space nor a separator followed by
// another element (that character, or a separator that ended the
// message), `counted` that its element count ended it. A list read whole
// and not ended by its count takes the rest of the message, which may hold
// white space only; a cut list, or other text there, fails with
// E_UNEXPECTED (ReplyFault::kList). Otherwise the list ends as it ended,
// with `status`.
HRESULT EndList(ScanfInput& in, HRESULT status, bool cut, bool counted);

// A new one-dimensional, zero-based array holding `n` elements of `size`
// bytes, or null.
SAFEARRAY* NewVector(VARTYPE vt, const void* data, std::size_t n, std::size_t size);
// Puts `fresh` where `dest` points after destroying the array held there; a
// failure to destroy it destroys `fresh` instead. E_OUTOFMEMORY for a null
// `fresh`.
HRESULT ReplaceArray(SAFEARRAY** dest, SAFEARRAY* fresh);

// ---------------------------------------------------------------------------
// The string field reader, shared by the text and enumeration readers.

// The test that ends a string field: a set of characters.
struct Terminator {
  std::bitset<256> ends;
  bool singleBlank = false;

  static Terminator None() { return {}; }
  static Terminator Char(char c) {
    Terminator t;
    t.ends.set(static_cast<unsigned char>(c));
    t.singleBlank = c == ' ';
    return t;
  }
  // The characters that end a keyword's word: white space and the comma.
  static Terminator Word();
  // The separators of a list: "(,;s)" or ",".
  static Terminator Separators(std::string_view letters);
  bool Ends(char c) const { return ends.test(static_cast<unsigned char>(c)); }
};

// A scan set "[...]" as a terminator test: "[^c]" ends at c alone; any
// other set ends at every character the C library's "%1[...]" would not
// accept (ranges such as a-z, a leading "^" for the complement, a zero byte
// always), and a set the C library cannot read ("[]", "[^]") at every
// character.
Terminator ParseScanSet(std::string_view set);

// Flags of the string field reader.
enum : unsigned {
  kSkipSpace = 0x01,       // white space before the field is skipped and not counted
  kDropRest = 0x02,        // a field cut by the width has its rest read and dropped
  kZero = 0x04,            // a char* destination gets a terminating zero
  kQuotes = 0x08,          // double and single quotes group text
  kNoQuoteChars = 0x10,    // in quote mode the quote characters are not stored
  kWidthStores = 0x20,     // a width in digits counts the characters to store
  kKeepTerminator = 0x40,  // the terminator is stored and not pushed back
  // A keyword's field: white space before its word counts nothing toward
  // the width (at most the width of it is kept); a word that fills the
  // field to its width and goes on is read on to its end (white space or a
  // comma, which is pushed back, or what ends the field) and its rest kept
  // as one character (ReplyWordPastField, base/keyword_reply.h); the field
  // then ends as cut by its width unless its terminator ended it.
  kKeywordWord = 0x80,
};

// The quote flags of "q" (quotes stored) and "Q" (quotes dropped).
constexpr unsigned QuoteFlags(char quote) { return quote == 'q' ? kQuotes : quote ? kQuotes | kNoQuoteChars : 0; }

enum class FieldEnd { Message, Terminator, Width };

struct FieldResult {
  FieldEnd how = FieldEnd::Message;
  char terminator = 0;
  bool readAny = false;  // a character was read (the message had not ended before the field)
};

// Reads one field into in.Field() (width -1: no limit), without its ending:
// *status is the status of the last read.
HRESULT ScanfStringCore(ScanfInput& in, int width, const Terminator& term, unsigned flags, FieldResult* result,
                        HRESULT* status);
// The ending of a field: the terminator pushed back (unless the flags keep
// it), and the rest of a field cut by its width dropped when the flags say
// so. Returns the status of the last read, or a failure.
HRESULT FinishStringField(ScanfInput& in, const FieldResult& r, const Terminator& term, unsigned flags,
                          HRESULT status);

// A reference to a callable, for the element callback of the list reader.
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  FunctionRef(F& f) : object_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

// The elements of a string or keyword list, each read with the string field
// reader and handed to `element` trimmed and unquoted as the flags say,
// with its position, until the count (-1: none) or the list's end, which
// follows the scan's list rule (EndList). *n receives the elements read;
// the result is the last read status or the first failure.
HRESULT ScanfListElements(ScanfInput& in, const ConvSpec& s, const ReaderSpec& r, unsigned flags,
                          FunctionRef<HRESULT(std::string_view, std::size_t)> element, std::size_t* n);

// ---------------------------------------------------------------------------
// The conversions, by family. Each returns the scan status of its last read
// or a failure; a failing conversion leaves its destination as it was.

// Literal text (io/scanf_engine.cpp).
HRESULT ScanfLiteral(ScanfInput& in, std::string_view literal);

// Numbers (io/scanf_numbers.cpp).
HRESULT ScanfIntegerConversion(ScanfInput& in, const ConvSpec& s);
HRESULT ScanfRealConversion(ScanfInput& in, const ConvSpec& s);
HRESULT ScanfIntegerListConversion(ScanfInput& in, const ConvSpec& s);
HRESULT ScanfRealListConversion(ScanfInput& in, const ConvSpec& s);
// One decimal numeric field (NR1, NR2, NR3) of at most `width` characters
// (-1: any) into a double, as the session's typed number reads use it.
HRESULT ReadDecimalNumber(ScanfInput& in, int width, double* value);

// Characters and strings (io/scanf_text.cpp).
HRESULT ScanfStringConversion(ScanfInput& in, const ConvSpec& s);  // %T, %t, %s, %[...]
HRESULT ScanfCharConversion(ScanfInput& in, const ConvSpec& s);
HRESULT ScanfStringListConversion(ScanfInput& in, const ConvSpec& s);

// Enumeration keywords (io/scanf_enums.cpp).
HRESULT ScanfEnumConversion(ScanfInput& in, const ConvSpec& s);  // %{Name}s and %{Name}[...]
HRESULT ScanfEnumListConversion(ScanfInput& in, const ConvSpec& s);

// Binary data (io/scanf_binary.cpp). `previous` is the status of the token
// before (kMoreData for the first).
HRESULT ScanfBlockConversion(ScanfInput& in, const ConvSpec& s);
HRESULT ScanfRawBinaryConversion(ScanfInput& in, const ConvSpec& s, HRESULT previous);
// Whether the engine goes on at `tokens[i]` after a soft end of message
// (the termination character, which may be the first byte of data of a
// known length): when the token is a raw read with an element count and
// the whole message was read, or when literal text that the message still
// holds leads to such a read. The "#" arguments are looked at, not taken.
bool ReadsOnAfterSoftEnd(ScanfInput& in, const TokenList& tokens, std::size_t i);

}  // namespace mezt48::fio
