/*
 * Checks the values of serial attributes and turns a line's settings into termios. One table pairs
 * the supported baud rates with their speed_t codes; another ties each attribute to its SerialLine
 * field, its check and the text of a refusal. SerialTransport runs a row's check before it stores
 * a value, and MakeTermios() relies on that.
 */
#include "serial_line.h"

namespace mezt48::visa {
namespace {

struct Speed {
  LONG baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, without rounding to a near rate. It is both the check of the baud attribute and
// the lookup in MakeTermios(), so a rate added to the table is accepted and usable at once.
const Speed* FindSpeed(LONG baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return &s;
  return nullptr;
}

constexpr SerialAttribute kSerialAttributes[] = {
    {VI_ATTR_ASRL_BAUD, &SerialLine::baud, true, [](LONG v) { return FindSpeed(v) != nullptr; },
     "a standard rate from 50 to 4000000"},
    {VI_ATTR_ASRL_DATA_BITS, &SerialLine::dataBits, true, [](LONG v) { return v >= 5 && v <= 8; }, "5, 6, 7 or 8"},
    {VI_ATTR_ASRL_PARITY, &SerialLine::parity, true, [](LONG v) { return v >= ASRL_PAR_NONE && v <= ASRL_PAR_SPACE; },
     "ASRL_PAR_NONE (0), ODD (1), EVEN (2), MARK (3) or SPACE (4)"},
    {VI_ATTR_ASRL_STOP_BITS, &SerialLine::stopBits, true,
     [](LONG v) { return v == ASRL_STOP_ONE || v == ASRL_STOP_TWO; },
     "ASRL_STOP_ONE (10) or ASRL_STOP_TWO (20); 1.5 stop bits cannot be set on this system"},
    {VI_ATTR_ASRL_FLOW_CNTRL, &SerialLine::flow, true,
     [](LONG v) { return (v & ~(ASRL_FLOW_XON_XOFF | ASRL_FLOW_RTS_CTS)) == 0; },
     "ASRL_FLOW_NONE (0), XON_XOFF (1), RTS_CTS (2) or both (3); DTR/DSR cannot be set on this system"},
    {VI_ATTR_ASRL_END_IN, &SerialLine::endIn, false,
     [](LONG v) { return v == ASRL_END_NONE || v == ASRL_END_LAST_BIT || v == ASRL_END_TERMCHAR; },
     "ASRL_END_NONE (0), LAST_BIT (1) or TERMCHAR (2)"},
    {VI_ATTR_ASRL_END_OUT, &SerialLine::endOut, false, [](LONG v) { return v >= ASRL_END_NONE && v <= ASRL_END_BREAK; },
     "ASRL_END_NONE (0), LAST_BIT (1), TERMCHAR (2) or BREAK (3)"},
};

}  // namespace

const SerialAttribute* FindSerialAttribute(LONG id) {
  for (const SerialAttribute& a : kSerialAttributes)
    if (a.id == id) return &a;
  return nullptr;
}

void MakeTermios(const SerialLine& line, termios* t) {
  // Must come first, as it also sets 8 data bits and turns parity off.
  cfmakeraw(t);
  // The caller passes the tty's present settings, so old bits are cleared first; going from two
  // stop bits to one would otherwise leave CSTOPB set.
  t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t->c_cflag |= CLOCAL | CREAD;
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // 8 data bits pick index 3, CS8; a value outside 5 to 8 would index outside the array.
  t->c_cflag |= kSizes[line.dataBits - 5];
  switch (line.parity) {
    case ASRL_PAR_ODD: t->c_cflag |= PARENB | PARODD; break;
    case ASRL_PAR_EVEN: t->c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case ASRL_PAR_MARK: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ASRL_PAR_SPACE: t->c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // With parity on, a byte that arrives with a parity error reads as 0.
  if (line.parity != ASRL_PAR_NONE) t->c_iflag |= INPCK;
  if (line.stopBits == ASRL_STOP_TWO) t->c_cflag |= CSTOPB;
  t->c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flow & ASRL_FLOW_XON_XOFF) t->c_iflag |= IXON | IXOFF;
  if (line.flow & ASRL_FLOW_RTS_CTS) t->c_cflag |= CRTSCTS;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  // FindSpeed() returns null for a rate outside the table, so baud must have passed its check.
  speed_t speed = FindSpeed(line.baud)->code;
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
}

}  // namespace mezt48::visa
