// The repeated-capability selector as text: which instance names a selector
// such as "Step3", "Step1,Step4", "[Step1,Step4]", "Step1-Step5" or
// "A1:[B1,B2]" gives, in order. A pure function of the text (no session, no
// driver), so that it can be tested and fuzzed on its own.
//
// Grammar:
//   - the text is cut at ':' into levels (empty pieces are skipped); each
//     level text, trimmed of white space, is a list, or a group when it is
//     enclosed in '[' ']';
//   - a list is cut at ',' into items (empty pieces are skipped); an item is
//     a name of letters, digits, '_' and '!', or a range "Name<n>-Name<m>"
//     (names of letters, '_' and '!'), with blanks or tabs allowed around
//     it and around the '-';
//   - a comma outside a group ends one complete selector and starts the
//     next, so it binds more loosely than ':' ("A1:B1,A2:B2" names A1:B1 and
//     A2:B2); every complete selector names each combination of one name per
//     level, the first level varying slowest, and all of them must have the
//     same number of levels;
//   - a range's end name must agree, in any case, with the beginning of its
//     start name, and its end number must not be below its start number; it
//     names the start name followed by each number in turn ("step01-STEP03"
//     gives step1, step2, step3); numbers above 2147483647 count as that;
//   - no instance may be named twice (the levels of a name joined with ':'
//     and compared case-sensitively);
//   - a selector names at most kMaxSelectorNames instances: a larger range or
//     combination fails as an invalid range, before any name is made;
//   - a name has at most kMaxSelectorLevels levels: more fail as an invalid
//     number of levels (so that a long text cannot make every name long).
// The empty text names one instance, the empty name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/ivic_types.h"

namespace mezt48 {

// A selector error: the status of the status table and the selector's own
// text, which is not that table's.
struct SelectorError {
  ViStatus status;
  const char* text;
};
inline constexpr SelectorError kSelectorInconsistentLevels{
    static_cast<ViStatus>(0xBFFA0063u),
    "Invalid or inconsistent number of levels specified in repeated capability selector."};
inline constexpr SelectorError kSelectorInvalidRange{static_cast<ViStatus>(0xBFFA0064u),
                                                     "Invalid range specified in repeated capability selector."};
inline constexpr SelectorError kSelectorBadlyFormed{static_cast<ViStatus>(0xBFFA0066u),
                                                    "The repeated capability selector is badly-formed."};

inline constexpr std::size_t kMaxSelectorNames = 1000;
inline constexpr std::size_t kMaxSelectorLevels = 16;

// What a selector names: status 0 and the instance names in order (each the
// list of its level names), or a selector error and no names.
struct SelectorParse {
  ViStatus status = VI_SUCCESS;
  const char* text = nullptr;  // the error's text
  std::vector<std::vector<std::string>> names;
};

// Parses `selector`; `allowRange` admits ranges (a range is badly formed
// without it).
SelectorParse ParseSelector(std::string_view selector, bool allowRange);

}  // namespace mezt48
