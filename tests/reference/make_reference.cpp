// Writes the reference of the C interface, the pages of docs/reference, from
// the rows the driver is built from: the attribute rows (one page per
// interface group, one file of ivic/attributes/ each), the function rows
// (ivic/functions.def), the notes for C users (ivic/header_notes.def) and
// the statuses (ivic/status.def), as mezt48.h reads them
// (ivic/header/c_rows.h); and, for the COM member behind each, what the
// driver itself holds: the member descriptors of the member rows (command,
// simulated form, model gate, the quantity a real number is), the
// MEZT48_SENDS rows of the members whose hooks make their own exchanges
// (core/member_sends.h, with the constants those hooks send, whether the
// status poll follows each message and what the member does when
// simulating), the attribute table (the values a ViInt32 setter takes),
// the keyword catalogue (the tester's keyword of each value) and the
// quantities (core/quantities.h: the unit of a real number and of a kind
// of measured value), so that no page can say other than the driver does.
// Besides the pages of entries it writes the index of every name
// (README.md, with what a failed call returns) and the index by command
// header (commands.md), with the queries a socket or serial session sends
// by itself (platform/ieee4882_queries.h).
//
//   mezt48_make_reference --write DIR           writes the pages into DIR
//   mezt48_make_reference --check DIR BUILD_DIR exit 1 when a page of DIR
//       differs from what the rows give (or is missing, or is no longer
//       made), naming the build target that writes them
//
// Fails (exit status 1) on a row it cannot describe: an attribute or
// function whose COM member the member rows lack, a member with a hook of
// its own and no MEZT48_SENDS row, a status name that ivic/status.def does
// not have, a message with a <value> that no command template formats, a
// page without a title; and on a text of the rows or a note that says in
// words of its own what a column says (the status poll following, a
// number's format, a unit).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "core/common_commands.h"
#include "core/entry_frame.h"
#include "core/member_sends.h"
#include "core/member_table.h"
#include "core/quantities.h"
#include "ivic/attribute_table.h"
#include "ivic/header/c_rows.h"
#include "platform/ieee4882_queries.h"
#include "tables/enum_catalogue.h"
#include "tables/enums.h"

namespace {

using namespace mezt48;
using namespace mezt48::c_rows;
namespace fs = std::filesystem;

struct Fault {
  bool any = false;
  void operator()(const std::string& what) {
    std::cerr << "mezt48_make_reference: " << what << "\n";
    any = true;
  }
};
Fault fault;

// The Boolean tables, each the keywords of its rows 1, -1 and 0: the
// reference tries every keyword of them on a Boolean member's table to say
// which replies read as true and which as false.
const std::vector<std::vector<std::vector<std::string>>> kBoolTables = {
#define MEZT48_BOOL_TABLE(Set, ...) {__VA_ARGS__},
#include "tables/bool_keywords.def"
};
std::vector<std::string> BoolKeywords() {
  std::vector<std::string> out;
  for (const auto& table : kBoolTables)
    for (const auto& row : table)
      for (const std::string& keyword : row)
        if (std::find(out.begin(), out.end(), keyword) == out.end()) out.push_back(keyword);
  return out;
}

// The pages of the interface groups: the file of a group's attribute rows
// gives its page and the title below.
struct GroupTitle {
  const char* rows;  // the row file's name without ".def"
  const char* title;
};
constexpr GroupTitle kGroupTitles[] = {
    {"inherent", "IVI inherent attributes"},
    {"general", "General instrument attributes"},
    {"source", "Source attributes"},
    {"sense", "Withstand and insulation sense attributes"},
    {"sense_leakage", "Leakage, discharge and meter sense attributes"},
    {"step", "Step attributes"},
    {"calculate", "Calculate attributes"},
    {"program", "Program attributes"},
};

constexpr const char* kFunctionsPage = "functions.md";
constexpr const char* kIndexPage = "README.md";
constexpr const char* kCommandsPage = "commands.md";
// Where every entry's failures line links.
constexpr const char* kFailuresLink = "README.md#failures";

// ---------------------------------------------------------------------------
// Markdown

std::string Code(std::string_view text) {
  // A code span holds no line end; one with a backtick needs a longer fence.
  std::string flat;
  for (char c : text) flat += (c == '\n' || c == '\r') ? ' ' : c;
  const bool tick = flat.find('`') != std::string::npos;
  return tick ? "`` " + flat + " ``" : "`" + flat + "`";
}

// Text of the rows as prose: the characters that Markdown would take for
// markup are escaped (an underscore inside a word is none, so the C names
// stay as they are, searchable in the page's source too).
std::string Prose(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') c = ' ';
    if (c == '*' || c == '<' || c == '>' || c == '[' || c == ']' || c == '`' || c == '\\' || c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The anchor a heading gets: its text in lower case, code marks dropped,
// every character that is no letter, digit, blank, '-' or '_' dropped,
// blanks made '-' (tests/readme/check_links.py follows the same rule).
std::string Anchor(std::string_view heading) {
  std::string out;
  for (char c : heading) {
    c = AsciiToLower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    else if (c == ' ') out += '-';
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// The texts of the rows say nothing that other columns of the rows, or the
// code, say: whether the status poll follows a message (a MEZT48_SENDS
// row's kThenPoll or kNoPoll, the hook of a default row), the format a
// number is written with (the row's command template) or a unit (the row's
// quantity, core/quantities.h), so that a change of the rows can make no
// page say other than the driver does. Words that say one of them.
constexpr std::string_view kPollClaims[] = {"then the status poll", "status poll after", "no status poll",
                                            "status poll follows"};
// Each found in any form, inside a longer word too ("hexadecimal",
// "thousandths").
constexpr std::string_view kFormatClaims[] = {"decimal", "digit",     "significant", "thousandth", "hundredth",
                                              "tenth",   "exponent",  "precision",   "rounded"};
// Units in any form, beside those of core/quantities.h, which are found
// inside a longer word too ("milliseconds", "kilovolts"); and the symbols,
// found as words of their own.
constexpr std::string_view kUnitForms[] = {"amps", "millisecond", "microsecond", "nanosecond", "hz"};
constexpr std::string_view kUnitSymbols[] = {"ms", "µs", "kv", "mv", "ma", "µa", "mohm", "kohm", "mΩ", "kΩ", "Ω"};

// Whether `text` has `word` as a word of its own (`whole`) or as the start
// of one ("decimal" in "decimals").
bool HasWord(std::string_view text, std::string_view word, bool whole) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !letter(text[at - 1])) && (!whole || end == text.size() || !letter(text[end]))) return true;
  }
  return false;
}

// Faults where a text of the rows (`where` names it) says what a column
// says.
void CheckProse(const std::string& where, std::string_view text) {
  const std::string lower = AsciiLower(text);
  for (std::string_view claim : kPollClaims)
    if (lower.find(claim) != std::string::npos)
      fault(where + ": its text says \"" + std::string(claim) +
            "\"; whether the status poll follows is the row's kThenPoll or kNoPoll");
  for (std::string_view word : kFormatClaims)
    if (lower.find(word) != std::string::npos)
      fault(where + ": its text speaks of a number's format (\"" + std::string(word) +
            "\"); the format is the row's command template");
  auto unitFault = [&](std::string_view unit) {
    fault(where + ": its text gives a unit (\"" + std::string(unit) +
          "\"); a unit is the quantity of a row (core/quantities.h)");
  };
  for (const QuantityWord& q : kQuantityWords)
    for (std::string_view unit : {std::string_view(q.unit), q.oneUnit})
      if (lower.find(unit) != std::string::npos) unitFault(unit);
  for (std::string_view unit : kUnitForms)
    if (lower.find(unit) != std::string::npos) unitFault(unit);
  for (std::string_view symbol : kUnitSymbols)
    if (HasWord(lower, AsciiLower(symbol), true)) unitFault(symbol);
}

// ---------------------------------------------------------------------------
// Statuses

struct StatusRow {
  const char* name;
  unsigned long status;
};
constexpr StatusRow kStatuses[] = {
#define MEZT48_IVIC_STATUS(Name, status, text) {#Name, status},
#define MEZT48_IVIC_OWN_STATUS(Name, status, text) {#Name, status},
#include "ivic/status.def"
};

// The macro mezt48.h gives the status that the message or status `name`
// becomes: "InvalidValue" -> "MEZT48_ERROR_INVALID_VALUE".
std::string StatusMacro(std::string_view name) {
  for (const StatusRow& s : kStatuses)
    if (name == s.name)
      return std::string(s.status >= 0x80000000ul ? "MEZT48_ERROR_" : "MEZT48_WARN_") + UpperSnake(name);
  fault("no status " + std::string(name) + " in ivic/status.def");
  return std::string(name);
}

// ---------------------------------------------------------------------------
// Commands

// The text the tester receives for a command template: each conversion as
// what takes its place, "<n>" for the Step's number (the first "%d" of a
// Step member), "<keyword>" for an enumeration or Boolean, "<text>" for a
// string and "<value>" for a number. `value` tells whether a number took a
// place.
std::string Readable(std::string_view format, bool step, bool* value) {
  std::string out;
  bool stepNumber = step;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool named = false, list = false;
    while (j < format.size()) {
      const char c = format[j];
      if (c == '{') {
        const std::size_t close = format.find('}', j);
        if (close == std::string_view::npos) break;
        named = true;
        j = close + 1;
      } else if (c == ',') {
        list = true;
        ++j;
      } else if (c == '$') {
        j += 2;
      } else if (std::string_view("diouxXeEfgGsc").find(c) != std::string_view::npos) {
        break;
      } else {
        ++j;
      }
    }
    const char conversion = j < format.size() ? format[j] : 's';
    if (stepNumber && conversion == 'd') {
      out += "<n>";
      stepNumber = false;
    } else if (named) {
      out += list ? "<keyword>,<keyword>,..." : "<keyword>";
    } else if (conversion == 's') {
      out += "<text>";
    } else {
      out += "<value>";
      *value = true;
    }
    i = j;
  }
  return out;
}

// A command's header: the command up to its first blank, without the "?"
// of a query.
std::string HeaderOf(std::string_view readable) {
  std::string_view header = readable.substr(0, readable.find(' '));
  if (header.ends_with('?')) header.remove_suffix(1);
  return std::string(header);
}

// The headers of a message, each of its units' ("*RST;*OPC?": "*RST",
// "*OPC").
std::vector<std::string> HeadersOf(std::string_view readable) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t semicolon = readable.find(';');
    out.push_back(HeaderOf(readable.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) return out;
    readable.remove_prefix(semicolon + 1);
  }
}

// Whether a message asks for a reply: its last unit is a query.
bool IsQuery(std::string_view readable) {
  readable.remove_prefix(readable.rfind(';') == std::string_view::npos ? 0 : readable.rfind(';') + 1);
  return readable.substr(0, readable.find(' ')).ends_with('?');
}

bool IsStep(const MemberDesc& m) { return std::string_view(m.itf->className) == "MelcaroZt48Step"; }
const MemberSends* SendsOf(const MemberDesc& m) {
  const MemberSends* sends = FindMemberSends(m.itf->name, m.methodName);
  if (!sends) fault(std::string(m.itf->name) + "::" + m.methodName + " has a hook of its own and no MEZT48_SENDS row");
  return sends;
}

// What goes out on a call: the text of its Instrument line, the headers of
// the messages it sends and of those whose replies it answers from without
// sending them.
struct Exchange {
  std::string text;
  std::vector<std::string> headers;
  std::vector<std::string> answered;
};

// The headers of `message` that `headers` lacks; a message that is the
// caller's own (direct I/O: "<bytes>") has none.
void AddHeaders(std::vector<std::string>* headers, std::string_view message) {
  if (message.starts_with('<')) return;
  for (const std::string& header : HeadersOf(message))
    if (std::find(headers->begin(), headers->end(), header) == headers->end()) headers->push_back(header);
}

// Where a text of a member's MEZT48_SENDS row is: "Reset's MEZT48_SENDS row".
std::string RowName(const MemberDesc& m) {
  return std::string(m.itf->name) + "::" + m.methodName + "'s MEZT48_SENDS row";
}

// Whether a message of a MEZT48_SENDS row carries a number the hook
// formats with its row's command template: then the template is its
// format.
std::string FormatOfMessage(const MemberDesc& m, std::string_view message) {
  if (message.find("<value>") == std::string_view::npos) return "";
  bool value = false;
  if (m.command) Readable(m.command, IsStep(m), &value);
  if (!value) fault(RowName(m) + ": " + std::string(message) + " carries a <value> that no command template of the " +
                    "member formats");
  return value ? "format " + Code(m.command) : "";
}

// What a message's facts are, in parentheses after it: its format and
// whether the status poll follows it.
std::string MessageFacts(const MemberDesc& m, const SendsItem& item) {
  std::string facts = FormatOfMessage(m, item.text);
  const char* poll = item.poll == Poll::kThen ? "then the status poll" : "no status poll after it";
  return " (" + facts + (facts.empty() ? "" : "; ") + poll + ")";
}

// What one member sends: "asks `VOLT?`", "sends `VOLT <value>` (format
// `VOLT %0.15lg`)", or its MEZT48_SENDS row's messages, each with its
// format and whether the status poll follows; "sends nothing" for a member
// that talks to no instrument.
Exchange ExchangeOf(const MemberDesc& m) {
  Exchange out;
  if (HasHookOfItsOwn(m)) {
    const MemberSends* sends = SendsOf(m);
    if (!sends) return out;
    std::string notes;
    for (const SendsItem& item : sends->Items()) {
      if (item.when) CheckProse(RowName(m), item.when);
      const std::string when = item.when ? std::string(", ") + Prose(item.when) : "";
      switch (item.kind) {
        case SendsKind::Sends:
          out.text += std::string(out.text.empty() ? "" : "; ") + (IsQuery(item.text) ? "asks " : "sends ") +
                      Code(item.text) + MessageFacts(m, item) + when;
          AddHeaders(&out.headers, item.text);
          break;
        case SendsKind::AnswersFrom:
          notes += "it answers from the reply to " + Code(item.text) + " when the session opened" + when;
          AddHeaders(&out.answered, item.text);
          break;
        case SendsKind::Note: notes += std::string(notes.empty() ? "" : "; ") + Prose(item.when); break;
        case SendsKind::None:
        case SendsKind::Simulating:
        case SendsKind::SimulatedAnswer:
        case SendsKind::RefusedSimulating:
        case SendsKind::Fails: break;
      }
    }
    if (out.text.empty()) out.text = "sends nothing" + (notes.empty() ? std::string() : ": " + notes);
    else if (!notes.empty()) out.text += "; " + notes;
    return out;
  }
  if (!m.command) {
    out.text = "sends nothing";
    return out;
  }
  bool value = false;
  const std::string readable = Readable(m.command, IsStep(m), &value);
  AddHeaders(&out.headers, readable);
  out.text = std::string(m.readFormat ? "asks " : "sends ") + Code(readable);
  if (value) out.text += " (format " + Code(m.command) + ")";
  if (m.hook == &DefaultQueryNoPollHook) out.text += ", with no status poll after it (the tester answers by itself)";
  if (m.hook == &LatchedQueryHook)
    out.text += "; reading clears the register at the tester, and the events of a read whose status poll failed are "
                "kept for the next read";
  return out;
}

// The exchanges of a property's get and put (either may be null) or of a
// method, as one line after "Instrument: ", with its headers first:
// "header `VOLT`; reading asks `VOLT?`; writing sends ...", "nothing is
// sent: ...".
Exchange Exchanges(const MemberDesc* get, const MemberDesc* put) {
  Exchange out;
  std::string text;
  std::vector<Exchange> both;
  for (const MemberDesc* m : {get, put})
    if (m) both.push_back(ExchangeOf(*m));
  // A reading and a writing that both send nothing, for the same reason,
  // are said once.
  if (both.size() == 2 && both[0].text == both[1].text && both[0].text.starts_with("sends nothing"))
    both.pop_back();
  for (std::size_t i = 0; i < both.size(); ++i) {
    Exchange& one = both[i];
    if (both.size() == 1 && one.text.starts_with("sends nothing")) one.text = "nothing is sent" + one.text.substr(13);
    const std::string role = both.size() == 2 ? (i == 0 ? "reading " : "writing ") : "";
    text += (text.empty() ? "" : "; ") + role + one.text;
    for (const std::string& h : one.headers) AddHeaders(&out.headers, h);
    for (const std::string& h : one.answered) AddHeaders(&out.answered, h);
  }
  std::string headers;
  if (!out.headers.empty()) {
    headers = out.headers.size() == 1 ? "header " : "headers ";
    for (std::size_t i = 0; i < out.headers.size(); ++i) headers += (i ? ", " : "") + Code(out.headers[i]);
    headers += "; ";
  }
  out.text = headers + text;
  return out;
}

// ---------------------------------------------------------------------------
// Values and keywords

const ComEnumInfo* EnumNamed(std::string_view name) {
  for (const ComEnumInfo& e : ComEnumerations())
    if (name == e.name) return &e;
  return nullptr;
}

// "ArrayOf<MelcaroZt48DataFormatEnum>" -> "MelcaroZt48DataFormatEnum".
std::string_view ElementType(std::string_view typeText) {
  if (typeText.starts_with("ArrayOf<") && typeText.ends_with(">")) return typeText.substr(8, typeText.size() - 9);
  return typeText;
}

// The type a reader of the C++ header sees: a quantity's word is a double.
std::string_view ComType(std::string_view typeText) {
  const QuantityWord* q = FindQuantityWord(typeText);
  return q ? q->comType : typeText;
}

std::string EnumValueName(const ComEnumInfo& e, LONG value) {
  for (const ComEnumValue& v : e.values)
    if (v.value == value) return v.name;
  return std::to_string(value);
}

// Each value of an enumeration with the keyword of the member's table, as
// list items under `indent`, after a line that names the enumeration. A
// member whose hook formats its keywords without a table of its own takes
// the enumeration's first table, the one an empty member key selects.
// `refused` tells whether a value without a keyword is refused before
// anything is sent; a hook of its own says under Instrument what such a
// value sends.
std::string EnumKeywords(const ComEnumInfo& e, const MemberDesc& m, bool reads, bool writes,
                         std::string_view indent, bool* refused) {
  std::string_view memberKey = m.memberKey;
  const bool ownHook = HasHookOfItsOwn(m);
  if (ownHook && !HasOwnKeywordTable(e.name, memberKey)) memberKey = "";
  std::string out = Code(e.name) + ", each with the tester's keyword:\n";
  IEnumCommandConverter* converter = GetEnumCommandConverter(e.name, memberKey);
  for (const ComEnumValue& v : e.values) {
    out += std::string(indent) + "- " + Code(v.name) + " (" + std::to_string(v.value) + "): ";
    std::string keyword;
    const bool none = !converter || !converter->ValueToCommand("", v.value, &keyword);
    if (none || keyword.empty()) {
      std::string what;
      if (writes) what = !none ? "written as an empty text" : ownHook ? "what goes out is under Instrument" : "refused, nothing sent";
      if (reads) what += std::string(what.empty() ? "" : ", and ") + "no reply reads as it";
      out += (none ? "no keyword: " : "an empty keyword: ") + what + "\n";
      continue;
    }
    out += Code(keyword);
    LONG back = 0;
    if (converter->CommandToValue("", keyword, &back) && back != v.value)
      out += " (a reply " + Code(keyword) + " reads as " + Code(EnumValueName(e, back)) + ")";
    // A kind of measured value says in which unit the tester gives it.
    if (const QuantityWord* q = FindMeasuredQuantity(v.name)) out += std::string(", ") + q->number;
    out += "\n";
  }
  *refused = writes && !ownHook;
  return out;
}

// The keywords of a Boolean member: what VI_TRUE and VI_FALSE are sent as
// and which replies read as each.
std::string BoolKeywordsOf(std::string_view memberKey, bool reads, bool writes) {
  IEnumCommandConverter* converter = GetEnumCommandConverter("VARIANT_BOOL", memberKey);
  if (!converter) return "VI_TRUE or VI_FALSE";
  std::string out;
  if (writes) {
    std::string yes, no;
    converter->ValueToCommand("", VARIANT_TRUE, &yes);
    converter->ValueToCommand("", VARIANT_FALSE, &no);
    out = "VI_TRUE is sent as " + Code(yes) + ", VI_FALSE as " + Code(no);
  }
  if (reads) {
    std::string yes, no;
    for (const std::string& keyword : BoolKeywords()) {
      LONG value = 0;
      if (!converter->CommandToValue("", keyword, &value)) continue;
      std::string& list = value == 0 ? no : yes;
      list += (list.empty() ? "" : " or ") + Code(keyword);
    }
    out += std::string(out.empty() ? "" : "; ") + "a reply " + yes + " reads as VI_TRUE, " + no + " as VI_FALSE";
  }
  return out;
}

// The value the simulated form answers before any write: the member's
// type's default or the row's own.
std::string SimulatedDefault(const MemberDesc& m) {
  for (const ParamDesc& p : m.params.All()) {
    if (p.dir != ParamDir::Ret && p.dir != ParamDir::InOut) continue;
    if (!p.type->simDefault) return "";
    alignas(8) unsigned char buffer[16] = {};
    if (FAILED(p.type->simDefault(buffer, m.sim))) return "";
    switch (p.type->vt) {
      case VT_R8: {
        double value = 0;
        std::memcpy(&value, buffer, sizeof value);
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        return text.str();
      }
      case VT_BOOL: {
        VARIANT_BOOL value = 0;
        std::memcpy(&value, buffer, sizeof value);
        return value ? "VI_TRUE" : "VI_FALSE";
      }
      case VT_I2: {
        SHORT value = 0;
        std::memcpy(&value, buffer, sizeof value);
        return std::to_string(value);
      }
      case VT_I4: {
        LONG value = 0;
        std::memcpy(&value, buffer, sizeof value);
        if (const ComEnumInfo* e = EnumNamed(p.typeText)) return Code(EnumValueName(*e, value));
        return std::to_string(value);
      }
      case VT_BSTR: {
        BSTR value = nullptr;
        std::memcpy(&value, buffer, sizeof value);
        SysFreeString(value);
        return "\"\" (an empty text)";
      }
      default: return "";
    }
  }
  return "";
}

// Whether a member needs the tester when the driver simulates: it has no
// simulated form and sends something (a hook that says what it does then
// is its own case). While the driver simulates, whether initialised to
// simulate or switched on in a session opened on a tester, such a call
// sends nothing and fails; only a stop (kStops) goes on to a tester the
// session is connected to.
bool NeedsTesterWhenSimulating(const MemberDesc& m) {
  if (m.sim.form != SimForm::None) return false;
  if (!HasHookOfItsOwn(m)) return true;
  const MemberSends* sends = FindMemberSends(m.itf->name, m.methodName);
  return sends && sends->SendsAnything() && !sends->SaysSimulated();
}

// The page and the heading of an attribute row's entry: the row file's
// page; its typed exports, or its ID where it has none.
std::string PageFileOf(const AttributeRow& a) {
  std::string file = fs::path(a.file).stem().string() + ".md";
  std::replace(file.begin(), file.end(), '_', '-');
  return file;
}
std::string HeadingOf(const AttributeRow& a) {
  std::string heading;
  if (a.exports && HasAccessor(a.getForm)) heading = Code(GetExport(a));
  if (a.exports && HasAccessor(a.setForm)) heading += (heading.empty() ? "" : ", ") + Code(SetExport(a));
  return heading.empty() ? Code(AttributeMacro(a)) : heading;
}

// The link to the entry of the attribute ID `macro`, from any page.
std::string AttributeLink(std::string_view macro) {
  for (const AttributeRow& a : kAttributes)
    if (AttributeMacro(a) == macro) return PageFileOf(a) + "#" + Anchor(HeadingOf(a));
  fault("no attribute row makes " + std::string(macro));
  return "";
}

// The outputs a call answers when simulating, from its MEZT48_SENDS row:
// "TestResult 0 and TestMessage \"Selftest passed\"".
std::string SimulatedAnswers(const MemberDesc& m, const MemberSends& sends) {
  std::vector<const ParamDesc*> outputs;
  for (const ParamDesc& p : m.params.All())
    if (p.dir == ParamDir::Ret || p.dir == ParamDir::InOut) outputs.push_back(&p);
  std::vector<std::string> answers;
  for (const SendsItem& item : sends.Items()) {
    if (item.kind != SendsKind::SimulatedAnswer) continue;
    if (answers.size() == outputs.size()) {
      fault(RowName(m) + ": more simulated answers than the member has outputs");
      break;
    }
    const ParamDesc& p = *outputs[answers.size()];
    const std::string value = p.type->vt == VT_BSTR ? "\"" + Prose(item.text) + "\"" : Prose(item.text);
    answers.push_back(p.dir == ParamDir::Ret ? value : std::string(p.name) + " " + value);
  }
  return answers.empty() ? "" : "; it answers " + JoinAnd(answers);
}

// What simulation does with one member.
std::string Simulated(const MemberDesc& m) {
  switch (m.sim.form) {
    case SimForm::Store:
      if (m.kind == MemberKind::Get)
        return "reading answers the value last written (kept per " +
               std::string(IsStep(m) ? "Step" : "session") + "), " + SimulatedDefault(m) + " before any write";
      return "writing keeps the value, sending nothing";
    case SimForm::DefaultOnly:
      if (m.kind == MemberKind::Get) return "reading answers " + SimulatedDefault(m) + " and nothing else";
      return "writing is accepted and kept nowhere";
    case SimForm::None: break;
  }
  if (HasHookOfItsOwn(m)) {
    if (const MemberSends* sends = FindMemberSends(m.itf->name, m.methodName))
      for (const SendsItem& item : sends->Items()) {
        const std::string what = item.when ? ": " + Prose(item.when) : "";
        if (item.kind == SendsKind::Simulating) return "nothing is sent" + what + SimulatedAnswers(m, *sends);
        if (item.kind == SendsKind::RefusedSimulating)
          return "nothing is sent, and the call fails with " + StatusMacro(item.text) + what;
      }
  }
  const std::string simulate = "[" + Code("MEZT48_ATTR_SIMULATE") + "](" + AttributeLink("MEZT48_ATTR_SIMULATE") + ")";
  if (NeedsTesterWhenSimulating(m) && m.Stops())
    return "none. A session opened simulating (" + Code("Simulate=true") + ") has no tester: the call fails with " +
           StatusMacro("NotInitialized") + ". A session opened on a tester keeps it when simulation is switched on (" +
           simulate + " set to VI_TRUE), and this stop still goes to the tester as without simulation (under "
           "Instrument): a test started before the switch may be running, and a stop is always safe";
  if (NeedsTesterWhenSimulating(m))
    return "none. While the session simulates, opened with " + Code("Simulate=true") + " or switched on with " +
           simulate + " in a session opened on a tester, the call sends nothing and fails with " +
           StatusMacro("NotInitialized") + "; with simulation switched off it goes to the tester";
  return "as with the tester: nothing is sent";
}

// What simulation does with a property's get and put (either may be null).
std::string SimulatedBoth(const MemberDesc* get, const MemberDesc* put) {
  const std::string a = get ? Simulated(*get) : "", b = put ? Simulated(*put) : "";
  if (a.empty() || b.empty() || a == b) return a.empty() ? b : a;
  if (get && put && !a.starts_with("reading") && !b.starts_with("writing")) return "reading: " + a + "; writing: " + b;
  return a + "; " + b;
}

std::string Gate(const MemberDesc& m) {
  if (!m.gate) return "every model";
  std::vector<std::string> names;
  for (const char* const* model = m.gate->models; *model; ++model) names.push_back(std::string("the model ") + *model);
  for (const char* const* family = m.gate->families; *family; ++family)
    names.push_back(std::string("the family ") + *family);
  return "refused with " + StatusMacro("ModelNotSupported") + " on " + JoinAnd(names);
}

// The statuses particular to a member, beside those of every call: its
// model gate, its need of the tester when simulating and what its
// MEZT48_SENDS row says it fails with.
void MemberFailures(const MemberDesc& m, std::vector<std::string>* out) {
  auto add = [out](const std::string& text) {
    if (std::find(out->begin(), out->end(), text) == out->end()) out->push_back(text);
  };
  if (m.gate) add(StatusMacro("ModelNotSupported") + " on the models under Models");
  if (NeedsTesterWhenSimulating(m))
    add(StatusMacro("NotInitialized") + (m.Stops() ? " in a session opened simulating" : " while simulating"));
  if (!HasHookOfItsOwn(m)) return;
  if (const MemberSends* sends = FindMemberSends(m.itf->name, m.methodName))
    for (const SendsItem& item : sends->Items()) {
      if (item.kind == SendsKind::Fails) add(StatusMacro(item.text) + " " + Prose(item.when));
      if (item.kind == SendsKind::RefusedSimulating) add(StatusMacro(item.text) + " while simulating");
    }
}

// What a Step selector does: a getter reads the first Step of a name or a
// list and refuses a range (the C interface resolves its selector without
// ranges); a setter, or a Step function, goes to every Step of a name, a
// list or a range in turn.
std::string StepSelectorLine(bool reads, bool writes) {
  std::string line = "- Step selector: yes. RepCapIdentifier names the Steps: a name (" + Code("Step3") +
                     "), a list (" + Code("Step1,Step4") + ") or a range (" + Code("Step1-Step5") +
                     "). Every name must name a Step (" + Code("Step101") + " names none): else the call fails with " +
                     StatusMacro("UnknownPhysicalIdentifier") +
                     " before anything is read or written, as it does with an empty or null selector.";
  if (reads)
    line += " Reading reads the first Step named; it refuses a range, and a selector that is blank or only commas "
            "once the blanks around it are taken off (" +
            Code(",") + "), with " +
            StatusMacro("BadlyFormedSelector") + ".";
  if (writes)
    line += std::string(reads ? " Writing goes" : " The call goes") +
            " to each Step named in turn and stops at the first failure (the Steps before it keep what they were "
            "given); a selector that is blank or only commas names no Step: the call changes nothing and succeeds.";
  return line + "\n";
}

std::string FailuresLine(const std::vector<std::string>& particular) {
  std::string line = "- Failures: as [every call](" + std::string(kFailuresLink) + ")";
  for (const std::string& f : particular) line += "; " + f;
  return line + ".\n";
}

// ---------------------------------------------------------------------------
// The rows and the driver's members

// The member `method` ("get_Voltage", "Abort") of `itf` or of an interface
// it derives from.
const MemberDesc* FindMember(std::string_view itf, std::string_view method) {
  while (const InterfaceTable* table = FindMemberInterface(itf)) {
    for (const MemberDesc* m : table->members)
      if (method == m->methodName) return m;
    itf = table->info->base;
  }
  return nullptr;
}

std::map<std::string, std::vector<std::string>> NotesByName() {
  std::map<std::string, std::vector<std::string>> notes;
  for (const NoteRow& note : kNotes) {
    CheckProse(std::string("the note of ivic/header_notes.def for ") + note.names, note.text);
    ForEachNoteName(note, [&](const std::string& name) { notes[name].push_back(note.text); });
  }
  return notes;
}

// One entry of a page: its heading, the names it documents (for the index)
// and its text.
struct Entry {
  std::string heading;
  std::vector<std::string> names;
  std::string summary;  // for the index: the COM member or what it is
  std::string text;
};

struct Section {
  std::string title;
  std::vector<Entry> entries;
};

struct Page {
  std::string file;
  std::string title;
  std::string intro;
  std::vector<Section> sections;
};

// What the index by command header says of one name: the name, where its
// entry is and how it comes to the header.
struct CommandUse {
  std::string name;
  std::string link;
  bool answered;  // answers from the reply Initialize had, sends nothing itself
};

class Reference {
 public:
  Reference() : notes_(NotesByName()) {}

  void Build() {
    for (const AttributeRow& a : kAttributes) AddAttribute(a);
    Page functions{kFunctionsPage, "Functions", FunctionsIntro(), {}};
    for (const FunctionRow& f : kFunctions) AddFunction(functions, f);
    pages_.push_back(std::move(functions));
    // The index links each name to its entry's heading: no two headings of
    // a page may share an anchor.
    for (const Page& page : pages_) {
      std::set<std::string> anchors;
      for (const Section& section : page.sections)
        for (const Entry& entry : section.entries)
          if (!anchors.insert(Anchor(entry.heading)).second)
            fault(page.file + ": two entries whose headings make the anchor " + Anchor(entry.heading));
    }
  }

  // The text of every page by file name, the indexes included.
  std::map<std::string, std::string> Texts() const {
    std::map<std::string, std::string> out;
    for (const Page& page : pages_) out[page.file] = PageText(page);
    out[kIndexPage] = IndexText();
    out[kCommandsPage] = CommandsText();
    return out;
  }

 private:
  static std::string FunctionsIntro() {
    return "The functions of the C interface that are no typed attribute exports: the sessions, the errors, the "
           "typed attribute functions that reach any attribute by its ID, and the functions that each call one "
           "COM member of the session's driver. The typed attribute exports are on the pages of their interface "
           "groups.";
  }

  Page& PageOf(const AttributeRow& a) {
    const std::string stem = fs::path(a.file).stem().string();
    const std::string file = PageFileOf(a);
    for (Page& page : pages_)
      if (page.file == file) return page;
    const char* title = nullptr;
    for (const GroupTitle& t : kGroupTitles)
      if (stem == t.rows) title = t.title;
    if (!title) fault("no title for the page of " + std::string(a.file) + ": add one to kGroupTitles");
    pages_.push_back(
        {file, title ? title : stem, "The attributes of this group, by the COM interface each reaches.", {}});
    return pages_.back();
  }

  // The section of a page with that title, a new one at the end the first
  // time.
  static Section& SectionOf(Page& page, const std::string& title) {
    for (Section& section : page.sections)
      if (section.title == title) return section;
    page.sections.push_back({title, {}});
    return page.sections.back();
  }

  std::string Notes(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& name : names) {
      auto it = notes_.find(name);
      if (it == notes_.end()) continue;
      for (const std::string& text : it->second)
        if (out.find(Prose(text)) == std::string::npos) out += "- Note: " + Prose(text) + "\n";
    }
    return out;
  }

  // The names an entry gives the index by command header, under each
  // header its members send (or answer from).
  void IndexCommands(const Exchange& exchange, const std::vector<std::string>& names, const std::string& link) {
    for (bool answered : {false, true})
      for (const std::string& header : answered ? exchange.answered : exchange.headers)
        for (const std::string& name : names) {
          auto& uses = commands_[header];
          if (std::none_of(uses.begin(), uses.end(), [&](const CommandUse& u) { return u.name == name; }))
            uses.push_back({name, link, answered});
        }
  }

  // The values a C caller passes or receives for one attribute, and the
  // failures they bring.
  std::string AttributeValues(const AttributeRow& a, const MemberDesc* m, const MemberDesc* put, bool reads,
                              bool writes, std::vector<std::string>* failures) const {
    const std::string_view type = a.type;
    if (!m) return "- Values: " + Prose("the constant \"mezt48\"") + ".\n";
    const ParamDesc& p = m->params.items[0];
    const std::string_view com = p.typeText;
    const std::string invalid = StatusMacro("InvalidValue");
    // A setter with the default hook sends what it is given; a hook may
    // take its values its own way (its note says how).
    const bool plain = put && !HasHookOfItsOwn(*put);
    const std::string unchecked = plain ? "; the driver checks no range (the tester has its own)" : "";
    if (type == "ViReal64") {
      if (const QuantityWord* q = FindQuantityWord(com))
        return "- Values: " + std::string(q->number) + ", as the tester takes and gives it: the driver converts nothing" +
               (plain ? " and checks no range (the tester has its own)" : "") + ".\n";
      return "- Values: a real number" + unchecked + ".\n";
    }
    if (type == "ViBoolean") {
      // Keywords only where a command carries the value.
      const bool sent = writes && put && put->command && !HasHookOfItsOwn(*put);
      const bool read = reads && m->kind == MemberKind::Get && m->command && !HasHookOfItsOwn(*m);
      if (read) failures->push_back(StatusMacro("UnexpectedResponse") + " for a reply that is none of the keywords");
      if (!sent && !read) return "- Values: VI_TRUE or VI_FALSE.\n";
      return "- Values: " + BoolKeywordsOf(m->memberKey, read, sent) + ".\n";
    }
    if (type == "ViString") {
      std::string text = "- Values: a text";
      if (put && put->WritesUnquotedText()) {
        text += ", written into the command as it stands: one with a control character or a " + Code(";") +
                " is refused before anything is sent or kept";
        failures->push_back(invalid + " for a text with a control character or a " + Code(";") + ", nothing sent");
      } else if (put && put->WritesStringData()) {
        text += ", sent between double quotes: one with a control character is refused before anything is sent or "
                "kept";
        failures->push_back(invalid + " for a text with a control character, nothing sent");
      }
      if (reads) text += std::string(put ? "; it is" : ",") + " read by the string-return rule";
      return text + ".\n";
    }
    if (const ComEnumInfo* e = EnumNamed(com)) {
      bool refused = false;
      std::string text = "- Values: " + EnumKeywords(*e, *m, reads, writes, "  ", &refused);
      if (refused) {
        std::string failure = invalid + " for a value without a keyword, nothing sent";
        if (put && put->sim.form == SimForm::Store) failure += " (simulating, the value is kept)";
        failures->push_back(failure);
      }
      if (reads && m->kind == MemberKind::Get && m->command)
        failures->push_back(StatusMacro("UnexpectedResponse") + " for a reply that is none of the keywords");
      return text;
    }
    const CIviCAttributeInfo* info = IviCFindAttribute(a.id);
    if (writes && info && (info->range.low != kIviCWholeInt32.low || info->range.high != kIviCWholeInt32.high)) {
      failures->push_back(invalid + " for a value outside " + std::to_string(info->range.low) + " to " +
                          std::to_string(info->range.high) + ", nothing sent");
      return "- Values: " + std::to_string(info->range.low) + " to " + std::to_string(info->range.high) +
             " (the COM property is " + std::string(com) + "); another value is refused before anything is sent.\n";
    }
    if (const QuantityWord* q = FindQuantityWord(com)) return "- Values: " + std::string(q->number) + unchecked + ".\n";
    return "- Values: a whole number" + unchecked + ".\n";
  }

  void AddAttribute(const AttributeRow& a) {
    Page& page = PageOf(a);
    const bool reads = HasAccessor(a.getForm), writes = HasAccessor(a.setForm);
    const bool prefix = std::string_view(a.getter) == "PREFIX";
    const MemberDesc* get = prefix || !reads ? nullptr : FindMember(a.interface, std::string("get_") + a.property);
    const MemberDesc* put = prefix || !writes ? nullptr : FindMember(a.interface, std::string("put_") + a.property);
    if (!prefix && ((reads && !get) || (writes && !put)))
      fault("attribute " + std::to_string(a.id) + ": no member " + a.interface + "::" + a.property +
            " in the member rows");
    const std::string macro = AttributeMacro(a);
    Entry entry;
    std::vector<std::string> functions, declarations;
    if (a.exports) {
      const TypeShape* shape = ShapeOf(a.type);
      if (!shape) fault("attribute " + std::to_string(a.id) + ": unknown type " + a.type);
      if (reads) functions.push_back(GetExport(a));
      if (reads && shape) declarations.push_back(functions.back() + "(" + ExportParams(a.getForm, shape->getParams) + ")");
      if (writes) functions.push_back(SetExport(a));
      if (writes && shape) declarations.push_back(functions.back() + "(" + ExportParams(a.setForm, shape->setParams) + ")");
    }
    entry.heading = HeadingOf(a);
    entry.names = functions;
    entry.names.push_back(macro);
    const MemberDesc* m = get ? get : put;
    entry.summary = m ? std::string(a.interface) + "::" + a.property : "the prefix of the functions";

    std::vector<std::string> failures;
    std::string& t = entry.text;
    if (m) t += Prose(m->help) + "\n\n";
    t += "- Attribute: " + Code(macro) + " (" + std::to_string(a.id) + "), " + a.type + ", " + Access(a) + ".\n";
    for (std::size_t i = 0; i < declarations.size(); ++i)
      t += std::string(i ? "; " : "- C: ") + Code("ViStatus " + declarations[i]) + (i + 1 == declarations.size() ? ".\n" : "");
    if (!a.exports) {
      std::string how = reads ? Code(std::string("mezt48_GetAttribute") + a.type) : "";
      if (writes) how += (how.empty() ? "" : " and ") + Code(std::string("mezt48_SetAttribute") + a.type);
      t += "- No typed export: " + how + " with this ID reach it.\n";
    }
    // Read with VI_NULL as the session, the accessor reads a driver object
    // of its own, which no Initialize opened: only a member that runs
    // before Initialize answers there.
    if (std::string_view(a.getter).ends_with("NO_SESSION")) {
      if (get && get->RunsBeforeInit()) {
        t += "- Also read with VI_NULL as the session (on a driver object of its own; nothing is sent).\n";
      } else {
        t += "- With VI_NULL as the session it fails with " + StatusMacro("NotInitialized") +
             ": it needs an initialised session.\n";
        failures.push_back(StatusMacro("NotInitialized") + " with VI_NULL as the session");
      }
    }
    if (m) {
      const ParamDesc& p = m->params.items[0];
      t += "- COM: " + Code(std::string(a.interface) + "::" + a.property) + " (" + std::string(ComType(p.typeText)) +
           ", " + (get && put ? "get and put" : get ? "get" : "put") + ").\n";
      const Exchange exchange = Exchanges(get, put);
      t += "- Instrument: " + exchange.text + ".\n";
      IndexCommands(exchange, functions.empty() ? std::vector<std::string>{macro} : functions,
                    page.file + "#" + Anchor(entry.heading));
    } else {
      t += "- Instrument: nothing is sent; the C interface answers it itself.\n";
    }
    t += AttributeValues(a, m, put, reads, writes, &failures);
    const bool step = std::string_view(a.getForm) == "SELECTOR" || std::string_view(a.setForm) == "SELECTOR";
    t += step ? StepSelectorLine(reads && std::string_view(a.getForm) == "SELECTOR",
                                 writes && std::string_view(a.setForm) == "SELECTOR")
              : std::string("- Step selector: no; the typed attribute functions take VI_NULL.\n");
    if (m) {
      t += "- Simulated: " + SimulatedBoth(get, put) + ".\n";
      std::string gate = Gate(get ? *get : *put);
      if (get && put && Gate(*put) != gate) gate = "reading " + gate + "; writing " + Gate(*put);
      t += "- Models: " + gate + ".\n";
      for (const MemberDesc* member : {get, put})
        if (member) MemberFailures(*member, &failures);
    }
    if (step) failures.push_back("the Step selector's statuses");
    t += FailuresLine(failures);
    t += Notes(entry.names);
    SectionOf(page, prefix ? "The C interface itself" : a.interface).entries.push_back(std::move(entry));
  }

  // The values of the enumeration parameters of a function's COM member.
  static std::string ParameterValues(const MemberDesc& m, std::vector<std::string>* failures) {
    std::string out;
    for (const ParamDesc& p : m.params.All()) {
      const ComEnumInfo* e = EnumNamed(ElementType(p.typeText));
      if (const QuantityWord* q = FindQuantityWord(p.typeText))
        out += "- " + std::string(p.name) + ": " + q->number + ".\n";
      if (!e) continue;
      const bool in = p.dir == ParamDir::In || p.dir == ParamDir::InRef;
      bool refused = false;
      out += "- " + std::string(p.name) + ": " + EnumKeywords(*e, m, !in, in, "  ", &refused);
      if (refused)
        failures->push_back(StatusMacro("InvalidValue") + " for a " + p.name + " without a keyword, nothing sent");
      if (!in) failures->push_back(StatusMacro("UnexpectedResponse") + " for a reply that is none of the keywords");
    }
    return out;
  }

  void AddFunction(Page& page, const FunctionRow& f) {
    const std::string name = std::string("mezt48_") + f.name;
    Entry entry;
    entry.heading = Code(name);
    entry.names = {name};
    std::vector<std::string> failures;
    std::string& t = entry.text;
    t += "- C: " + Code("ViStatus " + name + "(" + Inner(f.params) + ")") + "\n";
    const std::string link = page.file + "#" + Anchor(entry.heading);
    if (!*f.interface) {
      entry.summary = "a function of the C interface itself";
      t = Prose(f.help) + "\n\n" + t;
      // A hand-written function that reaches the tester through a member
      // sends what that member sends.
      if (*f.reaches) {
        const std::string_view reaches = f.reaches;
        const std::size_t comma = reaches.find(',');
        const std::string itf(reaches.substr(0, comma));
        std::string method(reaches.substr(comma + 1));
        method.erase(0, method.find_first_not_of(' '));
        const MemberDesc* m = FindMember(itf, method);
        if (!m) {
          fault(name + ": no member " + itf + "::" + method + " in the member rows");
        } else {
          const Exchange exchange = Exchanges(m, nullptr);
          t += "- Instrument: as " + Code(itf + "::" + (m->kind == MemberKind::Method ? method : m->name)) + ": " +
               exchange.text + ".\n";
          t += "- Simulated: " + Simulated(*m) + ".\n";
          IndexCommands(exchange, entry.names, link);
          MemberFailures(*m, &failures);
        }
      }
      t += FailuresLine(failures);
      t += Notes(entry.names);
      SectionOf(page, "The C interface's own functions").entries.push_back(std::move(entry));
      return;
    }
    const MemberDesc* m = FindMember(f.interface, f.method);
    if (!m) {
      fault(name + ": no member " + f.interface + "::" + f.method + " in the member rows");
      return;
    }
    entry.summary = std::string(f.interface) + "::" + f.method;
    t = Prose(m->help) + "\n\n" + t;
    t += "- COM: " + Code(std::string(f.interface) + "::" + f.method) + ".\n";
    const Exchange exchange = Exchanges(m, nullptr);
    t += "- Instrument: " + exchange.text + ".\n";
    IndexCommands(exchange, entry.names, link);
    t += ParameterValues(*m, &failures);
    for (const std::string& reserved : ParamsOfKind(f, "RESERVED")) t += "- " + reserved + ": never read; any value does.\n";
    t += f.step ? StepSelectorLine(false, true) : std::string("- Step selector: no.\n");
    t += "- Simulated: " + Simulated(*m) + ".\n";
    t += "- Models: " + Gate(*m) + ".\n";
    MemberFailures(*m, &failures);
    if (f.step) failures.push_back("the Step selector's statuses");
    t += FailuresLine(failures);
    t += Notes(entry.names);
    SectionOf(page, f.interface).entries.push_back(std::move(entry));
  }

  static std::string Banner() {
    return "<!-- Written by mezt48_make_reference (tests/reference) from the attribute, function and member rows; "
           "do not edit. After a change of the rows: cmake --build build/test --target mezt48_reference -->\n";
  }

  static std::string Legend() {
    std::vector<std::string> units;
    for (const QuantityWord& q : kQuantityWords)
      if (q.testers) units.push_back(q.unit);
    return "In a command, " + Code("<value>") + " stands for the number written, " + Code("<keyword>") +
           " for the tester's keyword of the value, " + Code("<text>") + " for the text, " + Code("<name>") +
           " for the name and " + Code("<n>") + " for the Step's number (" + Code("Step3") +
           " is 3). Numbers go to the tester and come back as they are, in the tester's units (" + JoinAnd(units) +
           "): each entry of a real number says which. Where a call fails: [Failures](" + kFailuresLink +
           "); the commands by header: [Commands](" + kCommandsPage + ").\n";
  }

  static std::string PageText(const Page& page) {
    std::ostringstream out;
    out << Banner() << "# " << page.title << "\n\n"
        << page.intro << " Part of the [reference of the C interface](" << kIndexPage
        << "), which lists every function and attribute ID; how sessions, errors, strings and Steps work: [The C "
           "interface](../c-interface.md).\n\n"
        << Legend();
    for (const Section& section : page.sections) {
      out << "\n## " << section.title << "\n";
      for (const Entry& entry : section.entries) out << "\n### " << entry.heading << "\n\n" << entry.text;
    }
    return out.str();
  }

  // What a failed call returns, said once: every entry's failures line
  // links here and names only the statuses particular to it.
  static std::string FailuresText() {
    std::ostringstream out;
    out << "## Failures\n\n"
        << "Every function returns a ViStatus: " << Code("VI_SUCCESS") << " (0) when it succeeded, a positive "
        << "warning (" << Code("MEZT48_WARN_...") << ") when it succeeded with something to say, and a negative "
        << "status when it failed. mezt48.h names each status (" << Code("MEZT48_ERROR_...") << "); "
        << Code("mezt48_GetError") << " gives the status and the text of the last failure on the session (with "
        << "VI_NULL: of the calling thread's failures outside a session, such as a failed " << Code("mezt48_init")
        << "), and " << Code("mezt48_error_message") << " the C interface's own text of a status.\n\n"
        << "Any call may fail with the statuses below; each entry's failures line names only the statuses "
        << "particular to it.\n\n"
        << "- " << Code(StatusMacro("InvalidSession")) << ": the session is none that is open.\n"
        << "- " << Code(StatusMacro("NotInitialized")) << ": the session's driver is not initialised, or the call "
        << "needs the tester and the session simulates (opened with " << Code("Simulate=true") << ", or switched "
        << "on with " << Code("MEZT48_ATTR_SIMULATE") << "): nothing reaches the tester then but the stops ("
        << Code("mezt48_AbortTest") << ", " << Code("mezt48_Abort") << ", " << Code("mezt48_AbortAcquire")
        << "), and those only in a session opened on one.\n"
        << "- " << Code(StatusMacro("NullPointer")) << ": a pointer the function writes through is VI_NULL.\n"
        << "- " << Code("0x80000000") << ": a failure that the connection reports (a time-out, a connection "
        << "closed or lost), a reply that does not read as a number, and any result without a status of its own; "
        << Code("mezt48_GetError") << " gives the text, which tells them apart.\n"
        << "- " << Code(StatusMacro("IoGeneral")) << ": the connection could not be used (an open where nothing "
        << "answers, a write that did not go out).\n"
        << "- " << Code(StatusMacro("InstrumentStatus")) << ": with the status poll on ("
        << Code("MEZT48_ATTR_QUERY_INSTRUMENT_STATUS") << ", " << Code("QueryInstrStatus=true") << "), the tester "
        << "reported an error after the call's exchange, such as a value it refuses; " << Code("mezt48_error_query")
        << " reads it.\n"
        << "- " << Code(StatusMacro("UnexpectedResponse")) << ": a reply that is not what the call asked for.\n"
        << "- " << Code(StatusMacro("OutOfMemory")) << ": memory ran out.\n"
        << "- The Step selector's statuses, for the functions that take one: "
        << Code(StatusMacro("BadlyFormedSelector")) << ", " << Code(StatusMacro("InvalidRangeInSelector")) << ", "
        << Code(StatusMacro("InvalidNumberOfLevelsInSelector")) << " and "
        << Code(StatusMacro("UnknownPhysicalIdentifier")) << " (a name that names no Step).\n\n"
        << "What each failure means and what to do about it: [When a call fails](../failures.md); every status "
        << "with its texts: [Messages and statuses](../messages.md).\n";
    return out.str();
  }

  std::string IndexText() const {
    struct Item {
      std::string name, link, summary;
    };
    std::vector<Item> items;
    for (const Page& page : pages_)
      for (const Section& section : page.sections)
        for (const Entry& entry : section.entries)
          for (const std::string& name : entry.names)
            items.push_back({name, page.file + "#" + Anchor(entry.heading), entry.summary});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      const std::string la = AsciiLower(a.name), lb = AsciiLower(b.name);
      return la != lb ? la < lb : a.name < b.name;
    });
    std::ostringstream out;
    out << Banner() << "# Reference of the C interface\n\n"
        << "Every function of " << Code("mezt48.h") << " and every attribute ID, each with its entry: the COM member "
        << "it calls, the attribute ID, its type and access, what it sends to the tester (the command or query, "
        << "with the command's header), the values it takes (for an enumeration each value with the tester's "
        << "keyword, for a real number its unit), whether it takes a Step selector, what it does when simulating, "
        << "which models refuse it and the statuses it fails with. How sessions, errors, strings, arrays and Step "
        << "selectors work: [The C interface](../c-interface.md). Every command the driver sends, by its header, "
        << "with the functions that send it: [Commands](" << kCommandsPage << ").\n\n"
        << "Where an entry says that the driver checks no range, the tester's own ranges apply (with "
        << Code("QueryInstrStatus=true") << " a value the tester refuses fails its call with "
        << Code(StatusMacro("InstrumentStatus")) << ").\n\n"
        << "The pages, one per interface group:\n\n";
    for (const Page& page : pages_) out << "- [" << page.title << "](" << page.file << ")\n";
    out << "\n" << FailuresText();
    for (const bool ids : {false, true}) {
      out << (ids ? "\n## Every attribute ID\n\nIn alphabetical order:\n\n"
                  : "\n## Every function\n\nIn alphabetical order:\n\n");
      for (const Item& item : items)
        if (item.name.starts_with("MEZT48_ATTR_") == ids)
          out << "- [" << Code(item.name) << "](" << item.link << "): " << Prose(item.summary) << "\n";
    }
    return out.str();
  }

  // The index by command header: each header the driver sends, with the
  // functions (or attribute IDs without typed exports) that send it, and
  // the status poll, which follows the exchanges of every call.
  std::string CommandsText() const {
    std::vector<std::pair<std::string, std::vector<CommandUse>>> rows(commands_.begin(), commands_.end());
    std::string pollLink;
    for (const auto& [header, uses] : rows)
      for (const CommandUse& use : uses)
        if (use.name == "MEZT48_ATTR_QUERY_INSTRUMENT_STATUS") pollLink = use.link;
    if (pollLink.empty()) fault("no entry sends the header of the status poll's switch");
    // The messages a stream session sends by itself to come back in step,
    // as it writes them (platform/ieee4882_queries.h).
    const std::string comeBack = std::string(kStatusByteQuery) + ";" + kIdentityQuery;
    const std::string inStep = "a socket or serial session by itself, after replies it gave up (a read that timed "
                               "out, a reply that did not read), before its next message that asks for a reply: " +
                               Code(kIdentityQuery) + ", with " + Code(std::string(kStatusByteQuery) + ";") +
                               " in front where it needs it (" + Code(comeBack) + "), to come back in step";
    // The rows of what the driver sends by itself, each with what sends it,
    // beside (or, for a header of its own, instead of) the functions' row.
    std::map<std::string, std::string> own = {
        {HeaderOf(kEventStatusQuery), "the status poll, after the exchange of every call while [" +
                                          Code("MEZT48_ATTR_QUERY_INSTRUMENT_STATUS") + "](" + pollLink +
                                          ") is VI_TRUE"},
        {HeaderOf(kIdentityQuery), inStep},
        {HeaderOf(kStatusByteQuery), inStep},
    };
    std::ostringstream out;
    out << Banner() << "# Commands\n\n"
        << "Every command and query the driver sends to the tester, by its header (the command up to its first "
        << "blank, without the " << Code("?") << " of a query), with the functions that send it; an attribute "
        << "without typed exports is named by its ID, which " << Code("mezt48_GetAttribute...") << " and "
        << Code("mezt48_SetAttribute...") << " take. Each name leads to its entry, which gives the whole command. "
        << "Part of the [reference of the C interface](" << kIndexPage << ").\n\n"
        << "Besides the commands of the functions, the driver sends some by itself: " << Code(kIdentityQuery)
        << " when a session opens, whose reply the identity attributes give; " << Code(kResetQuery)
        << " (or " << Code(kResetCommand) << " alone) to reset; " << Code(kClearStatusCommand)
        << " where the status poll comes on; the status poll " << Code(kEventStatusQuery)
        << " after the exchange of a call while [" << Code("MEZT48_ATTR_QUERY_INSTRUMENT_STATUS") << "](" << pollLink
        << ") is VI_TRUE (" << Code("QueryInstrStatus=true") << "), except after the messages whose entries say "
        << "that no status poll follows (it follows each exchange of " << Code("mezt48_init") << ", "
        << Code(kIdentityQuery) << " included); and, on a connection by raw socket (" << Code("TCPIP::...::SOCKET")
        << ") or serial line (" << Code("ASRL...") << "), after a call whose replies the session gave up (a read "
        << "that timed out, a reply that did not read), " << Code(kIdentityQuery) << " again, with "
        << Code(std::string(kStatusByteQuery) + ";") << " in front where it needs it (" << Code(comeBack)
        << "), before its next message that asks for a reply: it reads up to the identity it had when it opened, "
        << "and so comes back in step with the tester's replies. Each is in the table with what sends it.\n\n"
        << "In a header, " << Code("<n>") << " stands for the Step's number and " << Code("<keyword>")
        << " for the tester's keyword of the value.\n\n"
        << "| Header | Sent by |\n|---|---|\n";
    // The headers only the driver itself sends get rows of their own.
    for (const auto& [header, text] : own)
      if (!commands_.count(header)) rows.emplace_back(header, std::vector<CommandUse>{});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      const std::string la = AsciiLower(a.first), lb = AsciiLower(b.first);
      return la != lb ? la < lb : a.first < b.first;
    });
    for (const auto& [header, uses] : rows) {
      // The names of one entry (a getter and its setter) share a link.
      std::string names;
      for (std::size_t i = 0; i < uses.size(); ++i) {
        const bool first = i == 0 || uses[i - 1].link != uses[i].link;
        const bool last = i + 1 == uses.size() || uses[i + 1].link != uses[i].link;
        names += std::string(first ? (i ? ", [" : "[") : ", ") + Code(uses[i].name);
        if (last)
          names += "](" + uses[i].link + ")" +
                   (uses[i].answered ? " (from its reply when the session opened)" : std::string());
      }
      if (auto it = own.find(header); it != own.end()) names += (names.empty() ? "" : "; ") + it->second;
      out << "| " << Code(header) << " | " << names << " |\n";
    }
    return out.str();
  }

  std::map<std::string, std::vector<std::string>> notes_;
  std::vector<Page> pages_;
  std::map<std::string, std::vector<CommandUse>> commands_;
};

bool Read(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// The first line where `a` and `b` differ, 1-based.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\n') ++line;
  return line;
}

std::string LineOf(const std::string& text, std::size_t line) {
  std::istringstream in(text);
  std::string s;
  for (std::size_t i = 0; i < line && std::getline(in, s); ++i) {
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if ((mode != "--check" || argc != 4) && (mode != "--write" || argc != 3)) {
    std::cerr << "usage: mezt48_make_reference --write DIR | --check DIR BUILD_DIR\n";
    return 2;
  }
  Reference reference;
  reference.Build();
  const std::map<std::string, std::string> pages = reference.Texts();
  if (fault.any) return 1;
  const fs::path dir = argv[2];
  // The pages of the folder that the rows no longer make.
  std::set<std::string> stale;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(dir, ec))
    if (file.path().extension() == ".md" && !pages.count(file.path().filename().string()))
      stale.insert(file.path().filename().string());

  if (mode == "--write") {
    fs::create_directories(dir, ec);
    for (const std::string& file : stale) fs::remove(dir / file, ec);
    for (const auto& [file, text] : pages) {
      std::string old;
      if (Read(dir / file, &old) && old == text) continue;
      std::ofstream out(dir / file, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) {
        std::cerr << "mezt48_make_reference: cannot write " << (dir / file).string() << "\n";
        return 1;
      }
    }
    return 0;
  }

  int differ = 0;
  for (const auto& [file, text] : pages) {
    std::string old;
    if (!Read(dir / file, &old)) {
      std::cerr << (dir / file).string() << ": missing\n";
      ++differ;
    } else if (old != text) {
      const std::size_t line = FirstDifference(old, text);
      std::cerr << (dir / file).string() << ":" << line << ": differs from what the rows give\n"
                << "  the page has:  " << LineOf(old, line) << "\n"
                << "  the rows give: " << LineOf(text, line) << "\n";
      ++differ;
    }
  }
  for (const std::string& file : stale) {
    std::cerr << (dir / file).string() << ": no row makes this page any more\n";
    ++differ;
  }
  if (differ == 0) return 0;
  std::cerr << differ << " page(s) of " << dir.string() << " differ from the rows. Write them again with\n"
            << "  cmake --build " << argv[3] << " --target mezt48_reference\n"
            << "and commit them with the change of the rows.\n";
  return 1;
}
