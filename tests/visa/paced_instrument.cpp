// The paced instrument (paced_instrument.h): an instrument the tests run
// on their side of a connection.
#include "paced_instrument.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <utility>

#include "support/stream_link.h"

namespace mezt48::visa::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

PacedInstrument::PacedInstrument(int fd, Pace pace)
    : fd_(fd), pace_(std::move(pace)), perLine_(pace_.perLine), crLf_(pace_.crLf), thread_([this] { Run(); }) {}

PacedInstrument::~PacedInstrument() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> PacedInstrument::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t PacedInstrument::Release() {
  const int end = mezt48::test::SessionEndOf(fd_);
  const int unread = mezt48::test::Unread(end);
  std::unique_lock lock(mutex_);
  releasing_ = true;
  releasedBytes_ = -1;
  EXPECT_TRUE(released_.wait_for(lock, std::chrono::seconds(10), [&] { return releasedBytes_ >= 0; }))
      << "the instrument held nothing, or stopped before it sent it";
  releasing_ = false;
  const long sent = std::max(0L, releasedBytes_);
  lock.unlock();
  mezt48::test::AwaitUnread(end, unread + static_cast<int>(sent));
  return static_cast<std::size_t>(sent);
}

int PacedInstrument::Count(std::string_view query) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(query);
  return it == counts_.end() ? 0 : it->second;
}

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

void PacedInstrument::Run() {
  struct Answer {
    Clock::time_point due;
    std::string text;
    bool closeBehind = false;  // the connection closed right behind it
    int hold = 0;              // what it is held until (a Pace::kUntil...), while it is
    bool released = false;     // by Release
  };
  std::deque<Answer> answers;
  // Sends the answers held until `hold` (and those behind them, which
  // waited for them) as soon as they are due; the bytes that makes.
  auto release = [&answers](int hold) {
    std::size_t bytes = 0;
    for (Answer& a : answers) {
      if (a.due != Clock::time_point::max()) continue;
      if (a.hold != 0 && a.hold != hold) break;  // held otherwise, and with it those behind
      if (a.hold == 0 && bytes == 0) break;      // behind an answer that went held otherwise
      a.due = Clock::now();
      a.hold = 0;
      a.released = hold == Pace::kUntilReleased;
      bytes += a.text.size();
    }
    return bytes;
  };
  // The bytes released at the test's request, and those of them still to
  // be written.
  std::size_t releasedBytes = 0;
  std::size_t releasedLeft = 0;
  std::map<std::string, int, std::less<>> counts;
  int n = 0;  // "N?" received
  std::string identity = pace_.identity;
  Clock::time_point deafUntil{};
  bool restarting = false;
  std::string received;
  Clock::time_point floodUntil{};
  while (!stop_) {
    Clock::time_point now = Clock::now();
    if (now < floodUntil) {
      // Writes what the other end takes, without blocking, until the
      // flood ends; what comes meanwhile is heard by nobody.
      static const std::string kFlood(65536, 'x');
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLOUT)) {
        const int flags = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = write(fd_, kFlood.data(), kFlood.size());
        fcntl(fd_, F_SETFL, flags);
        if (n < 0 && errno != EAGAIN) return;
      }
      if (p.revents & POLLIN) {
        char drained[4096];
        if (read(fd_, drained, sizeof drained) <= 0) return;
      }
      continue;
    }
    if (restarting && now >= deafUntil) {
      restarting = false;
      if (!pace_.restartedIdentity.empty()) identity = pace_.restartedIdentity;
      const std::string line = pace_.unasked + (crLf_ ? "\r\n" : "\n");
      if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    }
    {
      std::lock_guard lock(mutex_);
      // (Until it holds one.)
      if (releasing_ && (releasedBytes = releasedLeft = release(Pace::kUntilReleased)) > 0) releasing_ = false;
    }
    while (!answers.empty() && answers.front().due <= now) {
      const std::string& text = answers.front().text;
      // Corked, the answer waits for the close, whose FIN then goes in the
      // same segment: the other end finds both at once.
      const int on = 1;
      if (answers.front().closeBehind) setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
      if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      if (answers.front().closeBehind) {
        shutdown(fd_, SHUT_WR);
        return;
      }
      if (answers.front().released) releasedLeft -= text.size();
      answers.pop_front();
    }
    if (releasedBytes > 0 && releasedLeft == 0) {
      std::lock_guard lock(mutex_);
      releasedBytes_ = static_cast<long>(std::exchange(releasedBytes, 0));
      released_.notify_all();
    }
    int waitMs = 10;
    if (!answers.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(answers.front().due - now).count();
      waitMs = static_cast<int>(std::min<long long>(waitMs, left));
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) continue;
    char buffer[256];
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) return;
    if (restarting) continue;  // heard by nobody
    received.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
      std::string message = received.substr(0, end);
      if (message.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
      }
      // Answers held until a message came go now, and those held until a
      // query of the session's own where this is one.
      release(Pace::kUntilTheNextMessage);
      if (message.ends_with("*IDN?")) release(Pace::kUntilTheSessionsQuery);
      if (pace_.discardsUnread) answers.clear();
      if (auto f = pace_.floods.find(message); f != pace_.floods.end()) {
        if (write(fd_, f->second.data(), f->second.size()) != static_cast<ssize_t>(f->second.size())) return;
        floodUntil = Clock::now() + std::chrono::milliseconds(pace_.floodMs);
        answers.clear();
        received.clear();
        break;
      }
      std::string text;
      bool unasked = false;
      bool holdsIdentity = false;
      const std::string lineEnd = crLf_ ? "\r\n" : "\n";
      if (auto r = pace_.replies.find(message); r != pace_.replies.end()) {
        text = r->second;
      } else {
        bool answered = false;
        bool indefinite = false;
        const std::string parting = perLine_ ? lineEnd : pace_.unitParting;
        std::string_view units = message;
        while (!units.empty()) {
          const std::size_t semicolon = units.find(';');
          const std::string_view unit = Trimmed(units.substr(0, semicolon));
          units = semicolon == std::string_view::npos ? std::string_view() : units.substr(semicolon + 1);
          const bool query = !unit.empty() && unit.back() == '?';
          if (indefinite && query) break;  // -440: nothing more is answered
          std::string part;
          if (unit == "N?") {
            ++n;
            if (n == pace_.restartAtN) {
              restarting = true;
              deafUntil = Clock::now() + std::chrono::milliseconds(pace_.restartMs);
              answers.clear();
              received.clear();
              break;
            }
            part = std::to_string(n);
          } else if (unit == "*IDN?") {
            part = identity;
            indefinite = holdsIdentity = true;
          } else if (unit == "*STB?") {
            part = pace_.statusByte;
          } else if (std::find(pace_.counted.begin(), pace_.counted.end(), unit) != pace_.counted.end()) {
            std::lock_guard lock(mutex_);
            part = std::to_string(++counts_[std::string(unit)]);
          } else if (auto r = pace_.replies.find(unit); query && r != pace_.replies.end()) {
            part = r->second;
          }
          if (part.empty()) continue;
          if (answered && unit == "*IDN?" && !perLine_) part += pace_.identityBehind;
          if (answered) text += parting;
          text += part;
          answered = true;
        }
      }
      if (restarting) break;
      int count = ++counts[message];
      unasked = pace_.unaskedAfter(message, count);
      // The time an answer that waits `ms` (or is held) is due, behind
      // those before it.
      auto dueIn = [&answers](int ms) {
        const Clock::time_point at =
            ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
        return answers.empty() || answers.back().due < at ? at : answers.back().due;
      };
      if (unasked && pace_.unaskedInFront) {
        answers.push_back({dueIn(pace_.unaskedFrontMs), pace_.unasked + lineEnd, false, std::min(pace_.unaskedFrontMs, 0)});
        unasked = false;
      }
      if (text.empty()) continue;
      const int delay = pace_.delayMs(message, count);
      const bool held = delay == Pace::kUntilTheNextMessage || delay == Pace::kUntilTheSessionsQuery ||
                        delay == Pace::kUntilReleased;
      if (delay < 0 && !held) continue;  // lost
      const Clock::time_point due = dueIn(delay);
      const bool apart = unasked && pace_.unaskedApartMs >= 0;
      answers.push_back({due, text + lineEnd + (unasked && !apart ? pace_.unasked + lineEnd : std::string()),
                         holdsIdentity && closeBehindIdentity_.exchange(false), held ? delay : 0});
      // Apart: in a write of its own, so long after it (right after it
      // where it was held).
      if (apart)
        answers.push_back({due == Clock::time_point::max() ? due : due + std::chrono::milliseconds(pace_.unaskedApartMs),
                           pace_.unasked + lineEnd});
    }
  }
}

}  // namespace mezt48::visa::test
