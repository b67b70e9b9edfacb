// Keyword replies read through the enumeration converters, as a member's
// read format reads them: "%{Type}[^\n]" (or "%{Type}s") with the driver's
// keyword formatter, for every member key of the keyword catalogue and
// every model. Input: the first byte chooses the member key, the second the
// model, the third the format, the termination character and the device's
// piece size; the rest is the instrument's reply.
#include <string>
#include <string_view>
#include <vector>

#include "base/keyword_reply.h"
#include "base/messages.h"
#include "base/model_table.h"
#include "fuzz/fuzz_input.h"
#include "io/io_test_support.h"
#include "tables/keyword_formatter.h"

namespace mezt48::test {
namespace {

struct KeyRow {
  std::string type;
  const char* memberKey;
};

// Every key of the catalogue, and one the Boolean tables do not list.
const std::vector<KeyRow>& Keys() {
  static const std::vector<KeyRow> keys = [] {
    std::vector<KeyRow> out;
#define MEZT48_KW_KEY(Base, Key, Set) out.push_back({"MelcaroZt48" #Base "Enum", Key});
#include "tables/enum_keywords.def"
#define MEZT48_BOOL_KEY(Key, Set) out.push_back({"VARIANT_BOOL", Key});
#include "tables/bool_keywords.def"
    out.push_back({"VARIANT_BOOL", "IMelcaroZt48Fuzz.NotListed"});
    return out;
  }();
  return keys;
}

// The driver's side of the keyword formatter, for one member call.
class Host final : public IKeywordFormatterHost {
 public:
  Host(std::string_view memberKey, std::string_view model) : memberKey_(memberKey), model_(model) {}
  bool GetCurrentMemberKey(std::string* memberKey) override {
    *memberKey = memberKey_;
    return true;
  }
  std::string GetInstrumentModel() override { return model_; }
  HRESULT ReportCannotRecover(std::string_view) override { return Hr(msg::CannotRecover); }
  HRESULT ReportInvalidValue(std::string_view, LONG) override { return Hr(msg::InvalidValue); }
  HRESULT ReportUnexpectedResponse(std::string_view detail) override {
    // The reply is quoted up to its line end, at most kKeywordReplyWidth
    // characters of it, each control character written out (at most four
    // characters for one), so the quote holds none.
    const std::size_t begin = detail.find('\'') + 1, end = detail.rfind("' for enum '");
    bool oneLine = true;
    if (begin > 0 && end != std::string_view::npos && end >= begin)
      for (char c : detail.substr(begin, end - begin))
        oneLine = oneLine && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    FuzzCheck(begin > 0 && end != std::string_view::npos && end >= begin && end - begin <= 4 * kKeywordReplyWidth &&
                  oneLine,
              "a reply that reads as no keyword is quoted to its line end, at most 64 characters, control characters "
              "written out");
    return Hr(msg::UnexpectedResponse);
  }

 private:
  static HRESULT Hr(LONG id) { return FindMessage(id)->hr; }
  std::string memberKey_;
  std::string model_;
};

// The enumeration formatter as the driver object implements it.
class Formatter final : public IEnumFormatter {
 public:
  explicit Formatter(Host& host) : host_(host) {}
  HRESULT FormatEnum(std::string_view name, LONG value, std::string* keyword) override {
    return FormatEnumKeyword(host_, name, value, keyword);
  }
  HRESULT ParseEnum(std::string_view name, std::string_view keyword, LONG* value) override {
    return ParseEnumKeyword(host_, name, keyword, value);
  }
  int GetEnumKeywordMaxLength(std::string_view name) override {
    return static_cast<int>(::mezt48::GetEnumKeywordMaxLength(host_, name));
  }

 private:
  Host& host_;
};

}  // namespace

void RunKeywordReplyFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > fuzz_max_len::keyword_reply) return;
  const KeyRow& key = Keys()[data[0] % Keys().size()];
  constexpr std::size_t kModels = std::size(kModelFamilies);
  std::string model = data[1] % (kModels + 1) < kModels ? kModelFamilies[data[1] % (kModels + 1)].model : "ZT9999";
  const bool wholeLine = (data[2] & 1) == 0;
  const bool termChar = (data[2] & 2) != 0;
  const std::size_t piece = 1 + (data[2] >> 2) % 16;
  std::string reply(reinterpret_cast<const char*>(data) + 3, size - 3);

  Host host(key.memberKey, model);
  Formatter formatter(host);
  std::string format = "%{" + key.type + (wholeLine ? "}[^\n]" : "}s");
  Instrument in(piece);
  in.device.termCharEnabled = termChar;
  in.device.Reply(reply);
  // A VARIANT_BOOL is read into 16 bits, any other value into 32.
  const bool boolean = key.type == "VARIANT_BOOL";
  LONG value = 0x7777;
  std::int16_t flag = 0x777;
  HRESULT hr = boolean ? CFormattedIo::ScanfArgs(&in.buffer, &formatter, format, &flag)
                       : CFormattedIo::ScanfArgs(&in.buffer, &formatter, format, &value);
  if (FAILED(hr)) {
    FuzzCheck(value == 0x7777 && flag == 0x777, "a failed read leaves the value");
  } else if (boolean) {
    value = flag;
  }
  // However long its word, and however much white space before it, the
  // bounded field reads as the whole reply does by the keyword reply rule:
  // checked where the reply is one line.
  if (reply.find('\n') == std::string::npos) {
    LONG whole = 0x7777;
    const HRESULT wholeHr = formatter.ParseEnum(key.type, reply, &whole);
    FuzzCheck(SUCCEEDED(hr) == SUCCEEDED(wholeHr) && (FAILED(hr) || value == whole),
              "the keyword field reads as the whole reply");
  }
  if (FAILED(hr)) return;
  // A value read has a keyword that reads back as the same value, unless
  // its row writes no keyword.
  std::string keyword;
  FuzzCheck(SUCCEEDED(formatter.FormatEnum(key.type, value, &keyword)), "a value read can be written");
  LONG again = 0x7777;
  if (!keyword.empty()) {
    FuzzCheck(SUCCEEDED(formatter.ParseEnum(key.type, keyword, &again)) && again == value,
              "the keyword written for a value read reads back as that value");
    FuzzCheck(static_cast<int>(keyword.size()) <= formatter.GetEnumKeywordMaxLength(key.type),
              "no keyword is longer than the longest");
  }
}

}  // namespace mezt48::test
