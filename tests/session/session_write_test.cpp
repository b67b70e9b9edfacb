// Writes: the exact bytes and END flags the instrument receives from the
// printf, text, number, list and block writes, and their refusals.
#include <functional>

#include "session_test_support.h"

namespace mezt48 {
namespace {

using test::Sent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of the table below: an operation, and every device write it must cause. An empty
// `expected` is a check as well, namely that the text stayed in the buffer or that there was
// nothing to send.
struct WriteCase {
  const char* name;
  std::function<HRESULT(CVisaComSession&)> run;
  std::vector<Sent> expected;  // device writes after the operation (and a FlushWrite(true) when `flush`)
  // Set for operations that leave text buffered or a message open, so that the row can show what
  // the closing flush adds.
  bool flush = false;
  // True sends block elements with the most significant byte first, false in host order: the SHORT
  // 1 goes out as 00 01 or as 01 00.
  bool swap = true;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.name; }

// The fixture serves the parameterized test and the plain TEST_F tests further down. Those have no
// parameter, so they must not call GetParam().
class WriteOps : public test::ScriptedSession, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteOps, SendExactBytesAndEnd) {
  const WriteCase& c = GetParam();
  // Set before the operation runs, as it decides the byte order of the blocks written there.
  session.SetSwapBytes(c.swap);
  ASSERT_EQ(c.run(session), S_OK);
  if (c.flush) {
    ASSERT_EQ(session.FlushWrite(true, -2), S_OK);
  }
  // Compares number, order, bytes and END flag of the writes, so text split differently over two
  // writes fails even if the joined bytes agree.
  EXPECT_THAT(Writes(), ElementsAreArray(c.expected));
}

const std::string kEnd = "\n";
// Ends in 0A, the same byte as the terminator, to show that data which merely looks like a line
// end does not count as one.
const BYTE kBytes[] = {1, 2, 0x0A};
const SHORT kShorts[] = {1, 2};
// In host order the block would end in 00; only after swapping does it end in 0A. The row using it
// shows that the terminator is still added after the swapped bytes.
const SHORT kLineFeedShort[] = {0x000A};  // most significant byte first: 00 0A
const LONG kLongs[] = {1, 2, 3};
// Used with a count of 0, so it supplies only a type and a valid pointer.
const double kHalf[] = {0.5};

// In text a final line feed counts as the terminator and is not doubled: "*RST" and "*RST\n" both
// go out as "*RST\n". After a block one is added regardless of the last data byte. A block header
// is "#", the number of length digits, then the length, so two SHORTs give "#14" and an empty
// block "#10". Literals with zero bytes need an explicit length. The row names become test names
// and must therefore be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Session, WriteOps,
    ::testing::Values(
        WriteCase{"PrintfSendsOneMessage", [](auto& s) { return s.Printf("VOLT %d", 5); }, {{"VOLT 5\n", true}}},
        WriteCase{"PrintfNoPollKeepsTheText", [](auto& s) { return s.PrintfNoPoll("VOLT %d", 5); }, {}},
        WriteCase{"PrintfNoPollThenFlush", [](auto& s) { return s.PrintfNoPoll("VOLT %d", 5); },
                  {{"VOLT 5\n", true}}, true},
        WriteCase{"PrintfNoPollLineFeedSendsAtOnce",
                  [](auto& s) { return s.PrintfNoPoll("SYST:CONF:PHOLD INF\n"); },
                  {{"SYST:CONF:PHOLD INF\n", true}}},
        WriteCase{"WriteStringAddsTheTerminator",
                  [](auto& s) { return s.WriteString("*RST", true, -2); }, {{"*RST\n", true}}},
        WriteCase{"WriteStringKeepsAnEndingTerminator",
                  [](auto& s) { return s.WriteString(std::string("*RST\n"), true, -2); }, {{"*RST\n", true}}},
        WriteCase{"WriteStringObjectKeepsZeros",
                  [](auto& s) { return s.WriteString(std::string("A\0B", 3), true, -2); },
                  {{std::string("A\0B\n", 4), true}}},
        WriteCase{"WriteStringBstr",
                  [](auto& s) {
                    // The micro sign is the two bytes C2 B5 in UTF-8. The row checks that they
                    // come back unchanged after the detour through a BSTR.
                    BStr b(std::string_view("\xC2\xB5V"));
                    return s.WriteString(b.Get(), true, -2);
                  },
                  {{"\xC2\xB5V\n", true}}},
        WriteCase{"EmptyStringSendsNothing", [](auto& s) { return s.WriteString("", true, -2); }, {}},
        WriteCase{"WriteStringWithoutEndWaits", [](auto& s) { return s.WriteString("VOLT ", false, -2); },
                  {{"VOLT \n", true}}, true},
        WriteCase{"WriteCommandNumberDouble",
                  [](auto& s) { return s.WriteCommandNumber(std::string("VOLT "), 1.5, true, -2); },
                  {{"VOLT 1.500000\n", true}}},
        WriteCase{"WriteNumberByteIsUnsigned", [](auto& s) { return s.WriteNumber(BYTE{200}, true, -2); },
                  {{"200\n", true}}},
        WriteCase{"WriteNumberShort", [](auto& s) { return s.WriteNumber(SHORT{-5}, true, -2); }, {{"-5\n", true}}},
        WriteCase{"WriteNumberFloat", [](auto& s) { return s.WriteNumber(2.5f, true, -2); }, {{"2.500000\n", true}}},
        WriteCase{"WriteListLong", [](auto& s) { return s.WriteList(kLongs, 3, ",", true, -2); }, {{"1,2,3\n", true}}},
        WriteCase{"WriteCommandListSafeArray",
                  [](auto& s) {
                    // The local holds the array until the write has returned. Each double is
                    // written with six decimals, as in 0.500000.
                    SafeArrayPtr a(test::MakeVector<double>(VT_R8, {0.5, -1.25}));
                    return s.WriteCommandList(std::string("LIST "), a.Get(), ";", true, -2);
                  },
                  {{"LIST 0.500000;-1.250000\n", true}}},
        WriteCase{"WriteListOfNoElementsEndsTheMessage",
                  [](auto& s) {
                    // Leaves "DATA" buffered. The list that follows has no elements but asks for
                    // the end, so it must still send what is waiting, whereas an empty string on
                    // its own sends nothing.
                    HRESULT hr = s.WriteString("DATA", false, -2);
                    return SUCCEEDED(hr) ? s.WriteList(kHalf, 0, ",", true, -2) : hr;
                  },
                  {{"DATA\n", true}}},
        WriteCase{"WriteIEEEBlockShortBigEndian", [](auto& s) { return s.WriteIEEEBlock(kShorts, 2, true, -2); },
                  {{std::string("#14\0\x01\0\x02\n", 8), true}}},
        WriteCase{"WriteIEEEBlockShortHostOrder", [](auto& s) { return s.WriteIEEEBlock(kShorts, 2, true, -2); },
                  {{std::string("#14\x01\0\x02\0\n", 8), true}}, false, false},
        WriteCase{"WriteIEEEBlockEmpty",
                  [](auto& s) { return s.WriteIEEEBlock(static_cast<const double*>(nullptr), 0, true, -2); },
                  {{"#10\n", true}}},
        WriteCase{"BlockEndingInTheTerminatorIsStillEnded",
                  [](auto& s) { return s.WriteCommandIEEEBlock(std::string("DATA "), kBytes, 3, true, -2); },
                  {{"DATA #13\x01\x02\n\n", true}}},
        WriteCase{"SwappedBlockEndingInTheTerminatorIsStillEnded",
                  [](auto& s) { return s.WriteIEEEBlock(kLineFeedShort, 1, true, -2); },
                  {{std::string("#12\0\n\n", 6), true}}},
        WriteCase{"BlockFlushedWithoutEndIsEndedByTheFlush",
                  [](auto& s) {
                    // The first flush sends the block without END, and its last byte 0A is data.
                    // The message is therefore still open, and the closing flush has to send a
                    // line feed of its own with END, although the buffer is empty by then.
                    HRESULT hr = s.WriteCommandIEEEBlock(std::string("DATA "), kBytes, 3, false, -2);
                    return SUCCEEDED(hr) ? s.FlushWrite(false, -2) : hr;
                  },
                  {{"DATA #13\x01\x02\n", false}, {"\n", true}}, true},
        WriteCase{"TextFlushedWithoutEndIsEndedByTheFlush",
                  [](auto& s) {
                    // The same rule for text: "VOLT 5" is already out, so the closing flush sends
                    // just the terminator with END.
                    HRESULT hr = s.WriteString("VOLT 5", false, -2);
                    return SUCCEEDED(hr) ? s.FlushWrite(false, -2) : hr;
                  },
                  {{"VOLT 5", false}, {"\n", true}}, true},
        WriteCase{"ADeviceClearDropsTheMessageAndItsEnd",
                  [](auto& s) {
                    // "VOLT" has reached the instrument without END and " 5" is still buffered
                    // when Clear() runs. Clearing drops the buffered part and also forgets the
                    // open message; otherwise the closing flush would send a stray line feed.
                    HRESULT hr = s.WriteString("VOLT", false, -2);
                    if (SUCCEEDED(hr)) hr = s.FlushWrite(false, -2);
                    if (SUCCEEDED(hr)) hr = s.WriteString(" 5", false, -2);
                    return SUCCEEDED(hr) ? s.Clear() : hr;
                  },
                  {{"VOLT", false}}, true},
        WriteCase{"WriteIEEEBlockSafeArrayDoubles",
                  [](auto& s) {
                    // 1.0 is 3F F0 followed by six zero bytes when the most significant byte comes
                    // first. With three header bytes and the terminator that makes the 12 bytes
                    // expected.
                    SafeArrayPtr a(test::MakeVector<double>(VT_R8, {1.0}));
                    return s.WriteIEEEBlock(a.Get(), true, -2);
                  },
                  {{std::string("#18\x3F\xF0\0\0\0\0\0\0\n", 12), true}}},
        WriteCase{"WriteBytesEndsTheMessage", [](auto& s) { return s.WriteBytes(kBytes, 2, nullptr, true, -2); },
                  {{"\x01\x02\n", true}}},
        WriteCase{"WriteChar", [](auto& s) { return s.WriteChar('X', true, -2); }, {{"X\n", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// 10000 bytes leave as 4096 + 4096 + 1808. Only the last piece carries END, because END on an
// earlier one would tell the instrument that the message was complete.
TEST_F(WriteOps, LongWritesGoOutInBufferFullsWithoutEnd) {
  std::string data(10000, 'd');
  LONG written = 0;
  ASSERT_EQ(session.WriteBytes(reinterpret_cast<const BYTE*>(data.data()), 10000, &written, true, -2), S_OK);
  // Counts the caller's bytes only; the line feed added at the end is not included.
  EXPECT_EQ(written, 10000);
  EXPECT_THAT(Writes(), ElementsAre(Sent{std::string(4096, 'd'), false}, Sent{std::string(4096, 'd'), false},
                                    Sent{std::string(1808, 'd') + "\n", true}));
}

// Opens the session a second time without closing it first. If the buffer survived, the instrument
// would receive "VOLT 5*CLS" as one command.
TEST_F(WriteOps, OpenAgainDropsUnsentText) {
  ASSERT_EQ(session.PrintfNoPoll("VOLT %d", 5), S_OK);
  ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
  ASSERT_EQ(session.WriteString("*CLS", true, -2), S_OK);
  EXPECT_THAT(Writes(), ElementsAre(Sent{"*CLS\n", true}));
}

struct RefusedWrite {
  const char* name;
  std::function<HRESULT(CVisaComSession&)> run;
  HRESULT expected;
  // The id of the last report, or 0 when the call is refused by its return code alone, as for a
  // count beyond the array.
  LONG message;
  std::string detail;
};

TEST_F(WriteOps, RefusalsSendNothingAndLeaveNothingBehind) {
  const RefusedWrite cases[] = {
      {"BstrList",
       [](auto& s) {
         // Strings cannot go out as a list of numbers. The command text "LIST " belongs to the
         // refused call and must not stay buffered either.
         SafeArrayPtr a(test::MakeBstrVector({"a"}));
         return s.WriteCommandList(std::string("LIST "), a.Get(), ",", true, -2);
       },
       test::kInvalidValue, 8, ""},
      {"BstrBlock",
       [](auto& s) {
         SafeArrayPtr a(test::MakeBstrVector({"a"}));
         return s.WriteCommandIEEEBlock(std::string("DATA "), a.Get(), true, -2);
       },
       test::kInvalidValue, 8, ""},
      {"CountBeyondTheArray",
       [](auto& s) {
         // Asks for 3 bytes from an array of 2. The call is refused as a whole; the two existing
         // bytes are not sent.
         SafeArrayPtr a(test::MakeVector<BYTE>(VT_UI1, {1, 2}));
         return s.WriteBytes(a.Get(), 3, nullptr, true, -2);
       },
       E_INVALIDARG, 0, ""},
      {"NullText", [](auto& s) { return s.WriteString(static_cast<const char*>(nullptr), true, -2); },
       test::kNullPointer, 22, ""},
      {"NullBytes", [](auto& s) { return s.WriteBytes(static_cast<const BYTE*>(nullptr), 2, nullptr, true, -2); },
       test::kNullPointer, 22, ""},
      {"NullListValues",
       [](auto& s) { return s.WriteList(static_cast<const LONG*>(nullptr), 2, ",", true, -2); },
       test::kNullPointer, 22, ""},
      {"BufferSizeBelowOne", [](auto& s) { return s.SetBufferSize(1, 0); }, E_INVALIDARG, 0, ""},
  };
  for (const RefusedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    // LastMessage() would otherwise return the id of an earlier case for those that expect 0.
    reporter.reports.clear();
    EXPECT_EQ(c.run(session), c.expected);
    EXPECT_EQ(LastMessage(), c.message);
    // Nothing was sent and nothing of the refused command waits in the buffer.
    ASSERT_EQ(session.WriteString("*OPC", true, -2), S_OK);
    EXPECT_THAT(Writes(), ElementsAre(Sent{"*OPC\n", true}));
    // Writes() covers everything since the last clearing, so the probe must be removed before the
    // next case.
    dev->ClearLog();
  }
}

// A write that fails takes back only what it buffered: the text an
// earlier call left unsent goes out whole with the next flush.
TEST_F(WriteOps, AFailedWriteLeavesWhatEarlierCallsBuffered) {
  // Stays in the buffer as "VOLT 5;" while the next two calls fail.
  ASSERT_EQ(session.PrintfNoPoll("VOLT %d;", 5), S_OK);
  // The null text for %s makes the whole call fail, including "CURR 1;", which would be valid by
  // itself.
  EXPECT_EQ(session.PrintfNoPoll("CURR %d;%s", 1, nullptr), E_INVALIDARG);
  SafeArrayPtr texts(test::MakeBstrVector({"a"}));
  // Fails while text of an earlier call is waiting, so removing "LIST " must stop exactly where
  // that text ends. Emptying the buffer would lose "VOLT 5;".
  EXPECT_EQ(session.WriteCommandList(std::string("LIST "), texts.Get(), ",", false, -2), test::kInvalidValue);
  ASSERT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_THAT(Writes(), ElementsAre(Sent{"VOLT 5;\n", true}));
}

// The inserts give the function the caller used, the parameter and the array type, in that order.
TEST_F(WriteOps, UnknownArrayTypeNamesTheListWrite) {
  SafeArrayPtr a(test::MakeBstrVector({"a"}));
  EXPECT_EQ(session.WriteList(a.Get(), ",", true, -2), test::kInvalidValue);
  // An assertion, because the next check indexes the first report. It also makes sure that the
  // failure is reported once and not again on the way out.
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_THAT(reporter.reports[0].inserts,
              ElementsAre("Unknown type of array passed to WriteList function.", "pszValues", "<Unknown Array Type>"));
}

// The instrument's own code reaches the caller as it is, not turned into a general I/O error, and
// a failed write is not followed by a status poll.
TEST_F(WriteOps, DeviceFailuresComeBackUnchanged) {
  dev->FailNextWrite(VISA_E_IO);
  EXPECT_EQ(session.Printf("VOLT %d", 5), VISA_E_IO);
  EXPECT_EQ(poller.polls, 0);
  ASSERT_EQ(session.WriteString("*OPC", true, -2), S_OK);
  // Looks at the last write only, so it does not matter whether the failed one is listed in the
  // log.
  EXPECT_EQ(Writes().back(), (Sent{"*OPC\n", true})) << "the failed command's text does not go out again";
}

}  // namespace
}  // namespace mezt48
