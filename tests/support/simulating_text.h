// The text of a call refused because the driver simulates, which tests
// compare with.
#pragma once

#include <string>
#include <string_view>

namespace mezt48::test {

// Message 12's text for a member without a simulated form called while the
// driver simulates: `member` as the caller names it ("Create",
// "put_FunctionMode"); `opened` for a driver initialised to simulate,
// which has no tester, else simulation was switched on in a session
// opened on one.
inline std::string NeedsTheTesterText(std::string_view member, bool opened) {
  std::string text = "MelcaroZt48: A connection to the instrument has not been established.\r\n";
  text.append(member).append(" needs the tester, and simulation is on: nothing was sent.");
  return text + (opened ? " The session was opened simulating (Simulate=true) and has no tester: in a session "
                          "opened on one, with Simulate off (from C, MEZT48_ATTR_SIMULATE), the call goes to the "
                          "tester."
                        : " With Simulate switched off (from C, MEZT48_ATTR_SIMULATE), the call goes to the tester.");
}

}  // namespace mezt48::test
