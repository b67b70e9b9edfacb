// The connection cases of the paced instrument (paced_instrument.h): the
// rounds they run on a session, and the table of them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <random>

#include "paced_instrument.h"
#include "support/stream_link.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

bool Rounds::Write(std::string_view message, int queries) {
  if (FAILED(WriteText(m_, message))) return false;
  sent_ += queries;
  return true;
}

bool Rounds::One() {
  std::optional<CallScope> call;
  if (driverCalls_) call.emplace();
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
void LateThenOwn(IMessage* m, std::string_view query, int sent = 0) {
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  TimesOut(m, query);
  ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
  EXPECT_EQ(Rounds(m, false, sent).Run(5), 5);
}

// A direct-I/O read whose reply a driver call on its thread gave up.
void ReadGivenUpByADriverCall(IMessage* m) {
  CallScope direct(true);
  HRESULT status = S_OK;
  EXPECT_EQ(ReadText(m, &status), "");
  EXPECT_EQ(status, VISA_E_ABORT);
  EXPECT_THAT(ErrorDescription(), ::testing::HasSubstr("A driver call on this thread"));
}

// "L?" answers "LONG REPLY" once the test releases it, "N?" 300 ms after
// its query.
Pace LongReplyReleasedThenLateN() {
  Pace pace = WithReplies(Pace(), {{"L?", "LONG REPLY"}});
  pace.delayMs = [](std::string_view query, int) {
    return query == "L?" ? Pace::kUntilReleased : query == "N?" ? 300 : 0;
  };
  return pace;
}

// A driver call that reads the start of its reply by count, the reply
// there whole, and leaves the rest, under a time-out of 100 ms (shorter
// than a "N?" of LongReplyReleasedThenLateN takes); then the time-out is
// ample again.
void ReadTheStartOnly(IMessage* m, PacedInstrument& instrument) {
  ASSERT_EQ(m->put_Timeout(100), S_OK);
  {
    CallScope call;
    ASSERT_EQ(WriteText(m, "L?\n"), S_OK);
    instrument.Release();
    HRESULT status = E_FAIL;
    EXPECT_EQ(ReadText(m, &status, 4), "LONG");
    EXPECT_EQ(status, VISA_S_MAX_CNT);
  }
  ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
}

// A direct-I/O write.
void WriteDirect(IMessage* m, std::string_view text) {
  CallScope direct(true);
  ASSERT_EQ(WriteText(m, text), S_OK);
}

// Every message the instrument received was one the session meant as one:
// no two ran together.
void NoMessagesRanTogether(PacedInstrument& instrument) {
  for (const std::string& message : instrument.Received()) {
    std::string rest = message;
    while (rest.rfind("*STB?;", 0) == 0) rest.erase(0, 6);
    EXPECT_TRUE(message == "N?" || message == "C 1" || rest == "*IDN?") << message;
  }
}

// Each query of the session's own that the instrument received has more
// status queries than every one before it since the last answered (the
// session's first, "*IDN?" in Run, was answered).
void AsksGrowWhileUnanswered(PacedInstrument& instrument) {
  std::vector<std::size_t> asks;
  for (const std::string& message : instrument.Received())
    if (message.ends_with("*IDN?")) asks.push_back(message.size());
  ASSERT_GT(asks.size(), 2u);
  for (std::size_t i = 2; i < asks.size(); ++i) EXPECT_GT(asks[i], asks[i - 1]) << "query " << i;
}

// A thread that runs what it is given, one thing at a time, to its end.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    Do(nullptr);
    thread_.join();
  }
  // Runs `job` on the worker and waits for it (null ends the worker).
  void Do(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
  }

 private:
  void Loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_; });
      std::function<void()> job = std::move(job_);
      if (job) job();
      pending_ = false;
      changed_.notify_all();
      if (!job) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool pending_ = false;
  std::thread thread_;
};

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
        PacedCase{"TwoQueriesInOneWriteBothLate", NAfter({Pace::kUntilTheSessionsQuery, Pace::kUntilTheSessionsQuery, 0}),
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
                    pace.delayMs = [](std::string_view query, int n) {
                      return query == "*IDN?" && n == 2 ? Pace::kUntilTheSessionsQuery : 0;
                    };
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "*IDN?\n"); }},
        // Late replies that hold block headers: a false one that announces
        // 123 MB, and an indefinite block with a line feed among its data.
        PacedCase{"LateFalseBlockHeader",
                  WithReplies(Late("S?", Pace::kUntilTheSessionsQuery), {{"S?", "SN #9123456789,OK"}}),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "S?\n"); }},
        PacedCase{"LateIndefiniteBlock", WithReplies(Late("B?", Pace::kUntilTheSessionsQuery), {{"B?", "#0ab\ncd"}}),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "B?\n"); }},
        PacedCase{"DiscardsUnreadReplies", Discarding(NAfter({600, 0})),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 20); }},
        // A direct-I/O query left unread, then driver calls: each reads its
        // own reply, and the direct-I/O read after them hears that a
        // driver call gave its reply up.
        PacedCase{"DirectQueryUnreadThenDriverCalls", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\n");
                    EXPECT_EQ(Rounds(m, true, 1).Run(10), 10);
                    ReadGivenUpByADriverCall(m);
                  }},
        PacedCase{"DirectOpcUnreadThenDriverCalls", WithReplies(Pace(), {{"*OPC?", "1"}}),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "*OPC?\n");
                    EXPECT_EQ(Rounds(m, true).Run(10), 10);
                  }},
        // One direct-I/O read fails for all the replies given up.
        PacedCase{"TwoDirectQueriesUnreadThenDriverCalls", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\nN?\n");
                    EXPECT_EQ(Rounds(m, true, 2).Run(10), 10);
                    ReadGivenUpByADriverCall(m);
                    CallScope direct(true);
                    EXPECT_EQ(Rounds(m, false, 12).Run(3), 3);
                  }},
        // The read that hears of a give-up gives up with it the replies
        // to the queries written since: no later read is one behind.
        PacedCase{"DirectReadToldOfAGiveUpTakesTheRepliesAfterIt", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\n");
                    EXPECT_EQ(Rounds(m, true, 1).Run(1), 1);
                    WriteDirect(m, "N?\n");
                    ReadGivenUpByADriverCall(m);
                    CallScope direct(true);
                    EXPECT_EQ(Rounds(m, false, 3).Run(5), 5);
                  }},
        // Queries left unread before each of ten driver calls: one
        // direct-I/O read fails, and every write-and-read pair after it
        // reads its own, also the first.
        PacedCase{"DirectQueriesUnreadBeforeTenDriverCalls", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    for (int i = 0; i < 10; ++i) {
                      WriteDirect(m, "N?\n");
                      EXPECT_EQ(Rounds(m, true, 2 * i + 1).Run(1), 1);
                    }
                    ReadGivenUpByADriverCall(m);
                    CallScope direct(true);
                    EXPECT_EQ(Rounds(m, false, 20).Run(10), 10);
                  }},
        PacedCase{"TwoDirectQueriesOneReadThenDriverCalls", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\nN?\n");
                    {
                      CallScope direct(true);
                      HRESULT status = E_FAIL;
                      EXPECT_EQ(ReadText(m, &status), "1\n");
                    }
                    EXPECT_EQ(Rounds(m, true, 2).Run(10), 10);
                    ReadGivenUpByADriverCall(m);
                  }},
        // A driver command leaves the direct-I/O query its reply.
        PacedCase{"DirectQueryThenDriverCommandThenDirectRead", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\n");
                    {
                      CallScope call;
                      ASSERT_EQ(WriteText(m, "C 1\n"), S_OK);
                    }
                    CallScope direct(true);
                    HRESULT status = E_FAIL;
                    EXPECT_EQ(ReadText(m, &status), "1\n");
                    EXPECT_EQ(Rounds(m, false, 1).Run(5), 5);
                  }},
        // A direct-I/O query without its termination character, then a
        // driver command and driver calls: the instrument receives every
        // message apart.
        PacedCase{"UnterminatedDirectQueryThenDriverCalls", Pace(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?");
                    {
                      CallScope call;
                      ASSERT_EQ(WriteText(m, "C 1\n"), S_OK);
                    }
                    WriteDirect(m, "N?");
                    EXPECT_EQ(Rounds(m, true, 2).Run(10), 10);
                    ReadGivenUpByADriverCall(m);
                    NoMessagesRanTogether(instrument);
                  }},
        // A direct-I/O query left open in a quoted string: the driver call
        // ends it, its reply is given up, and each call reads its own.
        PacedCase{"DirectQueryOpenInAStringThenDriverCalls", WithReplies(Pace(), {{"N? \"x", "x"}}),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N? \"x");
                    EXPECT_EQ(Rounds(m, true).Run(10), 10);
                    ReadGivenUpByADriverCall(m);
                  }},
        // A direct-I/O message left open that asks nothing: the driver
        // calls that end it give no reply up, and the direct-I/O queries
        // after them read their own.
        PacedCase{"OpenDirectCommandThenDriverCallsThenDirectQueries", Pace(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "C 1");
                    EXPECT_EQ(Rounds(m, true).Run(3), 3);
                    CallScope direct(true);
                    EXPECT_EQ(Rounds(m, false, 3).Run(3), 3);
                    NoMessagesRanTogether(instrument);
                  }},
        // A direct-I/O query left unread, then a driver call that writes its
        // message in two parts, the first without END: the call reads its
        // own number, the instrument receives its message whole, and the
        // direct-I/O read hears that its reply was given up.
        PacedCase{"DirectQueryUnreadThenADriverCallInParts", Pace(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    WriteDirect(m, "N?\n");
                    {
                      CallScope call;
                      ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
                      ASSERT_EQ(WriteText(m, "N"), S_OK);
                      ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
                      HRESULT status = E_FAIL;
                      EXPECT_EQ(Query(m, "?\n", &status), "2\n");
                    }
                    ReadGivenUpByADriverCall(m);
                    NoMessagesRanTogether(instrument);
                  }},
        // A line nobody asked for, after a reply: no later query reads it.
        PacedCase{"UnaskedLineAfterAReply",
                  [] {
                    Pace pace;
                    pace.unaskedAfter = [](std::string_view query, int n) { return query == "N?" && n == 3; };
                    pace.unasked = "READY";
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(Rounds(m).Run(10), 10);
                  }},
        // A line nobody asked for right behind the answer to the session's
        // query, in one write with it or in one of its own that comes
        // before the next message (which here fails first, the answer
        // being later than its wait): the next round reads its own.
        PacedCase{"UnaskedLineBehindTheSessionsAnswer",
                  [] {
                    Pace pace = NAfter({Pace::kUntilTheSessionsQuery, 0});
                    pace.unaskedAfter = [](std::string_view query, int n) { return query == "*IDN?" && n == 2; };
                    pace.unasked = "7.5";
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "N?\n", 1); }},
        PacedCase{"UnaskedLineApartBehindTheSessionsAnswer",
                  [] {
                    Pace pace = NAfter({Pace::kUntilTheSessionsQuery, 0});
                    pace.delayMs = [late = pace.delayMs](std::string_view query, int n) {
                      return query == "*IDN?" && n == 2 ? Pace::kUntilReleased : late(query, n);
                    };
                    pace.unaskedAfter = [](std::string_view query, int n) { return query == "*IDN?" && n == 2; };
                    pace.unasked = "7.5";
                    pace.unaskedApartMs = 20;
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    TimesOut(m, "N?\n");
                    Rounds rounds(m, false, 1);
                    EXPECT_FALSE(rounds.One());
                    instrument.Release();
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(rounds.Run(5), 5);
                  }},
        // An instrument that answers each unit of a compound query on a
        // line of its own, later than the time-out (the first reply, and
        // the answer to the session's first query, once the session has
        // asked again): the session's queries grow while unanswered, so
        // that no line of one can pass for the answer to the next. Calls
        // may fail; none reads another's value.
        PacedCase{"AnswersEachUnitOnALineOfItsOwn",
                  [] {
                    Pace pace = NAfter({Pace::kUntilTheSessionsQuery, 0});
                    pace.delayMs = [late = pace.delayMs](std::string_view query, int n) {
                      return query == "*IDN?" && n == 2 ? Pace::kUntilTheSessionsQuery : late(query, n);
                    };
                    pace.perLine = true;
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(100), S_OK);
                    Rounds(m).Run(12);
                    AsksGrowWhileUnanswered(instrument);
                  }},
        PacedCase{"EachUnitOnALineOfItsOwnJittered",
                  [] {
                    Pace pace = Jittered(4);
                    pace.perLine = true;
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(20), S_OK);
                    Rounds(m).Run(100);
                  }},
        // Restarted with another identity: the calls fail, and say so as
        // soon as the instrument has answered the session's query.
        PacedCase{"RestartedWithAnotherIdentity",
                  [] {
                    Pace pace;
                    pace.restartAtN = 3;
                    pace.restartMs = 300;
                    pace.unasked = "READY";
                    pace.restartedIdentity = "MELCARO,ZT4800,PACED002,1.10";
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    Rounds rounds(m);
                    rounds.Run(20);
                    EXPECT_FALSE(rounds.One());
                    EXPECT_THAT(ErrorDescription(),
                                ::testing::AllOf(::testing::HasSubstr("with the identity \"MELCARO,ZT4800,PACED002,1.10\""),
                                                 ::testing::HasSubstr("Open the resource again.")));
                    // It asks no more once answered so: far fewer than a
                    // query a round.
                    const auto received = instrument.Received();
                    EXPECT_LT(std::count_if(received.begin() + 1, received.end(),
                                            [](const std::string& r) { return r.ends_with("*IDN?"); }),
                              8);
                  }},
        // A line nobody asked for behind a driver call's reply: a direct-I/O
        // read with no reply due fails at once rather than take it.
        PacedCase{"UnaskedLineBehindADriverCallsReplyThenADirectRead",
                  [] {
                    Pace pace;
                    pace.unaskedAfter = [](std::string_view query, int n) { return query == "N?" && n == 1; };
                    pace.unasked = "7.5";
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(Rounds(m, true).Run(1), 1);
                    CallScope direct(true);
                    HRESULT status = S_OK;
                    EXPECT_EQ(ReadText(m, &status), "");
                    EXPECT_EQ(status, VISA_E_TMO);
                    EXPECT_THAT(ErrorDescription(), ::testing::HasSubstr("No reply is due"));
                    EXPECT_EQ(Rounds(m, false, 1).Run(3), 3);
                  }},
        // A late reply whose line ends with the identity is no answer to
        // the session's query.
        PacedCase{"LateReplyThatEndsWithTheIdentity",
                  WithReplies(Late("INFO?", Pace::kUntilTheSessionsQuery), {{"INFO?", std::string("Model ") + kPacedIdentity}}),
                  [](IMessage* m, PacedInstrument&) { LateThenOwn(m, "INFO?\n"); }},
        // The caller's own "*IDN?" in two writes, late.
        PacedCase{"OwnIdentityQueryInTwoWrites",
                  [] {
                    Pace pace;
                    pace.delayMs = [](std::string_view query, int n) {
                      return query == "*IDN?" && n == 2 ? Pace::kUntilTheSessionsQuery : 0;
                    };
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    ASSERT_EQ(WriteText(m, "*ID"), S_OK);
                    TimesOut(m, "N?\n");
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(Rounds(m).Run(5), 5);
                  }},
        // The session's query lost once, and twice: it asks again, with
        // one status query more, until one is answered.
        PacedCase{"SessionsQueryLostOnce",
                  [] {
                    Pace pace = NAfter({600, 0});
                    pace.delayMs = [late = pace.delayMs](std::string_view query, int n) {
                      return query == "*IDN?" && n == 2 ? -1 : late(query, n);
                    };
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 6); }},
        PacedCase{"SessionsQueryLostTwice",
                  [] {
                    Pace pace = NAfter({600, 0});
                    pace.delayMs = [late = pace.delayMs](std::string_view query, int n) {
                      return (query == "*IDN?" && n == 2) || (query == "*STB?;*IDN?" && n == 1) ? -1 : late(query, n);
                    };
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 8); }},
        // Restarted for 2 s (hearing and sending nothing, a message under
        // way when it comes back cut short), then a power-on line: the
        // short rounds outlast it.
        PacedCase{"RestartedWithAPowerOnLine",
                  [] {
                    Pace pace;
                    pace.restartAtN = 3;
                    pace.unasked = "READY";
                    return pace;
                  }(),
                  [](IMessage* m, PacedInstrument&) { ShortThenAmple(m, 200, 20); }},
        // A direct-I/O query given up by a driver call of its thread, then
        // another by another thread's: the read hears of the latest.
        PacedCase{"GivenUpByACallThenByAnotherThread", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    Worker a, b;
                    a.Do([&] {
                      WriteDirect(m, "N?\n");
                      EXPECT_EQ(Rounds(m, true, 1).Run(1), 1);
                      WriteDirect(m, "N?\n");
                    });
                    b.Do([&] { EXPECT_EQ(Rounds(m, true, 3).Run(1), 1); });
                    a.Do([&] {
                      CallScope direct(true);
                      HRESULT status = S_OK;
                      EXPECT_EQ(ReadText(m, &status), "");
                      EXPECT_EQ(status, VISA_E_ABORT);
                      EXPECT_THAT(ErrorDescription(), ::testing::HasSubstr("from another thread"));
                      EXPECT_EQ(Rounds(m, false, 4).Run(3), 3);
                    });
                  }},
        // A direct-I/O query left without its line feed by A, whose read
        // then failed: B's command ends it first, and leaves its reply due.
        PacedCase{"AnotherThreadsCommandAfterAnOpenQuery", Pace(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    Worker a, b;
                    a.Do([&] {
                      WriteDirect(m, "N?");
                      CallScope direct(true);
                      HRESULT status = S_OK;
                      EXPECT_EQ(ReadText(m, &status), "");
                      EXPECT_EQ(status, VISA_E_TMO);
                    });
                    b.Do([&] { WriteDirect(m, "C 1\n"); });
                    a.Do([&] {
                      CallScope direct(true);
                      HRESULT status = E_FAIL;
                      EXPECT_EQ(ReadText(m, &status), "1\n");
                    });
                    NoMessagesRanTogether(instrument);
                  }},
        // A's read, told that a driver call of its own gave its reply up,
        // fails without touching the I/O: B's exchange, begun meanwhile,
        // keeps its reply.
        PacedCase{"ReadToldOfAGiveUpLeavesAnotherThreadsExchange", Pace(),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    Worker a, b;
                    a.Do([&] {
                      WriteDirect(m, "N?\n");
                      EXPECT_EQ(Rounds(m, true, 1).Run(1), 1);
                    });
                    b.Do([&] { WriteDirect(m, "N?\n"); });
                    a.Do([&] { ReadGivenUpByADriverCall(m); });
                    b.Do([&] {
                      CallScope direct(true);
                      HRESULT status = E_FAIL;
                      EXPECT_EQ(ReadText(m, &status), "3\n");
                    });
                  }},
        // A driver call that left the rest of its reply unread (ReadTheStartOnly),
        // then the next call of the same thread, or the first call of
        // another thread (which has the same number, each thread numbering
        // its own calls): that call's reads have a time-out of their own,
        // not what was left of the first call's, and take its reply, which
        // comes later than the first call's time-out.
        PacedCase{"TheNextCallHasItsOwnTimeOut", LongReplyReleasedThenLateN(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    Worker a;
                    a.Do([&] { ReadTheStartOnly(m, instrument); });
                    a.Do([&] { EXPECT_EQ(Rounds(m, true).Run(1), 1); });
                  }},
        PacedCase{"AnotherThreadsCallHasItsOwnTimeOut", LongReplyReleasedThenLateN(),
                  [](IMessage* m, PacedInstrument& instrument) {
                    Worker a, b;
                    a.Do([&] { ReadTheStartOnly(m, instrument); });
                    b.Do([&] { EXPECT_EQ(Rounds(m, true).Run(1), 1); });
                  }},
        // B and C write queries with direct I/O; A's driver call takes the
        // I/O over and times out: no read of B or C gets A's reply.
        PacedCase{"ThreadsWithDirectIo",
                  WithReplies(Late("A?", Pace::kUntilTheSessionsQuery), {{"A?", "a"}, {"B?", "b"}, {"C?", "c"}}),
                  [](IMessage* m, PacedInstrument&) {
                    ASSERT_EQ(m->put_Timeout(200), S_OK);
                    Worker a, b, c;
                    b.Do([&] { WriteDirect(m, "B?\n"); });
                    c.Do([&] { WriteDirect(m, "C?\n"); });
                    a.Do([&] {
                      CallScope call;
                      ASSERT_EQ(WriteText(m, "A?\n"), S_OK);
                      HRESULT status = S_OK;
                      EXPECT_EQ(ReadText(m, &status), "");
                      EXPECT_EQ(status, VISA_E_TMO);
                    });
                    auto readFails = [&] {
                      CallScope direct(true);
                      HRESULT status = S_OK;
                      std::string reply = ReadText(m, &status);
                      EXPECT_TRUE(FAILED(status)) << reply;
                    };
                    b.Do(readFails);
                    b.Do(readFails);
                    c.Do(readFails);
                    ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                    EXPECT_EQ(Rounds(m).Run(5), 5);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace mezt48::visa::test

namespace mezt48::visa::test {

void PeerSession::Run(IMessage* m, int fd) {
  ASSERT_EQ(WriteText(m, "*IDN?\n"), S_OK);
  ASSERT_EQ(ReceiveFrom(fd, 6), "*IDN?\n");
  const std::string identity = std::string(kPacedIdentity) + "\n";
  ASSERT_EQ(write(fd, identity.data(), identity.size()), static_cast<ssize_t>(identity.size()));
  HRESULT status = E_FAIL;
  ASSERT_EQ(ReadText(m, &status), identity);
  ASSERT_EQ(m->put_Timeout(200), S_OK);
  GetParam().run(m, fd);
}

namespace {

// Bytes without a line feed, sent on `fd` as fast as the other end takes
// them, until the object goes.
class Flood {
 public:
  explicit Flood(int fd)
      : fd_(fd), flags_(fcntl(fd, F_GETFL)), thread_([this] {
          const std::string bytes(65536, 'x');
          while (!stop_) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 10) > 0 && write(fd_, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) return;
          }
        }) {
    fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    fcntl(fd_, F_SETFL, flags_);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  int fd_;
  int flags_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The most memory the process has held, in MiB.
long PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The session, flooded, keeps little: a few MiB at most, where keeping
// what came took gigabytes.
constexpr long kFloodMiB = 256;

// What arrives on `fd` until `tail` ends it, or nothing more comes.
std::string ReceiveUntil(int fd, std::string_view tail) {
  std::string got;
  char buffer[65536];
  while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Sends `bytes` on `fd` and waits until they are the session's to read
// (its end has them; the session reads none meanwhile).
void SendTakenIn(int fd, std::string_view bytes) {
  const int end = mezt48::test::SessionEndOf(fd);
  const int unread = mezt48::test::Unread(end);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  mezt48::test::AwaitUnread(end, unread + static_cast<int>(bytes.size()));
}

// A direct-I/O message without a query or a line feed, larger than the
// peer takes: the write fails part-way with the time-out. Then "B?" (a
// driver call's, or the same caller's), which the peer receives with
// `tail` at the end and answers.
void WritePartWayThen(IMessage* m, int fd, bool driverCall, std::string tail) {
  {
    CallScope direct(true);
    EXPECT_EQ(WriteText(m, "DATA " + std::string(16 << 20, 'x')), VISA_E_TMO);
  }
  std::thread peer([fd, tail] {
    const std::string got = ReceiveUntil(fd, "B?\n");
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tail.size())), tail);
    EXPECT_EQ(write(fd, "b\n", 2), 2);
  });
  ASSERT_EQ(m->put_Timeout(5000), S_OK);
  CallScope call(!driverCall);
  ASSERT_EQ(WriteText(m, "B?\n"), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m, &status), "b\n");
  peer.join();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Peer, PeerSession,
    ::testing::Values(
        // Out of step, the answer to the session's query awaited in a
        // flood: the message fails at its time-out.
        PeerCase{"FloodWhileOutOfStep",
                 [](IMessage* m, int fd) {
                   ASSERT_EQ(WriteText(m, "A?\n"), S_OK);
                   ASSERT_EQ(m->Clear(), S_OK);
                   const long before = PeakMiB();
                   {
                     Flood flood(fd);
                     EXPECT_EQ(WriteText(m, "B?\n"), VISA_E_TMO);
                     EXPECT_THAT(ErrorDescription(), ::testing::HasSubstr("has not answered within 200 ms"));
                     HRESULT status = S_OK;
                     EXPECT_EQ(ReadText(m, &status), "");
                     EXPECT_EQ(status, VISA_E_TMO);
                   }
                   EXPECT_LT(PeakMiB() - before, kFloodMiB);
                 }},
        // In step, a driver call's reply that never ends: the call's reads
        // of it fail at the time-out of the first.
        PeerCase{"FloodDuringADriverCallsReply",
                 [](IMessage* m, int fd) {
                   const long before = PeakMiB();
                   Flood flood(fd);
                   CallScope call;
                   ASSERT_EQ(WriteText(m, "V?\n"), S_OK);
                   // Far more than a read of 200 ms takes here; a reply
                   // whose reads go on unbounded goes past it.
                   constexpr std::size_t kMost = 256 << 20;
                   HRESULT status = VISA_S_MAX_CNT;
                   for (std::size_t read = 0; status == VISA_S_MAX_CNT && read < kMost;)
                     read += ReadText(m, &status).size();
                   EXPECT_EQ(status, VISA_E_TMO);
                   EXPECT_LT(PeakMiB() - before, kFloodMiB);
                 }},
        // The identity read again in step with blanks around it (as an
        // instrument that pads its fields sends it) is the same one, kept
        // without them: the text that names another instrument's identity
        // later quotes the one the session read as it was read first.
        PeerCase{"IdentityReadPaddedIsKeptWithoutItsBlanks",
                 [](IMessage* m, int fd) {
                   ASSERT_EQ(WriteText(m, "*IDN?\n"), S_OK);
                   ASSERT_EQ(ReceiveFrom(fd, 6), "*IDN?\n");
                   const std::string padded = std::string(" \t") + kPacedIdentity + " \n";
                   ASSERT_EQ(write(fd, padded.data(), padded.size()), static_cast<ssize_t>(padded.size()));
                   HRESULT status = E_FAIL;
                   EXPECT_EQ(ReadText(m, &status), padded);
                   // A reply given up, and the session's query answered by
                   // another identity.
                   ASSERT_EQ(WriteText(m, "A?\n"), S_OK);
                   EXPECT_EQ(ReadText(m, &status), "");
                   EXPECT_EQ(status, VISA_E_TMO);
                   std::thread peer([fd] {
                     ReceiveUntil(fd, "*IDN?\n");
                     const std::string other = "MELCARO,ZT4800,PACED002,1.10\n";
                     EXPECT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
                   });
                   EXPECT_EQ(WriteText(m, "B?\n"), VISA_E_IO);
                   peer.join();
                   EXPECT_THAT(ErrorDescription(),
                               ::testing::HasSubstr(std::string("not with the one the session read when it was opened "
                                                                "(\"") + kPacedIdentity + "\")"));
                 }},
        // While the session waits for the answer to its query, a command
        // goes out at once, no query of the session's own in front of it,
        // and a query is not sent; once the answer comes, the query goes.
        PeerCase{"CommandsGoOutWhileQueriesWait",
                 [](IMessage* m, int fd) {
                   ASSERT_EQ(WriteText(m, "A?\n"), S_OK);
                   HRESULT status = E_FAIL;
                   EXPECT_EQ(ReadText(m, &status), "");
                   EXPECT_EQ(status, VISA_E_TMO);
                   ASSERT_EQ(ReceiveFrom(fd, 3), "A?\n");
                   EXPECT_EQ(WriteText(m, "ABOR:TEST\n"), S_OK);
                   EXPECT_EQ(ReceiveFrom(fd, 10), "ABOR:TEST\n");
                   EXPECT_EQ(WriteText(m, "B?\n"), VISA_E_TMO);
                   EXPECT_THAT(ErrorDescription(), ::testing::HasSubstr("The message \"B?\" was not sent. "));
                   EXPECT_EQ(ReceiveFrom(fd, 6), "*IDN?\n");
                   EXPECT_EQ(WriteText(m, "VOLT 5\n"), S_OK);
                   EXPECT_EQ(ReceiveFrom(fd, 7), "VOLT 5\n");
                   std::thread peer([fd] {
                     const std::string asked = ReceiveUntil(fd, "*IDN?\n");
                     std::string answer;
                     for (std::size_t at = 0; (at = asked.find("*STB?;", at)) != std::string::npos; at += 6)
                       answer += "0;";
                     answer += std::string(kPacedIdentity) + "\n";
                     EXPECT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                     EXPECT_EQ(ReceiveFrom(fd, 3), "B?\n");
                     EXPECT_EQ(write(fd, "b\n", 2), 2);
                   });
                   ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                   EXPECT_EQ(WriteText(m, "B?\n"), S_OK);
                   EXPECT_EQ(ReadText(m, &status), "b\n");
                   peer.join();
                 }},
        // A line nobody asked for ("READY") has come whole in front of the
        // reply to B's driver call when A's device clear takes the I/O
        // over; B's reply ("7") comes after A's next message went out. The
        // call would not have read the line as its answer: unread, neither
        // line is known to be its reply, so the session comes back in step
        // before A's query goes, and A reads its own.
        PeerCase{"DriverCallsLineInFrontTakenOver",
                 [](IMessage* m, int fd) {
                   ASSERT_EQ(m->put_Timeout(kAmpleMs), S_OK);
                   Worker a, b;
                   std::optional<CallScope> call;  // B's, on B
                   b.Do([&] {
                     call.emplace();
                     ASSERT_EQ(WriteText(m, "VOLT?\n"), S_OK);
                   });
                   ASSERT_EQ(ReceiveFrom(fd, 6), "VOLT?\n");
                   SendTakenIn(fd, "READY\n");
                   std::thread peer([fd] {
                     std::string asked = ReceiveUntil(fd, "\n");
                     EXPECT_EQ(write(fd, "7\n", 2), 2);
                     if (asked.ends_with("*IDN?\n")) {
                       const std::string answer = std::string(kPacedIdentity) + "\n";
                       EXPECT_EQ(asked, "*IDN?\n");
                       EXPECT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                       asked = ReceiveUntil(fd, "\n");
                     }
                     EXPECT_EQ(asked, "A?\n");
                     EXPECT_EQ(write(fd, "a\n", 2), 2);
                   });
                   a.Do([&] {
                     CallScope direct(true);
                     EXPECT_EQ(m->Clear(), S_OK);
                     ASSERT_EQ(WriteText(m, "A?\n"), S_OK) << ErrorDescription();
                     HRESULT status = E_FAIL;
                     EXPECT_EQ(ReadText(m, &status), "a\n");
                   });
                   peer.join();
                   b.Do([&] {
                     HRESULT status = S_OK;
                     EXPECT_EQ(ReadText(m, &status), "");
                     EXPECT_EQ(status, VISA_E_ABORT);
                     call.reset();
                   });
                 }},
        // A message that waits in vain for the answer to the session's
        // query is quoted without its line end: a CR in front of the line
        // feed, or the session's termination character where it is another.
        PeerCase{"MessagesNotSentAreQuotedWithoutTheirLineEnd",
                 [](IMessage* m, int) {
                   ASSERT_EQ(WriteText(m, "A?\n"), S_OK);
                   HRESULT status = E_FAIL;
                   EXPECT_EQ(ReadText(m, &status), "");
                   EXPECT_EQ(WriteText(m, "VOLT 5;VOLT?\r\n"), VISA_E_TMO);
                   EXPECT_THAT(ErrorDescription(),
                               ::testing::HasSubstr("The message \"VOLT 5;VOLT?\" was not sent. "));
                   ASSERT_EQ(m->put_TerminationCharacter('!'), S_OK);
                   EXPECT_EQ(WriteText(m, "VOLT 6;VOLT?!"), VISA_E_TMO);
                   EXPECT_THAT(ErrorDescription(),
                               ::testing::HasSubstr("The message \"VOLT 6;VOLT?\" was not sent. "));
                 }},
        // A direct-I/O write that fails part-way leaves its message open at
        // the instrument: the caller's next write goes on with it, and is
        // answered as one message; a driver call ends it first.
        PeerCase{"WritePartWayThenTheRest", [](IMessage* m, int fd) { WritePartWayThen(m, fd, false, "xxxB?\n"); }},
        PeerCase{"WritePartWayThenADriverCall",
                 [](IMessage* m, int fd) { WritePartWayThen(m, fd, true, "xx\nB?\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace mezt48::visa::test
