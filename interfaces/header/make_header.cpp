// Writes the public header MelcaroZt48.h: the template
// include/MelcaroZt48.h.in with its line "// @MEZT48_INTERFACES@" replaced
// by the declarations of every interface of the member rows, members in row
// order, each with its help string.
//
//   mezt48_make_header <template> <output>
//
// The output is rewritten only when its text changes.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/quantities.h"
#include "interfaces/header/member_records.h"

namespace {

struct Param {
  std::string dir;  // In, Value, Ret, InOut, InRef
  std::string type;
  std::string name;
};
struct Member {
  std::string kind;  // GET, PUT, METHOD
  std::string name;
  std::string help;
  std::vector<Param> params;
};
struct Interface {
  std::string name;
  std::string base;
  std::string iid;
  std::string help;
  std::vector<Member> members;
};

std::string Text(const char* s) { return s ? s : ""; }

std::vector<Interface> ReadRows() {
  std::vector<Interface> all;
  for (const mezt48::header::MemberRecord& r : mezt48::header::kMemberRecords) {
    if (r.tag == 'I') all.push_back({r.a, r.b, r.c, Text(r.d), {}});
    else if (r.tag == 'M') all.back().members.push_back({r.a, r.b, Text(r.c), {}});
    else all.back().members.back().params.push_back({r.a, r.b, r.c});
  }
  return all;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "ArrayOf<X>" and "Itf<X>" give X.
std::string Inner(const std::string& type) {
  std::size_t open = type.find('<');
  return type.substr(open + 1, type.size() - open - 2);
}

// The C++ type of a row type word: a quantity's word is a double (the
// session's time-outs a LONG).
std::string CppType(const std::string& type) {
  if (const mezt48::QuantityWord* q = mezt48::FindQuantityWord(type)) return std::string(q->comType);
  if (StartsWith(type, "ArrayOf<")) return "SAFEARRAY*";
  if (StartsWith(type, "Itf<")) return Inner(type) + "*";
  return type;
}

std::string MethodName(const Member& m) {
  if (m.kind == "GET") return "get_" + m.name;
  if (m.kind == "PUT") return "put_" + m.name;
  return m.name;
}

std::string ParamText(const Param& p) {
  bool pointer = p.dir == "Ret" || p.dir == "InOut" || p.dir == "InRef";
  return CppType(p.type) + (pointer ? "* " : " ") + p.name;
}

// A comment of lines of at most `width` characters.
void WriteComment(std::ostream& out, const std::string& indent, const std::string& text, std::size_t width = 100) {
  std::istringstream words(text);
  std::string word;
  std::string line;
  while (words >> word) {
    if (!line.empty() && indent.size() + 3 + line.size() + 1 + word.size() > width) {
      out << indent << "// " << line << "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out << indent << "// " << line << "\n";
}

// The array parameters of a member, as the type library writes them:
// "Data: SAFEARRAY(double)".
std::string ArrayNote(const Member& m) {
  std::string note;
  for (const Param& p : m.params) {
    if (!StartsWith(p.type, "ArrayOf<")) continue;
    if (!note.empty()) note += "; ";
    note += p.name + ": SAFEARRAY(" + Inner(p.type) + ")";
  }
  return note;
}

std::string Declarations(const std::vector<Interface>& all) {
  std::ostringstream out;
  // Every interface is declared first, so that members may name any of
  // them; so are the interfaces of other libraries that members hand out.
  std::set<std::string> ours;
  for (const Interface& itf : all) ours.insert(itf.name);
  std::set<std::string> others;
  for (const Interface& itf : all)
    for (const Member& m : itf.members)
      for (const Param& p : m.params)
        if (StartsWith(p.type, "Itf<") && !ours.count(Inner(p.type))) others.insert(Inner(p.type));
  for (const std::string& name : others) out << "struct " << name << ";\n";
  for (const Interface& itf : all) out << "struct " << itf.name << ";\n";

  for (const Interface& itf : all) {
    out << "\n";
    WriteComment(out, "", itf.help);
    out << "struct " << itf.name << " : " << itf.base << " {\n";
    out << "  using Base = " << itf.base << ";\n";
    out << "  MEZT48_INTERFACE_ID(\"" << itf.iid << "\");\n";
    const std::string* previousHelp = nullptr;
    for (const Member& m : itf.members) {
      // A property's get and put share their help string.
      bool sameProperty = previousHelp && *previousHelp == m.help && m.kind == "PUT";
      if (!sameProperty) {
        out << "\n";
        WriteComment(out, "  ", m.help);
        std::string note = ArrayNote(m);
        if (!note.empty()) WriteComment(out, "  ", note + ".");
      }
      out << "  virtual HRESULT " << MethodName(m) << "(";
      for (std::size_t i = 0; i < m.params.size(); ++i) out << (i ? ", " : "") << ParamText(m.params[i]);
      out << ") = 0;\n";
      previousHelp = &m.help;
    }
    out << "\n protected:\n  ~" << itf.name << "() = default;\n};\n";
    out << "inline constexpr IID IID_" << itf.name << " = " << itf.name << "::iid;\n";
  }
  return out.str();
}

bool ReadFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mezt48_make_header <template> <output>\n";
    return 2;
  }
  std::string text;
  if (!ReadFile(argv[1], &text)) {
    std::cerr << argv[1] << ": cannot read the template\n";
    return 1;
  }
  const std::string marker = "// @MEZT48_INTERFACES@\n";
  std::size_t at = text.find(marker);
  if (at == std::string::npos) {
    std::cerr << argv[1] << ": the template has no line \"// @MEZT48_INTERFACES@\"\n";
    return 1;
  }
  text.replace(at, marker.size(), Declarations(ReadRows()));

  std::string old;
  if (ReadFile(argv[2], &old) && old == text) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": cannot write the header\n";
    return 1;
  }
  return 0;
}
