// The golden lines of IMelcaroZt48Program (tests/members/golden.h).
// Program names go out as string data: between double quotes, a double
// quote doubled, "%" as it is; a name with a control character is refused
// and nothing is sent, when simulating too (Selected and Name, which have a
// simulated form). OutputContinue runs on ZT4803LC, the one model its gate
// admits.
#pragma once

#include "members/golden.h"

namespace mezt48::test {

// clang-format off
inline constexpr GoldenCase kProgramGolden[] = {
    {.member = "IMelcaroZt48Program.Create", .in = {"P1"}, .sent = {"PROG:CRE \"P1\""}, .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Program.Create", .in = {"A\"B"}, .sent = {"PROG:CRE \"A\"\"B\""}},
    {.member = "IMelcaroZt48Program.Create", .in = {"\"quoted\""}, .sent = {"PROG:CRE \"\"\"quoted\"\"\""}},
    {.member = "IMelcaroZt48Program.Create", .in = {"50% %d %s"}, .sent = {"PROG:CRE \"50% %d %s\""}},
    {.member = "IMelcaroZt48Program.Create", .in = {"a;b,c 'd'"}, .sent = {"PROG:CRE \"a;b,c 'd'\""}},
    {.member = "IMelcaroZt48Program.Create", .in = {""}, .sent = {"PROG:CRE \"\""}},
    {.member = "IMelcaroZt48Program.Create", .in = {"<null>"}, .hr = E_INVALIDARG},
    {.member = "IMelcaroZt48Program.Create", .in = {"P1\"\nPROG:DEL \"P2"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'P1\"\\nPROG:DEL \"P2' for method 'Create', parameter 'Name'."},
    {.member = "IMelcaroZt48Program.Create", .in = {"tab\there"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'tab\\there' for method 'Create', parameter 'Name'."},
    {.member = "IMelcaroZt48Program.Create", .in = {"del\x7f"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'del\\x7F' for method 'Create', parameter 'Name'."},
    {.member = "IMelcaroZt48Program.Delete", .in = {"P1"}, .sent = {"PROG:DEL \"P1\""}, .simulated = kNotSimulated},
    {.member = "IMelcaroZt48Program.Delete", .in = {"say \"hi\""}, .sent = {"PROG:DEL \"say \"\"hi\"\"\""}},
    {.member = "IMelcaroZt48Program.Delete", .in = {"100%"}, .sent = {"PROG:DEL \"100%\""}},
    {.member = "IMelcaroZt48Program.Delete", .in = {""}, .sent = {"PROG:DEL \"\""}},
    {.member = "IMelcaroZt48Program.Delete", .in = {"<null>"}, .hr = E_INVALIDARG},
    {.member = "IMelcaroZt48Program.Delete", .in = {"\r"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '\\r' for method 'Delete', parameter 'Name'."},
    {.member = "IMelcaroZt48Program.Save", .sent = {"PROG:SAVE"}, .simulated = kNotSimulated},

    {.member = "IMelcaroZt48Program.put_IntervalTime", .in = {"0.5"}, .sent = {"PROG:INT:TIM 0.5"}},
    {.member = "IMelcaroZt48Program.put_IntervalTime", .in = {"2.5e-05"}, .sent = {"PROG:INT:TIM 2.5e-05"}},
    {.member = "IMelcaroZt48Program.get_IntervalTime", .sent = {"PROG:INT:TIM?"}, .replies = {"+1.50E+00"}, .out = {"1.5"}, .simulated = "0"},
    {.member = "IMelcaroZt48Program.put_FailContinue", .in = {"-1"}, .sent = {"PROG:FAIL:CONT 1"}},
    {.member = "IMelcaroZt48Program.put_FailContinue", .in = {"1"}, .sent = {"PROG:FAIL:CONT 1"}},
    {.member = "IMelcaroZt48Program.put_FailContinue", .in = {"0"}, .sent = {"PROG:FAIL:CONT 0"}},
    {.member = "IMelcaroZt48Program.put_FailContinue", .in = {"2"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '2' for method 'put_FailContinue', parameter 'nVal'."},
    {.member = "IMelcaroZt48Program.get_FailContinue", .sent = {"PROG:FAIL:CONT?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1"},
    {.member = "IMelcaroZt48Program.get_FailContinue", .sent = {"PROG:FAIL:CONT?"}, .replies = {"0"}, .out = {"0"}},
    {.member = "IMelcaroZt48Program.get_FailContinue", .sent = {"PROG:FAIL:CONT?"}, .replies = {"ON"}, .out = {"0"}, .hr = kUnexpectedResponseHr,
     .error = "MelcaroZt48: Unexpected response from the instrument.\r\nUnexpected value 'ON' for enum 'VARIANT_BOOL'."},

    // The list as the instrument gives it, and no list when simulating.
    {.member = "IMelcaroZt48Program.get_List", .sent = {"PROG:LIST?"}, .replies = {"\"P1\",\"A\"\"B\",\"C,D\""},
     .out = {"\"P1\",\"A\"\"B\",\"C,D\""}, .simulated = ""},
    {.member = "IMelcaroZt48Program.get_List", .sent = {"PROG:LIST?"}, .replies = {""}, .out = {""}},

    // The new name of the selected program; nothing happens when simulating.
    {.member = "IMelcaroZt48Program.put_Name", .in = {"New"}, .sent = {"PROG:REN \"New\""}, .simulated = ""},
    {.member = "IMelcaroZt48Program.put_Name", .in = {"A\"\"B"}, .sent = {"PROG:REN \"A\"\"\"\"B\""}},
    {.member = "IMelcaroZt48Program.put_Name", .in = {"%"}, .sent = {"PROG:REN \"%\""}},
    {.member = "IMelcaroZt48Program.put_Name", .in = {"<null>"}, .hr = E_INVALIDARG},
    {.member = "IMelcaroZt48Program.put_Name", .in = {"bell\a"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'bell\\x07' for method 'put_Name', parameter 'val'.",
     .simulated = kRefusedWhenSimulating},

    // Selected: the hooks send and read without a status poll.
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"P1"}, .sent = {"PROG \"P1\""}},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {""}, .sent = {"PROG \"\""}},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"<null>"}, .sent = {"PROG \"\""}},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"A\"B"}, .sent = {"PROG \"A\"\"B\""}},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"100% %n"}, .sent = {"PROG \"100% %n\""}},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"two\nlines"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'two\\nlines' for method 'put_Selected', parameter 'val'.",
     .simulated = kRefusedWhenSimulating},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"tab\there;"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value 'tab\\there;' for method 'put_Selected', parameter 'val'.",
     .simulated = kRefusedWhenSimulating},
    {.member = "IMelcaroZt48Program.put_Selected", .in = {"a;b"}, .sent = {"PROG \"a;b\""}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"P1\""}, .out = {"P1"}, .simulated = ""},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"P1\",12"}, .out = {"P1"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"A\"\"B\""}, .out = {"A\"B"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"C,D\",3"}, .out = {"C,D"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"100%\""}, .out = {"100%"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"P1"}, .out = {"P1"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"P1,12"}, .out = {"P1"}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\"\""}, .out = {""}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {"\""}, .out = {""}},
    {.member = "IMelcaroZt48Program.get_Selected", .sent = {"PROG?"}, .replies = {""}, .out = {""}},

    // OutputContinue: "ON"/"OFF" written, "1"/"0" also read.
    {.member = "IMelcaroZt48Program.put_OutputContinue", .in = {"-1"}, .sent = {"PROG:OUTP:CONT ON"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.put_OutputContinue", .in = {"1"}, .sent = {"PROG:OUTP:CONT ON"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.put_OutputContinue", .in = {"0"}, .sent = {"PROG:OUTP:CONT OFF"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.put_OutputContinue", .in = {"3"}, .hr = kInvalidValueHr,
     .error = "MelcaroZt48: Invalid value '3' for method 'put_OutputContinue', parameter 'nVal'.", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.get_OutputContinue", .sent = {"PROG:OUTP:CONT?"}, .replies = {"1"}, .out = {"-1"}, .simulated = "-1", .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.get_OutputContinue", .sent = {"PROG:OUTP:CONT?"}, .replies = {"ON"}, .out = {"-1"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.get_OutputContinue", .sent = {"PROG:OUTP:CONT?"}, .replies = {"OFF"}, .out = {"0"}, .model = "ZT4803LC"},
    {.member = "IMelcaroZt48Program.get_OutputContinue", .sent = {"PROG:OUTP:CONT?"}, .replies = {"0"}, .out = {"0"}, .model = "ZT4803LC"},
};
// clang-format on

}  // namespace mezt48::test
