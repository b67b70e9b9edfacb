#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io/after_failure.h"
#include "io/formatted_io.h"
#include "io/instr_buffer.h"
#include "io/io_test_support.h"

namespace mezt48 {
namespace {

using test::FakeDevice;
using test::FakeReporter;

constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x80047056);
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);

class InstrBuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(buffer.Initialize(), S_OK); }

  // Reads characters until the message ends: the text and the status of
  // each character ('+' more data, '.' last).
  std::pair<std::string, std::string> ReadMessage() {
    std::string text, statuses;
    for (;;) {
      char c = 0;
      HRESULT hr = buffer.ReadChar(&c);
      if (hr == S_FALSE || FAILED(hr)) break;
      text += c;
      statuses += hr == kMoreData ? '+' : '.';
      if (hr == S_OK) break;
    }
    return {text, statuses};
  }

  FakeDevice device;
  FakeReporter reporter;
  CInstrBuffer buffer{&device, &reporter, "\n", "\n"};
};

TEST_F(InstrBuffer, ReadCharHidesTheTerminatorAndReportsTheLastCharacter) {
  device.Reply("1.5\n");
  char c = 0;
  EXPECT_EQ(buffer.ReadChar(&c), kMoreData);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(buffer.ReadChar(&c), kMoreData);
  EXPECT_EQ(c, '.');
  EXPECT_EQ(buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, '5');
  EXPECT_EQ(device.readCounts.size(), 1u);
  EXPECT_EQ(device.readCounts[0], 4096);
  // The next read starts the next message: here none comes.
  EXPECT_EQ(buffer.ReadChar(&c), FakeDevice::kTimeout);
  EXPECT_EQ(device.readCounts.size(), 2u);
}

TEST_F(InstrBuffer, EmptyReplyDeliversNoCharacter) {
  device.Reply("\n");
  device.Reply("");
  device.Reply("7\n");
  char c = 'x';
  EXPECT_EQ(buffer.ReadChar(&c), S_FALSE);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(buffer.ReadChar(&c), S_FALSE);
  EXPECT_EQ(buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, '7');
}

TEST_F(InstrBuffer, UngetCharDeliversTheLastCharacterAgain) {
  EXPECT_EQ(buffer.UngetChar(), kOutOfMemory);
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].detail, "Can't push character back into read buffer.  Buffer has not been read from.");
  device.Reply("12V\n");
  device.Reply("A\n");
  char c = 0;
  buffer.ReadChar(&c);
  buffer.ReadChar(&c);
  EXPECT_EQ(buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, 'V');
  EXPECT_EQ(buffer.UngetChar(), S_OK);
  EXPECT_EQ(buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, 'V');
  EXPECT_EQ(buffer.UngetChar(), S_OK);
  EXPECT_EQ(buffer.UngetChar(), S_OK);
  EXPECT_EQ(buffer.ReadChar(&c), kMoreData);
  EXPECT_EQ(c, '2');
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("V"), std::string(".")));
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("A"), std::string(".")));
  // An empty message: nothing was delivered, so nothing can be pushed back.
  device.Reply("\n");
  EXPECT_EQ(buffer.ReadChar(&c), S_FALSE);
  EXPECT_EQ(buffer.UngetChar(), kOutOfMemory);
}

TEST_F(InstrBuffer, LongReplyTakesAsManyDeviceReadsAsItNeeds) {
  std::string reply(5000, 'x');
  device.Reply(reply + "\n");
  std::string got(5000, '\0');
  LONG actual = 0;
  EXPECT_EQ(buffer.Read(got.data(), 5000, &actual, false), S_OK);
  EXPECT_EQ(actual, 5000);
  EXPECT_EQ(got, reply);
  EXPECT_EQ(device.readCounts, (std::vector<LONG>{4096, 4096}));

  device.Reply(reply + "\n");
  EXPECT_EQ(buffer.Read(got.data(), 4096, &actual, false), kMoreData);
  EXPECT_EQ(actual, 4096);
  EXPECT_EQ(device.readCounts.size(), 3u);
  EXPECT_EQ(buffer.Read(got.data(), 4096, &actual, false), S_OK);
  EXPECT_EQ(actual, 904);
}

TEST_F(InstrBuffer, TerminatorSplitAcrossDeviceReadsIsData) {
  buffer.SetReadTerminator("\r\n");
  device.piece = 3;
  device.Reply("ab\r\n");
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("ab\r\n"), std::string("+++.")));
  device.piece = 100;
  device.Reply("ab\r\n");
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("ab"), std::string("+.")));
  buffer.SetReadTerminator("");
  device.Reply("ab\n");
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("ab\n"), std::string("++.")));
}

// However the device cuts a reply, the characters and statuses are the same.
TEST_F(InstrBuffer, PiecesOfAnySizeReadTheSame) {
  const std::string reply = "+1.25E+03,ABC;x\n";
  for (std::size_t piece = 1; piece <= reply.size(); ++piece) {
    device.piece = piece;
    device.Reply(reply);
    device.Reply("Z\n");
    EXPECT_EQ(ReadMessage(), std::make_pair(std::string("+1.25E+03,ABC;x"), std::string(14, '+') + ".")) << piece;
    EXPECT_EQ(ReadMessage(), std::make_pair(std::string("Z"), std::string("."))) << piece;
  }
}

// Pushing each character back and reading it again works at every piece
// boundary, including after ReadChar looked ahead.
TEST_F(InstrBuffer, UngetCharAtEveryPieceBoundary) {
  const std::string reply = "ab,cd\n";
  for (std::size_t piece = 1; piece <= reply.size(); ++piece) {
    device.piece = piece;
    device.Reply(reply);
    std::string text;
    for (;;) {
      char c = 0, again = 0;
      HRESULT hr = buffer.ReadChar(&c);
      ASSERT_TRUE(SUCCEEDED(hr) && hr != S_FALSE) << piece;
      ASSERT_EQ(buffer.UngetChar(), S_OK) << piece;
      ASSERT_EQ(buffer.ReadChar(&again), hr) << piece;
      ASSERT_EQ(again, c);
      text += c;
      if (hr == S_OK) break;
    }
    EXPECT_EQ(text, "ab,cd") << piece;
  }
}

TEST_F(InstrBuffer, ReadWithFlushDropsTheRestOfTheMessage) {
  device.piece = 4;
  device.Reply("1,2,3,4,5\n");
  device.Reply("9\n");
  char two[2];
  LONG actual = 0;
  EXPECT_EQ(buffer.Read(two, 2, &actual, true), S_OK);
  EXPECT_EQ(std::string(two, 2), "1,");
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("9"), std::string(".")));
  // At the end of a message FlushRead reads nothing.
  std::size_t reads = device.readCounts.size();
  EXPECT_EQ(buffer.FlushRead(), S_OK);
  EXPECT_EQ(device.readCounts.size(), reads);
  EXPECT_EQ(buffer.Read(static_cast<char*>(nullptr), 1, nullptr, false), kNullPointer);
}

TEST_F(InstrBuffer, ReadIntoBstrAndSafeArray) {
  device.Reply("abcd\n");
  SafeArrayPtr array;
  EXPECT_EQ(buffer.ReadSafeArray(array.Out(), 10, false), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(array.Get(), 1, &upper);
  EXPECT_EQ(upper, 3);
  device.Reply("xyz\n");
  BSTR text = nullptr;
  EXPECT_EQ(buffer.ReadBstr(&text, 2, false), kMoreData);
  EXPECT_EQ(SysStringByteLen(text), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 2), "xy");
  SysFreeString(text);
  EXPECT_EQ(buffer.ReadBstr(nullptr, 2, false), kNullPointer);
  EXPECT_EQ(buffer.ReadSafeArray(nullptr, 2, false), kNullPointer);
}

TEST_F(InstrBuffer, ExactCountsTakeTheTerminatorAsData) {
  device.termCharEnabled = true;
  device.piece = 5;
  device.Reply("#15ab\ncd\n");
  char c;
  for (int i = 0; i < 3; ++i) buffer.ReadChar(&c);
  BYTE data[8] = {};
  LONG actual = 0;
  // Two bytes are buffered; the rest comes straight from the device, with
  // the termination character switched off meanwhile. Only the terminator
  // follows, which a look-ahead finds: the data ended the message.
  EXPECT_EQ(buffer.ReadCounted(data, 5, &actual, kMoreData), S_OK);
  EXPECT_EQ(actual, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "ab\ncd");
  EXPECT_EQ(device.termCharSwitches, (std::vector<bool>{false, true}));
  EXPECT_TRUE(device.termCharEnabled);
  EXPECT_FALSE(buffer.HasUnreadInput());

  // Raw data of no known length end where the device ends the message,
  // here at the termination character, which they include.
  device.Reply("#15ab\ncd\n");
  for (int i = 0; i < 3; ++i) buffer.ReadChar(&c);
  EXPECT_EQ(buffer.ReadRaw(data, 5, &actual, false), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), actual), "ab\n");
  EXPECT_EQ(device.termCharSwitches.size(), 2u) << "the setting stays";
  EXPECT_EQ(ReadMessage().first, "cd");
}

TEST_F(InstrBuffer, ReadRawStopsAtTheEndOfTheMessage) {
  device.Reply("#0hello\n");
  device.Reply("next\n");
  char c;
  buffer.ReadChar(&c);
  buffer.ReadChar(&c);
  BYTE data[10] = {};
  LONG actual = 0;
  std::size_t reads = device.readCounts.size();
  EXPECT_EQ(buffer.ReadRaw(data, 10, &actual, false), S_OK);
  EXPECT_EQ(actual, 6);  // "hello" and the terminator: raw data are not stripped
  EXPECT_EQ(device.readCounts.size(), reads) << "no device read for a message that has ended";
  // With nothing buffered the next raw read starts the next message.
  EXPECT_EQ(buffer.ReadRaw(data, 3, &actual, false), kMoreData);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "nex");
  EXPECT_EQ(ReadMessage(), std::make_pair(std::string("t"), std::string(".")));
  // A raw read that leaves only the terminator ends the message.
  device.Reply("xy\n");
  buffer.ReadChar(&c);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(buffer.ReadRaw(data, 1, &actual, false), S_OK);
}

// A counted read behind a text read that ended the message: after a soft
// end (the termination character stopped the device read) the terminator
// taken there is the data's first byte; after END nothing follows.
TEST_F(InstrBuffer, ReadCountedGoesOnOnlyAfterASoftEnd) {
  device.termCharEnabled = true;
  device.Reply("#13\nab\n");
  char c;
  for (HRESULT hr : {kMoreData, kMoreData, S_OK}) EXPECT_EQ(buffer.ReadChar(&c), hr);
  EXPECT_TRUE(buffer.EndedSoftly());
  BYTE data[8] = {};
  LONG actual = 0;
  EXPECT_EQ(buffer.ReadCounted(data, 3, &actual, S_OK), S_OK) << "the terminator behind the data ends the message";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), actual), "\nab");
  EXPECT_FALSE(buffer.HasUnreadInput());
  EXPECT_TRUE(device.termCharEnabled);

  device.termCharEnabled = false;
  device.Reply("#13");
  device.Reply("next\n");
  for (HRESULT hr : {kMoreData, kMoreData, S_OK}) EXPECT_EQ(buffer.ReadChar(&c), hr);
  EXPECT_FALSE(buffer.EndedSoftly());
  std::size_t reads = device.readCounts.size();
  EXPECT_EQ(buffer.ReadCounted(data, 3, &actual, S_OK), S_OK);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(device.readCounts.size(), reads) << "nothing is read after END";
  EXPECT_EQ(ReadMessage().first, "next");
  EXPECT_EQ(buffer.ReadCounted(nullptr, 3, &actual, kMoreData), kNullPointer);
}

// A reader that failed part way ends its message: what is left goes,
// from the buffer and from the device, and the next message reads whole.
TEST_F(InstrBuffer, EndReplyAfterFailureEndsTheMessageTheReaderStoppedIn) {
  device.piece = 2;
  device.Reply("abc,5\n");
  device.Reply("7\n");
  char c = 0;
  EXPECT_EQ(buffer.ReadChar(&c), kMoreData);
  EXPECT_EQ(buffer.UngetChar(), S_OK);  // as a number reader gives 'a' back
  EXPECT_EQ(EndReplyAfterFailure(buffer), S_OK);
  EXPECT_FALSE(buffer.HasUnreadInput());
  EXPECT_EQ(ReadMessage().first, "7");
}

// After a device read that failed (a time-out part way through a reply)
// nothing more is read: the rest belongs to the transfer that failed.
TEST_F(InstrBuffer, EndReplyAfterAFailedDeviceReadReadsNothing) {
  device.piece = 2;
  device.failReadAt = 1;
  device.Reply("1234\n");
  char text[8];
  LONG actual = 0;
  EXPECT_EQ(buffer.Read(text, 6, &actual, false), FakeDevice::kTimeout);
  std::size_t reads = device.readCounts.size();
  EXPECT_EQ(EndReplyAfterFailure(buffer), S_OK);
  EXPECT_EQ(device.readCounts.size(), reads);
  EXPECT_FALSE(buffer.HasUnreadInput());
  // The next read starts a new message.
  EXPECT_EQ(ReadMessage().first, "34");
}

// Once a block's header announced its length, FlushRead skips the data by
// it: line feeds inside them do not end the flush on a socket. Data taken
// by counted reads count down; any other read of them makes the flush
// fall back to the end of the message, so that it never waits for data
// that were already read.
TEST_F(InstrBuffer, FlushReadSkipsAnnouncedBlockDataByTheirLength) {
  device.termCharEnabled = true;
  BYTE data[8];
  LONG actual = 0;
  // The header read and announced, `readSome` run, then the flush: the next
  // message reads whole.
  auto flushAfter = [&](const char* reply, auto readSome) {
    device.Reply(reply);
    device.Reply("next\n");
    char c;
    for (int i = 0; i < 3; ++i) buffer.ReadChar(&c);
    buffer.ExpectCountedData(5);
    readSome();
    EXPECT_EQ(buffer.FlushRead(), S_OK) << reply;
    EXPECT_EQ(ReadMessage().first, "next") << reply;
  };
  flushAfter("#15a\nb\nc\n", [] {});
  flushAfter("#15a\nb\nc\n", [&] { EXPECT_EQ(buffer.ReadCounted(data, 2, &actual, kMoreData), kMoreData); });
  flushAfter("#15abcde\n", [&] { EXPECT_EQ(buffer.Read(data, 5, &actual, false), S_OK); });
}

TEST_F(InstrBuffer, FlushWriteAddsTheTerminatorOnce) {
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  EXPECT_TRUE(device.sent.empty());
  EXPECT_EQ(buffer.WriteString("VOLT 5", nullptr, false), S_OK);
  EXPECT_TRUE(device.sent.empty());
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(buffer.WriteString("VOLT 5\n", nullptr, true), S_OK);
  ASSERT_EQ(device.sent.size(), 2u);
  EXPECT_EQ(device.sent[0].bytes, "VOLT 5\n");
  EXPECT_TRUE(device.sent[0].end);
  EXPECT_EQ(device.sent[1].bytes, "VOLT 5\n");
  ASSERT_EQ(buffer.SetWriteTerminator("\r\n"), S_OK);
  EXPECT_EQ(buffer.WriteString("A", nullptr, true), S_OK);
  EXPECT_EQ(device.sent[2].bytes, "A\r\n");
}

TEST_F(InstrBuffer, FullBuffersGoOutWithoutTerminatorAndEnd) {
  std::string data(10000, 'd');
  LONG written = 0;
  EXPECT_EQ(buffer.Write(reinterpret_cast<const BYTE*>(data.data()), 10000, &written, true), S_OK);
  EXPECT_EQ(written, 10000);
  ASSERT_EQ(device.sent.size(), 3u);
  EXPECT_EQ(device.sent[0].bytes.size(), 4096u);
  EXPECT_FALSE(device.sent[0].end);
  EXPECT_EQ(device.sent[1].bytes.size(), 4096u);
  EXPECT_FALSE(device.sent[1].end);
  EXPECT_EQ(device.sent[2].bytes, std::string(1808, 'd') + "\n");
  EXPECT_TRUE(device.sent[2].end);
  EXPECT_TRUE(device.sendEnd) << "END is switched on again";
}

// A message that fills whole buffers exactly ends as any other: its last
// bytes wait in the buffer for its end and go with the terminator and END;
// the full buffers before them go without. So whether it is written at
// once, flushed afterwards, or byte by byte; and where a flush without END
// sent all of it, the flush with END that follows sends its end alone.
class WriteBufferBoundary : public InstrBuffer, public ::testing::WithParamInterface<LONG> {};

TEST_P(WriteBufferBoundary, MessageEndsWithItsLastBytes) {
  const LONG n = GetParam();
  const std::string data(static_cast<std::size_t>(n), 'd');
  const auto* bytes = reinterpret_cast<const BYTE*>(data.data());
  const struct {
    const char* name;
    std::function<HRESULT()> write;
    bool endApart;  // the end goes in a write of its own
  } ways[] = {
      {"at once", [&] { return buffer.Write(bytes, n, nullptr, true); }, false},
      {"then flushed",
       [&] {
         HRESULT hr = buffer.Write(bytes, n, nullptr, false);
         return FAILED(hr) ? hr : buffer.FlushWrite(true);
       },
       false},
      {"byte by byte",
       [&] {
         HRESULT hr = S_OK;
         for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = buffer.WriteChar('d', i + 1 == n);
         return hr;
       },
       false},
      {"flushed without END, then ended",
       [&] {
         HRESULT hr = buffer.Write(bytes, n, nullptr, false);
         if (SUCCEEDED(hr)) hr = buffer.FlushWrite(false);
         return FAILED(hr) ? hr : buffer.FlushWrite(true);
       },
       true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    device.sent.clear();
    ASSERT_EQ(way.write(), S_OK);
    const std::size_t parts = (static_cast<std::size_t>(n) + 4095) / 4096;
    const std::size_t writes = parts + (way.endApart ? 1 : 0);
    ASSERT_EQ(device.sent.size(), writes);
    for (std::size_t i = 0; i + 1 < parts; ++i) {
      EXPECT_EQ(device.sent[i].bytes.size(), 4096u);
      EXPECT_FALSE(device.sent[i].end);
    }
    const std::string last(static_cast<std::size_t>(n) - 4096 * (parts - 1), 'd');
    if (way.endApart) {
      EXPECT_EQ(device.sent[parts - 1].bytes, last);
      EXPECT_FALSE(device.sent[parts - 1].end);
      EXPECT_EQ(device.sent.back().bytes, "\n");
    } else {
      EXPECT_EQ(device.sent.back().bytes, last + "\n");
    }
    EXPECT_TRUE(device.sent.back().end);
    EXPECT_EQ(buffer.FlushWrite(true), S_OK);
    EXPECT_EQ(device.sent.size(), writes) << "after its end, an empty buffer sends nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, WriteBufferBoundary, ::testing::Values(1, 4095, 4096, 4097, 8192, 12288));

// Where a flush without END sent the bytes of a message so far, the flush
// with END that finds the buffer empty ends it: the terminator where the
// message's text does not end with it (a block's data never do), END
// alone in a write of no bytes where it does. What drops the message
// (a call taken back after it went out in part, a failed flush, a device
// clear) drops its end too; a new write buffer first ends it.
TEST_F(InstrBuffer, AFlushWithEndEndsAMessageThatWentOutUnended) {
  const std::string full(4097, 'd');
  const BYTE blockData[] = {1, '\n'};
  auto text = [&](const char* t) { return buffer.WriteString(t, nullptr, false); };
  const struct {
    const char* name;
    std::function<void()> before;  // runs before the final FlushWrite(true)
    std::vector<std::pair<std::string, bool>> sent;
  } cases[] = {
      {"text",
       [&] {
         text("VOLT 5");
         buffer.FlushWrite(false);
       },
       {{"VOLT 5", false}, {"\n", true}}},
      {"text that ends with the terminator",
       [&] {
         text("VOLT 5\n");
         buffer.FlushWrite(false);
       },
       {{"VOLT 5\n", false}, {"", true}}},
      {"block data that end with a line feed",
       [&] {
         text("#12");
         buffer.WriteBlockData(blockData, 2, nullptr, false);
         buffer.FlushWrite(false);
       },
       {{"#12\x01\n", false}, {"\n", true}}},
      {"in two flushes",
       [&] {
         text("VOLT");
         buffer.FlushWrite(false);
         text(" 5");
         buffer.FlushWrite(false);
       },
       {{"VOLT", false}, {" 5", false}, {"\n", true}}},
      {"nothing went out", [&] { buffer.FlushWrite(false); }, {}},
      {"the message ended",
       [&] {
         buffer.WriteString("A", nullptr, true);
         buffer.FlushWrite(false);
       },
       {{"A\n", true}}},
      {"taken back after going out in part",
       [&] {
         WriteTakeBack takeBack(&buffer);
         buffer.Write(reinterpret_cast<const BYTE*>(full.data()), 4097, nullptr, false);
         takeBack.Result(E_FAIL);
       },
       {{std::string(4096, 'd'), false}}},
      {"a failed flush",
       [&] {
         text("VOLT");
         buffer.FlushWrite(false);
         text(" 5");
         device.failWritesFrom = 1;
         buffer.FlushWrite(false);
         device.failWritesFrom = -1;
       },
       {{"VOLT", false}}},
      {"a device clear",
       [&] {
         text("VOLT");
         buffer.FlushWrite(false);
         text(" 5");
         buffer.DiscardWrite();
       },
       {{"VOLT", false}}},
      {"a new write buffer",
       [&] {
         text("VOLT 5");
         buffer.FlushWrite(false);
         buffer.SetBufferSize(1, 4096);
       },
       {{"VOLT 5", false}, {"\n", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.sent.clear();
    c.before();
    EXPECT_EQ(buffer.FlushWrite(true), S_OK);
    std::vector<std::pair<std::string, bool>> sent;
    for (const auto& s : device.sent) sent.emplace_back(s.bytes, s.end);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(buffer.FlushWrite(true), S_OK);
    EXPECT_EQ(device.sent.size(), c.sent.size()) << "once ended, nothing more goes";
  }
}

TEST_F(InstrBuffer, FailedWriteDropsItsText) {
  device.failWritesFrom = 0;
  EXPECT_EQ(buffer.WriteString("BAD", nullptr, true), FakeDevice::kWriteFailure);
  device.failWritesFrom = -1;
  EXPECT_EQ(buffer.WriteString("GOOD", nullptr, true), S_OK);
  ASSERT_EQ(device.sent.size(), 1u);
  EXPECT_EQ(device.sent[0].bytes, "GOOD\n");

  // Sent short: message 42 with the counts, and the rest is dropped.
  device.shortBy = 2;
  EXPECT_EQ(buffer.WriteString("VOLT 5", nullptr, true), kIoGeneral);
  EXPECT_EQ(reporter.reports.back().detail,
            "Flush of formatted I/O write buffer only successfully sent 5 of 7 bytes to the device.");
  device.shortBy = 0;
  EXPECT_EQ(buffer.WriteString("X", nullptr, true), S_OK);
  EXPECT_EQ(device.sent.back().bytes, "X\n");
}

TEST_F(InstrBuffer, FailedIntermediateFlushStopsTheWrite) {
  device.failWritesFrom = 1;
  std::string data(10000, 'd');
  LONG written = -1;
  EXPECT_EQ(buffer.Write(reinterpret_cast<const BYTE*>(data.data()), 10000, &written, true),
            FakeDevice::kWriteFailure);
  EXPECT_EQ(written, 4096) << "what really went out";
  ASSERT_EQ(device.sent.size(), 1u);
  EXPECT_FALSE(device.sent[0].end);
  device.failWritesFrom = -1;
  EXPECT_EQ(buffer.WriteString("OK", nullptr, true), S_OK);
  EXPECT_EQ(device.sent.back().bytes, "OK\n");
}

TEST_F(InstrBuffer, WriteSafeArrayChecksTheArray) {
  SafeArrayPtr bytes(test::MakeVector<BYTE>(VT_UI1, {'a', 'b', 'c'}));
  SafeArrayPtr longs(test::MakeVector<std::int32_t>(VT_I4, {1}));
  LONG written = 0;
  EXPECT_EQ(buffer.WriteSafeArray(bytes.Get(), 2, &written, true), S_OK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(device.AllSent(), "ab\n");
  EXPECT_EQ(buffer.WriteSafeArray(bytes.Get(), 4, &written, true), E_INVALIDARG);
  EXPECT_EQ(buffer.WriteSafeArray(longs.Get(), 1, &written, true), kInvalidValue);
  EXPECT_EQ(reporter.reports.back().detail, "SAFEARRAY was not of the expected type.");
  EXPECT_EQ(buffer.WriteSafeArray(nullptr, 1, &written, true), kNullPointer);
  EXPECT_EQ(reporter.reports.back().inserts, (std::vector<std::string>{"TestMethod", "SAFEARRAY is NULL."}));
  EXPECT_EQ(device.AllSent(), "ab\n");
}

TEST_F(InstrBuffer, BufferSizes) {
  LONG size = 0;
  EXPECT_EQ(buffer.GetReadBufferSize(&size), S_OK);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(buffer.GetWriteBufferSize(nullptr), E_POINTER);
  EXPECT_EQ(buffer.SetBufferSize(3, 1024), S_OK);
  EXPECT_EQ(buffer.GetWriteBufferSize(&size), S_OK);
  EXPECT_EQ(size, 4096);
  buffer.WriteString("PENDING", nullptr, false);
  EXPECT_EQ(buffer.SetBufferSize(2, 16), S_OK);
  EXPECT_EQ(device.AllSent(), "PENDING\n") << "pending output goes out with END first";
  device.Reply("0123456789abcdefXYZ\n");
  char c;
  buffer.ReadChar(&c);
  EXPECT_EQ(device.readCounts.back(), 16);
  EXPECT_EQ(buffer.SetBufferSize(0, 0), E_INVALIDARG);
  EXPECT_TRUE(buffer.GetSwapBytes());
}

TEST_F(InstrBuffer, PrintfSendsAtLineFeedsAndDropsFailedCommands) {
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "SYST:CONF:PHOLD INF\n"), S_OK);
  ASSERT_EQ(device.sent.size(), 1u);
  EXPECT_EQ(device.sent[0].bytes, "SYST:CONF:PHOLD INF\n");
  EXPECT_TRUE(device.sent[0].end);
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "VOLT %d", 5), S_OK);
  EXPECT_EQ(device.sent.size(), 1u) << "no line feed: the text waits for the flush";
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(device.sent.back().bytes, "VOLT 5\n");
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "VOLT %d;%s", 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "CURR 2\n"), S_OK);
  EXPECT_EQ(device.sent.back().bytes, "CURR 2\n");
  std::string block = "#13";
  block += '\0';
  block += "\x01\n";
  const BYTE data[] = {0, 1, '\n'};
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "%3b", data), S_OK);
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(device.sent.back().bytes, block + "\n") << "a block's last byte never ends the message";
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "%3y", data), S_OK);
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  EXPECT_EQ(device.sent.back().bytes, std::string("\0\1\n\n", 4)) << "nor does raw binary data's";
  // Multi-byte block elements go most significant byte first while the
  // swap flag is set (as after every open), as stored once it is cleared.
  const std::int16_t shorts[] = {1, 2};
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "%2hb\n", shorts), S_OK);
  EXPECT_EQ(device.sent.back().bytes, std::string("#14\0\1\0\2\n", 8));
  buffer.SetSwapBytes(false);
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "%2hb\n", shorts), S_OK);
  EXPECT_EQ(device.sent.back().bytes, std::string("#14\1\0\2\0\n", 8));
}

// A command taken back after its block data went into the buffer takes
// the block's mark back with it: the next command's text, which ends with
// the terminator, goes out ended by it alone, not with a second one as
// though its line feed were a block's data.
TEST_F(InstrBuffer, BlockDataTakenBackLeaveTheNextCommandsTerminatorAsText) {
  const BYTE data[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "DATA %8b;%s", data, nullptr), E_INVALIDARG);
  EXPECT_TRUE(device.sent.empty()) << "nothing of the failed command goes out";
  EXPECT_EQ(CFormattedIo::PrintfArgs(&buffer, nullptr, "A\n"), S_OK);
  ASSERT_EQ(device.sent.size(), 1u);
  EXPECT_EQ(device.sent[0].bytes, "A\n");
  EXPECT_TRUE(device.sent[0].end);
}

}  // namespace
}  // namespace mezt48
