#include "rpc_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "net_connect.h"
#include "stream_transport.h"

namespace mezt48::visa {
namespace {

// The replies still to come of calls that timed out that the client
// recognises; an older one is a stranger when it comes.
constexpr std::size_t kMostLate = 8;
// One receive: what the client keeps beside a record.
constexpr std::size_t kReceiveSize = 1 << 16;

}  // namespace

HRESULT RpcClient::Connect(const std::string& host, std::uint16_t port, rpcprog_t program, rpcvers_t version,
                           const Deadline& deadline, std::string* detail) {
  Close();
  program_ = program;
  version_ = version;
  HRESULT hr = ConnectTcp(host, port, deadline, &fd_, detail);
  if (FAILED(hr)) return hr;
  receive_.Reset();
  if (!received_) received_ = std::make_unique<char[]>(kReceiveSize);
  nextXid_ = std::random_device{}();
  return S_OK;
}

void RpcClient::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  splitter_ = vxi11::RecordSplitter(recordLimit_);
  head_ = have_ = 0;
  late_.clear();
  strangers_ = unansweredBefore_ = outOfStep_ = broken_ = false;
}

RpcClient::Result RpcClient::CallRaw(rpcproc_t procedure, vxi11::XdrBody arguments, vxi11::XdrBody results,
                                     Clock::time_point by, std::string* text) {
  strangers_ = false;
  if (broken_ || fd_ < 0) {
    *text = "the connection is broken";
    return Result::kBroken;
  }
  if (outOfStep_) {
    *text = "the RPC stream is out of step";
    return Result::kOutOfStep;
  }
  unansweredBefore_ = !late_.empty();
  return OutOfStepIfBrokenOff([&] {
    std::uint32_t xid = 0;
    if (!SendCall(procedure, arguments, by, &xid, text))
      return broken_ ? Result::kBroken : outOfStep_ ? Result::kOutOfStep : Result::kTimedOut;
    const Result result = Await(xid, by, text);
    if (result == Result::kTimedOut) {
      if (late_.size() == kMostLate) late_.erase(late_.begin());
      late_.push_back(xid);
    }
    if (result != Result::kReplied) return result;
    return Decode(splitter_.Record(), results, text);
  });
}

bool RpcClient::SendCall(rpcproc_t procedure, vxi11::XdrBody arguments, Clock::time_point by, std::uint32_t* xid,
                         std::string* text) {
  if (broken_ || outOfStep_ || fd_ < 0) return false;
  *xid = nextXid_++;
  // Encoded into the room the client keeps, framed there: the calls that
  // read a reply take no memory afresh once one of their size has gone,
  // so that memory running out does not come between a query and the call
  // that reads its answer.
  if (!vxi11::EncodeCall(*xid, program_, version_, procedure, arguments, &call_)) {
    *text = "the call could not be encoded";
    return false;
  }
  vxi11::Frame(&call_);
  const std::string& framed = call_;
  std::size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = Wait(POLLOUT, by, text);
      if (ready > 0) continue;
      if (ready == 0) {
        // A call cut short leaves the server inside its record: whatever
        // is sent behind it would be read as its rest.
        outOfStep_ = sent > 0;
        *text = sent > 0 ? "the server took " + std::to_string(sent) + " of the call's " +
                               std::to_string(framed.size()) + " bytes in time"
                         : "the server took none of the call in time";
        return false;
      }
      return false;
    }
    Break(n < 0 ? errno : EPIPE, text);
    return false;
  }
  return true;
}

RpcClient::Result RpcClient::Await(std::uint32_t xid, Clock::time_point by, std::string* text) {
  for (;;) {
    while (head_ < have_) {
      std::string_view rest(received_.get() + head_, have_ - head_);
      const std::size_t before = rest.size();
      const vxi11::RecordSplitter::Step step = splitter_.Feed(&rest);
      head_ += before - rest.size();
      if (step == vxi11::RecordSplitter::Step::kTooLong) {
        outOfStep_ = true;
        *text = "a record of more than " + std::to_string(recordLimit_) + " bytes came, more than any reply holds";
        return Result::kOutOfStep;
      }
      if (step == vxi11::RecordSplitter::Step::kMore) break;
      if (Answers(xid)) return Result::kReplied;
    }
    head_ = have_ = 0;
    // Bytes that keep coming do not hold the call past its deadline.
    if (Clock::now() >= by) {
      *text = "no reply came in time";
      return Result::kTimedOut;
    }
    // The rest of a long fragment goes straight into the record; all else
    // through one receive's bytes.
    std::size_t left = 0;
    char* const room = splitter_.Room(&left);
    const bool straight = room && left >= kReceiveSize;
    char* const to = straight ? room : received_.get();
    const std::size_t size = straight ? left : kReceiveSize;
    // The receive waits for the reply itself; where it came back with
    // none before `by`, or a signal cut it short, poll() waits for the
    // rest.
    ssize_t n = receive_.Receive(fd_, to, size, by);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const int ready = Wait(POLLIN, by, text);
      if (ready == 0) {
        *text = "no reply came in time";
        return Result::kTimedOut;
      }
      if (ready < 0) return Result::kBroken;
      n = recv(fd_, to, size, MSG_DONTWAIT);
    }
    if (n == 0) {
      broken_ = true;
      *text = "the instrument closed the connection";
      return Result::kBroken;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Break(errno, text);
    if (n < 0) continue;
    if (!straight) {
      have_ = static_cast<std::size_t>(n);
    } else if (splitter_.Took(static_cast<std::size_t>(n)) == vxi11::RecordSplitter::Step::kRecord && Answers(xid)) {
      return Result::kReplied;
    }
  }
}

// The record that came answers the call `xid`; else it is a late reply
// to a call that timed out, or a stranger's.
bool RpcClient::Answers(std::uint32_t xid) {
  std::uint32_t from = 0, type = 0;
  if (!vxi11::PeekHeader(splitter_.Record(), &from, &type) || type != REPLY) {
    strangers_ = true;
  } else if (from == xid) {
    // The replies of earlier calls come before it, or never.
    late_.clear();
    return true;
  } else if (auto late = std::find(late_.begin(), late_.end(), from); late != late_.end()) {
    late_.erase(late);
  } else {
    strangers_ = true;
  }
  return false;
}

int RpcClient::Wait(short events, Clock::time_point by, std::string* text) {
  for (;;) {
    // The time to `by` to the nanosecond: a call waits neither past its
    // time nor ends its wait before it.
    timespec left{};
    if (by != Clock::time_point::max()) left = TimeUntil(by);
    pollfd p{fd_, events, 0};
    const int rc = ppoll(&p, 1, by != Clock::time_point::max() ? &left : nullptr, nullptr);
    if (rc > 0) return 1;  // an error or hang-up shows in the send or receive
    if (rc == 0 && Clock::now() < by) continue;  // the last stretch of a long wait
    if (rc == 0) return 0;
    if (errno == EINTR) continue;
    Break(errno, text);
    return -1;
  }
}

RpcClient::Result RpcClient::Break(int error, std::string* text) {
  broken_ = true;
  *text = ErrnoText(error);
  return Result::kBroken;
}

RpcClient::Result RpcClient::Decode(const std::string& reply, vxi11::XdrBody results, std::string* text) {
  switch (vxi11::DecodeReply(reply, results, text)) {
    case vxi11::ReplyStatus::kDecoded: return Result::kReplied;
    case vxi11::ReplyStatus::kRefused: return Result::kRefused;
    case vxi11::ReplyStatus::kUndecodable: break;
  }
  return Result::kUndecodable;
}

}  // namespace mezt48::visa
