// Test doubles and helpers of the formatted-I/O tests: an enumeration
// formatter with a small keyword table, a recording output buffer, SAFEARRAY
// builders and a decimal-comma locale.
#pragma once

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "io/enum_formatter.h"
#include "io/io_buffer.h"
#include "mezt48/platform/oleauto.h"

namespace mezt48::test {

// HRESULTs the fake formatter returns, like the driver's reports.
inline constexpr HRESULT kUnknownEnum = static_cast<HRESULT>(0x80047000);     // message 2
inline constexpr HRESULT kNoKeyword = static_cast<HRESULT>(0x80047010);       // message 8
inline constexpr HRESULT kUnknownKeyword = static_cast<HRESULT>(0x80047059);  // message 23

// "VARIANT_BOOL": -1 "ON", 0 "OFF"; "Mode": 0 "AC", 1 "DC", 2 "LONGKEY".
class FakeEnumFormatter : public IEnumFormatter {
 public:
  FakeEnumFormatter() {
    tables_["VARIANT_BOOL"] = {{-1, "ON"}, {0, "OFF"}};
    tables_["Mode"] = {{0, "AC"}, {1, "DC"}, {2, "LONGKEY"}};
  }
  HRESULT FormatEnum(std::string_view name, LONG value, std::string* keyword) override {
    auto t = tables_.find(std::string(name));
    if (t == tables_.end()) return kUnknownEnum;
    for (const auto& [v, k] : t->second)
      if (v == value) {
        *keyword = k;
        return S_OK;
      }
    return kNoKeyword;
  }
  HRESULT ParseEnum(std::string_view name, std::string_view keyword, LONG* value) override {
    parsed.emplace_back(keyword);
    auto t = tables_.find(std::string(name));
    if (t == tables_.end()) return kUnknownEnum;
    std::size_t b = keyword.find_first_not_of(" \t\r\n");
    std::size_t e = keyword.find_last_not_of(" \t\r\n");
    std::string_view trimmed = b == std::string_view::npos ? std::string_view() : keyword.substr(b, e + 1 - b);
    for (const auto& [v, k] : t->second)
      if (k == trimmed) {
        *value = v;
        return S_OK;
      }
    return kUnknownKeyword;
  }
  int GetEnumKeywordMaxLength(std::string_view name) override {
    auto t = tables_.find(std::string(name));
    if (t == tables_.end()) return 0;
    int longest = 0;
    for (const auto& row : t->second) longest = std::max(longest, static_cast<int>(row.second.size()));
    return longest;
  }

  std::vector<std::string> parsed;  // the keyword texts ParseEnum received

 private:
  std::map<std::string, std::vector<std::pair<LONG, std::string>>> tables_;
};

// An output buffer that records every write with its flush flag. It can
// swap bytes, take fewer bytes than given, or fail from a given write on.
class RecordingBuffer : public IIoBuffer {
 public:
  struct Call {
    std::string bytes;
    bool sendEnd;
  };
  std::vector<Call> calls;
  std::string pending;  // written and not yet discarded
  bool swap = false;
  int failFrom = -1;    // index of the first write that fails
  bool shortWrites = false;
  int discards = 0;

  std::string All() const {
    std::string s;
    for (const Call& c : calls) s += c.bytes;
    return s;
  }

  HRESULT ReadChar(char*) override { return E_NOTIMPL; }
  HRESULT ReadBstr(BSTR*, LONG, bool) override { return E_NOTIMPL; }
  HRESULT ReadSafeArray(SAFEARRAY**, LONG, bool) override { return E_NOTIMPL; }
  HRESULT Read(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT Read(char*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT UngetChar() override { return E_NOTIMPL; }
  HRESULT ReadRaw(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT WriteChar(char c, bool sendEnd) override { return Write(reinterpret_cast<BYTE*>(&c), 1, nullptr, sendEnd); }
  HRESULT WriteBstr(BSTR, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT WriteSafeArray(SAFEARRAY*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT WriteString(const char* text, LONG* written, bool sendEnd) override {
    return Write(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(std::strlen(text)), written, sendEnd);
  }
  HRESULT Write(const BYTE* data, LONG count, LONG* written, bool sendEnd) override {
    if (failFrom >= 0 && static_cast<int>(calls.size()) >= failFrom) return E_FAIL;
    LONG taken = shortWrites && count > 0 ? count - 1 : count;
    calls.push_back({std::string(reinterpret_cast<const char*>(data), taken), sendEnd});
    pending.append(reinterpret_cast<const char*>(data), taken);
    if (written) *written = taken;
    return S_OK;
  }
  HRESULT FlushRead() override { return E_NOTIMPL; }
  HRESULT FlushWrite(bool) override { return S_OK; }
  HRESULT SetBufferSize(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetReadBufferSize(LONG*) override { return E_NOTIMPL; }
  HRESULT GetWriteBufferSize(LONG*) override { return E_NOTIMPL; }
  bool GetSwapBytes() override { return swap; }
  void SetSwapBytes(bool s) override { swap = s; }
  void DiscardWrite() override {
    ++discards;
    pending.clear();
  }
};

// A one-dimensional, zero-based SAFEARRAY holding the values.
template <class T>
SAFEARRAY* MakeVector(VARTYPE vt, std::initializer_list<T> values) {
  SAFEARRAY* a = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  if (values.size()) std::memcpy(data, values.begin(), values.size() * sizeof(T));
  SafeArrayUnaccessData(a);
  return a;
}

inline SAFEARRAY* MakeBstrVector(std::initializer_list<const char*> values) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
  LONG i = 0;
  for (const char* v : values) {
    BStr b(v);
    SafeArrayPutElement(a, &i, b.Get());
    ++i;
  }
  return a;
}

// Switches the process to a locale with a decimal comma (built with
// localedef into a temporary folder on first use) and back to "C" when it
// goes out of scope. ok() is false when no such locale can be made.
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace mezt48::test
