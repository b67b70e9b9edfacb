/*
 * Plays a slow instrument on one end of a connection and checks that a late reply is not read as a
 * newer query's. One background thread sends the answers that are due, waits briefly for input and
 * queues an answer for each query; its queue is local, so only the stop flag is shared. Each round
 * sets its own number, so a reply from another round shows by its value.
 */
#include "slow_instrument.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include "visa_test_util.h"

namespace mezt48::visa::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

SlowInstrument::SlowInstrument(int fd, std::vector<int> delaysMs)
    : fd_(fd), delaysMs_(std::move(delaysMs)), thread_([this] { Run(); }) {}

SlowInstrument::~SlowInstrument() {
  stop_ = true;
  // The thread uses the descriptor until this returns, so the caller closes it only afterwards.
  thread_.join();
}

void SlowInstrument::Run() {
  struct Answer {
    Clock::time_point due;
    std::string text;
  };
  std::deque<Answer> answers;
  std::string value = "0";
  std::string received;
  std::size_t queries = 0;
  while (!stop_) {
    Clock::time_point now = Clock::now();
    while (!answers.empty() && answers.front().due <= now) {
      const std::string& text = answers.front().text;
      if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      answers.pop_front();
    }
    int waitMs = 10;
    if (!answers.empty()) {
      // Rounded up: 0.4 ms left waits 1 ms, where 0 would spin until the answer is due.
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
      if (message.rfind("VOLT ", 0) == 0) {
        value = message.substr(5);
      } else if (message == "VOLT?") {
        // With {300, 300, 0}, queries 0 and 1 wait 300 ms and all later ones use index 2, no
        // delay.
        int delay = delaysMs_.empty() ? 0 : delaysMs_[std::min(queries, delaysMs_.size() - 1)];
        ++queries;
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay);
        if (!answers.empty() && answers.back().due > due) due = answers.back().due;
        // The value is fixed when the query comes; a later "VOLT" does not alter a queued answer.
        answers.push_back({due, value + "\n"});
      }
    }
  }
}

void SlowInstrumentOver::Run(IMessage* m, int fd) {
  ASSERT_EQ(m->put_Timeout(250), S_OK);
  SlowInstrument instrument(fd, GetParam().delaysMs);
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string value = std::to_string(round) + "\n";
    EXPECT_EQ(WriteText(m, "VOLT " + value), S_OK);
    HRESULT status = E_FAIL;
    std::string reply = Query(m, "VOLT?\n", &status);
    // With firstPrompt 3, rounds 1 and 2 may fail, but a read that succeeds must still match.
    if (SUCCEEDED(status) || (GetParam().firstPrompt > 0 && round >= GetParam().firstPrompt)) {
      EXPECT_EQ(reply, value) << std::hex << status;
    }
  }
}

// Every reply 300 ms late; or the first two late and the rest prompt: the
// rounds after them read their own values, none stays one behind.
INSTANTIATE_TEST_SUITE_P(Peer, SlowInstrumentOver,
                         ::testing::Values(SlowCase{"EveryReplyLate", {300}, 0},
                                           SlowCase{"TwoLateThenPrompt", {300, 300, 0}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace mezt48::visa::test
