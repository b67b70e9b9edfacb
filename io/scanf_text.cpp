// The text readers of the scanf engine: "%c", "%s" (a word), "%T" (a line),
// "%t" (the rest of the message), "%[...]" (a scan set) into a char buffer,
// a BSTR ("$B") or a string ("$C"), and string lists ("%,s") into C arrays
// or a SAFEARRAY of BSTR. The string field reader and the list loop serve
// the enumeration readers too (io/scanf_enums.cpp).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/keyword_reply.h"
#include "io/scanf_reader.h"

namespace mezt48::fio {
namespace {

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsAsciiSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsAsciiSpace(t.back())) t.remove_suffix(1);
  return t;
}

// One element of a string list into a C array: a char* buffer of width + 1
// bytes (cut to the width), a std::string, or a BSTR slot that receives a
// new string (what it held is the caller's and is not freed).
HRESULT StoreText(ElemType elem, void* array, std::size_t i, int width, std::string_view item) {
  switch (elem) {
    case ElemType::Bstr: {
      BSTR fresh = BstrFromUtf8(item);
      if (!fresh) return E_OUTOFMEMORY;
      static_cast<BSTR*>(array)[i] = fresh;
      return S_OK;
    }
    case ElemType::String:
      static_cast<std::string*>(array)[i].assign(item);
      return S_OK;
    default: {
      char* buffer = static_cast<char* const*>(array)[i];
      if (!buffer) return E_INVALIDARG;
      std::size_t n = std::min(item.size(), static_cast<std::size_t>(width));
      std::memcpy(buffer, item.data(), n);
      buffer[n] = '\0';
      return S_OK;
    }
  }
}

// Null where memory runs out for the array or an element's copy; a text
// that cannot be made throws std::bad_alloc, the array given back.
SAFEARRAY* NewBstrVector(const std::vector<std::string>& texts) {
  SafeArrayPtr array(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size())));
  if (!array) return nullptr;
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    const BStr b(texts[i]);
    if (FAILED(SafeArrayPutElement(array.Get(), &i, b.Get()))) return nullptr;
  }
  return array.Detach();
}

}  // namespace

Terminator Terminator::Word() {
  Terminator t;
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', ','}) t.ends.set(static_cast<unsigned char>(c));
  return t;
}

Terminator Terminator::Separators(std::string_view letters) {
  Terminator t;
  for (char l : letters) t.ends.set(static_cast<unsigned char>(SeparatorChar(l)));
  return t;
}

Terminator ParseScanSet(std::string_view set) {
  std::string_view body = set.substr(1, set.size() - 2);
  if (body.size() == 2 && body[0] == '^') return Terminator::Char(body[1]);
  Terminator t;
  bool negate = !body.empty() && body[0] == '^';
  if (negate) body.remove_prefix(1);
  if (body.empty()) {
    t.ends.set();
    return t;
  }
  std::bitset<256> accept;
  for (std::size_t i = 0; i < body.size(); ++i) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c == '-' && i > 0 && i + 1 < body.size() &&
        static_cast<unsigned char>(body[i - 1]) <= static_cast<unsigned char>(body[i + 1])) {
      for (unsigned x = static_cast<unsigned char>(body[i - 1]); x <= static_cast<unsigned char>(body[i + 1]); ++x)
        accept.set(x);
      ++i;
    } else {
      accept.set(c);
    }
  }
  if (negate) accept.flip();
  accept.reset(0);
  t.ends = ~accept;
  return t;
}

HRESULT ScanfStringCore(ScanfInput& in, int width, const Terminator& term, unsigned flags, FieldResult* result,
                        HRESULT* status) {
  TextBuf& field = in.Field();
  field.clear();
  *result = FieldResult{};
  *status = kMoreData;
  if (width == 0) {
    result->how = FieldEnd::Width;
    return S_OK;
  }
  bool inDouble = false, inSingle = false, started = false;
  int counted = 0;
  bool pastField = false;  // reading on past a full keyword field
  std::size_t leading = 0;  // white space kept before a keyword's word (which begins once more is kept)
  ReplyWordPastField past;
  for (;;) {
    char c = 0;
    HRESULT st = in.Get(&c);
    if (FAILED(st)) return st;
    if (st == S_FALSE) {
      *status = S_OK;
      break;
    }
    *status = st;
    result->readAny = true;
    if ((flags & kSkipSpace) && !started && IsAsciiSpace(c)) {
      if (st != kMoreData) break;
      continue;
    }
    started = true;
    bool quoted = inDouble || inSingle;
    if (!quoted && term.Ends(c)) {
      result->how = FieldEnd::Terminator;
      result->terminator = c;
      break;
    }
    bool store = true;
    if (flags & kQuotes) {
      bool quoteChar = (c == '"' && !inSingle) || (c == '\'' && !inDouble);
      store = quoteChar ? !(flags & kNoQuoteChars) : quoted;
      if (c == '"' && !inSingle) inDouble = !inDouble;
      else if (c == '\'' && !inDouble) inSingle = !inSingle;
    }
    if (pastField) {
      if (store && EndsReplyWord(c)) {
        result->how = FieldEnd::Width;
        if (st == kMoreData) {
          HRESULT hr = in.Unget();
          if (FAILED(hr)) return hr;
        }
        break;
      }
      if (store) past.Take(c);
    } else if ((flags & kKeywordWord) && field.size() == leading && IsAsciiSpace(c)) {
      // White space before a keyword's word counts nothing toward the
      // field's width, which bounds the word; as much of it is kept as the
      // field is wide, all that the quote of a reply that reads as no
      // keyword shows.
      if (store && static_cast<int>(field.size()) < width) {
        field.push_back(c);
        ++leading;
      }
    } else {
      if (store && (width < 0 || static_cast<int>(field.size() - leading) < width)) field.push_back(c);
      ++counted;
      if (width >= 0 && counted >= width) {
        result->how = FieldEnd::Width;
        if (!(flags & kKeywordWord) || !ReplyWordPastField::GoesOn(field.view())) break;
        pastField = true;
      }
    }
    if (st != kMoreData) break;
  }
  if (past.Any()) field.push_back(past.Kept());
  if (result->how == FieldEnd::Terminator && (flags & kKeepTerminator)) field.push_back(result->terminator);
  return S_OK;
}

HRESULT FinishStringField(ScanfInput& in, const FieldResult& r, const Terminator& term, unsigned flags,
                          HRESULT status) {
  if (status != kMoreData) return status;
  if (r.how == FieldEnd::Terminator && !(flags & kKeepTerminator)) {
    HRESULT hr = in.Unget();
    if (FAILED(hr)) return hr;
  }
  if (r.how != FieldEnd::Width || !(flags & kDropRest)) return status;
  char c = 0;
  for (;;) {
    status = in.Get(&c);
    if (FAILED(status)) return status;
    if (status == S_FALSE) return S_OK;
    if (term.Ends(c)) break;
    if (status != kMoreData) return status;
  }
  if (!term.singleBlank) return status;
  while (status == kMoreData) {
    status = in.Get(&c);
    if (FAILED(status)) return status;
    if (status == S_FALSE) return S_OK;
    if (!IsAsciiSpace(c)) {
      HRESULT hr = in.Unget();
      if (FAILED(hr)) return hr;
      break;
    }
  }
  return status;
}

HRESULT ScanfStringConversion(ScanfInput& in, const ConvSpec& s) {
  Terminator term;
  unsigned flags = 0;
  switch (s.kind) {
    case rkind::Line:  // "%T": the line with its line feed
      term = Terminator::Char('\n');
      flags = kKeepTerminator | kZero | kDropRest;
      break;
    case rkind::Rest:  // "%t": the rest of the message
      term = Terminator::None();
      flags = kZero | kDropRest;
      break;
    case rkind::Word:  // "%s": up to a blank (tabs are part of the word)
      term = Terminator::Char(' ');
      flags = kZero | kDropRest | kSkipSpace;
      break;
    default:  // "%[...]"
      term = ParseScanSet(s.scanSet);
      flags = kWidthStores | kZero;
  }
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  int width = r.width;
  if (width > 0 && !((flags & kWidthStores) && !r.hashWidth)) --width;  // room for the zero
  BSTR* bstr = nullptr;
  std::string* text = nullptr;
  char* chars = nullptr;
  if (!r.suppress) {
    if (s.strMod == 'B') {
      hr = TakeDestination(in.Args(), ElemType::Bstr, &bstr);
    } else if (s.strMod == 'C') {
      hr = TakeDestination(in.Args(), ElemType::String, &text);
    } else {
      hr = TakeDestination(in.Args(), ElemType::Char, &chars);
      // A char buffer of unknown size is refused rather than overrun.
      if (SUCCEEDED(hr) && r.width < 1) hr = E_INVALIDARG;
    }
    if (FAILED(hr)) return hr;
  }
  FieldResult result;
  HRESULT status;
  hr = ScanfStringCore(in, width, term, flags, &result, &status);
  if (FAILED(hr)) return hr;
  std::string_view value = in.Field().view();
  // Text read up to the line's end (the end of the message, whose line
  // feed the buffer took, or a line feed), but by "%T", which keeps it.
  const bool lineEnd =
      result.how == FieldEnd::Message || (result.how == FieldEnd::Terminator && result.terminator == '\n');
  if (lineEnd && s.kind != rkind::Line) value = WithoutLineEndCr(value);
  if (bstr) {
    BSTR fresh = BstrFromUtf8(value);
    if (!fresh) return E_OUTOFMEMORY;
    SysFreeString(*bstr);
    *bstr = fresh;
  } else if (text) {
    text->assign(value);
  } else if (chars) {
    std::memcpy(chars, value.data(), value.size());
    if (flags & kZero) chars[value.size()] = '\0';
  }
  if (!r.suppress) r.SetCount(value.size());
  return FinishStringField(in, result, term, flags, status);
}

HRESULT ScanfCharConversion(ScanfInput& in, const ConvSpec& s) {
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  int n = r.width > 0 ? r.width : 1;
  char* dest = nullptr;
  if (!r.suppress) {
    hr = TakeDestination(in.Args(), ElemType::Char, &dest);
    if (FAILED(hr)) return hr;
  }
  HRESULT status = kMoreData;
  int got = 0;
  while (got < n && status == kMoreData) {
    char c = 0;
    status = in.Get(&c);
    if (FAILED(status)) return status;
    if (status == S_FALSE) {
      status = S_OK;
      break;
    }
    if (dest) dest[got] = c;
    ++got;
  }
  r.SetCount(static_cast<std::size_t>(got));
  return status;
}

HRESULT ScanfListElements(ScanfInput& in, const ConvSpec& s, const ReaderSpec& r, unsigned flags,
                          FunctionRef<HRESULT(std::string_view, std::size_t)> element, std::size_t* n) {
  const Terminator seps = Terminator::Separators(s.separators);
  if (seps.Ends(' ')) flags |= kSkipSpace;
  *n = 0;
  HRESULT status = kMoreData;
  bool cut = false;  // ended at a character that is no white space, or at a separator that ended the message
  auto counted = [&] { return r.count >= 0 && *n >= static_cast<std::size_t>(r.count); };
  while (status == kMoreData && !counted()) {
    FieldResult result;
    HRESULT hr = ScanfStringCore(in, r.width, seps, flags, &result, &status);
    if (FAILED(hr)) return hr;
    if (!result.readAny) break;  // the message had ended: no element
    std::string_view item = in.Field().view();
    if (flags & kSkipSpace) item = Trim(item);
    if ((flags & kNoQuoteChars) && item.size() >= 2 && (item.front() == '"' || item.front() == '\'') &&
        item.back() == item.front())
      item = Trim(item.substr(1, item.size() - 2));
    hr = element(item, *n);
    if (FAILED(hr)) return hr;
    ++*n;
    // The list goes on after a separator; after a blank separator only
    // when a separator follows the white space.
    if (result.how != FieldEnd::Terminator || status != kMoreData) {
      cut = result.how == FieldEnd::Terminator && !IsAsciiSpace(result.terminator);
      break;
    }
    if (IsAsciiSpace(result.terminator)) {
      char c = 0;
      do {
        status = in.Get(&c);
        if (FAILED(status)) return status;
        if (status == S_FALSE) status = S_OK;
      } while (status == kMoreData && IsAsciiSpace(c));
      if (status != kMoreData || !seps.Ends(c) || IsAsciiSpace(c)) {
        cut = !IsAsciiSpace(c);
        break;
      }
    }
  }
  return EndList(in, status, cut, counted());
}

HRESULT ScanfStringListConversion(ScanfInput& in, const ConvSpec& s) {
  ElemType elem = s.strMod == 'B' ? ElemType::Bstr : s.strMod == 'C' ? ElemType::String : ElemType::CharPtr;
  ReaderSpec r;
  SAFEARRAY** psa = nullptr;
  void* array = nullptr;
  // The refusals that come before the destination is taken.
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  if (!r.suppress && s.safeArray && s.strMod != 'B') return E_UNEXPECTED;
  if (!r.suppress && !s.safeArray && elem == ElemType::CharPtr && r.width < 1) return E_UNEXPECTED;
  hr = TakeListDestination(in.Args(), s, r, elem, elem != ElemType::CharPtr, &psa, &array);
  if (FAILED(hr)) return hr;
  std::vector<std::string> texts;  // for a SAFEARRAY of BSTR
  auto element = [&](std::string_view item, std::size_t i) -> HRESULT {
    if (psa) texts.emplace_back(item);
    else if (array) return StoreText(elem, array, i, r.width, item);
    return S_OK;
  };
  std::size_t n = 0;
  HRESULT status = ScanfListElements(in, s, r, QuoteFlags(s.quote), element, &n);
  if (FAILED(status)) return status;
  r.SetCount(n);
  if (psa && n) {
    hr = ReplaceArray(psa, NewBstrVector(texts));
    if (FAILED(hr)) return hr;
  }
  return status;
}

}  // namespace mezt48::fio
