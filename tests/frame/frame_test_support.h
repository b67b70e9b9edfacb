// Helpers of the entry-frame tests: a driver in the state Initialize leaves
// it in, a call of one member descriptor, and the records of the method
// trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/entry_frame.h"
#include "core/melcaro_zt48.h"
#include "core/step.h"
#include "mezt48/platform/com.h"
#include "support/test_driver.h"
#include "trace/trace_test_support.h"

namespace mezt48::test {

// Runs `member` on `node` with the given argument variables (for an output,
// the variable that holds the caller's pointer).
template <class Node, class... A>
HRESULT Call(Node* node, const MemberDesc& member, A&... args) {
  void* const addresses[] = {static_cast<void*>(&args)..., nullptr};
  return EnterMember(node, member, addresses);
}

// One top-level "Method" record of a trace file.
struct TraceRecord {
  std::string method;
  std::string interfaceName;
  std::string hresult;  // "0x80044216"
  std::string message;
  std::vector<std::string> parameters;  // "val Out 230.5 Double"
};

inline std::vector<TraceRecord> ReadTraceRecords(const std::string& file) {
  std::vector<TraceRecord> records;
  pugi::xml_document doc;
  std::string text = ReadFile(file);
  if (!ParsesAsXml(text, &doc)) {
    ADD_FAILURE() << "the trace file does not parse";
    return records;
  }
  for (pugi::xml_node m : doc.child("TraceRecords").children("Method")) {
    TraceRecord r;
    r.method = m.attribute("Name").value();
    r.interfaceName = m.attribute("Interface").value();
    r.hresult = m.child("HRESULT").attribute("Value").value();
    r.message = m.child("HRESULT").attribute("Message").value();
    for (pugi::xml_node p : m.children("Parameter"))
      r.parameters.push_back(std::string(p.attribute("Name").value()) + " " + p.attribute("Direction").value() + " " +
                             p.attribute("Value").value() + " " + p.attribute("DataType").value());
    records.push_back(r);
  }
  return records;
}

// A driver created as a client creates it, in a registry and a folder of the
// test's own, with its trace writing to a file there once Trace() is called.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    ASSERT_EQ(MelcaroZt48::CreateInstance(driver_.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    Close();
    driver_ = nullptr;
    unsetenv("MEZT48_REGISTRY_DIR");
  }

  // What Initialize leaves: model, Simulate flag, initialised, 100 Steps.
  void Initialize(const std::string& model = "ZT4800", bool simulate = true) {
    driver_->SetInstrumentModel(model);
    driver_->MutableFlags().simulate = simulate;
    driver_->SaveFlags();  // as Initialize keeps them
    driver_->SetInitialized(true);
    ASSERT_EQ(CNode::InitializeNodeTree(driver_.Get(), driver_.Get(), nullptr), S_OK);
  }
  // What Close leaves: not initialised, the Steps released.
  void Close() {
    if (!driver_ || !driver_->IsInitialized()) return;
    CNode::ReleaseChildren(driver_.Get());
    driver_->SetInitialized(false);
  }
  MelcaroZt48Step* Step(std::size_t index) { return StepOf(driver_.Get(), index); }

  // Starts the driver's trace into the file "trace.xml" of the test's folder.
  void Trace() {
    ASSERT_TRUE(driver_->Configuration().ProcessDriverSetup("Trace=true, TraceName=" + dir_.File("trace")).Ok());
    ASSERT_EQ(driver_->StartTrace(), S_OK);
  }
  // Stops the trace and reads its records.
  std::vector<TraceRecord> TraceRecords() {
    driver_->StopTrace();
    return ReadTraceRecords(dir_.File("trace.xml"));
  }

  TempDir dir_;
  ComApartment apartment_;
  ComPtr<MelcaroZt48> driver_;
};

}  // namespace mezt48::test
