// The register rows that the four status groups share (IMelcaroZt48StatusOperation,
// ...OperationProtecting, ...OperationTesting, ...Questionable): the five
// 16-bit registers of one group under its SCPI node, in slot order.
//
//   MEZT48_STATUS_REGISTER_ROWS("STAT:QUES", "QUEStionable", "",
//                               "The positive transition filter of the QUEStionable status register.")
//
// Group names the group in the help strings, ReadOnlyNote follows the help
// of the two read-only registers, PositiveHelp is the positive filter's.
// The event register is the bare node queried; reading it clears it at the
// instrument, so that its hook keeps the events of a read whose status poll
// failed for the next (QUERY_LATCHED). Simulating, the event and
// condition registers read 0 and keep nothing; the enable register and the
// two filters keep their values in the group's own store entries. Values
// travel as signed 16-bit numbers, unmasked.
#pragma once

#define MEZT48_STATUS_REGISTER_ROWS(Node, Group, ReadOnlyNote, PositiveHelp)                                        \
  MEZT48_PROPERTY_RO(EventRegister, SHORT, kDefaultOnly, kNoGate, QUERY_LATCHED, Node "?", "%hd",                 \
                     "The event of the " Group " status register" ReadOnlyNote ".")                               \
  MEZT48_PROP_RO(ConditionRegister, SHORT, kDefaultOnly, kNoGate, Node ":COND",                                   \
                 "The condition of the " Group " status register" ReadOnlyNote ".")                               \
  MEZT48_PROP(EnableRegister, SHORT, kStore, kNoGate, Node ":ENAB",                                                \
              "The enable register of the " Group " status register.")                                            \
  MEZT48_PROP(NegativeTransition, SHORT, kStore, kNoGate, Node ":NTR",                                             \
              "The negative transition filter of the " Group " status register.")                                 \
  MEZT48_PROP(PositiveTransition, SHORT, kStore, kNoGate, Node ":PTR", PositiveHelp)
