// The scans that count a stream session's replies: which program messages
// hold a query (and which are the identity query alone), and where the
// instrument's replies end. A message or a reply reads the same whole, cut
// in two at any place, and a byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/visa/transport.h"

namespace mezt48::visa::test {
namespace {

// The replies due after `pieces` (then END): "q" for a query, "I" for the
// identity query alone; then ":" and the most identity queries that one
// message held.
std::string Replies(const std::vector<std::string>& pieces) {
  QueryScan scan('\n');
  DueReplies due;
  for (const std::string& piece : pieces) scan.Feed(piece, &due);
  scan.End(&due);
  std::string replies;
  const unsigned most = due.MostIdentityUnits();
  for (; !due.Empty(); due.DropOldest()) replies += due.OldestIsIdentity() ? "I" : "q";
  return replies + ":" + std::to_string(most);
}

// Every way the tests cut a text: whole, in two at each place, byte by byte.
std::vector<std::vector<std::string>> Cuts(const std::string& text) {
  std::vector<std::vector<std::string>> cuts{{text}};
  for (std::size_t at = 1; at < text.size(); ++at) cuts.push_back({text.substr(0, at), text.substr(at)});
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  cuts.push_back(bytes);
  return cuts;
}

struct MessageCase {
  const char* message;
  const char* replies;
};

class MessageScan : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageScan, CountsTheRepliesHoweverTheMessageIsCut) {
  for (const auto& pieces : Cuts(GetParam().message)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    EXPECT_EQ(Replies(pieces), GetParam().replies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageScan,
    ::testing::Values(MessageCase{"*IDN?\n", "I:1"}, MessageCase{"*idn?\n", "I:1"}, MessageCase{" *IDN? \r\n", "I:1"},
                      MessageCase{"*IDN?", "I:1"},  // ended by END
                      MessageCase{"*IDN?;*OPC?\n", "q:1"}, MessageCase{"*CLS;*IDN?\n", "q:1"},
                      MessageCase{"*IDN?;*IDN?\n", "q:2"}, MessageCase{"*IDN?;\n", "I:1"},
                      MessageCase{"*IDN?*IDN?\n", "q:0"}, MessageCase{"A?\nB?\n", "qq:0"},
                      MessageCase{"A?\n*IDN?\nB?", "qIq:1"}, MessageCase{"VOLT 5\n", ":0"},
                      MessageCase{"VOLT 5\nVOLT?\n\n", "q:0"},
                      // A '?', ';' or a line feed in a quoted string or in
                      // block data is no query, unit or end of the message.
                      MessageCase{"NAME \"a?;\nb\"\n", ":0"}, MessageCase{"NAME 'it''s?'\n", ":0"},
                      MessageCase{"DATA #13x?y\n", ":0"}, MessageCase{"DATA #13a\nb\nB?\n", "q:0"},
                      MessageCase{"DATA #0ab?\ncd\n", ":0"}, MessageCase{"A#B?\n", "q:0"},
                      MessageCase{"NAME \"*IDN?\"\n", ":0"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// How many replies end in `stream`, scanned in `pieces` as a read takes
// them (the termination character on, no END bits).
int RepliesEnded(const std::vector<std::string>& pieces, int* unknown) {
  ReplyScan scan;
  const ReadSettings ends{true, '\n', 0};
  int ended = 0;
  for (const std::string& piece : pieces) {
    for (const char* at = piece.data(); at < piece.data() + piece.size();) {
      ReplyScan::End end = scan.Scan(at, piece.data() + piece.size(), ends, &at);
      ended += end != ReplyScan::End::kNone;
      *unknown += end == ReplyScan::End::kUnknown;
    }
  }
  return ended;
}

struct ReplyCase {
  const char* stream;
  int ended;
  int unknown;  // of them, ended where a stream cannot tell (indefinite block)
};

class ReplyEnds : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyEnds, AreFoundHoweverTheRepliesAreCut) {
  for (const auto& pieces : Cuts(GetParam().stream)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    int unknown = 0;
    EXPECT_EQ(RepliesEnded(pieces, &unknown), GetParam().ended);
    EXPECT_EQ(unknown, GetParam().unknown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyEnds,
    ::testing::Values(ReplyCase{"a\nb\n", 2, 0}, ReplyCase{"#15a\nb\nc\n", 1, 0}, ReplyCase{"1,#15a\nb\nc\nd\n", 2, 0},
                      ReplyCase{"\"#15\"\nx\n", 2, 0}, ReplyCase{"ab#12\n", 1, 0}, ReplyCase{"#0ab\n", 1, 1},
                      ReplyCase{"#220ab\ncd\nef\ngh\nij\nkl\nmn\nb\n", 2, 0},
                      // A block that announces more than comes has not ended.
                      ReplyCase{"SN #9123456789,OK\n", 0, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace mezt48::visa::test
