// An instrument on the test's side of a connection (a socket or a
// pseudo-terminal) that answers in order, each answer a delay after its
// query came and after the answer before it:
// - "N?" answers how many "N?" it has received, so that every reply says
//   which query it answers;
// - "*IDN?" answers kPacedIdentity ("*IDN?;*IDN?" twice);
// - other queries as the pace's table says ("" for none, as an instrument
//   does not answer an unknown header).
// With `discardsUnread`, a message that comes while answers are still
// unsent drops them, as an instrument that discards unread replies does.
//
// And the rounds that the connection cases run on a session with it, and
// the table of those cases (over a socket and over a serial line).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa::test {

inline constexpr char kPacedIdentity[] = "MELCARO,ZT4800,PACED001,1.00";

struct Pace {
  // The delay of the n-th answer (from 1) to `query`.
  std::function<int(std::string_view query, int n)> delayMs = [](std::string_view, int) { return 0; };
  std::map<std::string, std::string, std::less<>> replies;
  bool discardsUnread = false;
};

class PacedInstrument {
 public:
  PacedInstrument(int fd, Pace pace);
  ~PacedInstrument();
  PacedInstrument(const PacedInstrument&) = delete;
  PacedInstrument& operator=(const PacedInstrument&) = delete;
  // The messages received so far, in order.
  std::vector<std::string> Received();

 private:
  void Run();

  int fd_;
  Pace pace_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Rounds of "N?" on a session: every reply read with success must be the
// answer to the last "N?" that went out. A wrong one fails the test.
class Rounds {
 public:
  explicit Rounds(IMessage* m) : m_(m) {}
  // Writes `message` holding `queries` times "N?"; true when it went out.
  bool Write(std::string_view message = "N?\n", int queries = 1);
  // One round: "N?", then a read; true when the read returned its own
  // number.
  bool One();
  // `n` rounds: how many read their own numbers.
  int Run(int n);

 private:
  IMessage* m_;
  int sent_ = 0;
};

// A case of a session against the paced instrument: its pace and what it
// does with the session (which knows the instrument's identity already).
struct PacedCase {
  const char* name;
  Pace pace;
  void (*run)(IMessage* m, PacedInstrument& instrument);
};

class PacedSession : public ::testing::TestWithParam<PacedCase> {
 protected:
  // The case on `m`, with the instrument on `fd`.
  void Run(IMessage* m, int fd);
};

}  // namespace mezt48::visa::test
