// A growable byte string that keeps short texts inline, for the conversions
// of the formatted-I/O engines: a command's numbers and keywords are built
// without touching the heap. Growing past the inline room throws
// std::bad_alloc when memory runs out; the engines turn that into
// E_OUTOFMEMORY.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace mezt48 {

class TextBuf {
 public:
  TextBuf() = default;
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;

  const char* data() const { return heap_ ? heap_.get() : inline_; }
  char* data() { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  char operator[](std::size_t i) const { return data()[i]; }
  void clear() { size_ = 0; }

  void push_back(char c) {
    Reserve(size_ + 1);
    data()[size_++] = c;
  }
  void append(std::string_view s) {
    if (s.empty()) return;
    Reserve(size_ + s.size());
    std::memcpy(data() + size_, s.data(), s.size());
    size_ += s.size();
  }
  void append(std::size_t n, char c) {
    Reserve(size_ + n);
    std::memset(data() + size_, c, n);
    size_ += n;
  }
  void insert(std::size_t at, std::size_t n, char c) {
    Reserve(size_ + n);
    char* d = data();
    std::memmove(d + at + n, d + at, size_ - at);
    std::memset(d + at, c, n);
    size_ += n;
  }
  void erase(std::size_t at, std::size_t n) {
    char* d = data();
    std::memmove(d + at, d + at + n, size_ - at - n);
    size_ -= n;
  }
  void assign(std::string_view s) {
    clear();
    append(s);
  }
  // Room for n more bytes at the end; the caller fills them and calls
  // Commit with the number written.
  char* Grow(std::size_t n) {
    Reserve(size_ + n);
    return data() + size_;
  }
  void Commit(std::size_t n) { size_ += n; }

 private:
  void Reserve(std::size_t need) {
    if (need <= capacity_) return;
    std::size_t cap = capacity_ * 2 > need ? capacity_ * 2 : need;
    std::unique_ptr<char[]> block(new char[cap]);
    std::memcpy(block.get(), data(), size_);
    heap_ = std::move(block);
    capacity_ = cap;
  }

  static constexpr std::size_t kInline = 120;
  char inline_[kInline];
  std::unique_ptr<char[]> heap_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

}  // namespace mezt48
