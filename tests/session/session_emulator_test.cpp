// End to end: the session over a TCP socket to the instrument emulator.
#include <functional>

#include "emulator/emulator_process.h"
#include "session_test_support.h"

namespace mezt48 {
namespace {

class OverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session.Open(emulator.Resource(), &poller, &reporter, &formatter), S_OK);
    ASSERT_EQ(session.SetTimeout(20000), S_OK);  // generous on a loaded machine
  }

  ComApartment apartment{COINIT_MULTITHREADED};
  test::EmulatorProcess emulator;
  test::CountingPoller poller;
  test::FakeReporter reporter;
  test::FakeEnumFormatter formatter;
  CVisaComSession session{&reporter};
};

TEST_F(OverTcp, IdentityQueryThroughQueryf) {
  std::string manufacturer, model;
  EXPECT_EQ(session.Queryf("*IDN?", "%$C[^,],%$C[^,]", &manufacturer, &model), S_OK);
  EXPECT_EQ(model, "ZT4800");
  EXPECT_FALSE(manufacturer.empty());
  EXPECT_EQ(poller.polls, 1);
  // The next exchange starts clean.
  LONG opc = 0;
  EXPECT_EQ(session.QueryNumber(std::string("*OPC?"), &opc, true, -2), S_OK);
  EXPECT_EQ(opc, 1);
}

TEST_F(OverTcp, MegabyteBlockIsReadWhole) {
  constexpr LONG kSize = 1 << 20;
  std::vector<BYTE> data(kSize);
  LONG actual = 0;
  ASSERT_EQ(session.WriteString("EMU:BLOCK? " + std::to_string(kSize), true, -2), S_OK);
  EXPECT_EQ(session.ReadIEEEBlock(data.data(), kSize, &actual, false, true, -2), S_OK);
  ASSERT_EQ(actual, kSize);
  for (LONG i = 0; i < kSize; ++i)
    ASSERT_EQ(data[i], static_cast<BYTE>(i)) << "at " << i;
  // The block's newline went with it: the session answers the next query.
  std::string idn;
  EXPECT_EQ(session.QueryString("*IDN?", idn, -2), S_OK);
  EXPECT_NE(idn.find("ZT4800"), std::string::npos);

  SafeArrayPtr array;
  ASSERT_EQ(session.WriteString("EMU:BLOCK? 300000", true, -2), S_OK);
  EXPECT_EQ(session.ReadIEEEBlock(array.Out(), 0, false, true, -2), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(array.Get(), 1, &upper);
  EXPECT_EQ(upper, 299999);
}

// The blocks of "EMU:BLOCK? n" hold the bytes 0, 1, 2, ...: byte 10 is a
// line feed, at which every read of the socket stops. The block's length
// decides how much is data, through the scanf engine as through the typed
// block reads, and the session then answers the next query.
// A conversion that fails after a block's header, before its data, ends
// the reply by the block's length: the line feeds in the data do not end
// the discard early, and the next query gets its own reply.
TEST_F(OverTcp, BlockDataOfAFailedConversionGoByTheirLength) {
  double wrongKind[300] = {};
  LONG opc = 0;
  EXPECT_EQ(session.Queryf("EMU:BLOCK? 300", "%300b", wrongKind), E_INVALIDARG);
  EXPECT_EQ(session.QueryNumber(std::string("*OPC?"), &opc, true, -2), S_OK);
  EXPECT_EQ(opc, 1);
  // The same for the form without the poll, which on success leaves the
  // rest of the reply for the next read.
  ASSERT_EQ(session.WriteString("EMU:BLOCK? 300", true, -2), S_OK);
  EXPECT_EQ(session.ScanfNoPoll("%300b", wrongKind), E_INVALIDARG);
  opc = 0;
  EXPECT_EQ(session.QueryNumber(std::string("*OPC?"), &opc, true, -2), S_OK);
  EXPECT_EQ(opc, 1);
}

TEST_F(OverTcp, LineFeedsInBlockDataReadAsData) {
  struct Case {
    const char* what;
    std::function<HRESULT(CVisaComSession&, std::vector<LONG>*)> read;
    std::vector<LONG> expected;
  };
  auto bytes = [](int n) {
    std::vector<LONG> v;
    for (int i = 0; i < n; ++i) v.push_back(i & 0xFF);
    return v;
  };
  auto shorts = [](int n) {
    std::vector<LONG> v;
    for (int i = 0; i < n; ++i) v.push_back((2 * i) << 8 | (2 * i + 1));
    return v;
  };
  auto fromArray = [](SAFEARRAY* a, std::vector<LONG>* out) {
    LONG upper = -1;
    BYTE* data = nullptr;
    if (!a || FAILED(SafeArrayGetUBound(a, 1, &upper)) ||
        FAILED(SafeArrayAccessData(a, reinterpret_cast<void**>(&data))))
      return;
    out->assign(data, data + upper + 1);
    SafeArrayUnaccessData(a);
  };
  const Case cases[] = {
      {"Queryf %$Sb",
       [&](CVisaComSession& s, std::vector<LONG>* out) {
         SafeArrayPtr a;
         HRESULT hr = s.Queryf("EMU:BLOCK? 300", "%$Sb", a.Out());
         fromArray(a.Get(), out);
         return hr;
       },
       bytes(300)},
      {"Queryf %11b, the line feed last",
       [](CVisaComSession& s, std::vector<LONG>* out) {
         BYTE b[11] = {};
         HRESULT hr = s.Queryf("EMU:BLOCK? 11", "%11b", b);
         out->assign(b, b + 11);
         return hr;
       },
       bytes(11)},
      {"Queryf %#hb",
       [](CVisaComSession& s, std::vector<LONG>* out) {
         SHORT h[20] = {};
         std::int32_t count = 20;
         HRESULT hr = s.Queryf("EMU:BLOCK? %d", "%#hb", 22, &count, h);
         out->assign(h, h + count);
         return hr;
       },
       shorts(11)},
      {"Scanf of counted raw data behind the header",
       [](CVisaComSession& s, std::vector<LONG>* out) {
         BYTE b[12] = {};
         HRESULT hr = s.WriteString("EMU:BLOCK? 12", true, -2);
         if (SUCCEEDED(hr)) hr = s.Scanf("#212%12y", b);
         out->assign(b, b + 12);
         return hr;
       },
       bytes(12)},
      {"ReadIEEEBlock<short>, five of an odd length",
       [](CVisaComSession& s, std::vector<LONG>* out) {
         SHORT h[5] = {};
         LONG actual = 0;
         HRESULT hr = s.WriteString("EMU:BLOCK? 11", true, -2);
         if (SUCCEEDED(hr)) hr = s.ReadIEEEBlock(h, 5, &actual, false, true, -2);
         out->assign(h, h + actual);
         return hr;
       },
       shorts(5)},
      {"ReadIEEEBlock of a new array, nothing discarded",
       [&](CVisaComSession& s, std::vector<LONG>* out) {
         SafeArrayPtr a;
         HRESULT hr = s.WriteString("EMU:BLOCK? 11", true, -2);
         if (SUCCEEDED(hr)) hr = s.ReadIEEEBlockNoPoll(a.Out(), 0, false, false, -2);
         fromArray(a.Get(), out);
         return hr;
       },
       bytes(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LONG> values;
    EXPECT_EQ(c.read(session, &values), S_OK);
    EXPECT_EQ(values, c.expected);
    std::string idn;
    EXPECT_EQ(session.QueryString("*IDN?", idn, -2), S_OK);
    EXPECT_NE(idn.find("ZT4800"), std::string::npos) << idn;
  }
}

}  // namespace
}  // namespace mezt48
