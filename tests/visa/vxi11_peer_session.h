// A driver session through the C interface over VXI-11 to the scripted
// VXI-11 peer (vxi11_peer.h), found through the peer's own portmapper: the
// fixture of the suites that try the session against the peer's manners.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "visa_test_util.h"
#include "vxi11_peer.h"

namespace mezt48::visa::test {

inline constexpr char kResource[] = "TCPIP::127.0.0.1::inst0::INSTR";
// No cache and no status poll: what goes on the wire is each call's own.
inline constexpr char kQuiet[] = "Cache=false, QueryInstrStatus=false";

class Vxi11PeerSession : public ::testing::Test {
 protected:
  explicit Vxi11PeerSession(const char* identity)
      : peer_(identity), portmapper_("MEZT48_VXI11_PORTMAPPER_PORT", std::to_string(peer_.PortmapperPort())) {}
  ~Vxi11PeerSession() override {
    if (vi_) mezt48_close(vi_);
  }

  // Opens the session (ID query and reset) with `options` and sets its
  // I/O time-out.
  void OpenSession(const char* options, ViInt32 timeoutMs) {
    ASSERT_EQ(mezt48_InitWithOptions(kResource, VI_TRUE, VI_TRUE, options, &vi_), VI_SUCCESS)
        << mezt48::test::ErrorRecord(0);
    ASSERT_EQ(mezt48_SetAttributeViInt32(vi_, "", MEZT48_ATTR_IO_TIMEOUT, timeoutMs), VI_SUCCESS);
  }
  std::string Error() { return mezt48::test::ErrorRecord(vi_); }

  // Direct I/O on the session.
  ViStatus WriteBytes(const std::string& text) { return mezt48::test::WriteText(vi_, text); }
  ViStatus ReadBytes(std::string* reply, ViInt64 count = 4096) { return mezt48::test::ReadText(vi_, reply, count); }

  Vxi11Peer peer_;
  ScopedEnv portmapper_;
  ViSession vi_ = 0;
};

}  // namespace mezt48::visa::test
