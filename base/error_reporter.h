// The error reporter: raises one message of the message table as an HRESULT
// with COM error information (description, interface of the current call,
// the driver's ProgID as source, help file and context for the driver's own
// codes) set for the calling thread.
//
// Typical use inside a member call:
//   return reporter->NotInitialized();
//   return reporter->NullPointer("get_Voltage", "val");
//   return reporter->ReportWithDetail(msg::CannotRecover, "Unrecognized enum name 'X'.");
//   return reporter->InvalidValueCurrentMethod("nVal", value, "%d");
// The caller returns the HRESULT the reporter gives back, unchanged.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "base/call_context.h"
#include "base/messages.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"

namespace mezt48 {

// Help file and help context of the driver's own codes (messages 42 to 45).
inline constexpr std::u16string_view kHelpFile = u"MelcaroZt48.chm";
inline constexpr DWORD kHelpContext = 338;

// Insert lists for the report operations.
using Inserts = std::span<const std::string_view>;

class IErrorReporter {
 public:
  virtual ~IErrorReporter() = default;

  // Stores `text` as the description of a new error object (interface
  // GUID_NULL, the driver's ProgID as source, no help). Returns `hr`, or
  // DISP_E_EXCEPTION when `hr` is 0.
  virtual HRESULT SetErrorText(HRESULT hr, std::string_view text) = 0;
  // Formats message `id` with its inserts, appends "\r\n" and `detail` when
  // the detail is not empty, and raises it. An id outside the table gives
  // DISP_E_EXCEPTION with an internal-error description.
  virtual HRESULT ReportWithDetailV(LONG id, std::string_view detail, Inserts inserts) = 0;
  // The finished text of message `id` ("MelcaroZt48: ..."); on an unknown
  // id it sets the internal-error description and returns DISP_E_EXCEPTION,
  // leaving `text` unchanged.
  virtual HRESULT FormatMessageFromTable(LONG id, Inserts inserts, std::string* text) = 0;
  // Sets the error object for message `id` with `text` and returns the
  // message's HRESULT (DISP_E_EXCEPTION for message 1, E_UNEXPECTED for an
  // id outside the table).
  virtual HRESULT RaiseError(LONG id, std::string_view text) = 0;
  // The method name of the member call under way as its caller knows it
  // ("get_Voltage"; from C "Voltage", MemberNameForCaller); empty when no
  // call is under way.
  virtual std::string CurrentMethod() = 0;

  template <class... S>
  HRESULT Report(LONG id, const S&... inserts) {
    const std::string_view list[] = {std::string_view(inserts)..., std::string_view()};
    return ReportWithDetailV(id, {}, Inserts(list, sizeof...(S)));
  }
  template <class... S>
  HRESULT ReportWithDetail(LONG id, std::string_view detail, const S&... inserts) {
    const std::string_view list[] = {std::string_view(inserts)..., std::string_view()};
    return ReportWithDetailV(id, detail, Inserts(list, sizeof...(S)));
  }

  // The named operations: one per message, taking the message's inserts in
  // the order %1, %2, %3 and the detail last (generated from the table).
#define MEZT48_OP_NONE(id, Name, n)
#define MEZT48_OP_CUSTOM(id, Name, n)
#define MEZT48_OP_NAMED(id, Name, n) MEZT48_OP_NAMED_##n(id, Name)
#define MEZT48_OP_NAMED_0(id, Name) \
  HRESULT Name(std::string_view detail = {}) { return ReportWithDetail(id, detail); }
#define MEZT48_OP_NAMED_1(id, Name) \
  HRESULT Name(std::string_view a1, std::string_view detail = {}) { return ReportWithDetail(id, detail, a1); }
#define MEZT48_OP_NAMED_2(id, Name)                                                  \
  HRESULT Name(std::string_view a1, std::string_view a2, std::string_view detail = {}) { \
    return ReportWithDetail(id, detail, a1, a2);                                     \
  }
#define MEZT48_OP_NAMED_3(id, Name)                                                                       \
  HRESULT Name(std::string_view a1, std::string_view a2, std::string_view a3, std::string_view detail = {}) { \
    return ReportWithDetail(id, detail, a1, a2, a3);                                                      \
  }
#define MEZT48_MESSAGE(id, Name, hr, status, n, op, stop, quotes, text) MEZT48_OP_##op(id, Name, n)
#include "base/messages.def"
#undef MEZT48_OP_NONE
#undef MEZT48_OP_CUSTOM
#undef MEZT48_OP_NAMED
#undef MEZT48_OP_NAMED_0
#undef MEZT48_OP_NAMED_1
#undef MEZT48_OP_NAMED_2
#undef MEZT48_OP_NAMED_3

  // Messages 42 and 43; the insert is the description of the thread's
  // pending COM error information (taken and cleared), empty when none.
  HRESULT IoGeneral(std::string_view detail = {});
  HRESULT IoTimeout(std::string_view detail = {});

  // Message 8: "Invalid value '%1' for method '%2', parameter '%3'." with the
  // value as %1. Numbers are written with a printf format (for example "%d"
  // or "%.15g"), in the C locale; booleans as "True" or "False".
  template <std::same_as<bool> B>
  HRESULT InvalidValue(std::string_view method, std::string_view parameter, B value, std::string_view detail = {}) {
    return InvalidValue(method, parameter, std::string_view(value ? "True" : "False"), detail);
  }
  HRESULT InvalidValue(std::string_view method, std::string_view parameter, LONG value, const char* format,
                       std::string_view detail = {});
  HRESULT InvalidValue(std::string_view method, std::string_view parameter, double value, const char* format,
                       std::string_view detail = {});
  HRESULT InvalidValue(std::string_view method, std::string_view parameter, std::string_view value,
                       std::string_view detail = {}) {
    return ReportWithDetail(msg::InvalidValue, detail, value, method, parameter);
  }
  HRESULT InvalidValue(std::string_view method, std::string_view parameter, BSTR value, std::string_view detail = {});

  // The same with the method of the call under way.
  template <std::same_as<bool> B>
  HRESULT InvalidValueCurrentMethod(std::string_view parameter, B value, std::string_view detail = {}) {
    return InvalidValue(CurrentMethod(), parameter, value, detail);
  }
  HRESULT InvalidValueCurrentMethod(std::string_view parameter, LONG value, const char* format,
                                    std::string_view detail = {}) {
    return InvalidValue(CurrentMethod(), parameter, value, format, detail);
  }
  HRESULT InvalidValueCurrentMethod(std::string_view parameter, double value, const char* format,
                                    std::string_view detail = {}) {
    return InvalidValue(CurrentMethod(), parameter, value, format, detail);
  }
  HRESULT InvalidValueCurrentMethod(std::string_view parameter, std::string_view value, std::string_view detail = {}) {
    return InvalidValue(CurrentMethod(), parameter, value, detail);
  }
  HRESULT InvalidValueCurrentMethod(std::string_view parameter, BSTR value, std::string_view detail = {}) {
    return InvalidValue(CurrentMethod(), parameter, value, detail);
  }
  HRESULT FunctionNotSupportedCurrentMethod(std::string_view detail = {}) {
    return FunctionNotSupported(CurrentMethod(), detail);
  }
  HRESULT NullPointerCurrentMethod(std::string_view parameter, std::string_view detail = {}) {
    return NullPointer(CurrentMethod(), parameter, detail);
  }
  HRESULT ValueNotSupportedCurrentMethod(std::string_view value, std::string_view parameter,
                                         std::string_view detail = {}) {
    return ValueNotSupported(value, parameter, CurrentMethod(), detail);
  }
};

// The reporter of one driver object: knows the driver class's CLSID (whose
// registered ProgID becomes the error source) and the driver's call-context
// provider (not owned; it must outlive the reporter).
class CErrorReporter : public IErrorReporter {
 public:
  CErrorReporter(REFCLSID clsid, ICallContextProvider* provider) : clsid_(clsid), provider_(provider) {}

  HRESULT SetErrorText(HRESULT hr, std::string_view text) override;
  HRESULT ReportWithDetailV(LONG id, std::string_view detail, Inserts inserts) override;
  HRESULT FormatMessageFromTable(LONG id, Inserts inserts, std::string* text) override;
  HRESULT RaiseError(LONG id, std::string_view text) override;
  std::string CurrentMethod() override;

 protected:
  // The error source: the ProgID registered for the class, empty when the
  // class is not registered.
  virtual std::u16string SourceProgId();

 private:
  const CLSID clsid_;
  ICallContextProvider* const provider_;
};

// The description of the calling thread's COM error information, taken from
// the thread (GetErrorInfo clears it); empty when there is none.
std::string TakePendingErrorDescription();

// Ends the description of the calling thread's error information with
// `sentence` (after a blank), the interface, source and help kept; nothing
// when the thread has none or its description ends with it already (a
// member that another member called has added it).
void AppendToThreadErrorDescription(std::string_view sentence) noexcept;

// Keeps the calling thread's error information across a cleanup or a
// further step whose own failures are not the caller's.
class KeepErrorInfo {
 public:
  KeepErrorInfo() { GetErrorInfo(0, info_.GetAddressOf()); }
  ~KeepErrorInfo() { SetErrorInfo(0, info_.Get()); }
  KeepErrorInfo(const KeepErrorInfo&) = delete;
  KeepErrorInfo& operator=(const KeepErrorInfo&) = delete;

 private:
  ComPtr<IErrorInfo> info_;
};

// Sets the calling thread's error information: a new error object with the
// interface `iid`, `source` (not set when empty), `description`, and, when
// `helpContext` is not 0, the help file and that context. Where memory runs
// out for the object, the error information says so instead
// (SetOutOfMemoryErrorInfo), and the result is false.
bool SetThreadErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description,
                        DWORD helpContext) noexcept;

}  // namespace mezt48
