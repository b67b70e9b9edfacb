// Reads: values, statuses and what is left of the instrument's message
// after the byte, text, number, list, block, scanf and query reads.
#include <functional>

#include "session_test_support.h"

namespace mezt48 {
namespace {

using ::testing::ElementsAre;

// Runs the session's read operations on queued instrument replies and checks the values, the
// HRESULT and what is left of the message. A test queues a reply on dev, reads from it and then
// calls Leftover(), which gives "<next>" when the reply was used up and otherwise the unread rest,
// such as ",5". In that second case its marker is still queued and has to be read off before the
// next reply. Block reads are also tested on a socket resource, where a read stops at line feeds
// and the reply therefore arrives in pieces.
class Reads : public test::ScriptedSession {};

TEST_F(Reads, BytesAndCharactersKeepTheRestOfTheMessage) {
  dev->QueueReply("12V");
  BYTE b[2] = {};
  LONG actual = 0;
  EXPECT_EQ(session.ReadBytesNoPoll(b, 2, &actual, false, -2), kMoreData);
  EXPECT_EQ(actual, 2);
  char c = 0;
  EXPECT_EQ(session.ReadCharNoPoll(&c, -2), S_OK);  // the message's last character
  EXPECT_EQ(c, 'V');
  EXPECT_EQ(Leftover(), "<next>");

  dev->QueueReply("abcdef");
  SafeArrayPtr a;
  EXPECT_EQ(session.ReadBytesNoPoll(a.Out(), 10, false, -2), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(a.Get(), 1, &upper);
  EXPECT_EQ(upper, 5);  // shrunk to the six bytes read

  dev->QueueReply("abcdef");
  EXPECT_EQ(session.ReadBytesNoPoll(b, 2, &actual, true, -2), S_OK);  // the rest dropped
  EXPECT_EQ(Leftover(), "<next>");
}

TEST_F(Reads, WholeTextArrivesWithoutTheTerminator) {
  const std::string reply(10000, 'r');
  dev->QueueReply(reply);
  // Starts non-empty to show that the read replaces the text instead of appending to it.
  std::string text = "old";
  EXPECT_EQ(session.ReadStringNoPoll(text, -2), S_OK);
  EXPECT_EQ(text, reply);

  // The literal is split because a hex escape takes as many hex digits as follow: written as one,
  // \xB5A would swallow the letter A.
  dev->QueueReply("\xC2\xB5" "A");
  BSTR b = nullptr;
  EXPECT_EQ(session.ReadString(&b, -2), S_OK);
  EXPECT_EQ(BstrToUtf8(b), "\xC2\xB5" "A");
  SysFreeString(b);
  EXPECT_EQ(poller.polls, 1);

  EXPECT_EQ(session.ReadString(static_cast<BSTR*>(nullptr), -2), test::kNullPointer);
}

TEST_F(Reads, QueryStringReturnsUnreadInputFirst) {
  dev->QueueReply("stale,rest");
  char c;
  session.ReadCharNoPoll(&c, -2);
  // The handler answers only the exact text with its newline, so the second read also proves that
  // the query was sent complete although old input was waiting.
  dev->OnMessage([](auto& d, const std::string& m) {
    if (m == "*IDN?\n") d.QueueReply("MELCARO,ZT4800,1,1.0");
  });
  std::string text;
  EXPECT_EQ(session.QueryStringNoPoll("*IDN?", text, -2), S_OK);
  EXPECT_EQ(text, "tale,rest");
  EXPECT_EQ(session.ReadStringNoPoll(text, -2), S_OK);
  EXPECT_EQ(text, "MELCARO,ZT4800,1,1.0");
}

TEST_F(Reads, StringListsSplitAtSeparators) {
  struct Case {
    const char* reply;
    LONG count;
    std::vector<std::string> expected;
    std::string separators = ",";
  };
  // A run of separators counts as one, so "AB,,CD" gives two items and no empty one; the blank
  // before EF is kept because only the comma separates. The last case has room for two of three
  // items.
  const Case cases[] = {
      {"AB,CD, EF", 5, {"AB", "CD", " EF"}},
      {"AB,,CD", 5, {"AB", "CD"}},
      {"a b  c", 5, {"a", "b", "c"}, " "},
      {"A,B,C", 2, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    dev->QueueReply(c.reply);
    // Unfilled slots stay null, which SysFreeString accepts, so the loop below can free all five.
    BSTR values[5] = {};
    LONG actual = -1;
    EXPECT_EQ(session.ReadStringListNoPoll(values, c.count, &actual, c.separators, -2), S_OK);
    std::vector<std::string> got;
    for (LONG i = 0; i < actual; ++i) got.push_back(BstrToUtf8(values[i]));
    EXPECT_EQ(got, c.expected);
    for (BSTR v : values) SysFreeString(v);
    EXPECT_EQ(Leftover(), "<next>");  // the rest of the message is dropped
  }
}

TEST_F(Reads, StringListIntoANewArrayGrowsByPieces) {
  std::string reply;
  // Builds 0,1,...,599: 1690 digits and 599 commas, 2289 characters in all.
  for (int i = 0; i < 600; ++i) reply += (i ? "," : "") + std::to_string(i);
  dev->QueueRead(reply + "\n", S_OK);
  SafeArrayPtr a;
  EXPECT_EQ(session.ReadList(a.Out(), 6, ",", -2), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(a.Get(), 1, &upper);
  EXPECT_EQ(upper, 599);
  LONG last = 599;
  BSTR item = nullptr;
  SafeArrayGetElement(a.Get(), &last, &item);
  EXPECT_EQ(BstrToUtf8(item), "599");
  SysFreeString(item);
}

// ---------------------------------------------------------------------------
// Blocks

TEST_F(Reads, BlockReadsTakeExactCountsAndDiscardTheRest) {
  // The header #16 announces six bytes, three big-endian shorts. The length 10 is passed
  // explicitly because the zero bytes would end a C string. Two values are taken; the third and
  // the newline are discarded.
  dev->QueueRead(std::string("#16\x00\x01\x00\x02\x00\x03\n", 10), S_OK);
  SHORT values[2] = {};
  LONG actual = -1;
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(values, 2, &actual, false, true, -2), S_OK);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(Leftover(), "<next>");

  // Without swapping, the bytes are used in the order they arrive, so 02 00 is 2 on a
  // little-endian machine.
  session.SetSwapBytes(false);
  dev->QueueRead(std::string("#14\x01\x00\x02\x00\n", 8), S_OK);
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(values, 2, &actual, false, true, -2), S_OK);
  EXPECT_EQ(values[1], 2);
}

TEST_F(Reads, BlockHeaderIsFoundOrRefused) {
  struct Case {
    const char* reply;
    bool skip;
    HRESULT expected;
    std::string data;
  };
  // Skipping passes over the X to the '#'. The refused headers have a non-digit where the length
  // belongs (#2A5), no digit count (#X), or end before the three digits promised (#3); "no block"
  // shows that skipping still needs a '#'.
  const Case cases[] = {
      {"X#13abc", false, test::kUnexpectedResponse, ""},
      {"X#13abc", true, S_OK, "abc"},
      {"#2A5", false, test::kUnexpectedResponse, ""},
      {"#X", false, test::kUnexpectedResponse, ""},
      {"#3", false, test::kUnexpectedResponse, ""},
      {"no block", true, test::kUnexpectedResponse, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    reporter.reports.clear();
    dev->QueueReply(c.reply);
    BYTE data[8] = {};
    LONG actual = 0;
    EXPECT_EQ(session.ReadIEEEBlockNoPoll(data, 8, &actual, c.skip, true, -2), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), actual), c.data);
    } else {
      EXPECT_EQ(LastDetail(),
                std::string("The instrument's reply '") + c.reply + "' could not be read as a definite-length block.");
    }
    // A refused reply may be only partly read; what is left would otherwise stand in front of the
    // next case's header.
    session.FlushRead(-2);
  }
}

TEST_F(Reads, BlockIntoANewArray) {
  std::string block = "#224";
  for (double v : {1.0, -2.0, 0.5}) {
    BYTE bytes[8];
    std::memcpy(bytes, &v, 8);
    // Copies each double from its last byte to its first, which on a little-endian machine gives
    // the big-endian order that the session swaps back by default. Three doubles make the 24 bytes
    // of the header.
    for (int i = 7; i >= 0; --i) block += static_cast<char>(bytes[i]);
  }
  dev->QueueRead(block + "\n", S_OK);
  SafeArrayPtr a;
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(a.Out(), 5, false, true, -2), S_OK);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a.Get(), &vt);
  EXPECT_EQ(vt, VT_R8);
  double* values = nullptr;
  SafeArrayAccessData(a.Get(), reinterpret_cast<void**>(&values));
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], -2.0);
  EXPECT_EQ(values[2], 0.5);
  // Ends the access lock: SafeArrayDestroy fails on a locked array.
  SafeArrayUnaccessData(a.Get());

  // ReadList accepts 6 above and returns strings, but for a block it is refused. The inserts name
  // the refused value, the method and the parameter.
  for (LONG refused : {3, 6, -1}) {
    EXPECT_EQ(session.ReadIEEEBlockNoPoll(a.Out(), refused, false, true, -2), test::kInvalidValue);
    EXPECT_THAT(reporter.reports.back().inserts, ElementsAre(std::to_string(refused), "TestMethod", "eType"));
  }
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(static_cast<SAFEARRAY**>(nullptr), 0, false, true, -2), test::kNullPointer);
}

TEST_F(Reads, BlockWithTheTerminationCharacterInItsDataArrivesWhole) {
  // A line-oriented resource stops its reads at line feeds; the block's
  // length decides how much is data.
  ASSERT_EQ(session.SetTerminationCharacterEnabled(true), S_OK);
  // The index wraps at 256, so the line feed value 10 occurs twice, at positions 10 and 266.
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i);
  dev->QueueRead("#3300" + data + "\n", S_OK);
  std::vector<BYTE> got(300);
  LONG actual = 0;
  EXPECT_EQ(session.ReadIEEEBlock(got.data(), 300, &actual, false, true, -2), S_OK);
  EXPECT_EQ(actual, 300);
  EXPECT_EQ(std::string(got.begin(), got.end()), data);
  EXPECT_EQ(Leftover(), "<next>");
  bool on = false;
  session.GetTerminationCharacterEnabled(&on);
  EXPECT_TRUE(on);
}

// A socket's reads stop at every line feed, also inside block data: the
// instrument's reply arrives in pieces that end at each line feed, each
// with the termination character's status.
class SocketBlocks : public test::ScriptedSession {
 protected:
  SocketBlocks() : ScriptedSession("TCPIP0::10.1.2.3::5025::SOCKET") {}

  // Cuts after each line feed (LF): #13 LF LF LF ,5 LF becomes "#13 LF", "LF", "LF" and ",5 LF". A
  // tail without a line feed goes last with S_OK, as the end of the message.
  void QueueAtLineFeeds(const std::string& message) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = message.find('\n', start)) != std::string::npos; start = lf + 1)
      dev->QueueRead(message.substr(start, lf + 1 - start), VISA_S_TERM_CHAR);
    if (start < message.size()) dev->QueueRead(message.substr(start), S_OK);
  }
};

template <class T>
std::string Joined(const T* values, LONG n) {
  std::string text;
  for (LONG i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

template <class T>
std::string JoinedArray(SAFEARRAY* a) {
  LONG upper = -1;
  void* data = nullptr;
  if (!a || FAILED(SafeArrayGetUBound(a, 1, &upper)) || FAILED(SafeArrayAccessData(a, &data))) return "<none>";
  std::string text = Joined(static_cast<const T*>(data), upper + 1);
  SafeArrayUnaccessData(a);
  return text;
}

TEST_F(SocketBlocks, LineFeedsInBlockDataDoNotEndTheBlock) {
  // Line feeds first, in the middle, twice in a row and last.
  const std::string data("\x0A\x01\x0A\x0A\x02\x0A", 6);
  struct Case {
    const char* read;
    std::function<HRESULT(CVisaComSession&, std::string*)> run;
    HRESULT expected;
    std::string values;
    int polls;
  };
  // As big-endian shorts the six bytes are 0x0A01, 0x0A0A and 0x020A, that is 2561, 2570 and 522.
  const Case cases[] = {
      {"ReadIEEEBlockNoPoll<BYTE>",
       [](CVisaComSession& s, std::string* v) {
         BYTE b[6] = {};
         LONG actual = 0;
         HRESULT hr = s.ReadIEEEBlockNoPoll(b, 6, &actual, false, false, -2);
         *v = Joined(b, actual);
         return hr;
       },
       S_OK, "10,1,10,10,2,10", 0},
      {"ReadIEEEBlock<short>, two of three elements",
       [](CVisaComSession& s, std::string* v) {
         SHORT h[2] = {};
         LONG actual = 0;
         HRESULT hr = s.ReadIEEEBlock(h, 2, &actual, false, true, -2);
         *v = Joined(h, actual);
         return hr;
       },
       S_OK, "2561,2570", 1},
      {"ReadIEEEBlock of a new array",
       [](CVisaComSession& s, std::string* v) {
         SafeArrayPtr a;
         HRESULT hr = s.ReadIEEEBlockNoPoll(a.Out(), 0, false, false, -2);
         *v = JoinedArray<BYTE>(a.Get());
         return hr;
       },
       S_OK, "10,1,10,10,2,10", 0},
      {"Queryf %$Sb",
       [](CVisaComSession& s, std::string* v) {
         SafeArrayPtr a;
         HRESULT hr = s.Queryf("DATA?", "%$Sb", a.Out());
         *v = JoinedArray<BYTE>(a.Get());
         return hr;
       },
       S_OK, "10,1,10,10,2,10", 1},
      {"ScanfNoPoll %#b",
       [](CVisaComSession& s, std::string* v) {
         BYTE b[6] = {};
         // Goes in as the room in b and comes back as the number of elements read.
         std::int32_t count = 6;
         HRESULT hr = s.ScanfNoPoll("%#b", &count, b);
         *v = Joined(b, count);
         return hr;
       },
       S_OK, "10,1,10,10,2,10", 0},
      {"QueryfNoPoll %#hb",
       [](CVisaComSession& s, std::string* v) {
         SHORT h[3] = {};
         std::int32_t count = 3;
         HRESULT hr = s.QueryfNoPoll("DATA?", "%#hb", &count, h);
         *v = Joined(h, count);
         return hr;
       },
       S_OK, "2561,2570,522", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    poller.polls = 0;
    QueueAtLineFeeds("#16" + data + "\n");
    std::string values;
    EXPECT_EQ(c.run(session, &values), c.expected);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(poller.polls, c.polls);
    EXPECT_EQ(Leftover(), "<next>") << "the block's terminator went with it";
    bool on = false;
    session.GetTerminationCharacterEnabled(&on);
    EXPECT_TRUE(on);
  }
}

TEST_F(SocketBlocks, TheReplyGoesOnBehindTheBlock) {
  // Without discarding, what follows the block is the rest of the message.
  QueueAtLineFeeds(std::string("#13\x0A\x0A\x0A,5\n", 9));
  BYTE b[3] = {};
  LONG actual = 0;
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(b, 3, &actual, false, false, -2), kMoreData);
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(Leftover(), ",5");
  std::string marker;
  ASSERT_EQ(session.ReadStringNoPoll(marker, -2), S_OK);  // Leftover's marker, not read above
  // A block that ends early ends with its message when END comes.
  dev->QueueRead("#15a\n", VISA_S_TERM_CHAR);
  dev->QueueRead("b", S_OK);
  // The header #15 promises five bytes, but the second piece carries S_OK after only three (a, LF,
  // b), so actual is 3 and the result is still S_OK.
  EXPECT_EQ(session.ReadIEEEBlockNoPoll(b, 3, &actual, false, true, -2), S_OK);
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "a\nb");
  EXPECT_EQ(Leftover(), "<next>");
}

}  // namespace
}  // namespace mezt48
