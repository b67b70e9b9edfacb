// What an instrument sends on a byte stream, as a stream session's scans
// take it: where its replies end (ReplyScan), the lines that answer the
// session's queries for the identity (IdentityLineScan) and, read as
// program messages, the replies they are owed (QueryScan). The first byte
// chooses the settings (bit 0: END on the highest data bit instead of the
// line feed; bit 1: the line feed stands for END in program messages),
// the second where the rest is cut in two. Each scan takes the rest whole,
// cut in two and a byte at a time, with the same outcome.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/visa/message_scan.h"

namespace mezt48::test {
namespace {

using visa::DueReplies;
using visa::IdentityLineScan;
using visa::QueryScan;
using visa::ReadSettings;
using visa::ReplyScan;

// The text in pieces: whole (`cut` 0), in two at `cut`, or a byte at a
// time (`cut` npos).
std::vector<std::string_view> Pieces(std::string_view text, std::size_t cut) {
  std::vector<std::string_view> pieces;
  if (cut == std::string_view::npos) {
    for (std::size_t i = 0; i < text.size(); ++i) pieces.push_back(text.substr(i, 1));
  } else if (cut == 0 || cut >= text.size()) {
    pieces.push_back(text);
  } else {
    pieces = {text.substr(0, cut), text.substr(cut)};
  }
  return pieces;
}

// The ends of replies, as offsets and kinds.
std::string ReplyEnds(const std::vector<std::string_view>& pieces, const ReadSettings& ends) {
  ReplyScan scan;
  std::string out;
  std::size_t offset = 0;
  for (std::string_view piece : pieces) {
    for (const char* at = piece.data(); at < piece.data() + piece.size();) {
      const char* stop = nullptr;
      const ReplyScan::End end = scan.Scan(at, piece.data() + piece.size(), ends, &stop);
      FuzzCheck(stop > at && stop <= piece.data() + piece.size(), "a scan goes on");
      if (end != ReplyScan::End::kNone)
        out += std::to_string(offset + static_cast<std::size_t>(stop - piece.data())) + ":" +
               std::to_string(static_cast<int>(end)) + " ";
      at = stop;
    }
    offset += piece.size();
  }
  return out;
}

// The lines that answer a query for the identity, as status bytes and ends.
std::string IdentityLines(const std::vector<std::string_view>& pieces, const ReadSettings& ends) {
  IdentityLineScan scan;
  scan.Restart("M,Z,1,1", true);
  std::string out;
  std::size_t offset = 0;
  for (std::string_view piece : pieces) {
    const char* end = piece.data() + piece.size();
    IdentityLineScan::Line line;
    for (const char* at = piece.data(); (at = scan.Find(at, end, ends, &line));)
      out += std::to_string(line.units) + (line.other ? "~" + scan.Other() : std::string()) + "@" +
             std::to_string(offset + static_cast<std::size_t>(at - piece.data())) + " ";
    offset += piece.size();
  }
  return out;
}

// The replies owed to the text as program messages.
std::string Owed(const std::vector<std::string_view>& pieces, bool terminatorIsEnd) {
  QueryScan scan('\n', terminatorIsEnd);
  DueReplies due;
  for (std::string_view piece : pieces) scan.Feed(piece, &due);
  scan.End(&due);
  std::string out = std::to_string(due.MostFieldsWithIdentity()) + ":";
  for (; !due.Empty(); due.DropOldest()) out += due.OldestIsIdentity() ? "I" : "q";
  return out;
}

}  // namespace

void RunStreamRepliesFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz_max_len::stream_replies || size < 2) return;
  const bool endBit = (data[0] & 1) != 0;
  const bool terminatorIsEnd = (data[0] & 2) != 0;
  const ReadSettings ends{!endBit, '\n', static_cast<BYTE>(endBit ? 0x80 : 0)};
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = data[1] % (text.size() + 1);
  const auto whole = Pieces(text, 0), two = Pieces(text, cut), bytes = Pieces(text, std::string_view::npos);
  const std::string replies = ReplyEnds(whole, ends);
  FuzzCheck(ReplyEnds(two, ends) == replies, "replies end alike cut in two");
  FuzzCheck(ReplyEnds(bytes, ends) == replies, "replies end alike a byte at a time");
  const std::string lines = IdentityLines(whole, ends);
  FuzzCheck(IdentityLines(two, ends) == lines, "identity lines alike cut in two");
  FuzzCheck(IdentityLines(bytes, ends) == lines, "identity lines alike a byte at a time");
  const std::string owed = Owed(whole, terminatorIsEnd);
  FuzzCheck(Owed(two, terminatorIsEnd) == owed, "owed replies alike cut in two");
  FuzzCheck(Owed(bytes, terminatorIsEnd) == owed, "owed replies alike a byte at a time");
}

}  // namespace mezt48::test
