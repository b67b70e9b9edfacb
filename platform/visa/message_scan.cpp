#include "message_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/ieee4882_queries.h"

namespace mezt48::visa {

std::size_t BlockSyntax::Take(const char* at, const char* end) {
  switch (state_) {
    case State::kNone:
      return 0;
    case State::kHash:
      if (*at == '0') {
        state_ = State::kRest;
        return 1;
      }
      if (*at >= '1' && *at <= '9') {
        digits_ = *at - '0';
        left_ = 0;
        state_ = State::kLength;
        return 1;
      }
      state_ = State::kNone;
      return 0;
    case State::kLength: {
      std::size_t n = 0;
      for (; at + n < end && digits_ > 0 && at[n] >= '0' && at[n] <= '9'; ++n, --digits_)
        left_ = left_ * 10 + static_cast<std::size_t>(at[n] - '0');
      if (digits_ > 0 && at + n == end) return n;  // more digits may follow
      state_ = left_ > 0 ? State::kData : State::kNone;
      length_ = left_;
      return n;
    }
    case State::kData: {
      std::size_t n = std::min(left_, static_cast<std::size_t>(end - at));
      left_ -= n;
      if (left_ == 0) state_ = State::kNone;
      return n;
    }
    case State::kRest:
      return 0;
  }
  return 0;
}

namespace {

#if defined(__GNUC__)
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef unsigned char Bytes32 __attribute__((vector_size(32)));

// Whether none of the bytes of `Lanes` lanes of `Bytes` at `p` is one that
// text outside strings and blocks turns on (SkipPlainText). Always
// inlined, and no lane passed in or out: a lane of AVX2 lives only inside
// the function made for that processor.
template <class Bytes, int Lanes>
[[gnu::always_inline]] inline bool LanesClear(const char* p, unsigned char term) {
  Bytes any{};
  for (int i = 0; i < Lanes; ++i) {
    Bytes v;
    std::memcpy(&v, p + i * sizeof v, sizeof v);
    // '"' and '#' (0x22, 0x23) differ in their lowest bit alone, ';' and
    // '?' (0x3B, 0x3F) in their third: one comparison for each pair.
    any |= reinterpret_cast<Bytes>(((v | 1) == '#') | ((v | 4) == '?') | (v == '\'') | (v == term));
  }
  std::uint64_t words[sizeof(Bytes) / 8];
  std::memcpy(words, &any, sizeof words);
  std::uint64_t hit = 0;
  for (std::uint64_t w : words) hit |= w;
  return hit == 0;
}

// Past the runs of lanes (four at a time, then one) that hold none of
// those bytes.
template <class Bytes>
[[gnu::always_inline]] inline const char* SkipClearLanes(const char* at, const char* end, unsigned char term) {
  constexpr std::ptrdiff_t kWidth = sizeof(Bytes);
  while (end - at >= 4 * kWidth && LanesClear<Bytes, 4>(at, term)) at += 4 * kWidth;
  while (end - at >= kWidth && LanesClear<Bytes, 1>(at, term)) at += kWidth;
  return at;
}

#if defined(__x86_64__)
// On a processor with AVX2, thirty-two bytes a lane: chosen once, at the
// first scan.
__attribute__((target("avx2"))) const char* SkipClearLanesAvx2(const char* at, const char* end, unsigned char term) {
  return SkipClearLanes<Bytes32>(at, end, term);
}
const char* SkipClearLanesSse2(const char* at, const char* end, unsigned char term) {
  return SkipClearLanes<Bytes16>(at, end, term);
}
const char* SkipClearLanesHere(const char* at, const char* end, unsigned char term) {
  static const auto skip = __builtin_cpu_supports("avx2") ? SkipClearLanesAvx2 : SkipClearLanesSse2;
  return skip(at, end, term);
}
#else
const char* SkipClearLanesHere(const char* at, const char* end, unsigned char term) {
  return SkipClearLanes<Bytes16>(at, end, term);
}
#endif
#endif

// The first byte of [at, end) that text outside strings and blocks turns
// on once its unit's start is spelled: the terminator (-1: none), a '?',
// a quote, a '#' or a ';'; `end` where none is. Many bytes at a time where
// the compiler has vectors, so that a long message is looked at once at
// the cost of well under an instruction a byte.
const char* SkipPlainText(const char* at, const char* end, int terminator) {
  const unsigned char term = static_cast<unsigned char>(terminator >= 0 ? terminator : '?');
#if defined(__GNUC__)
  at = SkipClearLanesHere(at, end, term);
#endif
  for (; at < end; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c == '?' || c == '"' || c == '\'' || c == '#' || c == ';' || c == term) break;
  }
  return at;
}

}  // namespace

void QueryScan::Feed(std::string_view piece, DueReplies* due) {
  const char* at = piece.data();
  const char* end = at + piece.size();
  while (at < end) {
    if (found_ && !due) return;  // all that a caller without replies asks
    // Where nothing but a few bytes can change the state, the scan goes
    // straight to the next of them.
    if (state_ == State::kText && open_ && spelledLength_ >= 6 && !block_.Active()) {
      at = SkipPlainText(at, end, terminator_);
      if (at == end) return;
    } else if (state_ == State::kQuoted) {
      const void* close = std::memchr(at, quote_, static_cast<std::size_t>(end - at));
      if (!close) return;
      at = static_cast<const char*>(close);
    }
    if (block_.Indefinite()) {
      // Data up to the end of the message: END, or the terminator that
      // stands for it.
      const void* stop = terminatorIsEnd_ && terminator_ >= 0
                             ? std::memchr(at, terminator_, static_cast<std::size_t>(end - at))
                             : nullptr;
      if (!stop) return;
      at = static_cast<const char*>(stop);
      block_ = BlockSyntax();
      continue;
    }
    if (block_.Active()) {
      at += block_.Take(at, end);
      continue;
    }
    char c = *at++;
    switch (state_) {
      case State::kText:
        if (static_cast<unsigned char>(c) == terminator_) {
          EndMessage(due);
          continue;
        }
        open_ = true;
        if (c == '?') query_ = found_ = unitQuery_ = true;
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = State::kQuoted;
        }
        if (c == '#') block_.Begin();
        if (c == ';') {
          EndUnit();
          break;
        }
        if (spelledLength_ < 6 && c != ' ' && c != '\t' && c != '\r') {
          if (spelledLength_ < 5) spelled_[spelledLength_] = c;
          ++spelledLength_;
        }
        break;
      case State::kQuoted:
        if (c == quote_) state_ = State::kQuoteEnd;
        break;
      case State::kQuoteEnd:
        // A doubled quote stands for one quote character; anything else
        // is looked at again as text.
        if (c == quote_) {
          state_ = State::kQuoted;
        } else {
          state_ = State::kText;
          --at;
        }
        break;
    }
  }
}

void QueryScan::End(DueReplies* due) {
  EndMessage(due);
  block_ = BlockSyntax();
}

void QueryScan::Restart(int terminator, bool terminatorIsEnd) {
  terminator_ = terminator;
  terminatorIsEnd_ = terminatorIsEnd;
  block_ = BlockSyntax();
  found_ = false;
  EndMessage(nullptr);
}

void QueryScan::EndUnit() {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  constexpr std::size_t kLength = sizeof kIdentityQuery - 1;
  static_assert(kLength <= sizeof spelled_, "the spelling kept holds the identity query");
  bool identity = spelledLength_ == kLength;
  for (std::size_t i = 0; identity && i < kLength; ++i) identity = upper(spelled_[i]) == kIdentityQuery[i];
  if (identity) {
    ++identities_;
  } else if (spelledLength_ > 0) {
    others_ = true;
  }
  if (unitQuery_) ++queries_;
  unitQuery_ = false;
  spelledLength_ = 0;
}

void QueryScan::EndMessage(DueReplies* due) {
  EndUnit();
  if (query_ && due) due->Add(identities_, queries_, identities_ == 1 && !others_);
  state_ = State::kText;
  open_ = query_ = others_ = false;
  identities_ = queries_ = 0;
}

const char* FindLineEnd(const char* from, const char* to, const ReadSettings& ends) {
  if (ends.endBits == 0) {
    if (!ends.termCharEnabled || from == to) return nullptr;
    return static_cast<const char*>(std::memchr(from, ends.termChar, static_cast<std::size_t>(to - from)));
  }
  for (const char* p = from; p < to; ++p)
    if (IsLineEnd(*p, ends)) return p;
  return nullptr;
}

ReplyScan::End ReplyScan::Scan(const char* from, const char* to, const ReadSettings& ends, const char** stop) {
  const char* at = from;
  auto ended = [&](End how) {
    *this = ReplyScan();
    *stop = at;
    return how;
  };
  if (at < to) begun_ = true;
  while (at < to) {
    if (std::size_t left = block_.DataLeft(); left > 0 && ends.endBits != 0) {
      // An END bit ends the data early.
      const char* last = at + std::min(left, static_cast<std::size_t>(to - at));
      for (const char* p = at; p < last; ++p) {
        if (static_cast<BYTE>(*p) & ends.endBits) {
          at = p + 1;
          return ended(End::kFound);
        }
      }
    }
    if (block_.Indefinite()) {
      BYTE b = static_cast<BYTE>(*at++);
      if (b & ends.endBits) return ended(End::kFound);
      if (ends.termCharEnabled && b == ends.termChar && ends.endBits == 0) return ended(End::kUnknown);
      continue;
    }
    if (block_.Active()) {
      at += block_.Take(at, to);
      if (!block_.Active()) state_ = State::kText;
      continue;
    }
    char c = *at++;
    if (IsLineEnd(c, ends)) return ended(End::kFound);
    if (state_ == State::kQuoted) {
      if (c == '"') state_ = State::kText;
    } else if (c == '"') {
      state_ = State::kQuoted;
    } else if (c == '#' && state_ == State::kElement) {
      block_.Begin();
    } else {
      state_ = c == ',' || c == ';' || c == ' ' ? State::kElement : State::kText;
    }
  }
  *stop = at;
  return End::kNone;
}

std::string_view WithoutBlanksAround(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void IdentityLineScan::Restart(std::string_view identity, bool atLineStart, const BlockSyntax& block) {
  identity_.assign(WithoutBlanksAround(identity));
  maker_ = identity_.find(',');
  commas_ = static_cast<std::size_t>(std::count(identity_.begin(), identity_.end(), ','));
  block_ = block.Indefinite() ? BlockSyntax() : block;
  NextLine();
  // A line that a block's header is part of is none.
  begun_ = dead_ = !atLineStart || (block_.Active() && block_.DataLeft() == 0);
}

const char* IdentityLineScan::Find(const char* from, const char* to, const ReadSettings& ends, Line* line) {
  for (const char* at = from; at < to;) {
    if (block_.Indefinite()) block_ = BlockSyntax();
    const std::size_t left = block_.DataLeft();
    if (block_.Active() && left == 0) {
      // The header of a block at a line's start, part of that line,
      // which is none.
      at += block_.Take(at, to);
      continue;
    }
    if (left > 0 && dead_) {
      // A line among the data that is none: on to its end, or to the
      // data's (a line they end in is the reply's, and none).
      const char* stop = at + std::min(left, static_cast<std::size_t>(to - at));
      const char* end = FindLineEnd(at, stop, ends);
      if (!end) end = stop;
      at += block_.Take(at, end);
      if (at == stop) continue;
    }
    const BYTE b = static_cast<BYTE>(*at);
    const bool endBit = (b & ends.endBits) != 0;
    const bool termChar = ends.termCharEnabled && b == ends.termChar;
    const bool inData = block_.DataLeft() > 0;
    if (inData) {
      block_.Take(at, at + 1);
      if (endBit) block_ = BlockSyntax();  // END ends the data early
    }
    ++at;
    // A block at a line's start, unless the identity itself begins so.
    if (!inData && !begun_ && !termChar && b == '#' && (identity_.empty() || identity_[0] != '#')) {
      block_.Begin();
      begun_ = dead_ = true;
      continue;
    }
    // A CR is the line end's where the line ends right behind it (CR LF):
    // it waits for the next byte to tell.
    const bool cr = b == '\r' && !termChar && !endBit;
    if (std::exchange(cr_, cr) && !termChar) Take('\r');
    if (!termChar && !cr) Take(static_cast<char>(b & ~ends.endBits));
    if (!termChar && !endBit) {
      if (inData && !block_.Active()) dead_ = true;  // the data end in the middle of the line
      continue;
    }
    // A line among a block's data counts only with status bytes in front
    // of the identity: files and logs hold the identity alone on a line
    // far more often than the whole answer to a query.
    const bool counts = !dataLine_ || units_ > 0;
    const bool whole = counts && Whole();
    const bool other = counts && !whole && WholeOther();
    *line = Line{units_, other};
    if (other) {
      other_.swap(unit_);
      other_.resize(WithoutBlanksAround(other_).size());  // the blanks behind it are no part of it
    }
    NextLine();
    if (whole || other) return at;
  }
  return nullptr;
}

// A line holds at most this many status bytes; more cannot answer a
// session's query.
constexpr unsigned kMostStatusUnits = 1024;

void IdentityLineScan::Take(char c) {
  begun_ = true;
  if (dead_) return;
  if (c == ';') {
    if (asStatus_ && digits_ > 0 && units_ < kMostStatusUnits) {
      ++units_;
      NextUnit();
    } else {
      dead_ = true;
    }
    return;
  }
  if (asStatus_) {
    if (IsBlank(c)) {
      // Blanks in front of the status byte (not between its sign and its
      // digits) or behind it.
      asStatus_ = digits_ > 0 || !sign_;
      statusEnded_ = digits_ > 0;
    } else if (c == '+' && digits_ == 0 && !sign_) {
      sign_ = true;
    } else if (c >= '0' && c <= '9' && digits_ < 3 && !statusEnded_) {
      ++digits_;
    } else {
      asStatus_ = false;
    }
  }
  // Blanks in front of the identity and behind it are no part of it (the
  // unit's first bytes are matched from its first byte that is none).
  // Behind the identity they may still be inside another one, which is
  // kept up to the longest identity.
  if (IsBlank(c) && ((matched_ == 0 && unit_.empty()) || (asIdentity_ && matched_ == identity_.size()))) {
    if (asOther_ && !unit_.empty()) {
      asOther_ = unit_.size() < kLongestIdentity;
      if (asOther_) unit_.push_back(c);
    }
    dead_ = !asStatus_ && !asIdentity_ && !asOther_;
    return;
  }
  if (asIdentity_) asIdentity_ = matched_ < identity_.size() && c == identity_[matched_++];
  if (asOther_) {
    // The maker's field and its ',' as the identity has them, then
    // anything up to the longest identity.
    const std::size_t at = unit_.size();
    asOther_ = at < kLongestIdentity && (at > maker_ || c == identity_[at]);
    if (asOther_) {
      unit_.push_back(c);
      unitCommas_ += c == ',';
    }
  }
  dead_ = !asStatus_ && !asIdentity_ && !asOther_;
}

bool IdentityLineScan::Whole() const {
  return begun_ && !dead_ && asIdentity_ && !identity_.empty() && matched_ == identity_.size();
}

bool IdentityLineScan::WholeOther() const {
  return begun_ && !dead_ && asOther_ && unitCommas_ == commas_;
}

void IdentityLineScan::NextUnit() {
  asStatus_ = asIdentity_ = true;
  digits_ = 0;
  sign_ = false;
  statusEnded_ = false;
  matched_ = 0;
  asOther_ = maker_ != std::string::npos;
  unit_.clear();
  unitCommas_ = 0;
}

void IdentityLineScan::NextLine() {
  NextUnit();
  begun_ = dead_ = cr_ = false;
  units_ = 0;
  dataLine_ = block_.DataLeft() > 0;
}

bool IsIdentityForm(std::string_view line) {
  if (line.size() > IdentityLineScan::kLongestIdentity || line.find(';') != std::string_view::npos) return false;
  if (std::count(line.begin(), line.end(), ',') < 3) return false;
  const std::string_view maker = line.substr(0, line.find(','));
  return std::any_of(maker.begin(), maker.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool MessageHasQuery(std::string_view m) {
  // Strings and blocks only hide a '?': a message without one asks
  // nothing, which the C library's search tells at its own pace.
  if (!std::memchr(m.data(), '?', m.size())) return false;
  QueryScan scan;
  scan.Feed(m);
  return scan.Found();
}

}  // namespace mezt48::visa
