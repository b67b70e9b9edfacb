// The golden lines of the general instrument interfaces (tests/members/golden.h).
#pragma once

#include "members/golden.h"

namespace mezt48::test {

// clang-format off
inline const std::vector<GoldenCase> kGeneralGolden = {
    // Data: the format as keywords joined by commas, the logger's size and fill.
    {.member = "IMelcaroZt48Data.SetDataFormat", .in = {"0,1,2"}, .sent = {"DATA:FORM VOLT,CURR,ETIM"},
     .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Data.SetDataFormat", .in = {"8,3"}, .sent = {"DATA:FORM VAR,CRE"}},
    {.member = "IMelcaroZt48Data.GetDataFormat", .sent = {"DATA:FORM?"}, .replies = {"CIM,RES"}, .out = {"4,5"},
     .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Data.GetDataFormat", .in = {"7,7,7"}, .sent = {"DATA:FORM?"}, .replies = {"COUL"},
     .out = {"6"}},
    {.member = "IMelcaroZt48Data.put_BufferSize", .in = {"500"}, .sent = {"DATA:BSIZ 500"}, .simulated = ""},
    {.member = "IMelcaroZt48Data.get_BufferSize", .sent = {"DATA:BSIZ?"}, .replies = {"1000"}, .out = {"1000"},
     .simulated = "0"},
    {.member = "IMelcaroZt48Data.get_Point", .sent = {"DATA:POIN?"}, .replies = {"12"}, .out = {"12"}, .simulated = "0"},
};
// clang-format on

}  // namespace mezt48::test
