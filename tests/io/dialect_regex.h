// A small backtracking matcher for the regular-expression dialect in which
// the format grammar was first written: parentheses and braces group, "|"
// alternates only the single items next to it, "\b" is one blank or tab,
// "\z" one or more digits, and alternatives are tried from left to right.
// Test-only: it serves as the reference the hand-written scanner is
// compared with.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace mezt48::test {

class DialectRegex {
 public:
  explicit DialectRegex(std::string_view pattern);
  ~DialectRegex();
  DialectRegex(DialectRegex&&) noexcept;
  // Length of the first match at the start of `text` in backtracking
  // order, or -1.
  long MatchPrefix(std::string_view text) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// The writer (13) and reader (16) patterns in kind order.
const std::vector<DialectRegex>& WriterReference();
const std::vector<DialectRegex>& ReaderReference();

}  // namespace mezt48::test
