// The writing half of the formatted-I/O engine: literal text, whole and real
// numbers in the C forms and the IEEE 488.2 number and radix forms, lists,
// characters, strings, enumeration keywords, IEEE 488.2 blocks and raw binary
// data.
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "io/after_failure.h"
#include "io/engine_support.h"
#include "io/format_grammar.h"
#include "io/formatted_io.h"
#include "io/number_format.h"
#include "io/text_buf.h"

namespace mezt48 {
namespace {

using fio::SafeArrayView;

// A number on its way to the output, whatever its element type.
struct Num {
  bool real = false;
  std::int64_t i = 0;  // whole-number elements
  double d = 0;        // real elements
  int cBits = 32;      // bits the C conversions see: 16 for short, 64 for __int64
};

Num FromByte(BYTE v) { return {false, v, 0, 32}; }
Num FromShort(std::int16_t v) { return {false, v, 0, 16}; }
Num FromLong(std::int32_t v) { return {false, v, 0, 32}; }
Num FromInt64(std::int64_t v) { return {false, v, 0, 64}; }
Num FromReal(double v) { return {true, 0, v, 32}; }

// The whole number of the number forms: a real rounded half up into a signed
// 32-bit number (the 32-bit minimum when it does not fit).
std::int64_t WholeOf(const Num& n) {
  if (!n.real) return n.i;
  double r = std::floor(n.d + 0.5);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}
int WholeBits(const Num& n) { return !n.real && n.cBits == 64 ? 64 : 32; }
double RealOf(const Num& n) { return n.real ? n.d : static_cast<double>(n.i); }

// Element types of the lists, blocks and raw data.
struct Elem {
  ElemType type;
  std::size_t size;
  VARTYPE vt;
};
constexpr Elem kByte{ElemType::Byte, 1, VT_UI1};
constexpr Elem kShort{ElemType::Int16, 2, VT_I2};
constexpr Elem kLong{ElemType::Int32, 4, VT_I4};
constexpr Elem kInt64{ElemType::Int64, 8, VT_I8};
constexpr Elem kFloat{ElemType::Float, 4, VT_R4};
constexpr Elem kDouble{ElemType::Double, 8, VT_R8};

Num ElementAt(const Elem& e, const void* data, std::size_t i) {
  switch (e.type) {
    case ElemType::Byte:
      return FromByte(static_cast<const BYTE*>(data)[i]);
    case ElemType::Int16:
      return FromShort(static_cast<const std::int16_t*>(data)[i]);
    case ElemType::Int32:
      return FromLong(static_cast<const std::int32_t*>(data)[i]);
    case ElemType::Int64:
      return FromInt64(static_cast<const std::int64_t*>(data)[i]);
    case ElemType::Float:
      return FromReal(static_cast<const float*>(data)[i]);
    default:
      return FromReal(static_cast<const double*>(data)[i]);
  }
}

// Joins "#H" or "#Q" to the formatted digits so that a padded field keeps
// its width where it can: the prefix takes the place of up to two padding
// characters.
void JoinRadixPrefix(TextBuf& out, std::string_view prefix, std::string_view t, const PrintfSpec& ps) {
  if (ps.minus) {
    std::size_t blank = t.find(' ');
    std::string_view digits = t.substr(0, blank);
    std::string_view blanks = blank == std::string_view::npos ? std::string_view() : t.substr(blank);
    blanks.remove_prefix(std::min<std::size_t>(2, blanks.size()));
    out.append(prefix);
    out.append(digits);
    out.append(blanks);
  } else if (!t.empty() && t[0] == ' ') {
    std::size_t leading = t.find_first_not_of(' ');
    if (leading == std::string_view::npos) leading = t.size();
    out.append(leading - std::min<std::size_t>(2, leading), ' ');
    out.append(prefix);
    std::size_t last = t.find_last_not_of(" \t");
    out.append(last == std::string_view::npos ? std::string_view() : t.substr(leading, last + 1 - leading));
  } else if (!t.empty() && t[0] == '0') {
    // Drop up to two leading characters of zero padding, never the last
    // digit: zero itself is written "#H0", not a bare "#H".
    for (int dropped = 0; dropped < 2 && t.size() > 1; ++dropped) {
      if (ps.precision >= 0 ? t.size() <= static_cast<std::size_t>(ps.precision) : t[0] != '0') break;
      t.remove_prefix(1);
    }
    out.append(prefix);
    out.append(t);
  } else {
    out.append(prefix);
    out.append(t);
  }
}

// "#B" and the binary digits, padded by the conversion's width.
void FormatBinaryRadix(TextBuf& out, const PrintfSpec& ps, std::int64_t whole, int bits) {
  std::uint64_t u = static_cast<std::uint64_t>(whole);
  if (bits < 64) u &= (std::uint64_t{1} << bits) - 1;
  char digits[64];
  std::size_t n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, u, 2).ptr - digits);
  std::size_t start = out.size();
  out.append("#B");
  if (ps.precision > 0 && n < static_cast<std::size_t>(ps.precision)) out.append(ps.precision - n, '0');
  out.append({digits, n});
  std::size_t length = out.size() - start;
  if (ps.width >= 1 && static_cast<std::size_t>(ps.width) > length) {
    std::size_t pad = ps.width - length;
    if (ps.minus) out.append(pad, ' ');
    else if (!ps.zero || ps.precision >= 0) out.insert(start, pad, ' ');
    else out.insert(start + 2, pad, '0');
  }
}

// One number in an IEEE 488.2 number or radix form; the other pieces of
// the conversion keep their C meaning.
void WriteNrFormatted(TextBuf& out, const PrintfSpec& ps, char form, const Num& n) {
  switch (form) {
    case '1':
      AppendInteger(out, ps, 'd', WholeOf(n), 32);
      return;
    case '2':
      AppendReal(out, ps, 'f', RealOf(n));
      return;
    case '3':
      AppendReal(out, ps, 'E', RealOf(n));
      return;
    case 'B':
      FormatBinaryRadix(out, ps, WholeOf(n), WholeBits(n));
      return;
    default: {  // 'H', 'Q'
      TextBuf digits;
      AppendInteger(digits, ps, form == 'H' ? 'X' : 'o', WholeOf(n), WholeBits(n));
      JoinRadixPrefix(out, form == 'H' ? "#H" : "#Q", digits.view(), ps);
    }
  }
}

class Writer {
 public:
  Writer(IIoBuffer* out, IEnumFormatter* formatter, ArgCursor& args) : out_(out), formatter_(formatter), args_(args) {}

  HRESULT Token(const CFormatToken& token, const ConvSpec& s) {
    if (token.kind == wkind::Literal) return Literal(std::string_view(token.text, token.length));
    // Refusals that come before any argument is taken.
    if (token.kind == wkind::StringList && s.safeArray && s.strMod != 'B') return E_UNEXPECTED;
    if ((token.kind == wkind::Enum || token.kind == wkind::EnumList) && !formatter_) return E_INVALIDARG;
    HRESULT hr = ApplyWriterSpecArguments(s);
    if (FAILED(hr)) return hr;
    switch (token.kind) {
      case wkind::Integer:
        return PrintfIntegerConversion(s);
      case wkind::Real: {
        double v = 0;
        hr = fio::TakeDouble(args_, &v);
        return FAILED(hr) ? hr : WriteNumber(s, FromReal(v));
      }
      case wkind::IntegerList:
      case wkind::RealList:
        return WriteNumberList(s);
      case wkind::Block:
      case wkind::IndefiniteBlock:
        return PrintfBlockConversion(s);
      case wkind::Raw:
        return PrintfRawBinaryConversion(s);
      case wkind::Char:
        return PrintfCharConversion();
      case wkind::String:
        return PrintfStringConversion(s);
      case wkind::StringList:
        return PrintfStringListConversion(s);
      case wkind::Enum:
        return PrintfEnumConversion(s);
      case wkind::EnumList:
        return PrintfEnumListConversion(s);
      default:
        return E_INVALIDARG;
    }
  }

 private:
  // Writes text, or binary data (which never end the message); fewer bytes
  // taken than given is E_UNEXPECTED.
  HRESULT Emit(std::string_view s, bool sendEnd = false, bool data = false) {
    if (s.empty() && !sendEnd) return S_OK;
    LONG written = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(s.data());
    const auto size = static_cast<LONG>(s.size());
    HRESULT hr =
        data ? out_->WriteBlockData(bytes, size, &written, sendEnd) : out_->Write(bytes, size, &written, sendEnd);
    if (FAILED(hr)) return hr;
    return written < size ? E_UNEXPECTED : hr;
  }
  HRESULT Emit(const TextBuf& t) { return Emit(t.view()); }

  // Literal text; a line feed is written with the flush flag, so the text
  // up to it goes out as a complete message.
  HRESULT Literal(std::string_view text) {
    if (text == "%%") return out_->WriteChar('%', false);
    while (!text.empty()) {
      std::size_t lf = text.find('\n');
      std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
      HRESULT hr = Emit(text.substr(0, n), lf != std::string_view::npos);
      if (FAILED(hr)) return hr;
      text.remove_prefix(n);
    }
    return S_OK;
  }

  // Takes the "*" arguments (width, precision, count, in the order they
  // stand) and sets the C flags, width and precision and the count (-1 when
  // none) of the conversion.
  HRESULT ApplyWriterSpecArguments(const ConvSpec& s) {
    ps_ = PrintfSpec{s.minus, s.plus, s.space, s.zero, 0, -1};
    if (s.width.source == SpecNumber::Digits) {
      ps_.width = s.width.value;
    } else if (s.width.source == SpecNumber::Star) {
      std::int32_t w = 0;
      HRESULT hr = fio::TakeInt(args_, &w);
      if (FAILED(hr)) return hr;
      if (w < 0) {  // a negative width left-justifies, as in the C library
        ps_.minus = true;
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      ps_.width = w;
    }
    if (s.precision.source == SpecNumber::Digits) {
      ps_.precision = s.precision.value;
    } else if (s.precision.source == SpecNumber::Star) {
      std::int32_t p = 0;
      HRESULT hr = fio::TakeInt(args_, &p);
      if (FAILED(hr)) return hr;
      ps_.precision = p < 0 ? -1 : p;  // a negative precision counts as none
    }
    count_ = -1;
    if (s.count.source == SpecNumber::Digits) {
      count_ = s.count.value;
    } else if (s.count.source == SpecNumber::Star) {
      HRESULT hr = fio::TakeInt(args_, &count_);
      if (FAILED(hr)) return hr;
      // A negative count describes no array; refuse it rather than read
      // "-3" as 3.
      if (count_ < 0) return E_INVALIDARG;
    }
    return S_OK;
  }

  // One number: the C conversion, or the number form's text.
  HRESULT WriteNumber(const ConvSpec& s, const Num& n) {
    text_.clear();
    if (s.form) WriteNrFormatted(text_, ps_, s.form, n);
    else if (n.real) AppendReal(text_, ps_, s.conv, n.d);
    else AppendInteger(text_, ps_, s.conv, n.i, n.cBits);
    return Emit(text_);
  }

  HRESULT PrintfIntegerConversion(const ConvSpec& s) {
    Num n;
    HRESULT hr;
    if (s.size == 'I') {
      std::int64_t v = 0;
      hr = fio::TakeInt64(args_, &v);
      n = FromInt64(v);
    } else {
      std::int32_t v = 0;
      hr = fio::TakeInt(args_, &v);
      n = s.size == 'b' ? FromByte(static_cast<BYTE>(v))
          : s.size == 'h' ? FromShort(static_cast<std::int16_t>(v))
                          : FromLong(v);
    }
    return FAILED(hr) ? hr : WriteNumber(s, n);
  }

  // The elements of a list, block or raw conversion: a SAFEARRAY ("$S"),
  // whose count is capped at its length, or a C array of exactly the count's
  // elements. Without a count a SAFEARRAY is written whole, and so it is
  // with a count of 0 unless `zeroIsNone` (raw binary writes nothing then).
  // A C array without a count is E_UNEXPECTED, and then no argument is
  // taken.
  HRESULT Elements(const ConvSpec& s, const Elem& e, VARTYPE vt, SafeArrayView* view, const void** data,
                   std::size_t* n, bool zeroIsNone = false) {
    if (s.safeArray) {
      SAFEARRAY* array = nullptr;
      HRESULT hr = fio::TakeSafeArray(args_, &array);
      if (FAILED(hr)) return hr;
      hr = view->Open(array, vt, e.size);
      if (FAILED(hr)) return hr;
      *data = view->Data();
      const bool whole = count_ < 0 || (count_ == 0 && !zeroIsNone);
      *n = whole ? view->Length() : std::min(static_cast<std::size_t>(count_), view->Length());
      return S_OK;
    }
    if (count_ < 0) return E_UNEXPECTED;
    void* p = nullptr;
    // An array of C strings may hold char* or const char* elements.
    HRESULT hr = e.type == ElemType::ConstCharPtr ? fio::TakePointer(args_, e.type, ElemType::CharPtr, &p)
                                                  : fio::TakePointer(args_, e.type, false, &p);
    if (FAILED(hr)) return hr;
    *data = p;
    *n = static_cast<std::size_t>(count_);
    return S_OK;
  }

  // A list: each element written by `one`, the separator between them.
  template <class WriteOne>
  HRESULT WriteList(const ConvSpec& s, const Elem& e, WriteOne one) {
    SafeArrayView view;
    const void* data = nullptr;
    std::size_t n = 0;
    HRESULT hr = Elements(s, e, e.vt, &view, &data, &n);
    if (FAILED(hr)) return hr;
    char sep = SeparatorChar(s.separators[0]);
    for (std::size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
      hr = one(data, i);
      if (SUCCEEDED(hr) && i + 1 < n) hr = out_->WriteChar(sep, false);
    }
    HRESULT unlock = view.Close();
    return FAILED(hr) ? hr : unlock;
  }

  // Whole-number and real lists.
  HRESULT WriteNumberList(const ConvSpec& s) {
    Elem e;
    if (s.kind == wkind::IntegerList) e = s.size == 'b' ? kByte : s.size == 'I' ? kInt64 : s.size == 'h' ? kShort : kLong;
    else e = s.size == 'L' || s.size == 'l' ? kDouble : kFloat;  // "L" is a 64-bit long double
    return WriteList(s, e, [&](const void* data, std::size_t i) { return WriteNumber(s, ElementAt(e, data, i)); });
  }

  HRESULT PrintfCharConversion() {
    std::int32_t c = 0;
    HRESULT hr = fio::TakeInt(args_, &c);
    if (FAILED(hr)) return hr;
    text_.clear();
    AppendChar(text_, ps_, static_cast<char>(c));
    return Emit(text_);
  }

  // The common string writer: quotes, then width, "-" and precision on the
  // quoted text. The text ends at its first zero byte, as a C string does.
  HRESULT Quote(char quote, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    text_.clear();
    if (quote) {
      TextBuf quoted;
      char mark = quote == 'q' ? '\'' : '"';
      quoted.push_back(mark);
      quoted.append(text);
      quoted.push_back(mark);
      AppendText(text_, ps_, quoted.view());
    } else {
      AppendText(text_, ps_, text);
    }
    return Emit(text_);
  }

  HRESULT WriteBstrString(char quote, BSTR text) { return Quote(quote, BstrToUtf8(text)); }

  HRESULT PrintfStringConversion(const ConvSpec& s) {
    HRESULT hr;
    if (s.strMod == 'B') {
      BSTR b = nullptr;
      hr = fio::TakeBstr(args_, &b);
      return FAILED(hr) ? hr : WriteBstrString(s.quote, b);
    }
    std::string_view text;
    hr = fio::TakeText(args_, &text);
    return FAILED(hr) ? hr : Quote(s.quote, text);
  }

  HRESULT PrintfStringListConversion(const ConvSpec& s) {
    if (s.strMod == 'B')
      return WriteList(s, {ElemType::Bstr, sizeof(BSTR), VT_BSTR}, [&](const void* data, std::size_t i) {
        return WriteBstrString(s.quote, static_cast<const BSTR*>(data)[i]);
      });
    if (s.strMod == 'C')
      return WriteList(s, {ElemType::String, sizeof(std::string), VT_EMPTY}, [&](const void* data, std::size_t i) {
        return Quote(s.quote, static_cast<const std::string*>(data)[i]);
      });
    return WriteList(s, {ElemType::ConstCharPtr, sizeof(const char*), VT_EMPTY}, [&](const void* data, std::size_t i) {
      const char* c = static_cast<const char* const*>(data)[i];
      return c ? Quote(s.quote, c) : E_INVALIDARG;
    });
  }

  HRESULT WriteEnumKeyword(const ConvSpec& s, LONG value) {
    keyword_.clear();
    HRESULT hr = formatter_->FormatEnum(s.name, value, &keyword_);
    return FAILED(hr) ? hr : Quote(s.quote, keyword_);
  }

  HRESULT PrintfEnumConversion(const ConvSpec& s) {
    std::int32_t v = 0;
    HRESULT hr = fio::TakeInt(args_, &v);
    if (FAILED(hr)) return hr;
    if (s.name == fio::kVariantBoolName) v = static_cast<std::int16_t>(v);  // VARIANT_TRUE is -1
    return WriteEnumKeyword(s, v);
  }

  HRESULT PrintfEnumListConversion(const ConvSpec& s) {
    if (s.name.empty()) return E_INVALIDARG;
    const Elem& e = s.name == fio::kVariantBoolName ? kShort : kLong;
    return WriteList(s, e, [&](const void* data, std::size_t i) {
      return WriteEnumKeyword(s, static_cast<LONG>(ElementAt(e, data, i).i));
    });
  }

  // Binary elements, most significant byte first when `reverse` is set.
  HRESULT WriteElements(const unsigned char* data, std::size_t n, std::size_t size, bool reverse) {
    if (!reverse || size == 1) return Emit({reinterpret_cast<const char*>(data), n * size}, false, true);
    unsigned char chunk[512];
    std::size_t perChunk = sizeof chunk / size;
    for (std::size_t i = 0; i < n; i += perChunk) {
      std::size_t m = std::min(perChunk, n - i);
      std::memcpy(chunk, data + i * size, m * size);
      CFormattedIo::SwapBytes(chunk, m, size);
      HRESULT hr = Emit({reinterpret_cast<const char*>(chunk), m * size}, false, true);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  static Elem BinaryElem(char size) {
    switch (size) {
      case 'h':
        return kShort;
      case 'l':
        return kLong;
      case 'z':
        return kFloat;
      case 'Z':
        return kDouble;
      case 'I':
        return kInt64;
      default:
        return kByte;
    }
  }

  // IEEE 488.2 blocks: "#", the digit count, the byte length, the data;
  // or "#0", the data and a line feed. Raw binary: the data alone, most
  // significant byte first, or as stored with "!ol"; the buffer's swap flag
  // plays no part there.
  HRESULT PrintfBlockConversion(const ConvSpec& s) {
    Elem e = BinaryElem(s.size);
    SafeArrayView view;
    const void* data = nullptr;
    std::size_t n = 0;
    HRESULT hr = Elements(s, e, VT_EMPTY, &view, &data, &n, s.kind == wkind::Raw);
    if (FAILED(hr)) return hr;
    if (s.kind == wkind::Block) {
      std::uint64_t length = static_cast<std::uint64_t>(n) * e.size;
      if (length > INT32_MAX) return E_INVALIDARG;
      char digits[16];
      std::size_t d = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, length).ptr - digits);
      text_.clear();
      text_.push_back('#');
      text_.push_back(static_cast<char>('0' + d));
      text_.append({digits, d});
      hr = Emit(text_);
    } else if (s.kind == wkind::IndefiniteBlock) {
      hr = Emit("#0");
    }
    bool reverse = s.kind == wkind::Raw ? s.order != 'l' : out_->GetSwapBytes();
    if (SUCCEEDED(hr)) hr = WriteElements(static_cast<const unsigned char*>(data), n, e.size, reverse);
    if (SUCCEEDED(hr) && s.kind == wkind::IndefiniteBlock) hr = Emit("\n");
    HRESULT unlock = view.Close();
    return FAILED(hr) ? hr : unlock;
  }

  HRESULT PrintfRawBinaryConversion(const ConvSpec& s) {
    if (!s.safeArray && count_ < 0) {
      // The array is taken before the missing count is noticed.
      void* p = nullptr;
      HRESULT hr = fio::TakePointer(args_, BinaryElem(s.size).type, false, &p);
      return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    return PrintfBlockConversion(s);
  }

  IIoBuffer* out_;
  IEnumFormatter* formatter_;
  ArgCursor& args_;
  PrintfSpec ps_;
  std::int32_t count_ = -1;
  TextBuf text_;
  std::string keyword_;
};

}  // namespace

HRESULT CFormattedIo::Printf(IIoBuffer* out, IEnumFormatter* formatter, std::string_view format, ArgCursor& args) {
  if (!out) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  WriteTakeBack takeBack(out);
  HRESULT hr = S_OK;
  try {
    TokenList tokens;
    hr = tokens.Split(FormatSide::Writer, format);
    if (SUCCEEDED(hr)) {
      Writer writer(out, formatter, args);
      for (std::size_t i = 0; i < tokens.size() && SUCCEEDED(hr); ++i) hr = writer.Token(tokens[i].token, tokens[i].spec);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  return takeBack.Result(hr);
}

}  // namespace mezt48
