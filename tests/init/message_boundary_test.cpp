// Messages and replies whose length lands on the capacity of the I/O
// buffers (4096 bytes: the driver's write and read buffers, the formatted
// I/O the session hands out, the emulator's VXI-11 receive size and reply
// pieces), one below and one above it, and two and three times it: every
// writer and every reader of the driver's session, and the C interface's,
// over a raw socket, a serial line and a VXI-11 link. The emulator logs a
// message once its end has come (its line feed, or END over VXI-11), so
// its log shows each message arriving whole, once and ended; the next
// query is answered; and a call reports success only where its message
// went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "emulator/emulator_process.h"
#include "init/init_test_support.h"
#include "mezt48.h"

namespace mezt48::test {
namespace {

constexpr std::size_t kCapacity = 4096;

// Text of exactly `k` characters (k >= 1) that the emulator's "RES:FORM"
// takes and answers back: a list of ones, its last element 11 where `k`
// is even.
std::string Items(std::size_t k) {
  std::string text;
  while (text.size() + 2 < k) text += "1,";
  return text + (text.size() + 1 == k ? "1" : "11");
}
std::vector<LONG> ItemValues(std::size_t k) {
  std::vector<LONG> values((k + 1) / 2, 1);
  if (k % 2 == 0) values.back() = 11;
  return values;
}
// The setting "RES:FORM 1,1,..." of exactly `n` bytes.
std::string Form(std::size_t n) { return "RES:FORM " + Items(n - 9); }
// The data of a block of `m` bytes (m >= 1): 'a's, and a line feed last,
// which is data and does not end the message.
std::string BlockBytes(std::size_t m) { return std::string(m - 1, 'a') + "\n"; }
// A definite-length block header and its `m` bytes of data.
std::string Block(std::size_t m) {
  const std::string digits = std::to_string(m);
  return "#" + std::to_string(digits.size()) + digits + BlockBytes(m);
}
// A message as the emulator logs it, with its line feeds as \x0A.
std::string Logged(const std::string& message) {
  std::string text;
  for (char c : message) text += c == '\n' ? std::string("\\x0A") : std::string(1, c);
  return text;
}
// The data length of the block that makes "RES:FORM <block>" `n` bytes.
std::size_t BlockData(std::size_t n) {
  std::size_t m = n - 9 - 6;
  while (9 + Block(m).size() < n) ++m;
  return m;
}

// An array of `count` elements of type `vt`, copied from `values`.
template <class T>
SafeArrayPtr Vector(VARTYPE vt, const T* values, std::size_t count) {
  SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
  void* data = nullptr;
  SafeArrayAccessData(array.Get(), &data);
  std::memcpy(data, values, count * sizeof(T));
  SafeArrayUnaccessData(array.Get());
  return array;
}
SafeArrayPtr Bytes(const std::string& text) { return Vector(VT_UI1, text.data(), text.size()); }
std::string Text(SAFEARRAY* array) {
  LONG upper = -1;
  void* data = nullptr;
  if (!array || FAILED(SafeArrayGetUBound(array, 1, &upper)) || FAILED(SafeArrayAccessData(array, &data))) return {};
  std::string text(static_cast<const char*>(data), static_cast<std::size_t>(upper + 1));
  SafeArrayUnaccessData(array);
  return text;
}

class MessageBoundary : public EmulatorLinksTest,
                        public ::testing::WithParamInterface<std::tuple<Link, std::size_t>> {
 public:
  MessageBoundary() : EmulatorLinksTest("ZT4803LC") {}

  Link Over() const { return std::get<0>(GetParam()); }
  CVisaComSession& Session() { return object_->GetVisaComSession(); }
  ComPtr<IFormattedIO488> FormattedIo() {
    ComPtr<IFormattedIO488> io;
    EXPECT_EQ(Session().GetDirectIo()->GetIFormattedIO488Pointer(io.GetAddressOf()), S_OK);
    return io;
  }
  // The formatted I/O adds no terminator: a message of its ends with a
  // line feed on a byte stream, with END alone over VXI-11.
  std::string LineEnd() const { return Over() == Link::kVxi11 ? "" : "\n"; }
  // The formatted I/O's WriteString of a message of `n` bytes and its
  // FlushWrite with END (after one without END where `flushedFirst`); the
  // message the emulator logs.
  std::vector<std::string> FormattedIoString(std::size_t n, bool flushedFirst) {
    ComPtr<IFormattedIO488> io = FormattedIo();
    const std::string body = Form(n - LineEnd().size());
    BStr text(body + LineEnd());
    EXPECT_EQ(io->WriteString(text.Get(), VARIANT_FALSE), S_OK);
    if (flushedFirst) {
      EXPECT_EQ(io->FlushWrite(VARIANT_FALSE), S_OK);
    }
    EXPECT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
    return {body};
  }
  // The messages the emulator logged from `mark` on.
  std::vector<std::string> Since(std::size_t mark) const {
    std::vector<std::string> all = emulator_.Received();
    return mark <= all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end())
                              : std::vector<std::string>();
  }
  std::size_t Mark() const { return emulator_.Received().size(); }
  // The reply to "RES:FORM?" made `n` bytes long, its line feed the last
  // (once the emulator has answered, it has logged the setting).
  void ReplyOf(std::size_t n) {
    std::string opc;
    ASSERT_EQ(Session().QueryString("RES:FORM " + Items(n - 1) + ";*OPC?", opc, -2), S_OK);
  }
};

// Messages as a failure shows them: their length and ends.
std::string Shown(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& m : messages)
    text += "\n  (" + std::to_string(m.size()) + ") " +
            (m.size() <= 40 ? m : m.substr(0, 20) + "..." + m.substr(m.size() - 20));
  return text;
}

// A text read, against the one expected.
void ExpectSame(const std::string& got, const std::string& want) {
  EXPECT_TRUE(got == want) << "read:" << Shown({got}) << "\nexpected:" << Shown({want});
}

// A writer or reader: it writes a message (or asks a query and reads its
// reply) at the case's length, checks the calls' results and what it
// read, and returns the messages the emulator must have logged.
struct Row {
  const char* name;
  std::vector<std::string> (*run)(MessageBoundary& t, std::size_t n);
};

const Row kRows[] = {
    // The driver's session: its write buffer adds the line feed and END.
    {"WriteString",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteString(Form(n), true, -2), S_OK);
       return {Form(n)};
     }},
    {"WriteStringThenFlushWrite",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteStringNoPoll(Form(n), false, -2), S_OK);
       EXPECT_EQ(t.Session().FlushWrite(true, -2), S_OK);
       return {Form(n)};
     }},
    // All of it sent by a flush without END: the flush with END that finds
    // the buffer empty sends its end.
    {"WriteStringFlushedThenEnded",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteStringNoPoll(Form(n), false, -2), S_OK);
       EXPECT_EQ(t.Session().FlushWrite(false, -2), S_OK);
       EXPECT_EQ(t.Session().FlushWrite(true, -2), S_OK);
       return {Form(n)};
     }},
    {"Printf",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().Printf("RES:FORM %s", Items(n - 9).c_str()), S_OK);
       return {Form(n)};
     }},
    {"PrintfLineFeed",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().PrintfNoPoll("RES:FORM %s\n", Items(n - 9).c_str()), S_OK);
       return {Form(n)};
     }},
    {"WriteNumber",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteCommandNumber("RES:FORM " + Items(n - 11) + ",", LONG{1}, true, -2), S_OK);
       return {Form(n - 2) + ",1"};
     }},
    {"WriteList",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       const std::vector<LONG> values = ItemValues(n - 9);
       EXPECT_EQ(t.Session().WriteCommandList(std::string("RES:FORM "), values.data(), static_cast<LONG>(values.size()),
                                              std::string(","), true, -2),
                 S_OK);
       return {Form(n)};
     }},
    {"WriteIEEEBlock",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       const std::string data = BlockBytes(BlockData(n));
       EXPECT_EQ(t.Session().WriteCommandIEEEBlock(std::string("RES:FORM "), reinterpret_cast<const BYTE*>(data.data()),
                                                   static_cast<LONG>(data.size()), true, -2),
                 S_OK);
       return {"RES:FORM " + Logged(Block(data.size()))};
     }},
    // Direct I/O: the bytes as given, straight to the connection (over
    // VXI-11 in pieces of the link's receive size, END with the last).
    {"DirectWriteBytes",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       SafeArrayPtr bytes = Bytes(Form(n - 1) + "\n");
       SAFEARRAY* array = bytes.Get();
       LONGLONG written = 0;
       EXPECT_EQ(t.Session().GetDirectIo()->WriteBytes(&array, &written), S_OK);
       EXPECT_EQ(written, static_cast<LONGLONG>(n));
       return {Form(n - 1)};
     }},
    // The formatted I/O the session hands out: `n` bytes buffered, then
    // flushed with END.
    {"FormattedIoWriteString",
     [](MessageBoundary& t, std::size_t n) { return t.FormattedIoString(n, false); }},
    // All of it sent by a flush without END first: END still goes.
    {"FormattedIoFlushedThenEnded",
     [](MessageBoundary& t, std::size_t n) { return t.FormattedIoString(n, true); }},
    {"FormattedIoWriteNumber",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       ComPtr<IFormattedIO488> io = t.FormattedIo();
       const std::string body = Form(n - t.LineEnd().size() - 2) + ",";
       BStr head(body), end(t.LineEnd());
       VARIANT one;
       one.vt = VT_I4;
       one.lVal = 1;
       EXPECT_EQ(io->WriteString(head.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->WriteNumber(one, ASCIIType_I4, VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->WriteString(end.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
       return {body + "1"};
     }},
    {"FormattedIoWriteList",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       ComPtr<IFormattedIO488> io = t.FormattedIo();
       const std::size_t k = n - t.LineEnd().size() - 9;
       const std::vector<LONG> values = ItemValues(k);
       SafeArrayPtr array = Vector(VT_I4, values.data(), values.size());
       VARIANT list;
       list.vt = VT_ARRAY | VT_I4;
       list.parray = array.Get();
       BStr head("RES:FORM "), separator(","), end(t.LineEnd());
       EXPECT_EQ(io->WriteString(head.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->WriteList(&list, ASCIIType_I4, separator.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->WriteString(end.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
       return {"RES:FORM " + Items(k)};
     }},
    {"FormattedIoWriteIEEEBlock",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       ComPtr<IFormattedIO488> io = t.FormattedIo();
       const std::size_t m = BlockData(n - t.LineEnd().size());
       SafeArrayPtr bytes = Bytes(BlockBytes(m));
       VARIANT data;
       data.vt = VT_ARRAY | VT_UI1;
       data.parray = bytes.Get();
       BStr command("RES:FORM "), end(t.LineEnd());
       EXPECT_EQ(io->WriteIEEEBlock(command.Get(), data, VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->WriteString(end.Get(), VARIANT_FALSE), S_OK);
       EXPECT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
       return {"RES:FORM " + Logged(Block(m))};
     }},

    // Readers: a reply of `n` bytes, its line feed the last (with END over
    // VXI-11), whose end lands on the read buffer's.
    {"QueryString",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       std::string reply;
       EXPECT_EQ(t.Session().QueryString("RES:FORM?", reply, -2), S_OK);
       ExpectSame(reply, Items(n - 1));
       return {"RES:FORM?"};
     }},
    {"Queryf",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       std::string reply;
       EXPECT_EQ(t.Session().Queryf("RES:FORM?", "%$C[^\n]", &reply), S_OK);
       ExpectSame(reply, Items(n - 1));
       return {"RES:FORM?"};
     }},
    {"QueryList",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       std::vector<LONG> values(n);
       LONG actual = 0;
       EXPECT_EQ(t.Session().QueryList(std::string("RES:FORM?"), values.data(), static_cast<LONG>(values.size()),
                                       &actual, std::string(","), -2),
                 S_OK);
       values.resize(static_cast<std::size_t>(std::max<LONG>(actual, 0)));
       EXPECT_TRUE(values == ItemValues(n - 1)) << values.size() << " values";
       return {"RES:FORM?"};
     }},
    {"ReadBytes",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteString(std::string("RES:FORM?"), true, -2), S_OK);
       std::string reply(n, '\0');
       LONG actual = 0;
       EXPECT_EQ(t.Session().ReadBytes(reinterpret_cast<BYTE*>(reply.data()), static_cast<LONG>(n), &actual, true, -2),
                 S_OK);
       reply.resize(static_cast<std::size_t>(std::max<LONG>(actual, 0)));
       ExpectSame(reply, Items(n - 1));
       return {"RES:FORM?"};
     }},
    {"ReadIEEEBlock",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       // "#4mmmm" and the data, and the line feed.
       const std::size_t m = n - 7;
       EXPECT_EQ(t.Session().WriteString("EMU:BLOCK? " + std::to_string(m), true, -2), S_OK);
       std::vector<BYTE> data(m);
       LONG actual = 0;
       EXPECT_EQ(t.Session().ReadIEEEBlock(data.data(), static_cast<LONG>(m), &actual, false, true, -2), S_OK);
       EXPECT_EQ(actual, static_cast<LONG>(m));
       for (std::size_t i = 0; i < m; ++i)
         if (data[i] != static_cast<BYTE>(i)) {
           ADD_FAILURE() << "block byte " << i;
           break;
         }
       return {"EMU:BLOCK? " + std::to_string(m)};
     }},
    {"DirectReadBytes",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       EXPECT_EQ(t.Session().WriteString(std::string("RES:FORM?"), true, -2), S_OK);
       SafeArrayPtr reply;
       EXPECT_TRUE(SUCCEEDED(t.Session().GetDirectIo()->ReadBytes(reply.Out())));
       ExpectSame(Text(reply.Get()), Items(n - 1) + "\n");
       return {"RES:FORM?"};
     }},
    {"FormattedIoReadString",
     [](MessageBoundary& t, std::size_t n) -> std::vector<std::string> {
       ComPtr<IFormattedIO488> io = t.FormattedIo();
       BStr query("RES:FORM?" + t.LineEnd());
       EXPECT_EQ(io->WriteString(query.Get(), VARIANT_TRUE), S_OK);
       BStr reply;
       EXPECT_EQ(io->ReadString(reply.Out()), S_OK);
       ExpectSame(reply.Utf8(), Items(n - 1) + "\n");
       return {"RES:FORM?"};
     }},
};

// Every row in turn on one session, each followed by a query that must be
// answered: nothing of a message is left behind for the next.
TEST_P(MessageBoundary, EveryWriterAndReaderOfTheSession) {
  const std::size_t n = std::get<1>(GetParam());
  ASSERT_EQ(Initialize(emulator_.Resource(Over()), "QueryInstrStatus=false", false, false), S_OK) << ErrorText();
  ReplyOf(n);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::size_t mark = Mark();
    std::vector<std::string> logged = row.run(*this, n);
    std::string opc;
    EXPECT_EQ(Session().QueryString("*OPC?", opc, -2), S_OK);
    EXPECT_EQ(opc, "1");
    logged.push_back("*OPC?");
    const std::vector<std::string> since = Since(mark);
    EXPECT_TRUE(since == logged) << "logged:" << Shown(since) << "\nexpected:" << Shown(logged);
    ReplyOf(n);  // the writers changed the reply
  }
}

// The C interface: mezt48_Create with the status poll off and on, and as
// the last call before mezt48_close; mezt48_viRead into a buffer of
// exactly the reply's size, and one byte short.
TEST_P(MessageBoundary, CreateAndDirectIoThroughTheCInterface) {
  const std::size_t n = std::get<1>(GetParam());
  const std::string resource = emulator_.Resource(Over());
  auto open = [&](const char* options) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, options, &vi), VI_SUCCESS);
    return vi;
  };
  // "PROG:CRE "<name>"" of `n` bytes.
  auto name = [&](char letter) { return std::string(n - 11, letter); };
  auto opc = [](ViSession vi) {
    const char query[] = "*OPC?\n";
    ViInt64 count = 0;
    EXPECT_EQ(mezt48_viWrite(vi, sizeof query - 1, reinterpret_cast<const ViByte*>(query), &count), VI_SUCCESS);
    ViByte reply[8] = {};
    EXPECT_EQ(mezt48_viRead(vi, sizeof reply, reply, &count), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(count)), "1\n");
  };

  for (const bool poll : {false, true}) {
    SCOPED_TRACE(poll ? "status poll on" : "status poll off");
    const ViSession vi = open(poll ? "QueryInstrStatus=true" : "QueryInstrStatus=false");
    const std::size_t mark = Mark();
    const std::string program = name(poll ? 'p' : 'q');
    EXPECT_EQ(mezt48_Create(vi, program.c_str()), VI_SUCCESS);
    opc(vi);
    std::vector<std::string> logged = {"PROG:CRE \"" + program + "\""};
    if (poll) logged.push_back("*ESR?");
    logged.push_back("*OPC?");
    const std::vector<std::string> since = Since(mark);
    EXPECT_TRUE(since == logged) << "logged:" << Shown(since) << "\nexpected:" << Shown(logged);

    // The whole reply into a buffer of its size; one byte short, the
    // part that fits, and the rest of the reply goes with the call.
    const std::string reply = Items(n - 1) + "\n";
    const std::string ask = "RES:FORM " + Items(n - 1) + ";RES:FORM?\n";
    for (const std::size_t size : {n, n - 1}) {
      ViInt64 count = 0;
      ASSERT_EQ(mezt48_viWrite(vi, static_cast<ViInt64>(ask.size()), reinterpret_cast<const ViByte*>(ask.data()), &count),
                VI_SUCCESS);
      std::string buffer(size, '\0');
      EXPECT_EQ(mezt48_viRead(vi, static_cast<ViInt64>(size), reinterpret_cast<ViByte*>(buffer.data()), &count),
                VI_SUCCESS);
      ExpectSame(buffer.substr(0, static_cast<std::size_t>(count)), reply.substr(0, size));
      opc(vi);
    }
    EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
  }

  // The last call before the close: its message reaches the instrument.
  // The emulator reads a connection that closed in its own time (a
  // pseudo-terminal's bytes come in pieces), and writes a long line of its
  // log in pieces: its log is looked at until the message has come whole,
  // for up to 10 s.
  const ViSession vi = open("QueryInstrStatus=false");
  const std::size_t mark = Mark();
  const std::string program = name('z');
  EXPECT_EQ(mezt48_Create(vi, program.c_str()), VI_SUCCESS);
  EXPECT_EQ(mezt48_close(vi), VI_SUCCESS);
  const std::vector<std::string> created = {"PROG:CRE \"" + program + "\""};
  std::vector<std::string> logged;
  for (int i = 0; i < 10000 && (logged = Since(mark)) != created; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(logged == created) << "logged:" << Shown(logged);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MessageBoundary,
                         ::testing::Combine(::testing::Values(Link::kSocket, Link::kSerial, Link::kVxi11),
                                            ::testing::Values(kCapacity - 1, kCapacity, kCapacity + 1, 2 * kCapacity,
                                                              3 * kCapacity)),
                         [](const auto& info) {
                           return std::string(LinkName(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace mezt48::test
