// Internals shared by the parts of the COM runtime library.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48::com {

// Records the description of a failure for ComRuntimeErrorText(); where
// no memory is left to keep it, a text saying so stands in its place.
void SetError(std::string text) noexcept;
// Records a text that takes no memory (a string literal), for a failure
// that memory ran out for.
void SetErrorLiteral(const char* text) noexcept;
// The thread's text, as ComRuntimeErrorText() gives it.
std::string ErrorText();

// Runs the body of a function of the runtime: memory running out gives
// E_OUTOFMEMORY, with a text that says so, and no exception leaves.
template <class Body>
HRESULT GuardedCall(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetErrorLiteral("not enough memory for the call");
    return E_OUTOFMEMORY;
  }
}

// Whether a registry call failed for memory (its text says so already).
inline bool OutOfMemory(LONG rc) { return rc == static_cast<LONG>(ERROR_OUTOFMEMORY); }

// Whether the calling thread may use COM: it is in an apartment, or some
// thread of the process is in the multithreaded apartment.
bool ThreadMayUseCom();

// The registry's HRESULT for a registry error code: REGDB_E_READREGDB for a
// damaged or unreadable hive, HRESULT_FROM_WIN32 otherwise.
HRESULT HresultFromRegistry(LONG code);

// REGDB_E_READREGDB for a hive that is damaged or cannot be read, whose
// text (the runtime's, as ComRuntimeErrorText gives it: the file, and for a
// damaged one the line and the fault) also becomes the thread's COM error
// information, so that a program that creates an object reads why as it
// reads the description of any other failure.
HRESULT RegistryUnreadable();

// Text of a GUID in registry form, "{...}".
std::string GuidText(REFGUID guid);

// ASCII case-insensitive comparison of names (inline, so that the hive's
// text form compiles alone into its fuzz target).
inline std::string FoldCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A copy of UTF-8 text in task memory as UTF-16; null when memory runs out.
LPOLESTR TaskMemString(std::string_view utf8);

}  // namespace mezt48::com

namespace mezt48::com {

// The class objects of the runtime's own classes: S_OK with the object
// queried for `riid`, CLASS_E_CLASSNOTAVAILABLE for any other CLSID.
HRESULT GetBuiltinClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT GetGitClassObject(REFIID riid, void** object);
HRESULT GetCategoryManagerClassObject(REFIID riid, void** object);

// A class factory that makes objects with a function (no aggregation).
using CreateFunction = HRESULT (*)(REFIID riid, void** object);
HRESULT CreateFunctionFactory(CreateFunction create, REFIID riid, void** object);

// A shared library's exported function, loaded with dlopen and kept loaded;
// null with the dlopen or dlsym error in `error`.
void* LoadLibraryFunction(const std::string& path, const char* name, std::string* error, bool* loaded);

// %NAME% expanded from the environment; unknown names are left as they are.
std::string ExpandEnvironment(std::string_view text);

}  // namespace mezt48::com
