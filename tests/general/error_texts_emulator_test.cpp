// The texts of the failures that the VISA layer describes, as a program
// reads them from C's mezt48_GetError and from COM's error description, on
// sessions with the instrument emulator over TCP: whole, however long, for
// they are the words of the driver's own libraries; only the outside parts
// in them are ever cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_info.h"
#include "emulator/emulator_process.h"
#include "frame/frame_test_support.h"
#include "ivic/ivic_test_support.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

// One driver session on the emulator, through C or through COM. Each
// operation says whether it succeeded; Failure() is the text of the last
// failure.
class Client {
 public:
  virtual ~Client() = default;
  // Direct I/O.
  virtual bool Write(const std::string& text) = 0;
  virtual bool Read() = 0;
  // A driver call that queries the instrument.
  virtual bool GetVoltage() = 0;
  virtual bool SetTimeout(int ms) = 0;
  virtual std::string Failure() = 0;
};

// Without the cache, so that every GetVoltage queries.
constexpr const char* kOptions = "Cache=false";

class CClient : public Client {
 public:
  explicit CClient(const std::string& resource) {
    EXPECT_EQ(mezt48_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, kOptions, &vi_), VI_SUCCESS)
        << test::ErrorRecord(0);
  }
  ~CClient() override { EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS); }
  bool Write(const std::string& text) override {
    ViInt64 written = 0;
    return mezt48_viWrite(vi_, static_cast<ViInt64>(text.size()), reinterpret_cast<const ViByte*>(text.data()),
                          &written) == VI_SUCCESS;
  }
  bool Read() override {
    ViByte buffer[256];
    ViInt64 read = 0;
    return mezt48_viRead(vi_, sizeof buffer, buffer, &read) == VI_SUCCESS;
  }
  bool GetVoltage() override {
    ViReal64 volts = 0;
    return mezt48_GetVoltage(vi_, &volts) == VI_SUCCESS;
  }
  bool SetTimeout(int ms) override {
    return mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, ms) == VI_SUCCESS;
  }
  // The whole text: its size asked first.
  std::string Failure() override {
    ViStatus status = 0;
    const ViStatus size = mezt48_GetError(vi_, &status, 0, nullptr);
    if (size <= 0) return "<no size: " + test::Hex(size) + ">";
    std::vector<ViChar> text(static_cast<std::size_t>(size));
    EXPECT_EQ(mezt48_GetError(vi_, &status, size, text.data()), VI_SUCCESS);
    return text.data();
  }

 private:
  ViSession vi_ = 0;
};

class ComClient : public Client {
 public:
  ComClient(MelcaroZt48* driver, const std::string& resource) {
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &ivi_), S_OK);
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &system_), S_OK);
    EXPECT_EQ(QueryInterfaceTo(static_cast<IMelcaroZt48*>(driver), &acw_), S_OK);
    BStr name(resource), options{std::string_view(kOptions)};
    EXPECT_EQ(ivi_->Initialize(name.Get(), VARIANT_TRUE, VARIANT_FALSE, options.Get()), S_OK)
        << test::TakeThreadError().description;
  }
  ~ComClient() override { EXPECT_EQ(ivi_->Close(), S_OK); }
  bool Write(const std::string& text) override { return system_->WriteString(BStr(text).Get()) == S_OK; }
  bool Read() override {
    BStr reply;
    return system_->ReadString(reply.Out()) == S_OK;
  }
  bool GetVoltage() override {
    double volts = 0;
    return acw_->get_Voltage(&volts) == S_OK;
  }
  bool SetTimeout(int ms) override { return system_->put_IOTimeout(ms) == S_OK; }
  std::string Failure() override { return test::TakeThreadError().description; }

 private:
  ComPtr<IIviDriver> ivi_;
  ComPtr<IMelcaroZt48System> system_;
  ComPtr<IMelcaroZt48SourceACW> acw_;
};

enum class Api { kC, kCom };

class OwnTexts : public test::DriverTest, public ::testing::WithParamInterface<Api> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (GetParam() == Api::kC)
      client_ = std::make_unique<CClient>(emulator_.Resource());
    else
      client_ = std::make_unique<ComClient>(driver_.Get(), emulator_.Resource());
  }
  void TearDown() override {
    client_.reset();
    DriverTest::TearDown();
  }

  test::EmulatorProcess emulator_;
  std::unique_ptr<Client> client_;
};

// No outside part of the texts below is long: none of them may be cut.
void ExpectWhole(const std::string& text, std::string_view first, std::string_view last) {
  EXPECT_EQ(text.find("characters cut"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(first)) << text;
  EXPECT_TRUE(text.ends_with(last)) << text;
}

// A direct-I/O query left unread, then a driver call, which gives its reply
// up: the direct-I/O read that would have taken it fails, and says why in
// a text far longer than any one outside part may be. Its first words and
// its last stand for the whole.
TEST_P(OwnTexts, ADirectIoReadWhoseReplyADriverCallGaveUp) {
  ASSERT_TRUE(client_->Write("EMU:INTERRUPT 0\n")) << client_->Failure();
  ASSERT_TRUE(client_->Write("VOLT?\n")) << client_->Failure();
  ASSERT_TRUE(client_->GetVoltage()) << client_->Failure();
  ASSERT_FALSE(client_->Read());
  const std::string text = client_->Failure();
  EXPECT_GT(text.size(), 256u) << text;
  ExpectWhole(text, "A driver call", "driver call.");
}

// An instrument that stops answering: the driver call whose reply does not
// come gives it up, and each call after it asks the query that brings the
// session back in step, one status query longer each time, and fails with
// a text that quotes it: from the ninth on longer than any one outside
// part may be.
TEST_P(OwnTexts, EveryQueryThatBringsTheSessionBackInStepIsNamedWhole) {
  ASSERT_TRUE(client_->Write("EMU:FAULT SILENT\n")) << client_->Failure();
  // Nothing comes: a short wait loses no reply.
  ASSERT_TRUE(client_->SetTimeout(20)) << client_->Failure();
  ASSERT_FALSE(client_->GetVoltage());
  client_->Failure();
  std::string ask = "*IDN?";
  for (int asks = 1; asks <= 12; ++asks, ask = "*STB?;" + ask) {
    SCOPED_TRACE(asks);
    ASSERT_FALSE(client_->GetVoltage());
    const std::string text = client_->Failure();
    ExpectWhole(text, "127.0.0.1 port ", ".");
    EXPECT_NE(text.find("\"" + ask + "\""), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Apis, OwnTexts, ::testing::Values(Api::kC, Api::kCom),
                         [](const auto& info) { return info.param == Api::kC ? "C" : "Com"; });

}  // namespace
}  // namespace mezt48
