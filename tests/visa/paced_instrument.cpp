#include "paced_instrument.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <random>

#include "visa_test_util.h"

namespace mezt48::visa::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

PacedInstrument::PacedInstrument(int fd, Pace pace) : fd_(fd), pace_(std::move(pace)), thread_([this] { Run(); }) {}

PacedInstrument::~PacedInstrument() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> PacedInstrument::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void PacedInstrument::Run() {
  struct Answer {
    Clock::time_point due;
    std::string text;
  };
  std::deque<Answer> answers;
  std::map<std::string, int, std::less<>> counts;
  std::string received;
  while (!stop_) {
    Clock::time_point now = Clock::now();
    while (!answers.empty() && answers.front().due <= now) {
      const std::string& text = answers.front().text;
      if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      answers.pop_front();
    }
    int waitMs = 10;
    if (!answers.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(answers.front().due - now).count();
      waitMs = static_cast<int>(std::min<long long>(waitMs, left));
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) continue;
    char buffer[256];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
      std::string message = received.substr(0, end);
      if (message.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
      }
      if (pace_.discardsUnread) answers.clear();
      std::string text;
      if (message == "N?") {
        text = std::to_string(counts["N?"] + 1);
      } else if (message == "*IDN?") {
        text = kPacedIdentity;
      } else if (message == "*IDN?;*IDN?") {
        text = std::string(kPacedIdentity) + ";" + kPacedIdentity;
      } else if (auto r = pace_.replies.find(message); r != pace_.replies.end()) {
        text = r->second;
      }
      int count = ++counts[message];
      if (text.empty()) continue;
      Clock::time_point due = Clock::now() + std::chrono::milliseconds(pace_.delayMs(message, count));
      if (!answers.empty() && answers.back().due > due) due = answers.back().due;
      answers.push_back({due, text + "\n"});
    }
  }
}

bool Rounds::Write(std::string_view message, int queries) {
  if (FAILED(WriteText(m_, message))) return false;
  sent_ += queries;
  return true;
}

bool Rounds::One() {
  if (!Write()) return false;
  HRESULT status = E_FAIL;
  std::string reply = ReadText(m_, &status);
  if (FAILED(status)) return false;
  const std::string own = std::to_string(sent_) + "\n";
  EXPECT_EQ(reply, own) << "read with success the reply of another query";
  return reply == own;
}

int Rounds::Run(int n) {
  int own = 0;
  for (int round = 1; round <= n; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    own += One();
  }
  return own;
}

void PacedSession::Run(IMessage* m, int fd) {
  PacedInstrument instrument(fd, GetParam().pace);
  // The session learns the instrument's identity, as a driver's does when
  // it opens.
  ASSERT_EQ(m->put_Timeout(2000), S_OK);
  HRESULT status = E_FAIL;
  ASSERT_EQ(Query(m, "*IDN?\n", &status), std::string(kPacedIdentity) + "\n");
  GetParam().run(m, instrument);
}

namespace {

// The n-th "N?" answers after delays[n-1] (the last for the rest).
Pace NAfter(std::vector<int> delays) {
  Pace pace;
  pace.delayMs = [delays](std::string_view query, int n) {
    if (query != "N?") return 0;
    return delays[std::min<std::size_t>(static_cast<std::size_t>(n), delays.size()) - 1];
  };
  return pace;
}

// Every answer after its own delay, drawn from 0 to 50 ms (2.5 times the
// 20 ms time-out of the case).
Pace Jittered(unsigned seed) {
  Pace pace;
  pace.delayMs = [seed](std::string_view query, int n) {
    std::mt19937 draw(seed * 7919u + static_cast<unsigned>(n) * 2u + (query == "N?" ? 1u : 0u));
    return std::uniform_int_distribution<int>(0, 50)(draw);
  };
  return pace;
}

// Every answer to `late` after `ms`, the rest at once.
Pace Late(std::string late, int ms) {
  Pace pace;
  pace.delayMs = [late, ms](std::string_view query, int) { return query == late ? ms : 0; };
  return pace;
}

Pace WithReplies(Pace pace, std::map<std::string, std::string, std::less<>> replies) {
  pace.replies = std::move(replies);
  return pace;
}

Pace Discarding(Pace pace) {
  pace.discardsUnread = true;
  return pace;
}

// A query the test writes itself, whose read times out.
void TimesOut(IMessage* m, std::string_view query) {
  ASSERT_EQ(WriteText(m, query), S_OK);
  HRESULT status = S_OK;
  EXPECT_EQ(ReadText(m, &status), "");
  EXPECT_EQ(status, VISA_E_TMO);
}

// The time-out once the instrument has answered: above any pause of a
// loaded machine, so that every round reads its own reply.
constexpr LONG kAmpleMs = 5000;

// `n` rounds under a time-out shorter than some answers (each fails or
// reads its own), then rounds under an ample one: every one reads its own.
void ShortThenAmple(IMessage* m, LONG shortMs, int n) {
  ASSERT_EQ(m->put_Timeout(shortMs), S_OK);
  Rounds rounds(m);
  rounds.Run(n);
  ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
  EXPECT_EQ(rounds.Run(10), 10);
}

void JitteredRounds(IMessage* m, PacedInstrument&) {
  ASSERT_EQ(m->put_Timeout(20), S_OK);
  Rounds(m).Run(200);
}

// One query given up that the instrument answers later (the query and the
// pace say how), then rounds with a time-out above every answer: each
// reads its own number.
void LateThenOwn(IMessage* m, std::string_view query) {
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  TimesOut(m, query);
  ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
  EXPECT_EQ(Rounds(m).Run(5), 5);
}

}  // namespace

// Every case: no read succeeds with another query's reply (Rounds checks
// each), and once the instrument has answered, every round reads its own.
INSTANTIATE_TEST_SUITE_P(
    Paced, PacedSession,
    ::testing::Values(
        PacedCase{"EveryReplyLate", NAfter({120}), [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 100, 12); }},
        PacedCase{"TwoLateThenPrompt", NAfter({120, 120, 0}),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 100, 12); }},
        PacedCase{"OneReplyLate", NAfter({600, 0}), [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 40); }},
        PacedCase{"Jittered1", Jittered(1), &JitteredRounds}, PacedCase{"Jittered2", Jittered(2), &JitteredRounds},
        PacedCase{"Jittered3", Jittered(3), &JitteredRounds},
        PacedCase{"TimeOutTooShortThenMended", NAfter({50}),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 1, 3); }},
        PacedCase{"TimeOutZeroThenSet", NAfter({5}),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, VISA_TMO_IMMEDIATE, 50); }},
        PacedCase{"ClearWithAReplyDue", NAfter({300, 0}),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    Rounds rounds(m);
                    ASSERT_TRUE(rounds.Write());
                    // A serial line's clear drops output not yet sent: the
                    // query is let reach the instrument first.
                    for (int i = 0; i < 500 && instrument.Received().size() < 2; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ASSERT_EQ(m->Clear(), S_OK);
                    EXPECT_EQ(rounds.Run(10), 10);
                  }},
        PacedCase{"TwoQueriesInOneWriteBothLate", NAfter({300, 300, 0}),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    Rounds rounds(m);
                    ASSERT_TRUE(rounds.Write("N?\nN?\n", 2));
                    HRESULT status = S_OK;
                    EXPECT_EQ(ReadText(m, &status), "");
                    EXPECT_EQ(status, VISA_E_TMO);
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(rounds.Run(10), 10);
                  }},
        // One identity query, then the rounds: no wait for the reply that
        // never comes.
        PacedCase{"UnansweredQuery", WithReplies(Pace(), {{"X?", ""}}),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    TimesOut(m, "X?\n");
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(Rounds(m).Run(3), 3);
                    EXPECT_EQ(instrument.Received(),
                              (std::vector<std::string>{"*IDN?", "X?", "*IDN?", "N?", "N?", "N?"}));
                  }},
        // The caller's own identity query given up: its identity reply is
        // not the session's.
        PacedCase{"OwnIdentityQueryGivenUp",
                  [] {
                    Pace pace;
                    pace.delayMs = [](std::string_view query, int n) { return query == "*IDN?" && n == 2 ? 400 : 0; };
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "*IDN?\n"); }},
        // Late replies that hold block headers: a false one that announces
        // 123 MB, and an indefinite block with a line feed among its data.
        PacedCase{"LateFalseBlockHeader",
                  WithReplies(Late("S?", 400), {{"S?", "SN #9123456789,OK"}}),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "S?\n"); }},
        PacedCase{"LateIndefiniteBlock", WithReplies(Late("B?", 400), {{"B?", "#0ab\ncd"}}),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "B?\n"); }},
        PacedCase{"DiscardsUnreadReplies", Discarding(NAfter({600, 0})),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 20); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace mezt48::visa::test
