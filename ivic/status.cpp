// Statuses of the C interface: the HRESULT-to-status map (from the driver's
// message table, base/messages.def), the status texts (ivic/status.def),
// error records, and the exported error functions.
#include <algorithm>
#include <array>
#include <string>

#include "MelcaroZt48.h"
#include "base/messages.h"
#include "ivic/ivic.h"
#include "mezt48/platform/ivisession.h"

namespace mezt48 {
namespace {

// --- The HRESULT map: every message of the driver's table ------------------

struct HresultRow {
  HRESULT hr;
  ViStatus status;
};

constexpr std::array kMessageRows = {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, text) \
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
  return SUCCEEDED(hr) ? VI_SUCCESS : kIviCUnmappedStatus;
}

std::string_view IviCGetErrorMessage(ViStatus status) {
  auto it = std::lower_bound(kStatusTexts.begin(), kStatusTexts.end(), status,
                             [](const StatusRow& row, ViStatus value) { return row.status < value; });
  if (it != kStatusTexts.end() && it->status == status) return it->text;
  return {};
}

ViStatus IviCSetError(ViSession vi, ViStatus status, const char* text) {
  IviSession_SetError(vi, status, text);
  return status;
}

ViStatus IviCNullParameter(ViSession vi, std::string_view name) {
  std::string text = "Parameter ";
  text.append(name).append(" is VI_NULL.");
  return IviCSetError(vi, MEZT48_ERROR_NULL_POINTER, text.c_str());
}

ViStatus IviCMapHresultWithInfo(ViSession vi, HRESULT hr, IErrorInfo* info) {
  ViStatus status = IviCStatusOfHresult(hr);
  if (status == VI_SUCCESS) return VI_SUCCESS;
  std::string text;
  if (info) {
    BStr description;
    if (SUCCEEDED(info->GetDescription(description.Out()))) text = description.Utf8();
  } else {
    text = IviCGetErrorMessage(status);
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

ViStatus mezt48_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 BufferSize, ViChar Description[]) {
  return IviSession_GetError(Vi, BufferSize, ErrorCode, Description);
}

ViStatus mezt48_ClearError(ViSession Vi) { return IviSession_ClearError(Vi); }

ViStatus mezt48_error_message(ViSession, ViStatus StatusCode, ViChar ErrorMessage[256]) {
  return IviCopyTextToBuffer(IviCGetErrorMessage(StatusCode), 256, ErrorMessage);
}

ViStatus mezt48_error_query(ViSession Vi, ViInt32* ErrorCode, ViChar ErrorMessage[256]) {
  return IviCGuard([&] {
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
