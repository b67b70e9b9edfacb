/*
 * Compiles a pattern string into a tree of nodes and runs a backtracking match over it. The parser
 * works in one pass from left to right and throws std::runtime_error on an unclosed group or set.
 * Matching uses continuations: a node that matches hands the position after it to a callback for
 * the rest of the pattern, and a false result makes it try its next possibility. The writer and
 * reader tables are built on first use and then kept; a pattern's index in its table is its kind.
 */
#include "io/dialect_regex.h"

#include <bitset>
#include <functional>
#include <stdexcept>

namespace mezt48::test {

struct DialectRegex::Node {
  enum Type { Set, Seq, Alt, Repeat } type = Set;
  std::bitset<256> set;                         // Set
  std::vector<std::unique_ptr<Node>> children;  // Seq, Alt, Repeat (one child)
  // An alternation also uses min, as a mark with the value 1.
  int min = 0, max = 0;                         // Repeat; max -1 = unbounded
};

namespace {

using Node = DialectRegex::Node;
using Cont = std::function<bool(std::size_t)>;

std::unique_ptr<Node> MakeSet(std::bitset<256> set) {
  auto n = std::make_unique<Node>();
  n->type = Node::Set;
  n->set = set;
  return n;
}

std::unique_ptr<Node> MakeRepeat(std::unique_ptr<Node> child, int min, int max) {
  auto n = std::make_unique<Node>();
  n->type = Node::Repeat;
  n->children.push_back(std::move(child));
  n->min = min;
  n->max = max;
  return n;
}

// Without the cast, a byte above 0x7F would turn into a huge index where char is signed, and set()
// would throw.
std::bitset<256> One(char c) {
  std::bitset<256> b;
  b.set(static_cast<unsigned char>(c));
  return b;
}

class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  // Parses items up to `close` and steps over it, so the caller goes on behind the group. With
  // '\0' there is no closing character and the pattern's end finishes the sequence.
  std::unique_ptr<Node> Sequence(char close) {
    auto seq = std::make_unique<Node>();
    seq->type = Node::Seq;
    bool alternate = false;
    while (i_ < p_.size() && p_[i_] != close) {
      if (p_[i_] == '|') {
        alternate = true;
        ++i_;
        continue;
      }
      if (p_[i_] == '^' && i_ == 0) {  // leading anchor: matching starts there anyway
        ++i_;
        continue;
      }
      std::unique_ptr<Node> item = Item();
      // "|" takes only the item before it and the item after it, each with its own quantifier. In
      // "(@1)|(@2)\b*" the two groups become one alternation, and the "\b*" follows whichever of
      // them matched.
      if (alternate) {
        if (seq->children.empty()) throw std::runtime_error("| without left item");
        std::unique_ptr<Node> left = std::move(seq->children.back());
        seq->children.pop_back();
        // For a|b|c the first "|" builds Alt(a, b) and the second appends c to it, which keeps the
        // order in which they are tried. A group in parentheses arrives as a Seq, so nothing is
        // merged into it.
        if (left->type == Node::Alt && left->min == 1) {  // a|b|c chains into one alternation
          left->children.push_back(std::move(item));
          item = std::move(left);
        } else {
          auto alt = std::make_unique<Node>();
          alt->type = Node::Alt;
          alt->min = 1;  // marks an alternation built from "|"
          alt->children.push_back(std::move(left));
          alt->children.push_back(std::move(item));
          item = std::move(alt);
        }
        alternate = false;
      }
      seq->children.push_back(std::move(item));
    }
    if (close) {
      if (i_ >= p_.size()) throw std::runtime_error("unclosed group");
      ++i_;
    }
    return seq;
  }

 private:
  // Reads one atom and at most one quantifier behind it. "\z" is already a repeat of digits, so a
  // quantifier after it wraps that repeat in another.
  std::unique_ptr<Node> Item() {
    std::unique_ptr<Node> atom;
    char c = p_[i_++];
    if (c == '\\') {
      char e = p_[i_++];
      if (e == 'b') {
        std::bitset<256> b = One(' ') | One('\t');
        atom = MakeSet(b);
      } else if (e == 'z') {
        std::bitset<256> d;
        for (char x = '0'; x <= '9'; ++x) d |= One(x);
        atom = MakeRepeat(MakeSet(d), 1, -1);
      } else {
        atom = MakeSet(One(e));
      }
    } else if (c == '[') {
      atom = MakeSet(SetBody());
    } else if (c == '(') {
      atom = Sequence(')');
    } else if (c == '{') {
      atom = Sequence('}');
    } else {
      atom = MakeSet(One(c));
    }
    if (i_ < p_.size()) {
      char r = p_[i_];
      if (r == '*') atom = MakeRepeat(std::move(atom), 0, -1);
      if (r == '+') atom = MakeRepeat(std::move(atom), 1, -1);
      if (r == '?') atom = MakeRepeat(std::move(atom), 0, 1);
      if (r == '*' || r == '+' || r == '?') ++i_;
    }
    return atom;
  }

  // Starts behind "[" and ends at the first unescaped "]". A backslash only makes the next
  // character literal here, so "\b" in a set is the letter b.
  std::bitset<256> SetBody() {
    bool negate = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negate = true;
      ++i_;
    }
    std::bitset<256> b;
    while (i_ < p_.size() && p_[i_] != ']') {
      char c = p_[i_++];
      if (c == '\\') c = p_[i_++];
      // In "[a-z]" c is 'a' and hi is 'z'. A "-" that comes first, as in "[-+0 ]", or directly
      // before "]" stands for itself.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {  // range c-hi
        char hi = p_[i_ + 1];
        i_ += 2;
        // The counter is an int so that a range ending at byte 255 still terminates.
        for (int x = static_cast<unsigned char>(c); x <= static_cast<unsigned char>(hi); ++x) b.set(x);
      } else {
        b.set(static_cast<unsigned char>(c));
      }
    }
    if (i_ >= p_.size()) throw std::runtime_error("unclosed set");
    ++i_;  // ']'
    // The flip covers all 256 values, so "[^%]" also accepts line feeds and NUL bytes.
    if (negate) b.flip();
    return b;
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

bool Match(const Node& n, std::string_view s, std::size_t pos, const Cont& k);

// Matches the children from index i on, each continuing with the next, and calls k once all have
// matched. The lambdas may capture by reference because they run only while this call is still on
// the stack.
bool MatchSeq(const Node& seq, std::size_t i, std::string_view s, std::size_t pos, const Cont& k) {
  if (i == seq.children.size()) return k(pos);
  return Match(*seq.children[i], s, pos, [&](std::size_t e) { return MatchSeq(seq, i + 1, s, e, k); });
}

// Greedy: tries another round before it calls k, and gives rounds back one at a time when k
// refuses. For "\z" on "12" k sees position 2 first and position 1 only after that.
bool MatchRepeat(const Node& rep, int count, std::string_view s, std::size_t pos, const Cont& k) {
  if (rep.max < 0 || count < rep.max) {
    bool more = Match(*rep.children[0], s, pos, [&](std::size_t e) {
      // A child that can match nothing would otherwise recurse without end under an unbounded max.
      if (e == pos) return false;  // no progress: stop repeating
      return MatchRepeat(rep, count + 1, s, e, k);
    });
    if (more) return true;
  }
  return count >= rep.min && k(pos);
}

bool Match(const Node& n, std::string_view s, std::size_t pos, const Cont& k) {
  switch (n.type) {
    case Node::Set:
      return pos < s.size() && n.set.test(static_cast<unsigned char>(s[pos])) && k(pos + 1);
    case Node::Seq:
      return MatchSeq(n, 0, s, pos, k);
    case Node::Alt:
      for (const auto& c : n.children)
        if (Match(*c, s, pos, k)) return true;
      return false;
    case Node::Repeat:
      return MatchRepeat(n, 0, s, pos, k);
  }
  return false;
}

// DialectRegex can be moved but not copied, which rules out initialising the vector from a list of
// its objects; they are constructed in place instead.
std::vector<DialectRegex> Build(std::initializer_list<std::string_view> patterns) {
  std::vector<DialectRegex> out;
  for (std::string_view p : patterns) out.emplace_back(p);
  return out;
}

}  // namespace

DialectRegex::DialectRegex(std::string_view pattern) : root_(Parser(pattern).Sequence('\0')) {}
// Defined here, where Node is complete, because destroying the unique_ptr needs the full type.
DialectRegex::~DialectRegex() = default;
DialectRegex::DialectRegex(DialectRegex&&) noexcept = default;

// The continuation accepts the first end it is given, so the result need not be the longest:
// "a|(ab)" on "ab" gives 1. A match of nothing gives 0, not -1.
long DialectRegex::MatchPrefix(std::string_view text) const {
  long end = -1;
  Match(*root_, text, 0, [&](std::size_t e) {
    end = static_cast<long>(e);
    return true;
  });
  return end;
}

// The order is part of the result: moving or inserting a pattern renumbers the kinds behind it.
// Plain "%5d" is index 1, and "%5,3d" with its separator is index 2.
const std::vector<DialectRegex>& WriterReference() {
  static const std::vector<DialectRegex> patterns = Build({
      R"([^%]+|(%%))",
      R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lhbI]?[dioux])",
      R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lhbI]?[dioux])",
      R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lL]?[feEgG])",
      R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lL]?[feEgG])",
      R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?b)",
      R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?B)",
      R"(%\b*(\z|\*\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
      R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?c)",
      R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?(\$B|C\b*)?[qQ]?s)",
      R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
      R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?[qQ]?s)",
      R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[qQ]?s)",
  });
  return patterns;
}

// Numbered apart from the writer's table: a plain "%c" is 7 here and 8 there. Here "*" comes
// before the width, "#" can take the width's place, and a separator list may hold several letters.
const std::vector<DialectRegex>& ReaderReference() {
  static const std::vector<DialectRegex> patterns = Build({
      R"([^%]+|(%%))",
      R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lhbI]?[dioux])",
      R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lhbI]?[dioux])",
      R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lL]?[feEgG])",
      R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lL]?[feEgG])",
      R"(%\b*(\*\b*)?(\z|#\b*)?(\$S\b*)?[hlzZI]?b)",
      R"(%\b*(\*\b*)?(\z|#\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
      R"(%\b*(\*\b*)?(\z|#\b*)?c)",
      R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?T)",
      R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?t)",
      R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?s)",
      R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?\[(\^)?[^\]]*\])",
      R"(%\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
      R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?[qQ]?s)",
      R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?\[(\^)?[^\]]*\])",
      R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[qQ]?s)",
  });
  return patterns;
}

}  // namespace mezt48::test
