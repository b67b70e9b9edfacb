// An instrument that answers late, on the test's side of a connection (a
// socket or a pseudo-terminal): it keeps one value, "VOLT <v>" sets it and
// "VOLT?" answers it, each answer the delay of its query after the query
// came (and after the answer before it: answers keep their order). The
// n-th query waits delaysMs[n], the queries past the list the last of it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa::test {

class SlowInstrument {
 public:
  SlowInstrument(int fd, std::vector<int> delaysMs);
  ~SlowInstrument();
  SlowInstrument(const SlowInstrument&) = delete;
  SlowInstrument& operator=(const SlowInstrument&) = delete;

 private:
  void Run();

  int fd_;
  std::vector<int> delaysMs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An instrument slower than the read's time-out (250 ms), over each kind
// of connection: in 20 rounds of "VOLT <round>" and "VOLT?", every read
// either fails or reads its own round's value, never another round's.
struct SlowCase {
  const char* name;
  std::vector<int> delaysMs;
  int firstPrompt;  // from this round on, every read reads its value (0: none need to)
};

class SlowInstrumentOver : public ::testing::TestWithParam<SlowCase> {
 protected:
  // The rounds on `m`, with the instrument on `fd`.
  void Run(IMessage* m, int fd);
};

}  // namespace mezt48::visa::test
