// Text forms of GUIDs.
#include "mezt48/platform/types.h"

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// Writes the low `digits` nibbles, highest first, zero-padded, and leaves `out` just past them
// without a terminator: 0x1F with 4 digits gives "001F".
void Put(char*& out, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(value >> (4 * i)) & 0xF];
}

// Reads `digits` hex digits; false on anything else.
bool Take(const char*& in, int digits, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = mezt48::detail::HexDigit(in[i]);
    // On failure neither `in` nor `*value` has changed.
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  in += digits;
  *value = v;
  return true;
}

// Parses exactly 36 characters "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
bool ParseBare(const char* s, GUID* out) {
  std::uint64_t v = 0;
  // Filled locally so that a parse failing halfway leaves *out untouched.
  GUID g{};
  if (!Take(s, 8, &v)) return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (*s++ != '-' || !Take(s, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (*s++ != '-' || !Take(s, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  if (*s++ != '-') return false;
  for (int i = 0; i < 8; ++i) {
    // Data4 spans the last two groups: bytes 0 and 1 come before the final dash, bytes 2 to 7
    // after it.
    if (i == 2 && *s++ != '-') return false;
    if (!Take(s, 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  *out = g;
  return true;
}
}  // namespace

namespace mezt48 {

void GuidToString(REFGUID g, char out[39]) {
  char* p = out;
  *p++ = '{';
  Put(p, g.Data1, 8);
  *p++ = '-';
  Put(p, g.Data2, 4);
  *p++ = '-';
  Put(p, g.Data3, 4);
  *p++ = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *p++ = '-';
    Put(p, g.Data4[i], 2);
  }
  *p++ = '}';
  *p = '\0';
}

// The length alone picks the form, 38 braced or 36 bare, so `text` needs no terminator.
bool GuidFromString(const char* text, std::size_t length, GUID* out) {
  if (!text || !out) return false;
  if (length == 38) {
    if (text[0] != '{' || text[37] != '}') return false;
    return ParseBare(text + 1, out);
  }
  if (length == 36) return ParseBare(text, out);
  return false;
}

}  // namespace mezt48

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  // `size` counts characters, not bytes: 38 of text plus the NUL, which the returned 39 includes.
  if (!buffer || size < 39) return 0;
  char text[39];
  mezt48::GuidToString(guid, text);
  for (int i = 0; i < 39; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  char narrow[39];
  std::size_t n = 0;
  while (text[n] != 0) {
    // Checked before narrowing, since the cast would turn U+0141 into 'A'; the limit also keeps
    // `n` inside the buffer.
    if (n >= 38 || text[n] > 0x7F) return CO_E_CLASSSTRING;
    narrow[n] = static_cast<char>(text[n]);
    ++n;
  }
  // Only the braced form passes here, although GuidFromString also takes 36 bare characters.
  if (n != 38 || !mezt48::GuidFromString(narrow, n, out)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) { return CLSIDFromString(text, out); }
