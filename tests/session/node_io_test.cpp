// The node's send and query operations and its session forwarders, on a
// driver object whose embedded session is open on a scripted instrument.
#include "core/melcaro_zt48.h"
#include "core/step.h"
#include "session_test_support.h"

namespace mezt48 {
namespace {

using test::Sent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives an instrument driver through its CNode base and checks the HRESULTs and the text that
// reaches a scripted instrument. SetUp opens the driver's embedded session with the driver itself
// as poller and error reporter, then clears the log so that a test sees only its own traffic.
// Calls go in through node, and Writes() reduces the logged transfers to data and END flag for
// comparison. The refusals are tested as well: array tags that do not match, a closed session, a
// step without a session, null outputs.
class NodeIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MelcaroZt48::CreateInstance(driver.GetAddressOf()), S_OK);
    dev = visa::ScriptedInstrument::Create("GPIB0::21::INSTR");
    ASSERT_EQ(driver->GetVisaComSession().Open(dev->ResourceName(), driver.Get(), driver->GetErrorReporter(),
                                               &formatter),
              S_OK);
    node = driver.Get();
    dev->ClearLog();
  }
  void TearDown() override { driver->GetVisaComSession().Close(); }

  std::vector<Sent> Writes() const {
    std::vector<Sent> out;
    for (const auto& w : dev->Writes()) out.push_back({w.data, w.end});
    return out;
  }

  // Declared first and so destroyed last: the driver's ComPtr releases its object while the COM
  // apartment still exists.
  ComApartment apartment{COINIT_MULTITHREADED};
  test::FakeEnumFormatter formatter;
  ComPtr<MelcaroZt48> driver;
  CNode* node = nullptr;
  std::shared_ptr<visa::ScriptedInstrument> dev;
};

TEST_F(NodeIo, SendAndPrintfUseThePendingCommand) {
  node->PushPendingCommand("VOLT 1.5");
  EXPECT_EQ(node->SendPendingCommand(), S_OK);
  node->PushPendingCommand("PROG:STEP%d %0.15lg");
  // The arguments fill %d and %0.15lg, giving PROG:STEP3 2.5 without trailing zeros. The call does
  // not pop the command, so the next line formats the same text again with 4 and 0.25.
  EXPECT_EQ(node->PrintfPendingCommand(3, 2.5), S_OK);
  EXPECT_EQ(node->PrintfPendingCommandNoPoll(4, 0.25), S_OK);
  node->PopPendingCommand();
  // The inner command is gone; the outer one is the head again.
  EXPECT_EQ(node->SendPendingCommand(), S_OK);
  node->PopPendingCommand();
  // Nothing pending: an empty command sends nothing at all.
  EXPECT_EQ(node->SendPendingCommand(), S_OK);
  EXPECT_THAT(Writes(), ElementsAre(Sent{"VOLT 1.5\n", true}, Sent{"PROG:STEP3 2.5\n", true},
                                    Sent{"PROG:STEP4 0.25\n", true}, Sent{"VOLT 1.5\n", true}));
}



TEST_F(NodeIo, ForwardersSupplyEndAndDiscarding) {
  const BYTE bytes[] = {'a', 'b'};
  EXPECT_EQ(node->WriteBytes(bytes, 2, nullptr, -2), S_OK);
  EXPECT_EQ(node->WriteString(std::string("*CLS"), -2), S_OK);
  // With false the text waits in the session; FlushWrite(true) then adds the newline and END, so
  // the two calls make the single write PART.
  EXPECT_EQ(node->WriteString(std::string("PART"), false, -2), S_OK);
  EXPECT_EQ(node->FlushWrite(true, -2), S_OK);
  Variant number(LONG{42});
  EXPECT_EQ(node->WriteNumber(number, true, -2), S_OK);
  SafeArrayPtr list(test::MakeVector<LONG>(VT_I4, {1, 2}));
  VARIANT byRef;
  VariantInit(&byRef);
  // With VT_BYREF the VARIANT holds the address of raw, so raw must live through the call; list
  // keeps ownership of the array.
  byRef.vt = VT_ARRAY | VT_I4 | VT_BYREF;
  SAFEARRAY* raw = list.Get();
  byRef.pparray = &raw;
  EXPECT_EQ(node->WriteList(byRef, ",", true, -2), S_OK);
  EXPECT_THAT(Writes(), ElementsAre(Sent{"ab\n", true}, Sent{"*CLS\n", true}, Sent{"PART\n", true},
                                    Sent{"42\n", true}, Sent{"1,2\n", true}));

  dev->QueueReply("abcdef");
  BYTE in[2];
  LONG actual = 0;
  EXPECT_EQ(node->ReadBytes(in, 2, &actual, -2), S_OK);  // the rest is dropped
  dev->QueueReply("next");
  std::string text;
  EXPECT_EQ(node->ReadString(text, -2, false), S_OK);
  EXPECT_EQ(text, "next\n") << "the terminator stays when it is not stripped";
  EXPECT_EQ(driver->GetVisaComSession().GetReadTerminator(), "\n");
}


// The VARIANT forms read the array by its own element type: a tag that
// names another is refused, nothing sent; one that agrees goes out.
TEST_F(NodeIo, VariantArraysMustNameTheirOwnElementType) {
  SafeArrayPtr list(test::MakeVector<LONG>(VT_I4, {1, 2}));
  VARIANT tagged;
  VariantInit(&tagged);
  // Two LONGs take 8 bytes; read as two doubles they would take 16 and run past the array's data,
  // so the tag has to be checked against the array first.
  tagged.vt = VT_ARRAY | VT_R8;
  tagged.parray = list.Get();
  EXPECT_EQ(node->WriteList(tagged, ",", true, -2), E_INVALIDARG);
  EXPECT_EQ(node->WriteCommandIEEEBlock(std::string("DATA "), tagged, true, -2), E_INVALIDARG);
  // A byte tag would stay inside the data, yet it is refused too: the type must match, not merely
  // fit.
  tagged.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  SAFEARRAY* raw = list.Get();
  tagged.pparray = &raw;
  EXPECT_EQ(node->WriteCommandIEEEBlock(std::string("DATA "), tagged, true, -2), E_INVALIDARG);
  EXPECT_TRUE(Writes().empty());
  tagged.vt = VT_ARRAY | VT_I4 | VT_BYREF;
  EXPECT_EQ(node->WriteCommandIEEEBlock(std::string("DATA "), tagged, true, -2), S_OK);
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(NodeIo, ClosedSessionAndDetachedStepGiveMessage12) {
  driver->GetVisaComSession().Close();
  LONG status = 0;
  EXPECT_EQ(node->ReadStatusByte(&status), test::kNotInitialized);
  EXPECT_EQ(node->SendPendingCommand(), test::kNotInitialized);
  EXPECT_EQ(node->SetIoTimeout(100), test::kNotInitialized);

  ComPtr<IUnknown> step;
  CRepCap* detached = MelcaroZt48Step::CreateInstance();
  ASSERT_NE(detached, nullptr);
  step = static_cast<IUnknown*>(static_cast<CNode*>(detached));
  EXPECT_EQ(detached->GetIoSession(), nullptr);
  EXPECT_EQ(detached->WriteString(std::string("X"), -2), test::kNotInitialized);
  double v = 0;
  EXPECT_EQ(detached->QueryPendingCommand(-2, &v), test::kNotInitialized);
}

TEST_F(NodeIo, StatusByteIsWidenedWithItsSign) {
  // As a SHORT, -2 is 0xFFFE; widened without its sign it would arrive as 65534.
  dev->SetStatusByte(static_cast<SHORT>(-2));
  LONG status = 0;
  EXPECT_EQ(node->ReadStatusByte(&status), S_OK);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(node->ReadStatusByte(nullptr), E_POINTER);
  VARIANT_BOOL b = VARIANT_TRUE;
  EXPECT_EQ(node->QueryPendingBool(nullptr, -2), E_POINTER);
  (void)b;
}

}  // namespace
}  // namespace mezt48
