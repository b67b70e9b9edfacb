// Writes mezt48.h, the public C header of the C interface, from the tables
// of ivic/: the statuses (ivic/status.def, with the driver's texts of
// base/messages.def), the attribute rows (ivic/attributes.def) and the
// other exported functions (ivic/functions.def). Every attribute ID, typed
// export and COM call gets a one-line comment naming its interface and
// member and giving the member's help string from the member rows
// (interfaces/header/member_records.h); the notes of ivic/header_notes.def
// stand above the names they are for. Runs at build time:
//   mezt48_header OUTPUT
// The file is rewritten only when its text changes. Fails (exit status 1)
// on a row it cannot place: an unknown type or accessor kind, a name given
// twice, or a member that the member rows do not have.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/header/member_records.h"
#include "ivic/header/c_rows.h"

namespace {

struct StatusRow {
  unsigned long status;
  const char* name;
  const char* text;
};
const StatusRow kStatuses[] = {
#define MEZT48_IVIC_STATUS(Name, status, text) {status, #Name, text},
#define MEZT48_IVIC_OWN_STATUS(Name, status, text) {status, #Name, text},
#include "ivic/status.def"
};

// The driver's messages, whose texts mezt48_GetError reports.
struct MessageRow {
  int id;
  const char* name;
  const char* text;
};
const MessageRow kMessages[] = {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, quotes, text) {id, #Name, text},
#include "base/messages.def"
};

using namespace mezt48::c_rows;

// The help strings of the member rows by "Interface::Member" (a
// property's get and put share one), with the interface each interface
// derives from, for the members an interface inherits.
class MemberHelp {
 public:
  MemberHelp() {
    std::string itf;
    for (const auto& r : mezt48::header::kMemberRecords) {
      if (r.tag == 'I') {
        itf = r.a;
        bases_[itf] = r.b;
      } else if (r.tag == 'M' && r.c) {
        help_.emplace(itf + "::" + r.b, r.c);
      }
    }
  }
  // The help string of a member of `itf` or of an interface it derives
  // from; `member` may carry its accessor's "get_" or "put_". Null when
  // the rows have no such member.
  const std::string* Find(std::string itf, std::string_view member) const {
    if (member.starts_with("get_") || member.starts_with("put_")) member.remove_prefix(4);
    while (!itf.empty()) {
      auto it = help_.find(itf + "::" + std::string(member));
      if (it != help_.end()) return &it->second;
      auto base = bases_.find(itf);
      itf = base == bases_.end() ? std::string() : base->second;
    }
    return nullptr;
  }

 private:
  std::map<std::string, std::string> help_;
  std::map<std::string, std::string> bases_;
};

// A text as the inside of a one-line C comment: no "*/", no line break.
std::string CommentText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') c = ' ';
    if (c == '/' && !out.empty() && out.back() == '*') out += ' ';
    out += c;
  }
  return out;
}

// `text` as a C block comment on lines of at most 79 characters.
std::string BlockComment(std::string_view text) {
  const std::string flat = CommentText(text);
  std::string out, line = "/*";
  std::size_t start = 0;
  while (start < flat.size()) {
    std::size_t end = flat.find(' ', start);
    if (end == std::string::npos) end = flat.size();
    std::string_view word = std::string_view(flat).substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (line.size() > 2 && line.size() + 1 + word.size() + 3 > 79) {
      out.append(line).append("\n");
      line = " *";
    }
    line.append(" ").append(word);
  }
  return out.append(line).append(" */\n");
}

class Writer {
 public:
  Writer() {
    for (const auto& note : kNotes) {
      ForEachNoteName(note, [&](const std::string& name) {
        if (!notes_.emplace(name, note.text).second) Fail("two notes for " + name);
      });
    }
  }
  bool Fail(const std::string& what) {
    std::cerr << "mezt48_header: " << what << "\n";
    ok_ = false;
    return false;
  }
  void Declare(const std::string& name, std::string_view params) {
    if (!functions_.insert(name).second) Fail("function " + name + " declared twice");
    out_ << "MEZT48_C_API ViStatus " << name << "(" << params << ");\n";
  }
  bool Unique(const std::string& macro) {
    if (macros_.insert(macro).second) return true;
    return Fail("macro " + macro + " defined twice");
  }
  // "/* Interface::Member<what>: <help string> */" on a line of its own.
  void MemberComment(const std::string& itf, std::string_view member, const std::string& what) {
    const std::string* help = help_.Find(itf, member);
    if (!help) {
      Fail("no member " + itf + "::" + std::string(member) + " in the member rows");
      return;
    }
    if (member.starts_with("get_") || member.starts_with("put_")) member.remove_prefix(4);
    out_ << "/* " << itf << "::" << member << what << ": " << CommentText(*help) << " */\n";
  }
  // The note for `name`, when there is one, as a comment of its own.
  void Note(const std::string& name) {
    auto it = notes_.find(name);
    if (it == notes_.end()) return;
    out_ << BlockComment(it->second);
    noted_.insert(name);
  }
  // Fails on a note whose name was never written.
  void CheckNotes() {
    for (const auto& [name, text] : notes_)
      if (!noted_.count(name)) Fail("a note for " + name + ", which the header does not write");
  }
  std::ostringstream& Out() { return out_; }
  bool Ok() const { return ok_; }

 private:
  std::map<std::string, std::string> notes_;
  std::set<std::string> noted_;
  MemberHelp help_;
  std::ostringstream out_;
  std::set<std::string> functions_;
  std::set<std::string> macros_;
  bool ok_ = true;
};

// The message a status of ivic/status.def stands for; null for the
// statuses the C layer raises itself.
const MessageRow* MessageOf(std::string_view name) {
  for (const auto& m : kMessages)
    if (name == m.name) return &m;
  return nullptr;
}

void WriteStatuses(Writer& w) {
  auto& out = w.Out();
  out << "/* Status codes. Every function returns a ViStatus: VI_SUCCESS (0), a\n"
         " * warning (positive) or an error (negative). The comment of a status that\n"
         " * a driver message becomes gives the message's number and text, as\n"
         " * mezt48_GetError reports it after \"MelcaroZt48: \" (with %1..%3 filled\n"
         " * in and, after a line break, a detail where there is one); the others\n"
         " * are raised by the C interface itself. mezt48_error_message gives the\n"
         " * C interface's own text of a status, worded differently in places.\n"
         " * 0x80000000 stands for any failure without a status of its own, such as\n"
         " * an error that VISA reports (mezt48_GetError then gives VISA's text). */\n";
  for (const auto& s : kStatuses) {
    if (s.status == 0) continue;
    const bool error = s.status >= 0x80000000ul;
    std::string macro = std::string(error ? "MEZT48_ERROR_" : "MEZT48_WARN_") + UpperSnake(s.name);
    if (!w.Unique(macro)) continue;
    char value[16];
    std::snprintf(value, sizeof value, "0x%08lX", s.status);
    std::string text = s.text;
    if (const MessageRow* m = MessageOf(s.name)) {
      // A message without a text (45) says so, with the C interface's text.
      text = "message " + std::to_string(m->id) +
             (*m->text ? std::string(": ") + m->text
                       : std::string(", no text of its own; mezt48_error_message: ") + s.text);
    }
    w.Note(macro);
    out << "#define " << macro << " ((ViStatus)" << value << ") /* " << CommentText(text) << " */\n";
  }
  out << "\n";
}

// The comment line of an attribute's ID or exports: its COM member and
// help string, after `what`.
void AttributeComment(Writer& w, const AttributeRow& a, const std::string& what) {
  if (std::string_view(a.getter) == "PREFIX") {  // no COM member
    w.Out() << "/* " << a.name << what << ": the prefix of this library's functions, \"mezt48\" */\n";
    return;
  }
  w.MemberComment(a.interface, a.property, what);
}

void WriteAttributeIds(Writer& w) {
  auto& out = w.Out();
  out << "/* Attribute IDs, for mezt48_GetAttribute<Type> and mezt48_SetAttribute<Type>\n"
         " * (the typed exports below pass them for you). Each comment names the COM\n"
         " * property the attribute reaches, its C type and access, and the property's\n"
         " * help string. The attributes of IMelcaroZt48Step take a selector of Steps\n"
         " * as RepCapIdentifier (\"Step1\", \"Step1,Step4\", \"Step1-Step5\"); the\n"
         " * others take VI_NULL. A ViInt32 that stands for an enumeration takes\n"
         " * the constants of MelcaroZt48Enums.h (plain C), such as\n"
         " * MelcaroZt48FunctionModeACW for IMelcaroZt48Step::FunctionMode; the\n"
         " * property's declaration in MelcaroZt48.h names its enumeration. */\n";
  for (const auto& a : kAttributes) {
    std::string macro = AttributeMacro(a);
    if (!w.Unique(macro)) continue;
    w.Note(macro);
    AttributeComment(w, a, std::string(", ") + a.type + ", " + Access(a));
    out << "#define " << macro << " " << a.id << "\n";
  }
  out << "\n";
}

bool CheckForm(Writer& w, const AttributeRow& a, std::string_view form, const char* kind) {
  if (form == "NONE" || form == "BARE" || form == "SELECTOR") return true;
  return w.Fail("attribute " + std::to_string(a.id) + ": unknown accessor kind " + kind);
}

void WriteTypedExports(Writer& w) {
  w.Out() << "/* Typed attribute exports: each passes its attribute ID to the typed\n"
             " * attribute function of its type; the comment above a Get/Set pair names\n"
             " * the COM property, the attribute and the property's help string. */\n";
  std::set<unsigned long> ids;
  for (const auto& a : kAttributes) {
    if (!ids.insert(a.id).second) w.Fail("attribute " + std::to_string(a.id) + " given twice");
    const TypeShape* shape = ShapeOf(a.type);
    if (!shape) {
      w.Fail("attribute " + std::to_string(a.id) + ": unknown type " + a.type);
      continue;
    }
    if (!CheckForm(w, a, a.getForm, a.getter) || !CheckForm(w, a, a.setForm, a.setter)) continue;
    if (!a.exports) continue;
    AttributeComment(w, a, " (" + AttributeMacro(a) + ", " + std::to_string(a.id) + ")");
    if (HasAccessor(a.getForm)) w.Declare(GetExport(a), ExportParams(a.getForm, shape->getParams));
    if (HasAccessor(a.setForm)) w.Declare(SetExport(a), ExportParams(a.setForm, shape->setParams));
  }
  w.Out() << "\n";
}

std::string Header() {
  Writer w;
  auto& out = w.Out();
  out << "/* mezt48.h: the C interface of the mezt48 driver for the MelcaroZt48\n"
         " * electrical-safety testers (generated from the tables of ivic/; do not\n"
         " * edit). Plain C99; usable from C++ and through Python ctypes.\n"
         " *\n"
         " * A session (mezt48_init, mezt48_InitWithOptions) owns one driver object;\n"
         " * mezt48_close closes it. Strings are NUL-terminated UTF-8. A function that\n"
         " * returns text into a buffer of BufferSize bytes returns 0 when the text\n"
         " * fitted, otherwise the size it needs (a null buffer or size 0 asks for the\n"
         " * size; a negative size means the buffer holds the whole text). The\n"
         " * instrument sets the length of what comes back: pass the size a buffer or\n"
         " * array has, so that nothing is written past its end. The values that\n"
         " * ViInt32 attributes and parameters of enumerations take are in\n"
         " * MelcaroZt48Enums.h (plain C, installed beside this header), which a\n"
         " * program that uses them includes too. */\n"
         "#ifndef MEZT48_H\n"
         "#define MEZT48_H\n\n"
         "#include \"mezt48/ivic_types.h\"\n\n"
         "#if defined(__GNUC__)\n"
         "#define MEZT48_C_API __attribute__((visibility(\"default\")))\n"
         "#else\n"
         "#define MEZT48_C_API\n"
         "#endif\n\n"
         "#ifdef __cplusplus\n"
         "extern \"C\" {\n"
         "#endif\n\n";
  WriteStatuses(w);
  WriteAttributeIds(w);
  out << "/* Sessions (mezt48_init, mezt48_InitWithOptions, mezt48_close; a session\n"
         " * owns one driver object; mezt48_LockSession and mezt48_UnlockSession keep\n"
         " * other threads' calls out), errors (mezt48_GetError, mezt48_ClearError,\n"
         " * mezt48_error_message, mezt48_error_query), the typed attribute\n"
         " * functions (any attribute ID above) and mezt48_revision_query, each with\n"
         " * what it does. Each function after those calls the one COM member its\n"
         " * comment names. */\n";
  for (const auto& f : kFunctions) {
    w.Note(std::string("mezt48_") + f.name);
    if (*f.interface) w.MemberComment(f.interface, f.method, "");
    else out << BlockComment(f.help);
    w.Declare(std::string("mezt48_") + f.name, Inner(f.params));
  }
  out << "\n";
  WriteTypedExports(w);
  out << "#ifdef __cplusplus\n"
         "} /* extern \"C\" */\n"
         "#endif\n\n"
         "#endif /* MEZT48_H */\n";
  w.CheckNotes();
  return w.Ok() ? out.str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mezt48_header OUTPUT\n";
    return 2;
  }
  std::string text = Header();
  if (text.empty()) return 1;
  {
    std::ifstream old(argv[1], std::ios::binary);
    std::ostringstream current;
    current << old.rdbuf();
    if (old && current.str() == text) return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "mezt48_header: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
