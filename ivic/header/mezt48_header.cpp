// Writes mezt48.h, the public C header of the C interface, from the tables
// of ivic/: the statuses (ivic/status.def), the attribute rows
// (ivic/attributes.def) and the other exported functions
// (ivic/functions.def). Runs at build time:
//   mezt48_header OUTPUT
// The file is rewritten only when its text changes. Fails (exit status 1)
// on a row it cannot place: an unknown type or accessor kind, or a name
// given twice.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "ivic/export_shapes.h"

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

struct FunctionRow {
  const char* name;
  const char* params;
};
const FunctionRow kFunctions[] = {
#define MEZT48_IVIC_FUNCTION(Name, Params) {#Name, #Params},
#define MEZT48_IVIC_CALL(Name, Interface, Method, ...) \
  {#Name, MEZT48_IVIC_TEXT((ViSession Vi MEZT48_IVIC_PARAMS(__VA_ARGS__)))},
#define MEZT48_IVIC_STEP_CALL(Name, Method, ...) \
  {#Name, MEZT48_IVIC_TEXT((ViSession Vi, MEZT48_IVIC_SELECTOR_PARAM MEZT48_IVIC_PARAMS(__VA_ARGS__)))},
#include "ivic/functions.def"
};

struct AttributeRow {
  unsigned long id;
  const char* type;
  const char* interface;
  const char* property;
  const char* getter;
  const char* setter;
  const char* getForm;
  const char* setForm;
  const char* name;
  bool exports;
  const char* setName;  // the Set export's name
};
#define MEZT48_IVIC_HAS_EXPORTS_EXPORTS true
#define MEZT48_IVIC_HAS_EXPORTS_NO_EXPORTS false
const AttributeRow kAttributes[] = {
#define MEZT48_IVIC_ATTRIBUTE(Id, Type, Interface, Property, Getter, Setter, Name, Exports, ...)           \
  {Id, #Type, #Interface, #Property, #Getter, #Setter, MEZT48_IVIC_TEXT(MEZT48_IVIC_EXPORT_FORM_##Getter), \
   MEZT48_IVIC_TEXT(MEZT48_IVIC_EXPORT_FORM_##Setter), #Name, MEZT48_IVIC_HAS_EXPORTS_##Exports,           \
   MEZT48_IVIC_TEXT(MEZT48_IVIC_SET_NAME(Name, __VA_ARGS__))},
#include "ivic/attributes.def"
};

struct TypeShape {
  std::string_view type;
  const char* getParams;
  const char* setParams;
};
#define MEZT48_IVIC_SHAPE(Type) \
  {#Type, MEZT48_IVIC_TEXT(MEZT48_IVIC_GET_PARAMS_##Type), MEZT48_IVIC_TEXT(MEZT48_IVIC_SET_PARAMS_##Type)}
const TypeShape kShapes[] = {MEZT48_IVIC_SHAPE(ViInt32), MEZT48_IVIC_SHAPE(ViReal64), MEZT48_IVIC_SHAPE(ViBoolean),
                             MEZT48_IVIC_SHAPE(ViString)};

// "IdQueryNotSupported" -> "ID_QUERY_NOT_SUPPORTED", "IoGeneral" -> "IO_GENERAL",
// "TerminalcCheck2" -> "TERMINALC_CHECK2".
std::string UpperSnake(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0) {
      char prev = name[i - 1];
      bool prevLowerOrDigit = (prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9');
      bool nextLower = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
      bool prevUpper = prev >= 'A' && prev <= 'Z';
      if (prevLowerOrDigit || (prevUpper && nextLower)) out += '_';
    }
    out += mezt48::AsciiToUpper(c);
  }
  return out;
}

// "(ViSession Vi, ViInt32* X)" without its parentheses, and without the
// blank that the expansion of a row's parameter kinds leaves before a comma.
std::string Inner(std::string_view params) {
  if (params.size() >= 2 && params.front() == '(' && params.back() == ')') params = params.substr(1, params.size() - 2);
  std::string out(params);
  for (std::size_t at; (at = out.find(" ,")) != std::string::npos;) out.erase(at, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class Writer {
 public:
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
  std::ostringstream& Out() { return out_; }
  bool Ok() const { return ok_; }

 private:
  std::ostringstream out_;
  std::set<std::string> functions_;
  std::set<std::string> macros_;
  bool ok_ = true;
};

void WriteStatuses(Writer& w) {
  auto& out = w.Out();
  out << "/* Status codes. Every function returns a ViStatus: VI_SUCCESS (0), a\n"
         " * warning (positive) or an error (negative); mezt48_error_message gives\n"
         " * the text of each, and 0x80000000 stands for any other failure. */\n";
  for (const auto& s : kStatuses) {
    if (s.status == 0) continue;
    const bool error = s.status >= 0x80000000ul;
    std::string macro = std::string(error ? "MEZT48_ERROR_" : "MEZT48_WARN_") + UpperSnake(s.name);
    if (!w.Unique(macro)) continue;
    char value[16];
    std::snprintf(value, sizeof value, "0x%08lX", s.status);
    out << "#define " << macro << " ((ViStatus)" << value << ") /* " << s.text << " */\n";
  }
  out << "\n";
}

const TypeShape* ShapeOf(std::string_view type) {
  for (const auto& s : kShapes)
    if (s.type == type) return &s;
  return nullptr;
}

// The access a row offers, as the header's comment tells it.
const char* Access(const AttributeRow& a) {
  bool get = std::string_view(a.getForm) != "NONE";
  bool set = std::string_view(a.setForm) != "NONE";
  return get && set ? "read/write" : get ? "read-only" : "write-only";
}

void WriteAttributeIds(Writer& w) {
  auto& out = w.Out();
  out << "/* Attribute IDs, for mezt48_GetAttribute<Type> and mezt48_SetAttribute<Type>\n"
         " * (the typed exports below pass them for you). */\n";
  for (const auto& a : kAttributes) {
    std::string macro = "MEZT48_ATTR_" + UpperSnake(a.name);
    if (!w.Unique(macro)) continue;
    out << "#define " << macro << " " << a.id << " /* " << a.type << ", " << Access(a) << " */\n";
  }
  out << "\n";
}

bool CheckForm(Writer& w, const AttributeRow& a, std::string_view form, const char* kind) {
  if (form == "NONE" || form == "BARE" || form == "SELECTOR") return true;
  return w.Fail("attribute " + std::to_string(a.id) + ": unknown accessor kind " + kind);
}

void WriteTypedExports(Writer& w) {
  w.Out() << "/* Typed attribute exports: each passes its attribute ID to the typed\n"
             " * attribute function of its type. */\n";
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
    auto declare = [&](std::string_view name, std::string_view form, const char* params) {
      if (form == "NONE") return;
      std::string list = "ViSession Vi, ";
      if (form == "SELECTOR") list += MEZT48_IVIC_TEXT(MEZT48_IVIC_SELECTOR_PARAM) ", ";
      list += params;
      w.Declare("mezt48_" + std::string(name), list);
    };
    declare(std::string("Get") + a.name, a.getForm, shape->getParams);
    declare(std::string("Set") + a.setName, a.setForm, shape->setParams);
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
         " * size; a negative size means the buffer is large enough). */\n"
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
  out << "/* Sessions, errors, the typed attribute functions and the instrument\n"
         " * operations. */\n";
  for (const auto& f : kFunctions) w.Declare(std::string("mezt48_") + f.name, Inner(f.params));
  out << "\n";
  WriteTypedExports(w);
  out << "#ifdef __cplusplus\n"
         "} /* extern \"C\" */\n"
         "#endif\n\n"
         "#endif /* MEZT48_H */\n";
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
