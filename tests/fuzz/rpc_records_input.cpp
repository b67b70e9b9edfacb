// What an instrument sends on a VXI-11 channel, as the session's RPC client
// takes it: records split by their marks (RecordSplitter, with a small
// bound here), each read as the reply to every call the session makes. The
// first byte chooses where the rest is cut in two (255: a byte at a time).
// The records and where the bound is passed come out the same whole, cut in
// two and a byte at a time, and where the bytes of a fragment go straight
// into the record's room (Room, Took) as a receive puts them; no record
// passes the bound; every decode ends, and a decoded read reply holds no
// more data than was asked.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/visa/vxi11_protocol.h"

namespace mezt48::test {
namespace {

using namespace mezt48::vxi11;

constexpr std::size_t kBound = 512;
constexpr std::uint32_t kAsked = 64;

// The records of `pieces`, then "!" where one passed the bound; with
// `straight`, the bytes of a fragment whose header has come go into the
// record's room (as many of them as the piece holds), the rest through
// Feed.
std::vector<std::string> Records(const std::vector<std::string_view>& pieces, bool straight = false) {
  RecordSplitter splitter(kBound);
  std::vector<std::string> records;
  for (std::string_view piece : pieces) {
    for (;;) {
      std::size_t left = 0;
      char* const room = straight ? splitter.Room(&left) : nullptr;
      const std::size_t n = std::min(left, piece.size());
      RecordSplitter::Step step;
      if (room && n > 0) {
        piece.copy(room, n);
        piece.remove_prefix(n);
        step = splitter.Took(n);
        if (step == RecordSplitter::Step::kMore && !piece.empty()) continue;
      } else {
        step = splitter.Feed(&piece);
      }
      if (step == RecordSplitter::Step::kTooLong) {
        records.emplace_back("!");
        return records;
      }
      if (step == RecordSplitter::Step::kMore) break;
      FuzzCheck(splitter.Record().size() <= kBound, "a record within the bound");
      records.push_back(splitter.Record());
    }
    FuzzCheck(piece.empty(), "a piece is taken whole");
  }
  return records;
}

template <class Out>
void Decode(const std::string& record, bool_t (*routine)(XDR*, Out*), Out* out) {
  std::string text;
  const ReplyStatus status = DecodeReply(record, XdrBody(routine, out), &text);
  FuzzCheck(status == ReplyStatus::kDecoded || !text.empty(), "a failed decode says why");
}

}  // namespace

void RunRpcRecordsFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = data[0];
  std::vector<std::string_view> whole{bytes}, halves, single;
  if (cut < bytes.size()) {
    halves = {bytes.substr(0, cut), bytes.substr(cut)};
  } else {
    halves = whole;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  const std::vector<std::string> records = Records(whole);
  FuzzCheck(Records(halves) == records, "the same records cut in two");
  FuzzCheck(Records(single) == records, "the same records a byte at a time");
  FuzzCheck(Records(halves, true) == records, "the same records put straight into their room");
  for (const std::string& record : records) {
    std::uint32_t xid = 0, type = 0;
    PeekHeader(record, &xid, &type);
    ReadResp read;
    read.limit = kAsked;
    Decode(record, &XdrReadResp, &read);
    FuzzCheck(read.data.size() <= kAsked, "no more data than asked");
    WriteResp write;
    Decode(record, &XdrWriteResp, &write);
    CreateLinkResp link;
    Decode(record, &XdrCreateLinkResp, &link);
    ReadStbResp stb;
    Decode(record, &XdrReadStbResp, &stb);
    DeviceError error;
    Decode(record, &XdrDeviceError, &error);
    Port port;
    Decode(record, &XdrPort, &port);
  }
}

}  // namespace mezt48::test
