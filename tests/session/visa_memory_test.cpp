// Register, shared-memory and event operations: refusals in their order,
// against resources with and without register access, and the VISA values
// the session's codes become.
#include <functional>

#include "session_test_support.h"

namespace mezt48 {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr char R[] = "The VISA-COM session does not support register-based operations.";
constexpr char S[] = "The VISA-COM session does not support shared memory register-based operations.";
constexpr char W[] = "The VISA-COM session does not support 64-bit register-based operations.";
constexpr char A[] = "The VISA-COM session does not support the MoveAsync operation.";
constexpr char O[] = "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.";
constexpr char P[] = "Unsupported VISA address space.";
constexpr char D[] = "Unsupported VISA data width.";
// A marker and not a message. Check compares it by address, so a row must name N itself; another
// "null" literal need not be the same pointer.
constexpr char N[] = "null";  // message 22

// One more than 0x7FFFFFFF, the largest offset that fits the signed 32-bit LONG, so this is the
// smallest offset refused.
constexpr ULONGLONG kBig = 0x80000000ULL;
constexpr auto kBadSpace = static_cast<EVisaAddressSpace>(12);

// One call and its expected outcome in two situations. The column for a resource without registers
// serves the closed session too, since both must be refused alike.
struct MemoryCase {
  const char* name;
  std::function<HRESULT(CVisaComSession&)> run;
  const char* withoutRegisters;  // the refusal on a resource without them
  const char* withRegisters;     // the refusal (or nullptr: VISA is called)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the parameter would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.name; }

// Many rows break several rules at once, so the refusal they expect fixes the order of the tests:
// null pointer, then register or shared-memory access, then whether the operation exists at all
// (64-bit, MoveAsync), then offsets, address spaces and widths. The 64-bit calls are the
// exception: they have no null test, so In64 with a null pointer gives R or W and not N.
const MemoryCase kCases[] = {
    {"In8Null", [](auto& s) { return s.In8(VisaA16, 0, nullptr); }, N, N},
    {"In8BigOffset", [](auto& s) {
       BYTE v;
       return s.In8(VisaA16, kBig, &v);
     }, R, O},
    {"In16BadSpace", [](auto& s) {
       SHORT v;
       // The offset is the largest one allowed, so that the address space is what gets refused.
       return s.In16(kBadSpace, 0x7FFFFFFF, &v);
     }, R, P},
    {"In32", [](auto& s) {
       LONG v;
       return s.In32(VisaPxiAlloc, 4, &v);
     }, R, nullptr},
    {"In64", [](auto& s) { return s.In64(VisaA16, 0, nullptr); }, R, W},
    {"Out16BigOffsetBeforeSpace", [](auto& s) { return s.Out16(kBadSpace, kBig, 1); }, R, O},
    {"Out32", [](auto& s) { return s.Out32(VisaA24, 8, 0xFFFFFFFF); }, R, nullptr},
    {"Out64", [](auto& s) { return s.Out64(VisaA16, 0, 1); }, R, W},
    {"MoveIn8Null", [](auto& s) { return s.MoveIn8(VisaA16, 0, 4, static_cast<SAFEARRAY**>(nullptr)); }, N, N},
    {"MoveIn16BufferNull", [](auto& s) { return s.MoveIn16(VisaA16, 0, 4, static_cast<USHORT*>(nullptr)); }, N, N},
    {"MoveIn32Holder", [](auto& s) {
       SafeArrayPtr holder;
       return s.MoveIn32(VisaA16, kBig, 4, holder);
     }, R, O},
    {"MoveIn64", [](auto& s) { return s.MoveIn64(VisaA16, 0, 4, static_cast<ULONGLONG*>(nullptr)); }, R, W},
    {"MoveOut8BadSpace", [](auto& s) {
       const BYTE b[2] = {1, 2};
       return s.MoveOut8(kBadSpace, 0, 2, b);
     }, R, P},
    {"MoveOut16ArrayNull", [](auto& s) { return s.MoveOut16(VisaA16, 0, 2, static_cast<SAFEARRAY*>(nullptr)); }, N,
     N},
    {"MoveOut64", [](auto& s) {
       SafeArrayPtr holder;
       // The holder is empty, yet the refusal concerns 64-bit access: a 64-bit move never gets to
       // look at its data.
       return s.MoveOut64(VisaA16, 0, 1, holder);
     }, R, W},
    {"MoveDestinationOffset", [](auto& s) {
       // Source space, source width and destination offset are all wrong. The offset wins, so both
       // offsets are tested before either address space.
       return s.Move(kBadSpace, 0, static_cast<EVisaDataWidth>(3), VisaA16, kBig, VisaWidth8, 1);
     }, R, O},
    {"MoveSourceSpace", [](auto& s) {
       // With valid offsets the bad space is named ahead of the bad width; the row after this one
       // leaves the width as the sole fault.
       return s.Move(kBadSpace, 0, static_cast<EVisaDataWidth>(3), VisaA16, 0, VisaWidth8, 1);
     }, R, P},
    {"MoveWidthLast", [](auto& s) {
       return s.Move(VisaA16, 0, static_cast<EVisaDataWidth>(3), VisaA16, 0, VisaWidth8, 1);
     }, R, D},
    {"Move", [](auto& s) { return s.Move(VisaA16, 0, VisaWidth16, VisaA24, 2, VisaWidth16, 1); }, R, nullptr},
    {"MoveAsync", [](auto& s) { return s.MoveAsync(VisaA16, 0, VisaWidth8, VisaA16, 0, VisaWidth8, 1); }, R, A},
    {"GetSourceBigEndianNull", [](auto& s) { return s.GetSourceBigEndian(nullptr); }, N, N},
    {"SetDestinationIncrement", [](auto& s) { return s.SetDestinationIncrement(0); }, R, nullptr},
    {"AllocateMemoryNull", [](auto& s) { return s.AllocateMemory(16, nullptr); }, N, N},
    {"AllocateMemorySizeIsAnOffset", [](auto& s) {
       ULONGLONG at = 0;
       // The size is held to the same limit as an offset, so 0x80000000 bytes give the offset
       // message where shared memory is offered.
       return s.AllocateMemory(kBig, &at);
     }, S, O},
    {"FreeMemory", [](auto& s) { return s.FreeMemory(kBig); }, S, O},
};

class Memory : public test::ScriptedSession, public ::testing::WithParamInterface<MemoryCase> {
 protected:
  void Check(const char* refusal) {
    // The fixture and the tests open the session first, which logs VISA calls. Both records are
    // emptied so that the checks below see just the call of this case.
    dev->ClearLog();
    reporter.reports.clear();
    HRESULT hr = GetParam().run(session);
    // A comparison of pointers, not of text; it has to come before the general branch, because a
    // null pointer has its own result code.
    if (refusal == N) {
      EXPECT_EQ(hr, test::kNullPointer);
    } else if (refusal) {
      EXPECT_EQ(hr, test::kIoGeneral);
      EXPECT_EQ(LastDetail(), refusal);
    } else {
      EXPECT_EQ(hr, S_OK);
    }
    if (refusal) {
      EXPECT_THAT(dev->Calls(), IsEmpty()) << "a refused call reaches no VISA object";
    }
  }
};

TEST_P(Memory, RefusedInOrderWithoutRegisterAccess) { Check(GetParam().withoutRegisters); }

TEST_P(Memory, RefusedInOrderWithRegisterAccess) {
  // The session was opened before this offer, so it is opened again to pick up the register
  // interfaces. Open closes the earlier session by itself.
  dev->Offer(false, true, true);
  ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
  Check(GetParam().withRegisters);
}

// A session that is not open has no register access: the same refusals
// as on a resource without it, after the null-pointer test.
TEST_P(Memory, RefusedInOrderOnAClosedSession) {
  // The resource does offer registers here, so a refusal can come from nothing but the session
  // being closed. An interface kept past Close would let the call through to VISA.
  dev->Offer(false, true, true);
  ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
  ASSERT_EQ(session.Close(), S_OK);
  Check(GetParam().withoutRegisters);
}

// The row's name becomes part of the test's name, so names in kCases must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Session, Memory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Registers : public test::ScriptedSession {
 protected:
  // The base class has to run first, as it provides `dev` and the session. The log is cleared
  // last, which leaves the opening calls out of what a test sees.
  void SetUp() override {
    test::ScriptedSession::SetUp();
    dev->Offer(false, true, true);
    ASSERT_EQ(session.Open(dev->ResourceName(), &poller, &reporter, &formatter), S_OK);
    dev->ClearLog();
  }
};

TEST_F(Registers, ValuesAndSpacesReachVisa) {
  // VisaPxiAlloc is address space 9 to VISA and VisaA16 is 1; the instrument is addressed by
  // VISA's numbers, the session by its own codes.
  dev->SetRegister(9, 16, 0xAB);
  BYTE v = 0;
  EXPECT_EQ(session.In8(VisaPxiAlloc, 16, &v), S_OK);
  EXPECT_EQ(v, 0xAB);
  EXPECT_THAT(dev->Calls(), Contains("In8 9 16"));
  EXPECT_EQ(session.Out16(VisaA16, 0x7FFFFFFE, 0xBEEF), S_OK);
  // The mask keeps the 16 bits that were written, whatever width the instrument holds a register
  // in.
  EXPECT_EQ(dev->Register(1, 0x7FFFFFFE) & 0xFFFF, 0xBEEFu);

  const USHORT out[3] = {1, 2, 3};
  EXPECT_EQ(session.MoveOut16(VisaA24, 0, 3, out), S_OK);
  // Zeroed first, so the 3 found in the last element must have come from the read.
  USHORT in[3] = {};
  EXPECT_EQ(session.MoveIn16(VisaA24, 0, 3, in), S_OK);
  EXPECT_EQ(in[2], 3);
  SafeArrayPtr holder;
  EXPECT_EQ(session.MoveIn16(VisaA24, 0, 3, holder), S_OK);
  ASSERT_TRUE(holder);

  EXPECT_EQ(session.SetSourceBigEndian(true), S_OK);
  bool big = false;
  EXPECT_EQ(session.GetSourceBigEndian(&big), S_OK);
  EXPECT_TRUE(big);
  ULONGLONG at = 0;
  EXPECT_EQ(session.AllocateMemory(64, &at), S_OK);
  // Frees by the offset that AllocateMemory handed out, which therefore has to stay within the
  // 32-bit limit that FreeMemory applies.
  EXPECT_EQ(session.FreeMemory(at), S_OK);
}

// ---------------------------------------------------------------------------
// Events

class Events : public test::ScriptedSession {};

TEST_F(Events, CodesBecomeVisaValues) {
  EXPECT_EQ(session.EnableEvent(VisaEventServiceRequest, VisaMechQueue, 0), S_OK);
  EXPECT_EQ(session.DiscardEvents(VisaEventAllEnabled, VisaMechAll, 0), S_OK);
  EXPECT_EQ(session.DisableEvent(VisaEventServiceRequest, VisaMechQueue, 0), S_OK);
  dev->RaiseEvent(static_cast<EventType>(0x3FFF2036));
  // A custom event takes two values: the type becomes 0xFFFFFFFF, and the actual event ID goes in
  // the last argument, logged in decimal (0x3FFF2036 is 1073684534). For the named types above
  // that argument is 0.
  EXPECT_EQ(session.EnableEvent(VisaEventCustom, VisaMechQueue, 0x3FFF2036), S_OK);
  EXPECT_EQ(session.SetMaximumQueueLength(5), S_OK);
  LONG length = 0;
  EXPECT_EQ(session.GetMaximumQueueLength(&length), S_OK);
  EXPECT_EQ(length, 5);
  // Each expected entry lists type, mechanism and the custom ID. VisaMechAll becomes -1 and the
  // queue mechanism 1.
  auto calls = dev->Calls();
  EXPECT_THAT(calls, Contains("EnableEvent 0x3FFF200B 1 0"));
  EXPECT_THAT(calls, Contains("DiscardEvents 0x3FFF7FFF -1 0"));
  EXPECT_THAT(calls, Contains("EnableEvent 0xFFFFFFFF 1 1073684534"));
}

TEST_F(Events, TypeIsCheckedBeforeTheMechanism) {
  // The first row has both codes wrong and must name the type; the second has a valid type, so the
  // mechanism is reached. WaitOnEvent is given a null event pointer too, and still the type is
  // what it complains about.
  const struct {
    std::function<HRESULT(CVisaComSession&)> run;
    const char* detail;
  } cases[] = {
      {[](auto& s) { return s.EnableEvent(static_cast<EVisaEventType>(3), static_cast<EVisaEventMechanism>(9), 0); },
       "Unsupported VISA event type."},
      {[](auto& s) { return s.EnableEvent(VisaEventServiceRequest, static_cast<EVisaEventMechanism>(4), 0); },
       "Unsupported VISA event mechanism."},
      {[](auto& s) { return s.WaitOnEvent(10, static_cast<EVisaEventType>(16), 0, nullptr); },
       "Unsupported VISA event type."},
      {[](auto& s) { return s.UninstallHandler(static_cast<EVisaEventType>(-1), 0, 0); },
       "Unsupported VISA event type."},
  };
  for (const auto& c : cases) {
    dev->ClearLog();
    EXPECT_EQ(c.run(session), test::kIoGeneral);
    EXPECT_EQ(LastDetail(), c.detail);
    EXPECT_THAT(dev->Calls(), IsEmpty());
  }
}

TEST_F(Events, WaitOnEventPassesTheCustomType) {
  dev->ClearLog();
  ComPtr<IEvent> event;
  // No event was raised or enabled, so with a timeout of 0 the call is expected to fail at once.
  // What counts is how the arguments reach VISA.
  HRESULT hr = session.WaitOnEvent(0, VisaEventCustom, 0x3FFF2036, event.GetAddressOf());
  EXPECT_TRUE(hr == VISA_E_TMO || FAILED(hr)) << hr;
  // Matched by its beginning, which covers the timeout, the custom type and the event ID, and
  // leaves the rest of the log entry open.
  EXPECT_THAT(dev->Calls(), Contains(::testing::StartsWith("WaitOnEvent 0 0xFFFFFFFF 1073684534")));
}

}  // namespace
}  // namespace mezt48
