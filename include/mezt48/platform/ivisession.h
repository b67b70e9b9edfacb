/* IVI-C session library: session handles with a data pointer, a session
 * lock and an error record each (libmezt48_ivisession.so). C ABI.
 *
 * - Handles are nonzero and never handed out twice in a process. Every
 *   function given a handle that it does not know (0 included, and a
 *   disposed handle) returns IVISESSION_ERROR_INVALID_SESSION and changes
 *   nothing; the error functions accept handle 0, whose record is kept per
 *   thread (errors that happen before a session exists are stored there).
 * - The session lock is re-entrant: the thread that holds it may take it
 *   again and must release it as often as it took it. The caller-has-lock
 *   flag, when not null, records whether this caller holds the lock:
 *   IviSession_Lock with a flag that is already VI_TRUE does nothing, and
 *   IviSession_Unlock with a flag that is VI_FALSE does nothing; otherwise
 *   they take or release one hold and set the flag. A disposed session
 *   wakes its waiters, which then get IVISESSION_ERROR_INVALID_SESSION.
 * - A call of the calling thread runs from IviSession_BeginCall to the
 *   matching IviSession_EndCall (pairs nest; the outermost pair is the
 *   call). A session that IviSession_GetDataPtrWhenUnlocked finds during a
 *   call has that call under way until it ends, and IviSession_Lock on
 *   another thread returns only once no such call is under way: a sequence
 *   of calls made under the lock is never interleaved with another thread's
 *   call on the session, not even one that found the session before the
 *   lock was taken.
 * - IviSession_GetError hands out the record by the string-return rule
 *   (IviCopyTextToBuffer below) and leaves it in place.
 *
 * Statuses: 0 on success, IVISESSION_ERROR_INVALID_SESSION (0xBFFA1190,
 * "Invalid session handle."), IVISESSION_ERROR_NULL_POINTER (0xBFFA0058)
 * for a null out pointer, IVISESSION_ERROR_FAILURE (0xBFFA0000) when no
 * handle is left or a thread releases a lock that it does not hold,
 * IVISESSION_ERROR_OUT_OF_MEMORY (0xBFFA0056) when memory runs out. */
#ifndef MEZT48_PLATFORM_IVISESSION_H
#define MEZT48_PLATFORM_IVISESSION_H

#include "mezt48/ivic_types.h"

#if defined(__GNUC__)
#define MEZT48_IVISESSION_API __attribute__((visibility("default")))
#else
#define MEZT48_IVISESSION_API
#endif

#define IVISESSION_ERROR_FAILURE ((ViStatus)0xBFFA0000)
#define IVISESSION_ERROR_OUT_OF_MEMORY ((ViStatus)0xBFFA0056)
#define IVISESSION_ERROR_NULL_POINTER ((ViStatus)0xBFFA0058)
#define IVISESSION_ERROR_INVALID_SESSION ((ViStatus)0xBFFA1190)

#ifdef __cplusplus
extern "C" {
#endif

/* A new session: *vi gets its handle; its data pointer is null and its
 * error record empty. */
MEZT48_IVISESSION_API ViStatus IviSession_New(ViSession* vi);
/* Frees the session; its handle is never valid again. */
MEZT48_IVISESSION_API ViStatus IviSession_Dispose(ViSession vi);
MEZT48_IVISESSION_API ViStatus IviSession_SetDataPtr(ViSession vi, ViAddr data);
/* *data is left as it was on failure. */
MEZT48_IVISESSION_API ViStatus IviSession_GetDataPtr(ViSession vi, ViAddr* data);
/* A number of the caller's own kept with the session and copied out when
 * read: unlike what the data pointer points to, which its owner may free
 * once the session is disposed, it can be read without waiting for
 * anything and without a call that keeps the session. 0 until set. */
MEZT48_IVISESSION_API ViStatus IviSession_SetTag(ViSession vi, ViUInt64 tag);
MEZT48_IVISESSION_API ViStatus IviSession_GetTag(ViSession vi, ViUInt64* tag);
/* Blocks until the calling thread holds the session lock and no other
 * thread has a call under way on the session (see above); a call of the
 * calling thread itself does not count. A session disposed meanwhile gives
 * IVISESSION_ERROR_INVALID_SESSION. */
MEZT48_IVISESSION_API ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock);
MEZT48_IVISESSION_API ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock);
/* IviSession_GetDataPtr once the session lock is free or held by the
 * calling thread: blocks while another thread holds it, as IviSession_Lock
 * would, but takes no hold. During a call (IviSession_BeginCall) the
 * session then has the call under way; a call that found the session before
 * goes on without waiting. A session disposed meanwhile gives
 * IVISESSION_ERROR_INVALID_SESSION; IVISESSION_ERROR_OUT_OF_MEMORY when no
 * memory is left to note the call. */
MEZT48_IVISESSION_API ViStatus IviSession_GetDataPtrWhenUnlocked(ViSession vi, ViAddr* data);
/* The start and the end of a call of the calling thread (see above). An
 * IviSession_EndCall without a call under way does nothing. */
MEZT48_IVISESSION_API void IviSession_BeginCall(void);
MEZT48_IVISESSION_API void IviSession_EndCall(void);
/* Replaces the session's error record; a null description is empty. A
 * description that memory runs out for is replaced by a text that says so
 * (the record is written all the same). */
MEZT48_IVISESSION_API ViStatus IviSession_SetError(ViSession vi, ViStatus status, ViConstString description);
/* *status (when not null) gets the record's status and `description` its
 * text by the string-return rule, whose result is returned: 0 when the text
 * was delivered whole, otherwise the size the buffer needs. */
MEZT48_IVISESSION_API ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* status,
                                                  ViChar description[]);
/* Empties the error record (status 0, no text). */
MEZT48_IVISESSION_API ViStatus IviSession_ClearError(ViSession vi);

#ifdef __cplusplus
}  // extern "C"

#include <cstring>
#include <limits>
#include <string_view>

namespace mezt48 {

// The string-return rule of the C interface: hands `text` (UTF-8) out into
// the caller's buffer of `size` bytes, the terminating NUL included.
//   - null buffer or size 0: nothing is written, the result is the size the
//     text needs (its length plus one);
//   - negative size: the buffer is taken to be large enough; the whole text
//     is copied and the result is 0;
//   - a buffer large enough: the whole text is copied, the result is 0;
//   - a buffer too small: the longest prefix that fits is copied and ended
//     with a NUL in the buffer's last byte, the result is the size needed.
//     The cut falls on a character boundary, so no partial UTF-8 sequence
//     is handed out (the prefix may then be a few bytes shorter).
// A text without content (a null string) counts as empty.
inline ViInt32 IviCopyTextToBuffer(std::string_view text, ViInt32 size, ViChar* buffer) {
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<ViInt32>::max()) - 1;
  const ViInt32 needed = static_cast<ViInt32>((text.size() < limit ? text.size() : limit) + 1);
  if (!buffer || size == 0) return needed;
  if (size < 0 || needed <= size) {
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
  }
  std::size_t cut = static_cast<std::size_t>(size) - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  if (cut > 0) std::memcpy(buffer, text.data(), cut);
  buffer[cut] = '\0';
  return needed;
}

// Whether the calling thread's last IviSession_Lock or
// IviSession_GetDataPtrWhenUnlocked failed with
// IVISESSION_ERROR_INVALID_SESSION on a session that it found and that was
// disposed before it returned (while it waited for the lock or for other
// threads' calls): a session closed during the caller's call, rather than
// a handle that was unknown or disposed when it was given.
MEZT48_IVISESSION_API bool IviSessionDisposedMeanwhile();

// Whether `vi` is a handle that this process was given and that has been
// disposed of since: handles are never handed out twice, so such a handle
// stands for a session that was closed, where any other unknown handle is
// none the library gave.
MEZT48_IVISESSION_API bool IviSessionWasDisposed(ViSession vi);

// How many threads are blocked waiting for the session lock of `vi` (in
// IviSession_Lock, for the lock or for other threads' calls to end, or in
// IviSession_GetDataPtrWhenUnlocked); -1 for a handle that is not valid.
// Once a thread counts here, a release of the lock, the end of a call or a
// disposal reaches it: tests wait for this instead of sleeping.
MEZT48_IVISESSION_API int IviSessionWaiters(ViSession vi);

}  // namespace mezt48

#endif  // __cplusplus

#endif /* MEZT48_PLATFORM_IVISESSION_H */
