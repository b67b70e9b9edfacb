// The functions of the function rows (ivic/functions.def) that are one COM
// call each: every definition is the row's parameter list and one call of
// the template of ivic/calls.h with the row's kinds.
#include "ivic/calls.h"
#include "ivic/export_shapes.h"
#include "mezt48.h"

// A kind's object, made of its C parameters.
#define MEZT48_IVIC_KIND(p) MEZT48_IVIC_KIND_ p
// The parenthesised group p becomes this macro's argument list, so (OUT, ViInt32, Total) picks the
// OUT form and yields Out<ViInt32>(Total, "Total").
#define MEZT48_IVIC_KIND_(Kind, T, N) MEZT48_IVIC_KIND_##Kind(T, N)
#define MEZT48_IVIC_KIND_VALUE(T, N) ::mezt48::ivic_calls::Value<T>{{}, N}
// The outer parentheses keep the comma operator from splitting this into two call arguments; the
// cast counts as a use of the parameter.
#define MEZT48_IVIC_KIND_RESERVED(T, N) (static_cast<void>(N), ::mezt48::ivic_calls::Reserved<T>{})  // never read
#define MEZT48_IVIC_KIND_NAME(T, N) ::mezt48::ivic_calls::Name{{}, N}
#define MEZT48_IVIC_KIND_OUT(T, N) ::mezt48::ivic_calls::Out<T>(N, #N)
#define MEZT48_IVIC_KIND_INOUT(T, N) ::mezt48::ivic_calls::InOut<T>(N, #N)
#define MEZT48_IVIC_KIND_ARRAY_IN(T, N) ::mezt48::ivic_calls::ArrayIn<T>{{}, N##BufferSize, N}
// N is pasted to match the names the parameter list declares: for Values, ValuesBufferSize and
// ValuesActualSize, with the adjacent literals joining to "ValuesActualSize".
#define MEZT48_IVIC_KIND_ARRAY_OUT(T, N) \
  ::mezt48::ivic_calls::ArrayOut<T>(N##BufferSize, N, #N, N##ActualSize, #N "ActualSize")
#define MEZT48_IVIC_KIND_REQUIRED_ARRAY_OUT(T, N) \
  ::mezt48::ivic_calls::RequiredArrayOut<T>(N##BufferSize, N, #N, N##ActualSize, #N "ActualSize")
// __func__ must expand directly in the exported function's body to give its name; inside a lambda
// it would differ.
#define MEZT48_IVIC_KIND_REMOVED_ARRAY_OUT(T, N) \
  ::mezt48::ivic_calls::RemovedArrayOut<T>(Vi, __func__, N##BufferSize, N, #N, N##ActualSize, #N "ActualSize")
#define MEZT48_IVIC_KIND_STRING_OUT(T, N) ::mezt48::ivic_calls::StringOut{{}, BufferSize, N}
// N[256] is really a pointer parameter, so sizeof cannot give the size; 256 must match the
// declaration in ivic/export_shapes.h.
#define MEZT48_IVIC_KIND_TEXT256(T, N) ::mezt48::ivic_calls::StringOut{{}, 256, N}
#define MEZT48_IVIC_KIND_BYTES_OUT(T, N) ::mezt48::ivic_calls::BytesOut(Count, N, ReturnCount)
#define MEZT48_IVIC_KIND_BYTES_IN(T, N) ::mezt48::ivic_calls::BytesIn(Count, N, ReturnCount)

// Each group brings its own leading comma, so a row without groups still gives a valid call with
// Vi alone.
#define MEZT48_IVIC_CALL(Name, Interface, Method, ...)                                            \
  ViStatus mezt48_##Name(ViSession Vi MEZT48_IVIC_PARAMS(__VA_ARGS__)) {                          \
    return ::mezt48::IviCCall<&Interface::Method>(Vi MEZT48_IVIC_FOR_EACH(MEZT48_IVIC_KIND, __VA_ARGS__)); \
  }
#define MEZT48_IVIC_STEP_CALL(Name, Method, ...)                                                     \
  ViStatus mezt48_##Name(ViSession Vi, ViConstString RepCapIdentifier MEZT48_IVIC_PARAMS(__VA_ARGS__)) { \
    return ::mezt48::IviCStepCall<&IMelcaroZt48Step::Method>(                                        \
        Vi, RepCapIdentifier MEZT48_IVIC_FOR_EACH(MEZT48_IVIC_KIND, __VA_ARGS__));                   \
  }
#include "ivic/functions.def"
