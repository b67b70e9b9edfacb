// The error descriptions of the VISA COM layer: its own words reach the
// caller whole, however long the sentence; each outside part in it (a
// resource name, a field of one, an instrument's reply, the system's text)
// is bounded where the sentence is composed, so that a megabyte of input
// still gives a description of a few hundred characters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/allocation_check.h"
#include "platform/outside_text.h"
#include "platform/visa/scripted_instrument.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

const std::string kMegabyte(1 << 20, 'a');

// How many outside parts of a text were cut.
int Cuts(const std::string& text) {
  int cuts = 0;
  for (std::size_t at = text.find(" characters cut ...]"); at != std::string::npos;
       at = text.find(" characters cut ...]", at + 1))
    ++cuts;
  return cuts;
}

// A description of the library's own, longer than any one outside part may
// be, comes whole.
TEST(ErrorTexts, ALongSentenceOfTheLibrarysOwnComesWhole) {
  auto dev = ScriptedInstrument::Create("GPIB0::21::INSTR");
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage("GPIB0::21::INSTR", &m), S_OK);
  std::string sentence = "The instrument did not answer";
  while (sentence.size() < 3 * kOutsideTextMax) sentence += ", and it was asked again";
  sentence += "; send the query again.";
  dev->QueueReadFailure(VISA_E_TMO, sentence);
  HRESULT status = S_OK;
  ReadText(m.Get(), &status);
  EXPECT_EQ(status, VISA_E_TMO);
  EXPECT_EQ(ErrorDescription(), sentence);
}

// A failure whose text cannot be made, memory having run out for it, is
// memory running out: E_OUTOFMEMORY with the text that says so, never its
// own status under that text (a time-out that the caller would take for
// one, and wait longer).
std::atomic<bool> g_refuseTexts{false};

bool TextsMayBeMade(std::size_t) noexcept { return !g_refuseTexts.load(); }

TEST(ErrorTexts, AFailureWhoseTextCannotBeMadeIsMemoryRunningOut) {
  auto dev = ScriptedInstrument::Create("GPIB0::23::INSTR");
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage("GPIB0::23::INSTR", &m), S_OK);
  dev->QueueReadFailure(VISA_E_TMO, "No reply within 2000 ms.");
  const AllocationCheck before = SetAllocationCheck(TextsMayBeMade);
  g_refuseTexts = true;
  HRESULT status = S_OK;
  ReadText(m.Get(), &status);
  g_refuseTexts = false;
  SetAllocationCheck(before);
  EXPECT_EQ(status, E_OUTOFMEMORY);
  EXPECT_EQ(ErrorDescription(), "Memory ran out, and the call could not be completed.");
}

struct HugeName {
  const char* what;
  std::string name;
  HRESULT hr;
  const char* words;  // the library's own, whole in the description
  int parts;          // outside parts of a megabyte, each cut
};

class HugeNames : public ::testing::TestWithParam<HugeName> {};

TEST_P(HugeNames, GiveABoundedDescriptionWithTheWordsWhole) {
  const HugeName& c = GetParam();
  ComPtr<IResourceManager> rm = NewResourceManager();
  ComPtr<IVisaSession> session;
  BStr name(c.name);
  EXPECT_EQ(rm->Open(name.Get(), NO_LOCK, 2000, nullptr, session.GetAddressOf()), c.hr);
  const std::string description = ErrorDescription();
  EXPECT_LT(description.size(), 1024u) << description.substr(0, 1024);
  EXPECT_EQ(Cuts(description), c.parts) << description;
  EXPECT_NE(description.find(c.words), std::string::npos) << description;
  EXPECT_TRUE(description.ends_with('.')) << description;
}

INSTANTIATE_TEST_SUITE_P(Cases, HugeNames,
                         ::testing::Values(
                             // The name and its field, both quoted.
                             HugeName{"FieldWithASingleColon", "TCPIP::host:" + kMegabyte + "::5025::SOCKET",
                                      VISA_E_INV_RSRC_NAME, "' holds a single ':' (fields are separated by '::').", 2},
                             // The host that the resolver cannot find, and the resolver's text.
                             HugeName{"UnresolvedHost", "TCPIP::[" + kMegabyte + "]::5025::SOCKET", VISA_E_RSRC_NFOUND,
                                      "' could not be resolved: ", 1},
                             // The device path and the name, and the system's text.
                             HugeName{"SerialDevicePath", "ASRL/" + kMegabyte + "::INSTR", VISA_E_RSRC_NFOUND,
                                      "Cannot open the serial device /aaa", 2},
                             HugeName{"NotInThisBuild", "USB::0x0957::0x1796::" + kMegabyte + "::INSTR",
                                      VISA_E_NIMPL_OPER, "': USB resources are not supported by this build.", 1}),
                         [](const auto& info) { return std::string(info.param.what); });

// The name of an open session, a megabyte long, in the texts that name
// it: a value refused, an attribute it lacks.
TEST(ErrorTexts, AHugeNameOfAnOpenSessionIsQuotedBounded) {
  const std::string name = "USB0::0x0957::0x1796::" + kMegabyte + "::INSTR";
  auto dev = ScriptedInstrument::Create(name);
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage(name, &m), S_OK);
  EXPECT_EQ(m->put_Timeout(-5), VISA_E_NSUP_ATTR_STATE);
  std::string description = ErrorDescription();
  EXPECT_LT(description.size(), 512u) << description.substr(0, 512);
  EXPECT_EQ(description.rfind("VI_ATTR_TMO_VALUE, the I/O time-out of USB0::0x0957::0x1796::aaa", 0), 0u)
      << description;
  EXPECT_TRUE(
      description.ends_with("aaa::INSTR, takes 0 to 2147483647 ms or -1 (VI_TMO_INFINITE, no time-out), not -5."))
      << description;
  Variant value;
  EXPECT_EQ(m->GetAttribute(0x3FFF7FFF, value.Out()), VISA_E_NSUP_ATTR);
  description = ErrorDescription();
  EXPECT_LT(description.size(), 512u) << description.substr(0, 512);
  EXPECT_TRUE(description.ends_with("aaa::INSTR.")) << description;
  EXPECT_EQ(Cuts(description), 1);
}

// A megabyte reply quoted in a description: cut in the middle, the words
// around it whole.
TEST(ErrorTexts, AHugeReplyIsQuotedBounded) {
  auto dev = ScriptedInstrument::Create("GPIB0::22::INSTR");
  ComPtr<IMessage> m;
  ASSERT_EQ(OpenMessage("GPIB0::22::INSTR", &m), S_OK);
  ComPtr<IFormattedIO488> io;
  ASSERT_EQ(VisaCom_CreateInstance(CLSID_FormattedIO488, nullptr, IFormattedIO488::iid,
                                   reinterpret_cast<void**>(io.GetAddressOf())),
            S_OK);
  ASSERT_EQ(io->putref_IO(m.Get()), S_OK);
  dev->QueueRead(kMegabyte + "\n", S_OK);
  Variant number;
  EXPECT_EQ(io->ReadNumber(ASCIIType_R8, VARIANT_TRUE, number.Out()), DISP_E_TYPEMISMATCH);
  std::string description = ErrorDescription();
  EXPECT_LT(description.size(), 512u) << description.substr(0, 512);
  EXPECT_EQ(description.rfind("The reply 'aaa", 0), 0u) << description;
  EXPECT_TRUE(description.ends_with("aaa' is not a number.")) << description;
  EXPECT_EQ(Cuts(description), 1);

  ASSERT_EQ(m->put_IOProtocol(PROT_4882_STRS), S_OK);
  dev->QueueReply(kMegabyte);
  SHORT statusByte = 0;
  EXPECT_EQ(m->ReadSTB(&statusByte), VISA_E_IO);
  description = ErrorDescription();
  EXPECT_LT(description.size(), 512u) << description.substr(0, 512);
  EXPECT_TRUE(description.ends_with("aaa' to *STB? is not a status byte.")) << description;
  EXPECT_EQ(Cuts(description), 1);
}

}  // namespace
}  // namespace mezt48::visa::test
