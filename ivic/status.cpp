// Statuses of the C interface: the HRESULT-to-status map (from the driver's
// message table, base/messages.def), the status texts (ivic/status.def),
// error records, and the exported error functions.
#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>

#include "MelcaroZt48.h"
#include "base/messages.h"
#include "ivic/ivic.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/platform/visacom.h"

namespace mezt48 {
namespace {

// --- The HRESULT map: every message of the driver's table ------------------

struct HresultRow {
  HRESULT hr;
  ViStatus status;
};

constexpr std::array kMessageRows = {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, quotes, text) \
  HresultRow{static_cast<HRESULT>(hr##u), static_cast<ViStatus>(status##u)},
#include "base/messages.def"
};

constexpr auto kHresultMap = [] {
  auto rows = kMessageRows;
  std::sort(rows.begin(), rows.end(), [](const HresultRow& a, const HresultRow& b) { return a.hr < b.hr; });
  return rows;
}();

// --- The status texts ----------------------------------------------------

struct StatusRow {
  ViStatus status;
  LONG message;  // the driver message whose HRESULT maps here, or 0
  std::string_view text;
};

constexpr std::array kStatusRows = {
#define MEZT48_IVIC_STATUS(Name, status, text) StatusRow{static_cast<ViStatus>(status##u), msg::Name, text},
#define MEZT48_IVIC_OWN_STATUS(Name, status, text) StatusRow{static_cast<ViStatus>(status##u), 0, text},
#include "ivic/status.def"
};

// Each message of the driver has exactly one status row, whose status is
// the one its HRESULT maps to; the statuses are unique.
constexpr bool StatusRowsMatchMessages() {
  std::array<int, kLastMessageId + 1> seen{};
  for (const auto& row : kStatusRows) {
    if (row.message == 0) continue;
    if (row.message < kFirstMessageId || row.message > kLastMessageId) return false;
    if (kMessageRows[static_cast<std::size_t>(row.message - kFirstMessageId)].status != row.status) return false;
    ++seen[static_cast<std::size_t>(row.message)];
  }
  for (LONG id = kFirstMessageId; id <= kLastMessageId; ++id)
    if (seen[static_cast<std::size_t>(id)] != 1) return false;
  for (std::size_t i = 0; i < kStatusRows.size(); ++i)
    for (std::size_t j = i + 1; j < kStatusRows.size(); ++j)
      if (kStatusRows[i].status == kStatusRows[j].status) return false;
  return true;
}
static_assert(StatusRowsMatchMessages(),
              "ivic/status.def must give every message of base/messages.def its status, once");

constexpr auto kStatusTexts = [] {
  auto rows = kStatusRows;
  std::sort(rows.begin(), rows.end(), [](const StatusRow& a, const StatusRow& b) { return a.status < b.status; });
  return rows;
}();

}  // namespace

ViStatus IviCStatusOfHresult(HRESULT hr) {
  auto it = std::lower_bound(kHresultMap.begin(), kHresultMap.end(), hr,
                             [](const HresultRow& row, HRESULT value) { return row.hr < value; });
  if (it != kHresultMap.end() && it->hr == hr) return it->status;
  // Memory running out, as COM and VISA COM say it, is the driver's own
  // allocation failure.
  if (hr == E_OUTOFMEMORY || hr == VISA_E_ALLOC) return MEZT48_ERROR_OUT_OF_MEMORY;
  // Success codes outside the table (S_FALSE too) say something the C
  // interface has no status for.
  return kIviCUnmappedStatus;
}

std::string_view IviCGetErrorMessage(ViStatus status) {
  auto it = std::lower_bound(kStatusTexts.begin(), kStatusTexts.end(), status,
                             [](const StatusRow& row, ViStatus value) { return row.status < value; });
  if (it != kStatusTexts.end() && it->status == status) return it->text;
  return {};
}

std::string IviCStatusText(ViStatus status) {
  std::string_view text = IviCGetErrorMessage(status);
  if (text.empty()) {
    char unknown[64];
    std::snprintf(unknown, sizeof unknown, "Failure without a description (status 0x%08X).",
                  static_cast<unsigned>(status));
    return unknown;
  }
  // Each "%N" goes with the quotes around it and the blank before it:
  // "Attribute ID '%1' not recognized." becomes "Attribute ID not
  // recognized.".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size() || text[i + 1] < '1' || text[i + 1] > '9') {
      out += text[i];
      continue;
    }
    const bool quoted = out.ends_with('\'') && i + 2 < text.size() && text[i + 2] == '\'';
    if (quoted) out.pop_back();
    if (out.ends_with(' ')) out.pop_back();
    i += quoted ? 2 : 1;
  }
  return out;
}

ViStatus IviCSetError(ViSession vi, ViStatus status, const char* text) {
  // A handle the session library does not know has no record: the failure
  // goes to the calling thread's record of session 0.
  if (IviSession_SetError(vi, status, text) != VI_SUCCESS && vi != 0) IviSession_SetError(0, status, text);
  IviCCallRecord::NoteStored(status);
  return status;
}

ViStatus IviCSetCallError(ViSession vi, HRESULT hr, ViStatus status, const char* text) {
  if (IviCStatusOfHresult(hr) != MEZT48_ERROR_OUT_OF_MEMORY) return IviCSetError(vi, status, text);
  // The table's texts are literals: this one is there whole, with its NUL.
  return IviCSetError(vi, MEZT48_ERROR_OUT_OF_MEMORY, IviCGetErrorMessage(MEZT48_ERROR_OUT_OF_MEMORY).data());
}

namespace {
thread_local IviCCallRecord* currentCall = nullptr;
}  // namespace

IviCCallRecord::IviCCallRecord() noexcept : stored_(false), status_(VI_SUCCESS), outer_(currentCall) {
  currentCall = this;
}

IviCCallRecord::~IviCCallRecord() { currentCall = outer_; }

void IviCCallRecord::NoteStored(ViStatus status) noexcept {
  if (!currentCall) return;
  currentCall->stored_ = true;
  currentCall->status_ = status;
}

ViStatus IviCCallRecord::Finish(ViSession vi, ViStatus status) noexcept {
  if (status >= 0 || (stored_ && status_ == status)) return status;
  try {
    IviCSetError(vi, status, IviCStatusText(status).c_str());
  } catch (...) {
    // No memory for the text: the status still reaches the caller, with a
    // text that takes none of its own, on the record its failures go to
    // (session 0's for a handle that has none, a closed one's).
    IviCSetError(vi, status, "Memory ran out while the text of this failure was made.");
  }
  return status;
}

ViStatus IviCNullParameter(ViSession vi, std::string_view name, ViStatus status) {
  std::string text = "Parameter ";
  text.append(name).append(" is VI_NULL.");
  return IviCSetError(vi, status, text.c_str());
}

ViStatus IviCNegativeCount(ViSession vi, std::int64_t count) {
  std::string text = "Parameter Count is ";
  text.append(std::to_string(count))
      .append(": pass the size of Buffer in bytes. A count below 0 is refused, for the instrument sets the length "
              "of a response, and nothing would bound what is written into Buffer.");
  return IviCSetError(vi, MEZT48_ERROR_INVALID_VALUE, text.c_str());
}

ViStatus IviCMapHresultWithInfo(ViSession vi, HRESULT hr, IErrorInfo* info) {
  if (hr == S_OK) return VI_SUCCESS;
  ViStatus status = IviCStatusOfHresult(hr);
  std::string text;
  if (info) {
    BStr description;
    const HRESULT read = info->GetDescription(description.Out());
    // A description that memory ran out for fails the call as memory, as
    // its copy below does: never with a text that the failure does not
    // have ("HRESULT ... has no IVI-C status.").
    if (read == E_OUTOFMEMORY) throw std::bad_alloc();
    if (SUCCEEDED(read)) text = description.Utf8();
  }
  if (text.empty() && status == kIviCUnmappedStatus) {
    char unmapped[64];
    std::snprintf(unmapped, sizeof unmapped, "HRESULT 0x%08X has no IVI-C status.", static_cast<unsigned>(hr));
    text = unmapped;
  } else if (text.empty()) {
    text = IviCStatusText(status);
  }
  return IviCSetError(vi, status, text.c_str());
}

ViStatus IviCMapHresult(ViSession vi, HRESULT hr) {
  if (hr == S_OK) return VI_SUCCESS;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK) info = nullptr;
  return IviCMapHresultWithInfo(vi, hr, info.Get());
}

}  // namespace mezt48

using namespace mezt48;

// A handle without a record (closed, or never opened) fails as every call
// on it does. GetError still hands out that failure, the record it leaves
// on session 0: a caller who asks with the handle that a call just failed
// on reads why ("the session was closed").
ViStatus mezt48_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 BufferSize, ViChar Description[]) {
  return IviCGuard(Vi, [&] {
    const ViStatus status = IviSession_GetError(Vi, BufferSize, ErrorCode, Description);
    if (status != IVISESSION_ERROR_INVALID_SESSION) return status;
    IviCUnknownSession(Vi);
    IviSession_GetError(0, BufferSize, ErrorCode, Description);
    return status;
  });
}

ViStatus mezt48_ClearError(ViSession Vi) {
  return IviCGuard(Vi, [&] {
    const ViStatus status = IviSession_ClearError(Vi);
    return status == IVISESSION_ERROR_INVALID_SESSION ? IviCUnknownSession(Vi) : status;
  });
}

ViStatus mezt48_error_message(ViSession, ViStatus StatusCode, ViChar ErrorMessage[256]) {
  return IviCopyTextToBuffer(IviCGetErrorMessage(StatusCode), 256, ErrorMessage);
}

ViStatus mezt48_error_query(ViSession Vi, ViInt32* ErrorCode, ViChar ErrorMessage[256]) {
  return IviCGuard(Vi, [&] {
    if (!ErrorCode) return IviCNullParameter(Vi, "ErrorCode");
    ComPtr<IIviDriverUtility> utility;
    if (ViStatus st = IviCGetInterface(Vi, &utility)) return st;
    LONG code = *ErrorCode;
    BStr message;
    HRESULT hr = utility->ErrorQuery(&code, message.Out());
    ViStatus status = IviCMapHresult(Vi, hr);
    if (FAILED(hr)) return status;
    *ErrorCode = code;
    ViInt32 copied = IviCCopyBstrToBuffer(message.Get(), 256, ErrorMessage);
    return status == VI_SUCCESS ? copied : status;
  });
}
