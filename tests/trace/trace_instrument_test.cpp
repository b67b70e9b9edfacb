// The trace of a driver on an instrument: a call that waits for its reply is
// in the file already, and a trace file that cannot be created fails
// Initialize with a text naming the file and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "core/error_info.h"
#include "support/scripted_driver_test.h"
#include "trace/trace_test_support.h"

namespace mezt48 {
namespace {

using test::ReadFile;
using test::TakeThreadError;

class TraceOnInstrument : public test::ScriptedDriverTest {
 protected:
  std::string TraceOptions(const std::string& name) {
    // No periodic check during the test: nothing but the writer itself can
    // put the record into the file.
    return "DriverSetup=Trace=true, TraceName=" + dir_.File(name) + ", TraceSaveInterval=60";
  }
  // The instrument answers `command` with `reply` only once another thread
  // has read the file at `path`; what that thread read.
  const std::string& ReadWhileWaitingFor(const std::string& command, const std::string& reply,
                                         const std::string& path) {
    dev_->OnMessage([this, command, reply, path](visa::ScriptedInstrument& d, const std::string& message) {
      if (message == "*ESR?\n") d.QueueReply(esr_);
      if (message != command + "\n") return;
      seenDuringTheCall_ = std::async(std::launch::async, [&] { return ReadFile(path); }).get();
      d.QueueReply(reply);
    });
    return seenDuringTheCall_;
  }
  test::TempDir dir_;
  std::string seenDuringTheCall_;
};

// While a query waits for its reply (the instrument answers only once
// another thread has read the trace file), the file already holds the
// start of the call: its name, interface, start time and thread. A call
// that hangs, or a process that dies inside one, leaves that much behind.
TEST_F(TraceOnInstrument, ACallWaitingForItsReplyIsAlreadyInTheFile) {
  Open("ZT4800", false, TraceOptions("hang"));
  const std::string path = dir_.File("hang.xml");
  const std::string& seenDuringTheCall = ReadWhileWaitingFor("VOLT?", "230.5", path);
  ComPtr<IMelcaroZt48SourceACW> source;
  ASSERT_EQ(Object()->QueryInterface(IID_IMelcaroZt48SourceACW, reinterpret_cast<void**>(source.GetAddressOf())),
            S_OK);
  double volts = 0;
  ASSERT_EQ(source->get_Voltage(&volts), S_OK);
  EXPECT_EQ(volts, 230.5);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"VOLT?"}));
  EXPECT_NE(seenDuringTheCall.find("\t<Method Name=\"get_Voltage\" Interface=\"IMelcaroZt48SourceACW\" StartTime=\""),
            std::string::npos)
      << seenDuringTheCall;
  EXPECT_EQ(seenDuringTheCall.find("<HRESULT"), std::string::npos) << "the call had not ended yet";
  // And the end of the record follows at once, before the next call.
  EXPECT_NE(ReadFile(path).find("\t\t<HRESULT Value=\"0x00000000\"/>"), std::string::npos);
}

// The start of a call goes to the file with its inputs, before the call
// waits for its reply; its outputs come with its end.
TEST_F(TraceOnInstrument, ACallWaitingForItsReplyHasItsInputsInTheFile) {
  Open("ZT4800", false, TraceOptions("inputs"));
  const std::string& seenDuringTheCall = ReadWhileWaitingFor("FETC:VOLT?", "1.5E+3", dir_.File("inputs.xml"));
  ComPtr<IMelcaroZt48Measurement> measurement;
  ASSERT_EQ(Object()->QueryInterface(IID_IMelcaroZt48Measurement, reinterpret_cast<void**>(measurement.GetAddressOf())),
            S_OK);
  double value = 0;
  ASSERT_EQ(measurement->Fetch(MelcaroZt48MeasurementTypeVolatage, &value), S_OK);
  EXPECT_EQ(value, 1500);
  EXPECT_NE(seenDuringTheCall.find("\t<Method Name=\"Fetch\" Interface=\"IMelcaroZt48Measurement\" StartTime=\""),
            std::string::npos)
      << seenDuringTheCall;
  EXPECT_NE(seenDuringTheCall.find("\t\t<Parameter Name=\"MeasurementType\" Direction=\"In\" Value=\"6\" "
                                   "DataType=\"Int32\"/>\r\n"),
            std::string::npos)
      << seenDuringTheCall;
  EXPECT_EQ(seenDuringTheCall.find("Name=\"Measurement\""), std::string::npos) << "the output comes at the end";
  EXPECT_NE(ReadFile(dir_.File("inputs.xml")).find("<Parameter Name=\"Measurement\" Direction=\"Out\" Value=\"1500\""),
            std::string::npos);
}

// A trace file that cannot be created: the trace's own HRESULT (the system
// error of facility Win32) with the text of message 4 and a detail naming
// the file (cut when very long) and the system's reason; a name that stands
// for something other than a regular file is refused (access denied) with
// what it is, and a FIFO does not keep Initialize waiting for a reader.
enum class InPlace { kNothing, kFolder, kFifo, kDevice };

struct UncreatableCase {
  const char* name;
  std::string traceName;  // below the test's folder
  HRESULT hr;
  std::string reason;
  InPlace inPlace = InPlace::kNothing;  // what stands at the name + ".xml"
};

std::ostream& operator<<(std::ostream& os, const UncreatableCase& c) { return os << c.name; }

class UncreatableTraceFile : public TraceOnInstrument, public ::testing::WithParamInterface<UncreatableCase> {};

TEST_P(UncreatableTraceFile, FailsInitializeWithTheFileAndTheReason) {
  const UncreatableCase& c = GetParam();
  const std::string path = dir_.File(c.traceName);
  switch (c.inPlace) {
    case InPlace::kNothing: break;
    case InPlace::kFolder: std::filesystem::create_directory(path + ".xml"); break;
    case InPlace::kFifo: ASSERT_EQ(mkfifo((path + ".xml").c_str(), 0600), 0); break;
    case InPlace::kDevice: std::filesystem::create_symlink("/dev/null", path + ".xml"); break;
  }
  BStr resource(dev_->ResourceName()), options(std::string_view("Simulate=true, " + TraceOptions(c.traceName)));
  EXPECT_EQ(Driver()->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), c.hr);
  const std::string text = TakeThreadError().description;
  EXPECT_TRUE(text.starts_with("MelcaroZt48: Cannot open file.\r\nThe trace file '" + path.substr(0, 40))) << text;
  EXPECT_TRUE(text.ends_with(".xml' cannot be created: " + c.reason + ".")) << text;
  EXPECT_LT(text.size(), 600u);
  EXPECT_FALSE(driver_->IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UncreatableTraceFile,
    ::testing::Values(UncreatableCase{"MissingFolder", "missing/folder/run", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                                      "No such file or directory"},
                      UncreatableCase{"NameTooLong", std::string(5000, 'n'), HRESULT_FROM_WIN32(206),
                                      "File name too long"},
                      UncreatableCase{"AFolder", "run", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                      "it is a directory, not a regular file", InPlace::kFolder},
                      UncreatableCase{"AFifo", "run", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                      "it is a FIFO, not a regular file", InPlace::kFifo},
                      UncreatableCase{"ALinkToDevNull", "run", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                      "it is a character device, not a regular file", InPlace::kDevice}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48
