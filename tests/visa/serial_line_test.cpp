// The tty settings each serial line setting makes (a pseudo-terminal shows
// only some of them; serial_test.cpp runs them over one).
#include <gtest/gtest.h>

#include "platform/visa/serial_line.h"

namespace mezt48::visa::test {
namespace {

// Each case changes one field of a default SerialLine, found through the attribute table, and has
// MakeTermios write the line into a termios already full of contrary settings. The control and
// input flags are then compared under the case's masks, while raw mode and the speeds are checked
// in full. No terminal is opened, so bits that a pseudo-terminal would not keep can be tested too.
// A separate test covers the attributes that never reach the tty.
struct TermiosCase {
  const char* what;
  LONG attribute;
  LONG value;
  // Bits outside the mask are not compared, so a flag listed only in cflag would make the case
  // fail; a mask of 0 with 0 expected checks nothing.
  tcflag_t cflagMask;  // the bits of c_cflag compared ...
  tcflag_t cflag;      // ... and what they hold
  tcflag_t iflagMask;
  tcflag_t iflag;
  speed_t speed;
};

// Comparing the whole frame also catches leftovers: "5 data bits" expects CS5 alone, so a PARENB
// or CSTOPB kept from the starting termios fails it.
constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

class SerialLineTermios : public ::testing::TestWithParam<TermiosCase> {};

TEST_P(SerialLineTermios, SetsTheBitsOfTheSetting) {
  const TermiosCase& c = GetParam();
  SerialLine line;
  const SerialAttribute* row = FindSerialAttribute(c.attribute);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->valid(c.value));
  EXPECT_TRUE(row->onTty);
  // The field is written through a member pointer, which checks nothing itself, hence the valid()
  // assertion before it. The other fields keep their defaults, so the parity cases still expect
  // CS8 and B9600.
  line.*row->field = c.value;
  termios t{};
  // Whatever the tty held before: cooked mode, odd settings.
  t.c_iflag = ICRNL | IXON | ISTRIP | PARMRK;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | CSTOPB | HUPCL;
  MakeTermios(line, &t);
  EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflag) << c.what;
  EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflag) << c.what;
  EXPECT_EQ(cfgetospeed(&t), c.speed) << c.what;
  EXPECT_EQ(cfgetispeed(&t), c.speed) << c.what;
  // Raw in every case, never waiting in the kernel, no modem control.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP | PARMRK | IGNBRK | BRKINT), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// IXANY is in the XON/XOFF mask but not in its expected bits, so it must be clear. Mark and space
// parity differ only in PARODD.
INSTANTIATE_TEST_SUITE_P(
    Settings, SerialLineTermios,
    ::testing::Values(
        TermiosCase{"defaults: 8N1", VI_ATTR_ASRL_BAUD, 9600, kFrame | CRTSCTS, CS8, IXON | IXOFF | INPCK, 0, B9600},
        TermiosCase{"19200 baud", VI_ATTR_ASRL_BAUD, 19200, kFrame, CS8, 0, 0, B19200},
        TermiosCase{"4000000 baud", VI_ATTR_ASRL_BAUD, 4000000, kFrame, CS8, 0, 0, B4000000},
        TermiosCase{"5 data bits", VI_ATTR_ASRL_DATA_BITS, 5, kFrame, CS5, 0, 0, B9600},
        TermiosCase{"7 data bits", VI_ATTR_ASRL_DATA_BITS, 7, kFrame, CS7, 0, 0, B9600},
        TermiosCase{"odd parity", VI_ATTR_ASRL_PARITY, ASRL_PAR_ODD, kFrame, CS8 | PARENB | PARODD, INPCK, INPCK,
                    B9600},
        TermiosCase{"even parity", VI_ATTR_ASRL_PARITY, ASRL_PAR_EVEN, kFrame, CS8 | PARENB, INPCK, INPCK, B9600},
        TermiosCase{"mark parity", VI_ATTR_ASRL_PARITY, ASRL_PAR_MARK, kFrame, CS8 | PARENB | CMSPAR | PARODD, INPCK,
                    INPCK, B9600},
        TermiosCase{"space parity", VI_ATTR_ASRL_PARITY, ASRL_PAR_SPACE, kFrame, CS8 | PARENB | CMSPAR, INPCK, INPCK,
                    B9600},
        TermiosCase{"two stop bits", VI_ATTR_ASRL_STOP_BITS, ASRL_STOP_TWO, kFrame, CS8 | CSTOPB, 0, 0, B9600},
        TermiosCase{"XON/XOFF", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_XON_XOFF, CRTSCTS, 0, IXON | IXOFF | IXANY,
                    IXON | IXOFF, B9600},
        TermiosCase{"RTS/CTS", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_RTS_CTS, CRTSCTS, CRTSCTS, IXON | IXOFF, 0, B9600},
        TermiosCase{"both", VI_ATTR_ASRL_FLOW_CNTRL, ASRL_FLOW_XON_XOFF | ASRL_FLOW_RTS_CTS, CRTSCTS, CRTSCTS,
                    IXON | IXOFF, IXON | IXOFF, B9600}),
    [](const auto& info) {
      std::string name;
      // GoogleTest refuses spaces and punctuation in test names: "defaults: 8N1" becomes
      // "defaults__8N1". Two labels must not become the same name.
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(SerialLine, EndSettingsStayOffTheTtyAndLastBitFollowsTheDataBits) {
  EXPECT_FALSE(FindSerialAttribute(VI_ATTR_ASRL_END_IN)->onTty);
  EXPECT_FALSE(FindSerialAttribute(VI_ATTR_ASRL_END_OUT)->onTty);
  EXPECT_EQ(FindSerialAttribute(VI_ATTR_TERMCHAR), nullptr);
  SerialLine line;
  // The last bit is the highest data bit: 1 << 7 for 8 data bits, 1 << 6 for 7.
  EXPECT_EQ(line.LastBit(), 0x80);
  line.dataBits = 7;
  EXPECT_EQ(line.LastBit(), 0x40);
}

}  // namespace
}  // namespace mezt48::visa::test
