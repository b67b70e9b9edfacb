// The scans that keep count of the replies on a byte stream: the IEEE 488.2
// block syntax, which program messages hold a query, the replies due, and
// where an instrument's replies end. Each goes byte by byte, in whatever
// pieces the bytes come, in time linear in their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

struct ReadSettings {
  bool termCharEnabled = false;
  BYTE termChar = '\n';
  // A byte with one of these bits set ends the message as END does (serial
  // reads with END_IN LAST_BIT); 0 for none.
  BYTE endBits = 0;
  // The read takes a reply whole: the termination character ends it only
  // where it ends the reply (not among a definite block's data), and the
  // reply ends it where the transport can tell, also with the termination
  // character not enabled.
  bool wholeReply = false;
  // Of a whole reply, the read keeps at most this many bytes (the rest is
  // dropped as it comes).
  std::size_t wholeKeep = static_cast<std::size_t>(-1);
  // A driver call reads, which takes only its own answer: the reply to the
  // identity query alone ("*IDN?") is an identity (IsIdentityForm), and a
  // line of another form in front of it is nobody's.
  bool driverCall = false;
};

// Whether `c` ends a line as `ends` say: the termination character where
// it is enabled, or a byte with an END bit.
inline bool IsLineEnd(char c, const ReadSettings& ends) {
  const BYTE b = static_cast<BYTE>(c);
  return (ends.termCharEnabled && b == ends.termChar) || (b & ends.endBits) != 0;
}

// The first byte of [from, to) that ends a line, or null.
const char* FindLineEnd(const char* from, const char* to, const ReadSettings& ends);

// A blank between the parts of a line: a space or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// `text` without the blanks in front of it and behind it.
std::string_view WithoutBlanksAround(std::string_view text);

// The IEEE 488.2 block syntax that program and response messages share,
// followed byte by byte from the '#' on: "#0" begins an indefinite block
// (data up to the end of the message), "#<n><n digits>" a definite one
// (data by that length; a length cut short by another character counts as
// far as its digits go); anything else after '#' is no block.
class BlockSyntax {
 public:
  // After a '#'.
  void Begin() { state_ = State::kHash; }
  // Inside the header or the data of a block.
  bool Active() const { return state_ != State::kNone; }
  bool Indefinite() const { return state_ == State::kRest; }
  // Definite data still to come (0 outside them), and the length the
  // header announced (once its digits are read).
  std::size_t DataLeft() const { return state_ == State::kData ? left_ : 0; }
  std::size_t Length() const { return length_; }
  // Takes what the block takes of [at, end): its header bytes and definite
  // data (indefinite data are the caller's). Returns the bytes taken; when
  // the block ends before a byte (a header that is none, or data used up),
  // Active() turns false and that byte is the message's again.
  std::size_t Take(const char* at, const char* end);

 private:
  enum class State : unsigned char { kNone, kHash, kLength, kData, kRest };
  State state_ = State::kNone;
  int digits_ = 0;        // length digits still to come
  std::size_t left_ = 0;  // the length read so far, then data bytes to come
  std::size_t length_ = 0;
};

// The replies due on a connection, oldest first, and which of them answer
// identity queries ("*IDN?"). No allocation per reply: those are kept by
// their place in the sequence of replies.
class DueReplies {
 public:
  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }
  // A reply due, to a message that holds `identityUnits` identity queries
  // among `queryUnits` units that ask something (its line has at most as
  // many fields), `alone` when it is the identity query alone.
  // A reply whose place cannot be kept (memory ran out) is due all the
  // same: it counts, and its fields count toward MostFieldsWithIdentity,
  // though no read takes it for an identity's.
  void Add(unsigned identityUnits, unsigned queryUnits, bool alone) noexcept {
    if (identityUnits > 0) {
      try {
        identities_.push_back({next_ + count_, queryUnits, alone});
      } catch (const std::bad_alloc&) {
        unplacedFields_ = queryUnits > unplacedFields_ ? queryUnits : unplacedFields_;
      }
    }
    ++count_;
  }
  // One of them answers an identity query (and its place is kept).
  bool HoldsIdentity() const { return !identities_.empty(); }
  // The oldest answers the identity query alone.
  bool OldestIsIdentity() const {
    return !identities_.empty() && identities_.front().place == next_ && identities_.front().alone;
  }
  void DropOldest() {
    if (!identities_.empty() && identities_.front().place == next_) identities_.erase(identities_.begin());
    ++next_;
    --count_;
  }
  // The most fields that the reply line of one message due holding an
  // identity query may have (0 when none holds one): a line with more
  // fields is none of theirs.
  unsigned MostFieldsWithIdentity() const {
    unsigned most = unplacedFields_;
    for (const Identity& i : identities_) most = i.fields > most ? i.fields : most;
    return most;
  }
  void Clear() {
    next_ += count_;
    count_ = 0;
    identities_.clear();
    unplacedFields_ = 0;
  }

 private:
  struct Identity {
    std::uint64_t place;
    unsigned fields;
    bool alone;
  };
  std::uint64_t next_ = 0;  // the place of the oldest
  std::size_t count_ = 0;
  std::vector<Identity> identities_;
  unsigned unplacedFields_ = 0;  // the most fields of those due whose place was not kept
};

// Follows IEEE 488.2 program messages in the pieces they are written in (a
// quoted string or a block may go on from one piece into the next): which
// hold a query, that is a '?' outside quoted strings and block data (the
// instrument answers each such message with one reply), how many of their
// units (parted by ';') ask something and how many are the identity query
// "*IDN?". A message ends at the terminator outside strings and blocks, or
// where the writer ends it (END). With `due`, every message with a query
// that ends adds its reply there.
class QueryScan {
 public:
  // `terminator`: the byte that ends a message (-1: END alone ends them);
  // `terminatorIsEnd`: it stands for END too (a byte stream without END on
  // the line), and ends the data of an indefinite block.
  explicit QueryScan(int terminator = -1, bool terminatorIsEnd = false)
      : terminator_(terminator), terminatorIsEnd_(terminatorIsEnd) {}
  void Feed(std::string_view piece, DueReplies* due = nullptr);
  // The writer ends the current message.
  void End(DueReplies* due = nullptr);
  // A new message begins, ended as the constructor's arguments say.
  void Restart(int terminator, bool terminatorIsEnd);
  // A query seen since the scan began.
  bool Found() const { return found_; }
  // Bytes of a message that has not ended were fed.
  bool MessageOpen() const { return open_; }
  // That message holds a query.
  bool Asks() const { return open_ && query_; }
  // The byte that ends a message (-1: END alone).
  int Terminator() const { return terminator_; }
  // Where a message that has not ended stands, which its terminator does
  // not end there: in a quoted string (its quote; 0 outside one), or among
  // a definite block's data (Block().DataLeft()).
  char OpenQuote() const { return open_ && state_ == State::kQuoted ? quote_ : 0; }
  const BlockSyntax& Block() const { return block_; }

 private:
  enum class State : unsigned char { kText, kQuoted, kQuoteEnd };
  void EndUnit();
  void EndMessage(DueReplies* due);
  int terminator_;
  bool terminatorIsEnd_;
  State state_ = State::kText;
  char quote_ = 0;
  BlockSyntax block_;
  bool found_ = false;
  bool open_ = false;   // bytes of the current message were fed
  bool query_ = false;      // the current message holds a query
  bool unitQuery_ = false;  // and the current unit
  // The current unit's first bytes other than blanks, as far as they may
  // still spell the identity query (6: they cannot).
  char spelled_[5] = {};
  unsigned char spelledLength_ = 0;
  unsigned identities_ = 0;  // units of the current message that are the identity query
  unsigned queries_ = 0;     // units of the current message that ask something
  bool others_ = false;      // and whether it has other units
};

// Follows an instrument's replies byte by byte to tell where each ends: at
// a termination character or a byte with an END bit (as `ends` say),
// outside the data of blocks. A block begins a data element (the start of
// the reply, or after ',', ';' or a blank), outside quoted strings. Its
// data, line feeds and all, go by its length (only an END bit ends them
// early); an indefinite block's data run to END, which a stream without END
// bits cannot tell from a termination character among the data.
class ReplyScan {
 public:
  enum class End : unsigned char {
    kNone,     // every byte scanned; the reply goes on
    kFound,    // the reply ended at the last byte scanned
    kUnknown,  // a termination character among indefinite block data, with no END bit to tell
  };
  // Scans [from, to) up to and including the byte that ends the reply (for
  // certain, or as far as a stream can tell); *stop is one past the last
  // byte scanned. A reply that ends leaves the scan at the start of the
  // next.
  End Scan(const char* from, const char* to, const ReadSettings& ends, const char** stop);
  // Bytes of the reply were scanned: it has begun and not ended.
  bool Begun() const { return begun_; }
  // The block the scan stands in (none outside one).
  const BlockSyntax& Block() const { return block_; }

 private:
  enum class State : unsigned char { kElement, kText, kQuoted };
  State state_ = State::kElement;  // kElement: where a data element may begin
  BlockSyntax block_;
  bool begun_ = false;
};

// Looks, byte by byte, for the whole lines that answer the queries with
// which a session comes back in step: status bytes (the answers to
// "*STB?": one to three digits, a '+' allowed in front, blanks around
// them, as some instruments send " 0"), each followed by
// ';', then the identity (blanks in front of it and behind it allowed,
// as some instruments pad their fields), and nothing else from the line's
// start to its end (the termination character, or a byte with an END bit,
// which is the line's last byte; a CR just in front of the termination
// character is the line end's, so that lines ended CR LF and LF read
// alike). A line that only ends with that text is none. Where a
// reply may begin, at a line's start, a definite-length block header is
// followed by its length; a line among its data (line feeds and all; only
// an END bit ends them early) counts only with a status byte or more in
// front of the identity, for a file or a log holds the identity alone on
// a line far more often than a whole answer, and a line that the data end
// in is none. An indefinite block's data run to END, which a stream
// without END bits cannot tell from a line's end, so they are lines as
// any other. Lines of that shape that end with another identity of the
// same maker (the identity's first field, and as many fields) are found
// too: the instrument at the other end is not the one the session knows.
// Linear in the bytes, whatever pieces they come in, with a state of a
// few words and the current field of up to kLongestIdentity bytes.
class IdentityLineScan {
 public:
  // The longest identity a session takes.
  static constexpr std::size_t kLongestIdentity = 1024;
  struct Line {
    unsigned units = 0;  // status bytes in front of the identity
    bool other = false;  // it ends with another identity (Other())
  };
  // Lines end with `identity` (which holds no ';'; blanks around it do not
  // count); the bytes scanned from now on start a line (`atLineStart`), or
  // go on with one, in `block` where that is where a reply left off (among
  // its data, a line there starts after a line feed of theirs).
  void Restart(std::string_view identity, bool atLineStart, const BlockSyntax& block = {});
  // Scans [from, to): one past the end of the first such line, described
  // in *line; or null when none ends there (every byte scanned).
  const char* Find(const char* from, const char* to, const ReadSettings& ends, Line* line);
  // The other identity of the last line found with one.
  const std::string& Other() const { return other_; }
  // In a definite block (its header or its data): only a line of a status
  // byte or more in front of the identity can be found.
  bool InBlock() const { return block_.Active() && !block_.Indefinite(); }
  // The block the scan stands in (none outside one).
  const BlockSyntax& Block() const { return block_; }

 private:
  void Take(char c);
  bool Whole() const;
  bool WholeOther() const;
  void NextUnit();
  void NextLine();

  std::string identity_;
  BlockSyntax block_;                      // a block whose data are no line
  std::size_t maker_ = std::string::npos;  // where the identity's first ',' is
  std::size_t commas_ = 0;                 // the identity's ','
  bool begun_ = false;  // bytes of the current line were scanned
  bool dead_ = false;   // the current line is none
  bool dataLine_ = false;  // it began among a definite block's data
  bool cr_ = false;        // its last byte was a CR, not yet taken: the line may end behind it
  unsigned units_ = 0;  // status bytes in front
  // The current unit, as a status byte, as the identity and as another
  // identity of the same maker (its bytes so far, and their ',').
  bool asStatus_ = true;
  unsigned char digits_ = 0;
  bool sign_ = false;
  bool statusEnded_ = false;  // blanks came behind its digits
  bool asIdentity_ = true;
  std::size_t matched_ = 0;
  bool asOther_ = false;
  std::string unit_;
  std::size_t unitCommas_ = 0;
  std::string other_;
};

// The same for a whole message.
bool MessageHasQuery(std::string_view message);

// An identity of the IEEE 488.2 form, as a session takes it (a line without
// its termination character): four fields or more (three ',' at least), the
// maker first (a field with a letter), no ';', up to
// IdentityLineScan::kLongestIdentity bytes.
bool IsIdentityForm(std::string_view line);

}  // namespace mezt48::visa
