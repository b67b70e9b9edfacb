// End to end: the session over a TCP socket to the instrument emulator.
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

}  // namespace
}  // namespace mezt48
