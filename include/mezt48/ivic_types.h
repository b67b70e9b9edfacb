/* The IVI-C types of the C interface: fixed-width integers, Booleans,
 * strings, sessions and statuses, as C programs (and Python ctypes) see
 * them. Plain C99; C++ includes it as it is.
 *
 * ViInt32 is 32 bits wide everywhere (it is not C's long), ViBoolean is 16
 * bits (VI_TRUE is 1), narrow strings are NUL-terminated UTF-8. */
#ifndef MEZT48_IVIC_TYPES_H
#define MEZT48_IVIC_TYPES_H

#include <stdint.h>

typedef int8_t ViInt8;
typedef uint8_t ViUInt8;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef int64_t ViInt64;
typedef uint64_t ViUInt64;
typedef float ViReal32;
typedef double ViReal64;
typedef ViUInt16 ViBoolean;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;

typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;

typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;

typedef ViInt32* ViPInt32;
typedef ViReal64* ViPReal64;
typedef ViBoolean* ViPBoolean;
typedef ViSession* ViPSession;
typedef ViStatus* ViPStatus;

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)
#define VI_SUCCESS ((ViStatus)0)

#endif /* MEZT48_IVIC_TYPES_H */
