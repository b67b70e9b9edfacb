// The rows that the three Route children (IMelcaroZt48RouteACW, ...DCW and
// ...IR) share: SetTerminal and TerminalCCheck under the child's node, with
// the child's model gate, for one test function.
//
//   MEZT48_ROUTE_TERMINAL_ROWS("ROUT:DCW:TERM", kDcwGate, "DC withstanding voltage")
//
// SetTerminal writes the terminal and connection keywords of the child's
// own member key ("+101" on RouteDCW, "101" on the others) and has no
// simulated form; TerminalCCheck is a stored Boolean.
#pragma once

#define MEZT48_ROUTE_TERMINAL_ROWS(Node, Gate, Test)                                                         \
  MEZT48_METHOD(SetTerminal, kNeedsInit, kNoSim, Gate, COMMAND,                                              \
                Node " %{MelcaroZt48TerminalEnum}s,%{MelcaroZt48ConnectionEnum}s", nullptr,                 \
                "Sets the connection of each channel of the scanner in " Test " tests.",                    \
                In(MelcaroZt48TerminalEnum, Terminal), In(MelcaroZt48ConnectionEnum, Connection))           \
  MEZT48_PROP(TerminalCCheck, VARIANT_BOOL, kStore, Gate, Node ":CCH",                                      \
              "The continuity check for the test leads connected to the scanner and the EUT in " Test " tests.")
