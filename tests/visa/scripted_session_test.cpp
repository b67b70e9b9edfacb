// Sessions over the scripted transport: read statuses, writes with END,
// failures on cue, optional interfaces, attributes, locks, registers and
// events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mezt48/platform/visacom_bytes.h"
#include "platform/visa/scripted_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Drives sessions through the COM interfaces while the test holds the other end, a
// ScriptedInstrument. A test first queues replies or failures on the instrument, then calls the
// session, and then compares the returned status, the error text and what the instrument recorded.
// Session and instrument are joined by the resource name alone, so the instrument is created
// before the open. Locks, registers, events and the sharing of one session by two threads are
// tested in the same way.
class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open below looks the instrument up by this name, so it has to exist first.
    dev = ScriptedInstrument::Create("GPIB0::9::INSTR");
    ASSERT_EQ(OpenMessage("GPIB0::9::INSTR", &m), S_OK);
  }
  // The writes the instrument saw: data and END flag.
  std::vector<std::pair<std::string, bool>> Writes() const {
    std::vector<std::pair<std::string, bool>> seen;
    // Turned into plain pairs so that a whole list can be compared with a WriteList in one
    // expectation, data and END flags together.
    for (const auto& w : dev->Writes()) seen.emplace_back(w.data, w.end);
    return seen;
  }
  using WriteList = std::vector<std::pair<std::string, bool>>;

  std::shared_ptr<ScriptedInstrument> dev;
  // Declared after the instrument and so destroyed before it: the session's reference is let go
  // while dev still holds the instrument.
  ComPtr<IMessage> m;
};

struct ReadCase {
  // Null queues nothing at all, so the read runs into its time-out; an empty string still queues a
  // read with its scripted status.
  const char* chunk;
  HRESULT scripted;
  bool termCharEnabled;
  LONG count;
  const char* expected;
  HRESULT status;
};

// Takes its parameter through WithParamInterface because TestWithParam derives from
// ::testing::Test as well, which would give the fixture two Test bases.
class ReadStatus : public ScriptedSession, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // Queues the case's data and sets its termination character.
  void Arrange(const ReadCase& c) {
    if (c.chunk) {
      // QueueReply adds the line end itself ("reply" is read as "reply\n") and lets the session
      // work out the status, while QueueRead hands over exactly the given bytes with the given
      // status.
      if (c.scripted == S_FALSE) dev->QueueReply(c.chunk);
      else dev->QueueRead(c.chunk, c.scripted);
    }
    ASSERT_EQ(m->put_TerminationCharacterEnabled(c.termCharEnabled ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  }
  void ExpectLastStatus(HRESULT status) {
    // The getter's own result is S_OK even when the status it reports is a failure, so the two are
    // checked apart.
    HRESULT last = E_FAIL;
    EXPECT_EQ(m->get_LastStatus(&last), S_OK);
    EXPECT_EQ(last, status);
  }
};

TEST_P(ReadStatus, PassesTheScriptedStatus) {
  const ReadCase& c = GetParam();
  Arrange(c);
  HRESULT status = E_FAIL;
  // The count outranks the scripted status: of the 13 bytes "0123456789ABC" queued with S_OK, a
  // read of 10 returns "0123456789" with VISA_S_MAX_CNT. For a plain reply the termination
  // character decides: VISA_S_TERM_CHAR with it enabled, S_OK without.
  EXPECT_EQ(ReadText(m.Get(), &status, c.count), c.expected);
  EXPECT_EQ(status, c.status);
  ExpectLastStatus(c.status);
}

// S_FALSE as the scripted status stands for QueueReply.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReadStatus,
    ::testing::Values(ReadCase{"1.5\n", S_OK, false, 100, "1.5\n", S_OK},
                      ReadCase{"1.5\n", VISA_S_TERM_CHAR, true, 100, "1.5\n", VISA_S_TERM_CHAR},
                      ReadCase{"0123456789", VISA_S_MAX_CNT, false, 10, "0123456789", VISA_S_MAX_CNT},
                      ReadCase{"0123456789ABC", S_OK, false, 10, "0123456789", VISA_S_MAX_CNT},
                      ReadCase{"reply", S_FALSE, true, 100, "reply\n", VISA_S_TERM_CHAR},
                      ReadCase{"reply", S_FALSE, false, 100, "reply\n", S_OK},
                      ReadCase{nullptr, S_OK, true, 100, "", VISA_E_TMO},
                      ReadCase{"", VISA_E_TMO, true, 100, "", VISA_E_TMO},
                      ReadCase{"", VISA_E_CONN_LOST, true, 100, "", VISA_E_CONN_LOST},
                      ReadCase{"", VISA_E_IO, true, 100, "", VISA_E_IO}));

// The byte interface reads as Read does: the same bytes, status and last
// status.
TEST_P(ReadStatus, ByteInterfaceReadsTheSame) {
  const ReadCase& c = GetParam();
  Arrange(c);
  ComPtr<IMessageBytes> bytes;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &bytes), S_OK);
  std::string buffer(static_cast<std::size_t>(c.count), '?');
  LONG actual = -1;
  const HRESULT status = bytes->ReadBytes(c.count, reinterpret_cast<BYTE*>(buffer.data()), &actual);
  EXPECT_EQ(status, c.status);
  // Stops here if the count was never written: -1 cast to size_t is the largest size, and substr
  // would then return the whole buffer of '?'.
  ASSERT_GE(actual, 0);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(actual)), c.expected);
  ExpectLastStatus(c.status);
}

TEST_F(ScriptedSession, ByteInterfaceWritesAndRefusesAsReadAndWriteDo) {
  ComPtr<IMessageBytes> bytes;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &bytes), S_OK);
  const BYTE text[] = {'V', 'O', 'L', 'T', '?', '\n'};
  LONG written = -1;
  // With END off, the four bytes of "VOLT" go out as an unfinished message; the "?\n" sent after
  // END is on again completes it. The instrument records two writes, with the flags false and
  // true.
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(bytes->WriteBytes(text, 4, &written), S_OK);
  EXPECT_EQ(written, 4);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(bytes->WriteBytes(text + 4, 2, &written), S_OK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(Writes(), (WriteList{{"VOLT", false}, {"?\n", true}}));

  // The calls are logged as the IMessage members that do the same.
  dev->QueueReply("1");
  dev->QueueReply("2");
  // Cleared after the replies are queued, so the log holds just the two reads that are compared.
  // Both ask for 10 bytes, so their entries must be equal.
  dev->ClearLog();
  HRESULT status = E_FAIL;
  ReadText(m.Get(), &status, 10);
  BYTE reply[10];
  LONG actual = 0;
  EXPECT_EQ(bytes->ReadBytes(10, reply, &actual), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<std::size_t>(actual)), "2\n");
  const auto calls = dev->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], calls[1]);

  EXPECT_EQ(bytes->ReadBytes(-1, reply, &actual), VISA_E_INV_LENGTH);
  EXPECT_EQ(bytes->WriteBytes(text, -1, &written), VISA_E_INV_LENGTH);
  // A null buffer is refused differently by direction: as an output it is E_POINTER, as an input
  // with a length of 1 it is E_INVALIDARG.
  EXPECT_EQ(bytes->ReadBytes(10, nullptr, &actual), E_POINTER);
  EXPECT_EQ(bytes->WriteBytes(nullptr, 1, &written), E_INVALIDARG);
  EXPECT_FALSE(ErrorDescription().empty());
  EXPECT_EQ(m->Close(), S_OK);
  // The interface pointer outlives the Close, since it holds its own reference, but its calls now
  // fail, and the count is set to 0 rather than left at its old value.
  EXPECT_EQ(bytes->ReadBytes(10, reply, &actual), VISA_E_INV_OBJECT);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(bytes->WriteBytes(text, 1, &written), VISA_E_INV_OBJECT);
  ComPtr<IMessageBytes> again;
  // A closed session no longer hands out the byte interface, so callers should ask for it while
  // the session is open.
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &again), E_NOINTERFACE);
}

TEST_F(ScriptedSession, LongMessageReadsInCountSizedPieces) {
  // The 25 bytes come as 10, 10 and 5. The scripted S_OK shows only with the last piece; until
  // then VISA_S_MAX_CNT says that the count ended the read.
  dev->QueueRead(std::string(25, 'x'), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(ReadText(m.Get(), &status, 10).size(), 10u);
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  EXPECT_EQ(ReadText(m.Get(), &status, 10).size(), 10u);
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  EXPECT_EQ(ReadText(m.Get(), &status, 10).size(), 5u);
  EXPECT_EQ(status, S_OK);
}

TEST_F(ScriptedSession, ReadStringDecodesUtf8AndZeroCountReadsNothing) {
  // C2 B5 is the UTF-8 form of U+00B5, so four bytes are read and three UTF-16 units come back.
  dev->QueueRead("\xC2\xB5V\n", S_OK);
  BStr text;
  EXPECT_EQ(m->ReadString(100, text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"\u00B5V\n");
  HRESULT status = E_FAIL;
  // A count of zero is reached before anything is read, so the status is VISA_S_MAX_CNT and not a
  // time-out, although the queue is empty by now.
  EXPECT_EQ(ReadText(m.Get(), &status, 0), "");
  EXPECT_EQ(status, VISA_S_MAX_CNT);
  SafeArrayPtr a;
  EXPECT_EQ(m->Read(-1, a.Out()), VISA_E_INV_LENGTH);
}

TEST_F(ScriptedSession, FailuresCarryTheirDescription) {
  dev->QueueReadFailure(VISA_E_TMO, "Nothing within 500 ms.");
  HRESULT status = S_OK;
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_EQ(ErrorDescription(), "Nothing within 500 ms.");
  SafeArrayPtr a;
  // A null output is refused by the call itself, not by the script, and still leaves a description
  // to read.
  EXPECT_EQ(m->Read(10, nullptr), E_POINTER);
  EXPECT_FALSE(ErrorDescription().empty());
}

TEST_F(ScriptedSession, WritesAreRecordedWithTheirEndFlag) {
  ASSERT_EQ(WriteText(m.Get(), "VOLT "), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "15"), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
  // Four bytes, of which the first write asks for three: the 'X' must not go out. A count of 5 is
  // more than the array holds and is refused with nothing recorded, so the list below has three
  // entries.
  SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
  void* p = nullptr;
  SafeArrayAccessData(bytes.Get(), &p);
  std::memcpy(p, "00\nX", 4);
  SafeArrayUnaccessData(bytes.Get());
  SAFEARRAY* array = bytes.Get();
  LONG written = 0;
  EXPECT_EQ(m->Write(&array, 3, &written), S_OK);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(m->Write(&array, 5, &written), VISA_E_INV_LENGTH);
  EXPECT_EQ(Writes(), (WriteList{{"VOLT ", true}, {"15", false}, {"00\n", true}}));
}

// A write sends from the array's own memory and leaves the array as it
// found it, not accessed, whether the write succeeded or failed.
TEST_F(ScriptedSession, AWriteLeavesItsArrayUnaccessed) {
  SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 6));
  void* p = nullptr;
  SafeArrayAccessData(bytes.Get(), &p);
  std::memcpy(p, "*RST\n", 5);
  SafeArrayUnaccessData(bytes.Get());
  SAFEARRAY* array = bytes.Get();
  LONG written = 0;
  EXPECT_EQ(m->Write(&array, 5, &written), S_OK);
  // Two of the five bytes go out before the failure, so this covers the path that leaves the write
  // early, with the array still to be released.
  dev->FailNextWrite(VISA_E_TMO, 2, "Sending timed out.");
  EXPECT_EQ(m->Write(&array, 5, &written), VISA_E_TMO);
  EXPECT_EQ(written, 2);
  // SafeArrayAccessData raises the lock count and SafeArrayUnaccessData lowers it. A count left
  // above 0 would make the SafeArrayDestroy below fail.
  EXPECT_EQ(bytes.Get()->cLocks, 0u) << "every access undone";
  // Detach gives the array up, so that it is destroyed here once and not again by the wrapper.
  EXPECT_EQ(SafeArrayDestroy(bytes.Detach()), S_OK);
}

TEST_F(ScriptedSession, ResponderAnswersCompleteMessages) {
  std::vector<std::string> messages;
  // The responder is called once per message, when END arrives, with the pieces joined: "*IDN"
  // without END and then "?\n" with it give one call with "*IDN?\n". The lambda refers to the
  // local list, so no message may be sent after the test body ends.
  dev->OnMessage([&](ScriptedInstrument& d, const std::string& message) {
    messages.push_back(message);
    if (message == "*IDN?\n") d.QueueReply("MELCARO,ZT4800,1,1.0");
  });
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(WriteText(m.Get(), "*IDN"), S_OK);
  ASSERT_EQ(m->put_SendEndEnabled(VARIANT_TRUE), S_OK);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Query(m.Get(), "?\n", &status), "MELCARO,ZT4800,1,1.0\n");
  EXPECT_EQ(messages, std::vector<std::string>{"*IDN?\n"});
}

TEST_F(ScriptedSession, WriteFailsOnCueAfterPartOfTheBytes) {
  // Three of the five bytes of "*RST\n" are taken, so the instrument holds "*RS" and the caller is
  // told 3. The failure is used up by this one write, and the next one succeeds.
  dev->FailNextWrite(VISA_E_TMO, 3, "Sending timed out.");
  BStr text("*RST\n");
  LONG written = -1;
  EXPECT_EQ(m->WriteString(text.Get(), &written), VISA_E_TMO);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(ErrorDescription(), "Sending timed out.");
  EXPECT_EQ(dev->Written(), "*RS");
  EXPECT_EQ(WriteText(m.Get(), "*CLS\n"), S_OK);
}

TEST_F(ScriptedSession, AnyMemberFailsOnCueAndCallsAreLogged) {
  // The last argument says how many calls fail: 1 fails the next one, -1 fails them until told
  // otherwise, and S_OK with 0 ends it.
  dev->FailCall("get_ResourceName", VISA_E_IO, 1);
  BStr name;
  EXPECT_EQ(m->get_ResourceName(name.Out()), VISA_E_IO);
  EXPECT_EQ(m->get_ResourceName(name.Out()), S_OK);
  EXPECT_EQ(name.Utf8(), "GPIB0::9::INSTR");
  dev->FailCall("Clear", VISA_E_NSUP_OPER, -1);
  EXPECT_EQ(m->Clear(), VISA_E_NSUP_OPER);
  EXPECT_EQ(m->Clear(), VISA_E_NSUP_OPER);
  dev->FailCall("Clear", S_OK, 0);
  EXPECT_EQ(m->Clear(), S_OK);
  // Only the call that succeeded reached the instrument; the two that failed on cue are not
  // counted.
  EXPECT_EQ(dev->Clears(), 1);
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = -1;
  EXPECT_EQ(m->SetAttribute(VI_ATTR_TMO_VALUE, v), S_OK);
  EXPECT_THAT(dev->Calls(), Contains("get_ResourceName"));
  // The log writes an attribute's id in hexadecimal and its value with the type in front, so a
  // change of either format breaks this match.
  EXPECT_THAT(dev->Calls(), Contains("SetAttribute 0x3FFF001A I4:-1"));
}

TEST_F(ScriptedSession, LostConnectionStaysLostUntilReopened) {
  dev->LoseConnection();
  HRESULT status = S_OK;
  Query(m.Get(), "*IDN?\n", &status);
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  EXPECT_EQ(WriteText(m.Get(), "*CLS\n"), VISA_E_CONN_LOST);
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_CONN_LOST);
  ComPtr<IMessage> again;
  ASSERT_EQ(OpenMessage("GPIB0::9::INSTR", &again), S_OK);
  EXPECT_EQ(WriteText(again.Get(), "*CLS\n"), S_OK);
  // The lost session still counts as open until it is closed, so there are two here and one after
  // the Close below. Reconnecting does not revive the old session.
  EXPECT_EQ(dev->OpenSessions(), 2);
  EXPECT_EQ(m->Close(), S_OK);
  EXPECT_EQ(dev->OpenSessions(), 1);
  EXPECT_EQ(m->Close(), VISA_E_INV_OBJECT);
  EXPECT_EQ(WriteText(m.Get(), "*CLS\n"), VISA_E_INV_OBJECT);
}

TEST(ScriptedOpen, FailsOnCueWithTheScriptedDescription) {
  auto dev = ScriptedInstrument::Create("TCPIP0::emu::5025::SOCKET");
  // Fails the next open only. The script is set on "TCPIP0::emu", while the opens say
  // "TCPIP::emu": both lead to the same instrument because the names are compared in canonical
  // form.
  dev->FailOpen(VISA_E_RSRC_NFOUND, "No answer.");
  ComPtr<IMessage> m;
  EXPECT_EQ(OpenMessage("TCPIP::emu::5025::SOCKET", &m), VISA_E_RSRC_NFOUND);
  EXPECT_EQ(ErrorDescription(), "No answer.");
  EXPECT_EQ(OpenMessage("TCPIP::emu::5025::SOCKET", &m), S_OK);
}

struct Offer {
  bool async, registers, shared;
};

class OptionalInterfaces : public ::testing::TestWithParam<Offer> {};

// Whether an interface is there is learnt through QueryInterface, so an interface not offered must
// give E_NOINTERFACE rather than a pointer whose calls fail. Events and the base session are there
// in each row.
TEST_P(OptionalInterfaces, AreOfferedOnlyWhenAsked) {
  auto dev = ScriptedInstrument::Create("GPIB0::11::INSTR");
  Offer o = GetParam();
  dev->Offer(o.async, o.registers, o.shared);
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage("GPIB0::11::INSTR", &m), S_OK);
  ComPtr<IAsyncMessage> async;
  ComPtr<IRegister> reg;
  ComPtr<ISharedRegister> shared;
  ComPtr<IEventManager> events;
  ComPtr<IVisaSession> session;
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &async), o.async ? S_OK : E_NOINTERFACE);
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &reg), o.registers ? S_OK : E_NOINTERFACE);
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &shared), o.shared ? S_OK : E_NOINTERFACE);
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &events), S_OK);
  EXPECT_EQ(QueryInterfaceTo(m.Get(), &session), S_OK);
  // One object: every interface leads back to the same identity.
  ComPtr<IUnknown> a, b;
  // COM compares objects by their IUnknown pointer; pointers to two other interfaces of one object
  // may differ, so they are not compared directly.
  QueryInterfaceTo(events.Get(), &a);
  QueryInterfaceTo(session.Get(), &b);
  EXPECT_EQ(a.Get(), b.Get());
  // Runs only in the rows that offer registers. The way back must lead to the very pointer the
  // test started from.
  if (reg) {
    ComPtr<IMessage> back;
    EXPECT_EQ(QueryInterfaceTo(reg.Get(), &back), S_OK);
    EXPECT_EQ(back.Get(), m.Get());
  }
}

INSTANTIATE_TEST_SUITE_P(Combinations, OptionalInterfaces,
                         ::testing::Values(Offer{false, false, false}, Offer{true, false, false},
                                           Offer{false, true, false}, Offer{false, false, true},
                                           Offer{true, true, true}));

TEST_F(ScriptedSession, PropertiesReadThroughScriptedAttributes) {
  SHORT type = 0, number = -1;
  EXPECT_EQ(m->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_GPIB);
  EXPECT_EQ(m->get_HardwareInterfaceNumber(&number), S_OK);
  EXPECT_EQ(number, 0);
  BStr cls;
  EXPECT_EQ(m->get_ResourceClass(cls.Out()), S_OK);
  EXPECT_EQ(cls.Utf8(), "INSTR");
  // From here the script overrides what the name implied. The value 9 comes through as it is, so a
  // test can show its caller an interface type that the resource does not have.
  dev->SetAttributeNumber(VI_ATTR_INTF_TYPE, 9);
  dev->SetAttributeText(VI_ATTR_RSRC_CLASS, "SOCKET");
  dev->FailAttribute(VI_ATTR_RSRC_NAME, VISA_E_NSUP_ATTR);
  EXPECT_EQ(m->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(m->get_ResourceClass(cls.Out()), S_OK);
  EXPECT_EQ(cls.Utf8(), "SOCKET");
  BStr name;
  // The property is read through the attribute, so an attribute made to fail takes the property
  // down with the same status.
  EXPECT_EQ(m->get_ResourceName(name.Out()), VISA_E_NSUP_ATTR);
  dev->SetAttributeNumber(VI_ATTR_IO_PROT, PROT_USBTMC_VENDOR);
  SHORT protocol = 0;
  EXPECT_EQ(m->get_IOProtocol(&protocol), S_OK);
  EXPECT_EQ(protocol, PROT_USBTMC_VENDOR);
  // Scripting a number makes an otherwise unknown id readable; without it, setting the same id is
  // refused as VISA_E_NSUP_ATTR in the table further down.
  dev->SetAttributeNumber(0x3FFF0999, 300);
  Variant v;
  EXPECT_EQ(m->GetAttribute(0x3FFF0999, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 300);
}

struct AttributeCase {
  LONG id;
  VARIANT value;
  HRESULT result;
};

// A VT_I4 value owns no memory, so the table rows can be copied freely and need no VariantClear.
VARIANT I4(LONG v) {
  VARIANT x;
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

class SetAttributes : public ScriptedSession, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(SetAttributes, ConvertAndCheckTheValue) {
  EXPECT_EQ(m->SetAttribute(GetParam().id, GetParam().value), GetParam().result);
}

// The rows pin the edges: a time-out may go down to -1 (infinite) but not to -2, and a termination
// character must fit a byte, so 255 passes and 256 does not. A switch takes 2 as it is not zero.
// An unknown id is VISA_E_NSUP_ATTR, but the TCP keep-alive, a known attribute that has no meaning
// on this GPIB resource, is VISA_E_NSUP_ATTR_STATE.
INSTANTIATE_TEST_SUITE_P(
    Values, SetAttributes,
    ::testing::Values(AttributeCase{VI_ATTR_TMO_VALUE, I4(-1), S_OK}, AttributeCase{VI_ATTR_TMO_VALUE, I4(0), S_OK},
                      AttributeCase{VI_ATTR_TMO_VALUE, I4(-2), VISA_E_NSUP_ATTR_STATE},
                      AttributeCase{VI_ATTR_TERMCHAR, I4(255), S_OK},
                      AttributeCase{VI_ATTR_TERMCHAR, I4(256), VISA_E_NSUP_ATTR_STATE},
                      AttributeCase{VI_ATTR_TERMCHAR_EN, I4(2), S_OK},
                      AttributeCase{VI_ATTR_IO_PROT, I4(PROT_USBTMC_VENDOR), S_OK},
                      AttributeCase{VI_ATTR_IO_PROT, I4(6), VISA_E_NSUP_ATTR_STATE},
                      AttributeCase{VI_ATTR_RSRC_NAME, I4(1), VISA_E_ATTR_READONLY},
                      AttributeCase{0x3FFF0999, I4(1), VISA_E_NSUP_ATTR},
                      AttributeCase{VI_ATTR_TCPIP_KEEPALIVE, I4(1), VISA_E_NSUP_ATTR_STATE}));

TEST_F(ScriptedSession, AttributesAndPropertiesShareTheirValues) {
  ASSERT_EQ(m->put_Timeout(750), S_OK);
  Variant v;
  ASSERT_EQ(m->GetAttribute(VI_ATTR_TMO_VALUE, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 750);
  Variant text;
  text.vt = VT_BSTR;
  // A string is converted on the way in: the text "13" sets the character with code 13, a carriage
  // return, and not the characters '1' and '3'.
  text.bstrVal = BstrFromUtf8("13");
  ASSERT_EQ(m->SetAttribute(VI_ATTR_TERMCHAR, text), S_OK);
  BYTE term = 0;
  EXPECT_EQ(m->get_TerminationCharacter(&term), S_OK);
  EXPECT_EQ(term, 13);
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(m->get_SendEndEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  LONG timeout = 0;
  EXPECT_EQ(m->get_Timeout(nullptr), E_POINTER);
  EXPECT_EQ(m->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 750);
}

TEST_F(ScriptedSession, StatusByteAndTriggerUseTheInterfaceOrIeee4882Strings) {
  dev->SetStatusByte(0x42);
  SHORT stb = 0;
  EXPECT_EQ(m->ReadSTB(&stb), S_OK);
  EXPECT_EQ(stb, 0x42);
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_DEFAULT), S_OK);
  EXPECT_EQ(dev->Triggers(), 1);
  EXPECT_EQ(m->AssertTrigger(static_cast<TriggerProtocol>(3)), VISA_E_INV_PROT);
  // From here the session uses IEEE 488.2 messages instead of the interface: the status byte is
  // asked for with "*STB?" and parsed from the reply ("+16" gives 16), and a trigger is the
  // message "*TRG". That is why the count of interface triggers stays at 1 below.
  ASSERT_EQ(m->put_IOProtocol(PROT_4882_STRS), S_OK);
  dev->QueueReply("+16");
  EXPECT_EQ(m->ReadSTB(&stb), S_OK);
  EXPECT_EQ(stb, 16);
  EXPECT_EQ(m->AssertTrigger(TRIG_PROT_DEFAULT), S_OK);
  EXPECT_EQ(dev->Written(), "*STB?\n*TRG\n");
  EXPECT_EQ(dev->Triggers(), 1);
  dev->QueueReply("garbage");
  // A reply that is no number fails the call and leaves the caller's variable at the 16 from
  // before.
  EXPECT_EQ(m->ReadSTB(&stb), VISA_E_IO);
  EXPECT_EQ(stb, 16);
}

TEST_F(ScriptedSession, ClearDropsQueuedReplies) {
  // Without the Clear, the read below would return "stale\n"; the time-out shows that the queue is
  // empty.
  dev->QueueReply("stale");
  EXPECT_EQ(m->Clear(), S_OK);
  HRESULT status = S_OK;
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_TMO);
}

TEST(ScriptedLocks, ExclusiveLockKeepsOtherSessionsOut) {
  auto dev = ScriptedInstrument::Create("GPIB0::12::INSTR");
  ComPtr<IMessage> a, b;
  ASSERT_EQ(OpenMessage("GPIB0::12::INSTR", &a), S_OK);
  ASSERT_EQ(OpenMessage("GPIB0::12::INSTR", &b), S_OK);
  BStr key;
  // The time-out of 0 means no waiting: the lock is granted or refused at once.
  ASSERT_EQ(a->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, key.Out()), S_OK);
  ASSERT_EQ(a->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, key.Out()), S_OK);  // nests
  AccessMode state = NO_LOCK;
  EXPECT_EQ(a->get_ResourceLockState(&state), S_OK);
  EXPECT_EQ(state, EXCLUSIVE_LOCK);
  EXPECT_EQ(WriteText(b.Get(), "*CLS\n"), VISA_E_RSRC_LOCKED);
  EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, key.Out()), VISA_E_RSRC_LOCKED);
  EXPECT_EQ(WriteText(a.Get(), "*CLS\n"), S_OK);
  // The lock was taken twice, so the first unlock leaves one hold, and b is still kept out.
  EXPECT_EQ(a->UnlockRsrc(), S_OK);
  EXPECT_EQ(WriteText(b.Get(), "*CLS\n"), VISA_E_RSRC_LOCKED);
  // A lock freed while another session waits for it is handed over.
  std::thread release([&] { EXPECT_EQ(a->UnlockRsrc(), S_OK); });
  // Either order of the two threads passes: if a has unlocked already, b locks at once, and
  // otherwise it waits. The 60 seconds are only an upper bound for a slow machine.
  EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, 60000, nullptr, key.Out()), S_OK);
  release.join();
  EXPECT_EQ(a->UnlockRsrc(), VISA_E_SESN_NLOCKED);
  // Closing releases the lock.
  EXPECT_EQ(b->Close(), S_OK);
  EXPECT_EQ(WriteText(a.Get(), "*CLS\n"), S_OK);
}

// A shared lock needs its key, and goes with its last hold: once every
// session that held it (one of them twice) has let go of it, another
// session locks the resource exclusively, and a session that let go of its
// hold holds none.
TEST(ScriptedLocks, SharedLockNeedsItsKeyAndGoesWithItsLastHold) {
  auto dev = ScriptedInstrument::Create("GPIB0::13::INSTR");
  ComPtr<IMessage> a, b, c;
  ASSERT_EQ(OpenMessage("GPIB0::13::INSTR", &a), S_OK);
  ASSERT_EQ(OpenMessage("GPIB0::13::INSTR", &b), S_OK);
  ASSERT_EQ(OpenMessage("GPIB0::13::INSTR", &c), S_OK);
  BStr key, other, wrong("nope"), got;
  // No key is passed in, so one is made and returned; the other sessions join the lock by
  // presenting it.
  ASSERT_EQ(a->LockRsrc(SHARED_LOCK, 0, nullptr, key.Out()), S_OK);
  EXPECT_FALSE(key.Utf8().empty());
  EXPECT_EQ(b->LockRsrc(SHARED_LOCK, 0, key.Get(), other.Out()), S_OK);
  EXPECT_EQ(other.Utf8(), key.Utf8());
  // A session that holds it nests it without the key.
  EXPECT_EQ(b->LockRsrc(SHARED_LOCK, 0, nullptr, other.Out()), S_OK);
  EXPECT_EQ(other.Utf8(), key.Utf8());
  EXPECT_EQ(c->LockRsrc(SHARED_LOCK, 0, wrong.Get(), got.Out()), VISA_E_INV_ACCESS_KEY);
  EXPECT_EQ(WriteText(b.Get(), "*CLS\n"), S_OK);
  // A shared lock keeps out sessions that hold no part of it, even for a plain write.
  EXPECT_EQ(WriteText(c.Get(), "*CLS\n"), VISA_E_RSRC_LOCKED);
  EXPECT_EQ(c->LockRsrc(static_cast<AccessMode>(3), 0, nullptr, got.Out()), VISA_E_INV_LOCK_TYPE);
  // There are three holds, one of a's and two of b's. After these two unlocks one is left, which
  // is enough to refuse c the exclusive lock.
  EXPECT_EQ(a->UnlockRsrc(), S_OK);
  EXPECT_EQ(b->UnlockRsrc(), S_OK);
  EXPECT_EQ(c->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, got.Out()), VISA_E_RSRC_LOCKED) << "b holds it once more";
  EXPECT_EQ(b->UnlockRsrc(), S_OK);
  EXPECT_EQ(a->UnlockRsrc(), VISA_E_SESN_NLOCKED);
  EXPECT_EQ(c->LockRsrc(EXCLUSIVE_LOCK, 0, nullptr, got.Out()), S_OK);
  EXPECT_EQ(WriteText(c.Get(), "*CLS\n"), S_OK);
  EXPECT_EQ(c->UnlockRsrc(), S_OK);
}

TEST(ScriptedOpenLock, OpenWithExclusiveLockHoldsIt) {
  auto dev = ScriptedInstrument::Create("GPIB0::14::INSTR");
  ComPtr<IMessage> a, b;
  ASSERT_EQ(OpenMessage("GPIB0::14::INSTR", &a, 1000, EXCLUSIVE_LOCK), S_OK);
  // The refused open must also undo its half-made session: only a's is counted below.
  EXPECT_EQ(OpenMessage("GPIB0::14::INSTR", &b, 0, EXCLUSIVE_LOCK), VISA_E_RSRC_LOCKED);
  EXPECT_EQ(dev->OpenSessions(), 1);
}

class ScriptedRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = ScriptedInstrument::Create("GPIB0::15::INSTR");
    // Registers and shared memory are optional, so they are offered before the session is opened
    // and asked for; otherwise the queries below would get E_NOINTERFACE.
    dev->Offer(true, true, true);
    ASSERT_EQ(OpenMessage("GPIB0::15::INSTR", &m), S_OK);
    ASSERT_EQ(QueryInterfaceTo(m.Get(), &reg), S_OK);
    ASSERT_EQ(QueryInterfaceTo(m.Get(), &shared), S_OK);
  }
  std::shared_ptr<ScriptedInstrument> dev;
  ComPtr<IMessage> m;
  ComPtr<IRegister> reg;
  ComPtr<ISharedRegister> shared;
};

TEST_F(ScriptedRegisters, SingleAccessesReachTheMemoryAndAreLogged) {
  // A narrow read takes the low part of the 32-bit value: of 0x1234ABCD, In8 gives 0xCD and In16
  // gives 0xABCD.
  dev->SetRegister(VI_PXI_ALLOC_SPACE, 16, 0x1234ABCD);
  BYTE b = 0;
  SHORT s = 0;
  LONG l = 0;
  EXPECT_EQ(reg->In8(VI_PXI_ALLOC_SPACE, 16, &b), S_OK);
  EXPECT_EQ(b, 0xCD);
  EXPECT_EQ(reg->In16(VI_PXI_ALLOC_SPACE, 16, &s), S_OK);
  // As a SHORT, 0xABCD is negative (-21555), so it is compared as unsigned.
  EXPECT_EQ(static_cast<unsigned short>(s), 0xABCD);
  EXPECT_EQ(reg->In32(VI_PXI_ALLOC_SPACE, 16, &l), S_OK);
  EXPECT_EQ(l, 0x1234ABCD);
  // The offset is the largest that a LONG can hold. The -1 is stored as its bit pattern and so
  // reads back as 0xFFFFFFFF.
  EXPECT_EQ(reg->Out32(VI_A16_SPACE, 0x7FFFFFFF, -1), S_OK);
  EXPECT_EQ(dev->Register(VI_A16_SPACE, 0x7FFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(reg->In8(7, 0, &b), VISA_E_INV_SPACE);
  EXPECT_EQ(reg->In8(VI_A16_SPACE, -4, &b), VISA_E_INV_OFFSET);
  EXPECT_EQ(reg->In8(VI_A16_SPACE, 0, nullptr), E_POINTER);
  EXPECT_THAT(dev->Calls(), Contains("In8 9 16"));
  EXPECT_THAT(dev->Calls(), Contains("Out32 1 2147483647 -1"));
}

TEST_F(ScriptedRegisters, BlockMovesUseTheIncrementAndWidth) {
  // Three 16-bit elements, two bytes apart: 0x100 at 100, 0x101 at 102 and 0x102 at 104. The moves
  // below all read from these.
  for (LONG i = 0; i < 3; ++i) dev->SetRegister(VI_A24_SPACE, 100 + 2 * i, 0x100 + i);
  SafeArrayPtr block;
  ASSERT_EQ(reg->MoveIn16(VI_A24_SPACE, 100, 3, block.Out()), S_OK);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(block.Get(), &vt);
  EXPECT_EQ(vt, VT_UI2);
  LONG i = 2;
  USHORT value = 0;
  SafeArrayGetElement(block.Get(), &i, &value);
  EXPECT_EQ(value, 0x102);
  ASSERT_EQ(reg->put_DestinationIncrement(0), S_OK);  // a FIFO: every element to one address
  SAFEARRAY* array = block.Get();
  ASSERT_EQ(reg->MoveOut16(VI_A32_SPACE, 8, 3, &array), S_OK);
  // The three elements went to offset 8 one after another, so the last, 0x102, is what remains.
  EXPECT_EQ(dev->Register(VI_A32_SPACE, 8), 0x102u);
  // The array's element size must match the move's width, and the count may not exceed the array's
  // length: 16-bit elements do not suit MoveOut32, and there are only three.
  EXPECT_EQ(reg->MoveOut32(VI_A32_SPACE, 8, 3, &array), E_INVALIDARG);
  EXPECT_EQ(reg->MoveOut16(VI_A32_SPACE, 8, 4, &array), VISA_E_INV_LENGTH);
  // Set back to 1 before the next move, which would otherwise write both elements to offset 0.
  // With it, 100 and 102 are copied to 0 and 2.
  ASSERT_EQ(reg->put_DestinationIncrement(1), S_OK);
  ASSERT_EQ(reg->Move(VI_A24_SPACE, 100, DATA_WIDTH_16, VI_A16_SPACE, 0, DATA_WIDTH_16, 2), S_OK);
  EXPECT_EQ(dev->Register(VI_A16_SPACE, 0), 0x100u);
  EXPECT_EQ(dev->Register(VI_A16_SPACE, 2), 0x101u);
  EXPECT_EQ(reg->Move(VI_A24_SPACE, 100, DATA_WIDTH_64, VI_A16_SPACE, 0, DATA_WIDTH_64, 1), VISA_E_INV_WIDTH);
  EXPECT_EQ(reg->Move(VI_A24_SPACE, 100, DATA_WIDTH_8, VI_A16_SPACE, 0, DATA_WIDTH_16, 1), VISA_E_INV_WIDTH);
  VARIANT_BOOL big = VARIANT_TRUE;
  EXPECT_EQ(reg->get_SourceBigEndian(&big), S_OK);
  EXPECT_EQ(big, VARIANT_FALSE);
  // A FIFO read: every element from one address, by the source's increment.
  ASSERT_EQ(reg->put_SourceIncrement(0), S_OK);
  SafeArrayPtr fifo;
  // With the increment at 0, offset 102 is read three times, so each element is 0x101 instead of
  // three successive values.
  ASSERT_EQ(reg->MoveIn16(VI_A24_SPACE, 102, 3, fifo.Out()), S_OK);
  for (LONG at = 0; at < 3; ++at) {
    ASSERT_EQ(SafeArrayGetElement(fifo.Get(), &at, &value), S_OK);
    EXPECT_EQ(value, 0x101) << at;
  }
  // Elements of the signed type of their width, the last at the last
  // offset there is.
  SafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 2));
  for (LONG at = 0; at < 2; ++at) {
    SHORT element = static_cast<SHORT>(-1 - at);
    ASSERT_EQ(SafeArrayPutElement(shorts.Get(), &at, &element), S_OK);
  }
  array = shorts.Get();
  // The two elements land at 0x7FFFFFFD and 0x7FFFFFFF, the second at the greatest LONG, so
  // stepping once more would overflow. The element stored there is -2, which is 0xFFFE in 16 bits.
  ASSERT_EQ(reg->MoveOut16(VI_A16_SPACE, 0x7FFFFFFD, 2, &array), S_OK);
  EXPECT_EQ(dev->Register(VI_A16_SPACE, 0x7FFFFFFF), 0xFFFEu);
}

TEST_F(ScriptedRegisters, SharedMemoryIsAllocatedAndFreed) {
  LONG offset = -1;
  ASSERT_EQ(shared->AllocateMemory(64, &offset), S_OK);
  EXPECT_GE(offset, 0);
  // The refused allocation gets the same variable and must leave it alone, as the FreeMemory below
  // still needs the offset of the first one.
  EXPECT_EQ(shared->AllocateMemory(0, &offset), VISA_E_INV_SIZE);
  EXPECT_EQ(shared->FreeMemory(offset), S_OK);
  EXPECT_EQ(shared->FreeMemory(offset), VISA_E_MEM_NSHARED);
}

TEST_F(ScriptedRegisters, AsynchronousReadCompletesAsAnEvent) {
  ComPtr<IAsyncMessage> async;
  ComPtr<IEventManager> events;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &async), S_OK);
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &events), S_OK);
  // Enabled before the read starts: an event type that is not enabled cannot be waited for.
  ASSERT_EQ(events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0), S_OK);
  dev->QueueRead("abc", S_OK);
  LONG job = 0;
  ASSERT_EQ(async->ReadAsync(100, &job), S_OK);
  ComPtr<IEvent> done;
  // The wait has a time-out of 0, so the test relies on the read having completed, with its event
  // queued, by the time ReadAsync returns.
  ASSERT_EQ(events->WaitOnEvent(0, EVENT_IO_COMPLETION, 0, done.GetAddressOf()), S_OK);
  Variant value;
  EXPECT_EQ(done->GetAttribute(VI_ATTR_JOB_ID, value.Out()), S_OK);
  EXPECT_EQ(value.lVal, job);
  EXPECT_EQ(done->GetAttribute(VI_ATTR_RET_COUNT, value.Out()), S_OK);
  EXPECT_EQ(value.lVal, 3);
  EXPECT_EQ(done->GetAttribute(VI_ATTR_STATUS, value.Out()), S_OK);
  EXPECT_EQ(value.lVal, S_OK);
  EXPECT_EQ(done->GetAttribute(VI_ATTR_BUFFER, value.Out()), S_OK);
  EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
  // Ending a job that has already completed is no error, while an id that was never given out is.
  EXPECT_EQ(async->Terminate(job), S_OK);
  EXPECT_EQ(async->Terminate(job + 100), VISA_E_INV_PARAMETER);
}

class RecordingHandler final : public ComObject<RecordingHandler, IEventHandler> {
 public:
  // Keeps the type and the user handle rather than the event itself, so no reference has to be
  // held. The list has no lock: the test raises this handler's events from its own thread and
  // checks the list there.
  HRESULT HandleEvent(IEventManager*, IEvent* event, LONG userHandle) override {
    EventType type{};
    event->get_Type(&type);
    seen.push_back({type, userHandle});
    return S_OK;
  }
  std::vector<std::pair<EventType, LONG>> seen;
};

TEST_F(ScriptedSession, EventsReachTheQueueAndTheHandlers) {
  ComPtr<IEventManager> events;
  ASSERT_EQ(QueryInterfaceTo(m.Get(), &events), S_OK);
  ComPtr<IEvent> event;
  EXPECT_EQ(events->WaitOnEvent(0, EVENT_SERVICE_REQ, 0, event.GetAddressOf()), VISA_E_NENABLED);
  ASSERT_EQ(events->EnableEvent(EVENT_SERVICE_REQ, EVENT_QUEUE, 0), S_OK);
  // Enabling twice is a success code other than S_OK, so a caller that compares with S_OK would
  // take it for a failure.
  EXPECT_EQ(events->EnableEvent(EVENT_SERVICE_REQ, EVENT_QUEUE, 0), VISA_S_EVENT_EN);
  EXPECT_EQ(events->WaitOnEvent(0, EVENT_SERVICE_REQ, 0, event.GetAddressOf()), VISA_E_TMO);
  // It does not matter whether the event is raised before or during the wait: the queue is
  // enabled, so an early one is kept until the wait collects it.
  std::thread raiser([&] { dev->RaiseEvent(EVENT_SERVICE_REQ); });
  EXPECT_EQ(events->WaitOnEvent(VISA_TMO_INFINITE, ALL_ENABLED_EVENTS, 0, event.GetAddressOf()), S_OK);
  raiser.join();
  EventType type{};
  event->get_Type(&type);
  EXPECT_EQ(type, EVENT_SERVICE_REQ);

  RecordingHandler* handler = nullptr;
  ASSERT_EQ(CreateComObject(&handler), S_OK);
  ComPtr<IEventHandler> owned;
  // Attach takes over the reference without adding one. The raw pointer is kept beside it to read
  // the recorded events, and is valid only as long as the object is.
  owned.Attach(handler);
  EXPECT_EQ(events->EnableEvent(CUSTOM_EVENT_TYPE, EVENT_HNDLR, 0x3FFF7001), VISA_E_HNDLR_NINSTALLED);
  ASSERT_EQ(events->InstallHandler(CUSTOM_EVENT_TYPE, owned.Get(), 42, 0x3FFF7001), S_OK);
  // While suspended, an event for the handler is held back and not dropped: nothing is seen after
  // the raise, and enabling the handler delivers it within that call.
  ASSERT_EQ(events->EnableEvent(CUSTOM_EVENT_TYPE, EVENT_SUSPEND_HNDLR, 0x3FFF7001), S_OK);
  dev->RaiseEvent(CUSTOM_EVENT_TYPE, 0x3FFF7001);
  EXPECT_TRUE(handler->seen.empty());
  ASSERT_EQ(events->EnableEvent(CUSTOM_EVENT_TYPE, EVENT_HNDLR, 0x3FFF7001), S_OK);
  EXPECT_THAT(handler->seen, ElementsAre(std::make_pair(CUSTOM_EVENT_TYPE, 42)));
  // The user handle is part of what identifies an installed handler: it was installed with 42, so
  // 43 finds none.
  EXPECT_EQ(events->UninstallHandler(CUSTOM_EVENT_TYPE, 43, 0x3FFF7001), VISA_E_INV_HNDLR_REF);
  EXPECT_EQ(events->DisableEvent(ALL_ENABLED_EVENTS, EVENT_ALL_MECH, 0), S_OK);
  EXPECT_EQ(events->DisableEvent(ALL_ENABLED_EVENTS, EVENT_ALL_MECH, 0), VISA_S_EVENT_DIS);
  EXPECT_EQ(events->EnableEvent(static_cast<EventType>(3), EVENT_QUEUE, 0), VISA_E_INV_EVENT);
  EXPECT_EQ(events->EnableEvent(EVENT_SERVICE_REQ, static_cast<EventMechanism>(6), 0), VISA_E_INV_MECH);
  EXPECT_THAT(dev->Calls(), Contains("EnableEvent 0x3FFF200B 1 0"));
  EXPECT_THAT(dev->Calls(), Contains("WaitOnEvent -1 0x3FFF7FFF 0"));
}

// Two threads query one session: each gets its own reply because a thread
// that wrote a query keeps the session until it has read the answer.
TEST_F(ScriptedSession, ConcurrentQueriesGetTheirOwnReplies) {
  dev->OnMessage([](ScriptedInstrument& d, const std::string& message) {
    d.QueueReply(message.substr(0, message.size() - 2));  // "A?\n" answers "A"
  });
  auto worker = [&](const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(WriteText(m.Get(), name + std::to_string(i) + "?\n"), S_OK);
      // Without the session being kept for the thread between its write and its read, the other
      // thread could read this answer here, and the comparison below would fail.
      std::this_thread::yield();  // invites the other thread in between
      HRESULT status = E_FAIL;
      ASSERT_EQ(ReadText(m.Get(), &status), name + std::to_string(i) + "\n");
      ASSERT_EQ(status, S_OK);
    }
  };
  std::thread a(worker, "A"), b(worker, "B");
  a.join();
  b.join();
}

// A thread that wrote a query and never reads does not block the session
// for ever: another thread takes the I/O over when its own time-out ends.
TEST_F(ScriptedSession, AbandonedQueryIsTakenOverAfterTheTimeout) {
  ASSERT_EQ(WriteText(m.Get(), "ABANDONED?\n"), S_OK);
  std::thread other([&] {
    // Setting the time-out is not held up by the unread query, and it bounds how long the write
    // below waits before it takes over: 50 ms instead of the session's former time-out.
    ASSERT_EQ(m->put_Timeout(50), S_OK);
    EXPECT_EQ(WriteText(m.Get(), "*CLS\n"), S_OK);
  });
  other.join();
  // Both messages arrived in order: the takeover neither drops nor repeats the abandoned query.
  EXPECT_EQ(dev->Written(), "ABANDONED?\n*CLS\n");
}

}  // namespace
}  // namespace mezt48::visa::test
