// The registry scripts of the library: the AppID script and the script of a
// class, run through the registrar. The class script is one text for both
// classes, with the class's names filled in as replacements.
#pragma once

#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48 {

// Replacements every script uses: APPID (the AppID in registry form),
// MODULE (the library's path) and MODULE_NAME (its file name).
inline constexpr std::string_view kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'MelcaroZt48Lib'
    '%MODULE_NAME%'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// Further replacements: PROGID, VIPROGID, DESCRIPTION, CLSID, LIBID.
inline constexpr std::string_view kClassScript = R"(
HKCR
{
  '%PROGID%' = s '%DESCRIPTION%'
  {
    CLSID = s '%CLSID%'
  }
  '%VIPROGID%' = s '%DESCRIPTION%'
  {
    CLSID = s '%CLSID%'
    CurVer = s '%PROGID%'
  }
  NoRemove CLSID
  {
    ForceRemove '%CLSID%' = s '%DESCRIPTION%'
    {
      val AppID = s '%APPID%'
      ProgID = s '%PROGID%'
      VersionIndependentProgID = s '%VIPROGID%'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '%LIBID%'
    }
  }
}
)";

// What the class script needs of one class.
struct ClassRegistration {
  const CLSID* clsid;
  const char* progId;
  const char* versionIndependentProgId;
  const char* description;
};

}  // namespace mezt48
