// The VXI-11 front end: the core and abort channels of a VXI-11 instrument
// ("inst0") and a minimal portmapper that tells the core channel's port,
// all on loopback, so that tests need no system portmapper (rpcbind).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "front_end.h"
#include "platform/visa/vxi11_protocol.h"

namespace mezt48::emulator {

class Vxi11FrontEnd final : public FrontEnd {
 public:
  explicit Vxi11FrontEnd(Instrument* instrument) : instrument_(instrument) {}
  ~Vxi11FrontEnd() override;

  // Listens for the portmapper on `portmapperPort` (0: a free port) and
  // for the two channels on free ports; false when it cannot, with `error`
  // saying which and the system's reason ("cannot listen on it for the
  // portmapper: Address already in use").
  bool Listen(int portmapperPort, std::string* error);
  int PortmapperPort() const { return ports_[kPortmapper]; }
  int CorePort() const { return ports_[kCore]; }

  void Prepare(std::vector<pollfd>* fds, Clock::time_point* wake) override;
  void Handle(const pollfd* fds) override;

 private:
  enum Channel { kPortmapper, kCore, kAbort, kChannels };
  // Call records above this size close the connection.
  static constexpr std::size_t kRecordLimit = 64u << 20;
  struct Connection;
  struct PendingRead {
    std::uint32_t xid = 0;
    vxi11::ReadParms parms;
    Clock::time_point deadline;
    bool hang = false;  // waits past its time-out (fault HANG) until aborted
  };
  struct Connection {
    int fd = -1;
    Channel channel = kCore;
    vxi11::RecordSplitter splitter{kRecordLimit};  // the call record being received
    std::deque<std::string> calls;   // complete call records waiting their turn
    std::string out;                 // encoded replies, sent from outSent on
    std::size_t outSent = 0;
    std::optional<PendingRead> read; // the device_read waiting for output
  };
  struct Link {
    Connection* connection = nullptr;
    std::string input;  // bytes of the message being written
    std::deque<Output> output;
  };

  void Accept(Channel channel);
  void Close(Connection& c);
  void Receive(Connection& c);
  void Send(Connection& c);
  // Handles the waiting calls of `c` in order while no read is pending.
  void Process(Connection& c);
  void Call(Connection& c, std::string& record);
  void CoreCall(Connection& c, std::uint32_t xid, rpcproc_t procedure, XDR* args, std::size_t size);
  void Execute(Link& link, std::string message);
  // Answers the pending read of `c` when output is there or its time is up;
  // true when it was answered.
  bool Serve(Connection& c);
  template <class R>
  void Reply(Connection& c, std::uint32_t xid, bool_t (*encode)(XDR*, R*), R* result);
  void Refuse(Connection& c, std::uint32_t xid, accept_stat status, rpcvers_t version = 0);

  Instrument* instrument_;
  int listeners_[kChannels] = {-1, -1, -1};
  int ports_[kChannels] = {0, 0, 0};
  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t prepared_ = 0;
  std::map<std::int32_t, Link> links_;
  std::int32_t nextLid_ = 1;
};

}  // namespace mezt48::emulator
