// Registrar: runs a registration script against the registry, to register
// (write the keys) or to unregister (remove them again).
//
// Script syntax. Tokens are separated by white space; '//' starts a comment
// that runs to the end of the line (at the start of a token):
//
//   script  := { root '{' { key } '}' }
//   root    := HKCR | HKCU | HKLM
//            | HKEY_CLASSES_ROOT | HKEY_CURRENT_USER | HKEY_LOCAL_MACHINE
//   key     := [ NoRemove | ForceRemove | Delete ] name [ '=' value ]
//              [ '{' { key | named } '}' ]
//   named   := val name '=' value
//   value   := s string            REG_SZ
//            | e string            REG_EXPAND_SZ
//            | d string            REG_DWORD: decimal, or hex with 0x
//            | b string            REG_BINARY: pairs of hex digits
//   name    := word | string
//   string  := '...'               a quote inside is written ''
//   word    := a run of characters other than white space, '=' and '''
//              ({xxxxxxxx-...} is a word; '{' and '}' alone are braces)
//
// Keywords (root names, NoRemove, ForceRemove, Delete, val, s, e, d, b) are
// matched ignoring case. A word or string may contain replacements %NAME%,
// replaced by the value given with AddReplacement (names ignore case); %%
// is a single '%'. An unknown replacement is an error.
//
// Registration: every key is created (or opened) and its default value and
// named values are written; a ForceRemove key is first deleted with all its
// subkeys; a Delete key is deleted with all its subkeys and nothing is
// written.
// Unregistration: a ForceRemove key is deleted with all its subkeys; a
// NoRemove key stays, with its own values, while its subkeys are handled by
// their own marks; a plain key has its subkeys handled first, then is
// deleted when no subkeys remain (subkeys that the script does not name,
// written by someone else, keep it; the values the script wrote are removed
// from it then); Delete keys are left alone. Keys that are missing are
// skipped.
//
// Per-user mode: HKCR in a script means HKEY_CURRENT_USER\Software\Classes.
// Otherwise HKCR means HKEY_LOCAL_MACHINE\Software\Classes (the machine part
// of the merged view), so that machine-wide registration never lands in the
// user part. HKCU and HKLM always mean themselves.
//
// The whole script is parsed before anything is written: a syntax error or
// an unknown replacement changes nothing and returns DISP_E_EXCEPTION. The
// changes of one run are written as one registry batch. A registry failure
// stops the run at that point (what was already done stays) and returns
// HRESULT_FROM_WIN32 of the registry's code; memory running out abandons
// the batch instead (nothing of the run is written) and returns
// E_OUTOFMEMORY. ErrorText() and
// mezt48::ComRuntimeErrorText() describe every failure, with the script's
// line number for syntax errors.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mezt48/platform/types.h"

namespace mezt48 {

class MEZT48_PLATFORM_CXX_API Registrar {
 public:
  Registrar() = default;

  // Adds or replaces the replacement %name%.
  void AddReplacement(std::string_view name, std::string_view value);
  // Sets MODULE to the full path of the library that contains `address`
  // (ModuleFileName); E_FAIL when it cannot be found.
  HRESULT AddModuleReplacement(const void* address);
  void ClearReplacements();
  // Per-user mode (see above); off at first.
  void SetPerUser(bool perUser) { perUser_ = perUser; }
  bool PerUser() const { return perUser_; }

  HRESULT Register(std::string_view script);
  HRESULT Unregister(std::string_view script);

  // Text of the last failure of this registrar; empty after a success.
  // Where the run ran out of memory, a text that says so, which takes no
  // memory of its own.
  const std::string& ErrorText() const;

 private:
  HRESULT Run(std::string_view script, bool registering);
  HRESULT RunOutOfMemory() noexcept;

  std::vector<std::pair<std::string, std::string>> replacements_;
  bool perUser_ = false;
  std::string error_;
  bool outOfMemory_ = false;  // the last run ran out of memory
};

}  // namespace mezt48
