// The shared machinery of the C interface: statuses and error records,
// COM initialisation per thread, the session driver, the string and array
// rules at the C/COM boundary, and the guard every exported function runs
// in.
//
// Every call asks the session driver afresh for the interface it needs and
// releases every interface pointer before it returns; the driver's IUnknown
// is kept with the session's entry (beside its cookie in the Global
// Interface Table, which holds the session's lasting reference), so that
// calls on sessions that share nothing pass no lock of the whole process.
// The one thing a session keeps from call to call besides is a reply that
// the instrument forgets once sent and its caller did not receive whole
// (IviCKeptReply).
//
// Adding to the C interface:
//   - an attribute: one row in the file of its group under
//     ivic/attributes/ (format in ivic/attributes.def; a new group file is
//     included there). Its ID macro, typed exports and their declarations
//     follow from the row; the COM interface must be declared in
//     MelcaroZt48.h with the property's get_/put_ members. A Step attribute
//     has the accessor kinds STEP and takes the caller's selector.
//   - a function that is one COM call: one MEZT48_IVIC_CALL row (or
//     MEZT48_IVIC_STEP_CALL for a Step method) in ivic/functions.def with
//     its parameter kinds (ivic/export_shapes.h); ivic/calls.h makes the
//     body. A C type that does not fit the COM method does not compile.
//   - any other function: a MEZT48_IVIC_FUNCTION row and its definition in
//     a .cpp of ivic/, with the same parameters, its body in IviCGuard
//     (which gives every failure its error record).
//   - the tests follow from the rows (tests/members/attributes_test.cpp);
//     a function's statuses and results get a case of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/call_context.h"
#include "mezt48.h"
#include "mezt48/platform/ivisession.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/unknown.h"

namespace mezt48 {

// Statuses the layer raises itself. 0x80000000 stands for any HRESULT that
// the status table does not know.
inline constexpr ViStatus kIviCUnmappedStatus = static_cast<ViStatus>(0x80000000u);

// --- Statuses and error records -------------------------------------------
//
// Every failing C call leaves its own status and a text on the record it
// reports to: its session's, or session 0's (the calling thread's) when the
// session cannot be resolved (an unknown or disposed handle). This holds by
// construction: every exported function runs in IviCGuard, which stores a
// failure that the body did not store itself; texts with inserts are
// stored with the inserts filled (the attribute table) or left out, never
// as "%1".

// Stores status and text (null: empty) as the error record of `vi`, or of
// session 0 when `vi` has none (0 is the calling thread's record), and
// returns `status`.
ViStatus IviCSetError(ViSession vi, ViStatus status, const char* text);
// IviCSetError(vi, status, text) for a COM call that failed with `hr`, but
// for memory running out (E_OUTOFMEMORY, VISA_E_ALLOC), which is stored and
// returned as 0xBFFA0056 with that status's text.
ViStatus IviCSetCallError(ViSession vi, HRESULT hr, ViStatus status, const char* text);
// 0xBFFA1190 for `vi`, a handle that the session library does not know,
// stored on session 0 (`vi` has no record): for a handle that mezt48_close
// closed, with a text that says so and that the handle is never valid
// again; for any other, with the status's own text.
ViStatus IviCUnknownSession(ViSession vi);
// `status` (0xBFFA0058 unless given) with "Parameter <name> is VI_NULL." on
// `vi`.
ViStatus IviCNullParameter(ViSession vi, std::string_view name, ViStatus status = MEZT48_ERROR_NULL_POINTER);
// 0xBFFA0010 with a text naming the Count of a byte read and saying to pass
// the size of its Buffer, on `vi`: a count below 0 bounds nothing.
ViStatus IviCNegativeCount(ViSession vi, std::int64_t count);

// The C status of an HRESULT, with a text stored on `vi`:
//   - S_OK gives 0 and stores nothing;
//   - an HRESULT of the status table gives its status, memory running out
//     (E_OUTOFMEMORY, VISA_E_ALLOC) 0xBFFA0056, every other one (a failure
//     or a success code, S_FALSE included) 0x80000000;
//   - a status that is not 0 is stored with the description of the thread's
//     COM error object (taken and cleared); without one (or with an empty
//     one) with the status's text, inserts left out, or for 0x80000000 a
//     text naming the HRESULT, so that no older, unrelated text is left
//     behind.
ViStatus IviCMapHresult(ViSession vi, HRESULT hr);
// The same with an error object that the caller took from the thread
// earlier (may be null); the caller keeps its reference.
ViStatus IviCMapHresultWithInfo(ViSession vi, HRESULT hr, IErrorInfo* info);
// The status of an HRESULT from the table: 0 for S_OK, the mapped status,
// 0xBFFA0056 for memory running out, 0x80000000 for every other HRESULT.
ViStatus IviCStatusOfHresult(HRESULT hr);
// The text of a status (placeholders unfilled), or "" for an unknown status.
std::string_view IviCGetErrorMessage(ViStatus status);
// The text stored for a failure that brought no text of its own: the
// status's text with its inserts left out ("Attribute ID not
// recognized."), or, for a status the table does not know, a text naming
// the status.
std::string IviCStatusText(ViStatus status);

// --- COM and the session driver ---------------------------------------------

// Puts the calling thread into the multithreaded apartment unless it is in
// an apartment already (which it then keeps); never undone. 0 or a failure.
HRESULT IviCEnsureComInitialized();
// Creates an object of the driver class through the class table. When the
// class is known neither to this process nor to the registry, the
// library's own class object is registered with the process's class table
// first (once; it stays registered).
HRESULT IviCCreateDriverObject(IUnknown** object);
// The session driver of `vi`, with one reference for the caller. Waits
// while another thread holds the session lock; from then until the
// exported function returns, the function counts as a call under way on
// the session, which another thread's mezt48_LockSession (and
// mezt48_close) waits for. Fails with the session library's status for an
// unknown handle (0 included), also with a text of its own for a session
// that another thread closed while the call waited for it, or 0xBFFA0000
// with one of its texts.
ViStatus IviCGetDriver(ViSession vi, IUnknown** driver);
// One interface of the session driver, asked of the driver the session's
// entry keeps; the outcome is that of IviCGetDriver followed by
// QueryInterface with its HRESULT mapped. 0 on success.
ViStatus IviCGetDriverInterface(ViSession vi, REFIID iid, void** itf);

template <class I>
ViStatus IviCGetInterface(ViSession vi, ComPtr<I>* out) {
  return IviCGetDriverInterface(vi, I::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

// A new driver object on a thread made ready for COM: 0, or 0x80000000
// with "Could not initialize COM." or "Could not create the IVI-COM driver
// object." on `vi`.
ViStatus IviCNewDriverObject(ViSession vi, ComPtr<IUnknown>* object);

// For the attributes that read without a session: with `vi` 0 a new,
// never initialised driver object stands in for the session driver (made
// by IviCNewDriverObject), with any other `vi` the session driver.
template <class I>
ViStatus IviCGetInterfaceOrTemporary(ViSession vi, ComPtr<I>* out) {
  if (vi != 0) return IviCGetInterface(vi, out);
  ComPtr<IUnknown> object;
  if (ViStatus st = IviCNewDriverObject(vi, &object)) return st;
  return IviCMapHresult(vi, object->QueryInterface(I::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf())));
}

// --- Strings ----------------------------------------------------------------

// A BSTR of a narrow (UTF-8) string; null gives a null BSTR. Throws
// std::bad_alloc when memory runs out.
BStr IviCStringToBstr(const char* text);
// The string-return rule for a BSTR (null counts as empty): 0 when the text
// was delivered whole, otherwise the size the buffer needs.
ViInt32 IviCCopyBstrToBuffer(BSTR text, ViInt32 size, ViChar* buffer);

// --- Arrays -----------------------------------------------------------------

// The array-return rule, after the COM call on `vi` that returned `array`
// (the caller's to destroy) with the mapped `status`:
//   - a negative status is returned; the caller's array and count stay;
//   - a null `out` gives 0x80000000 with "Parameter <outName> is VI_NULL.",
//     the count stays;
//   - otherwise the count becomes the number of elements copied: all of
//     them when `capacity` is negative or large enough, else `capacity`;
//     no array gives 0; a SAFEARRAY that cannot be read gives 0x80000000
//     with a text saying so;
//   - a warning status wins over the array's own result (and keeps its
//     record).
// `actualSize` is checked for null by the caller before the COM call.
// `whole` (when given) says whether the caller received every element that
// could be read: false when the caller's array was null or too small.
template <class T>
ViStatus IviCReturnArray(ViSession vi, ViStatus status, SAFEARRAY* array, ViInt32 capacity, T* out,
                         std::string_view outName, ViInt32* actualSize, bool* whole = nullptr);
// The array-in rule: a vector (lower bound 0) of `count` elements copied
// from `in`, or null for a null `in` or a negative count; std::bad_alloc
// where memory runs out for it.
SafeArrayPtr IviCMakeArray(VARTYPE vt, const void* in, ViInt32 count, std::size_t elementSize);
// The same for bytes that a COM method only reads (a write's message): a
// vector of `count` bytes that lies over the caller's memory instead of a
// copy of it, so that a long message is not copied into fresh memory on its
// way. Its destruction frees the descriptor alone; it cannot be resized.
SafeArrayPtr IviCViewBytes(const void* in, ViInt32 count);

// --- Replies the instrument forgets once sent --------------------------------
//
// Some queries take what they read off the instrument: the oldest stored
// result (Result Remove, "RES:REM?") and the logged data (Data Remove,
// "DATA:REM?"). What such a call took and its caller did not receive whole
// (a size query, a buffer or an array too small, a null array) stays with
// the session, and the next call of the same function (or attribute) hands
// it out before the instrument is asked again; one that delivers it whole
// lets it go. mezt48_close drops what a session keeps; a reset does not
// (the instrument no longer holds it).

// One call's hold on the reply kept for (`vi`, `function`), `function`
// being any address that stands for the function alone. From its making to
// its end the calls of the same function on the session wait for each
// other, so that no two hand out one kept reply or take the instrument's
// replies out of their order. Made after the session was looked up (a call
// under way, which mezt48_close waits for).
class IviCKeptReply {
 public:
  IviCKeptReply(ViSession vi, const void* function);
  ~IviCKeptReply();
  IviCKeptReply(const IviCKeptReply&) = delete;
  IviCKeptReply& operator=(const IviCKeptReply&) = delete;
  // Whether an earlier call's reply stands in for this call's query: then
  // the call asks the instrument nothing and Reply holds that reply.
  bool Answers() const { return answers_; }
  // Where the call's query puts its own reply (when Answers() is false): a
  // text, or an array of `elements`.
  BSTR* TextOut();
  SAFEARRAY** ArrayOut(VARTYPE elements);
  // The reply: the kept one, or the query's own.
  const VARIANT& Reply() const { return reply_; }
  // Says whether the caller received the reply whole (a failed query:
  // true, there is nothing to keep). A reply not received whole, or not
  // said to be (an exception on the way), is kept when this call ends.
  void Delivered(bool whole) { whole_ = whole; }

  // Drops what `vi` keeps (mezt48_close, when the session goes).
  static void DropAll(ViSession vi);

  struct Slot;  // one function's on one session (ivic/kept_replies.cpp)

 private:
  std::shared_ptr<Slot> slot_;
  Variant reply_;
  bool answers_ = false;
  bool whole_ = false;
};

// --- Exported functions -----------------------------------------------------

// What the calling thread stored during the exported function under way:
// IviCGuard opens one per call, IviCSetError notes each record written.
class IviCCallRecord {
 public:
  IviCCallRecord() noexcept;
  ~IviCCallRecord();
  IviCCallRecord(const IviCCallRecord&) = delete;
  IviCCallRecord& operator=(const IviCCallRecord&) = delete;
  // Called by IviCSetError.
  static void NoteStored(ViStatus status) noexcept;
  // The call's status, stored on `vi` with IviCStatusText when it is a
  // failure that the call stored no record of.
  ViStatus Finish(ViSession vi, ViStatus status) noexcept;

 private:
  bool stored_;
  ViStatus status_;
  IviCCallRecord* outer_;
};

// One exported function under way, for the session library: the sessions
// it looks up (IviCGetDriver) count as in use by it until it returns.
class IviCSessionCall {
 public:
  IviCSessionCall() noexcept { IviSession_BeginCall(); }
  ~IviCSessionCall() { IviSession_EndCall(); }
  IviCSessionCall(const IviCSessionCall&) = delete;
  IviCSessionCall& operator=(const IviCSessionCall&) = delete;
};

// Runs the body of an exported function on `vi` (the session it reports
// to; 0 when it has none); no exception leaves it: memory exhaustion gives
// 0xBFFA0056, anything else 0xBFFA0000. A failure leaves its record (see
// "Statuses and error records"). The driver's texts of the member calls it
// makes name the members as a C caller knows them (CCallsFromC).
template <class F>
ViStatus IviCGuard(ViSession vi, F&& body) noexcept {
  IviCSessionCall call;
  IviCCallRecord record;
  CCallsFromC fromC;
  ViStatus status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    status = MEZT48_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    status = MEZT48_ERROR_CANNOT_RECOVER;
  }
  return record.Finish(vi, status);
}

// --- Definitions ------------------------------------------------------------

ViStatus IviCReturnArrayBytes(ViSession vi, ViStatus status, SAFEARRAY* array, ViInt32 capacity, void* out,
                              std::size_t elementSize, std::string_view outName, ViInt32* actualSize, bool* whole);

template <class T>
ViStatus IviCReturnArray(ViSession vi, ViStatus status, SAFEARRAY* array, ViInt32 capacity, T* out,
                         std::string_view outName, ViInt32* actualSize, bool* whole) {
  bool ignored = true;
  return IviCReturnArrayBytes(vi, status, array, capacity, out, sizeof(T), outName, actualSize,
                              whole ? whole : &ignored);
}

}  // namespace mezt48
