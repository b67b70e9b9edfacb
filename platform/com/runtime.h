// Internals shared by the parts of the COM runtime library.
#pragma once

#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48::com {

// Records the description of a failure for ComRuntimeErrorText().
void SetError(std::string text);

// Whether the calling thread may use COM: it is in an apartment, or some
// thread of the process is in the multithreaded apartment.
bool ThreadMayUseCom();

// The registry's HRESULT for a registry error code: REGDB_E_READREGDB for a
// damaged or unreadable hive, HRESULT_FROM_WIN32 otherwise.
HRESULT HresultFromRegistry(LONG code);

// Text of a GUID in registry form, "{...}".
std::string GuidText(REFGUID guid);

// ASCII case-insensitive comparison of names.
bool EqualNoCase(std::string_view a, std::string_view b);
std::string FoldCase(std::string_view text);

// A copy of UTF-8 text in task memory as UTF-16; null when memory runs out.
LPOLESTR TaskMemString(std::string_view utf8);

}  // namespace mezt48::com
