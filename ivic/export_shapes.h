// The shapes of the typed attribute exports, shared by their definitions
// (ivic/typed_exports.cpp) and the generator of mezt48.h, so that both
// spell every parameter list the same way.
//
// An accessor kind gives its exports one of three forms:
//   NONE      no export (a missing getter or setter);
//   BARE      mezt48_Get<Name>(Vi, <get parameters>) and
//             mezt48_Set<Name>(Vi, <set parameters>), selector VI_NULL;
//   SELECTOR  the same with the caller's selector (ViConstString
//             RepCapIdentifier) after Vi, passed on.
#pragma once

#define MEZT48_IVIC_EXPORT_FORM_NONE NONE
#define MEZT48_IVIC_EXPORT_FORM_PLAIN BARE
#define MEZT48_IVIC_EXPORT_FORM_PLAIN_NO_SESSION BARE
#define MEZT48_IVIC_EXPORT_FORM_PLAIN_LATE_CHECK BARE
#define MEZT48_IVIC_EXPORT_FORM_STRING BARE
#define MEZT48_IVIC_EXPORT_FORM_REMOVED_STRING BARE
#define MEZT48_IVIC_EXPORT_FORM_INHERENT_STRING BARE
#define MEZT48_IVIC_EXPORT_FORM_INHERENT_STRING_NO_SESSION BARE
#define MEZT48_IVIC_EXPORT_FORM_PREFIX BARE
#define MEZT48_IVIC_EXPORT_FORM_STEP SELECTOR

// Parameters after the session (and the selector) by C type, and the
// arguments that pass them on to the typed attribute function (ViSession
// serves the typed attribute functions only: no attribute has that type).
#define MEZT48_IVIC_GET_PARAMS_ViInt32 ViInt32* AttributeValue
#define MEZT48_IVIC_GET_PARAMS_ViReal64 ViReal64* AttributeValue
#define MEZT48_IVIC_GET_PARAMS_ViBoolean ViBoolean* AttributeValue
#define MEZT48_IVIC_GET_PARAMS_ViString ViInt32 BufferSize, ViChar AttributeValue[]
#define MEZT48_IVIC_GET_PARAMS_ViSession ViSession* AttributeValue
#define MEZT48_IVIC_GET_ARGS_ViInt32 AttributeValue
#define MEZT48_IVIC_GET_ARGS_ViReal64 AttributeValue
#define MEZT48_IVIC_GET_ARGS_ViBoolean AttributeValue
#define MEZT48_IVIC_GET_ARGS_ViString BufferSize, AttributeValue
#define MEZT48_IVIC_GET_ARGS_ViSession AttributeValue
#define MEZT48_IVIC_SET_PARAMS_ViInt32 ViInt32 AttributeValue
#define MEZT48_IVIC_SET_PARAMS_ViReal64 ViReal64 AttributeValue
#define MEZT48_IVIC_SET_PARAMS_ViBoolean ViBoolean AttributeValue
#define MEZT48_IVIC_SET_PARAMS_ViString ViConstString AttributeValue
#define MEZT48_IVIC_SET_PARAMS_ViSession ViSession AttributeValue
#define MEZT48_IVIC_SET_ARGS AttributeValue
#define MEZT48_IVIC_SELECTOR_PARAM ViConstString RepCapIdentifier

// The name of a row's Set export: its SetName column when the row has one,
// else its Name. MEZT48_IVIC_SET_NAME(Terminal) is Terminal,
// MEZT48_IVIC_SET_NAME(Terminal, Terminal4) is Terminal4.
#define MEZT48_IVIC_SET_NAME(Name, ...) MEZT48_IVIC_FIRST_(__VA_ARGS__ __VA_OPT__(, ) Name)
#define MEZT48_IVIC_FIRST_(First, ...) First

// Text of a macro's expansion, commas included.
#define MEZT48_IVIC_TEXT(...) MEZT48_IVIC_TEXT_(__VA_ARGS__)
#define MEZT48_IVIC_TEXT_(...) #__VA_ARGS__
#define MEZT48_IVIC_CAT(a, b) MEZT48_IVIC_CAT_(a, b)
#define MEZT48_IVIC_CAT_(a, b) a##b

// --- Function rows (ivic/functions.def) -------------------------------------
//
// A function row lists its parameters as (Kind, Type, Name) groups; each
// kind stands for one or a few C parameters and for the COM arguments that
// ivic/calls.h makes of them:
//
//   (VALUE, T, N)       T N: a value passed on unchanged (an enumeration as
//                       its number, a ViBoolean as VARIANT_TRUE or VARIANT_FALSE)
//   (RESERVED, T, N)    T N: a parameter that is never read
//   (NAME, _, N)        ViConstString N: a narrow string passed as a BSTR (null: a null BSTR)
//   (OUT, T, N)         T* N: a result; null is refused ("Parameter N is VI_NULL.");
//                       written only when the status is not negative
//   (INOUT, T, N)       T* N: the same, and the COM call starts from the caller's value
//   (ARRAY_IN, T, N)    ViInt32 NBufferSize, const T N[]: a vector of NBufferSize elements
//                       (a null array passes a null SAFEARRAY)
//   (ARRAY_OUT, T, N)   ViInt32 NBufferSize, T N[], ViInt32* NActualSize: the array-return
//                       rule; null NActualSize refused
//   (REQUIRED_ARRAY_OUT, T, N)  ARRAY_OUT whose null N is refused too, before
//                       anything goes out ("Parameter N is VI_NULL."): a list the
//                       tester measures for the call (MeasAll, ReadAll, FetchAll)
//   (REMOVED_ARRAY_OUT, T, N)  ARRAY_OUT of a list that the instrument forgets once
//                       sent: what the caller's array did not take whole is kept for the
//                       function's next call, which hands it out without asking the
//                       instrument (IviCKeptReply, ivic/ivic.h)
//   (STRING_OUT, _, N)  ViInt32 BufferSize, ViChar N[]: the string-return rule
//   (TEXT256, _, N)     ViChar N[256]: the same with a buffer of 256 bytes
//   (BYTES_OUT, _, N)   ViInt64 Count, ViByte N[], ViInt64* ReturnCount: one response,
//                       at most Count bytes of it (a negative Count is refused, nothing
//                       read); ReturnCount the bytes delivered, 0 where the call fails
//   (BYTES_IN, _, N)    ViInt64 Count, const ViByte N[], ViInt64* ReturnCount: Count
//                       bytes written (at most 2^31 - 1), the count written returned,
//                       where the call fails the bytes that went out (0 before the write)

#define MEZT48_IVIC_FOR_EACH(F, ...) \
  MEZT48_IVIC_CAT(MEZT48_IVIC_FOR_EACH_, MEZT48_IVIC_NARGS(__VA_ARGS__))(F, __VA_ARGS__)
#define MEZT48_IVIC_NARGS(...) MEZT48_IVIC_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define MEZT48_IVIC_NARGS_(a1, a2, a3, a4, a5, a6, n, ...) n
#define MEZT48_IVIC_FOR_EACH_0(F, ...)
#define MEZT48_IVIC_FOR_EACH_1(F, a) , F(a)
#define MEZT48_IVIC_FOR_EACH_2(F, a, ...) , F(a) MEZT48_IVIC_FOR_EACH_1(F, __VA_ARGS__)
#define MEZT48_IVIC_FOR_EACH_3(F, a, ...) , F(a) MEZT48_IVIC_FOR_EACH_2(F, __VA_ARGS__)
#define MEZT48_IVIC_FOR_EACH_4(F, a, ...) , F(a) MEZT48_IVIC_FOR_EACH_3(F, __VA_ARGS__)
#define MEZT48_IVIC_FOR_EACH_5(F, a, ...) , F(a) MEZT48_IVIC_FOR_EACH_4(F, __VA_ARGS__)
#define MEZT48_IVIC_FOR_EACH_6(F, a, ...) , F(a) MEZT48_IVIC_FOR_EACH_5(F, __VA_ARGS__)

// The C parameters of a row after the session (each with a leading comma).
#define MEZT48_IVIC_PARAMS(...) MEZT48_IVIC_FOR_EACH(MEZT48_IVIC_PARAM_DECL, __VA_ARGS__)
#define MEZT48_IVIC_PARAM_DECL(p) MEZT48_IVIC_PARAM_DECL_ p
#define MEZT48_IVIC_PARAM_DECL_(Kind, T, N) MEZT48_IVIC_DECL_##Kind(T, N)
#define MEZT48_IVIC_DECL_VALUE(T, N) T N
#define MEZT48_IVIC_DECL_RESERVED(T, N) T N
#define MEZT48_IVIC_DECL_NAME(T, N) ViConstString N
#define MEZT48_IVIC_DECL_OUT(T, N) T* N
#define MEZT48_IVIC_DECL_INOUT(T, N) T* N
#define MEZT48_IVIC_DECL_ARRAY_IN(T, N) ViInt32 N##BufferSize, const T N[]
#define MEZT48_IVIC_DECL_ARRAY_OUT(T, N) ViInt32 N##BufferSize, T N[], ViInt32* N##ActualSize
#define MEZT48_IVIC_DECL_REQUIRED_ARRAY_OUT(T, N) MEZT48_IVIC_DECL_ARRAY_OUT(T, N)
#define MEZT48_IVIC_DECL_REMOVED_ARRAY_OUT(T, N) MEZT48_IVIC_DECL_ARRAY_OUT(T, N)
#define MEZT48_IVIC_DECL_STRING_OUT(T, N) ViInt32 BufferSize, ViChar N[]
#define MEZT48_IVIC_DECL_TEXT256(T, N) ViChar N[256]
#define MEZT48_IVIC_DECL_BYTES_OUT(T, N) ViInt64 Count, ViByte N[], ViInt64* ReturnCount
#define MEZT48_IVIC_DECL_BYTES_IN(T, N) ViInt64 Count, const ViByte N[], ViInt64* ReturnCount
