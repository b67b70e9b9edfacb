// The settings of a serial line: VISA's serial attributes (one row each)
// and the tty settings they make.
#pragma once

#include <termios.h>

#include <string>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

// A new session's settings: 9600 baud, 8N1, no flow control, reads that end
// at the termination character, nothing added to writes.
struct SerialLine {
  LONG baud = 9600;
  LONG dataBits = 8;
  LONG parity = ASRL_PAR_NONE;
  LONG stopBits = ASRL_STOP_ONE;
  LONG flow = ASRL_FLOW_NONE;
  LONG endIn = ASRL_END_TERMCHAR;
  LONG endOut = ASRL_END_NONE;

  // The bit of a byte that LAST_BIT uses: the highest data bit.
  BYTE LastBit() const { return static_cast<BYTE>(1u << (dataBits - 1)); }
};

// One serial attribute: where its value lives, whether it is set on the
// tty, which values this build takes and how a refusal names them.
struct SerialAttribute {
  LONG id;
  LONG SerialLine::*field;
  bool onTty;
  bool (*valid)(LONG value);
  const char* values;
};

// The row of a serial attribute, or null for other attributes.
const SerialAttribute* FindSerialAttribute(LONG id);

// The tty settings of the line: raw bytes, no modem control, reads that
// never wait in the kernel (poll() does the waiting). The line's values
// must be valid.
void MakeTermios(const SerialLine& line, termios* t);

}  // namespace mezt48::visa
