// Fixtures of the session tests: a CVisaComSession opened on a scripted
// instrument, a status poller that counts its polls, and helpers to read
// what the instrument received.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/node.h"
#include "io/io_test_support.h"
#include "io/visa_com_session.h"
#include "mezt48/platform/com.h"
#include "platform/visa/scripted_instrument.h"

namespace mezt48::test {

inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
inline constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);
inline constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214);
inline constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
inline constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);
inline constexpr HRESULT kInstrumentStatus = static_cast<HRESULT>(0x80047001);

// The driver's status check: counts its polls and returns `result`.
class CountingPoller : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentErrors() override {
    ++polls;
    return result;
  }
  int polls = 0;
  HRESULT result = S_OK;
};

// One write as the instrument saw it: bytes and whether END came with them.
struct Sent {
  std::string data;
  bool end;
  bool operator==(const Sent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{\"" << s.data << "\", " << (s.end ? "END" : "-") << "}";
}

class ScriptedSession : public ::testing::Test {
 protected:
  explicit ScriptedSession(std::string resource = "GPIB0::5::INSTR") : resource_(std::move(resource)) {}

  void SetUp() override {
    dev = visa::ScriptedInstrument::Create(resource_);
    ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
    dev->ClearLog();
    reporter.reports.clear();
  }
  void TearDown() override { session.Close(); }

  std::vector<Sent> Writes() const {
    std::vector<Sent> out;
    for (const auto& w : dev->Writes()) out.push_back({w.data, w.end});
    return out;
  }
  // The detail of the last report (empty when there is none).
  std::string LastDetail() const { return reporter.reports.empty() ? "" : reporter.reports.back().detail; }
  LONG LastMessage() const { return reporter.reports.empty() ? 0 : reporter.reports.back().id; }
  // What is left of the current message: the rest that a whole-text read
  // returns, or "<next>" when the message was read to its end (a marker
  // message queued behind the reply answers instead).
  std::string Leftover() {
    dev->QueueRead("<next>", S_OK);
    std::string rest;
    EXPECT_EQ(session.ReadStringNoPoll(rest, -2), S_OK);
    return rest;
  }

  ComApartment apartment{COINIT_MULTITHREADED};
  std::string resource_;
  std::shared_ptr<visa::ScriptedInstrument> dev;
  CountingPoller poller;
  FakeReporter reporter;
  FakeEnumFormatter formatter;
  CVisaComSession session{&reporter};
};

}  // namespace mezt48::test
