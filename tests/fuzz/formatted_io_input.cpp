/*
 * Checks the formatted reader, the format scanner and the formatted writer on fuzz input. The
 * first byte picks a row of the reader table, the grammar check or a free format; the second sets
 * the piece size; the rest is the reply, the format, or both. A reader case runs twice, each time
 * on a fresh Instrument, with the reply in pieces and then whole. Each run writes its results as
 * text into an Observation, and the two texts must be equal. The grammar check compares the
 * scanner with reference expressions, then runs the writer without comparing its output.
 */
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "io/dialect_regex.h"
#include "io/format_grammar.h"
#include "io/formatted_io.h"
#include "io/io_test_support.h"

namespace mezt48::test {
namespace {

// What a read leaves behind, in text: result, values, rest of the reply.
class Observation {
 public:
  void Add(HRESULT hr) { text_ += "hr=" + std::to_string(hr) + ";"; }
  void Add(std::int64_t v) { text_ += std::to_string(v) + ";"; }
  void Add(double v) {
    char b[40];
    // %a writes the value exactly, so two doubles that differ only in the last bit give different
    // texts.
    std::snprintf(b, sizeof b, "%a;", v);
    text_ += b;
  }
  void Add(std::string_view s) {
    // The quotes keep an empty text visible, as '';.
    text_ += "'";
    text_ += s;
    text_ += "';";
  }
  void Add(BSTR b) { Add(std::string_view(BstrToUtf8(b))); }
  void Add(SAFEARRAY* a) {
    if (!a) {
      text_ += "null;";
      return;
    }
    // The printed count is upper + 1, for arrays that start at index 0. An empty array has upper
    // bound -1 and prints [0], which keeps it apart from a null pointer.
    LONG upper = -1;
    SafeArrayGetUBound(a, 1, &upper);
    VARTYPE vt = 0;
    SafeArrayGetVartype(a, &vt);
    text_ += "array" + std::to_string(vt) + "[" + std::to_string(upper + 1) + "]:";
    for (LONG i = 0; i <= upper; ++i) {
      if (vt == VT_BSTR) {
        BSTR b = nullptr;
        // SafeArrayGetElement hands out a copy of the string, which has to be freed here.
        SafeArrayGetElement(a, &i, &b);
        Add(b);
        SysFreeString(b);
      } else {
        // Other elements are compared byte by byte, whatever their type; the buffer takes elements
        // of up to 8 bytes. On a little-endian machine a VT_I4 vector holding just 1 gives
        // "array3[1]:1,0,0,0,;".
        unsigned char bytes[8] = {};
        SafeArrayGetElement(a, &i, bytes);
        for (UINT k = 0; k < SafeArrayGetElemsize(a); ++k) text_ += std::to_string(bytes[k]) + ",";
      }
    }
    text_ += ";";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

using Runner = void (*)(Instrument&, std::string_view format, Observation&);

template <class T>
void Scalar(Instrument& in, std::string_view format, Observation& o) {
  // A destination the read leaves alone shows as 7. Uninitialised, it could differ between the two
  // runs without any fault of the reader.
  T v = static_cast<T>(7);
  o.Add(in.Scan(format, &v));
  if constexpr (std::is_floating_point_v<T>) o.Add(static_cast<double>(v));
  else o.Add(static_cast<std::int64_t>(v));
}

template <class T>
void Array4(Instrument& in, std::string_view format, Observation& o) {
  T v[4] = {};
  std::int32_t count = 3;
  // A '#' in the format takes a count argument ahead of the array, so the argument list has to
  // change with the format. The count goes in as 3, within the 4 elements of v.
  o.Add(format.find('#') != std::string_view::npos ? in.Scan(format, &count, v) : in.Scan(format, v));
  for (T x : v) {
    if constexpr (std::is_floating_point_v<T>) o.Add(static_cast<double>(x));
    else o.Add(static_cast<std::int64_t>(x));
  }
  o.Add(static_cast<std::int64_t>(count));
}

void Array(Instrument& in, std::string_view format, Observation& o) {
  SafeArrayPtr a;
  std::int32_t count = -1;
  o.Add(format.find('#') != std::string_view::npos ? in.Scan(format, &count, a.Out()) : in.Scan(format, a.Out()));
  o.Add(a.Get());
  o.Add(static_cast<std::int64_t>(count));
}

// A list read whole, as the members read their replies.
void WholeArray(Instrument& in, std::string_view format, Observation& o) {
  SafeArrayPtr a;
  SAFEARRAY* raw = nullptr;
  auto packed = PackFormatArgs(&raw);
  ArgCursor cursor(packed.data(), packed.size());
  o.Add(CFormattedIo::Scanf(&in.buffer, &in.formatter, format, cursor, ListEnd::kWithTheMessage));
  // Scanf stores the array through &raw, so the owner can take it over only after the call.
  a.Reset(raw);
  o.Add(a.Get());
}

void Chars16(Instrument& in, std::string_view format, Observation& o) {
  char v[17] = {};
  o.Add(in.Scan(format, v));
  // The fixed length of 16 also compares what lies behind a NUL, where a C string would end.
  o.Add(std::string_view(v, 16));
}

void Text(Instrument& in, std::string_view format, Observation& o) {
  std::string v = "?";
  o.Add(in.Scan(format, &v));
  o.Add(v);
}

void Bstr(Instrument& in, std::string_view format, Observation& o) {
  BStr v("?");
  o.Add(in.Scan(format, v.Out()));
  o.Add(v.Get());
}

void CharList(Instrument& in, std::string_view format, Observation& o) {
  // Sized for "%5(,s)3s": three elements of at most 5 characters, each with its terminator.
  char a[6] = {}, b[6] = {}, c[6] = {};
  char* list[] = {a, b, c};
  o.Add(in.Scan(format, list));
  for (const char* s : list) o.Add(std::string_view(s));
}

// The strings an element held stay the caller's: the engine gives each
// element a new one.
void BstrList(Instrument& in, std::string_view format, Observation& o) {
  BSTR held = SysAllocString(u"x");
  BSTR list[3] = {held, nullptr, nullptr};
  o.Add(in.Scan(format, list));
  for (BSTR& b : list) {
    o.Add(b);
    // If the read stored nothing in the first element, it is still held, and freeing it here would
    // free it twice. Null elements are harmless to SysFreeString.
    if (b != held) SysFreeString(b);
  }
  SysFreeString(held);
}

void Suppressed(Instrument& in, std::string_view format, Observation& o) { o.Add(in.Scan(format)); }

void Pair(Instrument& in, std::string_view format, Observation& o) {
  // The only format run with this has a single conversion, as %% stands for a literal percent
  // sign; b is a spare whose value is recorded too.
  std::int32_t a = 7, b = 7;
  o.Add(in.Scan(format, &a, &b));
  o.Add(static_cast<std::int64_t>(a));
  o.Add(static_cast<std::int64_t>(b));
}

// The runner has to pass destinations of the type, number and size its format asks for.
struct ReaderCase {
  const char* format;
  Runner run;
};

// Every reader kind, with destinations that fit the format.
const ReaderCase kReaders[] = {
    {"A %d,B%%", Pair},
    {"%d", Scalar<std::int32_t>},
    {"%3x", Scalar<std::int32_t>},
    {"%@Hd", Scalar<std::int32_t>},
    {"%@Bbd", Scalar<BYTE>},
    {"%Id", Scalar<std::int64_t>},
    {"%ho", Scalar<std::int16_t>},
    {"%@2ld", Scalar<std::int32_t>},
    {"%,$Sld", Array},
    {"%(;s)#$Shd", Array},
    {"%,4d", Array4<std::int32_t>},
    {"%*,d%d", Scalar<std::int32_t>},
    {"%lf", Scalar<double>},
    {"%4f", Scalar<float>},
    {"%@3lf", Scalar<double>},
    {"%@Qlf", Scalar<double>},
    {"%,$Sle", Array},
    {"%@1(,:)#f", Array4<float>},
    {"%$Sb", Array},
    {"%#lb", Array4<std::int32_t>},
    {"%4Zb", Array4<double>},
    {"%*b%d", Scalar<std::int32_t>},
    {"%!ol$Sly", Array},
    {"%4hy", Array4<std::int16_t>},
    {"%*y", Suppressed},
    {"%*4y%d", Scalar<std::int32_t>},
    {"%16c", Chars16},
    {"%$CT", Text},
    {"%17t", Chars16},
    {"%$Bs", Bstr},
    {"%9s", Chars16},
    {"%$C[^,]", Text},
    {"%10[a-f0-9-]", Chars16},
    {"%,#$S$Bs", Array},
    {"%5(,s)3s", CharList},
    {"%,3$BQs", BstrList},
    {"%{Mode}Qs", Scalar<std::int32_t>},
    {"%{VARIANT_BOOL}s", Scalar<std::int16_t>},
    {"%{Mode}[^\n]", Scalar<std::int32_t>},
    {"%{VARIANT_BOOL},$Ss", Array},
    {"%{Mode}(;)4s", Array4<std::int32_t>},
    {"%,$Sld", WholeArray},
    {"%(;s)$Sle", WholeArray},
    {"%{Mode},$Ss", WholeArray},
};

// Reads the reply once in pieces of `piece` bytes and once whole: the
// results must be the same. With `termChar` the device also stops its reads
// at every line feed, as a socket does.
void RunReader(const ReaderCase& c, std::size_t piece, std::string_view reply, bool termChar) {
  Observation results[2];
  for (int i = 0; i < 2; ++i) {
    // One byte more than the reply lets the second run take it in one piece, and keeps the size
    // above zero for an empty reply.
    Instrument in(i == 0 ? piece : reply.size() + 1);
    in.device.termCharEnabled = termChar;
    in.device.Reply(std::string(reply));
    c.run(in, c.format, results[i]);
    results[i].Add(in.Rest());
  }
  // Printed before the check, whose own text names neither the format nor the piece size.
  if (results[0].Text() != results[1].Text())
    std::fprintf(stderr, "format '%s' piece %zu termination character %d:\n  %s\n  %s\n", c.format, piece,
                 termChar, results[0].Text().c_str(), results[1].Text().c_str());
  FuzzCheck(results[0].Text() == results[1].Text(), "a reply in pieces reads like the whole reply");
}

// Splits the format with the scanner and the reference matcher.
void RunGrammar(std::string_view format) {
  for (FormatSide side : {FormatSide::Writer, FormatSide::Reader}) {
    const auto& reference = side == FormatSide::Writer ? WriterReference() : ReaderReference();
    std::string_view rest = format;
    while (!rest.empty()) {
      int kind = -1;
      std::size_t length = MatchToken(side, rest, &kind);
      long refLength = 0;
      int refKind = -1;
      // The first expression that matches wins, and its index must equal the scanner's kind, so
      // the order of the reference list matters.
      for (std::size_t k = 0; k < reference.size() && refKind < 0; ++k) {
        long n = reference[k].MatchPrefix(rest);
        if (n > 0) refKind = static_cast<int>(k), refLength = n;
      }
      FuzzCheck(refKind < 0 ? length == 0 : (kind == refKind && static_cast<long>(length) == refLength),
            "the scanner splits like the reference expressions");
      // Neither side found a token. Stopping here also keeps the loop from running forever on a
      // rest that no longer shrinks.
      if (!length) break;
      rest.remove_prefix(length);
    }
  }
  // Wide fields are legal but slow to write; keep the run fast.
  int digits = 0;
  for (char ch : format) {
    // Counts digits in a row: "%999d" is still written, "%1000d" is not. Both have been through
    // the comparison above.
    digits = ch >= '0' && ch <= '9' ? digits + 1 : 0;
    if (digits > 3) return;
  }
  FakeEnumFormatter formatter;
  SafeArrayPtr longs(MakeVector<std::int32_t>(VT_I4, {1, -2, 3}));
  SafeArrayPtr texts(MakeBstrVector({"a", "b"}));
  BStr bstr("text");
  std::string out;
  FormatCommand(&out, &formatter, format, 5, 2.5, "abc", longs.Get(), 1, std::int64_t{-7}, bstr.Get(),
                std::string("str"), texts.Get(), 0.125f, 3);
}

// A free reader format with destinations of many kinds and no char buffers.
void RunFreeReader(std::string_view input, std::size_t piece, bool termChar) {
  // The first NUL ends the format, and everything after it, further NULs included, is the reply.
  std::size_t zero = input.find('\0');
  if (zero == std::string_view::npos) return;
  std::string_view format = input.substr(0, zero), reply = input.substr(zero + 1);
  // C arrays and char buffers must be as large as the format says; the
  // destinations here are single variables, so formats that want arrays
  // are left to the table above.
  TokenList tokens;
  if (FAILED(tokens.Split(FormatSide::Reader, format))) return;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const ConvSpec& s = tokens[i].spec;
    bool list = s.kind == rkind::IntegerList || s.kind == rkind::RealList || s.kind == rkind::StringList ||
                s.kind == rkind::EnumList || s.kind == rkind::Block || s.kind == rkind::Raw;
    if (list && !s.safeArray) return;
  }
  Observation results[2];
  for (int i = 0; i < 2; ++i) {
    Instrument in(i == 0 ? piece : reply.size() + 1);
    in.device.termCharEnabled = termChar;
    in.device.Reply(std::string(reply));
    // Declared inside the loop so that both runs start from the same values.
    std::int32_t count = 2, l = 7;
    double d = 7;
    float f = 7;
    std::int16_t h = 7;
    std::int64_t big = 7;
    BYTE b = 7;
    std::string text;
    BStr bstr;
    SafeArrayPtr array;
    results[i].Add(
        in.Scan(format, &count, &l, &d, &text, bstr.Out(), array.Out(), &f, &h, &big, &b, &l, &count, array.Out()));
    results[i].Add(static_cast<std::int64_t>(l));
    results[i].Add(d);
    results[i].Add(text);
    results[i].Add(bstr.Get());
    results[i].Add(array.Get());
    results[i].Add(in.Rest());
  }
  if (results[0].Text() != results[1].Text())
    std::fprintf(stderr, "format '%.*s' piece %zu termination character %d:\n  %s\n  %s\n",
                 static_cast<int>(format.size()), format.data(), piece, termChar, results[0].Text().c_str(),
                 results[1].Text().c_str());
  FuzzCheck(results[0].Text() == results[1].Text(), "a reply in pieces reads like the whole reply (free format)");
}

}  // namespace

void RunFormattedIoFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > fuzz_max_len::formatted_io) return;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Gives 1 to 16 bytes: a second byte of 37 leaves 5, so the pieces are 6 bytes long.
  std::size_t piece = 1 + data[1] % 16;
  std::size_t readers = std::size(kReaders);
  // With the 44 rows of the table the remainder is 0 to 45: 44 is the grammar check, 45 the free
  // format. Adding or moving a row changes what a stored input runs.
  std::size_t choice = data[0] % (readers + 2);
  for (bool termChar : {false, true}) {
    // The termination character plays no part in the grammar check, so that runs once only.
    if (choice < readers) RunReader(kReaders[choice], piece, rest, termChar);
    else if (choice == readers && !termChar) RunGrammar(rest);
    else if (choice > readers) RunFreeReader(rest, piece, termChar);
  }
}

}  // namespace mezt48::test
