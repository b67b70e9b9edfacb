// The vocabulary of the member rows (the .def file of each interface).
//
// Every COM member of the driver is one row; the rows of an interface stand
// in its vtable order in one .def file in the interface's folder, listed in
// core/member_list.def. The same rows are expanded several times: into the
// public header (interfaces/header), the implementation layers of the COM
// classes (core/member_layers.h), the hook declarations of the classes, and
// the static descriptors and wrappers that run the entry frame
// (core/member_tables.cpp). An expansion defines four macros (and
// MEZT48_SENDS where it reads what the hooks send), includes this file,
// includes the rows and then core/member_rows_end.h:
//
//   MEZT48_INTERFACE(Interface, Base, Class, "IID", "help")   an interface's first row
//   MEZT48_INTERFACE_END(Interface)                           its last row
//   MEZT48_GATE(Name, (models...), (families...))             a named model gate
//   MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, Params...)
//
// and sees MEZT48_THIS, the interface whose rows are being read: each row
// file defines it before its first row and undefines it after its last.
//
// Row forms (all expand to MEZT48_MEMBER_):
//
//   MEZT48_PROPERTY(Name, Type, Sim, Gate, Hooks, "query", "read format", "set template", "help")
//       get_Name and put_Name. Hooks: DEFAULT (the default query and command
//       hooks), CUSTOM (both custom), CUSTOM_GET or CUSTOM_PUT (one custom).
//   MEZT48_PROPERTY_RO(Name, Type, Sim, Gate, Hook, "query", "read format", "help")
//       get_Name only. Hook: QUERY or CUSTOM.
//   MEZT48_PROP(Name, Type, Sim, Gate, "HEADER", "help")
//   MEZT48_PROP_RO(Name, Type, Sim, Gate, "HEADER", "help")
//       The short forms of MEZT48_PROPERTY with the default hooks and of
//       MEZT48_PROPERTY_RO with the default query: the query is the header
//       with "?", the set template the header, a blank and the type's
//       format, the read format the type's (core/member_types.h,
//       ImpliedFormat): double "%lf" / "%0.15lg", LONG "%d", SHORT "%hd",
//       VARIANT_BOOL and enumerations their keywords. So
//       MEZT48_PROP(Voltage, Volts, kStore, kNoGate, "VOLT", "...") queries
//       "VOLT?", reads "%lf" and sets "VOLT %0.15lg".
//   MEZT48_GET(Name, Type, Flags, Sim, Gate, Hook, "query", "read format", "help")
//   MEZT48_PUT(Name, Type, Flags, Sim, Gate, Hook, "set template", "help")
//       one accessor with every column (Hook: QUERY, COMMAND or CUSTOM).
//   MEZT48_METHOD(Name, Flags, Sim, Gate, Hook, "command", "read format", "help", Params...)
//   MEZT48_MEMBER(Kind, Name, Flags, Sim, Gate, Hook, "command", "read format", "help", Params...)
//       any accessor (Kind GET, PUT or METHOD) with any parameters, such as a
//       property read with an index.
//   MEZT48_CHILD(Name, Interface, "help")
//       get_Name handing out another interface of the same object; runs
//       before Initialize; one generic hook.
//
// And after the row of a member with a CUSTOM hook, in the same file:
//
//   MEZT48_SENDS(Method, Items...)
//       what the hook sends to the instrument (Method with its accessor
//       prefix: Reset, put_Name): Sends("message", kThenPoll or kNoPoll,
//       "when"), AnswersFrom(...), Simulating("what it does then"),
//       SimulatedAnswer("output"), RefusedSimulating("Message", "why"),
//       Note("..."), Fails("Message", "when"); none for a member that sends
//       nothing (core/member_sends.h).
//       Only core/member_sends.cpp expands it; the reference of the C
//       interface is written from it, and a member with a CUSTOM hook and
//       no such row fails the member tests.
//
// Columns:
//   Type      a type word of core/member_types.h (double, VARIANT_BOOL, ...);
//             a real number that is a voltage, current, resistance, time,
//             frequency, charge or percentage of the tester is written as
//             its unit (Volts, Amperes, Ohms, Seconds, Hertz, Coulombs,
//             Percent: double to the compiler, core/quantities.h).
//   Flags     kNeedsInit, or kRunsBeforeInit for the members that run before
//             Initialize; with kDirectIo (kNeedsInit | kDirectIo) for the
//             caller's direct I/O, whose replies wait for the caller's
//             reads, where every other member reads only its own, or
//             kDirectRead for its reads, whose failure gives those replies
//             up; with kOwnTimeout for the members whose exchanges wait a fixed
//             time-out of their own, not IOTimeout (Reset, SelfTest, ...);
//             with kStops for the members that only stop the tester
//             (AbortTest), which reach it while simulating too.
//   Sim       kNoSim (no simulated form: when simulating, the hook runs
//             but its exchanges reach no tester and fail with message 12,
//             as in a session opened simulating; a kStops member's reach a
//             tester the session is connected to),
//             kStore (the node's store, the type's default until written),
//             StoreOr(x) (the store with the default x), kDefaultOnly or
//             DefaultOnlyOf(x) (a getter answers the default and nothing else).
//   Gate      kNoGate or the Name of a MEZT48_GATE row of the same file.
//   Hook      QUERY (MelcaroZt48::DefaultQueryHook), COMMAND
//             (DefaultCommandHook), QUERY_NO_POLL (the same query without
//             the instrument status poll, whatever QueryInstrumentStatus
//             says, for a reply the instrument gives by itself, such as a
//             measurement; a COMMAND row polls whenever it is on, so that
//             a setting the instrument refuses fails its own call),
//             QUERY_LATCHED (an event register of SHORT that reading clears
//             at the instrument: the query and the poll, the events of a
//             read whose poll failed kept for the next read; Clear drops
//             them), CUSTOM
//             (a virtual of the class named Interface_Method, such as
//             IMelcaroZt48Status_Clear, which the rows declare and the
//             interface's folder defines) or NAVIGATE.
//   Command   the command template that the frame formats with FormatCommand
//             (the in-parameters in order, a Step's number first), or nullptr.
//   Read      the read format pushed with it for a reading member, or nullptr.
//   Help      the type library's help string (shared by get and put).
//   Params    In(Type, Name), InOut(Type, Name) (a pointer the caller fills
//             in, checked for null, not cleared), InRef(Type, Name) (a pointer
//             to an input, such as SAFEARRAY(double)*), Ret(Type) (the
//             [out, retval] "Val": checked for null and cleared).
//
// Adding members: write their rows, in vtable order, between the
// MEZT48_INTERFACE and MEZT48_INTERFACE_END rows of the interface's .def
// file. A new interface is a new row file, listed in core/driver_members.def. The build then declares them in MelcaroZt48.h, in the class's
// implementation layer and in the type library, and every member runs the
// entry frame. A row with a CUSTOM hook also declares the class's virtual
// Interface_Method with the member's parameters; define it in a .cpp file of
// the interface's folder. Examples:
//
//   MEZT48_GATE(kEcGate, ("ZT4800", "ZT4801"), ("PD"))
//   MEZT48_PROPERTY(Voltage, Volts, kStore, kNoGate, DEFAULT, "VOLT?", "%lf", "VOLT %0.15lg", "The test voltage.")
//   MEZT48_PROPERTY(VoltageRange, Volts, StoreOr(7200.0), kEcGate, DEFAULT, "VOLT:RANG?", "%lf",
//                   "VOLT:RANG %0.15lg", "The voltage range.")
//   MEZT48_PROPERTY(PassHold, Seconds, kStore, kNoGate, CUSTOM, nullptr, nullptr, nullptr, "The PASS hold time.")
//   MEZT48_METHOD(Remove, kNeedsInit, kNoSim, kNoGate, QUERY_NO_POLL, "DATA:REM? %d", "%@3(,)$Sle",
//                 "Reads the logged data.", In(LONG, Points), InOut(ArrayOf<double>, Data))
//   MEZT48_MEMBER(GET, Item, kNeedsInit, kNoSim, kNoGate, CUSTOM, nullptr, nullptr, "A Step by name.",
//                 In(BSTR, Name), Ret(Itf<IMelcaroZt48Step>))
//
// A Step member's command starts with the Step's number ("PROG:STEP%d:..."),
// which the frame passes before the member's own arguments.
//
// This file has no include guard: every expansion includes it again.

// The MEZT48_SENDS rows say nothing to an expansion that does not ask them.
#ifndef MEZT48_SENDS
#define MEZT48_SENDS(...)
#endif

#define MEZT48_CAT(a, b) MEZT48_CAT_(a, b)
#define MEZT48_CAT_(a, b) a##b
#define MEZT48_STR(x) MEZT48_STR_(x)
#define MEZT48_STR_(x) #x

// MEZT48_FOR_EACH(F, a, b, c) is F(a), F(b), F(c); up to eight items.
#define MEZT48_NARGS(...) MEZT48_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define MEZT48_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n
#define MEZT48_FOR_EACH(F, ...) MEZT48_CAT(MEZT48_FOR_EACH_, MEZT48_NARGS(__VA_ARGS__))(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_0(F, ...)
#define MEZT48_FOR_EACH_1(F, a) F(a)
#define MEZT48_FOR_EACH_2(F, a, ...) F(a), MEZT48_FOR_EACH_1(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_3(F, a, ...) F(a), MEZT48_FOR_EACH_2(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_4(F, a, ...) F(a), MEZT48_FOR_EACH_3(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_5(F, a, ...) F(a), MEZT48_FOR_EACH_4(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_6(F, a, ...) F(a), MEZT48_FOR_EACH_5(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_7(F, a, ...) F(a), MEZT48_FOR_EACH_6(F, __VA_ARGS__)
#define MEZT48_FOR_EACH_8(F, a, ...) F(a), MEZT48_FOR_EACH_7(F, __VA_ARGS__)

// A comma-separated list ending with nullptr: MEZT48_LIST("a", "b") is
// "a", "b", nullptr.
#define MEZT48_LIST(...) __VA_ARGS__ __VA_OPT__(, ) nullptr

// Parameters travel as (Direction, Type, Name).
#define In(Type, Name) (In, Type, Name)
#define InOut(Type, Name) (InOut, Type, Name)
#define InRef(Type, Name) (InRef, Type, Name)
#define Ret(Type) (Ret, Type, Val)
#define MEZT48_VALUE(Type) (Value, Type, Val)

// A parameter as the C++ signature declares it.
#define MEZT48_PARAM_DECL(p) MEZT48_PARAM_DECL_ p
#define MEZT48_PARAM_DECL_(Dir, Type, Name) MEZT48_CAT(MEZT48_PARAM_DECL_, Dir)(Type, Name)
#define MEZT48_PARAM_DECL_In(Type, Name) ::mezt48::ComParam<Type> Name
#define MEZT48_PARAM_DECL_Value(Type, Name) ::mezt48::ComParam<Type> Name
#define MEZT48_PARAM_DECL_Ret(Type, Name) ::mezt48::ComParam<Type>* Name
#define MEZT48_PARAM_DECL_InOut(Type, Name) ::mezt48::ComParam<Type>* Name
#define MEZT48_PARAM_DECL_InRef(Type, Name) ::mezt48::ComParam<Type>* Name
#define MEZT48_SIGNATURE(...) MEZT48_FOR_EACH(MEZT48_PARAM_DECL, __VA_ARGS__)

// The method name of an accessor, as an identifier and as text.
#define MEZT48_MNAME(Kind, Name) MEZT48_CAT(MEZT48_MNAME_, Kind)(Name)
#define MEZT48_MNAME_GET(Name) get_##Name
#define MEZT48_MNAME_PUT(Name) put_##Name
#define MEZT48_MNAME_METHOD(Name) Name
#define MEZT48_MTEXT(Kind, Name) MEZT48_CAT(MEZT48_MTEXT_, Kind)(Name)
#define MEZT48_MTEXT_GET(Name) "get_" #Name
#define MEZT48_MTEXT_PUT(Name) "put_" #Name
#define MEZT48_MTEXT_METHOD(Name) #Name
// The name of a member's own hook: Interface_Method.
#define MEZT48_HOOKNAME(Kind, Name) MEZT48_CAT(MEZT48_CAT(MEZT48_THIS, _), MEZT48_MNAME(Kind, Name))

// The row forms.
#define MEZT48_PROPERTY(Name, Type, Sim, Gate, Hooks, Query, Read, Set, Help)                                  \
  MEZT48_GET(Name, Type, ::mezt48::kNeedsInit, Sim, Gate, MEZT48_GETTER_HOOK_##Hooks, Query, Read, Help) \
  MEZT48_PUT(Name, Type, ::mezt48::kNeedsInit, Sim, Gate, MEZT48_SETTER_HOOK_##Hooks, Set, Help)
#define MEZT48_GETTER_HOOK_DEFAULT QUERY
#define MEZT48_GETTER_HOOK_CUSTOM CUSTOM
#define MEZT48_GETTER_HOOK_CUSTOM_GET CUSTOM
#define MEZT48_GETTER_HOOK_CUSTOM_PUT QUERY
#define MEZT48_SETTER_HOOK_DEFAULT COMMAND
#define MEZT48_SETTER_HOOK_CUSTOM CUSTOM
#define MEZT48_SETTER_HOOK_CUSTOM_GET COMMAND
#define MEZT48_SETTER_HOOK_CUSTOM_PUT CUSTOM
#define MEZT48_PROP(Name, Type, Sim, Gate, Header, Help)                                         \
  MEZT48_PROPERTY(Name, Type, Sim, Gate, DEFAULT, Header "?", MEZT48_IMPLIED_READ(Type),        \
                  MEZT48_IMPLIED_WRITE(Type, Header), Help)
#define MEZT48_PROP_RO(Name, Type, Sim, Gate, Header, Help) \
  MEZT48_PROPERTY_RO(Name, Type, Sim, Gate, QUERY, Header "?", MEZT48_IMPLIED_READ(Type), Help)
#define MEZT48_IMPLIED_READ(Type) \
  ::mezt48::ImpliedFormat<Type>(#Type, "%lf", "%d", "%hd", "%{" #Type "}[^\n]")
#define MEZT48_IMPLIED_WRITE(Type, Header) \
  ::mezt48::ImpliedFormat<Type>(#Type, Header " %0.15lg", Header " %d", Header " %hd", Header " %{" #Type "}s")
#define MEZT48_PROPERTY_RO(Name, Type, Sim, Gate, Hook, Query, Read, Help) \
  MEZT48_GET(Name, Type, ::mezt48::kNeedsInit, Sim, Gate, Hook, Query, Read, Help)
#define MEZT48_GET(Name, Type, Flags, Sim, Gate, Hook, Query, Read, Help) \
  MEZT48_MEMBER_(GET, Name, Flags, Sim, Gate, Hook, Query, Read, Help, Ret(Type))
#define MEZT48_PUT(Name, Type, Flags, Sim, Gate, Hook, Set, Help) \
  MEZT48_MEMBER_(PUT, Name, Flags, Sim, Gate, Hook, Set, nullptr, Help, MEZT48_VALUE(Type))
#define MEZT48_METHOD(Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) \
  MEZT48_MEMBER_(METHOD, Name, Flags, Sim, Gate, Hook, Command, Read, Help, __VA_ARGS__)
#define MEZT48_MEMBER(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...) \
  MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, __VA_ARGS__)
#define MEZT48_CHILD(Name, Interface, Help)                                                                 \
  MEZT48_MEMBER_(GET, Name, ::mezt48::kRunsBeforeInit, ::mezt48::kNoSim, ::mezt48::kNoGate, NAVIGATE, nullptr, \
                 nullptr, Help, Ret(Itf<Interface>))
