// The scans that count a stream session's replies: which program messages
// hold a query (and which are the identity query alone), and where the
// instrument's replies end. A message or a reply reads the same whole, cut
// in two at any place, and a byte at a time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/visa/transport.h"
#include "support/resident_memory.h"

namespace mezt48::visa::test {
namespace {

// The replies due after `pieces` (then END), messages ended by
// `terminator`: "q" for a query, "I" for the identity query alone; then
// ":" and the most fields of the reply to a message holding the identity
// query.
std::string Replies(const std::vector<std::string>& pieces, char terminator) {
  QueryScan scan(terminator);
  DueReplies due;
  for (const std::string& piece : pieces) scan.Feed(piece, &due);
  scan.End(&due);
  std::string replies;
  const unsigned most = due.MostFieldsWithIdentity();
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
  char terminator = '\n';
};

class MessageScan : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageScan, CountsTheRepliesHoweverTheMessageIsCut) {
  for (const auto& pieces : Cuts(GetParam().message)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    EXPECT_EQ(Replies(pieces, GetParam().terminator), GetParam().replies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageScan,
    ::testing::Values(MessageCase{"*IDN?\n", "I:1"}, MessageCase{"*idn?\n", "I:1"}, MessageCase{" *IDN? \r\n", "I:1"},
                      MessageCase{"*IDN?", "I:1"},  // ended by END
                      MessageCase{"*IDN?;*OPC?\n", "q:2"}, MessageCase{"*CLS;*IDN?\n", "q:1"},
                      MessageCase{"*IDN?;*IDN?\n", "q:2"}, MessageCase{"*STB?;*STB?;*IDN?\n", "q:3"},
                      MessageCase{"*IDN?;\n", "I:1"}, MessageCase{"*IDN?*IDN?\n", "q:0"},
                      MessageCase{"A?\nB?\n", "qq:0"}, MessageCase{"A?\n*IDN?\nB?", "qIq:1"},
                      MessageCase{"VOLT 5\n", ":0"}, MessageCase{"VOLT 5\nVOLT?\n\n", "q:0"},
                      MessageCase{"A?\rB?\r", "qq:0", '\r'}, MessageCase{"A?\nB?\r", "q:0", '\r'},
                      // A '?', ';' or a line feed in a quoted string or in
                      // block data is no query, unit or end of the message.
                      MessageCase{"NAME \"a?;\nb\"\n", ":0"}, MessageCase{"NAME 'it''s?'\n", ":0"},
                      MessageCase{"DATA #13x?y\n", ":0"}, MessageCase{"DATA #13a\nb\nB?\n", "q:0"},
                      MessageCase{"DATA #12x?\n", ":0"}, MessageCase{"DATA #12x\n\nB?\n", "q:0"},
                      MessageCase{"DATA #12x;*IDN?\n", "q:0"}, MessageCase{"DATA #0ab?\ncd\n", ":0"},
                      // Where the line carries END, END alone ends an
                      // indefinite block: a line feed among its data is data.
                      MessageCase{"DATA #0ab\ncd?\n", ":0"},
                      MessageCase{"A#B?\n", "q:0"}, MessageCase{"NAME \"*IDN?\"\n", ":0"},
                      // A unit that only begins with the identity query is
                      // another: its sixth byte counts.
                      MessageCase{"*IDN?X\n", "q:0"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Long messages, in which the scan goes over runs of plain text many bytes
// at a time (up to 128 at a look): the byte that matters (a '?', a quote, a
// block's '#', a ';', the terminator) counts wherever it falls, at every
// offset from a run's start over more than two such looks: the message
// whole, and with runs of up to 40 bytes also cut in two at each place or a
// byte at a time.
struct LongMessageCase {
  std::string (*message)(const std::string& run);
  const char* replies;
  char terminator = '\n';
};

class LongMessages : public ::testing::TestWithParam<LongMessageCase> {};

TEST_P(LongMessages, CountAsByteByByteAtEveryOffset) {
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string message = GetParam().message(std::string(length, 'x'));
    for (const auto& pieces : length <= 40 ? Cuts(message) : std::vector<std::vector<std::string>>{{message}}) {
      ASSERT_EQ(Replies(pieces, GetParam().terminator), GetParam().replies) << ::testing::PrintToString(pieces);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LongMessages,
    ::testing::Values(
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME " + run + "?\n"; }, "q:0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME " + run + " " + run + "\n"; }, ":0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME " + run + "\nB" + run + "?\n"; }, "q:0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME \"" + run + "?\n" + run + "\"\n"; }, ":0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME '" + run + "''?" + run + "' X?\n"; },
                        "q:0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:DATA " + run + " #15a?b\nc " + run + "\n"; },
                        ":0"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME " + run + ";*IDN?\n"; }, "q:1"},
        LongMessageCase{[](const std::string& run) { return "PROGRAM:NAME " + run + "\n" + run + "?\r"; }, "q:0",
                        '\r'}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// How many replies end in `stream`, scanned in `pieces` as a read takes
// them (the termination character on, or END as the highest data bit).
int RepliesEnded(const std::vector<std::string>& pieces, bool endBit, int* unknown) {
  ReplyScan scan;
  const ReadSettings ends{!endBit, '\n', static_cast<BYTE>(endBit ? 0x80 : 0)};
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
  bool endBit = false;
};

class ReplyEnds : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyEnds, AreFoundHoweverTheRepliesAreCut) {
  for (const auto& pieces : Cuts(GetParam().stream)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    int unknown = 0;
    EXPECT_EQ(RepliesEnded(pieces, GetParam().endBit, &unknown), GetParam().ended);
    EXPECT_EQ(unknown, GetParam().unknown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyEnds,
    ::testing::Values(ReplyCase{"a\nb\n", 2, 0}, ReplyCase{"#15a\nb\nc\n", 1, 0}, ReplyCase{"1,#15a\nb\nc\nd\n", 2, 0},
                      ReplyCase{"\"#15\"\nx\n", 2, 0}, ReplyCase{"ab#12\n", 1, 0}, ReplyCase{"#0ab\n", 1, 1},
                      ReplyCase{"#220ab\ncd\nef\ngh\nij\nkl\nmn\nb\n", 2, 0},
                      ReplyCase{"#13ab\n\n", 1, 0}, ReplyCase{"#12a\n\nb\n", 2, 0},
                      // A block that announces more than comes has not ended.
                      ReplyCase{"SN #9123456789,OK\n", 0, 0},
                      // END on the last bit ends a reply, in block data too:
                      // a block cut short, a block's last data byte.
                      ReplyCase{"ab\ncd\xE5", 1, 0, true}, ReplyCase{"#19ab\ncd\xE5", 1, 0, true},
                      ReplyCase{"#15ab\nc\xE4", 1, 0, true}, ReplyCase{"#15ab\nc\xE4x\xF9", 2, 0, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The lines that answer a session's queries on its way back in step, found
// in `stream` cut every way: "<status bytes>@<end>" for each, the end
// counted in bytes of the stream.
struct IdentityLineCase {
  const char* name;
  std::string stream;
  std::string lines;
  std::string identity = "ID";
  bool atLineStart = true;
  bool endBit = false;
  // The header of a block (after its '#') whose data the scan starts in,
  // as a read left a reply.
  std::string_view inBlock = "";
};

void PrintTo(const IdentityLineCase& c, std::ostream* os) { *os << c.name; }

class IdentityLines : public ::testing::TestWithParam<IdentityLineCase> {};

TEST_P(IdentityLines, AreWholeLinesOfStatusBytesAndTheIdentity) {
  const IdentityLineCase& c = GetParam();
  const ReadSettings ends{!c.endBit, '\n', static_cast<BYTE>(c.endBit ? 0x80 : 0)};
  for (const auto& pieces : Cuts(c.stream)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    IdentityLineScan scan;
    BlockSyntax block;
    if (!c.inBlock.empty()) {
      block.Begin();
      for (const char* at = c.inBlock.data(); at < c.inBlock.data() + c.inBlock.size();)
        at += block.Take(at, c.inBlock.data() + c.inBlock.size());
    }
    scan.Restart(c.identity, c.atLineStart, block);
    std::string lines;
    std::size_t offset = 0;
    for (const std::string& piece : pieces) {
      const char* end = piece.data() + piece.size();
      IdentityLineScan::Line line;
      for (const char* at = piece.data(); (at = scan.Find(at, end, ends, &line));) {
        lines += (lines.empty() ? "" : " ") + std::to_string(line.units) +
                 (line.other ? "~" + scan.Other() : std::string()) + "@" +
                 std::to_string(offset + static_cast<std::size_t>(at - piece.data()));
      }
      offset += piece.size();
    }
    EXPECT_EQ(lines, c.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IdentityLines,
    ::testing::Values(IdentityLineCase{"Identity", "ID\n", "0@3"}, IdentityLineCase{"SecondOfTwo", "x\nID\n", "0@5"},
                      IdentityLineCase{"OnlyEndsWithIt", "Model ID\n", ""},
                      IdentityLineCase{"MoreAfterIt", "IDx\n", ""}, IdentityLineCase{"AcrossALine", "I\nD\n", ""},
                      IdentityLineCase{"AfterAFalseBlockHeader", "SN #9123\nID\n", "0@12"},
                      // A block at a line's start goes by its length: the
                      // lines among its data are none, those after it are.
                      IdentityLineCase{"InBlockData", "#17a\nID\nb\n\nID\n", "0@14"},
                      IdentityLineCase{"InABlockCutShort", "#15a\nID\n", ""},
                      // A data line that begins with '#' (a comment in a
                      // file) is data, no block of its own.
                      IdentityLineCase{"HashLineInBlockData", "#210a\n#c\nID\nb\n\nID\n", "0@18"},
                      IdentityLineCase{"AfterAnIndefiniteBlock", "#0a\nID\n", "0@7"},
                      IdentityLineCase{"BlockHeaderThatIsNone", "#x\nID\n", "0@6"},
                      IdentityLineCase{"BlockDataEndedByAnEndBit", "#19a\xC4I\xC4", "0@7", "ID", true, true},
                      IdentityLineCase{"StartInBlockData", "a\nID\n\nID\n", "0@9", "ID", false, false, "15"},
                      // A line among the data with status bytes in front
                      // counts: one the data end in does not, nor the
                      // identity alone, nor another identity alone.
                      IdentityLineCase{"StatusLineInBlockData", "#19a\n0;ID\nb\n", "1@10"},
                      IdentityLineCase{"StatusLineAcrossTheDataEnd", "#13a\n0;ID\n", ""},
                      IdentityLineCase{"StatusLineBehindAHeaderWhoseDataNeverCome", "#9123456789a\n0;ID\n", "1@18"},
                      IdentityLineCase{"StatusLineStartingInBlockData", "a\n0;ID\n", "1@7", "ID", false, false, "17"},
                      IdentityLineCase{"StatusLineAtADataLineStart", "0;ID\n", "1@5", "ID", true, false, "15"},
                      IdentityLineCase{"OtherIdentityInBlockData", "#220x\nM,Z,2,1\n0;M,Z,2,1\n", "1~M,Z,2,1@24",
                                       "M,Z,1,1"},
                      IdentityLineCase{"StatusBytes", "0;+16;ID\n", "2@9"},
                      IdentityLineCase{"EndedCrLf", "0;ID\r\nID\r\n", "1@6 0@10"},
                      IdentityLineCase{"CrNotInFrontOfTheLineEnd", "I\rD\nID\r\r\n\rID\n", ""},
                      IdentityLineCase{"OtherIdentityEndedCrLf", "0;M,Z,2,1\r\nM,Z,1,1\r\n", "1~M,Z,2,1@11 0@20",
                                       "M,Z,1,1"},
                      IdentityLineCase{"Several", "0;ID\n0;0;ID\nID\n", "1@5 2@12 0@15"},
                      IdentityLineCase{"NoStatusByte", ";ID\n", ""},
                      IdentityLineCase{"StatusByteOfFourDigits", "1234;ID\n", ""},
                      IdentityLineCase{"SignAfterDigits", "1+;ID\n", ""},
                      IdentityLineCase{"StatusBytesWithBlanksAround", " 0; +16 ;ID\n", "2@12"},
                      // A blank behind one status byte ends that one alone.
                      IdentityLineCase{"StatusBytesEachWithABlankBehind", "0 ;0 ;ID\n", "2@9"},
                      // Blanks and tabs after the ';' in front of the
                      // identity and behind it, as some instruments pad
                      // their fields; not inside it, nor anything else
                      // behind it.
                      IdentityLineCase{"BlankAfterTheSemicolon", "0; ID\n", "1@6"},
                      IdentityLineCase{"BlanksAroundTheSemicolon", "0 ; ID\n", "1@7"},
                      IdentityLineCase{"BlankBehindTheIdentity", "0;ID \n", "1@6"},
                      IdentityLineCase{"TabsAroundTheIdentity", "0;\tID\t\r\n", "1@8"},
                      IdentityLineCase{"BlanksAroundABareIdentity", " ID \n", "0@5"},
                      IdentityLineCase{"BlankInsideTheIdentity", "0;I D\n0;ID x\n0;ID ;\n", ""},
                      IdentityLineCase{"IdentityKnownWithBlanksAround", "0;M,Z,1,1 \n", "1@11", " M,Z,1,1\t"},
                      IdentityLineCase{"OtherIdentityPadded", "0; M,Z,2,1 \n", "1~M,Z,2,1@12", "M,Z,1,1"},
                      // Blanks behind the identity count toward another
                      // one that goes on behind them, up to the longest.
                      IdentityLineCase{"OtherIdentityBehindBlanks", "M,Z,1,1 2\n", "0~M,Z,1,1 2@10", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityTooLongBehindBlanks", "M,Z,1,1" + std::string(1018, ' ') + "2\n",
                                       "", "M,Z,1,1"},
                      IdentityLineCase{"BlankInsideAStatusByte", "1 6;ID\n", ""},
                      IdentityLineCase{"BlankBetweenSignAndDigits", "+ 6;ID\n", ""},
                      IdentityLineCase{"IdentityThatBeginsWithDigits", "5;123,a,b,c\n123,a,b,c\n12,a,b,c\n", "1@12 0@22",
                                       "123,a,b,c"},
                      IdentityLineCase{"StartInTheMiddleOfALine", "ID\nID\n", "0@6", "ID", false},
                      // Another identity of the same maker (its first field, and as
                      // many fields) after as many status bytes; none of another
                      // maker, of other fields, or longer than an identity may be.
                      IdentityLineCase{"OtherIdentity", "0;M,Z,2,1\nM,Z,1,1\n", "1~M,Z,2,1@10 0@18", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityOfAnotherMaker", "0;N,Z,2,1\nMM,Z,2,1\nM,Z\n", "", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityOfOtherFields", "M,Z\nM,Z,2\nM,Z,2,1,0\nM,\n", "", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityAfterANonStatus", "x;M,Z,2,1\nM,Z;M,Z,2,1\n", "", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityTooLong", "M,Z,2," + std::string(1019, '1') + "\n", "", "M,Z,1,1"},
                      IdentityLineCase{"OtherIdentityOfTheLongestLength",
                                       "M,Z,2," + std::string(1018, '1') + "\n",
                                       "0~M,Z,2," + std::string(1018, '1') + "@1025", "M,Z,1,1"},
                      IdentityLineCase{"EndOnTheLastBit", "xI\xC4I\xC4", "0@5", "ID", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Blanks without end behind the identity, on a line that does not end,
// keep the scan to the longest identity however many come: they may still
// be inside another identity, which is none beyond that length.
TEST(IdentityLineScanBounds, BlanksBehindTheIdentityKeepNoMoreThanAnIdentity) {
  const ReadSettings ends{true, '\n', 0};
  IdentityLineScan scan;
  scan.Restart("M,Z,1,1", true);
  IdentityLineScan::Line line;
  const std::string start = "0;M,Z,1,1";
  EXPECT_EQ(scan.Find(start.data(), start.data() + start.size(), ends, &line), nullptr);
  const std::string blanks(1 << 16, ' ');
  const long before = mezt48::test::ResidentMiB();
  for (int i = 0; i < 256; ++i)  // 16 MiB
    ASSERT_EQ(scan.Find(blanks.data(), blanks.data() + blanks.size(), ends, &line), nullptr);
  EXPECT_LE(mezt48::test::ResidentMiB() - before, 8) << "the scan kept the blanks";
  const std::string end = "\n";
  EXPECT_NE(scan.Find(end.data(), end.data() + end.size(), ends, &line), nullptr);
  EXPECT_EQ(line.units, 1u);
  EXPECT_FALSE(line.other);
}

// What a session takes for an identity: the IEEE 488.2 form, the maker
// first; an answer to another query, or a list of numbers, is none.
struct IdentityFormCase {
  const char* name;
  std::string line;
  bool identity;
};

class IdentityForms : public ::testing::TestWithParam<IdentityFormCase> {};

TEST_P(IdentityForms, AreFourFieldsTheMakerFirst) { EXPECT_EQ(IsIdentityForm(GetParam().line), GetParam().identity); }

INSTANTIATE_TEST_SUITE_P(
    Lines, IdentityForms,
    ::testing::Values(IdentityFormCase{"FourFields", "MELCARO,ZT4803LC,SN01,1.00", true},
                      IdentityFormCase{"MoreFields", "M,Z,2,1,0", true},
                      IdentityFormCase{"ThreeFields", "MELCARO,ZT4803LC,1.00", false},
                      IdentityFormCase{"AStatus", "0", false}, IdentityFormCase{"Numbers", "1.5,2.5,-3,+4", false},
                      IdentityFormCase{"NoMaker", ",Z,2,1", false}, IdentityFormCase{"TwoUnits", "0;M,Z,2,1", false},
                      IdentityFormCase{"TheLongest", "M,Z,2," + std::string(1018, '1'), true},
                      IdentityFormCase{"TooLong", "M,Z,2," + std::string(1019, '1'), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::visa::test
