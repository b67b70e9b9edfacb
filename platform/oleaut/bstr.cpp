// BSTR allocation and UTF-8 / UTF-16 conversion.
//
// Layout of a BSTR: a 4-byte byte length, the bytes, then two zero bytes
// (three for an odd byte length, so that the last whole character after the
// text is always a NUL). The BSTR points just past the length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "mezt48/platform/oleauto.h"
#include "platform/allocation_check.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Longest byte length we hand out: the length must fit the 4-byte prefix
// with room for the terminator.
constexpr std::uint64_t kMaxBytes = 0xFFFFFFF0u;
static_assert(mezt48::kBstrMaxLength == kMaxBytes / 2, "the longest text in characters is the longest in bytes");

std::uint32_t ByteLength(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - kPrefix, kPrefix);
  return n;
}

void* Block(BSTR s) { return reinterpret_cast<char*>(s) - kPrefix; }

// A new string of `bytes` bytes copied from `data` (zeros when null).
BSTR Allocate(const void* data, std::uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  std::size_t total = kPrefix + static_cast<std::size_t>(bytes) + 3;
  char* block = static_cast<char*>(mezt48::CheckedMalloc(total));
  if (!block) return nullptr;
  auto n = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &n, kPrefix);
  char* text = block + kPrefix;
  if (data && bytes) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  std::memset(text + bytes, 0, 3);
  return reinterpret_cast<BSTR>(text);
}

std::uint64_t CharLength(const OLECHAR* text) {
  std::uint64_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Replaces *target with `chars` characters from `text`; a null `text` keeps
// the old contents up to the new length and zero-fills the rest. `text` may
// point into *target.
INT Replace(BSTR* target, const OLECHAR* text, std::uint64_t chars) {
  if (!target) return 0;
  BSTR old = *target;
  BSTR fresh = Allocate(text, chars * 2);
  if (!fresh) return 0;
  if (!text && old) std::memcpy(fresh, old, std::min<std::uint64_t>(ByteLength(old), chars * 2));
  *target = fresh;
  SysFreeString(old);
  return 1;
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return Allocate(text, CharLength(text) * 2);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return Allocate(text, static_cast<std::uint64_t>(length) * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!text) return target ? Replace(target, u"", 0) : 0;
  return Replace(target, text, CharLength(text));
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) { return Replace(target, text, length); }

void SysFreeString(BSTR text) {
  if (text) std::free(Block(text));
}

UINT SysStringLen(BSTR text) { return text ? ByteLength(text) / 2 : 0; }

UINT SysStringByteLen(BSTR text) { return text ? ByteLength(text) : 0; }

namespace mezt48 {

namespace {

// The UTF-8 bytes of `c` in `bytes`; how many.
std::size_t EncodeUtf8(char32_t c, char bytes[4]) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// The length of the text's start that is ASCII (each unit below 0x80),
// which converts unit for unit.
template <class Unit>
std::size_t AsciiRun(std::basic_string_view<Unit> text) {
  std::size_t n = 0;
  while (n < text.size() && static_cast<std::make_unsigned_t<Unit>>(text[n]) < 0x80) ++n;
  return n;
}

// Decodes one UTF-8 sequence at text[i], advancing i. A malformed sequence
// gives U+FFFD and consumes its longest valid prefix (at least one byte), so
// that every maximal ill-formed subsequence becomes one replacement.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= text.size()) return kReplacement;
    unsigned char b = byte(i);
    unsigned char first = k == 0 ? lo : 0x80, last = k == 0 ? hi : 0xBF;
    if (b < first || b > last) return kReplacement;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

// Decodes one UTF-16 code point at text[i], advancing i; an unpaired
// surrogate gives U+FFFD.
char32_t DecodeUtf16(std::u16string_view text, std::size_t& i) {
  char32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      char32_t low = text[i++];
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // The ASCII start of the text (all of a command, as a rule) widens byte
  // for byte, without a decoder's call per character.
  const std::size_t ascii = AsciiRun(text);
  out.resize(ascii);
  for (; i < ascii; ++i) out[i] = static_cast<unsigned char>(text[i]);
  while (i < text.size()) AppendUtf16(out, DecodeUtf8(text, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t ascii = AsciiRun(text);
  out.resize(ascii);
  for (; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
  while (i < text.size()) AppendUtf8(out, DecodeUtf16(text, i));
  return out;
}

std::size_t Utf16ToUtf8(std::u16string_view text, char* out, std::size_t room, std::size_t* written) noexcept {
  const std::size_t ascii = AsciiRun(text);
  std::size_t length = ascii, put = std::min(ascii, room);
  for (std::size_t i = 0; i < put; ++i) out[i] = static_cast<char>(text[i]);
  // Past the room nothing more is put (put < length), all is counted.
  for (std::size_t i = ascii; i < text.size();) {
    char bytes[4];
    const std::size_t n = EncodeUtf8(DecodeUtf16(text, i), bytes);
    if (put == length && length + n <= room) {
      std::memcpy(out + length, bytes, n);
      put += n;
    }
    length += n;
  }
  if (written) *written = put;
  return length;
}

BSTR BstrFromUtf8(std::string_view text) {
  try {
    std::u16string wide = Utf8ToUtf16(text);
    if (wide.size() > kBstrMaxLength) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string BstrToUtf8(BSTR text) { return Utf16ToUtf8(BstrView(text)); }

}  // namespace mezt48
