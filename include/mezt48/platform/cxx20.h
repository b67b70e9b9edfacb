// The C++ headers of mezt48 need C++20 (concepts, requires-clauses,
// char16_t strings as the COM layer uses them). Under an older standard,
// or in C, each of them stops the compiler at once with one error that
// says so, rather than a page of errors from the first construct the
// compiler does not know: a header that needs C++20 includes this first
// and compiles its body only where MEZT48_CXX_TOO_OLD is not defined.
//
// GCC and clang go on after #error (and clang's fatal #warning can be
// silenced with -w), but stop at a header they cannot find: the error is
// the include of a header whose name is the text, which no file has.
// Other compilers get the #error.
#ifndef MEZT48_CXX20_CHECKED
#define MEZT48_CXX20_CHECKED
#if !defined(__cplusplus) || __cplusplus < 202002L
#define MEZT48_CXX_TOO_OLD 1
#if defined(__GNUC__)
#include "the mezt48 C++ headers need C++20 or later: compile with -std=c++20 (the CMake target mezt48::mezt48 asks for it)"
#else
#error "the mezt48 C++ headers need C++20 or later: compile with -std=c++20 (the CMake target mezt48::mezt48 asks for it)"
#endif
#endif
#endif
