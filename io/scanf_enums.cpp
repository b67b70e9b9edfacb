// The enumeration readers of the scanf engine: "%{Name}s" and
// "%{Name}[...]" (one keyword) and "%{Name},s" (a list of keywords), each
// keyword turned into its value by the enumeration formatter, which applies
// the keyword reply rule (base/keyword_reply.h) and reports what is no
// keyword. "VARIANT_BOOL" values go into 16 bits, the others into 32.
//
// A keyword's field is bounded: at most kKeywordReplyWidth characters (or
// the longest keyword of the table, when that is longer), so that no reply
// makes it grow. A word that goes on past the field is read on to its end
// and its rest kept as one character (kKeywordWord), so that it reads by
// the keyword reply rule at every length.
#include <algorithm>
#include <vector>

#include "base/ascii_text.h"
#include "base/keyword_reply.h"
#include "io/scanf_reader.h"

namespace mezt48::fio {
namespace {

bool IsVariantBool(std::string_view name) { return EqualsIgnoreAsciiCase(name, kVariantBoolName); }

// The widest field a keyword of `name` takes, quotes not counted.
int KeywordFieldWidth(IEnumFormatter* formatter, std::string_view name) {
  return std::max(static_cast<int>(kKeywordReplyWidth), formatter->GetEnumKeywordMaxLength(name));
}

}  // namespace

// "%{Name}s" reads the reply's word (white space before it skipped; it ends
// at white space or a comma, which is left for the next token);
// "%{Name}[...]" reads what the scan set accepts, for a whole reply line
// "[^\n]". The formatter finds the keyword in the text read; the
// destination is taken only then.
HRESULT ScanfEnumConversion(ScanfInput& in, const ConvSpec& s) {
  IEnumFormatter* formatter = in.Formatter();
  if (!formatter) return E_INVALIDARG;
  ReaderSpec r;
  HRESULT hr = ParseReaderSpec(in.Args(), s, &r);
  if (FAILED(hr)) return hr;
  int width = KeywordFieldWidth(formatter, s.name);
  Terminator term;
  unsigned flags = kKeywordWord;
  if (s.kind == rkind::EnumScanSet) {
    term = ParseScanSet(s.scanSet);
  } else {
    term = Terminator::Word();
    flags |= kSkipSpace | kZero | QuoteFlags(s.quote);
    if (s.quote) width += 2;
  }
  FieldResult result;
  HRESULT status;
  hr = ScanfStringCore(in, width, term, flags, &result, &status);
  if (FAILED(hr)) return hr;
  r.SetCount(in.Field().size());
  status = FinishStringField(in, result, term, flags, status);
  if (FAILED(status) || r.suppress) return status;
  LONG value = 0;
  if (IsVariantBool(s.name)) {
    VARIANT_BOOL* dest = nullptr;
    hr = TakeDestination(in.Args(), ElemType::Int16, &dest);
    if (FAILED(hr)) return hr;
    hr = formatter->ParseEnum(s.name, in.Field().view(), &value);
    if (FAILED(hr)) return hr;
    *dest = static_cast<VARIANT_BOOL>(value);
  } else {
    std::int32_t* dest = nullptr;
    hr = TakeDestination(in.Args(), ElemType::Int32, &dest);
    if (FAILED(hr)) return hr;
    hr = formatter->ParseEnum(s.name, in.Field().view(), &value);
    if (FAILED(hr)) return hr;
    *dest = value;
  }
  return status;
}

// The keywords of a list, each trimmed and freed of one pair of quotes,
// into a C array (16-bit for "VARIANT_BOOL", else 32-bit) or a new
// SAFEARRAY of VT_I2 or VT_I4. The first keyword that is none ends the list
// with the formatter's failure; read whole (ListEnd::kWithTheMessage), an
// element of more than one word ends it with E_UNEXPECTED.
HRESULT ScanfEnumListConversion(ScanfInput& in, const ConvSpec& s) {
  IEnumFormatter* formatter = in.Formatter();
  if (!formatter) return E_INVALIDARG;
  const bool boolean = IsVariantBool(s.name);
  ReaderSpec r;
  SAFEARRAY** psa = nullptr;
  void* array = nullptr;
  HRESULT hr =
      ParseListReaderSpec(in.Args(), s, boolean ? ElemType::Int16 : ElemType::Int32, true, &r, &psa, &array);
  if (FAILED(hr)) return hr;
  // An element without a width of its own is bounded as one keyword is;
  // one with a width given is cut there.
  ReaderSpec element = r;
  unsigned flags = kNoQuoteChars | kZero | kSkipSpace | QuoteFlags(s.quote);
  if (element.width < 0) {
    element.width = KeywordFieldWidth(formatter, s.name) + (s.quote ? 2 : 0);
    flags |= kKeywordWord;
  }
  std::vector<LONG> values;  // for a SAFEARRAY
  auto store = [&](std::string_view item, std::size_t i) -> HRESULT {
    LONG value = 0;
    HRESULT parsed = formatter->ParseEnum(s.name, item, &value);
    if (FAILED(parsed)) return parsed;
    // A list read whole holds keywords and nothing else: a keyword reads
    // by the reply's word, so a second word in the element ("CURR X") is
    // text after the list's element.
    if (in.Lists() == ListEnd::kWithTheMessage && ReplyWord(item).size() != item.size())
      return in.NoteFault(E_UNEXPECTED, ReplyFault::kList);
    if (psa) values.push_back(value);
    else if (array && boolean) static_cast<VARIANT_BOOL*>(array)[i] = static_cast<VARIANT_BOOL>(value);
    else if (array) static_cast<std::int32_t*>(array)[i] = value;
    return S_OK;
  };
  std::size_t n = 0;
  HRESULT status = ScanfListElements(in, s, element, flags, store, &n);
  if (FAILED(status)) return status;
  r.SetCount(n);
  if (psa && n) {
    SAFEARRAY* fresh = nullptr;
    if (boolean) {
      std::vector<VARIANT_BOOL> narrow(values.begin(), values.end());
      fresh = NewVector(VT_I2, narrow.data(), narrow.size(), sizeof(VARIANT_BOOL));
    } else {
      fresh = NewVector(VT_I4, values.data(), values.size(), sizeof(LONG));
    }
    hr = ReplaceArray(psa, fresh);
    if (FAILED(hr)) return hr;
  }
  return status;
}

}  // namespace mezt48::fio
