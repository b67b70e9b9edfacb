// The golden lines of the Step members (tests/members/golden.h): each line
// names its Step, whose number the commands carry.
#pragma once

#include "members/golden.h"

namespace mezt48::test {

// clang-format off
inline const std::vector<GoldenCase> kStepGolden = {
    {.member = "IMelcaroZt48Step.SetRouteTerminal", .step = 3, .in = {"5", "1"}, .sent = {"PROG:STEP3:TERM 202,HIGH"},
     .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Step.SetRouteTerminal", .step = 100, .in = {"15", "2"}, .sent = {"PROG:STEP100:TERM 404,OPEN"}},
    // NotConnected has no keyword: the terminal goes out empty.
    {.member = "IMelcaroZt48Step.SetRouteTerminal", .step = 1, .in = {"16", "0"}, .sent = {"PROG:STEP1:TERM ,LOW"}},
    {.member = "IMelcaroZt48Step.put_Condition", .step = 7, .in = {"1"}, .sent = {"PROG:STEP7:COND FAUL"},
     .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Step.get_Condition", .step = 7, .sent = {"PROG:STEP7:COND?"}, .replies = {"NORM"}, .out = {"0"},
     .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Step.get_Condition", .step = 100, .sent = {"PROG:STEP100:COND?"}, .replies = {"FAUL"},
     .out = {"1"}},
};
// clang-format on

}  // namespace mezt48::test
