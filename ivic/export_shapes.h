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
#define MEZT48_IVIC_EXPORT_FORM_INHERENT_STRING BARE
#define MEZT48_IVIC_EXPORT_FORM_INHERENT_STRING_NO_SESSION BARE
#define MEZT48_IVIC_EXPORT_FORM_PREFIX BARE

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

// Text of a macro's expansion, commas included.
#define MEZT48_IVIC_TEXT(...) MEZT48_IVIC_TEXT_(__VA_ARGS__)
#define MEZT48_IVIC_TEXT_(...) #__VA_ARGS__
#define MEZT48_IVIC_CAT(a, b) MEZT48_IVIC_CAT_(a, b)
#define MEZT48_IVIC_CAT_(a, b) a##b
