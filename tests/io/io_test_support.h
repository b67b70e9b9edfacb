// Test doubles and helpers of the formatted-I/O tests: an enumeration
// formatter with a small keyword table, a recording output buffer, a scripted
// device behind the raw transfers, an error reporter that records its
// reports, and SAFEARRAY builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/error_reporter.h"
#include "base/keyword_reply.h"
#include "io/enum_formatter.h"
#include "io/formatted_io.h"
#include "io/instr_buffer.h"
#include "io/io_buffer.h"
#include "io/low_level_io.h"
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
  // The driver's keyword reply rule over the small tables.
  HRESULT ParseEnum(std::string_view name, std::string_view keyword, LONG* value) override {
    parsed.emplace_back(keyword);
    auto t = tables_.find(std::string(name));
    if (t == tables_.end()) return kUnknownEnum;
    LONG found = 0;
    bool matched = MatchReplyKeyword(keyword, [&](std::string_view word) {
      for (const auto& [v, k] : t->second)
        if (k == word) {
          found = v;
          return true;
        }
      return false;
    });
    if (!matched) return kUnknownKeyword;
    *value = found;
    return S_OK;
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
  std::uint64_t accepted = 0;  // bytes written, less those discarded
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
  HRESULT ReadCounted(BYTE*, LONG, LONG*, HRESULT) override { return E_NOTIMPL; }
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
    accepted += static_cast<std::uint64_t>(taken);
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
  std::uint64_t WriteMark() const override { return accepted; }
  void DiscardWriteSince(std::uint64_t mark) override {
    ++discards;
    std::size_t drop = std::min<std::uint64_t>(accepted - mark, pending.size());
    pending.resize(pending.size() - drop);
    accepted -= drop;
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

// A reporter that records each report and returns its message's HRESULT.
class FakeReporter : public IErrorReporter {
 public:
  struct Report {
    LONG id;
    std::string detail;
    std::vector<std::string> inserts;
  };
  std::vector<Report> reports;

  HRESULT SetErrorText(HRESULT hr, std::string_view) override { return hr; }
  HRESULT ReportWithDetailV(LONG id, std::string_view detail, Inserts inserts) override {
    reports.push_back({id, std::string(detail), {inserts.begin(), inserts.end()}});
    const MessageInfo* m = FindMessage(id);
    return m ? m->hr : DISP_E_EXCEPTION;
  }
  HRESULT FormatMessageFromTable(LONG, Inserts, std::string*) override { return E_NOTIMPL; }
  HRESULT RaiseError(LONG id, std::string_view) override { return FindMessage(id)->hr; }
  std::string CurrentMethod() override { return "TestMethod"; }
};

// The device behind the raw transfers: replies are queued as messages and
// served in pieces of at most `piece` bytes (and at most the count asked
// for); a read reports kMoreData while its message goes on. Writes are
// recorded with the END setting in force. A read with no message queued
// times out.
class FakeDevice : public ILowLevelIo {
 public:
  static constexpr HRESULT kTimeout = static_cast<HRESULT>(0xBFFF0015);
  static constexpr HRESULT kWriteFailure = static_cast<HRESULT>(0xBFFF003E);

  struct Sent {
    std::string bytes;
    bool end;  // the send-END setting during the write
  };

  std::deque<std::string> replies;
  std::size_t piece = 1u << 30;
  std::vector<LONG> readCounts;  // the count of every device read
  std::vector<Sent> sent;
  bool sendEnd = true;
  bool termCharEnabled = false;
  char termChar = '\n';
  std::vector<bool> termCharSwitches;
  int failWritesFrom = -1;  // index of the first write that fails
  int failReadAt = -1;      // index of a device read that times out (one of readCounts)
  LONG shortBy = 0;         // bytes each write leaves unsent

  void Reply(std::string message) { replies.push_back(std::move(message)); }
  std::string AllSent() const {
    std::string s;
    for (const Sent& x : sent) s += x.bytes;
    return s;
  }

  HRESULT SetTerminationCharacterEnabled(bool enabled) override {
    termCharEnabled = enabled;
    termCharSwitches.push_back(enabled);
    return S_OK;
  }
  HRESULT GetTerminationCharacterEnabled(bool* enabled) override {
    *enabled = termCharEnabled;
    return S_OK;
  }
  HRESULT SetSendEndEnabled(bool enabled) override {
    sendEnd = enabled;
    return S_OK;
  }
  HRESULT GetSendEndEnabled(bool* enabled) override {
    *enabled = sendEnd;
    return S_OK;
  }
  HRESULT LowLevelReadNoPoll(BYTE* data, LONG count, LONG* actual, LONG) override {
    HRESULT hr = LowLevelReadForBuffer(data, count, actual);
    return hr == kTermCharEnd ? S_OK : hr;
  }
  // A read stopped by the termination character before the end of the
  // queued message reports the soft end; the message's last byte comes
  // with END.
  HRESULT LowLevelReadForBuffer(BYTE* data, LONG count, LONG* actual) override {
    readCounts.push_back(count);
    if (replies.empty() || static_cast<int>(readCounts.size()) - 1 == failReadAt) return kTimeout;
    std::string& message = replies.front();
    std::size_t n = std::min({message.size(), static_cast<std::size_t>(count), piece});
    if (termCharEnabled) {
      std::size_t t = message.find(termChar);
      if (t != std::string::npos && t < n) n = t + 1;
    }
    std::memcpy(data, message.data(), n);
    if (actual) *actual = static_cast<LONG>(n);
    HRESULT status = n == message.size()                                   ? S_OK
                     : termCharEnabled && n > 0 && message[n - 1] == termChar ? kTermCharEnd
                                                                              : kMoreData;
    message.erase(0, n);
    if (message.empty()) replies.pop_front();
    return status;
  }
  HRESULT LowLevelWriteNoPoll(const BYTE* data, LONG count, LONG* written, LONG) override {
    if (failWritesFrom >= 0 && static_cast<int>(sent.size()) >= failWritesFrom) return kWriteFailure;
    LONG n = std::max<LONG>(count - shortBy, 0);
    sent.push_back({std::string(reinterpret_cast<const char*>(data), n), sendEnd});
    if (written) *written = n;
    return S_OK;
  }

  HRESULT LowLevelRead(SAFEARRAY**, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelRead(BYTE*, LONG, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelReadNoPoll(SAFEARRAY**, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelReadString(BSTR*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelReadString(std::string&, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelReadStringNoPoll(BSTR*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelReadStringNoPoll(std::string&, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWrite(SAFEARRAY*, LONG, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWrite(const BYTE*, LONG, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteNoPoll(SAFEARRAY*, LONG, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteString(BSTR, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteString(const std::string&, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteStringNoPoll(BSTR, LONG*, LONG) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteStringNoPoll(const std::string&, LONG*, LONG) override { return E_NOTIMPL; }
};

// A session's buffer over a scripted device: replies are queued with the
// read terminator and delivered in pieces of `piece` bytes.
struct Instrument {
  FakeDevice device;
  FakeReporter reporter;
  FakeEnumFormatter formatter;
  CInstrBuffer buffer{&device, &reporter, "\n", "\n"};

  explicit Instrument(std::size_t piece = 1u << 30) {
    device.piece = piece;
    buffer.Initialize();
  }
  void Reply(const std::string& text) { device.Reply(text + "\n"); }
  template <class... A>
  HRESULT Scan(std::string_view format, A&&... args) {
    return CFormattedIo::ScanfArgs(&buffer, &formatter, format, std::forward<A>(args)...);
  }
  // What the reply has left unread (all of it when nothing was read yet).
  std::string Rest() {
    std::string rest;
    if (!buffer.HasUnreadInput() && device.replies.empty()) return rest;
    for (;;) {
      char c = 0;
      HRESULT hr = buffer.ReadChar(&c);
      if (FAILED(hr) || hr == S_FALSE) break;
      rest += c;
      if (hr == S_OK) break;
    }
    return rest;
  }
};

}  // namespace mezt48::test
