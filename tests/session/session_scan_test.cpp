// The reads over the scanf engine: numbers narrowed into their element,
// number lists, the scanf and query forms; the node's query operations.
#include <functional>

#include "core/melcaro_zt48.h"
#include "session_test_support.h"

namespace mezt48 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Uses the base fixture unchanged, so these tests read through `session`, and `poller` and
// `reporter` see what that session does. Leftover() queues a marker message on each call. When it
// returns "<next>" the marker has been used up. When it returns a real rest, the marker still
// waits in front of whatever is queued later.
class ScanReads : public test::ScriptedSession {};

// ---------------------------------------------------------------------------
// Numbers, lists, scanf and queries

struct NumberCase {
  const char* reply;
  std::function<HRESULT(CVisaComSession&, std::string*)> read;  // the stored value as text
  HRESULT expected;
  // Text from std::to_string, so floating-point rows show six decimals: 15 is written as
  // "15.000000", while the integer types give "-3".
  std::string value;
  // Empty for a row that must succeed, because LastDetail() returns an empty string when nothing
  // was reported.
  std::string detail;
};

// Hides the element type behind one signature so that a single table can mix BYTE, SHORT, LONG,
// float and double rows. The text is filled in after a failed read too: a refused row has to give
// back the starting value 9, which shows that the target was left untouched.
template <class T>
std::function<HRESULT(CVisaComSession&, std::string*)> ReadAs(T initial) {
  // Captured by value because the returned function runs long after ReadAs has returned.
  return [initial](CVisaComSession& s, std::string* text) {
    T v = initial;
    HRESULT hr = s.ReadNumberNoPoll(&v, true, -2);
    *text = std::to_string(v);
    return hr;
  };
}

// Fractions are cut toward zero (0.7 gives 0, -3.99 gives -3), but the range is judged on the
// number as received: -0.5 is refused for a BYTE although cutting it would give 0. The limits are
// tried on both sides, with -2147483648 accepted and 2147483648 refused for a LONG. For a float,
// 1E-40 is refused as underflow while the far smaller 1E-310 is accepted as 0.
TEST_F(ScanReads, NumbersAreNarrowedIntoTheirElement) {
  const NumberCase cases[] = {
      {"256", ReadAs<BYTE>(9), test::kIoGeneral, "9",
       "Overflow or underflow reading value of '2.560000e+02' into a BYTE."},
      {"0.7", ReadAs<BYTE>(9), S_OK, "0", ""},
      {"-0.5", ReadAs<BYTE>(9), test::kIoGeneral, "9",
       "Overflow or underflow reading value of '-5.000000e-01' into a BYTE."},
      {"-3.99", ReadAs<LONG>(9), S_OK, "-3", ""},
      {"32768", ReadAs<SHORT>(9), test::kIoGeneral, "9",
       "Overflow or underflow reading value of '3.276800e+04' into a short."},
      {"-2147483648", ReadAs<LONG>(9), S_OK, "-2147483648", ""},
      {"2147483648", ReadAs<LONG>(9), test::kIoGeneral, "9",
       "Overflow or underflow reading value of '2.147484e+09' into a long."},
      {"1E39", ReadAs<float>(9), test::kIoGeneral, "9.000000",
       "Overflow or underflow reading value of '1.000000e+39' into a single-precision float."},
      {"1E-40", ReadAs<float>(9), test::kIoGeneral, "9.000000",
       "Overflow or underflow reading value of '1.000000e-40' into a single-precision float."},
      {"1E-310", ReadAs<float>(9), S_OK, "0.000000", ""},
      {"1E300", ReadAs<double>(9), S_OK, std::to_string(1e300), ""},
      {"+1.5e1", ReadAs<double>(9), S_OK, "15.000000", ""},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.reply);
    // Without this, a row that expects no report would find the detail of an earlier failure.
    reporter.reports.clear();
    dev->QueueReply(c.reply);
    std::string value;
    EXPECT_EQ(c.read(session, &value), c.expected);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(LastDetail(), c.detail);
    // Holds for the refused rows too: an overflow must not leave part of its message for the next
    // read.
    EXPECT_EQ(Leftover(), "<next>");
  }
}

// With the flush argument false, reading "1,2" takes the 1 and leaves ",2" in place for a later
// read. The poll count stays 0 even though this is the form without NoPoll in its name.
TEST_F(ScanReads, NumberWithoutFlushLeavesTheRestAndDoesNotPoll) {
  dev->QueueReply("1,2");
  SHORT v = 0;
  EXPECT_EQ(session.ReadNumber(&v, false, -2), S_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(poller.polls, 0);
  EXPECT_EQ(Leftover(), ",2");
  dev->QueueReply("oops");
  EXPECT_EQ(session.ReadNumberNoPoll(&v, true, -2), E_UNEXPECTED);
}

// A list ends at the requested count, at the end of the message, or at a character that is not
// among the separators. "1;2" read with "," therefore gives the single value 1 and still succeeds.
TEST_F(ScanReads, NumberListsStopAtTheCountAndDropTheRest) {
  struct Case {
    const char* reply;
    LONG count;
    std::string separators;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"1,2,3", 2, ",", {1, 2}},
      {"1.5, 2.5 ,3", 5, ",", {1.5, 2.5, 3}},
      {"1 2 3", 5, " ", {1, 2, 3}},
      {"1;2", 5, ",", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    dev->QueueReply(c.reply);
    double values[5] = {};
    LONG actual = -1;
    EXPECT_EQ(session.ReadListNoPoll(values, c.count, &actual, c.separators, -2), S_OK);
    // Compares count and values at once, since only the first `actual` elements go into the
    // vector.
    EXPECT_EQ(std::vector<double>(values, values + actual), c.expected);
    // For "1,2,3" with a count of 2, this shows that ",3" was thrown away.
    EXPECT_EQ(Leftover(), "<next>");
  }
}

// The elements are stored as they are read: 1 is already in place when 300 turns out too large for
// a BYTE. The count keeps its -1, so a caller cannot learn from it how many elements arrived, and
// the status poll is skipped.
TEST_F(ScanReads, ListFailuresWriteNoCount) {
  dev->QueueReply("1,300,2");
  BYTE values[3] = {};
  LONG actual = -1;
  EXPECT_EQ(session.ReadList(values, 3, &actual, ",", -2), test::kIoGeneral);
  EXPECT_EQ(actual, -1);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(LastDetail(), "Overflow or underflow reading value of '3.000000e+02' into a BYTE.");
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(ScanReads, ListIntoANewArray) {
  std::string reply;
  // Builds "0.5,1.5,...,4999.5", with no comma before the first number. That is over 33,000
  // characters, so the array has to grow well beyond a short reply.
  for (int i = 0; i < 5000; ++i) reply += (i ? "," : "") + std::to_string(i) + ".5";
  dev->QueueRead(reply + "\n", S_OK);
  SafeArrayPtr a;
  // This overload takes no count; the array is created to fit the reply. Type 5 yields doubles, as
  // the access below relies on.
  ASSERT_EQ(session.ReadList(a.Out(), 5, ",", -2), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(a.Get(), 1, &upper);
  ASSERT_EQ(upper, 4999);
  double* values = nullptr;
  SafeArrayAccessData(a.Get(), reinterpret_cast<void**>(&values));
  EXPECT_EQ(values[4999], 4999.5);
  // Ends the access begun above; a SAFEARRAY cannot be destroyed while its data is still locked.
  SafeArrayUnaccessData(a.Get());
  // Type code 3 is refused, and the report carries the code as text together with the parameter
  // name eType.
  EXPECT_EQ(session.ReadList(a.Out(), 3, ",", -2), test::kInvalidValue);
  EXPECT_THAT(reporter.reports.back().inserts, ElementsAre("3", "TestMethod", "eType"));
}

// Both forms read 12 from "12,34". Scanf then discards ",34", polls once and returns S_OK;
// ScanfNoPoll keeps the rest and says so with kMoreData instead of S_OK.
TEST_F(ScanReads, ScanfDropsTheRestOnlyInThePolledForm) {
  dev->QueueReply("12,34");
  LONG n = 0;
  EXPECT_EQ(session.Scanf("%d", &n), S_OK);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(poller.polls, 1);
  EXPECT_EQ(Leftover(), "<next>");

  dev->QueueReply("12,34");
  EXPECT_EQ(session.ScanfNoPoll("%d", &n), kMoreData);
  EXPECT_EQ(Leftover(), ",34");
}

TEST_F(ScanReads, QueryfDiscardsAnEarlierRestBeforeItWrites) {
  dev->QueueReply("old,rest");
  char c;
  // Takes only the "o", so "ld,rest" is still unread when the query starts. If the query did not
  // drop it, %lf would meet that text instead of the new reply.
  session.ReadCharNoPoll(&c, -2);
  dev->OnMessage([](auto& d, const std::string& m) {
    if (m == "MEAS? 2\n") d.QueueReply("1.25,V");
  });
  double v = 0;
  // Both formats draw on one argument list, the command first: %d takes LONG{2}, then %lf takes
  // &v. The order of the arguments must follow that.
  EXPECT_EQ(session.QueryfNoPoll("MEAS? %d", "%lf", LONG{2}, &v), kMoreData);
  EXPECT_EQ(v, 1.25);
  EXPECT_THAT(Writes(), ElementsAre(test::Sent{"MEAS? 2\n", true}));
  EXPECT_EQ(Leftover(), ",V");
  // The polled form ends the exchange: the rest goes before the poll.
  std::string marker;
  ASSERT_EQ(session.ReadStringNoPoll(marker, -2), S_OK);  // Leftover's marker, not read above
  EXPECT_EQ(session.Queryf("MEAS? %d", "%lf", LONG{2}, &v), S_OK);
  EXPECT_EQ(poller.polls, 1);
  EXPECT_EQ(Leftover(), "<next>");
}

TEST_F(ScanReads, QueryNumberAndQueryList) {
  // The handler answers only the exact message with its line feed, which the callers below leave
  // out, so a reply also proves that the terminator was added.
  dev->OnMessage([](auto& d, const std::string& m) {
    if (m == "*ESR?\n") d.QueueReply("32");
    if (m == "DATA?\n") d.QueueReply("1,2,3");
  });
  LONG esr = 0;
  EXPECT_EQ(session.QueryNumber(std::string("*ESR?"), &esr, true, -2), S_OK);
  EXPECT_EQ(esr, 32);
  LONG values[3] = {};
  LONG actual = 0;
  EXPECT_EQ(session.QueryList(std::string("DATA?"), values, 3, &actual, ",", -2), S_OK);
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(values[2], 3);
  // One poll for each of the two queries.
  EXPECT_EQ(poller.polls, 2);
}


TEST_F(ScanReads, WithTimeoutFormsKeepTheCallsTimeOutForTheWholeExchange) {
  ASSERT_EQ(session.SetTimeout(3000), S_OK);
  // Picks the time-out reads and writes out of the instrument's call log, in order. Each use looks
  // at the log as it stands then, which is why the log is cleared before each exchange.
  auto timeoutCalls = [&] {
    std::vector<std::string> out;
    for (const std::string& c : dev->Calls())
      if (c.find("Timeout") != std::string::npos) out.push_back(c);
    return out;
  };
  // One time-out for the read, the flush and the poll together...
  dev->QueueReply("12,34");
  dev->ClearLog();
  LONG n = 0;
  EXPECT_EQ(session.ScanfWithTimeout("%d", 500, &n), S_OK);
  EXPECT_EQ(n, 12);
  // The old value is read first, so 3000 can be put back at the end.
  EXPECT_THAT(timeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:500", "put_Timeout I4:3000"));
  // ...while VScanf sets it for the read and for the flush.
  dev->QueueReply("12,34");
  dev->ClearLog();
  // Kept in a named variable because the cursor is built on its data and must still find it there
  // during VScanf.
  auto packed = PackFormatArgs(&n);
  ArgCursor cursor(packed.data(), packed.size());
  EXPECT_EQ(session.VScanf("%d", cursor, 500), S_OK);
  EXPECT_THAT(timeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:500", "put_Timeout I4:3000", "get_Timeout",
                                          "put_Timeout I4:500", "put_Timeout I4:3000"));
  // A failing read restores it too.
  dev->ClearLog();
  double v = 0;
  // No reply is queued, so the query writes its command and then runs into the time-out.
  EXPECT_EQ(session.QueryfWithTimeout("MEAS?", "%lf", 250, &v), VISA_E_TMO);
  EXPECT_THAT(timeoutCalls(), ElementsAre("get_Timeout", "put_Timeout I4:250", "put_Timeout I4:3000"));
}

// Tests the query operations through a driver object with a session of its own on the same
// scripted instrument. The base fixture's `session` is closed here and its `poller` and `reporter`
// are not connected to the driver, so Leftover(), LastDetail() and the poll count say nothing
// about these tests. What the instrument saw is still available through `dev`.
class NodeQueries : public test::ScriptedSession {
 protected:
  void SetUp() override {
    // Must come first, since it creates the `dev` whose resource name is opened below.
    test::ScriptedSession::SetUp();
    ASSERT_EQ(MelcaroZt48::CreateInstance(driver.GetAddressOf()), S_OK);
    ASSERT_EQ(driver->GetVisaComSession().Open(dev->ResourceName(), driver.Get(), driver->GetErrorReporter(),
                                               &formatter),
              S_OK);
    session.Close();
    node = driver.Get();
    // Comes last so that the calls made while opening and closing do not show up in a test's log.
    dev->ClearLog();
  }
  void TearDown() override { driver->GetVisaComSession().Close(); }

  ComPtr<MelcaroZt48> driver;
  // Does not own the node; `driver` keeps the object alive.
  CNode* node = nullptr;
};

TEST_F(NodeQueries, QueryPendingCommandWritesThenReadsWithThePendingFormat) {
  dev->OnMessage([](auto& d, const std::string& m) {
    if (m == "SOUR:ACW:VOLT?\n") d.QueueReply("1.25,rest");
  });
  node->PushPendingCommand("SOUR:ACW:VOLT?");
  node->PushPendingReadFormat("%lf");
  double v = 0;
  // The rest ",rest" neither turns the result into kMoreData nor disturbs the next query, which
  // reads a clean 32.
  EXPECT_EQ(node->QueryPendingCommand(-2, &v), S_OK);
  EXPECT_EQ(v, 1.25);
  LONG esr = 0;
  // From here any message is answered with 32. No new command is pushed before the three queries
  // that follow, yet each gets its answer.
  dev->OnMessage([](auto& d, const std::string&) { d.QueueReply("32"); });
  EXPECT_EQ(node->QueryPendingNumber(&esr, -2), S_OK);
  EXPECT_EQ(esr, 32);
  std::string text;
  EXPECT_EQ(node->QueryPendingString(text, -2), S_OK);
  EXPECT_EQ(text, "32");
  BSTR b = nullptr;
  EXPECT_EQ(node->QueryPendingString(&b, -2), S_OK);
  EXPECT_EQ(BstrToUtf8(b), "32");
  // The BSTR form hands the string over to the caller, who has to free it.
  SysFreeString(b);
}

// The pending command was formatted already: a "%" that an argument brought
// into it goes out as text and takes none of the read's arguments.
TEST_F(NodeQueries, QueryPendingCommandSendsTheCommandAsItStands) {
  std::string sent;
  dev->OnMessage([&](auto& d, const std::string& m) {
    sent = m;
    d.QueueReply("2.5");
  });
  node->PushPendingCommand("CAT? \"50%d %s %n\"");
  node->PushPendingReadFormat("%lf");
  double v = 0;
  EXPECT_EQ(node->QueryPendingCommand(-2, &v), S_OK);
  EXPECT_EQ(sent, "CAT? \"50%d %s %n\"\n");
  EXPECT_EQ(v, 2.5);
}

TEST_F(NodeQueries, QueryfFormsAndQueryString) {
  dev->OnMessage([](auto& d, const std::string& m) {
    if (m == "MEAS? 2\n") d.QueueReply("7.5,V");
    if (m == "*IDN?\n") d.QueueReply("MELCARO,ZT4800,12,1.0");
  });
  double v = 0;
  // Here the target comes before the format's arguments, unlike Queryf, where it follows them.
  EXPECT_EQ(node->QueryfNumber("MEAS? %d", &v, LONG{2}), S_OK);
  EXPECT_EQ(v, 7.5);
  std::string text;
  EXPECT_EQ(node->QueryfString("*IDN?", text), S_OK);
  EXPECT_EQ(text, "MELCARO,ZT4800,12,1.0");
  // The maximum length counts the terminating zero of a character buffer.
  EXPECT_EQ(node->QueryString("*IDN?", text, 7, -2), S_OK);
  // A length of 7 leaves room for six characters and the zero, so "MELCARO" loses its last letter.
  EXPECT_EQ(text, "MELCAR");
  SHORT n = 0;
  EXPECT_EQ(node->QueryNumber(std::string("MEAS? 2"), &n, -2), S_OK);
  // 7.5 is cut to 7 for the SHORT, and ",V" is dropped.
  EXPECT_EQ(n, 7);
}

// The type and pointer checks come before any contact with the instrument, as the empty call log
// shows. A text variant is refused for its type even though its content "5" would read as a
// number.
TEST_F(NodeQueries, VariantFormsCheckTheirTypes) {
  dev->ClearLog();
  Variant text(std::string_view("5"));
  EXPECT_EQ(node->WriteNumber(text, true, -2), E_INVALIDARG);
  SAFEARRAY* a = nullptr;
  EXPECT_EQ(node->ReadList(VT_BOOL, &a, ",", -2), E_INVALIDARG);
  EXPECT_EQ(node->ReadIEEEBlock(VT_BSTR, &a, false, true, -2), E_INVALIDARG);
  // The cast selects the VARIANT overload.
  EXPECT_EQ(node->ReadNumber(static_cast<VARIANT*>(nullptr), true, -2), E_POINTER);
  EXPECT_EQ(node->ReadList(VT_R8, static_cast<VARIANT*>(nullptr), ",", -2), E_POINTER);
  EXPECT_THAT(dev->Calls(), IsEmpty());

  dev->QueueReply("a,b");
  Variant out;
  EXPECT_EQ(node->ReadList(VT_BSTR, &out, ",", -2), S_OK);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  // The length 8 is given because the block contains zero bytes, at which a plain literal would
  // end. "#14" announces one length digit and four data bytes, which is one VT_I4 element.
  dev->QueueRead(std::string("#14\x00\x00\x00\x07\n", 8), S_OK);
  EXPECT_EQ(node->ReadIEEEBlock(VT_I4, &out, false, true, -2), S_OK);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_I4);
  dev->QueueReply("2.5");
  EXPECT_EQ(node->ReadNumber(&out, true, -2), S_OK);
  // A number read into a variant arrives as a double, replacing the array that `out` held.
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_EQ(out.dblVal, 2.5);
}


}  // namespace
}  // namespace mezt48
