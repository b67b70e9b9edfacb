// Writes the reference of the C interface, the pages of docs/reference, from
// the rows the driver is built from: the attribute rows (one page per
// interface group, one file of ivic/attributes/ each), the function rows
// (ivic/functions.def) and the notes for C users (ivic/header_notes.def),
// as mezt48.h reads them (ivic/header/c_rows.h); and, for the COM member
// behind each, what the driver itself holds: the member descriptors of the
// member rows (command, hook, simulated form, model gate), the attribute
// table (the values a ViInt32 setter takes) and the keyword catalogue (the
// tester's keyword of each value), so that no page can say other than the
// driver does.
//
//   mezt48_make_reference --write DIR           writes the pages into DIR
//   mezt48_make_reference --check DIR BUILD_DIR exit 1 when a page of DIR
//       differs from what the rows give (or is missing, or is no longer
//       made), naming the build target that writes them
//
// Fails (exit status 1) on a row it cannot describe: an attribute or
// function whose COM member the member rows lack, or a page without a
// title.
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
#include "core/entry_frame.h"
#include "core/member_table.h"
#include "ivic/attribute_table.h"
#include "ivic/header/c_rows.h"
#include "tables/enum_catalogue.h"
#include "tables/enums.h"

namespace {

using namespace mezt48;
using namespace mezt48::c_rows;
namespace fs = std::filesystem;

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

bool IsStep(const MemberDesc& m) { return std::string_view(m.itf->className) == "MelcaroZt48Step"; }
bool IsCustom(const MemberDesc& m) {
  return m.hook != &DefaultQueryHook && m.hook != &DefaultCommandHook && m.hook != &DefaultQueryNoPollHook &&
         m.hook != &LatchedQueryHook;
}

// "header `VOLT`", "headers `PROG`, `PROG:REN`".
std::string HeaderLine(const std::vector<std::string>& headers) {
  std::string out = headers.size() == 1 ? "header " : "headers ";
  for (std::size_t i = 0; i < headers.size(); ++i) out += (i ? ", " : "") + Code(headers[i]);
  return out;
}

// What one member sends: "reading asks `VOLT?`", "writing sends `VOLT
// <value>` (format `VOLT %0.15lg`)"; for a member whose own code (a custom
// hook) makes the exchange, the row's command as that code's. `headers`
// collects the command's header.
std::string Exchange(const MemberDesc& m, std::vector<std::string>* headers) {
  const std::string role = m.kind == MemberKind::Put ? "writing" : m.kind == MemberKind::Get ? "reading" : "";
  if (!m.command) return role.empty() ? "no command in the rows" : role + ": no command in the rows";
  bool value = false;
  const std::string readable = Readable(m.command, IsStep(m), &value);
  const std::string header = HeaderOf(readable);
  if (std::find(headers->begin(), headers->end(), header) == headers->end()) headers->push_back(header);
  const bool query = m.readFormat != nullptr;
  std::string text;
  if (IsCustom(m)) text = (role.empty() ? "" : role + ": ") + "the row's " + (query ? "query " : "command ");
  else text = (role.empty() ? "" : role + " ") + (query ? "asks " : "sends ");
  text += Code(readable);
  if (value) text += " (format " + Code(m.command) + ")";
  if (m.hook == &DefaultQueryNoPollHook) text += ", with no status poll after it (the tester answers by itself)";
  if (m.hook == &LatchedQueryHook)
    text += "; reading clears the register at the tester, and the events of a read whose status poll failed are "
            "kept for the next read";
  return text;
}

// The exchanges of a property's get and put (either may be null) or of a
// method, as one line after "Instrument: ".
std::string Exchanges(const MemberDesc* get, const MemberDesc* put) {
  if ((!get || !get->command) && (!put || !put->command))
    return "no command in the rows: the member's own code (its hook) answers";
  std::vector<std::string> headers;
  std::string text;
  bool custom = false;
  for (const MemberDesc* m : {get, put}) {
    if (!m) continue;
    text += (text.empty() ? "" : "; ") + Exchange(*m, &headers);
    custom = custom || IsCustom(*m);
  }
  if (custom) text += " (the member's own code, its hook, makes any exchange with the tester)";
  return (headers.empty() ? std::string() : HeaderLine(headers) + "; ") + text;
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

std::string EnumValueName(const ComEnumInfo& e, LONG value) {
  for (const ComEnumValue& v : e.values)
    if (v.value == value) return v.name;
  return std::to_string(value);
}

// Each value of an enumeration with the keyword of the member's table, as
// list items under `indent`, after a line that names the enumeration. A
// member whose own code (a custom hook) formats its keywords without a
// table of its own takes the enumeration's first table, the one an empty
// member key selects.
std::string EnumKeywords(const ComEnumInfo& e, const MemberDesc& m, bool reads, bool writes,
                         std::string_view indent) {
  std::string_view memberKey = m.memberKey;
  std::string out = Code(e.name) + ", each with the tester's keyword";
  if (IsCustom(m) && !HasOwnKeywordTable(e.name, memberKey)) {
    memberKey = "";
    out += " (those of the enumeration's first table, which the member's own code uses)";
  }
  out += ":\n";
  IEnumCommandConverter* converter = GetEnumCommandConverter(e.name, memberKey);
  for (const ComEnumValue& v : e.values) {
    out += std::string(indent) + "- " + Code(v.name) + " (" + std::to_string(v.value) + "): ";
    std::string keyword;
    const bool none = !converter || !converter->ValueToCommand("", v.value, &keyword);
    if (none || keyword.empty()) {
      std::string what;
      if (writes) what = none ? "refused (message 8) before anything is sent" : "written as an empty text";
      if (reads) what += std::string(what.empty() ? "" : ", and ") + "no reply reads as it";
      out += (none ? "no keyword: " : "an empty keyword: ") + what + "\n";
      continue;
    }
    out += Code(keyword);
    LONG back = 0;
    if (converter->CommandToValue("", keyword, &back) && back != v.value)
      out += " (a reply " + Code(keyword) + " reads as " + Code(EnumValueName(e, back)) + ")";
    out += "\n";
  }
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

// What simulation does with one member.
std::string Simulated(const MemberDesc& m) {
  switch (m.sim.form) {
    case SimForm::Store:
      if (m.kind == MemberKind::Get)
        return "reading answers the value last written (kept per " +
               std::string(IsStep(m) ? "Step" : "driver object") + "), " + SimulatedDefault(m) + " before any write";
      return "writing keeps the value, sending nothing";
    case SimForm::DefaultOnly:
      if (m.kind == MemberKind::Get) return "reading answers " + SimulatedDefault(m) + " and nothing else";
      return "writing is accepted and kept nowhere";
    case SimForm::None: break;
  }
  if (IsCustom(m)) return "no simulated form in the rows: the member's own code runs, simulating or not";
  return "none: it needs the tester, and a simulating session fails with message 12";
}

// What simulation does with a property's get and put (either may be null).
std::string SimulatedBoth(const MemberDesc* get, const MemberDesc* put) {
  const std::string a = get ? Simulated(*get) : "", b = put ? Simulated(*put) : "";
  if (a.empty() || b.empty() || a == b) return a.empty() ? b : a;
  return a + "; " + b;
}

std::string Gate(const MemberDesc& m) {
  if (!m.gate) return "every model";
  std::string out = "refused (message 44) on";
  std::vector<std::string> names;
  for (const char* const* model = m.gate->models; *model; ++model) names.push_back(std::string("the model ") + *model);
  for (const char* const* family = m.gate->families; *family; ++family)
    names.push_back(std::string("the family ") + *family);
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? " " : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

// ---------------------------------------------------------------------------
// The rows and the driver's members

struct Fault {
  bool any = false;
  void operator()(const std::string& what) {
    std::cerr << "mezt48_make_reference: " << what << "\n";
    any = true;
  }
};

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
  for (const NoteRow& note : kNotes) ForEachNoteName(note, [&](const std::string& name) { notes[name].push_back(note.text); });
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

class Reference {
 public:
  explicit Reference(Fault& fault) : fault_(fault), notes_(NotesByName()) {}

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
            fault_(page.file + ": two entries whose headings make the anchor " + Anchor(entry.heading));
    }
  }

  // The text of every page by file name, the index included.
  std::map<std::string, std::string> Texts() const {
    std::map<std::string, std::string> out;
    for (const Page& page : pages_) out[page.file] = PageText(page);
    out[kIndexPage] = IndexText();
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
    std::string stem = fs::path(a.file).stem().string();
    std::string file = stem + ".md";
    std::replace(file.begin(), file.end(), '_', '-');
    for (Page& page : pages_)
      if (page.file == file) return page;
    const char* title = nullptr;
    for (const GroupTitle& t : kGroupTitles)
      if (stem == t.rows) title = t.title;
    if (!title) fault_("no title for the page of " + std::string(a.file) + ": add one to kGroupTitles");
    pages_.push_back({file, title ? title : stem,
                      "The attributes of ivic/attributes/" + stem + ".def, grouped by the COM interface they reach.",
                      {}});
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

  // The values a C caller passes or receives for one attribute.
  std::string AttributeValues(const AttributeRow& a, const MemberDesc* m, const MemberDesc* put, bool reads,
                              bool writes) const {
    const std::string_view type = a.type;
    if (!m) return "- Values: " + Prose("the constant \"mezt48\"") + ".\n";
    const ParamDesc& p = m->params.items[0];
    const std::string_view com = p.typeText;
    // A setter of the default hook sends what it is given; a member's own
    // code may take its values its own way (its note says how).
    const std::string unchecked =
        put && !IsCustom(*put) ? "; the driver checks no range (the tester has its own)" : "";
    if (type == "ViReal64") return "- Values: a real number" + unchecked + ".\n";
    if (type == "ViBoolean") {
      // Keywords only where a command of the rows carries the value.
      const bool sent = writes && put && put->command, read = reads && m->kind == MemberKind::Get && m->command;
      if (!sent && !read) return "- Values: VI_TRUE or VI_FALSE.\n";
      return "- Values: " + BoolKeywordsOf(m->memberKey, read, sent) + ".\n";
    }
    if (type == "ViString") {
      std::string text = "- Values: a text";
      if (put && put->WritesUnquotedText())
        text += ", written into the command as it stands: one with a control character or a " + Code(";") +
                " is refused with message 8 before anything is sent or kept";
      else if (put && put->WritesStringData())
        text += ", sent between double quotes: one with a control character is refused with message 8 before "
                "anything is sent or kept";
      if (reads) text += std::string(put ? "; it is" : ",") + " read by the string-return rule";
      return text + ".\n";
    }
    if (const ComEnumInfo* e = EnumNamed(com))
      return "- Values: " + EnumKeywords(*e, *m, reads, writes, "  ");
    const CIviCAttributeInfo* info = IviCFindAttribute(a.id);
    if (writes && info && (info->range.low != kIviCWholeInt32.low || info->range.high != kIviCWholeInt32.high))
      return "- Values: " + std::to_string(info->range.low) + " to " + std::to_string(info->range.high) + " (the COM " +
             "property is " + std::string(com) + "); another value is refused with MEZT48_ERROR_INVALID_VALUE " +
             "(0xBFFA0010) before the COM property is called.\n";
    return "- Values: a whole number" + unchecked + ".\n";
  }

  void AddAttribute(const AttributeRow& a) {
    Page& page = PageOf(a);
    const bool reads = HasAccessor(a.getForm), writes = HasAccessor(a.setForm);
    const bool prefix = std::string_view(a.getter) == "PREFIX";
    const MemberDesc* get = prefix || !reads ? nullptr : FindMember(a.interface, std::string("get_") + a.property);
    const MemberDesc* put = prefix || !writes ? nullptr : FindMember(a.interface, std::string("put_") + a.property);
    if (!prefix && ((reads && !get) || (writes && !put)))
      fault_("attribute " + std::to_string(a.id) + ": no member " + a.interface + "::" + a.property +
             " in the member rows");
    const std::string macro = AttributeMacro(a);
    Entry entry;
    std::vector<std::string> functions, declarations;
    if (a.exports) {
      const TypeShape* shape = ShapeOf(a.type);
      if (!shape) fault_("attribute " + std::to_string(a.id) + ": unknown type " + a.type);
      if (reads) functions.push_back(GetExport(a));
      if (reads && shape) declarations.push_back(functions.back() + "(" + ExportParams(a.getForm, shape->getParams) + ")");
      if (writes) functions.push_back(SetExport(a));
      if (writes && shape) declarations.push_back(functions.back() + "(" + ExportParams(a.setForm, shape->setParams) + ")");
    }
    for (const std::string& f : functions) entry.heading += (entry.heading.empty() ? "" : ", ") + Code(f);
    if (functions.empty()) entry.heading = Code(macro);
    entry.names = functions;
    entry.names.push_back(macro);
    const MemberDesc* m = get ? get : put;
    entry.summary = m ? std::string(a.interface) + "::" + a.property : "the prefix of the functions";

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
    if (std::string_view(a.getter).ends_with("NO_SESSION"))
      t += "- Also read with VI_NULL as the session (on a driver object of its own).\n";
    if (m) {
      const ParamDesc& p = m->params.items[0];
      t += "- COM: " + Code(std::string(a.interface) + "::" + a.property) + " (" + p.typeText + ", " +
           (get && put ? "get and put" : get ? "get" : "put") + ").\n";
      t += "- Instrument: " + Exchanges(get, put) + ".\n";
    } else {
      t += "- Instrument: none; the C interface answers it itself.\n";
    }
    t += AttributeValues(a, m, put, reads, writes);
    const bool step = std::string_view(a.getForm) == "SELECTOR" || std::string_view(a.setForm) == "SELECTOR";
    t += step ? "- Step selector: yes. RepCapIdentifier names the Steps (" + Code("Step3") + ", " + Code("Step1,Step4") +
                    ", " + Code("Step1-Step5") + "): reading takes the first, writing writes each in turn.\n"
              : std::string("- Step selector: no; the typed attribute functions take VI_NULL.\n");
    if (m) {
      t += "- Simulated: " + SimulatedBoth(get, put) + ".\n";
      std::string gate = Gate(get ? *get : *put);
      if (get && put && Gate(*put) != gate) gate = "reading " + gate + "; writing " + Gate(*put);
      t += "- Models: " + gate + ".\n";
    }
    t += Notes(entry.names);
    SectionOf(page, prefix ? "The C interface itself" : a.interface).entries.push_back(std::move(entry));
  }

  // The values of the enumeration parameters of a function's COM member.
  static std::string ParameterValues(const MemberDesc& m) {
    std::string out;
    for (const ParamDesc& p : m.params.All()) {
      const ComEnumInfo* e = EnumNamed(ElementType(p.typeText));
      if (!e) continue;
      const bool in = p.dir == ParamDir::In || p.dir == ParamDir::InRef;
      out += "- " + std::string(p.name) + ": " + EnumKeywords(*e, m, !in, in, "  ");
    }
    return out;
  }

  void AddFunction(Page& page, const FunctionRow& f) {
    const std::string name = std::string("mezt48_") + f.name;
    Entry entry;
    entry.heading = Code(name);
    entry.names = {name};
    std::string& t = entry.text;
    t += "- C: " + Code("ViStatus " + name + "(" + Inner(f.params) + ")") + "\n";
    if (!*f.interface) {
      entry.summary = "a function of the C interface itself";
      t = Prose(f.help) + "\n\n" + t + Notes(entry.names);
      SectionOf(page, "The C interface's own functions").entries.push_back(std::move(entry));
      return;
    }
    const MemberDesc* m = FindMember(f.interface, f.method);
    if (!m) {
      fault_(name + ": no member " + f.interface + "::" + f.method + " in the member rows");
      return;
    }
    entry.summary = std::string(f.interface) + "::" + f.method;
    t = Prose(m->help) + "\n\n" + t;
    t += "- COM: " + Code(std::string(f.interface) + "::" + f.method) + ".\n";
    t += "- Instrument: " + Exchanges(m, nullptr) + ".\n";
    t += ParameterValues(*m);
    t += f.step ? "- Step selector: yes. RepCapIdentifier names the Steps; the call goes to each in turn and stops at "
                  "the first failure.\n"
                : std::string("- Step selector: no.\n");
    t += "- Simulated: " + Simulated(*m) + ".\n";
    t += "- Models: " + Gate(*m) + ".\n";
    t += Notes(entry.names);
    SectionOf(page, f.interface).entries.push_back(std::move(entry));
  }

  static std::string Banner() {
    return "<!-- Written by mezt48_make_reference (tests/reference) from the attribute, function and member rows; "
           "do not edit. After a change of the rows: cmake --build build/test --target mezt48_reference -->\n";
  }

  static std::string PageText(const Page& page) {
    std::ostringstream out;
    out << Banner() << "# " << page.title << "\n\n"
        << page.intro << " Part of the [reference of the C interface](" << kIndexPage
        << "), which lists every function and attribute ID; how sessions, errors, strings and Steps work: [The C "
           "interface](../c-interface.md).\n\n"
        << "In a command, " << Code("<value>") << " stands for the number written, " << Code("<keyword>")
        << " for the tester's keyword of the value, " << Code("<text>") << " for the text and " << Code("<n>")
        << " for the Step's number (" << Code("Step3") << " is 3).\n";
    for (const Section& section : page.sections) {
      out << "\n## " << section.title << "\n";
      for (const Entry& entry : section.entries) out << "\n### " << entry.heading << "\n\n" << entry.text;
    }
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
        << "it calls, the attribute ID, its type and access, the command it sends or the query it asks with the "
        << "command's header, the values it takes (for an enumeration each value with the tester's keyword), "
        << "whether it takes a Step selector, what it does when simulating and which models refuse it. How "
        << "sessions, errors, strings, arrays and Step selectors work: [The C interface](../c-interface.md).\n\n"
        << "Where an entry says that the driver checks no range, the tester's own ranges apply (with "
        << Code("QueryInstrStatus=true") << " a value the tester refuses fails its call with message 3). What "
        << "\"message 8\", \"message 12\" and \"message 44\" mean: [Messages and statuses](../messages.md).\n\n"
        << "The pages, one per interface group:\n\n";
    for (const Page& page : pages_) out << "- [" << page.title << "](" << page.file << ")\n";
    for (const bool ids : {false, true}) {
      out << (ids ? "\nEvery attribute ID, in alphabetical order:\n\n" : "\nEvery function, in alphabetical order:\n\n");
      for (const Item& item : items)
        if (item.name.starts_with("MEZT48_ATTR_") == ids)
          out << "- [" << Code(item.name) << "](" << item.link << "): " << Prose(item.summary) << "\n";
    }
    return out.str();
  }

  Fault& fault_;
  std::map<std::string, std::vector<std::string>> notes_;
  std::vector<Page> pages_;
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
  Fault fault;
  Reference reference(fault);
  reference.Build();
  if (fault.any) return 1;
  const std::map<std::string, std::string> pages = reference.Texts();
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
