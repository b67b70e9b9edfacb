// ScanText: the scanf engine reading text the driver holds instead of the
// instrument's read buffer, as it would read a reply of that text.
#include <utility>

#include "io/formatted_io.h"

namespace mezt48 {
namespace {

// The read-only buffer of ScanText: one message, the text, whose last
// character ends it; the first reply fault a reader notes is kept.
class CTextReader final : public CTextBuffer {
 public:
  explicit CTextReader(std::string_view text) : text_(text) {}

  HRESULT ReadChar(char* c) override {
    if (pos_ >= text_.size()) return S_FALSE;
    *c = text_[pos_++];
    return pos_ == text_.size() ? S_OK : kMoreData;
  }
  HRESULT UngetChar() override {
    if (pos_ == 0) return E_FAIL;
    --pos_;
    return S_OK;
  }
  std::string_view PeekBuffered(bool* endsMessage) override {
    *endsMessage = true;
    return text_.substr(pos_);
  }
  void ConsumeBuffered(std::size_t n) override { pos_ += n; }
  HRESULT FlushRead() override {
    pos_ = text_.size();
    return S_OK;
  }
  void NoteReplyFault(ReplyFault fault) override {
    if (fault_ == ReplyFault::kNone) fault_ = fault;
  }
  ReplyFault TakeReplyFault() { return std::exchange(fault_, ReplyFault::kNone); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  ReplyFault fault_ = ReplyFault::kNone;
};

}  // namespace

HRESULT ScanTextV(std::string_view text, IEnumFormatter* formatter, std::string_view format, ArgCursor& args,
                  ReplyFault* fault) {
  CTextReader reader(text);
  const HRESULT hr = CFormattedIo::Scanf(&reader, formatter, format, args);
  const ReplyFault noted = reader.TakeReplyFault();
  if (fault) *fault = FAILED(hr) ? noted : ReplyFault::kNone;
  return hr;
}

}  // namespace mezt48
