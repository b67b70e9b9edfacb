// Helpers of the trace tests: a fixed clock, a temporary folder, a listener
// that records its calls, the thread's error text, and reading and parsing
// trace files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/trace_state.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/unknown.h"

namespace mezt48::test {

// Local time 9:05:03.007, thread 4242, process 777; the counter runs at
// 1000 ticks per second and advances 250 ticks at every reading; the wall
// clock stands still until a test moves it.
class FixedTraceEnvironment : public CTraceEnvironment {
 public:
  std::int64_t now = 1700000000;
  std::uint64_t counter = 1000;
  std::uint64_t step = 250;

  std::int64_t Now() override { return now; }
  bool LocalTime(std::int64_t seconds, std::tm* out) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
  }
  TimeOfDay LocalTimeOfDay() override { return {9, 5, 3, 7}; }
  std::uint64_t Counter() override {
    std::uint64_t value = counter;
    counter += step;
    return value;
  }
  std::uint64_t CounterFrequency() override { return 1000; }
  std::uint32_t ThreadId() override { return 4242; }
  std::uint32_t ProcessId() override { return 777; }
};

// A folder of its own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string base = (std::filesystem::temp_directory_path() / "mezt48-trace-XXXXXX").string();
    if (!mkdtemp(base.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = base;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `dir` the current folder for the life of the object.
class CurrentDirGuard {
 public:
  explicit CurrentDirGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Parses an XML text; the failure names the parser's complaint.
inline ::testing::AssertionResult ParsesAsXml(const std::string& text, pugi::xml_document* doc = nullptr) {
  pugi::xml_document local;
  pugi::xml_document& target = doc ? *doc : local;
  pugi::xml_parse_result result =
      target.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_pi,
                         pugi::encoding_utf8);
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.description() << " at offset " << result.offset << " in:\n"
                                       << text;
}

// Sets the calling thread's error object, with `text` as its description.
inline void SetErrorDescription(const char* text) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  BStr description(text);
  create->SetDescription(description.Get());
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  SetErrorInfo(0, info);
  info->Release();
  create->Release();
}

// One call of OnTraceEvent as the listener received it.
struct TraceEvent {
  VARTYPE types[4] = {};
  ULONG processId = 0;
  std::string identifier;
  LONG one = 0;
  std::string record;
};

// Checks one event against the trace file it came from: the process id
// (777 from FixedTraceEnvironment), the identifier, 1 and the record exactly
// as in the file, from its "<Method" on.
inline void ExpectEventOf(const TraceEvent& e, const std::string& file) {
  EXPECT_EQ(e.types[0], VT_UI4);
  EXPECT_EQ(e.types[1], VT_BSTR);
  EXPECT_EQ(e.types[2], VT_I4);
  EXPECT_EQ(e.types[3], VT_BSTR);
  EXPECT_EQ(e.processId, 777u);
  EXPECT_EQ(e.identifier, "MelcaroZt48");
  EXPECT_EQ(e.one, 1);
  EXPECT_TRUE(e.record.starts_with("<Method ")) << e.record;
  EXPECT_TRUE(e.record.ends_with("\t</Method>\r\n")) << e.record;
  EXPECT_NE(file.find("\t" + e.record), std::string::npos) << e.record;
  EXPECT_TRUE(ParsesAsXml(e.record));
}

// IDispatch with one method, "OnTraceEvent", that records its arguments.
class RecordingListener : public ComObject<RecordingListener, IDispatch> {
 public:
  std::vector<TraceEvent> events;
  int lookups = 0;

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ++lookups;
    if (!IsEqualIID(riid, IID_NULL) || count != 1) return E_INVALIDARG;
    if (std::u16string_view(names[0]) != u"OnTraceEvent") {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = 7;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != 7 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs != 4 || params->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
    TraceEvent e;
    // Arguments arrive last one first.
    const VARIANT* a = params->rgvarg;
    for (int i = 0; i < 4; ++i) e.types[i] = a[3 - i].vt;
    e.processId = a[3].ulVal;
    e.identifier = BstrToUtf8(a[2].bstrVal);
    e.one = a[1].lVal;
    e.record = BstrToUtf8(a[0].bstrVal);
    events.push_back(e);
    return S_OK;
  }
};

// An IDispatch that knows no "OnTraceEvent".
class DeafListener : public ComObject<DeafListener, IDispatch> {
 public:
  int invokes = 0;
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++invokes;
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace mezt48::test
