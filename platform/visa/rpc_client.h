// ONC RPC calls over one TCP connection, the exchange on the socket owned
// here: each call is one record written at once, then records are read
// until the reply that carries the call's transaction id, all under one
// deadline, however the bytes come (a byte at a time, records of other
// calls, a record that never ends). Messages are encoded and decoded with
// libtirpc's XDR routines (vxi11_protocol.h).
//
// A reply of another call (a late reply to a call that timed out, or a
// record with a transaction id this client never used) is dropped as
// nobody's, and never stops the call's own reply from being read. What the
// stream holds is followed across calls: a call that timed out leaves the
// record it was in to the next call, which goes on where it stopped.
//
// What the client keeps is bounded: a record of at most the limit given
// (whose room it keeps from call to call, so that replies that come whole
// take no memory afresh), and the bytes of one read behind it; the rest of
// a long fragment is read straight into the record. A record beyond the
// limit, or a call only partly sent, puts the stream out of step: nothing
// on it can be trusted again, and every call fails until the connection is
// replaced.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net_connect.h"
#include "transport.h"
#include "vxi11_protocol.h"

namespace mezt48::visa {

class RpcClient {
 public:
  explicit RpcClient(std::size_t recordLimit) : recordLimit_(recordLimit), splitter_(recordLimit) {}
  ~RpcClient() { Close(); }
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  enum class Result : unsigned char {
    kReplied,      // the call's own reply, accepted, its results decoded
    kTimedOut,     // no reply by the deadline (see InsideRecord, HeardStrangers)
    kRefused,      // the server refused the call (RPC: program, procedure, arguments, authentication)
    kUndecodable,  // the call's own reply, whose results do not decode
    kOutOfStep,    // the stream can no longer be followed: a record beyond the limit, a call partly sent
    kBroken,       // the peer closed or reset the connection, or it broke
  };

  // Connects by `deadline` (ConnectTcp's failures and texts).
  HRESULT Connect(const std::string& host, std::uint16_t port, rpcprog_t program, rpcvers_t version,
                  const Deadline& deadline, std::string* detail);
  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // One call: its reply decoded into `out` by `by`. `text` receives what
  // went wrong, as OutsideText shows outside parts.
  template <class In, class Out>
  Result Call(rpcproc_t procedure, bool_t (*encode)(XDR*, In*), In* in, bool_t (*decode)(XDR*, Out*), Out* out,
              Clock::time_point by, std::string* text) {
    return CallRaw(procedure, vxi11::XdrBody(encode, in), vxi11::XdrBody(decode, out), by, text);
  }
  // Sends a call by `by` without waiting for its reply, which is dropped
  // as nobody's should it come; false when it could not be sent whole.
  template <class In>
  bool Send(rpcproc_t procedure, bool_t (*encode)(XDR*, In*), In* in, Clock::time_point by) {
    return OutOfStepIfBrokenOff([&] {
      std::uint32_t xid = 0;
      std::string text;
      return SendCall(procedure, vxi11::XdrBody(encode, in), by, &xid, &text);
    });
  }

  // After a call that timed out: bytes of a record came whose end has not
  // (a reply coming slowly, or without end), so that every call behind it
  // waits for it.
  bool InsideRecord() const { return splitter_.Inside(); }
  // During the last call, records came that answer no call of this
  // client's that waits for its reply (another transaction id, or a record
  // that is no reply).
  bool HeardStrangers() const { return strangers_; }
  // A call that timed out earlier still has its reply to come, and no
  // later call's reply came since.
  bool EarlierCallUnanswered() const { return unansweredBefore_; }
  bool OutOfStep() const { return outOfStep_; }
  bool Broken() const { return broken_; }

  void Close() noexcept;

 private:
  // Runs a call's exchange. One that an exception breaks off (memory that
  // ran out for a record's room or a reply's results) may stop inside a
  // record, where the stream can no longer be followed: the stream is out
  // of step from then on, and nothing more is read or sent on it.
  template <class Exchange>
  auto OutOfStepIfBrokenOff(Exchange exchange) {
    try {
      return exchange();
    } catch (...) {
      outOfStep_ = true;
      throw;
    }
  }
  Result CallRaw(rpcproc_t procedure, vxi11::XdrBody arguments, vxi11::XdrBody results, Clock::time_point by,
                 std::string* text);
  bool SendCall(rpcproc_t procedure, vxi11::XdrBody arguments, Clock::time_point by, std::uint32_t* xid,
                std::string* text);
  // Reads records until the reply to `xid` (in splitter_.Record()), by
  // `by`.
  Result Await(std::uint32_t xid, Clock::time_point by, std::string* text);
  bool Answers(std::uint32_t xid);
  // Waits for `events` until `by`: 1 ready, 0 timed out, -1 failed (text).
  int Wait(short events, Clock::time_point by, std::string* text);
  Result Break(int error, std::string* text);
  Result Decode(const std::string& reply, vxi11::XdrBody results, std::string* text);

  const std::size_t recordLimit_;
  int fd_ = -1;
  WaitingReceive receive_;
  rpcprog_t program_ = 0;
  rpcvers_t version_ = 0;
  std::uint32_t nextXid_ = 0;
  vxi11::RecordSplitter splitter_;
  // One receive's bytes (kReceiveSize, taken once per connection): those
  // from head_ to have_ are not yet split.
  std::unique_ptr<char[]> received_;
  // The last call sent, framed (its room kept from call to call).
  std::string call_;
  std::size_t head_ = 0;
  std::size_t have_ = 0;
  // Calls that timed out whose replies may still come (the newest few).
  std::vector<std::uint32_t> late_;
  bool strangers_ = false;
  bool unansweredBefore_ = false;
  bool outOfStep_ = false;
  bool broken_ = false;
};

}  // namespace mezt48::visa
