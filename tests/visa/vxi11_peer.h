// A VXI-11 instrument written apart from the emulator, in the manners of
// the servers other makers' instruments run and of hostile ones: small
// receive sizes, replies in pieces, writes taken in parts, error codes,
// slow or missing answers, no abort channel, and records at the RPC level
// that are no answer to the call. It serves a portmapper, the core and the
// abort channel on loopback, a thread per connection, and answers SCPI as
// a tester does: settings kept and answered back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/vxi11_protocol.h"

namespace mezt48::visa::test {

// What the peer does at the RPC level with the answer to `proc`.
enum class Misdeed : unsigned char {
  kNone,
  kSilent,      // no answer at all
  kStrangers,   // records of other transaction ids, one every 100 ms, never the answer
  kNonLast,     // the answer in a fragment without the last bit, then such fragments without end
  kDrip,        // the answer one byte at a time, one every `dripMs`
  kCallRecord,  // a record with the call's transaction id that is a call, not a reply
  kOldXid,      // the previous call's answer again, instead of this one's
  kFlood,       // empty records back to back, for up to 5 s or until the manners change
  kRefused,     // an accepted reply that is no success (PROC_UNAVAIL: the procedure not offered)
  kShortAnswer,  // the answer with its last eight bytes of results left out
};

struct Manners {
  std::uint32_t maxRecvSize = 1u << 20;
  bool refuseOverMaxRecv = false;  // a device_write of more data fails (error 5); of more than 1024 where
                                   // maxRecvSize is 0 (no size named: the 1024 every device takes)
  bool abortChannel = true;        // create_link names the abort channel's port, else 0
  std::uint32_t writeTake = 0;     // >0: at most this many bytes taken per device_write
  int writeDelayMs = 0;            // each device_write answered this late
  std::uint32_t chunk = 0;         // >0: a device_read gives at most this many bytes
  std::int32_t chunkReason = vxi11::kReasonRequestCount;  // of a piece that is not the last
  int chunkDelayMs = 0;            // each device_read answered this late
  bool endless = false;            // a device_read gives a piece of filler, never END
  std::map<rpcproc_t, std::int32_t> errors;  // the error code each procedure answers
  int errorCount = -1;             // how many times an error is answered (-1: always)
  std::uint32_t writeErrorTake = 0;  // a device_write that fails takes this many bytes first
  int replyDelayMs = 0;            // a reply is ready this long after its message
  bool ignoreTimeout = false;      // a device_read waits past its time-out, until ready or aborted
  bool interrupt = true;           // a new query drops output not yet read
  Misdeed misdeed = Misdeed::kNone;
  rpcproc_t misdeedProc = vxi11::kDeviceRead;
  int misdeedAfter = 0;            // so many calls of misdeedProc are answered first, as they should be
  int misdeedCount = 1;            // how many answers (-1: all)
  int dripMs = 300;
  std::uint32_t portmapperPort = 0;  // >0: the port the portmapper names for the core channel
  std::uint8_t statusByte = 0;     // what device_readstb answers
  bool deaf = false;               // the core channel's connections are not read while set

  // Links, answers that take their time, and long replies.
  int maxLinks = 0;                // >0: create_link while so many links stand fails (error 9)
  std::uint32_t abortPortNamed = 0;  // >0: the abort port create_link names, whatever it is
  std::map<rpcproc_t, int> callDelayMs;  // a call of the core channel is taken this late (done and answered)
  std::uint32_t answerPieces = 0;  // >1: each answer of the core channel goes in so many pieces,
  int pieceDelayMs = 0;            // this far apart
  bool staleFirst = false;         // each answer follows the connection's previous answer, sent again
  bool emptyReads = false;         // a device_read is answered at once with no data and no reason
  bool abortSilent = false;        // device_abort is taken and never answered
};

class Vxi11Peer {
 public:
  // The identity it answers "*IDN?" with.
  explicit Vxi11Peer(std::string identity);
  ~Vxi11Peer();
  Vxi11Peer(const Vxi11Peer&) = delete;
  Vxi11Peer& operator=(const Vxi11Peer&) = delete;

  int PortmapperPort() const { return ports_[0]; }
  int CorePort() const { return ports_[1]; }
  // Changes the manners; `change` runs under the peer's lock.
  void Set(const std::function<void(Manners&)>& change);
  // Back to the manners of a well-behaved server.
  void Normal() {
    Set([](Manners& m) { m = Manners(); });
  }

  struct Stats {
    int linksCreated = 0;
    int linksDestroyed = 0;
    int clears = 0;
    int aborts = 0;
    std::uint32_t largestWrite = 0;  // the most data one device_write carried
    std::uint32_t linkLockTimeout = 0;  // the lock time-out the last create_link gave
    std::map<rpcproc_t, int> calls;  // the calls of the core channel taken, by procedure
  };
  Stats Counts();
  // The program messages the instrument received whole, since the last call.
  std::vector<std::string> TakeMessages();
  // The setting a command gave ("VOLT" of "VOLT 456"), or "" where none did.
  std::string Setting(const std::string& header);
  // The program messages the instrument answers beside settings: "*IDN?",
  // "*OPC?", "LONG? n" (n bytes of 'L'), "BLOCK? n" (a definite-length
  // block of n bytes 0, 1, 2, ..., made as it is read, so that a long one
  // holds no memory here).

 private:
  struct Link;
  struct Connection;
  void Accept(int channel);
  void Serve(int channel, int fd);
  void Portmapper(int fd, std::uint32_t xid, rpcproc_t proc, XDR* args);
  void AbortChannel(int fd, std::uint32_t xid, rpcproc_t proc, XDR* args);
  // Answers one call of the core channel with a record (empty: none).
  std::string Core(std::uint32_t xid, rpcproc_t proc, XDR* args, std::size_t size, std::unique_lock<std::mutex>& lock);
  std::string DeviceRead(Link& link, const vxi11::ReadParms& parms, std::unique_lock<std::mutex>& lock);
  void Message(Link& link, const std::string& message);
  std::string Answer(const std::string& unit);
  std::int32_t InjectedError(rpcproc_t proc);
  bool Misbehaves(rpcproc_t proc);
  bool Flooding();
  void Misbehave(int fd, Misdeed misdeed, std::uint32_t xid, const std::string& answer);
  bool SendAll(int fd, const std::string& bytes);
  // An answer of the core channel as the manners send it (in pieces, the
  // previous one in front).
  bool SendAnswer(int fd, const std::string& answer, const std::string& previous);

  std::string identity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Manners manners_;
  int errorsAnswered_ = 0;
  int answeredBeforeMisdeed_ = 0;
  int misdeeds_ = 0;
  std::map<std::int32_t, std::shared_ptr<Link>> links_;
  std::int32_t nextLid_ = 1;
  std::map<std::string, std::string> settings_;
  std::vector<std::string> messages_;
  Stats stats_;
  std::atomic<bool> stopping_{false};
  int listeners_[3] = {-1, -1, -1};
  int ports_[3] = {0, 0, 0};
  std::thread acceptors_[3];
  std::vector<std::thread> threads_;  // one per connection
  std::vector<int> connections_;
};

}  // namespace mezt48::visa::test
